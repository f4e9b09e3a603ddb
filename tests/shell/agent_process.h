// A fixture base that runs the real `quorvex-desktop` binary on this display and session bus, with
// its XDG directories in a temporary directory, and ends whatever it started when the test ends.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "web_harness.h"

namespace quorvex::testing {

// A loopback TCP port that was free a moment ago (other test runs on this machine pick theirs the
// same way); 0 when none could be found.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

class AgentProcessTest : public ::testing::Test {
 protected:
  AgentProcessTest() {
    for (const char* d : {"data", "config", "cache", "state", "runtime"}) {
      std::filesystem::create_directories(tmp_.path() / d);
    }
    chmod((tmp_.path() / "runtime").c_str(), 0700);
  }

  ~AgentProcessTest() override {
    for (pid_t pid : pids_) {
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // The agent's data directory, where `activity.db` lives.
  std::string data_dir() const { return (tmp_.path() / "data" / "com.quorvex.desktop").string(); }

  // This process's environment without XDG_ and QUORVEX_ variables, then the agent's own.
  std::vector<std::string> env() const {
    std::vector<std::string> e;
    for (char** p = environ; *p != nullptr; ++p) {
      std::string v = *p;
      if (v.starts_with("XDG_") || v.starts_with("QUORVEX_")) continue;
      e.push_back(v);
    }
    const std::string t = tmp_.str();
    for (std::string v :
         {"XDG_DATA_HOME=" + t + "/data", "XDG_CONFIG_HOME=" + t + "/config",
          "XDG_CACHE_HOME=" + t + "/cache", "XDG_STATE_HOME=" + t + "/state",
          "XDG_RUNTIME_DIR=" + t + "/runtime", std::string("NO_AT_BRIDGE=1"), "QUORVEX_APP_URL=" + app_url_,
          "QUORVEX_BRIDGE_PORT=" + std::to_string(bridge_port_)}) {
      e.push_back(v);
    }
    return e;
  }

  // How one start differs from the usual one.
  struct Launch {
    std::vector<std::string> args = {};
    std::vector<std::string> unset = {};  // variables removed from the environment
    std::vector<std::string> set = {};    // NAME=value, replacing the usual value
    std::string cwd = {};                 // the temporary directory when empty
    std::string stderr_path = {};         // standard error is inherited when empty
    // Files or directories bound over others, in a mount namespace of the agent's own.
    std::vector<std::pair<std::string, std::string>> binds = {};
  };

  // Exit status of a start whose mount namespace could not be made.
  static constexpr int kNoNamespace = 77;

  static void set_up_child(gpointer data) {
    const auto* launch = static_cast<const Launch*>(data);
    if (!launch->stderr_path.empty()) {
      const int fd = open(launch->stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) dup2(fd, 2);
    }
    if (launch->binds.empty()) return;
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    for (const auto& [source, target] : launch->binds) {
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(kNoNamespace);
    }
  }

  pid_t start(std::vector<std::string> args = {}) { return start(Launch{.args = std::move(args)}); }

  pid_t start(const Launch& launch) {
    std::vector<std::string> argv_s = {QUORVEX_DESKTOP_PATH};
    argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
    std::vector<gchar*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> e;
    const auto name_of = [](const std::string& v) { return v.substr(0, v.find('=')); };
    for (auto& v : env()) {
      const std::string name = name_of(v);
      const auto is_name = [&](const std::string& x) { return x == name || name_of(x) == name; };
      if (std::none_of(launch.unset.begin(), launch.unset.end(), is_name) &&
          std::none_of(launch.set.begin(), launch.set.end(), is_name)) {
        e.push_back(v);
      }
    }
    e.insert(e.end(), launch.set.begin(), launch.set.end());
    for (auto& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string cwd = launch.cwd.empty() ? tmp_.str() : launch.cwd;
    const bool custom = !launch.stderr_path.empty() || !launch.binds.empty();
    GPid pid = 0;
    GError* err = nullptr;
    if (!g_spawn_async(cwd.c_str(), argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD,
                       custom ? &AgentProcessTest::set_up_child : nullptr, const_cast<Launch*>(&launch), &pid,
                       &err)) {
      ADD_FAILURE() << err->message;
      g_error_free(err);
      return -1;
    }
    pids_.push_back(pid);
    return pid;
  }

  // Waits for `pid` to end; answers its exit status (128 + signal when a signal ended it), or -1
  // when it did not end in time.
  static int wait_exit(pid_t pid, int timeout_ms) {
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempDir tmp_;
  // Without a server of the test the agent is pointed where nothing answers.
  std::string app_url_ = "http://127.0.0.1:9/";
  int bridge_port_ = free_loopback_port();
  std::vector<pid_t> pids_;
};

}  // namespace quorvex::testing

// A fixture base that runs the real `quorvex-desktop` binary on this display and session bus, with
// its XDG directories in a temporary directory, and ends whatever it started when the test ends.
#pragma once

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    for (std::string v : {"XDG_DATA_HOME=" + t + "/data", "XDG_CONFIG_HOME=" + t + "/config",
                          "XDG_CACHE_HOME=" + t + "/cache", "XDG_STATE_HOME=" + t + "/state",
                          "XDG_RUNTIME_DIR=" + t + "/runtime", std::string("NO_AT_BRIDGE=1"),
                          "QUORVEX_APP_URL=" + app_url_,
                          "QUORVEX_BRIDGE_PORT=" + std::to_string(bridge_port_)}) {
      e.push_back(v);
    }
    return e;
  }

  // Starts the agent with `args`; answers its pid, or -1 after a test failure.
  pid_t start(std::vector<std::string> args = {}) {
    std::vector<std::string> argv_s = {QUORVEX_DESKTOP_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<gchar*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto e = env();
    for (auto& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    GPid pid = 0;
    GError* err = nullptr;
    if (!g_spawn_async(tmp_.str().c_str(), argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                       &pid, &err)) {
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

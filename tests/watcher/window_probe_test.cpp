// Backend choice and the Hyprland backend against a fake instance socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "test_util.h"
#include "watcher/focused_window.h"
#include "watcher/window_backends.h"

namespace quorvex {
namespace {

using quorvex::testing::ScopedEnv;
using quorvex::testing::TempDir;

struct SelectionCase {
  const char* wayland;    // nullptr: unset
  const char* signature;  // nullptr: unset
  bool kwin_answers;
  bool hyprland_answers;
  const char* expected_calls;
  const char* expected_class;  // "" for no window
};

TEST(BackendSelectionTest, OrderFollowsTheEnvironment) {
  const SelectionCase cases[] = {
      {nullptr, nullptr, true, true, "x", "x11"},
      {nullptr, "sig", true, true, "x", "x11"},  // the signature alone changes nothing
      {"wayland-0", nullptr, true, true, "k", "kwin"},
      {"wayland-0", nullptr, false, true, "kx", "x11"},
      {"wayland-0", "sig", false, true, "kh", "hyprland"},
      {"wayland-0", "sig", false, false, "khx", "x11"},
      {"", "", false, true, "kh", "hyprland"},     // set but empty still counts as set
      {"bad\xFF", "sig", true, true, "x", "x11"},  // not valid UTF-8: as if unset
  };
  for (const auto& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv signature("HYPRLAND_INSTANCE_SIGNATURE", c.signature);
    std::string calls;
    auto answer = [&calls](char tag, bool answers, const char* cls) -> std::optional<FocusedWindow> {
      calls.push_back(tag);
      if (!answers) return std::nullopt;
      return FocusedWindow{"t", cls};
    };
    const WindowBackends backends{
        [&] { return answer('k', c.kwin_answers, "kwin"); },
        [&] { return answer('h', c.hyprland_answers, "hyprland"); },
        [&] { return answer('x', true, "x11"); },
    };
    const auto window = probe_focused_window(backends);
    const std::string row = std::string("WAYLAND_DISPLAY=") + (c.wayland ? c.wayland : "<unset>") +
                            " HYPRLAND_INSTANCE_SIGNATURE=" + (c.signature ? c.signature : "<unset>");
    EXPECT_EQ(calls, c.expected_calls) << row;
    ASSERT_TRUE(window.has_value()) << row;
    EXPECT_EQ(window->app_class, c.expected_class) << row;
  }
}

// A Hyprland instance socket that answers one fixed reply per connection and records requests.
class FakeHyprland {
 public:
  FakeHyprland(const std::filesystem::path& dir, std::string reply) : reply_(std::move(reply)) {
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ".socket.sock").string();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHyprland() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::vector<std::string> requests() {
    MutexLock lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[256];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      {
        MutexLock lock(mutex_);
        requests_.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      }
      ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  std::string reply_;
  Mutex mutex_;
  std::vector<std::string> requests_ GUARDED_BY(mutex_);
  std::thread thread_;
};

struct HyprlandCase {
  const char* name;
  std::string reply;
  std::optional<FocusedWindow> expected;
};

TEST(HyprlandTest, RepliesOfTheActiveWindowRequest) {
  const HyprlandCase cases[] = {
      {"good",
       R"({"address":"0x1","title":"Doc - Editor","class":"editor","initialTitle":"x",)"
       R"("initialClass":"y","pid":4242})",
       FocusedWindow{"Doc - Editor", "editor"}},
      {"pid_zero", R"({"title":"t","class":"c","pid":0})", FocusedWindow{"t", "c"}},
      {"negative_pid", R"({"title":"t","class":"c","pid":-1})", std::nullopt},
      {"no_active_window", "{}", std::nullopt},
      {"garbage", "not json at all", std::nullopt},
      {"array", "[1,2]", std::nullopt},
      {"pid_as_text", R"({"title":"t","class":"c","pid":"12"})", std::nullopt},
      {"empty_reply", "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir runtime;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str().c_str());
    ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", "abc_123");
    FakeHyprland fake(runtime.path() / "hypr" / "abc_123", c.reply);
    const auto window = hyprland_active_window();
    ASSERT_EQ(window.has_value(), c.expected.has_value()) << c.name;
    if (window) {
      EXPECT_EQ(window->title, c.expected->title) << c.name;
      EXPECT_EQ(window->app_class, c.expected->app_class) << c.name;
    }
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"j/activewindow"}) << c.name;
  }
}

TEST(HyprlandTest, NoSocketOrNoSignatureIsNoWindow) {
  TempDir runtime;
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str().c_str());
  {
    ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", "absent-instance");
    EXPECT_FALSE(hyprland_active_window().has_value());
  }
  {
    // A signature that would leave the instance directory is not followed.
    FakeHyprland fake(runtime.path() / "elsewhere", R"({"title":"t","class":"c","pid":1})");
    ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", "../elsewhere");
    std::filesystem::create_directories(runtime.path() / "hypr");
    EXPECT_FALSE(hyprland_active_window().has_value());
    EXPECT_TRUE(fake.requests().empty());
  }
  ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", nullptr);
  EXPECT_FALSE(hyprland_active_window().has_value());
}

TEST(HyprlandTest, AnEmptySignatureIsAskedInTheHyprDirectory) {
  TempDir runtime;
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str().c_str());
  ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", "");
  FakeHyprland fake(runtime.path() / "hypr", R"({"title":"t","class":"c","pid":3})");
  const auto window = hyprland_active_window();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->app_class, "c");
  EXPECT_EQ(fake.requests(), std::vector<std::string>{"j/activewindow"});
}

TEST(HyprlandTest, OlderSocketPlaceUnderTmp) {
  TempDir runtime;  // holds no socket
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str().c_str());
  const std::string signature = "quorvex-test-" + std::to_string(::getpid());
  const auto dir = std::filesystem::path("/tmp/hypr") / signature;
  ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", signature.c_str());
  {
    FakeHyprland fake(dir, R"({"title":"t","class":"c","pid":7})");
    const auto window = hyprland_active_window();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->app_class, "c");
  }
  std::filesystem::remove_all(dir);
}

TEST(HyprlandTest, SilentCompositorTimesOut) {
  TempDir runtime;
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str().c_str());
  ScopedEnv sig("HYPRLAND_INSTANCE_SIGNATURE", "mute");
  const auto dir = runtime.path() / "hypr" / "mute";
  std::filesystem::create_directories(dir);
  // Listens but never accepts or answers.
  struct ListeningSocket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~ListeningSocket() {
      if (fd >= 0) ::close(fd);
    }
  } listener;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / ".socket.sock").c_str());
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.fd, 4), 0);
  EXPECT_FALSE(hyprland_active_window(std::chrono::milliseconds(50)).has_value());
}

}  // namespace
}  // namespace quorvex

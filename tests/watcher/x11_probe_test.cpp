// Against a fresh Xvfb per test, so that the atoms a test interns are the only ones that exist.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_util.h"
#include "watcher/focused_window.h"
#include "watcher/window_backends.h"

namespace quorvex {
namespace {

using quorvex::testing::ChildProcess;
using quorvex::testing::ScopedEnv;

class XServer {
 public:
  // `extra_args` are added to the server's command line.
  explicit XServer(std::vector<std::string> extra_args = {})
      : server_(server_command(std::move(extra_args))),
        display_(":" + server_.line()),
        env_("DISPLAY", display_.c_str()),
        conn_(xcb_connect(display_.c_str(), nullptr)) {
    if (xcb_connection_has_error(conn_.get()) != 0) throw std::runtime_error("cannot connect to " + display_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
  }

  xcb_connection_t* conn() { return conn_.get(); }
  xcb_window_t root() const { return root_; }

  xcb_atom_t intern(const std::string& name) {
    auto cookie = xcb_intern_atom(conn(), 0, static_cast<uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(conn(), cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  xcb_window_t create_window() {
    const xcb_window_t w = xcb_generate_id(conn());
    xcb_create_window(conn(), XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  }

  void set(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format, const void* data,
           uint32_t units) {
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, w, property, type, format, units, data);
  }
  void set_text(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& bytes) {
    set(w, property, type, 8, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // Waits until the server has handled everything sent so far.
  void sync() { std::free(xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr)); }

 private:
  static std::vector<std::string> server_command(std::vector<std::string> extra_args) {
    std::vector<std::string> argv = {"Xvfb",       "-displayfd", "3",         "-screen", "0",
                                     "640x480x24", "-noreset",   "-nolisten", "tcp"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return argv;
  }
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  ChildProcess server_;
  std::string display_;
  ScopedEnv env_;
  std::unique_ptr<xcb_connection_t, Disconnect> conn_;
  xcb_window_t root_ = 0;
};

enum class Active { kWindow, kZero, kStale, kCardinal, kMissing, kAtomNeverInterned, kFormat16 };

struct X11Case {
  const char* name;
  Active active;
  std::optional<std::string> net_wm_name;  // set as UTF8_STRING when present
  bool intern_net_wm_name;                 // the atom exists even when the property is not set
  std::optional<std::string> wm_name;
  std::optional<std::string> wm_class;
  bool class_as_utf8_string;  // WM_CLASS with type UTF8_STRING rather than STRING
  std::optional<FocusedWindow> expected;
  std::uint8_t net_wm_name_format = 8;  // another format holds the same bytes in wider units
};

void PrintTo(const X11Case& c, std::ostream* os) { *os << c.name; }

class X11ActiveWindowTest : public ::testing::TestWithParam<X11Case> {};

TEST_P(X11ActiveWindowTest, ReadsRootAndWindowProperties) {
  const X11Case& c = GetParam();
  XServer x;
  const xcb_window_t w = x.create_window();
  if (c.intern_net_wm_name || c.net_wm_name) x.intern("_NET_WM_NAME");
  if (c.net_wm_name) {
    const std::string& bytes = *c.net_wm_name;
    x.set(w, x.intern("_NET_WM_NAME"), x.intern("UTF8_STRING"), c.net_wm_name_format, bytes.data(),
          static_cast<uint32_t>(bytes.size() / (c.net_wm_name_format / 8)));
  }
  if (c.wm_name) x.set_text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *c.wm_name);
  if (c.wm_class) {
    x.set_text(w, XCB_ATOM_WM_CLASS,
               c.class_as_utf8_string ? x.intern("UTF8_STRING") : static_cast<xcb_atom_t>(XCB_ATOM_STRING),
               *c.wm_class);
  }
  if (c.active != Active::kAtomNeverInterned) {
    const xcb_atom_t active = x.intern("_NET_ACTIVE_WINDOW");
    uint32_t value = w;
    if (c.active == Active::kZero) value = 0;
    if (c.active == Active::kStale) value = w + 1000;
    if (c.active == Active::kFormat16) {
      // The same four bytes as two 16-bit units.
      x.set(x.root(), active, XCB_ATOM_WINDOW, 16, &value, 2);
    } else if (c.active != Active::kMissing) {
      x.set(x.root(), active,
            static_cast<xcb_atom_t>(c.active == Active::kCardinal ? XCB_ATOM_CARDINAL : XCB_ATOM_WINDOW), 32,
            &value, 1);
    }
  }
  x.sync();

  const auto got = x11_active_window();
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
  if (got) {
    EXPECT_EQ(got->title, c.expected->title) << c.name;
    EXPECT_EQ(got->app_class, c.expected->app_class) << c.name;
  }
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    Cases, X11ActiveWindowTest,
    ::testing::Values(
        X11Case{"class_with_nuls", Active::kWindow, "Page \xE2\x80\x94 Browser", false, std::nullopt,
                "Navigator\0firefox\0"s, false, FocusedWindow{"Page \xE2\x80\x94 Browser", "firefox"}},
        X11Case{"class_without_nul", Active::kWindow, "t", false, std::nullopt, "plainclass"s, false,
                FocusedWindow{"t", "plainclass"}},
        X11Case{"class_only_nuls", Active::kWindow, "t", false, std::nullopt, "\0\0\0"s, false,
                FocusedWindow{"t", ""}},
        X11Case{"class_last_nonempty_part", Active::kWindow, "t", false, std::nullopt, "a\0\0b\0"s, false,
                FocusedWindow{"t", "b"}},
        X11Case{"class_invalid_utf8", Active::kWindow, "t", false, std::nullopt, "x\xFF\0y\0"s, false,
                FocusedWindow{"t", ""}},
        X11Case{"class_wrong_type", Active::kWindow, "t", false, std::nullopt, "a\0b\0"s, true,
                FocusedWindow{"t", ""}},
        X11Case{"no_class", Active::kWindow, "t", false, std::nullopt, std::nullopt, false,
                FocusedWindow{"t", ""}},
        X11Case{"title_invalid_utf8", Active::kWindow,
                "a\xFF"
                "b"s,
                false, std::nullopt, "c"s, false,
                FocusedWindow{"a\xEF\xBF\xBD"
                              "b",
                              "c"}},
        X11Case{"wm_name_ignored_when_atom_exists", Active::kWindow, std::nullopt, true, "Old title"s, "c"s,
                false, FocusedWindow{"", "c"}},
        X11Case{"wm_name_when_atom_never_interned", Active::kWindow, std::nullopt, false, "Old title"s, "c"s,
                false, FocusedWindow{"Old title", "c"}},
        X11Case{"net_wm_name_wins", Active::kWindow, "New"s, false, "Old"s, "c"s, false,
                FocusedWindow{"New", "c"}},
        X11Case{"active_zero", Active::kZero, "t", false, std::nullopt, "c"s, false, std::nullopt},
        X11Case{"active_missing", Active::kMissing, "t", false, std::nullopt, "c"s, false, std::nullopt},
        X11Case{"active_atom_never_interned", Active::kAtomNeverInterned, "t", false, std::nullopt, "c"s,
                false, std::nullopt},
        X11Case{"active_as_cardinal", Active::kCardinal, "t", false, std::nullopt, "c"s, false, std::nullopt},
        X11Case{"active_stale_window", Active::kStale, "t", false, std::nullopt, "c"s, false, std::nullopt},
        X11Case{"active_in_16_bit_format", Active::kFormat16, "t", false, std::nullopt, "c"s, false,
                std::nullopt},
        X11Case{"title_in_32_bit_format", Active::kWindow, "abcd"s, false, "Old"s, "c"s, false,
                FocusedWindow{"", "c"}, 32}),
    [](const ::testing::TestParamInfo<X11Case>& param_info) { return std::string(param_info.param.name); });

TEST(X11WindowPropertiesTest, StaleWindowIsAnErrorValue) {
  XServer x;
  x.intern("_NET_WM_NAME");
  const uint32_t stale = x.create_window() + 1000;
  x.sync();
  EXPECT_FALSE(x11_window_title(x.conn(), stale).ok());
  EXPECT_FALSE(x11_window_class(x.conn(), stale).ok());
  // The connection stays usable after the errors.
  EXPECT_EQ(xcb_connection_has_error(x.conn()), 0);
}

TEST(X11WindowPropertiesTest, TitleLongerThan4096BytesIsCut) {
  XServer x;
  const xcb_window_t w = x.create_window();
  x.set_text(w, x.intern("_NET_WM_NAME"), x.intern("UTF8_STRING"), std::string(5000, 'x'));
  x.sync();
  auto title = x11_window_title(x.conn(), w);
  ASSERT_OK(title);
  EXPECT_EQ(*title, std::string(4096, 'x'));
}

TEST(NoDisplayTest, ProbesFailQuietly) {
  for (const char* display : {static_cast<const char*>(nullptr), ":4242"}) {
    ScopedEnv env("DISPLAY", display);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(x11_active_window().has_value()) << (display ? display : "unset");
    EXPECT_FALSE(SystemWindowProbe().focused_window().has_value());
    EXPECT_FALSE(idle_duration().ok());
    EXPECT_EQ(SystemIdleProbe().idle_time().count(), 0);
  }
}

TEST(IdleDurationTest, CounterGrowsAndResetsOnInput) {
  XServer x;
  auto first = idle_duration();
  ASSERT_OK(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto later = idle_duration();
  ASSERT_OK(later);
  EXPECT_GE(later->count(), first->count() + 500);

  ASSERT_EQ(std::system("xdotool mousemove 123 45 key shift >/dev/null 2>&1"), 0);
  auto after_input = idle_duration();
  ASSERT_OK(after_input);
  EXPECT_LT(after_input->count(), later->count());
}

struct ChildOutcome {
  bool passed = false;
  std::string errors;  // what the child wrote to standard error
};

// Runs `check` in a child process whose standard error is captured.
ChildOutcome run_in_child(const std::function<bool()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    const bool passed = check();
    std::fflush(nullptr);
    ::_exit(passed ? 0 : 1);
  }
  ::close(fds[1]);
  ChildOutcome outcome;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    outcome.errors.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
    outcome.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

TEST(IdleDurationTest, ServerWithoutTheExtensionFailsQuietly) {
  XServer x({"-extension", "MIT-SCREEN-SAVER"});
  for (int pass = 0; pass < 2; ++pass) {
    const ChildOutcome outcome = run_in_child([] {
      auto idle = idle_duration();
      return !idle.ok() && idle.error().message == "Status not OK" &&
             SystemIdleProbe().idle_time().count() == 0;
    });
    EXPECT_TRUE(outcome.passed) << "pass " << pass;
    EXPECT_EQ(outcome.errors, "") << "pass " << pass;
  }
}

}  // namespace
}  // namespace quorvex

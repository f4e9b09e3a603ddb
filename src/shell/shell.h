// The web-view application shell over GTK 3 and WebKitGTK: one GtkApplication (unique on the
// session bus), the windows of the application context each with one web view, the local-content
// and IPC URI schemes, the page scripts, page events and the exit path.
//
// A Shell is made and run on the main thread; `handle()` may be used from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/result.h"
#include "context/app/app_context.h"
#include "shell/ipc.h"

using GtkWidget = struct _GtkWidget;
using WebKitWebView = struct _WebKitWebView;

namespace quorvex {

// A window as the window-event handler sees it. Main thread only.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> hide() = 0;
};

struct WindowEvent {
  enum class Kind { kCloseRequested };
  Kind kind = Kind::kCloseRequested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// The application's hooks. Each runs on the main thread unless said otherwise.
struct ShellOptions {
  // False: no uniqueness on the session bus (tests that run several shells).
  bool unique = true;
  // Runs once when the event loop is ready, before any window exists; an error ends start-up.
  std::function<Result<void>(AppHandle&)> setup;
  // A second start of the program handed over its arguments (program name first) and directory.
  std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)> second_instance;
  std::function<void(ShellWindow&, WindowEvent&)> window_event;
  // Application commands: called for every allowed call the shell does not answer itself; may
  // reply later from any thread. Answers false when it does not know the command.
  std::function<bool(AppHandle&, const IpcCall&, IpcReply)> dispatch;
  // Runs once before the process ends through `AppHandle::exit_app`; must return promptly.
  std::function<void()> before_exit;
  // Rebuilds the tray menu (`AppHandle::refresh_tray_menu`).
  std::function<void()> refresh_tray_menu;
};

class Shell {
 public:
  Shell(AppContext context, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop; answers the exit code. A second start answers after handing over.
  int run(int argc, char** argv);

  AppHandle& handle();
  const AppContext& context() const;

  // For tests and the setup step. Main thread; null before the window exists.
  GtkWidget* main_window();
  WebKitWebView* main_web_view();
  // Page event channels open now. Main thread.
  std::size_t event_channel_count() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex

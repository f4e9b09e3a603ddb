// The shell's handle to the running application, as the core sees it: window `main`, the tray,
// page events and the process exit. The desktop shell implements it over GTK; tests use fakes.
//
// Every method may be called from any thread; the shell runs the work on its main thread and the
// window methods return after it ran. A method on a window that does not exist does nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// The label of the application's one window.
inline constexpr std::string_view kMainWindowLabel = "main";
// The id of the application's tray icon: its own name, not the window's, though both read "main".
inline constexpr std::string_view kTrayIconId = "main";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Whether window `main` exists.
  virtual bool main_window_exists() = 0;
  virtual void show_main_window() = 0;
  virtual void unminimize_main_window() = 0;
  virtual void focus_main_window() = 0;
  // The address the web view of window `main` shows; absent when it cannot be read.
  virtual std::optional<std::string> main_window_url() = 0;
  // Runs a script in the top frame of window `main`; failures are ignored.
  virtual void eval_in_main_window(std::string script) = 0;

  // Sends the event `name` with a JSON payload (given as JSON text) to the pages of every window.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;

  // Rebuilds the menu of tray icon `main` from the shared tracking state.
  virtual void refresh_tray_menu() = 0;

  // Ends the event loop and the process with `code`.
  virtual void exit_app(int code) = 0;
};

}  // namespace quorvex

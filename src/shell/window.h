// One window of the application: a GTK toplevel holding one web view, made from its WindowConfig.
// The window serves its view's scheme requests (local content from the asset table, IPC calls
// through the IpcHandler) and tells its observer what happens to it. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/app/app_context.h"
#include "shell/compat.h"
#include "shell/schemes.h"
#include "shell/shell.h"

namespace quorvex {

class IpcHandler;
class WebWindow;

class WindowObserver {
 public:
  // The user asked to close the window; `event` may cancel it.
  virtual void window_close_requested(WebWindow& window, WindowEvent& event) = 0;
  // A new top document was committed (`top_document()` has its address).
  virtual void window_document_committed(WebWindow& window) = 0;
  // GTK destroyed the window; the observer may delete `window` here.
  virtual void window_destroyed(WebWindow& window) = 0;

 protected:
  ~WindowObserver() = default;
};

class WebWindow final : public ShellWindow, private SchemeHandler {
 public:
  // Builds the window and starts loading `config.url` from local content; shows it when the
  // configuration says so. `context`, `ipc` and `observer` must outlive the window.
  static std::unique_ptr<WebWindow> create(GtkApplication* app, const WindowConfig& config,
                                           const AppContext& context, IpcHandler& ipc,
                                           WindowObserver& observer);
  // Destroys the toplevel if GTK has not; the observer hears nothing more.
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // ShellWindow.
  const std::string& label() const override { return label_; }
  Result<void> hide() override;

  void show();
  void unminimize();
  void focus();
  // The address the web view shows; absent when it has none.
  std::optional<std::string> uri() const;
  // Runs a script in the top frame's main world; the result is dropped.
  void run_script(std::string_view script);
  // The address of the top document as it was committed (same-document navigations keep the
  // origin); "" before the first commit.
  const std::string& top_document() const { return top_uri_; }

  GtkWidget* widget() const { return widget_; }
  WebKitWebView* view() const { return view_; }

 private:
  WebWindow(std::string label, const AppContext& context, IpcHandler& ipc, WindowObserver& observer);

  void serve_local(WebKitURISchemeRequest* request) override;
  void serve_ipc(WebKitURISchemeRequest* request) override;
  // Cuts every tie to the GTK objects: signal handlers, the view's scheme handler.
  void detach();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  const std::string label_;
  const AppContext& context_;
  IpcHandler& ipc_;
  WindowObserver& observer_;
  // GTK owns the toplevel (its window list) and the toplevel owns the view; both are null once
  // the toplevel is destroyed.
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string top_uri_;
};

}  // namespace quorvex

/*
 * Drives the GTK application and exposes it through `AppHandle`. `Shell` forwards each call to
 * `Impl`, which owns the page events, the IPC handler wired to them and the single main window.
 * `run` marks the main thread, connects the startup and command-line signals, and blocks in
 * `g_application_run`. Startup installs signal handlers, registers schemes, runs setup and creates
 * the window. The `AppHandle` methods touch the window only on the main thread, either waiting
 * through `call_on_main` or queueing through `post_to_main`. `exit_now` is the one exit path for
 * signals and `exit_app`.
 */
#include "shell/shell.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "common/glib_handle.h"
#include "common/log.h"
#include "shell/compat.h"
#include "shell/ipc_handler.h"
#include "shell/main_thread.h"
#include "shell/page_events.h"
#include "shell/schemes.h"
#include "shell/window.h"

namespace quorvex {

// The application's lifetime (GtkApplication, setup, second starts, signals, exit) and the
// AppHandle over its one window; windows, schemes, IPC and page events are the parts it wires.
class Shell::Impl final : public AppHandle, private WindowObserver {
 public:
  // Declaration order matters: `ctx_` comes before `events_` and `ipc_`, which read `ctx_.access`.
  // `events_` comes before `ipc_`, which takes it by reference.
  Impl(AppContext context, ShellOptions options)
      : ctx_(std::move(context)),
        opts_(std::move(options)),
        events_(ctx_.access, local_origin(kLocalScheme),
                [this](const std::string& label) { return top_document(label); }),
        ipc_(ctx_.access, local_origin(kLocalScheme), events_, [this](const IpcCall& call, IpcReply reply) {
          // Answers false when the options carry no dispatch function.
          return opts_.dispatch && opts_.dispatch(*this, call, std::move(reply));
        }) {}

  ~Impl() override = default;
  int run(int argc, char** argv);

  // AppHandle: any thread.
  bool main_window_exists() override {
    bool exists = false;
    // Capturing `exists` by reference is sound because `call_on_main` returns only after the
    // lambda ran.
    call_on_main([&] { exists = window_ != nullptr; });
    return exists;
  }
  void show_main_window() override {
    with_main_window([](WebWindow& w) { w.show(); });
  }
  void unminimize_main_window() override {
    with_main_window([](WebWindow& w) { w.unminimize(); });
  }
  void focus_main_window() override {
    with_main_window([](WebWindow& w) { w.focus(); });
  }
  std::optional<std::string> main_window_url() override {
    std::optional<std::string> url;
    with_main_window([&](WebWindow& w) { url = w.uri(); });
    return url;
  }
  void eval_in_main_window(std::string script) override {
    // `script` is captured by reference for the same reason: `with_main_window` waits.
    with_main_window([&](WebWindow& w) { w.run_script(script); });
  }
  void emit_event(std::string_view name, std::string payload_json) override {
    // The name is copied into a string because the view may dangle before the loop runs the
    // closure.
    post_to_main([this, name = std::string(name), payload = std::move(payload_json)] {
      events_.emit(std::string(kMainWindowLabel), name, payload);
    });
  }
  void refresh_tray_menu() override {
    post_to_main([this] {
      if (opts_.refresh_tray_menu) opts_.refresh_tray_menu();
    });
  }
  void exit_app(int code) override {
    // Queued even when already on the main thread, so the exit starts after the current callback
    // returns.
    post_to_main([this, code] { exit_now(code); });
  }

  std::size_t event_channel_count() const { return events_.channel_count(); }
  GtkWidget* main_window() const { return window_ ? window_->widget() : nullptr; }
  WebKitWebView* main_web_view() const { return window_ ? window_->view() : nullptr; }

  const AppContext ctx_;

 private:
  // Runs `fn` on the main thread with the window, when it exists; returns after it ran.
  template <typename Fn>
  void with_main_window(Fn&& fn) {
    call_on_main([&] {
      // The window may be gone, or never made, by the time this runs. Then `fn` is skipped.
      if (window_) fn(*window_);
    });
  }

  std::string top_document(const std::string& label) const {
    // Any other label gets "", which makes the page events refuse to deliver there.
    return window_ && window_->label() == label ? window_->top_document() : std::string();
  }

  // WindowObserver.
  void window_close_requested(WebWindow& window, WindowEvent& event) override {
    if (opts_.window_event) opts_.window_event(window, event);
  }
  void window_document_committed(WebWindow& window) override {
    // A new top document: every frame of the old one is gone, and so are their channels (the
    // engine may keep an old page for going back; it listens again when shown).
    events_.close_window(window.label());
  }
  void window_destroyed(WebWindow& window) override {
    events_.close_window(window.label());
    // After GTK destroys the window the pointer is cleared, so later handle calls find no window.
    window_.reset();
  }

  static void on_startup(GApplication* app, gpointer data);
  static int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer data);
  static gboolean on_signal(gpointer data);
  void exit_now(int code);

  ShellOptions opts_;
  PageEvents events_;
  IpcHandler ipc_;
  GObjectPtr<GtkApplication> app_;
  // The application has one window, `main`; null before it is made and after GTK destroyed it.
  std::unique_ptr<WebWindow> window_;
  bool exiting_ = false;
  int exit_code_ = 0;
  bool setup_failed_ = false;
};

int Shell::Impl::run(int argc, char** argv) {
  mark_main_thread();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Without NON_UNIQUE, a second start is forwarded to the running instance through the
  // command-line signal.
  if (!opts_.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(ctx_.config.identifier.c_str(), flags));
  g_signal_connect(app_.get(), "startup", G_CALLBACK(&Impl::on_startup), this);
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(&Impl::on_command_line), this);
  // Returns once the application quits, after `exit_now` or a failed setup.
  int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  // The application is released before the exit status is chosen.
  app_.reset();
  // A setup failure outranks an explicit exit code, which outranks the loop's own status.
  if (setup_failed_) return 1;
  if (exiting_) return exit_code_;
  if (status != 0) std::fprintf(stderr, "error while running the application: the event loop failed\n");
  return status;
}

void Shell::Impl::on_startup(GApplication* app, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The hold keeps the application running even with no window, until `exit_now` or a setup
  // failure quits it.
  g_application_hold(app);
  // These handlers run from the main loop, so `exit_now`'s main-thread assertion holds.
  g_unix_signal_add(SIGTERM, &Impl::on_signal, self);
  g_unix_signal_add(SIGINT, &Impl::on_signal, self);
  register_schemes();
  if (self->opts_.setup) {
    Result<void> r = self->opts_.setup(*self);
    if (!r) {
      std::fprintf(stderr, "error while running the application: %s\n", r.error().message.c_str());
      log_record(LogLevel::kError, kTargetApp, "setup failed: " + r.error().message);
      self->setup_failed_ = true;
      // Quits before any window is made; `run` then returns 1.
      g_application_quit(app);
      return;
    }
  }
  for (const auto& w : self->ctx_.config.windows) {
    // The application has one window.
    if (!w.create || w.label != kMainWindowLabel || self->window_) continue;
    self->window_ = WebWindow::create(self->app_.get(), w, self->ctx_, self->ipc_, *self);
  }
}

int Shell::Impl::on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The first start's own arguments are not handed on; only a second start's are.
  if (!g_application_command_line_get_is_remote(cl) || self->setup_failed_) return 0;
  int argc = 0;
  // The argument strings are copied into `args` before the vector owning them is released.
  GStrvPtr argv(g_application_command_line_get_arguments(cl, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  const gchar* cwd = g_application_command_line_get_cwd(cl);
  if (self->opts_.second_instance) self->opts_.second_instance(*self, std::move(args), cwd ? cwd : "");
  return 0;
}

gboolean Shell::Impl::on_signal(gpointer data) {
  static_cast<Impl*>(data)->exit_now(0);
  // The handler stays installed; repeated signals become no-ops through the `exiting_` guard.
  return G_SOURCE_CONTINUE;
}

void Shell::Impl::exit_now(int code) {
  QUORVEX_ASSERT_MAIN_THREAD();
  // Only the first call counts: `exit_app(3)` followed by SIGTERM still exits with 3.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // Runs before quit is requested, while the loop and window are still alive.
  if (opts_.before_exit) opts_.before_exit();
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

// ---------------------------------------------------------------------------------------------

Shell::Shell(AppContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), std::move(options))) {}
Shell::~Shell() = default;
int Shell::run(int argc, char** argv) { return impl_->run(argc, argv); }
AppHandle& Shell::handle() { return *impl_; }
const AppContext& Shell::context() const { return impl_->ctx_; }
GtkWidget* Shell::main_window() { return impl_->main_window(); }
WebKitWebView* Shell::main_web_view() { return impl_->main_web_view(); }
std::size_t Shell::event_channel_count() const { return impl_->event_channel_count(); }

}  // namespace quorvex

#include "shell/shell.h"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>

#include "common/handle.h"
#include "common/log.h"
#include "shell/compat.h"
#include "shell/event_stream.h"
#include "common/glib_handle.h"
#include "shell/main_thread.h"

namespace quorvex {
namespace {

constexpr std::string_view kMainLabel = "main";

std::string mime_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes a scheme request with a response whose body is read from `body` (`size` bytes, or -1
// for a body that ends when the stream does). Main thread.
void respond_with_stream(WebKitURISchemeRequest* request, int status, const char* reason, GInputStream* body,
                         gint64 size, const std::string& content_type, const Headers& headers) {
  QUORVEX_ASSERT_MAIN_THREAD();
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(body, size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  Handle<SoupMessageHeaders, soup_message_headers_unref> h(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(h.get(), "Cache-Control", "no-store");
  for (const auto& [name, value] : headers) soup_message_headers_append(h.get(), name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h.release());  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Finishes a scheme request with a complete in-memory response. Main thread.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type, const Headers& headers) {
  auto size = static_cast<gint64>(body.size());
  GBytesPtr bytes(g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  respond_with_stream(request, status, reason, stream.get(), size, content_type, headers);
}

constexpr std::string_view kListenCommand = "plugin:event|listen";

// The name a command is checked by: the event channel is opened under the listen grant.
std::string_view checked_name(std::string_view command) {
  return command == kEventChannelCommand ? kListenCommand : command;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class Shell::Impl final : public AppHandle {
 public:
  Impl(AppContext context, ShellOptions options)
      : ctx_(std::move(context)), opts_(std::move(options)), local_origin_(local_origin(kLocalScheme)) {}

  ~Impl() override;
  int run(int argc, char** argv);

  // AppHandle: any thread.
  bool main_window_exists() override {
    bool exists = false;
    call_on_main([&] { exists = window_ != nullptr; });
    return exists;
  }
  void show_main_window() override {
    call_on_main([&] {
      if (window_ != nullptr) gtk_widget_show(window_);
    });
  }
  void unminimize_main_window() override {
    call_on_main([&] {
      if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void focus_main_window() override {
    call_on_main([&] {
      if (window_ != nullptr) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    });
  }
  std::optional<std::string> main_window_url() override {
    std::optional<std::string> url;
    call_on_main([&] {
      if (view_ == nullptr) return;
      if (const char* u = webkit_web_view_get_uri(view_)) url = u;
    });
    return url;
  }
  void eval_in_main_window(std::string script) override {
    call_on_main([&] {
      if (view_ != nullptr) compat::run_script(view_, script);
    });
  }
  void emit_event(std::string_view name, std::string payload_json) override {
    post_to_main([this, name = std::string(name), payload = std::move(payload_json)] {
      emit_to_window(std::string(kMainLabel), name, payload);
    });
  }
  void refresh_tray_menu() override {
    post_to_main([this] {
      if (opts_.refresh_tray_menu) opts_.refresh_tray_menu();
    });
  }
  void exit_app(int code) override {
    post_to_main([this, code] { exit_now(code); });
  }

  std::size_t event_channel_count() const { return channels_.size(); }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  AppContext ctx_;

 private:
  class WindowRef final : public ShellWindow {
   public:
    WindowRef(Impl& impl, std::string label) : impl_(impl), label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    Result<void> hide() override {
      if (impl_.window_ == nullptr) return make_error(ErrorCode::kNotFound, "no window " + label_);
      gtk_widget_hide(impl_.window_);
      return {};
    }

   private:
    Impl& impl_;
    std::string label_;
  };

  static void on_startup(GApplication* app, gpointer self);
  static int on_command_line(GApplication* app, GApplicationCommandLine* cl, gpointer self);
  static gboolean on_signal(gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_local_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);

  void register_schemes();
  void create_window(const WindowConfig& config);
  void handle_ipc(WebKitURISchemeRequest* request);
  void open_event_channel(WebKitURISchemeRequest* request, const IpcCall& call);
  void close_event_channel(const std::string& key);
  void close_event_channels(const std::string& window_label);
  bool top_page_may_listen(const std::string& window_label) const;
  void answer_shell_command(const IpcCall& call, const IpcReply& reply);
  IpcReply make_reply(WebKitURISchemeRequest* request, std::string origin);
  void emit_to_window(const std::string& label, const std::string& name, const std::string& payload);
  void exit_now(int code);

  ShellOptions opts_;
  const std::string local_origin_;
  GObjectPtr<GtkApplication> app_;
  EventChannels channels_;
  std::map<std::string, std::unique_ptr<EventStream>> streams_;  // by channel key
  // The address of the document on top of window `main` as it was committed (same-document
  // navigations keep the origin); empty before the first commit.
  std::string top_uri_;
  bool exiting_ = false;
  int exit_code_ = 0;
  bool setup_failed_ = false;
};

int Shell::Impl::run(int argc, char** argv) {
  mark_main_thread();
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!opts_.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(ctx_.config.identifier.c_str(), flags));
  g_signal_connect(app_.get(), "startup", G_CALLBACK(&Impl::on_startup), this);
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(&Impl::on_command_line), this);
  int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  app_.reset();
  if (setup_failed_) return 1;
  if (exiting_) return exit_code_;
  if (status != 0) std::fprintf(stderr, "error while running the application: the event loop failed\n");
  return status;
}

void Shell::Impl::on_startup(GApplication* app, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  g_application_hold(app);
  g_unix_signal_add(SIGTERM, &Impl::on_signal, self);
  g_unix_signal_add(SIGINT, &Impl::on_signal, self);
  self->register_schemes();
  if (self->opts_.setup) {
    Result<void> r = self->opts_.setup(*self);
    if (!r) {
      std::fprintf(stderr, "error while running the application: %s\n", r.error().message.c_str());
      log_record(LogLevel::kError, kTargetApp, "setup failed: " + r.error().message);
      self->setup_failed_ = true;
      g_application_quit(app);
      return;
    }
  }
  for (const auto& w : self->ctx_.config.windows) {
    if (w.create) self->create_window(w);
  }
}

int Shell::Impl::on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The first start's own arguments are not handed on; only a second start's are.
  if (!g_application_command_line_get_is_remote(cl) || self->setup_failed_) return 0;
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(cl, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  const gchar* cwd = g_application_command_line_get_cwd(cl);
  if (self->opts_.second_instance) self->opts_.second_instance(*self, std::move(args), cwd ? cwd : "");
  return 0;
}

gboolean Shell::Impl::on_signal(gpointer data) {
  static_cast<Impl*>(data)->exit_now(0);
  return G_SOURCE_CONTINUE;
}

void Shell::Impl::exit_now(int code) {
  QUORVEX_ASSERT_MAIN_THREAD();
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (opts_.before_exit) opts_.before_exit();
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

namespace {
// WebKit keeps a scheme's handler for the life of the process; it reaches the running shell here.
Shell::Impl* g_current_shell = nullptr;
}  // namespace

void Shell::Impl::register_schemes() {
  g_current_shell = this;
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* web = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (std::string_view scheme : {kLocalScheme, kIpcScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(web, std::string(kLocalScheme).c_str(),
                                         &Impl::on_local_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kIpcScheme).c_str(),
                                         &Impl::on_ipc_request, nullptr, nullptr);
}

void Shell::Impl::create_window(const WindowConfig& c) {
  QUORVEX_ASSERT_MAIN_THREAD();
  if (c.label != kMainLabel || window_ != nullptr) return;  // the application has one window
  GtkWidget* win = gtk_application_window_new(app_.get());
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, c.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(c.width), static_cast<int>(c.height));
  gtk_window_set_resizable(w, c.resizable);
  gtk_window_set_position(w, c.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_deletable(w, c.closable);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_keep_below(w, c.always_on_bottom);
  gtk_window_set_accept_focus(w, c.focusable);
  gtk_window_set_focus_on_map(w, c.focus);
  if (c.x && c.y) gtk_window_move(w, static_cast<int>(*c.x), static_cast<int>(*c.y));
  if (c.min_width || c.min_height) {
    gtk_widget_set_size_request(win, c.min_width ? static_cast<int>(*c.min_width) : -1,
                                c.min_height ? static_cast<int>(*c.min_height) : -1);
  }
  if (c.visible_on_all_workspaces) gtk_window_stick(w);
  const IconImage& icon = ctx_.default_window_icon;
  if (!icon.pixels.empty()) {
    // The pixels are constant data of the program: the pixbuf refers to them, never copies.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(w, pixbuf.get());
  }

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (ctx_.config.global_script_api) {
    for (std::string_view script : ctx_.global_scripts.scripts) {
      std::string source(script);
      Handle<WebKitUserScript, webkit_user_script_unref> s(
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), s.get());
    }
  }
  // Floating until the window takes it: the container owns the view, as GTK widgets go.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                            "web-context", webkit_web_context_get_default(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
  g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), this);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->top_uri_.clear();
                     self->close_event_channels(std::string(kMainLabel));
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  window_ = win;
  view_ = view;

  std::string url = std::string(kLocalScheme) + "://localhost/" + c.url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (c.maximized) gtk_window_maximize(w);
  if (c.fullscreen) gtk_window_fullscreen(w);
  if (c.visible) gtk_window_present(w);
}

gboolean Shell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  if (self->opts_.window_event) {
    WindowRef ref(*self, std::string(kMainLabel));
    self->opts_.window_event(ref, event);
  }
  return event.close_prevented ? TRUE : FALSE;
}

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The IPC scheme answers fetches only; a navigation there (any frame) is never a call.
  if (uri != nullptr && g_str_has_prefix(uri, (std::string(kIpcScheme) + ":").c_str())) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void Shell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new top document: every frame of the old one is gone, and so are their channels (the
  // engine may keep an old page for going back; it listens again when shown).
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  self->top_uri_ = uri ? uri : "";
  self->close_event_channels(std::string(kMainLabel));
}

Shell::Impl::~Impl() {
  if (g_current_shell == this) g_current_shell = nullptr;
  // A toplevel belongs to GTK's window list, not to a reference of ours: it is destroyed, not unref'd.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Shell::Impl::on_local_request(WebKitURISchemeRequest* request, gpointer) {
  Impl* self = g_current_shell;
  if (self == nullptr) {
    respond(request, 404, "Not Found", "not found", "text/plain", {});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> body = path ? self->ctx_.assets.get(path) : std::nullopt;
  if (!body) {
    respond(request, 404, "Not Found", "not found", "text/plain", {});
    return;
  }
  std::string type = mime_for(path);
  if (type.starts_with("text/")) type += "; charset=utf-8";
  respond(request, 200, "OK", std::move(*body), type, {});
}

void Shell::Impl::on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  if (g_current_shell == nullptr) {
    respond(request, 403, "Forbidden", IpcOutcome::error("IPC call refused").json, "application/json", {});
    return;
  }
  g_current_shell->handle_ipc(request);
}

IpcReply Shell::Impl::make_reply(WebKitURISchemeRequest* request, std::string origin) {
  // Holds the request until it is answered; answering happens on the main thread whichever
  // thread replies. An unanswered call is answered with an error when the last copy goes.
  struct Pending {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string origin;
    std::atomic<bool> answered{false};
    ~Pending() {
      if (answered.load()) return;
      auto* req = request.release();
      std::string o = origin;
      post_to_main([req, o] {
        auto owned = GObjectPtr<WebKitURISchemeRequest>::adopt(req);
        IpcOutcome out = IpcOutcome::error("the command ended without an answer");
        respond(owned.get(), 500, "Internal Server Error", out.json, "application/json",
                {{"Access-Control-Allow-Origin", o}});
      });
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  pending->origin = std::move(origin);
  return [pending](IpcOutcome outcome) {
    if (pending->answered.exchange(true)) return;
    auto* req = pending->request.release();
    std::string o = pending->origin;
    post_to_main([req, o, outcome = std::move(outcome)] {
      auto owned = GObjectPtr<WebKitURISchemeRequest>::adopt(req);
      respond(owned.get(), outcome.ok ? 200 : 400, outcome.ok ? "OK" : "Bad Request", outcome.json,
              "application/json", {{"Access-Control-Allow-Origin", o}});
    });
  };
}

void Shell::Impl::handle_ipc(WebKitURISchemeRequest* request) {
  QUORVEX_ASSERT_MAIN_THREAD();
  SoupMessageHeaders* headers = compat::request_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = compat::request_method(request);
  std::string origin = origin_header ? origin_header : "";
  const bool post = method != nullptr && std::string_view(method) == "POST";
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> command = path ? command_from_ipc_path(path) : std::nullopt;
  // Calls are checked by the Origin the engine set. Frames of about:srcdoc, about:blank and blob:
  // carry their parent's origin there, so they are checked as their parent: nothing the shell
  // sees tells such a frame from its parent without trusting the page.
  if (post && origin == "null" && command) {
    // A sandboxed or data: frame: refused, with an answer that frame may read (it holds no data).
    respond(request, 403, "Forbidden", IpcOutcome::error(ctx_.access.denied_message(checked_name(*command))).json,
            "application/json", {{"Access-Control-Allow-Origin", "null"}});
    return;
  }
  // Without an engine-set origin there is no caller to check: no-cors fetches, navigations.
  // Refused before the body is touched.
  if (!is_acceptable_origin(origin) || !post) {
    respond(request, 403, "Forbidden", IpcOutcome::error("IPC call refused").json, "application/json", {});
    return;
  }
  IpcCall call;
  call.origin = origin;
  call.local = origin == local_origin_;
  call.window_label = webkit_uri_scheme_request_get_web_view(request) == view_ ? std::string(kMainLabel) : "";
  if (command) call.command = std::move(*command);
  // The arguments travel in the query. The body is never read: the engine can hand over a body
  // (a Blob, say) whose reading takes the whole process down.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> args = uri ? ipc_args_from_uri(uri) : std::nullopt;
  if (args) call.body = std::move(*args);
  if (command && call.command == kEventChannelCommand) {
    open_event_channel(request, call);
    return;
  }

  IpcReply reply = make_reply(request, origin);
  if (!command) {
    reply(IpcOutcome::error("invalid IPC request"));
    return;
  }
  if (!ctx_.access.allows(call.command, call.window_label, call.local, call.origin)) {
    reply(IpcOutcome::error(ctx_.access.denied_message(call.command)));
    return;
  }
  if (!args) {
    reply(IpcOutcome::error("invalid IPC request"));
    return;
  }

  if (call.command.starts_with("plugin:")) {
    answer_shell_command(call, reply);
    return;
  }
  bool known = false;
  if (opts_.dispatch) {
    try {
      known = opts_.dispatch(*this, call, reply);
    } catch (const std::exception& e) {
      reply(IpcOutcome::error(e.what()));
      return;
    }
  }
  if (!known) reply(IpcOutcome::error(unknown_command_message(call.command)));
}

void Shell::Impl::open_event_channel(WebKitURISchemeRequest* request, const IpcCall& call) {
  const Headers allow_origin = {{"Access-Control-Allow-Origin", call.origin}};
  auto fail = [&](const std::string& message) {
    respond(request, 400, "Bad Request", IpcOutcome::error(message).json, "application/json", allow_origin);
  };
  if (!ctx_.access.allows(kListenCommand, call.window_label, call.local, call.origin)) {
    return fail(ctx_.access.denied_message(kListenCommand));
  }
  nlohmann::ordered_json args = nlohmann::ordered_json::parse(call.body, nullptr, false);
  std::string key;
  if (args.is_object() && args.contains("channel") && args["channel"].is_string()) key = args["channel"];
  if (!is_valid_channel_key(key)) {
    return fail(invalid_args_message(call.command, "channel", "expected a channel key"));
  }
  if (!channels_.open(key, call.window_label, call.origin, call.local)) {
    return fail(invalid_args_message(call.command, "channel", "the channel is open or too many are"));
  }
  auto stream = EventStream::open([this, key] { close_event_channel(key); });
  if (!stream) {
    channels_.close(key);
    return fail(stream.error().message);
  }
  GObjectPtr<GInputStream> body = (*stream)->take_body();
  // The engine answers the page's fetch once the body's first bytes are read: a bare line break,
  // which the page script skips.
  (*stream)->write("\n");
  streams_[key] = std::move(*stream);
  Headers headers = allow_origin;
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  respond_with_stream(request, 200, "OK", body.get(), -1, "application/x-ndjson", headers);
}

void Shell::Impl::close_event_channel(const std::string& key) {
  channels_.close(key);
  streams_.erase(key);
}

void Shell::Impl::close_event_channels(const std::string& window_label) {
  for (const std::string& key : channels_.close_window(window_label)) streams_.erase(key);
}

// A frame hears events only while the page on top of its window may listen as well: a page of
// an admitted origin framed by a foreign one is the foreign page's to drive.
bool Shell::Impl::top_page_may_listen(const std::string& window_label) const {
  if (window_label != kMainLabel || view_ == nullptr || top_uri_.empty()) return false;
  bool local = top_uri_.starts_with(local_origin_ + "/");
  return ctx_.access.allows(kListenCommand, window_label, local, top_uri_);
}

void Shell::Impl::answer_shell_command(const IpcCall& call, const IpcReply& reply) {
  nlohmann::ordered_json args = nlohmann::ordered_json::parse(call.body, nullptr, false);
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto event_arg = [&]() -> std::optional<std::string> {
    auto name = text_arg("event");
    if (!name || !is_valid_event_name(*name)) return std::nullopt;
    return name;
  };
  auto payload_arg = [&]() -> std::string {
    if (!args.is_object()) return "null";
    auto it = args.find("payload");
    return it == args.end() ? "null" : it->dump();
  };
  auto id_arg = [&](const char* key) -> std::optional<std::int64_t> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const std::string& cmd = call.command;
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    auto event = event_arg();
    if (!event) return reply(IpcOutcome::error(invalid_args_message(cmd, "event", "invalid event name")));
    const char* id_key = cmd == kListenCommand ? "handler" : "eventId";
    auto id = id_arg(id_key);
    if (!id) return reply(IpcOutcome::error(invalid_args_message(cmd, id_key, "expected an integer")));
    std::string key = text_arg("channel").value_or("");
    bool known = cmd == kListenCommand
                     ? channels_.listen(key, call.window_label, call.origin, *event, *id)
                     : channels_.unlisten(key, call.window_label, call.origin, *event, *id);
    if (!known) return reply(IpcOutcome::error(invalid_args_message(cmd, "channel", "no event channel of this frame")));
    return reply(cmd == kListenCommand ? IpcOutcome::value(*id) : IpcOutcome::value(nullptr));
  }
  if (cmd == "plugin:event|emit") {
    auto event = event_arg();
    if (!event) return reply(IpcOutcome::error(invalid_args_message(cmd, "event", "invalid event name")));
    emit_to_window(std::string(kMainLabel), *event, payload_arg());
    return reply(IpcOutcome::value(nullptr));
  }
  if (cmd == "plugin:event|emit_to") {
    auto event = event_arg();
    if (!event) return reply(IpcOutcome::error(invalid_args_message(cmd, "event", "invalid event name")));
    std::optional<std::string> target = text_arg("target");
    if (!target && args.is_object() && args.contains("target") && args["target"].is_object()) {
      const auto& t = args["target"];
      if (t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
    }
    if (!target) return reply(IpcOutcome::error(invalid_args_message(cmd, "target", "expected a label")));
    emit_to_window(*target, *event, payload_arg());
    return reply(IpcOutcome::value(nullptr));
  }
  reply(IpcOutcome::error(unknown_command_message(cmd)));
}

void Shell::Impl::emit_to_window(const std::string& label, const std::string& name,
                                 const std::string& payload) {
  QUORVEX_ASSERT_MAIN_THREAD();
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (parsed.is_discarded() || !top_page_may_listen(label)) return;
  // Each listener's own channel, and only while its frame's origin may listen.
  std::vector<std::string> broken;
  for (const auto& l : channels_.listeners(label, name)) {
    if (!ctx_.access.allows(kListenCommand, label, l.local, l.origin)) continue;
    auto stream = streams_.find(l.channel);
    if (stream == streams_.end() || !stream->second->write(event_line(l.id, name, parsed))) {
      broken.push_back(l.channel);
    }
  }
  for (const std::string& key : broken) close_event_channel(key);
}

// ---------------------------------------------------------------------------------------------

Shell::Shell(AppContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), std::move(options))) {}
Shell::~Shell() = default;
int Shell::run(int argc, char** argv) { return impl_->run(argc, argv); }
AppHandle& Shell::handle() { return *impl_; }
const AppContext& Shell::context() const { return impl_->ctx_; }
GtkWidget* Shell::main_window() { return impl_->window_; }
WebKitWebView* Shell::main_web_view() { return impl_->view_; }
std::size_t Shell::event_channel_count() const { return impl_->event_channel_count(); }

}  // namespace quorvex

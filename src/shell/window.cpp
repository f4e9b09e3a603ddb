/*
 * Builds one GTK toplevel around one WebKit web view from a WindowConfig and keeps the pair tied
 * to a WebWindow. `create` applies the configuration and icon, builds the view with the page
 * scripts, makes the window its view's scheme handler, connects its signals with the WebWindow as
 * data, then starts the local-content load and presents the window only when configured visible.
 * Every later method checks `widget_` or `view_` first, because `detach` nulls both when GTK
 * destroys the toplevel or the WebWindow is deleted. GTK's "destroy" reaches the observer only
 * through `on_destroy`, after `detach`, so the observer may delete the window there.
 */
#include "shell/window.h"

#include "common/glib_handle.h"
#include "common/handle.h"
#include "shell/ipc_handler.h"
#include "shell/main_thread.h"

namespace quorvex {
namespace {

// Position is applied only when both x and y are set; a missing minimum becomes -1, which leaves
// that axis unconstrained, e.g. only min_width 400 gives a size request of (400, -1).
void apply_window_config(GtkWidget* win, const WindowConfig& c) {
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
}

void set_icon(GtkWindow* w, const IconImage& icon) {
  // The row stride is width × 4 because the data is 8-bit RGB with alpha, e.g. a 32-pixel-wide
  // icon has 128-byte rows; gtk_window_set_icon takes its own reference, so dropping ours at scope
  // end keeps the icon.
  if (icon.pixels.empty()) return;
  // The pixels are constant data of the program: the pixbuf refers to them, never copies.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(w, pixbuf.get());
}

// A web view of the default context with the page scripts when the context asks for them. The
// view is floating: the container it is added to owns it, as GTK widgets go.
WebKitWebView* new_web_view(const AppContext& ctx, const WindowConfig& c) {
  // The view takes its own reference through the construct property, so this one can be released
  // when the function returns.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (ctx.config.global_script_api) {
    for (std::string_view script : ctx.global_scripts.scripts) {
      // The copy gives a NUL-terminated string for the C call, which a string_view does not
      // promise.
      std::string source(script);
      Handle<WebKitUserScript, webkit_user_script_unref> s(
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), s.get());
    }
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                            "web-context", webkit_web_context_get_default(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  // Developer extras stay off for every window, whatever the configuration.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return view;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Response decisions fall through to WebKit's default handling; only navigations and new-window
  // requests are checked.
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

}  // namespace

WebWindow::WebWindow(std::string label, const AppContext& context, IpcHandler& ipc, WindowObserver& observer)
    : label_(std::move(label)), context_(context), ipc_(ipc), observer_(observer) {}

std::unique_ptr<WebWindow> WebWindow::create(GtkApplication* app, const WindowConfig& c,
                                             const AppContext& context, IpcHandler& ipc,
                                             WindowObserver& observer) {
  QUORVEX_ASSERT_MAIN_THREAD();
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<WebWindow> self(new WebWindow(c.label, context, ipc, observer));
  GtkWidget* win = gtk_application_window_new(app);
  apply_window_config(win, c);
  set_icon(GTK_WINDOW(win), context.default_window_icon);
  WebKitWebView* view = new_web_view(context, c);
  attach_scheme_handler(view, self.get());
  // No data is passed, so this handler belongs to the view alone and `detach`, which disconnects
  // by data, leaves it in place.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  // These three carry `self` as data so `detach` can disconnect all of them with one call per
  // object.
  g_signal_connect(view, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), self.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(&WebWindow::on_delete), self.get());
  g_signal_connect(win, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  self->widget_ = win;
  self->view_ = view;

  // With c.url "index.html" the view loads kLocalScheme followed by "://localhost/index.html",
  // which its scheme handler serves from the asset table.
  std::string url = std::string(kLocalScheme) + "://localhost/" + c.url;
  webkit_web_view_load_uri(view, url.c_str());
  // The view is shown so it appears whenever the toplevel is later shown; the toplevel itself
  // stays hidden unless c.visible.
  gtk_widget_show(GTK_WIDGET(view));
  GtkWindow* w = GTK_WINDOW(win);
  if (c.maximized) gtk_window_maximize(w);
  if (c.fullscreen) gtk_window_fullscreen(w);
  if (c.visible) gtk_window_present(w);
  return self;
}

WebWindow::~WebWindow() {
  // Null means `on_destroy` already ran `detach`, so GTK has destroyed the toplevel and nothing
  // remains to release.
  if (widget_ == nullptr) return;
  GtkWidget* win = widget_;
  // Detaching first keeps the "destroy" emitted by gtk_widget_destroy from reaching `on_destroy`
  // and the observer during deletion.
  detach();
  // A toplevel belongs to GTK's window list, not to a reference of ours: it is destroyed.
  gtk_widget_destroy(win);
}

void WebWindow::detach() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(widget_, this);
  // Clearing the scheme handler keeps later requests of the view from reaching this object.
  attach_scheme_handler(view_, nullptr);
  widget_ = nullptr;
  view_ = nullptr;
  top_uri_.clear();
}

Result<void> WebWindow::hide() {
  // After destruction the window answers kNotFound rather than touching a freed widget.
  if (widget_ == nullptr) return make_error(ErrorCode::kNotFound, "no window " + label_);
  gtk_widget_hide(widget_);
  return {};
}

void WebWindow::show() {
  if (widget_ != nullptr) gtk_widget_show(widget_);
}

void WebWindow::unminimize() {
  if (widget_ != nullptr) gtk_window_deiconify(GTK_WINDOW(widget_));
}

void WebWindow::focus() {
  if (widget_ != nullptr) gtk_window_present_with_time(GTK_WINDOW(widget_), GDK_CURRENT_TIME);
}

std::optional<std::string> WebWindow::uri() const {
  if (view_ == nullptr) return std::nullopt;
  const char* u = webkit_web_view_get_uri(view_);
  return u ? std::optional<std::string>(u) : std::nullopt;
}

void WebWindow::run_script(std::string_view script) {
  if (view_ != nullptr) compat::run_script(view_, script);
}

void WebWindow::serve_local(WebKitURISchemeRequest* request) { serve_asset(request, context_.assets); }

void WebWindow::serve_ipc(WebKitURISchemeRequest* request) { ipc_.handle(request, label_); }

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  self->observer_.window_close_requested(*self, event);
  // TRUE stops GTK's default handler, so the window stays; FALSE lets GTK destroy it, which runs
  // `on_destroy`.
  return event.close_prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // After `detach` the pointers are null, so a destructor run by the observer does nothing to GTK.
  self->detach();
  // May delete `self`: nothing of it is touched afterwards.
  self->observer_.window_destroyed(*self);
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only commits update `top_uri_`; started, redirected and finished loads are ignored.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<WebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  self->top_uri_ = uri ? uri : "";
  self->observer_.window_document_committed(*self);
}

}  // namespace quorvex

#include "app/startup.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/logging.h"
#include "bridge/bridge_state.h"
#include "bridge/server.h"
#include "commands/command_state.h"
#include "commands/deep_link.h"
#include "commands/dispatcher.h"
#include "commands/tracking.h"
#include "common/clock.h"
#include "common/glib_handle.h"
#include "common/log.h"
#include "common/paths.h"
#include "context/app/app_context.h"
#include "shell/desktop/scheme_registration.h"
#include "shell/desktop/tray.h"
#include "shell/main_thread.h"
#include "store/settings_keys.h"
#include "store/store.h"
#include "watcher/sampling_loop.h"
#include "watcher/watcher_state.h"

namespace quorvex {
namespace {

// The managed state and what the setup step built; main thread after setup.
struct Agent {
  const AppContext* context = nullptr;
  std::shared_ptr<AppHandle> app;  // refers to the shell's handle, which lives for the process
  CommandState commands;
  std::shared_ptr<Store> store;
  std::shared_ptr<Watcher> watcher;
  std::shared_ptr<BridgeState> bridge;
  std::unique_ptr<WatcherThread> sampler;
  std::unique_ptr<TrayIcon> tray;
};

Agent& agent() {
  static Agent a;
  return a;
}

// The exit status of a fatal start-up error: the context cannot be built, the shell cannot run.
constexpr int kFatalExitStatus = 101;

[[noreturn]] void end_with_fatal_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(kFatalExitStatus);
}

// Whether `app_id` is owned on the session bus, that is whether an instance is running.
bool instance_is_running(const std::string& app_id) {
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// GTK is initialised here so that a missing display comes back to start-up instead of ending the
// process inside the shell with GTK's own warning. A second start needs no display (it only hands
// its arguments to the running instance over the bus), so it goes on without one.
bool can_run_shell(const std::string& app_id) {
  return gtk_init_check(nullptr, nullptr) != FALSE || instance_is_running(app_id);
}

std::string executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(kExecutableName) : p.string();
}

// Decodes the embedded tray icon and writes it where the indicator can load it from.
Result<std::string> prepare_tray_icon() {
  std::string_view png = tray_icon_png();
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  // The reason is not reported: any failure here means the embedded image is broken.
  GErrorPtr write_error;
  GErrorPtr close_error;
  bool ok = loader &&
            gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    GErrorOut(write_error)) &&
            gdk_pixbuf_loader_close(loader.get(), GErrorOut(close_error));
  // Owned by the loader.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != 128 || gdk_pixbuf_get_height(pixbuf) != 128 ||
      !gdk_pixbuf_get_has_alpha(pixbuf)) {
    return make_error(ErrorCode::kInternal, "the tray icon cannot be decoded");
  }
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / kAppIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string path = (dir / "tray-icon.png").string();
  if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr)) {
    return make_error(ErrorCode::kIo, "cannot write the tray icon to " + path);
  }
  return path;
}

Result<void> setup_app(AppHandle& app) {
  QUORVEX_ASSERT_MAIN_THREAD();
  Agent& a = agent();
  // 1.–2. Logging, then the application data directory. The log directory lies inside the data
  // directory, so without one start-up ends here, before any file is made.
  const std::optional<std::string> data_dir = app_data_dir();
  const std::optional<std::string> log_dir = app_log_dir();
  if (!data_dir || !log_dir) return make_error(ErrorCode::kIo, "no user data directory");
  if (auto r = init_logging(*log_dir); !r) return r.error();
  // 3. The store; its failures end the program.
  auto store = open_store(*data_dir);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  a.store = std::move(*store);
  // 4.–6. Retention, first start, tracking switch.
  bool tracking = prepare_store(*a.store, utc_now_ms());
  // 7. The shared tracking state.
  a.watcher = std::make_shared<Watcher>();
  a.watcher->tracking_enabled.store(tracking);
  // 8. The sampling thread.
  try {
    a.sampler = WatcherThread::start(a.store, a.watcher);
  } catch (const std::exception& e) {
    return make_error(ErrorCode::kInternal, std::string("the sampling thread failed to start: ") + e.what());
  }
  // 9. The bridge and its thread, which is never joined.
  a.bridge = bridge_state_from_env();
  try {
    std::thread(run_bridge_server, a.store, a.watcher, a.bridge, a.app).detach();
  } catch (const std::exception& e) {
    return make_error(ErrorCode::kInternal, std::string("the bridge thread failed to start: ") + e.what());
  }
  // 10. Managed state, in order: store, watcher, bridge, pending deep link.
  a.commands.store = a.store;
  a.commands.watcher = a.watcher;
  a.commands.bridge = a.bridge;
  a.commands.pending = std::make_shared<PendingDeepLink>();
  a.commands.app = a.app;
  // 11. The tray menu for the current state.
  TrayMenu menu = tray_menu_for(*a.watcher);
  // 12. The tray icon image.
  auto icon_path = prepare_tray_icon();
  if (!icon_path) return icon_path.error();
  // 13. Tray icon `main`.
  a.tray = TrayIcon::create(std::string(kTrayIconId), *icon_path, [&app](const std::string& id) {
    handle_tray_menu_event(app, agent().commands, id);
  });
  if (!a.tray) return make_error(ErrorCode::kInternal, "the tray icon cannot be built");
  if (!a.tray->set_menu(menu)) return make_error(ErrorCode::kInternal, "the tray menu cannot be built");
  // 14. Deep-link schemes with the desktop.
  for (const std::string& scheme : a.context->config.deep_link_schemes()) {
    auto r = register_url_scheme(scheme, a.context->config.identifier, a.context->config.product_name,
                                 executable_path());
    if (!r) return r.error();
  }
  // 15. A second start's links reach `handle_deep_link` through `handle_second_instance`.
  return {};
}

}  // namespace

bool prepare_store(Store& store, Timestamp now) {
  store.purge_expired(7, now);
  if (!store.get_setting(kSettingFirstRunTs)) store.set_setting(kSettingFirstRunTs, std::to_string(now));
  return store.get_setting(kSettingTrackingEnabled) == std::optional<std::string>("1");
}

void handle_window_event(ShellWindow& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::kCloseRequested) return;
  (void)window.hide();  // a failure to hide still cancels the close
  event.prevent_close();
}

void run(int argc, char** argv) {
  // Before anything reads them: GLib and the web engine take a relative value as it stands.
  drop_relative_user_dirs();
  Agent& a = agent();
  // 1.–6. The shell's builder: single instance, deep links, setup, window events, commands.
  ShellOptions options;
  options.second_instance = [](AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
    Agent& ag = agent();
    if (ag.commands.pending) {
      handle_second_instance(app, *ag.commands.pending, args, cwd, ag.context->config.deep_link_schemes());
    }
  };
  options.setup = [](AppHandle& app) { return setup_app(app); };
  options.window_event = [](ShellWindow& w, WindowEvent& e) { handle_window_event(w, e); };
  options.dispatch = [](AppHandle&, const IpcCall& call, IpcReply reply) {
    if (!is_known_command(call.command)) return false;
    dispatch_command(call.command, call.args, agent().commands, std::move(reply));
    return true;
  };
  options.refresh_tray_menu = [] {
    Agent& ag = agent();
    if (ag.tray && ag.watcher) (void)ag.tray->set_menu(tray_menu_for(*ag.watcher));
  };
  // Quit and SIGTERM/SIGINT: the sampling loop stores its open records first (bounded wait).
  options.before_exit = [] {
    Agent& ag = agent();
    if (ag.sampler) (void)ag.sampler->request_stop(std::chrono::milliseconds(2000));
  };

  // 7. The asset table and the application context, on a thread with an 8 MiB stack.
  auto context = build_app_context_on_large_stack(make_embedded_asset_table());
  if (!context) {
    end_with_fatal_error("the generated application context failed during its creation: " +
                         context.error().message);
  }

  // 8. The shell, and its event loop.
  if (!can_run_shell(context->config.identifier)) {
    end_with_fatal_error("error while running the application: cannot open the display");
  }
  auto shell = std::make_unique<Shell>(std::move(*context), std::move(options));
  a.context = &shell->context();
  a.app = std::shared_ptr<AppHandle>(&shell->handle(), [](AppHandle*) {});
  int code = shell->run(argc, argv);
  // The sampling and bridge threads are never joined: end without running destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvex

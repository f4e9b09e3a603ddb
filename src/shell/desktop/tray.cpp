#include "shell/desktop/tray.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <exception>
#include <string_view>
#include <utility>

#include "common/glib_handle.h"
#include "common/log.h"

namespace quorvex {
namespace {

// The few entry points of the indicator library, declared here so no header of it is needed.
// Its AppIndicator is a GObject; the enums are passed as ints, as C does.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorApi {
  GObject* (*create)(const gchar* id, const gchar* icon_name, int category) = nullptr;
  void (*set_status)(GObject* indicator, int status) = nullptr;
  void (*set_menu)(GObject* indicator, GtkMenu* menu) = nullptr;
};

void warn(std::string_view message) { log_record(LogLevel::kWarn, kTargetApp, message); }

// Loaded once and never unloaded: the library registers GTypes that cannot be taken back.
const IndicatorApi* indicator_api() {
  static const IndicatorApi* const api = []() -> const IndicatorApi* {
    void* handle = nullptr;
    std::string errors;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle != nullptr) break;
      if (const char* e = dlerror()) errors += std::string(e) + "; ";
    }
    if (handle == nullptr) {
      warn("tray: no indicator library: " + errors);
      return nullptr;
    }
    auto* loaded = new IndicatorApi;
    loaded->create = reinterpret_cast<decltype(loaded->create)>(dlsym(handle, "app_indicator_new"));
    loaded->set_status =
        reinterpret_cast<decltype(loaded->set_status)>(dlsym(handle, "app_indicator_set_status"));
    loaded->set_menu = reinterpret_cast<decltype(loaded->set_menu)>(dlsym(handle, "app_indicator_set_menu"));
    if (loaded->create == nullptr || loaded->set_status == nullptr || loaded->set_menu == nullptr) {
      warn("tray: indicator library lacks app_indicator_new/set_status/set_menu");
      delete loaded;
      return nullptr;
    }
    return loaded;
  }();
  return api;
}

// GTK's main thread is the process's first thread, whose thread id is the process id.
void assert_main_thread() { g_assert(gettid() == getpid()); }

bool is_utf8(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// What a menu item's signal handler knows: whom to tell, and which id.
struct ItemTarget {
  std::weak_ptr<TrayIcon::ItemHandler> handler;
  std::string item_id;
};

gboolean deliver_item(gpointer data) {
  const auto* target = static_cast<const ItemTarget*>(data);
  if (auto handler = target->handler.lock()) {
    try {
      (*handler)(target->item_id);
    } catch (const std::exception& e) {
      warn(std::string("tray: menu handler failed: ") + e.what());
    } catch (...) {
      warn("tray: menu handler failed");
    }
  }
  return G_SOURCE_REMOVE;
}

// The handler may rebuild the menu, which destroys the item being activated and the menu
// protocol's objects for it; so it runs from the main loop once this emission is over.
void on_item_activate(GtkMenuItem*, gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_item, new ItemTarget(*static_cast<ItemTarget*>(data)),
                  [](gpointer p) { delete static_cast<ItemTarget*>(p); });
}

void destroy_menu(GObjectPtr<GtkWidget>& menu) {
  if (menu) gtk_widget_destroy(menu.get());
  menu.reset();
}

}  // namespace

struct TrayIcon::Impl {
  const IndicatorApi* api = nullptr;
  std::string id;
  std::shared_ptr<ItemHandler> handler;
  GObjectPtr<GObject> indicator;
  GObjectPtr<GtkWidget> menu;

  ~Impl() {
    // The indicator drops its own reference to the menu; the menu's popup window is GTK's and
    // needs an explicit destroy.
    indicator.reset();
    destroy_menu(menu);
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() { assert_main_thread(); }

std::unique_ptr<TrayIcon> TrayIcon::create(std::string id, const std::string& icon_path,
                                           ItemHandler on_item) {
  assert_main_thread();
  const IndicatorApi* api = indicator_api();
  if (api == nullptr) return nullptr;
  if (id.empty() || !is_utf8(id)) {
    warn("tray: the icon id must be non-empty UTF-8");
    return nullptr;
  }
  if (gdk_pixbuf_get_file_info(icon_path.c_str(), nullptr, nullptr) == nullptr) {
    warn("tray: not a readable image: " + icon_path);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  impl->id = std::move(id);
  impl->handler = std::make_shared<ItemHandler>(std::move(on_item));
  // An absolute path is accepted in place of a themed icon name.
  impl->indicator = GObjectPtr<GObject>::adopt(
      api->create(impl->id.c_str(), icon_path.c_str(), kCategoryApplicationStatus));
  if (!impl->indicator) {
    warn("tray: the indicator could not be created");
    return nullptr;
  }
  api->set_status(impl->indicator.get(), kStatusActive);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

bool TrayIcon::set_menu(const TrayMenu& menu) {
  assert_main_thread();
  for (const TrayMenuItem& item : menu) {
    if (item.id.empty() || !is_utf8(item.id) || !is_utf8(item.label)) {
      warn("tray: menu item with an empty id or a label that is not UTF-8");
      return false;
    }
  }
  auto built = GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new());
  if (!built) return false;
  for (const TrayMenuItem& item : menu) {
    GtkWidget* widget = item.checkable ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                       : gtk_menu_item_new_with_label(item.label.c_str());
    if (widget == nullptr) {
      destroy_menu(built);
      return false;
    }
    // Set before the handler is connected: setting the state activates the item.
    if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_item_activate), new ItemTarget{impl_->handler, item.id},
        [](gpointer p, GClosure*) { delete static_cast<ItemTarget*>(p); }, static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(built.get()), widget);
    gtk_widget_show(widget);
  }
  impl_->api->set_menu(impl_->indicator.get(), GTK_MENU(built.get()));
  std::swap(impl_->menu, built);
  destroy_menu(built);
  return true;
}

const std::string& TrayIcon::id() const { return impl_->id; }

}  // namespace quorvex

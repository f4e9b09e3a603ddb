/*
 * Tests TrayIcon against a StatusNotifier setup that lives entirely inside the process: a global
 * environment starts a private session bus and GTK, and each TrayTest opens its own connection and
 * owns the watcher name through FakeWatcher. create_icon makes the icon, waits for it to register
 * with the watcher, reads its Menu property and polls GetLayout until the menu is exported. The
 * tests then read item properties, turn GetLayout replies into ShownItem rows with parse_layout,
 * and send "clicked" events to check which ids the callback reports. Every bus call goes through
 * call(), which keeps the default main context running while it waits, because the icon answers
 * from that same context and a blocking call would wait for an answer that never comes.
 */
#include "shell/desktop/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/glib_handle.h"
#include "test_util.h"

namespace quorvex {
namespace {

// Runs the main loop until `done` holds or `timeout_ms` passes; answers `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  // The deadline is in microseconds; widening to gint64 before multiplying keeps long timeouts
  // from overflowing int.
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done() && g_get_monotonic_time() < deadline) {
    // The iteration does not block; when nothing was dispatched, a 1 ms sleep keeps the loop from
    // spinning a core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

void pump_for(int ms) {
  // The predicate is never true, so this dispatches events for the full `ms`; tests use it to let
  // late reports or menu updates arrive, or to show that none do.
  pump_until([] { return false; }, ms);
}

// A method call that keeps the main loop running meanwhile: the item and its menu are served from
// this process's own main loop.
GVariantPtr call(GDBusConnection* bus, const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* args, std::string* error = nullptr) {
  // The callback fills this Reply through its data pointer; because the lambda captures nothing,
  // it converts to the plain function pointer GDBus expects.
  struct Reply {
    GVariant* value = nullptr;
    GError* error = nullptr;
    bool done = false;
  } reply;
  // The 5000 ms D-Bus timeout is shorter than the 10000 ms wait below, so the call should end with
  // either a reply or a timeout error within that wait.
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &r->error);
        r->done = true;
      },
      &reply);
  pump_until([&] { return reply.done; }, 10000);
  // The error and the value are taken into owning wrappers; on failure the value is null, the
  // returned GVariantPtr is empty, and the message is copied out when the caller asked for it.
  GErrorPtr owned_error(reply.error);
  if (owned_error && error != nullptr) *error = owned_error->message;
  return GVariantPtr(reply.value);
}

// A StatusNotifier watcher of the test's own: it records which items register.
class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
    // Only RegisterStatusNotifierItem changes any state; RegisterStatusNotifierHost is accepted
    // and answered empty.
    static const char kXml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(args, "(&s)", &service);
            // Records the caller's unique bus name together with the string it sent, which the
            // item chooses as either an object path or a bus name.
            static_cast<FakeWatcher*>(self)->items_.push_back({sender, service});
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer self) -> GVariant* {
          // The host is always reported as registered, so the item behaves as though a tray is
          // present. Every property other than these two, which means
          // RegisteredStatusNotifierItems, lists the recorded service strings.
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(TRUE);
          }
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          GVariantBuilder names;
          g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
          for (const auto& item : static_cast<FakeWatcher*>(self)->items_) {
            g_variant_builder_add(&names, "s", item.service.c_str());
          }
          return g_variant_builder_end(&names);
        },
        nullptr,
        {}};
    // The vtable is static because GDBus uses it for the registration's lifetime; `this` is the
    // user data, which is why FakeWatcher can be neither copied nor assigned.
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                      &kVTable, this, nullptr, nullptr);
    // The name-acquired callback sets owned_, and TrayTest::SetUp waits for it before any icon is
    // created.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; },
        nullptr, this, nullptr);
  }
  // Releases the name first, then the object, then the introspection data, which is the reverse of
  // setup.
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(node_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  struct Item {
    std::string sender;
    std::string service;  // an object path, or a bus name with the item at the default path
  };
  bool owned() const { return owned_; }
  const std::vector<Item>& items() const { return items_; }

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<Item> items_;
};

// One entry of a menu as the menu protocol shows it.
struct ShownItem {
  // enabled and visible start true, and toggle_state starts at -1, so a property the menu leaves
  // out keeps its default.
  int id = 0;
  std::string label;
  std::string toggle_type;  // "checkmark" for a check item, else empty
  int toggle_state = -1;    // 1 checked, 0 unchecked; -1 when not shown
  bool enabled = true;
  bool visible = true;
  bool has_shortcut = false;
};

std::ostream& operator<<(std::ostream& os, const ShownItem& i) {
  return os << "{" << i.id << " '" << i.label << "' " << i.toggle_type << "=" << i.toggle_state
            << (i.enabled ? "" : " disabled") << (i.visible ? "" : " hidden")
            << (i.has_shortcut ? " shortcut" : "") << "}";
}

// Reads only the root's direct children; each child's own submenu array is dropped, and any
// property that is absent keeps its ShownItem default.
std::vector<ShownItem> parse_layout(GVariant* reply) {
  // (u (ia{sv}av)): revision, then the root whose children are the items.
  GVariantPtr root(g_variant_get_child_value(reply, 1));
  GVariantPtr children(g_variant_get_child_value(root.get(), 2));
  std::vector<ShownItem> items;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    // The children array has type av, so each entry has to be unwrapped from its variant before it
    // can be read as (ia{sv}av).
    GVariantPtr child(g_variant_get_variant(boxed.get()));
    ShownItem item;
    GVariantPtr props;
    {
      GVariant* raw_props = nullptr;
      GVariant* raw_kids = nullptr;
      // The @ formats return new references: props is adopted by GVariantPtr, and the children
      // array is released at once because submenus are not read.
      g_variant_get(child.get(), "(i@a{sv}@av)", &item.id, &raw_props, &raw_kids);
      props.reset(raw_props);
      g_variant_unref(raw_kids);
    }
    const gchar* text = nullptr;
    // "&s" borrows the string from props, which stays alive while it is copied into the
    // std::string.
    if (g_variant_lookup(props.get(), "label", "&s", &text)) item.label = text;
    if (g_variant_lookup(props.get(), "toggle-type", "&s", &text)) item.toggle_type = text;
    gint32 state = -1;
    if (g_variant_lookup(props.get(), "toggle-state", "i", &state)) item.toggle_state = state;
    gboolean flag = TRUE;
    if (g_variant_lookup(props.get(), "enabled", "b", &flag)) item.enabled = flag;
    if (g_variant_lookup(props.get(), "visible", "b", &flag)) item.visible = flag;
    // Only whether a shortcut exists is recorded, not what it is.
    GVariantPtr shortcut(g_variant_lookup_value(props.get(), "shortcut", nullptr));
    item.has_shortcut = static_cast<bool>(shortcut);
    items.push_back(item);
  }
  return items;
}

// "pause" is the only check item: it is unchecked here and checked in kTrackingPaused, while
// kTrackingOff replaces "pause" and "disable" with a single "enable".
const TrayMenu kTrackingOn = {{"open", "Open Quorvex"},
                              {"pause", "Pause tracking", true, false},
                              {"disable", "Disable tracking"},
                              {"quit", "Quit"}};
const TrayMenu kTrackingPaused = {{"open", "Open Quorvex"},
                                  {"pause", "Pause tracking", true, true},
                                  {"disable", "Disable tracking"},
                                  {"quit", "Quit"}};
const TrayMenu kTrackingOff = {{"open", "Open Quorvex"}, {"enable", "Enable tracking"}, {"quit", "Quit"}};

// A private session bus for this process, so parallel tests never share a watcher name; then GTK.
class BusAndDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    // Bringing the bus up clears DISPLAY, which GTK still needs.
    const std::string display = g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // DISPLAY is restored only if it was set before, so a machine without one still fails at
    // gtk_init_check below.
    if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  void TearDown() override {
    // The indicator library keeps the shared bus connection; stop without waiting for it.
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }
  // bus_ is static because the environment object belongs to gtest, and TrayTest::SetUp reaches
  // the address through the class.
  static const char* address() { return g_test_dbus_get_bus_address(bus_); }

 private:
  static inline GTestDBus* bus_ = nullptr;
};

// Registers the environment during static initialisation; gtest takes ownership of it and runs it
// before any test.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BusAndDisplay);

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* raw = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus and get a unique name,
    // which is needed before it can own the watcher name.
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        BusAndDisplay::address(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr error(raw);
    ASSERT_TRUE(bus_) << (error ? error->message : "");
    watcher_.emplace(bus_.get());
    // The watcher name must be owned before an icon is created, so that the icon has a watcher to
    // register with.
    ASSERT_TRUE(pump_until([&] { return watcher_->owned(); }));

    icon_path_ = (tmp_.path() / "tray.png").string();
    // A 16×16 image with alpha, filled with one colour and saved as PNG, gives create() a real
    // image; the IconName property is later expected to equal this path.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
    gdk_pixbuf_fill(pixbuf.get(), 0x4338caff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), icon_path_.c_str(), "png", nullptr, nullptr));
  }

  void TearDown() override {
    // The icon is destroyed first and the loop runs for 50 ms, so anything it sends while shutting
    // down is dispatched while the watcher still owns its name.
    icon_.reset();
    pump_for(50);
    watcher_.reset();
  }

  // Creates icon `main` with `menu`, waits for it to register and finds its menu object.
  void create_icon(const TrayMenu& menu) {
    // Every reported id is recorded before on_chosen_ runs, so tests can count reports even when a
    // handler also rebuilds the menu.
    icon_ = TrayIcon::create("main", icon_path_, [this](const std::string& id) {
      chosen_.push_back(id);
      if (on_chosen_) on_chosen_(id);
    });
    ASSERT_NE(icon_, nullptr);
    ASSERT_TRUE(icon_->set_menu(menu));
    ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); })) << "item never registered";
    const auto& item = watcher_->items().front();
    item_service_ = item.sender;
    // The item is addressed by the unique name of the connection that registered it; a service
    // string that is not an object path means the item sits at the default /StatusNotifierItem
    // path.
    item_path_ = item.service.starts_with("/") ? item.service : "/StatusNotifierItem";
    std::string error;
    GVariantPtr reply = call(bus_.get(), item_service_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), &error);
    ASSERT_TRUE(reply) << error;
    // Get answers (v): the tuple and then the variant are unwrapped to reach the object path,
    // which g_variant_get_string also reads.
    GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr path(g_variant_get_variant(value.get()));
    menu_path_ = g_variant_get_string(path.get(), nullptr);
    // The menu object is exported a moment after the item registers; a loaded machine shows the gap.
    ASSERT_TRUE(pump_until([&] { return try_layout().has_value(); })) << "menu never exported";
  }

  std::string item_property(const char* name) {
    GVariantPtr reply = call(bus_.get(), item_service_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return "<none>";
    GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr inner(g_variant_get_variant(value.get()));
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) {
      return g_variant_get_string(inner.get(), nullptr);
    }
    GCharPtrHolder printed{g_variant_print(inner.get(), FALSE)};
    return printed.get();
  }

  // Asks for the whole tree from the root, id 0, at unlimited depth (-1) with an empty property
  // list, meaning all properties; a failed call gives nullopt, which create_icon polls on.
  std::optional<std::vector<ShownItem>> try_layout(std::string* error = nullptr) {
    GVariantPtr reply = call(bus_.get(), item_service_, menu_path_, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), error);
    if (!reply) return std::nullopt;
    return parse_layout(reply.get());
  }

  // A failed call is recorded as a non-fatal failure and gives an empty list, so expect_shows then
  // fails on the size check.
  std::vector<ShownItem> layout() {
    std::string error;
    auto shown = try_layout(&error);
    EXPECT_TRUE(shown) << error;
    return shown ? *shown : std::vector<ShownItem>{};
  }

  // Sends the "clicked" event with an int32 0 as its data and a timestamp of 0 to the item with id
  // `item`.
  void click(int item) {
    std::string error;
    GVariantPtr reply = call(bus_.get(), item_service_, menu_path_, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u), &error);
    EXPECT_TRUE(reply) << error;
  }

  using GCharPtrHolder = GCharPtr;

  testing::TempDir tmp_;
  std::string icon_path_;
  GObjectPtr<GDBusConnection> bus_;
  std::optional<FakeWatcher> watcher_;
  std::unique_ptr<TrayIcon> icon_;
  std::vector<std::string> chosen_;
  std::function<void(const std::string&)> on_chosen_;
  std::string item_service_;
  std::string item_path_;
  std::string menu_path_;
};

// The layout must show exactly `menu`: labels in order, check items with their state, all
// enabled and visible, no shortcuts.
void expect_shows(const std::vector<ShownItem>& shown, const TrayMenu& menu) {
  // Checks the size with ASSERT first so the indexing below stays in range; a fatal failure only
  // returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(shown.size(), menu.size());
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(shown[i]);
    EXPECT_EQ(shown[i].label, menu[i].label);
    EXPECT_EQ(shown[i].toggle_type, menu[i].checkable ? "checkmark" : "");
    if (menu[i].checkable) {
      EXPECT_EQ(shown[i].toggle_state, menu[i].checked ? 1 : 0);
    }
    EXPECT_TRUE(shown[i].enabled);
    EXPECT_TRUE(shown[i].visible);
    EXPECT_FALSE(shown[i].has_shortcut);
  }
}

// A quiet version of expect_shows that adds no failures, used as a polling predicate; it ignores
// toggle type, enabled, visible and shortcuts.
bool same_labels_and_states(const std::vector<ShownItem>& shown, const TrayMenu& menu) {
  if (shown.size() != menu.size()) return false;
  for (size_t i = 0; i < menu.size(); ++i) {
    if (shown[i].label != menu[i].label) return false;
    if (menu[i].checkable && shown[i].toggle_state != (menu[i].checked ? 1 : 0)) return false;
  }
  return true;
}

TEST_F(TrayTest, RegistersWithTheWatcherAsAnActiveItemWithItsIcon) {
  ASSERT_NO_FATAL_FAILURE(create_icon(kTrackingOn));
  EXPECT_EQ(icon_->id(), "main");
  EXPECT_EQ(item_property("Id"), "main");
  EXPECT_EQ(item_property("Status"), "Active");
  EXPECT_EQ(item_property("IconName"), icon_path_);
}

struct MenuCase {
  const char* name;
  TrayMenu menu;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TrayMenuTest : public TrayTest, public ::testing::WithParamInterface<MenuCase> {};

// Each state's menu is shown as given, setting a check item reports nothing, and a click on any
// item reports that item's id once.
TEST_P(TrayMenuTest, ShowsTheMenuAndReportsClicks) {
  const TrayMenu& menu = GetParam().menu;
  ASSERT_NO_FATAL_FAILURE(create_icon(menu));
  const auto shown = layout();
  ASSERT_NO_FATAL_FAILURE(expect_shows(shown, menu));
  // Runs the loop first so that any report caused by building the menu or setting a check state
  // would already have arrived.
  pump_for(50);
  EXPECT_TRUE(chosen_.empty()) << "building the menu reported " << chosen_.front();
  // After expect_shows passed, shown[i] corresponds to menu[i], so the id reported for each click
  // can be compared with the menu's id at the same index.
  for (size_t i = 0; i < shown.size(); ++i) {
    chosen_.clear();
    click(shown[i].id);
    ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); })) << "no report for " << menu[i].id;
    // Runs 20 ms more after the first report, so a duplicate report would be caught by the exact
    // comparison below.
    pump_for(20);
    EXPECT_EQ(chosen_, std::vector<std::string>{menu[i].id});
  }
}

INSTANTIATE_TEST_SUITE_P(States, TrayMenuTest,
                         ::testing::Values(MenuCase{"tracking_on", kTrackingOn},
                                           MenuCase{"tracking_paused", kTrackingPaused},
                                           MenuCase{"tracking_off", kTrackingOff}),
                         [](const auto& row) { return std::string(row.param.name); });

// The way the application uses it: a click on pause flips the state and rebuilds the menu from
// inside the handler; enabling and disabling swap the menus.
TEST_F(TrayTest, HandlerRebuildsTheMenuFromAClick) {
  bool paused = false;
  bool enabled = true;
  // Runs inside the dispatch of the click and sets a new menu from there. Trace: pause gives
  // Paused, then On, then Paused; disable gives Off; enable gives On, because it also resets
  // paused to false.
  on_chosen_ = [&](const std::string& id) {
    if (id == "pause") paused = !paused;
    if (id == "disable") enabled = false;
    if (id == "enable") enabled = true, paused = false;
    EXPECT_TRUE(icon_->set_menu(!enabled ? kTrackingOff : paused ? kTrackingPaused : kTrackingOn));
  };
  ASSERT_NO_FATAL_FAILURE(create_icon(kTrackingOn));

  const struct {
    const char* click_label;
    const TrayMenu* then_shown;
  } steps[] = {
      {"Pause tracking", &kTrackingPaused}, {"Pause tracking", &kTrackingOn},
      {"Pause tracking", &kTrackingPaused}, {"Disable tracking", &kTrackingOff},
      {"Enable tracking", &kTrackingOn},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.click_label);
    std::optional<int> target;
    // The target is found by its label in a fresh layout at each step rather than by reusing an id
    // from an earlier menu.
    for (const auto& item : layout()) {
      if (item.label == step.click_label) target = item.id;
    }
    ASSERT_TRUE(target.has_value());
    const size_t before = chosen_.size();
    click(*target);
    ASSERT_TRUE(pump_until([&] { return chosen_.size() > before; }));
    std::vector<ShownItem> shown;
    // The menu protocol picks up a replaced menu from the main loop.
    pump_until(
        [&] {
          shown = layout();
          return same_labels_and_states(shown, *step.then_shown);
        },
        2000);
    ASSERT_NO_FATAL_FAILURE(expect_shows(shown, *step.then_shown));
  }
}

TEST_F(TrayTest, RejectedMenuKeepsThePreviousOne) {
  ASSERT_NO_FATAL_FAILURE(create_icon(kTrackingOff));
  // One row has an empty id and the other a label that is not valid UTF-8; each must be refused
  // and leave kTrackingOff on show.
  const TrayMenu bad_rows[] = {
      {{"open", "Open Quorvex"}, {"", "No id"}},
      {{"open", "Open \xff Quorvex"}},
  };
  for (const auto& bad : bad_rows) {
    EXPECT_FALSE(icon_->set_menu(bad));
    pump_for(50);
    ASSERT_NO_FATAL_FAILURE(expect_shows(layout(), kTrackingOff));
  }
}

TEST_F(TrayTest, IconThatIsNotAnImageIsRefused) {
  const std::string not_png = (tmp_.path() / "icon.png").string();
  // A file with text content and a path that does not exist must both make create return null.
  g_file_set_contents(not_png.c_str(), "not an image", -1, nullptr);
  EXPECT_EQ(TrayIcon::create("main", not_png, [](const std::string&) {}), nullptr);
  EXPECT_EQ(TrayIcon::create("main", (tmp_.path() / "missing.png").string(), [](const std::string&) {}),
            nullptr);
}

}  // namespace
}  // namespace quorvex

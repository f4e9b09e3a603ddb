// X11 backend over libxcb and the XScreenSaver idle query over libX11 + libXss. X errors come
// back as values from the checked reply calls; nothing here installs an error handler.
#include <cstring>
#include <string_view>

#include "common/handle.h"
#include "common/text.h"
#include "watcher/focused_window.h"
#include "watcher/window_backends.h"

// Last: Xlib defines macros such as Status, None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/xcb.h>

namespace quorvex {
namespace {

using XcbConnection = Handle<xcb_connection_t, xcb_disconnect>;
// Replies and errors are malloc'd by libxcb.
template <typename T>
using XcbReply = MallocPtr<T>;

constexpr std::uint32_t kPropertyLength = 1024;  // in 32-bit units: at most 4096 bytes

// The atom, XCB_ATOM_NONE when it does not exist, or an error on an X error.
Result<xcb_atom_t> intern_existing(xcb_connection_t* conn, std::string_view name) {
  const auto cookie = xcb_intern_atom(conn, 1, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_generic_error_t* raw_error = nullptr;
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, &raw_error));
  XcbReply<xcb_generic_error_t> error(raw_error);
  if (error || !reply) return make_error(ErrorCode::kIo, "InternAtom failed");
  return reply->atom;
}

Result<XcbReply<xcb_get_property_reply_t>> get_property(xcb_connection_t* conn, xcb_window_t window,
                                                        xcb_atom_t property, xcb_atom_t type,
                                                        std::uint32_t length) {
  const auto cookie = xcb_get_property(conn, 0, window, property, type, 0, length);
  xcb_generic_error_t* raw_error = nullptr;
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn, cookie, &raw_error));
  XcbReply<xcb_generic_error_t> error(raw_error);
  if (error || !reply) return make_error(ErrorCode::kIo, "GetProperty failed");
  return reply;
}

// The bytes of an 8-bit value; other formats count as empty.
std::string_view bytes_of(const xcb_get_property_reply_t& reply) {
  if (reply.format != 8) return {};
  const int length = xcb_get_property_value_length(&reply);
  if (length <= 0) return {};
  return {static_cast<const char*>(xcb_get_property_value(&reply)), static_cast<std::size_t>(length)};
}

std::string lossy_utf8(std::string_view bytes) { return to_utf8(to_utf32(bytes)); }

}  // namespace

Result<std::string> x11_window_title(xcb_connection_t* conn, std::uint32_t window) {
  auto net_wm_name = intern_existing(conn, "_NET_WM_NAME");
  if (net_wm_name.ok()) {
    // A missing atom comes back as 0 without an error; GetProperty on atom 0 then fails with
    // BadAtom, which sends a server where nobody interned _NET_WM_NAME to WM_NAME below.
    auto reply = get_property(conn, window, *net_wm_name, XCB_GET_PROPERTY_TYPE_ANY, kPropertyLength);
    if (reply.ok()) return lossy_utf8(bytes_of(**reply));
  }
  auto reply = get_property(conn, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kPropertyLength);
  if (!reply.ok()) return reply.error();
  return lossy_utf8(bytes_of(**reply));
}

Result<std::string> x11_window_class(xcb_connection_t* conn, std::uint32_t window) {
  auto reply = get_property(conn, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kPropertyLength);
  if (!reply.ok()) return reply.error();
  const std::string_view bytes = bytes_of(**reply);
  if (!is_valid_utf8(bytes)) return std::string();
  std::string_view last;
  std::size_t begin = 0;
  while (begin <= bytes.size()) {
    std::size_t end = bytes.find('\0', begin);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > begin) last = bytes.substr(begin, end - begin);
    begin = end + 1;
  }
  return std::string(last);
}

std::optional<FocusedWindow> x11_active_window() {
  XcbConnection conn(xcb_connect(nullptr, nullptr));
  if (!conn || xcb_connection_has_error(conn.get()) != 0) return std::nullopt;

  auto active_atom = intern_existing(conn.get(), "_NET_ACTIVE_WINDOW");
  if (!active_atom.ok() || *active_atom == XCB_ATOM_NONE) return std::nullopt;

  const xcb_setup_t* setup = xcb_get_setup(conn.get());
  if (setup == nullptr) return std::nullopt;
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  if (screens.rem == 0) return std::nullopt;
  const xcb_window_t root = screens.data->root;

  auto active = get_property(conn.get(), root, *active_atom, XCB_ATOM_WINDOW, 1);
  if (!active.ok()) return std::nullopt;
  const xcb_get_property_reply_t& value = **active;
  if (value.format != 32 || xcb_get_property_value_length(&value) < 4) return std::nullopt;
  std::uint32_t window = 0;
  std::memcpy(&window, xcb_get_property_value(&value), sizeof window);
  if (window == 0) return std::nullopt;

  auto title = x11_window_title(conn.get(), window);
  if (!title.ok()) return std::nullopt;
  auto app_class = x11_window_class(conn.get(), window);
  if (!app_class.ok()) return std::nullopt;
  return FocusedWindow{std::move(*title), std::move(*app_class)};
}

Result<std::chrono::milliseconds> idle_duration() {
  Handle<XScreenSaverInfo, XFree> info(XScreenSaverAllocInfo());
  if (!info) return make_error(ErrorCode::kIo, "cannot allocate XScreenSaverInfo");
  Handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return make_error(ErrorCode::kIo, "cannot open display");
  // Without the extension the query fails anyway, and Xlib writes a line to stderr on the way.
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) {
    return make_error(ErrorCode::kIo, "Status not OK");
  }
  const Status status = XScreenSaverQueryInfo(
      display.get(), XRootWindow(display.get(), XDefaultScreen(display.get())), info.get());
  if (status != 1) return make_error(ErrorCode::kIo, "Status not OK");
  return std::chrono::milliseconds(static_cast<std::int64_t>(info->idle));
}

}  // namespace quorvex

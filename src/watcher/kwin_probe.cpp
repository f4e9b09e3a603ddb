// KWin backend over libdbus-1. KWin offers no "active window" call on the bus, so the probe loads
// a one-shot script through KWin's scripting service; the script calls back this connection's
// own object with the caption and resource class. Everything lives for one call: a private bus
// connection, a random object path, the script file and the loaded plugin.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "common/fd.h"
#include "watcher/dbus_handles.h"
#include "watcher/window_backends.h"

namespace quorvex {
namespace {

constexpr const char* kKwinService = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kScriptInterface = "org.kde.kwin.Script";
constexpr const char* kCallbackInterface = "com.quorvex.desktop.ActiveWindow";
// Unloading runs after the deadline too; it gets this much on its own.
constexpr int kUnloadTimeoutMs = 1000;

using SteadyClock = std::chrono::steady_clock;

// Every libdbus call gets at least this timeout, even past the deadline.
constexpr int kMinTimeoutMs = 1;

using Connection = DbusConnection;
using Message = DbusMessage;

std::string random_hex() {
  std::random_device device;
  std::array<unsigned, 4> words{device(), device(), device(), device()};
  std::string out;
  char buf[9];
  for (unsigned w : words) {
    std::snprintf(buf, sizeof buf, "%08x", w);
    out += buf;
  }
  return out;
}

// Sends a method call and waits for its reply; nothing on an error reply or timeout.
Message call(DBusConnection* conn, DBusMessage* request, int timeout_ms) {
  DbusError error;
  Message reply(dbus_connection_send_with_reply_and_block(conn, request, timeout_ms, error.get()));
  if (error.set()) return nullptr;
  return reply;
}

Message new_call(const char* service, const char* path, const char* interface, const char* method) {
  return Message(dbus_message_new_method_call(service, path, interface, method));
}

std::optional<std::string> name_owner(DBusConnection* conn, const char* name, int timeout_ms) {
  Message request = new_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
  if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  Message reply = call(conn, request.get(), timeout_ms);
  const char* owner = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return std::string(owner);
}

// Connects to the session bus without ever autolaunching one, within the deadline (libdbus's own
// registration would wait up to 25 s for a stuck bus).
Connection connect_session_bus(SteadyClock::time_point deadline) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string fallback;
  if (address == nullptr || *address == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return nullptr;
    const std::string socket = std::string(runtime) + "/bus";
    if (::access(socket.c_str(), F_OK) != 0) return nullptr;
    fallback = "unix:path=" + socket;
    address = fallback.c_str();
  }
  DbusError error;
  DBusConnection* raw = dbus_connection_open_private(address, error.get());
  if (raw == nullptr) return nullptr;
  Connection conn(raw);
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
  Message hello = new_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  if (!hello) return nullptr;
  Message reply = call(conn.get(), hello.get(), remaining_ms(deadline, kMinTimeoutMs));
  const char* unique_name = nullptr;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &unique_name, DBUS_TYPE_INVALID) ||
      !dbus_bus_set_unique_name(conn.get(), unique_name)) {
    return nullptr;
  }
  return conn;
}

// The script file, removed when this goes out of scope.
class ScriptFile {
 public:
  static std::unique_ptr<ScriptFile> write(const std::string& text) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = (runtime != nullptr && *runtime != '\0' ? std::string(runtime) : std::string("/tmp")) +
                       "/quorvex-kwin-XXXXXX.js";
    UniqueFd fd(::mkstemps(path.data(), 3));
    if (!fd) return nullptr;
    auto file = std::unique_ptr<ScriptFile>(new ScriptFile(path));
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
      if (n <= 0) return nullptr;
      written += static_cast<std::size_t>(n);
    }
    if (!fd.close()) return nullptr;
    return file;
  }
  ~ScriptFile() { ::unlink(path_.c_str()); }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  explicit ScriptFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Unloads the plugin when this goes out of scope, whatever loadScript answered.
class LoadedPlugin {
 public:
  LoadedPlugin(DBusConnection* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  ~LoadedPlugin() {
    Message request = new_call(kKwinService, kScriptingPath, kScriptingInterface, "unloadScript");
    const char* name = name_.c_str();
    if (request && dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      call(conn_, request.get(), kUnloadTimeoutMs);
    }
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

 private:
  DBusConnection* conn_;
  std::string name_;
};

std::string script_text(const std::string& service, const std::string& path) {
  const std::string args = nlohmann::json(service).dump() + ", " + nlohmann::json(path).dump() + ", " +
                           nlohmann::json(kCallbackInterface).dump();
  // workspace.activeWindow on the current major version, workspace.activeClient before it.
  return "(function () {\n"
         "  var w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n"
         "  if (w) {\n"
         "    callDBus(" +
         args +
         ", \"Report\", String(w.caption), String(w.resourceClass));\n"
         "  } else {\n"
         "    callDBus(" +
         args +
         ", \"NoWindow\");\n"
         "  }\n"
         "})();\n";
}

bool run_script(DBusConnection* conn, std::int32_t id, SteadyClock::time_point deadline) {
  // /Scripting/Script<id> on the current major version, /<id> on the previous one.
  const std::string paths[] = {std::string(kScriptingPath) + "/Script" + std::to_string(id),
                               "/" + std::to_string(id)};
  for (const auto& path : paths) {
    Message request = new_call(kKwinService, path.c_str(), kScriptInterface, "run");
    if (request && call(conn, request.get(), remaining_ms(deadline, kMinTimeoutMs))) return true;
    if (SteadyClock::now() >= deadline) return false;
  }
  return false;
}

enum class Callback { kNone, kWindow, kNoWindow };

// Handles one incoming message: a callback from KWin on our object, or something to ignore.
Callback take_callback(DBusConnection* conn, DBusMessage* msg, const std::string& path,
                       const std::string& kwin, FocusedWindow* out) {
  if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL) return Callback::kNone;
  const char* msg_path = dbus_message_get_path(msg);
  if (msg_path == nullptr || path != msg_path) {
    if (!dbus_message_get_no_reply(msg)) {
      Message error(dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_OBJECT, "no such object"));
      if (error) dbus_connection_send(conn, error.get(), nullptr);
    }
    return Callback::kNone;
  }
  const char* sender = dbus_message_get_sender(msg);
  const bool from_kwin = sender != nullptr && kwin == sender;
  Callback result = Callback::kNone;
  if (from_kwin && dbus_message_is_method_call(msg, kCallbackInterface, "Report")) {
    const char* caption = nullptr;
    const char* resource_class = nullptr;
    if (dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &caption, DBUS_TYPE_STRING, &resource_class,
                              DBUS_TYPE_INVALID)) {
      *out = FocusedWindow{caption, resource_class};
      result = Callback::kWindow;
    }
  } else if (from_kwin && dbus_message_is_method_call(msg, kCallbackInterface, "NoWindow")) {
    result = Callback::kNoWindow;
  }
  if (!dbus_message_get_no_reply(msg)) {
    Message reply(result != Callback::kNone
                      ? dbus_message_new_method_return(msg)
                      : dbus_message_new_error(msg, DBUS_ERROR_ACCESS_DENIED, "not accepted"));
    if (reply) dbus_connection_send(conn, reply.get(), nullptr);
  }
  return result;
}

// Waits for KWin's callback until the deadline. The callback may already sit in the queue: it can
// arrive before the reply to run.
std::optional<FocusedWindow> wait_for_callback(DBusConnection* conn, const std::string& path,
                                               const std::string& kwin, SteadyClock::time_point deadline) {
  FocusedWindow reported;
  for (;;) {
    while (Message msg{dbus_connection_pop_message(conn)}) {
      switch (take_callback(conn, msg.get(), path, kwin, &reported)) {
        case Callback::kWindow:
          return reported;
        case Callback::kNoWindow:
          return std::nullopt;
        case Callback::kNone:
          break;
      }
    }
    if (SteadyClock::now() >= deadline) return std::nullopt;
    if (!dbus_connection_read_write(conn, remaining_ms(deadline, kMinTimeoutMs))) return std::nullopt;
  }
}

}  // namespace

std::optional<FocusedWindow> kwin_active_window(std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  Connection conn = connect_session_bus(deadline);
  if (!conn) return std::nullopt;
  const auto kwin = name_owner(conn.get(), kKwinService, remaining_ms(deadline, kMinTimeoutMs));
  if (!kwin) return std::nullopt;
  const char* unique_name = dbus_bus_get_unique_name(conn.get());
  if (unique_name == nullptr) return std::nullopt;

  const std::string token = random_hex();
  const std::string object_path = "/com/quorvex/desktop/ActiveWindow/q" + token;
  const std::string plugin = "quorvex-active-window-" + token;
  auto file = ScriptFile::write(script_text(unique_name, object_path));
  if (!file) return std::nullopt;

  std::optional<FocusedWindow> window;
  {
    LoadedPlugin loaded(conn.get(), plugin);
    Message load = new_call(kKwinService, kScriptingPath, kScriptingInterface, "loadScript");
    const char* script_path = file->path().c_str();
    const char* plugin_name = plugin.c_str();
    if (!load || !dbus_message_append_args(load.get(), DBUS_TYPE_STRING, &script_path, DBUS_TYPE_STRING,
                                           &plugin_name, DBUS_TYPE_INVALID)) {
      return std::nullopt;
    }
    Message loaded_reply = call(conn.get(), load.get(), remaining_ms(deadline, kMinTimeoutMs));
    dbus_int32_t id = -1;
    if (!loaded_reply ||
        !dbus_message_get_args(loaded_reply.get(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID) ||
        id < 0) {
      return std::nullopt;
    }
    if (!run_script(conn.get(), id, deadline)) return std::nullopt;

    window = wait_for_callback(conn.get(), object_path, *kwin, deadline);
  }
  dbus_connection_flush(conn.get());
  return window;
}

}  // namespace quorvex

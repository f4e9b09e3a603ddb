// Owning handles for libdbus-1 objects.
#pragma once

#include <dbus/dbus.h>

#include <memory>

namespace quorvex {

// Closes and releases a private connection.
struct DbusConnectionCloser {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using DbusConnection = std::unique_ptr<DBusConnection, DbusConnectionCloser>;

struct DbusMessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using DbusMessage = std::unique_ptr<DBusMessage, DbusMessageUnref>;

}  // namespace quorvex

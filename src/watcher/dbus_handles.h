// Owning handles for libdbus-1 objects.
#pragma once

#include <dbus/dbus.h>

#include "common/handle.h"

namespace quorvex {

// A private connection must be closed before its last reference goes.
inline void close_private_connection(DBusConnection* c) {
  dbus_connection_close(c);
  dbus_connection_unref(c);
}
using DbusConnection = Handle<DBusConnection, close_private_connection>;
using DbusMessage = Handle<DBusMessage, dbus_message_unref>;

// A DBusError that is freed on every path; `set()` when a call filled it.
class DbusError {
 public:
  DbusError() { dbus_error_init(&error_); }
  ~DbusError() { dbus_error_free(&error_); }
  DbusError(const DbusError&) = delete;
  DbusError& operator=(const DbusError&) = delete;
  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_) != 0; }

 private:
  DBusError error_;
};

}  // namespace quorvex

// Owning handles for GLib and GObject values, so every reference is released on every path.
//
// GObjectPtr spells out where its reference comes from:
//   GObjectPtr<T>::adopt(p)     takes a reference the caller already owns ("transfer full" returns);
//   GObjectPtr<T>::ref_sink(p)  sinks a floating reference, or adds one to a non-floating object;
//   GObjectPtr<T>::ref(p)       adds a reference to a borrowed object ("transfer none" returns).
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <utility>

#include "common/handle.h"

namespace quorvex {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr ref_sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  static GObjectPtr ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up ownership of the reference without releasing it.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

using GCharPtr = Handle<gchar, g_free>;
// A NULL-terminated string array (g_strsplit, g_application_command_line_get_arguments).
using GStrvPtr = Handle<gchar*, g_strfreev>;
using GErrorPtr = Handle<GError, g_error_free>;
using GBytesPtr = Handle<GBytes, g_bytes_unref>;
using GUriPtr = Handle<GUri, g_uri_unref>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;
using GKeyFilePtr = Handle<GKeyFile, g_key_file_unref>;
using GChecksumPtr = Handle<GChecksum, g_checksum_free>;
using GMainContextPtr = Handle<GMainContext, g_main_context_unref>;
using GMainLoopPtr = Handle<GMainLoop, g_main_loop_unref>;
using GSourcePtr = Handle<GSource, g_source_unref>;

// A source attached to a context: releasing it also destroys the source, so that its callback
// never runs after the handle is gone (g_source_destroy is a no-op on a source already destroyed).
inline void destroy_and_unref_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using GAttachedSourcePtr = Handle<GSource, destroy_and_unref_source>;

// Fills a GErrorPtr from a `GError**` out-parameter:  g_foo(..., GErrorOut(error));
class GErrorOut {
 public:
  explicit GErrorOut(GErrorPtr& target) : target_(target) {}
  ~GErrorOut() {
    if (raw_ != nullptr) target_.reset(raw_);
  }
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  operator GError**() { return &raw_; }  // NOLINT(google-explicit-constructor): used as an argument

 private:
  GErrorPtr& target_;
  GError* raw_ = nullptr;
};

// The error's message, or `fallback` when there is no error.
inline const char* error_message(const GErrorPtr& error, const char* fallback = "") {
  return error ? error->message : fallback;
}

}  // namespace quorvex

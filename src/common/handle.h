// Owning handles for C objects: one unique_ptr shape, the release function named once at the alias.
//
//   using XcbConnection = Handle<xcb_connection_t, xcb_disconnect>;
//
// A handle releases its object exactly once, on every path; null handles release nothing.
#pragma once

#include <cstdlib>
#include <memory>

namespace quorvex {

// Calls `Release` on a non-null pointer.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) Release(p);
  }
};

template <typename T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

// Memory from malloc (xcb replies, strdup).
template <typename T>
using MallocPtr = std::unique_ptr<T, ReleaseWith<std::free>>;

}  // namespace quorvex

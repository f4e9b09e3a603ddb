// The shell's end of one page event channel: a socket pair whose other end is the body of the
// channel's IPC response. The engine reads that body as the page consumes it and lets go of it
// when the document that opened the channel goes (navigation, a removed frame, a closed view).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/glib_handle.h"
#include "common/result.h"

namespace quorvex {

class EventStream {
 public:
  // Bytes queued for a page that does not read; past this the channel is given up.
  static constexpr std::size_t kMaxBacklog = 1 << 20;

  // `on_closed` runs once, on the main thread, when the engine has let go of the body; it may
  // destroy the stream. kIo when no socket pair can be made. Main thread only, like every member.
  static Result<std::unique_ptr<EventStream>> open(std::function<void()> on_closed);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The response body; null once taken.
  GObjectPtr<GInputStream> take_body() { return std::move(body_); }

  // Sends `text` after what was sent before. False when the reader has gone or more than
  // kMaxBacklog bytes wait: the channel is of no use any more.
  bool write(std::string_view text);

 private:
  EventStream(UniqueFd fd, GObjectPtr<GInputStream> body, std::function<void()> on_closed);
  bool flush();
  static gboolean on_hangup(gint, GIOCondition, gpointer data);
  static gboolean on_writable(gint, GIOCondition, gpointer data);

  UniqueFd fd_;
  GObjectPtr<GInputStream> body_;
  std::function<void()> on_closed_;
  std::string backlog_;
  guint hangup_watch_ = 0;
  guint write_watch_ = 0;
};

}  // namespace quorvex

#include "shell/event_stream.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/main_thread.h"

namespace quorvex {

Result<std::unique_ptr<EventStream>> EventStream::open(std::function<void()> on_closed) {
  QUORVEX_ASSERT_MAIN_THREAD();
  // A socket rather than a pipe: a write after the reader went fails with EPIPE instead of
  // raising SIGPIPE (MSG_NOSIGNAL), and the reader's close shows as a hang-up.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Error{ErrorCode::kIo, std::string("event channel: ") + std::strerror(errno)};
  }
  UniqueFd ours(fds[0]);
  int flags = ::fcntl(ours.get(), F_GETFL);
  ::fcntl(ours.get(), F_SETFL, flags | O_NONBLOCK);
  // The stream owns the other end and closes it when the engine lets go of the body.
  auto body = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(fds[1], /*close_fd=*/TRUE));
  return std::unique_ptr<EventStream>(
      new EventStream(std::move(ours), std::move(body), std::move(on_closed)));
}

EventStream::EventStream(UniqueFd fd, GObjectPtr<GInputStream> body, std::function<void()> on_closed)
    : fd_(std::move(fd)), body_(std::move(body)), on_closed_(std::move(on_closed)) {
  hangup_watch_ =
      g_unix_fd_add(fd_.get(), static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), &EventStream::on_hangup, this);
}

EventStream::~EventStream() {
  QUORVEX_ASSERT_MAIN_THREAD();
  if (hangup_watch_ != 0) g_source_remove(hangup_watch_);
  if (write_watch_ != 0) g_source_remove(write_watch_);
}

bool EventStream::write(std::string_view text) {
  QUORVEX_ASSERT_MAIN_THREAD();
  if (backlog_.size() + text.size() > kMaxBacklog) return false;
  backlog_.append(text);
  return flush();
}

bool EventStream::flush() {
  while (!backlog_.empty()) {
    ssize_t n = ::send(fd_.get(), backlog_.data(), backlog_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      backlog_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (write_watch_ == 0)
        write_watch_ = g_unix_fd_add(fd_.get(), G_IO_OUT, &EventStream::on_writable, this);
      return true;
    }
    return false;
  }
  return true;
}

gboolean EventStream::on_writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<EventStream*>(data);
  self->write_watch_ = 0;
  // A failure here is the reader's close as well, which the hang-up watch reports.
  self->flush();
  return G_SOURCE_REMOVE;
}

gboolean EventStream::on_hangup(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<EventStream*>(data);
  self->hangup_watch_ = 0;
  // May destroy `self`: nothing of it is touched afterwards.
  std::function<void()> closed = std::move(self->on_closed_);
  if (closed) closed();
  return G_SOURCE_REMOVE;
}

}  // namespace quorvex

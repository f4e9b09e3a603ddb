// Hyprland backend: one request on the instance's IPC socket per call. Hyprland serves its
// socket on its main thread, so every step has a deadline and the connection is always closed.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "watcher/window_backends.h"

namespace quorvex {
namespace {

constexpr std::size_t kMaxReplyBytes = 1 << 20;
constexpr std::string_view kRequest = "j/activewindow";

using SteadyClock = std::chrono::steady_clock;

bool wait_for(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline, 0));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Connects, sends the request and reads until the peer closes; nothing on any failure.
std::optional<std::string> ask(const std::string& socket_path, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (socket_path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::nullopt;
  const auto deadline = SteadyClock::now() + timeout;

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    if (!wait_for(fd.get(), POLLOUT, deadline)) return std::nullopt;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
  }

  std::size_t sent = 0;
  while (sent < kRequest.size()) {
    if (!wait_for(fd.get(), POLLOUT, deadline)) return std::nullopt;
    const ssize_t n = ::send(fd.get(), kRequest.data() + sent, kRequest.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.size() > kMaxReplyBytes) return std::nullopt;
  }
  return reply;
}

std::optional<FocusedWindow> parse_active_window(const std::string& reply) {
  const auto json = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto pid = json.find("pid");
  if (pid == json.end() || !pid->is_number_integer()) return std::nullopt;
  if (!pid->is_number_unsigned() && pid->get<std::int64_t>() < 0) return std::nullopt;
  const auto title = json.find("title");
  const auto app_class = json.find("class");
  if (title == json.end() || !title->is_string() || app_class == json.end() || !app_class->is_string()) {
    return std::nullopt;
  }
  return FocusedWindow{title->get<std::string>(), app_class->get<std::string>()};
}

}  // namespace

std::optional<FocusedWindow> hyprland_active_window(std::chrono::milliseconds timeout) {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  // The signature names one directory inside hypr/; anything that could walk elsewhere is not one.
  // An empty one names hypr/ itself, which stays inside it, so it is asked like any other.
  if (signature == nullptr || std::strchr(signature, '/') != nullptr || std::string_view(signature) == "." ||
      std::string_view(signature) == "..") {
    return std::nullopt;
  }
  const std::string instance = *signature == '\0' ? std::string() : std::string(signature) + "/";
  std::string paths[2];
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    paths[0] = std::string(runtime) + "/hypr/" + instance + ".socket.sock";
  }
  paths[1] = "/tmp/hypr/" + instance + ".socket.sock";
  for (const auto& path : paths) {
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) continue;
    const auto reply = ask(path, timeout);
    if (!reply) return std::nullopt;
    return parse_active_window(*reply);
  }
  return std::nullopt;
}

}  // namespace quorvex

// A plain-socket HTTP/1.1 client for the bridge tests: raw request bytes out, the reply parsed
// with its header lines in wire order. Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::testing {

// Status stays 0 when the status line is under 12 characters; headers keep duplicates and each
// name's spelling.
struct HttpReply {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // No copies, since each object closes its descriptor in the destructor and a copy would close it
  // a second time.
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; short writes
      // loop on the rest of the bytes.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one reply; absent on a closed connection or after `timeout_ms` without data.
  std::optional<HttpReply> read_reply(bool head_request = false, int timeout_ms = 10000) {
    std::size_t header_end;
    // Bytes left in buffer_ by an earlier read are searched before any new read happens.
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(timeout_ms)) return std::nullopt;
    }
    HttpReply reply;
    std::string_view head(buffer_.data(), header_end);
    std::size_t line_end = head.find("\r\n");
    reply.status_line = std::string(head.substr(0, line_end));
    // The code sits at offsets 9 to 11: "HTTP/1.1 404 Not Found" gives "404".
    if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
    std::optional<std::size_t> length;
    // Each pass takes the line after the previous CRLF; the last line runs to the end of head,
    // which already excludes the blank line.
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line =
          head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
      const std::size_t colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Matched case-insensitively; a later Content-Length overwrites an earlier one.
      if (lower == "content-length") length = std::stoul(std::string(value));
      reply.headers.emplace_back(std::move(name), std::string(value));
    }
    buffer_.erase(0, header_end + 4);
    // HEAD and 204 replies have no body whatever Content-Length says; without that header the body
    // is taken as empty.
    const std::size_t want = (head_request || reply.status == 204) ? 0 : length.value_or(0);
    while (buffer_.size() < want) {
      if (!fill(timeout_ms)) return std::nullopt;
    }
    reply.body = buffer_.substr(0, want);
    // Bytes past the body stay in buffer_ for the next reply on this connection.
    buffer_.erase(0, want);
    return reply;
  }

  std::optional<HttpReply> round_trip(std::string_view request, bool head_request = false) {
    if (!send_raw(request)) return std::nullopt;
    return read_reply(head_request);
  }

  // Waits for the server to close the connection (the end of the stream or a reset), dropping
  // whatever else arrives; false when it is still open after `timeout_ms`.
  bool wait_closed(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // left is clamped at 0 because poll waits forever on a negative timeout; a timeout or a poll
      // error means the connection is still open.
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
      char chunk[4096];
      // recv returns 0 at the end of the stream and below 0 on a reset; any data that did arrive
      // is dropped and the loop polls again.
      if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
    }
  }

 private:
  // The timeout bounds each wait, not the whole reply, so a reply arriving in pieces can take
  // longer than timeout_ms in total.
  bool fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

// "METHOD target HTTP/1.1" with a Host header, the extra header lines and a sized body.
inline std::string http_request(std::string_view method, std::string_view target,
                                const std::vector<std::string>& header_lines = {}, std::string_view body = {},
                                bool with_length = true) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const std::string& line : header_lines) out.append(line).append("\r\n");
  // An empty POST gets Content-Length: 0 and an empty GET gets none; with_length false leaves it
  // out in every case.
  if (with_length && (!body.empty() || method == "POST")) {
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  out.append("\r\n").append(body);
  return out;
}

}  // namespace quorvex::testing

// The bridge's routes with a request made of arbitrary bytes, over a real store. Input:
//
//   [!]METHOD TARGET\n        "!" first: reading the body failed after what it holds
//   Name: value\n ...          headers, up to an empty line
//   \n
//   body bytes
//
// The stored key is "fuzz-key", so "Authorization: Bearer fuzz-key" reaches the span route.
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/handler.h"
#include "fuzz_support.h"
#include "store/store.h"

namespace {

using namespace quorvex;

struct Setup {
  std::shared_ptr<Store> store;
  Watcher watcher;
  BridgeState state;
  fuzz::QuietApp app;
  fuzz::FixedClock clock;

  Setup() {
    auto opened = open_store(fuzz::scratch_dir());
    FUZZ_CHECK(opened.ok(), "the scratch store opens");
    store = *opened;
    store->store_bridge_key("fuzz-key");
    watcher.tracking_enabled.store(true);
  }
};

BridgeRequest read_request(std::string_view text) {
  BridgeRequest request;
  if (text.starts_with('!')) {
    request.body_failed = true;
    text.remove_prefix(1);
  }
  auto [line, rest] = fuzz::split_first_line(text);
  const std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  if (space != std::string_view::npos) request.target = std::string(line.substr(space + 1));
  while (!rest.empty()) {
    auto [header, after] = fuzz::split_first_line(rest);
    rest = after;
    if (header.empty()) break;
    const std::size_t colon = header.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
  }
  request.body = std::string(rest);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup* setup = new Setup();  // lives for the whole run
  const BridgeRequest request = read_request(fuzz::as_text(data, size));
  const BridgeReply reply =
      handle_bridge_request(request, *setup->store, setup->watcher, setup->state, setup->app, setup->clock);
  FUZZ_CHECK(reply.status == 200 || reply.status == 204 || reply.status == 400 || reply.status == 401 ||
                 reply.status == 404 || reply.status == 503,
             "the reply is one of the bridge's statuses");
  return 0;
}

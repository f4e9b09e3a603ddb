// Deep-link parsing on arbitrary text, as a link of whatever scheme the text names. A link that
// parses is written in its final form: parsing the written text again gives the same text. The
// same bytes also go to the open-url listener as its JSON payload; what it sends on is such a text.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/deep_link.h"
#include "fuzz_support.h"

namespace {

using namespace quorvex;

// The text before the first ":", as the one scheme to accept; the parser decides what a scheme is.
std::vector<std::string> scheme_of(std::string_view text) {
  return {std::string(text.substr(0, text.find(':')))};
}

void check_fixed_point(const std::string& link) {
  const std::optional<std::string> again = parse_deep_link(link, scheme_of(link));
  FUZZ_CHECK(again.has_value(), "a written link parses again");
  FUZZ_CHECK(*again == link, "a written link parses again to the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto link = parse_deep_link(text, scheme_of(text))) check_fixed_point(*link);

  fuzz::QuietApp app;
  PendingDeepLink pending;
  handle_deep_link(app, pending, text);
  if (app.events > 0) {
    const auto payload = nlohmann::json::parse(app.last_payload, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(payload.is_string(), "the event carries the link as a JSON string");
    FUZZ_CHECK(pending.take() == payload.get<std::string>(), "the pending link is the one sent");
    check_fixed_point(payload.get<std::string>());
  }
  return 0;
}

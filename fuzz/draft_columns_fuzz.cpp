// The strict reads of the drafts' list columns on arbitrary text. A list that reads back non-empty
// must survive being written as a column and read again.
#include <cstdint>

#include "fuzz_support.h"
#include "store/draft_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  const std::string_view text = fuzz::as_text(data, size);

  const std::vector<std::string> keys = signal_keys_from_column(text);
  if (!keys.empty()) {
    FUZZ_CHECK(signal_keys_from_column(signal_keys_to_column(keys)) == keys,
               "signal keys survive a column round trip");
  }
  const std::vector<EvidenceItem> evidence = evidence_from_column(text);
  if (!evidence.empty()) {
    FUZZ_CHECK(evidence_from_column(evidence_to_column(evidence)) == evidence,
               "evidence survives a column round trip");
  }
  return 0;
}

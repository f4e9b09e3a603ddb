/*
 * Turns the embedded brotli-compressed UI files into a path-keyed table and decompresses entries
 * on demand. make_embedded_asset_table builds the map once, get looks up a path and runs
 * brotli_decompress on each request, and enumerate lists the stored compressed bytes. Nothing is
 * cached, so every get decompresses again.
 */
#include "context/app/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "embedded/shell_ui.h"

namespace quorvex {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  size_t available_in = compressed.size();
  std::uint8_t buffer[16384];
  // All input is offered from the start, so the loop repeats only while the 16 KiB buffer fills:
  // each round appends what was produced, then acts on the result.
  for (;;) {
    std::uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream mean it is not what was stored.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // NEEDS_MORE_INPUT also ends here, since there is no more input to give: a truncated stream is
    // absent.
    return std::nullopt;  // error, or input ended before the stream did
  }
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::pair<std::string, std::string_view>> EmbeddedAssetTable::enumerate() const {
  // Keys are copied; the views still point at the embedded compressed data.
  return {entries_.begin(), entries_.end()};
}

EmbeddedAssetTable make_embedded_asset_table() {
  std::map<std::string, std::string_view, std::less<>> entries;
  constexpr std::string_view kSuffix = ".br";
  for (const auto& file : embedded::shell_ui()) {
    std::string_view path = file.path;
    // "index.html.br" becomes "/index.html"; a name without the suffix is kept whole. If two files
    // map to one key, emplace keeps the first.
    if (path.ends_with(kSuffix)) path.remove_suffix(kSuffix.size());
    entries.emplace("/" + std::string(path), file.data);
  }
  return EmbeddedAssetTable(std::move(entries));
}

}  // namespace quorvex

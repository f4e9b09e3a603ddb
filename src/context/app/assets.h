// The embedded asset table: the files of the asset directory, brotli-compressed at build time.
// Immutable once built; any thread may read it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

class EmbeddedAssetTable {
 public:
  // `entries` maps "/" + the file's path inside the asset directory to its compressed bytes,
  // which must outlive the table (they are constant data of the program).
  explicit EmbeddedAssetTable(std::map<std::string, std::string_view, std::less<>> entries = {})
      : entries_(std::move(entries)) {}

  // Does nothing: the table is complete when it is made.
  void setup() const {}
  // The entry whose path equals `path` byte for byte, decompressed; absent when no entry matches
  // or its bytes do not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every entry as path and stored (compressed) bytes.
  std::vector<std::pair<std::string, std::string_view>> enumerate() const;
  // Content-security hashes of a page: none in this application.
  std::vector<std::string> csp_hashes(std::string_view /*path*/) const { return {}; }

 private:
  std::map<std::string, std::string_view, std::less<>> entries_;
};

// The table of this program: the loader page under "/index.html".
EmbeddedAssetTable make_embedded_asset_table();

// Decompresses a whole brotli stream; absent when it is not one.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace quorvex

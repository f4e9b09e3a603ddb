#include <optional>

#include "context/access/glob_pattern.h"
#include "context/access/origin_pattern.h"
#include "test_util.h"

namespace quorvex {
namespace {

TEST(GlobPattern, Matching) {
  struct Row {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Row rows[] = {
      {"main", "main", true},
      {"main", "Main", false},  // letter case counts
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"m*", "main", true},
      {"m*", "m", true},
      {"*", "", true},
      {"*n", "main", true},
      {"*x*", "main", false},
      {"m**n", "main", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"?", "é", true},  // one character, not one byte
      {"[mn]ain", "nain", true},
      {"[mn]ain", "pain", false},
      {"[!m]ain", "main", false},
      {"[^m]ain", "pain", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a/b*", "a/b/c", true},  // no path separator in labels
      {"*a*b", "aaab", true},
      {"*a*b", "bbba", false},
      {"a*?c", "abc", true},
      {"*[!a]", "aab", true},
      {"*?*?", "x", false},
      {"*é*", "ééé", true},
      // Many stars and a failing tail: finishes at once instead of trying every split of the label.
      {"*a*a*a*a*a*a*a*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"*a*a*a*a*a*a*a*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
      {"*a*a*a*a*a*a*a*a*a*a*a*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
  };
  for (const Row& row : rows) {
    auto glob = GlobPattern::compile(row.pattern);
    ASSERT_OK(glob);
    EXPECT_EQ(glob->matches(row.label), row.match) << row.pattern << " vs " << row.label;
    EXPECT_EQ(glob->text(), row.pattern);
  }
}

TEST(GlobPattern, BadPatternsDoNotCompile) {
  for (const char* text : {"[ma", "[", "[]", "[!]", "ma\\", "[z-a]", "[a\\"}) {
    auto glob = GlobPattern::compile(text);
    ASSERT_FALSE(glob.ok()) << text;
    EXPECT_EQ(glob.error().code, ErrorCode::kInvalidArgument);
    EXPECT_NE(glob.error().message.find(text), std::string::npos) << glob.error().message;
  }
}

TEST(OriginPattern, Matching) {
  struct Row {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Row rows[] = {
      {"http://localhost:3030", "http://localhost:3030", true},
      {"http://localhost:3030", "http://localhost:3030/", true},
      {"http://localhost:3030", "http://localhost:3030/app/today?day=2026-01-02#drafts", true},
      {"http://localhost:3030", "http://LOCALHOST:3030/x", true},
      {"http://localhost:3030", "HTTP://localhost:3030/x", true},
      {"http://localhost:3030", "http://user:pw@localhost:3030/", true},
      {"http://localhost:3030", "https://localhost:3030/", false},
      {"http://localhost:3030", "http://localhost:3031/", false},
      {"http://localhost:3030", "http://localhost/", false},
      {"http://localhost:3030", "http://127.0.0.1:3030/", false},
      {"http://localhost:3030", "http://localhost:3030@evil.example/", false},
      {"http://localhost:3030", "http://localhost.evil.example:3030/", false},
      {"https://app.quorvex.com", "https://app.quorvex.com", true},
      {"https://app.quorvex.com", "https://app.quorvex.com/", true},
      {"https://app.quorvex.com", "https://app.quorvex.com:443/x", true},  // default port written out
      {"https://app.quorvex.com", "https://app.quorvex.com:8443/", false},
      {"https://app.quorvex.com", "http://app.quorvex.com/", false},
      {"https://app.quorvex.com", "http://app.quorvex.com:443/", false},
      {"https://app.quorvex.com", "https://x.app.quorvex.com/", false},
      {"https://app.quorvex.com", "https://quorvex.com/", false},
      {"https://app.quorvex.com", "https://app.quorvex.com.evil.example/", false},
      {"https://app.quorvex.com:443", "https://app.quorvex.com/", true},
      {"https://app.quorvex.com/", "https://app.quorvex.com/deep/path", true},
      {"https://app.quorvex.com", "null", false},
      {"https://app.quorvex.com", "", false},
      {"https://app.quorvex.com", "app.quorvex.com", false},
      {"https://app.quorvex.com", "/index.html", false},
      {"https://app.quorvex.com", "quorvex://localhost/index.html", false},
      {"https://app.quorvex.com", "https://app.quorvex.com:99999/", false},
      {"https://app.quorvex.com", "https://app.quorvex.com:4x/", false},
  };
  for (const Row& row : rows) {
    auto pattern = OriginPattern::compile(row.pattern);
    ASSERT_OK(pattern);
    EXPECT_EQ(pattern->matches(row.url), row.match) << row.pattern << " vs " << row.url;
  }
}

TEST(OriginPattern, UrlWithEmbeddedNulNeverMatches) {
  auto pattern = OriginPattern::compile("http://localhost:3030");
  ASSERT_OK(pattern);
  EXPECT_FALSE(pattern->matches(std::string_view("http://localhost:3030\0.evil", 27)));
}

TEST(OriginPattern, CompiledParts) {
  struct Row {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
  };
  const Row rows[] = {
      {"http://localhost:3030", "http", "localhost", 3030},
      {"https://App.Quorvex.com", "https", "app.quorvex.com", -1},
      {"https://app.quorvex.com:443/", "https", "app.quorvex.com", -1},
      {"http://h:443", "http", "h", 443},
  };
  for (const Row& row : rows) {
    auto pattern = OriginPattern::compile(row.text);
    ASSERT_OK(pattern);
    EXPECT_EQ(pattern->text(), row.text);
    EXPECT_EQ(pattern->scheme(), row.scheme) << row.text;
    EXPECT_EQ(pattern->host(), row.host) << row.text;
    EXPECT_EQ(pattern->port(), row.port) << row.text;
  }
}

TEST(OriginPattern, TextsThatDoNotCompile) {
  for (const char* text :
       {"", "localhost:3030", "://h", "1http://h", "http://", "http://:80", "http://h:", "http://h:65536",
        "http://h:80x", "https://*.quorvex.com", "https://app.quorvex.com/x", "https://app.quorvex.com?q",
        "https://app.quorvex.com#f", "https://u@app.quorvex.com", "http://[::1]:3030", "https://{production}",
        "https://.quorvex.com"}) {
    auto pattern = OriginPattern::compile(text);
    ASSERT_FALSE(pattern.ok()) << text;
    EXPECT_EQ(pattern.error().code, ErrorCode::kInvalidArgument);
    EXPECT_NE(pattern.error().message.find(std::string("\"") + text + "\""), std::string::npos)
        << pattern.error().message;
  }
}

}  // namespace
}  // namespace quorvex

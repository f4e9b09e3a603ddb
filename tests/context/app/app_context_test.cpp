#include "context/app/app_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "test_util.h"

namespace quorvex {
namespace {

class AppContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ctx = build_app_context_on_large_stack(make_embedded_asset_table());
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    context_ = new AppContext(std::move(*ctx));
  }
  static void TearDownTestSuite() { delete context_; }
  static const AppContext& ctx() { return *context_; }

 private:
  static AppContext* context_;
};
AppContext* AppContextTest::context_ = nullptr;

TEST_F(AppContextTest, IdentityAndPackage) {
  const ShellConfig& c = ctx().config;
  EXPECT_EQ(c.product_name, "Quorvex Desktop");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.quorvex.desktop");
  EXPECT_EQ(c.identifier.size(), 19u);
  EXPECT_EQ(c.dev_address, "http://localhost:3030/");
  EXPECT_EQ(c.asset_dir, "../shell-ui");
  EXPECT_TRUE(c.global_script_api);
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
  const PackageMetadata& p = ctx().package;
  EXPECT_EQ(p.name, "Quorvex Desktop");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build_metadata.empty());
  EXPECT_EQ(p.authors, "Quorvex");
  EXPECT_EQ(p.description, "Quorvex desktop agent");
  EXPECT_EQ(p.package_name, "quorvex-desktop");
}

TEST_F(AppContextTest, MainWindow) {
  ASSERT_EQ(ctx().config.windows.size(), 1u);
  const WindowConfig* w = ctx().window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->create);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Quorvex Desktop");
  EXPECT_EQ(w->width, 1280.0);
  EXPECT_EQ(w->height, 860.0);
  EXPECT_FALSE(w->center);
  EXPECT_FALSE(w->x || w->y || w->min_width || w->min_height || w->max_width || w->max_height);
  EXPECT_TRUE(w->visible && w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_TRUE(w->focus && w->focusable && w->decorations && w->drag_drop_enabled);
  EXPECT_FALSE(w->fullscreen || w->maximized || w->transparent || w->always_on_top || w->skip_taskbar);
  EXPECT_FALSE(w->incognito);
  EXPECT_FALSE(w->javascript_disabled);
  EXPECT_EQ(ctx().window("other"), nullptr);
}

TEST_F(AppContextTest, DeepLinkSchemesAndIcons) {
  EXPECT_EQ(ctx().config.deep_link_schemes(), std::vector<std::string>{"quorvex"});
  EXPECT_EQ(ctx().config.plugins.dump(), R"({"deep-link":{"desktop":{"schemes":["quorvex"]}}})");
  const IconImage& icon = ctx().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Transparent corner, indigo body, white mark in the middle of the ring.
  auto px = [&](int x, int y) {
    const auto* p = &icon.pixels[static_cast<size_t>((y * 32 + x) * 4)];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(3, 16), (std::vector<int>{67, 56, 202, 255}));
  EXPECT_FALSE(ctx().app_icon);
  EXPECT_FALSE(ctx().tray_icon);
  EXPECT_GT(tray_icon_png().size(), 8u);
  EXPECT_EQ(tray_icon_png().substr(1, 3), "PNG");
}

TEST_F(AppContextTest, GlobalScriptsDefineThePageObjectFirst) {
  const auto& s = ctx().global_scripts.scripts;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(s[0].find("\"__QUORVEX__\""), std::string_view::npos);
  EXPECT_NE(s[1].find("deepLink"), std::string_view::npos);
  EXPECT_NE(s[2].find("plugin:log|log"), std::string_view::npos);
}

TEST_F(AppContextTest, AssetLookupIsExact) {
  auto page = ctx().assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  EXPECT_NE(page->find("Quorvex is unreachable. Check your connection \u2014 retrying automatically."),
            std::string::npos);
  for (const char* path :
       {"index.html", "/", "", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html"}) {
    EXPECT_FALSE(ctx().assets.get(path)) << path;
  }
  auto all = ctx().assets.enumerate();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "/index.html");
  EXPECT_NE(all[0].second, *page);  // stored compressed
  EXPECT_TRUE(ctx().assets.csp_hashes("/index.html").empty());
}

std::string compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssetTableTest, StoredBytesThatDoNotDecompressYieldNothing) {
  const std::string good = compress(std::string(100000, 'x') + "end");  // needs several output rounds
  const std::string truncated = good.substr(0, good.size() / 2);
  const std::string trailing = good + "junk";
  const std::string garbage = "not brotli at all";
  EmbeddedAssetTable table({{"/good", good},
                            {"/truncated", truncated},
                            {"/trailing", trailing},
                            {"/garbage", garbage},
                            {"/empty", std::string_view()}});
  auto g = table.get("/good");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->size(), 100003u);
  for (const char* path : {"/truncated", "/trailing", "/garbage", "/empty"})
    EXPECT_FALSE(table.get(path)) << path;
}

TEST(SemanticVersionTest, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
  } cases[] = {
      {"0.1.0", true, 0, 1, 0, ""},
      {"12.34.56", true, 12, 34, 56, ""},
      {"1.2.3-beta.1+build.5", true, 1, 2, 3, "beta.1"},
      {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, ""},
      {"18446744073709551616.0.0", false, 0, 0, 0, ""},
      {"0.1", false, 0, 0, 0, ""},
      {"0.1.0.0", false, 0, 0, 0, ""},
      {"01.1.0", false, 0, 0, 0, ""},
      {"a.b.c", false, 0, 0, 0, ""},
      {"1.2.3-", false, 0, 0, 0, ""},
      {"", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto v = parse_semantic_version(c.text);
    ASSERT_EQ(v.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(v.error().code, ErrorCode::kInvalidArgument) << c.text;
      continue;
    }
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre_release, c.pre) << c.text;
  }
}

TEST_F(AppContextTest, AccessAdmitsWindowMainFromLocalContentAndTheServiceOrigins) {
  struct Case {
    const char* command;
    const char* window;
    bool local;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"app_url", "main", true, "quorvex-app://localhost", true},
      {"app_url", "main", false, "http://localhost:3030", true},
      {"app_url", "main", false, "https://app.quorvex.com", true},
      {"plugin:event|listen", "main", false, "https://eu.quorvex.com", true},
      {"app_url", "other", true, "quorvex-app://localhost", false},
      {"app_url", "main", false, "http://localhost:3031", false},
      {"app_url", "main", false, "http://127.0.0.1:3030", false},
      {"app_url", "main", false, "http://app.quorvex.com", false},
      {"app_url", "main", false, "https://evil.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctx().access.allows(c.command, c.window, c.local, c.origin), c.allowed)
        << c.command << " " << c.window << " " << c.origin;
  }
  EXPECT_EQ(ctx().access.denied_message("nope"), "Command nope not allowed by ACL");
}

}  // namespace
}  // namespace quorvex

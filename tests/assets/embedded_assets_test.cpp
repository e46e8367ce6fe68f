/*
 * Compares the web files compiled into the program with the build folder on disk, and checks the
 * content security policy and style nonce that pages are served with. Script hashes are computed
 * afresh with libsodium and looked for in the policy text, so a bundle that changes without its
 * hash is noticed. The tests on the fixture need the build folder and are skipped when no front
 * end is embedded. The lookup tests at the end do without it and run in either kind of build.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "manifest/content_security_policy.hpp"
#include "assets/asset_response.hpp"
#include "assets/embedded_assets.hpp"

namespace fs = std::filesystem;
using namespace calyvane;

namespace {

// Binary mode keeps line endings as they are, which the byte comparison needs. A file that cannot
// be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a hash source as a policy spells it, single quotes included. The 32 digest bytes become
// 44 base64 characters with padding, and the buffer length from the macro also counts the closing
// NUL.
std::string sha256_hash_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

class EmbeddedAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CALYVANE_WEB_EMBEDDED) GTEST_SKIP() << "built without the web front end";
    // sodium_init answers 0 the first time, 1 when it has already run and -1 on failure. SetUp
    // runs before each fixture test, so 1 is normal here.
    ASSERT_GE(sodium_init(), 0);
  }
  const fs::path dist{CALYVANE_WEB_DIST};
};

TEST_F(EmbeddedAssetsTest, TableHoldsEveryBuildFileByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // Brings disk paths into the table's form, with a leading slash and forward slashes:
    // assets/a.js below dist becomes /assets/a.js.
    if (e.is_regular_file()) on_disk.insert("/" + e.path().lexically_relative(dist).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& asset : assets::embedded_assets()) {
    embedded.insert(std::string(asset.path));
    auto bytes = assets::decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    // The leading slash has to go first: joining dist with an absolute path would drop dist and
    // read from the file system root.
    EXPECT_EQ(*bytes, read_file(dist / std::string(asset.path.substr(1)))) << asset.path;
  }
  // Equal sets rule out both a build file missing from the table and a table entry whose file is
  // gone.
  EXPECT_EQ(embedded, on_disk);
  for (auto page : {"/index.html", "/settings2.html", "/wallpaper.html"}) {
    EXPECT_TRUE(assets::find_embedded_asset(page).has_value()) << page;
  }
}

TEST_F(EmbeddedAssetsTest, EveryBundleHashIsInTheServedPolicy) {
  const auto policy = assets::serve_embedded_asset("/settings2.html").content_security_policy;
  std::smatch script_src;
  // Cuts out the script-src directive up to its semicolon, so that a hash standing in another
  // directive does not count.
  ASSERT_TRUE(std::regex_search(policy, script_src, std::regex("script-src ([^;]*)")));
  int bundles = 0;
  for (const auto& asset : assets::embedded_assets()) {
    if (!asset.path.starts_with("/assets/") || !asset.path.ends_with(".js")) continue;
    ++bundles;
    const auto hash = sha256_hash_source(*assets::decompress_asset(asset));
    EXPECT_NE(script_src.str(1).find(hash), std::string::npos) << asset.path;
  }
  // Guards against an empty pass: if the bundles moved or were renamed, the loop would skip them
  // all and check nothing.
  EXPECT_GT(bundles, 0);
  // The settings page's inline script is named too, computed over its text.
  const auto html = read_file(dist / "settings2.html");
  std::smatch inline_script;
  // [\s\S] also matches line breaks, which a plain dot does not, and the lazy *? stops at the
  // first closing tag.
  ASSERT_TRUE(std::regex_search(html, inline_script, std::regex("<script>([\\s\\S]*?)</script>")));
  EXPECT_NE(script_src.str(1).find(sha256_hash_source(inline_script.str(1))), std::string::npos);
  // ... but only for that page.
  const auto index_policy = assets::serve_embedded_asset("/index.html").content_security_policy;
  EXPECT_EQ(index_policy.find(sha256_hash_source(inline_script.str(1))), std::string::npos);
}

TEST_F(EmbeddedAssetsTest, PagesGetAFreshStyleNonceThatThePolicyNames) {
  const auto first = assets::serve_embedded_asset("/settings2.html");
  const auto second = assets::serve_embedded_asset("/settings2.html");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(first.body.find("__CALYVANE_STYLE_NONCE__"), std::string::npos);
  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(first.body, nonce, std::regex("<style nonce=\"([A-Za-z0-9+/=]+)\">")));
  EXPECT_NE(first.content_security_policy.find("'nonce-" + nonce.str(1) + "'"), std::string::npos);
  // Both bodies come from the same file, so a difference means that the nonce was drawn anew.
  EXPECT_NE(first.body, second.body);
  // Style attributes stay allowed although the nonce disables 'unsafe-inline' for elements.
  EXPECT_NE(first.content_security_policy.find("style-src-attr 'unsafe-inline'"), std::string::npos);
}

TEST(EmbeddedAssetLookup, IsByExactPathOnly) {
  EXPECT_FALSE(assets::find_embedded_asset("/nope.html").has_value());
  EXPECT_FALSE(assets::find_embedded_asset("index.html").has_value());
  EXPECT_FALSE(assets::find_embedded_asset("/INDEX.HTML").has_value());
  // Dot segments are not resolved: the path is compared as text, though it would lead to an
  // existing page.
  EXPECT_FALSE(assets::find_embedded_asset("/tex/../index.html").has_value());
  const auto missing = assets::serve_embedded_asset("/../../etc/passwd");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
}

TEST(EmbeddedAssetLookup, CorruptStreamIsAnErrorNotAShortFile) {
  const std::uint8_t garbage[] = {0x1b, 0x03, 0x00, 0xf8, 0xa5, 0x00};
  // The entry promises 100 bytes. When the stream does not decode, the answer must be empty, not
  // whatever was unpacked so far.
  assets::EmbeddedAsset fake{.path = "/x.js", .compressed = garbage, .size = 100};
  EXPECT_FALSE(assets::decompress_asset(fake).has_value());
}

}  // namespace

/*
 * Checks minisign signature verification, public key parsing and the splitting of trusted comments
 * against output of the real `minisign` tool. A package is signed in a temporary folder, and
 * damaged variants are then cut from the good signature text by swapping one line, so such a case
 * differs from a valid one in a single place. The tool must be installed, because generating a key
 * pair throws when the command fails.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "manifest/app_manifest.hpp"
#include "services/app_update/minisign.hpp"
#include "services/app_update/minisign_keys.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::app_update {
namespace {

using calyvane::testing::base64;
using calyvane::testing::MinisignKeys;
using calyvane::testing::TempDir;
using calyvane::testing::write_text;

// Lines count from zero. Each line written ends in a newline, even where the input lacked its last
// one, and an index past the end replaces nothing.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  int i = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    // On a last line without a newline nl is npos, and substr cuts the oversized length down to
    // the end of the text.
    auto cur = text.substr(pos, nl - pos);
    out += (i == index ? line : cur) + "\n";
    ++i;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string line_of(const std::string& text, int index) {
  std::size_t pos = 0;
  // The index must name an existing line: a failed find gives npos, and adding 1 wraps that to 0,
  // the first line again.
  for (int i = 0; i < index; ++i) pos = text.find('\n', pos) + 1;
  return text.substr(pos, text.find('\n', pos) - pos);
}

TEST(MinisignTest, OnlyTheTwoValidSignaturesPass) {
  TempDir dir;
  MinisignKeys keys(dir.path(), "ours");
  MinisignKeys other(dir.path(), "other");
  const std::string data = "package bytes\x01\x02\x03 of the new version";
  write_text(dir / "pkg", data);
  auto key = parse_public_key(base64(keys.public_file()));
  ASSERT_TRUE(key) << key.error();

  const std::string comment = "version:1.2.0\tfile:pkg";
  auto prehashed = keys.sign(dir / "pkg", comment);
  auto legacy = keys.sign(dir / "pkg", comment, true);
  auto foreign = other.sign(dir / "pkg", comment);

  std::string flipped = data;
  // One changed bit keeps the length, so only the signature check can notice it.
  flipped[3] ^= 0x01;
  auto sig_line = line_of(prehashed, 1);
  std::string bad_b64 = sig_line;
  // An asterisk is outside the Base64 alphabet, while the line keeps its length.
  bad_b64[10] = '*';

  struct Case {
    const char* name;
    std::string data;
    std::string sig;
    bool passes;
  };
  // Dropping 8 characters removes two whole Base64 groups, so the truncated line still decodes and
  // has to be refused for its length.
  const Case cases[] = {
      {"valid prehashed", data, prehashed, true},
      {"valid legacy", data, legacy, true},
      {"valid, as base64 of the file", data, base64(prehashed), true},
      {"flipped byte in the package", flipped, prehashed, false},
      {"flipped byte, legacy", flipped, legacy, false},
      {"edited trusted comment", data, replace_line(prehashed, 2, "trusted comment: version:9.9.9\tfile:pkg"), false},
      {"other key", data, foreign, false},
      {"truncated signature line", data, replace_line(prehashed, 1, sig_line.substr(0, sig_line.size() - 8)), false},
      {"missing global signature", data, replace_line(prehashed, 3, ""), false},
      {"bad base64", data, replace_line(prehashed, 1, bad_b64), false},
      {"prehashed tag swapped to legacy", data,
       replace_line(prehashed, 1, "RWQ" + sig_line.substr(3)), false},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.data, c.sig, *key);
    EXPECT_EQ(r.has_value(), c.passes) << c.name << (r ? "" : ": " + r.error());
    if (r) {
      EXPECT_EQ(r->trusted_comment, comment) << c.name;
    }
  }
}

TEST(MinisignTest, PublicKeyFormsAndTrustedCommentFields) {
  TempDir dir;
  MinisignKeys keys(dir.path());
  auto file = keys.public_file();
  auto from_file = parse_public_key(base64(file));
  auto from_line = parse_public_key(line_of(file, 1));
  ASSERT_TRUE(from_file && from_line);
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_FALSE(parse_public_key("not a key"));
  // The compiled-in key is in the form the configuration stores.
  EXPECT_TRUE(parse_public_key(manifest::app_manifest().updater.pubkey));
  // The wrapping and the line layout are fine here, but AAAA decodes to three bytes, too few for a
  // key.
  EXPECT_FALSE(parse_public_key(base64("untrusted comment: x\nAAAA\n")));

  // Fields are separated by tabs and split at a colon; an entry with no colon, such as `hashed`,
  // gets no field.
  auto f = trusted_comment_fields("timestamp:1700000000\tfile:pkg.tar.gz\tversion:2.0.1\thashed");
  EXPECT_EQ(f["version"], "2.0.1");
  EXPECT_EQ(f["file"], "pkg.tar.gz");
  EXPECT_FALSE(f.contains("hashed"));
}

}  // namespace
}  // namespace calyvane::app_update

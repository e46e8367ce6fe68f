/*
 * Parses minisign public keys and checks a detached signature over a block of bytes with
 * libsodium. Key and signature text go through the same steps: unwrap an optional outer base64
 * layer, split into lines, decode the base64 line, then check its length and algorithm letters
 * before any field is read. Verification needs two signatures to hold, one over the data and one
 * over the trusted comment, and only then hands the comment back. The comment can then be split
 * into named fields. The only shared state is the one-time libsodium initialisation.
 */
#include "services/app_update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace calyvane::app_update {
namespace {

// sodium_init returns 1 when the library is already initialised, so only a negative result is a
// failure. The static runs it once, and a failure is remembered for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim_line(text);
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at the first foreign character and still
  // reports success. Comparing end with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines are views into the text, so the caller must keep it alive while using them. A final
// newline adds no empty line: "a\nb\n" gives two.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(trim_line(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with_comment(std::string_view text) { return text.starts_with("untrusted comment:"); }

// The text itself when it looks like a minisign file, else its base64
// decoding when that does.
std::optional<std::string> unwrap(std::string_view text) {
  if (starts_with_comment(text)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string s(decoded->begin(), decoded->end());
  // A bare key line is valid base64 too, so the decoded bytes must also start like a minisign
  // file. Otherwise parse_public_key keeps the line as it was given.
  if (!starts_with_comment(s)) return std::nullopt;
  return s;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  std::string line(trim_line(text));
  if (auto file = unwrap(text)) {
    auto lines = split_lines(*file);
    if (lines.size() < 2) return std::unexpected("public key: missing key line");
    line = std::string(lines[1]);
  }
  auto raw = base64_decode(line);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of Ed25519 key, which gives the offsets 2
  // and 10 below.
  if (!raw || raw->size() != 42) return std::unexpected("public key: not a minisign key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("public key: unsupported algorithm");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                              const MinisignPublicKey& key) {
  if (!sodium_ready()) return std::unexpected("signature: crypto library unavailable");
  auto file = unwrap(signature);
  if (!file) return std::unexpected("signature: not a minisign signature");
  auto lines = split_lines(*file);
  if (lines.size() < 4) return std::unexpected("signature: truncated");
  auto sig = base64_decode(lines[1]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74) return std::unexpected("signature: malformed signature line");
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (!lines[2].starts_with(trusted_prefix)) return std::unexpected("signature: missing trusted comment");
  std::string_view comment = lines[2].substr(trusted_prefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return std::unexpected("signature: malformed global signature");

  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
  bool prehashed = false;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    prehashed = true;
  else if (!((*sig)[0] == 'E' && (*sig)[1] == 'd'))
    return std::unexpected("signature: unsupported algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return std::unexpected("signature: made with another key");
  const std::uint8_t* sig_bytes = sig->data() + 10;

  int bad;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      key.key.data());
  }
  if (bad != 0) return std::unexpected("signature: does not match the package");

  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix. This ties the comment to this one signature, so a comment taken from another
  // signature fails.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return std::unexpected("signature: trusted comment does not match its signature");
  return VerifiedSignature{std::string(comment)};
}

// Fields are separated by tabs and split at their first colon, so "a:1\tb:x:y" gives a=1 and
// b=x:y. Pieces without a colon are skipped, and the first of two equal names wins.
std::map<std::string, std::string> trusted_comment_fields(std::string_view comment) {
  std::map<std::string, std::string> fields;
  while (!comment.empty()) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (auto colon = field.find(':'); colon != std::string_view::npos)
      fields.emplace(std::string(field.substr(0, colon)), std::string(field.substr(colon + 1)));
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields;
}

}  // namespace calyvane::app_update

#pragma once
// Verification of minisign signatures (Ed25519 through libsodium).
//
// A public key is the base64 line of a minisign public key file, or (as the
// application's configuration stores it) the base64 of the whole file. A
// signature is the text of a ".minisig" file, or the base64 of that text.
// Both signature forms are accepted: "ED" signs the BLAKE2b-512 hash of the
// data, the legacy "Ed" signs the data itself. The trusted comment is bound
// by the global signature over the data signature and the comment.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace calyvane::app_update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);

// The trusted comment of a signature that verified.
struct VerifiedSignature {
  std::string trusted_comment;
};

// Checks `data` against `signature` under `key`: the key id, the data
// signature in its form, then the trusted comment's global signature.
std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                              const MinisignPublicKey& key);

// The tab-separated "name:value" fields of a trusted comment.
std::map<std::string, std::string> trusted_comment_fields(std::string_view comment);

}  // namespace calyvane::app_update

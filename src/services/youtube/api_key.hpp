#pragma once
// The user's YouTube Data API key: kept in the system's credential store
// (service "Calyvane", user "youtube-api-key"), trimmed, never in the
// settings file and never in the log. Loading it also moves a key that an
// earlier version left in the settings (`youtubeApiKey`) into the store.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/credential_store.hpp"

namespace calyvane {

struct YouTubeState;

inline constexpr std::string_view kApiKeyService = "Calyvane";
inline constexpr std::string_view kApiKeyUser = "youtube-api-key";
inline constexpr std::string_view kLegacyApiKeySetting = "youtubeApiKey";

// Trimmed; an empty key removes the entry. Failure: E_KEYRING with the
// store's text.
Result<void> write_api_key_credential(platform::CredentialStore* store, std::string_view key);
// The stored secret, or nothing. Failure: E_KEYRING.
Result<std::optional<std::string>> read_api_key_credential(platform::CredentialStore* store);

// The credential store, then the legacy setting; sets the key in memory to
// what it finds. A store that cannot be read is logged and answered with
// the key in memory.
Result<std::optional<std::string>> load_youtube_api_key(YouTubeState& state);

// The commands' bodies.
Result<void> set_youtube_api_key(YouTubeState& state, std::string_view key);
Result<std::optional<std::string>> get_youtube_api_key(YouTubeState& state);
Result<bool> has_youtube_api_key(YouTubeState& state);

}  // namespace calyvane

/*
 * Keeps the user's API key in step between three places: the credential store, the key in memory
 * and the legacy setting. Loading reads the store first, falls back to the legacy setting and ends
 * by setting the key in memory, which youtube_search uses. Saving changes the store first and only
 * then the setting and the memory, so a refused write leaves both as they were.
 */
#include "services/youtube/api_key.hpp"

#include "logging/log.hpp"
#include "services/youtube/youtube_state.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kApiKeyLog = "YOUTUBE";

std::string_view trimmed(std::string_view s) { return trim_query(s); }

void remove_legacy_setting() {
  if (auto store = open_settings_store()) (void)(*store)->remove(kLegacyApiKeySetting);
}

}  // namespace

Result<void> write_api_key_credential(platform::CredentialStore* store, std::string_view key) {
  if (!store) return fail_coded("E_KEYRING", "no credential store");
  const std::string_view k = trimmed(key);
  auto done = k.empty() ? store->remove(kApiKeyService, kApiKeyUser) : store->write(kApiKeyService, kApiKeyUser, k);
  if (!done) return fail_coded("E_KEYRING", done.error());
  return {};
}

Result<std::optional<std::string>> read_api_key_credential(platform::CredentialStore* store) {
  if (!store) return fail_coded("E_KEYRING", "no credential store");
  auto secret = store->read(kApiKeyService, kApiKeyUser);
  if (!secret) return fail_coded("E_KEYRING", secret.error());
  return std::move(*secret);
}

Result<std::optional<std::string>> load_youtube_api_key(YouTubeState& state) {
  auto stored = read_api_key_credential(state.credentials.get());
  if (!stored) {
    // The text is the store's own; the key is never part of it.
    log::error(kApiKeyLog, stored.error().text());
    std::shared_lock read(state.lock);
    return state.api_key;
  }
  std::optional<std::string> result = std::move(*stored);
  if (!result) {
    // Loads that both found the store empty take turns here; the second read lets the later one
    // pick up the key the earlier one has just moved.
    std::lock_guard migration(state.key_migration);
    auto again = read_api_key_credential(state.credentials.get());
    if (again && *again) {
      result = std::move(*again);
    } else {
      auto store = open_settings_store();
      if (!store) return fail_message("Store error: " + store.error().text());
      auto legacy = (*store)->get(kLegacyApiKeySetting);
      if (legacy && legacy->is_string() && !trimmed(legacy->get_ref<const std::string&>()).empty()) {
        result = legacy->get<std::string>();
        // The setting goes only once the store has taken the key. After a failed write it stays,
        // so a later load can try again.
        if (write_api_key_credential(state.credentials.get(), *result)) (void)(*store)->remove(kLegacyApiKeySetting);
      }
    }
  }
  std::unique_lock write(state.lock);
  state.api_key = result;
  return result;
}

Result<void> set_youtube_api_key(YouTubeState& state, std::string_view key) {
  CALYVANE_TRY_VOID(write_api_key_credential(state.credentials.get(), key));
  // After a clearing, a setting left behind would be migrated by the next load and bring the old
  // key back.
  remove_legacy_setting();
  const std::string_view k = trimmed(key);
  std::unique_lock write(state.lock);
  state.api_key = k.empty() ? std::nullopt : std::optional<std::string>(k);
  return {};
}

Result<std::optional<std::string>> get_youtube_api_key(YouTubeState& state) { return load_youtube_api_key(state); }

Result<bool> has_youtube_api_key(YouTubeState& state) {
  CALYVANE_TRY(auto key, load_youtube_api_key(state));
  // A key that trims to nothing counts as none.
  return key && !trimmed(*key).empty();
}

}  // namespace calyvane

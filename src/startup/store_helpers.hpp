#pragma once
// The program's typed access to the settings store. Each call opens the
// store through settings_file_path(); nobody keeps a handle across calls.
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "settings/settings_store.hpp"
#include "startup/data_dirs.hpp"

namespace calyvane {

// The process's settings store; a failure carries the store's own message,
// or E_SYSTEM_DIR when the data folder cannot be resolved.
Result<std::shared_ptr<SettingsStore>> open_settings_store();

// The stored value as T, `fallback` when absent; E_STORE_PARSE on a value
// of the wrong type.
template <typename T>
Result<T> store_get_or_default(std::string_view key, T fallback) {
  CALYVANE_TRY(auto store, open_settings_store());
  return store->get_or<T>(key, std::move(fallback));
}

// Stores the value (E_STORE_SERIALIZE when it cannot become JSON) and saves.
template <typename T>
Result<void> store_set_value(std::string_view key, const T& value) {
  CALYVANE_TRY(auto store, open_settings_store());
  return store->set_value(key, value);
}

Result<void> store_set_string(std::string_view key, std::string_view value);

// Sets and saves, with "Failed to open store: " / "Failed to save store: "
// in front of the store's message.
Result<void> store_set_and_save(std::string_view key, nlohmann::json value);

}  // namespace calyvane

#include "startup/store_helpers.hpp"

#include <string>

namespace calyvane {

Result<std::shared_ptr<SettingsStore>> open_settings_store() {
  // Without a data folder there is no place for the settings: a bare file
  // name would land in whatever folder the process happens to run in.
  auto path = settings_file_path();
  if (!path) return fail_coded("E_SYSTEM_DIR", path.error().text());
  return SettingsStore::open(*path);
}

Result<void> store_set_string(std::string_view key, std::string_view value) {
  return store_set_value(key, std::string(value));
}

Result<void> store_set_and_save(std::string_view key, nlohmann::json value) {
  auto store = open_settings_store();
  if (!store) return fail_message("Failed to open store: " + store.error().text());
  if (auto r = (*store)->set(key, std::move(value)); !r)
    return fail_message("Failed to save store: " + r.error().text());
  return {};
}

}  // namespace calyvane

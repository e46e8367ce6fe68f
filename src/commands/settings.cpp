#include "commands/settings.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/data_dirs.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::commands {

namespace {

constexpr std::string_view kSettingsLog = "SETTINGS";

bool is_one_of(const nlohmann::json& value, std::initializer_list<std::string_view> texts) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return std::find(texts.begin(), texts.end(), s) != texts.end();
}

AppError value_invalid(std::string_view detail) { return AppError::coded("E_SETTING_VALUE_INVALID", detail); }

// The text with every byte sequence that is not valid UTF-8 replaced.
std::string valid_unicode(const std::string& text) { return nlohmann::json::parse(dump_json(text)).get<std::string>(); }

// Copies the settings file to its backup beside it, replacing an older one.
Result<void> write_reset_backup(const std::filesystem::path& folder) {
  auto text = platform::read_whole_file(folder / kSettingsFileName);
  if (!text) return fail(AppError::from_io(text.error()));
  if (auto w = platform::write_file_atomically(folder / kSettingsBackupFileName, *text); !w) {
    return fail(AppError::from_io(w.error().code));
  }
  return {};
}

}  // namespace

Result<void> check_setting_key(std::string_view key) {
  if (std::find(kAllowedSettingKeys.begin(), kAllowedSettingKeys.end(), key) == kAllowedSettingKeys.end()) {
    return fail_coded("E_SETTING_KEY_NOT_ALLOWED", key);
  }
  return {};
}

Result<void> check_setting_value(std::string_view key, const nlohmann::json& value) {
  if (key == "firstRunShown" && !value.is_boolean()) return fail(value_invalid("firstRunShown must be a boolean"));
  if (key == "wallpaperMonitorMode" && !is_one_of(value, {"span", "clone", "unique"})) {
    return fail(value_invalid("wallpaperMonitorMode must be span|clone|unique"));
  }
  if (key == "ui_language" && !is_one_of(value, {"ru", "en", "zh-CN"})) {
    return fail(value_invalid("ui_language must be one of ru|en|zh-CN"));
  }
  return {};
}

Result<nlohmann::json> get_setting(shell::Shell&, std::string_view key) {
  CALYVANE_TRY_VOID(check_setting_key(key));
  CALYVANE_TRY(auto store, open_settings_store());
  return store->get(key).value_or(nullptr);
}

void set_setting(shell::Shell&, std::string_view key, const nlohmann::json& value, SettingAnswer answer) {
  const auto refused = [&](AppError error) { answer(fail(std::move(error))); };
  if (auto ok = check_setting_key(key); !ok) return refused(std::move(ok).error());
  if (auto ok = check_setting_value(key, value); !ok) return refused(std::move(ok).error());
  auto store = open_settings_store();
  if (!store) return refused(std::move(store).error());
  // The change is made now, in the order the calls came, and answered once
  // the file holding it is on disk; the file is written off this thread.
  auto saved = [answer](Result<void> r) {
    if (r) {
      answer(nlohmann::json(nullptr));
    } else {
      answer(fail(std::move(r).error()));
    }
  };
  Result<void> changed;
  if (key != "scene" || !value.is_object()) {
    changed = (*store)->set_in_background(key, value, saved);
  } else {
    // The page writes the scene whole, with the fields the application
    // itself writes (the tray's pause, the frozen frame) as the page last
    // read them. Those are the application's: what the store holds now
    // stays, so a tray pause made while the page's write was on its way is
    // not undone by it.
    changed = (*store)->update_in_background(
        key,
        [&value](std::optional<nlohmann::json> current) -> Result<std::optional<nlohmann::json>> {
          nlohmann::json next = value;
          if (current && current->is_object()) {
            for (const char* field : {"userPaused", "freezeFrame"}) {
              if (auto it = current->find(field); it != current->end()) next[field] = *it;
            }
          }
          return std::optional<nlohmann::json>(std::move(next));
        },
        saved);
  }
  if (!changed) refused(std::move(changed).error());
}

Result<nlohmann::json> export_all_settings(shell::Shell&) {
  CALYVANE_TRY(auto store, open_settings_store());
  // nlohmann's object keeps its members in ascending byte order of the keys,
  // which is the order the export is written in.
  nlohmann::json out = nlohmann::json::object();
  for (auto key : kAllowedSettingKeys) {
    if (auto v = store->get(key)) out[std::string(key)] = std::move(*v);
  }
  return out;
}

Result<nlohmann::json> import_settings(shell::Shell&, const nlohmann::json& settings) {
  CALYVANE_TRY(auto store, open_settings_store());
  if (!settings.is_object()) return fail_coded("E_EXPECTED_JSON_OBJECT", "");

  // Members in ascending byte order of their keys (nlohmann's object order).
  nlohmann::json accepted = nlohmann::json::object();
  for (const auto& [key, value] : settings.items()) {
    if (!check_setting_key(key)) {
      log::warn(kSettingsLog, fmt::format("import_settings: skipping disallowed key '{}'", key));
      continue;
    }
    if (auto ok = check_setting_value(key, value); !ok) {
      log::warn(kSettingsLog, fmt::format("import_settings: skipping invalid value for '{}': {}", key, ok.error().text()));
      continue;
    }
    accepted[key] = value;
  }
  // One merge under the store's lock and one save: the file holds the whole
  // import or none of it, and keys other tasks write meanwhile are kept.
  if (accepted.empty()) {
    CALYVANE_TRY_VOID(store->save());
  } else {
    CALYVANE_TRY_VOID(store->set_many(accepted));
  }
  return nullptr;
}

Result<nlohmann::json> reset_all_settings(shell::Shell&) {
  CALYVANE_TRY(auto store, open_settings_store());
  if (auto folder = find_settings_dir()) {
    if (auto backup = write_reset_backup(*folder); !backup) {
      log::warn(kSettingsLog,
                fmt::format("reset_all_settings: pre-reset backup FAILED, resetting anyway: {}", backup.error().text()));
    }
  }
  nlohmann::json kept = nlohmann::json::object();
  if (auto v = store->get(kResetKeptKey)) kept[std::string(kResetKeptKey)] = std::move(*v);
  CALYVANE_TRY_VOID(store->replace_all(std::move(kept)));
  return nullptr;
}

Result<nlohmann::json> get_settings_path(shell::Shell&) {
  auto path = settings_file_path();
  if (!path) return fail_coded("E_SYSTEM_DIR", path.error().text());
  return valid_unicode(path->string());
}

}  // namespace calyvane::commands

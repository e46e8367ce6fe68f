#include "settings/settings_store.hpp"

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "SETTINGS";

std::string stage_text(platform::AtomicWriteStage stage) {
  switch (stage) {
    case platform::AtomicWriteStage::CreateTemp: return "cannot create the temporary file";
    case platform::AtomicWriteStage::WriteTemp: return "cannot write the temporary file";
    case platform::AtomicWriteStage::Rename: return "cannot replace the file";
  }
  return "cannot write";
}

fs::path registry_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs).lexically_normal();
}

}  // namespace

SettingsStore::SettingsStore(fs::path path) : path_(std::move(path)) {}

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(const fs::path& path) {
  static std::mutex registry_mu;
  static std::map<fs::path, std::shared_ptr<SettingsStore>> registry;
  const fs::path key = registry_key(path);
  std::lock_guard lock(registry_mu);
  auto it = registry.find(key);
  if (it != registry.end()) return it->second;
  auto store = load(key);
  registry.emplace(key, store);
  return store;
}

std::shared_ptr<SettingsStore> SettingsStore::load(const fs::path& path) {
  auto store = std::make_shared<SettingsStore>(path);
  store->load_from_disk();
  return store;
}

void SettingsStore::load_from_disk() {
  auto text = platform::read_whole_file(path_);
  std::string problem;
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return;  // first run: empty store
    problem = fmt::format("cannot be read ({})", text.error().message());
  } else {
    try {
      auto parsed = nlohmann::json::parse(*text);
      if (parsed.is_object()) {
        data_ = std::move(parsed);
        return;
      }
      problem = "does not hold a JSON object";
    } catch (const nlohmann::json::exception& e) {
      problem = fmt::format("is not valid JSON ({})", e.what());
    }
  }
  refusal_ = fmt::format("The settings file {} {}; keeping settings in memory and not saving over it this run",
                         path_.string(), problem);
  log::warn(kTarget, *refusal_);
}

std::optional<nlohmann::json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

AppError SettingsStore::parse_error(std::string_view key, std::string_view reader_message) {
  return AppError::coded("E_STORE_PARSE", fmt::format("{}: {}", key, reader_message));
}

Result<void> SettingsStore::set(std::string_view key, nlohmann::json value) {
  {
    std::lock_guard lock(mu_);
    data_[std::string(key)] = std::move(value);
  }
  return save();
}

Result<void> SettingsStore::update(std::string_view key, const UpdateFn& fn) {
  {
    std::lock_guard lock(mu_);
    std::optional<nlohmann::json> current;
    if (auto it = data_.find(key); it != data_.end()) current = *it;
    CALYVANE_TRY(std::optional<nlohmann::json> next, fn(std::move(current)));
    if (next)
      data_[std::string(key)] = std::move(*next);
    else
      data_.erase(std::string(key));
  }
  return save();
}

Result<void> SettingsStore::remove(std::string_view key) {
  {
    std::lock_guard lock(mu_);
    data_.erase(std::string(key));
  }
  return save();
}

nlohmann::json SettingsStore::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

Result<void> SettingsStore::replace_all(nlohmann::json object) {
  if (!object.is_object()) return fail_message("the settings must be a JSON object");
  {
    std::lock_guard lock(mu_);
    data_ = std::move(object);
  }
  return save();
}

bool SettingsStore::saves_refused() const {
  std::lock_guard lock(mu_);
  return refusal_.has_value();
}

Result<void> SettingsStore::save() {
  std::lock_guard save_lock(save_mu_);
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (refusal_) {
      if (!refusal_logged_) {
        refusal_logged_ = true;
        log::warn(kTarget, "Settings not saved: the file could not be read when it was opened",
                  {{"path", path_.string()}});
      }
      return fail_message(*refusal_);
    }
    text = dump_json(data_, 2);
  }
  // On a first run nothing may have created the data folder yet.
  std::error_code mkdir_ec;
  std::filesystem::create_directories(path_.parent_path(), mkdir_ec);
  if (auto r = platform::write_file_atomically(path_, text); !r) {
    return fail_message(fmt::format("Failed to save the settings file {}: {} ({})", path_.string(),
                                    stage_text(r.error().stage), r.error().code.message()));
  }
  return {};
}

}  // namespace calyvane

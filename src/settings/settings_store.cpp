#include "settings/settings_store.hpp"

#include <atomic>
#include <map>
#include <utility>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"
#include "settings/settings_text.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsStoreLog = "SETTINGS";

std::atomic<bool> g_share_between_processes{false};

std::string stage_text(platform::AtomicWriteStage stage) {
  switch (stage) {
    case platform::AtomicWriteStage::CreateTemp: return "cannot create the temporary file";
    case platform::AtomicWriteStage::WriteTemp: return "cannot write the temporary file";
    case platform::AtomicWriteStage::Rename: return "cannot replace the file";
    case platform::AtomicWriteStage::ReadOnly: return "the file is read-only";
  }
  return "cannot write";
}

fs::path registry_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs).lexically_normal();
}

}  // namespace

bool SettingsStore::wait_for_folder_flushes(std::chrono::milliseconds limit) {
  return platform::wait_for_folder_flushes(limit);
}

void SettingsStore::replace_folder_flush(FolderFlushFn flush) { platform::replace_folder_flush(std::move(flush)); }

SettingsStore::SettingsStore(fs::path path) : path_(std::move(path)), shared_(g_share_between_processes) {}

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
  platform::remove_stale_temp_files(path_);  // saves a kill cut short
  auto text = platform::read_whole_file(path_);
  std::string problem;
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return;  // first run: empty store
    problem = fmt::format("cannot be read ({})", text.error().message());
  } else {
    auto parsed = parse_text(*text);
    if (parsed) {
      // Read again keeping the members' order (the checks above hold for it
      // as well): what is not changed is written back as it was.
      data_ = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
      if (!data_.is_object()) data_ = std::move(*parsed);
      return;
    }
    problem = std::move(parsed).error();
  }
  refusal_ = fmt::format("The settings file {} {}; keeping settings in memory and not saving over it this run",
                         path_.string(), problem);
  log::warn(kSettingsStoreLog, *refusal_);
}

std::optional<nlohmann::json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(std::string(key));
  if (it == data_.end()) return std::nullopt;
  return nlohmann::json(*it);
}

AppError SettingsStore::parse_error(std::string_view key, std::string_view reader_message) {
  return AppError::coded("E_STORE_PARSE", fmt::format("{}: {}", key, reader_message));
}

std::expected<nlohmann::json, std::string> SettingsStore::parse_text(std::string_view text) {
  nlohmann::json parsed;
  if (auto problem = settings_text_problem(text, &parsed)) return std::unexpected(std::move(*problem));
  return parsed;
}

void SettingsStore::set_max_file_bytes(std::size_t bytes) {
  std::lock_guard lock(mu_);
  max_file_bytes_ = bytes;
}

namespace {

// Puts one key back as it was before a change.
std::function<void(nlohmann::ordered_json&)> restore_key(std::string key,
                                                         std::optional<nlohmann::ordered_json> previous) {
  return [key = std::move(key), previous = std::move(previous)](nlohmann::ordered_json& data) mutable {
    if (previous)
      data[key] = std::move(*previous);
    else
      data.erase(key);
  };
}

std::optional<nlohmann::ordered_json> find_value(const nlohmann::ordered_json& data, std::string_view key) {
  auto it = data.find(std::string(key));
  if (it == data.end()) return std::nullopt;
  return *it;
}

}  // namespace

Result<void> SettingsStore::set(std::string_view key, nlohmann::ordered_json value) {
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    auto undo = restore_key(std::string(key), find_value(data, key));
    data[std::string(key)] = std::move(value);
    return undo;
  });
}

Result<void> SettingsStore::set_many(const nlohmann::json& members) {
  if (!members.is_object()) return fail_message("the settings must be a JSON object");
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    std::vector<std::pair<std::string, std::optional<nlohmann::ordered_json>>> previous;
    for (auto it = members.begin(); it != members.end(); ++it) {
      previous.emplace_back(it.key(), find_value(data, it.key()));
      data[it.key()] = it.value();
    }
    return UndoFn([previous = std::move(previous)](nlohmann::ordered_json& d) mutable {
      for (auto& [key, value] : previous) restore_key(key, std::move(value))(d);
    });
  });
}

Result<void> SettingsStore::update(std::string_view key, const UpdateFn& fn) {
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    auto previous = find_value(data, key);
    std::optional<nlohmann::json> current;
    if (previous) current = nlohmann::json(*previous);
    CALYVANE_TRY(std::optional<nlohmann::json> next, fn(std::move(current)));
    if (next)
      data[std::string(key)] = std::move(*next);
    else
      data.erase(std::string(key));
    return restore_key(std::string(key), std::move(previous));
  });
}

Result<void> SettingsStore::remove(std::string_view key) {
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    data.erase(std::string(key));
    return UndoFn();
  });
}

nlohmann::json SettingsStore::snapshot() const {
  std::lock_guard lock(mu_);
  return nlohmann::json(data_);
}

Result<void> SettingsStore::replace_all(nlohmann::json object) {
  if (!object.is_object()) return fail_message("the settings must be a JSON object");
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    data = std::move(object);
    return UndoFn();
  });
}

bool SettingsStore::saves_refused() const {
  std::lock_guard lock(mu_);
  return refusal_.has_value();
}

Result<void> SettingsStore::save() {
  return change([](nlohmann::ordered_json&) -> Result<UndoFn> { return UndoFn(); });
}

void SettingsStore::share_file_between_processes(bool shared) { g_share_between_processes = shared; }

fs::path SettingsStore::lock_file_path() const { return fs::path(path_) += ".lock"; }

void SettingsStore::reread_locked() {
  auto text = platform::read_whole_file(path_);
  std::lock_guard lock(mu_);
  refusal_.reset();
  refusal_logged_ = false;
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) {
      data_ = nlohmann::ordered_json::object();
      return;
    }
    refusal_ = fmt::format("The settings file {} cannot be read ({}); not saving over it",
                           path_.string(), text.error().message());
    return;
  }
  if (auto problem = settings_text_problem(*text, nullptr)) {
    refusal_ = fmt::format("The settings file {} {}; not saving over it", path_.string(), *problem);
    return;
  }
  auto ordered = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (ordered.is_object()) data_ = std::move(ordered);
}

Result<void> SettingsStore::change(const ChangeFn& apply) {
  std::lock_guard save_lock(save_mu_);
  // Another process may save the same file (several command-line tools at
  // once): the file is read afresh under the lock they all take, changed
  // and written back before the lock goes, so no one writes over another's
  // change with an older copy.
  std::optional<platform::InterProcessLock> turn;
  if (shared_) {
    turn.emplace(lock_file_path());
    if (!turn->held()) {
      return fail_message(fmt::format("Failed to save the settings file {}: cannot lock {}", path_.string(),
                                      lock_file_path().string()));
    }
    reread_locked();
  }
  UndoFn undo;
  {
    std::lock_guard lock(mu_);
    CALYVANE_TRY(undo, apply(data_));
  }
  SaveFailure failure = SaveFailure::None;
  auto saved = write_locked(failure);
  if (!saved && failure == SaveFailure::Serialize && undo) {
    std::lock_guard lock(mu_);
    undo(data_);
    log::warn(kSettingsStoreLog, "Settings change undone: the settings could not be written with it",
              {{"error", saved.error().text()}});
  }
  return saved;
}

Result<void> SettingsStore::write_locked(SaveFailure& failure) {
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (refusal_) {
      if (!refusal_logged_) {
        refusal_logged_ = true;
        log::warn(kSettingsStoreLog, "Settings not saved: the file could not be read when it was opened",
                  {{"path", path_.string()}});
      }
      failure = SaveFailure::Refused;
      return fail_message(*refusal_);
    }
    try {
      text = dump_ordered_json(data_, 2);
    } catch (const std::exception& e) {
      failure = SaveFailure::Serialize;
      return fail_coded("E_STORE_SERIALIZE", e.what());
    }
    if (text.size() > max_file_bytes_) {
      failure = SaveFailure::Serialize;
      return fail_coded("E_STORE_SERIALIZE",
                        fmt::format("the settings would take {} bytes, more than the {} a settings file may hold",
                                    text.size(), max_file_bytes_));
    }
  }
  // A link is written through, the file's mode kept (owner-only for a new
  // file: the settings can hold cookie paths and proxy credentials), and a
  // file the user made read-only is not replaced behind their back.
  platform::AtomicWriteOptions options;
  options.follow_links = true;
  options.keep_mode = true;
  options.refuse_read_only = true;
  options.new_file_mode = 0600;
  options.defer_folder_flush = true;
  auto r = platform::write_file_atomically(path_, text, options);
  if (!r && r.error().stage == platform::AtomicWriteStage::CreateTemp &&
      r.error().code == std::errc::no_such_file_or_directory) {
    // On a first run nothing may have created the data folder yet.
    std::error_code mkdir_ec;
    std::filesystem::create_directories(path_.parent_path(), mkdir_ec);
    r = platform::write_file_atomically(path_, text, options);
  }
  if (!r) {
    failure = SaveFailure::Write;
    return fail_message(fmt::format("Failed to save the settings file {}: {} ({})", path_.string(),
                                    stage_text(r.error().stage), r.error().code.message()));
  }
  return {};
}

}  // namespace calyvane

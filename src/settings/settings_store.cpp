#include "settings/settings_store.hpp"

#include <condition_variable>
#include <map>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "logging/log.hpp"
#include "platform/file_sync.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"
#include "settings/settings_text.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsStoreLog = "SETTINGS";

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

// The folder flushes of finished saves, on a thread of their own. A save
// answers once its new file is written, forced to disk and renamed over the
// old one; the rename reaches the disk with the folder's flush a moment
// later. Forcing both to disk before answering costs the caller two waits
// for the disk; until the folder is flushed a crash leaves the old file,
// whole. Saves that come while a flush runs share the next one.
class SettingsFolderFlusher {
 public:
  static SettingsFolderFlusher& instance() {
    static SettingsFolderFlusher flusher;
    return flusher;
  }

  ~SettingsFolderFlusher() {
    // What is pending is flushed before the thread ends.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  // `file` was just renamed into place.
  void request(const fs::path& file) {
    // The folder the rename happened in: through links, where the file is.
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    fs::path folder = (ec ? file : real).parent_path();
    if (folder.empty()) folder = ".";
    std::lock_guard lock(mu_);
    pending_.insert(std::move(folder));
    ++requested_;
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) {
        platform::set_current_thread_name("settings-flush");
        try {
          loop(stop);
        } catch (const std::exception& e) {
          log::errorf(kSettingsStoreLog, "The settings folder flusher stopped: {}", e.what());
        }
      });
    }
    work_.notify_all();
  }

  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    const auto target = requested_;
    return done_cv_.wait_for(lock, limit, [&] { return done_ >= target; });
  }

  void replace(SettingsStore::FolderFlushFn flush) {
    std::lock_guard lock(mu_);
    flush_ = std::move(flush);
  }

 private:
  SettingsFolderFlusher() = default;

  void loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!work_.wait(lock, stop, [&] { return !pending_.empty(); })) return;
      auto folders = std::move(pending_);
      pending_.clear();
      const auto upto = requested_;
      auto flush = flush_;
      lock.unlock();
      for (const auto& folder : folders) {
        if (flush) {
          flush(folder);
        } else {
          (void)platform::sync_path(folder);
        }
      }
      lock.lock();
      done_ = upto;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable_any work_;
  std::condition_variable done_cv_;
  std::set<fs::path> pending_;
  std::uint64_t requested_ = 0;
  std::uint64_t done_ = 0;
  SettingsStore::FolderFlushFn flush_;
  std::jthread thread_;
};

}  // namespace

bool SettingsStore::wait_for_folder_flushes(std::chrono::milliseconds limit) {
  return SettingsFolderFlusher::instance().wait(limit);
}

void SettingsStore::replace_folder_flush(FolderFlushFn flush) {
  SettingsFolderFlusher::instance().replace(std::move(flush));
}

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
  std::optional<nlohmann::ordered_json> previous;
  {
    std::lock_guard lock(mu_);
    previous = find_value(data_, key);
    data_[std::string(key)] = std::move(value);
  }
  return save_or_undo(restore_key(std::string(key), std::move(previous)));
}

Result<void> SettingsStore::set_many(const nlohmann::json& members) {
  if (!members.is_object()) return fail_message("the settings must be a JSON object");
  std::vector<std::pair<std::string, std::optional<nlohmann::ordered_json>>> previous;
  {
    std::lock_guard lock(mu_);
    for (auto it = members.begin(); it != members.end(); ++it) {
      previous.emplace_back(it.key(), find_value(data_, it.key()));
      data_[it.key()] = it.value();
    }
  }
  return save_or_undo([previous = std::move(previous)](nlohmann::ordered_json& data) mutable {
    for (auto& [key, value] : previous) restore_key(key, std::move(value))(data);
  });
}

Result<void> SettingsStore::update(std::string_view key, const UpdateFn& fn) {
  std::optional<nlohmann::ordered_json> previous;
  {
    std::lock_guard lock(mu_);
    previous = find_value(data_, key);
    std::optional<nlohmann::json> current;
    if (previous) current = nlohmann::json(*previous);
    CALYVANE_TRY(std::optional<nlohmann::json> next, fn(std::move(current)));
    if (next)
      data_[std::string(key)] = std::move(*next);
    else
      data_.erase(std::string(key));
  }
  return save_or_undo(restore_key(std::string(key), std::move(previous)));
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
  return nlohmann::json(data_);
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
  SaveFailure failure = SaveFailure::None;
  return save_impl(failure);
}

Result<void> SettingsStore::save_or_undo(const std::function<void(nlohmann::ordered_json&)>& undo) {
  SaveFailure failure = SaveFailure::None;
  auto saved = save_impl(failure);
  if (!saved && failure == SaveFailure::Serialize) {
    std::lock_guard lock(mu_);
    undo(data_);
    log::warn(kSettingsStoreLog, "Settings change undone: the settings could not be written with it",
              {{"error", saved.error().text()}});
  }
  return saved;
}

Result<void> SettingsStore::save_impl(SaveFailure& failure) {
  std::lock_guard save_lock(save_mu_);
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
  // On a first run nothing may have created the data folder yet.
  std::error_code mkdir_ec;
  std::filesystem::create_directories(path_.parent_path(), mkdir_ec);
  // A link is written through, the file's mode kept (owner-only for a new
  // file: the settings can hold cookie paths and proxy credentials), and a
  // file the user made read-only is not replaced behind their back.
  platform::AtomicWriteOptions options;
  options.follow_links = true;
  options.keep_mode = true;
  options.refuse_read_only = true;
  options.new_file_mode = 0600;
  options.sync_folder = false;
  if (auto r = platform::write_file_atomically(path_, text, options); !r) {
    failure = SaveFailure::Write;
    return fail_message(fmt::format("Failed to save the settings file {}: {} ({})", path_.string(),
                                    stage_text(r.error().stage), r.error().code.message()));
  }
  SettingsFolderFlusher::instance().request(path_);
  return {};
}

}  // namespace calyvane

#pragma once
// The settings store: one JSON object, persisted whole in
// "calyvane-settings.json". One in-memory store per file is shared by every
// part of the process that opens that path; every operation is thread-safe.
//
// Saving writes the whole object to a temporary file, forces it to disk and
// renames it over the file, so a crash leaves the old file or the new one.
// Object members keep their order: the file's own order as loaded, a new key
// after the others, and a value set with an ordered object (a record that
// writes its members in a fixed order) exactly as given.
// Changes and their saves are serialised: one change is made and written
// out before the next is made. The folder is flushed after a save answers,
// by the process's background folder flusher once saves go quiet (see
// platform::request_folder_flush and wait_for_folder_flushes): a save then
// costs its caller one flush to disk, not two, and a crash in between
// leaves the old file, whole.
//
// A settings file that exists but cannot be read, or does not hold a JSON
// object, is never replaced: the store then lives in memory for the run and
// every save is refused with an error (the file is checked again at the next
// start). A missing file gives an empty store that the first save creates.
#include <chrono>
#include <filesystem>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace calyvane {

class SettingsStore {
 public:
  // The process-wide store of `path`; the first opening loads the file.
  static Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& path);
  // A store of its own, loaded now and shared with nobody (tools and tests).
  static std::shared_ptr<SettingsStore> load(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // A copy of the stored value; absent and a stored null differ.
  std::optional<nlohmann::json> get(std::string_view key) const;

  // The stored value converted to T, or `fallback` when the key is absent.
  // A value of the wrong type (null included, unless T is optional) fails
  // with "[E_STORE_PARSE] <key>: <reader's message>"; the fallback is then
  // not used.
  template <typename T>
  Result<T> get_or(std::string_view key, T fallback) const {
    auto value = get(key);
    if (!value) return fallback;
    auto r = json_read::read<T>(*value);
    if (!r) return fail(parse_error(key, r.error()));
    return std::move(*r);
  }

  // Sets one key and saves the whole file. When the file cannot be written
  // the key stays set in memory and is written by the next successful save;
  // when the settings cannot be written out at all because of the new value
  // (E_STORE_SERIALIZE: too large, out of memory), the change is undone, so
  // one bad value never blocks every later save of the run.
  Result<void> set(std::string_view key, nlohmann::ordered_json value);

  // Sets several keys and saves once: the file holds all of them or none.
  // Failures as for set().
  Result<void> set_many(const nlohmann::json& members);

  // Converts with to_json (E_STORE_SERIALIZE on failure), then set().
  template <typename T>
  Result<void> set_value(std::string_view key, const T& value) {
    auto j = to_json_value(value);
    if (!j) return fail(std::move(j).error());
    return set(key, std::move(*j));
  }

  // Read-modify-write of one key under the store's lock: `fn` gets the
  // current value (absent or stored) and answers the new one (absent removes
  // the key), or an error, which leaves the store unchanged. The file is
  // saved afterwards. `fn` must not call back into the store.
  using UpdateFn = std::function<Result<std::optional<nlohmann::json>>(std::optional<nlohmann::json> current)>;
  Result<void> update(std::string_view key, const UpdateFn& fn);

  // Removes one key and saves.
  Result<void> remove(std::string_view key);

  // The whole object.
  nlohmann::json snapshot() const;

  // Replaces the whole object (import, reset) and saves; `object` must be a
  // JSON object.
  Result<void> replace_all(nlohmann::json object);

  // Writes the current object to the file.
  Result<void> save();

  // True when the file could not be read at load and saves are refused.
  bool saves_refused() const;

  // The largest settings file a save writes; beyond it the save fails with
  // E_STORE_SERIALIZE and the change is undone.
  static constexpr std::size_t kMaxFileBytes = 64u * 1024u * 1024u;
  void set_max_file_bytes(std::size_t bytes);

  // Reads the text of a settings file: one JSON object within the limits of
  // core/json_limits. The error says what is wrong with it.
  static std::expected<nlohmann::json, std::string> parse_text(std::string_view text);

  static AppError parse_error(std::string_view key, std::string_view reader_message);

  // Waits until the folder of every save that answered before the call has
  // been flushed, at most `limit`; answers whether it has. A program calls
  // it before it ends, so that its last saves are on disk by then. (The
  // process's folder flusher: it serves the library index as well.)
  static bool wait_for_folder_flushes(std::chrono::milliseconds limit);
  // The folder flush (the platform's by default; empty puts it back), for
  // tests that hold it up or count it.
  using FolderFlushFn = std::function<void(const std::filesystem::path& folder)>;
  static void replace_folder_flush(FolderFlushFn flush);

  // For a program of which several may save the same settings file at once
  // (the command-line tool): every change then takes an exclusive lock on
  // "<file>.lock" beside the file, reads the file afresh, changes that and
  // writes it back before letting the lock go, so each save keeps what the
  // others saved. Process-wide; stores opened afterwards follow it.
  static void share_file_between_processes(bool shared);

  explicit SettingsStore(std::filesystem::path path);

 private:
  template <typename T>
  static Result<nlohmann::json> to_json_value(const T& value) {
    try {
      return nlohmann::json(value);
    } catch (const std::exception& e) {
      return fail_coded("E_STORE_SERIALIZE", e.what());
    }
  }

  void load_from_disk();
  // Changes the object and saves it, one change at a time. `apply` answers
  // how to put the object back should the settings not serialise with the
  // change (empty: nothing to undo), or an error that leaves it unchanged.
  using UndoFn = std::function<void(nlohmann::ordered_json&)>;
  using ChangeFn = std::function<Result<UndoFn>(nlohmann::ordered_json& data)>;
  Result<void> change(const ChangeFn& apply);
  enum class SaveFailure { None, Refused, Serialize, Write };
  // Writes the object out; the caller holds save_mu_.
  Result<void> write_locked(SaveFailure& failure);
  // Reads the file afresh (shared files); the caller holds the file's lock.
  void reread_locked();
  std::filesystem::path lock_file_path() const;

  std::filesystem::path path_;
  mutable std::mutex mu_;  // guards data_, refusal_, refusal_logged_
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  std::optional<std::string> refusal_;  // why saves are refused
  std::size_t max_file_bytes_ = kMaxFileBytes;
  bool refusal_logged_ = false;

  std::mutex save_mu_;  // serialises changes and saves; taken before mu_
  const bool shared_;   // share_file_between_processes when opened
};

}  // namespace calyvane

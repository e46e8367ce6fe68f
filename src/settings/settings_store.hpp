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
// Changes are made one at a time, and each renders the whole object as it
// stands after it; the files are written in that order, so the file on disk
// is never older than one written before it, and a change whose text a
// later one has already written is saved with it. A caller that must not
// wait for the disk (the main thread, which answers the settings page) has
// its change made at once and the file written on the store's own saving
// thread (set_in_background). The folder is flushed after a save answers,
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
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace calyvane {

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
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

  // What a save made in the background reports, on the store's saving
  // thread: success once a file holding the change has been written, forced
  // to disk and renamed into place, or the save's error (the value then
  // stays set in memory, as with set()).
  using SavedFn = std::function<void(Result<void>)>;

  // set() and update() for a caller that must not wait for the disk: the
  // change is made in memory before the call returns (what is read
  // afterwards sees it) and the file is written on the store's saving
  // thread, which calls `saved` once it is. An error found before anything
  // is written (fn's own, a value that cannot be written, a file refused at
  // load) is returned at once, as set() returns it, and `saved` is never
  // called. A store whose file is shared between processes saves before
  // the call returns and calls `saved` from it.
  Result<void> set_in_background(std::string_view key, nlohmann::ordered_json value, SavedFn saved);
  Result<void> update_in_background(std::string_view key, const UpdateFn& fn, SavedFn saved);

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

  // Waits until every save asked for in the background before the call has
  // been written, and the folder of every save that answered before the
  // call has been flushed, at most `limit` in all; answers whether they
  // have. A program calls it before it ends, so that its last saves are on
  // disk by then. (The process's folder flusher: it serves the library
  // index as well.)
  static bool wait_for_folder_flushes(std::chrono::milliseconds limit);
  // The folder flush (the platform's by default; empty puts it back), for
  // tests that hold it up or count it.
  using FolderFlushFn = std::function<void(const std::filesystem::path& folder)>;
  static void replace_folder_flush(FolderFlushFn flush);

  // Runs on the writing thread before each save's write of a settings file
  // (nothing by default; empty puts that back), for tests that hold a save
  // up or see where it is written.
  using BeforeWriteFn = std::function<void(const std::filesystem::path& file)>;
  static void set_before_write(BeforeWriteFn fn);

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
  // Changes the object and saves it. `apply` answers how to put the object
  // back should the settings not serialise with the change (empty: nothing
  // to undo), or an error that leaves it unchanged.
  using UndoFn = std::function<void(nlohmann::ordered_json&)>;
  using ChangeFn = std::function<Result<UndoFn>(nlohmann::ordered_json& data)>;
  Result<void> change(const ChangeFn& apply);
  Result<void> change_in_background(const ChangeFn& apply, SavedFn saved);
  // A file shared between processes: the whole change under its lock.
  Result<void> change_shared(const ChangeFn& apply);
  // The whole object as it stands after one change, numbered in the order
  // the changes were made.
  struct Rendered {
    std::uint64_t seq = 0;
    std::string text;
  };
  // Makes the change and renders the object (under mu_); a change the
  // settings cannot be written with is undone.
  Result<Rendered> apply_and_render(const ChangeFn& apply);
  enum class SaveFailure { None, Refused, Serialize };
  // The file's text; the caller holds mu_.
  Result<std::string> render_locked(SaveFailure& failure);
  // Replaces the file with the text.
  Result<void> write_text(const std::string& text);
  // The test hook of set_before_write.
  void before_write() const;
  // Writes a rendered text unless a later one is on disk already.
  Result<void> write_rendered(const Rendered& rendered);
  // The saving thread's turn: writes the newest text waiting and answers
  // every change waiting for it.
  void save_waiting();
  // Reads the file afresh (shared files); the caller holds the file's lock.
  void reread_locked();
  std::filesystem::path lock_file_path() const;

  std::filesystem::path path_;
  mutable std::mutex mu_;  // guards data_, refusal_, refusal_logged_, rendered_seq_
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  std::optional<std::string> refusal_;  // why saves are refused
  std::size_t max_file_bytes_ = kMaxFileBytes;
  bool refusal_logged_ = false;
  std::uint64_t rendered_seq_ = 0;

  // Serialises the file's writes (for a shared file, each whole change);
  // taken before mu_.
  std::mutex save_mu_;
  std::uint64_t written_seq_ = 0;  // the newest text on disk; guarded by save_mu_
  const bool shared_;              // share_file_between_processes when opened

  std::mutex waiting_mu_;  // guards the three below
  std::optional<Rendered> waiting_text_;
  std::vector<SavedFn> waiting_saved_;
  bool save_posted_ = false;
};

}  // namespace calyvane

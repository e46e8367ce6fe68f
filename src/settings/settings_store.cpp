/*
 * Keeps a settings object in memory and writes it whole to its file when it changes. Each setter
 * builds a closure that edits the object and answers an undo. apply_and_render runs the closure
 * and renders the text under mu_, with a sequence number; write_rendered then writes it under
 * save_mu_, on the caller's thread or on SavingThread. A store shared between processes instead
 * holds save_mu_ and a lock file around reading, changing and writing. Where both mutexes are
 * held, save_mu_ is taken first.
 */
#include "settings/settings_store.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"
#include "settings/settings_text.hpp"

namespace calyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsStoreLog = "SETTINGS";

// Copied into shared_ when a store is constructed, so a later switch leaves the stores already
// open as they were.
std::atomic<bool> g_share_between_processes{false};

std::mutex g_before_write_mu;
SettingsStore::BeforeWriteFn g_before_write;

std::string stage_text(platform::AtomicWriteStage stage) {
  switch (stage) {
    case platform::AtomicWriteStage::CreateTemp: return "cannot create the temporary file";
    case platform::AtomicWriteStage::WriteTemp: return "cannot write the temporary file";
    case platform::AtomicWriteStage::Rename: return "cannot replace the file";
    case platform::AtomicWriteStage::ReadOnly: return "the file is read-only";
  }
  return "cannot write";
}

// Different spellings of one path must give one key, or two stores would overwrite each other's
// changes: "data/../a.json" and "a.json" meet here. The work is on the text of the path, so a
// symbolic link and its target stay two keys.
fs::path registry_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs).lexically_normal();
}

// The thread that writes the settings saved in the background, one store's
// turn after another in the order they were asked for. Started by the first
// such save; it lives as long as the process (a save the process's end cuts
// off was never answered), and wait() lets a program that ends see its
// saves through.
class SavingThread {
 public:
  static SavingThread& instance() {
    // Left undestroyed: run() has no way out of its loop, and destroying a std::thread that is
    // still joinable ends the process through std::terminate.
    static auto* saving = new SavingThread();
    return *saving;
  }

  void post(std::function<void()> turn) {
    {
      std::lock_guard lock(mu_);
      turns_.push_back(std::move(turn));
      ++posted_;
      // Started under mu_, so two first posts cannot both start a thread; the new one waits in
      // run() until this block lets the lock go.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    work_.notify_one();
  }

  // Until every turn posted before the call has run, at most `limit`.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // One thread runs the turns in posting order, so a count is enough: with 5 posted and 3 done
    // this waits for done_ to reach 5, and a sixth turn posted meanwhile does not lengthen the
    // wait.
    const auto target = posted_;
    return done_cv_.wait_for(lock, limit, [&] { return done_ >= target; });
  }

 private:
  void run() {
    platform::set_current_thread_name("settings-save");
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return !turns_.empty(); });
      auto turn = std::move(turns_.front());
      turns_.pop_front();
      // The turn runs without mu_, so post() is not held up while a file is being written.
      lock.unlock();
      try {
        turn();
      } catch (const std::exception& e) {
        log::error(kSettingsStoreLog, "background settings save failed", {{"error", e.what()}});
      } catch (...) {
        log::error(kSettingsStoreLog, "background settings save failed", {{"error", "unknown exception"}});
      }
      // Destroys what the turn captured, such as a shared_ptr that may be the store's last owner,
      // while mu_ is free and before the turn counts as done.
      turn = nullptr;
      lock.lock();
      // A turn that threw counts too; otherwise wait() could never reach its target again.
      ++done_;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> turns_;
  std::uint64_t posted_ = 0;
  std::uint64_t done_ = 0;
  std::thread thread_;
};

}  // namespace

bool SettingsStore::wait_for_folder_flushes(std::chrono::milliseconds limit) {
  // Both waits share one limit: with 2000 ms given and 1500 ms spent on the saves, 500 ms remain
  // for the folder flushes. A remainder below zero is passed on as 0.
  const auto until = std::chrono::steady_clock::now() + limit;
  if (!SavingThread::instance().wait(limit)) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return platform::wait_for_folder_flushes(std::max(left, std::chrono::milliseconds(0)));
}

void SettingsStore::replace_folder_flush(FolderFlushFn flush) { platform::replace_folder_flush(std::move(flush)); }

SettingsStore::SettingsStore(fs::path path) : path_(std::move(path)), shared_(g_share_between_processes) {}

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(const fs::path& path) {
  static std::mutex registry_mu;
  static std::map<fs::path, std::shared_ptr<SettingsStore>> registry;
  const fs::path key = registry_key(path);
  // Held through the load, so two threads opening the same path first cannot each load a store.
  // The registry keeps every store it hands out, including one whose file was refused.
  std::lock_guard lock(registry_mu);
  auto it = registry.find(key);
  if (it != registry.end()) return it->second;
  auto store = load(key);
  registry.emplace(key, store);
  return store;
}

std::shared_ptr<SettingsStore> SettingsStore::load(const fs::path& path) {
  // The store must be owned by a shared_ptr, because change_in_background calls
  // shared_from_this().
  auto store = std::make_shared<SettingsStore>(path);
  store->load_from_disk();
  return store;
}

// Runs before load() hands the store out, so it touches data_ and refusal_ without mu_.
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
      // Should the second parse not give an object, the checked value is used and the file's
      // member order is lost.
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
  // The conversion makes a copy with its members in sorted order, made before the lock goes; a
  // later change to the store does not reach it.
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
  // Good for one call, since the old value is moved back in. An empty `previous` means the key was
  // absent and is erased, while a stored null is put back as null.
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

// The change of SettingsStore::update.
auto update_change(std::string_view key, const SettingsStore::UpdateFn& fn) {
  // Holds `key` and `fn` by reference, so it must run before the caller's arguments go. The change
  // functions do run it before they return, the background one included.
  return [key, &fn](nlohmann::ordered_json& data) -> Result<std::function<void(nlohmann::ordered_json&)>> {
    auto previous = find_value(data, key);
    std::optional<nlohmann::json> current;
    if (previous) current = nlohmann::json(*previous);
    // Nothing in `data` has been touched yet, so an error from `fn` needs no undo.
    CALYVANE_TRY(std::optional<nlohmann::json> next, fn(std::move(current)));
    if (next)
      data[std::string(key)] = std::move(*next);
    else
      data.erase(std::string(key));
    return restore_key(std::string(key), std::move(previous));
  };
}

// The change of SettingsStore::set.
auto set_change(std::string_view key, nlohmann::ordered_json& value) {
  return [key, &value](nlohmann::ordered_json& data) -> Result<std::function<void(nlohmann::ordered_json&)>> {
    // The undo copies the old value and has to be built before the next line overwrites it.
    // `value` is moved from, so this closure too can run only once.
    auto undo = restore_key(std::string(key), find_value(data, key));
    data[std::string(key)] = std::move(value);
    return undo;
  };
}

}  // namespace

Result<void> SettingsStore::set(std::string_view key, nlohmann::ordered_json value) {
  return change(set_change(key, value));
}

Result<void> SettingsStore::set_many(const nlohmann::json& members) {
  if (!members.is_object()) return fail_message("the settings must be a JSON object");
  // All members go in under one hold of mu_ and are rendered once, so no reader sees half of them
  // and no file is written with only some.
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    std::vector<std::pair<std::string, std::optional<nlohmann::ordered_json>>> previous;
    for (auto it = members.begin(); it != members.end(); ++it) {
      previous.emplace_back(it.key(), find_value(data, it.key()));
      data[it.key()] = it.value();
    }
    // Keys that were new are erased again and the others get their old values, through the same
    // restore_key that a single set uses.
    return UndoFn([previous = std::move(previous)](nlohmann::ordered_json& d) mutable {
      for (auto& [key, value] : previous) restore_key(key, std::move(value))(d);
    });
  });
}

Result<void> SettingsStore::update(std::string_view key, const UpdateFn& fn) { return change(update_change(key, fn)); }

Result<void> SettingsStore::set_in_background(std::string_view key, nlohmann::ordered_json value, SavedFn saved) {
  return change_in_background(set_change(key, value), std::move(saved));
}

Result<void> SettingsStore::update_in_background(std::string_view key, const UpdateFn& fn, SavedFn saved) {
  return change_in_background(update_change(key, fn), std::move(saved));
}

Result<void> SettingsStore::remove(std::string_view key) {
  return change([&](nlohmann::ordered_json& data) -> Result<UndoFn> {
    // An absent key is not an error; the settings are saved all the same.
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
    // `object` keeps its members sorted, so the order the file had before is not carried over.
    data = std::move(object);
    return UndoFn();
  });
}

bool SettingsStore::saves_refused() const {
  std::lock_guard lock(mu_);
  return refusal_.has_value();
}

Result<void> SettingsStore::save() {
  // A change that edits nothing still renders and writes the object, which gives values left only
  // in memory by a failed write another try.
  return change([](nlohmann::ordered_json&) -> Result<UndoFn> { return UndoFn(); });
}

void SettingsStore::share_file_between_processes(bool shared) { g_share_between_processes = shared; }

void SettingsStore::set_before_write(BeforeWriteFn fn) {
  std::lock_guard lock(g_before_write_mu);
  g_before_write = std::move(fn);
}

fs::path SettingsStore::lock_file_path() const { return fs::path(path_) += ".lock"; }

void SettingsStore::reread_locked() {
  auto text = platform::read_whole_file(path_);
  std::lock_guard lock(mu_);
  // The verdict of the previous read is dropped, so a file that has become readable again can be
  // saved. Clearing the logged flag lets a new refusal be logged again.
  refusal_.reset();
  refusal_logged_ = false;
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) {
      // The file on disk is what counts here: with no file, the object starts empty even if this
      // store held values before.
      data_ = nlohmann::ordered_json::object();
      return;
    }
    refusal_ = fmt::format("The settings file {} cannot be read ({}); not saving over it",
                           path_.string(), text.error().message());
    return;
  }
  if (auto problem = settings_text_problem(*text, nullptr)) {
    // data_ keeps what it held, but the refusal makes the render that follows fail, so that older
    // copy does not reach the file.
    refusal_ = fmt::format("The settings file {} {}; not saving over it", path_.string(), *problem);
    return;
  }
  auto ordered = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (ordered.is_object()) data_ = std::move(ordered);
}

Result<void> SettingsStore::change(const ChangeFn& apply) {
  if (shared_) return change_shared(apply);
  CALYVANE_TRY(Rendered rendered, apply_and_render(apply));
  return write_rendered(rendered);
}

Result<void> SettingsStore::change_in_background(const ChangeFn& apply, SavedFn saved) {
  if (shared_) {
    CALYVANE_TRY_VOID(change_shared(apply));
    saved({});
    return {};
  }
  // Errors found while changing or rendering return from here, before `saved` is queued, so the
  // caller gets either an error or a later answer, not both.
  CALYVANE_TRY(Rendered rendered, apply_and_render(apply));
  bool post = false;
  {
    std::lock_guard lock(waiting_mu_);
    // Two callers may reach here out of their order: the newest text waits.
    if (!waiting_text_ || waiting_text_->seq < rendered.seq) waiting_text_ = std::move(rendered);
    waiting_saved_.push_back(std::move(saved));
    // Only the change that finds the flag false posts a turn. If three changes arrive before that
    // turn starts, the first posts it and the other two just leave their text and answer for it.
    post = !std::exchange(save_posted_, true);
  }
  // The turn owns a reference to the store, so the store outlives its caller until the save is
  // done.
  if (post) SavingThread::instance().post([self = shared_from_this()] { self->save_waiting(); });
  return {};
}

void SettingsStore::save_waiting() {
  std::optional<Rendered> text;
  std::vector<SavedFn> waiting;
  {
    std::lock_guard lock(waiting_mu_);
    // Text, answers and flag are taken under one lock. A change arriving after it finds the flag
    // false and posts a turn of its own, so it is not left waiting. The write and the answers then
    // run with the lock free.
    text.swap(waiting_text_);
    waiting.swap(waiting_saved_);
    save_posted_ = false;
  }
  // Every change waiting is in the newest text: one write answers them all.
  const Result<void> written = text ? write_rendered(*text) : Result<void>{};
  for (auto& saved : waiting) {
    try {
      saved(written);
    } catch (const std::exception& e) {
      log::error(kSettingsStoreLog, "a settings save's answer failed", {{"error", e.what()}});
    }
  }
}

Result<SettingsStore::Rendered> SettingsStore::apply_and_render(const ChangeFn& apply) {
  // One hold of mu_ covers change, render and numbering, so a text numbered 8 also contains the
  // changes rendered as 1 to 7.
  std::lock_guard lock(mu_);
  CALYVANE_TRY(UndoFn undo, apply(data_));
  SaveFailure failure = SaveFailure::None;
  auto text = render_locked(failure);
  if (!text) {
    // A text that cannot be made with the change would block later saves too, so the change is
    // taken back. A refused file is different: its change stays in memory and is readable for the
    // rest of the run.
    if (failure == SaveFailure::Serialize && undo) {
      undo(data_);
      log::warn(kSettingsStoreLog, "Settings change undone: the settings could not be written with it",
                {{"error", text.error().text()}});
    }
    return fail(text.error());
  }
  return Rendered{++rendered_seq_, std::move(*text)};
}

void SettingsStore::before_write() const {
  BeforeWriteFn before;
  {
    std::lock_guard lock(g_before_write_mu);
    // Copied out so that the hook runs with the mutex free: it may block for long, or call
    // set_before_write itself, without a deadlock.
    before = g_before_write;
  }
  if (before) before(path_);
}

Result<void> SettingsStore::write_rendered(const Rendered& rendered) {
  // Called before save_mu_ is taken, so a hook that blocks here does not stop another thread's
  // save. In change_shared it runs with save_mu_ and the file lock held.
  before_write();
  std::lock_guard save_lock(save_mu_);
  // A later text, which holds this change too, is on disk already.
  if (rendered.seq <= written_seq_) return {};
  CALYVANE_TRY_VOID(write_text(rendered.text));
  // Moved on only after a successful write. If text 6 fails while 5 is on disk, the number stays
  // 5, and 6 or a later text can still be written.
  written_seq_ = rendered.seq;
  return {};
}

Result<void> SettingsStore::change_shared(const ChangeFn& apply) {
  std::lock_guard save_lock(save_mu_);
  // Another process may save the same file (several command-line tools at
  // once): the file is read afresh under the lock they all take, changed
  // and written back before the lock goes, so no one writes over another's
  // change with an older copy.
  platform::InterProcessLock turn(lock_file_path());
  if (!turn.held()) {
    return fail_message(fmt::format("Failed to save the settings file {}: cannot lock {}", path_.string(),
                                    lock_file_path().string()));
  }
  // Has to come after the lock and before the change: a copy read earlier could miss what another
  // process saved in between. What this store kept in memory from a failed write gives way to the
  // file's content.
  reread_locked();
  CALYVANE_TRY(Rendered rendered, apply_and_render(apply));
  before_write();
  // No sequence check is needed: save_mu_ is held from the read to the write, so texts reach the
  // file in the order they were rendered.
  return write_text(rendered.text);
}

Result<std::string> SettingsStore::render_locked(SaveFailure& failure) {
  if (refusal_) {
    // Logged once per refusal, though each refused save still returns the reason to its caller.
    if (!refusal_logged_) {
      refusal_logged_ = true;
      log::warn(kSettingsStoreLog, "Settings not saved: the file could not be read when it was opened",
                {{"path", path_.string()}});
    }
    failure = SaveFailure::Refused;
    return fail_message(*refusal_);
  }
  std::string text;
  try {
    text = dump_ordered_json(data_, 2);
  } catch (const std::exception& e) {
    failure = SaveFailure::Serialize;
    return fail_coded("E_STORE_SERIALIZE", e.what());
  }
  // Measured on the indented text as it would be written; a text of exactly the limit passes.
  if (text.size() > max_file_bytes_) {
    failure = SaveFailure::Serialize;
    return fail_coded("E_STORE_SERIALIZE",
                      fmt::format("the settings would take {} bytes, more than the {} a settings file may hold",
                                  text.size(), max_file_bytes_));
  }
  return text;
}

Result<void> SettingsStore::write_text(const std::string& text) {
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
    // Its own error is not looked at, because the second write fails if the folder is still
    // missing and reports that. Other failures of the first write are not retried.
    std::filesystem::create_directories(path_.parent_path(), mkdir_ec);
    r = platform::write_file_atomically(path_, text, options);
  }
  if (!r) {
    return fail_message(fmt::format("Failed to save the settings file {}: {} ({})", path_.string(),
                                    stage_text(r.error().stage), r.error().code.message()));
  }
  return {};
}

}  // namespace calyvane

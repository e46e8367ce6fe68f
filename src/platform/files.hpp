#pragma once
// Whole-file reads and crash-safe replacement of files.
//
// write_file_atomically writes the bytes to a temporary file beside the
// target (the target's name, ".", the process id, ".tmp"), forces it to disk,
// renames it over the target and forces the folder, so a crash leaves either
// the old file or the new one. Writes of the same target within the process
// are serialised, so the fixed temporary name never collides between two
// writers of one file; other processes use another process id.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace calyvane::platform {

enum class AtomicWriteStage {
  CreateTemp,  // the temporary file could not be created
  WriteTemp,   // writing or forcing it to disk failed
  Rename,      // it could not be moved over the target
  ReadOnly,    // the target is read-only and was left alone (AtomicWriteOptions)
};

// How a replacement treats the file it replaces. The defaults replace
// whatever is there with a new file of mode 0644 (less the umask).
struct AtomicWriteOptions {
  // A symbolic link is written through: its target is replaced (beside the
  // target), the link stays a link.
  bool follow_links = false;
  // The replaced file's permission bits carry over to the new file.
  bool keep_mode = false;
  // A file without write permission for its owner is not replaced.
  bool refuse_read_only = false;
  // Permission bits of a file that did not exist yet (less the umask).
  unsigned new_file_mode = 0644;
  // The folder is flushed after the rename, so that the new name is on disk
  // when the call returns. A caller that flushes the folder itself, off the
  // path its own caller waits on, turns this off; a crash leaves the old file
  // or the new one either way.
  bool sync_folder = true;
  // The folder's flush is handed to the process's background folder flusher
  // (request_folder_flush) instead: the call returns once the new file is on
  // disk and renamed into place, and writes that come one after another
  // share the folder's flushes. Takes the place of `sync_folder`.
  bool defer_folder_flush = false;
};

struct AtomicWriteError {
  AtomicWriteStage stage;
  std::error_code code;
};

// The background folder flusher: one thread per process flushes the folders
// that replaced files were renamed in, a short moment after the writes have
// gone quiet (and at least about once a second while they never do), so a
// row of writes costs its callers one flush to disk each, not two, and no
// folder flush runs in the middle of every write. Until a folder is flushed
// a crash leaves its file as it was before, whole.
void request_folder_flush(const std::filesystem::path& folder);
// Waits until every folder requested before the call has been flushed (the
// flusher does it at once for a waiter), at most `limit`; answers whether
// it has. A program calls it before it ends.
bool wait_for_folder_flushes(std::chrono::milliseconds limit);
// The flush itself (fsync of the folder by default; empty puts it back),
// for tests that hold it up or count it.
using FolderFlushFn = std::function<void(const std::filesystem::path& folder)>;
void replace_folder_flush(FolderFlushFn flush);

// The temporary name used for `target` by this process.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes,
                                                            const AtomicWriteOptions& options = {});

// Removes temporary files that writers of `target` left behind when their
// process was killed mid-write: "<name>.<pid>.tmp" beside the target whose
// process no longer runs. Answers how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& target);

// What read_whole_file reads at most unless told otherwise: far above any
// file of ours, far below what would exhaust memory.
inline constexpr std::size_t kReadWholeFileCap = std::size_t{64} << 20;

// The whole content of a regular file. The open never waits (a FIFO with no
// writer, a device); anything that is not a regular file fails with
// errc::invalid_argument (a folder with errc::is_a_directory), a file larger
// than `max_bytes` with errc::file_too_large, without reading past the cap.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes = kReadWholeFileCap);

// What tells one version of a file from another without reading it. A file
// replaced by a rename has another inode; one rewritten in place has a new
// change time (and usually another size or modification time).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the Unix epoch
  std::int64_t changed_ns = 0;   // the inode's change time, since the Unix epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (following links), without opening it.
std::expected<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path);

// Up to `count` bytes from the start of a regular file. Anything that is
// not a regular file (a folder, a FIFO, a device) fails without blocking.
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t count);

// Moves `from` to `to` only when nothing exists under `to`; an existing
// target fails with errc::file_exists and is left alone.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The current process id.
long current_process_id();

// Whether a process with this id runs now (this one included); one that
// ended and waits to be reaped does not.
bool process_exists(long pid);

// A lock on a lock file shared by processes (created when missing), held
// for the life of the value. The constructor waits for it, bounded by
// nothing but the holder; try_take never waits. Without a lock `held()` is
// false, and then either `busy()` tells that another holder has it (try_take
// only) or `error()` tells why it could not be taken at all (the file cannot
// be opened, the file system refuses locks): a caller must not read the
// latter as "nobody holds it".
class InterProcessLock {
 public:
  enum class Kind { Exclusive, Shared };
  InterProcessLock() = default;  // holds nothing
  explicit InterProcessLock(const std::filesystem::path& lock_file, Kind kind = Kind::Exclusive);
  static InterProcessLock try_take(const std::filesystem::path& lock_file, Kind kind);
  ~InterProcessLock();
  InterProcessLock(InterProcessLock&& other) noexcept;
  InterProcessLock& operator=(InterProcessLock&& other) noexcept;
  InterProcessLock(const InterProcessLock&) = delete;
  InterProcessLock& operator=(const InterProcessLock&) = delete;
  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }
  std::error_code error() const { return error_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
  std::error_code error_;
};

// A process holding a lock on a file, with its program's name (empty when
// it cannot be read).
struct LockHolder {
  long pid = 0;
  std::string name;
  bool operator==(const LockHolder&) const = default;
};

// The processes holding a lock of any kind on the file, as the system lists
// them (a lock taken before a fork is listed under the process that took
// it); empty when none, or when the system does not tell.
std::vector<LockHolder> lock_holders(const std::filesystem::path& file);

// Whether the file at `path` (following links) is this user's own to
// replace: it belongs to us, and it and the folder holding it are writable.
// A program installed for the whole system belongs to another user.
bool user_can_replace_file(const std::filesystem::path& path);

}  // namespace calyvane::platform

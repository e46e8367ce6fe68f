#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>
#include <cerrno>
#include <string>
#include <functional>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/thread_name.hpp"

namespace calyvane::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Serialises writes of one target. Striped by hash: two targets that share a
// stripe merely wait for each other.
std::mutex& target_lock(const fs::path& target) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(target.native()) % stripes.size()];
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

namespace {

// See request_folder_flush. A flush that ran beside every write would make
// each one wait for a second disk commit; one that waits for the writes to
// go quiet costs a row of writes one shared flush.
class FolderFlusher {
 public:
  static constexpr std::chrono::milliseconds kQuiet{100};
  static constexpr std::chrono::milliseconds kLongest{1000};

  static FolderFlusher& instance() {
    static FolderFlusher flusher;
    return flusher;
  }

  ~FolderFlusher() {
    // What is pending is flushed before the thread ends.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  void request(fs::path folder) {
    if (folder.empty()) folder = ".";
    // One name per folder as written (no lookups: a save pays for every
    // call it makes; a folder reached by two names is flushed twice).
    std::error_code ec;
    if (auto whole = fs::absolute(folder, ec); !ec) folder = whole.lexically_normal();
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    const bool idle = pending_.empty();
    if (idle) first_ = now;
    last_ = now;
    pending_.insert(std::move(folder));
    ++requested_;
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) {
        set_current_thread_name("folder-flush");
        try {
          loop(stop);
        } catch (...) {
          std::fputs("folder flusher stopped\n", stderr);
        }
      });
    }
    // A flusher already waiting for the writes to go quiet needs no wake:
    // a later write only moves its moment later, which it reads when it
    // wakes. Waking it on every save would cost each save a thread switch.
    if (idle) work_.notify_all();
  }

  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    const auto target = requested_;
    if (done_ >= target) return true;
    ++waiters_;
    work_.notify_all();
    const bool done = done_cv_.wait_for(lock, limit, [&] { return done_ >= target; });
    --waiters_;
    return done;
  }

  void replace(FolderFlushFn flush) {
    std::lock_guard lock(mu_);
    flush_ = std::move(flush);
  }

 private:
  FolderFlusher() = default;

  void loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!work_.wait(lock, stop, [&] { return !pending_.empty(); })) {
        if (pending_.empty()) return;
      }
      // Until the writes have gone quiet, or the oldest has waited long
      // enough, or someone waits for it.
      while (!stop.stop_requested() && waiters_ == 0) {
        const auto due = std::min(last_ + kQuiet, first_ + kLongest);
        if (std::chrono::steady_clock::now() >= due) break;
        work_.wait_until(lock, stop, due, [&] { return waiters_ > 0; });
      }
      auto folders = std::move(pending_);
      pending_.clear();
      const auto upto = requested_;
      auto flush = flush_;
      lock.unlock();
      for (const auto& folder : folders) {
        if (flush) {
          flush(folder);
        } else {
          sync_folder(folder);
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
  std::chrono::steady_clock::time_point first_{};
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t requested_ = 0;
  std::uint64_t done_ = 0;
  int waiters_ = 0;
  FolderFlushFn flush_;
  std::jthread thread_;
};

}  // namespace

void request_folder_flush(const fs::path& folder) { FolderFlusher::instance().request(folder); }

bool wait_for_folder_flushes(std::chrono::milliseconds limit) { return FolderFlusher::instance().wait(limit); }

void replace_folder_flush(FolderFlushFn flush) { FolderFlusher::instance().replace(std::move(flush)); }

long current_process_id() { return static_cast<long>(::getpid()); }

bool user_can_replace_file(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
  return ::access(real.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

fs::path atomic_temp_path(const fs::path& target) {
  // File names are bytes here: the name is used as it stands, never made lossy.
  std::string name = target.filename().native();
  if (name.empty()) name = "index";
  name += '.';
  name += std::to_string(current_process_id());
  name += ".tmp";
  return target.parent_path() / name;
}

namespace {

// The file a write of `target` replaces: the target itself, or, following
// links, the file the link chain ends at (a relative link is taken against
// the link's folder).
fs::path replaced_file(const fs::path& target, bool follow_links) {
  if (!follow_links) return target;
  fs::path p = target;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

bool process_runs(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::expected<void, AtomicWriteError> write_file_atomically(const fs::path& requested, std::string_view bytes,
                                                            const AtomicWriteOptions& options) {
  // One lstat tells a plain file (the usual case) from a link to follow.
  struct stat st{};
  const bool looked = ::lstat(requested.c_str(), &st) == 0;
  const bool link = looked && S_ISLNK(st.st_mode);
  const fs::path target = link ? replaced_file(requested, options.follow_links) : requested;
  std::lock_guard lock(target_lock(target));
  mode_t mode = static_cast<mode_t>(options.new_file_mode & 07777);
  bool existed = false;
  if (link ? ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) : looked && S_ISREG(st.st_mode)) {
    existed = true;
    if (options.refuse_read_only && !(st.st_mode & S_IWUSR)) {
      return std::unexpected(AtomicWriteError{AtomicWriteStage::ReadOnly, std::make_error_code(std::errc::permission_denied)});
    }
    if (options.keep_mode) mode = st.st_mode & 07777;
  }
  const fs::path tmp = atomic_temp_path(target);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd && errno == EEXIST) {
    // A stale file of an earlier process with our id.
    ::unlink(tmp.c_str());
    fd = Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  }
  if (!fd) return std::unexpected(AtomicWriteError{AtomicWriteStage::CreateTemp, last_error()});
  // The umask applies at creation; a kept mode is the file's own, exactly.
  if (existed && options.keep_mode) ::fchmod(fd.get(), mode);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(AtomicWriteError{AtomicWriteStage::WriteTemp, ec});
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(AtomicWriteError{AtomicWriteStage::Rename, ec});
  }
  if (options.defer_folder_flush) {
    request_folder_flush(target.parent_path());
  } else if (options.sync_folder) {
    sync_folder(target.parent_path());
  }
  return {};
}

bool process_exists(long pid) {
  if (!process_runs(pid)) return false;
  // A process that ended but was not reaped yet (its parent was killed with
  // it, say) still answers the probe; it writes nothing any more.
  auto stat = read_whole_file(fs::path("/proc") / std::to_string(pid) / "stat", 4096);
  if (!stat) return true;
  const auto paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] != 'Z';
}

std::size_t remove_stale_temp_files(const fs::path& target) {
  const std::string prefix = target.filename().native() + ".";
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec)) {
    const std::string name = entry.path().filename().native();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(id);
    if (pid == current_process_id() || process_runs(pid)) continue;
    std::error_code rm;
    if (fs::remove(entry.path(), rm)) ++removed;
  }
  return removed;
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO never waits for a writer; the type
  // is checked on the opened file, so it cannot change between check and read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (out.size() + static_cast<size_t>(n) > max_bytes)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<FileStamp, std::error_code> file_stamp(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::expected<std::string, std::error_code> read_file_prefix(const fs::path& path, std::size_t count) {
  // Non-blocking, so that opening a FIFO never waits for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::read(fd.get(), out.data() + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without the flag: a hard link fails on an existing target
  // just the same, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

namespace {

int lock_operation(InterProcessLock::Kind kind) {
  return kind == InterProcessLock::Kind::Shared ? LOCK_SH : LOCK_EX;
}

}  // namespace

InterProcessLock::InterProcessLock(const fs::path& lock_file, Kind kind) {
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = last_error();
    return;
  }
  while (::flock(fd_, lock_operation(kind)) != 0) {
    if (errno != EINTR) {
      error_ = last_error();
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

InterProcessLock InterProcessLock::try_take(const fs::path& lock_file, Kind kind) {
  InterProcessLock lock;
  lock.fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock.fd_ < 0) {
    lock.error_ = last_error();
    return lock;
  }
  int rc;
  do {
    rc = ::flock(lock.fd_, lock_operation(kind) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) {
      lock.busy_ = true;
    } else {
      lock.error_ = last_error();
    }
    ::close(lock.fd_);
    lock.fd_ = -1;
  }
  return lock;
}

InterProcessLock::InterProcessLock(InterProcessLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), busy_(other.busy_), error_(other.error_) {}

InterProcessLock& InterProcessLock::operator=(InterProcessLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    busy_ = other.busy_;
    error_ = other.error_;
  }
  return *this;
}

InterProcessLock::~InterProcessLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// /proc/locks has a line per lock: "1: FLOCK  ADVISORY  WRITE 1234
// fe:00:5678 0 EOF", the file named by its device (hexadecimal major and
// minor) and inode; a waiter's line carries "->" after the number.
std::vector<LockHolder> lock_holders(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return {};
  const std::string key = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                      static_cast<unsigned long>(st.st_ino));
  auto table = read_file_prefix("/proc/locks", 4u << 20);
  if (!table) return {};
  std::vector<LockHolder> holders;
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 6 || f[1] == "->" || f[5] != key) continue;
    long pid = 0;
    try {
      pid = std::stol(f[4]);
    } catch (const std::exception&) {
      continue;
    }
    // Open file description locks belong to no process (-1).
    if (pid <= 0 || std::ranges::any_of(holders, [&](const LockHolder& h) { return h.pid == pid; })) continue;
    std::string name = read_file_prefix(fmt::format("/proc/{}/comm", pid), 64).value_or("");
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    holders.push_back({pid, std::move(name)});
  }
  return holders;
}

}  // namespace calyvane::platform

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>

#include "platform/files.hpp"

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

long current_process_id() { return static_cast<long>(::getpid()); }

fs::path atomic_temp_path(const fs::path& target) {
  // File names are bytes here: the name is used as it stands, never made lossy.
  std::string name = target.filename().native();
  if (name.empty()) name = "index";
  name += '.';
  name += std::to_string(current_process_id());
  name += ".tmp";
  return target.parent_path() / name;
}

std::expected<void, AtomicWriteError> write_file_atomically(const fs::path& target, std::string_view bytes) {
  std::lock_guard lock(target_lock(target));
  const fs::path tmp = atomic_temp_path(target);
  ::unlink(tmp.c_str());  // a stale file of an earlier process with our id
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(AtomicWriteError{AtomicWriteStage::CreateTemp, last_error()});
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
  sync_folder(target.parent_path());
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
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
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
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

}  // namespace calyvane::platform

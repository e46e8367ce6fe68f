/*
 * Flushes one file or folder to disk through a read-only descriptor and returns the errno of the
 * failing open or fsync.
 */
#include "platform/file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace calyvane::platform {

std::error_code sync_path(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  // Taken before close, which may overwrite errno.
  if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return ec;
}

}  // namespace calyvane::platform

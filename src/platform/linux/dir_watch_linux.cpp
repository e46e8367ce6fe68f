// Folder notifications through inotify: one watch descriptor on the folder,
// a reader thread that polls the inotify descriptor and an eventfd that
// wakes it for the stop.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/dir_watch.hpp"
#include "platform/thread_name.hpp"

namespace calyvane::platform {

namespace {

// IN_ONLYDIR makes adding the watch fail when the path is not a folder. A rename inside the folder
// reports both the old and the new name, through the two IN_MOVED bits.
constexpr std::uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

std::string errno_text() { return std::system_category().message(errno); }

// Owns both descriptors and the reader thread. Both callbacks run on that thread, not on the one
// that called start().
class InotifyWatch final : public DirWatch {
 public:
  InotifyWatch(int inotify_fd, int wake_fd, std::filesystem::path folder, OnPaths on_paths, OnError on_error)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), folder_(std::move(folder)), on_paths_(std::move(on_paths)),
        on_error_(std::move(on_error)) {
    // Started in the constructor body, once the descriptors, folder and callbacks that loop() uses
    // are in place. The catches matter because an exception leaving a thread function would end
    // the process.
    thread_ = std::thread([this] {
      try {
        loop();
      } catch (const std::exception& e) {
        on_error_(std::string("watch thread ended: ") + e.what());
      } catch (...) {
        on_error_("watch thread ended");
      }
    });
  }
  ~InotifyWatch() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    // The join comes before the closes, so the reader never polls or reads a closed descriptor.
    if (thread_.joinable()) thread_.join();
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

 private:
  void loop() {
    set_current_thread_name("calyvane-inotify");
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buf[16384];
    for (;;) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        on_error_(errno_text());
        return;
      }
      // The stop is checked first, so events still pending at that moment are not delivered.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        on_error_(errno_text());
        return;
      }
      std::vector<std::filesystem::path> paths;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // An overflow is reported as an error, but the watch goes on.
        if (ev->mask & IN_Q_OVERFLOW) {
          on_error_("event queue overflow: some changes were lost");
        } else if (ev->len > 0) {
          // The kernel pads names with null bytes, so len can exceed the name's real length;
          // strnlen cuts the padding off.
          paths.push_back(folder_ / std::string(ev->name, ::strnlen(ev->name, ev->len)));
        }
        // Records vary in size: a 16-byte header with a len of 16 moves the offset by 32.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      if (!paths.empty()) on_paths_(std::move(paths));
    }
  }

  int inotify_fd_;
  int wake_fd_;
  std::filesystem::path folder_;
  OnPaths on_paths_;
  OnError on_error_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<DirWatch>, std::string> DirWatch::start(const std::filesystem::path& folder,
                                                                       OnPaths on_paths, OnError on_error) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  if (::inotify_add_watch(fd, folder.c_str(), kMask) < 0) {
    // The text is taken before close(), which may change errno.
    auto text = errno_text();
    ::close(fd);
    return std::unexpected(text);
  }
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    auto text = errno_text();
    ::close(fd);
    return std::unexpected(text);
  }
  // From here the watch object owns both descriptors and closes them in its destructor.
  return std::make_unique<InotifyWatch>(fd, wake, folder, std::move(on_paths), std::move(on_error));
}

}  // namespace calyvane::platform

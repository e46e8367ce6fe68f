#pragma once
// A bounded queue between one producer and one consumer, the link between an
// ffmpeg or yt-dlp runner and the task relaying its progress to the pages.
// The producer waits for room (nothing is ever dropped while the consumer
// lives); dropping the sender closes the queue, and the receiver drains what
// is left before it reports the end. A send after the receiver went away
// answers false and is otherwise ignored.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace calyvane {

inline constexpr std::size_t kProgressChannelCapacity = 100;

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t capacity;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { close(); }

  // Waits for room; false when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!s_) return false;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->receiver_gone || s_->items.size() < s_->capacity; });
    if (s_->receiver_gone) return false;
    s_->items.push_back(std::move(value));
    s_->cv.notify_all();
    return true;
  }

  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->sender_gone = true;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = delete;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_gone = true;
      s_->items.clear();
    }
    s_->cv.notify_all();
  }

  // The next value; none once the sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->sender_gone; });
    if (s_->items.empty()) return std::nullopt;
    T value = std::move(s_->items.front());
    s_->items.pop_front();
    s_->cv.notify_all();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// Closes a sender when the scope ends, whichever way it ends: declared after
// the consumer's thread, it lets that thread finish before it is joined.
template <typename T>
struct ChannelCloser {
  ChannelSender<T>& sender;
  ~ChannelCloser() { sender.close(); }
};
template <typename T>
ChannelCloser(ChannelSender<T>&) -> ChannelCloser<T>;

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity = kProgressChannelCapacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

}  // namespace calyvane

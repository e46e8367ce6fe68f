#pragma once
// One command call from a page: the command name, its camelCase argument
// object, the label of the calling window and the reply channel.
//
// The reply is sent exactly once. Copies of a Reply share one channel; the
// first send wins and later sends are ignored (and reported as false). When
// the last copy goes away unanswered (a handler dropped it, or a worker pool
// shut down with the task still queued) the channel answers with an error, so
// a page never waits forever on a call the native side lost.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace calyvane::shell {

// What the page receives: a result, or (ok == false) a JSON string holding
// the error text that rejects the page's call.
struct CommandAnswer {
  bool ok = true;
  nlohmann::json value;

  static CommandAnswer success(nlohmann::json v) { return {true, std::move(v)}; }
  static CommandAnswer failure(const AppError& e) { return {false, serialize_app_error(e)}; }
  static CommandAnswer failure_text(std::string text) { return {false, nlohmann::json(std::move(text))}; }
  bool operator==(const CommandAnswer&) const = default;
};

class Reply {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  Reply() = default;
  // `what` names the call in the answer sent when the reply is dropped.
  Reply(Sink sink, std::string what);

  // Sends the answer unless one was sent already. Safe from any thread.
  bool send(CommandAnswer answer) const;
  bool ok(nlohmann::json value) const { return send(CommandAnswer::success(std::move(value))); }
  bool error(const AppError& e) const { return send(CommandAnswer::failure(e)); }

  bool sent() const;
  explicit operator bool() const { return static_cast<bool>(channel_); }

 private:
  struct Channel {
    Sink sink;
    std::string what;
    std::atomic<bool> sent{false};
    ~Channel();
  };
  std::shared_ptr<Channel> channel_;
};

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  Reply reply;
};

}  // namespace calyvane::shell

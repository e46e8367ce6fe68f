/*
 * Delivers a call's answer at most once through a channel that all copies of a reply share, and
 * answers with an error for a call nobody answered.
 */
#include "platform/shell/command_call.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace calyvane::shell {

Reply::Reply(Sink sink, std::string what)
    : channel_(std::make_shared<Channel>()) {
  channel_->sink = std::move(sink);
  channel_->what = std::move(what);
}

bool Reply::send(CommandAnswer answer) const {
  if (!channel_) return false;
  // The exchange lets one of several racing threads through. The flag is set before the sink runs,
  // so a sink that throws still counts as sent and is not tried again.
  if (channel_->sent.exchange(true)) return false;
  try {
    if (channel_->sink) channel_->sink(std::move(answer));
  } catch (const std::exception& e) {
    log::error("SHELL", "reply sink failed", {{"call", channel_->what}, {"error", e.what()}});
  } catch (...) {
    log::error("SHELL", "reply sink failed", {{"call", channel_->what}});
  }
  return true;
}

bool Reply::sent() const { return channel_ && channel_->sent.load(); }

Reply::Channel::~Channel() {
  // Runs on whichever thread drops the last copy.
  if (sent.exchange(true) || !sink) return;
  try {
    sink(CommandAnswer::failure_text(fmt::format("command {} ended without an answer", what)));
  } catch (...) {
    // Nothing may escape a destructor; the page's call is lost either way.
  }
}

}  // namespace calyvane::shell

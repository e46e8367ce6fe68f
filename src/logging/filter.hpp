#pragma once
// The facility's filter: a list of directives, each naming a target and the
// most verbose level let through for it, plus a default for every other
// target. Text form, comma-separated:
//   "info"              default level
//   "MPV=debug"         target MPV (and its sub-targets "MPV::...") at debug
//   "MPV"               target MPV at every level
//   "HTTP_CLIENT=off"   nothing from that target
// Levels: off, error, warn, info, debug, trace (any letter case). Without a
// bare level the default is error. The most specific matching target wins.
// An empty text is a filter without directives (errors only).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "logging/log.hpp"

namespace calyvane::log {

class Filter {
 public:
  // Parses the directive text; any rejected directive rejects the whole text
  // with a message naming it.
  static Result<Filter> parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const {
    if (static_cast<int>(level) > max_level_) return false;
    return static_cast<int>(level) <= level_for(target);
  }
  // The most verbose level any target may log at (-1: nothing at all).
  int max_level() const { return max_level_; }
  const std::string& text() const { return text_; }

 private:
  struct Directive {
    std::string target;
    int level;  // -1 for off, else a Level value
  };
  int level_for(std::string_view target) const;

  std::string text_;
  std::vector<Directive> directives_;  // longest target first
  int default_level_ = static_cast<int>(Level::Error);
  int max_level_ = static_cast<int>(Level::Error);
};

// Replaces the process-wide filter; every event from then on is judged by
// the new one. The check on the logging path never takes a lock; the
// replaced filter is freed as soon as no check in progress can still be
// reading it (the call waits for those, which takes a few instructions).
void replace_filter(Filter filter);

// The text of the filter in force.
std::string current_filter_text();

// The most verbose level the filter in force lets through for any target
// (-1: nothing at all).
int current_max_level();

// How many replaced filters have been freed so far (for tests).
std::uint64_t replaced_filters_freed();

}  // namespace calyvane::log

#pragma once
// The typed failure of a catalog source and the message the user sees for it.
#include <cstdint>
#include <string>
#include <variant>

namespace calyvane {

struct SourceError {
  enum class Kind {
    Http,
    Parse,
    ElementNotFound,
    RateLimited,
    InvalidUrl,
    AllSelectorsFailed,
    SourceUnavailable,
    NotFound,
    Timeout,
    Unknown,
  };
  Kind kind = Kind::Unknown;
  // The text, selector, source name or id, depending on the kind.
  std::string text;
  // Seconds to wait, for RateLimited.
  std::uint64_t retry_after = 0;

  static SourceError http(std::string t) { return {Kind::Http, std::move(t), 0}; }
  static SourceError parse(std::string t) { return {Kind::Parse, std::move(t), 0}; }
  static SourceError element_not_found(std::string selector) { return {Kind::ElementNotFound, std::move(selector), 0}; }
  static SourceError rate_limited(std::uint64_t seconds) { return {Kind::RateLimited, {}, seconds}; }
  static SourceError invalid_url(std::string t) { return {Kind::InvalidUrl, std::move(t), 0}; }
  static SourceError all_selectors_failed(std::string source) { return {Kind::AllSelectorsFailed, std::move(source), 0}; }
  static SourceError source_unavailable(std::string t) { return {Kind::SourceUnavailable, std::move(t), 0}; }
  static SourceError not_found(std::string id) { return {Kind::NotFound, std::move(id), 0}; }
  static SourceError timeout() { return {Kind::Timeout, {}, 0}; }
  static SourceError unknown(std::string t) { return {Kind::Unknown, std::move(t), 0}; }
};

// What the user is shown for a source failure.
std::string source_error_message(const SourceError& e);
// The text log lines carry ("Rate limited - retry after 30s").
std::string source_error_display(const SourceError& e);
// The structural form (`RateLimited { retry_after: 30 }`, `Http("...")`).
std::string source_error_debug(const SourceError& e);

}  // namespace calyvane

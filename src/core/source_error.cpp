/*
 * Turns one SourceError into three texts: a friendly sentence, a log line and a structural form.
 * Each function switches over the kind and reads `text` or `retry_after` as that kind uses them.
 * The switches have no default, so a compiler can warn when a new kind lacks a case, and the
 * return after each one covers a value outside the enumeration.
 */
#include "core/source_error.hpp"

#include <fmt/format.h>

namespace calyvane {

// Several kinds leave out `text`, such as the selector or the parser's detail, which only the
// other two forms carry. Unknown passes its text on unchanged, so an empty one gives an empty
// message.
std::string source_error_message(const SourceError& e) {
  using K = SourceError::Kind;
  switch (e.kind) {
    case K::Http: return "Network error: " + e.text;
    case K::Parse: return "Failed to parse response from source";
    case K::ElementNotFound: return "Source structure changed - please update the app";
    case K::RateLimited: return fmt::format("Too many requests - please wait {} seconds", e.retry_after);
    case K::InvalidUrl: return "Invalid URL provided";
    case K::AllSelectorsFailed: return "Unable to fetch from " + e.text + " - source may have changed";
    case K::SourceUnavailable: return e.text + " is currently unavailable";
    case K::NotFound: return "Wallpaper not found";
    case K::Timeout: return "Request timed out - please try again";
    case K::Unknown: return e.text;
  }
  return e.text;
}

// Keeps the detail the user's message leaves out. Timeout has no text to add, and RateLimited uses
// only its seconds.
std::string source_error_display(const SourceError& e) {
  using K = SourceError::Kind;
  switch (e.kind) {
    case K::Http: return "HTTP error: " + e.text;
    case K::Parse: return "Parsing failed: " + e.text;
    case K::ElementNotFound: return "Element not found: " + e.text;
    case K::RateLimited: return fmt::format("Rate limited - retry after {}s", e.retry_after);
    case K::InvalidUrl: return "Invalid URL: " + e.text;
    case K::AllSelectorsFailed: return "All selectors failed for " + e.text;
    case K::SourceUnavailable: return "Source unavailable: " + e.text;
    case K::NotFound: return "Wallpaper not found: " + e.text;
    case K::Timeout: return "Request timeout";
    case K::Unknown: return "Unknown error: " + e.text;
  }
  return e.text;
}

namespace {

// A text in the quoted, escaped form of the structural representation.
std::string debug_quoted(std::string_view s) {
  // Quotes and backslashes are escaped so the closing quote stays unambiguous, and line breaks so
  // the result stays on one line.
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Kinds with a named field print it in braces, the others in parentheses, and Timeout prints its
// bare name.
std::string source_error_debug(const SourceError& e) {
  using K = SourceError::Kind;
  switch (e.kind) {
    case K::Http: return "Http(" + debug_quoted(e.text) + ")";
    case K::Parse: return "Parse(" + debug_quoted(e.text) + ")";
    case K::ElementNotFound: return "ElementNotFound { selector: " + debug_quoted(e.text) + " }";
    case K::RateLimited: return fmt::format("RateLimited {{ retry_after: {} }}", e.retry_after);
    case K::InvalidUrl: return "InvalidUrl(" + debug_quoted(e.text) + ")";
    case K::AllSelectorsFailed: return "AllSelectorsFailed { source_name: " + debug_quoted(e.text) + " }";
    case K::SourceUnavailable: return "SourceUnavailable(" + debug_quoted(e.text) + ")";
    case K::NotFound: return "NotFound { id: " + debug_quoted(e.text) + " }";
    case K::Timeout: return "Timeout";
    case K::Unknown: return "Unknown(" + debug_quoted(e.text) + ")";
  }
  return e.text;
}

}  // namespace calyvane

#include "core/source_error.hpp"

#include <fmt/format.h>

namespace calyvane {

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

}  // namespace calyvane

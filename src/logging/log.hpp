#pragma once
// The structured logging facility every part of the native side uses:
// events with a target, a level, a message and ordered key=value fields.
//
//   log::info("MPV", "launched player");
//   log::warn("WALLPAPER", "attach failed", {{"hwnd", hwnd}, {"attempt", n}});
//   log::infof("STARTUP", "Step {}/7", 3);
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace calyvane::log {

enum class Level : int { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

struct Field {
  std::string key;
  std::string value;

  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(v) {}
  template <typename T>
    requires(!std::is_convertible_v<T, std::string_view>)
  Field(std::string k, const T& v) : key(std::move(k)), value(fmt::to_string(v)) {}
};
using Fields = std::vector<Field>;

// Our own targets for the messages of the libraries behind HTML parsing, CSS
// selector matching and the HTTP client; the default filter holds them at warn.
inline constexpr std::string_view kHtmlParserTarget = "HTML_PARSER";
inline constexpr std::string_view kCssSelectorTarget = "CSS_SELECTOR";
inline constexpr std::string_view kHttpClientTarget = "HTTP_CLIENT";

// One event as a layer receives it: the message and the fields in the order
// the caller gave them.
struct Event {
  Level level;
  std::string_view target;
  const std::string& message;
  const Fields& fields;
};

// Receives every event that passes the filter, on the thread that logged it,
// possibly on several threads at once and re-entrantly (an event logged
// while handling another).
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const Event& event) = 0;
};

// Installs the layer process-wide; nullptr puts back the plain standard-error
// writer used before logging starts. The previous layer is returned.
std::shared_ptr<Layer> install_layer(std::shared_ptr<Layer> layer);

// True when an event of this level and target passes the current filter
// (see logging/filter.hpp; the filter starts as "info").
bool enabled(Level level, std::string_view target);

// Sends one event through the filter to the installed layer.
void emit(Level level, std::string_view target, std::string message, Fields fields = {});

inline void error(std::string_view t, std::string m, Fields f = {}) { emit(Level::Error, t, std::move(m), std::move(f)); }
inline void warn(std::string_view t, std::string m, Fields f = {}) { emit(Level::Warn, t, std::move(m), std::move(f)); }
inline void info(std::string_view t, std::string m, Fields f = {}) { emit(Level::Info, t, std::move(m), std::move(f)); }
inline void debug(std::string_view t, std::string m, Fields f = {}) { emit(Level::Debug, t, std::move(m), std::move(f)); }
inline void trace(std::string_view t, std::string m, Fields f = {}) { emit(Level::Trace, t, std::move(m), std::move(f)); }

// Formatting variants; the text is only built when the event passes the filter.
#define CALYVANE_LOG_FMT_FN(name, lvl)                                                     \
  template <typename... A>                                                                 \
  void name(std::string_view t, fmt::format_string<A...> f, A&&... a) {                   \
    if (enabled(Level::lvl, t)) emit(Level::lvl, t, fmt::format(f, std::forward<A>(a)...)); \
  }
CALYVANE_LOG_FMT_FN(errorf, Error)
CALYVANE_LOG_FMT_FN(warnf, Warn)
CALYVANE_LOG_FMT_FN(infof, Info)
CALYVANE_LOG_FMT_FN(debugf, Debug)
CALYVANE_LOG_FMT_FN(tracef, Trace)
#undef CALYVANE_LOG_FMT_FN

}  // namespace calyvane::log

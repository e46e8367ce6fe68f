#pragma once
// The one error value of the native side. Every command and service returns
// either its result or an AppError; its text is what a failed command answers.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/source_error.hpp"

namespace calyvane {

class AppError {
 public:
  // A plain or coded message ("[E_CODE] detail").
  struct Message {
    std::string text;
  };
  // An operating-system I/O failure; `what` is its own text.
  struct Io {
    std::error_code code;
    std::string what;
  };
  // A failure of the JSON reader or writer; `what` is its own text.
  struct Json {
    std::string what;
  };
  using Variant = std::variant<Message, SourceError, Io, Json>;

  AppError(Message m) : v_(std::move(m)) {}
  AppError(SourceError s) : v_(std::move(s)) {}
  AppError(Io io) : v_(std::move(io)) {}
  AppError(Json j) : v_(std::move(j)) {}

  // "[CODE] detail", or "[CODE]" when the detail is empty. The detail is
  // used as given, not trimmed.
  static AppError coded(std::string_view code, std::string_view detail);
  static AppError coded(std::string_view code, std::string&& detail);
  static AppError coded(std::string_view code, const std::string& detail) {
    return coded(code, std::string_view(detail));
  }
  static AppError coded(std::string_view code, const char* detail) { return coded(code, std::string_view(detail)); }
  static AppError from_io(std::error_code ec, std::string what = {});
  static AppError from_json(const std::exception& e);

  // The text the user (and the front end) sees.
  std::string text() const;
  const Variant& value() const { return v_; }
  bool is_message() const { return std::holds_alternative<Message>(v_); }

 private:
  Variant v_;
};

AppError error_from_message(std::string_view text);

// The error as it leaves the native side: a JSON string holding its text.
nlohmann::json serialize_app_error(const AppError& e);

template <typename T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }
inline std::unexpected<AppError> fail_coded(std::string_view code, std::string_view detail) {
  return std::unexpected<AppError>(AppError::coded(code, detail));
}
inline std::unexpected<AppError> fail_message(std::string_view text) {
  return std::unexpected<AppError>(error_from_message(text));
}

}  // namespace calyvane

// Early return on failure: `CALYVANE_TRY(auto x, expr);` or `CALYVANE_TRY_VOID(expr);`
#define CALYVANE_CONCAT_INNER(a, b) a##b
#define CALYVANE_CONCAT(a, b) CALYVANE_CONCAT_INNER(a, b)
#define CALYVANE_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                       \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define CALYVANE_TRY(decl, expr) CALYVANE_TRY_IMPL(CALYVANE_CONCAT(calyvane_try_, __LINE__), decl, expr)
#define CALYVANE_TRY_VOID(expr)                                            \
  do {                                                                     \
    auto calyvane_try_v = (expr);                                          \
    if (!calyvane_try_v) return std::unexpected(std::move(calyvane_try_v).error()); \
  } while (0)

/*
 * Builds AppError values and gives back their text. The factories settle the wording when the
 * error is made, so text() returns a stored string, except for a SourceError, whose message is
 * worked out on each call.
 */
#include "core/error.hpp"

#include <nlohmann/json.hpp>

namespace calyvane {

namespace {
std::string coded_text(std::string_view code, std::string_view detail) {
  std::string t;
  // The 3 is for the two brackets and the space.
  t.reserve(code.size() + detail.size() + 3);
  t += '[';
  t += code;
  t += ']';
  if (!detail.empty()) {
    t += ' ';
    t += detail;
  }
  return t;
}
}  // namespace

AppError AppError::coded(std::string_view code, std::string_view detail) {
  return AppError(Message{coded_text(code, detail)});
}

AppError AppError::coded(std::string_view code, std::string&& detail) {
  // Takes the string over, so the caller's is left moved-from.
  std::string owned = std::move(detail);
  return AppError(Message{coded_text(code, owned)});
}

AppError AppError::from_io(std::error_code ec, std::string what) {
  // An explicit `what` wins; the code's own message only fills an empty one.
  if (what.empty()) what = ec.message();
  return AppError(Io{ec, std::move(what)});
}

AppError AppError::from_json(const std::exception& e) { return AppError(Json{e.what()}); }

std::string AppError::text() const {
  // One overload for each alternative: std::visit will not compile if a new one is left without.
  struct Visitor {
    std::string operator()(const Message& m) const { return m.text; }
    std::string operator()(const SourceError& s) const { return source_error_message(s); }
    std::string operator()(const Io& io) const { return io.what; }
    std::string operator()(const Json& j) const { return j.what; }
  };
  return std::visit(Visitor{}, v_);
}

AppError error_from_message(std::string_view text) { return AppError(AppError::Message{std::string(text)}); }

nlohmann::json serialize_app_error(const AppError& e) { return nlohmann::json(e.text()); }

}  // namespace calyvane

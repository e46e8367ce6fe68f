// Fuzzes the reader of the settings file: any bytes must give a settings
// object or a reason, without crashing, whatever the nesting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!calyvane::settings_text_problem(text, &settings)) {
    // What the store does with an accepted file: copy a value, write it out.
    nlohmann::json copy = settings;
    (void)copy.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}

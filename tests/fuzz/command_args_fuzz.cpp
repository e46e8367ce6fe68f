// Fuzzes the conversion of a page call's arguments (see command_args_entry.cpp).
#include <cstddef>
#include <cstdint>

extern "C" int calyvane_fuzz_command_args(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return calyvane_fuzz_command_args(data, size);
}

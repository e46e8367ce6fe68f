/*
 * Makes random version-4 UUID text and checks text for the same shape. What new_uuid_v4 returns
 * passes is_uuid_text.
 */
#include "core/uuid.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace calyvane {

std::string new_uuid_v4() {
  static std::mutex mu;
  static std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  {
    // The random device is shared by all callers, so threads take turns drawing from it.
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      const std::uint32_t r = device();
      for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
  }
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B; byte 8 gets the variant
  // bits 10, so 0xFF turns into 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace calyvane

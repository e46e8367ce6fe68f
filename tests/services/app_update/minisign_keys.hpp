#pragma once
// Key pairs and signatures made by the `minisign` tool in a temporary
// folder, for the update tests.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <sodium.h>

#include "support/temp_dir.hpp"

namespace calyvane::testing {

// Standard Base64 with padding, the wrapping the keys and signatures travel in.
inline std::string base64(std::string_view s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class MinisignKeys {
 public:
  explicit MinisignKeys(const std::filesystem::path& dir, std::string name = "key")
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".sec")) {
    run(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null", pub_.string(), sec_.string()));
  }
  // The whole public key file, as the application's configuration holds it
  // (before its base64 wrapping).
  std::string public_file() const { return read_text(pub_); }

  // Signs `file` and answers the ".minisig" text.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
    auto sig = file.string() + ".minisig";
    run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null", legacy ? "-l" : "", sec_.string(),
                    file.string(), sig, trusted_comment));
    return read_text(sig);
  }

 private:
  static void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  }
  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

}  // namespace calyvane::testing

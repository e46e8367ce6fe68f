#pragma once
// Builds a ZIP archive in memory, entry by entry, every entry compressed
// with Deflate. The bytes are then the caller's to write (safely) to disk.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct archive;

namespace calyvane {

class ZipWriter {
 public:
  static Result<ZipWriter> create();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds one file entry; `name` uses forward slashes. A refused entry fails
  // with "zip entry {name}: {reason}".
  Result<void> add(std::string_view name, std::string_view content, std::time_t modified);

  // Writes the central directory and answers the archive's bytes; fails
  // with "zip finish: {reason}".
  Result<std::string> finish();

 private:
  ZipWriter() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace calyvane

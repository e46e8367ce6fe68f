#pragma once
// Reads a small file again only when it may have changed since the last
// read, for a loop that looks at the same file every few seconds: a look at
// an unchanged file costs one stat instead of an open, a read and a parse.
//
// The file counts as unchanged when its stamp (platform/files) equals the
// one of the last read and that stamp had settled: its modification and
// change times lay at least kSettleTime before the look that read it. A
// younger stamp is not trusted, since a second write within the file
// system's timestamp granularity could leave every field of it as it was;
// such a file is read again at every look until it has settled.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace calyvane::platform {

class ChangedFileReader {
 public:
  static constexpr std::chrono::seconds kSettleTime{2};

  // The file's content when it may differ from what the last read saw; none
  // when it is unchanged since then, missing or unreadable (a file that
  // comes back is read again). `now_ns`: the system time of the look, in
  // nanoseconds since the Unix epoch.
  std::optional<std::string> read_if_changed(const std::filesystem::path& path, std::int64_t now_ns);

 private:
  std::filesystem::path path_;
  std::optional<FileStamp> stamp_;  // of the last read, once it had settled
};

}  // namespace calyvane::platform

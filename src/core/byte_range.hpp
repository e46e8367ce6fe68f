#pragma once
// The answer to an HTTP Range request for a file of known size. A media
// element asks for byte ranges ("bytes=0-", "bytes=1000-", "bytes=-500")
// and refuses a source whose server cannot give them, so the local file
// scheme answers them the way an HTTP server does: 206 with the range, 416
// when the range starts past the end, and the whole file (200) for a
// header it cannot read or a request for several ranges at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calyvane {

struct ByteRangeAnswer {
  int status = 200;           // 200, 206 or 416
  std::uint64_t offset = 0;   // the first byte sent
  std::uint64_t length = 0;   // the number of bytes sent (0 for 416)
  std::string content_range;  // "bytes a-b/size" for 206, "bytes */size" for 416, else empty
};

// `range` is the request's Range header, absent when it sent none.
ByteRangeAnswer answer_byte_range(std::optional<std::string_view> range, std::uint64_t size);

}  // namespace calyvane

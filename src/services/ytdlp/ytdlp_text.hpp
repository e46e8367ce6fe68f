#pragma once
// Text as yt-dlp and the helper programs hand it over: bytes that are meant
// to be UTF-8 but are not guaranteed to be.
#include <string>
#include <string_view>
#include <vector>

namespace calyvane {

// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

// Lines ending at "\n", a "\r" before it dropped. A text ending in "\n" has
// no empty last line; the empty text has no lines.
std::vector<std::string> split_output_lines(std::string_view text);

// Without surrounding ASCII white space.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace calyvane

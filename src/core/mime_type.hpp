#pragma once
// The media type of a file by its extension: the pages the program carries
// and the local files a page may show (a video element checks the type
// before it plays).
#include <string_view>

namespace calyvane {

// The media type by file extension, capitals allowed
// ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

}  // namespace calyvane

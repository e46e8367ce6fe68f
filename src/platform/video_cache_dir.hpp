#pragma once
// Where the online-video cache keeps its files.
#include <filesystem>

#include "platform/data_dirs.hpp"

namespace calyvane {

// Override/cache/video_cache, or LocalAppData/Calyvane/video_cache (the
// current folder in place of an unknown LocalAppData).
std::filesystem::path online_video_cache_dir(const EnvLookup& env = platform::process_env);

}  // namespace calyvane

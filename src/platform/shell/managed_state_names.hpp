#pragma once
// The names under which the managed state objects of the command table are
// registered (each type declares `static constexpr std::string_view
// kManagedStateName` with its name here), so the table can check that an
// entry's state exists before its handler runs.
#include <string_view>

namespace calyvane::app::state_names {

inline constexpr std::string_view kLogManager = "LogManager";
inline constexpr std::string_view kLogFilterHandle = "LogFilterHandle";
inline constexpr std::string_view kMpvState = "MpvState";
inline constexpr std::string_view kLocalVideosState = "LocalVideosState";
inline constexpr std::string_view kSettingsWindowUiState = "SettingsWindowUiState";
inline constexpr std::string_view kCleanupCoordinator = "CleanupCoordinator";
inline constexpr std::string_view kCatalogState = "CatalogState";
inline constexpr std::string_view kYouTubeState = "YouTubeState";
inline constexpr std::string_view kVideoState = "VideoState";

}  // namespace calyvane::app::state_names

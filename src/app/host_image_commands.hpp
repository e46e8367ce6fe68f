#pragma once
// The command bodies the command table holds for the images the
// wallpaper hosts store: the seed thumbnails (one "<seed>.jpg" per seed in
// the `seed_thumbs` folder of the local data root) and the saved frames
// ("calyvane-....png" in the pictures root).
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/shell/shell.hpp"

namespace calyvane::app {

inline constexpr std::string_view kSeedThumbsFolder = "seed_thumbs";

// Creates the pictures root when missing and shows it in the file browser;
// "Pictures folder not found" when it is unknown.
Result<nlohmann::json> open_frames_folder(shell::Shell& app);

// Prunes the thumbnail folder to its cap, then answers an object mapping
// each seed to the absolute path of its thumbnail of this application
// version, "<seed>.<version with _ for .>.jpg" (empty without a folder).
Result<nlohmann::json> list_seed_thumbs(shell::Shell& app);

// {path, mtime_ms} of the newest saved frame, or null when the pictures
// root is unknown or holds none.
Result<nlohmann::json> latest_saved_frame(shell::Shell& app);

}  // namespace calyvane::app

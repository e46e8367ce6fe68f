#pragma once
// The player commands of the front end. Control commands without a running
// player do nothing and succeed; the playback query never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "services/mpv/mpv_state.hpp"

namespace calyvane::commands {

inline constexpr std::chrono::seconds kVersionLimit{10};

// The check of a source named by the front end, before it reaches the
// player's command line: the accepted source, or E_SRC_REJECTED.
Result<std::string> check_player_source(std::string_view video_path);

Result<nlohmann::json> mpv_launch(mpv::MpvState& state, std::string_view video_path,
                                  std::optional<std::int64_t> worker_hwnd, std::optional<std::string> quality);
Result<nlohmann::json> mpv_stop(mpv::MpvState& state);
Result<nlohmann::json> mpv_pause(mpv::MpvState& state);
Result<nlohmann::json> mpv_resume(mpv::MpvState& state);
Result<nlohmann::json> mpv_seek(mpv::MpvState& state, double seconds);
Result<nlohmann::json> mpv_set_volume(mpv::MpvState& state, std::uint8_t volume);
Result<nlohmann::json> mpv_set_mute(mpv::MpvState& state, bool muted);
Result<nlohmann::json> mpv_set_loop(mpv::MpvState& state, bool loop_enabled);
// {running, paused, position, duration, ended}.
nlohmann::json mpv_get_playback(mpv::MpvState& state);
Result<nlohmann::json> mpv_get_version();
nlohmann::json mpv_check_available();

}  // namespace calyvane::commands

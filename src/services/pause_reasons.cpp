/*
 * Keeps a process-wide set of bits and turns its changes into pause and resume lines for the
 * player. A change goes into the atomic set first, and the player is called only when the sets
 * before and after differ. Changing, toggling or restoring a bit directly leaves the player alone;
 * only set_pause_reason goes on to it.
 */
#include "services/pause_reasons.hpp"

#include <atomic>

#include "logging/log.hpp"
#include "platform/shell/shell.hpp"
#include "services/mpv/mpv_channel.hpp"
#include "services/mpv/mpv_state.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane::services {

namespace {

std::atomic<std::uint32_t>& reasons() {
  static std::atomic<std::uint32_t> set{0};
  return set;
}

// The scene object's field, when the store opens and holds one.
std::optional<nlohmann::json> scene_field(std::string_view name) {
  // A store that does not open, a scene that is not an object and a missing field all give
  // nullopt.
  auto store = open_settings_store();
  if (!store) return std::nullopt;
  auto scene = (*store)->get("scene");
  if (!scene || !scene->is_object()) return std::nullopt;
  auto it = scene->find(name);
  if (it == scene->end()) return std::nullopt;
  return *it;
}

mpv::MpvState* player_of(shell::Shell& shell) { return shell.state().try_get<mpv::MpvState>().get(); }

}  // namespace

std::uint32_t pause_reasons() { return reasons().load(); }

std::uint32_t change_pause_reason(std::uint32_t reason, bool active) {
  return active ? reasons().fetch_or(reason) : reasons().fetch_and(~reason);
}

// fetch_xor answers the set before the flip: toggling 8 in a set of 8 leaves 0 and answers false.
bool toggle_pause_reason(std::uint32_t reason) { return (reasons().fetch_xor(reason) & reason) == 0; }

bool read_cover_pauses() {
  auto policy = scene_field("pausePolicy");
  return !(policy && policy->is_string() && policy->get_ref<const std::string&>() == "keep");
}

void set_pause_reason(mpv::MpvState* player, std::uint32_t reason, bool active) {
  // Only adding is refused, so a covered bit set before the policy became "keep" can still be
  // removed.
  if (active && reason == kPauseCovered && !read_cover_pauses()) return;
  const auto before = change_pause_reason(reason, active);
  // Worked out from the atomic step's answer, since another thread may have changed the set again
  // by now. Removing 1 from 5 leaves 4, which still pauses; only 0 resumes.
  const auto after = active ? (before | reason) : (before & ~reason);
  if (after == before) return;
  apply_fullscreen_video_pause(player, after != 0);
}

void set_pause_reason(shell::Shell& shell, std::uint32_t reason, bool active) {
  set_pause_reason(player_of(shell), reason, active);
}

void apply_fullscreen_video_pause(mpv::MpvState* player, bool pause) {
  if (!player) return;
  // The line goes out without the player state's lock held: a player that
  // stops reading holds up this pause no longer than the send's deadline.
  if (pause) {
    auto r = mpv::control_player(
        *player, mpv::pause_line(true),
        [player](mpv::MpvProcess& record) {
          record.paused = true;
          player->overlay_paused.store(true);
        },
        [](const mpv::MpvProcess& record) { return !record.paused; });  // the user's pause is not taken over
    if (!r) {
      log::debugf(kPauseTarget, "MPV pause failed: {}", r.error().text());
    } else if (*r) {
      log::info(kPauseTarget, "Wallpaper video paused (fullscreen overlay)");
    }
    return;
  }
  // The exchange reads and clears the mark in one step, so two resumes cannot both claim the same
  // pause.
  auto r = mpv::control_player(
      *player, mpv::pause_line(false), [](mpv::MpvProcess& record) { record.paused = false; },
      [player](const mpv::MpvProcess&) { return player->overlay_paused.exchange(false); });
  if (!r) {
    log::debugf(kPauseTarget, "MPV resume failed: {}", r.error().text());
  } else if (*r) {
    log::info(kPauseTarget, "Wallpaper video resumed (fullscreen overlay)");
  }
}

void apply_fullscreen_video_pause(shell::Shell& shell, bool pause) { apply_fullscreen_video_pause(player_of(shell), pause); }

void restore_user_pause() {
  auto paused = scene_field("userPaused");
  if (!paused || !paused->is_boolean() || !paused->get<bool>()) return;
  // Only the set changes here; a player learns of it through the callback wired below.
  change_pause_reason(kPauseUser, true);
  log::info(kPauseTarget, "Restored user pause from settings");
}

void connect_player_to_pause_reasons(mpv::MpvState& player) {
  player.pause_reasons_active = [] { return pause_reasons() != 0; };
}

}  // namespace calyvane::services

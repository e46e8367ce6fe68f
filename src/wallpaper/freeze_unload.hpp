#pragma once
// Unloading the wallpaper hosts for a fullscreen application behind freeze
// frames, and loading them again when it has gone.
//
// The sequence waits for the pages to capture their pictures, puts the
// frames on the desktop, and ends the hosts; before each step it checks
// again that the covering application is still there. The reload restarts
// the hosts and lifts the frames.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "wallpaper/freeze_frame.hpp"
#include "desktop/fullscreen_kind.hpp"
#include "wallpaper/host_supervisor.hpp"

namespace calyvane::wallpaper {

inline constexpr Clock::Duration kFreezeInitialWait{5000};
inline constexpr Clock::Duration kFreezeFrameDeadline{3000};
inline constexpr Clock::Duration kFreezeFramePoll{100};
inline constexpr Clock::Duration kFreezeSettleWait{250};

struct FreezeUnloadEnv {
  FreezeFrames frames;
  // What covers the desktop now; none when nothing does.
  std::function<std::optional<FullscreenKind>()> detect;
  Clock* clock = nullptr;
  // unload_hosts_for_fullscreen of the running supervisor.
  std::function<void()> unload_hosts;
};

// The whole sequence for one covering application under policy `policy`.
void freeze_and_unload(const FreezeUnloadEnv& env, const std::string& policy);

// Under the supervisor: ends every host and keeps them ended, unless that
// was done already. `on_pass` gets the pass's result once the lock is
// released ("wallpaper-host-failed").
void unload_hosts_for_fullscreen(WallpaperHost& hosts, const std::function<void(const HostPassResult&)>& on_pass);

// When the hosts were unloaded: loads them again (crash-loop guard reset)
// and lifts the freeze frame; otherwise nothing.
void reload_hosts_after_fullscreen(WallpaperHost& hosts, const std::function<void(const HostPassResult&)>& on_pass,
                                   const FreezeFrames& frames);

}  // namespace calyvane::wallpaper

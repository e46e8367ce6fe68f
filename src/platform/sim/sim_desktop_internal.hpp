#pragma once
// What the files of SimDesktop share and nobody outside them needs: the lock
// every port method takes. It is recursive because window procedures, run
// under it, call back into the port.
#include <mutex>

#include "platform/sim/sim_desktop.hpp"

#define SIM_LOCK std::lock_guard<std::recursive_mutex> sim_lock_(mu_)

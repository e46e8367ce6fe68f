/*
 * Makes seeds for the space scene and decides when to roll a new one. roll_new_universe hashes the
 * time, process id and a counter into a seed and stores it in the settings. SpaceRotationLoop runs
 * a thread that wakes once per kRotationTick and calls the ticker, which rereads the settings each
 * time and rolls when its countdown has run out. The ticker belongs to that thread alone, so its
 * state needs no lock.
 */
#include "services/space_rotation.hpp"

#include <array>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"
#include "settings/store_helpers.hpp"

namespace calyvane {

namespace {

constexpr std::string_view kSpaceRotationLog = "SCENE";

// b must lie between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(const unsigned char* data, std::size_t size) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  auto block = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  const std::size_t full = size / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Assembles the bytes in little-endian order whatever the machine's own order, so equal input
    // gives equal seeds everywhere.
    for (int k = 7; k >= 0; --k) m = (m << 8) | data[i + static_cast<std::size_t>(k)];
    block(m);
  }
  // The closing block carries the length in its top byte and up to seven leftover bytes below it.
  // The 24 bytes of universe_seed leave none over, so there it holds only the length.
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
  for (std::size_t k = 0; k < size - full; ++k) last |= static_cast<std::uint64_t>(data[full + k]) << (8 * k);
  block(last);
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Keeps the hash input distinct for rolls of one process that read the same clock value.
std::atomic<std::uint32_t> g_roll_counter{0};

std::uint64_t unix_nanos_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 counts as 0 instead of wrapping to a huge number.
  return ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count());
}

}  // namespace

std::string universe_seed(std::uint64_t unix_nanos, std::uint32_t pid, std::uint32_t counter) {
  std::array<unsigned char, 24> bytes{};
  // The time takes 16 bytes; its upper half stays zero for centuries.
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(unix_nanos >> (8 * i));
  // Bytes 16 to 19 hold the process id and 20 to 23 the counter; moving them would change the seed
  // for the same input.
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(16 + i)] = static_cast<unsigned char>(pid >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(20 + i)] = static_cast<unsigned char>(counter >> (8 * i));
  const auto value = static_cast<std::uint32_t>(siphash13(bytes.data(), bytes.size()));
  return fmt::format("auto-{:08x}", value);
}

Result<void> roll_new_universe() {
  CALYVANE_TRY(auto store, open_settings_store());
  const std::string seed = universe_seed(unix_nanos_now(), static_cast<std::uint32_t>(platform::current_process_id()),
                                         g_roll_counter.fetch_add(1));
  CALYVANE_TRY_VOID(store->update(kSceneKey, [&](std::optional<nlohmann::json> current)
                                                -> Result<std::optional<nlohmann::json>> {
    // A missing scene, or one that is not an object, is replaced by an empty object; otherwise its
    // other members are carried over.
    nlohmann::json scene = current && current->is_object() ? std::move(*current) : nlohmann::json::object();
    scene["seed"] = seed;
    return std::optional<nlohmann::json>(std::move(scene));
  }));
  log::infof(kSpaceRotationLog, "🎲 Rolled new universe seed: {}", seed);
  return {};
}

void SpaceRotationTicker::tick(Clock::TimePoint now) {
  SpaceRotation rotation;
  // If the settings cannot be read, rotation keeps its defaults, which are disabled, so nothing is
  // rolled.
  if (auto r = store_get_or_default<SpaceRotation>(kSpaceRotationKey, SpaceRotation{})) rotation = *r;
  std::string mode = store_get_or_default<std::string>("appMode", "space").value_or("space");
  const bool active = rotation.enabled && mode == "space";
  // The first tick has no previous_ and counts as a change, so the countdown starts there and not
  // at the clock's zero.
  const bool changed = !previous_ || previous_->enabled != rotation.enabled || previous_->hours != rotation.hours ||
                       previous_->mode != mode;
  // While inactive the start moves along with every tick, so time spent outside the space scene
  // never counts and a return begins a full interval.
  if (!active || changed) countdown_start_ = now;
  previous_ = Seen{rotation.enabled, rotation.hours, std::move(mode)};
  // Written as a negated test so that NaN is refused along with zero and negative hours.
  if (!active || !(rotation.hours > 0)) return;
  const double elapsed = std::chrono::duration<double>(now - countdown_start_).count();
  // Half an hour means 1800 seconds; the roll comes at the first tick at or after that.
  if (elapsed < rotation.hours * 3600.0) return;
  if (auto r = roll_(); !r) log::warnf(kSpaceRotationLog, "auto-rotation roll failed: {}", r.error().text());
  // Restarts after a failed roll too, so the next try comes a whole interval later and not at the
  // next tick.
  countdown_start_ = now;
}

SpaceRotationLoop::SpaceRotationLoop(Guard guarded) {
  // thread_ is the last member declared, so mutex_ and wake_ exist before the thread starts using
  // them.
  thread_ = std::jthread([this, guarded = std::move(guarded)](std::stop_token stop) {
    platform::set_current_thread_name("space-rotation");
    guarded([&] {
      SpaceRotationTicker ticker;
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          // The predicate is always false, so a notification alone does not cut the wait short;
          // only the timeout or a stop request ends it.
          wake_.wait_for(lock, stop, kRotationTick, [] { return false; });
        }
        // Tested before the tick, so a stop during the wait never leads to one more roll.
        if (stop.stop_requested()) return;
        ticker.tick(steady_clock().now());
      }
    });
  });
}

SpaceRotationLoop::~SpaceRotationLoop() {
  // Ends the wait at once through the stop token; a tick already running is completed before the
  // join returns.
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

namespace json_read {
ReadResult<SpaceRotation> Reader<SpaceRotation>::read(const nlohmann::json& v) {
  SpaceRotation r;
  const std::array fields = {field("enabled", r.enabled), field("hours", r.hours)};
  // On failure the error is returned in place of r, so a partly filled record never gets out.
  if (auto ok = read_record(v, "SpaceRotation", fields); !ok) return std::unexpected(std::move(ok).error());
  return r;
}
}  // namespace json_read

}  // namespace calyvane

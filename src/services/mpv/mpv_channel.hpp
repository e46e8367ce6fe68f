#pragma once
// The player's JSON control channel: the exact command lines, the one-way
// send, the property query matched by request id, pause and resume, the stop
// sequence (quit, short wait, kill) and the release of a record. Every
// operation takes the record exclusively.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "services/mpv/mpv_process.hpp"

namespace calyvane::mpv {

inline constexpr std::chrono::milliseconds kPropertyLimit{300};
inline constexpr std::chrono::milliseconds kGracefulExitLimit{500};
inline constexpr std::size_t kReadBufferCap = 65536;
inline constexpr std::size_t kReadChunk = 4096;

// The lines, without their line feed.
std::string quit_line();
std::string pause_line(bool paused);
std::string volume_line(unsigned volume);
std::string mute_line(bool muted);
std::string loop_line(bool looping);
std::string seek_line(double seconds);
std::string property_request_line(std::string_view name, std::uint64_t id);
// Seconds as a plain decimal: shortest round-trip form, no exponent, no
// fractional part for whole numbers.
std::string plain_decimal(double value);

Result<void> send_mpv_command(MpvProcess& record, std::string_view command);
// The property's number; none for a slow, silent, closed or failing player.
// Fails only without a channel or when the request cannot be written.
Result<std::optional<double>> get_mpv_property(MpvProcess& record, std::string_view name,
                                               std::chrono::milliseconds limit = kPropertyLimit);
Result<void> pause_mpv(MpvProcess& record);
Result<void> resume_mpv(MpvProcess& record);
// Never fails.
void stop_mpv(MpvProcess& record);
// What discarding a record does: the channel dropped, the process ended.
void release_mpv_process(MpvProcess& record);

}  // namespace calyvane::mpv

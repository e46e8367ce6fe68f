#pragma once
// The player's JSON control channel: the exact command lines, the one-way
// send, the property query matched by request id, pause and resume, the stop
// sequence (quit, short wait, kill) and the release of a record. The record
// operations take the record exclusively; the channel operations work on a
// channel shared with the record, without it.
//
// Every exchange has a deadline that covers waiting for the channel, the
// write and the answer: a player that stops reading (stopped, hung, busy)
// makes an exchange fail or come back empty in time, never hang. What the
// player writes unasked (answers to one-way commands, events) is read and
// dropped before every write, so its side of the socket never fills up.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "services/mpv/mpv_process.hpp"

namespace calyvane::mpv {

inline constexpr std::chrono::milliseconds kPropertyLimit{300};
// How long a one-way command may take to go out, waiting for the channel
// included.
inline constexpr std::chrono::milliseconds kCommandWriteLimit{250};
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

using ChannelDeadline = std::chrono::steady_clock::time_point;

// One command line on a channel, whole, by `deadline`; fails with "Failed to
// write command to MPV pipe: " and the reason.
Result<void> send_on_channel(MpvChannel& channel, std::string_view command, ChannelDeadline deadline);
// One property query on a channel, answered by `deadline`: the number, or
// none for a slow, silent, closed or failing player. Fails only when the
// request cannot be written ("Failed to write get_property to MPV pipe: ").
Result<std::optional<double>> query_on_channel(MpvChannel& channel, std::string_view name, ChannelDeadline deadline);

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

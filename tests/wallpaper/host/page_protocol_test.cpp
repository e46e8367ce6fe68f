// The page's messages to the host: dispatch, the three picture files, and
// the web process failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "wallpaper/host/host_exit.hpp"
#include "wallpaper/host/host_fakes.hpp"

namespace calyvane::wallpaper {
namespace {

namespace fs = std::filesystem;
using host_testing::SessionRig;
using host_testing::has_line;

// An encoder of the test's own, so that decode_base64 isn't checked against itself. "hi" is
// 0x6869, padded to 0x686900; its six-bit groups 26, 6 and 36 give "aGk" and one "=" fills up the
// four.
std::string b64(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes whole groups of three and leaves zero, one or two bytes for the branches below.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte such as 0x89 would otherwise widen to a
    // negative number and spoil the upper bits.
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
  }
  // One byte fills two characters, the second with four zero bits at its end: "h" becomes "aA==".
  if (bytes.size() - i == 1) {
    const std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

// Only the signature is genuine. The files are still saved, so the host judges a picture by its
// first bytes and doesn't decode it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-picture";
const std::string kJpeg = "\xFF\xD8\xFF\xE0-thumb";

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  // With the error code a missing directory gives an empty list instead of an exception.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Base64Test, OnlyCanonicalStandardBase64Decodes) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGkh"), "hi!");
  EXPECT_EQ(decode_base64("aA=="), "h");
  EXPECT_EQ(decode_base64(""), "");
  // Besides missing, misplaced or surplus padding and the URL alphabet's "-" and "_", this refuses
  // leftover bits that aren't zero: "aGl=" and "aB==" would otherwise decode to the same bytes as
  // "aGk=" and "aA==".
  for (std::string_view bad : {"aGk", "aGl=", "aB==", "a===", "aG=k", "aGk-", "aGk_", "aGk=aGk=", " aGk="}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

TEST(PageProtocolTest, DispatchTable) {
  SessionRig rig;
  rig.start();
  auto& s = *rig.session;
  s.on_page_message("__calyvane:alive:");
  s.on_page_message("__calyvane:alive:17");
  s.on_page_message("__calyvane:alive");  // no colon: not a beat
  // The text after the colon doesn't matter for a beat, so the empty one counts too.
  EXPECT_EQ(s.page_beats(), 2u);
  s.on_page_message("__calyvane:log:");
  s.on_page_message("__calyvane:log:engine up");
  s.on_page_message("wallpaper-ready");
  s.on_page_message("__calyvane:booting!");
  // The length of 20 ends the text right after 0xC3, which opens a two-byte character that never
  // follows.
  s.on_page_message(std::string("__calyvane:log:bad \xC3", 20));  // not UTF-8: dropped
  const auto lines = rig.lines();
  EXPECT_TRUE(has_line(lines, "[page] "));
  EXPECT_TRUE(has_line(lines, "[page] engine up"));
  // Two lines, from the empty and the filled log message; the dropped one leaves no trace.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("[page]"); }), 2);
  // "booting!" set no boot flag: the next pause tick is not a re-apply.
  rig.page.take();
  s.update_pause_state();
  EXPECT_TRUE(rig.page.posts.empty());
  s.on_page_message("__calyvane:booting");
  s.update_pause_state();
  // A boot makes the next pause check send its decision again even though it hasn't changed,
  // because the new page doesn't know it.
  EXPECT_EQ(rig.page.take(), std::vector<std::string>{"__calyvane:resume"});
}

TEST(PageProtocolTest, SeedThumbnails) {
  SessionRig rig;
  rig.start();
  auto& s = *rig.session;
  const fs::path dir = rig.files().seed_thumbs;
  fs::create_directories(dir);
  // An older version's picture of the same seed, named as the host will name it: the space, the
  // slash and the é each turn into one underscore.
  std::ofstream(dir / "ab_c__.0_1_0.jpg") << "old version";
  std::ofstream(dir / "other.0_2_8.jpg") << "other seed";
  s.on_page_message("__calyvane:seed-thumb:ab c/é:data:image/jpeg;base64," + b64(kJpeg));
  // Saving replaces the older version's file of this seed and leaves the other seed's file alone.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"ab_c__.0_2_8.jpg", "other.0_2_8.jpg"}));
  EXPECT_TRUE(has_line(rig.lines(), fmt::format("seed-thumb ab_c__: saved ({} bytes, v0_2_8)", kJpeg.size())));

  // Dropped silently: a png, no colon, an empty or too long seed.
  s.on_page_message("__calyvane:seed-thumb:s1:data:image/png;base64," + b64(kPng));
  s.on_page_message("__calyvane:seed-thumb:nocolon");
  s.on_page_message("__calyvane:seed-thumb::data:image/jpeg;base64," + b64(kJpeg));
  s.on_page_message("__calyvane:seed-thumb:" + std::string(65, 's') + ":data:image/jpeg;base64," + b64(kJpeg));
  // Unlike the messages above, this one is saved: dots and slashes become underscores too, so the
  // seed can't lead out of the directory.
  s.on_page_message("__calyvane:seed-thumb:../../x:data:image/jpeg;base64," + b64(kJpeg));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"______x.0_2_8.jpg", "ab_c__.0_2_8.jpg", "other.0_2_8.jpg"}));

  s.on_page_message("__calyvane:seed-thumb:s2:data:image/jpeg;base64,!!!!");
  // One character over the limit is refused by its length, before any decoding.
  s.on_page_message("__calyvane:seed-thumb:s3:data:image/jpeg;base64," + std::string(kMaxB64Len + 1, 'A'));
  // The limit of 2000000 is divisible by four, so this text is valid Base64 and gets as far as the
  // picture check.
  s.on_page_message("__calyvane:seed-thumb:s4:data:image/jpeg;base64," + std::string(kMaxB64Len, 'A'));
  const auto lines = rig.lines();
  EXPECT_TRUE(has_line(lines, "seed-thumb s2: bad base64"));
  EXPECT_TRUE(has_line(lines, "seed-thumb s3: payload too large (2000001)"));
  // Exactly the limit is decoded; zero bytes are no JPEG.
  EXPECT_TRUE(has_line(lines, "seed-thumb s4: not a jpeg image"));
}

TEST(PageProtocolTest, SavedFramesGetFreshNamesAndAreRateLimited) {
  SessionRig rig;
  // Names come from the wall clock, which stays fixed here, while the rate limit runs on the rig's
  // other clock. Later frames therefore meet a name already taken and get -1 and -2.
  rig.wall.set(calyvane::testing::FakeLogClock::local(
      std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{13}},
      std::chrono::hours{23} + std::chrono::minutes{4} + std::chrono::seconds{5}));
  rig.start();
  auto& s = *rig.session;
  const std::string msg = "__calyvane:save-frame:data:image/png;base64," + b64(kPng);
  s.on_page_message(msg);
  s.on_page_message(msg);  // too soon: dropped
  // Exactly the minimum interval is enough for the next frame.
  rig.clock.advance(kFrameMinInterval);
  s.on_page_message(msg);
  rig.clock.advance(kFrameMinInterval);
  s.on_page_message(msg);
  const fs::path pics = *rig.files().pictures;
  // The plain name comes last because "-" sorts before ".".
  EXPECT_EQ(names(pics), (std::vector<std::string>{"calyvane-20261213-230405-1.png", "calyvane-20261213-230405-2.png",
                                                  "calyvane-20261213-230405.png"}));
  const auto lines = rig.lines();
  EXPECT_TRUE(has_line(lines, "save-frame: dropped (one frame per 2000 ms)"));
  EXPECT_TRUE(has_line(lines, fmt::format("save-frame: saved {} ({} bytes)",
                                          (pics / "calyvane-20261213-230405-2.png").string(), kPng.size())));

  rig.clock.advance(kFrameMinInterval);
  // The three bad messages follow each other without any wait, and each reaches its own check: a
  // refused frame doesn't use up the interval.
  s.on_page_message("__calyvane:save-frame:");
  // Valid Base64 for three zero bytes, so only the signature check can refuse it.
  s.on_page_message("__calyvane:save-frame:data:image/png;base64,AAAA");
  s.on_page_message("__calyvane:save-frame:data:image/png;base64,A");
  const auto more = rig.lines();
  EXPECT_TRUE(has_line(more, "save-frame: not a png data url"));
  EXPECT_TRUE(has_line(more, "save-frame: not a png image"));
  EXPECT_TRUE(has_line(more, "save-frame: bad base64"));
  EXPECT_EQ(names(pics).size(), 3u);
}

TEST(PageProtocolTest, FrozenFrameReplacesItsAreasFileWithoutFollowingLinks) {
  SessionRig rig;
  rig.start({-1920, 0, 1920, 1080});
  const fs::path freeze = rig.files().freeze;
  fs::create_directories(freeze);
  // A link planted under the frame's name must be replaced, not written through.
  const fs::path outside = rig.dir.path / "outside.txt";
  std::ofstream(outside) << "keep";
  // The area's key is -1920_0_1920_1080, so the dash in the name is the minus sign of x.
  fs::create_symlink(outside, freeze / "frame-1920_0_1920_1080.png");
  rig.session->on_page_message("__calyvane:frozen-frame:data:image/png;base64," + b64(kPng));
  EXPECT_FALSE(fs::is_symlink(freeze / "frame-1920_0_1920_1080.png"));
  EXPECT_EQ(fs::file_size(freeze / "frame-1920_0_1920_1080.png"), kPng.size());
  std::ifstream in(outside);
  // The link's target must be untouched, which shows that the new file took the link's place.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_TRUE(has_line(rig.lines(), fmt::format("freeze-frame: frame-1920_0_1920_1080.png ({} байт)", kPng.size())));
  EXPECT_EQ(frozen_frame_key({10, -5, 800, 600}), "10_-5_800_600");
}

TEST(PageProtocolTest, RendererGetsOneReloadAndTheBrowserNone) {
  SessionRig rig;
  rig.start();
  auto& s = *rig.session;
  s.on_process_failed(static_cast<int>(WebProcessFailure::GpuExited), true);
  // A failure without a kind is logged as kind 0 but treated as recoverable, whereas a reported
  // kind 0, the browser process, ends the host further down.
  s.on_process_failed(std::nullopt, true);
  EXPECT_TRUE(rig.desktop.exits.empty());
  s.on_process_failed(static_cast<int>(WebProcessFailure::RenderExited), true);
  EXPECT_EQ(rig.page.reloads, 1);
  EXPECT_TRUE(rig.desktop.exits.empty());
  // The one reload is spent, so the same failure now ends the host instead of risking an endless
  // cycle of reloads.
  s.on_process_failed(static_cast<int>(WebProcessFailure::RenderExited), true);
  EXPECT_EQ(rig.desktop.exits, std::vector<int>{kHostExitWebProcess});
  const auto lines = rig.lines();
  EXPECT_TRUE(has_line(lines, "WebView2 process failed (COREWEBVIEW2_PROCESS_FAILED_KIND(6)); recoverable — staying up"));
  EXPECT_TRUE(has_line(lines, "WebView2 process failed (COREWEBVIEW2_PROCESS_FAILED_KIND(0)); recoverable — staying up"));
  EXPECT_TRUE(has_line(lines, "renderer process died - reloading the page in place (watchdog covers a hang)"));
  EXPECT_TRUE(has_line(lines, "FATAL: renderer died AGAIN after an in-place reload (2 strikes); exiting 3763 so the "
                              "supervisor respawns"));

  // A new rig, because both the spent reload and the recorded exits belong to one session.
  SessionRig browser;
  browser.start();
  browser.session->on_process_failed(0, true);
  EXPECT_EQ(browser.desktop.exits, std::vector<int>{kHostExitWebProcess});
  EXPECT_TRUE(has_line(browser.lines(), "FATAL: WebView2 process failed (COREWEBVIEW2_PROCESS_FAILED_KIND(0)); "
                                        "exiting 3763 so the supervisor respawns"));

  SessionRig failing;
  failing.start();
  // When the reload itself fails there is nothing left to wait for, so the first renderer failure
  // already ends the host with the web process code.
  failing.page.reload_error = "gone";
  failing.session->on_process_failed(1, true);
  EXPECT_EQ(failing.desktop.exits, std::vector<int>{kHostExitWebProcess});
  EXPECT_TRUE(has_line(failing.lines(), "in-place Reload failed: gone; exiting"));
}

}  // namespace
}  // namespace calyvane::wallpaper

/*
 * Drives update checks and installs end to end against a scripted HTTP server, with real minisign
 * signatures and real folders in a temporary directory. The fixture's hooks replace the clock, the
 * updater builder, the task spawner and the user-facing outputs with versions that read or record
 * fixture members, so a test steers a run by changing those members between calls. An install test
 * goes in order: make_package builds and signs an archive, serve_manifest publishes its version
 * and signature, check_app_update leaves the update pending in `state`, and install_pending_update
 * downloads it and hands it to the apply hook. The last part feeds handmade tar archives straight
 * to unpack_and_switch.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "services/app_update/app_update.hpp"
#include "services/app_update/install_folder.hpp"
#include "services/app_update/minisign_keys.hpp"
#include "support/http_test_clients.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_dir.hpp"

namespace calyvane::app_update {
namespace {

namespace fs = std::filesystem;
using calyvane::testing::base64;
using calyvane::testing::build_test_client;
using calyvane::testing::for_tests;
using calyvane::testing::LogCapture;
using calyvane::testing::MinisignKeys;
using calyvane::testing::read_text;
using calyvane::testing::Script;
using calyvane::testing::ScriptedHttpServer;
using calyvane::testing::TempDir;
using calyvane::testing::write_text;

// ASSERT_EQ leaves only this function, and only functions returning void may use it. A failed
// command is recorded as a fatal failure, yet the caller carries on.
void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The fake clock's starting point in seconds; stamps and later times in the tests are offsets from
// it.
constexpr std::uint64_t kNow = 1'800'000'000;

// The hooks capture `this` and read members when called, not when set, so assigning `now`, `cap`
// or `store` later takes effect on the next call.
class AppUpdateTest : public ::testing::Test {
 protected:
  AppUpdateTest() : keys(dir.path()) {
    store = SettingsStore::load(dir / "calyvane-settings.json");
    hooks.open_store = [this] { return store; };
    hooks.unix_now = [this] { return now; };
    // Each call counts in `builds`, which the tests use as proof that a check took place. "1.0.0"
    // plays the running version, and the current `cap` goes into every new updater.
    hooks.build_updater = [this]() -> std::expected<Updater, std::string> {
      ++builds;
      UpdaterSettings s{server.url("/download/latest.json"), base64(keys.public_file()), "1.0.0", cap};
      return Updater(s, build_test_client(for_tests(http::scraping_client_config(), nullptr)));
    };
    hooks.emit = [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(event), payload);
    };
    hooks.rebuild_tray_menu = [this] { ++tray_rebuilds; };
    hooks.show_toast = [this](const std::string& title, const std::string& body, bool click) {
      std::lock_guard lock(mu);
      toasts.push_back(fmt::format("{}|{}|{}", title, body, click));
    };
    // Tasks run inline, so an install has finished by the time install_pending_update returns and
    // its results can be checked on the next line.
    hooks.spawn = [](std::function<void()> task) { task(); };
  }

  // The default signature is enough for tests that never download the package. Real ones must be
  // passed base64 encoded, as the manifest carries them.
  void serve_manifest(std::string_view version, std::string_view signature = "x") {
    nlohmann::json m{{"version", version},
                     {"notes", "notes of " + std::string(version)},
                     {"platforms", {{kPlatformKey, {{"url", server.url("/pkg.tar.gz")}, {"signature", signature}}}}}};
    server.route("/download/latest.json", Script::respond(200, m.dump()));
  }

  // A package of the install folder whose binary records that it started;
  // `fill` may add to the folder before it is packed.
  std::string make_package(std::string_view version, std::string_view signed_version,
                           const std::function<void(const fs::path&)>& fill = {}) {
    // The folder is named by version alone, so a second package of the same version also packs
    // whatever the first left there unless the folder is removed in between.
    auto src = dir / fmt::format("src-{}", version);
    fs::create_directories(src / "lib");
    // Runs after `lib` exists, so it may write there, and before the script is written, so it
    // cannot replace the binary.
    if (fill) fill(src);
    // The script writes its version to the path given as its first argument; the apply hook passes
    // the `started` file.
    write_text(src / "calyvane", fmt::format("#!/bin/sh\necho {} > \"$1\"\n", version));
    fs::permissions(src / "calyvane", fs::perms::owner_all);
    // Random bytes do not compress, so the archive stays around 300 kB: far over the 1000-byte cap
    // of one refusal case, far under the default 16 MiB.
    std::string filler(300'000, '\0');
    randombytes_buf(filler.data(), filler.size());
    write_text(src / "lib" / "data.bin", filler);
    auto pkg = dir / fmt::format("pkg-{}.tar.gz", version);
    // With -C and "." the entries are relative to the source folder, so they unpack directly into
    // the version folder with no extra level.
    run(fmt::format("tar -czf '{}' -C '{}' .", pkg.string(), src.string()));
    // Each call overwrites `signature`, so a test that needs two packages must copy the first
    // signature before making the second. The version in the signed comment is what the updater
    // compares with the manifest's.
    signature = keys.sign(pkg, fmt::format("timestamp:1\tfile:pkg.tar.gz\tversion:{}", signed_version));
    return read_text(pkg);
  }

  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (auto& [e, p] : events)
      if (e == "app-update:progress") out.push_back(p);
    return out;
  }

  // Must stay ahead of `keys`, which is built from its path: members are initialised in the order
  // they are declared.
  TempDir dir;
  MinisignKeys keys;
  ScriptedHttpServer server;
  std::shared_ptr<SettingsStore> store;
  UpdateHooks hooks;
  UpdateState state;
  std::uint64_t now = kNow;
  std::uint64_t cap = 16 << 20;
  int builds = 0;
  int tray_rebuilds = 0;
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> toasts;
  std::string signature;
};

TEST_F(AppUpdateTest, PassChecksOnlyWhenTheStoredStampIsADayOld) {
  serve_manifest("1.0.0");
  struct Case {
    const char* name;
    // No value means the key is removed, which is a different case from a stored JSON null.
    std::optional<nlohmann::json> stamp;
    bool checks;
  };
  // The limit is inclusive: 86399 s is one second short and skips, 86400 s checks. For the stamp
  // in the future, a plain unsigned now - stamp would wrap to a huge age and check wrongly. Values
  // that are not whole, non-negative numbers count as no stamp.
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"null", nlohmann::json(nullptr), true},
      {"86399 s old", nlohmann::json(kNow - 86399), false},
      {"86400 s old", nlohmann::json(kNow - 86400), true},
      {"in the future", nlohmann::json(kNow + 5000), false},
      {"text", nlohmann::json("1700000000"), true},
      {"negative", nlohmann::json(-5), true},
      {"fraction", nlohmann::json(1.5), true},
  };
  for (const auto& c : cases) {
    if (c.stamp)
      ASSERT_TRUE(store->set(kLastCheckedKey, *c.stamp));
    else
      ASSERT_TRUE(store->remove(kLastCheckedKey));
    builds = 0;
    run_check_pass(state, hooks);
    EXPECT_EQ(builds, c.checks ? 1 : 0) << c.name;
    auto stored = store->get(kLastCheckedKey);
    if (c.checks) {
      EXPECT_EQ(stored, nlohmann::json(kNow)) << c.name;
      // JSON numbers compare by value whether signed or unsigned, so the equality above would not
      // notice a stamp stored with the wrong type.
      EXPECT_TRUE(stored->is_number_unsigned()) << c.name;
    } else {
      // A skipped pass must not touch the stamp. If it refreshed it, passes six hours apart would
      // keep moving the due time and no check would ever come.
      EXPECT_EQ(stored, c.stamp) << c.name;
    }
  }
  // A clock set back stays skipped until it passes the stamp plus a day.
  ASSERT_TRUE(store->set(kLastCheckedKey, nlohmann::json(kNow + 5000)));
  now = kNow + 5000 + 86400;
  builds = 0;
  run_check_pass(state, hooks);
  EXPECT_EQ(builds, 1);
}

TEST_F(AppUpdateTest, FailedCheckStillRecordsTheAttempt) {
  LogCapture log;
  hooks.build_updater = []() -> std::expected<Updater, std::string> {
    return std::unexpected(std::string("CALYVANE_UPDATE_ENDPOINT: invalid URL"));
  };
  run_check_pass(state, hooks);
  // The stamp is written even though no updater could be built, so a broken setting is tried again
  // after a day and not on every pass.
  EXPECT_EQ(store->get(kLastCheckedKey), nlohmann::json(kNow));
  EXPECT_EQ(log.messages(log::Level::Warn, kLogTarget),
            std::vector<std::string>{"update check failed: CALYVANE_UPDATE_ENDPOINT: invalid URL"});
}

TEST_F(AppUpdateTest, NewVersionIsAnnouncedOnce) {
  LogCapture log;
  ASSERT_TRUE(store->set("ui_language", "en"));
  serve_manifest("1.2.0");
  run_check_pass(state, hooks);
  // Makes the second pass due. Without the extra day the stamp would skip it, and the single
  // announcement would prove nothing.
  now += 86400;
  run_check_pass(state, hooks);
  auto reply = check_app_update(state, hooks);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (nlohmann::json{{"version", "1.2.0"}, {"notes", "notes of 1.2.0"}}));

  EXPECT_EQ(state.pending.version(), "1.2.0");
  EXPECT_EQ(tray_rebuilds, 1);
  EXPECT_EQ(toasts, std::vector<std::string>{"Calyvane update available|Version 1.2.0 — click to install|true"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::string("app-update:available"), nlohmann::json("1.2.0")));
  // Two passes and one direct check each found the version, so three messages are logged although
  // it was announced once.
  EXPECT_EQ(log.messages(log::Level::Info, kLogTarget).size(), 3u);

  // A different version replaces the held one and is announced again.
  serve_manifest("1.3.0");
  now += 86400;
  run_check_pass(state, hooks);
  EXPECT_EQ(state.pending.version(), "1.3.0");
  EXPECT_EQ(tray_rebuilds, 2);
  EXPECT_EQ(toasts.size(), 2u);

  // The same or an older version than the running one is no update.
  serve_manifest("1.0.0");
  // The clock has not moved since the last pass, so the direct check asks the server regardless of
  // the stamp. It answers null, not an error and not the 1.3.0 still pending.
  EXPECT_EQ(check_app_update(state, hooks), nlohmann::json(nullptr));
}

TEST_F(AppUpdateTest, LoopWaitsAMinuteThenSixHours) {
  serve_manifest("1.0.0");
  std::vector<std::chrono::seconds> sleeps;
  // The callback stands in for sleeping and moves the fake clock. It returns true five times,
  // giving five passes, and the sixth call returns false and ends the loop.
  run_update_check_loop(state, hooks, [&](std::chrono::seconds s) {
    sleeps.push_back(s);
    now += static_cast<std::uint64_t>(s.count());
    return sleeps.size() < 6;
  });
  EXPECT_EQ(sleeps.front(), std::chrono::seconds(60));
  // 5 passes 6 h apart: checks at the first and the fifth (24 h later).
  EXPECT_EQ(builds, 2);
}

// Adds an install folder laid out as one folder per version plus a `current` link, and an apply
// hook that really unpacks, switches and starts the new version.
class AppUpdateInstallTest : public AppUpdateTest {
 protected:
  AppUpdateInstallTest() {
    root = dir / "install";
    fs::create_directories(root / "1.0.0");
    write_text(root / "1.0.0" / "calyvane", "old");
    // The target is relative, so current_target(), which reads the link without resolving it,
    // gives just the version name.
    fs::create_directory_symlink("1.0.0", root / "current");
    hooks.apply = [this](const Update& u, const std::string& package) -> std::expected<void, std::string> {
      auto r = unpack_and_switch(root, u.version, package, limits);
      if (!r) return std::unexpected(r.error());
      // Starts the binary through `current`, so this succeeds only if the link was switched and
      // the file kept its execute permission. std::system waits, so `started` is complete on
      // return.
      if (std::system(fmt::format("'{}' '{}'", (root / "current" / "calyvane").string(), (dir / "started").string())
                          .c_str()) != 0)
        return std::unexpected(std::string("new version did not start"));
      return {};
    };
  }
  fs::path current_target() { return fs::read_symlink(root / "current"); }

  fs::path root;
  UnpackLimits limits;
};

TEST_F(AppUpdateInstallTest, InstallsWithProgressSwapsAndStartsTheNewVersion) {
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "Content-Length" : "no length");
    // Both rounds share one install folder, so the second needs a version of its own to show that
    // the link moved again.
    auto version = with_length ? "2.0.0" : "2.1.0";
    auto package = make_package(version, version);
    serve_manifest(version, base64(signature));
    if (with_length)
      server.route("/pkg.tar.gz", Script::respond(200, package));
    else
      server.route("/pkg.tar.gz", Script::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package).close());
    ASSERT_TRUE(check_app_update(state, hooks));
    events.clear();
    // Starts each round with no install marked as running, whatever the previous round left.
    state.install_running = false;
    install_pending_update(state, hooks);

    // The message is evaluated only if the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(toasts.empty()) << toasts.front();
    EXPECT_EQ(current_target(), fs::path(version));
    EXPECT_EQ(read_text(dir / "started"), std::string(version) + "\n");
    EXPECT_EQ(read_text(root / "1.0.0" / "calyvane"), "old");
    auto p = progress();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.back(), nlohmann::json(100));
    // Leaves out the last entry, the closing 100 that is sent in both modes. With a known length
    // the entry before it is the download's own 100 percent.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      if (with_length) {
        ASSERT_TRUE(p[i].is_number());
        if (i > 0) {
          EXPECT_GE(p[i].get<double>(), p[i - 1].get<double>());
        }
      } else {
        EXPECT_TRUE(p[i].is_null());
      }
    }
    if (with_length) {
      EXPECT_DOUBLE_EQ(p[p.size() - 2].get<double>(), 100.0);
    }
  }
}

TEST_F(AppUpdateInstallTest, TwoRequestsGiveOneInstall) {
  serve_manifest("2.0.0");
  ASSERT_TRUE(check_app_update(state, hooks));
  std::vector<std::function<void()>> spawned;
  // Keeps the tasks without running them, so the first install is still unfinished when the second
  // request arrives. The inline spawn would have completed it first.
  hooks.spawn = [&](std::function<void()> t) { spawned.push_back(std::move(t)); };
  install_pending_update(state, hooks);
  install_pending_update(state, hooks);
  EXPECT_EQ(spawned.size(), 1u);
}

TEST_F(AppUpdateInstallTest, RefusedPackagesLeaveTheCurrentVersionUntouched) {
  LogCapture log;
  ASSERT_TRUE(store->set("ui_language", "zh-CN"));
  auto older = make_package("1.5.0", "1.5.0");
  const auto older_signature = signature;
  auto newer = make_package("2.0.0", "2.0.0");
  const auto newer_signature = signature;
  struct Case {
    const char* name;
    std::string manifest_version;
    std::string sig;
    Script package;
    std::uint64_t cap;
    std::string error_start;
  };
  // In the first case bytes and signature belong together and only the signed version is wrong; in
  // the second the version is right and the bytes are not. Each needs its own check.
  const Case cases[] = {
      {"older package replayed as newer", "2.0.0", base64(older_signature), Script::respond(200, older), 16 << 20,
       "signature: signed for version \"1.5.0\", not 2.0.0"},
      {"older bytes under the newer signature", "2.0.0", base64(newer_signature), Script::respond(200, older),
       16 << 20, "signature: does not match"},
      {"failed download", "2.0.0", base64(newer_signature), Script::respond(404, "gone"), 16 << 20,
       "download: HTTP status 404"},
      {"above the byte cap", "2.0.0", base64(newer_signature), Script::respond(200, newer), 1000,
       "download: package too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toasts.clear();
    // Must be set before the calls below, because the cap is fixed when an updater is built.
    cap = c.cap;
    serve_manifest(c.manifest_version, c.sig);
    server.route("/pkg.tar.gz", c.package);
    ASSERT_TRUE(check_app_update(state, hooks));
    install_pending_update(state, hooks);
    EXPECT_FALSE(state.install_running);
    EXPECT_EQ(current_target(), fs::path("1.0.0"));
    EXPECT_FALSE(fs::exists(root / "2.0.0"));
    EXPECT_FALSE(fs::exists(dir / "started"));
    ASSERT_EQ(toasts.size(), 1u);
    // The title follows the chosen language while the error text stays in English. Only the start
    // is compared, since the click flag follows the message.
    EXPECT_TRUE(toasts[0].starts_with("更新失败|" + c.error_start)) << toasts[0];
  }
  EXPECT_EQ(log.messages(log::Level::Error, kLogTarget).size(), 4u);
}

// A validly signed package is still refused when it would unpack to more
// than the bounds allow or than the disk can take, before anything of it
// is written: the running version stays current.
TEST_F(AppUpdateInstallTest, AnOverLargeSignedPackageIsRefusedAndCurrentStays) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    UnpackLimits limits;
    std::string error_start;
  };
  // 4 MiB of zeros compress to very little, so the package passes the download cap and only its
  // unpacked size breaks the limit.
  const auto big_file = [](const fs::path& src) { write_text(src / "lib" / "zeros.bin", std::string(4 << 20, '\0')); };
  const auto many_files = [](const fs::path& src) {
    for (int i = 0; i < 40; ++i) write_text(src / "lib" / fmt::format("f{}", i), "x");
  };
  const auto free_of = [](std::uint64_t n) {
    return [n](const fs::path&) { return std::optional<std::uint64_t>(n); };
  };
  ASSERT_TRUE(store->set("ui_language", "en"));
  // The 40 extra files, two standard files and two folder entries make 44 entries, over the 20
  // allowed. In the last case 66 MiB free is far more than the roughly 4.3 MiB unpacked, so it is
  // refused only because the install demands a reserve beyond the package itself.
  const Case cases[] = {
      {"unpacks to more bytes than allowed", big_file, UnpackLimits{.max_bytes = 1 << 20},
       "unpack: the package unpacks to more than 1048576 bytes"},
      {"holds more entries than allowed", many_files, UnpackLimits{.max_entries = 20},
       "unpack: the package holds more than 20 entries"},
      {"more than the disk has free", big_file, UnpackLimits{.free_space = free_of(66ull << 20)},
       "install: not enough free space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toasts.clear();
    limits = c.limits;
    const auto package = make_package("2.0.0", "2.0.0", c.fill);
    serve_manifest("2.0.0", base64(signature));
    server.route("/pkg.tar.gz", Script::respond(200, package));
    ASSERT_TRUE(check_app_update(state, hooks));
    install_pending_update(state, hooks);
    EXPECT_FALSE(state.install_running);
    EXPECT_EQ(current_target(), fs::path("1.0.0"));
    // Looks at the whole folder, so a leftover under a temporary name fails the test as well as a
    // 2.0.0 folder.
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_TRUE(e.path().filename() == "1.0.0" || e.path().filename() == "current") << e.path();
    EXPECT_FALSE(fs::exists(dir / "started"));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(toasts[0].starts_with("Update failed|" + c.error_start)) << toasts[0];
    // Every case packs version 2.0.0 from this same folder; without the removal one case's files
    // would end up in the next package.
    fs::remove_all(dir / "src-2.0.0");
  }
}

TEST_F(AppUpdateInstallTest, SignatureMustNameTheManifestVersion) {
  // The older build's bytes, signed correctly but for its own version, served
  // as a newer one: the signed version does not match.
  auto package = make_package("1.5.0", "1.5.0");
  // Built by hand, without a manifest, so the signature goes in as plain text and not in base64.
  Update u{"2.0.0", std::nullopt, server.url("/pkg.tar.gz"), signature};
  server.route("/pkg.tar.gz", Script::respond(200, package));
  auto updater = hooks.build_updater();
  auto r = updater->download_verified(u, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signature: signed for version \"1.5.0\", not 2.0.0");
  // A signed package older than the running version is refused even with a
  // matching comment.
  auto old = make_package("0.9.0", "0.9.0");
  Update back{"0.9.0", std::nullopt, server.url("/pkg.tar.gz"), signature};
  server.route("/pkg.tar.gz", Script::respond(200, old));
  auto asked = server.requests().size();
  EXPECT_FALSE(updater->download_verified(back, nullptr, nullptr));
  // The request count has not changed, so the older version was refused before anything was
  // downloaded.
  EXPECT_EQ(server.requests().size(), asked);
}

// A tar archive of one entry, made with the same library that reads it.
std::string tar_of(const std::string& name, const std::string& link_target = {}) {
  // libarchive writes straight into this buffer, so it must not be resized until the archive is
  // closed.
  std::string out(64 * 1024, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_perm(e, 0644);
  if (link_target.empty()) {
    archive_entry_set_filetype(e, AE_IFREG);
    // The size is part of the tar header, so it has to be set before the header is written.
    archive_entry_set_size(e, 1);
    archive_write_header(a, e);
    archive_write_data(a, "x", 1);
  } else {
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_symlink(e, link_target.c_str());
    archive_write_header(a, e);
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  // `used` is final only after the close, which writes the archive's end blocks.
  out.resize(used);
  return out;
}

TEST(InstallFolderTest, EntriesLeavingTheNewFolderFailTheInstall) {
  TempDir dir;
  auto escaped = (dir / "escaped").string();
  struct Case {
    const char* name;
    std::string package;
  };
  const Case cases[] = {
      {"dot-dot path", tar_of("../escaped")},
      {"dot-dot inside", tar_of("bin/../../escaped")},
      {"absolute path", tar_of(escaped)},
      {"symlink up", tar_of("link", "../../escaped")},
      {"symlink absolute", tar_of("link", escaped)},
      {"not an archive", "plain bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one root. As each must leave neither a version folder nor a link, the next
    // starts from the same state.
    EXPECT_FALSE(unpack_and_switch(dir / "root", "2.0.0", c.package));
    EXPECT_FALSE(fs::exists(dir / "root" / "2.0.0"));
    EXPECT_FALSE(fs::exists(dir / "root" / "current"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
  }
  // The archive is valid here, so the refusal comes from the version, which would name a folder
  // outside the root.
  EXPECT_FALSE(unpack_and_switch(dir / "root", "../up", tar_of("ok")));
  // Shows that the same root still accepts a good package, with no earlier `current` link and no
  // entry for the `bin` folder.
  ASSERT_TRUE(unpack_and_switch(dir / "root", "2.0.0", tar_of("bin/ok")));
  EXPECT_EQ(read_text(dir / "root" / "current" / "bin" / "ok"), "x");
}

}  // namespace
}  // namespace calyvane::app_update

/*
 * Holds the app's built-in manifest to fixed expectations: icon files, window and updater
 * settings, the content security policy, the folders that assets may come from, and the commands
 * each window may call. Many checks compare exact strings and counts, so a deliberate change to
 * the manifest has to be repeated here. The asset scope tests work on a real folder tree, because
 * the answer depends on links and on which files exist. The permission tests query a table by
 * command and window label, then match the scopes it returns against addresses and paths.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "manifest/app_manifest.hpp"
#include "manifest/asset_scope.hpp"
#include "manifest/content_security_policy.hpp"
#include "manifest/default_window_icon.hpp"
#include "manifest/permissions.hpp"
#include "platform/data_dirs.hpp"

namespace fs = std::filesystem;
using namespace calyvane::manifest;

namespace {

std::string read_file(const fs::path& path) {
  // Binary mode matters on Windows, where text mode would turn the CR LF inside the PNG signature
  // into LF. A file that cannot be opened gives an empty string, which the size checks below
  // catch.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes with the highest first, as PNG and icns store numbers: 00 00 01 00 gives 256.
// The caller makes sure that at + 3 is inside the string.
std::uint32_t be32(const std::string& s, std::size_t at) {
  // Through unsigned char first, since a signed char of 0x80 or more would fill the upper bits
  // with ones.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

}  // namespace

TEST(AppManifest, BundleIconsExistInTheirFormats) {
  // Looks in the source tree, so the test needs the sources at the path given by the build.
  const fs::path dir = fs::path(CALYVANE_SOURCE_DIR) / "src/manifest";
  const auto& icons = app_manifest().raw.at("bundle").at("icon");
  ASSERT_EQ(icons.size(), 5u);
  // [path, PNG edge in pixels, or 0 for the container formats]
  const std::pair<std::string, std::uint32_t> pngs[] = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [name, edge] : pngs) {
    const auto bytes = read_file(dir / name);
    // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk, so the offsets below stay
    // in range.
    ASSERT_GT(bytes.size(), 33u) << name;
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    EXPECT_EQ(bytes.substr(12, 4), "IHDR") << name;
    // Width follows the signature, the chunk length and the chunk type, 8 + 4 + 4 = 16; height is
    // the next four bytes.
    EXPECT_EQ(be32(bytes, 16), edge) << name;
    EXPECT_EQ(be32(bytes, 20), edge) << name;
  }
  const auto icns = read_file(dir / "icons/icon.icns");
  ASSERT_GT(icns.size(), 16u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The icns header states the length of the whole file, so a file cut short fails here.
  EXPECT_EQ(be32(icns, 4), icns.size());
  const auto ico = read_file(dir / "icons/icon.ico");
  // 22 bytes are the 6-byte ICO header and one 16-byte directory entry.
  ASSERT_GT(ico.size(), 22u);
  // The explicit length is needed: the literal starts with a zero byte and would otherwise give an
  // empty string.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  // The low byte of the image count, which must name at least one image.
  EXPECT_GE(static_cast<unsigned char>(ico[4]), 1);
  for (const auto& entry : icons) EXPECT_TRUE(fs::is_regular_file(dir / entry.get<std::string>())) << entry;
}

TEST(AppManifest, DefaultWindowIconIsTheLogoBadge) {
  const auto px = default_window_icon_rgba();
  ASSERT_EQ(px.size(), 1024u);
  // The icon is 16 by 16 with four bytes a pixel, 1024 in all, and alpha comes last: (8, 1) is
  // byte (16 + 8) * 4 + 3 = 99.
  const auto alpha = [&](int x, int y) { return px[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
  EXPECT_LT(alpha(0, 0), 40);  // rounded corners
  EXPECT_EQ(alpha(8, 1), 255);
  int opaque = 0;
  for (int i = 0; i < 256; ++i) opaque += px[static_cast<std::size_t>(i * 4 + 3)] == 255 ? 1 : 0;
  // The bound is loose on purpose of shape only: over 180 of the 256 pixels must be solid, which
  // leaves room for soft corners.
  EXPECT_GT(opaque, 180);
}

TEST(AppManifest, IdentityWindowAndUpdater) {
  const auto& m = app_manifest();
  EXPECT_EQ(m.identifier, "com.calyvane.app");
  EXPECT_EQ(m.product_name, "Calyvane");
  EXPECT_EQ(m.version, "0.2.8");
  ASSERT_EQ(m.windows.size(), 1u);
  const auto& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1920);
  EXPECT_EQ(w.height, 1080);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  ASSERT_EQ(m.updater.endpoints.size(), 1u);
  // Only the scheme and the ending are pinned; the host between them is not checked.
  EXPECT_TRUE(m.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(m.updater.endpoints[0].ends_with("/download/latest.json"));
  EXPECT_EQ(m.updater.pubkey.size(), 152u);
  EXPECT_EQ(m.updater.install_mode, "passive");
  EXPECT_EQ(m.identifier, calyvane::kAppIdentifier);  // it also names the data folder
}

TEST(ContentSecurityPolicy, BaseDevAndServedForms) {
  const auto base = base_csp();
  EXPECT_TRUE(base.starts_with("default-src 'self' ipc: http://ipc.localhost; img-src "));
  EXPECT_NE(base.find("; script-src 'self'; style-src 'self' 'unsafe-inline'; "), std::string::npos);
  EXPECT_TRUE(base.ends_with("require-trusted-types-for 'script'; trusted-types default calyvane-default dompurify"));
  EXPECT_NE(dev_csp().find("script-src 'self' 'unsafe-inline';"), std::string::npos);
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  // Hashes are added to script-src and the nonce to style-src. With an empty nonce the policy must
  // not name a nonce at all.
  const auto served = served_csp(hashes, "N0nce==");
  EXPECT_NE(served.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos);
  EXPECT_NE(served.find("style-src 'self' 'unsafe-inline' 'nonce-N0nce==';"), std::string::npos);
  EXPECT_EQ(served_csp({}, "").find("nonce"), std::string::npos);
  // The loopback media server feeds videos only: no other directive names it.
  EXPECT_NE(base.find("media-src 'self' asset: http://asset.localhost https://*.googlevideo.com blob: http://127.0.0.1:*;"),
            std::string::npos);
  EXPECT_EQ(base.find("127.0.0.1"), base.find("http://127.0.0.1:*;") + 7);
  EXPECT_EQ(base.find("127.0.0.1", base.find("127.0.0.1") + 1), std::string::npos);
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the trees of different tests apart, and whatever an earlier run left
    // there is removed first.
    base = fs::temp_directory_path() / ("calyvane-scope-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    // Both pictures and Pictures are made: the first is the app's own folder, the second stays out
    // of scope. They differ only in case, so the tree needs a file system that tells them apart.
    for (auto d : {"local/thumbnails", "local/local_videos", "local/ytdlp", "appdata/bin", "pictures", "Videos",
                   "Downloads", "Pictures"}) {
      fs::create_directories(base / d);
    }
    for (auto f : {"local/thumbnails/a.jpg", "local/local_videos/v.mp4", "local/ytdlp/cookies.txt",
                   "appdata/calyvane-settings.json", "appdata/bin/ffmpeg", "pictures/frame.png", "Videos/clip.mp4",
                   "Downloads/x.gif", "Pictures/holiday.jpg", "local/logs.txt"}) {
      std::ofstream(base / f) << "x";
    }
    // appdata and Pictures are given to no root, so nothing below them may be allowed.
    roots = AssetRoots{.local_data_root = base / "local", .pictures_root = base / "pictures",
                       .videos = base / "Videos", .downloads = base / "Downloads"};
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
  AssetRoots roots;
};

TEST_F(AssetScopeTest, OnlyTheFoldersPagesNeed) {
  const auto scope = AssetScope::from_manifest(roots);
  // A path must name an existing file, so the folder itself and missing.jpg are refused. Dots are
  // resolved before the comparison: thumbnails/../ytdlp/cookies.txt counts as ytdlp/cookies.txt.
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"local/thumbnails/a.jpg", true},
      {"local/local_videos/v.mp4", true},
      {"pictures/frame.png", true},
      {"Videos/clip.mp4", true},
      {"Downloads/x.gif", true},
      {"local/ytdlp/cookies.txt", false},
      {"appdata/calyvane-settings.json", false},
      {"appdata/bin/ffmpeg", false},
      {"Pictures/holiday.jpg", false},
      {"local/logs.txt", false},
      {"local/thumbnails", false},
      {"local/thumbnails/missing.jpg", false},
      {"local/thumbnails/../ytdlp/cookies.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(base / c.path), c.allowed) << c.path;
  EXPECT_FALSE(scope.allows("local/thumbnails/a.jpg"));  // relative paths never
}

TEST_F(AssetScopeTest, SymlinksAreResolvedBeforeTheCheck) {
  const auto scope = AssetScope::from_manifest(roots);
  // The target decides, not the place of the link: the first two links lead out of the scope and
  // are refused, the third leads from one allowed folder to another and passes.
  fs::create_symlink(base / "appdata/calyvane-settings.json", base / "local/thumbnails/evil.jpg");
  fs::create_directory_symlink(base / "appdata", base / "Videos/linked");
  fs::create_symlink(base / "Videos/clip.mp4", base / "local/thumbnails/fine.mp4");
  EXPECT_FALSE(scope.allows(base / "local/thumbnails/evil.jpg"));
  EXPECT_FALSE(scope.allows(base / "Videos/linked/calyvane-settings.json"));
  EXPECT_TRUE(scope.allows(base / "local/thumbnails/fine.mp4"));
}

TEST_F(AssetScopeTest, AScopeFolderThatIsALinkIsFollowed) {
  // A Videos folder moved to another disk and linked back, after the scope was built.
  const auto scope = AssetScope::from_manifest(roots);
  fs::create_directories(base / "disk2/Videos");
  std::ofstream(base / "disk2/Videos/moved.mp4") << "x";
  // The folder is replaced while the scope already exists, so a root resolved once at construction
  // would no longer match.
  fs::remove_all(base / "Videos");
  fs::create_directory_symlink(base / "disk2/Videos", base / "Videos");
  EXPECT_TRUE(scope.allows(base / "Videos/moved.mp4"));
  // Both spellings resolve to the same file, so the real location is allowed as well as the link.
  EXPECT_TRUE(scope.allows(base / "disk2/Videos/moved.mp4"));
  // Through the link, Videos/.. is disk2, while read as plain text it is the base folder. Neither
  // reading may reach the settings.
  EXPECT_FALSE(scope.allows(base / "Videos/../appdata/calyvane-settings.json"));
}

TEST_F(AssetScopeTest, AFolderNamePrefixIsNotContainment) {
  // Videos is a text prefix of Videos2, so paths have to be compared by whole folder names.
  fs::create_directories(base / "Videos2");
  std::ofstream(base / "Videos2/x.mp4") << "x";
  EXPECT_FALSE(AssetScope::from_manifest(roots).allows(base / "Videos2/x.mp4"));
}

TEST_F(AssetScopeTest, UserRootsFollowTheDataFolderOverride) {
  const std::string override_dir = base.string();
  const std::string home = (base / "home").string();
  // The lookup is passed in as a function, so the test leaves the real environment alone. Both
  // variables are set, and the roots must come from the data folder, not from HOME.
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "CALYVANE_DATA_DIR") return override_dir;
    if (std::string_view(name) == "HOME") return home;
    return std::nullopt;
  };
  const auto user = user_asset_roots(env);
  EXPECT_EQ(user.local_data_root, base / "local");
  EXPECT_EQ(user.pictures_root, base / "pictures");
  const auto scope = AssetScope(app_manifest().asset_scope, user);
  EXPECT_TRUE(scope.allows(base / "local/thumbnails/a.jpg"));
  EXPECT_TRUE(scope.allows(base / "pictures/frame.png"));
  EXPECT_FALSE(scope.allows(base / "appdata/calyvane-settings.json"));
}

TEST_F(AssetScopeTest, AnUnknownRootMatchesNothing) {
  // A folder with an empty root must be dropped from the list; joined to an empty path it would
  // turn into a relative one.
  AssetRoots none{};
  EXPECT_TRUE(AssetScope::from_manifest(none).folders().empty());
  EXPECT_FALSE(AssetScope::from_manifest(none).allows(base / "Videos/clip.mp4"));
}

TEST(PermissionTable, GrantsFollowTheTwoWindows) {
  const auto table = app_permission_table();
  const auto commands = app_granted_commands();
  // Each granted name must parse as a plug-in command and be open to both main and settings, and
  // to the wallpaper window not at all.
  for (const auto& c : commands) {
    EXPECT_TRUE(calyvane::shell::parse_plugin_command(c).has_value()) << c;
    EXPECT_TRUE(table.allows(c, "main")) << c;
    EXPECT_TRUE(table.allows(c, "settings")) << c;
    EXPECT_FALSE(table.allows(c, "wallpaper")) << c;
  }
  // Labels are matched exactly, so Settings gets nothing where settings may listen, and a window
  // or command without a grant is refused.
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      {"settings", "plugin:window|hide", true},
      {"settings", "plugin:window|start_dragging", true},
      {"main", "plugin:window|toggle_maximize", true},
      {"settings", "plugin:window|set_size", false},
      {"settings", "plugin:window|set_position", false},
      {"settings", "plugin:window|close", false},
      {"settings", "plugin:window|create", false},
      {"wallpaper", "plugin:window|hide", false},
      {"other", "plugin:event|listen", false},
      {"Settings", "plugin:event|listen", false},
      {"settings", "plugin:event|listen", true},
      {"settings", "plugin:wallpaper|attach", true},
      {"settings", "plugin:updater|check", false},
      {"settings", "plugin:process|exit", false},
      {"settings", "plugin:single-instance|anything", false},
      // Settings go through the settings commands and their allow-list only.
      {"settings", "plugin:store|get", false},
      {"settings", "plugin:store|set", false},
      {"main", "plugin:store|save", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table.allows(c.command, c.window), c.allowed) << c.window << " " << c.command;
  EXPECT_EQ(commands.size(), 122u);  // the 136 of the plug-ins less the 14 of the store
  // The table counts commands, not pairs of command and window, which would give 244.
  EXPECT_EQ(table.size(), 122u);
}

TEST(PermissionTable, OpenerScopes) {
  const auto table = app_permission_table();
  const auto* urls = table.scope("plugin:opener|open_url", "settings");
  const auto* paths = table.scope("plugin:opener|open_path", "settings");
  // Both are dereferenced below, so the test has to stop here if either is null.
  ASSERT_NE(urls, nullptr);
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(table.scope("plugin:opener|open_url", "other"), nullptr);
  // Null also comes back for a command granted without a scope, such as hide, so it does not by
  // itself mean refused; allows() answers that.
  EXPECT_EQ(table.scope("plugin:window|hide", "settings"), nullptr);
  EXPECT_TRUE(scope_allows_url(*urls, "https://calyvane.app"));
  EXPECT_TRUE(scope_allows_url(*urls, "https://calyvane.app/donate/page"));
  EXPECT_FALSE(scope_allows_url(*urls, "http://calyvane.app/"));
  // The granted address is a text prefix of this one, but the host name goes on after it, so a
  // plain prefix test would be wrong.
  EXPECT_FALSE(scope_allows_url(*urls, "https://calyvane.app.evil.example/"));
  EXPECT_FALSE(scope_allows_url(*urls, "https://example.com/"));
  // The donation placeholders are granted address by address, on the
  // reserved example domain, and no third-party site is granted at all.
  EXPECT_TRUE(scope_allows_url(*urls, "https://donate.placeholder.example/calyvane/card"));
  EXPECT_TRUE(scope_allows_url(*urls, "https://wallet.placeholder.example/calyvane/ton"));
  // Granted as one exact address, so a longer path below it does not match.
  EXPECT_FALSE(scope_allows_url(*urls, "https://wallet.placeholder.example/calyvane/ton/more"));
  EXPECT_FALSE(scope_allows_url(*urls, "https://donate.placeholder.example/other"));
  for (const auto* host : {"https://boosty.to/x", "https://tonviewer.com/", "https://tronscan.org/"}) {
    EXPECT_FALSE(scope_allows_url(*urls, host)) << host;
  }
  const std::string app_data = "/home/u/.config/com.calyvane.app";
  EXPECT_TRUE(scope_allows_path(*paths, app_data, app_data));
  EXPECT_TRUE(scope_allows_path(*paths, app_data + "/logs/a.log", app_data));
  EXPECT_FALSE(scope_allows_path(*paths, "/home/u/Videos", app_data));
  // The text starts with the granted folder, yet the dots lead out of it. The next case likewise
  // shares only the beginning of the name.
  EXPECT_FALSE(scope_allows_path(*paths, app_data + "/../x", app_data));
  EXPECT_FALSE(scope_allows_path(*paths, app_data + "-evil/x", app_data));
  // With no app data folder known, the path scope must grant nothing.
  EXPECT_FALSE(scope_allows_path(*paths, app_data, ""));
}

TEST(PermissionTable, WallpaperPluginCatalogue) {
  const auto set = wallpaper_plugin_default_set();
  // The order counts too, since the first, tenth and last names are pinned.
  ASSERT_EQ(set.size(), 13u);
  EXPECT_EQ(set.front(), "allow-attach");
  EXPECT_EQ(set[9], "allow-start-occlusion-monitor");
  EXPECT_EQ(set.back(), "allow-get-wallpaper-image");
  const auto all = wallpaper_plugin_permissions();
  // Twice the 13 of the default set; the whole catalogue also holds deny- names.
  EXPECT_EQ(all.size(), 26u);
  EXPECT_NE(std::find(all.begin(), all.end(), "deny-set-interactive"), all.end());
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://a.example/*", "https://a.example/x/y", true},
      {"https://a.example/*", "https://a.example", false},
      {"https://a.example", "https://a.example", true},
      {"https://a.example", "https://a.example/", false},
      {"/d/**", "/d/e/f", true},
      {"/d/**", "/dx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

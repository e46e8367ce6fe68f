/*
 * Checks how catalog sources are registered, looked up and rate limited, and how running downloads
 * are tracked, without network or real waiting. Each test builds a CatalogState on a virtual clock
 * that its rate limiter shares, so a wait shows up as a jump in the clock. Sources must be
 * registered before acquire_source can find them; download keys need no registration.
 */
#include <gtest/gtest.h>

#include "platform/sim/virtual_clock.hpp"
#include "services/sources/catalog_state.hpp"
#include "support/http_test_clients.hpp"

namespace calyvane::sources {
namespace {

// Puts the id into the host name, which lets a test see which source got which configuration. The
// client fails with a connect error.
SourceConfig offline_config(std::string_view id) {
  return SourceConfig{"https://" + std::string(id) + ".test",
                      http::HttpClient::failing({http::HttpError::Kind::Connect, "offline", {}}), nullptr};
}

TEST(CatalogStateTest, RegistersTheTwoSourcesAndLooksThemUpExactly) {
  sim::VirtualClock clock;
  CatalogState state(RateLimiter::create(clock));
  init_catalog_sources(state, offline_config);

  // Collected in a set because the registry's order is not part of what is promised here.
  std::set<std::string> ids;
  for (const auto& info : state.registry().infos()) ids.insert(info.id);
  EXPECT_EQ(ids, (std::set<std::string>{"motionbgs", "mylivewallpapers"}));
  // Every listing follows the map's own order.
  std::vector<std::string> order;
  for (const auto& s : state.registry().all()) order.push_back(s->id());
  std::vector<std::string> info_order;
  for (const auto& i : state.registry().infos()) info_order.push_back(i.id);
  EXPECT_EQ(order, info_order);

  const auto mlw = acquire_source(state, "mylivewallpapers");
  ASSERT_TRUE(mlw.has_value());
  EXPECT_EQ((*mlw)->name(), "My Live Wallpapers");
  EXPECT_EQ((*mlw)->info().description, "High-quality live wallpapers in MP4 format");
  const auto mbg = acquire_source(state, "motionbgs");
  ASSERT_TRUE(mbg.has_value());
  EXPECT_EQ((*mbg)->base_url(), "https://motionbgs.test");
  for (std::string_view bad : {"all", "", "MotionBGs"}) {
    const auto r = acquire_source(state, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Source not found: " + std::string(bad));
  }
}

TEST(CatalogStateTest, EachAcquireTakesOneSlot) {
  sim::VirtualClock clock;
  CatalogState state(RateLimiter::create(clock));
  init_catalog_sources(state, offline_config);
  const auto start = clock.now();
  // The burst of 30 passes without moving the clock; the next call waits one interval of 2000 ms.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(acquire_source(state, "motionbgs").has_value());
  EXPECT_EQ(clock.now(), start);
  ASSERT_TRUE(acquire_source(state, "motionbgs").has_value());
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(2000));
  // An unknown id takes no slot and waits for nothing.
  EXPECT_FALSE(acquire_source(state, "nope").has_value());
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(2000));
}

TEST(CatalogStateTest, ADownloadKeyRunsOnce) {
  sim::VirtualClock clock;
  CatalogState state(RateLimiter::create(clock));
  // The key joins source and item, so "a" from another source can run at the same time. Ending a
  // download frees its key for another start.
  EXPECT_TRUE(state.begin_download("motionbgs/a"));
  EXPECT_FALSE(state.begin_download("motionbgs/a"));
  EXPECT_TRUE(state.begin_download("mylivewallpapers/a"));
  state.end_download("motionbgs/a");
  EXPECT_TRUE(state.begin_download("motionbgs/a"));
}

}  // namespace
}  // namespace calyvane::sources

// What one settings change costs through the command path, beside the plain
// durable replace of a file of the same size in the same folder: a
// temporary file written, forced to disk and renamed over the target. It is
// the lower bound of the page's save, without the web view: the figure to
// judge is the save timed in the settings page itself, bench/page_saves.sh.
// The series take turns within each iteration, so a busy disk or a noisy
// neighbour weighs on all of them alike; the figures are medians.
//
//   plain       write, fsync, rename
//   plain+dir   the same and the folder flushed (what the design requires of
//               every replaced file)
//   plain-call  the plain write made by a call through the headless shell,
//               answered the way the page's call is: the same thread hop
//               around the same plain write
//   store       the settings store's set(): the whole object written out
//   page        set_setting called as the settings page calls it, through
//               the command table and the headless shell
//   page-read   get_setting the same way: the call's own cost, no save
//
// Saves are timed back to back, as a page saves several settings in a row:
// each series runs a block of calls in a row with nothing waited for in
// between (the store's shared folder flush runs beside them as it would),
// and the series take turns block by block, so each call follows one of its
// own kind and a busy disk or a noisy neighbour weighs on all of them alike.
//
// A call's answer wakes a caller that slept through the disk write; on a
// virtual machine that wake alone can cost a fifth of the write. The page
// always pays it (its call crosses from the web process), so the page's save
// is judged against the plain write made through the same hop (goal: at
// most 1.2x), and the ratio to the bare plain write is reported beside it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "core/json_text.hpp"
#include "platform/data_dirs.hpp"
#include "platform/headless/headless_shell.hpp"
#include "settings/store_helpers.hpp"
#include "support/scoped_env.hpp"
#include "plain_write.hpp"
#include "support/temp_dir.hpp"

namespace calyvane {
namespace {

using bench::median_ms;
using bench::plain_replace;
using bench::timed_ms;

void BM_SettingsSaveFromPage(benchmark::State& state) {
  testing::TempDir dir;
  testing::ScopedEnv data_dir(std::string(kDataDirEnv), dir.path().string());
  auto store = open_settings_store();
  if (!store) {
    state.SkipWithError("no settings store");
    return;
  }
  // A settings file of a user's size (about 1.8 KB): the scene, the video
  // settings and the popup's own keys.
  for (int i = 0; i < 24; ++i) (void)(*store)->set("bench" + std::to_string(i), std::string(48, 'v'));
  (void)(*store)->set("theme", "dark");
  const std::string file_text = dump_json((*store)->snapshot(), 2);
  const auto plain_target = dir / "plain.json";

  shell::ShellBuilder builder;
  builder.invoke_handler([&](shell::Shell& s, shell::CommandCall& call) {
    if (call.name != "bench_plain_write") return app::dispatch_command(s, call);
    call.reply.ok(plain_replace(plain_target, file_text, false));
    return true;
  });
  shell::HeadlessShell sh(std::move(builder));
  if (!sh.start()) {
    state.SkipWithError("shell did not start");
    return;
  }

  // The tool's kind of store, on a file of its own in the same folder.
  SettingsStore::share_file_between_processes(true);
  auto shared_store = SettingsStore::load(dir / "shared-settings.json");
  SettingsStore::share_file_between_processes(false);
  (void)shared_store->replace_all((*store)->snapshot());

  std::vector<double> plain, plain_dir, plain_call, stored, page, page_read, shared;
  constexpr int kBlock = 20;
  int n = 0;
  const auto block = [&](std::vector<double>& into, auto&& call) {
    for (int i = 0; i < kBlock; ++i) {
      const bool light = (++n % 2) == 0;
      into.push_back(timed_ms([&] { call(light); }));
    }
  };
  for (auto _ : state) {
    block(plain, [&](bool) { benchmark::DoNotOptimize(plain_replace(plain_target, file_text, false)); });
    block(page, [&](bool light) {
      auto answer = sh.invoke("settings", "set_setting", {{"key", "theme"}, {"value", light ? "light" : "dark"}}).get();
      if (!answer.ok) state.SkipWithError(dump_json(answer.value).c_str());
    });
    block(plain_call, [&](bool) { benchmark::DoNotOptimize(sh.invoke("settings", "bench_plain_write", {}).get()); });
    block(plain_dir, [&](bool) { benchmark::DoNotOptimize(plain_replace(plain_target, file_text, true)); });
    block(stored, [&](bool light) { benchmark::DoNotOptimize((*store)->set("bench0", light ? "a" : "b")); });
    block(shared, [&](bool light) { benchmark::DoNotOptimize(shared_store->set("bench1", light ? "a" : "b")); });
    block(page_read, [&](bool) { benchmark::DoNotOptimize(sh.invoke("settings", "get_setting", {{"key", "theme"}}).get()); });
  }
  const double p = median_ms(plain);
  state.counters["plain_ms"] = p;
  state.counters["plain_dir_ms"] = median_ms(plain_dir);
  state.counters["plain_call_ms"] = median_ms(plain_call);
  state.counters["store_ms"] = median_ms(stored);
  state.counters["page_ms"] = median_ms(page);
  state.counters["page_read_ms"] = median_ms(page_read);
  state.counters["shared_ms"] = median_ms(shared);
  state.counters["shared_vs_plain"] = p > 0 ? median_ms(shared) / p : 0;
  state.counters["page_vs_plain"] = p > 0 ? median_ms(page) / p : 0;
  state.counters["page_vs_plain_call"] = median_ms(plain_call) > 0 ? median_ms(page) / median_ms(plain_call) : 0;
  state.counters["store_vs_plain"] = p > 0 ? median_ms(stored) / p : 0;
  state.counters["page_vs_plain_dir"] = median_ms(plain_dir) > 0 ? median_ms(page) / median_ms(plain_dir) : 0;
  state.counters["file_bytes"] = static_cast<double>(file_text.size());
}
BENCHMARK(BM_SettingsSaveFromPage)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyvane

// What one command call costs on its way through the shell: reading the
// arguments, the table lookup, and the round trip of a page's call through
// the headless shell's event loop (sync) or its task pool (task). The task
// round trip runs with the default pool (argument 0: one thread per core)
// and with one and two threads: the hand-over to the pool costs more the
// more idle threads it has to choose from.
#include <benchmark/benchmark.h>

#include "app/command_table.hpp"
#include "platform/headless/headless_shell.hpp"

namespace calyvane {
namespace {

Result<nlohmann::json> echo_volume(app::CommandContext& c) { return nlohmann::json(c.args.u8("volume")); }

app::CommandTable bench_table() {
  using app::ArgKind;
  return app::CommandTable({
      {"sync_echo", {{"volume", ArgKind::U8}, {"quality", ArgKind::OptText}}, app::RunMode::Sync, {}, echo_volume},
      {"task_echo", {{"volume", ArgKind::U8}, {"quality", ArgKind::OptText}}, app::RunMode::Task, {}, echo_volume},
  });
}

void BM_ReadCommandArgs(benchmark::State& state) {
  const app::ArgSpec specs[] = {{"videoPath", app::ArgKind::Text},
                                {"workerHwnd", app::ArgKind::OptI64},
                                {"quality", app::ArgKind::OptText}};
  const nlohmann::json args = {{"videoPath", "https://www.youtube.com/watch?v=abc"}, {"quality", "1080"}};
  for (auto _ : state) benchmark::DoNotOptimize(app::read_command_args("mpv_launch", specs, args));
}
BENCHMARK(BM_ReadCommandArgs);

void BM_CallRoundTrip(benchmark::State& state, const char* command) {
  static const app::CommandTable table = bench_table();
  shell::ShellBuilder b;
  b.invoke_handler([](shell::Shell& s, shell::CommandCall& call) { return table.dispatch(s, call); });
  shell::HeadlessShell sh(std::move(b), shell::HeadlessOptions{{static_cast<std::size_t>(state.range(0)), 4}});
  if (!sh.start()) {
    state.SkipWithError("shell did not start");
    return;
  }
  const nlohmann::json args = {{"volume", 40}};
  for (auto _ : state) benchmark::DoNotOptimize(sh.invoke("settings", command, args).get());
}
BENCHMARK_CAPTURE(BM_CallRoundTrip, sync, "sync_echo")->Arg(0);
BENCHMARK_CAPTURE(BM_CallRoundTrip, task, "task_echo")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace calyvane

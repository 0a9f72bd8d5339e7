// The viewer program standing still on the demo work: its CPU time over 10 s of nothing,
// as a percentage of one core, measured by scripts/idle-cpu on a private X server. The
// figure is already a ratio against its floor, the wall time of the same run; the goal is
// below 1 %. A still window should only wake for its timers' ticks, never draw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void BM_ViewerIdleCpu(benchmark::State& state) {
  double percent = -1.0;
  std::string output;
  for (auto _ : state) {
    const std::string command =
        std::string("bash '") + CR_IDLE_CPU_SCRIPT + "' '" + CR_VIEWER_PATH + "' '" + CR_MKDEMO_PATH + "' 10 2>&1";
    output.clear();
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
        std::sscanf(line, "idle-cpu: %lf", &percent);
      }
      pclose(pipe);
    }
  }
  if (percent < 0.0) {
    state.SkipWithError(("idle-cpu did not measure: " + output).c_str());
    return;
  }
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_ViewerIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

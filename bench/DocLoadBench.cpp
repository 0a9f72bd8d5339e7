// Loading a tiny document (one small mesh, the view list, the part table) through the
// viewer's document holder, as the first work of a fresh process: the time of the load and
// the process's peak resident memory after it (VmHWM). The floor is the same file read
// plainly by a fresh process of the same program. Each measurement runs in a child made by
// fork before this process has touched OpenGL, so that every load pays what a start-up
// pays and the peak is the child's own.
//
// Counters: "ratio" load time / floor time; "peak_MiB" the loading child's peak;
// "floor_peak_MiB" the plain reader's peak; "extra_MiB" the difference.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"
#include "viewer/ViewerApp.h"

namespace {

// The peak resident set of this process in KiB (VmHWM), 0 when it cannot be read.
int64_t PeakKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  int64_t kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = std::strtoll(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib;
}

struct ChildResult {
  double seconds = -1.0;
  int64_t peakKiB = 0;
};

// Runs work in a child process and brings back its time and peak memory; seconds < 0
// when the child failed.
template <class Work>
ChildResult InChild(Work work) {
  int fds[2];
  ChildResult result;
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    ChildResult mine;
    const auto start = bench::Clock::now();
    const bool ok = work();
    mine.seconds = ok ? bench::Seconds(start, bench::Clock::now()) : -1.0;
    mine.peakKiB = PeakKiB();
    const ssize_t written = write(fds[1], &mine, sizeof mine);
    _exit(written == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  close(fds[1]);
  ChildResult got;
  if (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) result = got;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.seconds = -1.0;
  return result;
}

// A document of one mesh (a 4 x 4 grid of triangles) written as the viewer reads it:
// version -5, the document record, a view list of one default view and the part table.
bool WriteTinyDocument(const std::string& path) {
  CreateEngineSingletons();
  CrMDocObj doc;
  auto* mesh = new CrMMeshObj;
  doc.AddChild(mesh);
  if (!bench::BuildGridMesh(mesh, mesh->NewShader(), 4, 4, 0.25)) return false;
  int32_t version = -5;
  gEngine.docVersion = version;
  CrQFile file(path.c_str(), kCrFileCreateWrite);
  file.WriteInt32BE(&version);
  doc.Write(&file);
  ViewHolder views(nullptr);
  views.WriteViews(&file);
  doc.WritePartTable(&file);
  file.FlushAndClose();
  return !CrErrorSet();
}

const std::string& TinyDocument() {
  static const std::string path = [] {
    const std::string p = bench::ScratchPath("tiny.qxt");
    // Written by a child too, so that this process never makes a context of its own.
    const ChildResult made = InChild([&p] { return WriteTinyDocument(p); });
    return made.seconds < 0 ? std::string() : p;
  }();
  return path;
}

void BM_TinyDocumentFirstLoad(benchmark::State& state) {
  const std::string& path = TinyDocument();
  if (path.empty()) {
    state.SkipWithError("the tiny document could not be written");
    return;
  }
  bench::FloorTimes times;
  int64_t peak = 0, floorPeak = 0;
  for (auto _ : state) {
    const ChildResult load = InChild([&path] {
      CreateEngineSingletons();
      DocHolder holder;
      return holder.LoadDocument(path.c_str()) == DocHolder::kOk;
    });
    const ChildResult plain = InChild([&path] {
      std::vector<uint8_t> buffer(1 << 16);
      return bench::ReadPlain(path, buffer) > 0;
    });
    if (load.seconds < 0 || plain.seconds < 0) {
      state.SkipWithError("a child failed");
      return;
    }
    times.Add(state, load.seconds, plain.seconds);
    peak = std::max(peak, load.peakKiB);
    floorPeak = std::max(floorPeak, plain.peakKiB);
  }
  state.counters["ratio"] = times.Ratio();
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["floor_peak_MiB"] = static_cast<double>(floorPeak) / 1024.0;
  state.counters["extra_MiB"] = static_cast<double>(peak - floorPeak) / 1024.0;
}

BENCHMARK(BM_TinyDocumentFirstLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

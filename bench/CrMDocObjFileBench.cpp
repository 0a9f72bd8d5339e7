// Loading a document of one mesh of 100,000 triangles (a grid of 250 x 200 squares),
// against floors measured in the same run over the same file: the buffered stream reading
// its bytes as 32-bit words (as many stream calls as the file has words, more than the
// document's own values, since each double counts twice), and one plain system call
// reading the same bytes, the floor of the stream benchmark. The counters:
//   ratio       load time / stream floor time
//   ratioRaw    load time / plain read time (compare with the stream benchmark's ratio)
//   firstRatio  the first load of the process (fresh pool memory, nothing kept from an
//               earlier document) / the stream floor time measured right after it
//   firstLoadMs, firstFloorMs  the two times of that ratio; floorMs  the mean floor
//   cellTouchMs  writing one byte to each page of fresh memory as large as the grid's
//                vertex, line and face cells, measured right after that first load: the
//                least the first load pays for memory the process has never used
//   firstRatioLessTouch  (firstLoadMs - cellTouchMs) / firstFloorMs
// and the heap a loaded document holds, per triangle:
//   bytesPerTriangle  heap in use with the document loaded less the heap in use before,
//                     the element pools emptied first (what the loader keeps for reuse
//                     between documents is counted in neither)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"

namespace {

constexpr int32_t kColumns = 250;
constexpr int32_t kRows = 200;  // 2 x 250 x 200 = 100,000 triangles
constexpr int32_t kVersion = -5;

using bench::Clock;
using bench::ScratchPath;
using bench::Seconds;

// Writes the grid document once; answers its path.
const std::string& DocumentFile() {
  static const std::string path = [] {
    const std::string file = ScratchPath("grid.qxt");
    CrMDocObj doc;
    auto* mesh = new CrMMeshObj;
    doc.AddChild(mesh);
    if (!bench::BuildGridMesh(mesh, mesh->NewShader(), kColumns, kRows, 1.0) || gEngine.errorState != 0)
      throw std::runtime_error("the grid could not be built");
    gEngine.docVersion = kVersion;
    CrQFile out(file.c_str(), kCrFileCreateWrite);
    const int32_t version = kVersion;
    out.WriteInt32BE(&version);
    doc.Write(&out);
    out.FlushAndClose();
    if (gEngine.errorState != 0) throw std::runtime_error("the grid could not be written");
    return file;
  }();
  return path;
}

// What the viewer's loader does with the document record: the version word, then the
// record with its after-load passes. Null when it fails.
std::unique_ptr<CrMDocObj> LoadDocument(const std::string& path) {
  auto doc = std::make_unique<CrMDocObj>();
  CrQFile in(path.c_str(), kCrFileRead);
  int32_t version = 0;
  in.ReadInt32BE(&version);
  gEngine.docVersion = version;
  doc->Read(&in);
  if (gEngine.errorState != 0 || in.HadShortRead() || doc->GetChildCount() != 2) return nullptr;
  return doc;
}

// Seconds to write one byte to each page of fresh memory as large as the element cells of
// the grid; negative when no such memory could be mapped.
double CellTouchSeconds() {
  constexpr size_t kVertices = size_t{kColumns + 1} * (kRows + 1);
  constexpr size_t kFaces = size_t{2} * kColumns * kRows;
  constexpr size_t kLines = kVertices + kFaces - 1;  // a disc: V - E + F = 1
  const size_t bytes = kVertices * sizeof(CrMVertex) + kLines * sizeof(CrMLine) + kFaces * sizeof(CrMFace);
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto t0 = Clock::now();
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return -1;
  auto* bytesAt = static_cast<volatile char*>(memory);
  for (size_t i = 0; i < bytes; i += page) bytesAt[i] = 1;
  const auto t1 = Clock::now();
  munmap(memory, bytes);
  return Seconds(t0, t1);
}

void BM_LoadDocument(benchmark::State& state) {
  const std::string& path = DocumentFile();
  const auto bytes = static_cast<size_t>(std::filesystem::file_size(path));
  const size_t words = bytes / 4;
  std::vector<uint8_t> buffer(bytes);
  bench::FloorTimes stream;  // the load against the stream floor
  double rawTime = 0;
  // The process's first load, kept across the runs the library makes of this benchmark.
  static double firstLoad = 0;
  static double firstFloor = 0;
  static double cellTouch = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::unique_ptr<CrMDocObj> doc = LoadDocument(path);
    const auto t1 = Clock::now();
    if (!doc) state.SkipWithError("the document did not load");
    doc.reset();  // the document gives its pool blocks back; part of neither time
    const auto t1b = Clock::now();
    {
      CrQFile in(path.c_str(), kCrFileRead);
      uint32_t sum = 0;
      for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        in.ReadInt32BE(&w);
        sum += w;
      }
      benchmark::DoNotOptimize(sum);
    }
    const auto t2 = Clock::now();
    bench::ReadPlain(path, buffer);
    const auto t3 = Clock::now();
    stream.Add(state, Seconds(t0, t1), Seconds(t1b, t2));
    rawTime += Seconds(t2, t3);
    if (firstFloor == 0) {
      firstLoad = Seconds(t0, t1);
      firstFloor = Seconds(t1b, t2);
      cellTouch = CellTouchSeconds();
    }
  }
  state.counters["firstLoadMs"] = firstLoad * 1e3;
  state.counters["firstFloorMs"] = firstFloor * 1e3;
  state.counters["floorMs"] = stream.floor / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = stream.Ratio();
  state.counters["firstRatio"] = firstLoad / firstFloor;
  state.counters["cellTouchMs"] = cellTouch * 1e3;
  state.counters["firstRatioLessTouch"] = (firstLoad - cellTouch) / firstFloor;
  state.counters["ratioRaw"] = stream.measured / rawTime;
  state.counters["fileBytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LoadDocument)->UseManualTime()->Unit(benchmark::kMillisecond);

// Bytes the heap has handed out and not had back, small and large blocks alike, with the
// engine's huge blocks, which it maps itself.
double HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd + CrHugeBlockBytesInUse());
}

void BM_LoadedMemory(benchmark::State& state) {
  const std::string& path = DocumentFile();
  constexpr double kTriangles = 2.0 * kColumns * kRows;
  double perTriangle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One load and its release first, so that whatever loading keeps between documents
    // is in place before the measure; then empty pools.
    LoadDocument(path).reset();
    CrResetElementPools();
    const double before = HeapInUse();
    state.ResumeTiming();
    std::unique_ptr<CrMDocObj> doc = LoadDocument(path);
    state.PauseTiming();
    if (!doc) state.SkipWithError("the document did not load");
    perTriangle = (HeapInUse() - before) / kTriangles;
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["bytesPerTriangle"] = perTriangle;
}
BENCHMARK(BM_LoadedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

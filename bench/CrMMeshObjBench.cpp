// Speed of the mesh record against a floor measured in the same run: the stream writing
// and reading as many integers and doubles as the record of a mesh of 100,000 triangles
// holds. The counter "ratio" is record time / floor time; "values" is the number of
// values each moves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/MeshHooks.h"

namespace {

// 250 x 200 squares of two triangles each.
constexpr int kColumns = 250;
constexpr int kRows = 200;
constexpr int64_t kTriangles = int64_t{2} * kColumns * kRows;
constexpr int32_t kVersion = -5;

using bench::Clock;
using bench::ScratchPath;
using bench::Seconds;

// The grid mesh, made once; the engine keeps its elements in the shared pools.
CrMMeshObj* GridMesh() {
  static CrMMeshObj* mesh = [] {
    gEngine.docVersion = kVersion;
    auto* m = new CrMMeshObj;
    if (!bench::BuildGridMesh(m, m->NewShader(), kColumns, kRows, 1.0) || CrFailed())
      throw std::runtime_error("the grid could not be built");
    return m;
  }();
  return mesh;
}

// The integers and doubles of the grid's record at version -5 (extension blocks present,
// no texture): the object part, the header, the element sections and the tail.
struct ValueCounts {
  int64_t ints;
  int64_t doubles;
};

ValueCounts RecordValues(CrMMeshObj* mesh) {
  int32_t vertices = 0, lines = 0, faces = 0;
  mesh->CountElements(&vertices, &lines, &faces, nullptr);
  const int64_t shaders = 1;
  return {3 + 2 + 5 + 9 * int64_t{vertices} + 15 * int64_t{lines} + 11 * int64_t{faces} + 4 * shaders + 7,
          16 + 1 + 6 * int64_t{vertices} + 17 * shaders};
}

void WriteMesh(const std::string& path) {
  auto out = std::make_unique<CrQFile>(path.c_str(), kCrFileCreateWrite);
  GridMesh()->Write(out.get());
  out->FlushAndClose();
}

void WriteFloor(const std::string& path, const ValueCounts& counts) {
  auto out = std::make_unique<CrQFile>(path.c_str(), kCrFileCreateWrite);
  for (int64_t i = 0; i < counts.ints; ++i) {
    const int32_t n = static_cast<int32_t>(i);
    out->WriteInt32BE(&n);
  }
  for (int64_t i = 0; i < counts.doubles; ++i) {
    const double d = static_cast<double>(i) * 0.25;
    out->WriteF64BE(&d);
  }
  out->FlushAndClose();
}

void BM_MeshWriteRecord(benchmark::State& state) {
  const std::string path = ScratchPath("mesh.qxt");
  const std::string floorPath = ScratchPath("floor.bin");
  const ValueCounts counts = RecordValues(GridMesh());
  bench::FloorTimes times;
  for (auto _ : state) {
    gEngine.docVersion = kVersion;
    const auto t0 = Clock::now();
    WriteMesh(path);
    const auto t1 = Clock::now();
    WriteFloor(floorPath, counts);
    const auto t2 = Clock::now();
    times.Add(state, Seconds(t0, t1), Seconds(t1, t2));
  }
  if (std::filesystem::file_size(path) != std::filesystem::file_size(floorPath))
    state.SkipWithError("the floor does not hold as many bytes as the record");
  state.counters["ratio"] = times.Ratio();
  state.counters["values"] = double(counts.ints + counts.doubles);
  state.counters["triangles"] = double(kTriangles);
}
BENCHMARK(BM_MeshWriteRecord)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MeshReadRecord(benchmark::State& state) {
  // The mesh is read without a document: the reader's repairs are installed here.
  InstallMeshHooks();
  const std::string path = ScratchPath("mesh-read.qxt");
  const std::string floorPath = ScratchPath("floor-read.bin");
  gEngine.docVersion = kVersion;
  WriteMesh(path);
  const ValueCounts counts = RecordValues(GridMesh());
  WriteFloor(floorPath, counts);
  bench::FloorTimes times;
  for (auto _ : state) {
    gEngine.docVersion = kVersion;
    const auto t0 = Clock::now();
    CrQFile in(path.c_str(), kCrFileRead);
    std::unique_ptr<CrMObject> mesh(CrCreateObjectFromStream(&in));
    const auto t1 = Clock::now();
    if (!mesh) state.SkipWithError("the record did not read back");
    mesh.reset();
    const auto t2 = Clock::now();
    {
      CrQFile floor(floorPath.c_str(), kCrFileRead);
      int64_t sumN = 0;
      double sumD = 0;
      for (int64_t i = 0; i < counts.ints; ++i) {
        int32_t n;
        floor.ReadInt32BE(&n);
        sumN += n;
      }
      for (int64_t i = 0; i < counts.doubles; ++i) {
        double d;
        floor.ReadF64BE(&d);
        sumD += d;
      }
      benchmark::DoNotOptimize(sumN);
      benchmark::DoNotOptimize(sumD);
      if (floor.HadShortRead()) state.SkipWithError("the floor file is short");
    }
    const auto t3 = Clock::now();
    times.Add(state, Seconds(t0, t1), Seconds(t2, t3));
  }
  state.counters["ratio"] = times.Ratio();
  state.counters["values"] = double(counts.ints + counts.doubles);
  state.counters["triangles"] = double(kTriangles);
}
BENCHMARK(BM_MeshReadRecord)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

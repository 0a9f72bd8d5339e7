// Speed of the division onto curved patches against a floor measured in the same run: a
// sphere of 10,000 and of 100,000 triangles divided into three pieces a line
// (DivideWholeMesh: nine faces for each), against a flat division of the same sphere
// (every face and line backed up, then the same line and face passes with the points on
// the straight lines and the inner points by corner frames, no patches, no quad pass, no
// corner normals, no clean-up). The counter "ratio" is curved time / flat time;
// "ns_per_face" the curved division's time for each face it leaves, "floor_ns_per_face"
// the flat one's, so that the growth from the small sphere to the large one can be read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/CurvedPatches.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr int32_t kPieces = 3;

using bench::Clock;
using bench::Seconds;

// Two poles and rings - 1 rings of around vertices: 2 around (rings - 1) triangles.
std::unique_ptr<CrMMeshObj> Sphere(int around, int rings) {
  auto mesh = std::make_unique<CrMMeshObj>();
  CrMShader* shader = mesh->NewShader();
  const double pi = 3.14159265358979323846;
  CrMVertex* north = mesh->NewVertexAt({0, 0, 1});
  CrMVertex* south = mesh->NewVertexAt({0, 0, -1});
  std::vector<std::vector<CrMVertex*>> ring(rings - 1);
  for (int r = 1; r < rings; ++r) {
    const double polar = pi * r / rings;
    for (int i = 0; i < around; ++i) {
      const double a = 2 * pi * i / around;
      ring[r - 1].push_back(
          mesh->NewVertexAt({std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)}));
    }
  }
  bool made = true;
  for (int i = 0; i < around; ++i) {
    const int j = (i + 1) % around;
    made = made && mesh->NewFaceFromVertices(north, ring[0][i], ring[0][j], shader);
    for (int r = 0; r + 1 < rings - 1; ++r) {
      made = made && mesh->NewFaceFromVertices(ring[r][i], ring[r + 1][i], ring[r + 1][j], shader);
      made = made && mesh->NewFaceFromVertices(ring[r][i], ring[r + 1][j], ring[r][j], shader);
    }
    made = made && mesh->NewFaceFromVertices(south, ring[rings - 2][j], ring[rings - 2][i], shader);
  }
  if (!made || CrFailed()) throw std::runtime_error("the sphere could not be built");
  mesh->EndEdit(false);
  return mesh;
}

int32_t LiveFaces(CrMMeshObj* mesh) {
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  return faces;
}

// The floor: the same passes with the straight placement (a spacing far above every line,
// so that each line's two points lie at 0.4 and 0.6 of it).
void DivideFlat(CrMMeshObj* mesh) {
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(*mesh, &faces, &lines, &vertices);
  if (BackUpElements(*mesh, &faces, &lines, &vertices) != 0) return;
  CrPatchDivision division;
  division.spacing = 1e9;
  if (!CanDivideElements(*mesh, division, kPieces, &faces, &lines)) return;
  CrMPtrArray<CrMFace> toDivide, newFaces;
  CrMPtrArray<CrMLine> newLines;
  int32_t mark = 0;
  DivideLinesOfElements(*mesh, division, kPieces, &faces, &lines, &toDivide, &mark, &newLines);
  if (CrErrorSet()) return;
  DivideFaces(*mesh, division, &toDivide, mark, &newFaces, &newLines);
}

void BM_DivideSphere(benchmark::State& state) {
  const int around = static_cast<int>(state.range(0));
  const int rings = static_cast<int>(state.range(1));
  bench::FloorTimes times;
  int64_t outputFaces = 0, floorFaces = 0;
  // One division of each kind first, so that the allocator and the caches are warm.
  {
    std::unique_ptr<CrMMeshObj> warm = Sphere(around, rings);
    DivideWholeMesh(*warm, kPieces);
    std::unique_ptr<CrMMeshObj> warmFloor = Sphere(around, rings);
    DivideFlat(warmFloor.get());
    CrClearError();
  }
  for (auto _ : state) {
    CrClearError();
    std::unique_ptr<CrMMeshObj> mesh = Sphere(around, rings);
    std::unique_ptr<CrMMeshObj> floorMesh = Sphere(around, rings);
    const int32_t before = LiveFaces(mesh.get());
    const auto t0 = Clock::now();
    DivideWholeMesh(*mesh, kPieces);
    const auto t1 = Clock::now();
    if (CrErrorSet()) state.SkipWithError("the curved division failed or declined");
    const auto t2 = Clock::now();
    DivideFlat(floorMesh.get());
    const auto t3 = Clock::now();
    if (CrErrorSet()) state.SkipWithError("the flat division failed or declined");
    outputFaces += LiveFaces(mesh.get());
    floorFaces += LiveFaces(floorMesh.get());
    if (LiveFaces(mesh.get()) != before * kPieces * kPieces) state.SkipWithError("not nine faces for each");
    times.Add(state, Seconds(t0, t1), Seconds(t2, t3));
  }
  state.counters["ratio"] = times.Ratio();
  state.counters["ns_per_face"] = outputFaces ? 1e9 * times.measured / double(outputFaces) : 0.0;
  state.counters["floor_ns_per_face"] = floorFaces ? 1e9 * times.floor / double(floorFaces) : 0.0;
  state.counters["faces_in"] = double(2 * around * (rings - 1));
}
// 10,000 and 100,000 triangles.
BENCHMARK(BM_DivideSphere)
    ->Args({100, 51})
    ->Args({250, 201})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

// Speed of simplification against a floor measured in the same run: a sphere of 20,000
// triangles simplified to 2,000 (SimplifyAll), against collapsing as many of the same
// sphere's lines in a plain loop (the touch and the collapse alone, no costs, sorting,
// passes or clean-up). The counter "ratio" is simplification time / floor time;
// "collapses" is the number of lines each collapses.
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
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"

namespace {

// Two poles and 100 rings of 100 vertices: 10,002 vertices and 20,000 triangles.
constexpr int kAround = 100;
constexpr int kRings = 101;
// A closed surface of genus 0 with V vertices has 2 V - 4 triangles: 2,000 at 1,002.
constexpr int32_t kVerticesKept = 1002;

using bench::Clock;
using bench::Seconds;

std::unique_ptr<CrMMeshObj> Sphere() {
  auto mesh = std::make_unique<CrMMeshObj>();
  CrMShader* shader = mesh->NewShader();
  const double pi = 3.14159265358979323846;
  CrMVertex* north = mesh->NewVertexAt({0, 0, 1});
  CrMVertex* south = mesh->NewVertexAt({0, 0, -1});
  std::vector<std::vector<CrMVertex*>> ring(kRings - 1);
  for (int r = 1; r < kRings; ++r) {
    const double polar = pi * r / kRings;
    for (int i = 0; i < kAround; ++i) {
      const double a = 2 * pi * i / kAround;
      ring[r - 1].push_back(
          mesh->NewVertexAt({std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)}));
    }
  }
  bool made = true;
  for (int i = 0; i < kAround; ++i) {
    const int j = (i + 1) % kAround;
    made = made && mesh->NewFaceFromVertices(north, ring[0][i], ring[0][j], shader);
    for (int r = 0; r + 1 < kRings - 1; ++r) {
      made = made && mesh->NewFaceFromVertices(ring[r][i], ring[r + 1][i], ring[r + 1][j], shader);
      made = made && mesh->NewFaceFromVertices(ring[r][i], ring[r + 1][j], ring[r][j], shader);
    }
    made = made && mesh->NewFaceFromVertices(south, ring[kRings - 2][j], ring[kRings - 2][i], shader);
  }
  if (!made || CrFailed()) throw std::runtime_error("the sphere could not be built");
  mesh->EndEdit(false);
  return mesh;
}

int32_t LiveVertices(CrMMeshObj* mesh) {
  int32_t vertices = 0;
  mesh->CountElements(&vertices, nullptr, nullptr, nullptr);
  return vertices;
}

// The floor: lines in list order, each collapsed to its midpoint when it still exists and
// the surface allows, until count have collapsed.
int32_t CollapseInAPlainLoop(CrMMeshObj* mesh, int32_t count) {
  mesh->BeginEdit();
  int32_t done = 0;
  for (int round = 0; round < 8 && done < count; ++round) {
    std::vector<CrMLine*> lines;
    for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) lines.push_back(static_cast<CrMLine*>(e));
    for (CrMLine* line : lines) {
      if (done == count) break;
      if (!CrIsLiveElement(line)) continue;
      TouchForCollapse(*mesh, line);
      if (CollapseLine(*mesh, line, nullptr, nullptr, nullptr, nullptr)) ++done;
      if (CrFailed()) return done;
      CrClearError();
    }
  }
  return done;
}

void BM_SimplifySphere(benchmark::State& state) {
  bench::FloorTimes times;
  int32_t collapses = 0;
  for (auto _ : state) {
    CrClearError();
    std::unique_ptr<CrMMeshObj> mesh = Sphere();
    std::unique_ptr<CrMMeshObj> floorMesh = Sphere();
    const int32_t before = LiveVertices(mesh.get());
    // Half a vertex below the share kept, so that the truncated count to remove is exact.
    const double ratio = (kVerticesKept - 0.5) / before;
    const auto t0 = Clock::now();
    SimplifyAll(*mesh, ratio);
    const auto t1 = Clock::now();
    if (CrErrorSet()) state.SkipWithError("the simplification failed");
    collapses = before - LiveVertices(mesh.get());
    const auto t2 = Clock::now();
    const int32_t floorDone = CollapseInAPlainLoop(floorMesh.get(), collapses);
    const auto t3 = Clock::now();
    if (floorDone != collapses) state.SkipWithError("the floor did not collapse as many lines");
    times.Add(state, Seconds(t0, t1), Seconds(t2, t3));
  }
  state.counters["ratio"] = times.Ratio();
  state.counters["collapses"] = double(collapses);
}
BENCHMARK(BM_SimplifySphere)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

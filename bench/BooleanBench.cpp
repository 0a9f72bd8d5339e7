// Speed and robustness of the solid boolean.
//
// BM_UnionOfSpheres: the union of two spheres of about the given number of triangles
// each, the second moved a third of a radius off the first, against a floor measured in
// the same run: cloning both spheres and merging the clones into one mesh, the least any
// boolean of the two must do to hand back a result of that size. The counter "ratio" is
// boolean time / floor time; "faces" the result's face count. Run over 2,000 to 200,000
// triangles, the times show how the work grows with the size. Each size is warmed up
// once and repeated five times: read the medians.
//
// BM_RepeatedUnion: the same union of two spheres of about the given number of triangles
// each, twenty times in one process with nothing compacted between the runs, as a long
// editing session repeats its commands; one run first as a warm-up. The counters give the
// first and the last run's time and "drift", the last over the first: memory the pools
// hand back scattered would make every later run slower than the first.
//
// BM_RandomPlacements: 1,000 seeded random placements each of two boxes on a half-unit
// lattice (touching faces, shared edges and corners included) and of two spheres, every
// kind in turn; the counters give how many gave a result that passes the consistency check
// (a breach ends the program) and how many failed with the boolean's own failure.
// Anything else stops the run with an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BooleanBenchSupport.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/PrimitiveShapes.h"

namespace {

using bench::Clock;
using bench::Seconds;

using bench::DivisionsFor;
using bench::SphereMesh;

CrMMeshObj* BoxMesh(const CrVec3& lo, const CrVec3& hi) {
  auto* mesh = new CrMMeshObj;
  AddBox(*mesh, lo, hi, false);
  mesh->EndEdit(false);
  return mesh;
}

int32_t FaceCount(CrMMeshObj* mesh) {
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  return faces;
}

// One union of the pair and one clone-and-merge of a second copy: the times of each.
bool UniteAndFloor(benchmark::State& state, int32_t n, double* unionSeconds, double* floorSeconds, int32_t* faces) {
  CrMatrix identity;
  CrMatIdentity(&identity);
  CrClearError();
  std::srand(1);
  CrMMeshObj* a = SphereMesh({0, 0, 0}, 1.0, n);
  CrMMeshObj* b = SphereMesh({0.31, 0.17, 0.07}, 1.0, n);
  std::unique_ptr<CrMMeshObj> fa(SphereMesh({0, 0, 0}, 1.0, n));
  std::unique_ptr<CrMMeshObj> fb(SphereMesh({0.31, 0.17, 0.07}, 1.0, n));
  const auto t0 = Clock::now();
  std::unique_ptr<CrMMeshObj> result;
  {
    CrMBoolean boolean;
    result.reset(boolean.Execute(a, b, &identity, &identity, 0));
  }
  const auto t1 = Clock::now();
  if (!result || CrFailed()) {
    state.SkipWithError("the union failed");
    return false;
  }
  *faces = FaceCount(result.get());
  const auto t2 = Clock::now();
  std::unique_ptr<CrMObject> ca(fa->Clone());
  std::unique_ptr<CrMObject> cb(fb->Clone());
  static_cast<CrMMeshObj*>(ca.get())->MergeMesh(static_cast<CrMMeshObj*>(cb.get()), &identity, nullptr, nullptr);
  const auto t3 = Clock::now();
  *unionSeconds = Seconds(t0, t1);
  *floorSeconds = Seconds(t2, t3);
  return true;
}

void BM_UnionOfSpheres(benchmark::State& state) {
  const int32_t n = DivisionsFor(state.range(0));
  int32_t faces = 0;
  double unionSeconds = 0, floorSeconds = 0;
  // The first repetition of each size begins with an untimed run, so that no repetition
  // pays for pools and caches that an earlier size or program step left cold.
  static std::vector<int64_t> warmed;
  if (std::find(warmed.begin(), warmed.end(), state.range(0)) == warmed.end()) {
    warmed.push_back(state.range(0));
    if (!UniteAndFloor(state, n, &unionSeconds, &floorSeconds, &faces)) return;
  }
  for (auto _ : state) {
    if (!UniteAndFloor(state, n, &unionSeconds, &floorSeconds, &faces)) break;
    state.SetIterationTime(unionSeconds);
  }
  state.counters["ratio"] = unionSeconds / floorSeconds;
  state.counters["faces"] = double(faces);
  state.counters["divisions"] = double(n);
}
BENCHMARK(BM_UnionOfSpheres)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

void BM_RepeatedUnion(benchmark::State& state) {
  const int32_t n = DivisionsFor(state.range(0));
  CrMatrix identity;
  CrMatIdentity(&identity);
  constexpr int kRuns = 20;
  std::vector<double> seconds;
  for (auto _ : state) {
    seconds.clear();
    for (int run = -1; run < kRuns; ++run) {
      CrClearError();
      std::srand(1);
      CrMMeshObj* a = SphereMesh({0, 0, 0}, 1.0, n);
      CrMMeshObj* b = SphereMesh({0.31, 0.17, 0.07}, 1.0, n);
      const auto t0 = Clock::now();
      CrMBoolean boolean;
      std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 0));
      const auto t1 = Clock::now();
      if (!result || CrFailed()) {
        state.SkipWithError("the union failed");
        return;
      }
      if (run >= 0) seconds.push_back(Seconds(t0, t1));
    }
    double total = 0;
    for (double s : seconds) total += s;
    state.SetIterationTime(total / kRuns);
  }
  state.counters["firstMs"] = seconds.front() * 1e3;
  state.counters["lastMs"] = seconds.back() * 1e3;
  state.counters["drift"] = seconds.back() / seconds.front();
}
BENCHMARK(BM_RepeatedUnion)->Arg(20000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RandomPlacements(benchmark::State& state) {
  const int kinds[] = {0, 1, 2, 7};
  CrMatrix identity;
  CrMatIdentity(&identity);
  int passedBoxes = 0, failedBoxes = 0, passedSpheres = 0, failedSpheres = 0;
  for (auto _ : state) {
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> corner(0, 6);
    std::uniform_int_distribution<int> side(1, 4);
    std::uniform_real_distribution<double> place(-1.2, 1.2);
    std::uniform_real_distribution<double> size(0.5, 1.2);
    for (int i = 0; i < 2000; ++i) {
      CrClearError();
      std::srand(static_cast<unsigned>(i));
      const bool boxes = i < 1000;
      CrMMeshObj* a;
      CrMMeshObj* b;
      if (boxes) {
        CrVec3 lo[2], hi[2];
        for (int m = 0; m < 2; ++m) {
          lo[m] = {corner(random) * 0.5, corner(random) * 0.5, corner(random) * 0.5};
          hi[m] = {lo[m].x + side(random) * 0.5, lo[m].y + side(random) * 0.5, lo[m].z + side(random) * 0.5};
        }
        a = BoxMesh(lo[0], hi[0]);
        b = BoxMesh(lo[1], hi[1]);
      } else {
        const CrVec3 c = {place(random), place(random), place(random)};
        const double r = size(random);
        // Every fifth pair is placed so that the spheres' boxes touch.
        a = SphereMesh({0, 0, 0}, 1.0, 12);
        b = SphereMesh(i % 5 == 0 ? CrVec3{1.0 + r, 0, 0} : c, r, 10);
      }
      CrMBoolean boolean;
      std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, kinds[i % 4]));
      if (result && !CrErrorSet()) {
        result->VerifyMesh(1);
        ++(boxes ? passedBoxes : passedSpheres);
      } else if (!result && (gEngineError.errorKind == kCrErrBoolean || gEngineError.errorKind == kBooleanOpenCurve)) {
        ++(boxes ? failedBoxes : failedSpheres);
      } else {
        state.SkipWithError("a result neither sound nor a clean failure");
        return;
      }
    }
  }
  state.counters["boxesPassed"] = passedBoxes;
  state.counters["boxesFailedCleanly"] = failedBoxes;
  state.counters["spheresPassed"] = passedSpheres;
  state.counters["spheresFailedCleanly"] = failedSpheres;
}
BENCHMARK(BM_RandomPlacements)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

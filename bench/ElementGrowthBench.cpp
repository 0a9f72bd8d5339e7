// How the element operations grow with the mesh: time per output face at spheres of about
// 20,000, 200,000 and 2,000,000 triangles, for
//   Walk         walking the vertex, line and face lists of a sphere once each, reading every
//                element's state: what every operation over a whole mesh pays first;
//   CloneMerge   cloning two spheres and merging the clones into one mesh, the floor of
//                every modelling operation (what any of them must do to hand back a mesh of
//                that size);
//   Extrusion    the faces of the upper half pulled out by a tenth of the radius;
//   Mirroring    a mirrored copy, as the mirror-copy command makes one: a clone placed by
//                the mirror on x and its scale frozen, which turns its faces round;
//   Smoothing    one step of the smooth surface made the mesh's elements;
//   Simplify     the whole mesh simplified to half its vertices;
//   Union        the union of two spheres, the second moved a third of a radius off;
//   StepClosed   closing the edit step of that simplification and keeping it for undo (its
//                removed elements' places planned), per face left;
//   StepUndone   undoing that simplification's open step, per face brought back;
//   SmallStepClosed  closing the step of one moved vertex after that simplification's step
//                was closed, per face: what every edit's end costs on a mesh whose lists
//                an earlier edit left scattered over the pools;
//   SmallStepUndone  undoing that one-vertex step instead, per face.
// Each size runs once as a warm-up and then as repetitions (fewer once they have taken a
// minute); the inputs are made outside the timing, and the time is the calling thread's
// CPU time (page faults included), so that waiting for a processor on a shared machine
// does not count. Counters: "nsPerFace", the median
// time over the output's face count; "faces"; "faultsPerKFace", the median page faults of a
// run per 1000 output faces (each the first touch of fresh memory); "reps"; and on the
// larger sizes "growth", nsPerFace here over "smallerNsPerFace", that of the size ten times
// smaller run three times after each repetition, so that both medians come from the same
// minutes. A growth of 1 means the time grows with the work alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BooleanBenchSupport.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/construction/SmoothConversion.h"
#include "engine/modeling/division/SmoothingAndSimplification.h"

namespace {

using bench::DivisionsFor;
using bench::SphereMesh;

constexpr int kMaxRepetitions = 5;
constexpr double kRepetitionBudgetSeconds = 60.0;

// One run of an operation: its time and the output's face count; faces < 0 on failure.
struct Run {
  double seconds = 0;
  int64_t faces = -1;
  double faults = 0;
};

// The calling thread's CPU time and page faults so far.
struct Stamp {
  double seconds = 0;
  double faults = 0;
};

Stamp Now() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {bench::ThreadCpuSeconds(), static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
}

Run Between(const Stamp& t0, const Stamp& t1, int64_t faces) {
  return {t1.seconds - t0.seconds, faces, t1.faults - t0.faults};
}

int64_t FaceCount(CrMMeshObj* mesh) {
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  return faces;
}

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

Run Walk(int32_t n) {
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0, 0, 0}, 1.0, n));
  const Stamp t0 = Now();
  int64_t live = 0;
  for (const CrMVertex* v : *mesh->VertexList()) live += CrIsLiveElement(v);
  for (const CrMLine* l : *mesh->LineList()) live += CrIsLiveElement(l);
  for (const CrMFace* f : *mesh->FaceList()) live += CrIsLiveElement(f);
  const Stamp t1 = Now();
  benchmark::DoNotOptimize(live);
  return Between(t0, t1, FaceCount(mesh.get()));
}

Run CloneMerge(int32_t n) {
  std::unique_ptr<CrMMeshObj> a(SphereMesh({0, 0, 0}, 1.0, n));
  std::unique_ptr<CrMMeshObj> b(SphereMesh({0.31, 0.17, 0.07}, 1.0, n));
  const CrMatrix identity = Identity();
  const Stamp t0 = Now();
  std::unique_ptr<CrMObject> ca(a->Clone());
  std::unique_ptr<CrMObject> cb(b->Clone());
  if (!ca || !cb) return {};
  auto* merged = static_cast<CrMMeshObj*>(ca.get());
  merged->MergeMesh(static_cast<CrMMeshObj*>(cb.get()), &identity, nullptr, nullptr);
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  return Between(t0, t1, FaceCount(merged));
}

Run Extrusion(int32_t n) {
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0, 0, 0}, 1.0, n));
  CrMPtrArray<CrMFace> upper;
  for (CrMFace* f : *mesh->FaceList()) {
    if (!CrIsLiveElement(f)) continue;
    CrMVertex* corners[3];
    f->GetVertices(corners);
    const bool above = corners[0]->position.z > 0.0 && corners[1]->position.z > 0.0 && corners[2]->position.z > 0.0;
    if (above && !upper.Add(f)) return {};
  }
  mesh->BeginEdit();
  const Stamp t0 = Now();
  ExtrudeFaces(*mesh, upper, ExtrudeMode::kDistance, 0.1);
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  mesh->EndEdit(false);
  return Between(t0, t1, FaceCount(mesh.get()));
}

Run Mirroring(int32_t n) {
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0.5, 0, 0}, 1.0, n));
  CrMatrix mirror = Identity();
  CrMatPostScale(&mirror, -1.0, 1.0, 1.0, &mirror);
  const Stamp t0 = Now();
  std::unique_ptr<CrMObject> copy(mesh->Clone());
  if (!copy) return {};
  CrMatrix m;
  copy->GetTransform(&m);
  CrMatMultiply(&mirror, &m, &m);
  copy->SetTransform(&m);
  copy->FreezeScale();
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  return Between(t0, t1, FaceCount(static_cast<CrMMeshObj*>(copy.get())));
}

Run Smoothing(int32_t n) {
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0, 0, 0}, 1.0, n));
  mesh->BeginEdit();
  const Stamp t0 = Now();
  ConvertSmoothSurface(*mesh, 1);
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  mesh->EndEdit(false);
  return Between(t0, t1, FaceCount(mesh.get()));
}

Run Simplify(int32_t n) {
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0, 0, 0}, 1.0, n));
  const Stamp t0 = Now();
  SimplifyAll(*mesh, 0.5);
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  return Between(t0, t1, FaceCount(mesh.get()));
}

// The simplification's step left open, then timed: finish(mesh) on it.
Run AfterSimplifying(int32_t n, void (*finish)(CrMMeshObj*)) {
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0, 0, 0}, 1.0, n));
  SimplifyAll(*mesh, 0.5);
  if (CrFailed()) return {};
  const Stamp t0 = Now();
  finish(mesh.get());
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  return Between(t0, t1, FaceCount(mesh.get()));
}

// A one-vertex edit on a mesh whose lists the simplification before left scattered, its
// step open, then timed: finish(mesh) on it.
Run AfterSmallEdit(int32_t n, void (*finish)(CrMMeshObj*)) {
  // A ring deep enough that closing the edit keeps the simplification's step: else the
  // close would free it, the cost of deleting a step and not of the walks.
  const int32_t depth = gEngine.undoDepth;
  gEngine.undoDepth = 3;
  std::unique_ptr<CrMMeshObj> mesh(SphereMesh({0, 0, 0}, 1.0, n));
  mesh->ResetUndo();
  gEngine.undoDepth = depth;
  SimplifyAll(*mesh, 0.5);
  mesh->EndEdit(true);
  if (CrFailed()) return {};
  mesh->BeginEdit();
  auto* v = static_cast<CrMVertex*>(mesh->VertexList()->First());
  v->Backup();
  v->position.z += 0.01;
  const Stamp t0 = Now();
  finish(mesh.get());
  const Stamp t1 = Now();
  if (CrFailed()) return {};
  return Between(t0, t1, FaceCount(mesh.get()));
}

Run SmallStepClosed(int32_t n) {
  return AfterSmallEdit(n, [](CrMMeshObj* mesh) { mesh->EndEdit(true); });
}

Run SmallStepUndone(int32_t n) {
  return AfterSmallEdit(n, [](CrMMeshObj* mesh) { mesh->SwapWithSavedLists(false); });
}

Run StepUndone(int32_t n) {
  return AfterSimplifying(n, [](CrMMeshObj* mesh) { mesh->SwapWithSavedLists(false); });
}

Run StepClosed(int32_t n) {
  return AfterSimplifying(n, [](CrMMeshObj* mesh) { mesh->EndEdit(true); });
}

Run Union(int32_t n) {
  std::srand(1);
  CrMMeshObj* a = SphereMesh({0, 0, 0}, 1.0, n);
  CrMMeshObj* b = SphereMesh({0.31, 0.17, 0.07}, 1.0, n);
  const CrMatrix identity = Identity();
  const Stamp t0 = Now();
  CrMBoolean boolean;
  std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 0));
  const Stamp t1 = Now();
  if (!result || CrFailed()) return {};
  return Between(t0, t1, FaceCount(result.get()));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The smallest size timed.
constexpr int64_t kSmallestSize = 20000;
// Runs of the size ten times smaller made after each repetition of a larger size, for its
// growth figure.
constexpr int kPairedSmallerRuns = 3;

// The median of a size's times, in ns per face.
double NsPerFaceOf(const std::vector<double>& seconds, int64_t faces) {
  return Median(seconds) * 1e9 / static_cast<double>(faces);
}

void Grow(benchmark::State& state, Run (*op)(int32_t)) {
  const int64_t triangles = state.range(0);
  const int32_t n = DivisionsFor(triangles);
  // The size ten times smaller runs between the repetitions, so that the growth figure
  // compares times taken in the same minutes: this machine's speed drifts by up to twice
  // over some seconds, more than the growth it measures.
  const bool paired = triangles / 10 >= kSmallestSize;
  const int32_t smallerN = paired ? DivisionsFor(triangles / 10) : 0;
  std::vector<double> seconds;
  std::vector<double> faults;
  std::vector<double> smallerSeconds;
  int64_t faces = 0;
  int64_t smallerFaces = 0;
  for (auto _ : state) {
    seconds.clear();
    faults.clear();
    smallerSeconds.clear();
    double spent = 0;
    // One run at that size; false (the benchmark stopped with the reason) when it failed.
    auto runOnce = [&](int32_t size, Run* run) {
      CrClearError();
      *run = op(size);
      if (run->faces > 0) return true;
      state.SkipWithError("the operation failed");
      return false;
    };
    for (int rep = -1; rep < kMaxRepetitions && spent < kRepetitionBudgetSeconds; ++rep) {
      Run run;
      if (!runOnce(n, &run)) return;
      faces = run.faces;
      if (rep < 0) continue;  // the warm-up
      seconds.push_back(run.seconds);
      faults.push_back(run.faults);
      spent += run.seconds;
      for (int i = 0; paired && i < kPairedSmallerRuns; ++i) {
        Run smaller;
        if (!runOnce(smallerN, &smaller)) return;
        smallerFaces = smaller.faces;
        smallerSeconds.push_back(smaller.seconds);
      }
    }
    state.SetIterationTime(Median(seconds));
  }
  const double nsPerFace = NsPerFaceOf(seconds, faces);
  state.counters["nsPerFace"] = nsPerFace;
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["faultsPerKFace"] = Median(faults) * 1e3 / static_cast<double>(faces);
  state.counters["reps"] = static_cast<double>(seconds.size());
  if (paired) {
    const double smallerNsPerFace = NsPerFaceOf(smallerSeconds, smallerFaces);
    state.counters["smallerNsPerFace"] = smallerNsPerFace;
    state.counters["growth"] = nsPerFace / smallerNsPerFace;
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(kSmallestSize)
      ->Arg(10 * kSmallestSize)
      ->Arg(100 * kSmallestSize)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

void BM_Walk(benchmark::State& state) { Grow(state, Walk); }
void BM_CloneMerge(benchmark::State& state) { Grow(state, CloneMerge); }
void BM_Extrusion(benchmark::State& state) { Grow(state, Extrusion); }
void BM_Mirroring(benchmark::State& state) { Grow(state, Mirroring); }
void BM_Smoothing(benchmark::State& state) { Grow(state, Smoothing); }
void BM_Simplify(benchmark::State& state) { Grow(state, Simplify); }
void BM_Union(benchmark::State& state) { Grow(state, Union); }
void BM_StepClosed(benchmark::State& state) { Grow(state, StepClosed); }
void BM_StepUndone(benchmark::State& state) { Grow(state, StepUndone); }
void BM_SmallStepClosed(benchmark::State& state) { Grow(state, SmallStepClosed); }
void BM_SmallStepUndone(benchmark::State& state) { Grow(state, SmallStepUndone); }

BENCHMARK(BM_Walk)->Apply(Sizes);
BENCHMARK(BM_CloneMerge)->Apply(Sizes);
BENCHMARK(BM_Extrusion)->Apply(Sizes);
BENCHMARK(BM_Mirroring)->Apply(Sizes);
BENCHMARK(BM_Smoothing)->Apply(Sizes);
BENCHMARK(BM_Simplify)->Apply(Sizes);
BENCHMARK(BM_Union)->Apply(Sizes);
BENCHMARK(BM_StepClosed)->Apply(Sizes);
BENCHMARK(BM_StepUndone)->Apply(Sizes);
BENCHMARK(BM_SmallStepClosed)->Apply(Sizes);
BENCHMARK(BM_SmallStepUndone)->Apply(Sizes);

}  // namespace

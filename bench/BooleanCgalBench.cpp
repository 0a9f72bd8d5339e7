// The solid boolean against CGAL's corefinement, on the same two meshes.
//
// BM_UnionAgainstCgal: the union of two spheres of about the given number of triangles
// each (2,000 to 2,000,000), the second moved a third of a radius off the first, by the
// engine's CrMBoolean and by CGAL's Polygon_mesh_processing::corefine_and_compute_union
// on Surface_mesh copies of the very same triangles, for two pairs: BooleanBench's spheres
// of rings, and two geodesic spheres the second of which is turned against the first.
// Making the meshes and copying them into CGAL's form lies outside both timed regions;
// each side times only its union. Each size is warmed up once, then repeated; read the
// medians. The counter "ratio" is engine time / CGAL time (below 1: the engine is faster),
// "cpuRatio" the same for the thread's CPU time, which a machine busy with other work
// disturbs less; "faces" and "cgalFaces" are the two results' face counts.
//
// BM_NearlyCoincident: see below; how many placements of two equal solids a hair apart
// each side answers.
//
// Built only where CMake finds CGAL (`scripts/install-deps bench` installs it).
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BooleanBenchSupport.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/PrimitiveShapes.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
using bench::Clock;
using bench::Seconds;

using bench::DivisionsFor;
using bench::SphereMesh;

// The mesh's triangles as a Surface_mesh: one CGAL vertex per engine vertex, faces in
// their running order. False when CGAL refuses a face or the result is not closed.
bool ToSurface(const CrMMeshObj& mesh, Surface* out) {
  std::unordered_map<const CrMVertex*, Surface::Vertex_index> index;
  for (const CrMVertex* v : *mesh.VertexList())
    index[v] = out->add_vertex(Kernel::Point_3(v->position.x, v->position.y, v->position.z));
  // CGAL reads a face's running order as turning its normal outward: a mesh whose faces
  // turn inward (the engine's boxes) is handed over turned round.
  double volume = 0;
  for (const CrMFace* f : *mesh.FaceList()) {
    CrMVertex* c[3];
    f->GetVertices(c);
    volume += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position));
  }
  for (const CrMFace* f : *mesh.FaceList()) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (volume < 0) std::swap(c[1], c[2]);
    if (out->add_face(index[c[0]], index[c[1]], index[c[2]]) == Surface::null_face()) return false;
  }
  return CGAL::is_closed(*out);
}

// The two operands of a pair: 0 the spheres of rings BooleanBench unites, 1 two geodesic
// spheres, the second turned against the first, so that no triangle lines up with another.
void MakePair(int64_t pair, int64_t triangles, CrMMeshObj** a, CrMMeshObj** b) {
  if (pair == 0) {
    const int32_t n = DivisionsFor(triangles);
    *a = SphereMesh({0, 0, 0}, 1.0, n);
    *b = SphereMesh({0.31, 0.17, 0.07}, 1.0, n);
  } else {
    const int32_t k = bench::FrequencyFor(triangles);
    *a = bench::GeodesicSphereMesh({0, 0, 0}, 1.0, k, {0, 0, 1}, 0.0);
    *b = bench::GeodesicSphereMesh({0.31, 0.17, 0.07}, 1.0, k, {1, 2, 3}, 0.3);
  }
}

// One union by each side on fresh copies of the pair; false (with the reason given to the
// state) when either fails.
struct UnionTimes {
  double engine = 0, cgal = 0, engineCpu = 0, cgalCpu = 0;
  int32_t faces = 0;
  std::size_t cgalFaces = 0;
};
bool UniteOnce(benchmark::State& state, int64_t pair, int64_t triangles, UnionTimes* out) {
  CrMatrix identity;
  CrMatIdentity(&identity);
  CrClearError();
  std::srand(1);
  CrMMeshObj* a = nullptr;
  CrMMeshObj* b = nullptr;
  MakePair(pair, triangles, &a, &b);
  Surface sa, sb, united;
  if (!ToSurface(*a, &sa) || !ToSurface(*b, &sb)) {
    state.SkipWithError("a sphere is not a closed surface for CGAL");
    delete a;
    delete b;
    return false;
  }
  const double c0 = bench::ThreadCpuSeconds();
  const auto t0 = Clock::now();
  std::unique_ptr<CrMMeshObj> result;
  {
    CrMBoolean boolean;
    result.reset(boolean.Execute(a, b, &identity, &identity, 0));
  }
  const auto t1 = Clock::now();
  const double c1 = bench::ThreadCpuSeconds();
  if (!result || CrFailed()) {
    state.SkipWithError("the union failed");
    return false;
  }
  result->CountElements(nullptr, nullptr, &out->faces, nullptr);
  result.reset();
  const double c2 = bench::ThreadCpuSeconds();
  const auto t2 = Clock::now();
  const bool done = CGAL::Polygon_mesh_processing::corefine_and_compute_union(sa, sb, united);
  const auto t3 = Clock::now();
  const double c3 = bench::ThreadCpuSeconds();
  if (!done) {
    state.SkipWithError("CGAL's union failed");
    return false;
  }
  out->cgalFaces = united.number_of_faces();
  out->engine = Seconds(t0, t1);
  out->cgal = Seconds(t2, t3);
  out->engineCpu = c1 - c0;
  out->cgalCpu = c3 - c2;
  return true;
}

// BM_UnionAgainstCgal (pair, triangles): one union of each side, untimed, warms the pools
// and the caches for a size and pair the first time it is met (below two million
// triangles); then each repetition times one union of each. The repetitions' medians are
// what the ratios should be read from.
void BM_UnionAgainstCgal(benchmark::State& state) {
  const int64_t pair = state.range(0);
  const int64_t triangles = state.range(1);
  static std::map<std::pair<int64_t, int64_t>, bool> warmed;
  UnionTimes times;
  // At two million triangles a run lasts most of a minute a side, of which a cold start
  // is a small share: no warm-up there.
  if (triangles < 1000000 && !warmed[{pair, triangles}]) {
    warmed[{pair, triangles}] = true;
    if (!UniteOnce(state, pair, triangles, &times)) return;
  }
  for (auto _ : state) {
    if (!UniteOnce(state, pair, triangles, &times)) break;
    state.SetIterationTime(times.engine);
  }
  state.counters["ratio"] = times.engine / times.cgal;
  state.counters["cpuRatio"] = times.engineCpu / times.cgalCpu;
  state.counters["faces"] = double(times.faces);
  state.counters["cgalFaces"] = double(times.cgalFaces);
  state.counters["cgalMs"] = times.cgal * 1e3;
  state.SetLabel(pair == 0 ? "spheres of rings" : "turned geodesic spheres");
}
BENCHMARK(BM_UnionAgainstCgal)
    ->ArgsProduct({{0, 1}, {2000, 20000, 200000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
// Two million triangles a sphere: three repetitions, each about 40 s for the engine and
// a minute for CGAL on an 8-core machine under load.
BENCHMARK(BM_UnionAgainstCgal)
    ->ArgsProduct({{0, 1}, {2000000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);

// ---- nearly coincident operands ----

// The solid a placement's operands are made of: a box, a 12-sided cylinder or a sphere of
// 16 divisions, each spanning 10 units.
enum class Shape { kBox, kCylinder, kSphere };
const char* ShapeName(Shape s) { return s == Shape::kBox ? "box" : s == Shape::kCylinder ? "cylinder" : "sphere"; }

CrMMeshObj* ShapeMesh(Shape shape, const CrVec3& at) {
  auto* mesh = new CrMMeshObj;
  const CrVec3 lo = CrVecSub(at, {5, 5, 5});
  const CrVec3 hi = CrVecAdd(at, {5, 5, 5});
  if (shape == Shape::kBox)
    AddBox(*mesh, lo, hi, false);
  else if (shape == Shape::kCylinder)
    AddCylinder(*mesh, lo, hi, false, 12);
  else
    AddSphere(*mesh, lo, hi, false, 16);
  mesh->EndEdit(false);
  return mesh;
}

double MeshVolume(CrMMeshObj* mesh) {
  double volume = 0;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    volume += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position)) / 6.0;
  }
  return volume;
}

double MeshArea(CrMMeshObj* mesh) {
  double area = 0;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    const CrVec3 n = CrVecCross(CrVecSub(c[1]->position, c[0]->position), CrVecSub(c[2]->position, c[0]->position));
    area += std::sqrt(CrVecDot(n, n)) / 2.0;
  }
  return area;
}

// Every side of a face, taken between the coincident rings of its ends, is matched by a
// side running the other way.
bool ClosedAcrossSeams(CrMMeshObj* mesh) {
  auto ringOf = [](CrMVertex* v) {
    const CrMVertex* least = v;
    v->ForEachInRing([&](CrMVertex* m) {
      least = std::min<const CrMVertex*>(least, m);
      return true;
    });
    return least;
  };
  std::map<std::pair<const CrMVertex*, const CrMVertex*>, int> sides;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    for (int k = 0; k < 3; ++k) {
      const CrMVertex* a = ringOf(c[k]);
      const CrMVertex* b = ringOf(c[(k + 1) % 3]);
      if (a < b)
        ++sides[{a, b}];
      else
        --sides[{b, a}];
    }
  }
  for (const auto& s : sides)
    if (s.second != 0) return false;
  return true;
}

// BM_NearlyCoincident: two equal solids of one shape, the second moved by a seeded offset
// within the given distance on every axis (80 placements), every kind the engine runs on
// two solids: union, both differences, intersection and the cut. Counters: placements the
// engine answered with a closed result that passes the consistency check and whose volume
// matches CGAL's within what the engine's own offset of a few millionths can change
// ("engine"), placements CGAL answered ("cgal"), the engine's failures ("failed") and its
// answers whose volume or closedness is wrong ("wrong").
void BM_NearlyCoincident(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  const double distances[] = {0.01, 0.1, 0.6};
  const double distance = distances[state.range(1)];
  constexpr int kPlacements = 80;
  const int32_t kinds[] = {0, 1, 2, 7, 4};
  int engine = 0, cgal = 0, failed = 0, wrong = 0;
  CrMatrix identity;
  CrMatIdentity(&identity);
  for (auto _ : state) {
    engine = cgal = failed = wrong = 0;
    std::mt19937 random(static_cast<unsigned>(1000 + 10 * state.range(0) + state.range(1)));
    std::uniform_real_distribution<double> place(-distance, distance);
    for (int i = 0; i < kPlacements; ++i) {
      const CrVec3 offset = {place(random), place(random), place(random)};
      for (int32_t kind : kinds) {
        CrMMeshObj* a = ShapeMesh(shape, {0, 0, 0});
        CrMMeshObj* b = ShapeMesh(shape, offset);
        const double sign = MeshVolume(a) < 0 ? -1.0 : 1.0;
        // The engine's offset moves the second operand by at most 297 tolerances (a
        // billionth of the box's sides summed) on each axis, once and for each of the
        // (at most nineteen) retries that may move it again; the volume moves by at most
        // the shadow the solid casts along the shift (half its area) times the shift.
        const double shift = 20 * std::sqrt(3.0) * 297 * 30.1e-9;
        const double slack = 0.5 * MeshArea(a) * shift + 1e-7;
        Surface sa, sb, out;
        bool cgalDone = false;
        if (ToSurface(*a, &sa) && ToSurface(*b, &sb)) {
          namespace PMP = CGAL::Polygon_mesh_processing;
          try {
            switch (kind) {
              case 0: cgalDone = PMP::corefine_and_compute_union(sa, sb, out); break;
              case 1: cgalDone = PMP::corefine_and_compute_difference(sa, sb, out); break;
              case 2: cgalDone = PMP::corefine_and_compute_intersection(sa, sb, out); break;
              case 7: cgalDone = PMP::corefine_and_compute_difference(sb, sa, out); break;
              default:
                PMP::corefine(sa, sb);
                cgalDone = true;
                out = sa;
                break;
            }
          } catch (...) {
            cgalDone = false;
          }
        }
        const double cgalVolume = cgalDone ? std::fabs(CGAL::Polygon_mesh_processing::volume(out)) : 0.0;
        if (cgalDone) ++cgal;
        CrClearError();
        std::srand(static_cast<unsigned>(i));
        CrMBoolean boolean;
        std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, kind));
        if (!result || CrErrorSet()) {
          ++failed;
          if (std::getenv("CR_BENCH_VERBOSE"))
            std::printf("%s %.2f #%d kind %d failed (%d) offset (%.6f, %.6f, %.6f)\n", ShapeName(shape), distance, i,
                        kind, gEngineError.errorKind, offset.x, offset.y, offset.z);
          CrClearError();
          continue;
        }
        result->VerifyMesh(1);
        const double volume = sign * MeshVolume(result.get());
        const bool closed = kind == 4 || ClosedAcrossSeams(result.get());
        if (!closed || (cgalDone && std::fabs(volume - cgalVolume) > slack)) {
          ++wrong;
          if (std::getenv("CR_BENCH_VERBOSE"))
            std::printf("%s %.2f #%d kind %d wrong: closed %d volume %.6f, CGAL %.6f\n", ShapeName(shape), distance, i,
                        kind, closed, volume, cgalVolume);
          continue;
        }
        ++engine;
      }
    }
  }
  state.counters["engine"] = engine;
  state.counters["cgal"] = cgal;
  state.counters["failed"] = failed;
  state.counters["wrong"] = wrong;
  state.SetLabel(std::string(ShapeName(shape)) + " within " + std::to_string(distance).substr(0, 4));
}
BENCHMARK(BM_NearlyCoincident)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

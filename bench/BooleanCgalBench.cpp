// The solid boolean against CGAL's corefinement, on the same two meshes.
//
// BM_UnionAgainstCgal: the union of two spheres of about the given number of triangles
// each, the second moved a third of a radius off the first (BooleanBench's pair), by the
// engine's CrMBoolean and by CGAL's Polygon_mesh_processing::corefine_and_compute_union
// on Surface_mesh copies of the very same triangles. Making the meshes and copying them
// into CGAL's form lies outside both timed regions; each side times only its union. The
// counter "ratio" is engine time / CGAL time (below 1: the engine is faster), "cpuRatio"
// the same for the thread's CPU time, which a machine busy with other work disturbs less;
// "faces" and "cgalFaces" are the two results' face counts.
//
// Built only where CMake finds CGAL (`scripts/install-deps bench` installs it).
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BooleanBenchSupport.h"
#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/boolean/Boolean.h"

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
  for (const CrMFace* f : *mesh.FaceList()) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (out->add_face(index[c[0]], index[c[1]], index[c[2]]) == Surface::null_face()) return false;
  }
  return CGAL::is_closed(*out);
}

void BM_UnionAgainstCgal(benchmark::State& state) {
  const int32_t n = DivisionsFor(state.range(0));
  bench::FloorTimes times;
  int32_t faces = 0;
  std::size_t cgalFaces = 0;
  double cpu = 0, cgalCpu = 0;
  CrMatrix identity;
  CrMatIdentity(&identity);
  for (auto _ : state) {
    CrClearError();
    std::srand(1);
    CrMMeshObj* a = SphereMesh({0, 0, 0}, 1.0, n);
    CrMMeshObj* b = SphereMesh({0.31, 0.17, 0.07}, 1.0, n);
    Surface sa, sb, united;
    if (!ToSurface(*a, &sa) || !ToSurface(*b, &sb)) {
      state.SkipWithError("a sphere is not a closed surface for CGAL");
      delete a;
      delete b;
      break;
    }
    const double c0 = bench::ThreadCpuSeconds();
    const auto t0 = Clock::now();
    CrMBoolean boolean;
    std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 0));
    const auto t1 = Clock::now();
    const double c1 = bench::ThreadCpuSeconds();
    if (!result || CrFailed()) {
      state.SkipWithError("the union failed");
      break;
    }
    result->CountElements(nullptr, nullptr, &faces, nullptr);
    const double c2 = bench::ThreadCpuSeconds();
    const auto t2 = Clock::now();
    const bool done = CGAL::Polygon_mesh_processing::corefine_and_compute_union(sa, sb, united);
    const auto t3 = Clock::now();
    const double c3 = bench::ThreadCpuSeconds();
    if (!done) {
      state.SkipWithError("CGAL's union failed");
      break;
    }
    cgalFaces = united.number_of_faces();
    times.Add(state, Seconds(t0, t1), Seconds(t2, t3));
    cpu += c1 - c0;
    cgalCpu += c3 - c2;
  }
  state.counters["ratio"] = times.Ratio();
  state.counters["cpuRatio"] = cpu / cgalCpu;
  state.counters["faces"] = double(faces);
  state.counters["cgalFaces"] = double(cgalFaces);
  state.counters["cgalMs"] = times.floor * 1e3 / double(state.iterations());
}
BENCHMARK(BM_UnionAgainstCgal)
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(200000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

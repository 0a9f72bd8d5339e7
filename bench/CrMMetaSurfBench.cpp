// The smooth surface against floors measured in the same run.
//
// Refinement: closed tori of 1k, 10k and 100k quads refined two steps, positions only, by
// our surface and by OpenSubdiv's uniform refinement (Catmull-Clark, topology and
// positions). BM_SmoothRefineFromMesh times our whole path from the mesh elements (level 0
// with its sharpness, two steps); BM_SmoothRefineSteps only the two steps from a level 0
// made outside the timing. Their counter "ratio" is the median of our times over the
// median of OpenSubdiv's for the same work (refiner made from plain arrays, refined and
// positions interpolated; for the steps alone the refiner is made outside the timing),
// after a warm-up; the repetitions' medians are the figures to read. Both sides are timed
// by the calling thread's CPU clock (page faults included): the machine is shared, and a
// side that waited for a processor would otherwise count the wait as its work.
//
// OpenSubdiv is run as the programs built on it run: its refiner allocates its tables
// afresh for every refinement, so the process's allocator is told to keep freed memory
// (no trimming, no separate mappings for large blocks) and a refinement reuses the pages
// of the one before instead of faulting fresh ones. Our surface keeps its own blocks from
// one build to the next whatever the allocator does.
//
// Drawing: the refined surface's faces drawn as the mesh draws them (smooth shading, one
// material) against a bare OpenGL immediate-mode loop over the same quads with the same
// normals; the counter "ratio" is the surface time / the bare loop's time.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"

namespace {

using bench::Clock;
using bench::Seconds;
namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;

constexpr int kLevels = 2;
constexpr int kSide = 512;

struct OsdPoint {
  float p[3];
  void Clear() { p[0] = p[1] = p[2] = 0.0f; }
  void AddWithWeight(const OsdPoint& src, float w) {
    p[0] += w * src.p[0];
    p[1] += w * src.p[1];
    p[2] += w * src.p[2];
  }
};

struct Torus {
  std::vector<float> positions;  // 3 per point
  std::vector<int> corners;      // 4 per quad
  std::vector<int> counts;       // 4 for every quad
  std::unique_ptr<CrMMeshObj> mesh;
  bool ok = false;

  int around = 0;  // quads round the tube's axis
  int along = 0;   // quads round the ring

  Torus(int aroundCount, int alongCount) : around(aroundCount), along(alongCount) {
    mesh = std::make_unique<CrMMeshObj>();
    CrMShader* shader = mesh->NewShader();
    if (!shader) return;
    std::vector<CrMVertex*> v;
    for (int j = 0; j < along; ++j)
      for (int i = 0; i < around; ++i) {
        const double a = 2.0 * M_PI * j / along, b = 2.0 * M_PI * i / around;
        const double r = 3.0 + std::cos(b);
        const CrVec3 p = {r * std::cos(a), r * std::sin(a), std::sin(b)};
        positions.insert(positions.end(), {float(p.x), float(p.y), float(p.z)});
        v.push_back(mesh->NewVertexAt(p));
      }
    auto at = [this](int i, int j) { return (j % along) * around + (i % around); };
    std::vector<CrMLine*> diagonals;
    for (int j = 0; j < along; ++j)
      for (int i = 0; i < around; ++i) {
        const int q[4] = {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)};
        corners.insert(corners.end(), q, q + 4);
        counts.push_back(4);
        if (!mesh->NewFaceFromVertices(v[q[0]], v[q[1]], v[q[2]], shader)) return;
        if (!mesh->NewFaceFromVertices(v[q[0]], v[q[2]], v[q[3]], shader)) return;
        diagonals.push_back(v[q[0]]->FindLineTo(v[q[2]]));
      }
    for (CrMLine* d : diagonals)
      if (!d || !mesh->JoinQuad(d)) return;
    mesh->EndEdit(false);
    ok = true;
  }
};

// The torus of about the given number of quads, made on first use and kept.
Torus& TorusOf(int64_t quads) {
  static std::map<int64_t, std::unique_ptr<Torus>> tori;
  std::unique_ptr<Torus>& t = tori[quads];
  if (!t) {
    const int around = quads >= 100000 ? 400 : quads >= 10000 ? 100 : 40;
    t = std::make_unique<Torus>(around, static_cast<int>(quads / around));
  }
  return *t;
}

Torus& TheTorus() { return TorusOf(10000); }

// The allocator as OpenSubdiv's users run it, set before any benchmark allocates.
[[maybe_unused]] const bool kAllocatorTuned = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  return true;
}();

// Per-iteration times of the work and of its floor; the ratio is of their medians.
struct MedianFloorTimes {
  std::vector<double> measured, floor;

  void Add(benchmark::State& state, double measuredSeconds, double floorSeconds) {
    measured.push_back(measuredSeconds);
    floor.push_back(floorSeconds);
    state.SetIterationTime(measuredSeconds);
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  double Ratio() const { return Median(measured) / Median(floor); }
};

std::unique_ptr<Far::TopologyRefiner> MakeRefiner(const Torus& t) {
  Far::TopologyDescriptor desc;
  desc.numVertices = static_cast<int>(t.positions.size() / 3);
  desc.numFaces = static_cast<int>(t.counts.size());
  desc.numVertsPerFace = t.counts.data();
  desc.vertIndicesPerFace = t.corners.data();
  Sdc::Options options;
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  return std::unique_ptr<Far::TopologyRefiner>(Factory::Create(desc, Factory::Options(Sdc::SCHEME_CATMARK, options)));
}

// Refines and interpolates the positions of every level into buffer; answers the number
// of points of the last level.
int OsdRefinePositions(Far::TopologyRefiner* refiner, const Torus& t, std::vector<OsdPoint>& buffer) {
  refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(kLevels));
  buffer.resize(static_cast<size_t>(refiner->GetNumVerticesTotal()));
  for (size_t i = 0; i < t.positions.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) buffer[i].p[c] = t.positions[3 * i + c];
  Far::PrimvarRefiner primvar(*refiner);
  OsdPoint* src = buffer.data();
  for (int level = 1; level <= kLevels; ++level) {
    OsdPoint* dst = src + refiner->GetLevel(level - 1).GetNumVertices();
    primvar.Interpolate(level, src, dst);
    src = dst;
  }
  benchmark::DoNotOptimize(src);
  return refiner->GetLevel(kLevels).GetNumVertices();
}

void BM_SmoothRefineFromMesh(benchmark::State& state) {
  Torus& t = TorusOf(state.range(0));
  CrMMetaSurf* surface = t.ok ? t.mesh->SmoothSurface() : nullptr;
  if (!surface) {
    state.SkipWithError("no torus");
    return;
  }
  MedianFloorTimes times;
  std::vector<OsdPoint> buffer;
  int32_t ourPoints = 0, osdPoints = 0;
  for (auto _ : state) {
    const double t0 = bench::ThreadCpuSeconds();
    t.mesh->CopyToSmoothSurface(surface);
    surface->segmentsPerEdge = 1;
    surface->Subdivide(kLevels);
    const double t1 = bench::ThreadCpuSeconds();
    std::unique_ptr<Far::TopologyRefiner> refiner = MakeRefiner(t);
    osdPoints = OsdRefinePositions(refiner.get(), t, buffer);
    refiner.reset();
    const double t2 = bench::ThreadCpuSeconds();
    ourPoints = surface->PointCount();
    times.Add(state, t1 - t0, t2 - t1);
  }
  if (CrErrorSet() || ourPoints != osdPoints) state.SkipWithError("the two refinements differ in size");
  state.counters["ratio"] = times.Ratio();
  state.counters["quads"] = static_cast<double>(t.counts.size());
  state.counters["points"] = ourPoints;
  state.counters["faces"] = surface->FaceCount();
}

void BM_SmoothRefineSteps(benchmark::State& state) {
  Torus& t = TorusOf(state.range(0));
  CrMMetaSurf* surface = t.ok ? t.mesh->SmoothSurface() : nullptr;
  if (!surface) {
    state.SkipWithError("no torus");
    return;
  }
  MedianFloorTimes times;
  std::vector<OsdPoint> buffer;
  for (auto _ : state) {
    t.mesh->CopyToSmoothSurface(surface);
    surface->segmentsPerEdge = 1;
    std::unique_ptr<Far::TopologyRefiner> refiner = MakeRefiner(t);
    const double t0 = bench::ThreadCpuSeconds();
    surface->Subdivide(kLevels);
    const double t1 = bench::ThreadCpuSeconds();
    OsdRefinePositions(refiner.get(), t, buffer);
    const double t2 = bench::ThreadCpuSeconds();
    times.Add(state, t1 - t0, t2 - t1);
  }
  state.counters["ratio"] = times.Ratio();
}

// ---- drawing ----

struct DrawScene {
  std::unique_ptr<CrSettings> settings;
  std::unique_ptr<CrQView> view;
  std::vector<float> quads;  // per corner: normal, position
  bool ok = false;

  DrawScene() {
    settings = std::make_unique<CrSettings>();
    gEngine.settings = settings.get();
    view = std::make_unique<CrQView>(platform::Rect{0, 0, kSide, kSide});
    Torus& t = TheTorus();
    if (!t.ok || !view->MakeCurrent(true) || !view->GetGlContext()) return;
    if (!t.mesh->BuildSmoothSurface(kLevels, false)) return;
    const CrMMetaSurf& s = *t.mesh->GetSmoothSurface();
    for (int32_t f = 0; f < s.FaceCount(); ++f) {
      CrVec3 p[4], n[4], flat;
      s.FaceDrawCorners(f, p, n, &flat);
      for (int k = 0; k < 4; ++k)
        quads.insert(quads.end(),
                     {float(n[k].x), float(n[k].y), float(n[k].z), float(p[k].x), float(p[k].y), float(p[k].z)});
    }
    view->SetBackfaceCulling(0);
    view->SetDisplayMode(CrDisplayMode::kSmooth);
    ok = true;
  }

  void Begin() {
    CrGlClear();
    CrGlOrtho(-5.0, 5.0, -5.0, 5.0, -10.0, 10.0);
    glLoadIdentity();
    CrGlSetDrawMode(CrDrawMode::kShaded);
    CrGlSetShadeModel(1);
  }
};

DrawScene& TheDrawScene() {
  static DrawScene scene;
  return scene;
}

void BM_SmoothDrawAgainstBareLoop(benchmark::State& state) {
  DrawScene& s = TheDrawScene();
  if (!s.ok) {
    state.SkipWithError("no context or surface");
    return;
  }
  CrMMeshObj* mesh = TheTorus().mesh.get();
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  const float grey[4] = {0.6f, 0.6f, 0.7f, 1.0f};
  bench::FloorTimes times;
  for (auto _ : state) {
    s.Begin();
    const Clock::time_point t0 = Clock::now();
    DrawSmoothFaces(*mesh, s.view.get(), context);
    glFinish();
    const Clock::time_point t1 = Clock::now();
    s.Begin();
    const Clock::time_point t2 = Clock::now();
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, grey);
    glBegin(GL_QUADS);
    const float* q = s.quads.data();
    for (size_t i = 0; i + 6 <= s.quads.size(); i += 6, q += 6) {
      glNormal3fv(q);
      glVertex3fv(q + 3);
    }
    glEnd();
    glFinish();
    const Clock::time_point t3 = Clock::now();
    times.Add(state, Seconds(t0, t1), Seconds(t2, t3));
  }
  state.counters["ratio"] = times.Ratio();
  state.counters["quads"] = static_cast<double>(s.quads.size() / 24);
}

void RefineSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000);
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->Repetitions(5);
  b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_SmoothRefineFromMesh)->Apply(RefineSizes);
BENCHMARK(BM_SmoothRefineSteps)->Apply(RefineSizes);
BENCHMARK(BM_SmoothDrawAgainstBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Drawing the faces of a 100,000-triangle mesh at 512 x 512, against a bare OpenGL 1.1
// immediate-mode loop over the same triangles in the same context. The ratio of the two
// times is what matters: each mesh benchmark draws the bare loop right after every frame
// of its own and reports the counter ratio (its time / the bare loop's time over the same
// iterations), so that a slow patch of the machine weighs on both alike.
// BM_BareImmediateTriangles times the bare loop alone.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/draw/BandShading.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"

namespace {

constexpr int kColumns = 250;
constexpr int kRows = 200;  // 250 x 200 squares: 100,000 triangles
constexpr int kSide = 512;

struct Scene {
  std::unique_ptr<CrSettings> settings;
  std::unique_ptr<CrQView> view;
  std::unique_ptr<CrMMeshObj> mesh;
  std::vector<float> triangles;  // per triangle: normal, then three corners
  bool ok = false;

  Scene() {
    settings = std::make_unique<CrSettings>();
    gEngine.settings = settings.get();
    view = std::make_unique<CrQView>(platform::Rect{0, 0, kSide, kSide});
    mesh = std::make_unique<CrMMeshObj>();
    CrMShader* shader = mesh->NewShader();
    // The view makes its context when it is first made current.
    if (!shader || !view->MakeCurrent(true) || !view->GetGlContext()) return;
    if (!bench::BuildGridMesh(mesh.get(), shader, kColumns, kRows, 2.0)) return;
    for (CrMFace* f : *mesh->FaceList()) {
      CrMVertex* v[3];
      f->GetVertices(v);
      CrVec3 n;
      f->GetNormal(&n);
      triangles.insert(triangles.end(), {float(n.x), float(n.y), float(n.z)});
      for (CrMVertex* c : v)
        triangles.insert(triangles.end(), {float(c->position.x), float(c->position.y), float(c->position.z)});
    }
    ok = view->MakeCurrent(true);
  }

  // The grid fills the picture; lit and depth-tested as the mesh draws.
  void Begin() {
    CrGlClear();
    CrGlOrtho(-1.0, kColumns * 2.0 + 1.0, -1.0, kRows * 2.0 + 1.0, -10.0, 10.0);
    glLoadIdentity();
    CrGlSetDrawMode(CrDrawMode::kShaded);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// The floor: the same triangles, lit, one begin/end round all of them.
void DrawBareLoop(const Scene& s) {
  const float grey[4] = {0.6f, 0.6f, 0.7f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, grey);
  glBegin(GL_TRIANGLES);
  const float* t = s.triangles.data();
  for (size_t i = 0; i + 12 <= s.triangles.size(); i += 12, t += 12) {
    glNormal3fv(t);
    glVertex3fv(t + 3);
    glVertex3fv(t + 6);
    glVertex3fv(t + 9);
  }
  glEnd();
  glFinish();
}

// Times draw against the bare loop, frame by frame; the mesh's own time is the
// benchmark's.
template <class Draw>
void AgainstBareLoop(benchmark::State& state, Scene& s, Draw draw) {
  bench::FloorTimes bare;
  for (auto _ : state) {
    const auto t0 = bench::Clock::now();
    s.Begin();
    draw();
    glFinish();
    const auto t1 = bench::Clock::now();
    s.Begin();
    DrawBareLoop(s);
    const auto t2 = bench::Clock::now();
    bare.Add(state, bench::Seconds(t0, t1), bench::Seconds(t1, t2));
  }
  state.counters["ratio"] = bare.Ratio();
  state.SetItemsProcessed(state.iterations() * kColumns * kRows * 2);
}

void DrawMesh(benchmark::State& state, int32_t displayMode) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no context or mesh");
    return;
  }
  s.view->SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  AgainstBareLoop(state, s, [&] { DrawShadedFaces(*s.mesh, s.view.get(), context); });
}

void BM_MeshShadedFacesFlat(benchmark::State& state) { DrawMesh(state, 4); }
void BM_MeshShadedFacesSmooth(benchmark::State& state) { DrawMesh(state, 2); }

// The outline rendering's faces: every triangle through the band split.
void BM_MeshBandShadedFaces(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no context or mesh");
    return;
  }
  s.view->SetDisplayMode(CrDisplayMode::kOutline);
  s.view->SetViewDirection({0.3, 0.3, 0.9});
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  AgainstBareLoop(state, s, [&] {
    SetupBandShading(s.view.get());
    DrawBandShadedFaces(*s.mesh, s.view.get(), context);
  });
}

void BM_BareImmediateTriangles(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no context or mesh");
    return;
  }
  for (auto _ : state) {
    s.Begin();
    DrawBareLoop(s);
  }
  state.SetItemsProcessed(state.iterations() * kColumns * kRows * 2);
}

BENCHMARK(BM_BareImmediateTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshShadedFacesFlat)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshShadedFacesSmooth)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshBandShadedFaces)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

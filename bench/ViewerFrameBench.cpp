// One frame of the viewer on the demo work at its window size (240 x 400): the pose put on,
// the render through the view holder (the demo's meshes draw their smooth surfaces), the
// green-key conversion, the premultiplication and the hand-over to the layered window
// (here the headless one, which keeps a copy); the same frame taken from the frame cache;
// and the frames of the demo's key-pose animation as its timer plays them, each a new
// pose and so new smooth surfaces. Each is measured against a floor in the same
// iteration: a bare OpenGL 1.1 immediate-mode loop over the triangles the viewer draws
// (each mesh's smooth surface as built for the frame, two triangles per quad with its
// corner normals, or the mesh's own triangles where it has no surface), carried into the
// document's frame by the objects' transforms, through the view's camera, in the same
// context at the same size, followed by one copy of the finished picture into a
// frame-sized image. The "ratio" counter is frame time / floor time. The animation also
// counts the process's CPU time, the renderer's threads included, per frame and per floor
// ("frame_cpu_ms", "floor_cpu_ms", "cpu_ratio"): what playing costs the machine; and the
// calling thread's alone ("frame_thread_ms", "floor_thread_ms", "thread_ratio"), where the
// engine's own work runs, which the renderer's threads and a busy machine blur less. The
// smooth surfaces' share of such a frame is measured on its own, replayed against built
// from scratch (BM_DemoSurfaceRebuild).
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"
#include "platform/Clock.h"
#include "platform/GlContext.h"
#include "platform/Registry.h"
#include "platform/headless/HeadlessLayeredWindow.h"
#include "platform/headless/HeadlessTimers.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"
#include "viewer/ViewerApp.h"
#include "viewer/ViewerDlg.h"

namespace {

struct Demo {
  platform::HeadlessLayeredWindow window;
  std::unique_ptr<platform::RegistryStore> store;
  platform::HeadlessTimers timers{nullptr};
  // The windows around the main window: menus and dialogs cancelled, no tool window.
  class NoUi final : public ViewerUi {
   public:
    int32_t TrackPopupMenu(const PopupMenu&, int32_t, int32_t) override { return 0; }
    void RunAboutBox(const AboutTexts&) override {}
    bool RunTimerDialog(AlarmSettings&, const std::vector<std::string>&) override { return false; }
    std::unique_ptr<ToolWindowFrame> CreateToolWindow(ToolDlg&, const platform::Bitmap&, const std::string&) override {
      return nullptr;
    }
    void RequestClose() override {}
  } ui;
  std::unique_ptr<ViewerDlg> dialog;
  std::vector<float> triangles;  // per triangle corner: normal, then position
  platform::Bitmap copy;         // the floor's copy of the picture
  int32_t playRate = 0;          // the work's own animation rate
  bool ok = false;

  Demo() {
    const std::string content = bench::ScratchPath("demo");
    const std::string make = std::string(CR_MKDEMO_PATH) + " '" + content + "'";
    if (std::system(make.c_str()) != 0) return;
    store = std::make_unique<platform::RegistryStore>(bench::ScratchPath("registry"));
    dialog = std::make_unique<ViewerDlg>(window, *store, timers, ui);
    if (!dialog->OnInitDialog(bench::ScratchPath("program"), {"/pre", content})) return;
    playRate = dialog->Live().playRate;
    // The first frame builds the smooth surfaces that every frame draws.
    if (!dialog->RenderFrame(true)) return;
    CaptureTriangles();
    if (!copy.Create(240, 400, 32)) return;
    ok = !triangles.empty();
  }
  ~Demo() {
    if (dialog) dialog->OnClose();
    dialog.reset();
    DeleteEngineSingletons();
  }

  // The triangles the viewer draws now, for the floor.
  void CaptureTriangles() {
    triangles.clear();
    CrMDocObj* document = dialog->GetDocHolder()->GetDocument();
    CrMMeshArray meshes;
    document->CollectMeshObjects(document, &meshes);
    // Corners in the document's frame, as the objects' transforms put them when they draw.
    CrMatrix toDocument;
    auto corner = [this, &toDocument](const CrVec3& n, const CrVec3& p) {
      CrVec3 q, d;
      CrTransformPoint(&toDocument, &p, &q);
      CrTransformDir(&toDocument, &n, &d);
      const double length = CrVecLength(&d);
      if (length > 0) d = {d.x / length, d.y / length, d.z / length};
      triangles.insert(triangles.end(), {float(d.x), float(d.y), float(d.z), float(q.x), float(q.y), float(q.z)});
    };
    for (int32_t m = 0; m < meshes.Count(); ++m) {
      if (meshes[m]->IsBoneObject()) continue;
      // A point goes through its own object's transform first, then its parents'.
      CrComposeObjectChainTransforms(meshes[m], nullptr, &toDocument, nullptr);
      const CrMMetaSurf* surface = meshes[m]->GetSmoothSurface();
      if (meshes[m]->IsSmooth() && surface && surface->IsBuilt()) {
        for (int32_t f = 0; f < surface->FaceCount(); ++f) {
          CrVec3 p[4], n[4], flat;
          surface->FaceDrawCorners(f, p, n, &flat);
          for (int k : {0, 1, 2, 0, 2, 3}) corner(n[k], p[k]);
        }
        continue;
      }
      for (CrMFace* f : *meshes[m]->FaceList()) {
        CrMVertex* v[3];
        f->GetVertices(v);
        CrVec3 n;
        f->GetNormal(&n);
        for (CrMVertex* c : v) corner(n, c->position);
      }
    }
  }

  // The floor: the same triangles, lit and depth-tested, in the view's own context and
  // picture, through the view's projection; finished as a frame is.
  double BareLoop() {
    const auto start = bench::Clock::now();
    CrQView* view = dialog->GetDocHolder()->GetViewHolder()->GetView();
    view->MakeCurrent(true);
    CrGlClear();
    view->SetViewportAndProjection(platform::Rect{0, 0, 240, 400}, true);
    // The camera onto the look-at modelview, as each scene pass does.
    CrMatrix camera;
    view->GetCameraMatrix(&camera);
    double m[16];
    CrMatToArray(camera, m);
    CrGlMultModelview(m);
    CrGlSetDrawMode(CrDrawMode::kShaded);
    const float skin[4] = {1.0f, 0.8f, 0.66f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, skin);
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i + 6 <= triangles.size(); i += 6) {
      glNormal3fv(&triangles[i]);
      glVertex3fv(&triangles[i + 3]);
    }
    glEnd();
    glFinish();
    const platform::Bitmap& picture = view->GetGlContext()->Surface();
    std::memcpy(copy.Bits(), picture.Bits(), std::min(copy.DataSize(), picture.DataSize()));
    benchmark::DoNotOptimize(copy.Bits());
    view->MakeCurrent(false);
    return bench::Seconds(start, bench::Clock::now());
  }
};

// The renderer set up as the viewer program sets it up, before the first context.
Demo& TheDemo() {
  [[maybe_unused]] static const bool prepared = (platform::PrepareGlEnvironment(), true);
  static Demo demo;
  return demo;
}

void Frames(benchmark::State& state, bool cached) {
  Demo& d = TheDemo();
  if (!d.ok) {
    state.SkipWithError("the demo work did not start");
    return;
  }
  ViewState& live = d.dialog->Live();
  live.playRate = 0;
  live.rotationSpeed = cached ? 30000.0 : 0.0;
  d.dialog->SetCacheOn(cached);
  d.dialog->ResetFrameCache();
  if (cached) d.dialog->RenderFrame(true);  // fills slot 0
  bench::FloorTimes times;
  for (auto _ : state) {
    d.dialog->CacheIndex() = 0;
    const auto start = bench::Clock::now();
    const bool shown = d.dialog->RenderFrame(true);
    const double frame = bench::Seconds(start, bench::Clock::now());
    benchmark::DoNotOptimize(shown);
    times.Add(state, frame, d.BareLoop());
  }
  d.dialog->SetCacheOn(false);
  d.dialog->FreeFrameCache();
  state.counters["ratio"] = times.Ratio();
  state.counters["triangles"] = static_cast<double>(d.triangles.size() / 18);
}

// The key-pose animation as its timer plays it, uncached and unturned: every tick blends
// the next pose, puts it on and draws the frame. The floor draws that frame's triangles.
void BM_DemoAnimationFrame(benchmark::State& state) {
  Demo& d = TheDemo();
  if (!d.ok) {
    state.SkipWithError("the demo work did not start");
    return;
  }
  ViewState& live = d.dialog->Live();
  live.playRate = d.playRate;
  live.rotationSpeed = 0.0;
  if (!d.dialog->Playing()) {
    state.SkipWithError("the demo work does not play its animation");
    return;
  }
  d.dialog->SetCacheOn(false);
  bench::FloorTimes times;
  double frameCpu = 0.0, floorCpu = 0.0, frameThread = 0.0, floorThread = 0.0;
  int64_t frames = 0;
  for (auto _ : state) {
    const int32_t shownBefore = d.dialog->FramesShown();
    // A tick of its own, so that the frame is never taken for a repeat of the last one.
    live.lastFrameTick = static_cast<uint32_t>(platform::TickCount()) - 1u;
    const double thread0 = bench::ThreadCpuSeconds();
    const double cpu0 = bench::ProcessCpuSeconds();
    const auto start = bench::Clock::now();
    d.dialog->OnTimer(ViewerDlg::kTimerAnimation);
    if (d.dialog->FramesShown() == shownBefore) d.dialog->RenderFrame(true);
    const double frame = bench::Seconds(start, bench::Clock::now());
    const double cpu1 = bench::ProcessCpuSeconds();
    const double thread1 = bench::ThreadCpuSeconds();
    if (d.dialog->FramesShown() != shownBefore + 1) {
      state.SkipWithError("an animation frame was not shown");
      break;
    }
    state.PauseTiming();
    d.CaptureTriangles();
    state.ResumeTiming();
    const double thread2 = bench::ThreadCpuSeconds();
    const double cpu2 = bench::ProcessCpuSeconds();
    const double floor = d.BareLoop();
    const double cpu3 = bench::ProcessCpuSeconds();
    const double thread3 = bench::ThreadCpuSeconds();
    frameCpu += cpu1 - cpu0;
    floorCpu += cpu3 - cpu2;
    frameThread += thread1 - thread0;
    floorThread += thread3 - thread2;
    ++frames;
    times.Add(state, frame, floor);
  }
  if (frames == 0) return;
  state.counters["ratio"] = times.Ratio();
  state.counters["frame_cpu_ms"] = frameCpu * 1e3 / static_cast<double>(frames);
  state.counters["floor_cpu_ms"] = floorCpu * 1e3 / static_cast<double>(frames);
  state.counters["cpu_ratio"] = frameCpu / floorCpu;
  state.counters["frame_thread_ms"] = frameThread * 1e3 / static_cast<double>(frames);
  state.counters["floor_thread_ms"] = floorThread * 1e3 / static_cast<double>(frames);
  state.counters["thread_ratio"] = frameThread / floorThread;
  state.counters["triangles"] = static_cast<double>(d.triangles.size() / 18);
}

// The part of an animation frame that the smooth surfaces take: every smooth mesh of the
// demo emptied and built again as a pose leaves it, replaying its refinement plan, against
// the same builds from scratch (the plans forgotten) in the same iteration. "ratio" is
// replayed time / scratch time.
void BM_DemoSurfaceRebuild(benchmark::State& state) {
  Demo& d = TheDemo();
  if (!d.ok) {
    state.SkipWithError("the demo work did not start");
    return;
  }
  CrMDocObj* document = d.dialog->GetDocHolder()->GetDocument();
  CrMMeshArray all;
  std::vector<CrMMeshObj*> meshes;
  document->CollectMeshObjects(document, &all);
  for (CrMMeshObj* mesh : all)
    if (mesh->IsSmooth() && mesh->GetSmoothSurface() && mesh->GetSmoothSurface()->IsBuilt()) meshes.push_back(mesh);
  const int32_t levels = gEngine.settings ? gEngine.settings->smoothLevels : 2;
  auto rebuild = [&](bool scratch) {
    for (CrMMeshObj* mesh : meshes) {
      CrMMetaSurf* surface = mesh->SmoothSurface();
      const bool animated = surface->animated != 0;
      if (scratch) surface->ForgetPlan();
      mesh->ResetSmoothSurface();
      if (!mesh->BuildSmoothSurface(levels, animated)) return false;
    }
    return true;
  };
  if (meshes.empty() || !rebuild(true)) {
    state.SkipWithError("no smooth surface to rebuild");
    return;
  }
  bench::FloorTimes times;
  int64_t faces = 0;
  for (auto _ : state) {
    const auto t0 = bench::Clock::now();
    const bool replayed = rebuild(false);
    const auto t1 = bench::Clock::now();
    const bool scratch = rebuild(true);
    const auto t2 = bench::Clock::now();
    if (!replayed || !scratch) {
      state.SkipWithError("a surface could not be built");
      break;
    }
    times.Add(state, bench::Seconds(t0, t1), bench::Seconds(t1, t2));
  }
  for (CrMMeshObj* mesh : meshes) faces += mesh->GetSmoothSurface()->FaceCount();
  state.counters["ratio"] = times.Ratio();
  state.counters["faces"] = static_cast<double>(faces);
}

void BM_DemoFrame(benchmark::State& state) { Frames(state, false); }
void BM_DemoCachedFrame(benchmark::State& state) { Frames(state, true); }

BENCHMARK(BM_DemoFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoCachedFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoAnimationFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoSurfaceRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// One frame of the viewer on the demo work at its window size (240 x 400): the pose put on,
// the render through the view holder (the demo's meshes draw their smooth surfaces), the
// green-key conversion, the premultiplication and the hand-over to the layered window
// (here the headless one, which keeps a copy); and the same frame taken from the frame
// cache. Each is measured against a floor in the same iteration: a bare OpenGL 1.1
// immediate-mode loop over the demo meshes' own triangles in the same context at the same
// size. The "ratio" counter is frame time / floor time.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/document/CrMDocObj.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"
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
    std::unique_ptr<ToolWindowFrame> CreateToolWindow(ToolDlg&, const platform::Bitmap&) override { return nullptr; }
    void RequestClose() override {}
  } ui;
  std::unique_ptr<ViewerDlg> dialog;
  std::vector<float> triangles;  // per triangle: normal, then three corners
  bool ok = false;

  Demo() {
    const std::string content = bench::ScratchPath("demo");
    const std::string make = std::string(CR_MKDEMO_PATH) + " '" + content + "'";
    if (std::system(make.c_str()) != 0) return;
    store = std::make_unique<platform::RegistryStore>(bench::ScratchPath("registry"));
    dialog = std::make_unique<ViewerDlg>(window, *store, timers, ui);
    if (!dialog->OnInitDialog(bench::ScratchPath("program"), {"/pre", content})) return;
    CrMDocObj* document = dialog->GetDocHolder()->GetDocument();
    CrMMeshArray meshes;
    document->CollectMeshObjects(document, &meshes);
    for (int32_t m = 0; m < meshes.Count(); ++m) {
      if (meshes[m]->IsBoneObject()) continue;
      for (CrMFace* f : *meshes[m]->FaceList()) {
        CrMVertex* v[3];
        f->GetVertices(v);
        CrVec3 n;
        f->GetNormal(&n);
        triangles.insert(triangles.end(), {float(n.x), float(n.y), float(n.z)});
        for (CrMVertex* c : v)
          triangles.insert(triangles.end(), {float(c->position.x), float(c->position.y), float(c->position.z)});
      }
    }
    ok = !triangles.empty();
  }
  ~Demo() {
    if (dialog) dialog->OnClose();
    dialog.reset();
    DeleteEngineSingletons();
  }

  // The floor: the same triangles, lit and depth-tested, in the view's own context and
  // picture, through the view's projection; finished as a frame is.
  double BareLoop() {
    const auto start = bench::Clock::now();
    CrQView* view = dialog->GetDocHolder()->GetViewHolder()->GetView();
    view->MakeCurrent(true);
    CrGlClear();
    view->SetViewportAndProjection(platform::Rect{0, 0, 240, 400}, true);
    CrGlSetDrawMode(0);
    const float skin[4] = {1.0f, 0.8f, 0.66f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, skin);
    glBegin(GL_TRIANGLES);
    const float* t = triangles.data();
    for (size_t i = 0; i + 12 <= triangles.size(); i += 12, t += 12) {
      glNormal3fv(t);
      glVertex3fv(t + 3);
      glVertex3fv(t + 6);
      glVertex3fv(t + 9);
    }
    glEnd();
    glFinish();
    view->MakeCurrent(false);
    return bench::Seconds(start, bench::Clock::now());
  }
};

Demo& TheDemo() {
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
  state.counters["triangles"] = static_cast<double>(d.triangles.size() / 12);
}

void BM_DemoFrame(benchmark::State& state) { Frames(state, false); }
void BM_DemoCachedFrame(benchmark::State& state) { Frames(state, true); }

BENCHMARK(BM_DemoFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoCachedFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

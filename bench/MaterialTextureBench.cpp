// Textured faces frame after frame: a grid of 4,800 triangles in three materials, each
// with a 256 x 256 picture (the demo's shirt and sleeves have such textures), drawn flat
// with materials into a 240 x 400 picture, the viewer's window size. Each frame is measured
// against a floor in the same iteration: a bare OpenGL 1.1 immediate-mode loop over the same
// triangles with their texture coordinates, one texture bound for all of them, uploaded
// before the run. BM_TexturedFacesKept draws with the textures kept in their texture
// objects between frames; BM_TexturedFacesUploaded drops each material's texture objects
// before every frame, so that every frame uploads every picture again, as every frame once
// did. Counters: "ratio" frame time / floor time; "frame_cpu_ms", "floor_cpu_ms" and
// "cpu_ratio" the process's CPU time (the renderer's threads included) per frame and per
// floor; "frame_thread_ms", "floor_thread_ms" and "thread_ratio" the same for the calling
// thread alone, where the engine's work and the uploads run, which the renderer's threads
// and a busy machine blur less; "uploads" the texture uploads per frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"

namespace {

constexpr int kColumns = 60;
constexpr int kRows = 40;  // 60 x 40 squares: 4,800 triangles
constexpr int kWidth = 240;
constexpr int kHeight = 400;
constexpr int kPictureSide = 256;
constexpr int kMaterials = 3;

struct Scene {
  std::unique_ptr<CrSettings> settings;
  std::unique_ptr<CrQView> view;
  std::unique_ptr<CrMMeshObj> mesh;
  std::vector<CrMShader*> materials;
  std::vector<float> corners;  // per corner: u, v, normal, position
  GLuint floorTexture = 0;
  bool ok = false;

  Scene() {
    settings = std::make_unique<CrSettings>();
    gEngine.settings = settings.get();
    gEngine.textureSwitch = 1;
    view = std::make_unique<CrQView>(platform::Rect{0, 0, kWidth, kHeight});
    mesh = std::make_unique<CrMMeshObj>();
    if (!view->MakeCurrent(true) || !view->GetGlContext()) return;
    CrImage picture;
    if (!picture.Allocate(kPictureSide, kPictureSide)) return;
    for (int32_t i = 0; i < kPictureSide * kPictureSide; ++i) {
      uint8_t* p = picture.pixels + 4 * i;
      p[0] = static_cast<uint8_t>(i * 7);
      p[1] = static_cast<uint8_t>(i / kPictureSide);
      p[2] = static_cast<uint8_t>(i % kPictureSide);
      p[3] = 255;
    }
    for (int m = 0; m < kMaterials; ++m) {
      CrMShader* shader = mesh->NewShader();
      if (!shader) return;
      shader->SetImage(picture);
      if (!shader->pixels) return;
      materials.push_back(shader);
    }
    if (!bench::BuildGridMesh(mesh.get(), materials[0], kColumns, kRows, 2.0)) return;
    // Bands of columns in the three materials, the picture once over the whole grid.
    for (CrMFace* f : *mesh->FaceList()) {
      CrMVertex* v[3];
      f->GetVertices(v);
      double uv[6];
      for (int i = 0; i < 3; ++i) {
        uv[2 * i] = v[i]->position.x / (kColumns * 2.0);
        uv[2 * i + 1] = v[i]->position.y / (kRows * 2.0);
      }
      f->SetTexCoords(uv);
      const double x = (v[0]->position.x + v[1]->position.x + v[2]->position.x) / 3.0;
      f->SetShader(materials[static_cast<size_t>(x / (kColumns * 2.0) * kMaterials)]);
      CrVec3 n;
      f->GetNormal(&n);
      for (int i = 0; i < 3; ++i)
        corners.insert(corners.end(), {float(uv[2 * i]), float(uv[2 * i + 1]), float(n.x), float(n.y), float(n.z),
                                       float(v[i]->position.x), float(v[i]->position.y), float(v[i]->position.z)});
    }
    glGenTextures(1, &floorTexture);
    glBindTexture(GL_TEXTURE_2D, floorTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, kPictureSide, kPictureSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, materials[0]->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    ok = gEngine.errorState == 0;
  }
  ~Scene() {
    mesh.reset();
    view.reset();
    gEngine.settings = nullptr;
  }

  // The grid fills the picture; lit and depth-tested as the mesh draws.
  void Begin() {
    CrGlClear();
    CrGlOrtho(-1.0, kColumns * 2.0 + 1.0, -1.0, kRows * 2.0 + 1.0, -10.0, 10.0);
    glLoadIdentity();
    CrGlSetDrawMode(CrDrawMode::kShaded);
  }

  // The floor: the same triangles, lit and textured, one begin/end round all of them.
  void BareLoop() {
    Begin();
    glBindTexture(GL_TEXTURE_2D, floorTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i + 8 <= corners.size(); i += 8) {
      glTexCoord2fv(&corners[i]);
      glNormal3fv(&corners[i + 2]);
      glVertex3fv(&corners[i + 5]);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glFinish();
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void TexturedFrames(benchmark::State& state, bool uploadEveryFrame) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no context or textured mesh");
    return;
  }
  s.view->SetDisplayMode(CrDisplayMode::kFlat);
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  bench::FloorTimes times;
  double frameCpu = 0.0, floorCpu = 0.0, frameThread = 0.0, floorThread = 0.0;
  int64_t uploads = 0;
  for (auto _ : state) {
    if (uploadEveryFrame)
      for (CrMShader* m : s.materials) m->SetTextureCache(nullptr);
    const int64_t uploadsBefore = CrGlTextureUploadCount();
    const double thread0 = bench::ThreadCpuSeconds();
    const double cpu0 = bench::ProcessCpuSeconds();
    const auto t0 = bench::Clock::now();
    s.Begin();
    DrawShadedFaces(*s.mesh, s.view.get(), context);
    glFinish();
    const auto t1 = bench::Clock::now();
    const double cpu1 = bench::ProcessCpuSeconds();
    const double thread1 = bench::ThreadCpuSeconds();
    uploads += CrGlTextureUploadCount() - uploadsBefore;
    s.BareLoop();
    const auto t2 = bench::Clock::now();
    const double cpu2 = bench::ProcessCpuSeconds();
    const double thread2 = bench::ThreadCpuSeconds();
    frameCpu += cpu1 - cpu0;
    floorCpu += cpu2 - cpu1;
    frameThread += thread1 - thread0;
    floorThread += thread2 - thread1;
    times.Add(state, bench::Seconds(t0, t1), bench::Seconds(t1, t2));
  }
  const double frames = static_cast<double>(state.iterations());
  if (frames == 0) return;
  state.counters["ratio"] = times.Ratio();
  state.counters["frame_cpu_ms"] = frameCpu * 1e3 / frames;
  state.counters["floor_cpu_ms"] = floorCpu * 1e3 / frames;
  state.counters["cpu_ratio"] = frameCpu / floorCpu;
  state.counters["frame_thread_ms"] = frameThread * 1e3 / frames;
  state.counters["floor_thread_ms"] = floorThread * 1e3 / frames;
  state.counters["thread_ratio"] = frameThread / floorThread;
  state.counters["uploads"] = static_cast<double>(uploads) / frames;
}

void BM_TexturedFacesKept(benchmark::State& state) { TexturedFrames(state, false); }
void BM_TexturedFacesUploaded(benchmark::State& state) { TexturedFrames(state, true); }

BENCHMARK(BM_TexturedFacesKept)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturedFacesUploaded)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

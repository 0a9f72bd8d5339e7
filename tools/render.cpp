// render FILE OUT.png [--size WxH] [--angles A,B,C] [--distance D] [--display-mode N] [--fit]
//                     [--skeleton] [--pose POSEFILE]
//
// Loads a document file through the viewer's own document holder, draws it off-screen
// with the settings of its first view (or a default view when the file has none) and
// writes the picture as an RGB PNG. The options replace the view's output size (default
// 256x256), its yaw, pitch and roll in radians, its zoom distance and its display mode.
// --fit first centres the view on the document's meshes and sets its distance so that
// they show whole, whatever the stored view looks at; the other options apply after it.
// --skeleton draws the skeletons of the characters whose bones are on over the picture
// (joints, bones, twist markers or blend zones), as the viewer itself never does.
// --pose reads a pose file and applies it to the document's characters (as the viewer
// does, keeping their transforms) before anything else, so that the posed work is drawn.
//
// Exit status: 0 on success; the holder's result when the document does not load (1 out
// of memory, 2 damaged, 10 a version too new); 2 when the pose file is damaged or cannot
// be read, or posing fails; 3 when drawing fails; 4 when the PNG cannot
// be written; 64 for a wrong command line.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"
#include "platform/Bitmap.h"
#include "tools/ToolSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"

namespace {

constexpr int kUsageStatus = 64;
constexpr int kDrawFailed = 3;
constexpr int kWriteFailed = 4;
constexpr int32_t kMaxSide = 8192;

int Usage() {
  std::fprintf(stderr,
               "usage: render FILE OUT.png [--size WxH] [--angles A,B,C] [--distance D] [--display-mode N] "
               "[--fit] [--skeleton] [--pose POSEFILE]\n");
  return kUsageStatus;
}

// Writes the picture's pixels (24 or 32 bits, blue first, rows from the top) as RGB.
bool WritePng(const char* path, const platform::Bitmap& picture) {
  const int32_t width = picture.Width();
  const int32_t height = picture.Height();
  const int bytes = picture.BitsPerPixel() / 8;
  if (width <= 0 || height <= 0 || bytes < 3) return false;
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = picture.Row(y);
      for (int32_t x = 0; x < width; ++x) {
        row[3 * x] = p[bytes * x + 2];
        row[3 * x + 1] = p[bytes * x + 1];
        row[3 * x + 2] = p[bytes * x];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return std::fclose(file) == 0 && ok;
}

struct Options {
  std::string input, output;
  int32_t width = 256, height = 256;
  bool angles = false, distance = false, mode = false, fit = false, skeleton = false;
  std::string pose;
  double yaw = 0, pitch = 0, roll = 0, zoom = 0;
  CrDisplayMode displayMode = CrDisplayMode::kWire;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--size" && hasValue) {
      char x = 0;
      if (std::sscanf(argv[++i], "%d%c%d", &o->width, &x, &o->height) != 3 || (x != 'x' && x != 'X')) return false;
      if (o->width < 1 || o->height < 1 || o->width > kMaxSide || o->height > kMaxSide) return false;
    } else if (a == "--angles" && hasValue) {
      if (std::sscanf(argv[++i], "%lf,%lf,%lf", &o->yaw, &o->pitch, &o->roll) != 3) return false;
      o->angles = true;
    } else if (a == "--distance" && hasValue) {
      char* end = nullptr;
      o->zoom = std::strtod(argv[++i], &end);
      if (!end || *end) return false;
      o->distance = true;
    } else if (a == "--display-mode" && hasValue) {
      char* end = nullptr;
      const long m = std::strtol(argv[++i], &end, 10);
      if (!end || *end || m < 0 || m > 6) return false;
      o->displayMode = static_cast<CrDisplayMode>(m);
      o->mode = true;
    } else if (a == "--pose" && hasValue) {
      o->pose = argv[++i];
    } else if (a == "--fit") {
      o->fit = true;
    } else if (a == "--skeleton") {
      o->skeleton = true;
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return false;
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

// Applies the pose file to the loaded document; false (said on standard error) when it
// cannot be read or posing fails.
bool ApplyPoseFile(const DocHolder& holder, const char* path) {
  CrMPose pose;
  if (!ReadPoseFile("render", path, &pose)) return false;
  ApplyPose(*holder.GetDocument(), pose, nullptr, CrPoseGround::kKeepTransforms);
  if (CrErrorSet()) {
    std::fprintf(stderr, "render: %s: posing failed (error state %d)\n", path, gEngine.errorState);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage();

  const ViewerEngineSetup engine;
  int status = 0;
  {
    DocHolder holder;
    const int32_t loaded = holder.LoadDocument(options.input.c_str());
    if (loaded != DocHolder::kOk) {
      std::fprintf(stderr, "render: %s: cannot load (%d)\n", options.input.c_str(), loaded);
      status = loaded;
    } else if (!options.pose.empty() && !ApplyPoseFile(holder, options.pose.c_str())) {
      status = kPoseFileStatus;
    } else {
      const platform::Rect rect{0, 0, options.width, options.height};
      std::unique_ptr<CrQView> own;
      CrQView* view = holder.GetViewHolder() ? holder.GetViewHolder()->GetView() : nullptr;
      if (!view) {
        own = std::make_unique<CrQView>(rect);
        view = own.get();
      }
      if (options.fit) CrQViewPick::FitToMeshes(view, holder.GetDocument());
      if (options.angles) view->SetAngles(options.yaw, options.pitch, options.roll);
      if (options.distance) view->SetDistance(options.zoom);
      if (options.mode) view->SetDisplayMode(options.displayMode);
      if (options.skeleton) view->SetSecondViewFlag(1);
      // One picture of the output's size, so that it can be read back whole.
      view->SetSupersampling(0);
      view->SetRenderTarget(rect, false);
      if (CrFailed() || !view->GetGlContext() || !view->MakeCurrent(true)) {
        std::fprintf(stderr, "render: cannot make a picture of %dx%d\n", options.width, options.height);
        status = kDrawFailed;
      } else {
        CrGlClear();
        view->RenderTiled(holder.GetDocument()->Scene());
        view->GetGlContext()->Finish();
        const platform::Bitmap* tiles = view->GetTileBitmap();
        const platform::Bitmap& picture = tiles ? *tiles : view->GetGlContext()->Surface();
        if (CrFailed()) {
          std::fprintf(stderr, "render: drawing failed (error state %d)\n", gEngine.errorState);
          status = kDrawFailed;
        } else if (!WritePng(options.output.c_str(), picture)) {
          std::fprintf(stderr, "render: %s: cannot write\n", options.output.c_str());
          status = kWriteFailed;
        }
        view->MakeCurrent(false);
      }
    }
  }
  return status;
}

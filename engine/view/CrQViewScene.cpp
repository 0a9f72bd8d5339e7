// Drawing one frame: the tiles of the output, the background picture beneath them, the
// scene pass that sets projection, lights and camera and lets the document draw, and the
// list of translucent faces that the document draws after everything else.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrBitmap.h"
#include "engine/view/CrQScene.h"
#include "engine/view/CrQView.h"
#include "platform/Clock.h"

namespace {

double gPixelScale = 1.0;
int32_t gIntegerPixelScale = 1;

// Milliseconds of the platform's steady clock; only differences are used.
int64_t TickCount() { return platform::TickCount(); }

// A window coordinate as an integer, truncated toward zero; values beyond the integer
// range (a box far behind the eye) saturate.
int32_t WindowInt(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Draws a top-down RGBA picture into the current 2D pixel pass (passHeight pixels high),
// its top left corner at (x, y) counted from the pass's top left, each picture pixel
// zoom x zoom pass pixels. Parts outside the pass are clipped by OpenGL: the raster
// position is moved there with an empty bitmap, which keeps it valid wherever it ends.
void DrawPicturePixels(const CrImage& picture, double x, double y, double zoom, int32_t passHeight) {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glPixelTransferf(GL_RED_SCALE, 1.0f);
  glPixelTransferf(GL_GREEN_SCALE, 1.0f);
  glPixelTransferf(GL_BLUE_SCALE, 1.0f);
  glPixelTransferf(GL_ALPHA_SCALE, 1.0f);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glRasterPos2i(0, 0);
  // OpenGL counts y from the bottom; the picture's first row is its top, so the rows are
  // laid downwards from the top edge.
  glBitmap(0, 0, 0.0f, 0.0f, static_cast<float>(x), static_cast<float>(passHeight - y), nullptr);
  glPixelZoom(static_cast<float>(zoom), static_cast<float>(-zoom));
  glDrawPixels(picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels);
  glPixelZoom(1.0f, 1.0f);
  CrGlSetDepthTest(true);
}

}  // namespace

double CrPixelScale() { return gPixelScale; }
int32_t CrIntegerPixelScale() { return gIntegerPixelScale; }

// ---- deferred translucent faces ----

void CrQView::AddSortedFace(CrMMeshObj* object, CrMFace* face, CrMSurfFace* faceItem, double depth) {
  if (!sortedFaces_.Add({object, face, faceItem, depth, 0}) && !CrFailed()) CrSetNoMemory();
}

void CrQView::DrawSortedFace(CrQScene* scene, const CrQDeferredFace& record, int32_t flip, int32_t revision,
                             const CrVec3* vectors) {
  scene->DrawDeferredFace(this, record, flip, vectors);
}

// ---- fast drawing ----

bool CrQView::UseFastDraw() const {
  const uint8_t* byte = gEngine.fastDrawByte;
  const CrSettings* settings = gEngine.settings;
  if (!byte || *byte == 0 || !settings || settings->fastDrawSwitch == 0) return false;
  return int64_t{renderTime_} > int64_t{settings->fastDrawLimit} * 10;
}

// ---- one frame ----

void CrQView::RenderTiled(CrQScene* scene) {
  const int64_t start = TickCount();
  glPolygonOffset(1.0f, 1.0f);
  CrGlSetPolygonOffsetFill(1);

  const bool sampled = supersampling_ > 0 && supersamplingMode_ != 1;
  const int32_t factor = sampled ? supersampling_ : 1;
  gPixelScale = factor * outputScale_;
  gIntegerPixelScale = factor * static_cast<int32_t>(outputScale_);

  if (!tileBitmap_) {
    DrawScene(scene, 0, 0, 0, true);
  } else {
    const int32_t n = tilesPerSide_;
    const int32_t tileWidth = tileRect_.Width();
    const int32_t tileHeight = tileRect_.Height();
    const int32_t fullHeight = tileBitmap_->Height();
    bool failed = false;
    for (int32_t column = 0; column < n && !failed; ++column) {
      for (int32_t row = 0; row < n && !failed; ++row) {
        // The whole picture's projection first, for the picture rectangle.
        ResetFrameState();
        DrawScene(scene, 0, 0, 0, false);
        if (CrFailed()) {
          failed = true;
          break;
        }
        UpdatePictureRect(scene);

        CrGlEndPixelPass();
        CrGlBeginPixelPass(static_cast<int16_t>(tileWidth), static_cast<int16_t>(tileHeight));
        CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
        CrGlSetXorMode(false);
        CrGlLineWidth(1.0f);
        CrGlClear();
        ResetFrameState();

        // Rows count from the bottom of the picture and the tiles may overhang its top:
        // row r lies th x (r + 1) above the bottom edge.
        const int32_t left = column * tileWidth;
        const int32_t top = fullHeight - (row + 1) * tileHeight;
        const platform::Rect covered{left, top, left + tileWidth, top + tileHeight};
        DrawBackgroundPicture(covered, scene);
        glFinish();

        // The viewport stays the whole output: the projection takes this tile's share of
        // it and sets the GL viewport to the tile.
        DrawScene(scene, column, row, n, true);
        if (CrFailed()) {
          failed = true;
          break;
        }
        context_->Finish();
        CrStretchDCToBitmap(context_->Surface(), *tileBitmap_, platform::Rect{0, 0, tileWidth, tileHeight}, covered);
      }
    }
    if (!failed) {
      ResetFrameState();
      DrawScene(scene, 0, 0, 0, false);
    }
    if (!failed && !CrFailed() && supersampling_ > 1) {
      // Each pixel of the result is the average of its factor x factor block, which needs
      // the whole enlarged picture: blocks may straddle tiles.
      const int32_t f = supersampling_;
      const int32_t width = tileBitmap_->Width() / f;
      const int32_t height = tileBitmap_->Height() / f;
      platform::Bitmap shrunk;
      if (!shrunk.Create(width, height, 24)) {
        CrSetNoMemory();
      } else {
        CrStretchDCToBitmap(*tileBitmap_, shrunk, platform::Rect{0, 0, width * f, height * f},
                            platform::Rect{0, 0, width, height});
        CrStretchDCToBitmap(shrunk, *tileBitmap_, platform::Rect{0, 0, width, height},
                            platform::Rect{0, 0, width, height});
      }
    }
  }

  CrGlSetPolygonOffsetFill(0);
  // While fast drawing, a quick edges-only frame must not make the view look fast again:
  // the time of the last full render stays.
  if (!gEngine.fastDrawByte || *gEngine.fastDrawByte == 0)
    renderTime_ = static_cast<int32_t>(std::min<int64_t>(TickCount() - start, INT32_MAX));
}

void CrQView::DrawScene(CrQScene* scene, int32_t tileColumn, int32_t tileRow, int32_t tiled, bool drawObjects) {
  if (!scene) return;

  const bool prepare = !scenePrepared_;
  scenePrepared_ = 1;
  if (prepare && scene->GetCurrentView() == this) scene->SetCurrentView(nullptr);
  if (prepare && viewportValid_) {
    CrBox box;
    scene->GetSceneBox(&box);
    if (CrFailed()) return;
    if (!box.empty) {
      double size = (box.max.x - box.min.x) + (box.max.y - box.min.y) + (box.max.z - box.min.z);
      if (projectionKind_ != kCrProjectionOrtho) size += eyeDistance_;
      // Extents too large to add up give no size: the last one stays, so that the view
      // never holds, nor stores in its record, a size that is no number.
      if (std::isfinite(size)) SetSceneSize(size);
    }
    SetProjection(viewportRect_, true, tileColumn, tileRow, tiled);
    if (CrFailed()) return;
  } else {
    // A further pass over the same frame starts from the look-at modelview again; the
    // previous pass left its camera multiplied onto it.
    SetProjection(viewportRect_, false, tileColumn, tileRow, tiled);
  }
  // The lights are aimed in the eye's frame: after the look-at, before the camera.
  if (prepare && lightMode_ == 1) ReapplyLights();

  CrMatrix camera;
  GetCameraMatrix(&camera);
  CrVec3 context[4];
  GetEyeAndCentre(&context[0], &context[1]);
  double extent = 0.0;
  CrQGuideSettings guide;
  if (scene->GetGuideSettings(&guide)) {
    extent = guide.size;
    // Contour lines share the guide grid's colour.
    overlayColor_[0] = guide.colourA.x;
    overlayColor_[1] = guide.colourA.y;
    overlayColor_[2] = guide.colourA.z;
  }
  GetViewLine(extent, &context[2], &context[3]);

  // What the document brings up to date before anything draws from it: the display data
  // of plain meshes for a smooth-shaded picture, that of smooth meshes when their
  // surfaces are drawn in it, and the surfaces themselves whenever they are drawn.
  const bool smoothShaded = displayMode_ == CrDisplayMode::kSmooth || displayMode_ == CrDisplayMode::kSmoothFacesOnly ||
                            displayMode_ == CrDisplayMode::kOutline;
  const bool smoothSurfaces = GetDrawSmoothSurfaces();
  scene->UpdateDisplayCaches(smoothShaded ? 1 : 0, smoothShaded && smoothSurfaces ? 1 : 0, smoothSurfaces ? 1 : 0);
  if (CrFailed()) return;

  double m[16];
  CrMatToArray(camera, m);
  CrGlMultModelview(m);
  if (!CrFailed()) {
    BuildWindowTransform(&windowTransform_);
    windowTransformValid_ = 1;
    // Picks and the pixel-sized marks see the whole output, never one tile.
    if (!tiled) {
      BuildPickTransform(&pickTransform_);
      pickTransformValid_ = 1;
      MeasurePickScale();
    }
  }

  if (displayMode_ == CrDisplayMode::kOutline) {
    // Light 0's direction in model space, reversed.
    CrVec3 light;
    GetLightDirection(lightFirstAngles_[0], lightSecondAngles_[0], 0.0, &light);
    CrMatrix inverse;
    GetInverseCameraMatrix(&inverse);
    const CrVec3 origin = {0.0, 0.0, 0.0};
    CrVec3 tip, base, direction;
    CrTransformPoint(&inverse, &light, &tip);
    CrTransformPoint(&inverse, &origin, &base);
    CrVecSub(&tip, &base, &direction);
    CrVecNormalize(&direction);
    CrVecScale(&direction, -1.0, &viewDirection_);
  }

  if (drawObjects) {
    gEngine.textureSwitch = textureMode_;
    scene->DrawSceneObjects(this, context);
    gEngine.textureSwitch = 1;
    if (CrFailed()) return;
  }

  if (pictureFit_) UpdatePictureRect(scene);
}

// ---- background picture ----

void CrQView::UpdatePictureRect(CrQScene* scene) {
  if (!scene) return;
  CrBox box;
  CrQGuideSettings guide;
  if (!scene->GetGuideBox(&box) || CrFailed() || box.empty) return;
  scene->GetGuideSettings(&guide);
  if (guide.layout == CrGuideLayout::kFloorOnly) box.max.y = box.min.y + (box.max.y - box.min.y) * 4.0;
  CrMatrix window;
  GetWindowTransform(&window);
  CrBox onScreen;
  CrBoxTransform(&box, &window, &onScreen);
  pictureRect_ = platform::Rect{WindowInt(onScreen.min.x), WindowInt(onScreen.min.y), WindowInt(onScreen.max.x),
                                WindowInt(onScreen.max.y)};
}

void CrQView::DrawBackgroundPicture(const platform::Rect& rect, CrQScene* scene) {
  const CrImage* picture = picture_.get();
  if (!picture || !picture->pixels || picture->width <= 0 || picture->height <= 0) return;
  const bool tiled = tileBitmap_ != nullptr;

  // The pass's top left corner in the coordinates of the picture rectangle and of the
  // area the picture is centred in.
  double passLeft = 0.0, passTop = 0.0;
  int32_t areaWidth = 0, areaHeight = 0;
  int32_t zoom = 1;
  if (tiled) {
    passLeft = rect.left;
    passTop = rect.top;
    areaWidth = viewportRect_.Width();
    areaHeight = viewportRect_.Height();
    if (supersampling_ > 0) zoom = supersampling_;
  } else {
    SetViewportAndProjection(rect, true);
    UpdatePictureRect(scene);
    CrGlEndPixelPass();
    CrGlBeginPixelPass(static_cast<int16_t>(rect.Width()), static_cast<int16_t>(rect.Height()));
    areaWidth = rect.Width();
    areaHeight = rect.Height();
  }
  if (rect.Width() <= 0 || rect.Height() <= 0) return;

  // A picture kept smaller than it was declared is drawn as large as it was declared.
  double x = 0.0, y = 0.0, scale = zoom * pictureScale_;
  if (pictureFit_) {
    if (GetAxisView() == -1) return;
    const double targetWidth = pictureRect_.Width();
    const double targetHeight = pictureRect_.Height();
    if (!(targetWidth > 0.0) || !(targetHeight > 0.0)) return;
    scale = std::min(targetWidth / picture->width, targetHeight / picture->height);
    x = std::round(pictureRect_.left + (targetWidth - picture->width * scale) / 2.0);
    y = std::round(pictureRect_.top + (targetHeight - picture->height * scale) / 2.0);
  } else {
    // Smaller than the area: centred inside it; larger: overhanging both sides equally.
    int32_t ix = static_cast<int32_t>(std::trunc((areaWidth - picture->width * scale) / 2.0));
    int32_t iy = static_cast<int32_t>(std::trunc((areaHeight - picture->height * scale) / 2.0));
    OffsetWhenFramed(&ix, &iy);
    x = ix;
    y = iy;
  }
  DrawPicturePixels(*picture, x - passLeft, y - passTop, scale, rect.Height());
}

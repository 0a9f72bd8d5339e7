// The view's window projection: the pick transform of the whole output, rays through
// window pixels, projecting model points to pixels, the size of a pixel in the model,
// panning by window points and fitting the view to a box.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"

namespace {

// A window coordinate as a 16-bit value: truncated toward zero, saturated, 0 for what is
// no number.
int16_t Window16(double v) {
  if (!(v == v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// The model point of window (x, y) at normalised depth z (-1 near, 1 far) through the
// inverse of a pick transform: the homogeneous point (x, y, z, 1) carried back and
// divided by its w.
CrVec3 Unproject(const CrMatrix& inverse, double x, double y, double z) {
  const double* e = inverse.m;
  const double px = x * e[0] + y * e[4] + z * e[8] + e[12];
  const double py = x * e[1] + y * e[5] + z * e[9] + e[13];
  const double pz = x * e[2] + y * e[6] + z * e[10] + e[14];
  const double pw = x * e[3] + y * e[7] + z * e[11] + e[15];
  if (!(pw != 0.0)) return {px, py, pz};
  return {px / pw, py / pw, pz / pw};
}

}  // namespace

uint32_t CrPackWindowPixel(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
}

void CrUnpackWindowPixel(uint32_t pixel, int32_t* x, int32_t* y) {
  *x = static_cast<int16_t>(pixel & 0xFFFF);
  *y = static_cast<int16_t>(pixel >> 16);
}

double CrSegmentParam(const CrVec3& a, const CrVec3& b, const CrVec3& p) {
  CrVec3 ab, ap;
  CrVecSub(&b, &a, &ab);
  CrVecSub(&p, &a, &ap);
  const double length2 = CrVecLength2(&ab);
  if (!(length2 > 0.0)) return 0.0;
  return CrVecDot(&ap, &ab) / length2;
}

// ---- the pick transform ----

void CrQView::BuildPickTransform(CrMatrix* out) const {
  BuildWindowTransform(out);
  if (!viewportValid_) return;
  // The window transform's viewport part, remade for the viewport rectangle: the GL
  // viewport may be one tile or cut to the largest viewport the context allows.
  int32_t viewport[4];
  CrGlGetViewport(viewport);
  const double glHalfW = viewport[2] * 0.5, glHalfH = viewport[3] * 0.5;
  const double halfW = std::max(viewportRect_.Width(), 1) * 0.5;
  const double halfH = std::max(viewportRect_.Height(), 1) * 0.5;
  if (!(glHalfW > 0.0) || !(glHalfH > 0.0)) return;
  // out = A·V with V the GL viewport's matrix; columns 0 and 1 of A·V are
  // hw·a0 + hw·a3 and -hh·a1 + hh·a3, so a0 and a1 come back from them.
  double* e = out->m;
  for (int32_t row = 0; row < 4; ++row) {
    const double a3 = e[4 * row + 3];
    const double a0 = (e[4 * row + 0] - glHalfW * a3) / glHalfW;
    const double a1 = (e[4 * row + 1] - glHalfH * a3) / -glHalfH;
    e[4 * row + 0] = halfW * a0 + halfW * a3;
    e[4 * row + 1] = -halfH * a1 + halfH * a3;
  }
}

void CrQView::RebuildPickTransform() {
  if (!OwnContextCurrent()) {
    CrSetError(kCrErrInternal);
    CrMatIdentity(&pickTransform_);
    return;
  }
  GLint matrixMode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  int32_t viewport[4];
  CrGlGetViewport(viewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();

  SetProjection(viewportRect_, true, 0, 0, 0);
  CrMatrix camera;
  GetCameraMatrix(&camera);
  double m[16];
  CrMatToArray(camera, m);
  CrGlMultModelview(m);
  BuildPickTransform(&pickTransform_);
  pickTransformValid_ = 1;

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  CrGlViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  CrGlSetMatrixMode(matrixMode == GL_PROJECTION ? 1 : matrixMode == GL_TEXTURE ? 2 : 0);
}

void CrQView::GetPickTransform(CrMatrix* out) {
  if (!pickTransformValid_) RebuildPickTransform();
  *out = pickTransform_;
}

// ---- rays and projection ----

void CrQView::WindowPointToRayF(double x, double y, CrVec3* nearPoint, CrVec3* farPoint) {
  CrMatrix pick;
  GetPickTransform(&pick);
  if (CrFailed()) {
    *nearPoint = {0.0, 0.0, 0.0};
    *farPoint = {0.0, 0.0, 1.0};
    return;
  }
  CrMatrix inverse;
  CrMatInverse(&pick, &inverse);
  *nearPoint = Unproject(inverse, x, y, -1.0);
  *farPoint = Unproject(inverse, x, y, 1.0);
}

void CrQView::WindowPointToRay(uint32_t pixel, CrVec3* nearPoint, CrVec3* farPoint) {
  int32_t x = 0, y = 0;
  CrUnpackWindowPixel(pixel, &x, &y);
  WindowPointToRayF(x + 0.5, y + 0.5, nearPoint, farPoint);
}

void CrQView::ProjectToWindow(const CrVec3& point, int16_t out[2]) {
  CrVec3 window;
  ProjectToWindowF(point, &window);
  out[0] = Window16(window.x);
  out[1] = Window16(window.y);
}

double CrQView::PixelSizeAt(uint32_t pixel, const CrVec3& p) {
  int32_t x = 0, y = 0;
  CrUnpackWindowPixel(pixel, &x, &y);
  CrVec3 nearest[2];
  for (int32_t i = 0; i < 2; ++i) {
    CrVec3 a, b;
    WindowPointToRayF(x + i + 0.5, y + 0.5, &a, &b);
    if (CrErrorSet()) return 0.0;
    CrVec3 d, ap;
    CrVecSub(&b, &a, &d);
    CrVecNormalize(&d);
    CrVecSub(&p, &a, &ap);
    CrVec3 step;
    CrVecScale(&d, CrVecDot(&ap, &d), &step);
    CrVecAdd(&a, &step, &nearest[i]);
  }
  return CrPointDistance(&nearest[0], &nearest[1]);
}

void CrQView::MeasurePickScale() {
  const CrVec3 origin = {0.0, 0.0, 0.0};
  CrMatrix pick;
  GetPickTransform(&pick);
  if (CrFailed()) return;
  CrVec3 window;
  CrProjectPoint(&pick, &origin, &window);
  // Behind the eye the origin has no pixel: measure at the middle of the picture.
  if (window.z < 0.0) window = {viewportRect_.Width() * 0.5, viewportRect_.Height() * 0.5, 1.0};
  const double size = PixelSizeAt(CrPackWindowPixel(Window16(window.x), Window16(window.y)), origin);
  if (!CrErrorSet() && size > 0.0 && std::isfinite(size)) pickScale_ = size;
}

void CrQView::PreparePick() const {
  gEngine.pickPixelFactor = supersampling_ > 0 ? supersampling_ : 1.0;
  gEngine.smoothPickFlag = drawSmoothSurfaces_;
}

// ---- panning and fitting ----

void CrQView::PanByWindowPoints(const double from[2], const double to[2]) {
  const int16_t fromX = Window16(from[0]), fromY = Window16(from[1]);
  const int16_t toX = Window16(to[0]), toY = Window16(to[1]);
  if (fromX == toX && fromY == toY) return;
  CrVec3 fromNear, fromFar, toNear, toFar;
  WindowPointToRayF(fromX, fromY, &fromNear, &fromFar);
  if (CrErrorSet()) return;
  WindowPointToRayF(toX, toY, &toNear, &toFar);
  if (CrErrorSet()) return;

  CrVec3 movement;
  if (projectionKind_ == kCrProjectionOrtho) {
    CrVecSub(&toNear, &fromNear, &movement);
  } else {
    // The points of both rays at the look-at centre's depth: the plane through the
    // centre across the view direction.
    CrVec3 eye, centre, axis;
    GetEyeAndCentre(&eye, &centre);
    CrVecSub(&centre, &eye, &axis);
    CrVecNormalize(&axis);
    auto atCentreDepth = [&](const CrVec3& a, const CrVec3& b, CrVec3* out) {
      CrVec3 d, ac;
      CrVecSub(&b, &a, &d);
      CrVecSub(&centre, &a, &ac);
      const double along = CrVecDot(&d, &axis);
      const double t = along != 0.0 ? CrVecDot(&ac, &axis) / along : 0.0;
      CrVecScale(&d, t, &d);
      CrVecAdd(&a, &d, out);
    };
    CrVec3 fromPoint, toPoint;
    atCentreDepth(fromNear, fromFar, &fromPoint);
    atCentreDepth(toNear, toFar, &toPoint);
    CrVecSub(&toPoint, &fromPoint, &movement);
  }
  if (mirrored_) movement.x = -movement.x;
  if (!CrVecIsFinite(movement)) return;
  CrVec3 centre;
  GetLookAtCentre(&centre);
  CrVecAdd(&centre, &movement, &centre);
  SetLookAtCentre(centre);
  historyChanged_ = 1;
}

void CrQView::FitToBox(const CrBox& box) {
  if (box.empty) {
    SetOrientationPreset(0);
    return;
  }
  const CrVec3 centre = CrBoxCentre(box);
  CrVec3 half;
  CrVecSub(&box.max, &centre, &half);
  // A box of no size is fitted as a small one.
  const double radius = std::max(CrVecLength(&half), 1e-6);
  constexpr double kMargin = 1.2;
  double distance = 0.0;
  if (projectionKind_ == kCrProjectionOrtho) {
    // The camera scales the model by 1 / eye distance into a box of half size 0.45 on
    // the viewport's shorter side.
    distance = radius / 0.45 * kMargin;
  } else {
    // The frustum's half width on the shorter side is F / 2 at unit distance; the sphere
    // round the box fits when it subtends no more than that half angle.
    const double halfAngle = std::atan(WidthFactor(projectionKind_) * 0.5);
    distance = radius / std::sin(halfAngle) * kMargin;
  }
  if (!std::isfinite(distance) || !CrVecIsFinite(centre)) return;
  lookAtCentre_ = centre;
  eyeDistance_ = distance;
  historyChanged_ = 1;
  ResetFrameState();
}

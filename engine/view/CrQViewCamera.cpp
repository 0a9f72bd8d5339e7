// The view's camera: the look-at centre, angles and distances, the camera matrix built
// from them, and the OpenGL projection of each kind, whole or for one tile.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/view/CrQView.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The width factor of kind 1601 divides the view angle's tangent by this.
constexpr double kViewAngleTangent = 0.86;
constexpr int32_t kMinViewAngle = 1;
constexpr int32_t kMaxViewAngle = 179;

}  // namespace

uint8_t& CrLensFlag() { return gEngine.lensFlag; }

int32_t CrDefaultViewAngle() { return static_cast<int32_t>(std::atan(kViewAngleTangent) * 360.0 / kPi); }

int32_t CrFocalLength(int32_t angle) { return static_cast<int32_t>(21.5 / std::tan(angle * kPi / 360.0)); }

// ---- settings ----

void CrQView::SetLookAtCentre(const CrVec3& centre) {
  lookAtCentre_ = centre;
  historyChanged_ = 1;
  ResetFrameState();
}

void CrQView::SetAngles(double yaw, double pitch, double roll) {
  yaw_ = yaw;
  pitch_ = pitch;
  roll_ = roll;
  historyChanged_ = 1;
  ResetFrameState();
}

void CrQView::GetAngles(double* yaw, double* pitch, double* roll) const {
  *yaw = yaw_;
  *pitch = pitch_;
  *roll = roll_;
}

void CrQView::SetDistance(double distance) {
  if (!(distance >= kMinZoomDistance)) distance = kMinZoomDistance;
  // A zoom distance that never was a usable distance gives no proportion to keep.
  if (zoomDistance_ >= kMinZoomDistance && std::isfinite(zoomDistance_))
    eyeDistance_ = distance / zoomDistance_ * eyeDistance_;
  zoomDistance_ = distance;
  historyChanged_ = 1;
  ResetFrameState();
}

void CrQView::SetEyeDistance(double distance) {
  eyeDistance_ = distance;
  historyChanged_ = 1;
  InvalidateCamera();
}

void CrQView::SetSceneSize(double size) {
  sceneSize_ = size;
  InvalidateCamera();
}

void CrQView::SetViewAngleParameter(double value) {
  viewAngleParameter_ = value;
  ResetFrameState();
}

void CrQView::SetMirrored(bool mirrored) {
  mirrored_ = mirrored ? 1 : 0;
  ResetFrameState();
}

void CrQView::InvalidateCamera() {
  cameraValid_ = 0;
  inverseCameraValid_ = 0;
  windowTransformValid_ = 0;
  pickTransformValid_ = 0;
}

void CrQView::ResetFrameState() {
  InvalidateCamera();
  scenePrepared_ = 0;
}

// ---- camera matrix ----

void CrQView::GetCameraMatrix(CrMatrix* out) {
  if (!cameraValid_) {
    // Each step puts its transform in front of the ones before, so a point is moved by
    // the centre first and mirrored last.
    CrMatrix m;
    CrMatIdentity(&m);
    if (mirrored_) CrMatScale(&m, -1.0, 1.0, 1.0, &m);
    CrVec3 push;
    if (projectionKind_ == kCrProjectionOrtho) {
      double s = 1.0 / eyeDistance_;
      if (s > 1.2) s = 1.2;
      CrMatScale(&m, s, s, s, &m);
      // Far enough in front of the eye that the whole scene lies beyond the near plane.
      push = {0.0, 0.0, eyeDistance_ + 5.0 * sceneSize_};
    } else {
      push = {0.0, 0.0, eyeDistance_};
    }
    CrMatTranslate(&m, &push, &m);
    CrMatRotateZ(&m, roll_, &m);
    CrMatRotateX(&m, pitch_, &m);
    CrMatRotateY(&m, mirrored_ ? -yaw_ : yaw_, &m);
    CrVec3 centre = {-lookAtCentre_.x, -lookAtCentre_.y, -lookAtCentre_.z};
    if (mirrored_) centre.x = -centre.x;
    CrMatTranslate(&m, &centre, &camera_);
    cameraValid_ = 1;
    windowTransformValid_ = 0;
  }
  *out = camera_;
}

// ---- projection kinds ----

double CrQView::WidthFactor(int32_t kind) const {
  switch (kind) {
    case kCrProjectionWide: return 1.4;
    case kCrProjectionNarrow: return 0.6;
    case kCrProjectionOrtho: return 1.0;
    default: return GetViewAngleFactor();
  }
}

double CrQView::GetViewAngleFactor() const {
  return std::tan(GetViewAngle() * kPi / 360.0) * (1.0 / kViewAngleTangent);
}

void CrQView::SetProjectionKindRaw(int32_t kind) {
  projectionKind_ = kind;
  historyChanged_ = 1;
  InvalidateCamera();
}

bool CrQView::ReloadProjection() {
  // The projection lives in the view's context; while that is not current, the next
  // scene pass loads it.
  if (!viewportValid_ || !context_ || !context_->IsCurrent()) return true;
  int32_t viewport[4];
  CrGlGetViewport(viewport);
  const platform::Rect rect{viewport[0], viewport[1], viewport[0] + viewport[2], viewport[1] + viewport[3]};
  SetProjection(rect, true, 0, 0, 0);
  return !CrFailed();
}

void CrQView::SetProjectionKind(int32_t kind) {
  if (kind == projectionKind_) return;
  // The model keeps its apparent size: a wider frustum needs a nearer eye.
  eyeDistance_ = eyeDistance_ / WidthFactor(kind) * WidthFactor(projectionKind_);
  projectionKind_ = kind;
  historyChanged_ = 1;
  if (!ReloadProjection()) return;
  ResetFrameState();
}

bool CrQView::RestoreProjectionKind() {
  if (savedProjectionKind_ == 0) return false;
  SetProjectionKind(savedProjectionKind_);
  savedProjectionKind_ = 0;
  return true;
}

void CrQView::SetViewAngle(int32_t degrees) {
  degrees = std::clamp(degrees, kMinViewAngle, kMaxViewAngle);
  if (degrees == viewAngle_) return;
  const double before = GetViewAngleFactor();
  viewAngle_ = degrees;
  historyChanged_ = 1;
  const double after = GetViewAngleFactor();
  if (projectionKind_ == kCrProjectionViewAngle) {
    eyeDistance_ = eyeDistance_ / after * before;
    if (!ReloadProjection()) return;
  }
  ResetFrameState();
}

void CrQView::SetFixedOrthoSize(double halfWidth, double halfHeight, bool use) {
  fixedOrthoHalf_[0] = halfWidth;
  fixedOrthoHalf_[1] = halfHeight;
  fixedOrtho_ = use ? 1 : 0;
}

void CrQView::GetOrthoSize(const platform::Rect& rect, double* halfWidth, double* halfHeight) const {
  if (fixedOrtho_) {
    *halfWidth = fixedOrthoHalf_[0];
    *halfHeight = fixedOrthoHalf_[1];
    return;
  }
  const double w = std::max(rect.Width(), 1);
  const double h = std::max(rect.Height(), 1);
  if (w <= h) {
    *halfWidth = 0.45;
    *halfHeight = 0.45 * h / w;
  } else {
    *halfWidth = 0.45 * w / h;
    *halfHeight = 0.45;
  }
}

// ---- loading the projection ----

void CrQView::SetProjection(const platform::Rect& rect, bool apply, int32_t tileColumn, int32_t tileRow,
                            int32_t tiled) {
  double zNear = 0.001 * sceneSize_;
  double zFar = 10.0 * sceneSize_;
  const double eye[3] = {0.0, 0.0, 0.0};
  const double ahead[3] = {0.0, 0.0, 1.0};
  const double up[3] = {0.0, 1.0, 0.0};
  CrGlLookAt(eye, ahead, up);

  // The whole picture is the viewport rectangle; one tile covers the tile rectangle's
  // share of it, counted from the left and the bottom.
  const double fullWidth = std::max(viewportRect_.Width(), 1);
  const double fullHeight = std::max(viewportRect_.Height(), 1);
  const double tileWidth = tileRect_.Width();
  const double tileHeight = tileRect_.Height();
  auto load = [&](double halfX, double halfY, double n, double f, bool ortho) {
    double left = -halfX, right = halfX, bottom = -halfY, top = halfY;
    if (tiled) {
      left = 2.0 * tileColumn * tileWidth * halfX / fullWidth - halfX;
      right = left + 2.0 * tileWidth * halfX / fullWidth;
      bottom = 2.0 * tileRow * tileHeight * halfY / fullHeight - halfY;
      top = bottom + 2.0 * tileHeight * halfY / fullHeight;
    }
    if (ortho)
      CrGlOrtho(left, right, bottom, top, n, f);
    else
      CrGlFrustum(left, right, bottom, top, n, f);
  };

  if (apply) {
    const uint8_t lens = CrLensFlag();
    if (projectionKind_ == kCrProjectionOrtho) {
      double halfX = 0.0, halfY = 0.0;
      GetOrthoSize(rect, &halfX, &halfY);
      if (lens == 1) {
        // Near and far follow the eye distance, in three bands of distance.
        const double e = eyeDistance_;
        const double hundredth = static_cast<double>(0.01f);
        const double k = e > 169.0 ? (169.0 / e) * hundredth : e >= 20.0 ? (0.01 / e) * 60.0 : (55.0 / e) * hundredth;
        zNear *= k;
        zFar *= k;
      }
      load(halfX, halfY, zNear, zFar, true);
    } else {
      const double factor = WidthFactor(projectionKind_);
      const double w = std::max(rect.Width(), 1);
      const double h = std::max(rect.Height(), 1);
      const double ax = w <= h ? 1.0 : w / h;
      const double ay = w <= h ? h / w : 1.0;
      const double m = lens == 1 && eyeDistance_ > 169.0 ? 10.0 : 1.0;
      zNear *= m;
      const double s = factor * zNear * 0.5;
      load(s * ax, s * ay, zNear, m * zFar, false);
    }
  }

  CrGlSetMatrixMode(0);
  if (tiled)
    CrGlViewport(0, 0, tileRect_.Width(), tileRect_.Height());
  else
    CrGlViewport(0, 0, viewportRect_.Width(), viewportRect_.Height());
}

void CrQView::SetViewportAndProjection(const platform::Rect& rect, bool apply) {
  if (apply) SetViewport(rect);
  SetProjection(rect, apply, 0, 0, 0);
  ResetFrameState();
}

// ---- presets ----

void CrQView::SetOrientationPreset(int32_t preset) {
  lookAtCentre_ = {0.0, 0.0, 0.0};
  switch (preset) {
    case 0:
      yaw_ = 0.7;
      pitch_ = -0.4;
      roll_ = 0.0;
      projectionKind_ = kCrProjectionViewAngle;
      break;
    case 1:  // from above
      yaw_ = 0.0;
      pitch_ = -kPi / 2;
      roll_ = 0.0;
      projectionKind_ = kCrProjectionOrtho;
      break;
    case 2:  // front
      yaw_ = 0.0;
      pitch_ = 0.0;
      roll_ = 0.0;
      projectionKind_ = kCrProjectionOrtho;
      break;
    case 3:  // side
      yaw_ = kPi / 2;
      pitch_ = 0.0;
      roll_ = 0.0;
      projectionKind_ = kCrProjectionOrtho;
      break;
    default: projectionKind_ = kCrProjectionOrtho; break;
  }
  eyeDistance_ = 7.0;
  zoomDistance_ = 0.5;
  viewAngleParameter_ = 1.0;
  savedProjectionKind_ = 0;
  savedGuideAxis_ = 0;
  savedGuideMode_ = CrGuideMode::kNone;
  historyChanged_ = 1;
  ResetFrameState();
}

// The view holder's frames: passes, conversions and the camera values the window passes on.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMUtils.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/view/CrQView.h"
#include "viewer/FrameOutput.h"
#include "viewer/ViewHolder.h"

namespace {

int32_t FactorOf(int32_t supersampling) { return supersampling != 0 ? supersampling : 1; }

}  // namespace

platform::Rect ViewHolder::GetClientRect() const {
  const int32_t f = FactorOf(supersampling_);
  return platform::Rect{0, 0, renderWidth_ / f, renderHeight_ / f};
}

void ViewHolder::DeleteOutputImages() {
  frame_ = platform::Bitmap();
  shrunk_ = platform::Bitmap();
  frameCurrent_ = 0;
}

void ViewHolder::ReleaseRender() {
  firstPass_ = platform::Bitmap();
  secondPass_ = platform::Bitmap();
  if (view_) view_->ReleaseRenderTarget();
  frameCurrent_ = 0;
}

bool ViewHolder::PrepareOutputImages() {
  if (renderWidth_ <= 0 || renderHeight_ <= 0) return false;
  const int32_t f = FactorOf(supersampling_);
  if (frame_.Width() == renderWidth_ && frame_.Height() == renderHeight_ &&
      (supersampling_ == 0 || (shrunk_.Width() == renderWidth_ / f && shrunk_.Height() == renderHeight_ / f)))
    return true;
  DeleteOutputImages();
  if (!frame_.Create(renderWidth_, renderHeight_, 32)) return false;
  if (supersampling_ != 0 && !shrunk_.Create(renderWidth_ / f, renderHeight_ / f, 32)) {
    DeleteOutputImages();
    return false;
  }
  return true;
}

bool ViewHolder::PreparePassBitmaps() {
  if (!view_) return false;
  if (firstPass_.Width() == renderWidth_ && firstPass_.Height() == renderHeight_ && view_->GetGlContext()) return true;
  firstPass_ = platform::Bitmap();
  secondPass_ = platform::Bitmap();
  view_->ReleaseRenderTarget();
  view_->SetRenderTarget(platform::Rect{0, 0, renderWidth_, renderHeight_}, false);
  if (CrFailed() || !view_->GetGlContext()) {
    CrClearError();
    view_->ReleaseRenderTarget();
    return false;
  }
  view_->SetDisplayMode(view_->GetDisplayMode());
  // The second pass is made when a frame first needs it (Render): most documents have no
  // translucent material.
  if (!firstPass_.Create(renderWidth_, renderHeight_, 24)) {
    firstPass_ = platform::Bitmap();
    return false;
  }
  return true;
}

void ViewHolder::DrawScene() {
  CrMDocObj* document = owner_ ? owner_->ViewedDocument() : nullptr;
  CrGlClear();
  view_->SetViewportAndProjection(platform::Rect{0, 0, renderWidth_, renderHeight_}, true);
  CrGlClear();
  view_->RenderTiled(document ? document->Scene() : nullptr);
  if (!CrErrorSet()) view_->GetGlContext()->Finish();
}

const platform::Bitmap& ViewHolder::Picture() const {
  const platform::Bitmap* tiles = view_->GetTileBitmap();
  return tiles ? *tiles : view_->GetGlContext()->Surface();
}

bool ViewHolder::CopyPicture(platform::Bitmap& pass) {
  const platform::Rect rect{0, 0, renderWidth_, renderHeight_};
  return platform::StretchBlt(pass, rect, Picture(), rect, platform::StretchMode::kColorOnColor);
}

bool ViewHolder::ShrinkFrame() {
  if (supersampling_ == 0) return true;
  const platform::Rect from{0, 0, renderWidth_, renderHeight_};
  const platform::Rect to{0, 0, shrunk_.Width(), shrunk_.Height()};
  return platform::StretchBlt(shrunk_, to, frame_, from, platform::StretchMode::kHalftone);
}

bool ViewHolder::ConvertGreenKeyFrame() { return ConvertGreenKey(firstPass_, frame_) && ShrinkFrame(); }

bool ViewHolder::ConvertTwoPassFrame() { return ConvertTwoPass(firstPass_, secondPass_, frame_) && ShrinkFrame(); }

bool ViewHolder::MakeTargetCurrent() {
  CrMDocObj* document = owner_ ? owner_->ViewedDocument() : nullptr;
  if (!view_ || !document || !PrepareOutputImages() || !PreparePassBitmaps() || !view_->MakeCurrent(true)) {
    CrClearError();
    return false;
  }
  return true;
}

int32_t ViewHolder::PrepareRender() {
  if (!MakeTargetCurrent()) return 1;
  view_->MakeCurrent(false);
  return 0;
}

int32_t ViewHolder::Render() {
  if (!MakeTargetCurrent()) return 1;
  const bool twoPasses = owner_->HasTranslucentMaterial();
  static const int32_t kGreen[3] = {0, 255, 0};
  static const int32_t kWhite[3] = {255, 255, 255};
  static const int32_t kBlack[3] = {0, 0, 0};
  const int32_t* colours[2] = {twoPasses ? kWhite : kGreen, kBlack};
  if (twoPasses && (secondPass_.Width() != renderWidth_ || secondPass_.Height() != renderHeight_) &&
      !secondPass_.Create(renderWidth_, renderHeight_, 24)) {
    secondPass_ = platform::Bitmap();
    view_->MakeCurrent(false);
    return 1;
  }
  platform::Bitmap* passes[2] = {&firstPass_, &secondPass_};
  // A single pass of the frame's size is keyed straight from the view's picture, with no
  // copy in between.
  bool keyed = false;
  for (int32_t pass = 0; pass < (twoPasses ? 2 : 1); ++pass) {
    view_->SetBackgroundColor(colours[pass][0], colours[pass][1], colours[pass][2]);
    DrawScene();
    // A notice (a pose that did not fit, say) does not spoil the picture; a failure does.
    if (CrFailed()) {
      CrClearError();
      view_->MakeCurrent(false);
      return 1;
    }
    if (!twoPasses && Picture().Width() == renderWidth_ && Picture().Height() == renderHeight_) {
      keyed = ConvertGreenKey(Picture(), frame_);
      if (keyed) break;
    }
    if (!CopyPicture(*passes[pass])) {
      CrClearError();
      view_->MakeCurrent(false);
      return 1;
    }
  }
  frameCurrent_ = 1;
  view_->MakeCurrent(false);
  const bool converted = keyed ? ShrinkFrame() : twoPasses ? ConvertTwoPassFrame() : ConvertGreenKeyFrame();
  if (!converted) {
    frameCurrent_ = 0;
    return 1;
  }
  return 0;
}

bool ViewHolder::FramePremultiplied() const {
  return supersampling_ == 0 && owner_ && !owner_->HasTranslucentMaterial();
}

platform::Bitmap* ViewHolder::GetFrame() {
  if (!frameCurrent_ && Render() != 0) return nullptr;
  if (frame_.Width() <= 0) return nullptr;
  return supersampling_ != 0 ? &shrunk_ : &frame_;
}

void ViewHolder::SetAngles(const double angles[3]) {
  frameCurrent_ = 0;
  if (view_) view_->SetAngles(angles[0], angles[1], angles[2]);
}

void ViewHolder::GetAngles(double angles[3]) const {
  angles[0] = angles[1] = angles[2] = 0.0;
  if (view_) view_->GetAngles(&angles[0], &angles[1], &angles[2]);
}

void ViewHolder::SetPosition(const double position[3]) {
  frameCurrent_ = 0;
  if (view_) view_->SetLookAtCentre(CrVec3{position[0], position[1], position[2]});
}

void ViewHolder::GetPosition(double position[3]) const {
  CrVec3 centre{0.0, 0.0, 0.0};
  if (view_) view_->GetLookAtCentre(&centre);
  position[0] = centre.x;
  position[1] = centre.y;
  position[2] = centre.z;
}

void ViewHolder::SetDistance(double distance) {
  frameCurrent_ = 0;
  if (view_) view_->SetDistance(distance);
}

double ViewHolder::GetDistance() const {
  double distance = 0.0;
  if (view_) view_->GetDistance(&distance);
  return distance;
}

void ViewHolder::SetPan(int32_t dx, int32_t dy) {
  frameCurrent_ = 0;
  if (!view_ || !PreparePassBitmaps() || !view_->MakeCurrent(true)) {
    CrClearError();
    return;
  }
  // The view pans so that what lay under its second point comes under its first: the
  // point under the picture's centre goes to the centre moved by the drag, and the model
  // follows the pointer. The view's pixels are the render size's, the factor's
  // multiple of the window's when supersampling.
  const int32_t f = FactorOf(supersampling_);
  const double centre[2] = {renderWidth_ / 2.0, renderHeight_ / 2.0};
  const double moved[2] = {centre[0] + static_cast<double>(dx) * f, centre[1] + static_cast<double>(dy) * f};
  view_->PanByWindowPoints(moved, centre);
  view_->MakeCurrent(false);
  if (CrErrorSet()) CrClearError();
}

namespace {

// The box round the document's meshes (not its skeletons) in the view's model space.
CrBox MeshesBox(CrMDocObj* document) {
  CrBox all;
  all.empty = 1;
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  if (CrFailed()) return all;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject()) continue;
    CrBox box;
    CrQViewPick::ModelBox(document, mesh, &box);
    if (CrFailed()) return all;
    CrBoxUnion(&all, &box, &all);
  }
  return all;
}

// How far the span [low, high] must move so that at least half of its length, or half of
// size when that is less, lies within [0, size]. Rounded away from zero to whole pixels,
// as a pan moves by whole pixels.
double ShiftIntoSpan(double low, double high, double size) {
  const double keep = std::min(high - low, size) / 2.0;
  if (high < keep) return std::ceil(keep - high);
  if (low > size - keep) return std::floor(size - keep - low);
  return 0.0;
}

}  // namespace

bool ViewHolder::ShiftIntoPicture(const CrBox& box, double shift[2]) {
  CrMatrix pick;
  view_->GetPickTransform(&pick);
  if (CrFailed()) return false;
  CrVec3 corners[8];
  CrBoxCorners(&box, corners);
  double low[2] = {0.0, 0.0}, high[2] = {0.0, 0.0};
  bool any = false;
  for (const CrVec3& corner : corners) {
    CrVec3 window;
    CrProjectPoint(&pick, &corner, &window);
    if (window.z < 0.0) continue;  // behind the eye
    if (!std::isfinite(window.x) || !std::isfinite(window.y)) return false;
    const double p[2] = {window.x, window.y};
    for (int i = 0; i < 2; ++i) {
      low[i] = any ? std::min(low[i], p[i]) : p[i];
      high[i] = any ? std::max(high[i], p[i]) : p[i];
    }
    any = true;
  }
  if (!any) return false;
  shift[0] = ShiftIntoSpan(low[0], high[0], renderWidth_);
  shift[1] = ShiftIntoSpan(low[1], high[1], renderHeight_);
  return true;
}

bool ViewHolder::KeepModelInView() {
  CrMDocObj* document = owner_ ? owner_->ViewedDocument() : nullptr;
  if (!document || !view_ || !PreparePassBitmaps() || !view_->MakeCurrent(true)) {
    CrClearError();
    return false;
  }
  const CrBox box = MeshesBox(document);
  bool moved = false;
  bool kept = box.empty || CrFailed();
  // A perspective pan moves the box's nearer and farther corners by more and less than
  // the pixels asked at the look-at centre's depth, so the shift is measured again after
  // each step; a few steps settle it.
  for (int32_t step = 0; step < 8 && !kept; ++step) {
    double shift[2] = {0.0, 0.0};
    if (!ShiftIntoPicture(box, shift)) break;
    if (shift[0] == 0.0 && shift[1] == 0.0) {
      kept = true;
      break;
    }
    // A pan moves by at most the window coordinates' 16 bits a step.
    for (double& s : shift) s = std::clamp(s, -30000.0, 30000.0);
    // As SetPan: what lay under the centre comes under the centre moved by the shift.
    const double centre[2] = {renderWidth_ / 2.0, renderHeight_ / 2.0};
    const double shifted[2] = {centre[0] + shift[0], centre[1] + shift[1]};
    view_->PanByWindowPoints(shifted, centre);
    if (CrErrorSet()) break;
    moved = true;
  }
  if (!kept && !box.empty) {
    // Whatever the camera showed, the model comes back into the middle.
    CrClearError();
    view_->SetLookAtCentre(CrBoxCentre(box));
    moved = true;
  }
  view_->MakeCurrent(false);
  if (CrErrorSet()) CrClearError();
  if (moved) frameCurrent_ = 0;
  return moved;
}

void ViewHolder::FitClientSize(int32_t* width, int32_t* height, int32_t factor) {
  const int64_t f = FactorOf(factor);
  const int64_t w = *width, h = *height;
  if (w <= 0 || h <= 0 || w * h <= kMaxRenderPixels / (f * f)) return;
  const double ratio = std::sqrt(static_cast<double>(kMaxRenderPixels) / (static_cast<double>(w) * h * f * f));
  int64_t fw = std::max<int64_t>(1, static_cast<int64_t>(w * ratio));
  int64_t fh = std::max<int64_t>(1, static_cast<int64_t>(h * ratio));
  // Rounding may leave a pixel too many: the longer side gives it up.
  while (fw * fh > kMaxRenderPixels / (f * f)) (fw >= fh ? fw : fh) -= 1;
  *width = static_cast<int32_t>(fw);
  *height = static_cast<int32_t>(fh);
}

void ViewHolder::SetOutputSize(int32_t width, int32_t height, int32_t factor, double scale) {
  FitClientSize(&width, &height, factor);
  if (factor != supersampling_) {
    ReleaseRender();
    DeleteOutputImages();
    supersampling_ = factor;
  }
  const int32_t f = FactorOf(factor);
  if (view_ && view_->GetOutputScale() != f * scale) {
    view_->SetOutputScale(f * scale);
    frameCurrent_ = 0;
  }
  if (renderWidth_ != f * width || renderHeight_ != f * height) frameCurrent_ = 0;
  renderWidth_ = f * width;
  renderHeight_ = f * height;
}

void ViewHolder::GetOutputSize(int32_t* width, int32_t* height, int32_t* factor, double* scale) const {
  const int32_t f = FactorOf(supersampling_);
  *factor = supersampling_;
  *scale = view_ ? view_->GetOutputScale() / f : 1.0;
  *width = renderWidth_ / f;
  *height = renderHeight_ / f;
}

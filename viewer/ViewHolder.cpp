#include "viewer/ViewHolder.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/CrQViewPick.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"

namespace {

bool ReadI32(CrQFile* file, int32_t* value) {
  file->ReadInt32BE(value);
  return !CrFailIfTruncated(file);
}

bool FitsSize(int64_t value) { return value >= 0 && value <= INT32_MAX; }

}  // namespace

ViewHolder::ViewHolder(const ViewHolderHost* owner) : owner_(owner) {}

ViewHolder::~ViewHolder() = default;

std::unique_ptr<CrQView> ViewHolder::MakeView() {
  std::unique_ptr<CrQView> view(new (std::nothrow) CrQView(platform::Rect{0, 0, kReadViewSide, kReadViewSide}));
  if (!view) {
    CrSetNoMemory();
    return nullptr;
  }
  if (CrFailed()) return nullptr;
  return view;
}

void ViewHolder::ReleaseViews() {
  ReleaseRender();
  DeleteOutputImages();
  view_.reset();
  supersampling_ = 0;
  renderWidth_ = 0;
  renderHeight_ = 0;
  mode_ = 0;
  rect_ = {};
  viewsRead_ = 0;
}

void ViewHolder::ReadViews(CrQFile* file, const ViewHolderHost* holder) {
  ReleaseViews();
  int32_t count = 0;
  if (!ReadI32(file, &count)) return;
  // Without a view the rendering that follows has nothing to draw through.
  if (count <= 0) {
    CrSetError(kCrErrDamaged);
    return;
  }
  // Each entry takes bytes of the file, so a count larger than the file holds ends with a
  // short read after the entries there are. Every entry after the first is read, checked
  // and dropped; they all go through one view that loads no background picture, so that a
  // long list costs one view and no picture, not one of each per entry.
  std::unique_ptr<CrQView> dropped;
  for (int32_t i = 0; i < count; ++i) {
    int32_t mode = 0;
    platform::Rect rect;
    if (!ReadI32(file, &mode) || !ReadI32(file, &rect.top) || !ReadI32(file, &rect.left) ||
        !ReadI32(file, &rect.bottom) || !ReadI32(file, &rect.right))
      return;
    std::unique_ptr<CrQView> kept;
    if (i == 0 || !dropped) {
      std::unique_ptr<CrQView> made = MakeView();
      if (!made) {
        // Whatever stopped the view, the load fails as out of memory.
        CrClearError();
        CrSetNoMemory();
        return;
      }
      (i == 0 ? kept : dropped) = std::move(made);
      if (dropped) dropped->SetPictureLoading(false);
    }
    // Reading a view stores its settings only; its context is made when it first draws.
    CrQView* view = i == 0 ? kept.get() : dropped.get();
    // A view record that keeps the default camera still shows the whole guide box.
    CrMDocObj* document = holder ? holder->ViewedDocument() : nullptr;
    if (document) CrQViewPick::FitToObject(view, document, document->GetWireObj());
    if (CrFailed()) return;
    view->SetAuxFlag(0);
    view->ReadSettings(*file);
    if (CrFailed()) return;
    ++viewsRead_;
    if (i > 0) continue;

    const int32_t factor = view->GetSupersampling();
    const int64_t width = int64_t{rect.right} - rect.left;
    const int64_t height = int64_t{rect.bottom} - rect.top;
    const int64_t scale = factor != 0 ? factor : 1;
    if (!FitsSize(width) || !FitsSize(height) || !FitsSize(width * scale) || !FitsSize(height * scale)) {
      CrSetError(kCrErrDamaged);
      return;
    }
    int32_t clientWidth = static_cast<int32_t>(width), clientHeight = static_cast<int32_t>(height);
    FitClientSize(&clientWidth, &clientHeight, factor);
    supersampling_ = factor;
    renderWidth_ = static_cast<int32_t>(clientWidth * scale);
    renderHeight_ = static_cast<int32_t>(clientHeight * scale);
    if (factor != 0) {
      view->SetSupersampling(0);
      view->SetOutputScale(factor);
    }
    mode_ = mode;
    rect_ = rect;
    view_ = std::move(kept);
  }
}

void ViewHolder::WriteViews(CrQFile* file) {
  if (!view_) {
    view_ = MakeView();
    if (!view_) return;
    rect_ = {0, 0, kReadViewSide, kReadViewSide};
    renderWidth_ = kReadViewSide;
    renderHeight_ = kReadViewSide;
  }
  const int32_t count = 1;
  file->WriteInt32BE(&count);
  file->WriteInt32BE(&mode_);
  file->WriteInt32BE(&rect_.top);
  file->WriteInt32BE(&rect_.left);
  file->WriteInt32BE(&rect_.bottom);
  file->WriteInt32BE(&rect_.right);
  // The factor belongs to the view's record; the held view renders without it.
  view_->SetSupersampling(supersampling_);
  view_->WriteSettings(*file);
  view_->SetSupersampling(0);
}

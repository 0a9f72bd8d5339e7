// The view's construction, its OpenGL context with the off-screen picture, the render
// target with tiling, and the viewport.
#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/gl/CrGlTexture.h"
#include "engine/view/CrQView.h"

namespace {

int32_t SideOrFallback(int32_t side) { return side < 1 ? CrQView::kFallbackSide : side; }

}  // namespace

CrQView::CrQView() : CrQView(platform::Rect{}) {}

CrQView::CrQView(const platform::Rect& client) {
  SetDefaults();
  // The context and its picture are made when the view is first made current: reading a
  // document's views, fitting their cameras and writing them back draw nothing, and a
  // view that is never drawn never pays for a context. Until then every setting is only
  // stored, and the first MakeCurrent applies them all.
  contextPending_ = 1;
  offscreenWidth_ = SideOrFallback(client.Width());
  offscreenHeight_ = SideOrFallback(client.Height());
  sceneSize_ = 100.0;
  SetViewport(client);
}

void CrQView::MakePendingContext() {
  contextPending_ = 0;
  // The size the constructor stored, which nothing changes while the context is pending.
  CreateOffscreenContext(platform::Rect{0, 0, offscreenWidth_, offscreenHeight_});
  if (!context_) return;
  // The new context is current now.
  if (!maxTileKnown_) LearnMaxTileSize();
  ApplyDrawMode();
  ReapplyLights();
  ApplyViewportAndBackground();
}

void CrQView::LearnMaxTileSize() {
  int32_t largest[2];
  CrGlGetLargestViewport(largest);
  SetMaxTileSize(largest[0], largest[1]);
}

CrQView::~CrQView() {
  // The context's display lists go with the context.
  ReleaseRenderTarget();
}

void CrQView::SetDefaults() {
  CrMatIdentity(&camera_);
  CrMatIdentity(&inverseCamera_);
  projectionKind_ = kCrProjectionViewAngle;
  displayMode_ = CrDisplayMode::kSmooth;
  SetOrientationPreset(0);
  viewAngle_ = CrDefaultViewAngle();
  if (const CrSettings* settings = gEngine.settings) {
    for (int i = 0; i < 3; ++i) background_[i] = settings->groupE[i];
  }
}

// ---- context ----

void CrQView::CreateOffscreenContext(const platform::Rect& rect) {
  ReleaseContext();
  const int32_t width = SideOrFallback(rect.Width());
  const int32_t height = SideOrFallback(rect.Height());
  context_ = CrGlCreateContext(width, height);
  if (!context_) {
    CrSetNoMemory();
    return;
  }
  offscreenWidth_ = width;
  offscreenHeight_ = height;
}

void CrQView::ReleaseContext() {
  contextPending_ = 0;
  if (!context_) return;
  context_->Release();
  // Its texture objects go with it.
  CrGlDestroyContext(context_);
  offscreenWidth_ = 0;
  offscreenHeight_ = 0;
}

bool CrQView::MakeCurrent(bool on) {
  if (on && !context_ && contextPending_) {
    MakePendingContext();
    return context_ != nullptr;
  }
  if (!context_) return false;
  if (on) {
    if (!context_->MakeCurrent()) return false;
    // The layer's caches may describe another view's context.
    CrGlNoteCurrentContext(context_.get());
    return true;
  }
  context_->Release();
  return true;
}

void CrQView::ReleaseRenderTarget() {
  ReleaseContext();
  tileBitmap_.reset();
}

void CrQView::SetMaxTileSize(int32_t width, int32_t height) {
  // A limit below one pixel could never hold a tile.
  maxTileWidth_ = std::max(width, 1);
  maxTileHeight_ = std::max(height, 1);
  maxTileKnown_ = 1;
}

void CrQView::GetMaxTileSize(int32_t* width, int32_t* height) const {
  *width = maxTileWidth_;
  *height = maxTileHeight_;
}

void CrQView::SetRenderTarget(const platform::Rect& rect, bool force) {
  tileBitmap_.reset();
  tilesPerSide_ = 1;
  ReleaseContext();

  const int32_t width = rect.Width();
  const int32_t height = rect.Height();
  const bool whole = supersampling_ <= 0 && !force;
  if (!maxTileKnown_) {
    // Where tiling starts is the context's to tell. A target that the default limit lets
    // be drawn whole makes its context at once and asks it; any other asks a small one.
    const bool fitsDefault = whole && width <= kDefaultMaxTileSide && height <= kDefaultMaxTileSide;
    CreateOffscreenContext(fitsDefault ? rect : platform::Rect{});
    if (!context_) return;
    LearnMaxTileSize();
    if (!fitsDefault) ReleaseContext();
  }
  if (whole && width <= maxTileWidth_ && height <= maxTileHeight_) {
    if (!context_) CreateOffscreenContext(rect);
    if (!context_) return;
  } else {
    // Tiles are square in number, n x n, each at most the largest tile, covering the
    // output enlarged by the supersampling factor.
    const int64_t factor = supersampling_ > 0 ? supersampling_ : 1;
    const int64_t outWidth = std::max<int64_t>(width, 1) * factor;
    const int64_t outHeight = std::max<int64_t>(height, 1) * factor;
    if (outWidth > INT32_MAX || outHeight > INT32_MAX) {
      CrSetNoMemory();
      return;
    }
    const int64_t n = std::max(outWidth / maxTileWidth_ + 1, outHeight / maxTileHeight_ + 1);
    const int32_t tileWidth = static_cast<int32_t>((outWidth + n - 1) / n);
    const int32_t tileHeight = static_cast<int32_t>((outHeight + n - 1) / n);
    CreateOffscreenContext(platform::Rect{0, 0, tileWidth, tileHeight});
    if (!context_) return;
    tileRect_ = platform::Rect{0, 0, tileWidth, tileHeight};
    tilesPerSide_ = static_cast<int32_t>(n);
    std::unique_ptr<platform::Bitmap> bitmap(new (std::nothrow) platform::Bitmap);
    if (!bitmap || !bitmap->Create(static_cast<int32_t>(outWidth), static_cast<int32_t>(outHeight), 24)) {
      tilesPerSide_ = 1;
      CrSetNoMemory();
      return;
    }
    tileBitmap_ = std::move(bitmap);
  }

  ApplyDrawMode();
  ReapplyLights();
  sceneSize_ = 100.0;
  InvalidateCamera();
  if (!CrFailed()) SetViewport(rect);
}

void CrQView::SetViewport(const platform::Rect& rect) {
  viewportRect_ = rect;
  if (supersampling_ > 0) {
    // An enlarged side that no picture could have stays at the largest number instead of
    // wrapping round to a negative one.
    const auto enlarge = [this](int32_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} * supersampling_, INT32_MIN, INT32_MAX));
    };
    viewportRect_.right = enlarge(viewportRect_.right);
    viewportRect_.bottom = enlarge(viewportRect_.bottom);
  }
  viewportValid_ = 1;
  ApplyViewportAndBackground();
}

void CrQView::ApplyViewportAndBackground() {
  // The GL viewport belongs to the view's own context; another one that happens to be
  // current keeps its own.
  if (OwnContextCurrent()) {
    const int64_t width = int64_t{viewportRect_.right} - viewportRect_.left;
    const int64_t height = int64_t{viewportRect_.bottom} - viewportRect_.top;
    if (width <= INT32_MAX && height <= INT32_MAX)
      CrGlViewport(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
  }
  SetBackgroundColor(background_[0], background_[1], background_[2]);
}

// ---- background and display mode ----

void CrQView::SetBackgroundColor(int32_t r, int32_t g, int32_t b) {
  background_[0] = r;
  background_[1] = g;
  background_[2] = b;
  // Views read from a document set their colour while whatever context is current; only
  // the view's own context takes it as its clear colour.
  if (!OwnContextCurrent()) return;
  const float rgb[3] = {static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0)};
  CrGlClearColor(rgb);
}

void CrQView::GetBackgroundColor(int32_t* r, int32_t* g, int32_t* b) const {
  *r = background_[0];
  *g = background_[1];
  *b = background_[2];
}

void CrQView::ApplyDrawMode() {
  CrGlSetDrawMode(displayMode_ == CrDisplayMode::kWire ? CrDrawMode::kHiddenLineWire : CrDrawMode::kShaded);
}

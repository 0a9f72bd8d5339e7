#pragma once
// The view: the OpenGL context and the picture it draws into, the camera and projection
// through which a document is drawn, and the display switches that object drawing asks.
//
// The view renders off-screen: its context draws into a picture in memory that the viewer
// copies into its frames. An output larger than the largest GL viewport, and every
// supersampled output, is drawn as n x n tiles of one tile-sized picture each, which the
// scene pass copies into the full-size tile bitmap.
//
// The camera: a model point is moved by minus the look-at centre, turned by yaw (about
// y), pitch (about x) and roll (about z), and pushed along +z by the eye distance in front
// of an eye at the origin looking along +z with +y up. Projection kinds 1600 to 1602 are
// perspective frusta of three widths, 1603 is orthographic.
//
// Incomplete: the lights, the scene pass and tiled rendering, the background picture, the
// deferred translucent faces, the element lists of the drag trackers, picking and the
// window transform, the view history and the view record are not built yet; a new render
// target does not apply lights.
#include <cstdint>
#include <memory>

#include "engine/base/CrMUtils.h"
#include "platform/Bitmap.h"
#include "platform/GlContext.h"
#include "platform/Rect.h"

enum CrProjectionKind : int32_t {
  kCrProjectionWide = 1600,       // perspective, width factor 1.4
  kCrProjectionViewAngle = 1601,  // perspective from the view angle
  kCrProjectionNarrow = 1602,     // perspective, width factor 0.6
  kCrProjectionOrtho = 1603,      // orthographic
};

// The default view angle in degrees: the integer part of atan(0.86) x 360 / pi (81).
int32_t CrDefaultViewAngle();
// The focal length that a view angle in degrees stands for: the integer part of
// 21.5 / tan(angle x pi / 360).
int32_t CrFocalLength(int32_t angle);

// The lens switch: when 1, the near and far planes follow the eye distance. 0 unless set.
uint8_t& CrLensFlag();

class CrQView {
 public:
  static constexpr int32_t kDefaultMarkerSize = 8;
  // Off-screen sides below 1 pixel become this.
  static constexpr int32_t kFallbackSide = 40;
  // The largest tile side until a context tells its own.
  static constexpr int32_t kDefaultMaxTileSide = 2000;
  // The zoom distance never goes below this: the eye distance is rescaled by the ratio of
  // the new distance to the old, which must stay finite and non-zero.
  static constexpr double kMinZoomDistance = 1e-6;

  // A view on a 40 x 40 off-screen picture.
  CrQView();
  // A view whose picture has the client rectangle's size (sides below 1 become 40), with
  // its viewport set to the rectangle. The view's context is made current while it is set
  // up; afterwards the context that was current before is current again. A context that
  // cannot be made leaves the error state failed (no memory) and the view without one.
  explicit CrQView(const platform::Rect& client);
  virtual ~CrQView();
  CrQView(const CrQView&) = delete;
  CrQView& operator=(const CrQView&) = delete;

  // ---- context and render target ----

  // A new off-screen picture and context of the rectangle's size (sides below 1 become
  // 40), made current. Failure: error state failed (no memory), no context.
  virtual void CreateOffscreenContext(const platform::Rect& rect);
  // Drops the context and its picture.
  virtual void ReleaseContext();
  // On: makes the view's context current. Off: leaves no context current, when the
  // view's is. False when there is no context to make current or it fails.
  virtual bool MakeCurrent(bool on);
  // Makes the surfaces for an output of the rectangle's size: one picture of that size
  // when it fits the largest tile and neither supersampling nor force is set; otherwise
  // n x n tiles of a tile-sized picture with a full-size tile bitmap (the output size
  // times the supersampling factor). Then applies the draw mode of the display mode, sets
  // the scene size to 100 and, unless the error state is failed, the viewport.
  virtual void SetRenderTarget(const platform::Rect& rect, bool force);
  // ReleaseContext, then drops the tile bitmap.
  virtual void ReleaseRenderTarget();
  // Remembers the rectangle as the viewport rectangle, its right and bottom multiplied by
  // the supersampling factor when that is set, marks the viewport valid, sets the GL
  // viewport (0, 0, width, height) and the background colour again.
  virtual void SetViewport(const platform::Rect& rect);
  virtual platform::Rect GetViewportRect() const { return viewportRect_; }
  virtual bool IsViewportValid() const { return viewportValid_ != 0; }

  // The view's context with its off-screen picture (the tile picture when tiling); null
  // when it has none.
  platform::GlContext* GetGlContext() const { return context_.get(); }
  int32_t GetOffscreenWidth() const { return offscreenWidth_; }
  int32_t GetOffscreenHeight() const { return offscreenHeight_; }
  // The full-size 24-bit bitmap that tiles are copied into; null when not tiling.
  platform::Bitmap* GetTileBitmap() const { return tileBitmap_.get(); }
  // Tiles per side (columns = rows) and the size of one tile (left 0, top 0).
  int32_t GetTilesPerSide() const { return tilesPerSide_; }
  platform::Rect GetTileRect() const { return tileRect_; }
  // The largest tile: the context's largest viewport once a view has a context. Setting
  // it decides where later render targets start tiling.
  void SetMaxTileSize(int32_t width, int32_t height);
  void GetMaxTileSize(int32_t* width, int32_t* height) const;

  // Supersampling factor of the view's rendering; 0 for none.
  virtual void SetSupersampling(int32_t factor) { supersampling_ = factor; }
  virtual int32_t GetSupersampling() const { return supersampling_; }
  // 1: the drawing code's pixel scale leaves the supersampling factor out.
  virtual void SetSupersamplingMode(int32_t mode) { supersamplingMode_ = mode; }
  virtual int32_t GetSupersamplingMode() const { return supersamplingMode_; }
  virtual void SetOutputScale(double scale) { outputScale_ = scale; }
  virtual double GetOutputScale() const { return outputScale_; }

  // ---- background and display mode ----

  // Remembers the colour (0 to 255 each) and makes it GL's clear colour (alpha 1).
  virtual void SetBackgroundColor(int32_t r, int32_t g, int32_t b);
  virtual void GetBackgroundColor(int32_t* r, int32_t* g, int32_t* b) const;
  // 0 draws nothing; 2, 3 and 6 draw smooth-shaded. Default 2.
  virtual int32_t GetDisplayMode() const { return displayMode_; }
  // The OpenGL layer's draw mode for the display mode: hidden-line wire (4) for display
  // mode 0, shaded (0) otherwise.
  virtual void ApplyDrawMode();

  // ---- camera ----

  virtual void SetLookAtCentre(const CrVec3& centre);
  virtual void GetLookAtCentre(CrVec3* centre) const { *centre = lookAtCentre_; }
  // Yaw, pitch and roll in radians.
  virtual void SetAngles(double yaw, double pitch, double roll);
  virtual void GetAngles(double* yaw, double* pitch, double* roll) const;
  // The zoom distance; the eye distance follows it in proportion. Distances below
  // kMinZoomDistance (and values that are no number) count as kMinZoomDistance.
  virtual void SetDistance(double distance);
  virtual void GetDistance(double* distance) const { *distance = zoomDistance_; }
  virtual void SetEyeDistance(double distance);
  virtual double GetEyeDistance() const { return eyeDistance_; }
  // Stores the zoom distance without rescaling the eye distance.
  virtual void SetZoomDistanceRaw(double distance) { zoomDistance_ = distance; }
  virtual double GetZoomDistanceRaw() const { return zoomDistance_; }
  virtual void SetViewAngleParameter(double value);
  virtual double GetViewAngleParameter() const { return viewAngleParameter_; }
  // Near and far planes are proportional to the scene size.
  virtual void SetSceneSize(double size);
  virtual double GetSceneSize() const { return sceneSize_; }

  virtual bool IsMirrored() const { return mirrored_ != 0; }
  virtual void SetMirrored(bool mirrored);

  // The camera matrix, rebuilt when a setting changed since it was last built.
  virtual void GetCameraMatrix(CrMatrix* out);
  // Clears the per-frame flags: the camera matrix, its inverse and the picking matrices
  // are rebuilt on next use, and the next scene pass prepares the scene again.
  virtual void ResetFrameState();

  // ---- projection ----

  // Changes the kind keeping the model's apparent size (the eye distance is scaled by the
  // ratio of the width factors) and loads the projection again for the current GL
  // viewport when the viewport is valid and the view's context is current.
  virtual void SetProjectionKind(int32_t kind);
  virtual void GetProjectionKind(int32_t* kind) const { *kind = projectionKind_; }
  // Stores the kind without rescaling the eye distance or loading the projection.
  virtual void SetProjectionKindRaw(int32_t kind);
  virtual void SaveProjectionKind() { savedProjectionKind_ = projectionKind_; }
  virtual void ClearSavedProjectionKind() { savedProjectionKind_ = 0; }
  // Applies and clears a saved kind; false when none was saved.
  virtual bool RestoreProjectionKind();

  // View angle in degrees, kept within 1 to 179 (a frustum needs a finite, positive
  // width). A change keeps the apparent size in kind 1601, like a change of kind.
  virtual int32_t GetViewAngle() const { return viewAngle_; }
  virtual void SetViewAngle(int32_t degrees);
  // The width factor of kind 1601: tan(view angle x pi / 360) / 0.86.
  virtual double GetViewAngleFactor() const;

  // Orthographic half sizes: with use, these instead of the ones from the rectangle.
  virtual void SetFixedOrthoSize(double halfWidth, double halfHeight, bool use);
  // The orthographic half sizes for the rectangle: the fixed ones when set, else 0.45 on
  // the shorter side and 0.45 x the aspect on the longer.
  virtual void GetOrthoSize(const platform::Rect& rect, double* halfWidth, double* halfHeight) const;

  // Loads the look-at modelview and, when apply, the projection for the rectangle's
  // aspect: the whole frustum or box, or for tiled (the number of tiles per side, not 0)
  // the part of it that tile (tileColumn, tileRow) covers, tiles counted from the left
  // and from the bottom, the tile grid laid over the viewport rectangle. Leaves the
  // matrix mode at modelview and the GL viewport at the tile or the viewport rectangle.
  virtual void SetProjection(const platform::Rect& rect, bool apply, int32_t tileColumn, int32_t tileRow,
                             int32_t tiled);
  // With apply, SetViewport (rect); then SetProjection (rect, apply, untiled) and
  // ResetFrameState.
  virtual void SetViewportAndProjection(const platform::Rect& rect, bool apply);

  // Presets: 0 the default turned view in kind 1601; 1 from above, 2 front, 3 side, all
  // orthographic; other values keep the angles and go orthographic. Each centres the
  // look-at point on the origin and resets the distances.
  virtual void SetOrientationPreset(int32_t preset);

  // ---- what object drawing asks ----

  // The current viewing direction. An object's transformed draw sets it to the direction
  // in the object's own frame while the object draws, and back afterwards.
  virtual void GetViewDirection(CrVec3* out) const { *out = viewDirection_; }
  virtual void SetViewDirection(const CrVec3& direction) { viewDirection_ = direction; }

  // One GL point in the marker colour. Size 0 is the view's default size (8); the size is
  // multiplied by the supersampling factor when that is set. Needs a current GL context.
  virtual void DrawMarkerPoint(CrVec3 point, int32_t size);
  // The marker colour as three values 0 to 1; it is kept as integers 0 to 255 (each value
  // times 255, truncated), so a colour read with GetMarkerColor sets back unchanged.
  virtual void SetMarkerColor(double r, double g, double b);
  virtual void GetMarkerColor(double* r, double* g, double* b) const;

  // When false, the guide line object draws nothing. On by default.
  virtual bool ShowGuides() const { return showGuides_ != 0; }
  virtual void SetShowGuides(uint8_t show) { showGuides_ = show; }
  // Guide axis 1 (x), 2 (y) or 3 (z) and guide mode; with mode 10 (an axis view) the
  // guide object leaves out the lines of the plane across the axis and draws an axis
  // cross instead. Defaults: axis 2, mode 10.
  virtual int32_t GetGuideAxis() const { return guideAxis_; }
  virtual void SetGuideAxis(int32_t axis) { guideAxis_ = axis; }
  virtual int32_t GetGuideMode() const { return guideMode_; }
  virtual void SetGuideMode(int32_t mode) { guideMode_ = mode; }

 private:
  // The width factor F of a projection kind: the frustum's full width at unit distance.
  double WidthFactor(int32_t kind) const;
  // Loads the projection again for the current GL viewport after a change of kind or
  // angle; false when that failed.
  bool ReloadProjection();
  void SetDefaults();
  // The camera matrix and everything made from it are built again on next use; the
  // scene stays prepared.
  void InvalidateCamera();

  int32_t viewportValid_ = 0;
  // The rendering context together with the off-screen picture it draws into.
  std::unique_ptr<platform::GlContext> context_;
  CrMatrix camera_;
  CrMatrix inverseCamera_;
  int32_t projectionKind_ = kCrProjectionViewAngle;
  int32_t savedProjectionKind_ = 0;
  CrVec3 lookAtCentre_ = {0.0, 0.0, 0.0};
  double yaw_ = 0.0;
  double pitch_ = 0.0;
  double roll_ = 0.0;
  double eyeDistance_ = 7.0;
  double zoomDistance_ = 0.5;
  double sceneSize_ = 100.0;
  int32_t guideAxis_ = 2;
  int32_t savedGuideAxis_ = 0;
  int32_t guideMode_ = 10;
  int32_t savedGuideMode_ = 0;
  double viewAngleParameter_ = 1.0;
  // Per-frame flags.
  uint8_t cameraValid_ = 0;
  uint8_t inverseCameraValid_ = 0;
  uint8_t windowTransformValid_ = 0;
  uint8_t pickTransformValid_ = 0;
  uint8_t scenePrepared_ = 0;
  int32_t displayMode_ = 2;
  uint8_t showGuides_ = 1;
  int32_t background_[3] = {0, 0, 0};
  int32_t markerSize_ = kDefaultMarkerSize;
  int32_t markerColor_[3] = {229, 25, 25};
  uint8_t mirrored_ = 0;
  CrVec3 viewDirection_ = {0.0, 0.0, -1.0};
  platform::Rect viewportRect_;
  int32_t offscreenWidth_ = 0;
  int32_t offscreenHeight_ = 0;
  uint8_t fixedOrtho_ = 0;
  double fixedOrthoHalf_[2] = {0.0, 0.0};
  int32_t viewAngle_ = 81;
  std::unique_ptr<platform::Bitmap> tileBitmap_;
  int32_t tilesPerSide_ = 1;
  int32_t supersampling_ = 0;
  platform::Rect tileRect_;
  int32_t supersamplingMode_ = 0;
  int32_t maxTileWidth_ = kDefaultMaxTileSide;
  int32_t maxTileHeight_ = kDefaultMaxTileSide;
  double outputScale_ = 1.0;
};

#pragma once
// Folder engine/view: the view (CrQView) with its topic files: context, camera and
// projection, scene pass, lights, view operations and the view's settings record, and the
// scene interface (CrQScene.h) through which it draws a document it cannot name. It uses
// engine/gl, engine/base and platform/; the model objects draw themselves through it.
//
// The view: the OpenGL context and the picture it draws into, the camera and projection
// through which a document is drawn, the two lights, the display switches that object
// drawing asks, the background picture, the element list that the drag trackers fill, and
// the view's record in the document file.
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
// Operations that change OpenGL state (lights, draw mode) touch it only while the view's
// own context is current; otherwise they only store their values. The drawing operations
// (markers, feedback, gizmo) draw into whatever context is current.
//
// One frame: the caller makes the context current, sets the background colour, clears and
// calls RenderTiled with the document. Each scene pass (DrawScene) loads the projection of
// its tile, re-aims the lights in light mode 1, multiplies the camera onto the look-at
// modelview and lets the document draw its objects through the view; faces of translucent
// materials come back to the view's deferred list and the document draws them last,
// farthest first. Tiles are copied into the tile bitmap, a supersampled picture shrunk by
// its factor into the bitmap's top left corner.
//
// Picking: the view maps window pixels to rays through the model (CrQViewWindow.cpp); what
// lies along a ray is asked of the document by CrQViewPick (engine/document), which
// stands above the model.
#include <cstdint>
#include <memory>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/image/CrImage.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/GlContext.h"
#include "platform/Rect.h"

class CrQScene;
class CrMFace;
class CrMMeshObj;
struct CrMSurfFace;
class CrQFile;

// What the meshes of a view show. The edges and points are drawn over the faces in the
// modes that have them; a mesh shown smooth draws its smooth surface for its faces.
enum class CrDisplayMode : int32_t {
  kWire = 0,             // no faces: the edges and points in the hidden-line wire draw mode
  kFlatPlain = 1,        // flat faces in one neutral material, edges and points
  kSmooth = 2,           // smooth-shaded faces in their materials, edges and points
  kSmoothFacesOnly = 3,  // smooth-shaded faces in their materials alone
  kFlat = 4,             // flat faces in their materials, edges and points
  kFlatFacesOnly = 5,    // flat faces in their materials alone
  kOutline = 6,          // faces in bands of flat tones with outlines (engine/draw/BandShading.h)
};

// How the drag trackers move a point in the view (engine/track/CrQTrack.h).
enum class CrGuideMode : int32_t {
  kNone = 0,  // no constraint; as a saved mode, nothing saved
  // In the plane across the guide axis. In an axis view the guide object then leaves out
  // the lines of that plane and draws an axis cross instead.
  kAxisPlane = 10,
  kScreenPlane = 12,  // in the plane facing the eye
};

// Which marks the document collects for a view.
enum class CrMarkMode : int32_t {
  kEveryObject = 0,    // the origin marks of every shown and enabled object
  kMarkedObjects = 2,  // the box and origin marks of the marked objects, mirrored too
};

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
// The rubber-band switch: when set, feedback records of kind 10 are drawn in XOR. 0 unless
// set.
uint8_t& CrRubberBandFlag();
// Thins out long plain feedback lists (see DrawSegmentFeedbackGL). 0 unless set.
int32_t& CrFeedbackStepBase();

// For a bottom-up 24-bit picture whose rows are padded to 4 bytes: moves rows 2 to height
// together so that the rows follow each other without padding. Returns the padded row
// length (3 x width rounded up to a multiple of 4), -1 for a width whose row does not fit
// in 31 bits. Nothing moves when the padding is 0 or the height is below 2.
int32_t CrPackRows(uint8_t* pixels, int32_t width, int32_t height);

// A window pixel packed into one word: x in the low 16 bits, y in the high 16 bits, both
// signed; window y grows downward from the top edge of the viewport.
uint32_t CrPackWindowPixel(int32_t x, int32_t y);
void CrUnpackWindowPixel(uint32_t pixel, int32_t* x, int32_t* y);
// The parameter of p's projection onto the line through a and b: 0 at a, 1 at b, beyond
// the ends outside [0, 1]. 0 when a and b coincide.
double CrSegmentParam(const CrVec3& a, const CrVec3& b, const CrVec3& p);

// The drawing code's pixel scale for the frame being rendered: line widths and point sizes
// are multiplied by it, so that a supersampled or enlarged picture keeps their look after
// it is shrunk. RenderTiled sets both: the supersampling factor (unless the view's
// supersampling mode is 1) times the output scale, the integer one with the output scale
// truncated. 1 before any rendering.
double CrPixelScale();
int32_t CrIntegerPixelScale();

// One translucent face that a mesh handed back for drawing after every opaque face.
// Exactly one of face and faceItem is set.
struct CrQDeferredFace {
  CrMMeshObj* object;     // the mesh that owns the face
  CrMFace* face;          // a mesh face, or null
  CrMSurfFace* faceItem;  // a smooth-surface face, or null
  double depth;           // sort key: larger is farther and drawn first
  int32_t flip;           // 0 as appended; 1 for a face of the document's mirrored half
};
using CrQDeferredFaceList = CrMArray<CrQDeferredFace>;

// One record of the element list that the drag trackers fill while they work: a segment
// from a to b (or a point at a) and its kind. Kinds 10 and 11 hold window coordinates
// (x, y from the top left), the others model points.
struct CrQFeedbackRecord {
  CrVec3 a;
  CrVec3 b;
  int32_t kind;
};
using CrQFeedbackList = CrMArray<CrQFeedbackRecord>;

// What the view's feedback pass asks of the drag tracker at work.
class CrQFeedbackSource {
 public:
  virtual ~CrQFeedbackSource() = default;
  // While busy the tracker's list is in flux and no feedback is drawn.
  virtual bool IsBusy() const = 0;
  // Appends the tracker's feedback records to list, its points carried by matrix.
  virtual void FillFeedback(CrQFeedbackList* list, const CrMatrix& matrix) = 0;
};

class CrQView {
 public:
  static constexpr int32_t kDefaultMarkerSize = 8;
  static constexpr int32_t kDefaultSecondMarkerSize = 4;
  // Off-screen sides below 1 pixel become this.
  static constexpr int32_t kFallbackSide = 40;
  // The largest tile side until a context tells its own.
  static constexpr int32_t kDefaultMaxTileSide = 2000;
  // The zoom distance never goes below this: the eye distance is rescaled by the ratio of
  // the new distance to the old, which must stay finite and non-zero.
  static constexpr double kMinZoomDistance = 1e-6;
  // The background picture's thumbnail.
  static constexpr int32_t kThumbnailWidth = 58;
  static constexpr int32_t kThumbnailHeight = 54;
  // The picture reference of the view record: no picture (5 bytes), or a named one.
  static constexpr int32_t kPictureRefNone = 0;
  static constexpr int32_t kPictureRefBeside = 1;  // in the document's folder
  static constexpr int32_t kPictureRefPath = 3;    // anywhere else, by its full path
  static constexpr int32_t kPictureRefSmall = 5;
  static constexpr int32_t kPictureRefLarge = 261;
  // Bytes of the camera snapshot record.
  static constexpr int32_t kCameraSnapshotSize = 84;

  // A view on a 40 x 40 off-screen picture.
  CrQView();
  // A view whose picture has the client rectangle's size (sides below 1 become 40), with
  // its viewport set to the rectangle. The context and its picture are made by the first
  // MakeCurrent (on), not here: until then GetGlContext is null, settings are only stored
  // and the context that is current stays current. A context that cannot be made then
  // leaves the error state failed (no memory), the view without one, and MakeCurrent
  // answers false.
  explicit CrQView(const platform::Rect& client);
  virtual ~CrQView();
  CrQView(const CrQView&) = delete;
  CrQView& operator=(const CrQView&) = delete;

  // ---- viewport and projection ----

  // Remembers the rectangle as the viewport rectangle, its right and bottom multiplied by
  // the supersampling factor when that is set, marks the viewport valid and, while the
  // view's context is current, sets the GL viewport (0, 0, width, height); then sets the
  // background colour again.
  void SetViewport(const platform::Rect& rect);
  // The OpenGL layer's draw mode for the display mode: hidden-line wire (4) for display
  // mode 0, shaded (0) otherwise.
  void ApplyDrawMode();
  // Loads the look-at modelview and, when apply, the projection for the rectangle's
  // aspect: the whole frustum or box, or for tiled (the number of tiles per side, not 0)
  // the part of it that tile (tileColumn, tileRow) covers, tiles counted from the left
  // and from the bottom, the tile grid laid over the viewport rectangle. Leaves the
  // matrix mode at modelview and the GL viewport at the tile or the viewport rectangle.
  void SetProjection(const platform::Rect& rect, bool apply, int32_t tileColumn, int32_t tileRow, int32_t tiled);

  bool IsMirrored() const { return mirrored_ != 0; }
  void SetMirrored(bool mirrored);

  // ---- the view record ----

  // The view's record in the document file: a 164-byte body (display mode, camera,
  // flags word, background colour, the lights' angles and intensities) and, for
  // documents newer than version -4, a length-counted extension with the background
  // picture's reference, the light colours, the light mode and three further integers.
  //
  // Reading applies each value. A damaged record (cut short, a value that is no number,
  // a projection kind or picture reference that no writer makes, an extension whose
  // parts do not fit its length) records a damaged file (kCrErrDamaged); the view then
  // holds whatever was read before. A named background picture that cannot be loaded
  // shows "Could not open back pict" and leaves the view without one.
  void ReadSettings(CrQFile& file);
  // Writes the record. Values that the record cannot hold are clamped: the view angle and
  // the integer drawing setting to 1 to 255, background channels to 0 to 255, the
  // supersampling factor to 0 to 7.
  void WriteSettings(CrQFile& file);

  // The second list counter: 1 by default. It divides the plain feedback limits (in the
  // settings' feedback mode 1) and, while set, keeps the feedback pass from clearing the
  // element list.
  void SetSecondListCounter(int32_t value) { secondListCounter_ = value; }
  int32_t GetSecondListCounter() const { return secondListCounter_; }

  // ---- lights ----
  // Two directional lights, each with a first and a second angle (radians), an intensity
  // (percent-like; 35 and 0 by default) and a colour (0 to 1 per channel), and an ambient
  // level (50). Light mode 0 fixes the lights in eye space when they are applied; 1 lets
  // the scene pass re-aim them from the view angles.

  // The direction of a light with angles a and b (c = 0 for the lights): (0, 0, 1)
  // turned about z by -c, x by -b and y by -a, in light mode 1 then by the view's angles.
  void GetLightDirection(double a, double b, double c, CrVec3* out) const;
  // Stores the light data and, while the view's context is current, applies it: lighting
  // on with both lights, a two-sided light model with ambient level / 130, and per light
  // ambient 0.13, specular min(I x 0.02, 1) x colour, diffuse f(I / 100) x colour and the
  // direction as a directional position (x, -y, z, 0).
  void ApplyLights(const double firstAngles[2], const double secondAngles[2], const double intensities[3],
                   const double colours[6], int32_t lightMode);
  void GetLights(double firstAngles[2], double secondAngles[2], double intensities[3], double colours[6],
                 int32_t* lightMode) const;
  // Fills the five records with the default lights: light 0 at (0.28 pi, -0.28 pi),
  // light 1 at (-pi / 2, 0), intensities 35 and 0, ambient 50, white, light mode 0.
  void SetDefaultLights(double firstAngles[2], double secondAngles[2], double intensities[3], double colours[6],
                        int32_t* lightMode) const;
  // The defaults of a view's display settings: {2, 1, 0, 0, 5, 1, 1, 0, 0, 0}, the colour
  // (255, 255, 255) and the flag 0.
  void GetDefaultDisplaySettings(int32_t record[10], int32_t colour[3], uint8_t* flag) const;

  // ---- camera matrix ----

  // The camera matrix, rebuilt when a setting changed since it was last built.
  void GetCameraMatrix(CrMatrix* out);
  // Its inverse, cached and rebuilt with it.
  void GetInverseCameraMatrix(CrMatrix* out);

  // Clears the per-frame flags: the camera matrix, its inverse and the picking matrices
  // are rebuilt on next use, and the next scene pass prepares the scene again.
  void ResetFrameState();
  // 1 by default; the viewer clears it after reading a view.
  void SetAuxFlag(uint8_t value) { auxFlag_ = value; }
  uint8_t GetAuxFlag() const { return auxFlag_; }

  // Near and far planes are proportional to the scene size.
  void SetSceneSize(double size);
  double GetSceneSize() const { return sceneSize_; }

  // ---- tool code and the element list ----

  int32_t GetToolCode() const { return toolCode_; }
  // Stores the code of the tool at work and clears the current list.
  void SetToolCode(int32_t code);
  // Stores the code, keeping the list.
  void SetToolCodeKeepList(int32_t code) { toolCode_ = code; }

  // The current element list: the feedback records of the tracker at work.
  CrQFeedbackList* GetSelectionList() { return &currentList_; }
  bool IsSpareListNonEmpty() const { return spareList_.Count() > 0; }
  // Exchanges the current and the spare list.
  void SwapLists();
  // Frees the current list's records; it starts again from its first capacity.
  void ClearList() { currentList_.Clear(); }
  // Exchanges the current lists of the two views and toggles this view's list counter
  // between 0 and 1.
  void ExchangeListsWith(CrQView* other);
  int32_t GetListCounter() const { return listCounter_; }

  // When false, the guide line object draws nothing. On by default.
  bool ShowGuides() const { return showGuides_ != 0; }
  void SetShowGuides(uint8_t show) { showGuides_ = show; }

  // ---- background ----

  // Remembers the colour (0 to 255 each) and, while the view's context is current, makes
  // it the clear colour (alpha 1).
  void SetBackgroundColor(int32_t r, int32_t g, int32_t b);
  void GetBackgroundColor(int32_t* r, int32_t* g, int32_t* b) const;

  // The background picture; null when there is none.
  CrImage* GetBackgroundPicture() const { return picture_.get(); }
  // The view takes the picture over (made with new). A different picture held before is
  // deleted with its pixels; the picture already held changes nothing. A new picture
  // brings the axis-view flag up to date (a fitted picture shows only in axis views).
  void SetBackgroundPicture(CrImage* picture);
  // Deletes the held picture with its pixels.
  void ReleaseBackgroundPicture() {
    picture_.reset();
    pictureUnread_ = false;
  }

  // Copies the camera (distances, view angle parameter, projection kind and saved kind,
  // angles, look-at centre, scene size) and the lights' angles, intensities and ambient
  // level to the other view, whose frame state is then reset.
  void CopyCameraTo(CrQView* other) const;

  // ---- camera ----

  // Presets: 0 the default turned view in kind 1601; 1 from above, 2 front, 3 side, all
  // orthographic; other values keep the angles and go orthographic. Each centres the
  // look-at point on the origin and resets the distances.
  void SetOrientationPreset(int32_t preset);

  // Changes the kind keeping the model's apparent size (the eye distance is scaled by the
  // ratio of the width factors) and loads the projection again for the current GL
  // viewport when the viewport is valid and the view's context is current.
  void SetProjectionKind(int32_t kind);
  // Stores the kind without rescaling the eye distance or loading the projection.
  void SetProjectionKindRaw(int32_t kind);
  void GetProjectionKind(int32_t* kind) const { *kind = projectionKind_; }
  void SaveProjectionKind() { savedProjectionKind_ = projectionKind_; }
  void ClearSavedProjectionKind() { savedProjectionKind_ = 0; }
  // Applies and clears a saved kind; false when none was saved.
  bool RestoreProjectionKind();

  void SetLookAtCentre(const CrVec3& centre);
  void GetLookAtCentre(CrVec3* centre) const { *centre = lookAtCentre_; }
  // Yaw, pitch and roll in radians.
  void SetAngles(double yaw, double pitch, double roll);
  void GetAngles(double* yaw, double* pitch, double* roll) const;
  // The zoom distance; the eye distance follows it in proportion. Distances below
  // kMinZoomDistance (and values that are no number) count as kMinZoomDistance.
  void SetDistance(double distance);
  void GetDistance(double* distance) const { *distance = zoomDistance_; }
  void SetEyeDistance(double distance);
  double GetEyeDistance() const { return eyeDistance_; }
  // Stores the zoom distance without rescaling the eye distance.
  void SetZoomDistanceRaw(double distance) { zoomDistance_ = distance; }
  double GetZoomDistanceRaw() const { return zoomDistance_; }
  void SetViewAngleParameter(double value);
  double GetViewAngleParameter() const { return viewAngleParameter_; }

  // ---- display mode ----

  // Default kSmooth.
  CrDisplayMode GetDisplayMode() const { return displayMode_; }
  // Stores the mode; while the view's context is current, sets the draw mode for it
  // (hidden-line wire for kWire, shaded otherwise) and, unless the error state is failed,
  // applies the lights again.
  void SetDisplayMode(CrDisplayMode mode);
  // Default 1. Setting it sets the draw mode for the display mode again.
  int32_t GetDrawModeSelector() const { return drawModeSelector_; }
  void SetDrawModeSelector(int32_t value);

  platform::Rect GetViewportRect() const { return viewportRect_; }
  bool IsViewportValid() const { return viewportValid_ != 0; }
  // With apply, SetViewport (rect); then SetProjection (rect, apply, untiled) and
  // ResetFrameState.
  void SetViewportAndProjection(const platform::Rect& rect, bool apply);

  // Sets the background picture's placement back to (0, 0).
  void ClearPicturePlacement();

  // ---- markers ----

  // One GL point in the marker colour. Size 0 is the view's default size (8); the size is
  // multiplied by the supersampling factor when that is set. Needs a current GL context.
  void DrawMarkerPoint(CrVec3 point, int32_t size);
  // The marker colour as three values 0 to 1; it is kept as integers 0 to 255 (each value
  // times 255, truncated), so a colour read with GetMarkerColor sets back unchanged.
  void SetMarkerColor(double r, double g, double b);
  void GetMarkerColor(double* r, double* g, double* b) const;
  // One GL point of the second marker's size (4; times the supersampling factor when that
  // is set) in its colour, whose integers reach OpenGL unscaled: any channel of 1 or more
  // is full. Needs a current GL context.
  void DrawSecondMarker(const CrVec3& point);
  // Stores each value truncated, without scaling. Default (25, 25, 25).
  void SetSecondMarkerColor(double r, double g, double b);

  // ---- drawing a frame ----

  // Draws the background picture, centred, into a 2D pixel pass. Without tiles the pass
  // covers rect, whose viewport and projection are set first. While tiling, rect is the
  // part of the output that the current tile covers, in output pixels (y from the top),
  // and the picture is centred on the whole output at its size times the supersampling
  // factor. With the picture-fit flag the picture is drawn only in an axis view, fitted
  // into the picture rectangle with its aspect kept. Nothing without a picture.
  void DrawBackgroundPicture(const platform::Rect& rect, CrQScene* scene);
  // Renders the document into the view's picture: one scene pass, or while tiling each
  // tile with the background picture beneath, copied into the tile bitmap (a supersampled
  // picture ends shrunk by its factor in the bitmap's top left corner). Filled polygons
  // are pushed back by a polygon offset so that lines over them stay visible. Stops at a
  // failure. The render time is measured, except while the engine's fast-draw byte is
  // set.
  void RenderTiled(CrQScene* scene);
  // The milliseconds of the last RenderTiled.
  int32_t GetRenderTime() const { return renderTime_; }
  // One scene pass over tile (tileColumn, tileRow) of tiled x tiled (0: the whole
  // picture). The first pass after ResetFrameState sizes the scene from the document's
  // box, loads the projection and in light mode 1 re-aims the lights; every pass then
  // multiplies the camera onto the look-at modelview, builds the window transform and,
  // with drawObjects, lets the document draw through the view with the texture switch
  // holding the texture mode (1 again afterwards). In display mode 6 the view direction
  // becomes the reverse of light 0's direction in model space. Nothing without a
  // document; stops at a failure.
  void DrawScene(CrQScene* scene, int32_t tileColumn, int32_t tileRow, int32_t tiled, bool drawObjects);
  // The window rectangle (y from the top) of the guide line object's box, a box of mode 1
  // four times as high, through the window transform; the fitted background picture goes
  // there. (0, 0, 10, 10) until first set.
  void UpdatePictureRect(CrQScene* scene);
  platform::Rect GetPictureRect() const { return pictureRect_; }

  // ---- tracker feedback ----
  // The current list's records drawn as window-space lines over the picture, in GL (into
  // the current context, in a 2D pixel pass over the viewport) or onto a canvas.

  // Plain segment feedback: each record a line between the window points (x, y) of a and
  // b. The first 1000 / k records are all drawn (k = the second list counter in the
  // settings' feedback mode 1, else 1), of the rest only every step-th one, step =
  // (count - 1000 / k) / (CrFeedbackStepBase() / k + 1), at least 1.
  void DrawSegmentFeedbackGL();
  // Kind-coloured feedback of the first limit records (all for a negative limit): model
  // points carried to the window by the window transform, records with an end behind the
  // eye skipped. Each record starts from the black line style (width 1, XOR off); kinds 0
  // and 3 width 2; 1, 4 and 5 width 1; 2 and 7 a point of 4 and 5 pixels at a; 8 and 9
  // width 3, lengthened by 3 pixels at both ends along one diagonal; 10 a rectangle
  // outline between the window points, in XOR while CrRubberBandFlag() is set; 11 a line
  // in XOR, width 2, grey.
  void DrawKindFeedbackGL(int32_t limit);
  // Draws the given model-space records (a document's mark segments) as DrawKindFeedbackGL
  // draws the current list, which keeps its records.
  void DrawMarkRecordsGL(const CrQFeedbackList& records);
  // Nothing without a tracker or while it is busy. Tool codes 0 and 3: the list is
  // cleared and refilled by the tracker, then drawn kind-coloured; tool code 5:
  // kind-coloured as it is; others: plain. Afterwards the black line style again, and the
  // list is cleared unless the second list counter is set.
  void DrawFeedbackGL(CrQFeedbackSource* tracker);
  // A ring of radius 0.45 x the viewport's smaller side around the viewport's centre,
  // with an arrow of 10 pixels across it at its top, bottom, left and right.
  void DrawRotationGizmoGL();
  // The same four onto a canvas, in black or (kind 11) grey, window coordinates divided by
  // the supersampling factor when that is set; rectangles framed, points filled.
  void DrawSegmentFeedbackDC(platform::Canvas& dc);
  void DrawKindFeedbackDC(platform::Canvas& dc, int32_t limit);
  void DrawFeedbackDC(platform::Canvas& dc, CrQFeedbackSource* tracker);
  // The ring in viewport coordinates, its arrows 10 pixels times the supersampling factor.
  void DrawRotationGizmoDC(platform::Canvas& dc);

  // ---- guides ----

  // Guide axis 1 (x), 2 (y) or 3 (z) and guide mode. Defaults: axis 2, kAxisPlane.
  void SetGuideAxis(int32_t axis) { guideAxis_ = axis; }
  void SetGuideMode(CrGuideMode mode) { guideMode_ = mode; }
  int32_t GetGuideAxis() const { return guideAxis_; }
  CrGuideMode GetGuideMode() const { return guideMode_; }
  void SaveGuideSettings();
  void ClearSavedGuideSettings();
  // Puts the saved guide axis and mode back and updates the axis-view flag; false when
  // nothing is saved.
  bool RestoreGuideSettings();
  // Rounds yaw and pitch to the nearest multiples of pi / 2 (halves away from zero), so
  // that the view looks exactly along an axis, and updates the axis-view flag.
  void SnapToAxis();
  // The current guide records: lines a drag tracker adds while a gesture lasts (the
  // rectangle of a selection drag, for one). The list belongs to the view; whoever shows
  // the gesture empties it when the gesture ends.
  struct GuideRecord {
    CrVec3 a;
    CrVec3 b;
    int32_t lineCode;
  };
  CrMArray<GuideRecord>* GuideRecords() { return &guideRecords_; }

  int32_t GetAuxInteger() const { return auxInteger_; }
  void SetAuxInteger(int32_t value) { auxInteger_ = value; }

  // ---- axis view and window transform ----

  // For the orthographic kind: 1, 2 or 3 when the view looks along x, y or z (yaw and
  // pitch within 0.000314159 of multiples of pi / 2), else -1; -1 for the perspective
  // kinds.
  int32_t GetAxisView() const;
  // The axis-view flag := (GetAxisView () != -1).
  void UpdateAxisViewFlag();
  bool IsAxisView() const { return axisView_ != 0; }
  // The model-to-window mapping of the current GL matrices and viewport (window y from
  // the top); its flag is 1 for the orthographic kind.
  void BuildWindowTransform(CrMatrix* out) const;
  // The window transform of the frame: built once after each change of the camera, after
  // the camera matrix has been multiplied onto the GL modelview. Needs the view's context.
  void GetWindowTransform(CrMatrix* out);
  // The window point of a model point: x, y and the projection's w, or (0, 0, -1) for a
  // point behind the eye.
  void ProjectToWindowF(const CrVec3& point, CrVec3* out);

  // ---- window projection (CrQViewWindow) ----
  // Window coordinates are those of the viewport rectangle: pixels of the whole output
  // (of the enlarged picture when supersampling), y from the top, whatever tile is drawn.

  // The model-to-window mapping of the whole output, as the window transform of an
  // untiled pass. Each untiled scene pass takes it along; after a change of the camera
  // it is built again from the view's own camera and projection, with the GL matrices and
  // viewport put back afterwards. Needs the view's context: without it the failure is
  // recorded and out is the identity.
  void GetPickTransform(CrMatrix* out);
  // The ray through a window point: its points on the near and the far plane in model
  // space. For the orthographic kind the two differ only along the view direction.
  void WindowPointToRayF(double x, double y, CrVec3* nearPoint, CrVec3* farPoint);
  // The ray through the centre of a packed pixel: window point (x + 0.5, y + 0.5), so that
  // every point of it projects back into that pixel.
  void WindowPointToRay(uint32_t pixel, CrVec3* nearPoint, CrVec3* farPoint);
  // The window pixel of a model point, x and y truncated toward zero and clamped to 16
  // bits; (0, 0) for a point behind the eye. Uses the window transform of the frame.
  void ProjectToWindow(const CrVec3& point, int16_t out[2]);
  // The model-space size of one pixel at p: the distance between the points of the rays
  // through pixel (x, y) and (x + 1, y) nearest to p. 0.0 when building a ray failed.
  double PixelSizeAt(uint32_t pixel, const CrVec3& p);
  // The model-space size of one window pixel at the origin, measured by every untiled
  // scene pass; 1 before the first.
  double GetPickScale() const { return pickScale_; }
  // Moves the look-at centre by the model-space difference of the rays under two window
  // points (each truncated to its pixel): for the orthographic kind exactly the distance
  // between the two pixels, for the perspective kinds the distance at the look-at
  // centre's depth. The x of the movement is negated when the view is mirrored. Nothing
  // when both points fall on the same pixel. Marks the history changed.
  void PanByWindowPoints(const double from[2], const double to[2]);
  // Centres the view on the box (in model space) and sets the eye distance so that the
  // sphere round the box fits the shorter side of the viewport with a margin (1.2 times
  // the fitting distance). An empty box sets orientation preset 0 instead.
  void FitToBox(const CrBox& box);
  // Sets the engine's two pick values for the document's hooks: the pick pixel factor
  // (the supersampling factor, or 1 without) and the smooth-surface pick flag.
  void PreparePick() const;

  // ---- view history (CrQViewHistory) ----
  // A ring of ten camera states for stepping back and forth between views. Operations
  // that change the camera mark the view changed; the next push stores the state.
  static constexpr int32_t kHistorySize = 10;
  struct HistoryRecord {
    uint8_t empty = 1;
    int32_t projectionKind = 0;
    int32_t savedProjectionKind = 0;
    CrVec3 lookAtCentre = {0.0, 0.0, 0.0};
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    double eyeDistance = 0.0, zoomDistance = 0.0, sceneSize = 0.0;
    int32_t guideAxis = 0;
    int32_t savedGuideAxis = 0;
    CrGuideMode guideMode = CrGuideMode::kNone;
  };
  // Copies record i into the view (out-of-range indices do nothing).
  void RestoreHistory(int32_t i);
  // Copies the view's camera into record i, which is then no longer empty.
  void StoreHistory(int32_t i);
  // When the camera changed since the last push: stores it as the newest record,
  // dropping the oldest when all ten are in use.
  void PushHistory();
  // Pushes, then shows the record before the current one, when there is one.
  void HistoryBack();
  // Shows the record after the current one, when there is one.
  void HistoryForward();
  bool CanGoBack() const;
  bool CanGoForward() const;
  // Every record empty, the three indices 0, changed.
  void ResetHistory();
  // Marks the camera as changed since the last push.
  void MarkHistoryChanged() { historyChanged_ = 1; }
  bool IsHistoryChanged() const { return historyChanged_ != 0; }
  const HistoryRecord& GetHistoryRecord(int32_t i) const { return history_[i]; }
  int32_t GetHistoryCurrent() const { return historyCurrent_; }
  int32_t GetHistoryNewest() const { return historyNewest_; }
  int32_t GetHistoryOldest() const { return historyOldest_; }

  // While set, the background picture is fitted to the picture rectangle in axis views.
  bool GetPictureFit() const { return pictureFit_ != 0; }
  void SetPictureFit(uint8_t value) { pictureFit_ = value; }

  // The view line for an object of the given extent, whose length is extent / the
  // integer drawing setting: with the fourth drawing switch 0, in an axis view from the
  // origin along the guide axis, otherwise from the origin along the viewing direction;
  // with the switch set, both points are the origin.
  void GetViewLine(double extent, CrVec3* a, CrVec3* b);
  // The eye (0, 0, 0) and the point (0, 0, eye distance) of the camera's frame, carried
  // into model space by the inverse camera matrix.
  void GetEyeAndCentre(CrVec3* eye, CrVec3* centre);

  // The colour of mesh contour lines and smooth-surface edges, 0 to 1. Default black.
  void GetOverlayLineColor(double rgb[3]) const;
  void SetOverlayLineColor(const double rgb[3]);

  // ---- drawing switches ----

  // Stored for the drawing code and the view record. Defaults 5, 0, 0 and on.
  int32_t GetIntegerSetting() const { return integerSetting_; }
  void SetIntegerSetting(int32_t value) { integerSetting_ = value; }
  int32_t GetFourthSwitch() const { return fourthSwitch_; }
  void SetFourthSwitch(int32_t value) { fourthSwitch_ = value; }
  int32_t GetContourEdges() const { return contourEdges_; }
  void SetContourEdges(int32_t value) { contourEdges_ = value; }
  bool GetDrawSmoothSurfaces() const { return drawSmoothSurfaces_ != 0; }
  void SetDrawSmoothSurfaces(uint8_t value) { drawSmoothSurfaces_ = value; }

  // Appends a record to the current list. No memory: error (2, 1), false.
  bool AppendToList(const CrVec3& a, const CrVec3& b, int32_t kind);

  // Copies the display settings to the other view: draw smooth surfaces, show guides, the
  // overlay colour, the integer drawing setting, the fourth drawing switch, the three-bit
  // setting, contour edges and the background colour.
  void CopyDisplayTo(CrQView* other) const;

  // ---- context ----

  // On: makes the view's context current, first making it when construction left it to
  // this call. Off: leaves no context current, when the view's is. False when there is no
  // context to make current or it fails.
  bool MakeCurrent(bool on);
  int32_t GetSecondMarkerSize() const { return secondMarkerSize_; }

  // ---- deferred translucent faces ----

  // Frees the records; the list starts again from its first capacity.
  void ClearSortedFaces() { sortedFaces_.Clear(); }
  // Appends {object, face, faceItem, depth, 0}. No memory: error (2, 1) unless a failure
  // is already recorded, and nothing is appended (the face is not drawn).
  void AddSortedFace(CrMMeshObj* object, CrMFace* face, CrMSurfFace* faceItem, double depth);
  CrQDeferredFaceList* GetSortedFaces() { return &sortedFaces_; }
  // Draws one deferred record under the current GL matrix, after the document has sorted
  // them: a mesh face through the mesh drawing, a smooth-surface face through its
  // surface. flip is the record's flip word, revision the largest revision stamp of the
  // meshes of the list, vectors the four points of the draw context in the record
  // object's frame.
  virtual void DrawSortedFace(CrQScene* scene, const CrQDeferredFace& record, int32_t flip, int32_t revision,
                              const CrVec3* vectors);

  // ---- what the document tells and asks ----

  // Set by the document before it draws its objects: whether it is in mirror-edit mode.
  void SetMirrorEditNotice(bool on) { mirrorEditNotice_ = on ? 1 : 0; }
  bool GetMirrorEditNotice() const { return mirrorEditNotice_ != 0; }
  // Which marks the document collects. Default kEveryObject.
  CrMarkMode GetMarkMode() const { return markMode_; }
  void SetMarkMode(CrMarkMode mode) { markMode_ = mode; }
  // 1 leaves the mirrored copies of the marks out.
  int32_t GetMarkSide() const { return markSide_; }
  void SetMarkSide(int32_t side) { markSide_ = side; }
  // The axis marks are 30 pixels long: the scale is the model-space size of one pixel at
  // the origin (the pick scale that each untiled scene pass measures), the zoom the supersampling
  // factor (0: none).
  double GetMarkScale() const { return pickScale_; }
  void SetMarkScale(double scale) { pickScale_ = scale; }
  int32_t GetMarkZoom() const { return supersampling_; }
  void SetMarkZoom(int32_t zoom) { supersampling_ = zoom; }

  // Back-face culling of smooth surfaces; 0 off.
  void SetBackfaceCulling(int32_t value) { culling_ = value; }
  bool IsBackfaceCulling() const { return culling_ != 0; }

  void SetViewFlags(uint8_t first, uint8_t second);
  void GetViewFlags(uint8_t* first, uint8_t* second) const;

  // The current viewing direction. An object's transformed draw sets it to the direction
  // in the object's own frame while the object draws, and back afterwards.
  void SetViewDirection(const CrVec3& direction) { viewDirection_ = direction; }
  void GetViewDirection(CrVec3* out) const { *out = viewDirection_; }

  // The ambient level and the light intensities last applied.
  virtual double GetAmbientCopy() const { return ambientCopy_; }
  virtual const double* GetAppliedIntensities() const { return appliedIntensities_; }

  uint8_t GetViewFlag() const { return viewFlag_; }
  void SetViewFlag(uint8_t value) { viewFlag_ = value; }

  // While a document draws, 0 draws materials without their texture images; default 1.
  void SetTextureMode(int32_t mode) { textureMode_ = mode; }
  int32_t GetTextureMode() const { return textureMode_; }

  // Set, the skeletons of the document show over the picture (bone objects' segments).
  uint8_t GetSecondViewFlag() const { return secondViewFlag_; }
  void SetSecondViewFlag(uint8_t value) { secondViewFlag_ = value; }

  // The path that the mesh drawing takes; default 0.
  void SetPassKind(int32_t kind) { passKind_ = kind; }
  int32_t GetPassKind() const { return passKind_; }

  // ---- context and render target ----

  // A new off-screen picture and context of the rectangle's size (sides below 1 become
  // 40), made current. Failure: error state failed (no memory), no context.
  void CreateOffscreenContext(const platform::Rect& rect);
  // Drops the context and its picture.
  void ReleaseContext();
  // Makes the surfaces for an output of the rectangle's size: one picture of that size
  // when it fits the largest tile and neither supersampling nor force is set; otherwise
  // n x n tiles of a tile-sized picture with a full-size tile bitmap (the output size
  // times the supersampling factor). Then applies the draw mode of the display mode, sets
  // the scene size to 100 and, unless the error state is failed, the viewport.
  void SetRenderTarget(const platform::Rect& rect, bool force);

  // ---- background picture file ----

  // The picture's file (a path of at most 255 bytes; longer ones are cut).
  void SetPictureFileName(const char* name);
  const char* GetPictureFileName() const { return pictureFileName_; }
  // The reference the view record holds for the picture: kind 0 without a picture with
  // pixels (unless the record read named one that could not be loaded: that name is kept
  // and written back), 1 when the picture file lies in the folder of the stream's file,
  // else 3.
  // Returns the reference's size (5 or 261 bytes).
  int32_t GetPictureRefKind(int32_t* kind, const CrQFile& file) const;
  // Writes the reference of that kind: the kind byte, the name length (0 or 256) and the
  // 256-byte name field: for kind 1 the file name alone with a leading length byte, for
  // kind 3 the full path terminated by a zero.
  void WritePictureRef(int32_t kind, CrQFile& file) const;
  // Reads a reference of at most limit bytes and loads the picture that it names (a name
  // of kind 1 relative to the folder of the stream's file) as the background picture; a
  // picture that cannot be loaded shows "Could not open back pict". Returns the bytes
  // consumed, or -1 with a damaged file recorded when the reference does not fit limit,
  // is cut short or has a name length other than 0 and 256.
  int32_t ReadPictureRef(CrQFile& file, int32_t limit);
  // With loading off, a reference read names the picture file but loads nothing and shows
  // nothing: for records that are read only to be checked and dropped. On by default.
  void SetPictureLoading(bool on) { pictureLoading_ = on; }
  // Reads the picture file into image: a name ending in "jpg" (any case) as JPEG, any
  // other as .bmp. On success also draws the view's new 58 x 54 thumbnail of it. On
  // failure the image is emptied, the view has no thumbnail and false is returned (no
  // memory also records the failure).
  //
  // A picture is kept at no more than kMaxPicturePixels, as many as the largest frame
  // shows: a JPEG declaring more is decoded smaller in its proportions (as textures are),
  // and *shownScale (when given) receives how much larger it is drawn, so that it covers
  // what it would have covered whole; a .bmp declaring more is refused before its pixels
  // are expanded, since that format has no smaller decode.
  static constexpr int64_t kMaxPicturePixels = int64_t{4096} * 4096;
  bool LoadBackgroundPicture(const char* path, CrImage* image, double* shownScale = nullptr);
  // The picture's thumbnail (24 bits); null when there is none.
  platform::Bitmap* GetThumbnail() const { return thumbnail_.get(); }

  // Orthographic half sizes: with use, these instead of the ones from the rectangle.
  void SetFixedOrthoSize(double halfWidth, double halfHeight, bool use);
  // The orthographic half sizes for the rectangle: the fixed ones when set, else 0.45 on
  // the shorter side and 0.45 x the aspect on the longer.
  void GetOrthoSize(const platform::Rect& rect, double* halfWidth, double* halfHeight) const;
  // Set when the view was turned to face a plane.
  void SetAligned(uint8_t value) { aligned_ = value; }
  bool IsAligned() const { return aligned_ != 0; }

  void SetIntegers(int32_t first, int32_t second);
  void GetIntegers(int32_t* first, int32_t* second) const;

  // The outline rendering's three integers of the view record: how faces are drawn
  // (second; 1 shaded, 2 or more banded, 0 or less none), the outline value (third; 0 no
  // outlines, below 2 fills the joins) and the band switch (first; positive: the face
  // mode chooses the bands).
  int32_t GetOutlineFaceMode() const { return recordIntegers_[1]; }
  int32_t GetOutlineValue() const { return recordIntegers_[2]; }
  int32_t GetBandSwitch() const { return recordIntegers_[0]; }
  void SetOutlineIntegers(int32_t faceMode, int32_t outlineValue, int32_t bandSwitch) {
    recordIntegers_[1] = faceMode;
    recordIntegers_[2] = outlineValue;
    recordIntegers_[0] = bandSwitch;
  }

  // View angle in degrees, kept within 1 to 179 (a frustum needs a finite, positive
  // width). A change keeps the apparent size in kind 1601, like a change of kind.
  int32_t GetViewAngle() const { return viewAngle_; }
  void SetViewAngle(int32_t degrees);
  // The width factor of kind 1601: tan(view angle x pi / 360) / 0.86.
  double GetViewAngleFactor() const;

  // The direction the view looks along in model space: in an axis view with guide mode kAxisPlane
  // by the guide axis (1 (1, 0, 0), 2 (0, -1, 0), 3 (0, 0, 1)), otherwise the unit vector
  // from the eye to the centre.
  void GetViewingDirection(CrVec3* out);
  // Turns the view so that a plane with the given normal faces the eye. kind is what the
  // document answers for its selection's plane (negative: none); mode 0 with kind 2, or
  // mode 1 with kind 1, turns the normal towards the eye, any other pair onto the
  // picture's x axis. The normal is first reversed when it points away from that
  // direction. Sets the new angles and the aligned flag and returns true; false (nothing
  // changed) when the error state is failed, the kind is negative, or the turn gives no
  // usable angles (then the system beeps).
  bool FacePlane(int32_t mode, const CrVec3& normal, int32_t kind);
  // The same for the plane of the scene's element selection (CrQScene::GetSelectionPlane):
  // false, nothing turned, when the scene has no plane or a failure is recorded.
  bool FacePlane(int32_t mode, CrQScene& scene);
  // Multiplies the look-at centre and the eye distance by factor, so that a model scaled
  // by it keeps its picture; nothing for factors below 1e-8.
  void ScaleView(double factor);
  // The camera snapshot: tag (i32) and value (f64) of the caller, the projection kind, the
  // view angle, the look-at centre, the eye and zoom distances and yaw, pitch and roll;
  // 84 bytes. Reading applies the camera (nothing when the record is damaged: a damaged
  // file is recorded instead).
  void WriteCameraSnapshot(CrQFile& file, int32_t tag, double value);
  void ReadCameraSnapshot(CrQFile& file, int32_t* tag, double* value);

  // Whether the mesh drawing may fall back to edges because rendering is slow: when the
  // engine's fast-draw byte is set, the settings' fast-draw switch is on and the last
  // render took more than ten times the settings' fast-draw limit.
  bool UseFastDraw() const;

  // Supersampling factor of the view's rendering; 0 for none.
  void SetSupersampling(int32_t factor) { supersampling_ = factor; }
  int32_t GetSupersampling() const { return supersampling_; }

  // 1: the drawing code's pixel scale leaves the supersampling factor out.
  void SetSupersamplingMode(int32_t mode) { supersamplingMode_ = mode; }
  int32_t GetSupersamplingMode() const { return supersamplingMode_; }
  // ReleaseContext, then drops the tile bitmap.
  void ReleaseRenderTarget();

  void SetOutputScale(double scale) { outputScale_ = scale; }
  double GetOutputScale() const { return outputScale_; }
  void SetLastInteger(int32_t value) { lastInteger_ = value; }
  int32_t GetLastInteger() const { return lastInteger_; }

  // ---- not in the operation table ----

  // The view's context with its off-screen picture (the tile picture when tiling); null
  // when it has none, also before the first MakeCurrent of a new view. The off-screen
  // size is the picture's, or the one the first MakeCurrent will make.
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
  // Adds 30 to both coordinates while the view is framed (default not).
  void OffsetWhenFramed(int32_t* x, int32_t* y) const;
  void SetFramed(uint8_t value) { framed_ = value; }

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
  // The pick transform from the GL matrices as they stand and the viewport rectangle's
  // size (the GL viewport may be a tile or clamped to the largest viewport).
  void BuildPickTransform(CrMatrix* out) const;
  // The pick transform of the view's own camera and whole projection, the GL matrices,
  // matrix mode and viewport put back afterwards.
  void RebuildPickTransform();
  // Measures the pick scale: the size of one pixel at the origin.
  void MeasurePickScale();
  // Puts the camera back after a step through the history.
  void ShowHistoryRecord(int32_t i);
  // Makes the context that construction left to the first MakeCurrent, current, with the
  // stored draw mode, lights, viewport and background colour applied.
  void MakePendingContext();
  // Takes the largest tile from the current context's largest viewport.
  void LearnMaxTileSize();
  // While the view's own context is current: the GL viewport of the viewport rectangle
  // and the background colour as clear colour.
  void ApplyViewportAndBackground();
  // Whether OpenGL state changes reach this view's own context now.
  bool OwnContextCurrent() const { return context_ && context_->IsCurrent(); }
  // The draw mode for the display mode, while the view's context is current.
  void ApplyDrawModeIfCurrent();
  // ApplyLights with the view's own light data.
  void ReapplyLights();
  // Snaps to the axis view when an orthographic view's yaw or pitch lies near a multiple
  // of pi / 2 (a view record written in an axis view comes back exactly).
  void SnapNearAxisView();
  // The feedback records in window coordinates, up to limit (all when negative), those
  // with an end behind the eye left out.
  void ProjectFeedback(int32_t limit, CrQFeedbackList* out);
  // An axis view whose guide mode (10) and guide axis (1 to 3) say which axis it looks
  // along.
  bool InGuideAxisView() const;
  // The number of leading plain feedback records drawn in full, and the step among the
  // others.
  void PlainFeedbackSpacing(int32_t* full, int32_t* step) const;
  // Which feedback the current tool draws: tool codes 0 and 3 refill the current list from
  // the tracker first and draw it kind-coloured (nothing when the refill failed), tool
  // code 5 draws the list kind-coloured as it is, the others plain.
  enum class FeedbackPass { kNone, kKind, kSegments };
  FeedbackPass PrepareFeedback(CrQFeedbackSource* tracker);
  // One GL point in the current colour, pixels wide (times the supersampling factor when
  // that is set).
  void DrawPointGL(const CrVec3& point, int32_t pixels) const;

  int32_t viewportValid_ = 0;
  // The rendering context together with the off-screen picture it draws into.
  std::unique_ptr<platform::GlContext> context_;
  // Set from construction until the first MakeCurrent makes the context of the stored
  // off-screen size (or a render target or a release replaces it).
  uint8_t contextPending_ = 0;
  // Set once the largest tile came from a context (or was set).
  uint8_t maxTileKnown_ = 0;
  int32_t auxInteger_ = 0;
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
  CrGuideMode guideMode_ = CrGuideMode::kAxisPlane;
  CrGuideMode savedGuideMode_ = CrGuideMode::kNone;
  CrMArray<GuideRecord> guideRecords_;
  double viewAngleParameter_ = 1.0;
  int32_t drawModeSelector_ = 1;
  // Per-frame flags.
  uint8_t cameraValid_ = 0;
  uint8_t inverseCameraValid_ = 0;
  uint8_t windowTransformValid_ = 0;
  uint8_t pickTransformValid_ = 0;
  uint8_t scenePrepared_ = 0;
  CrDisplayMode displayMode_ = CrDisplayMode::kSmooth;
  uint8_t showGuides_ = 1;
  int32_t background_[3] = {0, 0, 0};
  std::unique_ptr<CrImage> picture_;
  // How much larger than its pixels the background picture is drawn (see
  // LoadBackgroundPicture); 1 for a picture kept whole.
  double pictureScale_ = 1.0;
  // Set while the picture file's name comes from a record whose picture could not be
  // loaded: the reference is kept for the next write.
  bool pictureUnread_ = false;
  int32_t picturePlacement_[2] = {0, 0};
  uint8_t aligned_ = 0;
  int32_t markerSize_ = kDefaultMarkerSize;
  int32_t markerColor_[3] = {229, 25, 25};
  int32_t secondMarkerSize_ = kDefaultSecondMarkerSize;
  int32_t secondMarkerColor_[3] = {25, 25, 25};
  int32_t toolCode_ = 0;
  CrQFeedbackList currentList_;
  CrQFeedbackList spareList_;
  uint8_t auxFlag_ = 1;
  // Light data: first angles of lights 0 and 1, second angles of lights 0 and 1,
  // intensities of lights 0 and 1 and the ambient level.
  double lightFirstAngles_[2] = {0.8796459430051413, -1.5707963267948966};
  double lightSecondAngles_[2] = {-0.8796459430051413, 0.0};
  double lightIntensities_[3] = {35.0, 0.0, 50.0};
  int32_t listCounter_ = 0;
  int32_t secondListCounter_ = 1;
  uint8_t mirrored_ = 0;
  uint8_t pictureFit_ = 0;
  double overlayColor_[3] = {0.0, 0.0, 0.0};
  int32_t integerSetting_ = 5;
  int32_t fourthSwitch_ = 0;
  int32_t contourEdges_ = 0;
  uint8_t drawSmoothSurfaces_ = 1;
  int32_t culling_ = 0;
  CrVec3 viewDirection_ = {0.0, 0.0, -1.0};
  double ambientCopy_ = 0.0;
  double appliedIntensities_[2] = {0.0, 0.0};
  platform::Rect viewportRect_;
  uint8_t viewFlags_[2] = {0, 0};
  uint8_t viewFlag_ = 0;
  int32_t textureMode_ = 1;
  uint8_t secondViewFlag_ = 0;
  int32_t passKind_ = 0;
  int32_t offscreenWidth_ = 0;
  int32_t offscreenHeight_ = 0;
  char pictureFileName_[256] = {};
  bool pictureLoading_ = true;
  std::unique_ptr<platform::Bitmap> thumbnail_;
  int32_t thumbnailMade_ = 0;
  double lightColours_[6] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  int32_t lightMode_ = 0;
  uint8_t fixedOrtho_ = 0;
  double fixedOrthoHalf_[2] = {0.0, 0.0};
  int32_t threeBitSetting_ = 0;
  uint8_t framed_ = 0;
  int32_t integers_[2] = {0, 0};
  int32_t viewAngle_ = 81;
  std::unique_ptr<platform::Bitmap> tileBitmap_;
  int32_t tilesPerSide_ = 1;
  int32_t supersampling_ = 0;
  platform::Rect tileRect_;
  // Stored in the view record's extension, in the order second, third, first.
  int32_t recordIntegers_[3] = {1, 2, 1};
  int32_t supersamplingMode_ = 0;
  int32_t maxTileWidth_ = kDefaultMaxTileSide;
  int32_t maxTileHeight_ = kDefaultMaxTileSide;
  double outputScale_ = 1.0;
  int32_t lastInteger_ = 0;
  uint8_t axisView_ = 0;
  CrMatrix windowTransform_;
  CrQDeferredFaceList sortedFaces_;
  uint8_t mirrorEditNotice_ = 0;
  CrMarkMode markMode_ = CrMarkMode::kEveryObject;
  int32_t markSide_ = 0;
  double pickScale_ = 1.0;
  int32_t renderTime_ = 0;
  CrMatrix pickTransform_;
  HistoryRecord history_[kHistorySize];
  int32_t historyNewest_ = 0;
  int32_t historyOldest_ = 0;
  int32_t historyCurrent_ = 0;
  uint8_t historyChanged_ = 1;
  platform::Rect pictureRect_ = {0, 0, 10, 10};
};

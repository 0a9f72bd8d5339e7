// The view's operations beyond its context and camera: the lights, the display switches,
// markers, the element list and the drag trackers' feedback, the guides and axis views,
// the window transform, the background picture, facing a plane, scaling and the camera
// snapshot.
#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <utility>

#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrColour.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrJpeg.h"
#include "engine/image/DibImage.h"
#include "engine/view/CrQScene.h"
#include "engine/view/CrQView.h"
#include "platform/MessageBox.h"

namespace {

constexpr double kPi = std::numbers::pi;
// Angles in this file are in radians; a quarter turn is the unit that RightAngles counts in.
constexpr double kHalfPi = kPi / 2;
// Yaw and pitch this close to a multiple of a right angle count as an axis view.
constexpr double kAxisViewTolerance = 0.000314159;
// The grey of exclusive-or feedback lines.
constexpr float kFeedbackGrey = 0.5f;
// The canvas form of kFeedbackGrey: 0.5 times 255 rounds to 128, which is 0x80 in each channel.
// Change the two together, or the GL and canvas feedback will differ.
constexpr uint32_t kFeedbackGreyRef = 0x808080;
// Plain feedback draws this many records in full (divided by the second list counter in
// the settings' feedback mode 1).
constexpr int32_t kPlainFeedbackFull = 1000;
// The rotation gizmo: ring radius per smaller viewport side, and the arrows' size.
constexpr double kGizmoRadius = 0.45;
constexpr double kGizmoArrow = 10.0;
// 72 segments make steps of 5 degrees, and the last one ends where the first began, so the ring
// closes.
constexpr int kGizmoSegments = 72;

uint8_t gRubberBandFlag = 0;
int32_t gFeedbackStepBase = 0;

// A value stored as an integer without scaling: truncated, and 0 for what is no number.
int32_t TruncatedInt(double v) {
  if (!(v == v)) return 0;
  // The clamp has to come before the cast, because casting a double outside the int32 range is
  // undefined.
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// A value for OpenGL's single precision; stored values beyond its range saturate.
float GlFloat(double v) {
  // Unlike TruncatedInt, this hands NaN on as NaN instead of turning it into a number.
  if (!(v == v)) return static_cast<float>(v);
  return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// Multiples of a right angle, halves rounded away from zero.
double RightAngles(double angle) { return std::round(angle * 2.0 / kPi); }

// The diffuse share of a light's intensity, brighter below half intensity.
double DiffuseOf(double intensity) {
  // The two branches meet at 0.7 when the intensity is 50. An intensity of 35 gives 0.35 * 1.4 =
  // 0.49, and 100 gives 0.5 * 0.6 + 0.7 = 1.0.
  const double q = intensity * 0.01;
  return q < 0.5 ? q * 1.4 : (q - 0.5) * 0.6 + 0.7;
}

// A feedback record of kind 8 or 9 drawn 3 pixels longer at both ends along one diagonal.
void Lengthen(CrQFeedbackRecord* r) {
  // Kind 8 runs along the diagonal on which x and y grow together, with a at the smaller end:
  // (10,10)-(20,20) becomes (7,7)-(23,23). With the ends the other way round the same offsets
  // would shorten it.
  if (r->kind == 8) {
    r->a.x -= 3;
    r->a.y -= 3;
    r->b.x += 3;
    r->b.y += 3;
  } else if (r->kind == 9) {
    // Kind 9 is the other diagonal, with a at its left end: (10,20)-(20,10) becomes (7,23)-(23,7).
    r->a.x -= 3;
    r->a.y += 3;
    r->b.x += 3;
    r->b.y -= 3;
  }
}

// Starts a 2D pixel pass over the current GL viewport unless one is active; true when it
// started one, which the caller ends.
bool BeginViewportPass() {
  // A pass that is already running belongs to an outer caller. Returning false keeps the inner one
  // from ending it too early.
  if (CrGlPixelPassActive()) return false;
  int32_t viewport[4];
  CrGlGetViewport(viewport);
  CrGlBeginPixelPass(static_cast<int16_t>(viewport[2]), static_cast<int16_t>(viewport[3]));
  // Asks the layer again instead of assuming success, so that a caller ends a pass only if one is
  // really active.
  return CrGlPixelPassActive();
}

// The black line style: width 1, black, no exclusive-or.
void BlackLineStyle() { CrGLLineStyle(CrLineStyleColour::kBlack, CrLineDrawing::kPlain, 1); }

// The skeleton's kinds (12 to 21, handed over by the bone objects): a colour, and a line
// width or, for marks, a point size.
struct SkeletonStyle {
  int32_t kind;
  float rgb[3];
  // Line width in pixels, or the point size when point is set. The canvas drawing uses it for
  // points only.
  float size;
  bool point;
};
// Kinds 15 and 16 have no entry, so they fall through to the record switches and are drawn there
// as plain black lines.
constexpr SkeletonStyle kSkeletonStyles[] = {
    {12, {0.5f, 0.5f, 0.5f}, 1.0f, false},  // blend-zone outline
    {13, {1.0f, 1.0f, 0.0f}, 4.0f, true},   // middle of a bone
    {14, {0.0f, 0.0f, 0.0f}, 5.0f, true},   // joint in a skeleton pass
    {17, {0.0f, 0.5f, 1.0f}, 3.0f, false},  // bone
    {18, {0.0f, 0.8f, 0.0f}, 7.0f, true},   // joint
    {19, {1.0f, 0.0f, 0.0f}, 9.0f, true},   // root joint
    {20, {1.0f, 0.5f, 0.0f}, 1.0f, false},  // twist marker
    {21, {1.0f, 0.0f, 1.0f}, 7.0f, true},   // selected joint
};

// A null result tells the caller to go on to its own switch over the record kinds.
const SkeletonStyle* SkeletonStyleOf(int32_t kind) {
  for (const SkeletonStyle& style : kSkeletonStyles)
    if (style.kind == kind) return &style;
  return nullptr;
}

// Clamped before rounding, so a point far outside the window lands on the edge of the int16 range
// and does not wrap round to the opposite side.
int16_t PixelCoordinate(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// Packs red into the lowest byte and blue into the third. The colour {1.0, 0.5, 0.0} becomes 255,
// 128 and 0, which is 0x0080FF.
uint32_t ColourRef(const float rgb[3]) {
  const auto byte = [](float c) { return static_cast<uint32_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
  return byte(rgb[0]) | byte(rgb[1]) << 8 | byte(rgb[2]) << 16;
}

// One feedback record in window coordinates, in GL.
void DrawRecordGL(CrQFeedbackRecord r) {
  // Each record starts from the black style, because the one before may have left a wider line,
  // another colour or exclusive-or drawing switched on (kinds 10 and 11 do not switch it off).
  BlackLineStyle();
  if (const SkeletonStyle* style = SkeletonStyleOf(r.kind)) {
    CrGlColor3f(style->rgb[0], style->rgb[1], style->rgb[2]);
    if (style->point) {
      CrGlPointSize(style->size);
      CrGlDrawPoint2D(PixelCoordinate(r.a.x), PixelCoordinate(r.a.y));
    } else {
      CrGlLineWidth(style->size);
      CrGLLine2D(r.a, r.b);
    }
    return;
  }
  switch (r.kind) {
    case 0:
    case 3: CrGlLineWidth(2.0f); break;
    case 4: CrGLColourByCode(3); break;
    case 2:
    case 7:
      // Point kinds use end a alone; b is ignored.
      CrGlPointSize(r.kind == 2 ? 4.0f : 5.0f);
      CrGlDrawPoint2D(static_cast<int16_t>(std::lround(std::clamp(r.a.x, -32768.0, 32767.0))),
                      static_cast<int16_t>(std::lround(std::clamp(r.a.y, -32768.0, 32767.0))));
      return;
    case 8:
    case 9:
      CrGlLineWidth(3.0f);
      // r is this function's own copy, so the lengthening never reaches the list and cannot add up
      // from one redraw to the next.
      Lengthen(&r);
      CrGLLine2D(r.a, r.b);
      CrGlLineWidth(1.0f);
      return;
    case 10:
      if (gRubberBandFlag) CrGlSetXorMode(true);
      CrGLRect2D(r.a, r.b);
      return;
    case 11:
      CrGlSetXorMode(true);
      CrGlLineWidth(2.0f);
      CrGlColor3f(kFeedbackGrey, kFeedbackGrey, kFeedbackGrey);
      break;
    default: break;
  }
  CrGLLine2D(r.a, r.b);
}

// The same onto a canvas, coordinates divided by the supersampling factor.
void DrawRecordDC(platform::Canvas& dc, CrQFeedbackRecord r, int32_t factor) {
  // Lengthening comes before the division, so the 3 pixels are counted in the enlarged picture:
  // with a factor of 3 they come to one canvas pixel. Kinds other than 8 and 9 pass through
  // unchanged.
  Lengthen(&r);
  // A factor of 0 or less means no supersampling and divides by 1.
  const double f = factor > 0 ? factor : 1;
  const CrVec3 a = {r.a.x / f, r.a.y / f, 0};
  const CrVec3 b = {r.b.x / f, r.b.y / f, 0};
  // Kind 11 is a plain grey line here, where the GL version draws it with exclusive-or.
  dc.SetPenColour(r.kind == 11 ? kFeedbackGreyRef : 0);
  if (const SkeletonStyle* style = SkeletonStyleOf(r.kind)) {
    const uint32_t colour = ColourRef(style->rgb);
    if (style->point) {
      const int32_t size = static_cast<int32_t>(style->size);
      // The clamp at 1e9 leaves room to add the size without overflowing int32. Half the size is
      // taken off to centre the square: size 5 covers x - 2 up to, but not including, x + 3.
      const int32_t x = static_cast<int32_t>(std::lround(std::clamp(a.x, -1e9, 1e9))) - size / 2;
      const int32_t y = static_cast<int32_t>(std::lround(std::clamp(a.y, -1e9, 1e9))) - size / 2;
      dc.FillRect(platform::Rect{x, y, x + size, y + size}, colour);
    } else {
      // Only the style's colour is carried over; its line width is not passed to the canvas.
      dc.SetPenColour(colour);
      CrDCLine(dc, a, b);
    }
    return;
  }
  switch (r.kind) {
    case 2:
    case 7: {
      const int32_t size = r.kind == 2 ? 4 : 5;
      const int32_t x = static_cast<int32_t>(std::lround(std::clamp(a.x, -1e9, 1e9))) - size / 2;
      const int32_t y = static_cast<int32_t>(std::lround(std::clamp(a.y, -1e9, 1e9))) - size / 2;
      dc.FillRect(platform::Rect{x, y, x + size, y + size}, 0);
      return;
    }
    case 10: CrDCFrameRect(dc, a, b, 0); return;
    default: CrDCLine(dc, a, b); return;
  }
}

// The ring and the four arrows of the rotation gizmo as window-space segments.
template <class Line>
void GizmoSegments(const platform::Rect& viewport, double arrow, Line line) {
  const double cx = (viewport.left + viewport.right) * 0.5;
  const double cy = (viewport.top + viewport.bottom) * 0.5;
  // The smaller side decides, so the ring fits in both directions: a viewport of 800 x 600 gives a
  // radius of 270.
  const double r = kGizmoRadius * std::min(viewport.Width(), viewport.Height());
  CrVec3 previous = {cx + r, cy, 0};
  for (int i = 1; i <= kGizmoSegments; ++i) {
    const double t = 2 * kPi * i / kGizmoSegments;
    const CrVec3 next = {cx + r * std::cos(t), cy + r * std::sin(t), 0};
    line(previous, next);
    previous = next;
  }
  // Each arrow points along the ring, its head at the ring's top, right, bottom and left.
  const double radial[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  for (const auto& n : radial) {
    const CrVec3 tip = {cx + n[0] * r, cy + n[1] * r, 0};
    // The radial vector turned by a quarter gives the direction along the ring. At the top, {0,
    // -1} becomes (1, 0), so that arrow points right, and the four together run clockwise on
    // screen.
    const double tx = -n[1], ty = n[0];
    // The barbs start one arrow length behind the tip and half a length to either side. With a tip
    // at (400, 30) and an arrow of 10 they start at (390, 25) and (390, 35).
    const CrVec3 left = {tip.x - tx * arrow + n[0] * arrow / 2, tip.y - ty * arrow + n[1] * arrow / 2, 0};
    const CrVec3 right = {tip.x - tx * arrow - n[0] * arrow / 2, tip.y - ty * arrow - n[1] * arrow / 2, 0};
    line(left, tip);
    line(right, tip);
  }
}

}  // namespace

// Returned by reference so that other code can set it. One flag serves all views; while it is not
// 0, DrawRecordGL draws kind 10 with exclusive-or, but the canvas version takes no notice of it.
uint8_t& CrRubberBandFlag() { return gRubberBandFlag; }
// Shared by all views as well. PlainFeedbackSpacing reads it to decide how many records beyond the
// full ones are still drawn; a larger value draws more.
int32_t& CrFeedbackStepBase() { return gFeedbackStepBase; }

// Closes the gaps between the padded rows of a 24-bit picture, in place. The return value is the
// padded row size even after packing, so a caller can tell how the rows used to lie; it is
// negative if there is no valid row size.
int32_t CrPackRows(uint8_t* pixels, int32_t width, int32_t height) {
  const int32_t padded = platform::Bitmap::RowBytes(width, 24);
  if (padded < 0 || !pixels) return padded;
  const int32_t packed = 3 * width;
  // Nothing has to move when the rows carry no padding, or when there is just one row, which
  // already starts at the front.
  if (padded == packed || height < 2) return padded;
  // Rows move towards the front, so they must be taken in ascending order, or a row would be
  // overwritten before it was moved. With 15 packed and 16 padded bytes, row 1 goes from 16 to 15
  // and row 2 from 32 to 30. Source and target overlap, hence memmove.
  for (int32_t row = 1; row < height; ++row)
    std::memmove(pixels + static_cast<std::size_t>(row) * packed, pixels + static_cast<std::size_t>(row) * padded,
                 static_cast<std::size_t>(packed));
  return padded;
}

// ---- lights ----

void CrQView::GetLightDirection(double a, double b, double c, CrVec3* out) const {
  CrMatrix m;
  CrMatIdentity(&m);
  // In any other light mode the result depends on a, b and c alone, and the view's angles have no
  // part in it.
  if (lightMode_ == 1) {
    // The lights turn with the view.
    CrMatRotateZ(&m, -roll_, &m);
    CrMatRotateX(&m, -pitch_, &m);
    if (displayMode_ != CrDisplayMode::kOutline) {
      CrMatRotateY(&m, yaw_ + kPi, &m);
    } else {
      CrMatRotateZ(&m, roll_, &m);
      CrMatRotateX(&m, pitch_, &m);
      CrMatRotateY(&m, yaw_, &m);
      CrMatRotateY(&m, yaw_, &m);
    }
  }
  CrMatRotateY(&m, -a, &m);
  CrMatRotateX(&m, -b, &m);
  CrMatRotateZ(&m, -c, &m);
  // With no rotation the direction is plain +z; the matrix built above turns it from there.
  const CrVec3 ahead = {0.0, 0.0, 1.0};
  CrTransformDir(&m, &ahead, out);
}

// Stores the settings first and sends them to OpenGL only if this view's context is current. A
// view without a context therefore keeps them, and ReapplyLights sends them once there is one. The
// first two intensities belong to the two lights and the third is the ambient level; colours holds
// one rgb triple per light.
void CrQView::ApplyLights(const double firstAngles[2], const double secondAngles[2], const double intensities[3],
                          const double colours[6], int32_t lightMode) {
  // The records may be the view's own (ReapplyLights).
  double first[2] = {firstAngles[0], firstAngles[1]};
  double second[2] = {secondAngles[0], secondAngles[1]};
  double levels[3] = {intensities[0], intensities[1], intensities[2]};
  double rgb[6];
  std::copy(colours, colours + 6, rgb);
  std::copy(first, first + 2, lightFirstAngles_);
  std::copy(second, second + 2, lightSecondAngles_);
  std::copy(levels, levels + 3, lightIntensities_);
  std::copy(rgb, rgb + 6, lightColours_);
  lightMode_ = lightMode;
  // Past this point the calls change the current context, which must not be that of another view.
  if (!OwnContextCurrent()) return;

  CrGlSetLighting(true);
  ambientCopy_ = levels[2];
  // The default ambient level of 50 gives about 0.38.
  const float ambient = GlFloat(levels[2] / 130.0);
  const float model[4] = {ambient, ambient, ambient, 1.0f};
  CrGlLightModel(model, false, true);
  for (int i = 0; i < 2; ++i) {
    const double intensity = levels[i];
    const double* colour = rgb + 3 * i;
    const float lightAmbient[4] = {0.13f, 0.13f, 0.13f, 1.0f};
    // The specular share rises twice as fast as the intensity and is full from 50 upwards: 35
    // gives 0.7.
    const double s = std::min(intensity * 0.02, 1.0);
    const float specular[4] = {GlFloat(s * colour[0]), GlFloat(s * colour[1]), GlFloat(s * colour[2]), 1.0f};
    const double f = DiffuseOf(intensity);
    const float diffuse[4] = {GlFloat(f * colour[0]), GlFloat(f * colour[1]), GlFloat(f * colour[2]), 1.0f};
    CrVec3 d;
    GetLightDirection(first[i], second[i], 0.0, &d);
    // A directional light; OpenGL counts y the other way round from the view's lights.
    const float position[4] = {static_cast<float>(d.x), static_cast<float>(-d.y), static_cast<float>(d.z), 0.0f};
    CrGlLight(i, lightAmbient, diffuse, specular, position, nullptr);
    // Holds what the context was last given, whereas lightIntensities_ may already hold newer
    // values that have not been sent.
    appliedIntensities_[i] = intensity;
  }
}

// The arrays have the same layout as the arguments of ApplyLights, so the result can be handed
// straight back to it. No pointer may be null.
void CrQView::GetLights(double firstAngles[2], double secondAngles[2], double intensities[3], double colours[6],
                        int32_t* lightMode) const {
  std::copy(lightFirstAngles_, lightFirstAngles_ + 2, firstAngles);
  std::copy(lightSecondAngles_, lightSecondAngles_ + 2, secondAngles);
  std::copy(lightIntensities_, lightIntensities_ + 3, intensities);
  std::copy(lightColours_, lightColours_ + 6, colours);
  *lightMode = lightMode_;
}

// Fills the caller's variables and leaves the view as it is; the values take effect when they are
// passed to ApplyLights.
void CrQView::SetDefaultLights(double firstAngles[2], double secondAngles[2], double intensities[3], double colours[6],
                               int32_t* lightMode) const {
  firstAngles[0] = 0.8796459430051413;  // 0.28 pi
  firstAngles[1] = -kHalfPi;
  secondAngles[0] = -0.8796459430051413;
  secondAngles[1] = 0.0;
  intensities[0] = 35.0;
  // At intensity 0 the second light adds no diffuse or specular light, but ApplyLights still gives
  // it its fixed ambient share.
  intensities[1] = 0.0;
  intensities[2] = 50.0;
  std::fill(colours, colours + 6, 1.0);
  *lightMode = 0;
}

// Needed after a new context has been made, which knows nothing of the lights, and after a change
// of display mode, because the light directions can depend on the mode.
void CrQView::ReapplyLights() {
  ApplyLights(lightFirstAngles_, lightSecondAngles_, lightIntensities_, lightColours_, lightMode_);
}

void CrQView::GetDefaultDisplaySettings(int32_t record[10], int32_t colour[3], uint8_t* flag) const {
  static constexpr int32_t kDefaults[10] = {2, 1, 0, 0, 5, 1, 1, 0, 0, 0};
  std::copy(kDefaults, kDefaults + 10, record);
  colour[0] = colour[1] = colour[2] = 255;
  *flag = 0;
}

// ---- camera matrix ----

void CrQView::GetInverseCameraMatrix(CrMatrix* out) {
  // Both flags are checked because the camera may have become invalid after the inverse was
  // computed; the inverse flag on its own would then vouch for an old matrix.
  if (!inverseCameraValid_ || !cameraValid_) {
    CrMatrix camera;
    GetCameraMatrix(&camera);
    CrMatInverse(&camera, &inverseCamera_);
    inverseCameraValid_ = 1;
  }
  *out = inverseCamera_;
}

// ---- tool code and lists ----

void CrQView::SetToolCode(int32_t code) {
  // PrepareFeedback chooses by this code how the list is drawn. The list is emptied so that
  // records gathered for one tool are not drawn in the manner of another.
  toolCode_ = code;
  currentList_.Clear();
}

void CrQView::SwapLists() { std::swap(currentList_, spareList_); }

// Trades the current lists and flips this view's list counter between 0 and 1; the other view's
// counter stays as it is. With null or the view itself nothing happens, not even the flip.
void CrQView::ExchangeListsWith(CrQView* other) {
  if (!other || other == this) return;
  std::swap(currentList_, other->currentList_);
  listCounter_ = listCounter_ == 0 ? 1 : 0;
}

// Returns false if the record could not be added.
bool CrQView::AppendToList(const CrVec3& a, const CrVec3& b, int32_t kind) {
  return currentList_.AddOrFail(CrQFeedbackRecord{a, b, kind});
}

// ---- background picture ----

void CrQView::SetBackgroundPicture(CrImage* picture) {
  // The view owns its picture. Without this test, setting the same picture again would delete it
  // and leave the view holding a dangling pointer.
  if (picture == picture_.get()) return;
  picture_.reset(picture);
  pictureScale_ = 1.0;
  pictureUnread_ = false;
  // A fitted picture shows only in axis views: the flag that says so is brought up to date.
  if (picture) UpdateAxisViewFlag();
}

void CrQView::ClearPicturePlacement() {
  picturePlacement_[0] = 0;
  picturePlacement_[1] = 0;
}

void CrQView::OffsetWhenFramed(int32_t* x, int32_t* y) const {
  if (!framed_) return;
  *x += 30;
  *y += 30;
}

void CrQView::SetPictureFileName(const char* name) {
  // Clearing the whole buffer and copying at most one byte less than its size keeps the name
  // terminated; a longer name is cut. Null leaves an empty name. The argument must not point into
  // this buffer, as it is wiped before the copy.
  std::memset(pictureFileName_, 0, sizeof pictureFileName_);
  if (name) std::strncpy(pictureFileName_, name, sizeof pictureFileName_ - 1);
}

// Succeeds only if both the picture and its thumbnail could be made. On failure the image is
// emptied and the view's thumbnail dropped, so a half-loaded picture never stays behind. A null
// image returns at once and leaves the old thumbnail in place.
bool CrQView::LoadBackgroundPicture(const char* path, CrImage* image, double* shownScale) {
  if (!image) return false;
  if (shownScale) *shownScale = 1.0;
  bool loaded = false;
  const std::size_t length = path ? std::strlen(path) : 0;
  if (length > 0) {
    char extension[4] = {};
    if (length >= 3)
      for (int i = 0; i < 3; ++i)
        extension[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[length - 3 + i])));
    // The last three characters decide, regardless of case, so PHOTO.JPG goes to the JPEG reader;
    // anything else is tried as a DIB.
    if (std::strcmp(extension, "jpg") == 0) {
      int32_t declaredWidth = 0;
      loaded = CrReadJpegImageWithin(path, image, kMaxPicturePixels, &declaredWidth);
      // Ratio of the width declared in the file to the width held in memory: a picture declared
      // 4000 wide but held 1000 wide gives 4.0.
      if (loaded && shownScale && image->width > 0) *shownScale = static_cast<double>(declaredWidth) / image->width;
    } else {
      DibImage dib;
      platform::Bitmap bitmap;
      // The size is checked before the conversion to a bitmap, so an oversized picture is turned
      // down first. The product is formed in 64 bits, and the height is taken without its sign
      // because a DIB may have a negative one.
      loaded = dib.ConstructFromFile(path) &&
               int64_t{dib.GetWidth()} * std::abs(int64_t{dib.GetHeight()}) <= kMaxPicturePixels &&
               dib.ToBitmap(bitmap) && CrDibToImage(bitmap, *image, nullptr) == 1;
    }
  }
  if (loaded) {
    std::unique_ptr<platform::Bitmap> thumbnail(new (std::nothrow) platform::Bitmap);
    if (!thumbnail) CrSetNoMemory();
    loaded = thumbnail && CrDrawImageToBitmap(image, thumbnail.get(), kThumbnailWidth, kThumbnailHeight) == 1;
    if (loaded) {
      // The old thumbnail is replaced only now that the new one is complete.
      thumbnail_ = std::move(thumbnail);
      thumbnailMade_ = 1;
      return true;
    }
  }
  image->FreePixels();
  image->width = 0;
  image->height = 0;
  thumbnail_.reset();
  thumbnailMade_ = 0;
  return false;
}

// ---- copies between views ----

void CrQView::CopyCameraTo(CrQView* other) const {
  if (!other || other == this) return;
  other->eyeDistance_ = eyeDistance_;
  other->zoomDistance_ = zoomDistance_;
  other->viewAngleParameter_ = viewAngleParameter_;
  other->projectionKind_ = projectionKind_;
  other->savedProjectionKind_ = savedProjectionKind_;
  other->yaw_ = yaw_;
  other->pitch_ = pitch_;
  other->roll_ = roll_;
  other->lookAtCentre_ = lookAtCentre_;
  other->sceneSize_ = sceneSize_;
  // Light angles and intensities travel with the camera, while the other view keeps its own light
  // colours and light mode. They are stored only; its context gets them when its lights are next
  // applied.
  std::copy(lightFirstAngles_, lightFirstAngles_ + 2, other->lightFirstAngles_);
  std::copy(lightSecondAngles_, lightSecondAngles_ + 2, other->lightSecondAngles_);
  std::copy(lightIntensities_, lightIntensities_ + 3, other->lightIntensities_);
  // The copied fields bypass the setters, so the other view's per-frame state has to be reset
  // here.
  other->ResetFrameState();
}

void CrQView::CopyDisplayTo(CrQView* other) const {
  if (!other || other == this) return;
  other->drawSmoothSurfaces_ = drawSmoothSurfaces_;
  other->showGuides_ = showGuides_;
  std::copy(overlayColor_, overlayColor_ + 3, other->overlayColor_);
  other->integerSetting_ = integerSetting_;
  other->fourthSwitch_ = fourthSwitch_;
  other->threeBitSetting_ = threeBitSetting_;
  other->contourEdges_ = contourEdges_;
  // Stored only: the other view's clear colour follows with its next viewport.
  std::copy(background_, background_ + 3, other->background_);
}

// ---- display mode and switches ----

void CrQView::ApplyDrawModeIfCurrent() {
  // Without this test a view in the background would change the draw mode of whichever context
  // happens to be current.
  if (OwnContextCurrent())
    CrGlSetDrawMode(displayMode_ == CrDisplayMode::kWire ? CrDrawMode::kHiddenLineWire : CrDrawMode::kShaded);
}

void CrQView::SetDisplayMode(CrDisplayMode mode) {
  displayMode_ = mode;
  ApplyDrawModeIfCurrent();
  // In light mode 1 the directions differ between outline and the other display modes, so the
  // lights have to be sent again.
  if (!CrFailed()) ReapplyLights();
}

void CrQView::SetDrawModeSelector(int32_t value) {
  drawModeSelector_ = value;
  ApplyDrawModeIfCurrent();
}

void CrQView::GetOverlayLineColor(double rgb[3]) const { std::copy(overlayColor_, overlayColor_ + 3, rgb); }

void CrQView::SetOverlayLineColor(const double rgb[3]) { std::copy(rgb, rgb + 3, overlayColor_); }

void CrQView::SetViewFlags(uint8_t first, uint8_t second) {
  viewFlags_[0] = first;
  viewFlags_[1] = second;
}

void CrQView::GetViewFlags(uint8_t* first, uint8_t* second) const {
  *first = viewFlags_[0];
  *second = viewFlags_[1];
}

void CrQView::SetIntegers(int32_t first, int32_t second) {
  integers_[0] = first;
  integers_[1] = second;
}

void CrQView::GetIntegers(int32_t* first, int32_t* second) const {
  *first = integers_[0];
  *second = integers_[1];
}

// ---- second marker ----

void CrQView::DrawSecondMarker(const CrVec3& point) {
  // The colour's integers reach OpenGL as they are, which clamps them to full.
  glColor3f(static_cast<float>(secondMarkerColor_[0]), static_cast<float>(secondMarkerColor_[1]),
            static_cast<float>(secondMarkerColor_[2]));
  DrawPointGL(point, secondMarkerSize_);
}

// Fractions are dropped: 0.9 is stored as 0 and 1.7 as 1.
void CrQView::SetSecondMarkerColor(double r, double g, double b) {
  secondMarkerColor_[0] = TruncatedInt(r);
  secondMarkerColor_[1] = TruncatedInt(g);
  secondMarkerColor_[2] = TruncatedInt(b);
}

// ---- tracker feedback ----

void CrQView::PlainFeedbackSpacing(int32_t* full, int32_t* step) const {
  const CrSettings* settings = gEngine.settings;
  // In feedback mode 1 the budget is shared out over k lists; otherwise k is 1. The next line
  // keeps a counter of 0 from causing a division by zero.
  int32_t k = settings && settings->viewValue == 1 ? secondListCounter_ : 1;
  if (k < 1) k = 1;
  *full = kPlainFeedbackFull / k;
  // With 3000 records, k = 1 and a step base of 99, the first 1000 are drawn in full, the divisor
  // is 100 and the step 2000 / 100 = 20, which adds about 100 more. With k = 4 it is 250 in full,
  // a divisor of 25 and a step of 110.
  int32_t divisor = gFeedbackStepBase / k + 1;
  if (divisor < 1) divisor = 1;
  *step = std::max((currentList_.Count() - *full) / divisor, 1);
}

void CrQView::DrawSegmentFeedbackGL() {
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  // The records are taken as window coordinates already, so unlike DrawKindFeedbackGL this needs
  // no projection before the 2D pass.
  const bool began = BeginViewportPass();
  int32_t full = 0, step = 1;
  PlainFeedbackSpacing(&full, &step);
  for (int32_t i = 0; i < currentList_.Count(); ++i) {
    // Thins out the records past the full ones. The step is at least 1, so the remainder is always
    // defined.
    if (i >= full && (i - full) % step != 0) continue;
    CrGLLine2D(currentList_[i].a, currentList_[i].b);
  }
  if (began) CrGlEndPixelPass();
}

void CrQView::DrawSegmentFeedbackDC(platform::Canvas& dc) {
  int32_t full = 0, step = 1;
  PlainFeedbackSpacing(&full, &step);
  const double f = supersampling_ > 0 ? supersampling_ : 1;
  for (int32_t i = 0; i < currentList_.Count(); ++i) {
    if (i >= full && (i - full) % step != 0) continue;
    const CrQFeedbackRecord& r = currentList_[i];
    CrDCLine(dc, CrVec3{r.a.x / f, r.a.y / f, 0}, CrVec3{r.b.x / f, r.b.y / f, 0});
  }
}

// Copies the first limit records to out in window coordinates; a negative limit takes them all.
// The limit counts records read, so those skipped for lying behind the eye are not made up for by
// later ones.
void CrQView::ProjectFeedback(int32_t limit, CrQFeedbackList* out) {
  int32_t count = currentList_.Count();
  if (limit >= 0 && limit < count) count = limit;
  bool projected = false;
  CrMatrix window;
  for (int32_t i = 0; i < count; ++i) {
    CrQFeedbackRecord r = currentList_[i];
    // Kinds 10 and 11 are already in window coordinates and pass through unchanged.
    if (r.kind != 10 && r.kind != 11) {
      // The transform is fetched on first need, because GetWindowTransform may multiply the camera
      // onto OpenGL's modelview matrix. A list holding just kinds 10 and 11 leaves the matrices
      // alone.
      if (!projected) {
        GetWindowTransform(&window);
        projected = true;
      }
      CrVec3 a, b;
      CrProjectPoint(&window, &r.a, &a);
      CrProjectPoint(&window, &r.b, &b);
      if (a.z <= 0.0 || b.z <= 0.0) continue;  // an end behind the eye
      r.a = a;
      r.b = b;
    }
    // Stops at the first record that cannot be added; the callers notice through CrFailed and draw
    // nothing.
    if (!out->AddOrFail(r)) return;
  }
}

void CrQView::DrawKindFeedbackGL(int32_t limit) {
  // The window transform is taken from the scene's matrices before the 2D pass
  // replaces them.
  CrQFeedbackList records;
  ProjectFeedback(limit, &records);
  if (CrFailed()) return;
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  const bool began = BeginViewportPass();
  for (const CrQFeedbackRecord& r : records) DrawRecordGL(r);
  // Clears what the last record left behind, such as exclusive-or mode or a wide line, before
  // other drawing goes on.
  BlackLineStyle();
  if (began) CrGlEndPixelPass();
}

// The argument must not be the view's own current list: the swap below would empty it and nothing
// would be drawn.
void CrQView::DrawMarkRecordsGL(const CrQFeedbackList& records) {
  if (records.Count() == 0) return;
  // The list is drawn through the same projection and styles as a tracker's feedback:
  // it takes the current list's place for the time being.
  CrQFeedbackList kept;
  std::swap(kept, currentList_);
  for (const CrQFeedbackRecord& r : records)
    if (!currentList_.AddOrFail(r)) break;
  if (!CrFailed()) DrawKindFeedbackGL(-1);
  // Runs after a failure too, so the tracker's records always come back; the temporary copies are
  // freed along with kept.
  std::swap(kept, currentList_);
}

void CrQView::DrawKindFeedbackDC(platform::Canvas& dc, int32_t limit) {
  CrQFeedbackList records;
  ProjectFeedback(limit, &records);
  if (CrFailed()) return;
  for (const CrQFeedbackRecord& r : records) DrawRecordDC(dc, r, supersampling_);
}

CrQView::FeedbackPass CrQView::PrepareFeedback(CrQFeedbackSource* tracker) {
  // For codes 0 and 3 the tracker fills the list afresh on each draw. For other codes the list is
  // drawn as it stands, by record kind for code 5 and as plain segments otherwise.
  if (toolCode_ == 0 || toolCode_ == 3) {
    currentList_.Clear();
    CrMatrix identity;
    CrMatIdentity(&identity);
    tracker->FillFeedback(&currentList_, identity);
    // If an error is recorded the list may be incomplete, so nothing is drawn from it.
    return CrFailed() ? FeedbackPass::kNone : FeedbackPass::kKind;
  }
  return toolCode_ == 5 ? FeedbackPass::kKind : FeedbackPass::kSegments;
}

void CrQView::DrawFeedbackGL(CrQFeedbackSource* tracker) {
  if (!tracker || tracker->IsBusy()) return;
  switch (PrepareFeedback(tracker)) {
    case FeedbackPass::kKind: DrawKindFeedbackGL(-1); break;
    case FeedbackPass::kSegments: DrawSegmentFeedbackGL(); break;
    case FeedbackPass::kNone: break;
  }
  BlackLineStyle();
  // While the second counter is not 0 the list is kept for the next draw; otherwise it is used up
  // here.
  if (secondListCounter_ == 0) currentList_.Clear();
}

void CrQView::DrawFeedbackDC(platform::Canvas& dc, CrQFeedbackSource* tracker) {
  if (!tracker || tracker->IsBusy()) return;
  switch (PrepareFeedback(tracker)) {
    case FeedbackPass::kKind: DrawKindFeedbackDC(dc, -1); break;
    case FeedbackPass::kSegments: DrawSegmentFeedbackDC(dc); break;
    case FeedbackPass::kNone: break;
  }
  dc.SetPenColour(0);
  if (secondListCounter_ == 0) currentList_.Clear();
}

void CrQView::DrawRotationGizmoGL() {
  CrGlSetDrawMode(CrDrawMode::kLinesNoDepth);
  const bool began = BeginViewportPass();
  BlackLineStyle();
  // The viewport rectangle already includes the supersampling factor, so the ring grows with the
  // enlarged picture.
  GizmoSegments(viewportRect_, kGizmoArrow, [](const CrVec3& a, const CrVec3& b) { CrGLLine2D(a, b); });
  if (began) CrGlEndPixelPass();
}

void CrQView::DrawRotationGizmoDC(platform::Canvas& dc) {
  const double arrow = kGizmoArrow * (supersampling_ > 0 ? supersampling_ : 1);
  dc.SetPenColour(0);
  GizmoSegments(viewportRect_, arrow, [&dc](const CrVec3& a, const CrVec3& b) { CrDCLine(dc, a, b); });
}

// ---- guides and axis views ----

void CrQView::SaveGuideSettings() {
  savedGuideAxis_ = guideAxis_;
  savedGuideMode_ = guideMode_;
}

void CrQView::ClearSavedGuideSettings() {
  // Axis 0 together with mode kNone stands for nothing saved, which is what RestoreGuideSettings
  // tests for.
  savedGuideAxis_ = 0;
  savedGuideMode_ = CrGuideMode::kNone;
}

bool CrQView::RestoreGuideSettings() {
  // Returns false and keeps the current guides if nothing is saved. Saving while no guide is set
  // leaves the same values, so that state cannot be restored.
  if (savedGuideAxis_ == 0 && savedGuideMode_ == CrGuideMode::kNone) return false;
  guideAxis_ = savedGuideAxis_;
  guideMode_ = savedGuideMode_;
  UpdateAxisViewFlag();
  return true;
}

// Turns yaw and pitch to the nearest right angle and keeps the roll. A yaw of 1.5 is 0.95 right
// angles, rounds to 1 and becomes 1.5708. Angles that are not finite are left alone.
void CrQView::SnapToAxis() {
  const double k1 = RightAngles(yaw_);
  const double k2 = RightAngles(pitch_);
  if (!std::isfinite(k1) || !std::isfinite(k2)) return;
  SetAngles(k1 * kHalfPi, k2 * kHalfPi, roll_);
  UpdateAxisViewFlag();
}

void CrQView::SnapNearAxisView() {
  if (projectionKind_ != kCrProjectionOrtho) return;
  // A hundredth of pi, or 1.8 degrees, which is a hundred times wider than the tolerance
  // GetAxisView allows.
  constexpr double kNear = 0.0314159265358979;
  const bool yawNear = std::fabs(yaw_ - RightAngles(yaw_) * kHalfPi) < kNear;
  const bool pitchNear = std::fabs(pitch_ - RightAngles(pitch_) * kHalfPi) < kNear;
  // One near angle is enough, and SnapToAxis then moves both: with yaw 0.02 and pitch 0.9, yaw
  // goes to 0 and pitch to a full right angle.
  if (yawNear || pitchNear) SnapToAxis();
}

// Returns -1 if the view is not along an axis. Otherwise pitch is looked at first: a pitch of plus
// or minus one right angle gives 2 whatever the yaw. With pitch 0, a yaw of one right angle gives
// 1 and a yaw of 0 gives 3.
int32_t CrQView::GetAxisView() const {
  if (projectionKind_ != kCrProjectionOrtho) return -1;
  const double k1 = RightAngles(yaw_);
  const double k2 = RightAngles(pitch_);
  // Written as a negated comparison so that NaN angles count as no axis view.
  if (!(std::fabs(yaw_ - k1 * kHalfPi) < kAxisViewTolerance) ||
      !(std::fabs(pitch_ - k2 * kHalfPi) < kAxisViewTolerance))
    return -1;
  if (k2 == 1.0 || k2 == -1.0) return 2;
  if (k1 == 1.0 || k1 == -1.0) return 1;
  return 3;
}

// The flag is a stored copy, so it has to be brought up to date after the angles or the projection
// kind change.
void CrQView::UpdateAxisViewFlag() { axisView_ = GetAxisView() != -1 ? 1 : 0; }

bool CrQView::InGuideAxisView() const {
  // The range test on guideAxis_ is what lets callers index an array of three with guideAxis_ - 1.
  // Any axis view will do; it need not be the one along the guide axis.
  return guideMode_ == CrGuideMode::kAxisPlane && guideAxis_ >= 1 && guideAxis_ <= 3 && GetAxisView() != -1;
}

// ---- window transform ----

void CrQView::BuildWindowTransform(CrMatrix* out) const {
  // OpenGL's column-major arrays are CrMatrix's row-vector elements as they stand.
  CrMatrix modelview, projection, viewportMatrix;
  CrMatIdentity(&modelview);
  CrMatIdentity(&projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview.m);
  glGetDoublev(GL_PROJECTION_MATRIX, projection.m);
  int32_t viewport[4];
  CrGlGetViewport(viewport);
  // Maps OpenGL's -1 to 1 range to pixels. For a viewport of 800 x 600 the middle (0, 0) goes to
  // (400, 300) and the upper right corner (1, 1) to (800, 0). The viewport's origin is left out;
  // this view sets it to 0, 0.
  const double hw = viewport[2] * 0.5;
  const double hh = viewport[3] * 0.5;
  std::fill(viewportMatrix.m, viewportMatrix.m + 16, 0.0);
  viewportMatrix.m[0] = hw;
  viewportMatrix.m[5] = -hh;  // window y grows downwards
  viewportMatrix.m[10] = 1.0;
  viewportMatrix.m[15] = 1.0;
  viewportMatrix.m[12] = hw;
  viewportMatrix.m[13] = hh;
  CrMatrix eyeToClip;
  CrMatMultiply(&projection, &modelview, &eyeToClip);  // modelview first, then projection
  CrMatMultiply(&viewportMatrix, &eyeToClip, out);
  // Marks the matrix as orthographic or perspective for the code that projects with it.
  out->flag = projectionKind_ == kCrProjectionOrtho ? 1 : 0;
}

void CrQView::GetWindowTransform(CrMatrix* out) {
  // On a miss the camera is multiplied onto the current modelview matrix and stays there. The
  // caller must therefore have the scene's matrices in place, without the camera already in the
  // modelview; a second call with a valid cache leaves OpenGL untouched.
  if (!windowTransformValid_) {
    CrMatrix camera;
    GetCameraMatrix(&camera);
    double m[16];
    CrMatToArray(camera, m);
    CrGlMultModelview(m);
    BuildWindowTransform(&windowTransform_);
    windowTransformValid_ = 1;
  }
  *out = windowTransform_;
}

void CrQView::ProjectToWindowF(const CrVec3& point, CrVec3* out) {
  CrMatrix window;
  GetWindowTransform(&window);
  CrProjectPoint(&window, &point, out);
}

// ---- view line and directions ----

void CrQView::GetEyeAndCentre(CrVec3* eye, CrVec3* centre) {
  CrMatrix inverse;
  GetInverseCameraMatrix(&inverse);
  // In camera space the eye is the origin and the view looks along +z, so the centre lies
  // eyeDistance_ ahead. The inverse camera takes both points back to the scene.
  const CrVec3 origin = {0.0, 0.0, 0.0};
  const CrVec3 ahead = {0.0, 0.0, eyeDistance_};
  CrTransformPoint(&inverse, &origin, eye);
  CrTransformPoint(&inverse, &ahead, centre);
}

void CrQView::GetViewingDirection(CrVec3* out) {
  // In a guide axis view the direction is an exact unit axis, free of the small errors that the
  // route through the inverse matrix brings.
  if (InGuideAxisView()) {
    static constexpr CrVec3 kAxes[3] = {{1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}};
    *out = kAxes[guideAxis_ - 1];
    return;
  }
  CrVec3 eye, centre;
  GetEyeAndCentre(&eye, &centre);
  CrVecSub(&centre, &eye, out);
  CrVecNormalize(out);
}

void CrQView::GetViewLine(double extent, CrVec3* a, CrVec3* b) {
  *a = {0.0, 0.0, 0.0};
  *b = {0.0, 0.0, 0.0};
  // With the fourth switch set both ends stay at the origin, which gives a line without length.
  if (fourthSwitch_ != 0) return;
  // Settings below 1 count as 1: an extent of 100 with a setting of 4 gives a length of 25.
  const double length = extent / (integerSetting_ >= 1 ? integerSetting_ : 1);
  if (InGuideAxisView()) {
    double* components[3] = {&b->x, &b->y, &b->z};
    *components[guideAxis_ - 1] = length;
    return;
  }
  CrVec3 direction;
  GetViewingDirection(&direction);
  CrVecScale(&direction, length, b);
}

// ---- facing a plane, scaling, snapshots ----

bool CrQView::FacePlane(int32_t mode, const CrVec3& normal, int32_t kind) {
  // A negative kind means that there is no plane to face.
  if (CrFailed() || kind < 0) return false;
  const bool towardsEye = (mode == 0 && kind == 2) || (mode == 1 && kind == 1);
  const CrVec3 reference = towardsEye ? CrVec3{0.0, 0.0, -1.0} : CrVec3{1.0, 0.0, 0.0};
  CrMatrix inverse;
  // The reference is a direction in camera space. The inverse camera brings it into the scene,
  // where it can be compared with the normal.
  GetInverseCameraMatrix(&inverse);
  CrVec3 target;
  CrTransformDir(&inverse, &reference, &target);
  CrVecNormalize(&target);
  CrVec3 n = normal;
  CrVecNormalize(&n);
  // A plane has two opposite normals. Taking the one nearer to the target keeps the turn to at
  // most a right angle.
  if (CrVecDot(&n, &target) < 0.0) CrVecScale(&n, -1.0, &n);

  // Turn the model first so that the normal comes onto the target, then view it as now.
  CrMatrix turned;
  GetCameraMatrix(&turned);
  CrVec3 axis;
  CrVecCross(&n, &target, &axis);
  // When the normal already lies on the target the cross product is about zero and gives no usable
  // axis, so no turn is made.
  if (CrVecLength(&axis) > 1e-8) {
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    const double angle = std::acos(std::clamp(CrVecDot(&n, &target), -1.0, 1.0));
    CrMatRotateAxis(&turned, angle, &axis, &turned);
  }
  double yaw, pitch, roll;
  CrVec3 scale, move;
  CrMatDecompose(&turned, &yaw, &pitch, &roll, &scale, &move);
  // Checked before SetAngles, so a failed decomposition leaves the view's angles as they were.
  if (std::isnan(yaw) || std::isnan(pitch) || std::isnan(roll)) {
    platform::MessageBeep();
    return false;
  }
  SetAngles(yaw, pitch, roll);
  aligned_ = 1;
  return true;
}

bool CrQView::FacePlane(int32_t mode, CrQScene& scene) {
  CrVec3 normal;
  int32_t kind = kCrNoSelectionPlane;
  scene.GetSelectionPlane(&normal, &kind);
  if (CrFailed() || kind < 0) return false;
  // Runs the other overload with the scene's plane.
  const bool turned = FacePlane(mode, normal, kind);
  // The axis-view flag follows the angles: a plane facing along an axis in an
  // orthographic view makes it an axis view.
  UpdateAxisViewFlag();
  return turned;
}

void CrQView::ScaleView(double factor) {
  // The negated test turns away NaN as well as zero, negative and tiny factors, which would
  // collapse the view onto the origin.
  if (!(factor >= 1e-8)) return;
  // Scales about the scene's origin: factor 2 takes a centre of (10, 0, 0) seen from 100 away to
  // (20, 0, 0) seen from 200. The angles stay the same.
  CrVecScale(&lookAtCentre_, factor, &lookAtCentre_);
  eyeDistance_ *= factor;
  ResetFrameState();
}

// The order and widths must match ReadCameraSnapshot exactly, since the record carries no field
// names or length: two integers and ten doubles in between and after make up tag, value,
// projection kind, view angle and eight camera numbers.
void CrQView::WriteCameraSnapshot(CrQFile& file, int32_t tag, double value) {
  file.WriteInt32BE(&tag);
  file.WriteF64BE(&value);
  file.WriteInt32BE(&projectionKind_);
  file.WriteInt32BE(&viewAngle_);
  const double doubles[8] = {
      lookAtCentre_.x, lookAtCentre_.y, lookAtCentre_.z, eyeDistance_, zoomDistance_, yaw_, pitch_, roll_};
  for (const double& d : doubles) file.WriteF64BE(&d);
}

// Reads into locals first. Damaged or short data sets an error and leaves the view and both
// outputs unchanged.
void CrQView::ReadCameraSnapshot(CrQFile& file, int32_t* tag, double* value) {
  int32_t readTag = 0, kind = 0, angle = 0;
  double readValue = 0.0;
  double doubles[8];
  file.ReadInt32BE(&readTag);
  file.ReadF64BE(&readValue);
  file.ReadInt32BE(&kind);
  file.ReadInt32BE(&angle);
  for (double& d : doubles) file.ReadF64BE(&d);
  // The short-read check covers all the reads above at once, so they need no tests of their own.
  bool sound = !file.HadShortRead() && kind >= kCrProjectionWide && kind <= kCrProjectionOrtho && angle >= 1 &&
               angle <= 255 && std::isfinite(readValue);
  for (const double d : doubles) sound = sound && std::isfinite(d);
  if (!sound) {
    CrSetError(kCrErrDamaged);
    return;
  }
  *tag = readTag;
  *value = readValue;
  projectionKind_ = kind;
  // View angles from 180 to 255 are accepted in the file but held to 179, below a straight angle.
  viewAngle_ = std::min(angle, 179);
  lookAtCentre_ = {doubles[0], doubles[1], doubles[2]};
  eyeDistance_ = doubles[3];
  zoomDistance_ = doubles[4];
  yaw_ = doubles[5];
  pitch_ = doubles[6];
  roll_ = doubles[7];
  ResetFrameState();
}

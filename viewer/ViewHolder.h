#pragma once
// The view holder: owns the one view that a document file describes and reads and writes
// the document file's view list.
//
// View list (documents of versions below -1, after the document record; integers in the
// document's byte order):
//   count          i32   the number of entries; the writer writes 1
//   per entry:     mode i32, then the view rectangle as top, left, bottom, right (i32),
//                  then the view's settings record (CrQView::ReadSettings)
//
// Only the first entry's view is kept; later entries are read and dropped. The view's
// supersampling factor moves into the holder while the view is held (the render size is
// the rectangle's size, fitted to the render bound, times that factor) and back into the
// view's record when it is written; the rectangle is written back as it was read.
//
// Frames (ViewHolderRender.cpp): the held view renders off-screen at the render size into
// one or two 24-bit pass bitmaps (one pass on pure green, or two on white and black when
// the document has translucent materials), which become the 32-bit frame image with an
// alpha per pixel; a supersampled frame is then shrunk by the factor to the client size.
// Every camera setter marks the frame as not current, so that the next GetFrame renders.
#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Rect.h"

struct CrBox;
class CrMDocObj;
class CrQFile;
class CrQView;

// What the view holder asks of the holder that owns it (the document holder): the
// document its view draws and fits to, and whether that document needs two passes a
// frame. The view holder never names its owner's class, so that each can be built and
// tested without the other.
class ViewHolderHost {
 public:
  // The document to draw; null when none is loaded.
  virtual CrMDocObj* ViewedDocument() const = 0;
  // Some material of the document is translucent: frames need two passes.
  virtual bool HasTranslucentMaterial() const = 0;

 protected:
  ~ViewHolderHost() = default;
};

class ViewHolder {
 public:
  // The side of the square picture that views are made on while they are read.
  static constexpr int32_t kReadViewSide = 40;
  // The most pixels one frame is rendered at (the client's pixels times the supersampling
  // factor squared): a 4096 x 4096 render, which holds a 5K screen unsupersampled or a
  // 2048 x 2048 window supersampled twice. A frame takes about 26 bytes a render pixel (the
  // frame, two passes, the off-screen colour and depth buffers and the tile picture), so
  // one render stays near 420 MiB, where a view rectangle of 16000 x 16000 would otherwise
  // take gigabytes and seconds a frame.
  static constexpr int64_t kMaxRenderPixels = int64_t{4096} * 4096;
  // Shrinks a client size whose render at factor (0: none) would pass kMaxRenderPixels,
  // both sides by the same ratio and each at least 1; a size within it stays as it is.
  static void FitClientSize(int32_t* width, int32_t* height, int32_t factor);

  // owner may be null: a holder that only reads and writes view lists.
  explicit ViewHolder(const ViewHolderHost* owner);
  virtual ~ViewHolder();
  ViewHolder(const ViewHolder&) = delete;
  ViewHolder& operator=(const ViewHolder&) = delete;

  // Reads the view list, replacing the held view. A count of 0 or less, a list cut short,
  // a damaged settings record, or a kept rectangle whose size (times the supersampling
  // factor) is negative or does not fit 31 bits records a damaged file (kCrErrDamaged).
  // A view that cannot be made (no memory, no context) records no memory.
  // The first entry's view is fitted to the guide object of holder's document first.
  void ReadViews(CrQFile* file, const ViewHolderHost* holder);
  // Writes a list of one entry: the held view's mode, rectangle and settings. Without a
  // held view (a document of version -1 has none) a default view on a 40 x 40 picture is
  // made and held first; when it cannot be made, no memory is recorded and nothing is
  // written.
  void WriteViews(CrQFile* file);
  // Deletes the held view; the holder then has none.
  void ReleaseViews();

  CrQView* GetView() const { return view_.get(); }
  int32_t GetSupersampling() const { return supersampling_; }
  int32_t GetRenderWidth() const { return renderWidth_; }
  int32_t GetRenderHeight() const { return renderHeight_; }
  int32_t GetMode() const { return mode_; }
  const platform::Rect& GetViewRect() const { return rect_; }
  // The number of entries of the list last read.
  int32_t GetViewsRead() const { return viewsRead_; }

  // ---- frames (ViewHolderRender.cpp) ----

  // Renders the frame for the owner's document: 0 done, 1 failed (no view or document,
  // images that cannot be made, a failed drawing); the engine error state is cleared on
  // failure.
  int32_t Render();
  // Makes ready everything Render needs but the drawing (the frame and pass images, the
  // view's context) and draws nothing: 0 ready, 1 not, for the reasons Render gives; the
  // engine error state is cleared on failure. Start-up asks this before the first pose is
  // known, so that it draws its first frame once, in that pose.
  int32_t PrepareRender();
  // The frame image (32 bits, premultiplied by nobody yet: straight colours with alpha),
  // rendered first when it is not current; null when rendering fails.
  platform::Bitmap* GetFrame();
  // Drops the pass bitmaps and the view's render target.
  void ReleaseRender();
  void DeleteOutputImages();
  void SetFrameCurrent(bool current) { frameCurrent_ = current ? 1 : 0; }
  bool IsFrameCurrent() const { return frameCurrent_ != 0; }
  // The client rectangle: (0, 0, render width / f, render height / f).
  platform::Rect GetClientRect() const;

  void SetAngles(const double angles[3]);
  void GetAngles(double angles[3]) const;
  void SetPosition(const double position[3]);
  void GetPosition(double position[3]) const;
  void SetDistance(double distance);
  double GetDistance() const;
  // Pans the view so that the model moves by (dx, dy) window pixels on the picture (at
  // the depth of the look-at centre), as a pan drag carries it with the pointer.
  void SetPan(int32_t dx, int32_t dy);
  // Pans the view back when the model would leave the picture, so that it can always be
  // seen and dragged: along each axis the box round the document's meshes, projected,
  // keeps at least half of its own extent, or of the picture's when that is less, inside
  // the picture. A camera that shows no part of the box at all (a look-at centre that is
  // no number, or one so far off that panning back does not reach) is centred on the box.
  // True when the view moved.
  bool KeepModelInView();
  // Client size (fitted by FitClientSize), supersampling factor (0: none) and output scale.
  void SetOutputSize(int32_t width, int32_t height, int32_t factor, double scale);
  void GetOutputSize(int32_t* width, int32_t* height, int32_t* factor, double* scale) const;

  // The conversions of one frame, from the pass bitmaps into the frame image (then shrunk
  // when supersampling). False when the images do not match.
  bool ConvertGreenKeyFrame();
  bool ConvertTwoPassFrame();
  const platform::Bitmap& FirstPass() const { return firstPass_; }
  // Whether the frame is premultiplied as it stands: a green-key frame, not shrunk, holds
  // only opaque pixels and clear black ones.
  bool FramePremultiplied() const;
  const platform::Bitmap& SecondPass() const { return secondPass_; }

 private:
  // A view on a kReadViewSide square picture, or null with the failure recorded.
  std::unique_ptr<CrQView> MakeView();
  bool PrepareOutputImages();
  bool PreparePassBitmaps();
  // The images and the view's context made ready and the context current; false (the
  // error state cleared) when one of them cannot be had.
  bool MakeTargetCurrent();
  // One scene pass into the view's picture; the caller tests the error state.
  void DrawScene();
  // Copies the view's picture into pass.
  bool CopyPicture(platform::Bitmap& pass);
  // The view's finished picture: its tile bitmap when it renders in tiles.
  const platform::Bitmap& Picture() const;
  // The window pixels (of the render size) by which the model's projected box must move to
  // keep its share inside the picture; false when the box cannot be projected (every
  // corner behind the eye, coordinates that are no number).
  bool ShiftIntoPicture(const CrBox& box, double shift[2]);
  // The frame after the conversion: the shrunken image when supersampling.
  bool ShrinkFrame();

  const ViewHolderHost* owner_;
  std::unique_ptr<CrQView> view_;
  int32_t supersampling_ = 0;
  int32_t renderWidth_ = 0;
  int32_t renderHeight_ = 0;
  int32_t mode_ = 0;
  platform::Rect rect_;
  int32_t viewsRead_ = 0;
  platform::Bitmap firstPass_;
  platform::Bitmap secondPass_;
  platform::Bitmap frame_;
  platform::Bitmap shrunk_;
  uint8_t frameCurrent_ = 0;
};

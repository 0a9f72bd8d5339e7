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
// the rectangle's size times that factor) and back into the view's record when it is
// written.
//
// Incomplete: rendering, the frame images, the camera setters and the output size come
// with the viewer's frame code; a view that is read is not fitted to the guide line
// object before its settings are applied (the fit comes with picking).
#include <cstdint>
#include <memory>

#include "platform/Rect.h"

class CrQFile;
class CrQView;
class DocHolder;

class ViewHolder {
 public:
  // The side of the square picture that views are made on while they are read.
  static constexpr int32_t kReadViewSide = 40;

  explicit ViewHolder(DocHolder* owner);
  virtual ~ViewHolder();
  ViewHolder(const ViewHolder&) = delete;
  ViewHolder& operator=(const ViewHolder&) = delete;

  // Reads the view list, replacing the held view. A count of 0 or less, a list cut short,
  // a damaged settings record, or a kept rectangle whose size (times the supersampling
  // factor) is negative or does not fit 31 bits records a damaged file (kCrErrDamaged).
  // A view that cannot be made (no memory, no context) records no memory.
  void ReadViews(CrQFile* file, DocHolder* holder);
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

 private:
  // A view on a kReadViewSide square picture, or null with the failure recorded.
  std::unique_ptr<CrQView> MakeView();

  DocHolder* owner_;
  std::unique_ptr<CrQView> view_;
  int32_t supersampling_ = 0;
  int32_t renderWidth_ = 0;
  int32_t renderHeight_ = 0;
  int32_t mode_ = 0;
  platform::Rect rect_;
  int32_t viewsRead_ = 0;
};

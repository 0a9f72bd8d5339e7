#include "viewer/ToolDlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/base/CrError.h"
#include "engine/image/CrBitmap.h"
#include "engine/image/CrImage.h"
#include "engine/image/DibImage.h"
#include "platform/Canvas.h"

namespace {

// The button drawn pushed last, of all tool windows.
int32_t gLastPushed = 0;

// The buttons stand in the order of the tools: move, resize, rotate, pan, zoom.
ViewerTool ToolOfButton(int32_t i) { return static_cast<ViewerTool>(i + 1); }

constexpr int32_t kStripWidth = ToolDlg::kButtons * ToolDlg::kButtonSize;  // 160
constexpr int32_t kStripHeight = 4 * ToolDlg::kButtonSize;                 // 128

// Colours as 0x00BBGGRR.
constexpr uint32_t kFace = 0xC0C0C0;
constexpr uint32_t kLight = 0xDFDFDF;
constexpr uint32_t kShadow = 0x808080;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kInk = 0x802010;
constexpr uint32_t kSkin = 0x9CD0F0;
constexpr uint32_t kGlass = 0xFFE0C0;

// Whether the file starts as a .bmp file does; the reader shows a box for files that do
// not, and a broken button picture must fall back without one.
bool HasBmpMagic(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  unsigned char magic[2] = {0, 0};
  const bool ok = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'B' && magic[1] == 'M';
  std::fclose(file);
  return ok;
}

// The top-left 160 x 128 pixels of the .bmp file at path as a 32-bit strip; false when the
// file does not load or is smaller.
bool LoadStrip(const std::string& path, platform::Bitmap& strip) {
  if (path.empty() || !HasBmpMagic(path)) return false;
  DibImage dib;
  platform::Bitmap picture;
  CrImage image;
  platform::Bitmap rgb;
  // Any depth the reader gives becomes 24 bits, of which the top-left strip is copied.
  const bool loaded = dib.LoadBmpFile(path.c_str()) && dib.ToBitmap(picture) && picture.Width() >= kStripWidth &&
                      picture.Height() >= kStripHeight && CrBitmapToDib(picture, image, &rgb) == 1;
  if (CrErrorSet()) CrClearError();
  if (!loaded) return false;
  const platform::Rect area{0, 0, kStripWidth, kStripHeight};
  if (!strip.Create(kStripWidth, kStripHeight, 32)) {
    if (CrErrorSet()) CrClearError();
    return false;
  }
  return platform::StretchBlt(strip, area, rgb, area, platform::StretchMode::kColorOnColor);
}

// Drawing of the built-in faces, in the coordinates of one 32 x 32 tile.
class TilePainter {
 public:
  TilePainter(platform::Canvas& canvas, int32_t ox, int32_t oy, uint32_t ink, uint32_t fill)
      : c_(canvas), ox_(ox), oy_(oy), ink_(ink), fill_(fill) {}

  void Pixel(int32_t x, int32_t y, uint32_t colour) { c_.SetPixel(ox_ + x, oy_ + y, colour); }
  void Fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
    c_.FillRect(platform::Rect{ox_ + left, oy_ + top, ox_ + right, oy_ + bottom}, colour);
  }
  // A line of the ink, width pixels wide (grown right and down).
  void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width) {
    c_.SetPenColour(ink_);
    for (int32_t a = 0; a < width; ++a)
      for (int32_t b = 0; b < width; ++b) {
        c_.MoveTo(ox_ + x0 + a, oy_ + y0 + b);
        c_.LineTo(ox_ + x1 + a, oy_ + y1 + b);
        Pixel(x1 + a, y1 + b, ink_);
      }
  }
  // A filled triangle of the ink.
  void Triangle(double x0, double y0, double x1, double y1, double x2, double y2) {
    const platform::Point points[3] = {Pt(x0, y0), Pt(x1, y1), Pt(x2, y2)};
    c_.SetPenColour(ink_);
    c_.SetBrushColour(ink_);
    c_.Polygon(points, 3);
  }
  // A box outlined with the ink and filled with the fill colour.
  void Box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Fill(left, top, right, bottom, ink_);
    Fill(left + 1, top + 1, right - 1, bottom - 1, fill_);
  }
  // The pixels whose centres lie between the radii around (cx, cy), from angle a0 to a1
  // (degrees, counter-clockwise from the right, as seen on the screen).
  void Ring(double cx, double cy, double r0, double r1, double a0, double a1, uint32_t colour) {
    for (int32_t y = 0; y < ToolDlg::kButtonSize; ++y)
      for (int32_t x = 0; x < ToolDlg::kButtonSize; ++x) {
        const double dx = x + 0.5 - cx;
        const double dy = cy - (y + 0.5);
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r < r0 || r > r1) continue;
        double a = std::atan2(dy, dx) * 180.0 / 3.141592653589793;
        if (a < 0.0) a += 360.0;
        if (a >= a0 && a <= a1) Pixel(x, y, colour);
      }
  }
  uint32_t Ink() const { return ink_; }
  uint32_t FillColour() const { return fill_; }

 private:
  platform::Point Pt(double x, double y) const {
    return platform::Point{ox_ + static_cast<int32_t>(std::lround(x)), oy_ + static_cast<int32_t>(std::lround(y))};
  }

  platform::Canvas& c_;
  int32_t ox_, oy_;
  uint32_t ink_, fill_;
};

// Move the window: a cross of four arrows.
void DrawMove(TilePainter& p) {
  p.Triangle(3, 16, 9, 11, 9, 21);
  p.Triangle(29, 16, 23, 11, 23, 21);
  p.Triangle(16, 3, 11, 9, 21, 9);
  p.Triangle(16, 29, 11, 23, 21, 23);
  p.Fill(8, 15, 24, 17, p.Ink());
  p.Fill(15, 8, 17, 24, p.Ink());
}

// Resize: a two-way arrow along the diagonal towards the window's corner.
void DrawResize(TilePainter& p) {
  p.Line(9, 9, 20, 20, 2);
  p.Triangle(5, 5, 14, 5, 5, 14);
  p.Triangle(26, 26, 17, 26, 26, 17);
  p.Fill(28, 12, 30, 30, p.Ink());
  p.Fill(12, 28, 30, 30, p.Ink());
}

// Rotate: an arrow going round.
void DrawRotate(TilePainter& p) {
  p.Ring(16, 16, 6.5, 10.0, 40.0, 330.0, p.Ink());
  const double a = 40.0 * 3.141592653589793 / 180.0;
  const double px = 16 + 8.25 * std::cos(a), py = 16 - 8.25 * std::sin(a);
  const double tx = std::sin(a), ty = std::cos(a);   // clockwise along the circle
  const double nx = std::cos(a), ny = -std::sin(a);  // outward
  p.Triangle(px + 6 * tx, py + 6 * ty, px - tx + 5.5 * nx, py - ty + 5.5 * ny, px - tx - 5.5 * nx, py - ty - 5.5 * ny);
}

// Pan: an open hand that grips the picture.
void DrawPan(TilePainter& p) {
  p.Box(4, 17, 10, 24);
  p.Box(8, 16, 24, 28);
  p.Fill(8, 18, 9, 23, p.FillColour());
  const int32_t tops[4] = {7, 4, 5, 8};
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t x0 = 8 + 4 * k;
    p.Fill(x0, tops[k], x0 + 4, 19, p.Ink());
    p.Fill(x0 + 1, tops[k] + 1, x0 + 3, 20, p.FillColour());
  }
}

// Zoom: a magnifying glass.
void DrawZoom(TilePainter& p) {
  p.Ring(13, 13, 0.0, 6.0, 0.0, 360.0, p.FillColour());
  p.Ring(13, 13, 6.0, 8.5, 0.0, 360.0, p.Ink());
  p.Fill(10, 12, 16, 14, p.Ink());
  p.Fill(12, 10, 14, 16, p.Ink());
  p.Line(18, 18, 25, 25, 3);
}

void DrawPicture(platform::Canvas& canvas, int32_t tool, int32_t ox, int32_t oy, uint32_t ink, uint32_t fill) {
  TilePainter p(canvas, ox, oy, ink, fill);
  switch (tool) {
    case 0: DrawMove(p); break;
    case 1: DrawResize(p); break;
    case 2: DrawRotate(p); break;
    case 3: DrawPan(p); break;
    default: DrawZoom(p); break;
  }
}

// The button's edge: raised (light above and left) or sunken.
void DrawEdge(platform::Canvas& canvas, int32_t ox, int32_t oy, bool sunken) {
  const int32_t n = ToolDlg::kButtonSize;
  const uint32_t outerLit = sunken ? kBlack : kWhite, innerLit = sunken ? kShadow : kLight;
  const uint32_t outerDark = sunken ? kWhite : kBlack, innerDark = sunken ? kLight : kShadow;
  canvas.FillRect(platform::Rect{ox, oy, ox + n, oy + n}, kFace);
  canvas.FillRect(platform::Rect{ox, oy + n - 1, ox + n, oy + n}, outerDark);
  canvas.FillRect(platform::Rect{ox + n - 1, oy, ox + n, oy + n}, outerDark);
  canvas.FillRect(platform::Rect{ox + 1, oy + n - 2, ox + n - 1, oy + n - 1}, innerDark);
  canvas.FillRect(platform::Rect{ox + n - 2, oy + 1, ox + n - 1, oy + n - 1}, innerDark);
  canvas.FillRect(platform::Rect{ox, oy, ox + n - 1, oy + 1}, outerLit);
  canvas.FillRect(platform::Rect{ox, oy, ox + 1, oy + n - 1}, outerLit);
  canvas.FillRect(platform::Rect{ox + 1, oy + 1, ox + n - 2, oy + 2}, innerLit);
  canvas.FillRect(platform::Rect{ox + 1, oy + 1, ox + 2, oy + n - 2}, innerLit);
}

// A dotted rectangle just inside the edge: the button has the focus.
void DrawFocus(platform::Canvas& canvas, int32_t ox, int32_t oy) {
  const int32_t lo = 3, hi = ToolDlg::kButtonSize - 4;
  for (int32_t i = lo; i <= hi; i += 2) {
    canvas.SetPixel(ox + i, oy + lo, kBlack);
    canvas.SetPixel(ox + i, oy + hi, kBlack);
    canvas.SetPixel(ox + lo, oy + i, kBlack);
    canvas.SetPixel(ox + hi, oy + i, kBlack);
  }
}

}  // namespace

platform::Bitmap BuiltInButtonStrip() {
  platform::Bitmap strip;
  if (!strip.Create(kStripWidth, kStripHeight, 32)) {
    if (CrErrorSet()) CrClearError();
    return strip;
  }
  platform::Canvas canvas(strip);
  for (int32_t tool = 0; tool < ToolDlg::kButtons; ++tool) {
    const int32_t ox = tool * ToolDlg::kButtonSize;
    const uint32_t fill = tool == 3 ? kSkin : kGlass;
    // Row 0 up, row 1 down (sunken, the picture one pixel right and down), row 2 focus,
    // row 3 disabled (the picture engraved in grey).
    DrawEdge(canvas, ox, 0, false);
    DrawPicture(canvas, tool, ox, 0, kInk, fill);
    DrawEdge(canvas, ox, 32, true);
    DrawPicture(canvas, tool, ox + 1, 33, kInk, fill);
    DrawEdge(canvas, ox, 64, false);
    DrawPicture(canvas, tool, ox, 64, kInk, fill);
    DrawFocus(canvas, ox, 64);
    DrawEdge(canvas, ox, 96, false);
    DrawPicture(canvas, tool, ox + 1, 97, kWhite, kFace);
    DrawPicture(canvas, tool, ox, 96, kShadow, kFace);
  }
  for (int32_t y = 0; y < kStripHeight; ++y) {
    uint8_t* row = strip.Row(y);
    for (int32_t x = 0; x < kStripWidth; ++x) row[4 * x + 3] = 255;
  }
  return strip;
}

ToolDlg::~ToolDlg() = default;

int32_t ToolDlg::LastPushedButton() { return gLastPushed; }

bool ToolDlg::CreateToolWindow(ToolDlgHost& parent, ViewerUi& ui, const std::string& bitmapPath) {
  parent_ = &parent;
  if (!LoadStrip(bitmapPath, strip_)) strip_ = BuiltInButtonStrip();
  frame_ = ui.CreateToolWindow(*this, strip_, parent.ToolWindowTitle());
  return frame_ != nullptr;
}

platform::Rect ToolDlg::PlacementFor(const platform::Rect& mainWindow) const {
  int32_t extraWidth = 0;
  int32_t extraHeight = 0;
  if (frame_) frame_->FrameExtra(&extraWidth, &extraHeight);
  const int32_t width = extraWidth + kClientWidth;
  const int32_t height = extraHeight + kClientHeight;
  // A main window saved at the far end of the coordinates keeps its tool window within
  // them: the edges stop at the last coordinate rather than wrap round.
  auto limited = [](int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  return platform::Rect{mainWindow.left, limited(int64_t{mainWindow.top} - height),
                        limited(int64_t{mainWindow.left} + width), mainWindow.top};
}

void ToolDlg::Show(bool show) {
  visible_ = show;
  if (!frame_) return;
  if (parent_) frame_->Place(PlacementFor(parent_->HostScreenRect()));
  frame_->SetVisible(show);
}

void ToolDlg::MoveBy(int32_t dx, int32_t dy) {
  if (frame_) frame_->MoveBy(dx, dy);
}

void ToolDlg::OnLButtonDown(int32_t x, int32_t y) {
  lastX_ = x;
  lastY_ = y;
  dragging_ = true;
  if (parent_) parent_->SuspendTimers(true);
}

void ToolDlg::OnMouseMove(int32_t x, int32_t y) {
  if (!dragging_) return;
  const int32_t dx = x - lastX_;
  const int32_t dy = y - lastY_;
  lastX_ = x;
  lastY_ = y;
  if (parent_) parent_->DragByMode(ViewerTool::kMove, dx, dy);
}

void ToolDlg::OnLButtonUp() {
  if (!dragging_) return;
  dragging_ = false;
  if (parent_) parent_->SuspendTimers(false);
}

void ToolDlg::OnButtonDown(int32_t i, int32_t x, int32_t y) {
  if (i < 0 || i >= kButtons) return;
  lastX_ = x;
  lastY_ = y;
  buttonDragging_ = i;
  if (!parent_) return;
  parent_->SetToolMode(ToolOfButton(i));
  parent_->SuspendTimers(true);
}

void ToolDlg::OnButtonMove(int32_t i, int32_t x, int32_t y) {
  if (i < 0 || i != buttonDragging_) return;
  const int32_t dx = x - lastX_;
  const int32_t dy = y - lastY_;
  lastX_ = x;
  lastY_ = y;
  if (frame_) frame_->RedrawButtons();
  if (parent_) parent_->DragByMode(ToolOfButton(i), dx, dy);
}

void ToolDlg::OnButtonUp(int32_t i) {
  if (i < 0 || i != buttonDragging_) return;
  buttonDragging_ = -1;
  if (parent_) parent_->SuspendTimers(false);
}

bool ToolDlg::DrawButtonPushed(int32_t i) {
  if (!parent_ || i < 0 || i >= kButtons || parent_->ToolMode() != ToolOfButton(i)) return false;
  gLastPushed = i;
  return true;
}

void ToolDlg::OnContextMenu(int32_t x, int32_t y) {
  if (parent_) parent_->OnContextMenu(x, y);
}

void ToolDlg::OnClose() {
  visible_ = false;
  if (frame_) frame_->SetVisible(false);
}

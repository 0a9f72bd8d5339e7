/*
 * Tests the viewer's tool window: where its button pictures come from, where it sits and when it
 * shows, and how presses and drags on it act on the main window. The strip holds one column of 32
 * x 32 pixels per button and one row per button state, and the helpers build .bmp files in memory
 * and read pixels back for comparison. A fixture test first plants or edits the work's files, then
 * starts the viewer, calls the handlers directly and reads the outcome from the recorded window,
 * timers and ui. Start-up reads the files, so they must be in place before it, and a test that
 * starts again calls Close first. The tool window is visible after a first start, so the first
 * command 40002 hides it.
 */
#include "viewer/ToolDlg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "tests/viewer/MainWindowTestSupport.h"
#include "viewer/ViewerDlg.h"

namespace {

using viewertest::MainWindowTest;
using viewertest::ReadFile;
using viewertest::SamePicture;
using viewertest::WriteFile;

// Appends the low 16 bits, low byte first as .bmp headers need, and drops anything above them.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x12345678 is appended as 78 56 34 12.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A .bmp file of width x height at 8 bits (palette of grey levels i) or 24 bits; pixel(x, y)
// (y from the top) gives the palette index or 0x00RRGGBB.
std::string BmpFile(int32_t width, int32_t height, int32_t bits,
                    const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  // Rows are padded to a multiple of four bytes: 159 pixels at 24 bits are 477 bytes and take 480,
  // the same as 160 pixels.
  const int32_t rowBytes = ((width * bits + 31) / 32) * 4;
  const uint32_t colours = bits == 8 ? 256 : 0;
  // Pixel data follows the 14-byte file header, the 40-byte information header and the palette, so
  // it starts at byte 54 for 24 bits and at 54 + 1024 = 1078 for 8 bits.
  const uint32_t offset = 14 + 40 + colours * 4;
  std::string s = "BM";
  Put32(s, offset + static_cast<uint32_t>(rowBytes * height));
  Put32(s, 0);
  Put32(s, offset);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(width));
  // A positive height means that rows are stored from the bottom up, which is why the pixel loop
  // below runs from height - 1 down to 0.
  Put32(s, static_cast<uint32_t>(height));
  Put16(s, 1);
  Put16(s, static_cast<uint32_t>(bits));
  // The remaining header fields stay zero: no compression, and a colour count of zero, which
  // stands for the full 256 entries at 8 bits.
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  // Entry i has blue 255 - i, green i and red i / 2, so a reader that swaps channels gives a
  // different colour. Entry 30 is blue 225, green 30, red 15.
  for (uint32_t i = 0; i < colours; ++i) Put32(s, (255 - i) | (i << 8) | ((i / 2) << 16));
  for (int32_t y = height - 1; y >= 0; --y) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = pixel(x, y);
      if (bits == 8) {
        row += static_cast<char>(p);
      } else {
        row += static_cast<char>(p & 0xFF);
        row += static_cast<char>((p >> 8) & 0xFF);
        row += static_cast<char>((p >> 16) & 0xFF);
      }
    }
    row.resize(static_cast<std::size_t>(rowBytes), '\0');
    s += row;
  }
  return s;
}

// B, G, R, A of a 32-bit bitmap's pixel, y from the top.
uint32_t PixelAt(const platform::Bitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Row(y) + 4 * x;
  // The result reads as 0xAARRGGBB. Alpha is widened before the shift because a byte promotes to
  // int, where 255 << 24 does not fit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The pixels of tile (column, row) of a strip.
std::vector<uint32_t> Tile(const platform::Bitmap& strip, int32_t column, int32_t row) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) pixels.push_back(PixelAt(strip, 32 * column + x, 32 * row + y));
  return pixels;
}

TEST(BuiltInButtonStripTest, FivePicturesInFourStates) {
  const platform::Bitmap strip = BuiltInButtonStrip();
  ASSERT_EQ(strip.Width(), 160);
  ASSERT_EQ(strip.Height(), 128);
  ASSERT_EQ(strip.BitsPerPixel(), 32);
  // Every pixel must be opaque; the comparisons further down use whole pixels, alpha included.
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 160; ++x) ASSERT_EQ(PixelAt(strip, x, y) >> 24, 255u) << x << "," << y;
  for (int32_t c = 0; c < 5; ++c) {
    SCOPED_TRACE(c);
    // Every picture differs from the others, and every state of it from the others.
    for (int32_t other = 0; other < c; ++other) EXPECT_NE(Tile(strip, c, 0), Tile(strip, other, 0));
    std::set<std::vector<uint32_t>> states;
    // The set drops equal tiles, so a size of four proves that no two states look alike.
    for (int32_t r = 0; r < 4; ++r) states.insert(Tile(strip, c, r));
    EXPECT_EQ(states.size(), 4u);
    // Up: lit top-left corner; down: dark top-left, lit bottom-right.
    EXPECT_EQ(PixelAt(strip, 32 * c, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(PixelAt(strip, 32 * c + 31, 31) & 0xFFFFFF, 0u);
    EXPECT_EQ(PixelAt(strip, 32 * c, 32) & 0xFFFFFF, 0u);
    EXPECT_EQ(PixelAt(strip, 32 * c + 31, 63) & 0xFFFFFF, 0xFFFFFFu);
    // The pushed face is the up face's picture one pixel right and down.
    int32_t same = 0, inked = 0;
    // The window of 4 to 26 stays clear of the bevelled edges, and its shifted counterpart, 5 to
    // 27, still lies inside the tile. Pixels in the face colour 0xC0C0C0 are skipped, because
    // matching background would say nothing about the picture.
    for (int32_t y = 4; y < 27; ++y)
      for (int32_t x = 4; x < 27; ++x) {
        const uint32_t up = PixelAt(strip, 32 * c + x, y);
        if ((up & 0xFFFFFF) != 0xC0C0C0) {
          ++inked;
          same += up == PixelAt(strip, 32 * c + x + 1, 32 + y + 1);
        }
      }
    EXPECT_GT(inked, 40) << "a picture is drawn";
    // Equal counts mean that each inked pixel was found again at its shifted place in the second
    // row.
    EXPECT_EQ(same, inked);
    // Disabled: only greys.
    for (uint32_t p : Tile(strip, c, 3)) {
      const uint32_t b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
      ASSERT_TRUE(b == g && g == r) << std::hex << p;
    }
  }
}

// Adds nothing to the main window fixture; it gives these tests a suite name of their own.
class ToolDlgTest : public MainWindowTest {};

TEST_F(ToolDlgTest, ButtonPictureComesFromTheWorksFile) {
  // The demo's def.txt asks for its button.bmp.
  WriteFile(content + "/button.bmp", BmpFile(160, 128, 24, [](int32_t x, int32_t y) {
              return static_cast<uint32_t>((x << 16) | (y << 8) | 0x33);
            }));
  ASSERT_TRUE(StartPre());
  EXPECT_EQ(ui.stripWidth, 160);
  EXPECT_EQ(ui.stripHeight, 128);
  EXPECT_EQ(ui.stripBits, 32);
  const platform::Bitmap& strip = dialog->GetToolDlg()->Strip();
  EXPECT_EQ(PixelAt(strip, 0, 0), 0xFF000033u);
  EXPECT_EQ(PixelAt(strip, 159, 127), 0xFF9F7F33u);
  EXPECT_EQ(PixelAt(strip, 100, 20), 0xFF641433u);
}

TEST_F(ToolDlgTest, PaletteAndLargerPicturesAreCutTo32Bits) {
  // 8 bits per pixel, 200 x 150: the top-left 160 x 128 are taken.
  WriteFile(content + "/BUTTON.BMP",
            BmpFile(200, 150, 8, [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + y) & 0xFF); }));
  // Only the upper-case name is left, so the picture is found only if the lookup ignores case.
  std::remove((content + "/button.bmp").c_str());
  ASSERT_TRUE(StartPre());
  const platform::Bitmap& strip = dialog->GetToolDlg()->Strip();
  ASSERT_EQ(strip.Width(), 160);
  ASSERT_EQ(strip.Height(), 128);
  // The last point wraps: 159 + 127 = 286, and 286 & 0xFF = 30, the same palette entry as (10,
  // 20). Because the file is stored bottom up, taking the top 128 of 150 rows means passing over
  // the first 22 stored ones.
  for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {10, 20}, {159, 127}}) {
    const uint32_t i = static_cast<uint32_t>((x + y) & 0xFF);
    EXPECT_EQ(PixelAt(strip, x, y), (255 - i) | (i << 8) | ((i / 2) << 16) | 0xFF000000u) << x << "," << y;
  }
}

TEST_F(ToolDlgTest, BadButtonPictureFallsBackSilently) {
  const platform::Bitmap builtIn = BuiltInButtonStrip();
  const std::string good = BmpFile(160, 128, 24, [](int32_t, int32_t) { return 0x123456u; });
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
  };
  // The complete file has 54 + 480 * 128 = 61494 bytes. Cutting at 600 leaves both headers and
  // little more than one row; cutting at 20 ends inside the information header. The 159-wide file
  // is as long as a 160-wide one because of row padding, so only its width field gives it away.
  const Case cases[] = {
      {"missing", ""},
      {"not a bitmap", "this is no picture at all"},
      {"cut short", good.substr(0, 600)},
      {"header only", good.substr(0, 20)},
      {"too small", BmpFile(16, 16, 24, [](int32_t, int32_t) { return 0xFFFFFFu; })},
      {"too narrow", BmpFile(159, 128, 24, [](int32_t, int32_t) { return 0xFFFFFFu; })},
      {"too low", BmpFile(160, 127, 8, [](int32_t, int32_t) { return 1u; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((content + "/button.bmp").c_str());
    if (!c.bytes.empty()) WriteFile(content + "/button.bmp", c.bytes);
    // Boxes from an earlier case must not count against this one.
    box.shown.clear();
    ASSERT_TRUE(StartPre());
    EXPECT_TRUE(box.shown.empty()) << box.shown.front().text;
    EXPECT_FALSE(CrErrorSet());
    EXPECT_TRUE(SamePicture(dialog->GetToolDlg()->Strip(), builtIn));
    Close();
  }
}

TEST_F(ToolDlgTest, ButtonImageOtherThanTrueUsesTheBuiltInFaces) {
  // The value is matched with its case: TRUE in capitals does not select the picture file.
  EditDef({{"ButtonImage", "TRUE"}});
  ASSERT_TRUE(StartPre());
  EXPECT_TRUE(SamePicture(dialog->GetToolDlg()->Strip(), BuiltInButtonStrip()));
}

// Without saved settings the tool window shows from the start: a new user finds the
// modes there.
TEST_F(ToolDlgTest, ShownAtTheFirstStartOnTheMainWindowsTopEdge) {
  ASSERT_TRUE(StartPre());
  ToolDlg* tool = dialog->GetToolDlg();
  ASSERT_NE(tool, nullptr);
  ASSERT_NE(ui.toolWindow, nullptr);
  EXPECT_TRUE(tool->IsVisible());
  EXPECT_TRUE(ui.toolWindow->visible);
  dialog->OnCommand(40002);
  EXPECT_FALSE(tool->IsVisible());
  EXPECT_FALSE(ui.toolWindow->visible);
  dialog->OnCommand(40002);
  EXPECT_TRUE(tool->IsVisible());
  EXPECT_TRUE(ui.toolWindow->visible);
  // The recording frame adds 6 x 25 to the client area of 172 x 36.
  const platform::Rect main = window.GetScreenRect();
  EXPECT_EQ(ui.toolWindow->rect.left, main.left);
  // The window stands on the main window's top edge, left sides aligned: 36 + 25 = 61 high and 172
  // + 6 = 178 wide.
  EXPECT_EQ(ui.toolWindow->rect.top, main.top - 61);
  EXPECT_EQ(ui.toolWindow->rect.right, main.left + 178);
  EXPECT_EQ(ui.toolWindow->rect.bottom, main.top);
  window.MoveTo(400, 300);
  // Two toggles, hide and then show, since it is the show that places the window.
  dialog->OnCommand(40002);
  dialog->OnCommand(40002);
  EXPECT_EQ(ui.toolWindow->rect.left, 400) << "placed again on every show";
  EXPECT_EQ(ui.toolWindow->rect.bottom, 300);
  // Closing it hides it.
  tool->OnClose();
  EXPECT_FALSE(tool->IsVisible());
  EXPECT_FALSE(ui.toolWindow->visible);
}

TEST_F(ToolDlgTest, VisibilityIsSavedAndShownAtTheNextStart) {
  // Unlike StartPre, this start reads the saved settings and Close writes them, so each toggle
  // carries over to the next start.
  ASSERT_TRUE(StartWork());
  EXPECT_TRUE(dialog->GetToolDlg()->IsVisible()) << "nothing saved yet";
  dialog->OnCommand(40002);
  Close();
  ASSERT_TRUE(StartWork());
  EXPECT_FALSE(dialog->GetToolDlg()->IsVisible());
  EXPECT_FALSE(ui.toolWindow->visible);
  dialog->OnCommand(40002);
  Close();
  ASSERT_TRUE(StartWork());
  EXPECT_TRUE(dialog->GetToolDlg()->IsVisible());
  EXPECT_TRUE(ui.toolWindow->visible);
  EXPECT_EQ(ui.toolWindow->rect.bottom, window.GetScreenRect().top);
}

// The title bar names the work, or the program when the work has no name.
TEST_F(ToolDlgTest, TheTitleIsTheWorksName) {
  const struct {
    const char* name;
    const char* title;
  } cases[] = {{"デモ人形 そらちゃん", "デモ人形 そらちゃん"}, {"", "Quorvelビューワー"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditDef({{"Name", c.name}});
    ASSERT_TRUE(StartPre());
    EXPECT_EQ(ui.toolTitle, c.title);
    Close();
  }
}

TEST_F(ToolDlgTest, DragOnTheToolWindowMovesBothWindows) {
  ASSERT_TRUE(StartPre());
  // This hides the window, which is visible after the start; its rectangle must still follow the
  // main window during the drag.
  dialog->OnCommand(40002);
  // A mode other than moving, so that the last check can tell whether the drag changed it.
  dialog->SetToolMode(ViewerTool::kRotate);
  ToolDlg* tool = dialog->GetToolDlg();
  const platform::Rect main = window.GetScreenRect();
  tool->OnLButtonDown(50, 50);
  // Both timers must be off while the button is held and set again on release.
  EXPECT_FALSE(timers.IsSet(2));
  EXPECT_FALSE(timers.IsSet(16));
  tool->OnMouseMove(70, 40);
  EXPECT_EQ(window.GetScreenRect().left, main.left + 20);
  EXPECT_EQ(window.GetScreenRect().top, main.top - 10);
  EXPECT_EQ(ui.toolWindow->rect.bottom, window.GetScreenRect().top);
  EXPECT_EQ(ui.toolWindow->rect.left, window.GetScreenRect().left);
  tool->OnLButtonUp();
  EXPECT_TRUE(timers.IsSet(2));
  EXPECT_TRUE(timers.IsSet(16));
  EXPECT_EQ(dialog->ToolMode(), ViewerTool::kRotate) << "moving by the tool window keeps the mode";
}

TEST_F(ToolDlgTest, ButtonsChooseTheModeAndDragInIt) {
  ASSERT_TRUE(StartPre());
  ToolDlg* tool = dialog->GetToolDlg();
  const double distance = dialog->Live().distance;
  tool->OnButtonDown(4, 10, 10);
  EXPECT_EQ(dialog->ToolMode(), ViewerTool::kZoom);
  EXPECT_FALSE(timers.IsSet(16));
  EXPECT_GT(ui.toolWindow->redraws, 0);
  tool->OnButtonMove(4, 10, 110);
  // Dragging 100 pixels down adds 1.0 to the distance, or 0.01 a pixel.
  EXPECT_NEAR(dialog->Live().distance, distance + 1.0, 1e-12);
  tool->OnButtonUp(4);
  EXPECT_TRUE(timers.IsSet(16));

  EXPECT_TRUE(tool->DrawButtonPushed(4));
  EXPECT_EQ(ToolDlg::LastPushedButton(), 4);
  // Asking about a button that is not pushed leaves the remembered one alone, so it stays 4.
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(tool->DrawButtonPushed(i));
  EXPECT_EQ(ToolDlg::LastPushedButton(), 4);

  // The rotate button, then a drag on the model rotates it; the button stays pushed.
  tool->OnButtonDown(2, 0, 0);
  tool->OnButtonUp(2);
  EXPECT_TRUE(tool->DrawButtonPushed(2));
  EXPECT_EQ(ToolDlg::LastPushedButton(), 2);
  const double angle = dialog->Live().angles[0];
  dialog->OnLButtonDown(100, 100);
  dialog->OnMouseMove(124, 100);
  dialog->OnLButtonUp();
  // Compared exactly, so the drag code must use this same 3.1415 and not a more precise pi: 24
  // pixels to the right turn the model by -0.31415.
  EXPECT_EQ(dialog->Live().angles[0], angle - 24 * 3.1415 / 240);
  EXPECT_TRUE(tool->DrawButtonPushed(2));
  EXPECT_FALSE(tool->DrawButtonPushed(4));
}

TEST_F(ToolDlgTest, ResizeButtonStopsAtTheMinimum) {
  ASSERT_TRUE(StartPre());
  ToolDlg* tool = dialog->GetToolDlg();
  tool->OnButtonDown(1, 500, 500);
  // The pointer goes 500 left and 100 down; the width stops at the minimum and the height ends at
  // 500, the value the ignored move below must leave unchanged.
  tool->OnButtonMove(1, 0, 600);
  tool->OnButtonUp(1);
  EXPECT_EQ(dialog->Live().clientWidth, ViewerDlg::kMinTrackSize);
  EXPECT_EQ(dialog->Live().clientHeight, 500);
  // A move of another button than the one pressed does nothing.
  tool->OnButtonDown(3, 0, 0);
  tool->OnButtonMove(4, 0, 100);
  tool->OnButtonUp(3);
  EXPECT_EQ(dialog->Live().clientHeight, 500);
}

TEST_F(ToolDlgTest, ContextMenuIsTheMainWindows) {
  ASSERT_TRUE(StartPre());
  // The scripted menu choice; it must reach the main dialog as if its own menu had been used.
  ui.answers = {20002};
  dialog->GetToolDlg()->OnContextMenu(20, 30);
  ASSERT_EQ(ui.menus.size(), 1u);
  EXPECT_EQ(ui.menus[0].size(), dialog->BuildContextMenu().size());
  EXPECT_EQ(dialog->Live().rotationCommand, 20002);
}

TEST_F(ToolDlgTest, WithoutAToolWindowTheMainWindowWorksAlone) {
  ui.makeToolWindow = false;
  ASSERT_TRUE(StartPre());
  ToolDlg* tool = dialog->GetToolDlg();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->Frame(), nullptr);
  // Visibility is a flag of the dialog object, so it toggles even when there is no window behind
  // it.
  EXPECT_TRUE(tool->IsVisible());
  dialog->OnCommand(40002);
  EXPECT_FALSE(tool->IsVisible());
  const platform::Rect main = window.GetScreenRect();
  // With no tool window to carry along, the main window must still move by the full offset.
  dialog->DragByMode(ViewerTool::kMove, 5, 6);
  EXPECT_EQ(window.GetScreenRect().left, main.left + 5);
  EXPECT_EQ(window.GetScreenRect().top, main.top + 6);
}

}  // namespace

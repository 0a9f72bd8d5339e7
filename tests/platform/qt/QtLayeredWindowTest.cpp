// The layered window on a real X server without a window manager or compositor: only
// the frame's visible pixels show, the root colour everywhere else, no frame or title
// bar, and clicks on transparent pixels reach the window below. Judged by the server's
// own pixels, as a screenshot shows them.
#include "platform/qt/QtLayeredWindow.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPalette>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "tests/platform/qt/XvfbSession.h"
#include "viewer/FrameOutput.h"

namespace {

using xtest::kRootColour;

constexpr int kLeft = 200, kTop = 150, kWidth = 120, kHeight = 100;

void Fill(platform::Bitmap& frame, int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = frame.Row(y) + 4 * x;
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = a;
    }
  }
}

// An opaque red disc of radius 40 round (60, 50) on transparent pixels, and in the
// bottom-left corner a strip of half-covering blue (premultiplied).
platform::Bitmap DiscFrame() {
  platform::Bitmap frame;
  EXPECT_TRUE(frame.Create(kWidth, kHeight, 32));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double dx = x + 0.5 - 60, dy = y + 0.5 - 50;
      if (dx * dx + dy * dy <= 40.0 * 40.0) Fill(frame, x, y, x + 1, y + 1, 0, 0, 255, 255);
    }
  }
  Fill(frame, 0, 95, 20, 100, 128, 0, 0, 128);
  return frame;
}

class ClickRecorder : public platform::QtLayeredWindow {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class PlainWindow : public QWidget {
 public:
  PlainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    setPalette(palette);
    setAutoFillBackground(true);
  }
  int presses = 0;
  QPoint last;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    last = event->position().toPoint();
  }
};

class QtLayeredWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!xtest::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    session_ = std::make_unique<xtest::XvfbSession>();
    if (!session_->ok()) GTEST_SKIP() << "Xvfb did not start";
  }
  void TearDown() override { session_.reset(); }

  std::unique_ptr<xtest::XvfbSession> session_;
};

// Without X11 (Qt's off-screen platform here) the window's mask is the same set of
// pixels: every pixel whose alpha is not 0, exactly, however the runs were merged.
TEST(QtLayeredWindowMaskTest, WithoutX11TheMaskIsExactlyThePixelsWithAlpha) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_platform";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  platform::QtLayeredWindow window;

  platform::Bitmap frame = DiscFrame();
  Fill(frame, 100, 0, 101, 3, 1, 1, 1, 1);  // a thin line of faint pixels
  ASSERT_TRUE(window.UpdateLayered(frame, platform::LayeredBlend::kPerPixelAlpha));
  QRegion expected;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (frame.Row(y)[4 * x + 3] != 0) expected += QRect(x, y, 1, 1);
    }
  }
  EXPECT_EQ(window.mask(), expected);
  EXPECT_TRUE(window.mask().contains(QPoint(60, 50)));
  EXPECT_FALSE(window.mask().contains(QPoint(1, 1)));
  EXPECT_EQ(window.size(), QSize(kWidth, kHeight));

  ASSERT_TRUE(window.UpdateLayered(frame, platform::LayeredBlend::kOpaque));
  EXPECT_EQ(window.mask(), QRegion(0, 0, kWidth, kHeight));

  // Nothing visible: Qt has no empty mask (that means none), so one pixel is kept, and
  // that pixel is transparent.
  platform::Bitmap clear;
  ASSERT_TRUE(clear.Create(30, 20, 32));
  ASSERT_TRUE(window.UpdateLayered(clear, platform::LayeredBlend::kPerPixelAlpha));
  EXPECT_EQ(window.mask(), QRegion(0, 0, 1, 1));
  EXPECT_EQ(window.size(), QSize(30, 20));

  // Widths that are not a multiple of the pixels looked at together, with runs of every
  // kind up to the right edge: clear, faint, opaque and mixed stretches.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (const int width : {1, 3, 4, 5, 9, 37}) {
    platform::Bitmap mixed;
    ASSERT_TRUE(mixed.Create(width, 16, 32));
    QRegion visible;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < width;) {
        const int length = 1 + static_cast<int>(next() % 7);
        const uint32_t kind = next() % 4;
        for (int i = x; i < std::min(x + length, width); ++i) {
          const uint8_t alpha = kind == 0   ? 0
                                : kind == 1 ? 1
                                : kind == 2 ? 255
                                            : static_cast<uint8_t>(next() % 2 * 255);
          Fill(mixed, i, y, i + 1, y + 1, alpha, 0, 0, alpha);
          if (alpha != 0) visible += QRect(i, y, 1, 1);
        }
        x += length;
      }
    }
    ASSERT_TRUE(window.UpdateLayered(mixed, platform::LayeredBlend::kPerPixelAlpha));
    EXPECT_EQ(window.mask(), visible.isEmpty() ? QRegion(0, 0, 1, 1) : visible) << "width " << width;
  }
}

TEST_F(QtLayeredWindowTest, OnlyTheFramesVisiblePixelsShowOverTheRoot) {
  ClickRecorder window;
  ASSERT_TRUE(window.UpdateLayered(DiscFrame(), platform::LayeredBlend::kPerPixelAlpha));
  window.MoveTo(kLeft, kTop);
  window.Show();
  window.Raise();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0xFF0000u; }));
  session_->SaveScreenshot("layered-disc");

  const platform::ScreenRect rect = window.GetScreenRect();
  EXPECT_EQ(rect.left, kLeft);
  EXPECT_EQ(rect.top, kTop);
  EXPECT_EQ(rect.Width(), kWidth);
  EXPECT_EQ(rect.Height(), kHeight);
  EXPECT_TRUE(window.IsVisible());

  struct Probe {
    int x, y;
    uint32_t colour;
    const char* what;
  };
  const Probe probes[] = {
      {kLeft + 60, kTop + 50, 0xFF0000, "the disc's centre"},
      {kLeft + 60, kTop + 11, 0xFF0000, "just inside the disc's top"},
      {kLeft + 60, kTop + 8, kRootColour, "just above the disc"},
      {kLeft + 1, kTop + 1, kRootColour, "the window's transparent top-left corner"},
      {kLeft + kWidth - 2, kTop + 1, kRootColour, "its top-right corner"},
      {kLeft + kWidth - 2, kTop + kHeight - 2, kRootColour, "its bottom-right corner"},
      {kLeft + 5, kTop + 97, 0x000080, "the half-covering strip, shown with its premultiplied colour"},
      {kLeft + 60, kTop - 3, kRootColour, "where a title bar would be"},
      {kLeft - 2, kTop + 50, kRootColour, "where a left frame would be"},
      {50, 50, kRootColour, "far outside"},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(session_->PixelAt(p.x, p.y), p.colour) << p.what << std::hex << " got " << session_->PixelAt(p.x, p.y);
  }
}

TEST_F(QtLayeredWindowTest, OpaqueFramesShowTheWholeRectangleAndEmptyFramesNothing) {
  platform::QtLayeredWindow window;
  platform::Bitmap dark = DiscFrame();
  Fill(dark, 0, 0, 10, 10, 0, 0, 0, 0);  // transparent, but drawn opaque: black
  ASSERT_TRUE(window.UpdateLayered(dark, platform::LayeredBlend::kOpaque));
  window.MoveTo(kLeft, kTop);
  window.Show();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 1, kTop + 1) == 0x000000u; }));
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop + 50), 0xFF0000u);
  EXPECT_EQ(session_->PixelAt(kLeft + kWidth - 1, kTop + kHeight - 1), 0x000000u);
  EXPECT_EQ(session_->PixelAt(kLeft + kWidth, kTop + kHeight), kRootColour);

  // A frame without a visible pixel: nothing of the window shows.
  platform::Bitmap clear;
  ASSERT_TRUE(clear.Create(kWidth, kHeight, 32));
  ASSERT_TRUE(window.UpdateLayered(clear, platform::LayeredBlend::kPerPixelAlpha));
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == kRootColour; }));
  EXPECT_EQ(session_->PixelAt(kLeft + 1, kTop + 1), kRootColour);

  // A frame of another size resizes the window, keeping its top-left corner.
  platform::Bitmap small;
  ASSERT_TRUE(small.Create(60, 40, 32));
  Fill(small, 0, 0, 60, 40, 0, 255, 0, 255);
  ASSERT_TRUE(window.UpdateLayered(small, platform::LayeredBlend::kPerPixelAlpha));
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 59, kTop + 39) == 0x00FF00u; }));
  EXPECT_EQ(session_->PixelAt(kLeft, kTop), 0x00FF00u);
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop + 20), kRootColour);
  EXPECT_EQ(session_->PixelAt(kLeft + 30, kTop + 40), kRootColour);
  EXPECT_EQ(window.GetScreenRect().Width(), 60);
  EXPECT_EQ(window.GetScreenRect().left, kLeft);
  session_->SaveScreenshot("layered-small");

  // Frames the window cannot take: another depth, none, and one wider than an X window
  // can be.
  platform::Bitmap rgb;
  ASSERT_TRUE(rgb.Create(8, 8, 24));
  EXPECT_FALSE(window.UpdateLayered(rgb, platform::LayeredBlend::kPerPixelAlpha));
  EXPECT_FALSE(window.UpdateLayered(platform::Bitmap(), platform::LayeredBlend::kPerPixelAlpha));
  platform::Bitmap wide;
  ASSERT_TRUE(wide.Create(32768, 1, 32));
  EXPECT_FALSE(window.UpdateLayered(wide, platform::LayeredBlend::kOpaque));
  EXPECT_EQ(window.GetScreenRect().Width(), 60);
  EXPECT_EQ(session_->PixelAt(kLeft + 30, kTop + 20), 0x00FF00u);
}

TEST_F(QtLayeredWindowTest, AShapeTooLargeForOneRequestIsSentInParts) {
  // A checkerboard of 2048 x 2048 pixels has 2,097,152 one-pixel runs, sent in many
  // requests. The window's bottom rows, whose runs go last, are placed on the screen.
  constexpr int kSide = 2048;
  platform::Bitmap frame;
  ASSERT_TRUE(frame.Create(kSide, kSide, 32));
  for (int y = 0; y < kSide; ++y) {
    uint8_t* row = frame.Row(y);
    for (int x = (y & 1); x < kSide; x += 2) {
      row[4 * x + 2] = 255;
      row[4 * x + 3] = 255;
    }
  }
  platform::QtLayeredWindow window;
  ASSERT_TRUE(window.UpdateLayered(frame, platform::LayeredBlend::kPerPixelAlpha));
  const int top = xtest::kScreenHeight - kSide;
  window.MoveTo(0, top);
  window.Show();
  // Screen row 479 is the frame's last row, 2047: odd, so its odd columns are red.
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(1, 479) == 0xFF0000u; }));
  EXPECT_EQ(session_->PixelAt(0, 479), kRootColour);
  EXPECT_EQ(session_->PixelAt(2, 479), kRootColour);
  EXPECT_EQ(session_->PixelAt(0, 478), 0xFF0000u);
  // Screen row 0 is the frame's row 1568, which the first request shapes: even columns.
  EXPECT_EQ(session_->PixelAt(0, 0), 0xFF0000u);
  EXPECT_EQ(session_->PixelAt(1, 0), kRootColour);
  // The connection survived: the window still takes frames.
  platform::Bitmap small;
  ASSERT_TRUE(small.Create(8, 8, 32));
  Fill(small, 0, 0, 8, 8, 255, 0, 0, 255);
  ASSERT_TRUE(window.UpdateLayered(small, platform::LayeredBlend::kPerPixelAlpha));
  window.MoveTo(10, 10);
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(13, 13) == 0x0000FFu; }));
  EXPECT_EQ(session_->PixelAt(20, 20), kRootColour);
}

TEST_F(QtLayeredWindowTest, RaisingPutsTheWindowOnTopOnceWithoutKeepingItThere) {
  ClickRecorder window;
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ASSERT_TRUE(window.UpdateLayered(DiscFrame(), platform::LayeredBlend::kPerPixelAlpha));
  window.MoveTo(kLeft, kTop);
  window.Show();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0xFF0000u; }));
  PlainWindow other;
  other.setGeometry(150, 100, 300, 250);
  other.show();  // mapped later: on top
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0x00C800u; }));
  window.Raise();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0xFF0000u; }));
  EXPECT_EQ(session_->PixelAt(kLeft + 5, kTop + 5), 0x00C800u);
  other.raise();  // not a topmost window: another one raised later covers it
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0x00C800u; }));
}

TEST_F(QtLayeredWindowTest, ClicksOnTransparentPixelsReachTheWindowBelow) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  PlainWindow below;
  below.setGeometry(150, 100, 300, 250);
  below.show();
  ClickRecorder window;
  ASSERT_TRUE(window.UpdateLayered(DiscFrame(), platform::LayeredBlend::kPerPixelAlpha));
  window.MoveTo(kLeft, kTop);
  window.Show();
  window.Raise();
  ASSERT_TRUE(session_->WaitUntil([&] {
    return session_->PixelAt(kLeft + 60, kTop + 50) == 0xFF0000u && session_->PixelAt(kLeft + 5, kTop + 5) == 0x00C800u;
  }));
  session_->SaveScreenshot("layered-over-window");

  // A transparent pixel of the layered window: the click goes to the window below.
  ASSERT_TRUE(
      xtest::RunTool("xdotool mousemove " + std::to_string(kLeft + 5) + " " + std::to_string(kTop + 5) + " click 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return below.presses == 1; }));
  EXPECT_EQ(below.last, QPoint(kLeft + 5 - 150, kTop + 5 - 100));
  EXPECT_EQ(window.presses, 0);

  // A pixel of the disc: the layered window takes the click.
  ASSERT_TRUE(
      xtest::RunTool("xdotool mousemove " + std::to_string(kLeft + 60) + " " + std::to_string(kTop + 50) + " click 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return window.presses == 1; }));
  EXPECT_EQ(below.presses, 1);
}

TEST_F(QtLayeredWindowTest, UnderACompositorTranslucentPixelsBlendOverWhatLiesBelow) {
  if (!xtest::HaveTool("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
  EXPECT_FALSE(platform::QtLayeredWindow::CompositorRunning());
  xtest::XClient compositor("xcompmgr");
  ASSERT_TRUE(session_->WaitUntil([] { return platform::QtLayeredWindow::CompositorRunning(); }));

  ClickRecorder window;
  ASSERT_TRUE(window.UpdateLayered(DiscFrame(), platform::LayeredBlend::kPerPixelAlpha));
  window.MoveTo(kLeft, kTop);
  window.Show();
  window.Raise();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0xFF0000u; }));
  // Premultiplied (B 128, A 128) over the root (R 48, G 80, B 160): each channel plus the
  // root's times 127 / 255: R 24, G 40, B 128 + 80 = 208.
  const uint32_t blended = 0x1828D0u;
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
      if (a - b > 2 || b - a > 2) return false;
    }
    return true;
  };
  ASSERT_TRUE(session_->WaitUntil([&] { return near(session_->PixelAt(kLeft + 5, kTop + 97), blended); }))
      << std::hex << session_->PixelAt(kLeft + 5, kTop + 97);
  session_->SaveScreenshot("layered-composited");
  EXPECT_EQ(session_->PixelAt(kLeft + 1, kTop + 1), kRootColour);
  EXPECT_EQ(session_->PixelAt(kLeft + kWidth - 2, kTop + kHeight - 2), kRootColour);
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop - 3), kRootColour);

  // The compositor shows the window's whole rectangle, so what the last frame showed and
  // the next one does not must go: a square far from the disc and the strip replaces them.
  platform::Bitmap moved;
  ASSERT_TRUE(moved.Create(kWidth, kHeight, 32));
  Fill(moved, 100, 5, 115, 20, 0, 255, 0, 255);
  ASSERT_TRUE(window.UpdateLayered(moved, platform::LayeredBlend::kPerPixelAlpha));
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 107, kTop + 12) == 0x00FF00u; }));
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop + 50), kRootColour);
  EXPECT_EQ(session_->PixelAt(kLeft + 5, kTop + 97), kRootColour);
  ASSERT_TRUE(window.UpdateLayered(DiscFrame(), platform::LayeredBlend::kPerPixelAlpha));
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 60, kTop + 50) == 0xFF0000u; }));
  EXPECT_EQ(session_->PixelAt(kLeft + 107, kTop + 12), kRootColour);

  // The window has its whole rectangle to draw in now, but clicks still pass through its
  // transparent pixels.
  if (!xtest::HaveTool("xdotool")) return;
  PlainWindow below;
  below.setGeometry(150, 100, 300, 250);
  below.show();
  window.Raise();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 5, kTop + 5) == 0x00C800u; }));
  ASSERT_TRUE(
      xtest::RunTool("xdotool mousemove " + std::to_string(kLeft + 5) + " " + std::to_string(kTop + 5) + " click 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return below.presses == 1; }));
  ASSERT_TRUE(
      xtest::RunTool("xdotool mousemove " + std::to_string(kLeft + 60) + " " + std::to_string(kTop + 50) + " click 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return window.presses == 1; }));
  EXPECT_EQ(below.presses, 1);
}

// The viewer's whole output path on the screen: a picture rendered on the green key
// becomes a frame, is premultiplied and shown; the key colour and nothing else vanishes.
// While resizing, the window shows its opaque resize look instead.
TEST_F(QtLayeredWindowTest, AGreenKeyedPictureShowsWithoutItsKeyAndResizesInItsOpaqueLook) {
  platform::Bitmap pass;
  ASSERT_TRUE(pass.Create(kWidth, kHeight, 24));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = pass.Row(y) + 3 * x;
      const bool square = x >= 30 && x < 90 && y >= 20 && y < 80;
      const bool hole = x >= 50 && x < 70 && y >= 40 && y < 60;
      const bool nearlyKey = square && y < 25;  // green 254: must stay
      p[0] = 0;
      p[1] = square && !hole ? (nearlyKey ? 254 : 0) : 255;
      p[2] = square && !hole && !nearlyKey ? 200 : 0;
    }
  }
  platform::Bitmap frame;
  ASSERT_TRUE(frame.Create(kWidth, kHeight, 32));
  ASSERT_TRUE(ConvertGreenKey(pass, frame));
  ASSERT_TRUE(Premultiply(frame));
  platform::QtLayeredWindow window;
  ASSERT_TRUE(ShowFrame(window, frame, false));
  window.MoveTo(kLeft, kTop);
  window.Show();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 35, kTop + 50) == 0xC80000u; }));
  session_->SaveScreenshot("green-key");
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop + 50), kRootColour);  // the hole
  EXPECT_EQ(session_->PixelAt(kLeft + 10, kTop + 10), kRootColour);  // the key around it
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop + 21), 0x00FE00u);    // nearly the key

  ASSERT_TRUE(ShowFrame(window, frame, true));
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(kLeft + 10, kTop + 10) == 0xFFFFFFu; }));
  session_->SaveScreenshot("resize-look");
  EXPECT_EQ(session_->PixelAt(kLeft + 60, kTop + 50), 0xFFFFFFu);  // the hole shows the paper
  EXPECT_EQ(session_->PixelAt(kLeft + 35, kTop + 50), 0xC80000u);
  EXPECT_EQ(session_->PixelAt(kLeft, kTop), 0xFFFFFFu);      // the dotted border: inverted
  EXPECT_EQ(session_->PixelAt(kLeft + 1, kTop), 0x000000u);  // and not
}

}  // namespace

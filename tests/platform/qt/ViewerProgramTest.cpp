// The viewer program on a private X server without window manager or compositor: what a
// person sees and what the mouse reaches. The program runs as its own process with the
// demo work, exactly as a user starts it.
#include <QMouseEvent>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "platform/qt/QtLayeredWindow.h"
#include "tests/platform/qt/ViewerProcess.h"
#include "tests/platform/qt/XvfbSession.h"
#include "viewer/DocHolder.h"

namespace {

#if defined(CR_VIEWER_PATH) && defined(CR_MKDEMO_PATH) && defined(CR_MKWORK_PATH)

using xtest::ViewerProcess;

class BelowWindow : public QWidget {
 public:
  BelowWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 200, 0));
    setPalette(palette);
    setAutoFillBackground(true);
  }
  int presses = 0;
  std::vector<QPoint> pressedAt;  // screen points

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    pressedAt.push_back(event->globalPosition().toPoint());
  }
};

class ViewerProgramTest : public xtest::DemoWorkTest {
 protected:
  // Waits until the window shows the character at (left, top): the middle of its rectangle
  // is no longer the colour that lay there before. At most 60 s: the program starts with
  // the sanitizers, beside other tests.
  bool WaitForModel(int left, int top, uint32_t under) {
    return session_->WaitUntil(
        [&] { return session_->PixelAt(left + xtest::kDemoWidth / 2, top + xtest::kDemoHeight / 2) != under; }, 2400);
  }
};

TEST_F(ViewerProgramTest, OnlyTheModelShowsOverTheRoot) {
  ViewerProcess viewer(CR_VIEWER_PATH, {"/pre", content_}, config_);
  ASSERT_TRUE(WaitForModel(xtest::kDemoLeft, xtest::kDemoTop, xtest::kRootColour));
  session_->SaveScreenshot("viewer-demo");
  // No frame, no title bar, nothing of the window's rectangle but the character: the
  // rectangle's edges and everything around it are the root's colour, but for the tool
  // window on its top edge, which a first start shows.
  ASSERT_TRUE(session_->WaitUntil([&] {
    return session_->PixelAt(xtest::kDemoLeft + 18, xtest::kDemoTop - xtest::kDemoToolHeight + 18) !=
           xtest::kRootColour;
  }));
  int model = 0;
  for (int y = 0; y < xtest::kScreenHeight; y += 4)
    for (int x = 0; x < xtest::kScreenWidth; x += 4) {
      const bool inside = x >= xtest::kDemoLeft && x < xtest::kDemoLeft + xtest::kDemoWidth && y >= xtest::kDemoTop &&
                          y < xtest::kDemoTop + xtest::kDemoHeight;
      const bool tool = x >= xtest::kDemoLeft && x < xtest::kDemoLeft + xtest::kDemoToolWidth &&
                        y >= xtest::kDemoTop - xtest::kDemoToolHeight && y < xtest::kDemoTop;
      const uint32_t pixel = session_->PixelAt(x, y);
      if (!inside && !tool)
        ASSERT_EQ(pixel, xtest::kRootColour) << x << "," << y;
      else
        model += pixel != xtest::kRootColour;
    }
  for (int x = xtest::kDemoLeft; x < xtest::kDemoLeft + xtest::kDemoWidth; x += 3) {
    EXPECT_EQ(session_->PixelAt(x, xtest::kDemoTop), xtest::kRootColour) << x;
    EXPECT_EQ(session_->PixelAt(x, xtest::kDemoTop + xtest::kDemoHeight - 1), xtest::kRootColour) << x;
  }
  // The character covers a good part of its window, not all of it.
  const int samples = (xtest::kDemoWidth / 4) * (xtest::kDemoHeight / 4);
  EXPECT_GT(model, samples / 20);
  EXPECT_LT(model, samples / 2);
  EXPECT_TRUE(viewer.Close());
}

TEST_F(ViewerProgramTest, ClicksOnTransparentPixelsReachTheWindowBelow) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  BelowWindow below;
  below.setGeometry(0, 0, xtest::kScreenWidth, xtest::kScreenHeight);
  below.show();
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(5, 5) == 0x00C800u; }));
  ViewerProcess viewer(CR_VIEWER_PATH, {"/pre", content_}, config_);
  ASSERT_TRUE(WaitForModel(xtest::kDemoLeft, xtest::kDemoTop, 0x00C800u));
  // A corner of the viewer's window is transparent: the window below takes the click.
  ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + std::to_string(xtest::kDemoLeft + 3) + " " +
                             std::to_string(xtest::kDemoTop + 3) + " click 1"));
  ASSERT_TRUE(session_->WaitUntil([&] { return below.presses == 1; }));
  // The character's middle belongs to the viewer. A click on the transparent corner after
  // it reaches the window below after anything the first click sent there, in order.
  ASSERT_TRUE(xtest::RunTool("xdotool mousemove " + std::to_string(xtest::kDemoLeft + xtest::kDemoWidth / 2) + " " +
                             std::to_string(xtest::kDemoTop + xtest::kDemoHeight / 2) + " click 1 mousemove " +
                             std::to_string(xtest::kDemoLeft + 4) + " " + std::to_string(xtest::kDemoTop + 4) +
                             " click 1"));
  ASSERT_TRUE(session_->WaitUntil([&] {
    return !below.pressedAt.empty() && below.pressedAt.back() == QPoint(xtest::kDemoLeft + 4, xtest::kDemoTop + 4);
  }));
  EXPECT_EQ(below.presses, 2);
  EXPECT_TRUE(viewer.Close());
}

TEST_F(ViewerProgramTest, TheWindowsPlaceIsKeptFromOneRunToTheNext) {
  if (!xtest::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const std::string work = PackWork();
  ASSERT_FALSE(work.empty());
  {
    ViewerProcess viewer(work, {}, config_);
    ASSERT_TRUE(WaitForModel(xtest::kDemoLeft, xtest::kDemoTop, xtest::kRootColour));
    ASSERT_TRUE(xtest::RunTool("xdotool search --name Quorvel windowmove 300 40"));
    ASSERT_TRUE(WaitForModel(300, 40, xtest::kRootColour));
    ASSERT_TRUE(viewer.Close());
  }
  std::ifstream store(config_ + "/crviewer/registry");
  const std::string saved((std::istreambuf_iterator<char>(store)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find(work), std::string::npos) << "the section of this copy";
  // Gone from the screen; the next run opens where the last one closed.
  ASSERT_TRUE(session_->WaitUntil([&] {
    return session_->PixelAt(300 + xtest::kDemoWidth / 2, 40 + xtest::kDemoHeight / 2) == xtest::kRootColour;
  }));
  ViewerProcess viewer(work, {}, config_);
  ASSERT_TRUE(WaitForModel(300, 40, xtest::kRootColour));
  EXPECT_EQ(session_->PixelAt(xtest::kDemoLeft + xtest::kDemoWidth / 2 - 100, xtest::kDemoTop + xtest::kDemoHeight / 2),
            xtest::kRootColour);
  EXPECT_TRUE(viewer.Close());
}

// The software renderer's own drawing threads in the running program (they name
// themselves "llvmpipe-N"); -1 when its threads cannot be read.
int RendererThreads(pid_t pid) {
  std::error_code ec;
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("llvmpipe-", 0) == 0) ++count;
  }
  return ec ? -1 : count;
}

// The program draws its frames in its own thread unless the user asked the renderer for
// threads, whose number it then keeps.
TEST_F(ViewerProgramTest, TheRendererStartsNoThreadsOfItsOwnUnlessTheUserAsks) {
  const struct Case {
    const char* setting;  // null: not set
    int threads;
  } cases[] = {{nullptr, 0}, {"2", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      setenv("LP_NUM_THREADS", c.setting, 1);
    } else {
      unsetenv("LP_NUM_THREADS");
    }
    ViewerProcess viewer(CR_VIEWER_PATH, {"/pre", content_}, config_);
    unsetenv("LP_NUM_THREADS");
    ASSERT_TRUE(WaitForModel(xtest::kDemoLeft, xtest::kDemoTop, xtest::kRootColour));
    EXPECT_EQ(RendererThreads(viewer.pid()), c.threads);
    EXPECT_TRUE(viewer.Close());
    ASSERT_TRUE(session_->WaitUntil([&] {
      return session_->PixelAt(xtest::kDemoLeft + xtest::kDemoWidth / 2, xtest::kDemoTop + xtest::kDemoHeight / 2) ==
             xtest::kRootColour;
    }));
  }
}

// Every material of the document at path made mostly transparent, every mesh unsmoothed.
bool MakeTranslucent(const std::string& path) {
  DocHolder holder;
  if (holder.LoadDocument(path.c_str()) != DocHolder::kOk) return false;
  CrMDocObj* document = holder.GetDocument();
  CrMMeshArray meshes;
  document->CollectMeshObjects(document, &meshes);
  // Drawn as plain triangles, which costs a fraction of the smooth surfaces' time.
  for (int32_t m = 0; m < meshes.Count(); ++m) meshes[m]->SetSmooth(0);
  for (int32_t m = 0; m < meshes.Count(); ++m)
    for (CrMShader* shader : *meshes[m]->ShaderList()) shader->alpha = 0.15;
  return holder.SaveDocument(path.c_str(), 0) == DocHolder::kOk;
}

// A translucent character: without a compositor its pixels show as they are (their
// colours premultiplied by their alpha); with one the root's colour shows through them,
// adding to each channel in proportion to the root's.
TEST_F(ViewerProgramTest, UnderACompositorTheRootShowsThroughTranslucentMaterials) {
  if (!xtest::HaveTool("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
  ASSERT_TRUE(MakeTranslucent(content_ + "/data.qxt"));
  const int x = xtest::kDemoLeft + xtest::kDemoWidth / 2, y = xtest::kDemoTop + xtest::kDemoHeight / 2;
  uint32_t alone = 0;
  {
    ViewerProcess viewer(CR_VIEWER_PATH, {"/pre", content_}, config_);
    ASSERT_TRUE(WaitForModel(xtest::kDemoLeft, xtest::kDemoTop, xtest::kRootColour));
    alone = session_->PixelAt(x, y);
    ASSERT_TRUE(viewer.Close());
  }
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->PixelAt(x, y) == xtest::kRootColour; }));
  xtest::XClient compositor("xcompmgr");
  ASSERT_TRUE(session_->WaitUntil([] { return platform::QtLayeredWindow::CompositorRunning(); }));
  ViewerProcess viewer(CR_VIEWER_PATH, {"/pre", content_}, config_);
  // The first picture the compositor shows there is the blended one: before it the window
  // shows nothing and the root stays.
  uint32_t blended = 0;
  ASSERT_TRUE(session_->WaitUntil(
      [&] {
        blended = session_->PixelAt(x, y);
        return blended != xtest::kRootColour && blended != alone;
      },
      2400));
  session_->SaveScreenshot("viewer-translucent-composited");
  auto channel = [](uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
  const int dr = channel(blended, 16) - channel(alone, 16);
  const int dg = channel(blended, 8) - channel(alone, 8);
  const int db = channel(blended, 0) - channel(alone, 0);
  // The root is (48, 80, 160): blue gains most, red least.
  EXPECT_GE(dr, 0) << std::hex << alone << " " << blended;
  EXPECT_GT(dg, dr) << std::hex << alone << " " << blended;
  EXPECT_GT(db, dg) << std::hex << alone << " " << blended;
  EXPECT_GE(db, 16) << std::hex << alone << " " << blended;
  // Around the character the root still shows, untouched.
  EXPECT_EQ(session_->PixelAt(xtest::kDemoLeft + 2, xtest::kDemoTop + 2), xtest::kRootColour);
  EXPECT_TRUE(viewer.Close());
}

#endif

}  // namespace

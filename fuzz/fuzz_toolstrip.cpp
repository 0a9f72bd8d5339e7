// The tool window's button picture: the .bmp file a work names is read as the five
// buttons' faces (the top-left 160 x 128 pixels, at any depth the .bmp reader gives, cut
// to 32 bits), and a file that does not load or is smaller gives the built-in faces. Either
// way the window is made with a strip of exactly that size and depth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/CrError.h"
#include "fuzz/FuzzSupport.h"
#include "tests/viewer/ViewerUiTestSupport.h"
#include "tools/ToolSupport.h"
#include "viewer/ToolDlg.h"

namespace {

class Host final : public ToolDlgHost {
 public:
  std::string ToolWindowTitle() const override { return "strip"; }
  platform::Rect HostScreenRect() const override { return platform::Rect{0, 0, 200, 200}; }
  ViewerTool ToolMode() const override { return mode_; }
  void SetToolMode(ViewerTool mode) override { mode_ = mode; }
  void DragByMode(ViewerTool, int32_t, int32_t) override {}
  void SuspendTimers(bool) override {}
  void OnContextMenu(int32_t, int32_t) override {}

 private:
  ViewerTool mode_ = ViewerTool::kMove;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  const std::string path = fuzz::WriteInput("buttons.bmp", data, size);
  Host host;
  viewertest::RecordingViewerUi ui;
  ToolDlg dialog;
  if (!dialog.CreateToolWindow(host, ui, path)) std::abort();
  if (ui.stripWidth != ToolDlg::kButtons * ToolDlg::kButtonSize || ui.stripHeight != 4 * ToolDlg::kButtonSize ||
      ui.stripBits != 32)
    std::abort();
  CrClearError();
  return 0;
}

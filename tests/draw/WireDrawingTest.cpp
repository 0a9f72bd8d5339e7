// The guide line object as its drawer draws it, read back from the off-screen context.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/OffscreenGl.h"

namespace {

using WireDrawingTest = ModelTest;

// Each case sets up the shared view and settings, draws a fresh wire object from above and
// compares single pixels with the expected colours.
TEST_F(WireDrawingTest, DrawsBothHalvesAndTheAxisCross) {
  CrQView view;  // made first: a view may bring a context of its own
  // The window runs from -60 to 60 on both axes, so probes can use negative coordinates directly.
  OffscreenGl gl(121, 121, -60, -60);
  ASSERT_TRUE(gl.ok());
  const Rgb black = {0, 0, 0};
  const Rgb grid = {102, 179, 102};
  const Rgb cross = {179, 51, 179};
  const Rgb grey = {153, 153, 153};
  struct Probe {
    int x, z;
    Rgb colour;
  };
  struct Case {
    const char* what;
    int32_t guideMode, guideAxis;
    uint8_t extraFlag, showGuides;
    int32_t guideSwitch;
    std::vector<Probe> probes;
  };
  // Probes pair an on-line coordinate with an off-line one: (25, 30) hits the line z = 30, while
  // (25, 25) falls between lines and stays black. The cross colour is expected only for mode 10
  // with axis 2.
  const Case cases[] = {
      {"plain view",
       0,
       2,
       0,
       1,
       0,
       {{25, 30, grid},
        {-25, 30, grid},
        {30, 25, grid},
        {-30, 25, grid},
        {25, 25, black},
        {25, 0, grid},
        {0, 25, grid}}},
      {"grey mirrored half", 0, 2, 1, 1, 0, {{25, 30, grey}, {-25, 30, grid}, {30, 25, grey}, {-30, 25, grid}}},
      {"axis view across y", 10, 2, 0, 1, 0, {{25, 0, cross}, {-25, 0, cross}, {0, 25, cross}, {25, 30, grid}}},
      {"axis view across x", 10, 1, 0, 1, 0, {{25, 0, grid}, {0, 25, grid}}},
      {"guides hidden by the view", 0, 2, 0, 0, 0, {{25, 30, black}, {-30, 25, black}}},
      {"guides hidden by the settings", 0, 2, 0, 1, 1, {{25, 30, black}, {-30, 25, black}}},
  };
  CrSettings settings;
  // Set after the ASSERT above, whose early return would otherwise leave a pointer to a dead
  // local.
  gEngine.settings = &settings;
  for (const Case& c : cases) {
    settings.guideSwitch = c.guideSwitch;
    view.SetGuideMode(static_cast<CrGuideMode>(c.guideMode));
    view.SetGuideAxis(c.guideAxis);
    view.SetShowGuides(c.showGuides);
    CrMWireObj wire;
    wire.SetExtraFlag(c.extraFlag);
    gl.Clear(black);
    gl.LookDown();
    CrDrawTransformed(wire, &view, nullptr);
    EXPECT_EQ(gEngine.errorState, 0);
    for (const Probe& p : c.probes) {
      // Seen from above, z runs down the picture, so the probe (25, 30) is read at (25, -30).
      const Rgb got = gl.At(p.x, -p.z);
      EXPECT_TRUE(Near(got, p.colour)) << c.what << " at x " << p.x << " z " << p.z << ": " << got.r << " " << got.g
                                       << " " << got.b;
    }
  }
  // The settings object dies with this function, so the global must not keep its address.
  gEngine.settings = nullptr;
}

}  // namespace

// Drawing the document: children part by part, the mirrored pass of a mirrored document,
// and the order of the deferred translucent faces. Rendered off-screen and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/document/DocumentDrawing.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/OffscreenGl.h"

namespace {

// A view with the document's deferred list; it notes each deferred face it is asked to
// draw, with the GL placement and the draw context it is drawn under.
class SortingView : public CrQView {
 public:
  struct Drawn {
    CrMMeshObj* object;
    double depth;
    int32_t flip;
    double modelview[16];
    CrVec3 eye;
  };
  void DrawSortedFace(CrQScene* scene, const CrQDeferredFace& record, int32_t flip, int32_t revision,
                      const CrVec3* vectors) override {
    Drawn d = {record.object, record.depth, flip, {}, vectors ? vectors[0] : CrVec3{}};
    glGetDoublev(GL_MODELVIEW_MATRIX, d.modelview);
    drawn.push_back(d);
  }
  std::vector<Drawn> drawn;
};

// An object that, while it draws, notes what the settings and GL say and defers faces of
// a mesh to the view, as a translucent mesh does; the fixture installs its drawer for the
// plain kind.
class Probe : public CrMObject {
 public:
  struct Seen {
    int32_t mirroredPass;
    int32_t colour2[3];
    int32_t colourMode;
    double xScale;
    CrVec3 point;
  };
  static void Draw(CrMObject& object, CrQView* view, const CrVec3* points) {
    Probe& self = static_cast<Probe&>(object);
    const CrSettings& s = *gEngine.settings;
    Seen seen = {s.mirroredPass,
                 {s.colours[1][0], s.colours[1][1], s.colours[1][2]},
                 s.colourMode,
                 0.0,
                 points ? points[0] : CrVec3{}};
    double m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    seen.xScale = m[0];
    self.seen.push_back(seen);
    CrQView* deferred = view;
    for (const auto& [mesh, depth] : self.faces) deferred->AddSortedFace(mesh, nullptr, nullptr, depth);
  }
  std::vector<Seen> seen;
  std::vector<std::pair<CrMMeshObj*, double>> faces;
};

class CrMDocObjDrawTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    for (int i = 0; i < CrSettings::kColourCount; ++i)
      for (int c = 0; c < 3; ++c) settings_->colours[i][c] = 10 * (i + 1) + c;
    plainDrawer_ = CrDrawerOf(CrDrawerKey::kPlain);
    CrRegisterDrawer(CrDrawerKey::kPlain, &Probe::Draw);
  }
  void TearDown() override {
    CrRegisterDrawer(CrDrawerKey::kPlain, plainDrawer_);
    DocTest::TearDown();
  }

  CrObjectDrawer plainDrawer_ = nullptr;
};

TEST_F(CrMDocObjDrawTest, MirroredDocumentDrawsItsSecondHalfMirrored) {
  SortingView view;  // made first: a view may bring a context of its own
  view.SetGuideMode(CrGuideMode::kNone);
  OffscreenGl gl(121, 121, -60, -60);
  ASSERT_TRUE(gl.ok());
  const Rgb black = {0, 0, 0};
  const Rgb grid = {102, 179, 102};
  struct Case {
    const char* what;
    uint8_t mirror, drawMirrored;
    bool mirroredHalf;
  };
  const Case cases[] = {
      {"plain", 0, 1, false},
      {"mirrored", 1, 1, true},
      {"mirrored, second half off", 1, 0, false},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    // Turned on before there is anything to lay out beside the mirror plane.
    if (c.mirror) doc.SetMirrorFlag(1);
    doc.SetDrawMirrored(c.drawMirrored);
    // The document's own guides far away; a group of guides from x = 5 to 105 instead,
    // with lines across x = 5, 15, ... 105 and along z = -50, -40, ... 50.
    MoveTo(doc.GetChild(0), 1000, 0, 0);
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
    AddChild<CrMWireObj>(group);
    MoveTo(group, 55, 0, 0);
    Probe* probe = AddChild<Probe>(&doc);
    gl.Clear(black);
    gl.LookDown();
    CrDrawTransformed(doc, &view, nullptr);
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    // The guide line along z = 30 runs through x = 20 and, mirrored, through x = -20.
    EXPECT_TRUE(Near(gl.At(20, -30), grid)) << c.what;
    EXPECT_TRUE(Near(gl.At(-20, -30), c.mirroredHalf ? grid : black)) << c.what;
    EXPECT_TRUE(Near(gl.At(-20, -35), black)) << c.what;

    ASSERT_EQ(probe->seen.size(), c.mirroredHalf ? 2u : 1u) << c.what;
    EXPECT_EQ(probe->seen[0].mirroredPass, 0);
    EXPECT_EQ(probe->seen[0].xScale, 1.0);
    EXPECT_EQ(probe->seen[0].colour2[0], 20);  // the document's own colours
    if (c.mirroredHalf) {
      EXPECT_EQ(probe->seen[1].mirroredPass, 1);
      EXPECT_EQ(probe->seen[1].xScale, -1.0);
      EXPECT_EQ(probe->seen[1].colour2[0], 50);  // the second half in the fifth colour
      EXPECT_EQ(probe->seen[1].colourMode, 0);
    }
    EXPECT_EQ(settings_->mirroredPass, 0);
    EXPECT_EQ(settings_->colours[1][0], 20);
    EXPECT_EQ(settings_->colourMode, 2);
  }
}

TEST_F(CrMDocObjDrawTest, HiddenPartsAreLeftOutAndDisabledOnesGreyed) {
  SortingView view;
  OffscreenGl gl(8, 8, 0, 0);
  ASSERT_TRUE(gl.ok());
  CrMDocObj doc;
  Probe* shown = AddChild<Probe>(&doc, 0);
  Probe* hidden = AddChild<Probe>(&doc, 1);
  Probe* disabled = AddChild<Probe>(&doc, 2);
  SetPartFlags(doc, 1, 0, 1);
  SetPartFlags(doc, 2, 1, 0);
  // Child 0, the guide line object, is drawn whatever its part says: its floor lies
  // edge-on along the bottom row.
  doc.GetChild(0)->SetPartIndex(1);
  gl.Clear({0, 0, 0});
  Draw(doc, &view, nullptr);
  EXPECT_FALSE(Near(gl.At(3, 0), {0, 0, 0}));
  EXPECT_EQ(shown->seen.size(), 1u);
  EXPECT_EQ(hidden->seen.size(), 0u);
  ASSERT_EQ(disabled->seen.size(), 1u);
  EXPECT_EQ(shown->seen[0].colour2[0], 20);
  EXPECT_EQ(disabled->seen[0].colour2[0], 50);
  EXPECT_EQ(disabled->seen[0].colourMode, 0);
  EXPECT_EQ(settings_->colours[1][0], 20);

  // In mirror-edit mode every object draws in the seventh colour.
  doc.SetModeByte(1);
  Draw(doc, &view, nullptr);
  EXPECT_EQ(shown->seen[1].colour2[0], 70);
  EXPECT_TRUE(view.GetMirrorEditNotice());
  EXPECT_EQ(settings_->colours[1][0], 20);
}

TEST_F(CrMDocObjDrawTest, DeferredFacesAreDrawnDeepestFirstUnderTheirObjectsPlacement) {
  SortingView view;
  OffscreenGl gl(8, 8, 0, 0);
  ASSERT_TRUE(gl.ok());
  CrMDocObj doc;
  CrMMeshObj* a = AddChild<CrMMeshObj>(&doc);
  CrMMeshObj* b = AddChild<CrMMeshObj>(&doc);
  MoveTo(a, 10, 0, 0);
  MoveTo(b, 0, 20, 0);
  Probe* probe = AddChild<Probe>(&doc);
  // Equal depths of different objects and of one object keep the order of deferral.
  probe->faces = {{a, 1.0}, {a, 5.0}, {a, 3.0}, {b, 3.0}, {b, 9.0}, {a, 9.0}, {b, 0.5}};
  const CrVec3 points[4] = {{11, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  gl.Clear({0, 0, 0});
  Draw(doc, &view, points);
  EXPECT_EQ(gEngine.errorState, 0);
  struct Expect {
    CrMMeshObj* object;
    double depth;
  };
  const std::vector<Expect> expected = {{b, 9.0}, {a, 9.0}, {a, 5.0}, {a, 3.0}, {b, 3.0}, {a, 1.0}, {b, 0.5}};
  ASSERT_EQ(view.drawn.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const SortingView::Drawn& d = view.drawn[i];
    EXPECT_EQ(d.object, expected[i].object) << i;
    EXPECT_EQ(d.depth, expected[i].depth) << i;
    EXPECT_EQ(d.flip, 0) << i;
    // Drawn under the object's own placement, with the draw context in its frame.
    EXPECT_EQ(d.modelview[12], d.object == a ? 10.0 : 0.0) << i;
    EXPECT_EQ(d.modelview[13], d.object == b ? 20.0 : 0.0) << i;
    ExpectVecNear(d.eye, d.object == a ? CrVec3{1, 0, 0} : CrVec3{11, -20, 0});
  }
  EXPECT_EQ(view.GetSortedFaces()->Count(), 0);  // cleared after drawing

  // Nothing is drawn in display mode 0.
  view.drawn.clear();
  view.SetDisplayMode(CrDisplayMode::kWire);
  Draw(doc, &view, points);
  EXPECT_TRUE(view.drawn.empty());
}

TEST_F(CrMDocObjDrawTest, MirroredPassDefersItsOwnFacesAndDrawsThemMirrored) {
  SortingView view;
  OffscreenGl gl(8, 8, 0, 0);
  ASSERT_TRUE(gl.ok());
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  CrMMeshObj* a = AddChild<CrMMeshObj>(&doc);
  CrMMeshObj* b = AddChild<CrMMeshObj>(&doc);
  MoveTo(a, 10, 0, 0);
  MoveTo(b, 0, 20, 0);
  Probe* probe = AddChild<Probe>(&doc);
  probe->faces = {{a, 5.0}, {a, 1.0}, {b, 3.0}};
  const CrVec3 points[4] = {{11, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  gl.Clear({0, 0, 0});
  Draw(doc, &view, points);
  EXPECT_EQ(gEngine.errorState, 0);
  struct Expect {
    CrMMeshObj* object;
    double depth;
    int32_t flip;
  };
  const std::vector<Expect> expected = {{a, 5.0, 0}, {a, 5.0, 1}, {b, 3.0, 0}, {b, 3.0, 1}, {a, 1.0, 0}, {a, 1.0, 1}};
  ASSERT_EQ(view.drawn.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const SortingView::Drawn& d = view.drawn[i];
    EXPECT_EQ(d.object, expected[i].object) << i;
    EXPECT_EQ(d.depth, expected[i].depth) << i;
    EXPECT_EQ(d.flip, expected[i].flip) << i;
    // A mirrored face is drawn under its object's placement followed by the mirror.
    const double sign = d.flip ? -1.0 : 1.0;
    EXPECT_EQ(d.modelview[0], sign) << i;
    EXPECT_EQ(d.modelview[12], d.object == a ? 10.0 * sign : 0.0) << i;
    EXPECT_EQ(d.modelview[13], d.object == b ? 20.0 : 0.0) << i;
  }
  // The eye at x = 11 seen from the mirrored copy of a (at x = -10, turned over).
  ExpectVecNear(view.drawn[1].eye, {-21, 0, 0});
  ExpectVecNear(view.drawn[0].eye, {1, 0, 0});
}

}  // namespace

// The outline rendering of meshes (display mode 6): band parameters from the view's
// lights, the band split of polygons, outline quads, and whole meshes drawn in the real
// off-screen context and read back as pixels. The camera is the test context's: model x
// to the right, y up, one unit per pixel, the eye on +z.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrSettings.h"
#include "engine/document/CrMDocObj.h"
#include "engine/draw/BandShading.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMElementPool.h"
#include "engine/view/CrQView.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

// A view whose applied ambient level and first light intensity are given, as if its
// lights had been applied in its own context.
class LitView : public CrQView {
 public:
  LitView(double ambient, double intensity) : ambient_(ambient), intensities_{intensity, 0.0} {}
  double GetAmbientCopy() const override { return ambient_; }
  const double* GetAppliedIntensities() const override { return intensities_; }
  void SetLight(double ambient, double intensity) {
    ambient_ = ambient;
    intensities_[0] = intensity;
  }

 private:
  double ambient_;
  double intensities_[2];
};

class CrMMeshObjVwBandTest : public MeshDrawTest<LitView> {
 protected:
  void SetUp() override {
    MeshDrawTest::SetUp();
    if (HasFatalFailure()) return;
    view_->SetDisplayMode(CrDisplayMode::kOutline);
  }
  std::unique_ptr<LitView> MakeView() override { return std::make_unique<LitView>(50.0, 35.0); }

  // The line of a and b, with the width byte and colour bytes.
  static void Style(CrMLine* line, uint32_t width, uint8_t r, uint8_t g, uint8_t b) {
    line->flags = (line->flags & ~0x00ff0000u) | (width << 16);
    line->colour[0] = r;
    line->colour[1] = g;
    line->colour[2] = b;
  }

  // The whole document as the view draws it in display mode 6.
  void Draw() { DrawDocument({{20, 20, 100}, {20, 20, 0}, {0, 0, 0}, {0, 0, 1}}); }
};

TEST_F(CrMMeshObjVwBandTest, BandParametersFollowTheFaceModeAndTheAppliedLights) {
  struct Case {
    int32_t faceMode, bandSwitch;
    double ambient, intensity;
    float thresholds[3];
    float factors[4];
  };
  const Case cases[] = {
      // Neutral light: the bases; adding bands hold the bases minus 1.
      {2, 0, 50, 35, {0.4f, 0.85f, 0.85f}, {0.6f, 0.9f, 0.9f, 0.95f}},
      {2, 1, 50, 35, {-0.1f, 0.8f, 0.8f}, {-0.15f, 0.0f, 0.0f, 0.15f}},
      {3, 1, 50, 35, {-100.0f, 0.8f, 0.8f}, {-0.15f, 0.0f, 0.0f, 0.15f}},
      {4, 1, 50, 35, {-100.0f, 100.0f, 100.0f}, {-0.15f, 0.0f, 0.0f, 0.15f}},
      // A stronger light lowers the adding thresholds by 0.025 a step.
      {2, 1, 50, 45, {-0.35f, 0.55f, 0.55f}, {-0.15f, 0.0f, 0.0f, 0.15f}},
      // Multiplying: no light pushes every threshold to 0.98, a doubled light down.
      {2, 0, 50, 0, {0.98f, 0.98f, 0.98f}, {0.6f, 0.9f, 0.9f, 0.95f}},
      {2, 0, 50, 70, {0.05f, 0.4f, 0.85f}, {0.6f, 0.9f, 0.9f, 0.95f}},
      // Ambient spreads (above 50) or flattens (below) the tones.
      {2, 0, 100, 35, {0.4f, 0.85f, 0.85f}, {0.24f, 1.2f, 1.2f, 1.2f}},
      {2, 0, 0, 35, {0.4f, 0.85f, 0.85f}, {0.6f, 0.6f, 0.6f, 0.6f}},
      {2, 1, 100, 35, {-0.1f, 0.8f, 0.8f}, {-1.0f, 0.0f, 0.0f, 1.15f}},
      {2, 1, 0, 35, {-0.1f, 0.8f, 0.8f}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    view_->SetOutlineIntegers(c.faceMode, 1, c.bandSwitch);
    view_->SetLight(c.ambient, c.intensity);
    SetupBandShading(view_.get());
    const CrBandParameters& p = CrGetBandParameters();
    const auto label = testing::Message()
                       << c.faceMode << "/" << c.bandSwitch << " A " << c.ambient << " C " << c.intensity;
    EXPECT_EQ(p.factorUse, c.bandSwitch > 0 && c.faceMode >= 1 ? CrBandFactorUse::kAdd : CrBandFactorUse::kMultiply)
        << label;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.thresholds[i], c.thresholds[i], 1e-5) << label << " T" << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.factors[i], c.factors[i], 1e-5) << label << " F" << i;
  }
}

TEST_F(CrMMeshObjVwBandTest, ValuesFallIntoBandsAtTheThresholds) {
  struct Case {
    int32_t faceMode;
    double intensity;
    double value;
    int32_t band;
  };
  const Case cases[] = {
      {2, 35, -0.2, 0}, {2, 35, -0.1, 1}, {2, 35, 0.8, 1}, {2, 35, 0.81, 3},  // T0 -0.1, T1 = T2 0.8
      {4, 35, -1.0, 1}, {4, 35, 1.0, 1},                                      // one tone
      {0, 70, 0.04, 0}, {0, 70, 0.4, 1},  {0, 70, 0.6, 2}, {0, 70, 0.9, 3},   // 0.05, 0.4, 0.85
  };
  for (const Case& c : cases) {
    view_->SetOutlineIntegers(c.faceMode, 1, c.faceMode > 0 ? 1 : 0);
    view_->SetLight(50, c.intensity);
    SetupBandShading(view_.get());
    EXPECT_EQ(CrBandOfValue(c.value), c.band) << c.faceMode << " " << c.value;
  }
}

// A triangle whose corner normals run from facing away from the light (band 0) through
// across it (band 1) to facing it (band 3), split where light . normal crosses the
// thresholds -0.1 and 0.8.
TEST_F(CrMMeshObjVwBandTest, APolygonSplitsIntoOneTonePerBandWithEdgesAtTheThresholds) {
  const CrVec3 corners[3] = {{5, 5, 0}, {35, 5, 0}, {20, 35, 0}};
  const CrVec3 normals[3] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}};
  const CrVec3 light = {0, 0, 1};
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  const Rgb dark = {89, 89, 89}, base = {128, 128, 128}, bright = {166, 166, 166};
  struct Case {
    int32_t faceMode;
    size_t tones;
  };
  // Bands 1 and 2 share their colour, so three bands show at most three tones; mode 3
  // has no darkest band and mode 4 one tone.
  const Case cases[] = {{2, 3}, {3, 2}, {4, 1}};
  for (const Case& c : cases) {
    view_->SetOutlineIntegers(c.faceMode, 1, 1);
    SetupBandShading(view_.get());
    gl_->Clear(kBackground);
    CrGlSetLighting(false);
    CrDrawBandShadedPolygon(3, corners, normals, false, nullptr, light, nullptr, grey);
    glFinish();
    std::set<std::tuple<int, int, int>> tones;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const Rgb p = gl_->At(x, y);
        if (p != kBackground) tones.insert({p.r, p.g, p.b});
      }
    EXPECT_EQ(tones.size(), c.tones) << c.faceMode;
    if (c.faceMode != 2) continue;
    // Along the bottom edge, d runs from -1 to 1: the crossings lie at x = 18.5 (-0.1)
    // and x = 32 (0.8).
    EXPECT_TRUE(Near(gl_->At(10, 6), dark)) << gl_->At(10, 6).r;
    EXPECT_TRUE(Near(gl_->At(17, 6), dark)) << gl_->At(17, 6).r;
    EXPECT_TRUE(Near(gl_->At(20, 6), base)) << gl_->At(20, 6).r;
    EXPECT_TRUE(Near(gl_->At(30, 6), base)) << gl_->At(30, 6).r;
    EXPECT_TRUE(Near(gl_->At(33, 6), bright)) << gl_->At(33, 6).r;
    EXPECT_TRUE(Near(gl_->At(20, 30), base)) << gl_->At(20, 30).r;
  }
  // A shader with band colours paints the darkest and brightest bands in them.
  CrMShader* banded = Plain(0.5, 0.5, 0.5, 1.0);
  banded->bandMode = 1;
  for (int ch = 0; ch < 3; ++ch) {
    banded->darkBand[ch] = ch == 0 ? 1.0 : 0.0;
    banded->brightBand[ch] = ch == 2 ? 1.0 : 0.0;
  }
  view_->SetOutlineIntegers(2, 1, 1);
  SetupBandShading(view_.get());
  gl_->Clear(kBackground);
  CrGlSetLighting(false);
  CrDrawBandShadedPolygon(3, corners, normals, false, nullptr, light, banded, grey);
  glFinish();
  EXPECT_EQ(gl_->At(10, 6), (Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(gl_->At(25, 6), base));
  EXPECT_EQ(gl_->At(33, 6), (Rgb{0, 0, 255}));
}

TEST_F(CrMMeshObjVwBandTest, OutlineQuadsArePixelsWideAcrossTheirLineOnTheScreen) {
  // One model unit per pixel, the eye above the origin.
  CrMatrix window;
  CrMatIdentity(&window);
  const CrVec3 eye = {0, 0, 100};
  const CrVec3 horizontal[2] = {{0, 0, 0}, {10, 0, 0}};
  struct Case {
    double width;
    bool half;
    int32_t pen;
    double halfWidth;
  };
  const Case cases[] = {
      {0, false, 0, 0.0},
      {1, false, 0, 0.25},
      {2, false, 0, 0.5},
      {3, false, 0, 1.0},
      {4, false, 0, 2.0},
      {10, false, 0, 8.0},
      {4, true, 0, 1.0},
      {2, true, 1, 0.25},
      // Pens: the width follows the stroke's angle to the pen's axis, plus 0.3.
      {4, false, 2, 0.6},
      {4, false, 3, 2.6},
      {4, false, 4, 2.0},
      {4, false, 5, 2.0},
  };
  for (const Case& c : cases) {
    CrOutlineQuad quad;
    ASSERT_TRUE(CrBuildOutlineQuad(eye, horizontal, c.width, window, c.half, &quad, c.pen)) << c.width;
    // Corners 0 and 1 straddle the first end, 2 and 3 the second, across the line.
    for (int k : {0, 1}) {
      EXPECT_NEAR(std::fabs(quad.corners[k].y), c.halfWidth, 1e-6) << c.width << " " << c.half << " " << c.pen;
      EXPECT_NEAR(quad.corners[k].x, 0.0, 1e-9);
      EXPECT_NEAR(quad.corners[k + 2].x, 10.0, 1e-9);
    }
    EXPECT_NEAR(quad.corners[0].y, -quad.corners[1].y, 1e-12);
    EXPECT_NEAR(quad.corners[3].y, quad.corners[0].y, 1e-12);
    EXPECT_NEAR(quad.reversed.x, -1.0, 1e-12);
  }
  // Below a tenth of a pixel on the screen there is no quad.
  struct Short {
    double length;
    bool built;
  };
  for (const Short& s : {Short{0.09, false}, Short{0.11, true}}) {
    const CrVec3 segment[2] = {{3, 3, 0}, {3, 3 + s.length, 0}};
    CrOutlineQuad quad;
    EXPECT_EQ(CrBuildOutlineQuad(eye, segment, 4, window, false, &quad, 0), s.built) << s.length;
  }
}

TEST_F(CrMMeshObjVwBandTest, BandedFacesTakeTheToneOfTheirNormalAgainstTheLight) {
  struct Case {
    int32_t faceMode;
    CrVec3 light;
    bool turnedAway;
    Rgb colour;
  };
  // Grey 0.5 plus the adding factors -0.15, 0, 0, 0.15.
  const Case cases[] = {
      {2, {0, 0, 1}, false, {166, 166, 166}},   // facing the light: the bright band
      {2, {1, 0, 0}, false, {128, 128, 128}},   // across it
      {2, {0, 0, -1}, false, {89, 89, 89}},     // away from it: the dark band
      {2, {0, 0, 1}, true, {166, 166, 166}},    // a back seen from the eye is lit like a front
      {3, {0, 0, -1}, false, {128, 128, 128}},  // no darkest band
      {3, {0, 0, 1}, false, {166, 166, 166}},  {4, {0, 0, 1}, false, {128, 128, 128}},  // one tone
      {4, {0, 0, -1}, false, {128, 128, 128}}, {0, {0, 0, 1}, false, kBackground},      // no faces
  };
  for (const Case& c : cases) {
    builder_.reset();
    doc_ = std::make_unique<CrMDocObj>();
    CrMShader* grey = Plain(0.5, 0.5, 0.5, 1.0);
    MeshBuilder& b = Builder();
    CrMVertex* v[4] = {b.Vertex(5, 5, 0), b.Vertex(35, 5, 0), b.Vertex(35, 35, 0), b.Vertex(5, 35, 0)};
    CrMFace* faces[2] = {c.turnedAway ? b.Face(v[0], v[2], v[1]) : b.Face(v[0], v[1], v[2]),
                         c.turnedAway ? b.Face(v[0], v[3], v[2]) : b.Face(v[0], v[2], v[3])};
    for (CrMFace* f : faces) {
      ASSERT_NE(f, nullptr);
      f->SetShader(grey);
    }
    view_->SetOutlineIntegers(c.faceMode, 0, 1);
    view_->SetViewDirection(c.light);
    Draw();
    EXPECT_TRUE(Near(gl_->At(15, 25), c.colour)) << c.faceMode << " " << c.turnedAway << ": " << gl_->At(15, 25).r;
    doc_->RemoveChild(builder_->mesh());
  }
}

TEST_F(CrMMeshObjVwBandTest, BandedFacesAndOutlinesStayHiddenBehindNearerFaces) {
  // A red square at z = 0 and a blue one at z = 10 in front of it, in either order; a
  // green free line at z = 0 runs behind the blue square.
  for (bool nearFirst : {false, true}) {
    builder_.reset();
    doc_ = std::make_unique<CrMDocObj>();
    MeshBuilder& b = Builder();
    CrMShader* red = Plain(1, 0, 0, 1.0);
    CrMShader* blue = Plain(0, 0, 1, 1.0);
    auto square = [&](double z, CrMShader* shader) {
      CrMVertex* v[4] = {b.Vertex(5, 5, z), b.Vertex(25, 5, z), b.Vertex(25, 35, z), b.Vertex(5, 35, z)};
      b.Face(v[0], v[1], v[2])->SetShader(shader);
      b.Face(v[0], v[2], v[3])->SetShader(shader);
    };
    if (nearFirst) square(10, blue);
    square(0, red);
    if (!nearFirst) square(10, blue);
    for (CrMLine* l : *b.mesh()->LineList()) Style(l, 0, 0, 0, 0);
    CrMLine* behind = b.Line(b.Vertex(2, 20, 0), b.Vertex(38, 20, 0));
    Style(behind, 6, 0, 255, 0);
    view_->SetOutlineIntegers(4, 1, 1);
    view_->SetViewDirection({0, 0, 1});
    Draw();
    EXPECT_TRUE(Near(gl_->At(15, 28), Rgb{0, 0, 255})) << nearFirst << ": " << gl_->At(15, 28).r;
    EXPECT_TRUE(Near(gl_->At(15, 20), Rgb{0, 0, 255})) << nearFirst << ": " << gl_->At(15, 20).g;
    EXPECT_TRUE(Near(gl_->At(32, 20), Rgb{0, 254, 0})) << nearFirst << ": " << gl_->At(32, 20).g;
    doc_->RemoveChild(builder_->mesh());
  }
}

TEST_F(CrMMeshObjVwBandTest, ATranslucentBandedFaceIsDrawnInTheSortedPassAndBlends) {
  std::vector<CrMFace*> faces;
  MeshBuilder& b = Builder();
  CrMShader* half = Plain(1.0, 0.0, 0.0, 0.5);
  CrMVertex* v[4] = {b.Vertex(5, 5, 0), b.Vertex(35, 5, 0), b.Vertex(35, 35, 0), b.Vertex(5, 35, 0)};
  b.Face(v[0], v[1], v[2])->SetShader(half);
  b.Face(v[0], v[2], v[3])->SetShader(half);
  view_->SetOutlineIntegers(4, 0, 1);
  view_->SetViewDirection({0, 0, 1});
  Draw();
  EXPECT_TRUE(Near(gl_->At(15, 25), Rgb{128, 0, 0}, 3)) << gl_->At(15, 25).r;
}

TEST_F(CrMMeshObjVwBandTest, OutlinesFollowSilhouettesBordersAndLoneLinesInTheirColours) {
  const Rgb green = {0, 254, 0};
  struct Case {
    bool folded;  // the second triangle folds back over the diagonal
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    builder_.reset();
    doc_ = std::make_unique<CrMDocObj>();
    MeshBuilder& b = Builder();
    CrMShader* grey = Plain(0.5, 0.5, 0.5, 1.0);
    // The bottom border runs half a pixel above the pixel centres of row 5.
    CrMVertex* v0 = b.Vertex(5, 5.5, 0);
    CrMVertex* v1 = b.Vertex(35, 5.5, 0);
    CrMVertex* v2 = b.Vertex(35, 35, 0);
    CrMVertex* v3 = c.folded ? b.Vertex(30, 10, -10) : b.Vertex(5, 35, 0);
    b.Face(v0, v1, v2)->SetShader(grey);
    b.Face(v0, v2, v3)->SetShader(grey);
    for (CrMLine* l : *b.mesh()->LineList()) Style(l, 4, 0, 255, 0);
    view_->SetOutlineIntegers(0, 1, 1);  // outlines only
    Draw();
    // The diagonal is an outline only where one face turns away: full width (2 pixels
    // each side).
    EXPECT_EQ(Near(gl_->At(20, 20), green), c.folded) << c.folded;
    EXPECT_EQ(Near(gl_->At(20, 21), green), c.folded) << c.folded;
    // Border lines are drawn at half width, one pixel each side.
    EXPECT_TRUE(Near(gl_->At(20, 5), green)) << c.folded;
    EXPECT_TRUE(Near(gl_->At(20, 6), green)) << c.folded;
    EXPECT_EQ(gl_->At(20, 4), kBackground) << c.folded;
    doc_->RemoveChild(builder_->mesh());
  }

  // A line without faces gets square caps half its width long; extra value 6 hides it.
  builder_.reset();
  doc_ = std::make_unique<CrMDocObj>();
  MeshBuilder& b = Builder();
  CrMLine* lone = b.Line(b.Vertex(10, 20, 0), b.Vertex(30, 20, 0));
  Style(lone, 6, 0, 255, 0);  // half width (6 - 2) x 0.5 = 2
  view_->SetOutlineIntegers(0, 1, 1);
  for (int32_t extra : {0, 6}) {
    b.mesh()->SetExtraValue(extra);
    Draw();
    EXPECT_EQ(Near(gl_->At(20, 21), green), extra != 6) << extra;
    EXPECT_EQ(Near(gl_->At(9, 20), green), extra != 6) << extra;
    EXPECT_EQ(gl_->At(6, 20), kBackground) << extra;
    EXPECT_EQ(gl_->At(20, 24), kBackground) << extra;
  }
}

TEST_F(CrMMeshObjVwBandTest, AChainOfFreeLinesDrawsAsACubicCurveAtItsWidth) {
  // A - B - C - D bent like a bridge; the middle line's curve runs from (12.5, 17.5)
  // through (20, 19.375) to (27.5, 17.5), below the straight line from B to C.
  MeshBuilder& b = Builder();
  CrMVertex* v[4] = {b.Vertex(5, 5, 0), b.Vertex(10, 20, 0), b.Vertex(30, 20, 0), b.Vertex(35, 5, 0)};
  CrMLine* sides[2] = {b.Line(v[0], v[1]), b.Line(v[2], v[3])};
  CrMLine* middle = b.Line(v[1], v[2]);
  for (CrMLine* l : sides) Style(l, 0, 255, 255, 255);
  settings_->displayStyle = 0;
  for (uint32_t width : {1u, 0u}) {
    Style(middle, width, 255, 0, 255);
    gl_->Clear(kBackground);
    CrGlSetLighting(false);
    DrawCurveLines(*b.mesh(), view_.get(), nullptr);
    glFinish();
    EXPECT_EQ(Near(gl_->At(20, 19), Rgb{254, 0, 254}), width != 0) << width;
    EXPECT_EQ(gl_->At(20, 21), kBackground) << width;
    EXPECT_EQ(gl_->At(11, 20), kBackground) << width;
  }
  // With a display style the curve colour of the settings is used.
  settings_->displayStyle = 1;
  settings_->colours[5][0] = 0;
  settings_->colours[5][1] = 255;
  settings_->colours[5][2] = 0;
  Style(middle, 1, 255, 0, 255);
  gl_->Clear(kBackground);
  DrawCurveLines(*b.mesh(), view_.get(), nullptr);
  glFinish();
  EXPECT_EQ(gl_->At(20, 19), (Rgb{0, 255, 0}));
}

}  // namespace

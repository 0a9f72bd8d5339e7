// Mesh drawing, rendered by the real off-screen context through the document's draw (so
// that deferred translucent faces come back through the view) and read back as pixels.
// The camera is the test context's: model x to the right, y up, the eye on +z.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/draw/MeshDrawingShared.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

class CrMMeshObjVwTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  // The square from (x0, y0) to (x1, y1) at height z, facing the eye, as two triangles
  // of the material.
  std::vector<CrMFace*> Square(double x0, double y0, double x1, double y1, double z, CrMShader* shader) {
    MeshBuilder& b = Builder();
    CrMVertex* v0 = b.Vertex(x0, y0, z);
    CrMVertex* v1 = b.Vertex(x1, y0, z);
    CrMVertex* v2 = b.Vertex(x1, y1, z);
    CrMVertex* v3 = b.Vertex(x0, y1, z);
    std::vector<CrMFace*> faces = {b.Face(v0, v1, v2), b.Face(v0, v2, v3)};
    for (CrMFace* f : faces) {
      EXPECT_NE(f, nullptr);
      if (f) f->SetShader(shader);
    }
    return faces;
  }

  // The whole document as the view draws it: the eye on +z looking at the origin.
  void Draw(int32_t displayMode) {
    view_->SetDisplayMode(static_cast<CrDisplayMode>(displayMode));
    DrawDocument({{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}});
  }
};

TEST_F(CrMMeshObjVwTest, ATexturedQuadShowsItsPictureUprightAndUnmirrored) {
  // Quadrants of the picture (top-down rows): red top left, green top right, blue bottom
  // left, yellow bottom right.
  const Rgb red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, yellow = {255, 255, 0};
  CrImage picture;
  ASSERT_TRUE(picture.Allocate(64, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgb& c = y < 32 ? (x < 32 ? red : green) : (x < 32 ? blue : yellow);
      uint8_t* p = picture.pixels + 4 * (y * 64 + x);
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = 255;
    }
  CrMShader* textured = Builder().Material(false);
  textured->SetImage(picture);
  ASSERT_TRUE(textured->HasTextureToDraw());
  std::vector<CrMFace*> faces = Square(5, 5, 35, 35, 0, textured);
  // Texture coordinates follow the position: (0, 0) bottom left, (1, 1) top right.
  for (CrMFace* f : faces) {
    CrMVertex* v[3];
    f->GetVertices(v);
    double uv[6];
    for (int i = 0; i < 3; ++i) {
      uv[2 * i] = (v[i]->position.x - 5.0) / 30.0;
      uv[2 * i + 1] = (v[i]->position.y - 5.0) / 30.0;
    }
    f->SetTexCoords(uv);
  }
  settings_->displayStyle = 0;
  // Flat with materials (4), the quad joined; and smooth (2), triangle by triangle.
  for (int32_t mode : {4, 2}) {
    if (mode == 4) {
      CrMLine* diagonal = nullptr;
      CrMLine* sides[3];
      faces[0]->GetLines(sides);
      for (CrMLine* l : sides)
        if (l->faceAB && l->faceBA) diagonal = l;
      ASSERT_NE(diagonal, nullptr);
      ASSERT_TRUE(Builder().mesh()->JoinQuad(diagonal));
    }
    Draw(mode);
    EXPECT_TRUE(Near(gl_->At(12, 28), red, 3)) << mode;
    EXPECT_TRUE(Near(gl_->At(28, 28), green, 3)) << mode;
    EXPECT_TRUE(Near(gl_->At(12, 12), blue, 3)) << mode;
    EXPECT_TRUE(Near(gl_->At(28, 12), yellow, 3)) << mode;
  }
  // With textures off the material's own (white-less) colour shows instead.
  gEngine.textureSwitch = 0;
  Draw(4);
  const Rgb off = gl_->At(12, 28);
  EXPECT_EQ(off.r, off.g);
  EXPECT_EQ(off.g, off.b);
}

TEST_F(CrMMeshObjVwTest, TranslucentFacesBlendAfterTheOpaqueOnesFarthestFirst) {
  struct Case {
    int32_t mode;
    bool nearFirstInList;
  };
  const Case cases[] = {{4, false}, {4, true}, {2, false}, {2, true}};
  for (const Case& c : cases) {
    builder_.reset();
    doc_ = std::make_unique<CrMDocObj>();
    settings_->displayStyle = 0;
    // An opaque red square behind a translucent blue one, on the left; on the right two
    // translucent squares over the background: green behind, blue in front.
    CrMShader* red = Plain(1, 0, 0, 1.0);
    CrMShader* halfBlue = Plain(0, 0, 1, 0.5);
    CrMShader* halfGreen = Plain(0, 1, 0, 0.5);
    if (c.nearFirstInList) {
      Square(2, 5, 18, 35, 10, halfBlue);
      Square(2, 5, 18, 35, 0, red);
      Square(22, 5, 38, 35, 20, halfBlue);
      Square(22, 5, 38, 35, 10, halfGreen);
    } else {
      Square(2, 5, 18, 35, 0, red);
      Square(2, 5, 18, 35, 10, halfBlue);
      Square(22, 5, 38, 35, 10, halfGreen);
      Square(22, 5, 38, 35, 20, halfBlue);
    }
    Draw(c.mode);
    // Sampled away from the edges, which are drawn over the faces.
    EXPECT_TRUE(Near(gl_->At(6, 28), Rgb{128, 0, 127}, 3))
        << c.mode << " " << c.nearFirstInList << ": " << gl_->At(6, 28).r << "," << gl_->At(6, 28).b;
    EXPECT_TRUE(Near(gl_->At(26, 28), Rgb{0, 64, 127}, 3))
        << c.mode << " " << c.nearFirstInList << ": " << gl_->At(26, 28).g << "," << gl_->At(26, 28).b;
    doc_->RemoveChild(builder_->mesh());
  }
}

TEST_F(CrMMeshObjVwTest, EdgesAndPointsShowInTheirColoursAndZeroWidthLinesVanish) {
  MeshBuilder& b = Builder();
  CrMLine* wide = b.Line(b.Vertex(5, 20, 0), b.Vertex(35, 20, 0));
  CrMLine* none = b.Line(b.Vertex(5, 10, 0), b.Vertex(35, 10, 0));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(none, nullptr);
  wide->colour[0] = 255;
  wide->flags = (wide->flags & ~CrMLine::kColourClassMask) | (1u << 16);
  none->colour[0] = 255;
  none->flags &= ~CrMLine::kColourClassMask;
  for (int ch = 0; ch < 3; ++ch) {
    settings_->colours[1][ch] = ch == 2 ? 255 : 0;  // plain edges blue
    settings_->colours[4][ch] = ch == 1 ? 255 : 0;  // points green
  }
  struct Case {
    int32_t style;
    uint8_t thinLines;
    Rgb line;
    bool zeroWidthShown;
  };
  const Case cases[] = {
      {0, 0, {254, 0, 0}, false},  // the line's own colour, scaled by 0.0039
      {1, 0, {0, 0, 255}, false},  // joined strips in the plain edge colour
      {0, 1, {254, 0, 0}, true},   // thin-line mode draws every line at width 1
  };
  for (const Case& c : cases) {
    settings_->displayStyle = c.style;
    view_->SetLastInteger(c.thinLines);
    Draw(4);
    EXPECT_TRUE(Near(gl_->At(20, 20), c.line, 2)) << c.style;
    EXPECT_EQ(gl_->At(20, 10) != kBackground, c.zeroWidthShown) << c.style;
    // The faceless end points are drawn as markers of the point colour round the ends.
    bool marker = false;
    for (int dy = -2; dy <= 2; ++dy) marker = marker || gl_->At(35, 20 + dy) == Rgb{0, 255, 0};
    EXPECT_TRUE(marker) << c.style;
  }
}

}  // namespace

namespace {

TEST_F(CrMMeshObjVwTest, ATranslucentQuadIsDeferredOnceFlatAndAsTwoTrianglesSmooth) {
  CrMShader* half = Plain(0, 0, 1, 0.999);
  std::vector<CrMFace*> faces = Square(5, 5, 35, 35, 0, half);
  CrMLine* sides[3];
  faces[0]->GetLines(sides);
  CrMLine* diagonal = nullptr;
  for (CrMLine* l : sides)
    if (l->faceAB && l->faceBA) diagonal = l;
  ASSERT_NE(diagonal, nullptr);
  ASSERT_TRUE(Builder().mesh()->JoinQuad(diagonal));
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  const struct {
    int32_t mode;
    int32_t deferred;
  } cases[] = {{4, 1}, {1, 1}, {2, 2}, {3, 2}};
  for (const auto& c : cases) {
    view_->ClearSortedFaces();
    view_->SetDisplayMode(static_cast<CrDisplayMode>(c.mode));
    DrawShadedFaces(*Builder().mesh(), view_.get(), context);
    ASSERT_EQ(view_->GetSortedFaces()->Count(), c.deferred) << c.mode;
    // The key is the centroid's place from the eye (0) to the axis point (1).
    EXPECT_DOUBLE_EQ((*view_->GetSortedFaces())[0].depth, 1.0) << c.mode;
  }
  // Alpha 1 is drawn at once.
  half->alpha = 1.0;
  view_->ClearSortedFaces();
  DrawShadedFaces(*Builder().mesh(), view_.get(), context);
  EXPECT_EQ(view_->GetSortedFaces()->Count(), 0);
  view_->ClearSortedFaces();
}

TEST_F(CrMMeshObjVwTest, TheBoxHoldsTheVerticesAndFacesTurnedAwayAreCollected) {
  CrMShader* grey = Plain(0.5, 0.5, 0.5, 1.0);
  Square(0, 0, 2, 3, -1, grey);  // facing +z
  MeshBuilder& b = Builder();
  CrMFace* down = b.Face(b.Vertex(0, 0, 4), b.Vertex(0, 1, 4), b.Vertex(1, 0, 4));  // facing -z
  ASSERT_NE(down, nullptr);
  CrBox box;
  b.mesh()->GetLocalBox(&box);
  ASSERT_EQ(box.empty, 0);
  EXPECT_EQ(box.min.x, 0);
  EXPECT_EQ(box.min.z, -1);
  EXPECT_EQ(box.max.y, 3);
  EXPECT_EQ(box.max.z, 4);

  const CrVec3 up = {0, 0, 1};
  CrMPtrArray<CrMFace> turned;
  b.mesh()->CollectFacesFacing(CrMMeshObj::FacesFacing::kTurnedAgainstOnly, &turned, &up);
  ASSERT_EQ(turned.Count(), 1);
  EXPECT_EQ(turned[0], down);
  // The other choice adds the untextured faces too.
  CrMPtrArray<CrMFace> all;
  b.mesh()->CollectFacesFacing(CrMMeshObj::FacesFacing::kWithUntextured, &all, &up);
  EXPECT_EQ(all.Count(), 4);
}

TEST_F(CrMMeshObjVwTest, ABoxGrowsOverTheCornersEndsAndVerticesOfChosenElements) {
  MeshBuilder& b = Builder();
  CrMFace* face = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  CrMLine* line = b.Line(b.Vertex(-2, 5, 0), b.Vertex(3, 5, 1));
  CrMVertex* lone = b.Vertex(0, -4, -6);
  b.Vertex(100, 100, 100);  // in the mesh, but not chosen
  ASSERT_NE(face, nullptr);
  ASSERT_NE(line, nullptr);
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  ASSERT_TRUE(faces.AddOrFail(face));
  ASSERT_TRUE(lines.AddOrFail(line));
  ASSERT_TRUE(vertices.AddOrFail(lone));
  struct Case {
    bool faces, lines, vertices;
    CrVec3 min, max;
  };
  const Case cases[] = {
      {true, false, false, {0, 0, 0}, {1, 1, 0}},
      {false, true, false, {-2, 5, 0}, {3, 5, 1}},
      {true, true, true, {-2, -4, -6}, {3, 5, 1}},
      {false, false, false, {7, 7, 7}, {7, 7, 7}},  // nothing: the starting box stays
  };
  for (const Case& c : cases) {
    CrBox box = {};
    box.empty = 1;
    if (!c.faces && !c.lines && !c.vertices) box = {{7, 7, 7}, {7, 7, 7}, 0};
    b.mesh()->ExtendBoxByElements(c.faces ? &faces : nullptr, c.lines ? &lines : nullptr,
                                  c.vertices ? &vertices : nullptr, &box);
    EXPECT_EQ(box.empty, 0);
    EXPECT_EQ(box.min.x, c.min.x);
    EXPECT_EQ(box.min.y, c.min.y);
    EXPECT_EQ(box.min.z, c.min.z);
    EXPECT_EQ(box.max.x, c.max.x);
    EXPECT_EQ(box.max.y, c.max.y);
    EXPECT_EQ(box.max.z, c.max.z);
  }
}

}  // namespace

namespace {

TEST_F(CrMMeshObjVwTest, ContourLinesCrossTheFacesOneStepApartWhenSwitchedOn) {
  Square(5, 5, 35, 35, 0, Plain(0.5, 0.5, 0.5, 1.0));
  settings_->displayStyle = 0;
  const double overlay[3] = {1.0, 0.0, 1.0};
  view_->SetOverlayLineColor(overlay);
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 10, 0}};
  for (int32_t contours : {0, 1}) {
    view_->SetContourEdges(contours);
    view_->SetDisplayMode(CrDisplayMode::kFlat);
    gl_->Clear(kBackground);
    CrDrawTransformed(*Builder().mesh(), view_.get(), context);
    glFinish();
    ASSERT_EQ(gEngine.errorState, 0);
    for (int y : {10, 20, 30}) EXPECT_EQ(gl_->At(12, y) == (Rgb{255, 0, 255}), contours != 0) << y;
    EXPECT_NE(gl_->At(12, 15), (Rgb{255, 0, 255}));
    EXPECT_NE(gl_->At(12, 25), (Rgb{255, 0, 255}));
  }
}

}  // namespace

namespace {

// The skeleton passes draw every line in the colour and width of its style, whatever the
// display mode; faces and points are not drawn.
TEST_F(CrMMeshObjVwTest, SkeletonPassesDrawLinesInTheirStyleColours) {
  MeshBuilder& b = Builder();
  const Rgb styleColours[5] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}, {0, 200, 200}};
  const int settingsIndex[5] = {5, 6, 7, 8, 2};  // line-style colours A to D, first special edge colour
  for (int i = 0; i < 5; ++i) {
    const Rgb& c = styleColours[i];
    const int rgb[3] = {c.r, c.g, c.b};
    for (int ch = 0; ch < 3; ++ch) settings_->colours[settingsIndex[i]][ch] = rgb[ch];
  }
  struct LineCase {
    const char* what;
    uint8_t colour[3];
    int32_t pass4Style;  // 1 to 5; 0 not drawn
    int32_t pass5Style;
  };
  const LineCase lines[] = {
      {"red", {255, 0, 0}, 3, 1},          {"blue", {0, 0, 255}, 5, 1},  {"magenta", {255, 0, 255}, 4, 1},
      {"cyan", {0, 255, 255}, 1, 2},       {"green", {0, 255, 0}, 4, 1}, {"yellow", {255, 255, 0}, 1, 2},
      {"no class", {128, 128, 128}, 2, 1},
  };
  for (size_t i = 0; i < std::size(lines); ++i) {
    const double y = 4 + 5 * static_cast<double>(i);
    CrMLine* line = b.Line(b.Vertex(5, y, 0), b.Vertex(35, y, 0));
    ASSERT_NE(line, nullptr);
    for (int ch = 0; ch < 3; ++ch) line->colour[ch] = lines[i].colour[ch];
  }
  // A face too, its lines hidden: the skeleton passes leave faces out.
  CrMShader* white = Plain(1, 1, 1, 1);
  Square(36, 36, 40, 40, 0, white);
  for (CrMLine* l : *b.mesh()->LineList())
    if (l->endA->position.x >= 36 && l->endB->position.x >= 36) l->flags |= 0x10;

  for (const int32_t pass : {4, 5}) {
    view_->SetPassKind(pass);
    Draw(2);
    for (size_t i = 0; i < std::size(lines); ++i) {
      const int32_t style = pass == 4 ? lines[i].pass4Style : lines[i].pass5Style;
      const int y = 4 + 5 * static_cast<int>(i);
      EXPECT_TRUE(Near(gl_->At(20, y), styleColours[style - 1], 2)) << lines[i].what << " in pass " << pass;
      // Styles 2 to 5 are two pixels wide, style 1 one.
      const bool wide = gl_->At(20, y - 1) != kBackground || gl_->At(20, y + 1) != kBackground;
      EXPECT_EQ(wide, style != 1) << lines[i].what << " in pass " << pass;
    }
    EXPECT_EQ(gl_->At(38, 38), kBackground) << pass;
  }
}

// The table of styles beyond the colours: a red bone of a group vanishes where it lies
// between two faces; groups choose between styles 1 and 4; other pass kinds draw style 1.
TEST_F(CrMMeshObjVwTest, SkeletonStyleFollowsGroupsAndFaces) {
  MeshBuilder& b = Builder();
  CrMVertex* v[4] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(1, 1, 0), b.Vertex(0, 1, 0)};
  ASSERT_NE(b.Face(v[0], v[1], v[2]), nullptr);
  ASSERT_NE(b.Face(v[0], v[2], v[3]), nullptr);
  CrMLine* inner = v[0]->FindLineTo(v[2]);
  CrMLine* border = v[0]->FindLineTo(v[1]);
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(border, nullptr);
  CrMGroup* group = b.mesh()->NewGroup();
  ASSERT_NE(group, nullptr);
  struct Case {
    CrMLine* line;
    uint8_t colour[3];
    bool grouped;
    int32_t pass;
    int32_t style;
  };
  const Case cases[] = {
      {inner, {255, 0, 0}, true, 4, 0},    {inner, {255, 0, 0}, true, 5, 0},   {border, {255, 0, 0}, true, 4, 1},
      {inner, {255, 0, 0}, false, 4, 3},   {inner, {255, 0, 255}, true, 4, 1}, {inner, {0, 255, 0}, true, 4, 1},
      {inner, {0, 255, 0}, false, 4, 4},   {inner, {0, 0, 255}, true, 5, 1},   {inner, {0, 255, 255}, false, 7, 1},
      {inner, {129, 128, 0}, false, 4, 3},  // a byte of 129 is high, 128 low
  };
  for (const Case& c : cases) {
    for (int ch = 0; ch < 3; ++ch) c.line->colour[ch] = c.colour[ch];
    c.line->group = c.grouped ? group : nullptr;
    EXPECT_EQ(CrBoneLineDrawStyle(c.line, c.pass), c.style)
        << int(c.colour[0]) << "," << int(c.colour[1]) << "," << int(c.colour[2]) << " grouped " << c.grouped
        << " pass " << c.pass;
    c.line->group = nullptr;
  }
}

}  // namespace

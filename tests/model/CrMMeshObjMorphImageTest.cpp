// Morph targets with a material: shapes that shift the picture of the target's material,
// shapes whose picture is blended over it, capturing a shape with its material, and the
// vertices held on the mirror plane while shapes are applied and reset.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMShader.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using Pixel = std::array<uint8_t, 4>;
// A pixel by its column and its row in memory (row 0 the lowest of the texture).
using PixelRule = std::function<Pixel(int32_t x, int32_t row)>;

class CrMMeshObjMorphImageTest : public TexturedModelTest {
 protected:
  void TearDown() override {
    // The mesh's elements go back to the pools before the pools go.
    morph_.reset();
    b_.reset();
    TexturedModelTest::TearDown();
  }

  // The material's picture becomes a w x h one drawn by rule.
  static void Paint(CrMShader* s, int32_t w, int32_t h, const PixelRule& rule) {
    s->FreeImage();
    s->imageWidth = w;
    s->imageHeight = h;
    s->pixels = static_cast<uint8_t*>(CrAlloc(static_cast<size_t>(w) * h * 4));
    ASSERT_NE(s->pixels, nullptr);
    for (int32_t row = 0; row < h; ++row)
      for (int32_t x = 0; x < w; ++x) {
        const Pixel p = rule(x, row);
        std::copy(p.begin(), p.end(), s->pixels + (static_cast<size_t>(row) * w + x) * 4);
      }
  }
  static Pixel At(const CrMShader* s, int32_t x, int32_t row) {
    const uint8_t* p = s->pixels + (static_cast<size_t>(row) * s->imageWidth + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  static std::vector<uint8_t> Bytes(const CrMShader* s) {
    return {s->pixels, s->pixels + static_cast<size_t>(s->imageWidth) * s->imageHeight * 4};
  }
  // Every pixel names its own place, so that a moved pixel shows where it came from.
  static Pixel Place(int32_t x, int32_t row) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(row), 7, 255}; }
  // A move of a 4 x 4 picture by whole pixels.
  struct Move {
    int32_t dx, dy;
  };
  // What (x, row) of a picture of places shows after the moves: back through them, newest
  // first, a pixel came from where the move took it from, or stayed when that lay outside.
  static Pixel PlaceAfter(int32_t x, int32_t row, const std::vector<Move>& moves) {
    int32_t fromX = x, fromRow = row;
    for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
      const int32_t px = fromX - m->dx, pr = fromRow - m->dy;
      if (px >= 0 && px < 4 && pr >= 0 && pr < 4) fromX = px, fromRow = pr;
    }
    return Place(fromX, fromRow);
  }

  // A square of two triangles whose four vertices make the morph target "face"; both
  // faces use one textured material (4 x 4, each pixel naming its place). With own, the
  // target has a copy of that material as its own.
  void MakeSquare(bool own) {
    morph_.reset();
    b_ = std::make_unique<MeshBuilder>();
    morph_ = std::make_unique<CrMMorph>();
    MeshBuilder& b = *b_;
    mesh_ = b.mesh();
    for (int32_t i = 0; i < 4; ++i) v_[i] = b.Vertex(i == 1 || i == 2 ? 1 : 0, i >= 2 ? 1 : 0, 0);
    faces_ = b.Material(false);
    faces_->diffuseColour[0] = 0.25;
    Paint(faces_, 4, 4, Place);
    f_[0] = b.Face(v_[0], v_[1], v_[2]);
    f_[1] = b.Face(v_[0], v_[2], v_[3]);
    const double uv[6] = {0, 0, 1, 0, 1, 1};
    for (CrMFace* f : f_) {
      f->SetShader(faces_);
      f->SetTexCoords(uv);
    }
    mesh_->EndEdit(false);
    set_ = mesh_->NewMorphSet();
    set_->SetName("face");
    for (uint32_t i = 0; i < 4; ++i) set_->AddEntry(i, v_[i], &v_[i]->position);
    set_->SetVectorCount(4);
    if (own) set_->SetShader(faces_);
    morph_->SetName("face");
    morph_->SetShapeName("look");
    morph_->Resize(4);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  // The one material the square's faces use.
  CrMShader* Shown() const {
    EXPECT_EQ(f_[0]->GetShader(), f_[1]->GetShader());
    return f_[0]->GetShader();
  }

  std::unique_ptr<MeshBuilder> b_;
  CrMMeshObj* mesh_ = nullptr;
  CrMVertex* v_[4] = {};
  CrMFace* f_[2] = {};
  CrMShader* faces_ = nullptr;
  CrMMorphSet* set_ = nullptr;
  std::unique_ptr<CrMMorph> morph_;
};

// Shifting by (u, v) moves the picture by round(4u) columns and round(4v) rows (rows count
// up the texture, as v does), as shifting the texture coordinates by -(u, v) would show
// it; the border the move uncovers keeps its pixels.
TEST_F(CrMMeshObjMorphImageTest, ShiftMovesTheTargetsPictureByFractionsOfItsSize) {
  MakeSquare(true);
  const std::vector<uint8_t> own = Bytes(set_->GetShader());
  struct Case {
    double u, v;
    int32_t dx, dy;
  };
  const Case cases[] = {
      {0.25, 0.0, 1, 0}, {0.0, 0.5, 0, 2}, {-0.25, -0.25, -1, -1}, {0.3, -0.55, 1, -2},
      {0.5, 0.75, 2, 3}, {1.0, 0.0, 0, 0}, {0.0, -1.5, 0, 0},      {1e-9, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.u) + ", " + std::to_string(c.v);
    Paint(faces_, 4, 4, Place);
    // On top: the faces keep their material and only its picture moves.
    mesh_->ShiftMorphTexture("face", c.u, c.v, kTop);
    ASSERT_EQ(gEngine.errorState, 0) << where;
    EXPECT_EQ(Shown(), faces_) << where;
    for (int32_t row = 0; row < 4; ++row)
      for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(At(faces_, x, row), PlaceAfter(x, row, {{c.dx, c.dy}})) << where << " at " << x << ", " << row;
    // The coordinates and the target's applied shift are the picture-less path's.
    double au = 9, av = 9;
    set_->GetRange(&au, &av);
    EXPECT_EQ(au, 0.0);
    EXPECT_EQ(av, 0.0);
    EXPECT_EQ(f_[0]->texCoords->uv[2], 1.0);
    for (CrMVertex* v : *mesh_->VertexList()) EXPECT_EQ(v->flags & CrMVertex::kSelected, 0u) << where;
  }
  // The target's own material is never shifted.
  EXPECT_EQ(Bytes(set_->GetShader()), own);
}

// Applied from the base the faces get the target's own picture back before it is
// shifted, so shifts do not add up; on top they do; resetting gives the own
// picture back.
TEST_F(CrMMeshObjMorphImageTest, ShapesShiftFromTheOwnPictureAndResetGivesItBack) {
  MakeSquare(true);
  const std::vector<uint8_t> own = Bytes(set_->GetShader());
  morph_->SetInt(1);
  morph_->SetRange(0.25, 0.5);
  struct Step {
    bool reset;
    double weight;
    CrShapeLayer layer;
    std::vector<Move> moves;  // the moves of the own picture the faces show afterwards
  };
  const std::vector<Step> steps = {
      {false, 1.0, kBase, {{1, 2}}}, {false, 1.0, kBase, {{1, 2}}}, {false, 1.0, kTop, {{1, 2}, {1, 2}}},
      {false, 0.0, kBase, {}},       {false, 0.5, kBase, {{1, 1}}}, {false, -0.5, kTop, {{1, 1}, {-1, -1}}},
      {true, 0.0, kBase, {}},
  };
  for (size_t s = 0; s < steps.size(); ++s) {
    const Step& step = steps[s];
    const std::string where = "step " + std::to_string(s);
    if (step.reset)
      mesh_->ResetMorphSet("face");
    else
      mesh_->ApplyShape(morph_.get(), step.weight, step.layer);
    ASSERT_EQ(gEngine.errorState, 0) << where;
    const CrMShader* shown = Shown();
    ASSERT_TRUE(shown->pixels) << where;
    for (int32_t row = 0; row < 4; ++row)
      for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(At(shown, x, row), PlaceAfter(x, row, step.moves)) << where << " at " << x << ", " << row;
    double au = 9, av = 9;
    set_->GetRange(&au, &av);
    EXPECT_EQ(au, 0.0) << where;
    EXPECT_EQ(av, 0.0) << where;
  }
  EXPECT_EQ(Bytes(Shown()), own);
  EXPECT_TRUE(Shown()->Matches(*set_->GetShader(), false));
  EXPECT_EQ(Bytes(set_->GetShader()), own);
  EXPECT_EQ(mesh_->ShaderList()->CountElements(), 1);
}

// A shift of the picture is part of the step: undoing the step brings the pixels back.
TEST_F(CrMMeshObjMorphImageTest, ShiftedPictureComesBackWithUndo) {
  MakeSquare(true);
  const std::vector<uint8_t> before = Bytes(faces_);
  morph_->SetInt(1);
  morph_->SetRange(0.5, 0.0);
  mesh_->ApplyShape(morph_.get(), 1.0, kTop);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(Bytes(Shown()), before);
  mesh_->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Bytes(Shown()), before);
  mesh_->SwapWithSavedLists(true);
  EXPECT_NE(Bytes(Shown()), before);
  mesh_->EndEdit(true);
  EXPECT_EQ(gEngine.errorState, 0);
}

// What the shift leaves alone: faces without picture, textures off, a target without
// material (its coordinates move instead, tested with the texture shift).
TEST_F(CrMMeshObjMorphImageTest, ShiftWithoutPictureToMoveChangesNothing) {
  MakeSquare(true);
  const std::vector<uint8_t> before = Bytes(faces_);
  gEngine.textureSwitch = 0;
  mesh_->ShiftMorphTexture("face", 0.5, 0.5, kTop);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Bytes(faces_), before);
  gEngine.textureSwitch = 1;
  faces_->FreeImage();
  mesh_->ShiftMorphTexture("face", 0.5, 0.5, kTop);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(faces_->pixels, nullptr);
  EXPECT_EQ(Shown(), faces_);
}

// A shape with a material of its own: from weight 0.5 on top of other shapes its picture
// is laid over the faces' one by its alpha; from the base the faces take its material;
// below 0.5 from the base the target's own comes back; below 0.5 on top nothing changes.
TEST_F(CrMMeshObjMorphImageTest, ShapePictureBlendsOverTheFacesOneByWeightAndFlag) {
  MakeSquare(true);
  const std::vector<uint8_t> own = Bytes(set_->GetShader());
  // The shape's picture: opaque white in column 0, clear in column 1, half in 2 and 3.
  CrMShader over;
  over.diffuseColour[0] = 0.75;
  Paint(&over, 4, 4, [](int32_t x, int32_t) -> Pixel {
    const uint8_t alpha = x == 0 ? 255 : x == 1 ? 0 : 128;
    return {250, 100, 0, alpha};
  });
  morph_->SetShader(&over);
  const std::vector<uint8_t> shape = Bytes(morph_->GetShader());
  auto blended = [&](int32_t x, int32_t row) -> Pixel {
    const Pixel a = Place(x, row);
    const int32_t alpha = x == 0 ? 255 : x == 1 ? 0 : 128;
    const int32_t b[3] = {250, 100, 0};
    Pixel p = a;
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((b[k] * alpha + a[k] * (255 - alpha)) / 255);
    return p;
  };
  enum class Shows { kOwn, kBlended, kShape };
  struct Case {
    double weight;
    CrShapeLayer layer;
    Shows shows;
  };
  const Case cases[] = {
      {1.0, kTop, Shows::kBlended}, {0.5, kTop, Shows::kBlended}, {0.49, kTop, Shows::kOwn},
      {1.0, kBase, Shows::kShape},  {0.49, kBase, Shows::kOwn},   {0.5, kBase, Shows::kShape},
  };
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.weight) + (c.layer == kTop ? " on top" : " from the base");
    mesh_->ResetMorphSet("face");
    ASSERT_EQ(gEngine.errorState, 0) << where;
    ASSERT_EQ(Bytes(Shown()), own) << where;
    mesh_->ApplyShape(morph_.get(), c.weight, c.layer);
    ASSERT_EQ(gEngine.errorState, 0) << where;
    const CrMShader* shown = Shown();
    switch (c.shows) {
      case Shows::kOwn:
        EXPECT_EQ(Bytes(shown), own) << where;
        EXPECT_EQ(shown->diffuseColour[0], 0.25) << where;
        break;
      case Shows::kShape:
        EXPECT_EQ(Bytes(shown), shape) << where;
        EXPECT_EQ(shown->diffuseColour[0], 0.75) << where;
        break;
      case Shows::kBlended:
        // The faces keep their material, colours and alpha; only the colours of the
        // picture change.
        EXPECT_EQ(shown->diffuseColour[0], 0.25) << where;
        for (int32_t row = 0; row < 4; ++row)
          for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(At(shown, x, row), blended(x, row)) << where << " at " << x;
        break;
    }
    // Neither the shape's nor the target's own picture is touched.
    EXPECT_EQ(Bytes(morph_->GetShader()), shape) << where;
    EXPECT_EQ(Bytes(set_->GetShader()), own) << where;
  }
  // The blend undoes with its step.
  mesh_->EndEdit(false);
  mesh_->ResetMorphSet("face");
  mesh_->EndEdit(false);
  mesh_->ApplyShape(morph_.get(), 1.0, kTop);
  ASSERT_NE(Bytes(Shown()), own);
  mesh_->SwapWithSavedLists(false);
  EXPECT_EQ(Bytes(Shown()), own);
  mesh_->EndEdit(false);
  EXPECT_EQ(gEngine.errorState, 0);
}

// Without two pictures to blend the faces take the shape's material; pictures of different
// sizes are not blended and leave the faces as they were.
TEST_F(CrMMeshObjMorphImageTest, ShapesWithoutABlendablePicture) {
  struct Case {
    const char* name;
    bool switchOn;
    bool shapePicture;
    int32_t shapeSide;
    bool facesPicture;
    bool takesShape;  // else the faces keep their own material and picture
  };
  const Case cases[] = {
      {"textures off", false, true, 4, true, true},
      {"shape without picture", true, false, 4, true, true},
      {"faces without picture", true, true, 4, false, true},
      {"picture of another size", true, true, 2, true, false},
  };
  for (const Case& c : cases) {
    gEngine.textureSwitch = 1;
    MakeSquare(true);
    if (!c.facesPicture) {
      faces_->FreeImage();
      set_->SetShader(faces_);
    }
    CrMShader over;
    over.diffuseColour[0] = 0.75;
    if (c.shapePicture)
      Paint(&over, c.shapeSide, c.shapeSide, [](int32_t, int32_t) -> Pixel { return {9, 9, 9, 255}; });
    morph_->SetShader(&over);
    const std::vector<uint8_t> before = c.facesPicture ? Bytes(faces_) : std::vector<uint8_t>{};
    gEngine.textureSwitch = c.switchOn ? 1 : 0;
    mesh_->ApplyShape(morph_.get(), 1.0, kTop);
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    gEngine.textureSwitch = 1;
    const CrMShader* shown = Shown();
    if (c.takesShape) {
      EXPECT_EQ(shown->diffuseColour[0], 0.75) << c.name;
    } else {
      EXPECT_EQ(shown, faces_) << c.name;
      EXPECT_EQ(shown->diffuseColour[0], 0.25) << c.name;
      EXPECT_EQ(Bytes(shown), before) << c.name;
    }
    mesh_->EndEdit(false);
    CrClearError();
  }
}

// Capturing takes each live vertex's displacement from its base in the target's own
// frame; entries without a vertex, or with an id beyond the shape, are passed over.
TEST_F(CrMMeshObjMorphImageTest, CaptureTakesDisplacementsInTheTargetsFrame) {
  MakeSquare(false);
  // The target's frame: scaled by 2, then moved by (1, 0, 0), into the mesh.
  CrMatrix m, scaled, moved;
  CrMatIdentity(&m);
  CrMatScale(&m, 2, 2, 2, &scaled);
  const CrVec3 t = {1, 0, 0};
  CrMatTranslate(&scaled, &t, &moved);
  set_->PreMultiply(&moved);
  CrVec3 base[4];
  for (int32_t i = 0; i < 4; ++i) {
    CrVec3 b;
    set_->GetEntry(i, nullptr, nullptr, &b);
    set_->TransformPoint(&b, &base[i]);
  }
  // Vertex i stands 2 * (i + 1) along z from where the target's frame puts its base.
  for (int32_t i = 0; i < 4; ++i) v_[i]->position = {base[i].x, base[i].y, base[i].z + 2.0 * (i + 1)};
  // Entry 2 loses its vertex; entry 3 names a vector the shape does not have.
  CrVec3 b2, b3;
  uint32_t id3 = 0;
  set_->GetEntry(2, nullptr, nullptr, &b2);
  set_->SetEntry(2, 2, nullptr, &b2);
  set_->GetEntry(3, &id3, nullptr, &b3);
  set_->SetEntry(3, 40, v_[3], &b3);
  const CrVec3 untouched = {7, 7, 7};
  morph_->SetVector(2, &untouched);
  morph_->SetVector(3, &untouched);

  EXPECT_EQ(mesh_->CaptureShape(morph_.get(), kBase), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int32_t i = 0; i < 4; ++i) {
    CrVec3 d;
    morph_->GetVector(&d, i);
    const CrVec3 want = i < 2 ? CrVec3{0, 0, static_cast<double>(i + 1)} : untouched;
    EXPECT_NEAR(d.x, want.x, 1e-12) << i;
    EXPECT_NEAR(d.y, want.y, 1e-12) << i;
    EXPECT_NEAR(d.z, want.z, 1e-12) << i;
  }
  EXPECT_EQ(morph_->GetShader(), nullptr);
  // Applying what was captured from the base puts the vertices back where they were.
  const CrVec3 at1 = v_[1]->position;
  mesh_->ResetMorphSet("face");
  EXPECT_EQ(v_[1]->position.z, base[1].z);
  mesh_->ApplyShape(morph_.get(), 1.0, kBase);
  EXPECT_NEAR(v_[1]->position.z, at1.z, 1e-12);
}

// A target with a material gives a shape without texture shift the material its faces
// use most (from the base only); the answer tells when that picture and the target's own differ
// in size, so that the shape's picture could not be blended over the target's.
TEST_F(CrMMeshObjMorphImageTest, CaptureTakesTheFacesMaterialAndTellsOfAnotherPictureSize) {
  struct Case {
    const char* name;
    CrShapeLayer layer;
    int32_t shiftSwitch;
    bool switchOn;
    int32_t ownSide;  // 0: the own material has no picture
    bool captured;
    int32_t answer;
  };
  const Case cases[] = {
      {"same size", kBase, 0, true, 4, true, 0},
      {"another size", kBase, 0, true, 2, true, 1},
      {"another size, textures off", kBase, 0, false, 2, true, 0},
      {"own without picture", kBase, 0, true, 0, true, 0},
      {"on top", kTop, 0, true, 2, false, 0},
      {"shape shifts the texture", kBase, 1, true, 2, false, 0},
  };
  for (const Case& c : cases) {
    gEngine.textureSwitch = 1;
    MakeSquare(true);
    CrMShader own;
    own.diffuseColour[0] = 0.5;
    if (c.ownSide > 0) Paint(&own, c.ownSide, c.ownSide, Place);
    set_->SetShader(&own);
    morph_->SetInt(c.shiftSwitch);
    gEngine.textureSwitch = c.switchOn ? 1 : 0;
    EXPECT_EQ(mesh_->CaptureShape(morph_.get(), c.layer), c.answer) << c.name;
    EXPECT_EQ(gEngine.errorState, 0) << c.name;
    gEngine.textureSwitch = 1;
    if (c.captured) {
      ASSERT_NE(morph_->GetShader(), nullptr) << c.name;
      EXPECT_EQ(morph_->GetShader()->diffuseColour[0], 0.25) << c.name;
      if (c.switchOn) {
        EXPECT_EQ(Bytes(morph_->GetShader()), Bytes(faces_)) << c.name;
      }
    } else {
      EXPECT_EQ(morph_->GetShader(), nullptr) << c.name;
    }
    for (CrMVertex* v : *mesh_->VertexList()) EXPECT_EQ(v->flags & CrMVertex::kSelected, 0u) << c.name;
    mesh_->EndEdit(false);
  }
}

// A shape that shifts the texture is captured with the shift applied from the base: the
// faces show the target's own material, its picture moved by the shape's shift.
TEST_F(CrMMeshObjMorphImageTest, CaptureOfAShiftingShapeShowsTheShift) {
  MakeSquare(false);
  CrMShader own;
  own.diffuseColour[0] = 0.5;
  Paint(&own, 4, 4, Place);
  set_->SetShader(&own);
  morph_->SetInt(1);
  morph_->SetRange(0.25, 0.0);
  EXPECT_EQ(mesh_->CaptureShape(morph_.get(), kBase), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  const CrMShader* shown = Shown();
  EXPECT_EQ(shown->diffuseColour[0], 0.5);
  EXPECT_EQ(At(shown, 3, 0), Place(2, 0));
  EXPECT_EQ(At(shown, 0, 0), Place(0, 0));
  EXPECT_EQ(At(&own, 3, 0), Place(3, 0));
}

// Vertices held on the mirror plane keep x = 0 whatever the shape or the target's frame
// would give them, applied from the base, on top, and reset.
TEST_F(CrMMeshObjMorphImageTest, VerticesOnTheMirrorPlaneStayOnIt) {
  MakeSquare(false);
  v_[0]->flags |= CrMVertex::kOnMirrorPlane;
  v_[3]->flags |= CrMVertex::kOnMirrorPlane;
  // The frame moves the base half a unit off the plane.
  CrMatrix m, moved;
  CrMatIdentity(&m);
  const CrVec3 t = {0.5, 0, 0};
  CrMatTranslate(&m, &t, &moved);
  set_->PreMultiply(&moved);
  const CrVec3 d = {0.25, 0.5, 1.0};
  for (int32_t i = 0; i < 4; ++i) morph_->SetVector(i, &d);
  struct Step {
    bool reset;
    double weight;
    CrShapeLayer layer;
    double y0;  // where vertex 0 (base y 0) ends up in y
    double x1;  // where vertex 1 (base x 1, not held) ends up in x
  };
  const Step steps[] = {
      {false, 1.0, kBase, 0.5, 1.75},
      {false, 1.0, kTop, 1.0, 2.0},
      {false, -2.0, kBase, -1.0, 1.0},
      {true, 0, kBase, 0.0, 1.5},
  };
  for (size_t s = 0; s < std::size(steps); ++s) {
    const Step& step = steps[s];
    if (step.reset)
      mesh_->ResetMorphSet("face");
    else
      mesh_->ApplyShape(morph_.get(), step.weight, step.layer);
    ASSERT_EQ(gEngine.errorState, 0) << s;
    EXPECT_EQ(v_[0]->position.x, 0.0) << s;
    EXPECT_EQ(v_[3]->position.x, 0.0) << s;
    EXPECT_DOUBLE_EQ(v_[0]->position.y, step.y0) << s;
    EXPECT_DOUBLE_EQ(v_[1]->position.x, step.x1) << s;
  }
}

}  // namespace

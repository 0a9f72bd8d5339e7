// Document shapes that change a textured morph target's picture: the shifted or blended
// picture is what the next frame shows, and resetting the target shows its own again.
// Rendered by the real off-screen context and read back as pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMMorph.h"
#include "engine/view/CrQView.h"
#include "tests/support/OffscreenGl.h"
#include "tests/view/ViewTestSupport.h"

namespace {

constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kYellow = {255, 255, 0};
constexpr Rgb kWhite = {255, 255, 255}, kBlack = {0, 0, 0};

class CrMDocObjMorphDrawTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  // A 64 x 64 picture of four upright stripes, left to right, each with its alpha.
  static void Stripes(CrImage* picture, const Rgb (&colours)[4], const uint8_t (&alpha)[4]) {
    ASSERT_TRUE(picture->Allocate(64, 64));
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const Rgb& c = colours[x / 16];
        uint8_t* p = picture->PixelAt(x, y);
        p[0] = static_cast<uint8_t>(c.r);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.b);
        p[3] = alpha[x / 16];
      }
  }

  // The square from (5, 5) to (35, 35) facing the eye, its texture coordinates following
  // the position, showing the red, green, blue and yellow stripes; its four vertices make
  // the morph target "face", which has the square's material as its own.
  void SetUp() override {
    MeshDrawTest<CrQView>::SetUp();
    settings_->displayStyle = 0;
    CrImage picture;
    Stripes(&picture, {kRed, kGreen, kBlue, kYellow}, {255, 255, 255, 255});
    CrMShader* textured = Builder().Material(false);
    textured->SetImage(picture);
    ASSERT_TRUE(textured->HasTextureToDraw());
    MeshBuilder& b = Builder();
    CrMVertex* v[4] = {b.Vertex(5, 5, 0), b.Vertex(35, 5, 0), b.Vertex(35, 35, 0), b.Vertex(5, 35, 0)};
    CrMFace* faces[2] = {b.Face(v[0], v[1], v[2]), b.Face(v[0], v[2], v[3])};
    for (CrMFace* f : faces) {
      ASSERT_NE(f, nullptr);
      f->SetShader(textured);
      CrMVertex* corners[3];
      f->GetVertices(corners);
      double uv[6];
      for (int i = 0; i < 3; ++i) {
        uv[2 * i] = (corners[i]->position.x - 5.0) / 30.0;
        uv[2 * i + 1] = (corners[i]->position.y - 5.0) / 30.0;
      }
      f->SetTexCoords(uv);
    }
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    CrMMorphSet* set = mesh->NewMorphSet();
    ASSERT_NE(set, nullptr);
    set->SetName("face");
    for (uint32_t i = 0; i < 4; ++i) set->AddEntry(i, v[i], &v[i]->position);
    set->SetVectorCount(4);
    set->SetShader(textured);
    ASSERT_EQ(gEngine.errorState, 0);
  }

  // A shape of "face" in the document's list; it moves no vertex.
  CrMMorph* NewShape(const char* name) {
    auto* morph = new CrMMorph;
    morph->SetName("face");
    morph->SetShapeName(name);
    morph->Resize(4);
    doc_->MorphList()->PushFront(morph);
    return morph;
  }

  // The shapes of "face" with their weights, applied in the document.
  void Apply(std::initializer_list<std::pair<const char*, double>> shapes) {
    CrMPtrArray<const char> names;
    CrMDoubleArray weights;
    for (const auto& [shape, weight] : shapes) {
      ASSERT_TRUE(names.AddOrFail(shape));
      ASSERT_TRUE(weights.AddOrFail(weight));
    }
    ApplyShapes(*doc_, "face", names, weights, CrMorphScope::kEveryMesh);
  }

  // The four stripes as drawn, left to right, halfway up the square.
  void ExpectStripes(const Rgb (&want)[4], const std::string& where) {
    view_->SetDisplayMode(CrDisplayMode::kFlat);
    DrawDocument({{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}});
    const int32_t xs[4] = {9, 16, 24, 31};
    for (int i = 0; i < 4; ++i) {
      const Rgb got = gl_->At(xs[i], 20);
      EXPECT_TRUE(Near(got, want[i], 3)) << where << " stripe " << i << ": " << got.r << ", " << got.g << ", " << got.b;
    }
  }
};

TEST_F(CrMDocObjMorphDrawTest, ShiftedPictureIsDrawnAndResetBringsTheOwnBack) {
  ExpectStripes({kRed, kGreen, kBlue, kYellow}, "before");
  CrMMorph* slide = NewShape("slide");
  slide->SetInt(1);
  slide->SetRange(0.25, 0.0);
  Apply({{"slide", 1.0}});
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(slide->GetWeight(), 1.0);
  // A quarter to the right; the stripe uncovered on the left keeps its red.
  ExpectStripes({kRed, kRed, kGreen, kBlue}, "shifted");
  // From the base again: the shifts do not add up.
  Apply({{"slide", 1.0}});
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectStripes({kRed, kRed, kGreen, kBlue}, "shifted again from the base");
  ResetMorphSet(*doc_, "face", CrMorphScope::kEveryMesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(slide->GetWeight(), 0.0);
  ExpectStripes({kRed, kGreen, kBlue, kYellow}, "reset");
}

TEST_F(CrMDocObjMorphDrawTest, ShapePictureBlendedOnTopIsDrawn) {
  // First shape: no material, it only restores the base. Second: white over the left half,
  // clear black over the right.
  NewShape("base");
  CrMMorph* paint = NewShape("paint");
  CrImage over;
  Stripes(&over, {kWhite, kWhite, kBlack, kBlack}, {255, 255, 0, 0});
  CrMShader material;
  material.SetImage(over);
  paint->SetShader(&material);
  Apply({{"base", 0.0}, {"paint", 1.0}});
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectStripes({kWhite, kWhite, kBlue, kYellow}, "blended");
  // Applied alone from the base, the shape's material replaces the faces' one.
  Apply({{"paint", 1.0}});
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectStripes({kWhite, kWhite, kBlack, kBlack}, "replaced");
  ResetMorphSet(*doc_, "face", CrMorphScope::kEveryMesh);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectStripes({kRed, kGreen, kBlue, kYellow}, "reset");
}

}  // namespace

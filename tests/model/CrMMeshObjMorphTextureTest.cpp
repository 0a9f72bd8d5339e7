// The texture shift of a morph target without material: applied shapes add their share of
// the shape's shift to the target's applied shift and take it off the texture coordinates
// at the target's vertices; applying from the base or resetting takes the old shift back.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using CrMMeshObjMorphTextureTest = TexturedModelTest;

constexpr double kUv[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

// One step: apply the shape (weight, layer) or, with reset, reset the target; then the
// applied shift and the shift taken off the corners at vertex 1, worked out by hand.
struct Step {
  bool reset;
  double weight;
  CrShapeLayer layer;
  double appliedU, appliedV;
};

TEST_F(CrMMeshObjMorphTextureTest, AppliedShapesShiftTheCoordinatesAtTheTargetsVertices) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMShader* textured = b.Material(true);
  for (CrMFace* f : t.f) {
    f->SetShader(textured);
    f->SetTexCoords(kUv);
  }
  mesh->EndEdit(false);
  // Vertex 1 is corner 2 of face 0, corner 1 of face 1 and corner 0 of face 3.
  const std::array<int32_t, 4> cornerOfV1 = {2, 1, -1, 0};
  for (int32_t i = 0; i < 4; ++i) {
    CrMVertex* corners[3];
    t.f[i]->GetVertices(corners);
    for (int32_t k = 0; k < 3; ++k) ASSERT_EQ(corners[k] == t.v[1], k == cornerOfV1[i]);
  }
  CrMMorphSet* set = mesh->NewMorphSet();
  set->SetName("face");
  const CrVec3 base = t.v[1]->position;
  set->AddEntry(0, t.v[1], &base);
  set->SetVectorCount(1);
  CrMMorph morph;
  morph.SetName("face");
  morph.SetShapeName("wink");
  morph.Resize(1);
  const CrVec3 d = {0, 0, 0.5};
  morph.SetVector(0, &d);
  morph.SetInt(1);
  morph.SetRange(0.2, -0.4);

  const std::vector<Step> steps = {
      {false, 0.5, kBase, 0.1, -0.2},  // half the shift
      {false, 1.0, kBase, 0.2, -0.4},  // from the base: the half taken back first
      {false, 0.5, kTop, 0.3, -0.6},   // on top: added
      {false, 0.0, kBase, 0.0, 0.0},   // weight 0 from the base: nothing left
      {false, -1.0, kTop, -0.2, 0.4},  // negative weight on top
      {true, 0.0, kBase, 0.0, 0.0},    // reset
  };
  for (size_t s = 0; s < steps.size(); ++s) {
    const Step& step = steps[s];
    const std::string where = "step " + std::to_string(s);
    if (step.reset)
      mesh->ResetMorphSet("face");
    else
      mesh->ApplyShape(&morph, step.weight, step.layer);
    ASSERT_EQ(gEngine.errorState, 0) << where;
    double au = 9, av = 9;
    set->GetRange(&au, &av);
    EXPECT_NEAR(au, step.appliedU, 1e-12) << where;
    EXPECT_NEAR(av, step.appliedV, 1e-12) << where;
    for (int32_t i = 0; i < 4; ++i) {
      const double* uv = t.f[i]->texCoords->uv;
      for (int32_t k = 0; k < 3; ++k) {
        const bool moved = k == cornerOfV1[i];
        EXPECT_NEAR(uv[2 * k], kUv[2 * k] - (moved ? step.appliedU : 0.0), 1e-12) << where << " face " << i;
        EXPECT_NEAR(uv[2 * k + 1], kUv[2 * k + 1] - (moved ? step.appliedV : 0.0), 1e-12) << where << " face " << i;
      }
    }
  }
  // The vertex followed the weights: the last apply was -1 on top of 0, then the reset.
  EXPECT_EQ(t.v[1]->position.z, base.z);
}

TEST_F(CrMMeshObjMorphTextureTest, ShapeWithoutShiftSwitchOrTargetWithMaterial) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMShader* textured = b.Material(true);
  for (CrMFace* f : t.f) {
    f->SetShader(textured);
    f->SetTexCoords(kUv);
  }
  mesh->EndEdit(false);
  CrMMorphSet* set = mesh->NewMorphSet();
  set->SetName("face");
  const CrVec3 base = t.v[1]->position;
  set->AddEntry(0, t.v[1], &base);
  set->SetVectorCount(1);
  CrMMorph morph;
  morph.SetName("face");
  morph.SetShapeName("wink");
  morph.Resize(1);
  morph.SetRange(0.2, -0.4);

  // Switch off: the shift is not used.
  mesh->ApplyShape(&morph, 1.0, kBase);
  ASSERT_EQ(gEngine.errorState, 0);
  double au = 9, av = 9;
  set->GetRange(&au, &av);
  EXPECT_EQ(au, 0.0);
  EXPECT_EQ(av, 0.0);
  for (CrMFace* f : t.f)
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(f->texCoords->uv[k], kUv[k]);

  // A target with a material shifts the picture of the material its faces use instead;
  // the coordinates and the applied shift stay.
  // With face 0's three vertices in the target, face 0 is fully selected.
  set->AddEntry(1, t.v[0], &t.v[0]->position);
  set->AddEntry(2, t.v[2], &t.v[2]->position);
  set->SetShader(textured);
  morph.SetInt(1);
  const std::vector<uint8_t> before(textured->pixels, textured->pixels + 16);
  mesh->ShiftMorphTexture("face", 0.5, 0.5, kBase);
  ASSERT_EQ(gEngine.errorState, 0);
  // The 2 x 2 picture moves one pixel each way: the last pixel takes the first's bytes.
  EXPECT_EQ(t.f[0]->GetShader(), textured);
  for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(textured->pixels[k], k < 12 ? before[k] : before[k - 12]) << k;
  set->GetRange(&au, &av);
  EXPECT_EQ(au, 0.0);
  for (CrMFace* f : t.f)
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(f->texCoords->uv[k], kUv[k]);
}

// A tetrahedron with material A on three faces and B on the fourth; the morph target
// covers every vertex, so every face is fully selected.
TEST_F(CrMMeshObjMorphTextureTest, MorphMaterialReplacesTheMostUsedMaterialOfTheTarget) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMShader* a = b.Material(false);
  CrMShader* other = b.Material(false);
  a->diffuseColour[0] = 0.25;
  other->diffuseColour[0] = 0.75;
  for (int32_t i = 0; i < 3; ++i) t.f[i]->SetShader(a);
  t.f[3]->SetShader(other);
  mesh->EndEdit(false);
  CrMMorphSet* set = mesh->NewMorphSet();
  set->SetName("face");
  for (uint32_t i = 0; i < 4; ++i) set->AddEntry(i, t.v[i], &t.v[i]->position);

  mesh->SelectMorphVertices("face");
  int32_t distinct = 0;
  EXPECT_EQ(mesh->MostUsedMaterial(&distinct), a);
  EXPECT_EQ(distinct, 2);
  CrMPtrArray<CrMFace> faces;
  mesh->CollectFacesWithMaterial(other, &faces);
  ASSERT_EQ(faces.Count(), 1);
  EXPECT_EQ(faces[0], t.f[3]);
  mesh->ClearSelection();
  EXPECT_EQ(mesh->MostUsedMaterial(&distinct), nullptr);
  EXPECT_EQ(distinct, 0);

  CrMShader wanted;
  wanted.diffuseColour[0] = 0.5;
  mesh->ApplyMorphMaterial("face", &wanted);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMShader* now = t.f[0]->GetShader();
  ASSERT_NE(now, a);
  EXPECT_EQ(now->diffuseColour[0], 0.5);
  EXPECT_EQ(t.f[1]->GetShader(), now);
  EXPECT_EQ(t.f[2]->GetShader(), now);
  EXPECT_EQ(t.f[3]->GetShader(), other);
  EXPECT_EQ(mesh->ShaderList()->CountElements(), 2);
  for (CrMVertex* v : *mesh->VertexList()) EXPECT_EQ(v->flags & CrMVertex::kSelected, 0u);

  // Matching already: nothing changes.
  mesh->ApplyMorphMaterial("face", &wanted);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(t.f[0]->GetShader(), now);
  EXPECT_EQ(mesh->ShaderList()->CountElements(), 2);
}

// The target's faces take the shape's material from weight 0.5 on, and the target's own
// below it from the base; on top, a light weight leaves the material alone.
TEST_F(CrMMeshObjMorphTextureTest, AppliedShapesSwapTheTargetsMaterialByWeight) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMShader* own = b.Material(false);
  own->diffuseColour[0] = 0.25;
  for (CrMFace* f : t.f) f->SetShader(own);
  mesh->EndEdit(false);
  CrMMorphSet* set = mesh->NewMorphSet();
  set->SetName("face");
  for (uint32_t i = 0; i < 4; ++i) set->AddEntry(i, t.v[i], &t.v[i]->position);
  set->SetShader(own);
  CrMMorph morph;
  morph.SetName("face");
  morph.SetShapeName("blush");
  CrMShader blush;
  blush.diffuseColour[0] = 0.5;
  morph.SetShader(&blush);

  struct Case {
    bool reset;
    double weight;
    CrShapeLayer layer;
    double red;
  };
  const std::vector<Case> cases = {
      {false, 1.0, kBase, 0.5}, {false, 0.25, kBase, 0.25}, {false, 0.5, kTop, 0.5},
      {false, 0.25, kTop, 0.5}, {true, 0.0, kBase, 0.25},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    if (cases[c].reset)
      mesh->ResetMorphSet("face");
    else
      mesh->ApplyShape(&morph, cases[c].weight, cases[c].layer);
    ASSERT_EQ(gEngine.errorState, 0) << c;
    for (CrMFace* f : t.f) EXPECT_EQ(f->GetShader()->diffuseColour[0], cases[c].red) << c;
    EXPECT_EQ(mesh->ShaderList()->CountElements(), 1) << c;
  }
}

}  // namespace

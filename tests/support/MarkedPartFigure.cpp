/*
 * Builds one character step by step for fit tests whose expected result is fixed in a table.
 * Joints and bones come first, then the meshes and their optional placement, then vertices given
 * in the bone frame and converted to each mesh's own frame. Bone records, influences and landmarks
 * follow, and closing the edit of the four meshes is the last step. The shape switches change
 * colours, placement and one vertex flag, while the points keep their bone-frame places.
 */
#include "tests/support/MarkedPartFigure.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/FeatureSets.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

const CrVec3 kMarkedPartPoints[6] = {{-0.5, 2.5, 0.2}, {0.4, 1.5, 0.3}, {1.5, 0, -0.1},
                                     {0, -1.5, 0.1},   {-2, 3.8, 0},    {2.5, -2.5, 0}};
const CrVec3 kMarkedPartFitted[6] = {{-0.6875, 2, 0.2},   {0.675, 0.75, 0.3}, {2, -1.25, -0.1},
                                     {0.125, -3.25, 0.1}, {-2.5, 3.3, 0},     {3, -4.5, 0}};
const LandmarkList kMarkedPartLandmarks = {{1, {0, 3, 0}},   {2, {2.5, 0, 0}},   {3, {-2, 0, 0}},
                                           {4, {1.5, 2, 0}}, {5, {-1.5, 1, 0}},  {6, {0.5, 0, 0}},
                                           {7, {0, -2, 0}},  {8, {-0.5, -3, 0}}, {9, {0, -4, 0}}};

// The ids go through a small text file, three lines each, so id 1 becomes 1, 0, 0. Points are then
// set in the same order as the ids were listed, one step after each, so that every point meets its
// own id.
void PlaceLandmarks(CrMBoneObj* bones, const LandmarkList& landmarks) {
  StreamFiles files;
  std::string text;
  for (const auto& [id, point] : landmarks) text += std::to_string(id) + "\r\n0\r\n0\r\n";
  files.Store("features.txt", std::vector<uint8_t>(text.begin(), text.end()));
  ResetFeatureSets(*bones);
  std::unique_ptr<CrQFile> file = files.Open("features.txt");
  LoadFeatureSet(*bones, file.get());
  for (const auto& [id, point] : landmarks) {
    SetCurrentFeaturePoint(*bones, point);
    StepFeaturePoint(*bones);
  }
}

// Recolours the material itself, so every face that shares it changes too. The mesh must already
// have a material.
void ColourFirstMaterial(CrMMeshObj* mesh, double r, double g, double b) {
  CrMShader* material = mesh->ShaderList()->First();
  material->diffuseColour[0] = r;
  material->diffuseColour[1] = g;
  material->diffuseColour[2] = b;
}

MarkedPartFigure BuildMarkedPartFigure(CrMGroupObj* root, const MarkedPartShape& shape) {
  MarkedPartFigure f;
  f.c = std::make_unique<CharacterBuilder>(root);
  CharacterBuilder& c = *f.c;
  f.bones = c.bones();
  CrMVertex* j0 = c.Joint({0, 4, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* j1 = c.Joint({0, 0, 0});
  CrMVertex* j2 = c.Joint({0, -2, 0});
  CrMLine* red = c.Bone(j0, j1);
  CrMLine* plain = c.Bone(j1, j2);
  if (shape.redBone) SetLineColour(red, 1, 0, 0);
  f.body = c.Body();
  f.part = c.Body();
  f.sections = c.Body();
  CrMGroupObj* sub = c.Subgroup();
  f.lastSection = c.Body(sub);
  // The transforms are set before any vertex is made, because the conversion below has to see the
  // final frames.
  if (shape.placed) {
    const CrMatrix groupPlace = Then(RotationY(0.4), Translation3(3, -1, 2));
    c.group()->SetTransform(&groupPlace);
    const CrMatrix bonesPlace = Then(RotationZ(0.7), Translation3(0.5, 1.5, -2));
    f.bones->SetTransform(&bonesPlace);
    const CrMatrix partPlace = Then(RotationX(-0.3), Translation3(-1, 0, 0.25));
    f.part->SetTransform(&partPlace);
    const CrMatrix subPlace = Then(RotationY(1.1), Translation3(0, 2, 0));
    sub->SetTransform(&subPlace);
  }
  auto at = [&](CrMMeshObj* mesh, const CrVec3& p) { return mesh->NewVertexAt(c.InMeshFrame(mesh, p)); };

  // With s = 4 - y these lie at s = 0.5, 1.5, 1.7 and 6.
  const CrVec3 bodyPoints[4] = {{-2, 3.5, 0}, {-1.5, 2.5, 0.5}, {2, 2.3, -0.5}, {1, -2, 0}};
  CrMVertex* b[4];
  for (int32_t i = 0; i < 4; ++i) b[i] = at(f.body, bodyPoints[i]);
  // An unmarked body keeps the same two lines in black, so only the colour differs.
  const double bodyRed = shape.bodyMarked ? 1 : 0;
  SetLineColour(MeshLine(f.body, b[0], b[1]), bodyRed, 0, 0);
  SetLineColour(MeshLine(f.body, b[2], b[3]), bodyRed, 0, 0);

  for (int32_t i = 0; i < 6; ++i) f.points[i] = at(f.part, kMarkedPartPoints[i]);
  // Point 3 has x = 0 in the bone frame. A placed figure leaves the flag off even when
  // mirrorVertex is set.
  if (shape.mirrorVertex && !shape.placed) f.points[3]->flags |= CrMVertex::kOnMirrorPlane;
  CrMShader* partMaterial = f.part->ShaderList()->First();
  EXPECT_NE(f.part->NewFaceFromVertices(f.points[0], f.points[1], f.points[2], partMaterial), nullptr);
  EXPECT_NE(f.part->NewFaceFromVertices(f.points[3], f.points[4], f.points[5], partMaterial), nullptr);
  if (shape.partMarked) ColourFirstMaterial(f.part, 1, 0, 1);

  // Each section a right triangle of legs 0.5 whose box centre is the given point.
  auto section = [&](CrMMeshObj* mesh, const CrVec3& centre) -> CrMGroup* {
    // Centre (-1, 2) gives corners (-1.25, 1.75), (-0.75, 1.75) and (-1.25, 2.25). The box centre
    // is not the mean of the corners, and z is 0 whatever the centre says.
    CrMVertex* v[3] = {at(mesh, {centre.x - 0.25, centre.y - 0.25, 0}), at(mesh, {centre.x + 0.25, centre.y - 0.25, 0}),
                       at(mesh, {centre.x - 0.25, centre.y + 0.25, 0})};
    CrMFace* face = mesh->NewFaceFromVertices(v[0], v[1], v[2], mesh->ShaderList()->First());
    EXPECT_NE(face, nullptr);
    CrMGroup* group = mesh->NewGroup();
    CrMLine* sides[3];
    face->GetLines(sides);
    // Sections of one mesh share its material, so the group on their lines and corners is what
    // tells them apart.
    for (CrMLine* side : sides) side->group = group;
    for (CrMVertex* corner : v) corner->group = group;
    return group;
  };
  f.sectionGroups[0] = section(f.sections, {-1, 2, 0});
  f.sectionGroups[1] = section(f.sections, {1, 2, 0});
  f.sectionGroups[2] = section(f.sections, {0.25, 1, 0});
  f.sectionGroups[3] = section(f.lastSection, {-0.25, -1, 0});
  if (shape.sectionsMarked) ColourFirstMaterial(f.sections, 1, 0, 1);
  // Coloured whatever sectionsMarked says, so one magenta section remains when the other three are
  // unmarked.
  ColourFirstMaterial(f.lastSection, 1, 0, 1);
  EXPECT_FALSE(CrErrorSet());

  // The bone indices are asked for after the records are made, and before the binding that uses
  // them.
  c.MakeBoneRecords();
  f.redIndex = c.BoneIndex(red);
  f.plainIndex = c.BoneIndex(plain);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{f.redIndex, 1.0, 0.5}}); });
  f.bones->NumberBodyVertices();
  // The binding above gave the red bone to every vertex it visited; the sections are now moved to
  // the plain bone.
  for (CrMMeshObj* mesh : {f.sections, f.lastSection})
    for (CrMVertex* v : *mesh->VertexList())
      *f.bones->VertexInfluence(v) = CharacterBuilder::Influence({{f.plainIndex, 1.0, 0.5}});
  PlaceLandmarks(f.bones, kMarkedPartLandmarks);
  for (CrMMeshObj* mesh : {f.body, f.part, f.sections, f.lastSection}) mesh->EndEdit(false);
  return f;
}

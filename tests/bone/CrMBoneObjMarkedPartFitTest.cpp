// Fitting a marked part to the body along a bone: the two maps worked out by hand on a
// small figure, the frame of a bone, the maps' ends and equal knots, the part and its
// mesh, what declines and leaves everything as it was, undo and redo, running out of
// memory, and random figures whose part lands between the landmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

using Landmarks = std::vector<std::pair<int32_t, CrVec3>>;

// Loads a feature list naming the landmarks' ids in order, then places their points one
// by one as an editor does.
void PlaceLandmarks(CrMBoneObj* bones, const Landmarks& landmarks) {
  StreamFiles files;
  std::string text;
  for (const auto& [id, point] : landmarks) text += std::to_string(id) + "\r\n0\r\n0\r\n";
  files.Store("features.txt", std::vector<uint8_t>(text.begin(), text.end()));
  bones->ResetFeatureSets();
  std::unique_ptr<CrQFile> file = files.Open("features.txt");
  bones->LoadFeatureSet(file.get());
  for (const auto& [id, point] : landmarks) {
    bones->SetCurrentFeaturePoint(point);
    bones->StepFeaturePoint();
  }
}

void Colour(CrMMeshObj* mesh, double r, double g, double b) {
  CrMShader* material = mesh->ShaderList()->First();
  material->diffuseColour[0] = r;
  material->diffuseColour[1] = g;
  material->diffuseColour[2] = b;
}

bool SameBitsOf(const CrVec3& a, const CrVec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every vertex position of every driven mesh, in order.
std::vector<CrVec3> AllPositions(CrMGroupObj* group) {
  std::vector<CrVec3> out;
  CrMDrivenMeshes driven;
  CrGatherDrivenMeshes(group, &driven);
  for (CrMMeshObj* mesh : driven.meshes)
    for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

bool SameAll(const std::vector<CrVec3>& a, const std::vector<CrVec3>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBitsOf(a[i], b[i])) return false;
  return true;
}

// The figure, in the bone object's frame. A red bone j0 (0, 4, 0) -> j1 (0, 0, 0) whose
// head is free, so its frame starts at j0 with axis (0, -1, 0) and side (1, 0, 0): u = x,
// s = 4 - y; below it a plain bone j1 -> j2 (0, -2, 0).
// Body region (red lines, bound to the red bone): (-2, 3.5), (-1.5, 2.5), (2, 2.3), (1, -2),
// so s runs from 0.5 to 6, the left side is u = -1.5 (s = 1.5 lies nearest 0.4 x 4) and
// the right side u = 2 (s = 1.7).
// End sections (magenta triangles, each its own group, bound to the plain bone) with box
// centres (-1, 2) [5: least x], (1, 2) [4: most x], (0.25, 1) [6], (-0.25, -1) [7: lowest].
// Part (two magenta triangles bound to the red bone) of the six points below.
// Landmarks 1 (0, 3), 2 (2.5, 0), 3 (-2, 0), 4 (1.5, 2), 5 (-1.5, 1), 6 (0.5, 0), 7 (0, -2),
// 8 (-0.5, -3), 9 (0, -4).
// Across: sources -1.5, -1, 0, 1, 2 onto -2, -1.5, 0.125, 1.5, 2.5. Along: sources 0.5, 2,
// 3, 5, 6 onto 1, 2.5, 4, 6.5, 8.
const CrVec3 kPartPoints[6] = {{-0.5, 2.5, 0.2}, {0.4, 1.5, 0.3}, {1.5, 0, -0.1},
                               {0, -1.5, 0.1},   {-2, 3.8, 0},    {2.5, -2.5, 0}};
// Worked by hand: u' by the across segments (u - 0.5 below -1, 1.625 u + 0.125 to 0,
// 1.375 u + 0.125 to 1, u + 0.5 beyond), then s' by the along segments (s + 0.5 below 2,
// 1.5 s - 0.5 to 3, 1.25 s + 0.25 to 5, 1.5 s - 1 to 6, s + 2 beyond), y' = 4 - s'.
const CrVec3 kFittedPoints[6] = {{-0.6875, 2, 0.2},   {0.675, 0.75, 0.3}, {2, -1.25, -0.1},
                                 {0.125, -3.25, 0.1}, {-2.5, 3.3, 0},     {3, -4.5, 0}};
const Landmarks kLandmarks = {{1, {0, 3, 0}},   {2, {2.5, 0, 0}},   {3, {-2, 0, 0}},
                              {4, {1.5, 2, 0}}, {5, {-1.5, 1, 0}},  {6, {0.5, 0, 0}},
                              {7, {0, -2, 0}},  {8, {-0.5, -3, 0}}, {9, {0, -4, 0}}};

struct FitShape {
  bool placed = false;         // group, bone object and meshes moved and turned
  bool mirrorVertex = true;    // part point 3 held on the mirror plane (unplaced only)
  bool partMarked = true;      // the part's material magenta
  bool bodyMarked = true;      // the body's lines red
  bool redBone = true;         // the upper bone red
  bool sectionsMarked = true;  // the first three sections' material magenta
};

struct FitFigure {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMMeshObj* part = nullptr;
  CrMMeshObj* sections = nullptr;
  CrMMeshObj* lastSection = nullptr;
  CrMVertex* points[6] = {};
  CrMGroup* sectionGroups[4] = {};  // centres (-1, 2), (1, 2), (0.25, 1), (-0.25, -1)
  int32_t redIndex = -1;
  int32_t plainIndex = -1;

  CrVec3 InBone(CrMMeshObj* mesh, const CrMVertex* v) const { return c->InBoneFrame(mesh, v->position); }
};

FitFigure BuildFitFigure(CrMGroupObj* root, const FitShape& shape) {
  FitFigure f;
  f.c = std::make_unique<CharacterBuilder>(root);
  CharacterBuilder& c = *f.c;
  f.bones = c.bones();
  CrMVertex* j0 = c.Joint({0, 4, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* j1 = c.Joint({0, 0, 0});
  CrMVertex* j2 = c.Joint({0, -2, 0});
  CrMLine* red = c.Bone(j0, j1);
  CrMLine* plain = c.Bone(j1, j2);
  if (shape.redBone) CrMBoneObj::SetLineColour(red, 1, 0, 0);
  f.body = c.Body();
  f.part = c.Body();
  f.sections = c.Body();
  CrMGroupObj* sub = c.Subgroup();
  f.lastSection = c.Body(sub);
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

  const CrVec3 bodyPoints[4] = {{-2, 3.5, 0}, {-1.5, 2.5, 0.5}, {2, 2.3, -0.5}, {1, -2, 0}};
  CrMVertex* b[4];
  for (int32_t i = 0; i < 4; ++i) b[i] = at(f.body, bodyPoints[i]);
  const double bodyRed = shape.bodyMarked ? 1 : 0;
  CrMBoneObj::SetLineColour(MeshLine(f.body, b[0], b[1]), bodyRed, 0, 0);
  CrMBoneObj::SetLineColour(MeshLine(f.body, b[2], b[3]), bodyRed, 0, 0);

  for (int32_t i = 0; i < 6; ++i) f.points[i] = at(f.part, kPartPoints[i]);
  if (shape.mirrorVertex && !shape.placed) f.points[3]->flags |= CrMVertex::kOnMirrorPlane;
  CrMShader* partMaterial = f.part->ShaderList()->First();
  EXPECT_NE(f.part->NewFaceFromVertices(f.points[0], f.points[1], f.points[2], partMaterial), nullptr);
  EXPECT_NE(f.part->NewFaceFromVertices(f.points[3], f.points[4], f.points[5], partMaterial), nullptr);
  if (shape.partMarked) Colour(f.part, 1, 0, 1);

  // Each section a right triangle of legs 0.5 whose box centre is the given point.
  auto section = [&](CrMMeshObj* mesh, const CrVec3& centre) -> CrMGroup* {
    CrMVertex* v[3] = {at(mesh, {centre.x - 0.25, centre.y - 0.25, 0}), at(mesh, {centre.x + 0.25, centre.y - 0.25, 0}),
                       at(mesh, {centre.x - 0.25, centre.y + 0.25, 0})};
    CrMFace* face = mesh->NewFaceFromVertices(v[0], v[1], v[2], mesh->ShaderList()->First());
    EXPECT_NE(face, nullptr);
    CrMGroup* group = mesh->NewGroup();
    CrMLine* sides[3];
    face->GetLines(sides);
    for (CrMLine* side : sides) side->group = group;
    for (CrMVertex* corner : v) corner->group = group;
    return group;
  };
  f.sectionGroups[0] = section(f.sections, {-1, 2, 0});
  f.sectionGroups[1] = section(f.sections, {1, 2, 0});
  f.sectionGroups[2] = section(f.sections, {0.25, 1, 0});
  f.sectionGroups[3] = section(f.lastSection, {-0.25, -1, 0});
  if (shape.sectionsMarked) Colour(f.sections, 1, 0, 1);
  Colour(f.lastSection, 1, 0, 1);
  EXPECT_FALSE(CrErrorSet());

  c.MakeBoneRecords();
  f.redIndex = c.BoneIndex(red);
  f.plainIndex = c.BoneIndex(plain);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{f.redIndex, 1.0, 0.5}}); });
  f.bones->NumberBodyVertices();
  for (CrMMeshObj* mesh : {f.sections, f.lastSection})
    for (CrMVertex* v : *mesh->VertexList())
      *f.bones->VertexInfluence(v) = CharacterBuilder::Influence({{f.plainIndex, 1.0, 0.5}});
  PlaceLandmarks(f.bones, kLandmarks);
  for (CrMMeshObj* mesh : {f.body, f.part, f.sections, f.lastSection}) mesh->EndEdit(false);
  return f;
}

void ExpectNear(const CrVec3& got, const CrVec3& want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

using CrMBoneObjMarkedPartFitTest = ModelTest;

TEST_F(CrMBoneObjMarkedPartFitTest, ThePartFollowsBothMapsWorkedByHand) {
  for (const bool placed : {false, true}) {
    CrMGroupObj root;
    FitFigure f = BuildFitFigure(&root, FitShape{.placed = placed, .mirrorVertex = false});
    const std::vector<CrVec3> body = [&] {
      std::vector<CrVec3> out;
      for (CrMMeshObj* mesh : {f.body, f.sections, f.lastSection})
        for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
      return out;
    }();
    f.bones->FitMarkedPartToBody();
    ASSERT_FALSE(CrErrorSet()) << placed;
    for (int32_t i = 0; i < 6; ++i)
      ExpectNear(f.InBone(f.part, f.points[i]), kFittedPoints[i], 1e-9,
                 std::string(placed ? "placed" : "unplaced") + " point " + std::to_string(i));
    // The body and the sections (a magenta part of a plain bone) stay to the bit.
    std::vector<CrVec3> after;
    for (CrMMeshObj* mesh : {f.body, f.sections, f.lastSection})
      for (CrMVertex* v : *mesh->VertexList()) after.push_back(v->position);
    EXPECT_TRUE(SameAll(after, body)) << placed;
  }
}

TEST_F(CrMBoneObjMarkedPartFitTest, AMirrorPlaneVertexKeepsXZero) {
  // Point 3 stands on the knot u = 0, where the across map gives 0.125.
  CrMGroupObj root;
  FitFigure f = BuildFitFigure(&root, FitShape{});
  f.bones->FitMarkedPartToBody();
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(f.points[3]->position.x, 0.0);
  EXPECT_NEAR(f.points[3]->position.y, -3.25, 1e-9);
  // Without the flag it takes the map's value.
  CrMGroupObj other;
  FitFigure g = BuildFitFigure(&other, FitShape{.mirrorVertex = false});
  g.bones->FitMarkedPartToBody();
  ASSERT_FALSE(CrErrorSet());
  EXPECT_NEAR(g.points[3]->position.x, 0.125, 1e-9);
}

TEST_F(CrMBoneObjMarkedPartFitTest, TheFrameStartsAtTheFreeEndOfTheBone) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  CrMVertex* a = c.Joint({1, 1, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* b = c.Joint({1, 4, 0});
  CrMVertex* d = c.Joint({3, 1, 0});
  CrMLine* up = c.Bone(a, b);
  CrMLine* side = c.Bone(a, d);
  CrMLine* vertical = c.Bone(b, c.Joint({1, 4, 2}));
  c.MakeBoneRecords();
  struct Case {
    const char* what;
    CrMLine* line;
    CrVec3 origin, axis, side;
    double length;
  };
  // a and b have two lines each, so bones from them start at their tails; a bone along z
  // has no level side, and its side falls back to z.
  const Case cases[] = {
      {"head with two lines", up, {1, 4, 0}, {0, -1, 0}, {1, 0, 0}, 3},
      {"the other from it", side, {3, 1, 0}, {-1, 0, 0}, {0, -1, 0}, 2},
      {"head with two lines, along z", vertical, {1, 4, 2}, {0, 0, -1}, {0, 0, 1}, 2},
  };
  for (const Case& k : cases) {
    CrVec3 origin, axis, across;
    const double length = CrMBoneObj::BoneFrame(*c.bones()->FindBoneRecord(k.line), &origin, &axis, &across);
    ExpectNear(origin, k.origin, 1e-12, k.what);
    ExpectNear(axis, k.axis, 1e-12, k.what);
    ExpectNear(across, k.side, 1e-12, k.what);
    EXPECT_NEAR(length, k.length, 1e-12) << k.what;
  }
}

TEST_F(CrMBoneObjMarkedPartFitTest, TheMapShiftsBeyondItsEndsAndBetweenEqualKnots) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  CrMMeshObj* mesh = c.Body();
  const double xs[] = {-5, 0.5, 1 + 2e-9, 1.5, 2.5, 3, 9};
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<const CrMBoneMeshFrame> frames;
  CrMBoneMeshFrame frame;
  CrMatIdentity(&frame.toMesh);
  frame.mesh = mesh;
  for (const double x : xs) {
    vertices.Add(mesh->NewVertexAt({x, 7, 0}));
    frames.Add(&frame);
  }
  // Knots 1 -> 2, 1 + 5e-9 -> 3 (sources closer than 1e-8), 3 -> 4.
  CrMDoubleArray source, target;
  for (const double k : {1.0, 1.0 + 5e-9, 3.0}) source.Add(k);
  for (const double k : {2.0, 3.0, 4.0}) target.Add(k);
  mesh->BeginEdit();
  c.bones()->RemapAlongAxis({0, 7, 0}, {1, 0, 0}, source, target, vertices, frames);
  ASSERT_FALSE(CrErrorSet());
  // Below 1 by +1; between the two close sources by the first knot's shift, +1, not by
  // their slope of 2e8; 1 .. 3 onto 3 .. 4; from 3 on by +1.
  const double want[] = {-4, 1.5, 2 + 2e-9, 3.25, 3.75, 4, 10};
  for (int32_t i = 0; i < vertices.Count(); ++i) {
    EXPECT_NEAR(vertices[i]->position.x, want[i], 1e-7) << xs[i];
    EXPECT_EQ(vertices[i]->position.y, 7.0) << xs[i];
  }
}

TEST_F(CrMBoneObjMarkedPartFitTest, ThePartIsTheBoundCornersOfMagentaFacesAndItsMeshHasMost) {
  // Two part meshes of three vertices each: the first in binding order is the mesh. A
  // corner's coincident copy comes along; a vertex of a plain face does not.
  CrMGroupObj root;
  CharacterBuilder c(&root);
  CrMLine* red = c.Bone(c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint), c.Joint({0, 2, 0}));
  CrMBoneObj::SetLineColour(red, 1, 0, 0);
  CrMMeshObj* first = c.Body();
  CrMMeshObj* second = c.Body();
  CrMVertex* v[2][3];
  CrMVertex* copy = nullptr;
  CrMVertex* loose = nullptr;
  for (int32_t m = 0; m < 2; ++m) {
    CrMMeshObj* mesh = m == 0 ? first : second;
    for (int32_t k = 0; k < 3; ++k) v[m][k] = mesh->NewVertexAt({static_cast<double>(k), 1, 0});
    ASSERT_NE(mesh->NewFaceFromVertices(v[m][0], v[m][1], v[m][2], mesh->ShaderList()->First()), nullptr);
    Colour(mesh, 1, 0, 1);
  }
  copy = second->NewVertexCopy(v[1][0]);
  CrMShader* plain = second->NewShader();
  CrMVertex* p[3] = {second->NewVertexAt({5, 0, 0}), second->NewVertexAt({6, 0, 0}), second->NewVertexAt({5, 1, 0})};
  ASSERT_NE(second->NewFaceFromVertices(p[0], p[1], p[2], plain), nullptr);
  loose = p[0];
  c.MakeBoneRecords();
  const int32_t index = c.BoneIndex(red);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{index, 1.0, 0.5}}); });
  // The copy makes the second mesh's count four, unless it is not bound.
  c.bones()->NumberBodyVertices();
  *c.bones()->VertexInfluence(copy) = CrMBoneInfluence::Blank();

  CrMPtrArray<CrMVertex> part, meshVertices;
  CrMPtrArray<const CrMBoneMeshFrame> partFrames;
  CrMArray<CrMBoneMeshFrame> frames;
  CrMBoneRecord* record = nullptr;
  CrMMeshObj* most = nullptr;
  c.bones()->CollectMagentaPart(&part, &partFrames, &frames, &record, &meshVertices, &most);
  ASSERT_FALSE(CrErrorSet());
  ASSERT_EQ(part.Count(), 6);
  EXPECT_EQ(record, c.bones()->FindBoneRecord(red));
  EXPECT_EQ(most, first);
  ASSERT_EQ(meshVertices.Count(), 3);
  for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(meshVertices.Contains(v[0][k])) << k;
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_NE(part[k], loose);
    EXPECT_EQ(partFrames[k]->mesh, k < 3 ? first : second);
  }

  // Bound again, the copy joins: now the second mesh holds most.
  *c.bones()->VertexInfluence(copy) = CharacterBuilder::Influence({{index, 1.0, 0.5}});
  c.bones()->CollectMagentaPart(&part, &partFrames, &frames, nullptr, &meshVertices, &most);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(part.Count(), 7);
  EXPECT_EQ(most, second);
  EXPECT_EQ(meshVertices.Count(), 4);
}

TEST_F(CrMBoneObjMarkedPartFitTest, EndSectionsAreChosenByWhereTheirCentresLie) {
  // A further group in the sections' mesh: a triangle with its box centre at (0, 0.5),
  // marked when magenta (a fifth candidate), else a group of another colour.
  auto addGroup = [](FitFigure& f, bool magenta) {
    CrMMeshObj* mesh = f.sections;
    CrMShader* material = magenta ? mesh->ShaderList()->First() : mesh->NewShader();
    CrMVertex* v[3] = {mesh->NewVertexAt(f.c->InMeshFrame(mesh, {-0.25, 0.25, 0})),
                       mesh->NewVertexAt(f.c->InMeshFrame(mesh, {0.25, 0.25, 0})),
                       mesh->NewVertexAt(f.c->InMeshFrame(mesh, {-0.25, 0.75, 0}))};
    CrMFace* face = mesh->NewFaceFromVertices(v[0], v[1], v[2], material);
    ASSERT_NE(face, nullptr);
    CrMGroup* group = mesh->NewGroup();
    CrMLine* sides[3];
    face->GetLines(sides);
    for (CrMLine* side : sides) side->group = group;
  };
  struct Case {
    const char* what;
    FitShape shape;
    std::function<void(FitFigure&)> change;
    int32_t chosen[4];  // features 4 .. 7: index into sectionGroups, -1 for none, 4 the third
  };
  const Case cases[] = {
      {"four candidates", FitShape{}, nullptr, {1, 0, 2, 3}},
      {"the same with everything moved and turned", FitShape{.placed = true}, nullptr, {1, 0, 2, 3}},
      {"a group of another colour is no candidate",
       FitShape{},
       [&](FitFigure& f) { addGroup(f, false); },
       {1, 0, 2, 3}},
      {"five candidates leave the choice open", FitShape{}, [&](FitFigure& f) { addGroup(f, true); }, {-1, -1, -1, -1}},
      {"three: 6 takes the third candidate",
       FitShape{},
       [](FitFigure& f) { Colour(f.lastSection, 1, 1, 1); },
       {1, 0, 4, 2}},
      {"one candidate", FitShape{.sectionsMarked = false}, nullptr, {-1, -1, -1, -1}},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    FitFigure f = BuildFitFigure(&root, k.shape);
    if (k.change) k.change(f);
    for (int32_t id = 4; id <= 7; ++id) {
      CrMGroup* group = nullptr;
      CrMMeshObj* mesh = nullptr;
      CrMatrix toBone;
      f.bones->FindFeatureSection(id, &group, &mesh, &toBone);
      ASSERT_FALSE(CrErrorSet()) << k.what;
      int32_t want = k.chosen[id - 4];
      if (want < 0) {
        EXPECT_EQ(group, nullptr) << k.what << " " << id;
        continue;
      }
      if (want == 4) {
        // The third candidate met walking the sections' groups in list order.
        CrMGroup* third = nullptr;
        int32_t n = 0;
        for (CrMGroup* g : *f.sections->GroupList())
          if (n++ == 2) third = g;
        want = static_cast<int32_t>(std::find(f.sectionGroups, f.sectionGroups + 4, third) - f.sectionGroups);
      }
      ASSERT_LT(want, 4) << k.what;
      EXPECT_EQ(group, f.sectionGroups[want]) << k.what << " " << id;
      EXPECT_EQ(mesh, want == 3 ? f.lastSection : f.sections) << k.what << " " << id;
      // toBone carries the section's mesh into the bone object's frame.
      if (mesh) {
        CrVec3 p;
        CrMVertex* first = mesh->VertexList()->First();
        CrTransformPoint(&toBone, &first->position, &p);
        ExpectNear(p, f.InBone(mesh, first), 1e-12, k.what);
      }
    }
  }
  // Only the end sections are found here.
  CrMGroupObj root;
  FitFigure f = BuildFitFigure(&root, FitShape{});
  CrMGroup* group = f.sectionGroups[0];
  CrMMeshObj* mesh = nullptr;
  CrMatrix toBone;
  f.bones->FindFeatureSection(50, &group, &mesh, &toBone);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(group, nullptr);
}

TEST_F(CrMBoneObjMarkedPartFitTest, WhatCannotBeFittedDeclinesAndLeavesEverything) {
  struct Case {
    const char* what;
    FitShape shape;
    Landmarks landmarks;
    std::function<void(FitFigure&)> change;
  };
  auto without = [](int32_t id) {
    Landmarks out;
    for (const auto& entry : kLandmarks)
      if (entry.first != id) out.push_back(entry);
    return out;
  };
  auto swapped = [](int32_t a, int32_t b) {
    Landmarks out = kLandmarks;
    std::swap(out[a - 1].second, out[b - 1].second);
    return out;
  };
  const Case cases[] = {
      {"no landmark 1", {}, without(1), nullptr},
      {"no landmark 8", {}, without(8), nullptr},
      {"no landmark 9", {}, without(9), nullptr},
      {"no landmark 6", {}, without(6), nullptr},
      {"no landmarks at all", {}, {}, nullptr},
      {"one end section left", FitShape{.sectionsMarked = false}, kLandmarks, nullptr},
      {"no part marked", FitShape{.partMarked = false}, kLandmarks, nullptr},
      {"no body region marked", FitShape{.bodyMarked = false}, kLandmarks, nullptr},
      {"no red bone", FitShape{.redBone = false}, kLandmarks, nullptr},
      {"landmarks 4 and 5 the wrong way round", {}, swapped(4, 5), nullptr},
      {"landmarks 1 and 9 the wrong way round", {}, swapped(1, 9), nullptr},
      {"the body region narrower than the sections",
       {},
       kLandmarks,
       [](FitFigure& f) {
         for (CrMVertex* v : *f.body->VertexList()) v->position.x *= 0.1;
       }},
      {"no binding", {}, kLandmarks, [](FitFigure& f) { f.bones->RestPositions().Clear(); }},
      {"a red bone along z",
       {},
       kLandmarks,
       [](FitFigure& f) {
         f.bones->BoneRecords()[f.redIndex].line->endB->position = {0, 4, -4};
       }},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    FitFigure f = BuildFitFigure(&root, k.shape);
    PlaceLandmarks(f.bones, k.landmarks);
    if (k.change) k.change(f);
    const std::vector<CrVec3> before = AllPositions(f.c->group());
    f.bones->FitMarkedPartToBody();
    EXPECT_FALSE(CrFailed()) << k.what;
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << k.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << k.what;
    EXPECT_TRUE(SameAll(AllPositions(f.c->group()), before)) << k.what;
    CrClearError();
  }
}

TEST_F(CrMBoneObjMarkedPartFitTest, UndoPutsThePartBackAndRedoFitsItAgain) {
  CrMGroupObj root;
  FitFigure f = BuildFitFigure(&root, FitShape{.placed = true});
  const std::vector<CrVec3> before = AllPositions(f.c->group());
  f.bones->FitMarkedPartToBody();
  ASSERT_FALSE(CrErrorSet());
  const std::vector<CrVec3> after = AllPositions(f.c->group());
  ASSERT_FALSE(SameAll(after, before));
  ASSERT_TRUE(f.part->CanUndoRedo(0));
  f.part->SwapWithSavedLists(false);
  EXPECT_TRUE(SameAll(AllPositions(f.c->group()), before));
  f.part->SwapWithSavedLists(true);
  EXPECT_TRUE(SameAll(AllPositions(f.c->group()), after));
  for (int32_t i = 0; i < 6; ++i) ExpectNear(f.InBone(f.part, f.points[i]), kFittedPoints[i], 1e-9, "redone");
}

TEST_F(CrMBoneObjMarkedPartFitTest, EachAllocationFailingInTurnIsRecordedAndUndoRestoresThePart) {
  bool succeeded = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 2000 && !succeeded; ++n) {
    CrMGroupObj root;
    FitFigure f = BuildFitFigure(&root, FitShape{.placed = true});
    const std::vector<CrVec3> before = AllPositions(f.c->group());
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      f.bones->FitMarkedPartToBody();
    }
    if (!CrErrorSet()) {
      succeeded = true;
      for (int32_t i = 0; i < 6; ++i)
        ExpectNear(f.InBone(f.part, f.points[i]), kFittedPoints[i], 1e-9, "after the failures");
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    CrClearError();
    if (f.part->CanUndoRedo(0)) f.part->SwapWithSavedLists(false);
    EXPECT_TRUE(SameAll(AllPositions(f.c->group()), before)) << n;
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 5);
}

// Random figures on the fixed skeleton and sections: a body region of random points on
// both sides, a part of random points within the body region's extents along the bone,
// and landmarks rising along and across the bone. The fitted part lies between landmarks
// 1 and 9 along the bone, every pair of part points keeps its order along the bone and
// across it, and each point moved only along the bone and across it.
TEST_F(CrMBoneObjMarkedPartFitTest, RandomFiguresLandThePartBetweenTheLandmarks) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int32_t fitted = 0;
  for (int32_t round = 0; round < 30; ++round) {
    CrMGroupObj root;
    FitFigure f = BuildFitFigure(&root, FitShape{.placed = round % 2 == 1, .mirrorVertex = false});
    // A wider body region: s from 0.5 .. 1 down to 5.5 .. 6 (y = 4 - s), sides beyond
    // the sections' centres at u = -1 and 1.
    CrMVertex* b[4];
    int32_t n = 0;
    for (CrMVertex* v : *f.body->VertexList()) b[n++] = v;
    const CrVec3 bodyPoints[4] = {{-1.5 - unit(random), 4 - (0.5 + 0.5 * unit(random)), unit(random)},
                                  {-1.2 - unit(random), 4 - (1 + 2 * unit(random)), unit(random)},
                                  {1.2 + unit(random), 4 - (1 + 2 * unit(random)), unit(random)},
                                  {1.5 + unit(random), 4 - (5.5 + 0.5 * unit(random)), unit(random)}};
    for (int32_t i = 0; i < 4; ++i) b[i]->position = f.c->InMeshFrame(f.body, bodyPoints[i]);
    double lo = 1e9, hi = -1e9;
    for (const CrVec3& p : bodyPoints) {
      lo = std::min(lo, 4 - p.y);
      hi = std::max(hi, 4 - p.y);
    }
    for (CrMVertex* v : f.points) {
      const CrVec3 p = {-1.2 + 2.4 * unit(random), 4 - (lo + (hi - lo) * unit(random)), unit(random) - 0.5};
      v->position = f.c->InMeshFrame(f.part, p);
    }
    // Landmarks rising along (s = 4 - y) and across (u = x) as the knots need.
    const double s1 = 0.5 * unit(random);
    const double s45 = 1.5 + unit(random);
    const double s6 = 3 + unit(random);
    const double s78 = 4.5 + unit(random);
    const double s9 = 6 + unit(random);
    const Landmarks landmarks = {
        {1, {0, 4 - s1, 0}},
        {2, {2 + unit(random), 0, 0}},
        {3, {-2 - unit(random), 0, 0}},
        {4, {1 + 0.5 * unit(random), 4 - s45, 0}},
        {5, {-1 - 0.5 * unit(random), 4 - s45, 0}},
        {6, {-0.3 + 0.6 * unit(random), 4 - s6, 0}},
        {7, {-0.2 + 0.4 * unit(random), 4 - s78, 0}},
        {8, {-0.2 + 0.4 * unit(random), 4 - s78, 0}},
        {9, {0, 4 - s9, 0}},
    };
    PlaceLandmarks(f.bones, landmarks);
    std::vector<CrVec3> before;
    for (CrMVertex* v : f.points) before.push_back(f.InBone(f.part, v));

    f.bones->FitMarkedPartToBody();
    ASSERT_FALSE(CrErrorSet()) << round;
    ++fitted;
    for (int32_t i = 0; i < 6; ++i) {
      const CrVec3 p = f.InBone(f.part, f.points[i]);
      const double s = 4 - p.y;
      EXPECT_GE(s, s1 - 1e-9) << round << " " << i;
      EXPECT_LE(s, s9 + 1e-9) << round << " " << i;
      EXPECT_NEAR(p.z, before[i].z, 1e-9) << round << " " << i;
      for (int32_t j = 0; j < 6; ++j) {
        const CrVec3 q = f.InBone(f.part, f.points[j]);
        if (before[i].y < before[j].y) {
          EXPECT_LE(p.y, q.y + 1e-9) << round << " " << i << " " << j;
        }
        if (before[i].x < before[j].x) {
          EXPECT_LE(p.x, q.x + 1e-9) << round << " " << i << " " << j;
        }
      }
    }
  }
  EXPECT_EQ(fitted, 30);
}

}  // namespace

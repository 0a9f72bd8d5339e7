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
#include "engine/bone/MarkedPartFitting.h"
#include "engine/bone/SectionFitting.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/MarkedPartFigure.h"
#include "tests/support/StreamFiles.h"

namespace {

bool SamePointBits(const CrVec3& a, const CrVec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every vertex position of every driven mesh, in order.
std::vector<CrVec3> FigurePositions(CrMGroupObj* group) {
  std::vector<CrVec3> out;
  CrMDrivenMeshes driven;
  CrGatherDrivenMeshes(group, &driven);
  for (CrMMeshObj* mesh : driven.meshes)
    for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
  return out;
}

bool SameFigurePositions(const std::vector<CrVec3>& a, const std::vector<CrVec3>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SamePointBits(a[i], b[i])) return false;
  return true;
}

void ExpectFittedNear(const CrVec3& got, const CrVec3& want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

using CrMBoneObjMarkedPartFitTest = ModelTest;

TEST_F(CrMBoneObjMarkedPartFitTest, ThePartFollowsBothMapsWorkedByHand) {
  for (const bool placed : {false, true}) {
    CrMGroupObj root;
    MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{.placed = placed, .mirrorVertex = false});
    const std::vector<CrVec3> body = [&] {
      std::vector<CrVec3> out;
      for (CrMMeshObj* mesh : {f.body, f.sections, f.lastSection})
        for (CrMVertex* v : *mesh->VertexList()) out.push_back(v->position);
      return out;
    }();
    FitMarkedPartToBody(*f.bones);
    ASSERT_FALSE(CrErrorSet()) << placed;
    for (int32_t i = 0; i < 6; ++i)
      ExpectFittedNear(f.InBone(f.part, f.points[i]), kMarkedPartFitted[i], 1e-9,
                       std::string(placed ? "placed" : "unplaced") + " point " + std::to_string(i));
    // The body and the sections (a magenta part of a plain bone) stay to the bit.
    std::vector<CrVec3> after;
    for (CrMMeshObj* mesh : {f.body, f.sections, f.lastSection})
      for (CrMVertex* v : *mesh->VertexList()) after.push_back(v->position);
    EXPECT_TRUE(SameFigurePositions(after, body)) << placed;
  }
}

TEST_F(CrMBoneObjMarkedPartFitTest, AMirrorPlaneVertexKeepsXZero) {
  // Point 3 stands on the knot u = 0, where the across map gives 0.125.
  CrMGroupObj root;
  MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{});
  FitMarkedPartToBody(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(f.points[3]->position.x, 0.0);
  EXPECT_NEAR(f.points[3]->position.y, -3.25, 1e-9);
  // Without the flag it takes the map's value.
  CrMGroupObj other;
  MarkedPartFigure g = BuildMarkedPartFigure(&other, MarkedPartShape{.mirrorVertex = false});
  FitMarkedPartToBody(*g.bones);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_NEAR(g.points[3]->position.x, 0.125, 1e-9);
}

TEST_F(CrMBoneObjMarkedPartFitTest, ASideWithoutBodyKeepsItsLandmarkOrTheLastShift) {
  // The body's right side moved over to the left (u = -1.5 at s = 1.7, u = -1 at s = 6):
  // the left side and the ends stay. With landmark 2 the right knot is (2.5, 2.5), so
  // 1 .. 2.5 maps onto 1.5 .. 2.5; without it the shift past the last centre (+0.5) goes on.
  struct Case {
    const char* what;
    bool landmark2;
    double x2, x5;  // points 2 (u = 1.5) and 5 (u = 2.5) after the fit
  };
  const Case cases[] = {{"landmark 2", true, 1.5 + 0.5 * 2 / 3, 2.5}, {"no landmark 2", false, 2, 3}};
  for (const Case& k : cases) {
    CrMGroupObj root;
    MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{.mirrorVertex = false});
    for (CrMVertex* v : *f.body->VertexList()) {
      if (v->position.x == 2) v->position.x = -1.5;
      if (v->position.x == 1) v->position.x = -1;
    }
    LandmarkList landmarks;
    for (const auto& entry : kMarkedPartLandmarks)
      if (entry.first != 2 || k.landmark2) landmarks.push_back(entry);
    PlaceLandmarks(f.bones, landmarks);
    FitMarkedPartToBody(*f.bones);
    ASSERT_FALSE(CrErrorSet()) << k.what;
    for (int32_t i = 0; i < 6; ++i) {
      CrVec3 want = kMarkedPartFitted[i];
      if (i == 2) want.x = k.x2;
      if (i == 5) want.x = k.x5;
      ExpectFittedNear(f.points[i]->position, want, 1e-9, std::string(k.what) + " point " + std::to_string(i));
    }
  }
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
    const double length = BoneFrame(*c.bones()->FindBoneRecord(k.line), &origin, &axis, &across);
    ExpectFittedNear(origin, k.origin, 1e-12, k.what);
    ExpectFittedNear(axis, k.axis, 1e-12, k.what);
    ExpectFittedNear(across, k.side, 1e-12, k.what);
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
  RemapAlongAxis(*c.bones(), {0, 7, 0}, {1, 0, 0}, source, target, vertices, frames);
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
  SetLineColour(red, 1, 0, 0);
  CrMMeshObj* first = c.Body();
  CrMMeshObj* second = c.Body();
  CrMVertex* v[2][3];
  CrMVertex* copy = nullptr;
  CrMVertex* loose = nullptr;
  for (int32_t m = 0; m < 2; ++m) {
    CrMMeshObj* mesh = m == 0 ? first : second;
    for (int32_t k = 0; k < 3; ++k) v[m][k] = mesh->NewVertexAt({static_cast<double>(k), 1, 0});
    ASSERT_NE(mesh->NewFaceFromVertices(v[m][0], v[m][1], v[m][2], mesh->ShaderList()->First()), nullptr);
    ColourFirstMaterial(mesh, 1, 0, 1);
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
  CollectMagentaPart(*c.bones(), &part, &partFrames, &frames, &record, &meshVertices, &most);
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
  CollectMagentaPart(*c.bones(), &part, &partFrames, &frames, nullptr, &meshVertices, &most);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(part.Count(), 7);
  EXPECT_EQ(most, second);
  EXPECT_EQ(meshVertices.Count(), 4);
}

TEST_F(CrMBoneObjMarkedPartFitTest, EndSectionsAreChosenByWhereTheirCentresLie) {
  // A further group in the sections' mesh: a triangle with its box centre at (0, 0.5),
  // marked when magenta (a fifth candidate), else a group of another colour.
  auto addGroup = [](MarkedPartFigure& f, bool magenta) {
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
    MarkedPartShape shape;
    std::function<void(MarkedPartFigure&)> change;
    int32_t chosen[4];  // features 4 .. 7: index into sectionGroups, -1 for none, 4 the third
  };
  const Case cases[] = {
      {"four candidates", MarkedPartShape{}, nullptr, {1, 0, 2, 3}},
      {"the same with everything moved and turned", MarkedPartShape{.placed = true}, nullptr, {1, 0, 2, 3}},
      {"a group of another colour is no candidate",
       MarkedPartShape{},
       [&](MarkedPartFigure& f) { addGroup(f, false); },
       {1, 0, 2, 3}},
      {"five candidates leave the choice open",
       MarkedPartShape{},
       [&](MarkedPartFigure& f) { addGroup(f, true); },
       {-1, -1, -1, -1}},
      {"three: 6 takes the third candidate",
       MarkedPartShape{},
       [](MarkedPartFigure& f) { ColourFirstMaterial(f.lastSection, 1, 1, 1); },
       {1, 0, 4, 2}},
      {"one candidate", MarkedPartShape{.sectionsMarked = false}, nullptr, {-1, -1, -1, -1}},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    MarkedPartFigure f = BuildMarkedPartFigure(&root, k.shape);
    if (k.change) k.change(f);
    for (int32_t id = 4; id <= 7; ++id) {
      CrMGroup* group = nullptr;
      CrMMeshObj* mesh = nullptr;
      CrMatrix toBone;
      FindFeatureSection(*f.bones, id, &group, &mesh, &toBone);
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
        ExpectFittedNear(p, f.InBone(mesh, first), 1e-12, k.what);
      }
    }
  }
  // A limb section is told by the named joints, which this skeleton has not had found.
  CrMGroupObj root;
  MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{});
  CrMGroup* group = f.sectionGroups[0];
  CrMMeshObj* mesh = nullptr;
  CrMatrix toBone;
  FindFeatureSection(*f.bones, 50, &group, &mesh, &toBone);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(group, nullptr);
}

TEST_F(CrMBoneObjMarkedPartFitTest, WhatCannotBeFittedDeclinesAndLeavesEverything) {
  struct Case {
    const char* what;
    MarkedPartShape shape;
    LandmarkList landmarks;
    std::function<void(MarkedPartFigure&)> change;
  };
  auto without = [](int32_t id) {
    LandmarkList out;
    for (const auto& entry : kMarkedPartLandmarks)
      if (entry.first != id) out.push_back(entry);
    return out;
  };
  auto swapped = [](int32_t a, int32_t b) {
    LandmarkList out = kMarkedPartLandmarks;
    std::swap(out[a - 1].second, out[b - 1].second);
    return out;
  };
  const Case cases[] = {
      {"no landmark 1", {}, without(1), nullptr},
      {"no landmark 8", {}, without(8), nullptr},
      {"no landmark 9", {}, without(9), nullptr},
      {"no landmark 6", {}, without(6), nullptr},
      {"no landmarks at all", {}, {}, nullptr},
      {"one end section left", MarkedPartShape{.sectionsMarked = false}, kMarkedPartLandmarks, nullptr},
      {"no part marked", MarkedPartShape{.partMarked = false}, kMarkedPartLandmarks, nullptr},
      {"no body region marked", MarkedPartShape{.bodyMarked = false}, kMarkedPartLandmarks, nullptr},
      {"no red bone", MarkedPartShape{.redBone = false}, kMarkedPartLandmarks, nullptr},
      {"landmarks 4 and 5 the wrong way round", {}, swapped(4, 5), nullptr},
      {"landmarks 1 and 9 the wrong way round", {}, swapped(1, 9), nullptr},
      {"the body region narrower than the sections",
       {},
       kMarkedPartLandmarks,
       [](MarkedPartFigure& f) {
         for (CrMVertex* v : *f.body->VertexList()) v->position.x *= 0.1;
       }},
      {"no binding", {}, kMarkedPartLandmarks, [](MarkedPartFigure& f) { f.bones->RestPositions().Clear(); }},
      {"a red bone along z",
       {},
       kMarkedPartLandmarks,
       [](MarkedPartFigure& f) {
         f.bones->BoneRecords()[f.redIndex].line->endB->position = {0, 4, -4};
       }},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    MarkedPartFigure f = BuildMarkedPartFigure(&root, k.shape);
    PlaceLandmarks(f.bones, k.landmarks);
    if (k.change) k.change(f);
    const std::vector<CrVec3> before = FigurePositions(f.c->group());
    FitMarkedPartToBody(*f.bones);
    EXPECT_FALSE(CrFailed()) << k.what;
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << k.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << k.what;
    EXPECT_TRUE(SameFigurePositions(FigurePositions(f.c->group()), before)) << k.what;
    CrClearError();
  }
}

TEST_F(CrMBoneObjMarkedPartFitTest, UndoPutsThePartBackAndRedoFitsItAgain) {
  CrMGroupObj root;
  MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{.placed = true});
  const std::vector<CrVec3> before = FigurePositions(f.c->group());
  FitMarkedPartToBody(*f.bones);
  ASSERT_FALSE(CrErrorSet());
  const std::vector<CrVec3> after = FigurePositions(f.c->group());
  ASSERT_FALSE(SameFigurePositions(after, before));
  ASSERT_TRUE(f.part->CanUndoRedo(0));
  f.part->SwapWithSavedLists(false);
  EXPECT_TRUE(SameFigurePositions(FigurePositions(f.c->group()), before));
  f.part->SwapWithSavedLists(true);
  EXPECT_TRUE(SameFigurePositions(FigurePositions(f.c->group()), after));
  for (int32_t i = 0; i < 6; ++i) ExpectFittedNear(f.InBone(f.part, f.points[i]), kMarkedPartFitted[i], 1e-9, "redone");
}

TEST_F(CrMBoneObjMarkedPartFitTest, EachAllocationFailingInTurnIsRecordedAndUndoRestoresThePart) {
  bool succeeded = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 2000 && !succeeded; ++n) {
    CrMGroupObj root;
    MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{.placed = true});
    const std::vector<CrVec3> before = FigurePositions(f.c->group());
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      FitMarkedPartToBody(*f.bones);
    }
    if (!CrErrorSet()) {
      succeeded = true;
      for (int32_t i = 0; i < 6; ++i)
        ExpectFittedNear(f.InBone(f.part, f.points[i]), kMarkedPartFitted[i], 1e-9, "after the failures");
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    CrClearError();
    if (f.part->CanUndoRedo(0)) f.part->SwapWithSavedLists(false);
    EXPECT_TRUE(SameFigurePositions(FigurePositions(f.c->group()), before)) << n;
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
    MarkedPartFigure f = BuildMarkedPartFigure(&root, MarkedPartShape{.placed = round % 2 == 1, .mirrorVertex = false});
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
    // LandmarkList rising along (s = 4 - y) and across (u = x) as the knots need.
    const double s1 = 0.5 * unit(random);
    const double s45 = 1.5 + unit(random);
    const double s6 = 3 + unit(random);
    const double s78 = 4.5 + unit(random);
    const double s9 = 6 + unit(random);
    const LandmarkList landmarks = {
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

    FitMarkedPartToBody(*f.bones);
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

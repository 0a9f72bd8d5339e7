// Skin push-out: magenta-marked skin crossing a face on red lines, on its path from the
// skinned position toward its bind position, is set just beyond the face; the crossing
// test at its limits; the skin that must stay; undo; running out of memory; and random
// bodies where no vertex is left inside a marked face's reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/bone/SkinPushOut.h"
#include "engine/bone/Skinning.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

constexpr double kMargin = 0.6;  // the push-out's own margin

bool SameBits(const CrVec3& a, const CrVec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectPointNear(const CrVec3& got, const CrVec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what;
  EXPECT_NEAR(got.y, want.y, 1e-12) << what;
  EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

// A loose line a-b in mesh, coloured r, g, b (each 0 or 1).
CrMLine* PushOutLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b, const CrVec3& colour) {
  CrMLine* nextAtA = nullptr;
  CrMLine* openAtA = nullptr;
  CrMLine* nextAtB = nullptr;
  CrMLine* openAtB = nullptr;
  a->FindOpenWedgeToward(b, &nextAtA, &openAtA);
  b->FindOpenWedgeToward(a, &nextAtB, &openAtB);
  CrMLine* line = mesh->NewLineBetween(a, b, nextAtA, openAtA, openAtB, nextAtB);
  if (line) SetLineColour(line, colour.x, colour.y, colour.z);
  return line;
}

void ColourFaceSides(CrMFace* face, const CrVec3& colour) {
  CrMLine* sides[3];
  face->GetLines(sides);
  for (CrMLine* side : sides) SetLineColour(side, colour.x, colour.y, colour.z);
}

std::vector<CrVec3> PositionsOf(const CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) out.push_back(static_cast<CrMVertex*>(e)->position);
  return out;
}

bool SamePositions(const std::vector<CrVec3>& a, const std::vector<CrVec3>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}

const CrVec3 kRed = {1, 0, 0};
const CrVec3 kMagenta = {1, 0, 1};
const CrVec3 kBlue = {0, 0, 1};
const CrVec3 kWhite = {1, 1, 1};

// How the small body below is marked and bound.
struct PushOutShape {
  CrVec3 skinColour = kMagenta;
  CrVec3 faceColour = kRed;
  bool skinAlsoRed = false;  // the crossing skin vertex has a red line as well
  int32_t skinBone = 0;      // the skin's bone
  int32_t faceBone = 0;      // the bone of every face corner
  int32_t cornerBone = -1;   // a second item of corner 2, or none
  bool degenerate = false;   // the face's corners on one line
  bool skinUnbound = false;  // the crossing skin vertex's influence has no items
  bool placed = false;       // group, bone object and meshes moved and turned
};

// A chain of two bones along y, j0 (0, 0, 0) -> j1 (0, 2, 0) -> j2 (0, 4, 0), all at rest;
// a cover mesh with one face c0 (-1, 0, 1), c1 (1, 0, 1), c2 (-1, 2, 1) in the plane
// z = 1 (normal +z); a skin mesh with v (0, 1, 0.9) just under the face and w (0, 1, -0.5)
// on the other side of the bone, joined by one line, a copy of v in its coincident ring,
// and r (0.5, 1, 0.5). Points are given in the bone object's frame. Every vertex is bound
// at parameter 0.5 with weight 1, so the skin's skinned position is the middle of its bone.
struct PushOutBody {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* cover = nullptr;
  CrMMeshObj* skin = nullptr;
  CrMVertex* corner[3] = {};
  CrMVertex *v = nullptr, *w = nullptr, *copy = nullptr, *r = nullptr;

  CrVec3 InBone(CrMMeshObj* mesh, const CrMVertex* vertex) const { return c->InBoneFrame(mesh, vertex->position); }
};

PushOutBody BuildPushOutBody(CrMGroupObj* root, const PushOutShape& shape) {
  PushOutBody b;
  b.c = std::make_unique<CharacterBuilder>(root);
  CharacterBuilder& c = *b.c;
  b.bones = c.bones();
  CrMVertex* j0 = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* j1 = c.Joint({0, 2, 0});
  CrMVertex* j2 = c.Joint({0, 4, 0});
  CrMLine* lower = c.Bone(j0, j1);
  CrMLine* upper = c.Bone(j1, j2);
  b.cover = c.Body();
  CrMGroupObj* sub = c.Subgroup();
  b.skin = c.Body(sub);
  if (shape.placed) {
    const CrMatrix groupPlace = Then(RotationY(0.4), Translation3(3, -1, 2));
    c.group()->SetTransform(&groupPlace);
    const CrMatrix bonesPlace = Then(RotationZ(0.7), Translation3(0.5, 1.5, -2));
    b.bones->SetTransform(&bonesPlace);
    const CrMatrix coverPlace = Then(RotationX(-0.3), Translation3(-1, 0, 0.25));
    b.cover->SetTransform(&coverPlace);
    const CrMatrix subPlace = Translation3(0, 2, 0);
    sub->SetTransform(&subPlace);
    const CrMatrix skinPlace = Then(RotationY(1.1), Translation3(0.3, 0, 0));
    b.skin->SetTransform(&skinPlace);
  }
  const CrVec3 corners[3] = {{-1, 0, 1}, {1, 0, 1}, shape.degenerate ? CrVec3{3, 0, 1} : CrVec3{-1, 2, 1}};
  for (int32_t i = 0; i < 3; ++i) b.corner[i] = b.cover->NewVertexAt(c.InMeshFrame(b.cover, corners[i]));
  CrMFace* face = b.cover->NewFaceFromVertices(b.corner[0], b.corner[1], b.corner[2], b.cover->ShaderList()->First());
  EXPECT_NE(face, nullptr);
  if (face) ColourFaceSides(face, shape.faceColour);
  b.v = b.skin->NewVertexAt(c.InMeshFrame(b.skin, {0, 1, 0.9}));
  b.w = b.skin->NewVertexAt(c.InMeshFrame(b.skin, {0, 1, -0.5}));
  b.r = b.skin->NewVertexAt(c.InMeshFrame(b.skin, {0.5, 1, 0.5}));
  PushOutLine(b.skin, b.v, b.w, shape.skinColour);
  if (shape.skinAlsoRed) PushOutLine(b.skin, b.v, b.r, kRed);
  b.copy = b.skin->NewVertexCopy(b.v);
  EXPECT_FALSE(CrErrorSet());
  c.MakeBoneRecords();
  const int32_t bone[2] = {c.BoneIndex(lower), c.BoneIndex(upper)};
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{bone[shape.skinBone], 1.0, 0.5}}); });
  // The binding order walks the cover first, then the skin; each influence is set here
  // by vertex, through the numbers the push-out gives again.
  b.bones->NumberBodyVertices();
  for (int32_t i = 0; i < 3; ++i) {
    CrMBoneInfluence* influence = b.bones->VertexInfluence(b.corner[i]);
    *influence = CharacterBuilder::Influence({{bone[shape.faceBone], 1.0, 0.5}});
    if (i == 2 && shape.cornerBone >= 0)
      *influence = CharacterBuilder::Influence({{bone[shape.faceBone], 0.5, 0.5}, {bone[shape.cornerBone], 0.5, 0.5}});
  }
  if (shape.skinUnbound) *b.bones->VertexInfluence(b.v) = CrMBoneInfluence::Blank();
  return b;
}

using CrMBoneObjSkinPushOutTest = ModelTest;

TEST_F(CrMBoneObjSkinPushOutTest, ThePathCrossingTakesItsLimitsAndTheParallelogramOfTheFace) {
  // The face c0 (0, 0, 1), c1 (2, 0, 1), c2 (0, 2, 1); paths straight up the z axis from
  // P = (x, y, 0) toward L = (x, y, h) cross its plane at t = 1 / h.
  const CrMBoneFaceRecord up = {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}, {0, 0, 1}};
  const CrMBoneFaceRecord down = {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}, {0, 0, -1}};
  struct Case {
    const char* what;
    const CrMBoneFaceRecord* face;
    CrVec3 skinned;
    CrVec3 bind;
    double margin;
    bool taken;
    CrVec3 out;
  };
  const Case cases[] = {
      {"crossing at t = 0.5 with the margin left exactly", &up, {0.5, 0.5, 0}, {0.5, 0.5, 2}, 1.0, true, {0.5, 0.5, 2}},
      {"crossing at t = 0.49", &up, {0.5, 0.5, 0}, {0.5, 0.5, 1 / 0.49}, 5.0, false, {}},
      {"crossing at t = 1.6", &up, {0.5, 0.5, 0}, {0.5, 0.5, 0.625}, kMargin, true, {0.5, 0.5, 1.6}},
      {"crossing at t = 1.61", &up, {0.5, 0.5, 0}, {0.5, 0.5, 1 / 1.61}, kMargin, false, {}},
      {"a third of the path left, margin 0.3", &up, {0.5, 0.5, 0}, {0.5, 0.5, 4.0 / 3}, 0.3, false, {}},
      {"a third of the path left, margin 0.34", &up, {0.5, 0.5, 0}, {0.5, 0.5, 4.0 / 3}, 0.34, true, {0.5, 0.5, 1.34}},
      {"beyond the long side, inside the parallelogram",
       &up,
       {1.6, 1.6, 0},
       {1.6, 1.6, 0.9},
       kMargin,
       true,
       {1.6, 1.6, 1.6}},
      {"s past 1", &up, {2.1, 1, 0}, {2.1, 1, 0.9}, kMargin, false, {}},
      {"u below 0", &up, {1, -0.1, 0}, {1, -0.1, 0.9}, kMargin, false, {}},
      {"a path along the plane", &up, {0.5, 0.5, 1}, {1.5, 0.5, 1}, kMargin, false, {}},
      {"the face turned the other way", &down, {0.5, 0.5, 0}, {0.5, 0.5, 0.9}, kMargin, true, {0.5, 0.5, 1.6}},
      {"a path coming down onto the face", &up, {0.5, 0.5, 2}, {0.5, 0.5, 1.1}, kMargin, true, {0.5, 0.5, 0.4}},
      {"a path going away from the plane", &up, {0.5, 0.5, 0}, {0.5, 0.5, -0.9}, kMargin, false, {}},
  };
  for (const Case& c : cases) {
    const CrVec3 untouched = {-7, -7, -7};
    CrVec3 out = untouched;
    EXPECT_EQ(PushThroughFace(*c.face, c.bind, c.skinned, c.margin, &out), c.taken) << c.what;
    if (c.taken)
      ExpectPointNear(out, c.out, c.what);
    else
      EXPECT_TRUE(SameBits(out, untouched)) << c.what;
  }
}

TEST_F(CrMBoneObjSkinPushOutTest, OnlyMagentaSkinOfTheFacesBoneIsPushedBeyondARedFace) {
  // From the middle of the lower bone (0, 1, 0) toward (0, 1, 0.9) the path meets z = 1
  // at t = 1 / 0.9, inside the face: v goes to (0, 1, 1) + 0.6 (0, 0, 1). From the middle
  // of the upper bone (0, 3, 0) the path (0, -2, 0.9) meets it at (0, 3 - 2 / 0.9, 1).
  const CrVec3 fromUpper = {0, 3 - 2 / 0.9, 1};
  const double len = std::sqrt(4 + 0.81);
  const CrVec3 pushedFromUpper = {0, fromUpper.y - 2 * kMargin / len, 1 + 0.9 * kMargin / len};
  struct Case {
    const char* what;
    PushOutShape shape;
    bool moved;
    CrVec3 to;
  };
  auto shape = [](auto change) {
    PushOutShape s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"magenta skin under a red face", PushOutShape{}, true, {0, 1, 1.6}},
      {"the same with every object moved and turned",
       shape([](PushOutShape& s) { s.placed = true; }),
       true,
       {0, 1, 1.6}},
      {"skin with a red line as well", shape([](PushOutShape& s) { s.skinAlsoRed = true; }), false, {}},
      {"skin of the other bone", shape([](PushOutShape& s) { s.skinBone = 1; }), false, {}},
      {"skin of a bone that moves one corner", shape([](PushOutShape& s) {
         s.skinBone = 1;
         s.cornerBone = 1;
       }),
       true, pushedFromUpper},
      {"a face on blue lines", shape([](PushOutShape& s) { s.faceColour = kBlue; }), false, {}},
      {"red skin under a magenta face",
       shape([](PushOutShape& s) {
         s.skinColour = kRed;
         s.faceColour = kMagenta;
       }),
       false,
       {}},
      {"nothing marked",
       shape([](PushOutShape& s) {
         s.skinColour = kWhite;
         s.faceColour = kWhite;
       }),
       false,
       {}},
      {"a face without area", shape([](PushOutShape& s) { s.degenerate = true; }), false, {}},
      {"skin whose influence has no items", shape([](PushOutShape& s) { s.skinUnbound = true; }), false, {}},
  };
  for (const Case& c : cases) {
    CrMGroupObj root;
    PushOutBody b = BuildPushOutBody(&root, c.shape);
    const std::vector<CrVec3> cover = PositionsOf(b.cover);
    const CrVec3 v = b.v->position, w = b.w->position, r = b.r->position;
    PushOutMarkedSkin(*b.bones);
    EXPECT_FALSE(CrErrorSet()) << c.what;
    EXPECT_TRUE(SamePositions(PositionsOf(b.cover), cover)) << c.what;
    EXPECT_TRUE(SameBits(b.w->position, w)) << c.what;
    EXPECT_TRUE(SameBits(b.r->position, r)) << c.what;
    EXPECT_TRUE(SameBits(b.copy->position, b.v->position)) << c.what << ": the coincident copy moves along";
    if (c.moved)
      ExpectPointNear(b.InBone(b.skin, b.v), c.to, c.what);
    else
      EXPECT_TRUE(SameBits(b.v->position, v)) << c.what;
    CrClearError();
  }
}

TEST_F(CrMBoneObjSkinPushOutTest, WithoutABindingNothingMoves) {
  for (const bool noRecords : {false, true}) {
    CrMGroupObj root;
    PushOutBody b = BuildPushOutBody(&root, PushOutShape{});
    if (noRecords)
      b.bones->BoneRecords().Clear();
    else
      b.bones->RestPositions().Clear();
    const std::vector<CrVec3> skin = PositionsOf(b.skin);
    PushOutMarkedSkin(*b.bones);
    EXPECT_FALSE(CrErrorSet()) << noRecords;
    EXPECT_TRUE(SamePositions(PositionsOf(b.skin), skin)) << noRecords;
  }
}

TEST_F(CrMBoneObjSkinPushOutTest, UndoPutsEveryVertexBackAndRedoPushesAgain) {
  CrMGroupObj root;
  PushOutBody b = BuildPushOutBody(&root, PushOutShape{.placed = true});
  b.skin->EndEdit(false);
  b.cover->EndEdit(false);
  const std::vector<CrVec3> before = PositionsOf(b.skin);
  PushOutMarkedSkin(*b.bones);
  ASSERT_FALSE(CrErrorSet());
  const std::vector<CrVec3> after = PositionsOf(b.skin);
  ASSERT_FALSE(SamePositions(after, before));
  ASSERT_TRUE(b.skin->CanUndoRedo(0));
  b.skin->SwapWithSavedLists(false);
  EXPECT_TRUE(SamePositions(PositionsOf(b.skin), before));
  b.skin->SwapWithSavedLists(true);
  EXPECT_TRUE(SamePositions(PositionsOf(b.skin), after));
}

TEST_F(CrMBoneObjSkinPushOutTest, RunningOutOfMemoryIsRecordedAndUndoRestoresTheBody) {
  {
    // Nothing can be had: the numbering's gathering fails first, and nothing moves.
    CrMGroupObj root;
    PushOutBody b = BuildPushOutBody(&root, PushOutShape{});
    const std::vector<CrVec3> skin = PositionsOf(b.skin);
    {
      CrScopedAllocFailure failing([](std::size_t) { return true; });
      PushOutMarkedSkin(*b.bones);
    }
    EXPECT_TRUE(CrFailed());
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
    EXPECT_TRUE(SamePositions(PositionsOf(b.skin), skin));
    CrClearError();
  }
  // Each allocation in turn fails: the failure is out of memory, and the skin's open step
  // undoes whatever moved before it.
  bool succeeded = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 400 && !succeeded; ++n) {
    CrMGroupObj root;
    PushOutBody b = BuildPushOutBody(&root, PushOutShape{.placed = true});
    b.skin->EndEdit(false);
    b.cover->EndEdit(false);
    const std::vector<CrVec3> skin = PositionsOf(b.skin);
    const std::vector<CrVec3> cover = PositionsOf(b.cover);
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      PushOutMarkedSkin(*b.bones);
    }
    if (!CrErrorSet()) {
      succeeded = true;
      ExpectPointNear(b.InBone(b.skin, b.v), {0, 1, 1.6}, "after the failures");
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    CrClearError();
    if (b.skin->CanUndoRedo(0)) b.skin->SwapWithSavedLists(false);
    EXPECT_TRUE(SamePositions(PositionsOf(b.skin), skin)) << n;
    EXPECT_TRUE(SamePositions(PositionsOf(b.cover), cover)) << n;
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 3);
}

// Random bodies on the two-bone chain: per bone one red face round it and magenta skin
// pairs bound to it (some with a second item on the other bone), at rest. Afterwards no
// skin vertex lies inside its bone's face's reach: seen from its skinned position P, its
// place x crosses the face's plane inside the face between half-way and 1.6 times the way
// to x with less than the margin of the way left beyond the plane. A vertex either stays
// to the bit or lies on its old path, exactly the margin beyond the plane, and then its
// old path met the face within that reach.
TEST_F(CrMBoneObjSkinPushOutTest, RandomBodiesLeaveNoSkinInsideAMarkedFacesReach) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int32_t moved = 0;
  int32_t stayed = 0;
  for (int32_t round = 0; round < 40; ++round) {
    CrMGroupObj root;
    CharacterBuilder c(&root);
    const CrMatrix bonesPlace = Then(RotationZ(unit(random)), Translation3(unit(random), 0, 1));
    c.bones()->SetTransform(&bonesPlace);
    CrMVertex* j0 = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    CrMVertex* j1 = c.Joint({0, 2, 0});
    CrMVertex* j2 = c.Joint({0, 4, 0});
    CrMLine* chain[2] = {c.Bone(j0, j1), c.Bone(j1, j2)};
    CrMMeshObj* cover = c.Body();
    CrMMeshObj* skin = c.Body();
    const CrMatrix skinPlace = Then(RotationX(unit(random)), Translation3(0, unit(random), 0));
    skin->SetTransform(&skinPlace);
    CrMVertex* corners[2][3];
    for (int32_t bone = 0; bone < 2; ++bone) {
      // A triangle beside the bone facing roughly away from it in +z.
      const double y0 = 2 * bone;
      for (int32_t k = 0; k < 3; ++k) {
        const CrVec3 p = {-1.5 + 3 * unit(random), y0 + 2 * unit(random), 0.6 + 0.6 * unit(random)};
        corners[bone][k] = cover->NewVertexAt(c.InMeshFrame(cover, p));
      }
      CrMFace* face = cover->NewFaceFromVertices(corners[bone][0], corners[bone][1], corners[bone][2],
                                                 cover->ShaderList()->First());
      ASSERT_NE(face, nullptr);
      ColourFaceSides(face, kRed);
    }
    struct Skin {
      CrMVertex* v;
      int32_t bone;
      int32_t other;
    };
    std::vector<Skin> skins;
    for (int32_t k = 0; k < 24; ++k) {
      const int32_t bone = static_cast<int32_t>(unit(random) * 2) % 2;
      const int32_t other = unit(random) < 0.3 ? 1 - bone : -1;
      CrMVertex* pair[2];
      for (CrMVertex*& v : pair) {
        const CrVec3 p = {-1 + 2 * unit(random), 2 * bone + 2 * unit(random), -0.2 + 2 * unit(random)};
        v = skin->NewVertexAt(c.InMeshFrame(skin, p));
        skins.push_back({v, bone, other});
      }
      PushOutLine(skin, pair[0], pair[1], kMagenta);
    }
    ASSERT_FALSE(CrErrorSet());
    c.MakeBoneRecords();
    const int32_t index[2] = {c.BoneIndex(chain[0]), c.BoneIndex(chain[1])};
    c.Bind([&](int32_t, const CrVec3&) { return CrMBoneInfluence::Blank(); });
    CrMBoneObj* bones = c.bones();
    bones->NumberBodyVertices();
    for (int32_t bone = 0; bone < 2; ++bone)
      for (CrMVertex* corner : corners[bone])
        *bones->VertexInfluence(corner) = CharacterBuilder::Influence({{index[bone], 1.0, unit(random)}});
    for (const Skin& s : skins) {
      const double t = unit(random);
      *bones->VertexInfluence(s.v) =
          s.other < 0 ? CharacterBuilder::Influence({{index[s.bone], 1.0, t}})
                      : CharacterBuilder::Influence({{index[s.bone], 0.7, t}, {index[s.other], 0.3, unit(random)}});
    }
    std::vector<CrVec3> before;
    for (const Skin& s : skins) before.push_back(s.v->position);

    PushOutMarkedSkin(*bones);
    ASSERT_FALSE(CrErrorSet()) << round;

    for (std::size_t k = 0; k < skins.size(); ++k) {
      const Skin& s = skins[k];
      CrMBoneFaceRecord face;
      for (int32_t j = 0; j < 3; ++j) face.corner[j] = c.InBoneFrame(cover, corners[s.bone][j]->position);
      face.normal =
          CrVecUnit(CrVecCross(CrVecSub(face.corner[1], face.corner[0]), CrVecSub(face.corner[2], face.corner[0])));
      CrVec3 skinned;
      DeformedPosition(*bones, *bones->VertexInfluence(s.v), &skinned);
      const CrVec3 x = c.InBoneFrame(skin, s.v->position);
      const CrVec3 path = CrVecSub(x, skinned);
      const double length = CrVecLength(&path);
      const double across = CrVecDot(path, face.normal);
      const double height = CrVecDot(CrVecSub(face.corner[0], skinned), face.normal);
      if (across != 0.0) {
        const double t = height / across;
        const CrVec3 hit = CrVecAdd(skinned, CrVecScale(path, t));
        double sp = 0.0, up = 0.0;
        CrTriangleParamsOfPoint(face.corner, &hit, &sp, &up);
        const bool inside = sp >= 0 && sp <= 1 && up >= 0 && up <= 1;
        const bool reached = t >= 0.5 && t <= 1.6 && (1 - t) * length < kMargin - 1e-9;
        EXPECT_FALSE(inside && reached) << "round " << round << " skin " << k << " t " << t;
      }
      if (SameBits(s.v->position, before[k])) {
        ++stayed;
        continue;
      }
      ++moved;
      // On its old path from the skinned position, the margin beyond the face's plane.
      const CrVec3 old = c.InBoneFrame(skin, before[k]);
      const CrVec3 oldPath = CrVecSub(old, skinned);
      const CrVec3 side = CrVecCross(CrVecUnit(oldPath), CrVecUnit(path));
      EXPECT_LT(CrVecLength(&side), 1e-9) << "round " << round << " skin " << k;
      EXPECT_GT(CrVecDot(oldPath, path), 0.0) << "round " << round << " skin " << k;
      const double beyond = std::fabs(CrVecDot(CrVecSub(x, face.corner[0]), face.normal)) /
                            std::fabs(CrVecDot(CrVecUnit(path), face.normal));
      EXPECT_NEAR(beyond, kMargin, 1e-9) << "round " << round << " skin " << k;
      EXPECT_GT(CrVecDot(CrVecSub(x, face.corner[0]), face.normal) * across, 0.0) << "round " << round;
      // And it had reason to move: its old path met the face within the push's reach.
      const double tOld = height / CrVecDot(oldPath, face.normal);
      const CrVec3 hitOld = CrVecAdd(skinned, CrVecScale(oldPath, tOld));
      double sOld = 0.0, uOld = 0.0;
      CrTriangleParamsOfPoint(face.corner, &hitOld, &sOld, &uOld);
      EXPECT_TRUE(tOld >= 0.5 && tOld <= 1.6) << "round " << round << " skin " << k << " t " << tOld;
      EXPECT_LE((1 - tOld) * CrVecLength(&oldPath), kMargin + 1e-9) << "round " << round << " skin " << k;
      EXPECT_TRUE(sOld >= -1e-9 && sOld <= 1 + 1e-9 && uOld >= -1e-9 && uOld <= 1 + 1e-9)
          << "round " << round << " skin " << k << " s " << sOld << " u " << uOld;
    }
  }
  // The bodies gave both kinds, so that neither check ran empty.
  EXPECT_GT(moved, 20);
  EXPECT_GT(stayed, 20);
}

}  // namespace

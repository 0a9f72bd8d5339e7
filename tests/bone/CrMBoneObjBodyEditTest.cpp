// The bone object's body editing tools: the bend-back clearance, the walk along control
// lines, faces and lines selected by colour, the chain through simple joints, the
// stiffness of an influence, a point over a triangle, the moved body vertices selected and
// bound again (with undo), and the tools not built declining without a change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyEditing.h"
#include "engine/bone/BodyTrace.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/view/CrQView.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

// Checks the body editing functions: geometry through tables of worked cases, the rest by building
// small scenes and then comparing selection flags, bindings and the global error state. Scenes go
// up in order, with joints and lines first, then bone records, then the binding, which names bones
// by record index. The tests on moved vertices start from BuildMovedBody, then open a step on the
// body and back up a vertex, which is what counts it as moved. Where a notice or failure is
// expected, the test clears the global error afterwards so that it cannot leak into the next
// check.
void ExpectEditPoint(const CrVec3& got, const CrVec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what;
  EXPECT_NEAR(got.y, want.y, 1e-12) << what;
  EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

// Vertices and lines each have their own kSelected bit, so each overload must test the constant of
// its own class.
bool Selected(const CrMVertex* v) { return (v->flags & CrMVertex::kSelected) != 0; }
bool Selected(const CrMLine* l) { return (l->flags & CrMLine::kSelected) != 0; }

const CrVec3 kRedColour = {1, 0, 0};
const CrVec3 kMagentaColour = {1, 0, 1};
const CrVec3 kCyanColour = {0, 1, 1};
const CrVec3 kYellowColour = {1, 1, 0};
const CrVec3 kWhiteColour = {1, 1, 1};

using CrMBoneObjBodyEditTest = ModelTest;

// With b = (0, 0, 2) the radius is 2. A sideways move of 1 leaves a height of sqrt(4 - 1) = 1.732,
// so the z of v becomes -0.268 and b + v is still 2 from a. A sideways move of 3 passes the
// sphere, so the height is a fifth of the radius, 0.4, and z becomes -1.6. The last three cases
// give the move back as it came.
TEST_F(CrMBoneObjBodyEditTest, BendBackKeepsTheBentPointAtItsDistanceInFront) {
  const double r3 = std::sqrt(3.0);
  struct Case {
    const char* what;
    CrVec3 b, v, want;
  };
  // a at the origin, n (0, 0, -1): the front is +z.
  const Case cases[] = {
      {"on the sphere of |b - a|", {0, 0, 2}, {1, 0, 0}, {1, 0, r3 - 2}},
      {"far out: a fifth of the length", {0, 0, 2}, {3, 0, 0}, {3, 0, 0.4 - 2}},
      {"tiny move", {0, 0, 2}, {1e-9, 0, 0}, {1e-9, 0, 0}},
      {"b beside a", {2, 0, 0.3}, {1, 0, 0}, {1, 0, 0}},
      {"b + v behind a", {0, 0, 2}, {0, 0, -3}, {0, 0, -3}},
  };
  for (const Case& c : cases) {
    // Worked on as a copy, because the correction is written back through the pointer and the
    // table is const.
    CrVec3 v = c.v;
    BendBackCorrection({0, 0, 0}, {0, 0, -1}, c.b, &v);
    ExpectEditPoint(v, c.want, c.what);
  }
}

// The walk spreads from a start vertex over cyan and yellow lines. The white line v3 - v4 splits
// the body into {v0, v1, v2, v3} and {v4, v5}.
TEST_F(CrMBoneObjBodyEditTest, ControlVerticesAreThoseJoinedByCyanAndYellowLinesEachOnce) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  CrMMeshObj* body = c.Body();
  CrMVertex* v[6];
  for (int32_t i = 0; i < 6; ++i) v[i] = body->NewVertexAt({double(i), 0, 0});
  AddColouredLine(body, v[0], v[1], kCyanColour);
  AddColouredLine(body, v[1], v[2], kYellowColour);
  AddColouredLine(body, v[2], v[0], kCyanColour);  // a ring: each vertex still once
  AddColouredLine(body, v[1], v[3], kCyanColour);
  AddColouredLine(body, v[3], v[4], kWhiteColour);
  AddColouredLine(body, v[4], v[5], kCyanColour);
  // The id doubles as the visited mark. Setting it to 0 makes sure no vertex holds 77 beforehand,
  // which would make the walk pass it over.
  for (CrMVertex* x : v) x->SetId(0);
  const int32_t stamp = 77;
  CrMPtrArray<CrMVertex> out;
  CollectControlVertices(*c.bones(), stamp, v[0], &out);
  ASSERT_FALSE(CrErrorSet());
  ASSERT_EQ(out.Count(), 4);
  // The start vertex comes first. The others are compared as a set, so the order in which the ring
  // and the branch are met is left open.
  EXPECT_EQ(out[0], v[0]);
  const std::set<CrMVertex*> got(out.begin(), out.end());
  EXPECT_EQ(got, (std::set<CrMVertex*>{v[0], v[1], v[2], v[3]}));
  for (CrMVertex* x : got) EXPECT_EQ(x->GetId(), stamp);
  EXPECT_NE(v[4]->GetId(), stamp);
  // Stamped vertices are not taken again; the walk beyond the white line starts afresh.
  CollectControlVertices(*c.bones(), stamp, v[2], &out);
  EXPECT_EQ(out.Count(), 4);
  CollectControlVertices(*c.bones(), stamp, v[5], &out);
  // The list is added to and not cleared: the four from the first walk stay, and v5 and v4 follow
  // at 4 and 5.
  ASSERT_EQ(out.Count(), 6);
  EXPECT_EQ(out[4], v[5]);
  EXPECT_EQ(out[5], v[4]);
}

TEST_F(CrMBoneObjBodyEditTest, FacesAndLinesAreSelectedByTheirColour) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  CrMVertex* j0 = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* j1 = c.Joint({0, 1, 0});
  CrMVertex* j2 = c.Joint({0, 2, 0});
  CrMVertex* j3 = c.Joint({1, 2, 0});
  CrMLine* red = c.Bone(j0, j1);
  CrMLine* plain = c.Bone(j1, j2);
  CrMLine* magenta = c.Bone(j2, j3);
  SetLineColour(red, 1, 0, 0);
  SetLineColour(plain, 1, 1, 1);
  SetLineColour(magenta, 1, 0, 1);
  CrMBoneObj* bones = c.bones();
  // Starts from an empty selection, so that the flags read below come from the selecting call
  // alone.
  bones->ClearElementSelection();
  SelectLinesOfClass(*bones, CrLineColourClass::kRed);
  EXPECT_TRUE(Selected(red));
  EXPECT_FALSE(Selected(plain));
  EXPECT_FALSE(Selected(magenta));
  // Selecting a line selects its two end vertices as well; j2 and j3 belong only to lines of other
  // colours.
  EXPECT_TRUE(Selected(j0) && Selected(j1));
  EXPECT_FALSE(Selected(j2) || Selected(j3));
  SelectLinesOfClass(*bones, static_cast<CrLineColourClass>(5));  // a number of no class
  EXPECT_FALSE(Selected(plain) || Selected(magenta));

  CrMMeshObj* body = c.Body();
  CrMShader* redMaterial = body->NewShader();
  redMaterial->diffuseColour[0] = 0.9;
  redMaterial->diffuseColour[1] = redMaterial->diffuseColour[2] = 0.1;
  CrMShader* magentaMaterial = body->NewShader();
  magentaMaterial->diffuseColour[0] = magentaMaterial->diffuseColour[2] = 0.8;
  magentaMaterial->diffuseColour[1] = 0.5;  // exactly 0.5 is not high
  CrMVertex* p[5];
  // The last point belongs to no face. It is there to show that a loose vertex stays unselected.
  const CrVec3 at[5] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}};
  for (int32_t i = 0; i < 5; ++i) p[i] = body->NewVertexAt(at[i]);
  CrMFace* f0 = body->NewFaceFromVertices(p[0], p[1], p[2], redMaterial);
  CrMFace* f1 = body->NewFaceFromVertices(p[2], p[1], p[3], magentaMaterial);
  ASSERT_TRUE(f0 && f1);
  // Writes each face's colour code into its workValue. FaceHasColourCode and SelectFacesWithCode
  // read that stored value, so this has to run before them, and again if a material change is to
  // be seen.
  StoreFaceColourCodes(*bones);
  EXPECT_EQ(f0->workValue, kCrFaceRed);
  EXPECT_EQ(f1->workValue, kCrFaceMagenta);
  EXPECT_TRUE(FaceHasColourCode(f0, kCrFaceRed));
  EXPECT_FALSE(FaceHasColourCode(f0, kCrFaceMagenta));
  // The code is the one stored: a colour changed since reads as before.
  magentaMaterial->diffuseColour[1] = 0.9;
  // Read afresh, the material now has 0.8, 0.9 and 0.8, all above 0.5, so it is no longer magenta.
  EXPECT_EQ(CrFaceColourCodeOf(f1), kCrFaceOtherColour);
  EXPECT_TRUE(FaceHasColourCode(f1, kCrFaceMagenta));

  // Still picks f1, although its material has stopped being magenta, because the choice goes by
  // the stored code. The sides and corners of the face are selected with it.
  SelectFacesWithCode(*bones, kCrFaceMagenta);
  CrMLine* sides[3];
  f1->GetLines(sides);
  for (CrMLine* side : sides) EXPECT_TRUE(Selected(side));
  EXPECT_TRUE(Selected(p[1]) && Selected(p[2]) && Selected(p[3]));
  EXPECT_FALSE(Selected(p[0]) || Selected(p[4]));
  f0->GetLines(sides);
  int32_t selectedSides = 0;
  for (CrMLine* side : sides) selectedSides += Selected(side) ? 1 : 0;
  EXPECT_EQ(selectedSides, 1);  // only the side it shares with the magenta face
  EXPECT_TRUE(body->HasElementSelection());
}

TEST_F(CrMBoneObjBodyEditTest, TheChainThroughALineStopsAtJointsOfThreeLines) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  // j0 - j1 - j2 - j3 - j4 with a branch j2 - j5; and a closed ring k0 - k1 - k2.
  CrMVertex* j[6];
  for (int32_t i = 0; i < 5; ++i) j[i] = c.Joint({0, double(i), 0});
  j[5] = c.Joint({1, 2, 0});
  CrMLine* l01 = c.Bone(j[0], j[1]);
  CrMLine* l12 = c.Bone(j[1], j[2]);
  CrMLine* l23 = c.Bone(j[2], j[3]);
  CrMLine* l34 = c.Bone(j[3], j[4]);
  CrMLine* l25 = c.Bone(j[2], j[5]);
  CrMVertex* k0 = c.Joint({5, 0, 0});
  CrMVertex* k1 = c.Joint({6, 0, 0});
  CrMVertex* k2 = c.Joint({5, 1, 0});
  CrMLine* ring[3] = {c.Bone(k0, k1), c.Bone(k1, k2), c.Bone(k2, k0)};
  CrMBoneObj* bones = c.bones();

  bones->ClearElementSelection();
  SelectChainThroughLine(*bones, l01);
  EXPECT_TRUE(Selected(l01));
  // The joint j1 has just two lines and would let the walk through, but a line that runs into a
  // branch joint is left out of the chain.
  EXPECT_FALSE(Selected(l12));  // its end j2 has three lines
  EXPECT_FALSE(Selected(l23) || Selected(l34) || Selected(l25));

  bones->ClearElementSelection();
  SelectChainThroughLine(*bones, l34);
  EXPECT_TRUE(Selected(l34));
  // The same rule from the other side: j3 joins two lines, yet l23 ends at the branch j2, so l34
  // stands alone.
  EXPECT_FALSE(Selected(l23) || Selected(l12) || Selected(l01));

  bones->ClearElementSelection();
  // In the ring every joint has two lines and there is no end to stop at, so the walk has to
  // finish by itself when it comes round to a line it already has.
  SelectChainThroughLine(*bones, ring[1]);
  for (CrMLine* l : ring) EXPECT_TRUE(Selected(l));
  EXPECT_FALSE(Selected(l01));
}

TEST_F(CrMBoneObjBodyEditTest, StiffnessIsTheFreeWeightOfTheFirstBoneHeldByRedOrASibling) {
  CrMGroupObj root;
  CharacterBuilder c(&root);
  CrMVertex* a = c.Joint({0, 0, 0});
  CrMVertex* b = c.Joint({0, 1, 0});
  CrMVertex* cc = c.Joint({0, 2, 0});
  CrMLine* lower = c.Bone(a, b);
  CrMLine* upper = c.Bone(b, cc);
  CrMLine* lone = c.Bone(c.Joint({3, 0, 0}), c.Joint({3, 1, 0}));
  CrMVertex* h = c.Joint({6, 0, 0});
  c.Bone(h, c.Joint({6, 1, 0}));
  CrMLine* sibling = c.Bone(h, c.Joint({7, 1, 0}));
  CrMVertex* q = c.Joint({9, 1, 0});
  // The red bone ends at q, where afterRed begins. This makes afterRed a bone that is not red
  // itself but is held by a red neighbour.
  CrMLine* red = c.Bone(c.Joint({9, 0, 0}), q);
  CrMLine* afterRed = c.Bone(q, c.Joint({9, 2, 0}));
  SetLineColour(red, 1, 0, 0);
  c.MakeBoneRecords();
  auto bone = [&](const CrMLine* l) { return c.BoneIndex(l); };
  struct Case {
    const char* what;
    CrMBoneInfluence influence;
    double want;
  };
  // In the third-item case lower and upper are free, so the weight 0.3 of afterRed decides: 1 -
  // 0.3 = 0.7. That afterRed lies apart from the other two does not bring the result to 0.
  const Case cases[] = {
      {"two bones apart", CharacterBuilder::Influence({{bone(lower), 0.5, 0.5}, {bone(lone), 0.5, 0.5}}), 0.0},
      {"two bones at a joint", CharacterBuilder::Influence({{bone(lower), 0.6, 0.5}, {bone(upper), 0.4, 0.5}}), 1.0},
      {"a lone bone", CharacterBuilder::Influence({{bone(lone), 0.4, 0.5}}), 1.0},
      {"a red bone", CharacterBuilder::Influence({{bone(red), 0.3, 0.5}}), 0.7},
      {"a bone at a red line, third",
       CharacterBuilder::Influence({{bone(lower), 0.2, 0.5}, {bone(upper), 0.5, 0.5}, {bone(afterRed), 0.3, 0.5}}),
       0.7},
      {"a sibling from the same head", CharacterBuilder::Influence({{bone(sibling), 0.25, 0.5}}), 0.75},
      {"no items", CrMBoneInfluence::Blank(), 1.0},
  };
  for (const Case& k : cases) EXPECT_NEAR(InfluenceStiffness(*c.bones(), k.influence), k.want, 1e-12) << k.what;
}

TEST_F(CrMBoneObjBodyEditTest, APointOverTheTriangleIsSetOntoItsPlane) {
  // The corner order gives the normal (2, 0, 0) x (0, 2, 0) = (0, 0, 4), so +z is the front. The
  // long side is x + y = 2, which (1.5, 1.5) exceeds with 3.
  const CrVec3 triangle[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  struct Case {
    const char* what;
    CrVec3 p;
    int32_t result;
    CrVec3 moved;
    double height;
  };
  const Case cases[] = {
      {"in front", {0.5, 0.5, 3}, 1, {0.5, 0.5, 0}, 3},
      {"behind", {0.5, 0.5, -1}, -1, {0.5, 0.5, 0}, -1},
      {"on the plane", {0.5, 0.5, 0}, 1, {0.5, 0.5, 0}, 0},
      {"over a corner", {2, 0, 1}, 1, {2, 0, 0}, 1},
      {"beyond the long side", {1.5, 1.5, 1}, -1, {1.5, 1.5, 1}, 99},
      {"beside the triangle", {-0.1, 0.5, 1}, -1, {-0.1, 0.5, 1}, 99},
  };
  for (const Case& c : cases) {
    CrVec3 p = c.p;
    // A marker value: 99 left in place shows that the height was not written. The result -1 means
    // either behind or outside, and only the height and the moved point tell the two apart.
    double height = 99;
    EXPECT_EQ(PointInTriangle(triangle, &p, &height), c.result) << c.what;
    ExpectEditPoint(p, c.moved, c.what);
    EXPECT_NEAR(height, c.height, 1e-12) << c.what;
  }
  // Corners on one line give a zero normal, so there is no plane to set the point onto.
  const CrVec3 flat[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  CrVec3 p = {1, 0, 1};
  EXPECT_EQ(PointInTriangle(flat, &p, nullptr), -1);
  ExpectEditPoint(p, {1, 0, 1}, "a triangle without area");
}

// Two bones A (0, 0, 0) -> B (0, 2, 0) -> C (0, 4, 0) and a body of three vertices: w0
// (0.5, 1, 0) and w2 (-0.5, 1, 0) on the lower bone, and w1 (0.5, 3, 0), whose binding
// was fixed, wrongly, on the lower bone alone.
struct MovedBody {
  // Owns the builder; the pointers below are borrowed. The tests declare the root group before
  // this struct, so the builder is destroyed before the group it was given.
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMLine *lower = nullptr, *upper = nullptr;
  CrMVertex* w[3] = {};
};

MovedBody BuildMovedBody(CrMGroupObj* root) {
  MovedBody m;
  m.c = std::make_unique<CharacterBuilder>(root);
  CharacterBuilder& c = *m.c;
  m.bones = c.bones();
  CrMVertex* a = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* b = c.Joint({0, 2, 0});
  CrMVertex* cc = c.Joint({0, 4, 0});
  m.lower = c.Bone(a, b);
  m.upper = c.Bone(b, cc);
  m.body = c.Body();
  const CrVec3 at[3] = {{0.5, 1, 0}, {0.5, 3, 0}, {-0.5, 1, 0}};
  for (int32_t i = 0; i < 3; ++i) m.w[i] = m.body->NewVertexAt(at[i]);
  c.MakeBoneRecords();
  const int32_t lower = c.BoneIndex(m.lower);
  // The same influence goes to all three vertices, marked as fixed. It is right for w0 and w2 at y
  // = 1, half-way up the lower bone, and wrong for w1 at y = 3.
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{lower, 1.0, 0.5}}, true); });
  m.body->EndEdit(false);
  m.bones->EndEdit(false);
  return m;
}

TEST_F(CrMBoneObjBodyEditTest, MovedBodyVerticesAreSelectedFreedAndBoundAgain) {
  CrMGroupObj root;
  MovedBody m = BuildMovedBody(&root);
  CrMBoneObj* bones = m.bones;
  // Nothing moved: nothing selected, nothing rebound.
  bones->NumberBodyVertices();
  // True with an empty selection: finding no moved vertex is a success, unlike a body that no
  // longer matches its binding.
  ASSERT_TRUE(SelectMovedBodyVertices(*bones, true));
  EXPECT_FALSE(m.body->HasElementSelection());

  // The user nudges w1 in the body's open step.
  m.body->BeginEdit();
  // The backup in the open step is what counts the vertex as moved, so it comes before the new
  // position is set.
  m.w[1]->Backup();
  m.w[1]->SetPosition({0.5, 3, 0.01});
  // Copied by value before the rebind, so that the old count, bone and fixed flag are still there
  // to compare with afterwards.
  const CrMBoneInfluence before = *bones->VertexInfluence(m.w[1]);
  const CrMBoneInfluence untouched = *bones->VertexInfluence(m.w[0]);
  // The skeleton needs a step of its own, since the bindings are saved in and restored from its
  // lists and not those of the body.
  bones->BeginEdit();
  RebindMovedVertices(*bones, true);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_TRUE(Selected(m.w[1]));
  EXPECT_FALSE(Selected(m.w[0]) || Selected(m.w[2]));
  // The chain through the lower bone takes in the upper one (B joins just the two).
  EXPECT_TRUE(Selected(m.lower) && Selected(m.upper));
  const CrMBoneInfluence* after = bones->VertexInfluence(m.w[1]);
  ASSERT_NE(after, nullptr);
  // The fixed mark is taken off; with it the wrong binding to the lower bone would have stayed.
  EXPECT_EQ(after->fixed, 0);
  // At rest (0.5, 3, 0) lies 0.5 from the upper bone; the lower one continues it through
  // a joint of two lines and drops out.
  ASSERT_EQ(after->count, 1);
  EXPECT_EQ(after->bone[0], m.c->BoneIndex(m.upper));
  EXPECT_NEAR(after->weight[0], 1.0, 1e-12);
  // The upper bone runs from y = 2 to y = 4, so the rest height 3 falls at (3 - 2) / 2 = 0.5.
  EXPECT_NEAR(after->param[0], 0.5, 1e-12);
  // Vertices the user did not move keep their binding, fixed as it was.
  const CrMBoneInfluence* kept = bones->VertexInfluence(m.w[0]);
  EXPECT_EQ(kept->count, untouched.count);
  EXPECT_EQ(kept->bone[0], untouched.bone[0]);
  EXPECT_EQ(kept->fixed, 1);

  // Undo gives the old binding back.
  bones->SwapWithSavedLists(false);
  const CrMBoneInfluence* undone = bones->VertexInfluence(m.w[1]);
  EXPECT_EQ(undone->count, before.count);
  EXPECT_EQ(undone->bone[0], before.bone[0]);
  EXPECT_EQ(undone->fixed, before.fixed);
}

TEST_F(CrMBoneObjBodyEditTest, MovedVerticesSelectTheClassPairOfTheirFirstBone) {
  CrMGroupObj root;
  MovedBody m = BuildMovedBody(&root);
  CharacterBuilder& c = *m.c;
  // A separate magenta bone elsewhere, and the lower bone made red.
  CrMLine* magenta = c.Bone(c.Joint({5, 0, 0}), c.Joint({5, 1, 0}));
  SetLineColour(magenta, 1, 0, 1);
  SetLineColour(m.lower, 1, 0, 0);
  // The new bone calls for new records, and the index of the lower bone is looked up again from
  // them before binding.
  c.MakeBoneRecords();
  const int32_t lower = c.BoneIndex(m.lower);
  c.Bind([&](int32_t, const CrVec3&) { return CharacterBuilder::Influence({{lower, 1.0, 0.5}}); });
  m.body->BeginEdit();
  // Backed up but not moved: the backup alone is enough to have w0 selected and its first bone
  // looked at.
  m.w[0]->Backup();
  m.bones->NumberBodyVertices();
  ASSERT_TRUE(SelectMovedBodyVertices(*m.bones, false));
  EXPECT_TRUE(Selected(m.lower));
  EXPECT_TRUE(Selected(magenta));   // red bone: red and magenta lines
  EXPECT_FALSE(Selected(m.upper));  // no chain without the flag
}

TEST_F(CrMBoneObjBodyEditTest, ABodyEditedSinceItWasBoundSelectsNothing) {
  CrMGroupObj root;
  MovedBody m = BuildMovedBody(&root);
  m.body->BeginEdit();
  m.w[0]->Backup();
  // Four vertices now stand against three influences, so the binding cannot be matched to the
  // body.
  m.body->NewVertexAt({9, 9, 9});
  EXPECT_FALSE(SelectMovedBodyVertices(*m.bones, true));
  // A binding that no longer covers the body is refused before anything changes.
  RebindMovedVertices(*m.bones, true);
  EXPECT_EQ(gEngineError.errorState, kCrStateNotice);
  EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_FALSE(Selected(m.w[0]));
  // Still fixed, which shows that the refusal came before any binding was freed.
  EXPECT_EQ(m.bones->Influences()[0].fixed, 1);
  // Without a binding the preparation step has nothing to run on.
  CrMGroupObj other;
  CharacterBuilder bare(&other);
  RunBodyObjectsStep(*bare.bones());
  EXPECT_FALSE(CrErrorSet());
}

TEST_F(CrMBoneObjBodyEditTest, TheFaceTraceWithoutMagentaFacesDeclinesAndChangesNothing) {
  CrMGroupObj root;
  MovedBody m = BuildMovedBody(&root);
  // Positions and flags are noted first, so that a declined tool can be shown to have left both as
  // they were.
  const std::vector<CrVec3> body = {m.w[0]->position, m.w[1]->position, m.w[2]->position};
  const int32_t flags = m.bones->GetFlag();
  struct Tool {
    const char* what;
    std::function<void()> run;
  };
  const Tool tools[] = {
      {"trace on faces", [&] { TraceEditFaces(*m.bones); }},
  };
  for (const Tool& t : tools) {
    t.run();
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << t.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << t.what;
    CrClearError();
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m.w[i]->position.z, body[i].z) << t.what;
    EXPECT_FALSE(m.bones->HasElementSelection()) << t.what;
    EXPECT_FALSE(m.body->HasElementSelection()) << t.what;
    EXPECT_EQ(m.bones->GetFlag(), flags) << t.what;
  }
}

TEST_F(CrMBoneObjBodyEditTest, RunningOutOfMemoryIsRecordedAndUndoGivesTheBindingBack) {
  bool succeeded = false;
  int32_t failures = 0;
  for (int32_t n = 0; n < 200 && !succeeded; ++n) {
    // A fresh scene for each n, so that a run cut short cannot affect the next one.
    CrMGroupObj root;
    MovedBody m = BuildMovedBody(&root);
    m.bones->NumberBodyVertices();
    m.body->BeginEdit();
    m.w[1]->Backup();
    const CrMBoneInfluence before = *m.bones->VertexInfluence(m.w[1]);
    m.bones->BeginEdit();
    ASSERT_FALSE(CrErrorSet());
    {
      int32_t calls = 0;
      // Fails only allocation number n, counted from 0: with n = 2 the first two succeed, the
      // third fails and later ones succeed again. The code must therefore notice the one failure
      // and not rely on later ones. The block ends the failing before the checks and the undo run.
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      RebindMovedVertices(*m.bones, true);
    }
    if (!CrErrorSet()) {  // got through to the end
      succeeded = true;
      EXPECT_EQ(m.bones->VertexInfluence(m.w[1])->bone[0], m.c->BoneIndex(m.upper));
      break;
    }
    ++failures;
    EXPECT_TRUE(CrFailed()) << n;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    CrClearError();
    m.bones->SwapWithSavedLists(false);
    const CrMBoneInfluence* undone = m.bones->VertexInfluence(m.w[1]);
    EXPECT_EQ(undone->count, before.count) << n;
    EXPECT_EQ(undone->bone[0], before.bone[0]) << n;
    EXPECT_EQ(undone->fixed, before.fixed) << n;
  }
  // Reaching 200 without a clean run fails here, and the next check makes sure that at least one
  // allocation was really made to fail.
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 0);

  // The control-line walk keeps what it met before memory ran out.
  for (int32_t n = 0; n < 20; ++n) {
    CrMGroupObj root;
    CharacterBuilder c(&root);
    CrMMeshObj* body = c.Body();
    CrMVertex* v[8];
    for (int32_t i = 0; i < 8; ++i) v[i] = body->NewVertexAt({double(i), 0, 0});
    // A single row of cyan lines gives the walk just one way to go, so the order of the vertices
    // it collects is known.
    for (int32_t i = 0; i + 1 < 8; ++i) AddColouredLine(body, v[i], v[i + 1], kCyanColour);
    CrMPtrArray<CrMVertex> out;
    {
      int32_t calls = 0;
      CrScopedAllocFailure failing([&](std::size_t) { return calls++ == n; });
      CollectControlVertices(*c.bones(), 5, v[0], &out);
    }
    if (!CrErrorSet()) {
      EXPECT_EQ(out.Count(), 8);
      break;
    }
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << n;
    EXPECT_LT(out.Count(), 8) << n;
    // What was collected is an unbroken run from v0, with no gaps and no vertex out of turn.
    for (int32_t i = 0; i < out.Count(); ++i) EXPECT_EQ(out[i], v[i]) << n;
    CrClearError();
  }
}

}  // namespace

// The face trace tool: the corners of magenta faces placed over the rest of the body
// (trunk vertices toward the surface below them, the others onto their bones), smoothed
// toward the skin, undone through the body's edit step; and the declines that leave
// everything as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/bone/BodyEditing.h"
#include "engine/bone/BodyTrace.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

void ExpectAt(const CrVec3& got, const CrVec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

// A red trunk bone from (0, 0, 0) to (0, 4, 0) and a white arm on to (0, 6, 0). The body:
// a white floor triangle in z = 0 facing +z, (-2, 0) (2, 0) (0, 4); two magenta faces two
// units above it, over it at m0 (0, 1) and m1 (1, 1), beside it at m3 (3, 3), and m2 (0, 5)
// held by the arm; and a lone vertex.
struct FaceBody {
  std::unique_ptr<CharacterBuilder> c;
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMLine *trunk = nullptr, *arm = nullptr;
  CrMShader* magenta = nullptr;
  CrMVertex* floor[3] = {};
  CrMVertex* m[4] = {};
  CrMVertex* lone = nullptr;

  explicit FaceBody(CrMGroupObj* root) {
    c = std::make_unique<CharacterBuilder>(root);
    bones = c->bones();
    CrMVertex* a = c->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    CrMVertex* b = c->Joint({0, 4, 0});
    CrMVertex* e = c->Joint({0, 6, 0});
    trunk = c->Bone(a, b);
    arm = c->Bone(b, e);
    SetLineColour(trunk, 1, 0, 0);
    body = c->Body();
    magenta = body->NewShader();
    magenta->diffuseColour[0] = magenta->diffuseColour[2] = 0.9;
    magenta->diffuseColour[1] = 0.1;
    CrMShader* white = body->NewShader();
    white->diffuseColour[0] = white->diffuseColour[1] = white->diffuseColour[2] = 1.0;
    const CrVec3 f[3] = {{-2, 0, 0}, {2, 0, 0}, {0, 4, 0}};
    for (int32_t i = 0; i < 3; ++i) floor[i] = body->NewVertexAt(f[i]);
    const CrVec3 at[4] = {{0, 1, 2}, {1, 1, 2}, {0, 5, 2}, {3, 3, 2}};
    for (int32_t i = 0; i < 4; ++i) m[i] = body->NewVertexAt(at[i]);
    lone = body->NewVertexAt({5, 5, 5});
    EXPECT_NE(body->NewFaceFromVertices(floor[0], floor[1], floor[2], white), nullptr);
    EXPECT_NE(body->NewFaceFromVertices(m[0], m[1], m[2], magenta), nullptr);
    EXPECT_NE(body->NewFaceFromVertices(m[1], m[3], m[2], magenta), nullptr);
  }
  // Every vertex on the trunk at 0.5, m2 on the arm at 0.5; unbound (no items) as told.
  void Bound(const CrMVertex* unbound = nullptr) {
    c->MakeBoneRecords();
    const int32_t t = c->BoneIndex(trunk), a = c->BoneIndex(arm);
    std::vector<CrMVertex*> order;
    for (CrMVertex* v : *body->VertexList()) order.push_back(v);
    c->Bind([&](int32_t index, const CrVec3&) {
      const CrMVertex* v = index < static_cast<int32_t>(order.size()) ? order[index] : nullptr;
      if (v == unbound) return CharacterBuilder::Influence({});
      return CharacterBuilder::Influence({{v == m[2] ? a : t, 1.0, 0.5}});
    });
    bones->NumberBodyVertices();
    body->EndEdit(false);
    bones->EndEdit(false);
  }
  std::vector<CrVec3> Positions() {
    std::vector<CrVec3> out;
    for (CrMVertex* v : *body->VertexList()) out.push_back(v->position);
    return out;
  }
};

using CrMBoneObjFaceTraceTest = ModelTest;

TEST_F(CrMBoneObjFaceTraceTest, TheMagentaCornersArePlacedAndUndoPutsThemBack) {
  CrMGroupObj root;
  FaceBody b(&root);
  b.Bound();
  const std::vector<CrVec3> before = b.Positions();
  TraceEditFaces(*b.bones);
  ASSERT_FALSE(CrErrorSet()) << gEngineError.errorKind;
  // Trunk length 4: 2 above the floor comes 0.8 nearer; m3 lies over no other face.
  ExpectAt(b.m[0]->position, {0, 1, 1.2}, "m0");
  ExpectAt(b.m[1]->position, {1, 1, 1.2}, "m1");
  ExpectAt(b.m[3]->position, {3, 3, 2}, "m3");
  // On the arm at its middle, where its skinned point is too: halfway there is there.
  ExpectAt(b.m[2]->position, {0, 5, 0}, "m2");
  const CrVec3 floor[3] = {{-2, 0, 0}, {2, 0, 0}, {0, 4, 0}};
  for (int32_t i = 0; i < 3; ++i) ExpectAt(b.floor[i]->position, floor[i], "floor");
  ExpectAt(b.lone->position, {5, 5, 5}, "lone");

  ASSERT_TRUE(b.body->CanUndoRedo(0));
  b.body->SwapWithSavedLists(false);
  int32_t i = 0;
  for (CrMVertex* v : *b.body->VertexList()) ExpectAt(v->position, before[i++], "undone");
}

TEST_F(CrMBoneObjFaceTraceTest, ATrunkVertexComesNoNearerThanItsClearance) {
  struct Case {
    double height, want;
  };
  // 0.02 x 4 = 0.08 is the nearest; a vertex already nearer stays; one behind stays.
  const Case cases[] = {{2.0, 1.2}, {0.5, 0.08}, {0.05, 0.05}, {-1.0, -1.0}};
  for (const Case& k : cases) {
    CrMGroupObj root;
    FaceBody b(&root);
    b.Bound();
    b.m[0]->SetPosition({0, 1, k.height});
    CrMPtrArray<CrMVertex> vertices;
    ASSERT_TRUE(vertices.Add(b.m[0]));
    CrMVec3Array triangles;
    for (CrMVertex* v : b.floor) ASSERT_TRUE(triangles.Add(v->position));
    CrMArray<CrTraceMove> plan;
    ASSERT_TRUE(PlaceVerticesOverTriangles(*b.bones, b.body, Identity(), vertices, triangles, &plan));
    ASSERT_EQ(plan.Count(), 1);
    ExpectAt(plan[0].to, {0, 1, k.want}, "placed");
    EXPECT_EQ(b.m[0]->position.z, k.height) << "planned only";
  }
}

TEST_F(CrMBoneObjFaceTraceTest, SmoothingTakesTheOthersPartWayToTheirSkinnedPoint) {
  CrMGroupObj root;
  FaceBody b(&root);
  b.Bound();
  CrMArray<CrTraceMove> plan;
  ASSERT_TRUE(plan.Add({b.body, b.m[2], b.m[2]->position, {4, 5, 0}}));
  ASSERT_TRUE(plan.Add({b.body, b.m[0], b.m[0]->position, {4, 1, 0}}));
  SmoothMovedBody(*b.bones, Identity(), 0.25, &plan);
  ExpectAt(plan[0].to, {1, 5, 0}, "arm vertex: skinned (0, 5, 0) + 0.25 of the way out");
  ExpectAt(plan[1].to, {4, 1, 0}, "trunk vertex keeps its placing");
}

TEST_F(CrMBoneObjFaceTraceTest, BadInputDeclinesAndChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(FaceBody&)> setUp;
  };
  const Case cases[] = {
      {"not bound",
       [](FaceBody& b) {
         b.body->EndEdit(false);
         b.bones->EndEdit(false);
       }},
      {"no magenta face",
       [](FaceBody& b) {
         b.magenta->diffuseColour[2] = 0.1;
         b.Bound();
       }},
      {"a corner without bones", [](FaceBody& b) { b.Bound(b.m[1]); }},
      {"a corner off the numbers",
       [nan](FaceBody& b) {
         b.Bound();
         b.m[0]->SetPosition({nan, 1, 2});
       }},
  };
  for (const Case& k : cases) {
    CrMGroupObj root;
    FaceBody b(&root);
    k.setUp(b);
    const std::vector<CrVec3> before = b.Positions();
    TraceEditFaces(*b.bones);
    EXPECT_EQ(gEngineError.errorState, kCrStateNotice) << k.what;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << k.what;
    CrClearError();
    int32_t i = 0;
    for (CrMVertex* v : *b.body->VertexList()) {
      const CrVec3& p = before[i++];
      if (std::isnan(p.x)) continue;
      ExpectAt(v->position, p, k.what);
    }
  }
}

}  // namespace

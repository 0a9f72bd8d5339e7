// Primitive objects: the meshes the flat and solid makers build for each kind, with and
// without a box, and where AddPrimitiveObject puts each kind for the guide axes, with and
// without a second point and the mirror flag; the refusals; the guide grid's measures and
// the document box of an object inside a group.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/base/CrMGeometry.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentDrawing.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/document/commands/Primitives.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

class CrMDocObjPrimitiveTest : public DocTest {};

struct Bounds {
  CrVec3 min, max;
};

void ExpectBox(const CrBox& box, const Bounds& expected, const std::string& what) {
  ASSERT_FALSE(box.empty) << what;
  EXPECT_NEAR(box.min.x, expected.min.x, 1e-9) << what;
  EXPECT_NEAR(box.min.y, expected.min.y, 1e-9) << what;
  EXPECT_NEAR(box.min.z, expected.min.z, 1e-9) << what;
  EXPECT_NEAR(box.max.x, expected.max.x, 1e-9) << what;
  EXPECT_NEAR(box.max.y, expected.max.y, 1e-9) << what;
  EXPECT_NEAR(box.max.z, expected.max.z, 1e-9) << what;
}

std::vector<CrVec3> PositionsOf(const CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) out.push_back(static_cast<CrMVertex*>(e)->position);
  return out;
}

TEST_F(CrMDocObjPrimitiveTest, TheHalfPlaneOfSizeOneRunsFromMinusOneToTheMirrorPlane) {
  CrMDocObj doc;
  std::unique_ptr<CrMMeshObj> mesh(MakeFlatPrimitive(doc, PrimitiveKind::kHalfPlane, 1.0, 0, nullptr, nullptr));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  std::vector<CrVec3> corners = PositionsOf(mesh.get());
  ASSERT_EQ(corners.size(), 4u);
  // V0 (-1, 0, 1) to V2 (0, 0, -1), made in order and listed newest first.
  const CrVec3 expected[4] = {{-1, 0, -1}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].x, expected[i].x) << i;
    EXPECT_EQ(corners[i].y, expected[i].y) << i;
    EXPECT_EQ(corners[i].z, expected[i].z) << i;
  }
  EXPECT_TRUE(mesh->IsMirrored());
  EXPECT_EQ(mesh->GetEditState(), 1);
  EXPECT_EQ(doc.GetChildCount(), 1);  // the guide line object alone: nothing is added
}

TEST_F(CrMDocObjPrimitiveTest, EachKindBuildsItsShapeCentredWithAndWithoutABox) {
  // Size 2, count 8 (the ring points reach the four extremes). The box (0, 0, 0) to
  // (4, 2, 6) gives extents 4, 2 and 6; the solids take its y extent downward from +1, so
  // that a cone's base is at y = 1.
  const CrVec3 boxMin = {0, 0, 0}, boxMax = {4, 2, 6};
  struct Case {
    int32_t kind;
    bool withBox;
    Bounds local;
    bool mirrored;
  };
  const Case cases[] = {
      {1, false, {{-2, 0, -2}, {2, 0, 2}}, false},  {3, false, {{-2, 0, -2}, {0, 0, 2}}, true},
      {11, false, {{-2, 0, -2}, {2, 0, 2}}, false}, {12, false, {{-2, 0, -2}, {0, 0, 2}}, true},
      {2, false, {{-2, -2, -2}, {2, 2, 2}}, false}, {4, false, {{-2, -2, -2}, {0, 2, 2}}, true},
      {5, false, {{-2, -2, -2}, {2, 2, 2}}, false}, {6, false, {{-2, -2, -2}, {0, 2, 2}}, true},
      {7, false, {{-2, -2, -2}, {2, 2, 2}}, false}, {8, false, {{-2, -2, -2}, {0, 2, 2}}, true},
      {9, false, {{-2, -2, -2}, {2, 2, 2}}, false}, {10, false, {{-2, -2, -2}, {0, 2, 2}}, true},
      {1, true, {{-2, -1, -3}, {2, -1, 3}}, false}, {12, true, {{-2, 0, -3}, {0, 0, 3}}, true},
      {2, true, {{-2, -1, -3}, {2, 1, 3}}, false},  {8, true, {{-2, -1, -3}, {0, 1, 3}}, true},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    const bool flat = c.kind == 1 || c.kind == 3 || c.kind == 11 || c.kind == 12;
    const CrVec3* lo = c.withBox ? &boxMin : nullptr;
    const CrVec3* hi = c.withBox ? &boxMax : nullptr;
    std::unique_ptr<CrMMeshObj> mesh(flat
                                         ? MakeFlatPrimitive(doc, static_cast<PrimitiveKind>(c.kind), 2.0, 8, lo, hi)
                                         : MakeSolidPrimitive(doc, static_cast<PrimitiveKind>(c.kind), 2.0, 8, lo, hi));
    ASSERT_NE(mesh, nullptr) << c.kind;
    ASSERT_EQ(gEngine.errorState, 0) << c.kind;
    mesh->VerifyMesh(1);
    CrBox box;
    mesh->GetLocalBox(&box);
    ExpectBox(box, c.local, "kind " + std::to_string(c.kind) + (c.withBox ? " box" : ""));
    EXPECT_EQ(mesh->IsMirrored(), c.mirrored) << c.kind;
  }

  // The cone stands on its apex: base at y = 1, apex (held sharp) at y = -1.
  CrMDocObj doc;
  std::unique_ptr<CrMMeshObj> cone(MakeSolidPrimitive(doc, PrimitiveKind::kCone, 2.0, 8, &boxMin, &boxMax));
  ASSERT_NE(cone, nullptr);
  for (CrMElement* e = cone->VertexList()->First(); e; e = e->next) {
    const auto* v = static_cast<CrMVertex*>(e);
    EXPECT_EQ((v->flags & CrMVertex::kSharp) != 0, v->position.y == -1.0);
  }
}

TEST_F(CrMDocObjPrimitiveTest, KindsOfTheOtherMakerAndCountsWithoutFacesMakeNoMesh) {
  struct Case {
    bool flat;
    int32_t kind, count;
    int32_t state, errorKind;
  };
  const Case cases[] = {
      {true, 2, 8, 1, kCrNoticeDeclined},  {false, 1, 8, 1, kCrNoticeDeclined},  {false, 13, 8, 1, kCrNoticeDeclined},
      {true, 11, 0, 1, kCrNoticeDeclined}, {false, 9, -3, 1, kCrNoticeDeclined}, {false, 7, 1, 1, kCrNoticeDeclined},
      {false, 9, INT32_MAX, 2, 1},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    CrMMeshObj* mesh =
        c.flat ? MakeFlatPrimitive(doc, static_cast<PrimitiveKind>(c.kind), 1.0, c.count, nullptr, nullptr)
               : MakeSolidPrimitive(doc, static_cast<PrimitiveKind>(c.kind), 1.0, c.count, nullptr, nullptr);
    EXPECT_EQ(mesh, nullptr) << c.kind << " count " << c.count;
    EXPECT_EQ(gEngine.errorState, c.state) << c.kind << " count " << c.count;
    EXPECT_EQ(gEngine.errorKind, c.errorKind) << c.kind << " count " << c.count;
    CrClearError();
  }
}

// The default guide grid: size 100, 10 divisions, sub-count 5: the primitive cell is
// 100 / 2 / 5 = 10.
TEST_F(CrMDocObjPrimitiveTest, AddedObjectsTakeTheirPlaceForEachKindAxisAndMirrorFlag) {
  const CrVec3 p = {1, 2, 3};
  struct Case {
    int32_t kind, axis;
    bool second;
    uint8_t mirror, flag;
    bool mirrored;  // a half was built
    Bounds world;
    CrVec3 secondPoint;
  };
  const Case cases[] = {
      // No second point: the box centre on p; whole objects turned onto the axis.
      {2, 2, false, 0, 0, false, {{-9, -8, -7}, {11, 12, 13}}, {}},
      {1, 2, false, 0, 0, false, {{-9, 2, -7}, {11, 2, 13}}, {}},
      {1, 1, false, 0, 0, false, {{1, -8, -7}, {1, 12, 13}}, {}},
      {11, 3, false, 0, 0, false, {{-9, -8, 3}, {11, 12, 3}}, {}},
      // Half kinds need the mirror flag: without it they are whole and turned.
      {3, 1, false, 0, 0, false, {{1, -8, -7}, {1, 12, 13}}, {}},
      {3, 1, false, 1, 0, true, {{-10, 2, -7}, {0, 2, 13}}, {}},
      {4, 3, false, 1, 0, true, {{-10, -8, -7}, {0, 12, 13}}, {}},
      {4, 3, false, 0, 0, false, {{-9, -8, -7}, {11, 12, 13}}, {}},
      // A second point: the box across the axis, as deep as its smaller extent.
      {2, 2, true, 0, 0, false, {{1, 2, 3}, {5, 6, 9}}, {5, 2, 9}},
      {2, 2, true, 0, 1, false, {{1, -2, 3}, {5, 2, 9}}, {5, 2, 9}},
      {7, 1, true, 0, 0, false, {{-3, 2, 3}, {1, 6, 9}}, {1, 6, 9}},
      {7, 1, true, 0, 1, false, {{1, 2, 3}, {5, 6, 9}}, {1, 6, 9}},
      {9, 3, true, 0, 0, false, {{1, -2, -1}, {7, 2, 3}}, {7, -2, 3}},
      {1, 3, true, 0, 0, false, {{1, -2, 3}, {7, 2, 3}}, {7, -2, 3}},
      {11, 1, true, 0, 0, false, {{1, 2, 3}, {1, 6, 9}}, {1, 6, 9}},
      // Halves keep x on the -x side of the mirror plane, half as wide as the box.
      {4, 2, true, 1, 0, true, {{-2, 2, 3}, {0, 6, 9}}, {5, 2, 9}},
      {4, 2, true, 0, 0, false, {{1, 2, 3}, {5, 6, 9}}, {5, 2, 9}},
      {8, 1, true, 1, 0, true, {{-2, 2, 3}, {0, 6, 9}}, {1, 6, 9}},
  };
  for (const Case& c : cases) {
    const std::string what = "kind " + std::to_string(c.kind) + " axis " + std::to_string(c.axis) +
                             (c.second ? " second" : "") + " mirror " + std::to_string(c.mirror) + " flag " +
                             std::to_string(c.flag);
    CrMDocObj doc;
    doc.SetMirrorFlag(c.mirror);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    CrMObject* object = AddPrimitiveObject(doc, p, static_cast<PrimitiveKind>(c.kind), static_cast<GuideAxis>(c.axis),
                                           8, c.second ? &c.secondPoint : nullptr, c.flag);
    ASSERT_NE(object, nullptr) << what;
    ASSERT_EQ(gEngine.errorState, 0) << what;
    EXPECT_EQ(doc.GetChildCount(), 2) << what;
    EXPECT_EQ(object->GetParent(), &doc) << what;
    EXPECT_EQ(static_cast<CrMMeshObj*>(object)->IsMirrored(), c.mirrored) << what;
    VerifyAllMeshes(doc);
    CrBox box;
    GetObjectBounds(doc, object, &box);
    ExpectBox(box, c.world, what);
  }
}

TEST_F(CrMDocObjPrimitiveTest, UnknownKindsPointsThatAreNoNumbersAndHugeCountsAddNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CrVec3 point;
    int32_t kind, count;
    int32_t state, errorKind;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 8, 1, kCrNoticeDeclined},   {{0, 0, 0}, 13, 8, 1, kCrNoticeDeclined},
      {{nan, 0, 0}, 2, 8, 1, kCrNoticeDeclined}, {{0, 0, 0}, 5, 0, 1, kCrNoticeDeclined},
      {{0, 0, 0}, 9, INT32_MAX, 2, 1},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    EXPECT_EQ(AddPrimitiveObject(doc, c.point, static_cast<PrimitiveKind>(c.kind), GuideAxis::kY, c.count, nullptr, 0),
              nullptr)
        << c.kind;
    EXPECT_EQ(gEngine.errorState, c.state) << c.kind;
    EXPECT_EQ(gEngine.errorKind, c.errorKind) << c.kind;
    EXPECT_EQ(doc.GetChildCount(), 1) << c.kind;
    CrClearError();
  }
}

TEST_F(CrMDocObjPrimitiveTest, TheGridMeasuresFollowTheWireSettings) {
  CrMDocObj doc;
  double x = 0, y = 1, z = 0;
  GetGridHalfExtent(doc, &x, &y, &z);
  EXPECT_EQ(x, 50.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(z, 50.0);
  EXPECT_EQ(GetGridStep(doc), 2.0);
  SetWireSettings(doc, CrGuideLayout::kFloorAndBox, 40.0, 4, 2, {0, 0, 0}, {1, 1, 1});
  GetGridHalfExtent(doc, &x, &y, &z);
  EXPECT_EQ(x, 20.0);
  EXPECT_EQ(z, 20.0);
  EXPECT_EQ(GetGridStep(doc), 5.0);
  // The primitive cell follows: 40 / 2 / 2 = 10 from the point.
  CrMObject* object = AddPrimitiveObject(doc, {0, 0, 0}, PrimitiveKind::kBox, GuideAxis::kY, 0, nullptr, 0);
  ASSERT_NE(object, nullptr);
  CrBox box;
  GetObjectBounds(doc, object, &box);
  ExpectBox(box, {{-10, -10, -10}, {10, 10, 10}}, "cell");

  doc.SetDrawMirrored(1);
  ClearDrawMirrored(doc);
  EXPECT_EQ(doc.GetDrawMirrored(), 0);
}

TEST_F(CrMDocObjPrimitiveTest, ObjectBoundsCarryTheBoxThroughEveryParent) {
  CrMDocObj doc;
  auto* group = AddChild<CrMGroupObj>(&doc);
  MoveTo(group, 10, 0, 0);
  auto* mesh = new CrMMeshObj;
  group->AddChild(mesh);
  AddUnitSquareFaces(mesh, mesh->NewShader());
  MoveTo(mesh, 0, 5, 0);
  CrBox box;
  GetObjectBounds(doc, mesh, &box);
  ExpectBox(box, {{10, 5, 0}, {11, 6, 0}}, "square");
}

}  // namespace

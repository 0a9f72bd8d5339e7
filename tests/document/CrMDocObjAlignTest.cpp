// Lining up along a direction: objects by their box corners and origins, vertices in
// document space with each coincident ring one item; bad directions and modes declined,
// a single item left alone, undo back to the start, and running out of memory.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/Alignment.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

constexpr CrVec3 kAlongX = {1, 0, 0};

class AlignTest : public DocTest {
 protected:
  // A mesh child reaching from its origin `width` along its own x (a triangle one high),
  // placed by m.
  static CrMMeshObj* AddBar(CrMDocObj* doc, double width, const CrMatrix& m) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    mesh->NewFaceFromVertices(mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({width, 0, 0}),
                              mesh->NewVertexAt({0, 1, 0}), mesh->NewShader());
    mesh->ClearElementSelection();
    mesh->SetTransform(&m);
    mesh->SetMarked(1);
    return mesh;
  }
  // Marked plain objects at the given origins.
  static std::vector<CrMObject*> AddOrigins(CrMDocObj* doc, const std::vector<CrVec3>& origins) {
    std::vector<CrMObject*> out;
    for (const CrVec3& p : origins) {
      CrMObject* object = AddChild<CrMObject>(doc);
      MoveTo(object, p.x, p.y, p.z);
      object->SetMarked(1);
      out.push_back(object);
    }
    return out;
  }
};

TEST_F(AlignTest, ObjectsLineUpTheirLowHighOrCentreAlongTheDirection) {
  // Bars [0, 1] and [5, 7] along x, and a bar 3 long at 12 turned half round y, so that
  // its corners reach back to 9: its extent counts, not its origin.
  struct Case {
    AlignMode mode;
    CrVec3 direction;
    double x[3];  // the origins' x afterwards
  };
  const double third = 17.0 / 3;
  const Case cases[] = {
      {AlignMode::kLow, kAlongX, {0, 0, 3}},
      {AlignMode::kHigh, kAlongX, {11, 10, 12}},
      {AlignMode::kCentre, kAlongX, {third, third, third}},
      // A longer direction lines up the same way; the opposite one swaps low and high.
      {AlignMode::kLow, {2, 0, 0}, {0, 0, 3}},
      {AlignMode::kLow, {-1, 0, 0}, {11, 10, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CrMDocObj doc;
    CrMObject* bars[3] = {AddBar(&doc, 1, Translation(0, 1, 0)), AddBar(&doc, 2, Translation(5, 2, 0)),
                          AddBar(&doc, 3, Then(RotationY(std::numbers::pi), Translation3(12, 3, 1)))};
    AlignSelection(doc, c.mode, c.direction);
    ASSERT_EQ(CrErrorState(), 0);
    const CrVec3 kept[3] = {{0, 1, 0}, {0, 2, 0}, {0, 3, 1}};
    for (int i = 0; i < 3; ++i) {
      ExpectVecNear(Origin(bars[i]), {c.x[i], kept[i].y, kept[i].z});
      EXPECT_TRUE(bars[i]->IsMarked());
    }
  }
}

TEST_F(AlignTest, DistributeSpreadsOriginsEvenlyInTheOrderOfTheirProjections) {
  CrMDocObj doc;
  // Selected out of order: the projections 0, 9, 1, 5 end at 0, 9, 3, 6.
  const std::vector<CrMObject*> objects = AddOrigins(&doc, {{0, 0, 0}, {9, 1, 0}, {1, 2, 0}, {5, 3, 0}});
  AlignSelection(doc, AlignMode::kDistribute, kAlongX);
  ASSERT_EQ(CrErrorState(), 0);
  const CrVec3 expected[] = {{0, 0, 0}, {9, 1, 0}, {3, 2, 0}, {6, 3, 0}};
  for (int i = 0; i < 4; ++i) ExpectVecNear(Origin(objects[i]), expected[i]);
}

TEST_F(AlignTest, OriginsGoAcrossTheDirectionOntoALine) {
  struct Case {
    AlignMode mode;
    CrVec3 direction;
    std::vector<CrVec3> before, after;
  };
  const Case cases[] = {
      // Through the centroid (3, 3, 3), along y: every origin keeps its y.
      {AlignMode::kLineThroughCentroid,
       {0, 1, 0},
       {{0, 0, 0}, {3, 7, 6}, {6, 2, 3}},
       {{3, 0, 3}, {3, 7, 3}, {3, 2, 3}}},
      // Through the two farthest apart, whatever the direction.
      {AlignMode::kLineThroughFarthestPair,
       {0, 0, 1},
       {{0, 0, 0}, {10, 0, 0}, {5, 3, 0}},
       {{0, 0, 0}, {10, 0, 0}, {5, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CrMDocObj doc;
    const std::vector<CrMObject*> objects = AddOrigins(&doc, c.before);
    AlignSelection(doc, c.mode, c.direction);
    ASSERT_EQ(CrErrorState(), 0);
    for (size_t i = 0; i < objects.size(); ++i) ExpectVecNear(Origin(objects[i]), c.after[i]);
  }
}

TEST_F(AlignTest, OneObjectStaysAndBadInputIsDeclinedWithoutChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    int32_t objects;
    int32_t mode;
    CrVec3 direction;
    bool declined;
  };
  const Case cases[] = {
      {"one object", 1, 4, kAlongX, false},
      {"zero direction", 3, 4, {0, 0, 0}, true},
      {"direction too short to point", 3, 1, {1e-9, 0, 0}, true},
      {"direction that is no number", 3, 4, {nan, 1, 0}, true},
      {"mode out of range", 3, 6, kAlongX, true},
      {"negative mode", 3, -1, kAlongX, true},
      {"move beyond every number", 3, 0, {1, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    std::vector<CrVec3> origins = {{0, 0, 0}, {3, 7, 6}, {6, 2, 3}};
    if (std::string(c.what) == "move beyond every number") origins = {{-huge, 0, 0}, {huge, 0, 0}, {0, 0, 0}};
    origins.resize(static_cast<size_t>(c.objects));
    // Lining the lowest up moves the highest from one end of the numbers to the other.
    const std::vector<CrMObject*> objects = AddOrigins(&doc, origins);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    std::vector<CrVec3> before;
    for (CrMObject* o : objects) before.push_back(Origin(o));
    AlignSelection(doc, static_cast<AlignMode>(c.mode), c.direction);
    if (c.declined) {
      EXPECT_EQ(CrErrorState(), kCrStateNotice);
      EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    } else {
      EXPECT_EQ(CrErrorState(), 0);
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      const CrVec3 now = Origin(objects[i]);
      EXPECT_EQ(now.x, before[i].x);
      EXPECT_EQ(now.y, before[i].y);
      EXPECT_EQ(now.z, before[i].z);
      EXPECT_EQ(objects[i]->GetEditState(), 0);
    }
    CrClearError();
  }
}

TEST_F(AlignTest, UndoPutsAlignedObjectsBack) {
  // Meshes, whose placements the document's undo keeps.
  CrMDocObj doc;
  CrMObject* objects[] = {AddBar(&doc, 1, Translation(0, 0, 0)), AddBar(&doc, 1, Translation(3, 7, 6)),
                          AddBar(&doc, 1, Translation(6, 2, 3))};
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  AlignSelection(doc, AlignMode::kLineThroughCentroid, {0, 1, 0});
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(Origin(objects[0]), {3, 0, 3});
  doc.UndoLastStep();
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(Origin(objects[0]), {0, 0, 0});
  ExpectVecNear(Origin(objects[1]), {3, 7, 6});
  ExpectVecNear(Origin(objects[2]), {6, 2, 3});
}

TEST_F(AlignTest, ABoundSkeletonsBodyFollowsItsAlignedJoints) {
  // The knee and the foot put on one line along x, half way between them: the foot's bone
  // turns, and the body it drives
  // moves with it only while the skeleton's bone flag is set.
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound);
    CrMDocObj doc;
    SampleCharacter character = AddSampleCharacter(&doc);
    character.bones->SetFlag(bound ? 1 : 0);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    std::vector<CrVec3> body;
    for (CrMVertex* v : *character.body->VertexList()) body.push_back(v->position);
    CrMPtrArray<CrMVertex> joints;
    ASSERT_TRUE(joints.Add(character.knee));
    ASSERT_TRUE(joints.Add(character.foot));
    SelectElements(*character.bones, nullptr, nullptr, &joints);
    const CrVec3 foot = character.foot->position, knee = character.knee->position;
    AlignSelection(doc, AlignMode::kLineThroughCentroid, {1, 0, 0});
    ASSERT_EQ(CrErrorState(), 0);
    ASSERT_NE(knee.y, foot.y);
    EXPECT_NE(character.foot->position.y, foot.y);
    int32_t moved = 0, k = 0;
    for (CrMVertex* v : *character.body->VertexList()) {
      const CrVec3& p = body[static_cast<size_t>(k++)];
      moved += v->position.x != p.x || v->position.y != p.y || v->position.z != p.z;
    }
    if (bound)
      EXPECT_GT(moved, 0);
    else
      EXPECT_EQ(moved, 0);
  }
}

// Two meshes with selected vertices: mesh A moved by (100, 0, 0) holds selected vertices
// at document x 0, 1 and 5, the one at 1 with a selected coincident copy in a second
// triangle; mesh B holds a selected vertex at x 9 and two unselected ones at x 20.
class AlignVerticesTest : public AlignTest {
 protected:
  void SetUp() override {
    AlignTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    a_ = AddChild<CrMMeshObj>(doc_.get());
    const CrMatrix moved = Translation(100, 0, 0);
    a_->SetTransform(&moved);
    CrMVertex* a0 = a_->NewVertexAt({-100, 0, 0});
    CrMVertex* a1 = a_->NewVertexAt({-99, 1, 0});
    CrMVertex* a2 = a_->NewVertexAt({-95, 2, 1});
    a_->NewFaceFromVertices(a0, a1, a2, a_->NewShader());
    CrMVertex* copy = a_->NewVertexAt({-99, 1, 0});
    a_->NewFaceFromVertices(copy, a_->NewVertexAt({-90, 5, 5}), a_->NewVertexAt({-90, 6, 5}), a_->NewShader());
    a1->JoinRing(copy);
    b_ = AddChild<CrMMeshObj>(doc_.get());
    CrMVertex* b0 = b_->NewVertexAt({9, 3, 0});
    unselected_ = {b_->NewVertexAt({20, 0, 0}), b_->NewVertexAt({20, 1, 0})};
    b_->NewFaceFromVertices(b0, unselected_[0], unselected_[1], b_->NewShader());
    selected_ = {a0, a1, a2, copy, b0};
    Select(a_, {a0, a1, a2, copy});
    Select(b_, {b0});
    doc_->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  }

  void TearDown() override {
    doc_.reset();
    AlignTest::TearDown();
  }

  static void Select(CrMMeshObj* mesh, const std::vector<CrMVertex*>& chosen) {
    CrMPtrArray<CrMVertex> vertices;
    for (CrMVertex* v : chosen) ASSERT_TRUE(vertices.Add(v));
    SelectElements(*mesh, nullptr, nullptr, &vertices);
  }
  // Every vertex of both meshes in document space, in list order.
  std::vector<CrVec3> AllPositions() {
    std::vector<CrVec3> out;
    for (CrMMeshObj* mesh : {a_, b_}) {
      CrMatrix toDocument, fromDocument;
      GetObjectDocTransform(*doc_, mesh, &toDocument, &fromDocument);
      for (CrMVertex* v : *mesh->VertexList()) out.push_back(Apply(toDocument, v->position));
    }
    return out;
  }
  CrVec3 At(int32_t i) {
    CrMMeshObj* mesh = i < 4 ? a_ : b_;
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(*doc_, mesh, &toDocument, &fromDocument);
    return Apply(toDocument, selected_[static_cast<size_t>(i)]->position);
  }

  // Deleted before the element pools start afresh.
  std::unique_ptr<CrMDocObj> doc_;
  CrMMeshObj* a_ = nullptr;
  CrMMeshObj* b_ = nullptr;
  std::vector<CrMVertex*> selected_;
  std::vector<CrMVertex*> unselected_;
};

TEST_F(AlignVerticesTest, SelectedVerticesLineUpInDocumentSpaceEachRingOnce) {
  struct Case {
    AlignMode mode;
    CrVec3 direction;
    CrVec3 after[5];  // a0, a1, a2, a1's copy, b0
  };
  // The items are at (0, 0, 0), (1, 1, 0), (5, 2, 1) and (9, 3, 0): the copy is no item of
  // its own, or the spread and the centroid would count it twice.
  const Case cases[] = {
      {AlignMode::kLow, kAlongX, {{0, 0, 0}, {0, 1, 0}, {0, 2, 1}, {0, 1, 0}, {0, 3, 0}}},
      {AlignMode::kDistribute, kAlongX, {{0, 0, 0}, {3, 1, 0}, {6, 2, 1}, {3, 1, 0}, {9, 3, 0}}},
      {AlignMode::kLineThroughCentroid,
       kAlongX,
       {{0, 1.5, 0.25}, {1, 1.5, 0.25}, {5, 1.5, 0.25}, {1, 1.5, 0.25}, {9, 1.5, 0.25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const std::vector<CrVec3> before = AllPositions();
    AlignSelection(*doc_, c.mode, c.direction);
    ASSERT_EQ(CrErrorState(), 0);
    for (int32_t i = 0; i < 5; ++i) ExpectVecNear(At(i), c.after[i]);
    // The unselected vertices stay.
    const std::vector<CrVec3> after = AllPositions();
    int32_t moved = 0;
    for (size_t k = 0; k < before.size(); ++k)
      if (before[k].x != after[k].x || before[k].y != after[k].y || before[k].z != after[k].z) ++moved;
    EXPECT_LE(moved, 5);
    for (CrMVertex* v : unselected_) EXPECT_EQ(v->position.x, 20);
    doc_->UndoLastStep();
    ASSERT_EQ(CrErrorState(), 0);
    doc_->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  }
}

TEST_F(AlignVerticesTest, UndoGivesEveryVertexBackExactly) {
  const std::vector<CrVec3> before = AllPositions();
  AlignSelection(*doc_, AlignMode::kHigh, {1, 1, 0});
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(At(0), {6, 6, 0});  // projected 12 / sqrt 2 along the diagonal, as (9, 3, 0) is
  doc_->UndoLastStep();
  ASSERT_EQ(CrErrorState(), 0);
  const std::vector<CrVec3> after = AllPositions();
  ASSERT_EQ(after.size(), before.size());
  for (size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(after[k].x, before[k].x) << k;
    EXPECT_EQ(after[k].y, before[k].y) << k;
    EXPECT_EQ(after[k].z, before[k].z) << k;
  }
}

TEST_F(AlignVerticesTest, ALoneVertexStaysWhateverTheMode) {
  a_->ClearElementSelection();
  b_->ClearElementSelection();
  Select(b_, {selected_[4]});
  for (int32_t mode = 0; mode <= 5; ++mode) {
    SCOPED_TRACE(mode);
    AlignSelection(*doc_, static_cast<AlignMode>(mode), {0, 1, 1});
    ASSERT_EQ(CrErrorState(), 0);
    ExpectVecNear(At(4), {9, 3, 0}, 0);
  }
}

TEST_F(AlignVerticesTest, RunningOutOfMemoryLeavesEveryVertexWhereItWasOrAligned) {
  // Every allocation in turn fails until the command goes through; wherever it stops,
  // undo gives every vertex back.
  const std::vector<CrVec3> before = AllPositions();
  bool completed = false;
  for (int32_t failAt = 0; !completed && failAt < 10000; ++failAt) {
    SCOPED_TRACE(failAt);
    {
      int32_t allowed = failAt;
      CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
      AlignSelection(*doc_, AlignMode::kDistribute, kAlongX);
    }
    completed = CrErrorState() == 0;
    if (!completed) {
      EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
    }
    CrClearError();
    doc_->UndoLastStep();
    ASSERT_EQ(CrErrorState(), 0);
    doc_->InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    const std::vector<CrVec3> after = AllPositions();
    for (size_t k = 0; k < before.size(); ++k) ExpectVecNear(after[k], before[k], 0);
  }
  EXPECT_TRUE(completed);
}

}  // namespace

// The group object: its record with nested children, numbering, boxes, nearest-hit picks,
// the placement operations that keep the children in place, and pruning.
#include "engine/model/CrMGroupObj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMWireObj.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

// An object hit at a fixed distance; it remembers the ray it was asked with.
class Target : public CrMObject {
 public:
  explicit Target(double distance, uint32_t detail = 0) : distance_(distance), detail_(detail) {}
  // Reports a hit whatever the ray or options, and overwrites the distance without comparing it.
  // Choosing the nearest child is therefore left wholly to the group under test.
  CrMObject* Pick(const CrVec3* start, const CrVec3*, double* distance, const CrPickOptions&) override {
    seen_ = *start;
    *distance = distance_;
    return this;
  }
  // The two outputs differ by one, so a swapped pair shows up, and either pointer may be null.
  // Unlike Pick, this leaves seen_ as it was.
  CrMObject* PickDetailed(const CrVec3* start, const CrVec3* end, double* distance, uint32_t* outA,
                          uint32_t* outB) override {
    *distance = distance_;
    if (outA) *outA = detail_;
    if (outB) *outB = detail_ + 1;
    return this;
  }
  CrVec3 seen_ = {};

 private:
  double distance_;
  uint32_t detail_;
};

class CrMGroupObjTest : public ModelTest {
 protected:
  // The inner block destroys the file object after the flush and close, so Contents reads a
  // finished file and not one still open for writing.
  std::vector<uint8_t> Written(CrMObject& object, const std::string& name) {
    {
      std::unique_ptr<CrQFile> file = files_.Create(name);
      object.Write(file.get());
      file->FlushAndClose();
    }
    return files_.Contents(name);
  }
  // The caller owns the result, which is empty when the stream gives no object. The damage tests
  // rely on that empty pointer.
  std::unique_ptr<CrMObject> ReadBack(const std::string& name) {
    std::unique_ptr<CrQFile> file = files_.Open(name);
    return std::unique_ptr<CrMObject>(CrCreateObjectFromStream(file.get()));
  }
  static CrMatrix TransformOf(CrMObject* object) {
    CrMatrix m;
    object->GetTransform(&m);
    return m;
  }
  // The placement of a child in the world: its transform, then its group's.
  static CrVec3 WorldOf(CrMObject* child, CrMObject* group, CrVec3 p) {
    return Apply(TransformOf(group), Apply(TransformOf(child), p));
  }

  StreamFiles files_;
};

TEST_F(CrMGroupObjTest, RecordWithNestedChildrenRoundTrips) {
  for (int32_t version : {-4, -5}) {
    gEngine.docVersion = version;
    CrMGroupObj root;
    const CrMatrix t = Translation(1, 2, 3);
    root.SetTransform(&t);
    // Set while root has no children: a group hands its part index down, so a later call would
    // overwrite the 1 given to plain below.
    root.SetPartIndex(3);
    CrMObject* plain = new CrMObject;
    CrMGroupObj* inner = new CrMGroupObj;
    root.AddChild(plain);
    root.AddChild(new CrMWireObj);
    root.AddChild(inner);
    inner->AddChild(new CrMObject);
    plain->SetPartIndex(1);
    const CrMatrix u = Translation(-4, 0, 9);
    inner->SetTransform(&u);
    int32_t counter = 0;
    root.AssignId(&counter);
    // Ids run from 0 in depth-first order: root 0, plain 1, wire 2, inner 3 and its child 4. The
    // counter is left at the next free id, 5.
    EXPECT_EQ(counter, 5);

    const std::vector<uint8_t> bytes = Written(root, "tree.qxt");
    // Header, three children (one with one child), an extension per object and group.
    const size_t object = version == -5 ? 140 : 136;
    // A group adds its four-byte child count to the object part, and in version -5 a four-byte
    // extension length as well. Five objects, two of them groups, give 5 * 140 + 2 * 8 = 716
    // bytes, or 5 * 136 + 2 * 4 = 688 in version -4.
    const size_t groupTail = version == -5 ? 8 : 4;
    EXPECT_EQ(bytes.size(), 5 * object + 2 * groupTail) << version;

    std::unique_ptr<CrMObject> back = ReadBack("tree.qxt");
    ASSERT_TRUE(back) << version;
    auto* group = dynamic_cast<CrMGroupObj*>(back.get());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->GetChildCount(), 3);
    EXPECT_EQ(group->GetPartIndex(), 3);
    EXPECT_EQ(group->GetChild(0)->GetPartIndex(), 1);
    EXPECT_EQ(group->GetChild(1)->GetKind(), kCrObjWire);
    auto* innerBack = dynamic_cast<CrMGroupObj*>(group->GetChild(2));
    ASSERT_TRUE(innerBack);
    EXPECT_EQ(innerBack->GetId(), 3);
    EXPECT_EQ(innerBack->GetChild(0)->GetId(), 4);
    EXPECT_EQ(innerBack->GetChild(0)->GetParent(), innerBack);
    EXPECT_EQ(TransformOf(innerBack).m[14], 9.0);
    // Written again, the tree gives the same bytes.
    EXPECT_EQ(Written(*back, "again.qxt"), bytes) << version;
  }
}

TEST_F(CrMGroupObjTest, DamagedGroupRecordsStopWithoutLeaks) {
  // Ends right after the child count. Each case adds the children and then the zero extension
  // length that closes the group, or leaves them out to make the damage.
  auto groupHead = [](int32_t count) { return RecordBytes().Object(kCrObjGroup, 2, true).I32(count); };
  // Nested groups deeper than any document holds.
  RecordBytes deep;
  // The loop runs kMaxReadNesting + 1 times, one group more than the limit. The zeros added after
  // the plain object close each group with an empty extension, so depth is the only thing wrong
  // with the record.
  for (int i = 0; i <= CrMGroupObj::kMaxReadNesting; ++i) deep.Object(kCrObjGroup, 2, true).I32(1);
  deep.Object(kCrObjPlain, 2, true);
  for (int i = 0; i <= CrMGroupObj::kMaxReadNesting; ++i) deep.I32(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"negative child count", groupHead(-1).I32(0).bytes()},
      {"more children than records", groupHead(3).Object(kCrObjPlain, 2, true).I32(0).bytes()},
      {"a child of no kind", groupHead(2).Object(kCrObjPlain, 2, true).Object(99, 2, true).I32(0).bytes()},
      {"a huge child count", groupHead(INT32_MAX).Object(kCrObjPlain, 2, true).bytes()},
      {"nesting too deep", deep.bytes()},
  };
  for (const Case& c : cases) {
    // The error record is global. Without this, damage reported by one case would satisfy the
    // check of the next.
    CrClearError();
    files_.Store("bad.qxt", c.bytes);
    EXPECT_FALSE(ReadBack("bad.qxt")) << c.what;
    // The kind matters for the huge count: INT32_MAX children with one record behind them must be
    // reported as damage, not as a lack of memory.
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.what;
  }
  // An empty group is a valid record; in newer documents its extension follows.
  CrClearError();
  files_.Store("empty.qxt", groupHead(0).I32(0).bytes());
  std::unique_ptr<CrMObject> empty = ReadBack("empty.qxt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(static_cast<CrMGroupObj*>(empty.get())->GetChildCount(), 0);
}

TEST_F(CrMGroupObjTest, ChildrenAreNumberedDepthFirstAndTakeThePart) {
  CrMGroupObj outer;
  CrMGroupObj* inner = new CrMGroupObj;
  CrMObject* a = new CrMObject;
  CrMObject* b = new CrMObject;
  CrMObject* c = new CrMObject;
  outer.AddChild(a);
  outer.AddChild(inner);
  inner->AddChild(b);
  outer.AddChild(c);
  int32_t counter = 10;
  // Numbers inner's child before going on to outer's next child, so b gets 13 and c gets 14. The
  // order in which the children were added to their own group decides, not the order in which they
  // were made.
  outer.AssignId(&counter);
  EXPECT_EQ((std::vector<int32_t>{outer.GetId(), a->GetId(), inner->GetId(), b->GetId(), c->GetId()}),
            (std::vector<int32_t>{10, 11, 12, 13, 14}));
  outer.SetPartIndex(7);
  EXPECT_EQ(b->GetPartIndex(), 7);
  // Unlike AssignId, this gives one and the same id to the whole tree, here reaching b two levels
  // down.
  outer.SetId(0);
  EXPECT_EQ(b->GetId(), 0);

  // A child that cannot be added stays the caller's.
  CrMObject* extra = new CrMObject;
  {
    // Every allocation fails while this is in scope. The block ends it before the checks and the
    // clean-up below, which may need memory themselves.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    // The same pointer is added again and again. Additions succeed while the array has spare room,
    // and the first one that needs a larger array records the error and ends the loop; the bound
    // of 20 stops the test if that never happens.
    for (int i = 0; i < 20 && !CrFailed(); ++i) outer.AddChild(extra);  // until the array must grow
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  CrClearError();
  while (outer.GetChildCount() > 3) outer.RemoveChild(extra);
  // The loop above took out every entry beyond a, inner and c, so outer no longer refers to extra
  // and it can be deleted here.
  EXPECT_EQ(extra->GetParent(), nullptr);
  delete extra;
}

TEST_F(CrMGroupObjTest, BoxIsTheUnionOfTheChildrenAndFollowsThem) {
  CrMGroupObj group;
  // A plain object has no extent of its own, so a group holding only such children still has an
  // empty box.
  group.AddChild(new CrMObject);
  CrBox box;
  group.GetLocalBox(&box);
  EXPECT_TRUE(box.empty);

  CrMWireObj* wire = new CrMWireObj;
  group.AddChild(wire);
  const CrMatrix t = Translation(0, 0, 20);
  group.SetTransform(&t);
  group.GetWorldBox(&box);
  // The wire object's own box spans -50 to 50 in x and z and 0 to 100 in y. The group's shift of
  // 20 turns the lowest z into -30.
  ExpectVecNear(box.min, {-50, 0, -30});
  // A child that moves makes the group's cached boxes stale.
  const CrMatrix up = Translation(0, 5, 0);
  wire->SetTransform(&up);
  group.GetWorldBox(&box);
  // The box was already computed once above, so this passes only if the child's move reached the
  // group: the top goes from 100 to 105, while z stays at 50 + 20 = 70.
  ExpectVecNear(box.max, {50, 105, 70});
}

TEST_F(CrMGroupObjTest, NearestHitGoesToTheFirstChildOfEqualDistance) {
  struct Case {
    std::vector<double> distances;
    int winner;
  };
  // A later child wins only when it is strictly nearer. In {9, 2, 2} child 1 replaces child 0, and
  // child 2, at the same distance, does not replace child 1.
  const Case cases[] = {{{5, 5}, 0}, {{7, 3}, 1}, {{3, 7, 3}, 0}, {{9, 2, 2}, 1}};
  for (const Case& c : cases) {
    CrMGroupObj group;
    const CrMatrix t = Translation(100, 0, 0);
    group.SetTransform(&t);
    std::vector<Target*> targets;
    for (size_t i = 0; i < c.distances.size(); ++i) {
      targets.push_back(new Target(c.distances[i], 10 * static_cast<uint32_t>(i)));
      group.AddChild(targets.back());
    }
    const CrVec3 start = {100, 1, 2}, end = {100, 1, 50};
    // Starts below every target's distance, so a group that took the incoming value as a limit
    // would find no hit at all.
    double distance = -1;
    EXPECT_EQ(group.Pick(&start, &end, &distance, {}), targets[c.winner]);
    EXPECT_EQ(distance, c.distances[c.winner]);
    ExpectVecNear(targets[0]->seen_, {0, 1, 2});  // the ray in the group's frame

    uint32_t a = 0, b = 0;
    EXPECT_EQ(group.PickDetailed(&start, &end, &distance, &a, &b), targets[c.winner]);
    // The details have to come from the winner, not from the child asked last. Child i answers 10
    // * i and 10 * i + 1, so in {9, 2, 2} the outputs are 10 and 11, though child 2 was there to
    // offer 20 and 21.
    EXPECT_EQ(a, 10u * c.winner);
    EXPECT_EQ(b, 10u * c.winner + 1);
    EXPECT_EQ(group.PickDetailed(&start, &end, &distance, nullptr, &b), targets[c.winner]);

    // With a bone object among the children only bone objects are asked.
    group.AddChild(new CrMBoneObj);
    // The targets would still answer with a hit if asked, so null shows that they were passed
    // over, and that the bone object itself gave no hit.
    EXPECT_EQ(group.Pick(&start, &end, &distance, {}), nullptr);
  }
}

TEST_F(CrMGroupObjTest, PlacementChangesKeepTheChildrenWhereTheyAre) {
  const CrVec3 probe = {1, 2, 3};
  enum Op { kFreeze, kPivot, kClearRotation };
  for (Op op : {kFreeze, kPivot, kClearRotation}) {
    CrMGroupObj group;
    CrMatrix t;
    const CrVec3 scale = {2, 3, 0.5}, move = {4, -5, 6};
    // Turned about all three axes and scaled unevenly, so that an operation which mixes up the
    // order of rotation and scale moves the probe point.
    CrMatCompose(0.3, -0.2, 0.7, &scale, &move, nullptr, &t);
    group.SetTransform(&t);
    // State 0 marks an object that was there before this step. Both group and child need it, or
    // the change to state 3 checked below would not take place.
    group.SetEditState(0);
    CrMObject* child = new CrMObject;
    group.AddChild(child);
    const CrMatrix c = Translation(7, 8, 9);
    child->SetTransform(&c);
    child->SetEditState(0);
    const CrVec3 before = WorldOf(child, &group, probe);

    const CrVec3 pivot = {-1, 1, 10};
    if (op == kFreeze) group.FreezeScale();
    if (op == kPivot) group.MovePivot(&pivot);
    if (op == kClearRotation) group.ClearRotation();
    ExpectVecNear(WorldOf(child, &group, probe), before, 1e-9);
    EXPECT_EQ(group.GetEditState(), 3);
    EXPECT_EQ(child->GetEditState(), 3);

    double ry, rx, rz;
    CrVec3 s, m;
    CrMatrix now = TransformOf(&group);
    CrMatDecompose(&now, &ry, &rx, &rz, &s, &m);
    // Each operation changes one part of the group's placement: the scale becomes 1, the origin
    // moves to the pivot, or the angles go to zero while the scale of {2, 3, 0.5} stays. The
    // children take up the difference.
    if (op == kFreeze) ExpectVecNear(s, {1, 1, 1});
    if (op == kPivot) ExpectVecNear(m, pivot);
    if (op == kClearRotation) {
      EXPECT_NEAR(ry, 0, 1e-12);
      EXPECT_NEAR(rx, 0, 1e-12);
      EXPECT_NEAR(rz, 0, 1e-12);
      ExpectVecNear(s, scale);
    }
    // Undo of the group's and the child's placement brings the old placement back.
    group.SwapSavedTransform();
    child->SwapSavedTransform();
    const CrMatrix oldGroup = TransformOf(&group);
    const CrMatrix oldChild = TransformOf(child);
    EXPECT_TRUE(CrMatEqual(&oldGroup, &t));
    EXPECT_TRUE(CrMatEqual(&oldChild, &c));
  }
  // A group made in this step keeps itself and its children in the created state.
  CrMGroupObj fresh;
  fresh.SetEditState(1);
  CrMObject* child = new CrMObject;
  fresh.AddChild(child);
  const CrMatrix s2 = [] {
    CrMatrix m;
    CrMatIdentity(&m);
    CrMatScale(&m, 2, 2, 2, &m);
    return m;
  }();
  fresh.SetTransform(&s2);
  fresh.FreezeScale();
  EXPECT_EQ(fresh.GetEditState(), 1);
  EXPECT_EQ(child->GetEditState(), 1);
  // The child had no scale before, so the 2 found here is the one taken from the group.
  EXPECT_NEAR(TransformOf(child).m[0], 2.0, 1e-12);
  // A group holding a bone object keeps its scale.
  fresh.AddChild(new CrMBoneObj);
  // The freeze above already reduced the group's scale to 1, so it has to be set again before the
  // bone object's effect can be seen.
  fresh.SetTransform(&s2);
  fresh.FreezeScale();
  EXPECT_EQ(TransformOf(&fresh).m[0], 2.0);
}

TEST_F(CrMGroupObjTest, PruningDropsEmptyGroupsAndMirroredMeshesAndKeepsPlainObjects) {
  CrMGroupObj document;
  CrMObject* plain = new CrMObject;
  CrMWireObj* wire = new CrMWireObj;
  CrMGroupObj* outer = new CrMGroupObj;
  outer->AddChild(new CrMGroupObj);  // only an empty group inside
  CrMMeshObj* mirrored = new CrMMeshObj;
  mirrored->SetMirrored(1);
  CrMMeshObj* mesh = new CrMMeshObj;
  // The corners run counter-clockwise seen from +z, so the normal starts as +z. The check after
  // pruning expects -1.
  CrMFace* face = mesh->NewFaceFromVertices(mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}),
                                            mesh->NewVertexAt({0, 1, 0}), mesh->NewShader());
  ASSERT_NE(face, nullptr);
  CrMGroupObj* holder = new CrMGroupObj;  // keeps its mesh, so it is not empty
  CrMMeshObj* held = new CrMMeshObj;
  holder->AddChild(held);
  for (CrMObject* child : std::vector<CrMObject*>{wire, plain, outer, mirrored, mesh, holder}) document.AddChild(child);

  CrMPtrArray<CrMObject> list;
  document.CollectChildren(&list);
  // False means that children are left. Of the six, outer and mirrored go, and the other four keep
  // their order.
  EXPECT_FALSE(document.PruneChildren(&list));
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(document.GetChildCount(), 4);
  EXPECT_EQ(document.GetChild(0), wire);
  EXPECT_EQ(document.GetChild(1), plain);
  EXPECT_EQ(document.GetChild(2), mesh);
  EXPECT_EQ(document.GetChild(3), holder);
  EXPECT_EQ(list.Count(), 4);
  // Pruned objects must leave the caller's list too, or it would keep pointers to them. Here outer
  // is only compared as an address and never followed.
  EXPECT_FALSE(list.Contains(outer));
  // The meshes that stay are turned inside out.
  CrVec3 normal;
  face->GetNormal(&normal);
  EXPECT_NEAR(normal.z, -1.0, 1e-12);

  CrMGroupObj onlyEmpty;
  CrMGroupObj* nested = new CrMGroupObj;
  nested->AddChild(new CrMGroupObj);
  onlyEmpty.AddChild(nested);
  // Works from the inside out: the innermost group is empty, its removal empties nested, and that
  // leaves onlyEmpty without children, which is what true reports. The list may be null.
  EXPECT_TRUE(onlyEmpty.PruneChildren(nullptr));
  EXPECT_EQ(onlyEmpty.GetChildCount(), 0);

  CrMGroupObj odd;
  odd.AddChild(new DocumentLike);
  // The exit happens in the child process of the death test, so odd is still whole here.
  EXPECT_EXIT(odd.PruneChildren(nullptr), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMGroupObj 728");
}

TEST_F(CrMGroupObjTest, CloneCopiesTheWholeTree) {
  CrMGroupObj group;
  CrMGroupObj* inner = new CrMGroupObj;
  inner->AddChild(new CrMWireObj);
  group.AddChild(inner);
  CrMMeshObj* mirrored = new CrMMeshObj;
  mirrored->SetMirrored(1);
  group.AddChild(mirrored);
  // The group's flag reflects the mirrored mesh among its children, and the clone has to show it
  // as well.
  EXPECT_TRUE(group.GetExtraFlag());

  std::unique_ptr<CrMObject> copy(group.Clone());
  ASSERT_TRUE(copy);
  auto* g = dynamic_cast<CrMGroupObj*>(copy.get());
  ASSERT_TRUE(g);
  ASSERT_EQ(g->GetChildCount(), 2);
  EXPECT_NE(g->GetChild(0), inner);
  EXPECT_EQ(g->GetChild(0)->GetParent(), g);
  auto* innerCopy = dynamic_cast<CrMGroupObj*>(g->GetChild(0));
  ASSERT_TRUE(innerCopy);
  EXPECT_NE(dynamic_cast<CrMWireObj*>(innerCopy->GetChild(0)), nullptr);
  EXPECT_TRUE(g->GetExtraFlag());

  // Running out of memory part way leaves no half-made copy.
  int allowed = 2;
  // The first two allocations succeed and every later one fails, so Clone is stopped after it has
  // begun to build the copy.
  CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
  EXPECT_EQ(group.Clone(), nullptr);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
}

}  // namespace

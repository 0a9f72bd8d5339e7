// The document's display-cache pass, its hit tests over the children of usable parts and
// the questions that menus ask about its meshes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentQueries.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

// A mesh that counts the cache work asked of it; it can be told to fail.
class CountingMesh : public CrMMeshObj {
 public:
  // The count goes up before the failure is raised, so an attempt that fails is counted as well;
  // the failure itself shows only through the engine's error state.
  void RebuildDisplayData() override {
    ++rebuilt;
    if (failRebuild) CrSetNoMemory();
  }
  // A refusal here is only the false return value. Unlike a failing RebuildDisplayData it sets no
  // error, so the document has to look at the result to know that the surface is still missing.
  bool BuildSmoothSurface(int32_t levels, bool animated) override {
    ++surfaces;
    lastLevels = levels;
    return surfaceBuilds;
  }
  int rebuilt = 0;
  int surfaces = 0;
  int32_t lastLevels = -1;
  bool failRebuild = false;
  bool surfaceBuilds = true;
};

// An object hit at a set distance by every hit test; it keeps the ray it was given.
class Target : public CrMObject {
 public:
  CrMObject* Pick(const CrVec3* start, const CrVec3* end, double* distance, const CrPickOptions& options) override {
    facesNotDrawn = options.facesNotDrawn;
    return Hit(start, end, distance);
  }
  // The handle is filled even when the target is missed or lies behind a nearer one. With
  // distances 5, 2, 3 and tags 10, 11, 12 the last target asked writes 12, yet the tests expect
  // 11, so the pick must keep the handle of its best hit apart from what later children write.
  CrMObject* PickMarker(double, double, const CrVec3* start, const CrVec3* end, double* distance,
                        uint8_t handle[7]) override {
    for (int i = 0; i < 7; ++i) handle[i] = tag;
    return Hit(start, end, distance);
  }
  CrMObject* PickPoint(const CrVec3* start, const CrVec3* end, double* distance) override {
    return Hit(start, end, distance);
  }
  // Both outputs are written without a null check, so PickNearestD has to pass storage of its own
  // even when its caller gave it null pointers.
  CrMObject* PickDetailed(const CrVec3* start, const CrVec3* end, double* distance, uint32_t* outA,
                          uint32_t* outB) override {
    *outA = tag;
    *outB = tag + 100u;
    return Hit(start, end, distance);
  }
  void PickCollect(uint32_t, uint32_t, uint32_t) override {
    ++collected;
    if (fail) CrSetNoMemory();
  }

  // With hits false the target reports a plain miss; with fail true it returns the same null but
  // also sets the error state, and fail is looked at first.
  bool hits = true;
  bool fail = false;
  double at = 1.0;
  uint8_t tag = 0;
  int collected = 0;
  bool facesNotDrawn = false;
  CrVec3 start{}, end{};

 private:
  // The ray is stored before the outcome is decided, so a miss or a failure still leaves a trace
  // of the call. The distance is written on a hit alone.
  CrMObject* Hit(const CrVec3* s, const CrVec3* e, double* distance) {
    start = *s;
    end = *e;
    if (fail) {
      CrSetNoMemory();
      return nullptr;
    }
    if (!hits) return nullptr;
    *distance = at;
    return this;
  }
};

class CrMDocObjCacheTest : public DocTest {
 protected:
  Target* AddTarget(double at, uint8_t tag, int32_t part = 0) {
    Target* t = AddChild<Target>(&doc_, part);
    t->at = at;
    t->tag = tag;
    return t;
  }

  // Which target each of the four hit tests finds, and the distances they report.
  struct Found {
    CrMObject* object[4];
    double distance[4];
  };
  // Sends one ray down the z axis through all four hit tests. The distances start at -1, which no
  // target here reports, and the ray's end at z = -10 lets a test tell from a target's stored end
  // whether it was asked.
  Found PickAll() {
    Found f{};
    const CrVec3 p0{0, 0, 0}, p1{0, 0, -10};
    for (double& d : f.distance) d = -1;
    f.object[0] = PickNearestA(doc_, &p0, &p1, &f.distance[0], {});
    uint8_t handle[7] = {};
    f.object[1] = PickNearestB(doc_, 0, 0, &p0, &p1, &f.distance[1], handle);
    f.object[2] = PickNearestC(doc_, &p0, &p1, &f.distance[2]);
    uint32_t a = 0, b = 0;
    f.object[3] = PickNearestD(doc_, &p0, &p1, &f.distance[3], &a, &b);
    return f;
  }

  void TearDown() override {
    // The document's elements go back to the pools before the pools start afresh.
    document_.reset();
    DocTest::TearDown();
  }

  // The document is held by pointer so that TearDown can destroy it early. doc_ is bound to it
  // during construction, so document_ must stay declared first, and doc_ must not be used after
  // the reset.
  std::unique_ptr<CrMDocObj> document_ = std::make_unique<CrMDocObj>();
  CrMDocObj& doc_ = *document_;
};

TEST_F(CrMDocObjCacheTest, CachesAreRebuiltOnceUntilTheirFlagIsCleared) {
  CountingMesh* plain = AddChild<CountingMesh>(&doc_);
  CountingMesh* smooth = AddChild<CountingMesh>(&doc_);
  smooth->SetSmooth(1);
  settings_->smoothLevels = 3;

  // The three needs are passed to UpdateDisplayCaches in order; the done values are the flags
  // expected afterwards. As the counts are running totals, a step that repeats the numbers of the
  // one before did no work.
  struct Step {
    uint8_t needA, needB, needC;
    int plainRebuilt, smoothRebuilt, smoothSurfaces;  // running totals after the step
    uint8_t doneA, doneB, doneC;
  };
  const Step steps[] = {
      {1, 0, 0, 1, 0, 0, 1, 0, 0},  // plain meshes only
      {1, 0, 0, 1, 0, 0, 1, 0, 0},  // A is done: nothing
      {1, 1, 1, 1, 1, 1, 1, 1, 1},  // B and C for the smooth mesh
      {1, 1, 1, 1, 1, 1, 1, 1, 1},  // all done
      {2, 2, 2, 1, 1, 1, 1, 1, 1},  // only 1 asks
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    doc_.UpdateDisplayCaches(s.needA, s.needB, s.needC);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(plain->rebuilt, s.plainRebuilt);
    EXPECT_EQ(plain->surfaces, 0);
    EXPECT_EQ(smooth->rebuilt, s.smoothRebuilt);
    EXPECT_EQ(smooth->surfaces, s.smoothSurfaces);
    // Starting from 9, a value no step expects, shows that the getter really wrote each flag.
    uint8_t a = 9, b = 9, c = 9;
    doc_.GetDisplayCacheFlags(&a, &b, &c);
    EXPECT_EQ(a, s.doneA);
    EXPECT_EQ(b, s.doneB);
    EXPECT_EQ(c, s.doneC);
  }
  EXPECT_EQ(smooth->lastLevels, 3);

  // Clearing a flag forces that cache, and only that one, on the next call.
  doc_.SetDisplayCacheFlags(0, 1, 1);
  doc_.UpdateDisplayCaches(1, 1, 1);
  // Only A was cleared, so the plain mesh goes from 1 to 2 rebuilds while the smooth mesh keeps
  // its single rebuild and single surface.
  EXPECT_EQ(plain->rebuilt, 2);
  EXPECT_EQ(smooth->rebuilt, 1);
  EXPECT_EQ(smooth->surfaces, 1);
}

// A flag may be set only after its whole pass succeeded; set any earlier, the meshes behind the
// failing one would keep stale caches, since a set flag suppresses the next request.
TEST_F(CrMDocObjCacheTest, FailedCacheWorkLeavesTheFlagsToTryAgain) {
  CountingMesh* first = AddChild<CountingMesh>(&doc_);
  CountingMesh* second = AddChild<CountingMesh>(&doc_);
  first->failRebuild = true;
  doc_.UpdateDisplayCaches(1, 1, 0);
  EXPECT_EQ(gEngine.errorState, 2);
  EXPECT_EQ(second->rebuilt, 0);  // the pass ended at the failure
  uint8_t a = 9, b = 9, c = 9;
  doc_.GetDisplayCacheFlags(&a, &b, &c);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);

  CrClearError();
  first->failRebuild = false;
  doc_.UpdateDisplayCaches(1, 0, 0);
  // Two calls: the failed attempt and the repeat. The second mesh was not reached the first time
  // and so has one.
  EXPECT_EQ(first->rebuilt, 2);
  EXPECT_EQ(second->rebuilt, 1);

  // A smooth surface that could not be built is asked for again.
  first->SetSmooth(1);
  first->surfaceBuilds = false;
  doc_.UpdateDisplayCaches(0, 0, 1);
  doc_.GetDisplayCacheFlags(&a, &b, &c);
  EXPECT_EQ(c, 0);
  doc_.UpdateDisplayCaches(0, 0, 1);
  // No error stands between the two calls; the flag left at 0 is enough to bring the second
  // request.
  EXPECT_EQ(first->surfaces, 2);
}

TEST_F(CrMDocObjCacheTest, NearestUsableChildIsHitAndTiesKeepTheEarlierOne) {
  struct Case {
    const char* what;
    std::vector<double> at;        // distance of each target, after the guide object
    std::vector<uint8_t> shown;    // per target: its part shown
    std::vector<uint8_t> enabled;  // per target: its part enabled
    int expected;                  // index of the target hit, -1 none
  };
  // In the hidden and disabled cases the target at distance 1 would win if its part were usable,
  // so the one at 3 must be found instead. The last case has one part hidden and the other
  // disabled: either flag alone rules a child out.
  const Case cases[] = {
      {"nearest", {5, 2, 3}, {1, 1, 1}, {1, 1, 1}, 1},
      {"tie keeps the earlier", {4, 2, 2}, {1, 1, 1}, {1, 1, 1}, 1},
      {"hidden part is never hit", {5, 1, 3}, {1, 0, 1}, {1, 1, 1}, 2},
      {"disabled part is never hit", {5, 1, 3}, {1, 1, 1}, {1, 0, 1}, 2},
      {"nothing usable", {1, 2}, {0, 1}, {1, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    std::vector<Target*> targets;
    for (size_t i = 0; i < c.at.size(); ++i) {
      // Each target gets a part of its own, so the part flags of a case switch exactly one target.
      const int32_t part = static_cast<int32_t>(i);
      Target* t = AddChild<Target>(&doc, part);
      t->at = c.at[i];
      // Tags start at 10 so that none equals the 0 that the handle and the detail outputs hold
      // before a pick.
      t->tag = static_cast<uint8_t>(10 + i);
      SetPartFlags(doc, part, c.shown[i], c.enabled[i]);
      targets.push_back(t);
    }
    const CrVec3 p0{0, 0, 0}, p1{0, 0, -10};
    CrMObject* expected = c.expected < 0 ? nullptr : targets[c.expected];
    // When nothing is hit the caller's distance must be left alone, so the -1 put in before each
    // pick is expected back.
    const double expectedAt = c.expected < 0 ? -1 : c.at[c.expected];
    const uint8_t expectedTag = c.expected < 0 ? 0 : static_cast<uint8_t>(10 + c.expected);

    double d = -1;
    EXPECT_EQ(PickNearestA(doc, &p0, &p1, &d, {}), expected);
    EXPECT_EQ(d, expectedAt);
    d = -1;
    uint8_t handle[7] = {};
    EXPECT_EQ(PickNearestB(doc, 0, 0, &p0, &p1, &d, handle), expected);
    EXPECT_EQ(d, expectedAt);
    EXPECT_EQ(handle[0], expectedTag);
    EXPECT_EQ(handle[6], expectedTag);
    d = -1;
    EXPECT_EQ(PickNearestC(doc, &p0, &p1, &d), expected);
    EXPECT_EQ(d, expectedAt);
    d = -1;
    uint32_t a = 0, b = 0;
    EXPECT_EQ(PickNearestD(doc, &p0, &p1, &d, &a, &b), expected);
    EXPECT_EQ(d, expectedAt);
    EXPECT_EQ(a, expectedTag);
    EXPECT_EQ(b, c.expected < 0 ? 0u : expectedTag + 100u);
    // The outputs are optional.
    EXPECT_EQ(PickNearestD(doc, &p0, &p1, &d, nullptr, nullptr), expected);
  }
}

TEST_F(CrMDocObjCacheTest, PickOptionsReachTheObjectsInsideGroups) {
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc_);
  Target* t = AddChild<Target>(group);
  const CrVec3 p0{0, 0, 0}, p1{0, 0, -10};
  // Asking for true first and false second shows that the option is passed on anew each time, as
  // the target's field starts out false. The pick returns the target itself, not the group around
  // it.
  for (bool facesNotDrawn : {true, false}) {
    double d = 0;
    ASSERT_EQ(PickNearestA(doc_, &p0, &p1, &d, {.facesNotDrawn = facesNotDrawn}), t);
    EXPECT_EQ(t->facesNotDrawn, facesNotDrawn);
  }
}

TEST_F(CrMDocObjCacheTest, RayIsCarriedIntoTheDocumentsFrame) {
  Target* t = AddTarget(1, 1);
  MoveTo(&doc_, 10, 20, 30);
  // The document stands at (10, 20, 30), so taking that off both ends gives (0, 0, 0) and (1, 0,
  // -5) in its own frame.
  const CrVec3 p0{10, 20, 30}, p1{11, 20, 25};
  double d = 0;
  ASSERT_EQ(PickNearestA(doc_, &p0, &p1, &d, {}), t);
  ExpectVecNear(t->start, {0, 0, 0});
  ExpectVecNear(t->end, {1, 0, -5});
}

// The failing child sits between two that would be hit. Returning the best so far would give the
// one at distance 1, and treating the failure as a miss would give the one at 0.5; both are wrong,
// the answer must be null.
TEST_F(CrMDocObjCacheTest, AFailingHitTestEndsThePickWithNothing) {
  Target* near = AddTarget(1, 1);
  Target* failing = AddTarget(5, 2);
  Target* after = AddTarget(0.5, 3);
  failing->fail = true;
  const Found f = PickAll();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.object[i], nullptr) << i;
    CrClearError();
  }
  // The pick stopped at the failing child: the one behind it was never asked.
  EXPECT_EQ(after->start.z, 0.0);
  // The ray ends at z = -10, so an end still at 0 means that no hit test reached this target.
  EXPECT_EQ(after->end.z, 0.0);
  EXPECT_EQ(near->end.z, -10.0);

  // The forwarded hook stops the same way and skips unusable parts.
  failing->fail = false;
  SetPartFlags(doc_, 1, 0, 1);
  // Moving the first target into the hidden part 1 leaves the other two in part 0, where the hook
  // must still reach them.
  near->SetPartIndex(1);
  ForwardPickHook(doc_, 1, 2, 3);
  EXPECT_EQ(near->collected, 0);
  EXPECT_EQ(failing->collected, 1);
  EXPECT_EQ(after->collected, 1);
  failing->fail = true;
  ForwardPickHook(doc_, 1, 2, 3);
  EXPECT_EQ(gEngine.errorState, 2);
  EXPECT_EQ(after->collected, 1);
}

TEST_F(CrMDocObjCacheTest, MeshQueriesLookAtTheRightMeshes) {
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc_, 1);
  CountingMesh* inGroup = AddChild<CountingMesh>(group, 1);
  CountingMesh* plain = AddChild<CountingMesh>(&doc_, 2);
  CountingMesh* smooth = AddChild<CountingMesh>(&doc_, 1);
  smooth->SetSmooth(1);
  CrMVertex* a = inGroup->NewVertexAt({0, 0, 0});
  CrMVertex* b = inGroup->NewVertexAt({1, 0, 0});
  CrMVertex* c = inGroup->NewVertexAt({0, 1, 0});
  // This is the only face in the document, so the question about selected faces can be true only
  // while the group is marked.
  inGroup->NewFaceFromVertices(a, b, c, inGroup->NewShader());
  ASSERT_EQ(gEngine.errorState, 0);

  CrMMeshArray ofPart;
  CollectMeshesOfPart(doc_, 1, &ofPart);
  // The mesh inside the group is collected too, and the result follows child order; the plain mesh
  // is in part 2 and stays out.
  ASSERT_EQ(ofPart.Count(), 2);
  EXPECT_EQ(ofPart[0], inGroup);
  EXPECT_EQ(ofPart[1], smooth);
  EXPECT_TRUE(AnyMeshSmooth(doc_));

  struct Case {
    std::vector<CrMObject*> marked;
    int32_t state;
    bool selectedSmooth, selectedFaces;
  };
  // The state adds 1 for a marked mesh that is not smooth and 2 for a smooth one: none gives 0,
  // plain and smooth together give 3.
  const Case cases[] = {
      {{}, 0, false, false},      {{plain}, 1, false, false},
      {{group}, 1, false, true},  // the group's mesh counts through its top-level group
      {{smooth}, 2, true, false}, {{plain, smooth}, 3, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    // The cases share one document, so marks left from the case before would add to the state.
    SetAllChildrenSelected(doc_, 0);
    for (CrMObject* o : k.marked) o->SetMarked(1);
    EXPECT_EQ(MarkedMeshesSmoothState(doc_), k.state);
    EXPECT_EQ(AnySelectedMeshSmooth(doc_), k.selectedSmooth);
    EXPECT_EQ(AnySelectedMeshHasFaces(doc_), k.selectedFaces);
  }

  smooth->SetSmooth(0);
  EXPECT_FALSE(AnyMeshSmooth(doc_));
}

}  // namespace

// Editing a skeleton and its binding: blend distances from stored lengths, a bone reset to
// rest, locks and the red bone, chains selected and collected on a branching skeleton,
// the rest test, influences for vertices added after binding and the binding carried
// over such a change, and two characters of one skeleton joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/LineStyle.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/PoseCharacter.h"

namespace {

class CrMBoneObjEditTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
  }
  void TearDown() override {
    root_.reset();
    ModelTest::TearDown();
  }

  std::unique_ptr<CrMGroupObj> root_;
};

void ExpectNear(const CrVec3& got, const CrVec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.z, want.z, 1e-9);
}

std::set<const CrMLine*> SelectedLines(CrMBoneObj* bones) {
  std::set<const CrMLine*> out;
  for (const CrMLine* l : *bones->LineList())
    if (l->flags & CrMLine::kSelected) out.insert(l);
  return out;
}

std::set<const CrMVertex*> SelectedJoints(CrMBoneObj* bones) {
  std::set<const CrMVertex*> out;
  for (const CrMVertex* v : *bones->VertexList())
    if (v->flags & CrMVertex::kSelected) out.insert(v);
  return out;
}

// ---- blend distances from stored lengths ----

// A chain of four bones of lengths 1, 2, 3 and 4 along y; bone i is lines[i].
struct LengthChain {
  CrMBoneObj* bones = nullptr;
  CrMLine* lines[4] = {};
};

LengthChain AddLengthChain(CrMGroupObj* parent) {
  CharacterBuilder c(parent);
  CrMVertex* j[5];
  const double y[5] = {0, 1, 3, 6, 10};
  for (int k = 0; k < 5; ++k) j[k] = c.Joint({0, y[k], 0}, k == 0 ? CrMBoneObj::kRootJoint : 0);
  LengthChain out;
  out.bones = c.bones();
  for (int k = 0; k < 4; ++k) out.lines[k] = c.Bone(j[k], j[k + 1]);
  c.MakeBoneRecords(0.5);
  return out;
}

TEST_F(CrMBoneObjEditTest, ScanBoneRecordsTakesBlendDistancesFromStoredLengths) {
  constexpr double kThird = 1.0 / 3.0;
  struct Case {
    int32_t stored[4];
    double blend[4];
  };
  const Case cases[] = {
      // 1000 is a third of the bone.
      {{1000, 1000, 1000, 1000}, {kThird, 2 * kThird, 1.0, 4 * kThird}},
      // The range's ends count; a value outside it reads as 1000.
      {{300, 30000, 1000, 299}, {0.1, 20.0, 1.0, 4 * kThird}},
      {{1000, 1000, 1000, 30001}, {kThird, 2 * kThird, 1.0, 4 * kThird}},
      // Half of the bones (4 / 2) without a stored length: the distances stay.
      {{1000, 1000, 5, -1}, {0.5, 0.5, 0.5, 0.5}},
      {{0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    root_ = std::make_unique<CrMGroupObj>();
    LengthChain chain = AddLengthChain(root_.get());
    for (int k = 0; k < 4; ++k) chain.lines[k]->SetSideCode(c.stored[k]);
    ScanBoneRecords(*chain.bones);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(chain.bones->FindBoneRecord(chain.lines[k])->blendDistance, c.blend[k], 1e-12)
          << "bone " << k << " stored " << c.stored[k];
  }
}

TEST_F(CrMBoneObjEditTest, StoreBoneLengthsTruncatesEachLength) {
  CharacterBuilder c(root_.get());
  CrMVertex* o = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  struct Case {
    CrVec3 tail;
    int32_t stored;
  };
  const Case cases[] = {{{0.5, 0, 0}, 0}, {{0, 1000.9, 0}, 1000}, {{3e10, 0, 0}, std::numeric_limits<int32_t>::max()}};
  std::vector<CrMLine*> lines;
  for (const Case& k : cases) lines.push_back(c.Bone(o, c.Joint(k.tail)));
  StoreBoneLengths(*c.bones());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]->GetSideCode(), cases[i].stored) << i;

  // Lengths written by the store and scanned back: a bone of 3000 gets a blend distance of
  // its own length, 1000 of a third of it.
  root_ = std::make_unique<CrMGroupObj>();
  CharacterBuilder d(root_.get());
  CrMVertex* j0 = d.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  CrMVertex* j1 = d.Joint({0, 3000, 0});
  CrMVertex* j2 = d.Joint({0, 4000, 0});
  CrMLine* long1 = d.Bone(j0, j1);
  CrMLine* long2 = d.Bone(j1, j2);
  d.MakeBoneRecords(0.5);
  StoreBoneLengths(*d.bones());
  ScanBoneRecords(*d.bones());
  EXPECT_NEAR(d.bones()->FindBoneRecord(long1)->blendDistance, 3000.0 * 3000.0 / 3000.0, 1e-6);
  EXPECT_NEAR(d.bones()->FindBoneRecord(long2)->blendDistance, 1000.0 * 1000.0 / 3000.0, 1e-6);
}

// ---- rest ----

TEST_F(CrMBoneObjEditTest, ResetBoneToRestMovesOnlyTheJointsBeyondTheBone) {
  PoseCharacter p = AddPoseCharacter(root_.get());
  CrMBoneObj* bones = p.bones;
  // Every joint but the root moved off its rest place, and two bones turned.
  std::array<CrVec3, PoseCharacter::kJoints> moved;
  for (int k = 0; k < PoseCharacter::kJoints; ++k) {
    moved[k] = k == 0 ? PoseCharacter::kRest[k] : CrVecAdd(PoseCharacter::kRest[k], {0.5, 0.25 * k, -0.1 * k});
    p.joints[k]->position = moved[k];
  }
  CrMatrix turned;
  CrMatIdentity(&turned);
  CrMatRotateZ(&turned, 0.3, &turned);
  bones->FindBoneRecord(p.lines[0])->pose = turned;
  bones->FindBoneRecord(p.lines[1])->pose = turned;
  bones->EndEdit(false);

  bones->BeginEdit();
  ResetBoneToRest(*bones, p.lines[1]);  // J1 -> J2, then J2 -> J3 beyond it
  ASSERT_EQ(gEngine.errorState, 0);
  const CrVec3 j1 = moved[1];
  const CrVec3 j2 = CrVecAdd(j1, {0, 1, 0});
  const CrVec3 j3 = CrVecAdd(j2, {0, 1, 0});
  ExpectNear(p.joints[1]->position, j1);  // the head stays
  ExpectNear(p.joints[2]->position, j2);
  ExpectNear(p.joints[3]->position, j3);
  for (int k : {0, 4, 5, 6}) ExpectNear(p.joints[k]->position, moved[k]);  // the branch at the head stays
  CrMatrix identity;
  CrMatIdentity(&identity);
  EXPECT_TRUE(CrMatEqual(&bones->FindBoneRecord(p.lines[1])->pose, &identity));
  EXPECT_TRUE(CrMatEqual(&bones->FindBoneRecord(p.lines[2])->pose, &identity));
  EXPECT_TRUE(CrMatEqual(&bones->FindBoneRecord(p.lines[0])->pose, &turned));
  EXPECT_TRUE(IsBoneAtRest(*bones, p.lines[1]));
  EXPECT_TRUE(IsBoneAtRest(*bones, p.lines[2]));

  // Undo brings the joints and the turn back.
  bones->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int k = 0; k < PoseCharacter::kJoints; ++k) ExpectNear(p.joints[k]->position, moved[k]);
  EXPECT_TRUE(CrMatEqual(&bones->FindBoneRecord(p.lines[1])->pose, &turned));
}

TEST_F(CrMBoneObjEditTest, BonesAreAtRestWithinTheTolerance) {
  struct Case {
    CrVec3 shiftOfJ3;
    bool turn;
    bool b2AtRest;
  };
  const Case cases[] = {{{0, 0, 0}, false, true},
                        {{0, 1e-9, -1e-9}, false, true},
                        {{0, 1e-6, 0}, false, false},
                        {{0, 0, 0}, true, false}};
  for (const Case& c : cases) {
    root_ = std::make_unique<CrMGroupObj>();
    PoseCharacter p = AddPoseCharacter(root_.get());
    p.joints[3]->position = CrVecAdd(p.joints[3]->position, c.shiftOfJ3);
    if (c.turn)
      CrMatRotateX(&p.bones->FindBoneRecord(p.lines[2])->pose, 0.1, &p.bones->FindBoneRecord(p.lines[2])->pose);
    EXPECT_EQ(IsBoneAtRest(*p.bones, p.lines[2]), c.b2AtRest);
    EXPECT_TRUE(IsBoneAtRest(*p.bones, p.lines[1]));
    EXPECT_EQ(AllBonesAtRest(*p.bones), c.b2AtRest);
  }
  // A skeleton without bones is at rest.
  CharacterBuilder empty(root_.get());
  EXPECT_TRUE(AllBonesAtRest(*empty.bones()));
}

TEST_F(CrMBoneObjEditTest, TakeRestPoseKeepsOrResetsTheBlendDistances) {
  for (auto blend : {CrMBoneObj::RestBlend::kKeep, CrMBoneObj::RestBlend::kFromLength}) {
    root_ = std::make_unique<CrMGroupObj>();
    LengthChain chain = AddLengthChain(root_.get());
    TakeRestPose(*chain.bones, blend);
    ASSERT_EQ(gEngine.errorState, 0);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(chain.bones->FindBoneRecord(chain.lines[k])->blendDistance,
                  blend == CrMBoneObj::RestBlend::kKeep ? 0.5 : 0.3 * (k + 1), 1e-12);
  }
}

// ---- locks and the red bone ----

TEST_F(CrMBoneObjEditTest, UnlockingFreesOnlyInfluencesWithoutALockedBone) {
  PoseCharacter p = AddPoseCharacter(root_.get());
  CrMBoneObj* bones = p.bones;
  auto index = [&](int bone) {
    return static_cast<int32_t>(bones->FindBoneRecord(p.lines[bone]) - &bones->BoneRecords()[0]);
  };
  bones->FindBoneRecord(p.lines[0])->locked = 1;
  bones->FindBoneRecord(p.lines[1])->locked = 1;
  auto& inf = bones->Influences();
  inf[0] = CharacterBuilder::Influence({{index(0), 1.0, 0.5}}, true);
  inf[1] = CharacterBuilder::Influence({{index(0), 0.5, 0.5}, {index(1), 0.5, 0.5}}, true);
  inf[2] = CharacterBuilder::Influence({{index(1), 0.5, 0.5}, {index(2), 0.5, 0.5}}, true);
  inf[3] = CharacterBuilder::Influence({{index(4), 1.0, 0.5}}, true);
  inf[4] = CharacterBuilder::Influence({{index(1), 1.0, 0.5}}, false);
  p.lines[1]->flags |= CrMLine::kSelected;
  bones->EndEdit(false);  // the set-up is what undo goes back to

  bones->BeginEdit();
  UnlockSelectedBones(*bones);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(bones->FindBoneRecord(p.lines[0])->locked);
  EXPECT_FALSE(bones->FindBoneRecord(p.lines[1])->locked);
  EXPECT_TRUE(inf[0].fixed);   // its bone is still locked
  EXPECT_TRUE(inf[1].fixed);   // one of its bones is
  EXPECT_FALSE(inf[2].fixed);  // neither is any more
  EXPECT_FALSE(inf[3].fixed);  // never was
  EXPECT_FALSE(inf[4].fixed);

  bones->SwapWithSavedLists(false);
  EXPECT_TRUE(bones->FindBoneRecord(p.lines[1])->locked);
  EXPECT_TRUE(inf[2].fixed);
}

TEST_F(CrMBoneObjEditTest, SetRedBoneColoursTheFirstSelectedBoneAndLocksTheSelection) {
  PoseCharacter p = AddPoseCharacter(root_.get());
  CrMBoneObj* bones = p.bones;
  for (int k : {0, 2, 4}) SetLineColour(p.lines[k], 1.0, 0.0, 0.0);
  p.lines[1]->flags |= CrMLine::kSelected;
  p.joints[1]->flags |= CrMVertex::kSelected;
  p.joints[6]->flags |= CrMVertex::kSelected;  // no selected bone at it

  bones->BeginEdit();
  SetRedBone(*bones, CrMBoneObj::BindMode::kSelectedClamped);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(CrLineHasColourClass(p.lines[1], 1));
  EXPECT_FALSE(CrLineHasColourClass(p.lines[0], 1));  // red at J1
  EXPECT_FALSE(CrLineHasColourClass(p.lines[2], 1));  // red at J2
  EXPECT_TRUE(CrLineHasColourClass(p.lines[4], 1));   // red elsewhere stays
  EXPECT_EQ(p.lines[0]->colour[0], 0);
  EXPECT_TRUE(p.joints[1]->flags & CrMVertex::kSelected);
  EXPECT_FALSE(p.joints[6]->flags & CrMVertex::kSelected);
  for (int k = 0; k < PoseCharacter::kBones; ++k) EXPECT_EQ(bones->FindBoneRecord(p.lines[k])->locked, k == 1) << k;

  // Undo gives the colours and the lock back.
  bones->SwapWithSavedLists(false);
  EXPECT_TRUE(CrLineHasColourClass(p.lines[0], 1));
  EXPECT_FALSE(bones->FindBoneRecord(p.lines[1])->locked);

  // Without bones on nothing happens.
  root_ = std::make_unique<CrMGroupObj>();
  PoseCharacter q = AddPoseCharacter(root_.get());
  q.bones->SetBonesOn(0);
  q.lines[1]->flags |= CrMLine::kSelected;
  SetRedBone(*q.bones, CrMBoneObj::BindMode::kSelectedClamped);
  EXPECT_FALSE(CrLineHasColourClass(q.lines[1], 1));
  EXPECT_FALSE(q.bones->FindBoneRecord(q.lines[1])->locked);
}

TEST_F(CrMBoneObjEditTest, OperationsOverABindingTheBodyOutgrewDecline) {
  struct Case {
    const char* name;
    void (*run)(CrMBoneObj*);
  };
  const Case cases[] = {
      {"red bone", [](CrMBoneObj* b) { SetRedBone(*b, CrMBoneObj::BindMode::kSelectedClamped); }},
      {"unlock", [](CrMBoneObj* b) { UnlockSelectedBones(*b); }},
      {"rebuild", [](CrMBoneObj* b) { RebuildAfterMeshEdit(*b); }},
  };
  for (const Case& c : cases) {
    root_ = std::make_unique<CrMGroupObj>();
    PoseCharacter p = AddPoseCharacter(root_.get());
    p.bones->FindBoneRecord(p.lines[1])->locked = 1;
    p.lines[1]->flags |= CrMLine::kSelected;
    p.lines[3]->flags |= CrMLine::kSelected;
    p.second->NewVertexAt({0, 0, 7});  // added after binding
    p.joints[3]->position = {0, 3, 1};
    p.bones->BeginEdit();
    c.run(p.bones);
    EXPECT_EQ(gEngine.errorState, 1) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    CrClearError();
    EXPECT_TRUE(p.bones->FindBoneRecord(p.lines[1])->locked) << c.name;
    EXPECT_FALSE(p.bones->FindBoneRecord(p.lines[3])->locked) << c.name;
    EXPECT_FALSE(CrLineHasColourClass(p.lines[1], 1)) << c.name;
    ExpectNear(p.joints[3]->position, {0, 3, 1});
  }
}

// ---- chains ----

TEST_F(CrMBoneObjEditTest, ChainsGoOnThroughTailJointsOnly) {
  struct Case {
    int start;
    std::vector<int> lines;
    std::vector<int> joints;
  };
  // B0 J0-J1, B1 J1-J2, B2 J2-J3, B3 J1-J4, B4 J4-J5, B5 J0-J6.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}}, {1, {1, 2}, {1, 2, 3}}, {3, {3, 4}, {1, 4, 5}}, {5, {5}, {0, 6}}};
  for (const Case& c : cases) {
    root_ = std::make_unique<CrMGroupObj>();
    PoseCharacter p = AddPoseCharacter(root_.get());
    CrVec3 head = {9, 9, 9};
    SelectChainFromBone(*p.bones, p.lines[c.start], &head);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectNear(head, PoseCharacter::kRest[PoseCharacter::kBoneEnds[c.start][0]]);
    std::set<const CrMLine*> lines;
    for (int k : c.lines) lines.insert(p.lines[k]);
    std::set<const CrMVertex*> joints;
    for (int k : c.joints) joints.insert(p.joints[k]);
    EXPECT_EQ(SelectedLines(p.bones), lines) << "from bone " << c.start;
    EXPECT_EQ(SelectedJoints(p.bones), joints) << "from bone " << c.start;
    EXPECT_TRUE(p.bones->AnyLineSelected());

    CrMPtrArray<CrMLine> collected;
    CollectChainFromBone(*p.bones, p.lines[c.start], &collected);
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_EQ(collected.Count(), static_cast<int32_t>(c.lines.size()));
    EXPECT_EQ(collected[0], p.lines[c.start]);
    std::set<const CrMLine*> got(collected.begin(), collected.end());
    EXPECT_EQ(got, lines);
    // Depth first: the bone after B1 is B2, never the branch.
    for (int32_t i = 0; i + 1 < collected.Count(); ++i) {
      if (collected[i] == p.lines[1]) {
        EXPECT_EQ(collected[i + 1], p.lines[2]);
      }
    }
  }
}

TEST_F(CrMBoneObjEditTest, CollectingAChainWithoutMemoryRecordsIt) {
  PoseCharacter p = AddPoseCharacter(root_.get());
  CrMPtrArray<CrMLine> collected;
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    CollectChainFromBone(*p.bones, p.lines[0], &collected);
  }
  EXPECT_EQ(gEngine.errorState, 2);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  CrClearError();
}

// ---- counts and free functions ----

TEST_F(CrMBoneObjEditTest, CountsBonesAndTheVerticesOfTheDrivenMeshes) {
  PoseCharacter p = AddPoseCharacter(root_.get());
  // A plain object and a bare group beside the meshes count nothing.
  p.group->AddChild(new CrMObject);
  p.subgroup->AddChild(new CrMGroupObj);
  int32_t bones = -1, driven = -1;
  CountBoundVertices(*p.bones, &bones, &driven);
  EXPECT_EQ(bones, PoseCharacter::kBones);
  EXPECT_EQ(driven, 2 * PoseCharacter::kBones);
  int32_t count = 5;
  CountGroupVertices(p.subgroup, &count);
  EXPECT_EQ(count, 5 + PoseCharacter::kBones);
}

TEST_F(CrMBoneObjEditTest, FindOwnerBoneObjSearchesDepthFirst) {
  CrMGroupObj* outer = new CrMGroupObj;
  root_->AddChild(new CrMObject);
  root_->AddChild(outer);
  PoseCharacter first = AddPoseCharacter(outer);
  PoseCharacter second = AddPoseCharacter(root_.get());
  EXPECT_EQ(CrFindOwnerBoneObj(root_.get()), first.bones);
  EXPECT_EQ(CrFindOwnerBoneObj(second.group), second.bones);
  EXPECT_EQ(CrFindOwnerBoneObj(second.body), nullptr);
  EXPECT_EQ(CrFindOwnerBoneObj(second.bones), second.bones);
  EXPECT_EQ(CrFindOwnerBoneObj(root_->GetChild(0)), nullptr);
}

TEST_F(CrMBoneObjEditTest, SegmentTurnCosine) {
  struct Case {
    CrVec3 p0, p1, p2;
    double cosine;
  };
  const Case cases[] = {{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, 1.0},
                        {{0, 0, 0}, {2, 0, 0}, {2, 5, 0}, 0.0},
                        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, -1.0},
                        {{0, 0, 0}, {0, 0, 1}, {1, 0, 2}, std::sqrt(0.5)}};
  for (const Case& c : cases) EXPECT_NEAR(CrSegmentTurnCosine(c.p0, c.p1, c.p2), c.cosine, 1e-12);
}

// ---- vertices added after binding ----

// A skeleton of five bones from one root, and a body of loose lines a - v - b whose ends
// a and b are bound by the builder; v is added afterwards and is not bound.
struct AddedVertex {
  CrMBoneObj* bones = nullptr;
  CrMMeshObj* body = nullptr;
  CrMVertex* a = nullptr;
  CrMVertex* b = nullptr;
  CrMVertex* v = nullptr;
};

AddedVertex AddBodyWithNewVertex(CrMGroupObj* parent, const CrMBoneInfluence& ofA, const CrMBoneInfluence& ofB) {
  CharacterBuilder c(parent);
  CrMVertex* o = c.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  for (int k = 0; k < 5; ++k) c.Bone(o, c.Joint({std::cos(k * 1.2), std::sin(k * 1.2), 0.2 * k}));
  AddedVertex out;
  out.bones = c.bones();
  out.body = c.Body();
  out.b = out.body->NewVertexAt({1, 0, 0});
  out.a = out.body->NewVertexAt({-1, 0, 0});  // first in the list
  c.MakeBoneRecords(0.3);
  c.Bind([&](int32_t i, const CrVec3&) { return i == 0 ? ofA : ofB; });
  out.bones->SetFlag(true);
  out.bones->NumberBodyVertices();
  out.v = out.body->NewVertexAt({0, 0.5, 0});
  MeshLine(out.body, out.a, out.v);
  MeshLine(out.body, out.v, out.b);
  return out;
}

TEST_F(CrMBoneObjEditTest, InfluenceFromNeighboursAveragesTheTwoEnds) {
  using I = CharacterBuilder::Item;
  struct Case {
    std::vector<I> a, b;
    std::vector<I> want;  // by weight, heaviest first
  };
  const Case cases[] = {
      // A bone one side lacks counts 0 there; its parameter is the other side's.
      {{{0, 1.0, 0.2}}, {{0, 0.5, 0.6}, {1, 0.5, 0.4}}, {{0, 0.75, 0.4}, {1, 0.25, 0.4}}},
      // Five bones joined: the four heaviest stay, their weights scaled to a sum of 1.
      {{{0, 0.4, 0.1}, {1, 0.3, 0.2}, {2, 0.2, 0.3}, {3, 0.1, 0.4}},
       {{4, 1.0, 0.9}},
       {{4, 0.5 / 0.95, 0.9}, {0, 0.2 / 0.95, 0.1}, {1, 0.15 / 0.95, 0.2}, {2, 0.1 / 0.95, 0.3}}},
  };
  auto make = [](const std::vector<I>& items) {
    CrMBoneInfluence inf = CrMBoneInfluence::Blank();
    for (const I& i : items) {
      inf.bone[inf.count] = i.bone;
      inf.weight[inf.count] = i.weight;
      inf.param[inf.count] = i.param;
      ++inf.count;
    }
    return inf;
  };
  for (const Case& c : cases) {
    root_ = std::make_unique<CrMGroupObj>();
    AddedVertex s = AddBodyWithNewVertex(root_.get(), make(c.a), make(c.b));
    CrMBoneInfluence got = CrMBoneInfluence::Blank();
    ASSERT_TRUE(InfluenceFromNeighbours(*s.bones, s.v, &got));
    ASSERT_EQ(got.count, static_cast<int32_t>(c.want.size()));
    for (int32_t k = 0; k < got.count; ++k) {
      EXPECT_EQ(got.bone[k], c.want[k].bone) << k;
      EXPECT_NEAR(got.weight[k], c.want[k].weight, 1e-12) << k;
      EXPECT_NEAR(got.param[k], c.want[k].param, 1e-12) << k;
    }
  }
}

TEST_F(CrMBoneObjEditTest, InfluenceFromNeighboursRefusesOtherTopologies) {
  const CrMBoneInfluence one = CharacterBuilder::Influence({{0, 1.0, 0.5}});
  AddedVertex s = AddBodyWithNewVertex(root_.get(), one, one);
  CrMBoneInfluence got = CrMBoneInfluence::Blank();
  // Three lines.
  CrMVertex* third = s.body->NewVertexAt({0, 2, 0});
  MeshLine(s.body, s.v, third);
  EXPECT_FALSE(InfluenceFromNeighbours(*s.bones, s.v, &got));
  EXPECT_EQ(got.count, 0);
  // Two lines, but neither end bound.
  CrMVertex* lone = s.body->NewVertexAt({5, 5, 5});
  CrMVertex* far = s.body->NewVertexAt({6, 5, 5});
  MeshLine(s.body, lone, third);
  MeshLine(s.body, lone, far);
  EXPECT_FALSE(InfluenceFromNeighbours(*s.bones, lone, &got));
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMBoneObjEditTest, RenumberBindingCoversVerticesAddedAfterBinding) {
  const CrMBoneInfluence ofA = CharacterBuilder::Influence({{0, 1.0, 0.2}}, true);
  const CrMBoneInfluence ofB = CharacterBuilder::Influence({{1, 1.0, 0.8}});
  AddedVertex s = AddBodyWithNewVertex(root_.get(), ofA, ofB);
  // Until the binding is carried over, the passes decline rather than trust it.
  s.bones->BeginEdit();
  RebuildAfterMeshEdit(*s.bones);
  EXPECT_EQ(gEngine.errorState, 1);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(s.bones->RestPositions().Count(), 2);

  RenumberBinding(*s.bones);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(s.bones->Influences().Count(), 3);
  ASSERT_EQ(s.bones->RestPositions().Count(), 3);
  // The body's list now runs v, a, b; each vertex's number leads to its own entries.
  for (CrMVertex* x : {s.v, s.a, s.b}) ExpectNear(s.bones->VertexBindVector(x), x->position);
  EXPECT_EQ(s.bones->VertexInfluence(s.a)->bone[0], 0);
  EXPECT_TRUE(s.bones->VertexInfluence(s.a)->fixed);
  EXPECT_EQ(s.bones->VertexInfluence(s.b)->bone[0], 1);
  const CrMBoneInfluence* joined = s.bones->VertexInfluence(s.v);
  ASSERT_EQ(joined->count, 2);
  EXPECT_NEAR(joined->weight[0] + joined->weight[1], 1.0, 1e-12);

  // The passes now run on it.
  RebuildAfterMeshEdit(*s.bones);
  EXPECT_EQ(gEngine.errorState, 0);

  // A vertex no simple chain reaches is bound where it stands.
  CrMVertex* lone = s.body->NewVertexAt({0.9, 0.1, 0});
  RenumberBinding(*s.bones);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(s.bones->Influences().Count(), 4);
  EXPECT_GT(s.bones->VertexInfluence(lone)->count, 0);
}

TEST_F(CrMBoneObjEditTest, RenumberBindingWithoutMemoryKeepsTheBinding) {
  const CrMBoneInfluence one = CharacterBuilder::Influence({{0, 1.0, 0.5}});
  AddedVertex s = AddBodyWithNewVertex(root_.get(), one, one);
  {
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    RenumberBinding(*s.bones);
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  CrClearError();
  EXPECT_EQ(s.bones->Influences().Count(), 2);
  EXPECT_EQ(s.bones->RestPositions().Count(), 2);
}

// ---- joining skeletons ----

TEST_F(CrMBoneObjEditTest, MergeBoneObjectJoinsTheOtherBodyOntoThisSkeleton) {
  PoseCharacter a = AddPoseCharacter(root_.get());
  PoseCharacter b = AddPoseCharacter(root_.get());
  // The other character stands elsewhere.
  CrMatrix away = Translation3(5, 0, 2);
  b.group->SetTransform(&away);
  const int32_t before = a.bones->Influences().Count();
  const int32_t added = b.bones->Influences().Count();

  a.bones->BeginEdit();
  b.bones->BeginEdit();
  MergeBoneObject(*a.bones, b.bones);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(a.bones->Influences().Count(), before + added);
  EXPECT_EQ(a.bones->RestPositions().Count(), before + added);
  EXPECT_EQ(b.group->GetChildCount(), 1);  // only its skeleton stays
  EXPECT_EQ(b.body->GetParent(), a.group);
  EXPECT_EQ(b.subgroup->GetParent(), a.group);
  EXPECT_FALSE(b.bones->GetFlag());
  EXPECT_EQ(b.bones->Influences().Count(), 0);
  // The joined body stands on this skeleton as it stood on its own: each moved vertex at
  // its rest position in this bone object's frame.
  for (int bone = 0; bone < PoseCharacter::kBones; ++bone) {
    const CrVec3 rest = PoseCharacterRestVertex(0, bone);
    bool found = false;
    for (CrMVertex* v : *b.body->VertexList()) {
      CrMatrix toGroup, toBone, inverse;
      b.body->GetTransform(&toGroup);
      a.bones->GetDerivedTransform(&inverse);
      CrMatMultiply(&inverse, &toGroup, &toBone);
      CrVec3 p;
      CrTransformPoint(&toBone, &v->position, &p);
      if (CrVec3NearlyEqual(p, rest)) found = true;
      // Its binding number leads to its own rest position in the joined binding.
      EXPECT_TRUE(CrVec3NearlyEqual(a.bones->VertexBindVector(v), p));
    }
    EXPECT_TRUE(found) << bone;
  }
  // And the passes run over the joined binding.
  a.bones->RebuildAfterEdit();
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMBoneObjEditTest, MergeBoneObjectWithoutMemoryMovesNothing) {
  // Every allocation in turn fails, until the join needs no more than are allowed; the
  // two skeletons are not marked bound, so nothing runs before the bodies move.
  bool joined = false;
  for (int limit = 0; limit < 10000 && !joined; ++limit) {
    root_ = std::make_unique<CrMGroupObj>();
    PoseCharacter a = AddPoseCharacter(root_.get());
    PoseCharacter b = AddPoseCharacter(root_.get());
    a.bones->SetFlag(false);
    b.bones->SetFlag(false);
    {
      int allowed = limit;
      CrScopedAllocFailure fail([&](std::size_t) { return allowed-- <= 0; });
      MergeBoneObject(*a.bones, b.bones);
    }
    if (gEngine.errorState == 0) {
      joined = true;
      EXPECT_EQ(a.bones->Influences().Count(), 4 * PoseCharacter::kBones);
      EXPECT_EQ(b.body->GetParent(), a.group);
    } else {
      ASSERT_EQ(gEngine.errorKind, kCrErrNoMemory) << limit;
      EXPECT_EQ(a.bones->Influences().Count(), 2 * PoseCharacter::kBones) << limit;
      EXPECT_EQ(b.bones->Influences().Count(), 2 * PoseCharacter::kBones) << limit;
      EXPECT_EQ(a.group->GetChildCount(), 3) << limit;
      EXPECT_EQ(b.group->GetChildCount(), 3) << limit;
      EXPECT_EQ(b.body->GetParent(), b.group) << limit;
    }
    CrClearError();
  }
  EXPECT_TRUE(joined);
}

TEST_F(CrMBoneObjEditTest, MergeBoneObjectRefusesAnotherSkeleton) {
  PoseCharacter a = AddPoseCharacter(root_.get());
  ChainCylinder other = AddChainCylinder(root_.get());
  const int32_t children = other.group->GetChildCount();
  MergeBoneObject(*a.bones, other.bones);
  EXPECT_EQ(gEngine.errorState, 2);
  EXPECT_EQ(gEngine.errorKind, kCrErrSkeletonMismatch);
  CrClearError();
  EXPECT_EQ(other.group->GetChildCount(), children);
  EXPECT_EQ(a.bones->Influences().Count(), 2 * PoseCharacter::kBones);

  // Bound with unbound is declined.
  PoseCharacter c = AddPoseCharacter(root_.get());
  PoseCharacter d = AddPoseCharacter(root_.get());
  d.bones->Influences().Empty();
  d.bones->RestPositions().Empty();
  MergeBoneObject(*c.bones, d.bones);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(d.body->GetParent(), d.group);
}

TEST_F(CrMBoneObjEditTest, CopyJointsFromTakesThePlacesBoneByBone) {
  PoseCharacter a = AddPoseCharacter(root_.get());
  PoseCharacter b = AddPoseCharacter(root_.get());
  for (int k = 0; k < PoseCharacter::kJoints; ++k) b.joints[k]->position = {k * 1.0, 2.0, -k * 1.0};
  a.joints[4]->flags |= CrMVertex::kOnMirrorPlane;
  a.bones->BeginEdit();
  CopyJointsFrom(*a.bones, b.bones);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int k = 0; k < PoseCharacter::kJoints; ++k)
    ExpectNear(a.joints[k]->position, {k == 4 ? 0.0 : k * 1.0, 2.0, -k * 1.0});

  ChainCylinder other = AddChainCylinder(root_.get());
  CopyJointsFrom(*a.bones, other.bones);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
}

}  // namespace

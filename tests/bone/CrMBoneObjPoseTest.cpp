// The bone object's pose export and pin editing: the skeleton signature's bins and root
// slots, entries of an unposed skeleton, anchor and pins made from the selection, pins
// selected and removed, and length factors measured, saved and restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/PoseCharacter.h"

namespace {

class CrMBoneObjPoseTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
    c_ = AddPoseCharacter(root_.get());
  }
  void TearDown() override {
    root_.reset();
    ModelTest::TearDown();
  }
  void Select(std::initializer_list<int32_t> joints, std::initializer_list<int32_t> bones) {
    c_.bones->ClearSelection();
    for (int32_t j : joints) c_.joints[j]->flags |= CrMVertex::kSelected;
    for (int32_t b : bones) c_.lines[b]->flags |= CrMLine::kSelected;
    c_.bones->InvalidateSelectionCache();
  }
  struct Pin {
    int32_t bone, joint, link;
  };
  std::vector<Pin> Pins() {
    std::vector<Pin> out;
    for (int32_t i = 0; i < c_.bones->PinList().Count(); ++i) {
      Pin p;
      c_.bones->PinList().GetEntry(i, &p.bone, &p.joint, &p.link, nullptr, nullptr);
      out.push_back(p);
    }
    return out;
  }

  std::unique_ptr<CrMGroupObj> root_;
  PoseCharacter c_;
};

TEST_F(CrMBoneObjPoseTest, SignatureBinsAndRootSlots) {
  // A star of eleven bones from one root: the centre counts in the last bin, and only the
  // first five root bones are recorded.
  CharacterBuilder star(root_.get());
  CrMVertex* centre = star.Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
  for (int i = 0; i < 11; ++i) star.Bone(centre, star.Joint({std::cos(i * 0.5), std::sin(i * 0.5), 0}));
  star.MakeBoneRecords();
  int32_t s[16];
  SkeletonSignature(*star.bones(), s);
  const int32_t want[16] = {11, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s[i], want[i]) << i;
  EXPECT_TRUE(PoseFits(*star.bones(), want));
  int32_t other[16];
  std::copy(want, want + 16, other);
  other[15] = 5;
  EXPECT_FALSE(PoseFits(*star.bones(), other));
}

TEST_F(CrMBoneObjPoseTest, EntriesOfAnUnposedSkeleton) {
  CrMArray<CrMPoseBone> entries;
  ExportPoseEntries(*c_.bones, &entries);
  ASSERT_EQ(entries.Count(), PoseCharacter::kBones);
  for (int32_t b = 0; b < PoseCharacter::kBones; ++b) {
    const CrVec3& h = PoseCharacter::kRest[PoseCharacter::kBoneEnds[b][0]];
    const CrVec3& t = PoseCharacter::kRest[PoseCharacter::kBoneEnds[b][1]];
    EXPECT_EQ(entries[b].head[1], h.y);
    EXPECT_EQ(entries[b].tail[0], t.x);
    for (double a : entries[b].angles) EXPECT_EQ(a, 0.0);
  }
}

TEST_F(CrMBoneObjPoseTest, AnchorFromTheSelection) {
  Select({3}, {});
  EXPECT_EQ(SetAnchorFromSelection(*c_.bones), 0);
  int32_t state = 0, index = -1;
  double offset[3] = {1, 1, 1};
  c_.bones->PinList().GetTarget(&state, &index, offset);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(offset[0] + offset[1] + offset[2], 0.0);
  for (auto joints : {std::initializer_list<int32_t>{}, std::initializer_list<int32_t>{2, 5}}) {
    Select(joints, {});
    EXPECT_EQ(SetAnchorFromSelection(*c_.bones), 1);
    c_.bones->PinList().GetTarget(nullptr, &index, nullptr);
    EXPECT_EQ(index, 3);
  }
}

TEST_F(CrMBoneObjPoseTest, PinsFromTheSelectionAndTheirRemoval) {
  // Bones 4 and 2 pinned to the free joint J0 (their own ends are not free).
  Select({0}, {4, 2});
  c_.joints[4]->flags |= CrMVertex::kSelected;
  EXPECT_EQ(AddPinFromSelection(*c_.bones), 0);
  // A pair of free joints.
  Select({3, 6}, {});
  EXPECT_EQ(AddPinFromSelection(*c_.bones), 0);
  // Shapes that make no pin.
  for (auto joints : {std::initializer_list<int32_t>{3}, std::initializer_list<int32_t>{1, 3, 6}}) {
    Select(joints, {});
    EXPECT_EQ(AddPinFromSelection(*c_.bones), 1);
  }
  Select({}, {1});
  EXPECT_EQ(AddPinFromSelection(*c_.bones), 1);
  std::vector<Pin> pins = Pins();
  ASSERT_EQ(pins.size(), 3u);
  // The selected lines in line-list order.
  EXPECT_TRUE(pins[0].bone == 2 && pins[0].joint == -1 && pins[0].link == 0);
  EXPECT_TRUE(pins[1].bone == 4 && pins[1].link == 0);
  EXPECT_TRUE(pins[2].bone == -1 && pins[2].joint == 3 && pins[2].link == 6);

  // Selecting what is pinned.
  SelectPinnedJoints(*c_.bones, true);
  for (int32_t j : {0, 3, 6}) EXPECT_TRUE(c_.joints[j]->flags & CrMVertex::kSelected) << j;
  for (int32_t b : {2, 4}) EXPECT_TRUE(c_.lines[b]->flags & CrMLine::kSelected) << b;
  EXPECT_FALSE(c_.joints[5]->flags & CrMVertex::kSelected);

  // One end of the pair is not enough; both are; a selected line removes its pin.
  Select({3}, {});
  EXPECT_EQ(RemoveSelectedPins(*c_.bones), 0);
  Select({3, 6}, {4});
  EXPECT_EQ(RemoveSelectedPins(*c_.bones), 2);
  pins = Pins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].bone, 2);
  // The anchor joint selected: the anchor goes.
  Select({5}, {});
  EXPECT_EQ(SetAnchorFromSelection(*c_.bones), 0);
  SelectPinnedJoints(*c_.bones, false);
  EXPECT_TRUE(c_.joints[5]->flags & CrMVertex::kSelected);
  EXPECT_FALSE(c_.joints[0]->flags & CrMVertex::kSelected);
  EXPECT_EQ(RemoveSelectedPins(*c_.bones), 1);
  int32_t index = 0;
  c_.bones->PinList().GetTarget(nullptr, &index, nullptr);
  EXPECT_EQ(index, -1);
}

TEST_F(CrMBoneObjPoseTest, LengthFactorsMeasuredSavedAndRestored) {
  EXPECT_FALSE(HasLengthFactors(*c_.bones));
  MeasureLengthFactors(*c_.bones);
  CrMDoubleArray f;
  c_.bones->PinList().GetLengthFactors(&f);
  ASSERT_EQ(f.Count(), PoseCharacter::kBones);
  for (double x : f) EXPECT_EQ(x, 1.0);
  // The head's bone twice as long, the arm's end pulled to half.
  c_.joints[3]->SetPosition({0, 4, 0});
  c_.joints[5]->SetPosition({1.5, 1, 0});
  ClearLengthFactors(*c_.bones);
  EXPECT_FALSE(HasLengthFactors(*c_.bones));
  CrMDoubleArray own;
  ASSERT_TRUE(own.Add(3.0));
  c_.bones->PinList().SetLengthFactors(own);
  SaveAndMeasureLengthFactors(*c_.bones);
  c_.bones->PinList().GetLengthFactors(&f);
  const double want[PoseCharacter::kBones] = {1, 1, 2, 1, 0.5, 1};
  ASSERT_EQ(f.Count(), PoseCharacter::kBones);
  for (int i = 0; i < PoseCharacter::kBones; ++i) EXPECT_DOUBLE_EQ(f[i], want[i]) << i;
  RestoreSavedLengthFactors(*c_.bones);
  c_.bones->PinList().GetLengthFactors(&f);
  ASSERT_EQ(f.Count(), 1);
  EXPECT_EQ(f[0], 3.0);
}

TEST_F(CrMBoneObjPoseTest, PrepareFillPoseAimsAtTheJointsAsTheyStand) {
  // A bone pin and a pair pin on a moved skeleton: offsets between the joints now, times
  // the object's scale into the document (1 here), and the root's move from rest.
  ASSERT_EQ(c_.bones->PinList().AddEntry(4, -1, 0), 0);
  ASSERT_EQ(c_.bones->PinList().AddEntry(-1, 3, 6), 0);
  TranslateJoints(*c_.bones, {0.5, 0.25, -1});
  PrepareFillPose(*c_.bones);
  int32_t index = 0;
  double offset[3];
  c_.bones->PinList().GetTarget(nullptr, &index, offset);
  EXPECT_EQ(index, -1);
  EXPECT_DOUBLE_EQ(offset[0], 0.5);
  EXPECT_DOUBLE_EQ(offset[1], 0.25);
  EXPECT_DOUBLE_EQ(offset[2], -1.0);
  double o[3];
  c_.bones->PinList().GetEntry(0, nullptr, nullptr, nullptr, o, nullptr);
  EXPECT_DOUBLE_EQ(o[0], 2.0);  // J5 - J0
  EXPECT_DOUBLE_EQ(o[1], 1.0);
  c_.bones->PinList().GetEntry(1, nullptr, nullptr, nullptr, o, nullptr);
  EXPECT_DOUBLE_EQ(o[1], 4.0);  // J3 - J6
}

}  // namespace

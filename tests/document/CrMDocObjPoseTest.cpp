// Posing a character through the document: single bones turned a quarter about each axis,
// a pose of many bones, a blend of two key poses, export and apply again, anchor offsets,
// length factors used and ignored, records that do not fit, and the same poses applied
// to the character saved at rest and saved posed. Expected joints and skin are worked
// out from the rule that every bone, from the roots outward, points along its rest
// direction turned by its three angles, with its rest length (times its factor).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/anim/CrMAnim.h"
#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMShader.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/PoseCharacter.h"
#include "tests/support/StreamFiles.h"

namespace {

constexpr double kTol = 1e-9;
constexpr double kQuarter = 1.57079632679489661923;

using Angles = std::array<double, 3>;  // about y, about x, about z
using Joints = std::array<CrVec3, PoseCharacter::kJoints>;

// The turn the angles stand for, applied to v: about y, then x, then z, each in the
// engine's sense (about x: y toward z; about y: x toward z; about z: y toward x).
CrVec3 Turn(const Angles& a, CrVec3 v) {
  double c = std::cos(a[0]), s = std::sin(a[0]);
  v = {v.x * c - v.z * s, v.y, v.x * s + v.z * c};
  c = std::cos(a[1]), s = std::sin(a[1]);
  v = {v.x, v.y * c - v.z * s, v.y * s + v.z * c};
  c = std::cos(a[2]), s = std::sin(a[2]);
  v = {v.x * c + v.y * s, -v.x * s + v.y * c, v.z};
  return v;
}

CrVec3 Sub(const CrVec3& a, const CrVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CrVec3 Add(const CrVec3& a, const CrVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// The joints of the posed skeleton: bones in generation order from the root J0, each tail
// at its head plus the turned rest vector scaled by its factor; then every joint moved.
Joints ExpectedJoints(const std::array<Angles, PoseCharacter::kBones>& angles, const std::vector<double>& factors,
                      const CrVec3& shift) {
  Joints j = PoseCharacter::kRest;
  for (int32_t b : {0, 5, 1, 3, 2, 4}) {
    const CrVec3& h = PoseCharacter::kRest[PoseCharacter::kBoneEnds[b][0]];
    const CrVec3& t = PoseCharacter::kRest[PoseCharacter::kBoneEnds[b][1]];
    CrVec3 v = Sub(t, h);
    const double f = factors.empty() ? 1.0 : factors[b];
    v = {v.x * f, v.y * f, v.z * f};
    j[PoseCharacter::kBoneEnds[b][1]] = Add(j[PoseCharacter::kBoneEnds[b][0]], Turn(angles[b], v));
  }
  for (CrVec3& p : j) p = Add(p, shift);
  return j;
}

void ExpectNear(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, kTol) << what;
  EXPECT_NEAR(got.y, want.y, kTol) << what;
  EXPECT_NEAR(got.z, want.z, kTol) << what;
}

class CrMDocObjPoseTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    doc_ = std::make_unique<CrMDocObj>();
    c_ = AddPoseCharacter(doc_.get());
  }
  void TearDown() override {
    doc_.reset();
    DocTest::TearDown();
  }

  // The record of the character at rest with the given angles.
  std::unique_ptr<CrMPose> RestRecord(const std::array<Angles, PoseCharacter::kBones>& angles) {
    auto pose = std::make_unique<CrMPose>();
    FillPoseRecord(*c_.bones, pose.get());
    EXPECT_EQ(gEngine.errorState, 0);
    for (int32_t b = 0; b < PoseCharacter::kBones; ++b)
      for (int k = 0; k < 3; ++k) pose->GetBones()[b].angles[k] = angles[b][k];
    return pose;
  }

  Joints JointsNow() const {
    Joints j;
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) j[i] = c_.joints[i]->position;
    return j;
  }

  // A point of the bone object's frame carried into mesh's frame.
  CrVec3 InMesh(CrMMeshObj* mesh, const CrVec3& p) {
    CrMatrix boneTo, boneFrom, meshTo, meshFrom;
    GetObjectDocTransform(*doc_, c_.bones, &boneTo, &boneFrom);
    GetObjectDocTransform(*doc_, mesh, &meshTo, &meshFrom);
    CrVec3 d, out;
    CrTransformPoint(&boneTo, &p, &d);
    CrTransformPoint(&meshFrom, &d, &out);
    return out;
  }

  // Joints and both meshes' vertices against the expected skeleton (no shift, lengths
  // kept): each skin vertex follows its bone rigidly.
  void ExpectPosed(const std::array<Angles, PoseCharacter::kBones>& angles, const std::string& what) {
    const Joints want = ExpectedJoints(angles, {}, {0, 0, 0});
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i)
      ExpectNear(c_.joints[i]->position, want[i], what + " joint " + std::to_string(i));
    for (int32_t m = 0; m < 2; ++m) {
      CrMMeshObj* mesh = m == 0 ? c_.body : c_.second;
      int32_t b = 0;
      for (CrMVertex* v : *mesh->VertexList()) {
        const CrVec3& restHead = PoseCharacter::kRest[PoseCharacter::kBoneEnds[b][0]];
        const CrVec3 p =
            Add(want[PoseCharacter::kBoneEnds[b][0]], Turn(angles[b], Sub(PoseCharacterRestVertex(m, b), restHead)));
        ExpectNear(v->position, InMesh(mesh, p), what + " mesh " + std::to_string(m) + " vertex " + std::to_string(b));
        ++b;
      }
    }
  }

  std::unique_ptr<CrMDocObj> doc_;
  PoseCharacter c_;
  StreamFiles files_;
};

const std::array<Angles, PoseCharacter::kBones> kRestAngles = {};

TEST_F(CrMDocObjPoseTest, SignatureDescribesTheSkeleton) {
  int32_t s[16];
  SkeletonSignature(*c_.bones, s);
  const int32_t want[16] = {6, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s[i], want[i]) << i;
  for (int32_t j = 0; j < PoseCharacter::kJoints; ++j) {
    EXPECT_EQ(JointAt(*c_.bones, j), c_.joints[j]);
    EXPECT_EQ(JointIndex(*c_.bones, c_.joints[j]), j);
  }
  EXPECT_EQ(JointAt(*c_.bones, 7), nullptr);
  EXPECT_EQ(JointAt(*c_.bones, -1), nullptr);
  for (int32_t b = 0; b < PoseCharacter::kBones; ++b) EXPECT_EQ(c_.bones->BoneRecords()[b].line, c_.lines[b]);
}

TEST_F(CrMDocObjPoseTest, EachBoneTurnedAQuarterAboutEachAxis) {
  for (int32_t b = 0; b < PoseCharacter::kBones; ++b) {
    for (int axis = 0; axis < 3; ++axis) {
      std::array<Angles, PoseCharacter::kBones> angles = {};
      angles[b][axis] = kQuarter;
      auto pose = RestRecord(angles);
      EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
      ASSERT_EQ(gEngine.errorState, 0);
      ExpectPosed(angles, "bone " + std::to_string(b) + " axis " + std::to_string(axis));
    }
  }
}

// Worked out by hand for the spine's middle bone (J1 -> J2, along y) and the arm (J1 ->
// J4, along x): the turned bone's tail and the bone after it, which only moves along.
TEST_F(CrMDocObjPoseTest, QuarterTurnsWorkedOutByHand) {
  struct Case {
    int32_t bone;
    int axis;
    CrVec3 tail, next;
  };
  const Case cases[] = {
      {1, 1, {0, 1, 1}, {0, 2, 1}},  // y about x: toward z
      {1, 0, {0, 2, 0}, {0, 3, 0}},  // y about y: stays
      {1, 2, {1, 1, 0}, {1, 2, 0}},  // y about z: toward x
      {3, 1, {1, 1, 0}, {2, 1, 0}},  // x about x: stays
      {3, 0, {0, 1, 1}, {1, 1, 1}},  // x about y: toward z
      {3, 2, {0, 0, 0}, {1, 0, 0}},  // x about z: toward -y
  };
  for (const Case& c : cases) {
    std::array<Angles, PoseCharacter::kBones> angles = {};
    angles[c.bone][c.axis] = kQuarter;
    EXPECT_EQ(ApplyPose(*doc_, *RestRecord(angles), nullptr, CrPoseGround::kKeepTransforms), 0);
    const int32_t tail = PoseCharacter::kBoneEnds[c.bone][1];
    const int32_t next = c.bone == 1 ? 3 : 5;
    ExpectNear(c_.joints[tail]->position, c.tail, "tail");
    ExpectNear(c_.joints[next]->position, c.next, "next");
  }
}

TEST_F(CrMDocObjPoseTest, PoseOfManyBones) {
  const std::array<Angles, PoseCharacter::kBones> angles = {
      {{0.1, 0.2, 0.3}, {-0.4, 0.5, 0.1}, {0.7, -0.2, 0.9}, {0.2, 0.2, -1.1}, {1.3, 0.4, 0.2}, {-0.3, -0.6, 0.5}}};
  EXPECT_EQ(ApplyPose(*doc_, *RestRecord(angles), nullptr, CrPoseGround::kKeepTransforms), 0);
  ExpectPosed(angles, "many");
  // The bones' matrices carry each rest direction onto the posed one.
  for (int32_t b = 0; b < PoseCharacter::kBones; ++b) {
    const CrMBoneRecord& r = c_.bones->BoneRecords()[b];
    const CrVec3 rest = Sub(r.restTail, r.restHead);
    CrVec3 carried;
    CrTransformDir(&r.pose, &rest, &carried);
    ExpectNear(carried, Sub(r.line->endB->position, r.line->endA->position), "pose matrix");
  }
}

TEST_F(CrMDocObjPoseTest, BlendOfTwoKeyPoses) {
  std::array<Angles, PoseCharacter::kBones> a = {}, b = {};
  a[1] = {0, kQuarter, 0};
  b[3] = {0, 0, kQuarter};
  // Keys as the animation takes them: applied, then exported.
  CrMPose keyA, keyB;
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(a), nullptr, CrPoseGround::kKeepTransforms), 0);
  FillPoseRecord(*c_.bones, &keyA);
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(b), nullptr, CrPoseGround::kKeepTransforms), 0);
  FillPoseRecord(*c_.bones, &keyB);
  CrMPose blend;
  blend.CopyFrom(keyA);
  blend.Zero();
  blend.AddWeighted(keyA, 0.75);
  blend.AddWeighted(keyB, 0.25);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ApplyPose(*doc_, blend, nullptr, CrPoseGround::kKeepTransforms), 0);
  std::array<Angles, PoseCharacter::kBones> want = {};
  want[1] = {0, 0.75 * kQuarter, 0};
  want[3] = {0, 0, 0.25 * kQuarter};
  ExpectPosed(want, "blend");
}

TEST_F(CrMDocObjPoseTest, ExportThenApplyAgainGivesThePose) {
  const std::array<Angles, PoseCharacter::kBones> angles = {
      {{0.3, 0.1, 0.0}, {0.0, 0.9, 0.2}, {0.5, 0.0, -0.4}, {0.0, 0.2, 1.0}, {-0.7, 0.3, 0.0}, {0.2, 0.0, 0.3}}};
  auto pose = RestRecord(angles);
  const double offset[3] = {0.1, -0.2, 0.3};
  pose->GetPin().SetTarget(0, -1, offset);
  // A bone pin on the lower leg's tail and a pair pin between the two hand ends, each
  // at the offset the pose already gives them, as export writes them.
  ASSERT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  const Joints posed = JointsNow();
  ASSERT_EQ(c_.bones->PinList().AddEntry(4, -1, 3), 0);
  ASSERT_EQ(c_.bones->PinList().AddEntry(-1, 3, 6), 0);
  CrMPose exported;
  FillPoseRecord(*c_.bones, &exported);
  ASSERT_EQ(gEngine.errorState, 0);

  // Written to a file and read back, then applied after another pose.
  {
    auto out = files_.Create("pose");
    int32_t length = 0;
    exported.Write(nullptr, &length, 0);
    exported.Write(out.get(), nullptr, length);
    out->FlushAndClose();
  }
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(kRestAngles), nullptr, CrPoseGround::kKeepTransforms), 0);
  auto in = files_.Open("pose");
  EXPECT_EQ(ApplyPoseFromStream(*doc_, in.get(), nullptr, CrPoseGround::kKeepTransforms), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i)
    ExpectNear(c_.joints[i]->position, posed[i], "joint " + std::to_string(i));
}

TEST_F(CrMDocObjPoseTest, AnchorOffsets) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[0] = {0, 0.4, 0};
  angles[3] = {0.2, 0, 0.6};
  // No anchor joint: the root stays at its rest point plus the offset (object units).
  auto pose = RestRecord(angles);
  const double offset[3] = {0.25, -0.5, 1.0};
  pose->GetPin().SetTarget(0, -1, offset);
  EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  Joints want = ExpectedJoints(angles, {}, {0.25, -0.5, 1.0});
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ExpectNear(c_.joints[i]->position, want[i], "root anchor");

  // Anchor joint J5: it lands on the offset, a document point.
  const double target[3] = {2.0, 3.0, 4.0};
  pose->GetPin().SetTarget(0, 5, target);
  EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  CrMatrix to, from;
  GetObjectDocTransform(*doc_, c_.bones, &to, &from);
  const CrVec3 t = {2.0, 3.0, 4.0};
  CrVec3 local;
  CrTransformPoint(&from, &t, &local);
  want = ExpectedJoints(angles, {}, {0, 0, 0});
  const CrVec3 shift = Sub(local, want[5]);
  want = ExpectedJoints(angles, {}, shift);
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ExpectNear(c_.joints[i]->position, want[i], "joint anchor");
  // The object keeps the record's anchor, its own (no) factors and a clear bit 0.
  int32_t state = -1, index = 0;
  c_.bones->PinList().GetTarget(&state, &index, nullptr);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(state & 1, 0);
  EXPECT_FALSE(HasLengthFactors(*c_.bones));
}

TEST_F(CrMDocObjPoseTest, LengthFactorsUsedAndIgnored) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[1] = {0, 0.3, 0};
  const std::vector<double> factors = {2.0, 1.0, 0.5, 1.5, 1.0, 0.25};
  CrMDoubleArray array;
  for (double f : factors) ASSERT_TRUE(array.Add(f));
  struct Case {
    bool inUse;
    bool ownFactors;
    std::vector<double> want;
  };
  // The record's factors count only with bit 0; then they multiply the object's own.
  const Case cases[] = {
      {true, false, factors},
      {false, false, {}},
      {true, true, {4.0, 1.0, 0.25, 2.25, 1.0, 0.0625}},
      {false, true, factors},
  };
  for (const Case& c : cases) {
    auto pose = RestRecord(angles);
    pose->GetPin().SetLengthFactors(array);
    pose->GetPin().SetFactorsInUse(c.inUse);
    if (c.ownFactors)
      c_.bones->PinList().SetLengthFactors(array);
    else
      c_.bones->PinList().ClearLengthFactors();
    EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
    const Joints want = ExpectedJoints(angles, c.want, {0, 0, 0});
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i)
      ExpectNear(
          c_.joints[i]->position, want[i],
          "in use " + std::to_string(c.inUse) + " own " + std::to_string(c.ownFactors) + " joint " + std::to_string(i));
    CrMDoubleArray own;
    c_.bones->PinList().GetLengthFactors(&own);
    EXPECT_EQ(own.Count(), c.ownFactors ? 6 : 0);
    EXPECT_FALSE(c_.bones->PinList().FactorsInUse());
  }
}

TEST_F(CrMDocObjPoseTest, RecordsThatDoNotFitAreNotApplied) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[2] = {0, 1.0, 0};
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(angles), nullptr, CrPoseGround::kKeepTransforms), 0);
  const Joints before = JointsNow();
  struct Case {
    const char* what;
    void (*spoil)(CrMPose*);
  };
  const Case cases[] = {
      {"bone count", [](CrMPose* p) { p->GetSignature()[0] = 5; }},
      {"histogram", [](CrMPose* p) { p->GetSignature()[2] += 1; }},
      {"root", [](CrMPose* p) { p->GetSignature()[12] = 4; }},
      {"entries", [](CrMPose* p) { p->GetBones().RemoveAt(5); }},
      {"anchor joint",
       [](CrMPose* p) {
         const double o[3] = {0, 0, 0};
         p->GetPin().SetTarget(0, 7, o);
       }},
      {"pin bone", [](CrMPose* p) { p->GetPin().AddEntry(6, -1, 0); }},
      {"pin joint", [](CrMPose* p) { p->GetPin().AddEntry(-1, 9, 0); }},
      {"pin reference", [](CrMPose* p) { p->GetPin().AddEntry(2, -1, -3); }},
  };
  for (const Case& c : cases) {
    std::array<Angles, PoseCharacter::kBones> other = {};
    other[1] = {0.5, 0.5, 0.5};
    auto pose = RestRecord(other);
    c.spoil(pose.get());
    EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), kPoseFitsNone) << c.what;
    EXPECT_EQ(gEngine.errorState, 0) << c.what;
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i)
      EXPECT_EQ(c_.joints[i]->position.y, before[i].y) << c.what << " joint " << i;
  }
}

TEST_F(CrMDocObjPoseTest, PoseFilesThatStretchABoneBeyondReasonMoveNothing) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[1] = {0, 0.3, 0};
  struct Case {
    const char* what;
    double last;     // the record's factor of the last bone; the others are 1
    bool inUse;      // bit 0 of the record's state word
    double ownLast;  // the object's own factor of the last bone, 0 for none of its own
    bool applies;
  };
  const Case cases[] = {
      {"1e160", 1e160, true, 0, false},
      {"-1e160", -1e160, true, 0, false},
      {"1e7", 1e7, true, 0, false},
      {"1e4 on an own 1e3", 1e4, true, 1e3, false},
      {"1e160 not in use", 1e160, false, 0, true},
      {"1000", 1000.0, true, 0, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ApplyPose(*doc_, *RestRecord(kRestAngles), nullptr, CrPoseGround::kKeepTransforms), 0) << c.what;
    CrMDoubleArray own;
    if (c.ownLast != 0) {
      for (int32_t b = 0; b < PoseCharacter::kBones; ++b) ASSERT_TRUE(own.Add(b == 5 ? c.ownLast : 1.0));
    }
    c_.bones->PinList().SetLengthFactors(own);
    const Joints before = JointsNow();

    // The pose goes through a file, as the viewer's pose files do.
    auto pose = RestRecord(angles);
    CrMDoubleArray factors;
    for (int32_t b = 0; b < PoseCharacter::kBones; ++b) ASSERT_TRUE(factors.Add(b == 5 ? c.last : 1.0));
    pose->GetPin().SetLengthFactors(factors);
    pose->GetPin().SetFactorsInUse(c.inUse);
    {
      auto out = files_.Create("pose");
      int32_t length = 0;
      pose->Write(nullptr, &length, 0);
      pose->Write(out.get(), nullptr, length);
      out->FlushAndClose();
    }
    auto in = files_.Open("pose");
    EXPECT_EQ(ApplyPoseFromStream(*doc_, in.get(), nullptr, CrPoseGround::kKeepTransforms),
              c.applies ? 0 : kPoseFitsNone)
        << c.what;
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) {
      const CrVec3& p = c_.joints[i]->position;
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.what << " joint " << i;
      if (!c.applies) {
        EXPECT_EQ(p.y, before[i].y) << c.what << " joint " << i;
      }
    }
    for (CrMMeshObj* mesh : {c_.body, c_.second})
      for (CrMVertex* v : *mesh->VertexList())
        EXPECT_TRUE(std::isfinite(v->position.x) && std::isfinite(v->position.y) && std::isfinite(v->position.z))
            << c.what;
  }
  // Bone 1 turned when the pose applied: the last case really moved the skeleton.
  EXPECT_NE(c_.joints[2]->position.z, PoseCharacter::kRest[2].z);
}

TEST_F(CrMDocObjPoseTest, SavedAtRestAndSavedPosedGiveTheSamePose) {
  const std::array<Angles, PoseCharacter::kBones> first = {
      {{0.9, 0.1, 0.0}, {0.0, 0.4, 0.2}, {0.1, 0.0, -0.4}, {0.0, 0.3, 1.2}, {-0.2, 0.3, 0.0}, {0.6, 0.0, 0.3}}};
  std::array<Angles, PoseCharacter::kBones> second = {};
  second[3] = {0.4, -0.3, 0.2};
  second[5] = {0.0, 0.8, 0.0};
  auto pose = RestRecord(second);
  const double offset[3] = {0.05, 0.1, 0.0};
  pose->GetPin().SetTarget(0, -1, offset);

  auto saveAndRead = [this](const char* name) {
    gEngine.docVersion = -5;
    {
      auto out = files_.Create(name);
      doc_->Write(out.get());
      out->FlushAndClose();
    }
    auto read = std::make_unique<CrMDocObj>();
    auto in = files_.Open(name);
    read->Read(in.get());
    return read;
  };
  auto atRest = saveAndRead("rest");
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(first), nullptr, CrPoseGround::kKeepTransforms), 0);
  auto posed = saveAndRead("posed");
  ASSERT_EQ(gEngine.errorState, 0);

  std::vector<CrVec3> results[2];
  int n = 0;
  for (CrMDocObj* d : {atRest.get(), posed.get()}) {
    EXPECT_EQ(ApplyPose(*d, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
    ASSERT_EQ(gEngine.errorState, 0);
    CrMMeshArray meshes;
    d->CollectMeshObjects(d, &meshes);
    for (CrMMeshObj* mesh : meshes)
      for (CrMVertex* v : *mesh->VertexList()) results[n].push_back(v->position);
    ++n;
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  ASSERT_EQ(results[0].size(), 7u + 12u);
  for (size_t i = 0; i < results[0].size(); ++i) ExpectNear(results[1][i], results[0][i], std::to_string(i));
}

TEST_F(CrMDocObjPoseTest, ModeOneKeepsTheLowestPoint) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[5] = {0, kQuarter, 0};  // the leg turned up toward z: the lowest point rises
  CrMMeshArray meshes;
  doc_->CollectMeshObjects(c_.group, &meshes);
  auto lowest = [&]() {
    double y = 1e300;
    for (CrMMeshObj* mesh : meshes) {
      CrMatrix to, from;
      GetObjectDocTransform(*doc_, mesh, &to, &from);
      for (CrMVertex* v : *mesh->VertexList()) {
        CrVec3 p;
        CrTransformPoint(&to, &v->position, &p);
        y = std::min(y, p.y);
      }
    }
    return y;
  };
  const double before = lowest();
  CrMatrix placeBefore;
  c_.group->GetTransform(&placeBefore);
  EXPECT_EQ(ApplyPose(*doc_, *RestRecord(angles), nullptr, CrPoseGround::kKeepLowestPoint), 0);
  EXPECT_NEAR(lowest(), before, kTol);
  CrMatrix placeAfter;
  c_.group->GetTransform(&placeAfter);
  EXPECT_EQ(placeAfter.m[12], placeBefore.m[12]);
  EXPECT_EQ(placeAfter.m[14], placeBefore.m[14]);
  EXPECT_LT(placeAfter.m[13], placeBefore.m[13]);  // the lowest point rose: moved down
}

TEST_F(CrMDocObjPoseTest, CollectsOnlyAWholeChoice) {
  // A second character: with nothing selected neither is taken.
  PoseCharacter other = AddPoseCharacter(doc_.get());
  EXPECT_EQ(CollectBoneObjects(*doc_, BoneFlagFilter::kFlagSet, nullptr), 0);
  EXPECT_EQ(CollectBoneObjects(*doc_, BoneFlagFilter::kAllEvenUnselected, nullptr), 2);
  EXPECT_EQ(ApplyPose(*doc_, *RestRecord(kRestAngles), nullptr, CrPoseGround::kKeepTransforms), kPoseFitsNone);
  // One selected: only that one.
  other.group->SetMarked(1);
  CrMObjectArray list;
  EXPECT_EQ(CollectBoneObjects(*doc_, BoneFlagFilter::kFlagSet, &list), 1);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], other.group);
  // Unbound characters are not posed.
  other.bones->SetFlag(false);
  EXPECT_EQ(CollectBoneObjects(*doc_, BoneFlagFilter::kFlagSet, nullptr), 0);
  EXPECT_EQ(CollectBoneObjects(*doc_, BoneFlagFilter::kFlagClear, nullptr), 1);
  StreamFiles files;
  auto out = files.Create("none");
  EXPECT_EQ(ExportPose(*doc_, out.get()), -1);
}

TEST_F(CrMDocObjPoseTest, ExportAndCopyTheOneCharacter) {
  {
    auto out = files_.Create("export");
    EXPECT_EQ(ExportPose(*doc_, out.get()), 0);
    out->FlushAndClose();
  }
  CrMPose read;
  auto in = files_.Open("export");
  const int32_t length = read.Read(in.get());
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(length, 92 + 72 * 6 + 52);
  EXPECT_EQ(read.GetBones().Count(), 6);
  CopyPose(*doc_);
  ASSERT_NE(gCopyBuffer.GetHeldPose(), nullptr);
  EXPECT_EQ(gCopyBuffer.GetHeldPose()->GetSignature()[0], 6);
}

// Every cut of a written pose file, and counts too large, read as damaged and move
// nothing.
TEST_F(CrMDocObjPoseTest, DamagedPoseFilesApplyNothing) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[1] = {0, 0.5, 0};
  auto pose = RestRecord(angles);
  pose->GetPin().AddEntry(2, -1, 0);
  CrMDoubleArray f;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.Add(1.0));
  pose->GetPin().SetLengthFactors(f);
  {
    auto out = files_.Create("whole");
    int32_t length = 0;
    pose->Write(nullptr, &length, 0);
    pose->Write(out.get(), nullptr, length);
    out->FlushAndClose();
  }
  const std::vector<uint8_t> whole = files_.Contents("whole");
  const Joints rest = JointsNow();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    files_.Store("cut", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    auto in = files_.Open("cut");
    EXPECT_EQ(ApplyPoseFromStream(*doc_, in.get(), nullptr, CrPoseGround::kKeepTransforms), 0) << cut;
    EXPECT_EQ(gEngine.errorState, 2) << cut;
    CrClearError();
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ASSERT_EQ(c_.joints[i]->position.z, rest[i].z) << cut;
  }
  // The bone count, the pin entry count and the length-factor count, each far too large.
  const size_t pin = 92 + 72 * 6;
  for (size_t at : {size_t{12}, pin + 40, pin + 48 + 40}) {
    std::vector<uint8_t> big = whole;
    big[at] = 0x7f;
    files_.Store("big", big);
    auto in = files_.Open("big");
    EXPECT_EQ(ApplyPoseFromStream(*doc_, in.get(), nullptr, CrPoseGround::kKeepTransforms), 0) << at;
    EXPECT_EQ(gEngine.errorState, 2) << at;
    CrClearError();
    for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ASSERT_EQ(c_.joints[i]->position.z, rest[i].z) << at;
  }
}

}  // namespace

namespace {

// A pose key takes the selected character's pose and gives it back to it.
TEST_F(CrMDocObjPoseTest, PoseKeyCapturesAndApplies) {
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[3] = {0.2, 0.5, -0.3};
  angles[5] = {0.0, 1.0, 0.0};
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(angles), nullptr, CrPoseGround::kKeepTransforms), 0);
  const Joints posed = JointsNow();
  c_.group->SetMarked(1);
  CrMAnimPoseKey key;
  key.Capture(doc_->AnimHost(), nullptr, "");
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(key.GetPose()->GetBones().Count(), PoseCharacter::kBones);
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(kRestAngles), nullptr, CrPoseGround::kKeepTransforms), 0);
  key.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ExpectNear(c_.joints[i]->position, posed[i], "key");
  ExpectPosed(angles, "key");

  // Nothing selected: the key has no character and applies nothing.
  c_.group->SetMarked(0);
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(kRestAngles), nullptr, CrPoseGround::kKeepTransforms), 0);
  key.Apply(doc_->AnimHost(), nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectPosed(kRestAngles, "unselected");
}

}  // namespace

namespace {

// A bone pin whose target the arm can reach: the arm's head joint J4 turns about J1 (a
// joint of three bones, so the drag keeps only the one bone above it), and the arm's end
// lands on the reference joint J0 plus the offset.
TEST_F(CrMDocObjPoseTest, BonePinDragsTheArmOntoItsTarget) {
  auto pose = RestRecord(kRestAngles);
  ASSERT_EQ(pose->GetPin().AddEntry(4, -1, 0), 0);
  const double target[3] = {1, 1, 1};
  pose->GetPin().SetEntry(0, 4, -1, 0, target, 1.0);
  EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  Joints want = PoseCharacter::kRest;
  want[4] = {0, 1, 1};
  want[5] = {1, 1, 1};
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ExpectNear(c_.joints[i]->position, want[i], "pinned");
  // The skin of the arm follows: its bones turned a quarter about y.
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[3] = {kQuarter, 0, 0};  // x toward z
  angles[4] = {0, 0, 0};
  CrMMeshObj* mesh = c_.body;
  int32_t b = 0;
  for (CrMVertex* v : *mesh->VertexList()) {
    if (b == 3) {
      const CrVec3 p = Add(want[1], Turn(angles[3], Sub(PoseCharacterRestVertex(0, 3), PoseCharacter::kRest[1])));
      ExpectNear(v->position, InMesh(mesh, p), "arm skin");
    }
    if (b == 4) {
      const CrVec3 p = Add(want[4], Sub(PoseCharacterRestVertex(0, 4), PoseCharacter::kRest[4]));
      ExpectNear(v->position, InMesh(mesh, p), "hand skin");
    }
    ++b;
  }
}

}  // namespace

namespace {

// A morph target "face" on the body mesh over the vertices of bones 2 and 5, with two
// shapes in the document's list.
struct Face {
  CrMMorph* smile;
  CrMMorph* open;
  CrMVertex* v0;
  CrMVertex* v2;
  CrMVertex* v5;
  CrVec3 b0, b2, b5;
};

Face AddFace(CrMDocObj* doc, CrMMeshObj* mesh) {
  Face f{};
  CrMMorphSet* set = mesh->NewMorphSet();
  set->SetName("face");
  int32_t i = 0;
  for (CrMVertex* v : *mesh->VertexList()) {
    if (i == 0) f.v0 = v;
    if (i == 2) f.v2 = v;
    if (i == 5) f.v5 = v;
    ++i;
  }
  f.b2 = f.v2->position;
  f.b5 = f.v5->position;
  f.b0 = f.v0->position;
  set->AddEntry(0, f.v2, &f.b2);
  set->AddEntry(1, f.v5, &f.b5);
  set->AddEntry(7, f.v0, &f.b0);  // an entry beyond the shapes' vectors adds nothing
  set->SetVectorCount(2);
  const CrVec3 smile[2] = {{0.1, 0, 0}, {0, 0.2, 0}}, open[2] = {{0, 0, 0.3}, {0.4, 0, 0}};
  for (auto [name, vectors, out] : {std::tuple{"smile", smile, &f.smile}, std::tuple{"open", open, &f.open}}) {
    auto* m = new CrMMorph;
    m->SetName("face");
    m->SetShapeName(name);
    m->Resize(2);
    for (int k = 0; k < 2; ++k) m->SetVector(k, &vectors[k]);
    doc->MorphList()->PushFront(m);
    *out = m;
  }
  return f;
}

TEST_F(CrMDocObjPoseTest, MorphKeyAppliesItsWeights) {
  Face f = AddFace(doc_.get(), c_.body);
  c_.group->SetMarked(1);
  CrMAnimMorphKey key;
  key.SetSetName("face");
  ASSERT_TRUE(key.AddItem("smile", 0.5));
  ASSERT_TRUE(key.AddItem("open", 0.25));
  key.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectNear(f.v2->position, {f.b2.x + 0.05, f.b2.y, f.b2.z + 0.075}, "v2");
  ExpectNear(f.v5->position, {f.b5.x + 0.1, f.b5.y + 0.1, f.b5.z}, "v5");
  ExpectNear(f.v0->position, f.b0, "v0");
  EXPECT_EQ(f.smile->GetWeight(), 0.5);
  EXPECT_EQ(f.open->GetWeight(), 0.25);

  // The same key on the posed character: the shape rides on the bones.
  std::array<Angles, PoseCharacter::kBones> angles = {};
  angles[5] = {0, kQuarter, 0};
  ASSERT_EQ(ApplyPose(*doc_, *RestRecord(angles), nullptr, CrPoseGround::kKeepTransforms), 0);
  key.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  const Joints want = ExpectedJoints(angles, {}, {0, 0, 0});
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i) ExpectNear(c_.joints[i]->position, want[i], "still posed");
  // Vertex 5 follows bone 5 (J0 -> J6), turned a quarter about x: y toward z.
  CrMatrix to, from, bTo, bFrom;
  GetObjectDocTransform(*doc_, c_.body, &to, &from);
  GetObjectDocTransform(*doc_, c_.bones, &bTo, &bFrom);
  const CrVec3 morphed = {f.b5.x + 0.1, f.b5.y + 0.1, f.b5.z};
  CrVec3 d, inBones;
  CrTransformPoint(&to, &morphed, &d);
  CrTransformPoint(&bFrom, &d, &inBones);
  ExpectNear(f.v5->position, InMesh(c_.body, Turn(angles[5], inBones)), "posed v5");

  // No items: back to the base shape, weights 0, pose kept.
  CrMAnimMorphKey reset;
  reset.SetSetName("face");
  reset.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(f.smile->GetWeight(), 0.0);
  ExpectPosed(angles, "reset");
}

TEST_F(CrMDocObjPoseTest, MorphKeyShiftsTheTargetsTextureByItsWeight) {
  Face f = AddFace(doc_.get(), c_.body);
  f.smile->SetInt(1);
  f.smile->SetRange(0.4, -0.2);
  c_.group->SetMarked(1);
  CrMMorphSet* set = c_.body->FindMorphSet("face");
  CrMAnimMorphKey key;
  key.SetSetName("face");
  ASSERT_TRUE(key.AddItem("smile", 0.5));
  key.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectNear(f.v2->position, {f.b2.x + 0.05, f.b2.y, f.b2.z}, "moved");
  EXPECT_EQ(f.smile->GetWeight(), 0.5);
  double u = 9, v = 9;
  set->GetRange(&u, &v);
  EXPECT_NEAR(u, 0.2, 1e-12);
  EXPECT_NEAR(v, -0.1, 1e-12);

  // Reset takes the shift back.
  CrMAnimMorphKey reset;
  reset.SetSetName("face");
  reset.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  set->GetRange(&u, &v);
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(v, 0.0);
  ExpectNear(f.v2->position, f.b2, "reset");
}

// A target with a material: the key's shape moves the picture of the material that the
// target's faces show by its weighted shift; the reset shows the target's own again.
TEST_F(CrMDocObjPoseTest, MorphKeyOnATargetWithMaterialShiftsItsPicture) {
  Face f = AddFace(doc_.get(), c_.body);
  f.smile->SetInt(1);
  f.smile->SetRange(0.4, -0.2);
  // The target's three vertices make a face showing a 10 x 10 picture whose pixels name
  // their place.
  CrMShader* textured = c_.body->NewShader();
  ASSERT_NE(textured, nullptr);
  textured->imageWidth = textured->imageHeight = 10;
  textured->pixels = static_cast<uint8_t*>(CrAlloc(10 * 10 * 4));
  ASSERT_NE(textured->pixels, nullptr);
  for (int32_t p = 0; p < 100; ++p) {
    uint8_t* px = textured->pixels + 4 * p;
    px[0] = static_cast<uint8_t>(p % 10);
    px[1] = static_cast<uint8_t>(p / 10);
    px[2] = 0;
    px[3] = 255;
  }
  ASSERT_NE(c_.body->NewFaceFromVertices(f.v0, f.v2, f.v5, textured), nullptr);
  CrMMorphSet* set = c_.body->FindMorphSet("face");
  set->SetShader(textured);
  c_.body->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<uint8_t> own(textured->pixels, textured->pixels + 400);
  auto shown = [&]() { return c_.body->FaceList()->First()->GetShader(); };

  c_.group->SetMarked(1);
  CrMAnimMorphKey key;
  key.SetSetName("face");
  ASSERT_TRUE(key.AddItem("smile", 0.5));
  key.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectNear(f.v2->position, {f.b2.x + 0.05, f.b2.y, f.b2.z}, "moved");
  EXPECT_EQ(f.smile->GetWeight(), 0.5);
  // Half of (0.4, -0.2) of 10 pixels: 2 columns right, 1 row down; the border keeps its
  // pixels.
  const CrMShader* now = shown();
  ASSERT_TRUE(now->pixels);
  for (int32_t row = 0; row < 10; ++row)
    for (int32_t x = 0; x < 10; ++x) {
      const bool moved = x >= 2 && row <= 8;
      const uint8_t* px = now->pixels + 4 * (row * 10 + x);
      EXPECT_EQ(px[0], moved ? x - 2 : x) << x << ", " << row;
      EXPECT_EQ(px[1], moved ? row + 1 : row) << x << ", " << row;
    }
  // The coordinates stay where they were: the applied shift belongs to targets without
  // material.
  double u = 9, v = 9;
  set->GetRange(&u, &v);
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(v, 0.0);

  CrMAnimMorphKey reset;
  reset.SetSetName("face");
  reset.Apply(doc_->AnimHost(), nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectNear(f.v2->position, f.b2, "reset");
  EXPECT_EQ(std::vector<uint8_t>(shown()->pixels, shown()->pixels + 400), own);
  for (CrMFace* face : *c_.body->FaceList()) EXPECT_EQ(face->GetShader(), shown());
}

}  // namespace

namespace {

// A joint-pair pin between the hand's end J5 and the head's top J3, both within reach:
// each is dragged to the common midpoint plus or minus half the offset, the arm and the
// neck turning about J1 (three bones meet there, so only the bone above moves).
TEST_F(CrMDocObjPoseTest, PairPinMovesBothJointsAboutTheirMidpoint) {
  auto pose = RestRecord(kRestAngles);
  ASSERT_EQ(pose->GetPin().AddEntry(-1, 5, 3), 0);
  const double s = std::sqrt(0.5);
  const double offset[3] = {1, -1, 2 * s};  // document units; the character is not scaled
  pose->GetPin().SetEntry(0, -1, 5, 3, offset, 1.0);
  EXPECT_EQ(ApplyPose(*doc_, *pose, nullptr, CrPoseGround::kKeepTransforms), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  Joints want = PoseCharacter::kRest;
  want[4] = {0.5, 1.5, s};
  want[5] = {1.5, 1.5, s};
  want[2] = {0.5, 1.5, -s};
  want[3] = {0.5, 2.5, -s};
  for (int32_t i = 0; i < PoseCharacter::kJoints; ++i)
    ExpectNear(c_.joints[i]->position, want[i], "pair joint " + std::to_string(i));
  // The object keeps the record's pin.
  EXPECT_EQ(c_.bones->PinList().Count(), 1);
}

}  // namespace

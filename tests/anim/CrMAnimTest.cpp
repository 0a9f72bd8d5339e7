// The document's animation list: its record, the damaged records it refuses, and the
// operations that find, delete, play and make animations.
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/anim/AnimTestSupport.h"

namespace {

class CrMAnimListTest : public AnimTest {
 protected:
  CrMAnim* NewAnim(std::initializer_list<CrMObject*> objects) {
    CrMAnim* anim = new CrMAnim;
    EXPECT_TRUE(list_.Append(anim));
    for (CrMObject* o : objects) EXPECT_TRUE(anim->AddObject(o));
    return anim;
  }
  CrMAnimTrack* NewTrack(CrMAnim* anim, int32_t id, int32_t kind, const char* name) {
    CrMAnimTrack* track = new CrMAnimTrack;
    EXPECT_TRUE(anim->AddTrack(track));
    track->Set(id, kind, name);
    return track;
  }

  // An animation of two objects with a view, a pose and a morph track, and an animation
  // without objects or tracks.
  void BuildFullList() {
    CrMAnim* anim = NewAnim({a_, rig_});
    CrMAnimTrack* view = NewTrack(anim, 0, kCrTrackView, "view");
    ASSERT_TRUE(view->InsertKey(0, ViewKey(0.1, kCrProjectionWide, 40, 2.0)));
    ASSERT_TRUE(view->InsertKey(24, ViewKey(0.7, kCrProjectionOrtho, 60, 5.5)));
    view->KeyAt(1)->SetKind(kCrInterpFlat);

    CrMAnimTrack* pose = NewTrack(anim, 1, kCrTrackPose, "");
    for (int32_t f : {0, 12, 30}) {
      CrMAnimKey* key = pose->NewKey();
      ASSERT_NE(key, nullptr);
      FillPose(static_cast<CrMAnimPoseKey*>(key)->GetPose(), f * 0.5);
      key->SetKind(f == 12 ? kCrInterpLinear : kCrInterpSmooth);
      ASSERT_TRUE(pose->InsertKey(f, key));
    }

    CrMAnimTrack* morph = NewTrack(anim, 2, kCrTrackMorph, "smile");
    for (int32_t f : {6, 18}) {
      auto* key = static_cast<CrMAnimMorphKey*>(morph->NewKey());
      key->SetSetName("smile");
      ASSERT_TRUE(key->AddItem("open", f / 20.0));
      ASSERT_TRUE(key->AddItem("wide", -0.25));
      ASSERT_TRUE(morph->InsertKey(f, key));
    }
    NewAnim({});
    doc_->SetAnimIndex(0);
    doc_->SetAnimValue(12);
    doc_->SetAnimValueC(24);
    list_.SetSecondSetting(90);
  }

  void ExpectEmptyAndUntouched(const char* what) {
    EXPECT_EQ(list_.Count(), 0) << what;
    EXPECT_EQ(doc_->GetAnimIndex(), -1) << what;
    EXPECT_EQ(doc_->GetAnimValue(), 0) << what;
    EXPECT_EQ(doc_->GetAnimValueC(), 15) << what;
    EXPECT_EQ(list_.GetSecondSetting(), 100) << what;
  }

  CrMAnimList list_;
};

// Where the fields of the hand-built record lie, for the damaged variants.
struct GoldenOffsets {
  size_t animCount, objectCount, objectIndex, trackCount, viewTrackLength, viewKeyCount, viewKeyLength,
      viewBaseExtension, viewDistance, morphItemCount, listExtension;
};

// One animation of children 1 and 2 with a view track of one key and a morph track of one
// key of one item; settings 0, 100, 5, 15. Big-endian integers (version -5).
std::vector<uint8_t> GoldenList(GoldenOffsets* at) {
  RecordBytes b;
  b.U32(1232);
  at->animCount = b.bytes().size();
  b.U32(1);
  at->objectCount = b.bytes().size();
  b.U32(2);
  at->objectIndex = b.bytes().size();
  b.U32(1).U32(2);
  at->trackCount = b.bytes().size();
  b.U32(2);
  at->viewTrackLength = b.bytes().size();
  b.U32(364).U32(kCrTrackView).U32(0);
  NameField(b, "view");
  at->viewKeyCount = b.bytes().size();
  b.U32(1);
  at->viewKeyLength = b.bytes().size();
  b.U32(88).U32(16).U32(kCrInterpLinear).U32(5);
  at->viewBaseExtension = b.bytes().size();
  b.U32(0).F64(0.1).F64(0.2).F64(0.3).U32(1601).U32(45).F64(1).F64(2).F64(3);
  at->viewDistance = b.bytes().size();
  b.F64(4.5).U32(0).U32(0);
  b.U32(276 + 284 + 264).U32(kCrTrackMorph).U32(1);
  NameField(b, "smile").U32(1);
  b.U32(284 + 264).U32(16).U32(kCrInterpSmooth).U32(7).U32(0);
  NameField(b, "smile");
  at->morphItemCount = b.bytes().size();
  b.U32(1);
  NameField(b, "open").F64(0.75).U32(0).U32(0);
  b.I32(0).I32(100).I32(5).I32(15);
  at->listExtension = b.bytes().size();
  b.U32(0);
  return b.bytes();
}

void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST_F(CrMAnimListTest, PoseAndMorphKeysDeclineWhatTheyCannotApplyYet) {
  // Capturing a pose and applying pose and morph keys need the bone object's pose
  // operations and the document's morph operations: each records the notice.
  rig_->SetMarked(1);
  CrMAnimPoseKey pose;
  pose.Capture(doc_.get(), nullptr, "");
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  const std::function<void()> applies[] = {
      [&] { pose.Apply(doc_.get(), nullptr); },
      [&] {
        CrMAnimMorphKey morph;
        morph.Apply(doc_.get(), nullptr);
      },
  };
  for (const auto& apply : applies) {
    apply();
    EXPECT_EQ(gEngine.errorState, kCrStateNotice);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    CrClearError();
  }
}

}  // namespace

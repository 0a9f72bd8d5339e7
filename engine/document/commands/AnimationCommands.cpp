// Animation commands: the document's entries to its animation list, and the animation
// editor's track and key commands.
#include "engine/document/commands/AnimationCommands.h"

#include "engine/base/CrError.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"

CrMAnimTrack* AddPoseTrack(CrMDocObj& doc, CrMAnim* anim) { return doc.AnimList()->AddPoseTrack(doc.AnimHost(), anim); }

CrMAnimTrack* AddTrack(CrMDocObj& doc, CrMAnim* anim, const char* name) {
  return doc.AnimList()->AddTrack(doc.AnimHost(), anim, name);
}

CrMAnimTrack* AddViewTrack(CrMDocObj& doc, CrMAnim* anim, CrQView* view) {
  return doc.AnimList()->AddViewTrack(doc.AnimHost(), anim, view);
}

int32_t FindAnimationOfObject(const CrMDocObj& doc, const CrMObject* object) {
  return doc.AnimList()->FindAnimationOfObject(object);
}

bool DeleteAnimation(CrMDocObj& doc, int32_t i) { return doc.AnimList()->DeleteAnimation(i); }

int32_t DeleteEmptyAnimations(CrMDocObj& doc) { return doc.AnimList()->DeleteEmptyAnimations(); }

int32_t TrackCount(const CrMDocObj& doc) { return doc.AnimList()->TrackCount(); }

CrMAnimTrack* FindTrackById(const CrMDocObj& doc, int32_t id, int32_t* animIndex) {
  return doc.AnimList()->FindTrackById(id, animIndex);
}

void FlagAnimationObjects(CrMDocObj& doc, int32_t trackId) {
  doc.AnimList()->FlagAnimationObjects(doc.AnimHost(), trackId);
}

int32_t CanAnimateObject(CrMDocObj& doc, CrMObject* object, bool* hasBones, bool* hasMorphs) {
  return doc.AnimList()->CanAnimateObject(doc.AnimHost(), object, hasBones, hasMorphs);
}

int32_t NewAnimationForObject(CrMDocObj& doc, CrMObject* object) {
  // An animation names its objects among the document's children (its record stores
  // their places there), and its keys capture from them as the selected objects.
  if (!object || object->GetParent() != &doc) {
    CrSetNotice(kCrNoticeDeclined);
    return 0;
  }
  return doc.AnimList()->NewAnimationForObject(doc.AnimHost(), object);
}

bool EnsureAnimation(CrMDocObj& doc, CrQView* view, int32_t index) {
  return doc.AnimList()->EnsureAnimation(doc.AnimHost(), view, index);
}

bool AnimateSelection(CrMDocObj& doc, CrQView* view, int32_t index) {
  return doc.AnimList()->AnimateSelection(doc.AnimHost(), view, index);
}

int32_t RemoveLastAnimation(CrMDocObj& doc) { return doc.AnimList()->RemoveLastAnimation(doc.AnimHost()); }

void RenumberTracks(CrMDocObj& doc, int32_t n) { doc.AnimList()->RenumberTracks(n); }

void PlayFrame(CrMDocObj& doc, int32_t frame, CrQView* view) { doc.AnimList()->PlayFrame(doc.AnimHost(), frame, view); }

void CompactTrackIds(CrMDocObj& doc, int32_t n) { doc.AnimList()->CompactTrackIds(n); }

bool MoveTrack(CrMDocObj& doc, int32_t trackId, int32_t* position) {
  return doc.AnimList()->MoveTrack(trackId, position);
}

void SetAnimLengthField(CrMDocObj& doc, int32_t value) { doc.AnimList()->SetSecondSetting(value); }

int32_t GetAnimLengthField(const CrMDocObj& doc) { return doc.AnimList()->GetSecondSetting(); }

// ---- the animation editor's track commands ----

// The editor's command is the player's pass: both evaluate every track in id order and
// apply what they get.
void ApplyTracksAtFrame(CrMDocObj& doc, int32_t frame, CrQView* view) { PlayFrame(doc, frame, view); }

namespace {

CrMAnimKey* KeyAt(const CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t* index) {
  const CrMAnimTrack* track = FindTrackById(doc, trackId, nullptr);
  return track ? track->FindKey(frame, index) : nullptr;
}

}  // namespace

namespace {

// Some mesh under the selected objects is a bone object; false also on failure (recorded).
bool SelectionHoldsBoneObject(CrMDocObj& doc) {
  CrMObjectArray selected;
  CollectSelectedObjects(doc, &selected);
  if (CrFailed()) return false;
  for (CrMObject* object : selected) {
    CrMMeshArray meshes;
    doc.CollectMeshObjects(object, &meshes);
    if (CrFailed()) return false;
    for (CrMMeshObj* mesh : meshes)
      if (mesh->IsBoneObject()) return true;
  }
  return false;
}

}  // namespace

void AddTrackKey(CrMDocObj& doc, int32_t trackId, int32_t frame, CrQView* view) {
  CrMAnimTrack* track = FindTrackById(doc, trackId, nullptr);
  // Frames run from 0; the one below is the evaluation's "no frame".
  if (!track || frame < 0 || (track->GetKind() == kCrTrackView && !view)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMAnimKey* key = track->NewKey();
  if (!key) {
    CrSetNoMemory();
    return;
  }
  // A key captures from the selected objects: those the track plays on. A pose key
  // needs a skeleton among them, which a track read from a file need not have.
  FlagAnimationObjects(doc, trackId);
  if (track->GetKind() == kCrTrackPose && !SelectionHoldsBoneObject(doc)) {
    SetAllSelected(doc, 0);
    delete key;
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return;
  }
  key->Capture(doc.AnimHost(), view, track->Name());
  SetAllSelected(doc, 0);
  if (CrErrorSet()) {
    delete key;
    return;
  }
  CrMAnimKey* replaced = track->TakeKey(frame);
  if (!track->InsertKey(frame, key)) {
    delete key;
    // Back where it was: the array has just given up that slot.
    if (replaced) track->InsertKey(frame, replaced);
    return;
  }
  delete replaced;
}

void MoveTrackKey(CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t toFrame) {
  CrMAnimTrack* track = FindTrackById(doc, trackId, nullptr);
  if (!track || toFrame < 0 || !track->FindKey(frame, nullptr) ||
      (toFrame != frame && track->FindKey(toFrame, nullptr))) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMAnimKey* key = track->TakeKey(frame);
  // The slot the key left is free again, so that neither insertion can fail.
  if (!track->InsertKey(toFrame, key)) track->InsertKey(frame, key);
}

int32_t FindTrackKey(const CrMDocObj& doc, int32_t trackId, int32_t frame) {
  int32_t index = -1;
  return KeyAt(doc, trackId, frame, &index) ? index : -1;
}

void DeleteTrackKey(CrMDocObj& doc, int32_t trackId, int32_t frame) {
  if (CrMAnimTrack* track = FindTrackById(doc, trackId, nullptr)) track->DeleteKey(frame);
}

int32_t GetTrackKeyFlag(const CrMDocObj& doc, int32_t trackId, int32_t frame) {
  const CrMAnimKey* key = KeyAt(doc, trackId, frame, nullptr);
  return key ? key->GetFlag() : -1;
}

void SetTrackKeyFlag(CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t value) {
  if (CrMAnimKey* key = KeyAt(doc, trackId, frame, nullptr)) key->SetFlag(value);
}

int32_t GetTrackKeyInterpolation(const CrMDocObj& doc, int32_t trackId, int32_t frame) {
  const CrMAnimKey* key = KeyAt(doc, trackId, frame, nullptr);
  return key ? key->GetKind() : -1;
}

void SetTrackKeyInterpolation(CrMDocObj& doc, int32_t trackId, int32_t frame, CrMAnimInterpolation kind) {
  if (CrMAnimKey* key = KeyAt(doc, trackId, frame, nullptr)) key->SetKind(kind);
}

int32_t FindPreviousTrackKey(const CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t* keyFrame) {
  const CrMAnimTrack* track = FindTrackById(doc, trackId, nullptr);
  if (!track) return -1;
  // The keys lie in increasing frame order: the last one before frame is the nearest.
  int32_t found = -1;
  for (int32_t i = 0; i < track->KeyCount() && track->KeyAt(i)->GetFrame() < frame; ++i) found = i;
  if (found >= 0) *keyFrame = track->KeyAt(found)->GetFrame();
  return found;
}

int32_t FindNextTrackKey(const CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t* keyFrame) {
  const CrMAnimTrack* track = FindTrackById(doc, trackId, nullptr);
  if (!track) return -1;
  for (int32_t i = 0; i < track->KeyCount(); ++i) {
    if (track->KeyAt(i)->GetFrame() <= frame) continue;
    *keyFrame = track->KeyAt(i)->GetFrame();
    return i;
  }
  return -1;
}

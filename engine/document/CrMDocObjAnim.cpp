// The document's animation operations. The document's animation list holds the
// animations and does the work; these are the document's own entries to it.
#include "engine/anim/CrMAnim.h"
#include "engine/document/CrMDocObj.h"

int64_t CrMDocObj::ReadAnimations(CrQFile* file, int64_t room) { return anims_.Read(file, AnimHost(), room); }

void CrMDocObj::WriteAnimations(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const {
  anims_.Write(file, AnimHost(), sizeOut, lengthWord);
}

CrMAnimTrack* CrMDocObj::AddPoseTrack(CrMAnim* anim) { return anims_.AddPoseTrack(AnimHost(), anim); }

CrMAnimTrack* CrMDocObj::AddTrack(CrMAnim* anim, const char* name) { return anims_.AddTrack(AnimHost(), anim, name); }

CrMAnimTrack* CrMDocObj::AddViewTrack(CrMAnim* anim, CrQView* view) {
  return anims_.AddViewTrack(AnimHost(), anim, view);
}

int32_t CrMDocObj::FindAnimationOfObject(const CrMObject* object) const { return anims_.FindAnimationOfObject(object); }

bool CrMDocObj::DeleteAnimation(int32_t i) { return anims_.DeleteAnimation(i); }

int32_t CrMDocObj::DeleteEmptyAnimations() { return anims_.DeleteEmptyAnimations(); }

int32_t CrMDocObj::TrackCount() const { return anims_.TrackCount(); }

void CrMDocObj::DropMissingAnimObjects() { anims_.DropMissingObjects(AnimHost()); }

CrMAnimTrack* CrMDocObj::FindTrackById(int32_t id, int32_t* animIndex) const {
  return anims_.FindTrackById(id, animIndex);
}

void CrMDocObj::FlagAnimationObjects(int32_t trackId) { anims_.FlagAnimationObjects(AnimHost(), trackId); }

int32_t CrMDocObj::CanAnimateObject(CrMObject* object, bool* hasBones, bool* hasMorphs) {
  return anims_.CanAnimateObject(AnimHost(), object, hasBones, hasMorphs);
}

int32_t CrMDocObj::NewAnimationForObject(CrMObject* object) { return anims_.NewAnimationForObject(AnimHost(), object); }

bool CrMDocObj::EnsureAnimation(CrQView* view, int32_t index) {
  return anims_.EnsureAnimation(AnimHost(), view, index);
}

bool CrMDocObj::AnimateSelection(CrQView* view, int32_t index) {
  return anims_.AnimateSelection(AnimHost(), view, index);
}

int32_t CrMDocObj::RemoveLastAnimation() { return anims_.RemoveLastAnimation(AnimHost()); }

void CrMDocObj::RenumberTracks(int32_t n) { anims_.RenumberTracks(n); }

void CrMDocObj::PlayFrame(int32_t frame, CrQView* view) { anims_.PlayFrame(AnimHost(), frame, view); }

// ---- the animation editor's track commands ----

// The editor's command is the player's pass: both evaluate every track in id order and
// apply what they get.
void CrMDocObj::ApplyTracksAtFrame(int32_t frame, CrQView* view) { PlayFrame(frame, view); }

void CrMDocObj::CompactTrackIds(int32_t n) { anims_.CompactTrackIds(n); }

bool CrMDocObj::MoveTrack(int32_t trackId, int32_t* position) { return anims_.MoveTrack(trackId, position); }

namespace {

CrMAnimKey* KeyAt(const CrMDocObj& document, int32_t trackId, int32_t frame, int32_t* index) {
  const CrMAnimTrack* track = document.FindTrackById(trackId, nullptr);
  return track ? track->FindKey(frame, index) : nullptr;
}

}  // namespace

int32_t CrMDocObj::FindTrackKey(int32_t trackId, int32_t frame) const {
  int32_t index = -1;
  return KeyAt(*this, trackId, frame, &index) ? index : -1;
}

void CrMDocObj::DeleteTrackKey(int32_t trackId, int32_t frame) {
  if (CrMAnimTrack* track = FindTrackById(trackId, nullptr)) track->DeleteKey(frame);
}

int32_t CrMDocObj::GetTrackKeyFlag(int32_t trackId, int32_t frame) const {
  const CrMAnimKey* key = KeyAt(*this, trackId, frame, nullptr);
  return key ? key->GetFlag() : -1;
}

void CrMDocObj::SetTrackKeyFlag(int32_t trackId, int32_t frame, int32_t value) {
  if (CrMAnimKey* key = KeyAt(*this, trackId, frame, nullptr)) key->SetFlag(value);
}

int32_t CrMDocObj::GetTrackKeyInterpolation(int32_t trackId, int32_t frame) const {
  const CrMAnimKey* key = KeyAt(*this, trackId, frame, nullptr);
  return key ? key->GetKind() : -1;
}

void CrMDocObj::SetTrackKeyInterpolation(int32_t trackId, int32_t frame, int32_t kind) {
  if (CrMAnimKey* key = KeyAt(*this, trackId, frame, nullptr)) key->SetKind(kind);
}

int32_t CrMDocObj::FindPreviousTrackKey(int32_t trackId, int32_t frame, int32_t* keyFrame) const {
  const CrMAnimTrack* track = FindTrackById(trackId, nullptr);
  if (!track) return -1;
  // The keys lie in increasing frame order: the last one before frame is the nearest.
  int32_t found = -1;
  for (int32_t i = 0; i < track->KeyCount() && track->KeyAt(i)->GetFrame() < frame; ++i) found = i;
  if (found >= 0) *keyFrame = track->KeyAt(found)->GetFrame();
  return found;
}

int32_t CrMDocObj::FindNextTrackKey(int32_t trackId, int32_t frame, int32_t* keyFrame) const {
  const CrMAnimTrack* track = FindTrackById(trackId, nullptr);
  if (!track) return -1;
  for (int32_t i = 0; i < track->KeyCount(); ++i) {
    if (track->KeyAt(i)->GetFrame() <= frame) continue;
    *keyFrame = track->KeyAt(i)->GetFrame();
    return i;
  }
  return -1;
}

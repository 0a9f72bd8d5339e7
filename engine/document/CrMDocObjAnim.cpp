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

// The document's animation operations: finding, deleting and renumbering, playing a
// frame, and making animations and tracks for the modelling tool.
#include <algorithm>

#include "engine/anim/CrMAnim.h"
#include "engine/anim/CrMAnimHost.h"
#include "engine/base/CrError.h"
#include "engine/base/CrOSUtils.h"
#include "engine/model/CrMMeshObj.h"

// ---- queries and housekeeping ----

int32_t CrMAnimList::TrackCount() const {
  int32_t n = 0;
  for (const CrMAnim* anim : anims_) n += anim->Tracks().Count();
  return n;
}

// Walks every animation in order, so there is no id index to keep in step when tracks come and go.
// A miss writes -1 to animIndex.
CrMAnimTrack* CrMAnimList::FindTrackById(int32_t id, int32_t* animIndex) const {
  for (int32_t a = 0; a < anims_.Count(); ++a) {
    for (CrMAnimTrack* track : anims_[a]->Tracks()) {
      if (track->GetId() != id) continue;
      if (animIndex) *animIndex = a;
      return track;
    }
  }
  if (animIndex) *animIndex = -1;
  return nullptr;
}

// A null object asks for the first animation that has no objects, such as the one EnsureAnimation
// makes.
int32_t CrMAnimList::FindAnimationOfObject(const CrMObject* object) const {
  for (int32_t a = 0; a < anims_.Count(); ++a) {
    const CrMPtrArray<CrMObject>& objects = anims_[a]->Objects();
    if (object ? objects.Contains(object) : objects.IsEmpty()) return a;
  }
  return -1;
}

bool CrMAnimList::DeleteAnimation(int32_t i) {
  if (i < 0 || i >= anims_.Count()) return false;
  // Counted before the delete, because the surviving ids still run up to the old count. With ids 0
  // to 4 and tracks 1 and 2 deleted, 0, 3 and 4 are left, and a search bounded by the new count of
  // 3 would miss the last two.
  const int32_t n = TrackCount();
  delete anims_[i];
  anims_.RemoveAt(i);
  RenumberTracks(n);
  return true;
}

int32_t CrMAnimList::DeleteEmptyAnimations() {
  // Runs backwards because each removal shifts the later animations down. It stops at 1, so the
  // first animation stays even when it has no objects.
  for (int32_t a = anims_.Count() - 1; a >= 1; --a)
    if (anims_[a]->Objects().IsEmpty()) DeleteAnimation(a);
  return anims_.Count();
}

// Closes gaps among the ids below n by pulling the next higher id down, which keeps the tracks'
// order. For ids 0, 3, 4 and n = 5, gap 1 takes 3 and gap 2 takes 4, giving 0, 1, 2. An id of n or
// more is not found here.
void CrMAnimList::RenumberTracks(int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (FindTrackById(i, nullptr)) continue;
    for (int32_t next = i + 1; next < n; ++next) {
      CrMAnimTrack* track = FindTrackById(next, nullptr);
      if (!track) continue;
      track->SetId(i);
      break;
    }
  }
}

// Has no upper bound on the ids it pulls down, unlike RenumberTracks: ids 2, 7, 40 with n = 3
// become 0, 1, 2.
void CrMAnimList::CompactTrackIds(int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (FindTrackById(i, nullptr)) continue;
    // The next id above the gap, not the first track met: the ids keep their order.
    CrMAnimTrack* next = nullptr;
    for (CrMAnim* anim : anims_)
      for (CrMAnimTrack* track : anim->Tracks())
        if (track->GetId() > i && (!next || track->GetId() < next->GetId())) next = track;
    // No id lies above this gap, so none lies above a later one either.
    if (!next) return;
    next->SetId(i);
  }
}

bool CrMAnimList::MoveTrack(int32_t trackId, int32_t* position) {
  CrMAnimTrack* moved = FindTrackById(trackId, nullptr);
  // Past this test there is at least one track, so the clamp below gets a proper range.
  if (!moved) return false;
  // A place beyond either end is that end, so that the ids stay 0 to count - 1.
  const int32_t to = std::clamp(*position, 0, TrackCount() - 1);
  const int32_t from = moved->GetId();
  for (CrMAnim* anim : anims_) {
    for (CrMAnimTrack* track : anim->Tracks()) {
      if (track == moved) continue;
      const int32_t id = track->GetId();
      // The tracks between the two places shift by one towards the place left empty. Moving id 1
      // to 3 turns 2 into 1 and 3 into 2, and the moved track then takes 3.
      if (to < from && id >= to && id < from) track->SetId(id + 1);
      if (to > from && id > from && id <= to) track->SetId(id - 1);
    }
  }
  moved->SetId(to);
  *position = to;
  return true;
}

// An animation that loses its last object stays in the list; DeleteEmptyAnimations is the step
// that removes such animations.
void CrMAnimList::DropMissingObjects(const CrMAnimHost* document) {
  for (CrMAnim* anim : anims_) {
    CrMPtrArray<CrMObject>& objects = anim->Objects();
    for (int32_t i = objects.Count() - 1; i >= 0; --i)
      if (IndexOfChild(document, objects[i]) < 0) objects.RemoveAt(i);
  }
}

// ---- playing ----

void CrMAnimList::FlagAnimationObjects(CrMAnimHost* document, int32_t trackId) {
  // Cleared before the search, so an unknown id leaves nothing selected.
  document->SetAllSelected(0);
  int32_t a = -1;
  if (!FindTrackById(trackId, &a)) return;
  // Only objects that are still children are touched: one that has left the document
  // may be gone.
  for (CrMObject* object : anims_[a]->Objects())
    if (IndexOfChild(document, object) >= 0) object->SetMarked(1);
}

void CrMAnimList::PlayFrame(CrMAnimHost* document, int32_t frame, CrQView* view) {
  // Tracks play in id order, not in the order of the animations, so MoveTrack and the renumbering
  // decide which is applied last.
  for (int32_t id = 0; id < TrackCount(); ++id) {
    CrMAnimTrack* track = FindTrackById(id, nullptr);
    if (!track) continue;
    FlagAnimationObjects(document, id);
    // A scratch key of the track's own kind: Evaluate blends the frame into it, and the track's
    // stored keys are not the ones applied.
    CrMAnimKey* key = track->NewKey();
    if (!key) {
      CrSetNoMemory();
      break;
    }
    track->Evaluate(frame, key);
    if (!CrFailed()) key->ApplyIfValid(document, view);
    // Deleted before the failure is looked at, so that leaving the loop does not leak it.
    delete key;
    if (CrFailed()) break;
  }
  document->SetAllSelected(0);
}

// ---- making animations ----

CrMAnimTrack* CrMAnimList::AddTrackOfKind(CrMAnimHost* document, CrMAnim* anim, int32_t kind, const char* name,
                                          CrQView* view) {
  // The track class has a noexcept operator new that answers null when memory runs out, so the
  // test below is needed. Until AddTrack succeeds the track belongs to this function.
  CrMAnimTrack* track = new CrMAnimTrack;
  if (!track || !anim->AddTrack(track)) {
    delete track;
    CrSetNoMemory();
    return nullptr;
  }
  // The new track is counted already: its id is the number of tracks before it.
  track->Set(TrackCount() - 1, kind, name);
  CrMAnimKey* key = track->NewKey();
  if (!key) {
    CrSetNoMemory();
    return nullptr;
  }
  key->Capture(document, view, track->Name());
  // InsertKey takes the key over only when it answers true; on a refusal it is still ours to
  // delete.
  if (CrFailed() || !track->InsertKey(document->GetAnimValue(), key)) {
    delete key;
    return nullptr;
  }
  return track;
}

CrMAnimTrack* CrMAnimList::AddPoseTrack(CrMAnimHost* document, CrMAnim* anim) {
  char name[256];
  CrLoadStringResource(name, sizeof name, kPoseTrackNameId);
  return AddTrackOfKind(document, anim, kCrTrackPose, name, nullptr);
}

CrMAnimTrack* CrMAnimList::AddTrack(CrMAnimHost* document, CrMAnim* anim, const char* name) {
  return AddTrackOfKind(document, anim, kCrTrackMorph, name, nullptr);
}

CrMAnimTrack* CrMAnimList::AddViewTrack(CrMAnimHost* document, CrMAnim* anim, CrQView* view) {
  char name[256];
  CrLoadStringResource(name, sizeof name, kViewTrackNameId);
  return AddTrackOfKind(document, anim, kCrTrackView, name, view);
}

int32_t CrMAnimList::CanAnimateObject(CrMAnimHost* document, CrMObject* object, bool* hasBones, bool* hasMorphs) {
  *hasBones = false;
  *hasMorphs = false;
  // An object already in an animation is refused before its meshes are collected, and both flags
  // stay false.
  if (FindAnimationOfObject(object) >= 0) return 0;
  CrMMeshArray meshes;
  document->CollectMeshObjects(object, &meshes);
  if (CrFailed()) return 0;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject()) *hasBones = true;
    if (mesh->HasMorphs()) *hasMorphs = true;
  }
  return *hasBones || *hasMorphs ? 1 : 0;
}

int32_t CrMAnimList::NewAnimationForObject(CrMAnimHost* document, CrMObject* object) {
  bool hasBones = false, hasMorphs = false;
  if (!CanAnimateObject(document, object, &hasBones, &hasMorphs)) return 0;
  CrMAnim* anim = new CrMAnim;
  if (!anim || !Append(anim)) {
    delete anim;
    CrSetNoMemory();
    return 0;
  }
  // The list holds the animation from Append on, so a failure from here must not delete it
  // directly.
  if (!anim->AddObject(object)) {
    CrSetNoMemory();
    return 0;
  }
  // Capturing reads the selected objects: the new animation's object alone.
  document->SetAllSelected(0);
  object->SetMarked(1);
  // The pose track is made before the morph tracks and so gets the lowest id of the new animation.
  if (hasBones && !AddPoseTrack(document, anim)) return 0;
  if (!hasMorphs) return 1;
  // One morph track per morph target name that a mesh under the object has, in the
  // document's order of the names.
  CrMPtrArray<const char> names;
  document->CollectMorphNames(&names, true, nullptr, nullptr, nullptr);
  if (CrFailed()) return 0;
  CrMMeshArray meshes;
  document->CollectMeshObjects(object, &meshes);
  if (CrFailed()) return 0;
  for (const char* name : names) {
    bool held = false;
    // One mesh with the name is enough, and several meshes sharing it still give a single track.
    for (CrMMeshObj* mesh : meshes) held = held || mesh->FindMorphSet(name) != nullptr;
    if (held && !AddTrack(document, anim, name)) return 0;
  }
  return 1;
}

bool CrMAnimList::EnsureAnimation(CrMAnimHost* document, CrQView* view, int32_t index) {
  // A negative index stands for a document without an animation. The first one made holds a view
  // track and no objects; when an index is already set, only the index changes.
  if (document->GetAnimIndex() < 0) {
    CrMAnim* anim = new CrMAnim;
    if (!anim || !Append(anim)) {
      delete anim;
      CrSetNoMemory();
      return false;
    }
    if (!AddViewTrack(document, anim, view)) return false;
  }
  document->SetAnimIndex(index);
  return true;
}

bool CrMAnimList::AnimateSelection(CrMAnimHost* document, CrQView* view, int32_t index) {
  // The selection is taken first: putting the scene to frame 0 selects each track's
  // objects in turn and deselects everything at the end.
  CrMObjectArray selected;
  document->CollectSelectedObjects(&selected);
  if (CrFailed()) return false;
  document->SetDisplayCacheFlags(0, 0, 0);
  PlayFrame(document, 0, view);
  if (CrFailed()) return false;
  // Without an animation an empty selection is accepted, since the view animation is made anyway.
  // Later calls need at least one object to add.
  if (document->GetAnimIndex() < 0) {
    if (!EnsureAnimation(document, view, index)) return false;
  } else if (selected.IsEmpty()) {
    return false;
  }
  // The whole selection is checked before an animation is made for any of it, so one unsuitable
  // object does not leave the others half done.
  for (CrMObject* object : selected) {
    bool hasBones = false, hasMorphs = false;
    if (!CanAnimateObject(document, object, &hasBones, &hasMorphs)) return false;
  }
  for (CrMObject* object : selected)
    if (!NewAnimationForObject(document, object)) return false;
  document->SetAllSelected(0);
  return true;
}

int32_t CrMAnimList::RemoveLastAnimation(CrMAnimHost* document) {
  document->SetDisplayCacheFlags(0, 0, 0);
  DeleteEmptyAnimations();
  // Goes on only when a single animation is left: with another that still has objects the count is
  // 2, and 0 is returned after the empty ones have gone.
  if (anims_.Count() != 1) return 0;
  DeleteAnimation(0);
  document->SetAnimIndex(-1);
  return 1;
}

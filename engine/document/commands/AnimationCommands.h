#pragma once
// Animation commands: the document's entries to its animation list (engine/anim), which
// holds the animations and does the work, handing it the document as the list sees it
// (CrMDocObj::AnimHost), and the animation editor's track and key commands, where a
// track is named by its id, the place it plays in (FindTrackById). The list itself and
// its record are the document's (CrMDocObj::AnimList, ReadAnimations, WriteAnimations).
#include <cstdint>

#include "engine/anim/CrMAnim.h"
#include "engine/document/CrMDocObj.h"

class CrMObject;
class CrQView;

// ---- the list's operations (CrMAnimList says what each does) ----

CrMAnimTrack* AddPoseTrack(CrMDocObj& doc, CrMAnim* anim);
CrMAnimTrack* AddTrack(CrMDocObj& doc, CrMAnim* anim, const char* name);
CrMAnimTrack* AddViewTrack(CrMDocObj& doc, CrMAnim* anim, CrQView* view);
int32_t FindAnimationOfObject(const CrMDocObj& doc, const CrMObject* object);
bool DeleteAnimation(CrMDocObj& doc, int32_t i);
int32_t DeleteEmptyAnimations(CrMDocObj& doc);
int32_t TrackCount(const CrMDocObj& doc);
CrMAnimTrack* FindTrackById(const CrMDocObj& doc, int32_t id, int32_t* animIndex);
void FlagAnimationObjects(CrMDocObj& doc, int32_t trackId);
int32_t CanAnimateObject(CrMDocObj& doc, CrMObject* object, bool* hasBones, bool* hasMorphs);
// Declined for an object that is not a child of the document.
int32_t NewAnimationForObject(CrMDocObj& doc, CrMObject* object);
bool EnsureAnimation(CrMDocObj& doc, CrQView* view, int32_t index);
bool AnimateSelection(CrMDocObj& doc, CrQView* view, int32_t index);
int32_t RemoveLastAnimation(CrMDocObj& doc);
void RenumberTracks(CrMDocObj& doc, int32_t n);
void PlayFrame(CrMDocObj& doc, int32_t frame, CrQView* view);
// CrMAnimList::CompactTrackIds and CrMAnimList::MoveTrack.
void CompactTrackIds(CrMDocObj& doc, int32_t n);
bool MoveTrack(CrMDocObj& doc, int32_t trackId, int32_t* position);
// The animation setting that a new document holds as 100 (the list's second setting).
void SetAnimLengthField(CrMDocObj& doc, int32_t value);
int32_t GetAnimLengthField(const CrMDocObj& doc);

// ---- the animation editor's track commands ----

// Every track evaluated at frame and applied as PlayFrame does: its animation's objects
// selected, a fresh key of its kind filled and applied (a view key to view, when one is
// given), the key deleted whether or not that went well; stops at the first failure and
// leaves nothing selected.
void ApplyTracksAtFrame(CrMDocObj& doc, int32_t frame, CrQView* view);
// A key of the track captured from the scene as it stands (the objects of the track's
// animation selected for it, as playing selects them; a view key from view) and put at
// frame, in place of the key there when there is one; nothing stays selected. Declined
// without that track, for a negative frame, for a view track without a view, and for a
// pose track whose objects hold no skeleton.
void AddTrackKey(CrMDocObj& doc, int32_t trackId, int32_t frame, CrQView* view);
// The key at frame moves to toFrame with its values and interpolation kind. Declined
// without that track or key, for a negative toFrame, or when toFrame holds another key.
void MoveTrackKey(CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t toFrame);
// The index of the key at frame in the track; -1 without that track or key.
int32_t FindTrackKey(const CrMDocObj& doc, int32_t trackId, int32_t frame);
// Deletes the key at frame; nothing without that track or key.
void DeleteTrackKey(CrMDocObj& doc, int32_t trackId, int32_t frame);
// The flag (CrMAnimKey::GetFlag) and the interpolation kind of the key at frame, -1
// without that track or key; the setters do nothing then.
int32_t GetTrackKeyFlag(const CrMDocObj& doc, int32_t trackId, int32_t frame);
void SetTrackKeyFlag(CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t value);
int32_t GetTrackKeyInterpolation(const CrMDocObj& doc, int32_t trackId, int32_t frame);
void SetTrackKeyInterpolation(CrMDocObj& doc, int32_t trackId, int32_t frame, CrMAnimInterpolation kind);
// The index of the nearest key before (after) frame, with its frame in *keyFrame; -1,
// *keyFrame untouched, without that track or such a key.
int32_t FindPreviousTrackKey(const CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t* keyFrame);
int32_t FindNextTrackKey(const CrMDocObj& doc, int32_t trackId, int32_t frame, int32_t* keyFrame);

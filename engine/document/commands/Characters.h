#pragma once
// Characters: a character is a group among the document's children that holds a bone
// object among its own children, in a shown and enabled part. This file finds them (by
// selection and by their bone object's bound flag), answers the menus' questions about
// them, makes a character from the selected objects and turns characters' skeletons back
// into plain meshes, and draws the skeletons over the picture.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

class CrMBoneObj;
class CrMGroupObj;
class CrMObject;
class CrQView;

// Which characters CollectBoneObjects keeps, by their bone object's flag (bound or not);
// kAllEvenUnselected also takes every character when none is selected and there are
// several.
enum class BoneFlagFilter : int32_t { kAll = 0, kFlagSet = 1, kFlagClear = 2, kAllEvenUnselected = 3 };

// How MakeBoneObjectFromSelection lays out the new skeleton's bones.
enum class JointOrientation : int32_t {
  kAsDrawn = 0,    // the bones run as their lines were drawn
  kFromRoots = 1,  // each connected set of joints gets a root and its bones run away from it
};

// The selected characters, or, when none is selected, every character of the document
// as long as there is exactly one (or all of them, kAllEvenUnselected), kept by filter.
// Groups are appended to out (emptied first, may be null); answers the count.
int32_t CollectBoneObjects(CrMDocObj& doc, BoneFlagFilter filter, CrMObjectArray* out);
// The first bone object among the group's direct children; null when none.
CrMBoneObj* FindOwnerBoneObj(CrMObject* group);

// The questions below stop at the first step that leaves the error state set and answer
// false then, leaving it for the caller.
//
// Some bone object among the meshes of the selected objects (kAllEvenUnselected: of the
// whole document) whose bound flag passes filter; any other filter value finds none.
bool HasBoneObject(CrMDocObj& doc, BoneFlagFilter filter);
// Some mesh with selected elements is a bone object (onlyUnbound: one not bound); or,
// without onlyUnbound, lies below a group that holds a bone object.
bool SelectionTouchesBoneObject(CrMDocObj& doc, bool onlyUnbound);
// Some bound character is collected; withSelectionOnly: some mesh with selected
// elements is a bound bone object.
bool HasBoundBoneObject(CrMDocObj& doc, bool withSelectionOnly);
// Some collected bound character's bone object has morph targets.
bool AnyBoneObjectWithMorphs(CrMDocObj& doc);

// Makes the selected objects a character: at least two marked objects, the mirror flag
// clear, and none of them a bone object or holding one. The one marked last becomes the
// skeleton (a bone object in its place, GroupSelected with the bone flag), the others
// its body. With kFromRoots each connected set of joints first gets a root and its
// bones run away from it; then the binding is made, the configuration taken as the
// rest (blend distances 0.3 x each bone's length) and the body bound to the bones; the
// bound flag stays clear. Answers the new group, or null: nothing changed for a
// selection that does not qualify, the failure recorded otherwise (a skeleton with
// morph targets: kCrErrMorphsInBone).
CrMGroupObj* MakeBoneObjectFromSelection(CrMDocObj& doc, JointOrientation orientation);
// Every collected character's skeleton becomes a plain mesh of the document, placed
// where it stood; the bone object goes to the removed list and nothing stays selected.
// The step is left open for the caller's commit, so that undo brings the skeleton back.
// A collection that finds no character does nothing.
void ConvertBoneObjectsToMeshes(CrMDocObj& doc);

// Draws the skeletons of the shown characters whose bones are on over the picture,
// also mirrored when the document draws its mirrored half (CrMBoneObj::AppendMarkSegments).
void DrawSkeletons(CrMDocObj& doc, CrQView* view);

#pragma once
// Morph commands: the document's morphs (a morph names a morph target, a shape of it and
// the weight it was last put on with) found and listed, the order indices of the morph
// target names kept on the meshes, and shapes put on or reset over the meshes of a
// scope, with the characters holding those meshes put at rest around the change and
// posed again; morph targets made from the selection, shapes captured, renamed, moved
// and deleted, morph target names ordered, checked and deleted, and morphs copied to and
// pasted from the copy buffer. The morph list itself and its record are the document's
// (CrMDocObj::MorphList, ReadMorphList, WriteMorphList).
//
// A morph target name is shared by every mesh that has a target of that name (hidden
// parts too); the commands that make, rename, order or delete one act on all of them.
// Names are 1 to 255 bytes. A name that is empty or longer, a morph target or shape that
// does not exist, or a value that is not a finite number, is declined (the declined
// notice) and nothing changes. Only putting shapes on and resetting change the meshes'
// vertices, materials and texture coordinates, inside the meshes' edit steps, so that
// the document's undo takes them back; the other commands change the lists of morph
// targets and morphs, which no edit step records.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

class CrMBoneObj;

// The morph commands' own failures.
constexpr int32_t kCrErrNoMeshSelected = 21;      // a morph target made with no mesh holding a selection
constexpr int32_t kCrErrNameInUse = 22;           // a morph target or shape named with a name in use
constexpr int32_t kCrErrBoneObjectSelected = 23;  // a morph target made on a skeleton

// What SelectMorphSet selects of the meshes that have the morph target.
enum class MorphSelection : int32_t { kVertices = 0, kObjects = 1 };

// What PasteMorphs answers.
enum class MorphPaste : int32_t {
  kPasted = 0,       // every held morph pasted (or the held list was empty)
  kNothingHeld = 1,  // the copy buffer holds no morph list
  kSomeSkipped = 2,  // morphs the document has already (both names) were skipped, each with a beep
};

// The first morph with both names, else null.
CrMMorph* FindMorph(const CrMDocObj& doc, const char* setName, const char* shapeName);
int32_t MorphCount(const CrMDocObj& doc);
// The morph target names of every mesh, in object and list order; ordered: only the
// first name of each order index, by index. Each morph's set name, shape name and weight
// go to the three further arrays when all are given. No memory: recorded.
void CollectMorphNames(CrMDocObj& doc, CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                       CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights);
// The shape names of the morphs of that morph target, in list order. No memory:
// recorded.
void CollectShapeNames(const CrMDocObj& doc, const char* setName, CrMPtrArray<const char>* names);

// The order index on the first mesh with that morph target; -2 when none or on failure.
int32_t GetMorphIndex(CrMDocObj& doc, const char* name);
void SetMorphIndex(CrMDocObj& doc, const char* name, int32_t index);
// The largest order index over all morph target names; -1 when none or on failure.
int32_t MaxMorphIndex(CrMDocObj& doc);
// Every morph target name without an index gets the next free one, in collection order.
void AssignMorphIndices(CrMDocObj& doc);
// When no morph target name keeps an order index, all are numbered afresh
// (AssignMorphIndices): opening a work numbers one so, and a work saved so reads back as
// it was written.
void NumberMorphNamesIfNoneHasOrder(CrMDocObj& doc);
// The same for copies not yet in the document, allocating nothing: meshes holds the
// document's meshes first (documentMeshes of them), then the copies'. Each copied target
// without an index takes the one its name has, or, for a name new to the document, the
// next free one, shared by the copies' targets of that name. A document whose names have
// no order yet leaves them without, to be numbered when read.
void AssignCopiedMorphIndices(const CrMMeshArray& meshes, int32_t documentMeshes);
// Every morph target of the meshes under the given objects loses its order index (-1);
// when no name of the document keeps one, all are numbered afresh
// (NumberMorphNamesIfNoneHasOrder).
void ResetMorphIndices(CrMDocObj& doc, const CrMObjectArray* objects);

// The meshes of scope that have a morph target named name. *total (when given) the sum
// of their entries.
void ObjectsWithMorph(CrMDocObj& doc, const char* name, CrMorphScope scope, CrMMeshArray* out, int64_t* total);
// The bound bone objects of the characters holding those meshes, each once.
void BoneObjectsOfMorph(CrMDocObj& doc, const char* name, CrMorphScope scope, CrMPtrArray<CrMBoneObj>* out);
// The shapes of the named morph target with their weights, on the meshes of scope:
// the first applied from the base shape, the others added (a first shape of no weight
// still restores the base); characters are put at rest around it and posed again; the
// document's morphs keep the weights.
void ApplyShapes(CrMDocObj& doc, const char* name, const CrMPtrArray<const char>& shapes, const CrMDoubleArray& weights,
                 CrMorphScope scope);
// One morph's shape with its weight on the meshes of scope that have its morph target,
// laid on as layer says: from the base shape, or on top of what stands.
void ApplyShape(CrMDocObj& doc, const CrMMorph* morph, double weight, CrShapeLayer layer, CrMorphScope scope);
// The named morph target back to its base shape on the meshes of scope, every
// morph of that name weighing 0; characters as in ApplyShapes.
void ResetMorphSet(CrMDocObj& doc, const char* name, CrMorphScope scope);

// ---- making, naming, ordering and deleting ----

// A new morph target named name on every mesh holding an element selection: its
// selected vertices as they stand are the base shape, the entry ids running on across
// the meshes, and the shape vector count on each is the total; the name takes the next
// order index, and the selections are cleared. withMaterial: each target takes the most
// used material of its selected faces as its own. Answers 1 when some mesh's selected
// faces use more than one material or the meshes' materials differ, else 0 (also on
// failure). Failures: a name some mesh has already (kCrErrNameInUse), no mesh with a
// selection (kCrErrNoMeshSelected), a skeleton among them (kCrErrBoneObjectSelected);
// on any failure no mesh keeps the new target.
int32_t CreateMorphSet(CrMDocObj& doc, const char* name, bool withMaterial);
// A new shape of the morph target: a morph (set name, shape name) at the head of the
// document's list with one zero vector per entry of the target over all its meshes and
// the texture shift given (shifted: the shape also shifts the texture by shift times its
// weight), into which every mesh with the target captures its vertices' displacements
// from the base (CrMMeshObj::CaptureShape); the characters holding those meshes (at
// rest, as shapes are made) first take their bodies as they stand as their rest. Answers 1 when a captured material's
// picture has another size than its target's own, else 0. A shape name the target has
// already: kCrErrNameInUse. On failure the new morph is taken out again.
int32_t NewShape(CrMDocObj& doc, const char* setName, const char* shapeName, bool shifted, double shiftU,
                 double shiftV);
// The morph is unlinked from the document's list and deleted.
void DeleteShape(CrMDocObj& doc, const char* setName, const char* shapeName);
// The morph moves right after the morph (setName, targetShape), or, with targetShape
// null or empty, right before the first morph of its set; nothing when it is the target.
void MoveShape(CrMDocObj& doc, const char* setName, const char* shapeName, const char* targetShape);
// The name leaves the order (RemoveFromOrder); every mesh deletes its target of that
// name. The document's morphs of the name stay.
void DeleteMorphSet(CrMDocObj& doc, const char* name);
// Clears the selection; then selects the target's vertices (with their coincident copies
// and the lines between them) on every shown mesh that has it, or marks those meshes'
// top-level objects.
void SelectMorphSet(CrMDocObj& doc, const char* name, MorphSelection what);
// Every mesh's target oldName, and every document morph of that set, takes newName.
// Nothing when the names are equal; kCrErrNameInUse when some mesh has newName.
void RenameMorphSet(CrMDocObj& doc, const char* oldName, const char* newName);
// The morph (setName, oldShape) takes newShape; nothing when the names are equal;
// kCrErrNameInUse when (setName, newShape) exists.
void RenameShape(CrMDocObj& doc, const char* setName, const char* oldShape, const char* newShape);
// Every morph target name whose order index is above the name's moves down by one,
// closing the gap the name leaves (its own index stays until it is deleted).
void RemoveFromOrder(CrMDocObj& doc, const char* name);
// The name moves to the front of the order (target null or empty) or right after the
// target name, the names between shifting by one.
void MoveInOrder(CrMDocObj& doc, const char* name, const char* target);
// Whether the entry ids of the morph target on the meshes of scope number its shape
// vectors once each: 0 when they do, 1 without such a mesh, 2 when an id is used twice, 3
// when an id is missing, 4 when a character holding one of the meshes is bound to other
// vertices than its body has; 0 with the failure recorded.
int32_t CheckMorphSet(CrMDocObj& doc, const char* name, CrMorphScope scope);

// ---- the copy buffer ----

// The copy buffer is emptied and holds a copy of every document morph (in reverse list
// order, as pasting puts each at the head again).
void CopyMorphsToBuffer(CrMDocObj& doc);
// The same for the named morphs only: setNames[i] with shapeNames[i].
void CopyNamedMorphsToBuffer(CrMDocObj& doc, const CrMPtrArray<const char>& setNames,
                             const CrMPtrArray<const char>& shapeNames);
// A copy of each held morph that the document does not have yet goes to the head of its
// list; the copy buffer keeps its morphs.
MorphPaste PasteMorphs(CrMDocObj& doc);

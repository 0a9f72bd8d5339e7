// The document as its animations see it: forwards to the document's own operations and
// to the commands over its characters and morphs (engine/document/commands).
#include "engine/document/DocumentAnimHost.h"

#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MorphCommands.h"

// The adapter keeps nothing but a reference to the document, so each call reads or changes the
// document's current state and no copy here can go stale. Children, animation state, mesh
// collection and cache flags go to the document's members; selection, poses and morphs go to free
// functions that take the document as first argument.
int32_t CrDocumentAnimHost::GetAnimObjectCount() const { return document_.GetChildCount(); }

// Valid indices run from 0 to GetAnimObjectCount() - 1: with three children, 0, 1 and 2. No range
// check is made here.
CrMObject* CrDocumentAnimHost::GetAnimObject(int32_t index) const { return document_.GetChild(index); }

void CrDocumentAnimHost::SetAnimIndex(int32_t index) { document_.SetAnimIndex(index); }

int32_t CrDocumentAnimHost::GetAnimIndex() const { return document_.GetAnimIndex(); }

int32_t CrDocumentAnimHost::GetAnimValue() const { return document_.GetAnimValue(); }

void CrDocumentAnimHost::SetAnimValue(int32_t value) { document_.SetAnimValue(value); }

void CrDocumentAnimHost::SetAnimValueC(int32_t value) { document_.SetAnimValueC(value); }

int32_t CrDocumentAnimHost::GetAnimValueC() const { return document_.GetAnimValueC(); }

void CrDocumentAnimHost::CollectMeshObjects(CrMObject* root, CrMMeshArray* meshes) {
  document_.CollectMeshObjects(root, meshes);
}

// The leading :: is needed: inside the class the plain name finds this one-argument member, which
// hides the free function, and the two-argument call would not compile.
void CrDocumentAnimHost::CollectSelectedObjects(CrMObjectArray* objects) {
  ::CollectSelectedObjects(document_, objects);
}

void CrDocumentAnimHost::SetAllSelected(uint8_t flag) { ::SetAllSelected(document_, flag); }

void CrDocumentAnimHost::SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c) {
  document_.SetDisplayCacheFlags(a, b, c);
}

// The command's result goes back to the caller unchanged.
int32_t CrDocumentAnimHost::ApplyPose(const CrMPose& pose, CrMObject* object, CrPoseGround ground) {
  return ::ApplyPose(document_, pose, object, ground);
}

void CrDocumentAnimHost::ApplyShapes(const char* name, const CrMPtrArray<const char>& shapes,
                                     const CrMDoubleArray& weights, CrMorphScope scope) {
  ::ApplyShapes(document_, name, shapes, weights, scope);
}

void CrDocumentAnimHost::ResetMorphSet(const char* name, CrMorphScope scope) {
  ::ResetMorphSet(document_, name, scope);
}

// Const covers only the adapter: document_ is a reference, so the document it names stays
// modifiable, and so does the morph returned.
CrMMorph* CrDocumentAnimHost::FindMorph(const char* setName, const char* shapeName) const {
  return ::FindMorph(document_, setName, shapeName);
}

// Three of the arrays share one type, so the compiler would not notice if names, setNames and
// shapeNames were swapped; keep their order.
void CrDocumentAnimHost::CollectMorphNames(CrMPtrArray<const char>* names, bool ordered,
                                           CrMPtrArray<const char>* setNames, CrMPtrArray<const char>* shapeNames,
                                           CrMDoubleArray* weights) {
  ::CollectMorphNames(document_, names, ordered, setNames, shapeNames, weights);
}

void CrDocumentAnimHost::CollectShapeNames(const char* setName, CrMPtrArray<const char>* names) const {
  ::CollectShapeNames(document_, setName, names);
}

// Morph commands: finding and listing the document's morphs, the order indices of the
// morph target names, and shapes put on or reset with the characters kept posed.
#include "engine/document/commands/MorphCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/CrOSUtils.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/modeling/attributes/MorphTargets.h"

namespace {

// Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
template <class T>
bool AppendOrRecord(CrMPtrArray<T>* array, T* item) {
  if (array->Add(item)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

// A shape of no more weight than this adds nothing once the base is restored.
constexpr double kNoWeight = 1e-8;

}  // namespace

// The set name and the shape name together are the key, compared byte for byte, and the first
// match in list order wins. NewShape, RenameShape and PasteMorphs look here before they bring in a
// pair, which keeps each of them from adding a second morph under the same two names.
CrMMorph* FindMorph(const CrMDocObj& doc, const char* setName, const char* shapeName) {
  for (CrMMorph* m : *doc.MorphList())
    if (std::strcmp(m->GetName(), setName) == 0 && std::strcmp(m->GetShapeName(), shapeName) == 0) return m;
  return nullptr;
}

int32_t MorphCount(const CrMDocObj& doc) { return doc.MorphList()->CountElements(); }

void CollectMorphNames(CrMDocObj& doc, CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                       CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrFailed()) return;
  CrMPtrArray<const char> scratch;
  // An ordered listing is first gathered aside and then copied over by index. Names without a
  // place have a negative index and drop out: with a at 1, b at 0 and c at -1 the caller gets b,
  // a.
  CrMPtrArray<const char>* target = ordered ? &scratch : names;
  for (CrMMeshObj* mesh : meshes) {
    mesh->CollectMorphNames(target);
    if (CrFailed()) return;
  }
  if (ordered) {
    const int32_t top = MaxMorphIndex(doc);
    for (int32_t i = 0; i <= top && !CrFailed(); ++i) {
      for (const char* name : scratch) {
        if (GetMorphIndex(doc, name) == i) {
          if (!names->AddOrFail(name)) return;
          // One name per index: if two names share an index, the one gathered first is listed and
          // the other is left out.
          break;
        }
      }
    }
  }
  // The three arrays are filled together or not at all, and equal positions describe one morph.
  // They take name pointers, not copies of the text, so renaming or deleting a morph affects what
  // the caller holds.
  if (setNames && shapeNames && weights) {
    for (CrMMorph* m : *doc.MorphList()) {
      if (!setNames->AddOrFail(m->GetName()) || !shapeNames->AddOrFail(m->GetShapeName()) ||
          !weights->AddOrFail(m->GetWeight()))
        return;
    }
  }
}

void CollectShapeNames(const CrMDocObj& doc, const char* setName, CrMPtrArray<const char>* names) {
  for (CrMMorph* m : *doc.MorphList())
    if (std::strcmp(m->GetName(), setName) == 0 && !names->AddOrFail(m->GetShapeName())) return;
}

// The first collected mesh that has the set answers for all of them, which relies on every mesh
// giving a name the same index. -2 means no such set, or a failure; a set that exists without a
// place answers its own negative index, such as the -1 that ResetMorphIndices stores.
int32_t GetMorphIndex(CrMDocObj& doc, const char* name) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrFailed()) return -2;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->FindMorphSet(name)) return mesh->GetMorphIndex(name);
  return -2;
}

void SetMorphIndex(CrMDocObj& doc, const char* name, int32_t index) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) mesh->SetMorphIndex(name, index);
}

int32_t MaxMorphIndex(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrFailed()) return -1;
  // Starting at -1 makes "no name has a place" come out as -1, so that top + 1 is the next free
  // index in both cases: 0 for an unordered document, 4 when the highest is 3.
  int32_t top = -1;
  for (CrMMeshObj* mesh : meshes)
    for (CrMMorphSet* s : *mesh->MorphSets())
      if (s->GetIndex() > top) top = s->GetIndex();
  return top;
}

// Works in two passes so that new numbers cannot collide with existing ones: places already taken
// are settled first, then the rest are numbered behind the highest. With a at -1, b at 3 and c at
// -1, b stays 3, a becomes 4 and c becomes 5; the gap below 3 is not closed.
void AssignMorphIndices(CrMDocObj& doc) {
  CrMPtrArray<const char> names;
  CollectMorphNames(doc, &names, false, nullptr, nullptr, nullptr);
  if (CrFailed()) return;
  int32_t top = -1;
  for (const char* name : names) {
    const int32_t index = GetMorphIndex(doc, name);
    if (index >= 0) {
      // The index came from one mesh; writing it to all collected meshes brings those that
      // disagreed, or had no index for this name, into line.
      SetMorphIndex(doc, name, index);
      if (index > top) top = index;
    }
  }
  int32_t next = top + 1;
  for (const char* name : names) {
    if (CrFailed()) return;
    // The index is read afresh, so a name listed twice is numbered once: the second time it
    // already has its place.
    if (GetMorphIndex(doc, name) < 0) SetMorphIndex(doc, name, next++);
  }
}

// The first documentMeshes entries of the array are the document's meshes and the rest are copies
// about to join them. Copied sets without a place are numbered to match the document's order; the
// document's own sets are not changed.
void AssignCopiedMorphIndices(const CrMMeshArray& meshes, int32_t documentMeshes) {
  int32_t top = -1;
  for (int32_t i = 0; i < documentMeshes; ++i)
    for (CrMMorphSet* s : *meshes[i]->MorphSets()) top = std::max(top, s->GetIndex());
  // The document has no order to fit into, so the copies stay unnumbered too.
  if (top < 0) return;
  for (int32_t i = documentMeshes; i < meshes.Count(); ++i) {
    for (CrMMorphSet* s : *meshes[i]->MorphSets()) {
      if (s->GetIndex() >= 0) continue;
      int32_t index = -1;
      // The search covers the copies as well as the document, so a new name on two copied meshes
      // gets one index: with top at 2 the first copy takes 3, and the second finds that 3 instead
      // of taking 4.
      for (int32_t k = 0; k < meshes.Count() && index < 0; ++k) {
        const CrMMorphSet* named = meshes[k]->FindMorphSet(s->GetName());
        if (named && named->GetIndex() >= 0) index = named->GetIndex();
      }
      s->SetIndex(index >= 0 ? index : ++top);
    }
  }
}

void NumberMorphNamesIfNoneHasOrder(CrMDocObj& doc) {
  if (MaxMorphIndex(doc) < 0) AssignMorphIndices(doc);
}

void ResetMorphIndices(CrMDocObj& doc, const CrMObjectArray* objects) {
  for (CrMObject* object : *objects) {
    CrMMeshArray meshes;
    doc.CollectMeshObjects(object, &meshes);
    if (CrFailed()) return;
    for (CrMMeshObj* mesh : meshes)
      for (CrMMorphSet* s : *mesh->MorphSets()) s->SetIndex(-1);
  }
  // Renumbering happens just when the reset left no index anywhere in the collected meshes. If
  // other objects still hold places, the reset sets remain at -1.
  NumberMorphNamesIfNoneHasOrder(doc);
}

// ---- applying shapes ----

void ObjectsWithMorph(CrMDocObj& doc, const char* name, CrMorphScope scope, CrMMeshArray* out, int64_t* total) {
  CrMMeshArray meshes;
  if (scope == CrMorphScope::kEveryMesh) {
    doc.CollectMeshObjects(&doc, &meshes);
  } else if (scope == CrMorphScope::kEveryMeshHiddenPartsToo) {
    const uint8_t skip = doc.GetSkipHiddenParts();
    doc.SetSkipHiddenParts(0);
    doc.CollectMeshObjects(&doc, &meshes);
    // The flag is the document's own setting, so it is put back before the failure check below;
    // returning earlier would leave hidden parts included in later passes.
    doc.SetSkipHiddenParts(skip);
  } else {
    CollectSelectedMeshObjects(doc, &meshes);
    // Element selections count here just when no marked child yields a mesh; the two kinds of
    // selection are not combined.
    if (!CrFailed() && meshes.Count() == 0) CollectMeshesWithSelection(doc, &doc, &meshes);
  }
  if (CrFailed()) return;
  int64_t sum = 0;
  for (CrMMeshObj* mesh : meshes) {
    const CrMMorphSet* set = mesh->FindMorphSet(name);
    if (!set) continue;
    if (!AppendOrRecord(out, mesh)) return;
    // Entries are summed in 64 bits because many meshes together can exceed the 32-bit count that
    // each one has. NewShape checks the sum before it narrows it.
    sum += set->EntryCount();
  }
  if (total) *total = sum;
}

void BoneObjectsOfMorph(CrMDocObj& doc, const char* name, CrMorphScope scope, CrMPtrArray<CrMBoneObj>* out) {
  CrMMeshArray meshes;
  ObjectsWithMorph(doc, name, scope, &meshes, nullptr);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) {
    // A mesh outside any character has no skeleton to keep.
    CrMBoneObj* bones = FindOwnerBoneObj(GetTopLevelAncestor(doc, mesh));
    if (CrFailed()) return;
    // Several meshes can belong to one character, and listing its skeleton once means that its
    // pose is saved and restored once. Skeletons whose GetFlag answers zero are passed over.
    if (!bones || !bones->GetFlag() || out->IndexOf(bones) >= 0) continue;
    if (!AppendOrRecord(out, bones)) return;
  }
}

// Meshes are shaped one after another, and an error or notice stops the pass with the earlier
// meshes already changed. The morph's stored weight is not touched here; ApplyShapes sets it.
void ApplyShape(CrMDocObj& doc, const CrMMorph* morph, double weight, CrShapeLayer layer, CrMorphScope scope) {
  CrMMeshArray meshes;
  ObjectsWithMorph(doc, morph->GetName(), scope, &meshes, nullptr);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->ApplyShape(morph, weight, layer);
    if (CrErrorSet()) return;
  }
}

void ApplyShapes(CrMDocObj& doc, const char* name, const CrMPtrArray<const char>& shapes, const CrMDoubleArray& weights,
                 CrMorphScope scope) {
  // The arrays run in parallel: weights[i] belongs to shapes[i], so unequal lengths are a caller's
  // mistake rather than a case to decline.
  if (shapes.Count() != weights.Count()) CrInternalErrorAt("MorphCommands", __LINE__);
  // A weight that is no number would leave vertices where no file can hold them.
  for (double w : weights) {
    // All weights are looked at before the document is touched, so one NaN or infinity declines
    // the call with each shape and weight as it was.
    if (!std::isfinite(w)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMBoneObj> bones;
  CrMPtrArray<CrMPose> poses;
  BoneObjectsOfMorph(doc, name, scope, &bones);
  // The poses have to be taken before any vertex moves, because RestoreBonePoses puts the
  // characters back into them at the end.
  if (!CrErrorSet()) SaveBonePoses(bones, &poses);
  bool applied = false;
  for (int32_t i = 0; i < shapes.Count() && !CrErrorSet(); ++i) {
    CrMMorph* morph = FindMorph(doc, name, shapes[i]);
    if (!morph) continue;
    const double w = weights[i];
    // The first shape found is laid on the base even at weight zero, since that is what clears the
    // shapes applied earlier. With weights 0, 0.5, 0 the first restores the base, the second goes
    // on top and the third is skipped as adding nothing.
    if (!(std::fabs(w) <= kNoWeight && applied)) {
      ApplyShape(doc, morph, w, applied ? CrShapeLayer::kOnTop : CrShapeLayer::kFromBase, scope);
      if (CrErrorSet()) break;
      applied = true;
    }
    // The weight is stored for a skipped shape too, so the morph list shows what was asked for. A
    // shape name that matched no morph was passed over above and leaves applied as it was.
    morph->SetWeight(w);
  }
  // Reached after a failure in the loop as well, so the saved poses are handed back on that path
  // too.
  RestoreBonePoses(doc, bones, &poses);
}

void ResetMorphSet(CrMDocObj& doc, const char* name, CrMorphScope scope) {
  CrMMeshArray meshes;
  ObjectsWithMorph(doc, name, scope, &meshes, nullptr);
  if (CrFailed()) return;
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMBoneObj> bones;
  CrMPtrArray<CrMPose> poses;
  BoneObjectsOfMorph(doc, name, scope, &bones);
  if (!CrErrorSet()) SaveBonePoses(bones, &poses);
  for (CrMMeshObj* mesh : meshes) {
    if (CrErrorSet()) break;
    mesh->ResetMorphSet(name);
  }
  if (!CrErrorSet()) {
    // Weights sit on the document's morphs and not on the meshes, so every shape of the set goes
    // to zero whatever the scope was. This waits until the meshes are reset without an error;
    // otherwise the weights would claim a reset that did not happen. The 255 bytes are the longest
    // name UsableName accepts.
    for (CrMMorph* morph : *doc.MorphList())
      if (std::strncmp(morph->GetName(), name, 255) == 0) morph->SetWeight(0.0);
  }
  RestoreBonePoses(doc, bones, &poses);
}

// ---- making, naming, ordering and deleting ----

namespace {

constexpr int32_t kNameBytes = 256;

// A name a 256-byte field holds as given: 1 to 255 bytes.
bool UsableName(const char* name) { return name && name[0] && std::strlen(name) < kNameBytes; }

// Returns false so that a caller can decline and leave in one statement; in the functions that
// answer a number this becomes 0, and the recorded notice tells it from a real 0.
bool Decline() {
  CrSetNotice(kCrNoticeDeclined);
  return false;
}

// Every mesh of the document, hidden parts too: a morph target name is one over all of
// them, whatever is shown.
void EveryMesh(CrMDocObj& doc, CrMMeshArray* meshes) {
  const uint8_t skip = doc.GetSkipHiddenParts();
  doc.SetSkipHiddenParts(0);
  doc.CollectMeshObjects(&doc, meshes);
  doc.SetSkipHiddenParts(skip);
}

// Some mesh has a morph target of that name; false also on failure (recorded).
bool SomeMeshHas(CrMDocObj& doc, const char* name) {
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  for (CrMMeshObj* mesh : meshes)
    if (mesh->FindMorphSet(name)) return true;
  return false;
}

// Declines unless name is usable and some mesh has that morph target.
bool KnownSet(CrMDocObj& doc, const char* name) {
  if (!UsableName(name)) return Decline();
  if (SomeMeshHas(doc, name)) return true;
  // SomeMeshHas answers false for a failure as well, and in that case the recorded failure must
  // stand rather than be followed by a notice.
  return CrFailed() ? false : Decline();
}

// A shape of a character's body is made by moving its vertices at rest: each bound
// character takes its body as it stands as its rest again, so that the moved vertices
// are what the binding holds and a later pose carries them instead of putting them back.
void RefreshBoneObjects(const CrMPtrArray<CrMBoneObj>& bones) {
  for (CrMBoneObj* b : bones) {
    RestPositionsFromBody(*b);
    if (CrErrorSet()) return;
  }
}

// Whether every bone object's binding covers exactly the vertices of the meshes it
// drives; a failure other than a mismatch stays recorded (and answers true).
bool BoneObjectsFit(const CrMPtrArray<CrMBoneObj>& bones) {
  for (CrMBoneObj* b : bones) {
    b->CheckDrivenCounts();
    // A damaged-data error is the expected form of a mismatch, so it is cleared and turned into
    // the answer false, which CheckMorphSet reports as 4. Any other error stays recorded, and the
    // caller has to look for it after a true.
    if (CrFailed() && gEngineError.errorKind == kCrErrDamaged) {
      CrClearError();
      return false;
    }
    if (CrErrorSet()) return true;
  }
  return true;
}

// Shifts the order index of every morph target whose index lies in [from, to] by step.
void ShiftOrder(CrMDocObj& doc, int32_t from, int32_t to, int32_t step) {
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  if (CrFailed()) return;
  // The range includes both ends, and an empty one (from above to) changes nothing, which
  // MoveInOrder relies on for neighbours. Callers start at 0 or higher, so sets without a place
  // keep their negative index.
  for (CrMMeshObj* mesh : meshes)
    for (CrMMorphSet* s : *mesh->MorphSets())
      if (s->GetIndex() >= from && s->GetIndex() <= to) s->SetIndex(s->GetIndex() + step);
}

void SetEveryIndex(CrMDocObj& doc, const char* name, int32_t index) {
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) mesh->SetMorphIndex(name, index);
}

// Differs from GetMorphIndex in that hidden parts are searched too. The editing commands need
// this, since a name has one place over the whole document.
int32_t IndexOf(CrMDocObj& doc, const char* name) {
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  if (CrFailed()) return -2;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->FindMorphSet(name)) return mesh->GetMorphIndex(name);
  return -2;
}

int32_t MaxIndex(CrMDocObj& doc) {
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  if (CrFailed()) return -1;
  int32_t top = -1;
  for (CrMMeshObj* mesh : meshes)
    for (CrMMorphSet* s : *mesh->MorphSets()) top = std::max(top, s->GetIndex());
  return top;
}

}  // namespace

// Gives each mesh with selected elements a target of this name, all sharing one run of ids and one
// place at the end of the order. Answers 1 when the materials met are not all alike, else 0; a
// failure also answers 0, with the error recorded.
int32_t CreateMorphSet(CrMDocObj& doc, const char* name, bool withMaterial) {
  if (!UsableName(name)) return Decline();
  if (SomeMeshHas(doc, name)) {
    CrSetError(kCrErrNameInUse);
    return 0;
  }
  // SomeMeshHas answers false when it could not collect the meshes, so a free name is certain only
  // after this check.
  if (CrFailed()) return 0;
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrFailed()) return 0;
  if (meshes.Count() == 0) {
    CrSetError(kCrErrNoMeshSelected);
    return 0;
  }
  // All meshes are checked before the first target is made, so a bone object anywhere in the
  // selection refuses the command with nothing to take back.
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->IsBoneObject()) {
      CrSetError(kCrErrBoneObjectSelected);
      return 0;
    }
  }
  const int32_t index = MaxIndex(doc) + 1;
  // One counter is handed to each mesh in turn, which lets the ids continue from mesh to mesh
  // instead of starting again.
  uint32_t nextId = 0;
  bool differ = false;
  const CrMShader* first = nullptr;
  bool failed = false;
  for (CrMMeshObj* mesh : meshes) {
    MorphTargetMaterial material;
    if (!CreateMorphSet(*mesh, name, &nextId, withMaterial, &material)) {
      failed = true;
      break;
    }
    if (!withMaterial) continue;
    if (material.mixed) differ = true;
    if (!material.material) continue;
    if (!first)
      first = material.material;
    else if (!first->Matches(*material.material, false))
      differ = true;
  }
  if (!failed) {
    // The final id count is known after the last mesh, so it takes a second pass to give every set
    // the same vector count and index.
    for (CrMMeshObj* mesh : meshes) {
      CrMMorphSet* set = mesh->FindMorphSet(name);
      if (!set) CrInternalErrorAt("MorphCommands", __LINE__);
      set->SetVectorCount(nextId);
      set->SetIndex(index);
    }
  }
  if (failed || CrFailed()) {
    // Meshes that were not reached are included. No mesh had this name at the start, so the
    // deletion cannot hit an older target.
    for (CrMMeshObj* mesh : meshes) mesh->DeleteMorph(name);
    return 0;
  }
  // The meshes holding a selection are these: clearing theirs needs nothing that can
  // fail once the targets stand.
  for (CrMMeshObj* mesh : meshes) mesh->ClearElementSelection();
  return differ ? 1 : 0;
}

int32_t NewShape(CrMDocObj& doc, const char* setName, const char* shapeName, bool shifted, double shiftU,
                 double shiftV) {
  // KnownSet records its own notice or failure; the extra Decline covers the case where the set
  // was fine and the shape name was not.
  if (!KnownSet(doc, setName) || !UsableName(shapeName)) {
    if (!CrErrorSet()) Decline();
    return 0;
  }
  if (!std::isfinite(shiftU) || !std::isfinite(shiftV)) return Decline();
  if (FindMorph(doc, setName, shapeName)) {
    CrSetError(kCrErrNameInUse);
    return 0;
  }
  CrMMeshArray meshes;
  int64_t total = 0;
  ObjectsWithMorph(doc, setName, CrMorphScope::kEveryMeshHiddenPartsToo, &meshes, &total);
  if (CrFailed()) return 0;
  CrMPtrArray<CrMBoneObj> bones;
  BoneObjectsOfMorph(doc, setName, CrMorphScope::kEveryMeshHiddenPartsToo, &bones);
  if (CrErrorSet()) return 0;
  // Must come before the capture below: the body as it stands becomes the rest shape that the
  // skeleton's binding holds.
  RefreshBoneObjects(bones);
  if (CrErrorSet()) return 0;
  // The ids of the entries number the vectors: the largest id the meshes hold bounds it
  // as well, so that a target read from a file with ids beyond its entries still fits.
  for (CrMMeshObj* mesh : meshes) {
    const CrMMorphSet* set = mesh->FindMorphSet(setName);
    // Five entries in total with a stored vector count of 8 give a morph of eight vectors, so the
    // higher ids still have a slot.
    total = std::max<int64_t>(total, set->GetVectorCount());
  }
  if (total > INT32_MAX) return Decline();
  CrMMorph* morph = new CrMMorph;
  if (!morph) {
    CrSetNoMemory();
    return 0;
  }
  morph->SetName(setName);
  morph->SetShapeName(shapeName);
  morph->Resize(static_cast<int32_t>(total));
  if (CrFailed()) {
    delete morph;
    return 0;
  }
  morph->SetInt(shifted ? 1 : 0);
  morph->SetRange(shiftU, shiftV);
  doc.MorphList()->PushFront(morph);
  int32_t answer = 0;
  for (CrMMeshObj* mesh : meshes) {
    if (mesh->CaptureShape(morph, CrShapeLayer::kFromBase) == 1) answer = 1;
    if (CrErrorSet()) break;
  }
  if (CrErrorSet()) {
    // The morph was linked before the capture, so it has to leave the list before it is deleted,
    // or the list would keep a dangling link.
    CrMMorphList::Unlink(morph);
    delete morph;
    return 0;
  }
  return answer;
}

void DeleteShape(CrMDocObj& doc, const char* setName, const char* shapeName) {
  CrMMorph* morph = UsableName(setName) && UsableName(shapeName) ? FindMorph(doc, setName, shapeName) : nullptr;
  if (!morph) {
    Decline();
    return;
  }
  // Just the stored shape goes. Vertices stay where the shape put them, and the meshes keep their
  // morph set.
  CrMMorphList::Unlink(morph);
  delete morph;
}

// Reorders the document's morph list, where shapes of different sets may be mixed. Without a
// target the shape goes before the first of its set, otherwise right behind the target. From A1 B1
// A2 A3, moving A3 to the front gives A3 A1 B1 A2, and moving A1 behind A2 gives B1 A2 A1 A3.
void MoveShape(CrMDocObj& doc, const char* setName, const char* shapeName, const char* targetShape) {
  CrMMorph* morph = UsableName(setName) && UsableName(shapeName) ? FindMorph(doc, setName, shapeName) : nullptr;
  if (!morph) {
    Decline();
    return;
  }
  const bool toFront = !targetShape || !targetShape[0];
  CrMMorph* target = nullptr;
  if (toFront) {
    for (CrMMorph* m : *doc.MorphList()) {
      if (std::strcmp(m->GetName(), setName) == 0) {
        target = m;
        break;
      }
    }
  } else {
    target = UsableName(targetShape) ? FindMorph(doc, setName, targetShape) : nullptr;
    if (!target) {
      Decline();
      return;
    }
  }
  if (target == morph) return;
  // Before the first of its set: behind the element before that one, found before the
  // morph leaves its place (which may be right there).
  CrMElement* after = toFront ? target->prev : target;
  if (after == morph) return;
  CrMMorphList::Unlink(morph);
  CrMMorphList::LinkAfter(after, morph);
}

void DeleteMorphSet(CrMDocObj& doc, const char* name) {
  if (!KnownSet(doc, name)) return;
  // The order is closed first because it reads the set's index from the meshes, and after the
  // deletion there would be none to read. Until then the set shares its index with the one that
  // moved down.
  RemoveFromOrder(doc, name);
  if (CrErrorSet()) return;
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) mesh->DeleteMorph(name);
}

void SelectMorphSet(CrMDocObj& doc, const char* name, MorphSelection what) {
  if (!KnownSet(doc, name)) return;
  CrMMeshArray meshes;
  ObjectsWithMorph(doc, name, CrMorphScope::kEveryMesh, &meshes, nullptr);
  if (CrFailed()) return;
  // The old selection is cleared after the meshes are found, so a failure while collecting leaves
  // it in place.
  SetAllSelected(doc, 0);
  for (CrMMeshObj* mesh : meshes) {
    if (what == MorphSelection::kVertices)
      mesh->SelectMorphVertices(name);
    else if (CrMObject* top = GetTopLevelAncestor(doc, mesh))
      top->SetMarked(1);
  }
}

void RenameMorphSet(CrMDocObj& doc, const char* oldName, const char* newName) {
  if (!KnownSet(doc, oldName)) return;
  if (!UsableName(newName)) {
    Decline();
    return;
  }
  // Tested before the search for the new name, which would otherwise find the set itself and
  // report the name as in use.
  if (std::strcmp(oldName, newName) == 0) return;
  if (SomeMeshHas(doc, newName)) {
    CrSetError(kCrErrNameInUse);
    return;
  }
  if (CrFailed()) return;
  // The old name may lie in a morph's own field: it is copied before anything is renamed.
  char old[kNameBytes];
  std::strncpy(old, oldName, kNameBytes - 1);
  // strncpy writes no terminator when the name fills all 255 bytes, so it is set by hand.
  old[kNameBytes - 1] = 0;
  CrMMeshArray meshes;
  EveryMesh(doc, &meshes);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) mesh->RenameMorph(old, newName);
  // The name is kept both in the mesh sets and in each morph. The two are matched by text, so
  // renaming just one side would cut the shapes off from their set.
  for (CrMMorph* m : *doc.MorphList())
    if (std::strcmp(m->GetName(), old) == 0) m->SetName(newName);
}

void RenameShape(CrMDocObj& doc, const char* setName, const char* oldShape, const char* newShape) {
  CrMMorph* morph = UsableName(setName) && UsableName(oldShape) ? FindMorph(doc, setName, oldShape) : nullptr;
  if (!morph || !UsableName(newShape)) {
    Decline();
    return;
  }
  if (std::strcmp(oldShape, newShape) == 0) return;
  if (FindMorph(doc, setName, newShape)) {
    CrSetError(kCrErrNameInUse);
    return;
  }
  morph->SetShapeName(newShape);
}

void RemoveFromOrder(CrMDocObj& doc, const char* name) {
  if (!KnownSet(doc, name)) return;
  const int32_t index = IndexOf(doc, name);
  if (CrFailed()) return;
  // A name without a place in the order leaves no gap.
  if (index < 0) return;
  // Names behind the removed one move down: taking out index 2 of 0 to 4 turns 3 and 4 into 2 and
  // 3. The name's own index is left as it is, for the caller to delete or replace.
  ShiftOrder(doc, index + 1, INT32_MAX, -1);
}

// Moves a name directly behind target, or to the front without one, by shifting the names in
// between and then writing the freed index. From a b c d at 0 to 3, d behind a shifts 1..2 up and
// gives a d b c; a behind c shifts 1..2 down and gives b c a d.
void MoveInOrder(CrMDocObj& doc, const char* name, const char* target) {
  if (!KnownSet(doc, name)) return;
  const bool toFront = !target || !target[0];
  if (!toFront && !KnownSet(doc, target)) return;
  int32_t i = IndexOf(doc, name);
  if (CrFailed()) return;
  // A name without a place in the order takes the place behind the last one first.
  if (i < 0) {
    i = MaxIndex(doc) + 1;
    SetEveryIndex(doc, name, i);
    if (CrFailed()) return;
  }
  if (toFront) {
    ShiftOrder(doc, 0, i - 1, +1);
    if (!CrFailed()) SetEveryIndex(doc, name, 0);
    return;
  }
  const int32_t j = IndexOf(doc, target);
  if (CrFailed()) return;
  // A target without a place has a negative index and ends up here: with j at -1 everything before
  // the name moves up and the name becomes 0, the same as a move to the front.
  if (j < i) {
    ShiftOrder(doc, j + 1, i - 1, +1);
    if (!CrFailed()) SetEveryIndex(doc, name, j + 1);
  } else {
    ShiftOrder(doc, i + 1, j, -1);
    // The target itself moved down by one, so its old index j is now the place right behind it.
    // When name and target are the same, the range is empty and the index is written back
    // unchanged.
    if (!CrFailed()) SetEveryIndex(doc, name, j);
  }
}

// Answers 0 when the ids are complete, 1 when no mesh in scope has the set, 2 for an id used
// twice, 3 for a missing id and 4 when a skeleton's binding does not fit its meshes. Failures
// answer 0 or 1, so the recorded error has to be looked at first.
int32_t CheckMorphSet(CrMDocObj& doc, const char* name, CrMorphScope scope) {
  if (!UsableName(name)) return Decline();
  CrMMeshArray meshes;
  int64_t total = 0;
  ObjectsWithMorph(doc, name, scope, &meshes, &total);
  if (CrFailed()) return 0;
  if (meshes.Count() == 0) return 1;
  CrMPtrArray<CrMBoneObj> bones;
  BoneObjectsOfMorph(doc, name, CrMorphScope::kEveryMeshHiddenPartsToo, &bones);
  if (CrErrorSet()) return 1;
  if (!BoneObjectsFit(bones)) return 4;
  if (CrErrorSet()) return 0;
  // One counter per entry, because a sound set uses each id from 0 to total - 1 once. Ids 0, 1, 1,
  // 3 over four entries answer 2; ids 0, 1, 3 over three entries leave 2 uncounted and answer 3.
  CrMIntArray counts;
  for (int64_t i = 0; i < total; ++i)
    if (!counts.AddOrFail(0)) return 0;
  for (CrMMeshObj* mesh : meshes) {
    const CrMMorphSet* set = mesh->FindMorphSet(name);
    for (int32_t e = 0; e < set->EntryCount(); ++e) {
      uint32_t id = 0;
      CrMElement* element = nullptr;
      set->GetEntry(e, &id, &element, nullptr);
      // Entries whose element is no longer live, or whose id lies beyond the counters, are not
      // counted, so they show up as a missing id.
      if (CrIsLiveElement(element) && id < static_cast<uint64_t>(total)) ++counts[static_cast<int32_t>(id)];
    }
  }
  bool missing = false;
  for (int32_t c : counts) {
    // A duplicate ends the check at once and outranks a gap found earlier, which is why missing is
    // just noted and answered after the loop.
    if (c > 1) return 2;
    if (c == 0) missing = true;
  }
  return missing ? 3 : 0;
}

// ---- the copy buffer ----

namespace {

// The copy buffer emptied and given a new empty morph list; null on failure (recorded).
CrMMorphList* FreshHeldMorphs() {
  // The old contents go before the new list is allocated, so running out of memory leaves the
  // buffer empty.
  gCopyBuffer.Clear();
  auto* list = new (std::nothrow) CrMMorphList;
  if (!list) {
    CrSetNoMemory();
    return nullptr;
  }
  gCopyBuffer.SetHeldMorphs(list);
  return list;
}

bool CloneToHead(CrMMorph* morph, CrMMorphList* list) {
  CrMMorph* copy = morph->Clone();
  if (!copy) {
    if (!CrFailed()) CrSetNoMemory();
    return false;
  }
  // Clone can hand back an object and still record a failure; such a copy is deleted here and does
  // not enter the list.
  if (CrFailed()) {
    delete copy;
    return false;
  }
  list->PushFront(copy);
  return true;
}

}  // namespace

void CopyMorphsToBuffer(CrMDocObj& doc) {
  CrMMorphList* list = FreshHeldMorphs();
  if (!list) return;
  // Adding each copy at the head reverses the order in the buffer, and PasteMorphs reverses it
  // again. S1 S2 S3 is held as S3 S2 S1 and arrives as S1 S2 S3, ahead of the morphs the document
  // already has.
  for (CrMMorph* m : *doc.MorphList())
    if (!CloneToHead(m, list)) return;
}

void CopyNamedMorphsToBuffer(CrMDocObj& doc, const CrMPtrArray<const char>& setNames,
                             const CrMPtrArray<const char>& shapeNames) {
  if (setNames.Count() != shapeNames.Count()) {
    Decline();
    return;
  }
  // Every pair must name a morph before the buffer lets go of what it holds.
  CrMPtrArray<CrMMorph> morphs;
  for (int32_t i = 0; i < setNames.Count(); ++i) {
    CrMMorph* m =
        UsableName(setNames[i]) && UsableName(shapeNames[i]) ? FindMorph(doc, setNames[i], shapeNames[i]) : nullptr;
    if (!m) {
      Decline();
      return;
    }
    if (!morphs.AddOrFail(m)) return;
  }
  CrMMorphList* list = FreshHeldMorphs();
  if (!list) return;
  for (CrMMorph* m : morphs)
    if (!CloneToHead(m, list)) return;
}

MorphPaste PasteMorphs(CrMDocObj& doc) {
  CrMMorphList* held = gCopyBuffer.GetHeldMorphs();
  if (!held) return MorphPaste::kNothingHeld;
  MorphPaste answer = MorphPaste::kPasted;
  // The held list is read and not emptied, so the same morphs can be pasted again, for instance
  // into another document.
  for (CrMMorph* m : *held) {
    // The lookup also sees what this loop has just pasted, so a pair held twice goes in once and
    // the second is skipped with a beep.
    if (FindMorph(doc, m->GetName(), m->GetShapeName())) {
      CrBeep();
      answer = MorphPaste::kSomeSkipped;
      continue;
    }
    // On failure the answer so far is returned, which may still be kPasted; the recorded error is
    // what tells the caller that the paste stopped short.
    if (!CloneToHead(m, doc.MorphList())) return answer;
  }
  return answer;
}

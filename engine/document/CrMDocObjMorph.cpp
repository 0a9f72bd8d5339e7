// The document's morph list, its record, and the order of the morph target names.
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMRecord.h"

namespace {

// The list opens with two 32-bit words, the length and the record count, so a list without records
// takes 8 bytes.
constexpr int64_t kListHeaderBytes = 8;

}  // namespace

// Both names must match exactly, case included; the first match in list order wins.
CrMMorph* CrMDocObj::FindMorph(const char* setName, const char* shapeName) const {
  for (CrMMorph* m : morphs_)
    if (std::strcmp(m->GetName(), setName) == 0 && std::strcmp(m->GetShapeName(), shapeName) == 0) return m;
  return nullptr;
}

int32_t CrMDocObj::MorphCount() const {
  int32_t n = 0;
  for (CrMElement* e = morphs_.First(); e; e = e->next) ++n;
  return n;
}

// Returns the length word on success and 0 when there is no list to read or reading fails. A part
// refused by OpenPart leaves the present morphs untouched, since the list is cleared only
// afterwards.
int64_t CrMDocObj::ReadMorphList(CrQFile* file, int64_t room) {
  const uint32_t length = CrMMorphIn::OpenPart(file, room, kListHeaderBytes);
  if (length == 0) return 0;
  morphs_.Clear();
  // The length counts its own four bytes, already read here: a length of 168 leaves 164 for the
  // count and the records.
  CrMMorphIn in(file, int64_t{length} - 4);
  uint32_t count = 0;
  if (!in.Count(&count, CrMMorph::kFixedBytes, 0)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (CrFailed()) return 0;
    CrMMorph* morph = new CrMMorph;
    if (!morph) {
      CrSetNoMemory();
      return 0;
    }
    const bool ok = morph->Read(&in);
    // The morph joins the list before its read result is looked at, so a half-read one is held by
    // the list and not leaked.
    MorphListAdd(morph);
    if (!ok) return 0;
  }
  // Bytes the length counts behind the records are passed over, keeping the reader in step
  // with the animation list behind.
  if (!in.Skip(in.Left())) return 0;
  morphs_.Reverse();
  return length;
}

// Works in two passes. Without a file it only measures: records of 100 and 60 bytes give a size of
// 168. With a file it writes lengthWord as given and ignores size, so the caller must pass the
// measured value.
void CrMDocObj::WriteMorphList(CrQFile* file, int64_t* size, int64_t lengthWord) {
  if (!file) {
    int64_t bytes = kListHeaderBytes;
    for (CrMMorph* m : morphs_) {
      int64_t n = 0;
      m->Write(nullptr, &n);
      bytes += n;
    }
    if (size) *size = bytes;
    return;
  }
  const uint32_t length = static_cast<uint32_t>(lengthWord);
  const uint32_t count = static_cast<uint32_t>(MorphCount());
  file->WriteInt32BE(&length);
  file->WriteInt32BE(&count);
  for (CrMMorph* m : morphs_) {
    m->Write(file, nullptr);
    if (CrFailed()) return;
  }
}

void CrMDocObj::CollectMorphNames(CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                                  CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights) {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrFailed()) return;
  CrMPtrArray<const char> scratch;
  CrMPtrArray<const char>* target = ordered ? &scratch : names;
  for (CrMMeshObj* mesh : meshes) {
    mesh->CollectMorphNames(target);
    if (CrFailed()) return;
  }
  // Picks names by rising index, one per index, so indices must be unique and a name without one
  // is left out. With A at 2, B at 0 and C at -1, top is 2 and the result is B, A.
  if (ordered) {
    const int32_t top = MaxMorphIndex();
    for (int32_t i = 0; i <= top && !CrFailed(); ++i) {
      for (const char* name : scratch) {
        if (GetMorphIndex(name) == i) {
          if (!names->AddOrFail(name)) return;
          break;
        }
      }
    }
  }
  // The three arrays run parallel, one entry per morph in list order, and are filled only when all
  // three are given.
  if (setNames && shapeNames && weights) {
    for (CrMMorph* m : morphs_) {
      if (!setNames->AddOrFail(m->GetName()) || !shapeNames->AddOrFail(m->GetShapeName()) ||
          !weights->AddOrFail(m->GetWeight()))
        return;
    }
  }
}

// The first mesh that has the set answers for the whole document. -2 means that no mesh has it or
// collecting failed, as distinct from the -1 of a set without an index.
int32_t CrMDocObj::GetMorphIndex(const char* name) {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrFailed()) return -2;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->FindMorphSet(name)) return mesh->GetMorphIndex(name);
  return -2;
}

void CrMDocObj::SetMorphIndex(const char* name, int32_t index) {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) mesh->SetMorphIndex(name, index);
}

// Gives -1 when there are no sets or collecting fails, which makes the ordered loop in
// CollectMorphNames run zero times.
int32_t CrMDocObj::MaxMorphIndex() {
  CrMMeshArray meshes;
  CollectMeshObjects(this, &meshes);
  if (CrFailed()) return -1;
  int32_t top = -1;
  for (CrMMeshObj* mesh : meshes)
    for (CrMMorphSet* s : *mesh->MorphSets())
      if (s->GetIndex() > top) top = s->GetIndex();
  return top;
}

// Indices already given are kept and the rest are numbered after the highest. With A at 3, B at
// -1, C at 0 and D at -1, B becomes 4 and D becomes 5.
void CrMDocObj::AssignMorphIndices() {
  CrMPtrArray<const char> names;
  CollectMorphNames(&names, false, nullptr, nullptr, nullptr);
  if (CrFailed()) return;
  int32_t top = -1;
  for (const char* name : names) {
    const int32_t index = GetMorphIndex(name);
    if (index >= 0) {
      // Writing the index back looks idle, but it spreads the first mesh's value to the other
      // meshes, which may disagree.
      SetMorphIndex(name, index);
      if (index > top) top = index;
    }
  }
  int32_t next = top + 1;
  for (const char* name : names) {
    if (CrFailed()) return;
    // The index is asked for afresh, so a name listed twice is not numbered twice.
    if (GetMorphIndex(name) < 0) SetMorphIndex(name, next++);
  }
}

void CrMDocObj::CollectShapeNames(const char* setName, CrMPtrArray<const char>* names) const {
  for (CrMMorph* m : morphs_)
    if (std::strcmp(m->GetName(), setName) == 0 && !names->AddOrFail(m->GetShapeName())) return;
}

void CrMDocObj::ResetMorphIndices(const CrMObjectArray* objects) {
  for (CrMObject* object : *objects) {
    CrMMeshArray meshes;
    CollectMeshObjects(object, &meshes);
    if (CrFailed()) return;
    // -1 marks a set as unnumbered, so the next AssignMorphIndices gives it a new index.
    for (CrMMeshObj* mesh : meshes)
      for (CrMMorphSet* s : *mesh->MorphSets()) s->SetIndex(-1);
  }
}

// ---- applying shapes ----

namespace {

// A shape of no more weight than this adds nothing once the base is restored.
constexpr double kNoWeight = 1e-8;

}  // namespace

// Appends to out without clearing it. The total is the sum of the entry counts of the matching
// sets, and it stays unwritten on failure.
void CrMDocObj::ObjectsWithMorph(const char* name, CrMorphScope scope, CrMMeshArray* out, int64_t* total) {
  CrMMeshArray meshes;
  if (scope == CrMorphScope::kEveryMesh) {
    CollectMeshObjects(this, &meshes);
  } else if (scope == CrMorphScope::kEveryMeshHiddenPartsToo) {
    // The document's own switch is put back before the failure check below, so a failed collection
    // cannot leave it changed.
    const uint8_t skip = GetSkipHiddenParts();
    SetSkipHiddenParts(0);
    CollectMeshObjects(this, &meshes);
    SetSkipHiddenParts(skip);
  } else {
    CollectSelectedMeshObjects(*this, &meshes);
    // Selected objects take precedence; meshes that merely hold an element selection count only
    // when no object is selected.
    if (!CrFailed() && meshes.Count() == 0) CollectMeshesWithSelection(*this, this, &meshes);
  }
  if (CrFailed()) return;
  int64_t sum = 0;
  for (CrMMeshObj* mesh : meshes) {
    const CrMMorphSet* set = mesh->FindMorphSet(name);
    if (!set) continue;
    if (!Append(out, mesh)) return;
    sum += set->EntryCount();
  }
  if (total) *total = sum;
}

void CrMDocObj::BoneObjectsOfMorph(const char* name, CrMorphScope scope, CrMPtrArray<CrMBoneObj>* out) {
  CrMMeshArray meshes;
  ObjectsWithMorph(name, scope, &meshes, nullptr);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) {
    // A mesh outside any character has no skeleton to keep.
    CrMBoneObj* bones = FindOwnerBoneObj(GetTopLevelAncestor(mesh));
    if (CrFailed()) return;
    // Two meshes of one character share a bone object, which must be listed once: a second save
    // would record the rest pose, and restoring it last would lose the real one.
    if (!bones || !bones->GetFlag() || out->IndexOf(bones) >= 0) continue;
    if (!Append(out, bones)) return;
  }
}

// Poses are stored at the index of their bone object, which RestoreBonePoses relies on. Each pose
// is recorded before its bone object returns to rest, and joins the array before it is filled, so
// that the restore deletes it even after a failure.
void CrMDocObj::SaveBonePoses(const CrMPtrArray<CrMBoneObj>& bones, CrMPtrArray<CrMPose>* poses) {
  for (CrMBoneObj* b : bones) {
    CrMPose* pose = new (std::nothrow) CrMPose;
    if (!pose || !poses->Add(pose)) {
      delete pose;
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    b->FillPoseRecord(pose);
    if (CrErrorSet()) return;
    b->ReturnToRest();
    if (CrErrorSet()) return;
  }
}

void CrMDocObj::RestoreBonePoses(const CrMPtrArray<CrMBoneObj>& bones, CrMPtrArray<CrMPose>* poses) {
  // A failed save leaves fewer poses than bone objects, hence both bounds. An error stops the
  // applying, but the poses are deleted regardless.
  for (int32_t i = 0; i < poses->Count() && i < bones.Count() && !CrErrorSet(); ++i) {
    // The rest positions are taken from the reshaped body before the pose moves it again.
    bones[i]->RestPositionsFromBody();
    if (CrErrorSet()) break;
    bones[i]->ApplyPose(TrackHost(), *(*poses)[i]);
  }
  for (CrMPose* pose : *poses) delete pose;
  poses->Clear();
}

void CrMDocObj::ApplyShape(const CrMMorph* morph, double weight, bool appliedBefore, CrMorphScope scope) {
  CrMMeshArray meshes;
  ObjectsWithMorph(morph->GetName(), scope, &meshes, nullptr);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->ApplyShape(morph, weight, appliedBefore ? CrShapeLayer::kOnTop : CrShapeLayer::kFromBase);
    if (CrErrorSet()) return;
  }
}

// Shapes and weights are parallel. The characters stand at rest while the shapes are applied, then
// take their poses again.
void CrMDocObj::ApplyShapes(const char* name, const CrMPtrArray<const char>& shapes, const CrMDoubleArray& weights,
                            CrMorphScope scope) {
  if (shapes.Count() != weights.Count()) CrInternalErrorAt("CrMDocObjMorph", __LINE__);
  InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMBoneObj> bones;
  CrMPtrArray<CrMPose> poses;
  BoneObjectsOfMorph(name, scope, &bones);
  if (!CrErrorSet()) SaveBonePoses(bones, &poses);
  bool applied = false;
  for (int32_t i = 0; i < shapes.Count() && !CrErrorSet(); ++i) {
    CrMMorph* morph = FindMorph(name, shapes[i]);
    if (!morph) continue;
    const double w = weights[i];
    // The first shape found is applied even at weight 0, because applying from the base is what
    // removes the earlier shapes. With weights 0, 0.5 and 0, the first restores the base, the
    // second goes on top and the third is only recorded.
    if (!(std::fabs(w) <= kNoWeight && applied)) {
      ApplyShape(morph, w, applied, scope);
      if (CrErrorSet()) break;
      applied = true;
    }
    morph->SetWeight(w);
  }
  // Reached after errors too, since this call also frees the saved poses.
  RestoreBonePoses(bones, &poses);
}

void CrMDocObj::ResetMorphSet(const char* name, CrMorphScope scope) {
  CrMMeshArray meshes;
  ObjectsWithMorph(name, scope, &meshes, nullptr);
  if (CrFailed()) return;
  InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMBoneObj> bones;
  CrMPtrArray<CrMPose> poses;
  BoneObjectsOfMorph(name, scope, &bones);
  if (!CrErrorSet()) SaveBonePoses(bones, &poses);
  for (CrMMeshObj* mesh : meshes) {
    if (CrErrorSet()) break;
    mesh->ResetMorphSet(name);
  }
  // The weights belong to the document's morphs, not to a mesh, so they go to zero whatever the
  // scope, but only once every mesh in it has been reset.
  if (!CrErrorSet()) {
    for (CrMMorph* morph : morphs_)
      if (std::strncmp(morph->GetName(), name, 255) == 0) morph->SetWeight(0.0);
  }
  RestoreBonePoses(bones, &poses);
}

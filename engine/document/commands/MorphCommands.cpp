// Morph commands: finding and listing the document's morphs, the order indices of the
// morph target names, and shapes put on or reset with the characters kept posed.
#include "engine/document/commands/MorphCommands.h"

#include <cmath>
#include <cstring>

#include "engine/bone/CrMBoneObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/Characters.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"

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

CrMMorph* FindMorph(const CrMDocObj& doc, const char* setName, const char* shapeName) {
  for (CrMMorph* m : *doc.MorphList())
    if (std::strcmp(m->GetName(), setName) == 0 && std::strcmp(m->GetShapeName(), shapeName) == 0) return m;
  return nullptr;
}

int32_t MorphCount(const CrMDocObj& doc) {
  int32_t n = 0;
  for (CrMElement* e = doc.MorphList()->First(); e; e = e->next) ++n;
  return n;
}

void CollectMorphNames(CrMDocObj& doc, CrMPtrArray<const char>* names, bool ordered, CrMPtrArray<const char>* setNames,
                       CrMPtrArray<const char>* shapeNames, CrMDoubleArray* weights) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrFailed()) return;
  CrMPtrArray<const char> scratch;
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
          break;
        }
      }
    }
  }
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
  int32_t top = -1;
  for (CrMMeshObj* mesh : meshes)
    for (CrMMorphSet* s : *mesh->MorphSets())
      if (s->GetIndex() > top) top = s->GetIndex();
  return top;
}

void AssignMorphIndices(CrMDocObj& doc) {
  CrMPtrArray<const char> names;
  CollectMorphNames(doc, &names, false, nullptr, nullptr, nullptr);
  if (CrFailed()) return;
  int32_t top = -1;
  for (const char* name : names) {
    const int32_t index = GetMorphIndex(doc, name);
    if (index >= 0) {
      SetMorphIndex(doc, name, index);
      if (index > top) top = index;
    }
  }
  int32_t next = top + 1;
  for (const char* name : names) {
    if (CrFailed()) return;
    if (GetMorphIndex(doc, name) < 0) SetMorphIndex(doc, name, next++);
  }
}

void ResetMorphIndices(CrMDocObj& doc, const CrMObjectArray* objects) {
  for (CrMObject* object : *objects) {
    CrMMeshArray meshes;
    doc.CollectMeshObjects(object, &meshes);
    if (CrFailed()) return;
    for (CrMMeshObj* mesh : meshes)
      for (CrMMorphSet* s : *mesh->MorphSets()) s->SetIndex(-1);
  }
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
    doc.SetSkipHiddenParts(skip);
  } else {
    CollectSelectedMeshObjects(doc, &meshes);
    if (!CrFailed() && meshes.Count() == 0) CollectMeshesWithSelection(doc, &doc, &meshes);
  }
  if (CrFailed()) return;
  int64_t sum = 0;
  for (CrMMeshObj* mesh : meshes) {
    const CrMMorphSet* set = mesh->FindMorphSet(name);
    if (!set) continue;
    if (!AppendOrRecord(out, mesh)) return;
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
    if (!bones || !bones->GetFlag() || out->IndexOf(bones) >= 0) continue;
    if (!AppendOrRecord(out, bones)) return;
  }
}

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
  if (shapes.Count() != weights.Count()) CrInternalErrorAt("MorphCommands", __LINE__);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMBoneObj> bones;
  CrMPtrArray<CrMPose> poses;
  BoneObjectsOfMorph(doc, name, scope, &bones);
  if (!CrErrorSet()) SaveBonePoses(bones, &poses);
  bool applied = false;
  for (int32_t i = 0; i < shapes.Count() && !CrErrorSet(); ++i) {
    CrMMorph* morph = FindMorph(doc, name, shapes[i]);
    if (!morph) continue;
    const double w = weights[i];
    if (!(std::fabs(w) <= kNoWeight && applied)) {
      ApplyShape(doc, morph, w, applied ? CrShapeLayer::kOnTop : CrShapeLayer::kFromBase, scope);
      if (CrErrorSet()) break;
      applied = true;
    }
    morph->SetWeight(w);
  }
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
    for (CrMMorph* morph : *doc.MorphList())
      if (std::strncmp(morph->GetName(), name, 255) == 0) morph->SetWeight(0.0);
  }
  RestoreBonePoses(doc, bones, &poses);
}

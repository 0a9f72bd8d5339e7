// The document's morph list, its record, and the order of the morph target names.
#include <cstring>

#include "engine/model/CrMMorph.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr int64_t kListHeaderBytes = 8;

}  // namespace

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

int64_t CrMDocObj::ReadMorphList(CrQFile* file, int64_t room) {
  const uint32_t length = CrMMorphIn::OpenPart(file, room, kListHeaderBytes);
  if (length == 0) return 0;
  morphs_.Clear();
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
    MorphListAdd(morph);
    if (!ok) return 0;
  }
  // Bytes the length counts behind the records are passed over, keeping the reader in step
  // with the animation list behind.
  if (!in.Skip(in.Left())) return 0;
  morphs_.Reverse();
  return length;
}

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
  if (setNames && shapeNames && weights) {
    for (CrMMorph* m : morphs_) {
      if (!setNames->AddOrFail(m->GetName()) || !shapeNames->AddOrFail(m->GetShapeName()) ||
          !weights->AddOrFail(m->GetWeight()))
        return;
    }
  }
}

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

void CrMDocObj::AssignMorphIndices() {
  CrMPtrArray<const char> names;
  CollectMorphNames(&names, false, nullptr, nullptr, nullptr);
  if (CrFailed()) return;
  int32_t top = -1;
  for (const char* name : names) {
    const int32_t index = GetMorphIndex(name);
    if (index >= 0) {
      SetMorphIndex(name, index);
      if (index > top) top = index;
    }
  }
  int32_t next = top + 1;
  for (const char* name : names) {
    if (CrFailed()) return;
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
    for (CrMMeshObj* mesh : meshes)
      for (CrMMorphSet* s : *mesh->MorphSets()) s->SetIndex(-1);
  }
}

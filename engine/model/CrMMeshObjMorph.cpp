// The mesh's own operations on its morph targets, and the morph part of the mesh record.
#include <cmath>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshHooks.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

namespace {

// The morph part starts with its own length and the number of morph targets.
constexpr int64_t kMorphHeaderBytes = 8;
constexpr const char* kMorphSource = "CrMMeshObjMorph";
// Texture shifts below this are none.
constexpr double kNoShift = 1e-8;

// A material's pixels lent to a picture for one operation; the material keeps them. The
// material's rows run bottom-up, so a picture operation that moves rows toward larger row
// numbers moves the texture toward larger v: shifting the image by (u, v) shows the
// picture where shifting the corners' texture coordinates by -(u, v) would.
class BorrowedImage {
 public:
  explicit BorrowedImage(const CrMShader* material) {
    if (!material->pixels || material->imageWidth < 1 || material->imageHeight < 1) return;
    image_.width = material->imageWidth;
    image_.height = material->imageHeight;
    // A shape's material lends its picture to be read only; the mesh's own materials are
    // the ones whose pictures change.
    image_.pixels = const_cast<uint8_t*>(material->pixels);
  }
  ~BorrowedImage() { image_.pixels = nullptr; }
  BorrowedImage(const BorrowedImage&) = delete;
  BorrowedImage& operator=(const BorrowedImage&) = delete;
  CrImage& Image() { return image_; }

 private:
  CrImage image_;
};

// A material with pixels, while textures are on, that a picture operation can work on.
bool HasImageToChange(const CrMShader* material) {
  return material && material->HasTextureToDraw() && material->imageWidth > 0 && material->imageHeight > 0;
}

// The material most of the morph target's faces use (see MostUsedMaterial) or null; the
// selection is left clear.
CrMShader* MorphMaterialInUse(CrMMeshObj* mesh, const char* name) {
  mesh->ClearSelection();
  mesh->SelectMorphVertices(name);
  CrMShader* used = mesh->MostUsedMaterial(nullptr);
  mesh->ClearSelection();
  return used;
}

}  // namespace

CrMMorphSet* CrMMeshObj::NewMorphSet() {
  CrMMorphSet* set = new CrMMorphSet;
  if (!set) {
    CrSetNoMemory();
    return nullptr;
  }
  MorphListAdd(set);
  return set;
}

CrMMorphSet* CrMMeshObj::FindMorphSet(const char* name) const {
  for (CrMMorphSet* s : morphSets_)
    if (s->NameEquals(name)) return s;
  return nullptr;
}

int32_t CrMMeshObj::GetMorphIndex(const char* name) const {
  const CrMMorphSet* s = FindMorphSet(name);
  return s ? s->GetIndex() : -2;
}

void CrMMeshObj::SetMorphIndex(const char* name, int32_t index) {
  if (CrMMorphSet* s = FindMorphSet(name)) s->SetIndex(index);
}

void CrMMeshObj::RenameMorph(const char* oldName, const char* newName) {
  if (CrMMorphSet* s = FindMorphSet(oldName)) s->SetName(newName);
}

void CrMMeshObj::DeleteMorph(const char* name) {
  CrMMorphSet* s = FindMorphSet(name);
  if (!s) return;
  CrMMorphSetList::Unlink(s);
  delete s;
}

int32_t CrMMeshObj::MorphSetCount() const { return morphSets_.CountElements(); }

void CrMMeshObj::CollectMorphNames(CrMPtrArray<const char>* names) const {
  for (CrMMorphSet* s : morphSets_)
    if (!names->AddOrFail(s->GetName())) return;
}

void CrMMeshObj::DeleteSharedMorphs(CrMMeshObj* other) {
  for (CrMMorphSet* s : morphSets_) other->DeleteMorph(s->GetName());
}

void CrMMeshObj::TakeMorphOrderOf(CrMMeshObj& source) {
  CrMMorphSet* copied = morphSets_.First();
  for (CrMMorphSet* s : source.morphSets_) {
    if (!copied) break;
    copied->SetIndex(s->GetIndex());
    copied->CopyPlacementOf(*s);
    copied = static_cast<CrMMorphSet*>(copied->next);
  }
}

void CrMMeshObj::SaveMorphTransforms() {
  for (CrMMorphSet* s = morphSets_.First(); s && !CrFailed(); s = static_cast<CrMMorphSet*>(s->next))
    s->SaveTransform();
}

void CrMMeshObj::SwapMorphTransforms() {
  for (CrMMorphSet* s : morphSets_) s->SwapTransform();
}

void CrMMeshObj::UnlinkMorphEntries(CrMElemList<CrMVertex>* vertices) {
  if (morphSets_.IsEmpty() || !vertices) return;
  // The removed vertices are marked, so that each entry is tested in one step.
  constexpr int32_t kUnlinkMark = 11;
  for (CrMElement* v = vertices->First(); v; v = v->next) v->editState = kUnlinkMark;
  for (CrMMorphSet* s : morphSets_) {
    for (int32_t i = 0; i < s->EntryCount(); ++i) {
      uint32_t id = 0;
      CrMElement* element = nullptr;
      CrVec3 b{};
      s->GetEntry(i, &id, &element, &b);
      if (element && element->editState == kUnlinkMark) s->SetEntry(i, id, nullptr, &b);
    }
  }
}

void CrMMeshObj::PreMultiplyMorphs(const CrMatrix* m) {
  for (CrMMorphSet* s : morphSets_) s->PreMultiply(m);
}

void CrMMeshObj::WriteMorphs(CrQFile* file, int64_t* size) {
  int64_t bytes = kMorphHeaderBytes;
  uint32_t count = 0;
  for (CrMMorphSet* s : morphSets_) {
    int64_t n = 0;
    s->Write(nullptr, &n, nullptr);
    bytes += n;
    ++count;
  }
  if (!file) {
    if (size) *size = bytes;
    return;
  }
  // The vertices by the numbers the mesh's record gave them just before: an entry still
  // linked to a vertex that an edit took away (kept alive by an undo step, with the
  // number it had once) must not name whichever vertex has that number now.
  CrMPtrArray<CrMVertex> written;
  bool anyEntry = false;
  for (CrMMorphSet* s : morphSets_) anyEntry = anyEntry || s->EntryCount() > 0;
  if (anyEntry) {
    int32_t vertexCount = 0;
    CountElements(&vertexCount, nullptr, nullptr, nullptr);
    if (!written.Reserve(vertexCount)) {
      CrSetNoMemory();
      return;
    }
    for (CrMElement* v = vertices_->First(); v; v = v->next)
      if (!written.AddOrFail(static_cast<CrMVertex*>(v))) return;
  }
  const uint32_t length = static_cast<uint32_t>(bytes);
  file->WriteInt32BE(&length);
  file->WriteInt32BE(&count);
  for (CrMMorphSet* s : morphSets_) {
    s->Write(file, nullptr, &written);
    if (CrFailed()) return;
  }
}

int64_t CrMMeshObj::ReadMorphs(CrQFile* file, int64_t limit) {
  const uint32_t length = CrMMorphIn::OpenPart(file, limit, kMorphHeaderBytes);
  if (length == 0) return 0;
  CrMMorphIn in(file, int64_t{length} - 4);
  uint32_t count = 0;
  if (!in.Count(&count, CrMMorphSet::kFixedBytes, 0)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    CrMMorphSet* set = NewMorphSet();
    if (!set || !set->Read(&in)) return 0;
  }
  // Bytes the length counts behind the records belong to the block: passing over them
  // keeps the reader in step with the record that follows.
  if (!in.Skip(in.Left())) return 0;
  // Read at the head of the list; file order again.
  morphSets_.Reverse();
  return length;
}

// ---- applying shapes ----

void CrMMeshObj::SelectMorphVertices(const char* name) {
  CrMMorphSet* set = FindMorphSet(name);
  if (!set) return;
  for (int32_t i = 0; i < set->EntryCount(); ++i) {
    CrMElement* element = nullptr;
    CrVec3 b;
    set->GetEntry(i, nullptr, &element, &b);
    if (element) static_cast<CrMVertex*>(element)->flags |= CrMVertex::kSelected;
  }
  SelectCoincidentCopies();
  for (CrMLine* l : *LineList()) {
    if ((l->endA->flags & CrMVertex::kSelected) && (l->endB->flags & CrMVertex::kSelected))
      l->flags |= CrMLine::kSelected;
  }
  RecomputeSelectionCache();
}

namespace {

bool FullySelected(const CrMFace* f) {
  CrMLine* sides[3];
  f->GetLines(sides);
  for (CrMLine* l : sides)
    if (!(l->flags & CrMLine::kSelected)) return false;
  return true;
}

}  // namespace

CrMShader* CrMMeshObj::MostUsedMaterial(int32_t* distinct) {
  // The materials' ids count their faces from a base above any id they hold now.
  TouchRevision();
  const int32_t base = GetRevision();
  TouchRevision();
  for (CrMShader* m : *ShaderList()) m->id = base;
  int32_t count = 0;
  for (CrMFace* f : *FaceList()) {
    CrMShader* m = f->GetShader();
    if (!m || !FullySelected(f)) continue;
    if (m->id == base) ++count;
    ++m->id;
  }
  CrMShader* best = nullptr;
  for (CrMShader* m : *ShaderList()) {
    if (m->id > base && (!best || m->id > best->id)) best = m;
  }
  for (CrMShader* m : *ShaderList()) m->id = 0;
  if (distinct) *distinct = count;
  return best;
}

void CrMMeshObj::CollectFacesWithMaterial(const CrMShader* material, CrMPtrArray<CrMFace>* out) {
  TouchRevision();
  const int32_t mark = GetRevision();
  TouchRevision();
  for (CrMFace* f : *FaceList()) {
    if (f->id == mark || f->GetShader() != material || !FullySelected(f)) continue;
    f->id = mark;
    if (!out->AddOrFail(f)) return;
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* l : sides) {
      if (!(l->flags & CrMLine::kQuadDiagonal)) continue;
      CrMFace* partner = l->faceAB == f ? l->faceBA : l->faceAB;
      if (!partner || partner->id == mark || !FullySelected(partner)) continue;
      partner->id = mark;
      if (!out->AddOrFail(partner)) return;
    }
  }
}

void CrMMeshObj::ApplyMorphMaterial(const char* name, const CrMShader* material) {
  ClearSelection();
  SelectMorphVertices(name);
  CrMShader* used = MostUsedMaterial(nullptr);
  if (!used || !material || used->Matches(*material, false)) {
    ClearSelection();
    return;
  }
  CrMPtrArray<CrMFace> faces;
  CollectFacesWithMaterial(used, &faces);
  ClearSelection();
  if (CrFailed()) return;
  CrMShader* made = NewShader();
  if (!made) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  material->CopyToKeepOwner(made);
  if (CrFailed()) return;
  // Giving faces a material and dropping the unused ones are modelling operations.
  const CrMMeshHooks& hooks = CrMeshHooks();
  hooks.assignShaderToFaces(*this, &faces, made);
  if (CrFailed()) return;
  hooks.purgeShaders(*this, false);
}

namespace {

// Every textured face's corner in the coincident ring of a vertex of the morph target
// named name loses (du, dv): the target's vertices are selected and the modelling
// layer's move of the selected vertices' coordinates runs (backing the faces up); the
// selection is left clear.
void OffsetMorphTexCoords(CrMMeshObj* mesh, const char* name, double du, double dv) {
  mesh->ClearSelection();
  mesh->SelectMorphVertices(name);
  CrMeshHooks().offsetSelectedVertexUVs(*mesh, du, dv);
  mesh->ClearSelection();
}

}  // namespace

void CrMMeshObj::ShiftMorphTexture(const char* name, double u, double v, CrShapeLayer layer) {
  CrMMorphSet* set = FindMorphSet(name);
  if (!set) {
    CrInternalErrorAt(kMorphSource, __LINE__);
    return;
  }
  const bool fromBase = layer == CrShapeLayer::kFromBase;
  if (set->GetShader()) {
    if (fromBase) {
      ApplyMorphMaterial(name, set->GetShader());
      if (CrErrorSet()) return;
    }
    CrMShader* used = MorphMaterialInUse(this, name);
    if (!HasImageToChange(used) || !(std::fabs(u) + std::fabs(v) > kNoShift)) return;
    // The image changes in place: backed up first, so that the step can be undone.
    BeginEdit();
    if (CrErrorSet()) return;
    used->BackUp();
    if (CrErrorSet()) return;
    BorrowedImage image(used);
    image.Image().Shift(u, v);
    used->NoteTextureChanged();
    return;
  }
  double au = 0.0, av = 0.0;
  set->GetRange(&au, &av);
  if (fromBase && std::fabs(au) + std::fabs(av) > kNoShift) {
    set->SetRange(0.0, 0.0);
    OffsetMorphTexCoords(this, name, -au, -av);
    if (CrErrorSet()) return;
  }
  if (std::fabs(u) + std::fabs(v) > kNoShift) {
    set->GetRange(&au, &av);
    set->SetRange(au + u, av + v);
    OffsetMorphTexCoords(this, name, u, v);
  }
}

int32_t CrMMeshObj::CaptureShape(CrMMorph* morph, CrShapeLayer layer) {
  CrMMorphSet* set = FindMorphSet(morph->GetName());
  if (!set) CrInternalErrorAt(kMorphSource, __LINE__);
  set->UpdateInverse();
  for (int32_t i = 0; i < set->EntryCount(); ++i) {
    uint32_t id = 0;
    CrMElement* element = nullptr;
    CrVec3 b;
    set->GetEntry(i, &id, &element, &b);
    // An entry beyond the shape's vectors (a damaged file) has nowhere to go.
    if (!CrIsLiveElement(element) || id >= static_cast<uint32_t>(morph->VectorCount())) continue;
    CrVec3 local;
    set->InverseTransformPoint(&static_cast<CrMVertex*>(element)->position, &local);
    const CrVec3 d = {local.x - b.x, local.y - b.y, local.z - b.z};
    morph->SetVector(static_cast<int32_t>(id), &d);
  }
  CrMShader* captured = nullptr;
  if (set->GetShader() && layer == CrShapeLayer::kFromBase && morph->GetInt() == 0) {
    captured = MorphMaterialInUse(this, morph->GetName());
    if (captured) {
      morph->SetShader(captured);
      if (CrErrorSet()) return 0;
    }
  }
  if (morph->GetInt() != 0) {
    double u = 0.0, v = 0.0;
    morph->GetRange(&u, &v);
    ShiftMorphTexture(morph->GetName(), u, v, CrShapeLayer::kFromBase);
    if (CrErrorSet()) return 0;
  }
  if (CrErrorSet()) return 0;
  // A picture of another size than the target's own cannot be blended over it later.
  const CrMShader* own = set->GetShader();
  if (captured && gEngine.textureSwitch != 0 && captured->pixels && own->pixels &&
      (own->imageWidth != captured->imageWidth || own->imageHeight != captured->imageHeight))
    return 1;
  return 0;
}

void CrMMeshObj::ApplyShape(const CrMMorph* morph, double w, CrShapeLayer layer) {
  BeginEdit();
  if (CrErrorSet()) return;
  CrMMorphSet* set = FindMorphSet(morph->GetName());
  if (!set) CrInternalErrorAt(kMorphSource, __LINE__);
  const bool fromBase = layer == CrShapeLayer::kFromBase;
  for (int32_t i = 0; i < set->EntryCount(); ++i) {
    uint32_t id = 0;
    CrMElement* element = nullptr;
    CrVec3 b;
    set->GetEntry(i, &id, &element, &b);
    if (!CrIsLiveElement(element)) continue;
    auto* vertex = static_cast<CrMVertex*>(element);
    CrVec3 base = vertex->position;
    if (fromBase) set->TransformPoint(&b, &base);
    CrVec3 d = {0, 0, 0};
    if (id < static_cast<uint32_t>(morph->VectorCount())) {
      CrVec3 vector;
      morph->GetVector(&vector, static_cast<int32_t>(id));
      set->TransformDirection(&vector, &d);
    }
    vertex->Backup();
    if (CrErrorSet()) return;
    vertex->SetPosition({base.x + w * d.x, base.y + w * d.y, base.z + w * d.z});
  }
  for (CrMVertex* v : *VertexList()) v->UpdateFaceNormals();
  if (set->GetShader() && morph->GetShader()) {
    if (w >= 0.5 && fromBase) {
      ApplyMorphMaterial(morph->GetName(), morph->GetShader());
    } else if (w >= 0.5) {
      CrMShader* used = MorphMaterialInUse(this, morph->GetName());
      const CrMShader* shape = morph->GetShader();
      if (HasImageToChange(used) && HasImageToChange(shape)) {
        // On top of other shapes the shape's picture is laid over the one the faces show.
        // Pictures of different sizes do not blend; capturing the shape told of them.
        if (used->imageWidth == shape->imageWidth && used->imageHeight == shape->imageHeight) {
          used->BackUp();
          if (CrErrorSet()) return;
          BorrowedImage under(used);
          BorrowedImage over(shape);
          CrImage::BlendOver(under.Image(), over.Image());
          used->NoteTextureChanged();
        }
      } else if (used) {
        ApplyMorphMaterial(morph->GetName(), morph->GetShader());
      }
    } else if (fromBase) {
      ApplyMorphMaterial(morph->GetName(), set->GetShader());
    }
    if (CrErrorSet()) return;
  }
  if (morph->GetInt() != 0) {
    double u = 0.0, v = 0.0;
    morph->GetRange(&u, &v);
    ShiftMorphTexture(morph->GetName(), w * u, w * v, layer);
    if (CrErrorSet()) return;
  }
  ClearSelection();
  MarkShapeChanged();
}

void CrMMeshObj::ResetMorphSet(const char* name) {
  BeginEdit();
  if (CrErrorSet()) return;
  CrMMorphSet* set = FindMorphSet(name);
  if (!set) CrInternalErrorAt(kMorphSource, __LINE__);
  for (int32_t i = 0; i < set->EntryCount(); ++i) {
    CrMElement* element = nullptr;
    CrVec3 b, base;
    set->GetEntry(i, nullptr, &element, &b);
    if (!CrIsLiveElement(element)) continue;
    set->TransformPoint(&b, &base);
    auto* vertex = static_cast<CrMVertex*>(element);
    vertex->Backup();
    if (CrErrorSet()) return;
    vertex->SetPosition(base);
  }
  for (CrMVertex* v : *VertexList()) v->UpdateFaceNormals();
  if (set->GetShader()) {
    ApplyMorphMaterial(name, set->GetShader());
    if (CrErrorSet()) return;
  }
  ShiftMorphTexture(name, 0.0, 0.0, CrShapeLayer::kFromBase);
  if (CrErrorSet()) return;
  MarkShapeChanged();
}

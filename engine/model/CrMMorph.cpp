// Morph targets of a mesh, the document's morphs, and their records.
#include "engine/model/CrMMorph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMCopyRuns.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

namespace {

// Holds morph data in two forms, vectors tied to mesh vertices and a plain vector array, each with
// an optional material of its own, and stores them as big-endian records. Write with a null file
// reports the size instead of writing. Reading goes through CrMMorphIn, which counts down the
// bytes left and refuses a read beyond them. After CrMMorphSet::Read the entries hold indices, and
// ResolveIndices must turn these into vertices. Field order in each Write and Read pair must stay
// the same.
constexpr const char* kMorphSource = "CrMMorph";
// What the writers put behind the fixed fields: the texture shift and the order index of a
// morph target, the switch and the texture shift of a morph.
constexpr uint32_t kExtensionBytes = 20;

// Cuts the name at 255 bytes so that a terminating zero remains; null gives an empty name. The
// field is cleared before the copy, so name must not point into it.
void CopyName(char field[256], const char* name) {
  std::memset(field, 0, 256);
  if (name) std::memcpy(field, name, strnlen(name, 255));
}

void WriteVec(CrQFile* file, const CrVec3& v) {
  file->WriteF64BE(&v.x);
  file->WriteF64BE(&v.y);
  file->WriteF64BE(&v.z);
}

bool ReadVec(CrMMorphIn* in, CrVec3* v) { return in->F64(&v->x) && in->F64(&v->y) && in->F64(&v->z); }

// A new material holding a copy of source; null with no memory recorded.
CrMShader* CopyShader(const CrMShader* source) {
  return CrFillNewCopy(new CrMShader, [source](CrMShader* copy) { source->CopyToKeepOwner(copy); });
}

// A null stream makes the material count its bytes without writing, which the size pass of both
// Write methods uses.
int64_t ShaderBytes(CrMShader* shader) {
  int64_t n = 0;
  shader->Write(nullptr, &n);
  return n;
}

}  // namespace

// ---- bounded reading ----

bool CrMMorphIn::Damaged() {
  // Keeps an error recorded earlier instead of replacing it. The constant false lets a reader
  // return this call directly.
  if (!CrFailed()) CrSetError(kCrErrDamaged);
  return false;
}

// Returns the stored length, or 0 on failure. With room 100 and headerBytes 12, lengths 12 to 100
// are accepted, while 8 and 101 count as damaged.
uint32_t CrMMorphIn::OpenPart(CrQFile* file, int64_t room, int64_t headerBytes) {
  if (room < headerBytes) {
    Damaged();
    return 0;
  }
  uint32_t length = 0;
  file->ReadInt32BE(&length);
  if (CrFailIfTruncated(file)) return 0;
  if (length < headerBytes || int64_t{length} > room) {
    Damaged();
    return 0;
  }
  return length;
}

// Also refuses once an error is recorded, so later reads after a failure leave the stream alone.
bool CrMMorphIn::Fits(int64_t n) {
  if (CrFailed()) return false;
  return n >= 0 && n <= left_ ? true : Damaged();
}

bool CrMMorphIn::U32(uint32_t* value) {
  if (!Fits(4)) return false;
  file_->ReadInt32BE(value);
  left_ -= 4;
  return !CrFailIfTruncated(file_);
}

// Infinite values and NaN are treated as damage, so a successful read gives a finite number.
bool CrMMorphIn::F64(double* value) {
  if (!Fits(8)) return false;
  file_->ReadF64BE(value);
  left_ -= 8;
  if (CrFailIfTruncated(file_)) return false;
  return std::isfinite(*value) ? true : Damaged();
}

bool CrMMorphIn::Name(char field[256]) {
  if (!Fits(256)) return false;
  file_->ReadNameField(field);
  left_ -= 256;
  // Forces an end to the string whatever the record held in its last byte.
  field[255] = 0;
  return !CrFailIfTruncated(file_);
}

// Checks a count before the caller loops over it; reserve is what must still follow the items.
// With 100 bytes left, 24 for each item and 16 reserved, 3 items need 72 of 84 and pass, while 4
// need 96 and fail. The product is taken in 64 bits, so a large count cannot wrap.
bool CrMMorphIn::Count(uint32_t* n, int64_t each, int64_t reserve) {
  if (!U32(n)) return false;
  return int64_t{*n} * each <= left_ - reserve ? true : Damaged();
}

bool CrMMorphIn::Skip(int64_t n) {
  if (!Fits(n)) return false;
  file_->Skip(n);
  if (CrFailIfTruncated(file_)) return false;
  left_ -= n;
  return true;
}

// The caller owns the result. The material is read straight from the stream, so its length is
// measured from the offsets and taken off left_ afterwards; on null, both Read methods give up.
CrMShader* CrMMorphIn::Shader() {
  if (CrFailed()) return nullptr;
  CrMShader* shader = new CrMShader;
  if (!shader) {
    CrSetNoMemory();
    return nullptr;
  }
  const int64_t start = file_->ReadOffset();
  shader->Read(file_);
  if (CrFailed() || CrFailIfTruncated(file_)) {
    delete shader;
    return nullptr;
  }
  // The material reader knows no room of its own; what it took from the stream must lie
  // within the bytes this record had left. (The size the material would be written with
  // now is no measure: a texture stored as files, or one cut down or missing when read,
  // takes other bytes in the file than in a new record.)
  const int64_t used = file_->ReadOffset() - start;
  if (used > left_) {
    delete shader;
    Damaged();
    return nullptr;
  }
  left_ -= used;
  return shader;
}

// ---- morph target ----

CrMMorphSet::CrMMorphSet() {
  // The box starts flagged as empty, and the identity matrices leave points unchanged until a
  // transform is set.
  std::memset(name_, 0, sizeof name_);
  bounds_ = CrBox{{0, 0, 0}, {0, 0, 0}, 1};
  CrMatIdentity(&transform_);
  CrMatIdentity(&inverse_);
  CrMatIdentity(&saved_);
}

CrMMorphSet::~CrMMorphSet() { delete shader_; }

void CrMMorphSet::SetName(const char* name) { CopyName(name_, name); }

bool CrMMorphSet::NameEquals(const char* name) const { return name && std::strcmp(name_, name) == 0; }

// Stores the vector by value in b, with a zero and no vertex index, so vector must not be null.
void CrMMorphSet::AddEntry(uint32_t id, CrMElement* element, const CrVec3* vector) {
  CrMMorphEntry e{id, element, {0, 0, 0}, *vector, -1};
  entries_.AddOrFail(e);
}

// Outputs that are null are skipped. The index is not checked here, and the vector given back is
// b, not a.
void CrMMorphSet::GetEntry(int32_t i, uint32_t* id, CrMElement** element, CrVec3* vector) const {
  const CrMMorphEntry& e = entries_[i];
  if (id) *id = e.id;
  if (element) *element = e.element;
  if (vector) *vector = e.b;
}

// Leaves a and vertexIndex as they were; a later ResolveIndices would replace the element set
// here.
void CrMMorphSet::SetEntry(int32_t i, uint32_t id, CrMElement* element, const CrVec3* vector) {
  CrMMorphEntry& e = entries_[i];
  e.id = id;
  e.element = element;
  e.b = *vector;
}

// Keeps a copy of its own, and null just removes the material. The old one is deleted before the
// copy is made, so shader must not be the one already held.
void CrMMorphSet::SetShader(const CrMShader* shader) {
  delete shader_;
  shader_ = nullptr;
  if (shader) shader_ = CopyShader(shader);
}

// Appends the entries without clearing, so target should start empty. The copied entries still
// point to the source's vertices until RemapToCopies runs; the matrices and index_ stay as target
// has them.
void CrMMorphSet::CopyTo(CrMMorphSet* target) const {
  target->SetName(name_);
  target->bounds_ = bounds_;
  for (int32_t i = 0; i < entries_.Count(); ++i)
    if (!target->entries_.AddOrFail(entries_[i])) return;
  target->vectorCount_ = vectorCount_;
  target->SetShader(shader_);
  if (CrFailed()) return;
  target->rangeU_ = rangeU_;
  target->rangeV_ = rangeV_;
}

// Leaves the new object in forward, so that the copy can be found from its source; if no copy is
// made, forward keeps its value.
CrMMorphSet* CrMMorphSet::Clone() {
  CrMMorphSet* copy = CrNewCopyOf<CrMMorphSet>(*this);
  if (copy) forward = copy;
  return copy;
}

// Entries without an element stay null; the cast requires the others to be vertices.
void CrMMorphSet::RemapToCopies(const CrMCopyMaps& maps) {
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    CrMMorphEntry& e = entries_[i];
    if (e.element) e.element = maps.vertices.CopyOf(static_cast<CrMVertex*>(e.element));
  }
}

void CrMMorphSet::PreMultiply(const CrMatrix* m) {
  // A point goes through the old transform first, then through m.
  CrMatrix product;
  // The result goes to a local first, because transform_ is also an operand. The inverse is not
  // renewed here, so UpdateInverse must run before the Inverse... methods are used.
  CrMatMultiply(m, &transform_, &product);
  transform_ = product;
}

void CrMMorphSet::UpdateInverse() { CrMatInverse(&transform_, &inverse_); }

void CrMMorphSet::TransformPoint(const CrVec3* p, CrVec3* out) const { CrTransformPoint(&transform_, p, out); }
void CrMMorphSet::InverseTransformPoint(const CrVec3* p, CrVec3* out) const { CrTransformPoint(&inverse_, p, out); }
void CrMMorphSet::TransformDirection(const CrVec3* v, CrVec3* out) const { CrTransformDir(&transform_, v, out); }
void CrMMorphSet::InverseTransformDirection(const CrVec3* v, CrVec3* out) const { CrTransformDir(&inverse_, v, out); }

// A second call restores the first state. inverse_ is not swapped along with the matrix.
void CrMMorphSet::SwapTransform() { std::swap(transform_, saved_); }

void CrMMorphSet::GetRange(double* u, double* v) const {
  *u = rangeU_;
  *v = rangeV_;
}

void CrMMorphSet::SetRange(double u, double v) {
  rangeU_ = u;
  rangeV_ = v;
}

void CrMMorphSet::Write(CrQFile* file, int64_t* size, const CrMPtrArray<CrMVertex>* written) {
  // The size pass must add up to what the code below writes: fixed part, entries and material. In
  // the writing pass size is left untouched.
  if (!file) {
    int64_t n = kFixedBytes + int64_t{kEntryBytes} * entries_.Count();
    if (shader_) n += ShaderBytes(shader_);
    if (size) *size = n;
    return;
  }
  file->WriteNameField(name_);
  WriteVec(file, bounds_.max);
  WriteVec(file, bounds_.min);
  const uint32_t empty = bounds_.empty ? 1 : 0;
  file->WriteInt32BE(&empty);
  const uint32_t n = static_cast<uint32_t>(entries_.Count());
  file->WriteInt32BE(&n);
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    const CrMMorphEntry& e = entries_[i];
    file->WriteInt32BE(&e.id);
    int32_t vertex = CrMElement::IsLive(e.element) ? e.element->id : -1;
    // Ids also serve as visit marks, so an id is stored as an index only if that place in written
    // holds this very vertex. With id 7 and another vertex at place 7, -1 is stored and later
    // resolves to null. Without written the id is stored unchecked.
    if (written && (vertex < 0 || vertex >= written->Count() || (*written)[vertex] != e.element)) vertex = -1;
    file->WriteInt32BE(&vertex);
    WriteVec(file, e.a);
    WriteVec(file, e.b);
  }
  file->WriteInt32BE(&vectorCount_);
  const uint32_t hasShader = shader_ ? 1 : 0;
  file->WriteInt32BE(&hasShader);
  if (shader_) shader_->Write(file);
  file->WriteMatrixBE(&transform_);
  // The length covers the three fields after it: 8 + 8 + 4 = 20 bytes.
  file->WriteInt32BE(&kExtensionBytes);
  file->WriteF64BE(&rangeU_);
  file->WriteF64BE(&rangeV_);
  file->WriteInt32BE(&index_);
}

bool CrMMorphSet::Read(CrMMorphIn* in) {
  // On false the object may be partly filled, since fields are stored as they arrive.
  if (!in->Name(name_)) return false;
  if (!ReadVec(in, &bounds_.max) || !ReadVec(in, &bounds_.min)) return false;
  uint32_t empty = 0;
  if (!in->U32(&empty)) return false;
  bounds_.empty = empty == 1 ? 1 : 0;
  uint32_t n = 0;
  // Behind the entries at least the fixed tail: vector count, material word, transform and
  // extension length.
  if (!in->Count(&n, kEntryBytes, 4 + 4 + 128 + 4)) return false;
  entries_.Clear();
  for (uint32_t i = 0; i < n; ++i) {
    CrMMorphEntry e{0, nullptr, {}, {}, -1};
    uint32_t vertex = 0;
    if (!in->U32(&e.id) || !in->U32(&vertex) || !ReadVec(in, &e.a) || !ReadVec(in, &e.b)) return false;
    // A stored -1 arrives as the largest unsigned value and turns back into -1 here. The element
    // stays null until ResolveIndices.
    e.vertexIndex = static_cast<int32_t>(vertex);
    if (!entries_.AddOrFail(e)) return false;
  }
  uint32_t hasShader = 0;
  if (!in->U32(&vectorCount_) || !in->U32(&hasShader)) return false;
  // The old material goes before the new one is read, so a failure leaves null and not a deleted
  // pointer.
  delete shader_;
  shader_ = nullptr;
  if (hasShader != 0) {
    shader_ = in->Shader();
    if (!shader_) return false;
  }
  for (double& value : transform_.m)
    if (!in->F64(&value)) return false;
  uint32_t extension = 0;
  if (!in->U32(&extension)) return false;
  int64_t rest = extension;
  // Checked against the record before the fields are read. Then a length of 20 fills the three
  // fields, 16 just the range, 12 none, and 24 fills them and skips 4 bytes.
  if (rest > in->Left()) return CrMMorphIn::Damaged();
  // A shorter extension than 16 or 20 bytes holds none or only some of these fields; its
  // bytes are passed over, never read beyond.
  if (rest >= 16) {
    if (!in->F64(&rangeU_) || !in->F64(&rangeV_)) return false;
    rest -= 16;
    if (rest >= 4) {
      if (!in->I32(&index_)) return false;
      rest -= 4;
    }
  }
  return in->Skip(rest);
}

// For entries that came from Read, as it replaces the element of each entry. With 5 vertices,
// indices 0 to 4 resolve, while -1 and 5 give null.
void CrMMorphSet::ResolveIndices(const CrMPtrArray<CrMVertex>* vertices) {
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    CrMMorphEntry& e = entries_[i];
    e.element = e.vertexIndex >= 0 && e.vertexIndex < vertices->Count() ? (*vertices)[e.vertexIndex] : nullptr;
  }
}

// ---- morph ----

CrMMorph::CrMMorph() {
  std::memset(setName_, 0, sizeof setName_);
  std::memset(shapeName_, 0, sizeof shapeName_);
}

CrMMorph::~CrMMorph() { delete shader_; }

void CrMMorph::SetShapeName(const char* name) { CopyName(shapeName_, name); }
void CrMMorph::SetName(const char* name) { CopyName(setName_, name); }

// Does not keep old vectors: the array is emptied and filled with n zeros. If memory runs out it
// stays shorter than n.
void CrMMorph::Resize(int32_t n) {
  vectors_.Clear();
  for (int32_t i = 0; i < n; ++i)
    if (!vectors_.AddOrFail(CrVec3{0, 0, 0})) return;
}

// An index outside the array is reported as an internal error; GetVector makes no such test and
// needs a valid index.
void CrMMorph::SetVector(int32_t i, const CrVec3* v) {
  if (i < 0 || i >= vectors_.Count()) CrInternalErrorAt(kMorphSource, __LINE__);
  vectors_[i] = *v;
}

void CrMMorph::GetVector(CrVec3* out, int32_t i) const { *out = vectors_[i]; }

void CrMMorph::SetShader(const CrMShader* shader) {
  delete shader_;
  shader_ = nullptr;
  if (shader) shader_ = CopyShader(shader);
}

void CrMMorph::SetRange(double u, double v) {
  rangeU_ = u;
  rangeV_ = v;
}

void CrMMorph::GetRange(double* u, double* v) const {
  *u = rangeU_;
  *v = rangeV_;
}

// As in CrMMorphSet, a null file gives the size only, here with 24 bytes for each vector.
void CrMMorph::Write(CrQFile* file, int64_t* size) {
  if (!file) {
    int64_t n = kFixedBytes + int64_t{24} * vectors_.Count();
    if (shader_) n += ShaderBytes(shader_);
    if (size) *size = n;
    return;
  }
  file->WriteNameField(setName_);
  file->WriteNameField(shapeName_);
  const uint32_t n = static_cast<uint32_t>(vectors_.Count());
  file->WriteInt32BE(&n);
  for (int32_t i = 0; i < vectors_.Count(); ++i) WriteVec(file, vectors_[i]);
  const uint32_t hasShader = shader_ ? 1 : 0;
  file->WriteInt32BE(&hasShader);
  if (shader_) shader_->Write(file);
  file->WriteF64BE(&weight_);
  file->WriteInt32BE(&kExtensionBytes);
  file->WriteInt32BE(&shiftSwitch_);
  file->WriteF64BE(&rangeU_);
  file->WriteF64BE(&rangeV_);
}

bool CrMMorph::Read(CrMMorphIn* in) {
  if (!in->Name(setName_) || !in->Name(shapeName_)) return false;
  uint32_t n = 0;
  // Behind the vectors at least the material word, the weight and the extension length.
  if (!in->Count(&n, 24, 4 + 8 + 4)) return false;
  vectors_.Clear();
  for (uint32_t i = 0; i < n; ++i) {
    CrVec3 v{};
    if (!ReadVec(in, &v) || !vectors_.AddOrFail(v)) return false;
  }
  uint32_t hasShader = 0;
  if (!in->U32(&hasShader)) return false;
  delete shader_;
  shader_ = nullptr;
  if (hasShader != 0) {
    shader_ = in->Shader();
    if (!shader_) return false;
  }
  uint32_t extension = 0;
  // The weight stands behind the material, so it can be read only after the material has taken its
  // own bytes.
  if (!in->F64(&weight_) || !in->U32(&extension)) return false;
  int64_t rest = extension;
  if (rest > in->Left()) return CrMMorphIn::Damaged();
  // An extension shorter than its 20 bytes of fields is passed over, never read beyond.
  if (rest >= 20) {
    if (!in->I32(&shiftSwitch_) || !in->F64(&rangeU_) || !in->F64(&rangeV_)) return false;
    rest -= 20;
  }
  return in->Skip(rest);
}

// Appends the vectors, so target should start empty. On failure it returns early and leaves the
// weight, switch and range of target unchanged.
void CrMMorph::CopyTo(CrMMorph* target) const {
  target->SetName(setName_);
  target->SetShapeName(shapeName_);
  for (int32_t i = 0; i < vectors_.Count(); ++i)
    if (!target->vectors_.AddOrFail(vectors_[i])) return;
  target->SetShader(shader_);
  if (CrFailed()) return;
  target->weight_ = weight_;
  target->shiftSwitch_ = shiftSwitch_;
  target->rangeU_ = rangeU_;
  target->rangeV_ = rangeV_;
}

// Records the copy in forward in the same way as CrMMorphSet::Clone; the caller gets null if none
// was made.
CrMMorph* CrMMorph::Clone() {
  CrMMorph* copy = CrNewCopyOf<CrMMorph>(*this);
  if (copy) forward = copy;
  return copy;
}

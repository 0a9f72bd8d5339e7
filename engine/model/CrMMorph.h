#pragma once
// Morph targets and morphs.
//
// A morph target (CrMMorphSet) belongs to a mesh: a name, the vertices it moves (one entry
// per vertex, with the vertex's base position in the target's own frame), a transform
// into the mesh, an optional material and the texture shift that applied shapes added. A
// morph (CrMMorph) belongs to the document: one shape of a morph target, named by the
// target's name and a shape name, holding one displacement per entry of the target.
//
// Records (integers by the stream's integer rule, doubles big-endian, names as 256-byte
// fields as they lie in memory):
//   morph target (472 + 56 n [+ material]): name; bounds max x, y, z; min x, y, z; u32
//       empty; u32 n; n x {u32 id; u32 vertex index (-1: none); f64 vector A x 3; f64
//       vector B x 3}; u32 shape vector count; u32 has material; [material record];
//       transform 16 x f64; u32 extension length (20): f64 texture shift u, v; i32 order
//       index; the rest skipped.
//   morph (552 + 24 n [+ material]): set name; shape name; u32 n; n x 3 f64; u32 has
//       material; [material record]; f64 weight; u32 extension length (20): i32 texture
//       shift switch; f64 u, v; the rest skipped.
//   mesh morph block: u32 length (8 + records); u32 count; the morph target records.
//   document morph list: u32 length (8 + records); u32 count; the morph records.
//
// Reading treats the bytes as untrusted: each reader is given the bytes its enclosing
// block has left (room); counts must fit in them, every name is terminated, stored vertex
// indices outside the mesh give no vertex, a non-finite double and anything running past
// the room record a damaged file (kCrErrDamaged). Extension bytes are skipped in pieces.
#include <cstdint>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"

class CrMShader;
class CrMVertex;
class CrQFile;
struct CrMCopyMaps;

// Which meshes the document's morph commands work on: every mesh with hidden parts too,
// the meshes of the selected objects (or, when none is selected, those holding a
// selection), or every mesh of the shown parts.
enum class CrMorphScope : int32_t { kEveryMeshHiddenPartsToo = 0, kSelection = 1, kEveryMesh = 2 };

// How a shape meets its morph target: from the base shape (the first shape of a set put
// on, which first gives the target back its own material and takes back the texture shift
// so far) or on top of the shapes put on before it.
enum class CrShapeLayer : int32_t { kFromBase = 0, kOnTop = 1 };

// Bounded reading of one record from an untrusted stream: every field must fit in the
// bytes left; a refusal records a damaged file (unless a failure is recorded already).
class CrMMorphIn {
 public:
  CrMMorphIn(CrQFile* file, int64_t room) : file_(file), left_(room) {}
  bool U32(uint32_t* value);
  bool I32(int32_t* value) { return U32(reinterpret_cast<uint32_t*>(value)); }
  bool F64(double* value);
  bool Name(char field[256]);
  // A count of records of at least each bytes, with reserve bytes behind them.
  bool Count(uint32_t* n, int64_t each, int64_t reserve);
  bool Skip(int64_t n);
  // A material record: read into a new material, which must fit in what is left.
  CrMShader* Shader();
  int64_t Left() const { return left_; }
  int64_t Used(int64_t room) const { return room - left_; }
  CrQFile* File() const { return file_; }
  static bool Damaged();
  // Opens a length-prefixed part of at most room bytes: reads its length word, which must
  // cover at least headerBytes and lie within room. The length, or 0 with the failure
  // recorded.
  static uint32_t OpenPart(CrQFile* file, int64_t room, int64_t headerBytes);

 private:
  bool Fits(int64_t n);
  CrQFile* file_;
  int64_t left_;
};

struct CrMMorphEntry {
  uint32_t id;
  CrMElement* element;  // the vertex; null when it is gone
  CrVec3 a;
  CrVec3 b;             // base position in the target's own frame
  int32_t vertexIndex;  // while loading only
};

class CrMMorphSet : public CrMElement {
 public:
  static constexpr int32_t kFixedBytes = 472;
  static constexpr int32_t kEntryBytes = 56;

  CrMMorphSet();
  virtual ~CrMMorphSet();

  void SetIndex(int32_t index) { index_ = index; }
  int32_t GetIndex() const { return index_; }
  void SetVectorCount(uint32_t n) { vectorCount_ = n; }
  uint32_t GetVectorCount() const { return vectorCount_; }
  // At most 255 characters are kept.
  void SetName(const char* name);
  const char* GetName() const { return name_; }
  void SetBounds(const CrBox* box) { bounds_ = *box; }
  const CrBox& GetBounds() const { return bounds_; }
  bool NameEquals(const char* name) const;
  int32_t EntryCount() const { return entries_.Count(); }
  // Vector A (0, 0, 0), vector B the given one. No memory: recorded.
  void AddEntry(uint32_t id, CrMElement* element, const CrVec3* vector);
  // Outputs may be null; the vector is vector B.
  void GetEntry(int32_t i, uint32_t* id, CrMElement** element, CrVec3* vector) const;
  void SetEntry(int32_t i, uint32_t id, CrMElement* element, const CrVec3* vector);
  // A copy of shader becomes the target's material. No memory: recorded.
  void SetShader(const CrMShader* shader);
  CrMShader* GetShader() const { return shader_; }
  // Name, bounds, entries (appended), shape vector count, material and texture shift.
  void CopyTo(CrMMorphSet* target) const;
  // A copy; this target's forward link points at it. Null with no memory recorded.
  CrMMorphSet* Clone();
  // Every entry's vertex := that vertex's copy, found in maps (after a mesh copy).
  void RemapToCopies(const CrMCopyMaps& maps);
  // Transform := transform followed by m.
  void PreMultiply(const CrMatrix* m);
  void UpdateInverse();
  void TransformPoint(const CrVec3* p, CrVec3* out) const;
  void InverseTransformPoint(const CrVec3* p, CrVec3* out) const;
  void TransformDirection(const CrVec3* v, CrVec3* out) const;
  void InverseTransformDirection(const CrVec3* v, CrVec3* out) const;
  void SaveTransform() { saved_ = transform_; }
  void SwapTransform();
  void GetRange(double* u, double* v) const;
  void SetRange(double u, double v);
  const CrMatrix& GetTransform() const { return transform_; }
  // The placement of another target taken whole, with its way back.
  void CopyPlacementOf(const CrMMorphSet& other) {
    transform_ = other.transform_;
    inverse_ = other.inverse_;
  }
  // With file null only the record's size into *size. written holds the mesh's vertices
  // in the order the file numbers them: an entry whose vertex is not among them (one an
  // edit took away, which only an undo step still holds) is written as naming none, as
  // the reader would take it.
  void Write(CrQFile* file, int64_t* size, const CrMPtrArray<CrMVertex>* written);
  // Reads the record from in; false on failure (recorded).
  bool Read(CrMMorphIn* in);
  // Each entry's vertex := vertices[stored index], none outside the array.
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices);

 private:
  char name_[256];
  CrBox bounds_;
  CrMArray<CrMMorphEntry> entries_;
  uint32_t vectorCount_ = 0;
  CrMShader* shader_ = nullptr;
  CrMatrix transform_;
  CrMatrix inverse_;
  CrMatrix saved_;
  double rangeU_ = 0.0;
  double rangeV_ = 0.0;
  int32_t index_ = -1;
};

class CrMMorph : public CrMElement {
 public:
  static constexpr int32_t kFixedBytes = 552;

  CrMMorph();
  virtual ~CrMMorph();

  void SetShapeName(const char* name);
  void SetName(const char* name);
  const char* GetShapeName() const { return shapeName_; }
  const char* GetName() const { return setName_; }
  // n zero vectors. No memory: recorded.
  void Resize(int32_t n);
  void SetVector(int32_t i, const CrVec3* v);
  void GetVector(CrVec3* out, int32_t i) const;
  int32_t VectorCount() const { return vectors_.Count(); }
  void SetShader(const CrMShader* shader);
  CrMShader* GetShader() const { return shader_; }
  void SetWeight(double w) { weight_ = w; }
  double GetWeight() const { return weight_; }
  void SetInt(int32_t value) { shiftSwitch_ = value; }
  int32_t GetInt() const { return shiftSwitch_; }
  void SetRange(double u, double v);
  void GetRange(double* u, double* v) const;
  void Write(CrQFile* file, int64_t* size);
  bool Read(CrMMorphIn* in);
  void CopyTo(CrMMorph* target) const;
  CrMMorph* Clone();

 private:
  char setName_[256];
  char shapeName_[256];
  CrMArray<CrVec3> vectors_;
  CrMShader* shader_ = nullptr;
  double weight_ = 0.0;
  int32_t shiftSwitch_ = 0;
  double rangeU_ = 0.0;
  double rangeV_ = 0.0;
};

using CrMMorphSetList = CrMElemList<CrMMorphSet>;
using CrMMorphList = CrMElemList<CrMMorph>;

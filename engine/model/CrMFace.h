#pragma once
// The triangle of a mesh. A face stores only its first line; its corners and sides follow
// from the winged edges. It also holds its material, optional texture coordinates,
// optional per-corner vectors used as corner normals with one byte per corner that says
// which normal a corner uses, and an optional list of lines lying inside it (made by the
// solid boolean operation). Faces, texture-coordinate records and corner-vector records
// come from three process-wide pools.
//
// Running order from the first line e: V0, V1 are e's ends A, B when the face is e's face
// AB, else B, A. The second side is e's wing after at B (face AB) or after at A (face
// BA); the third follows from the second the same way, and V2 is the second side's far
// end.
//
// Corner bytes: 0 the corner uses the face normal (flat), 1 the stored corner vector,
// 2 or 3 the vertex's own normal. A face keeps the three in one byte, two bits each.
//
// Face record inside the mesh record (integers in the stream's byte order, doubles
// big-endian; ids are list positions of the written mesh):
//   id                    i32  read and dropped
//   V0, V1, V2            i32  vertex ids in running order; read and dropped
//   first side           i32
//   second, third side   i32  read and dropped
//   material             i32
//   texture flag          i32  1 when the material has a texture to draw
//   texture coordinates   6 f64, only with the flag: u, v of V0, V1, V2
//   reserved              i32  0
//   extension             i32 length and bytes, only in documents newer than version -4
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMNumberedRef.h"
#include "engine/model/CrMPooled.h"
#include "engine/model/CrMWorkRecords.h"

class CrQFile;
struct CrMCopyMaps;
class CrMVertex;
class CrMLine;
class CrMGroup;
class CrMShader;
class CrMFace;

// Texture coordinates of a face: u, v of V0, then V1, then V2. Pooled.
struct CrMFaceTexCoords : CrPooled<CrMFaceTexCoords, kCrPoolFaceTexCoords, "CrMFace", 45> {
  double uv[6] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
};
static_assert(sizeof(CrMFaceTexCoords) == 48, "the pool base adds nothing");

// One vector per corner in running order. Pooled.
struct CrMFaceCornerVectors : CrPooled<CrMFaceCornerVectors, kCrPoolFaceCornerVectors, "CrMFace", 59> {
  CrVec3 vectors[3] = {};
};
static_assert(sizeof(CrMFaceCornerVectors) == 72, "the pool base adds nothing");

// The tie between a face and a line lying inside it; the line's face link points at it.
class CrMFaceLink : public CrMElement {
 public:
  CrMFaceLink() = default;
  ~CrMFaceLink() = default;

  // A copy of the fields (not the list links) in a new link; this link's forward points
  // at it. Null when a failure is already recorded, or (recording no memory) when the
  // copy cannot be allocated.
  CrMFaceLink* CloneForBackup();
  // Line and face := their copies, found in maps.
  void RebindToCopies(const CrMCopyMaps& maps);
  // Out of its list, then deleted.
  void UnlinkAndDelete();

  CrMLine* line = nullptr;
  CrMFace* face = nullptr;
};

// The lines lying inside a face: a count and a sentinel link before the first.
class CrMFaceLinkList {
 public:
  CrMFaceLinkList() noexcept { ++existing_; }
  // Deletes every link.
  ~CrMFaceLinkList();
  CrMFaceLinkList(const CrMFaceLinkList&) = delete;
  CrMFaceLinkList& operator=(const CrMFaceLinkList&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  CrMFaceLink* First() const { return static_cast<CrMFaceLink*>(sentinel_.next); }
  static CrMFaceLink* Next(const CrMFaceLink* link) { return static_cast<CrMFaceLink*>(link->next); }
  int32_t Count() const { return count_; }
  // Both add one to the count; unlinking leaves it as it stands.
  void PushFront(CrMFaceLink* link);
  void InsertAfter(CrMFaceLink* after, CrMFaceLink* link);
  // The lists in every face of every mesh: a walk over faces in search of lines drawn on
  // them is spared while there are none.
  static int32_t ExistingCount() { return existing_; }

 private:
  static inline int32_t existing_ = 0;
  int32_t count_ = 0;
  CrMFaceLink sentinel_;
  int32_t extra_ = 0;
};

// What only a face with lines drawn inside it (made by the solid boolean operation) or with
// corner vectors of its own holds: most faces of a loaded model hold neither, so both live
// in a record of their own, made the first time either is written (a model holds faces by
// the hundred thousand). The face owns the list and the corner vectors.
struct CrMFaceWork {
  CrMFaceLinkList* linkList = nullptr;
  CrMFaceCornerVectors* cornerVectors = nullptr;
};

// The raw normal (v1 - v0) x (v2 - v0) of a triangle.
void CrTriangleNormal(const CrVec3& v0, const CrVec3& v1, const CrVec3& v2, CrVec3* out);
// Least-squares s, t with p - origin = s a + t b.
void CrSolvePlaneCoords(const CrVec3& a, const CrVec3& b, const CrVec3& origin, const CrVec3& p, double* s, double* t);

// Faces come from the face pool; a failed allocation yields null.
class CrMFace : public CrPooled<CrMFace, kCrPoolFaces, "CrMFace", 24, CrMElement> {
 public:
  static constexpr int32_t kIndexBlockSize = 2;

  // A face of no mesh with the field defaults (also the sentinel of a list).
  CrMFace();
  // The face closing three lines that already are wings of each other in running order:
  // each line's slot for the face's direction takes it. A taken slot or lines that do not
  // follow each other are internal errors (ask CanCloseFace first).
  CrMFace(CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* shader, CrMElemList<CrMFace>* removed);
  // Frees the index block, the link list and the two records.
  ~CrMFace();

  // The field defaults: no material, records, links or index block; work value -1.
  void Reset();
  // Makes this face the triangle v0, v1, v2, finding or making its sides. Lines made are
  // put in newLines (the rest null) without a removed list; the caller pushes them on the
  // line list. A slot taken by another face, sides that do not follow each other or a
  // corner without room for a new side record a topology conflict (kind 8); no memory
  // records kind 1. On failure nothing has been linked or made, so the caller deletes the
  // face alone.
  void InitFromVertices(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2, CrMLine* newLines[3], CrMShader* shader,
                        CrMElemList<CrMFace>* removed);
  // Whether the three lines can take a face: each is followed by the next at their shared
  // end with the slot for that direction free.
  static bool CanCloseFace(const CrMLine* l0, const CrMLine* l1, const CrMLine* l2);
  // Whether a face can be made from the three vertices.
  static bool CanMakeFromVertices(const CrMVertex* v0, const CrMVertex* v1, const CrMVertex* v2);

  // ---- running order ----
  void GetVertices(CrMVertex* out[3]) const;
  void GetLines(CrMLine* out[3]) const;
  // The unit normal of V0, V1, V2; (0, 0, 1) for a triangle without area.
  void GetNormal(CrVec3* out) const;
  CrVec3 PointAt(double s, double t) const;
  void ParamsOfPoint(const CrVec3& p, double* s, double* t) const;
  // The corner normals (refreshed round each corner first) interpolated at p, not
  // normalised.
  CrVec3 InterpolatedNormalAt(const CrVec3& p);

  // ---- attributes ----
  // The first side's group when all three sides have one, else null.
  CrMGroup* GetGroup() const;
  // The group of the three sides and the three corners.
  void SetGroup(CrMGroup* group);
  // The material has a texture to draw (the texture switch is on and it has pixels).
  bool HasTexture() const;
  // The texture-coordinate record; missing on a face with a texture: internal error.
  CrMFaceTexCoords* GetTexCoords() const;
  // A face with a texture keeps (or gets) a record; any other face gives its record back.
  void SetShader(CrMShader* shader);
  CrMShader* GetShader() const { return shader; }
  void SetTexCoords(const double uv[6]);
  // The corner at vertex gets the byte and the vector; the record is made on first use.
  void SetCornerVector(const CrMVertex* vertex, uint8_t byte, const CrVec3& vector);
  void SetCornerByte(const CrMVertex* vertex, uint8_t byte);
  // The byte of corner i (0..2) in running order.
  uint8_t CornerByte(int32_t i) const { return static_cast<uint8_t>((cornerBits >> (2 * i)) & 3u); }
  // Corner i (0..2) gets the byte; a byte above 3 is an internal error.
  void SetCornerByteAt(int32_t i, uint8_t byte);
  // Flag byte bits: 1 hidden, 2 a band face of the modelling operations.
  static constexpr uint8_t kHidden = 1;
  static constexpr uint8_t kBandMark = 2;
  void Hide() { flagByte |= kHidden; }
  void ClearBandMark() { flagByte &= static_cast<uint8_t>(~kBandMark); }
  void SetBandMark() { flagByte |= kBandMark; }
  bool HasBandMark() const { return (flagByte & kBandMark) != 0; }
  // The texture-coordinate editor's marks (engine/modeling/texcoords/FaceTextureCoords.h): side i
  // (corner i to corner i + 1) at bit 4 << i, corner i at bit 32 << i; index 0, 1, and any
  // other index meaning 2. Working marks of the editor, never stored in the face record.
  static constexpr uint8_t kSideMarks = 4 | 8 | 16;
  static constexpr uint8_t kCornerMarks = 32 | 64 | 128;
  static constexpr uint8_t SideMarkBit(int32_t i) { return static_cast<uint8_t>(4 << (i == 0 || i == 1 ? i : 2)); }
  static constexpr uint8_t CornerMarkBit(int32_t i) { return static_cast<uint8_t>(32 << (i == 0 || i == 1 ? i : 2)); }
  void ClearSideMark(int32_t i) { flagByte &= static_cast<uint8_t>(~SideMarkBit(i)); }
  void SetSideMark(int32_t i) { flagByte |= SideMarkBit(i); }
  bool HasSideMark(int32_t i) const { return (flagByte & SideMarkBit(i)) != 0; }
  void ClearCornerMark(int32_t i) { flagByte &= static_cast<uint8_t>(~CornerMarkBit(i)); }
  void SetCornerMark(int32_t i) { flagByte |= CornerMarkBit(i); }
  bool HasCornerMark(int32_t i) const { return (flagByte & CornerMarkBit(i)) != 0; }
  // All three sides carry the selected bit.
  bool AllSidesSelected() const;
  int32_t CountHiddenLines() const;
  bool AllLinesFlag80() const;
  bool IsOnMirrorPlane() const;
  // From the corners' projected coordinates: -1 when a corner lies at depth 0 or behind;
  // else 2 (turning one way), 1 (the other) or 0 (edge on).
  int32_t ProjectedOrientation() const;

  // ---- lines lying inside the face ----
  // A new link to line at the front of the list (or after the given link); the line's
  // face link points at it.
  void AttachLine(CrMLine* line, CrMFaceLink* after);
  // The caller owns the list returned.
  CrMFaceLinkList* TakeLinkList();
  void BackUpLinkedLines();

  // ---- removal and undo ----
  // Removes the lines inside the face, takes the face off its sides (lone says what
  // becomes of a side left without faces) and moves it to the removed list.
  void Remove(CrLoneLine lone);
  // Once per edit step: a backup copy joined to this face (both state 5) goes on the
  // removed list.
  void BackUp();
  // A new face holding a copy of this one; this face's forward link points at it.
  CrMFace* CloneForBackup();
  // Every field into dst except its list links; the records and links are copied into
  // dst's own.
  void CopyTo(CrMFace* dst) const;
  // After a mesh copy: the first line, the material and the attached lines' links
  // replaced by their copies (lines found in maps, the material through its forward link).
  void RebindToCopies(const CrMCopyMaps& maps);

  // Consistency check of an in-memory mesh; each breach is an internal error.
  void Verify(int32_t level) const;
  // After a record has been read and every element resolved: the face must be in its
  // first line's slot and its three sides must lead round to it, each holding the face.
  // A breach records a damaged file and answers false.
  bool CheckLinks() const;

  void Read(CrQFile* file);
  // The same, the ids going to record (kIndexBlockSize words, a row of the reader's
  // table for the whole section) instead of a record of the element's own.
  void Read(CrQFile* file, int32_t* record);
  void Write(CrQFile* file) const;
  // First line from the line array (an id outside it records a damaged file); the
  // material id is clamped into the material array.
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                      const CrMPtrArray<CrMGroup>* groups);
  // The same from ids kept in a row of the reader's table.
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                      const CrMPtrArray<CrMGroup>* groups, const int32_t* record);

  // The face, corner-vector and texture-coordinate pools: blocks whose cells are all free
  // go back to the heap.
  static void CompactPools();
  // No block left in the three pools; a corner-vector record still in use is an internal
  // error.
  static bool PoolsEmpty();

  CrMElemList<CrMFace>* GetRemovedList() const {
    return static_cast<CrMElemList<CrMFace>*>(CrRemovedListAt(removedNumber));
  }
  // The list must be a registered removed list of a mesh (or null).
  void SetRemovedList(CrMElemList<CrMFace>* list) { removedNumber = CrRemovedListNumber(list); }

  // A model holds faces by the hundred thousand: the material and the working record are
  // named by number, in half a word each.
  CrMLine* firstLine = nullptr;
  CrMFaceTexCoords* texCoords = nullptr;
  CrMNumberedRef<CrMShader> shader;
  int32_t workValue = -1;   // set and read by the modelling code
  int16_t workValue16 = 0;  // set and read by the modelling code
  uint8_t flagByte = 0;     // set and read by the modelling, selection and drawing code
  uint8_t cornerBits = 0;   // the three corner bytes, corner i in bits 2i and 2i + 1

  // The working record to read: the face's own, or one of nulls when it has none.
  const CrMFaceWork& Work() const { return work_ ? *work_ : kNoWork; }
  // The working record to write, made on first use. When no memory can be had the failure
  // is recorded and the writes go to a scratch record that nothing reads.
  CrMFaceWork& EditWork() { return work_ ? *work_ : MakeWork(); }
  bool HasWork() const { return work_ != nullptr; }
  // The two faces exchange their working records.
  void SwapWork(CrMFace* other) { std::swap(work_, other->work_); }

  // Which of the three sides is line, -1 when none.
  int32_t SideIndex(const CrMLine* line) const;

 private:
  static const CrMFaceWork kNoWork;
  CrMFaceWork& MakeWork();

  CrMWorkRef<CrMFaceWork> work_;
};
// A model holds faces by the hundred thousand: the pool base must add nothing.
static_assert(sizeof(void*) != 8 || sizeof(CrMFace) == 64, "a face keeps its size");

// After a mesh record's elements have been read and resolved: the vertex rings, then the
// lines, then each vertex's walk, then the faces must be sound enough for every walk to end. A breach records a
// damaged file and answers false.
bool CrCheckResolvedTopology(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                             const CrMPtrArray<CrMFace>& faces);

#pragma once
// The point element of a winged-edge triangle mesh. Besides its position a vertex knows
// one of its lines (every line, face and neighbour around it is found from there by
// walking the winged edges), its line count, flags with a 0 to 255 crease level, its
// element group, the ring of vertices standing at the same place on different sides of a
// seam, its mirror partner across x = 0 and, when it lies on a side of another triangle,
// that line and its parameter on it. Vertices come from the process-wide vertex pool.
//
// Walks round a vertex step from the first line by FacePredecessorAt until they are back
// at it; walks round the coincident ring follow ringNext until they are back. Each walk
// is bounded by the number of elements of its kind in existence, so links damaged in a
// way that makes a circle miss its start record a damaged mesh instead of hanging.
//
// Vertex record inside the mesh record (integers in the stream's byte order, doubles
// big-endian; ids are list positions of the written mesh, -1 for none):
//   id                  i32    read and dropped
//   x, y, z             3 f64
//   first line          i32
//   group               i32
//   line count          i32
//   flags               u32
//   line on             i32
//   mirror partner      i32
//   ring next           i32    the vertex's own id when it stands alone
//   planar u, planar v  2 f64
//   t                   f64    parameter on the line it lies on
//   extension           i32 length and bytes, only in documents newer than version -4
#include <cstddef>
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMNumberedRef.h"
#include "engine/model/CrMPooled.h"
#include "engine/model/CrMWorkRecords.h"

class CrQFile;
struct CrMCopyMaps;
class CrMFace;
class CrMGroup;
class CrMShader;

// The element at a stored index: null for a negative index when none is allowed for, the
// element when the index lies inside the array. Any other index records a damaged file
// and answers false. Every element record resolves its ids through this one check.
template <class T>
[[gnu::always_inline]] inline bool CrResolveStoredIndex(const CrMPtrArray<T>* array, int32_t index, bool noneAllowed,
                                                        T** out) {
  // One unsigned comparison takes both a negative id and one past the end.
  if (array && static_cast<uint32_t>(index) < static_cast<uint32_t>(array->Count())) {
    *out = array->GetAt(index);
    return true;
  }
  *out = nullptr;
  if (index < 0 && noneAllowed) return true;
  CrSetError(kCrErrDamaged);
  return false;
}

// What a vertex holds only while it lies on a line, while a modelling operation or a pick
// works on it, or when its record stored planar coordinates: the vertices of a loaded
// model hold none of it, so it lives in a record of its own, made the first time any of
// it is written (a model holds vertices by the hundred thousand).
struct CrMVertexWork {
  CrMLine* lineOn = nullptr;        // the line the vertex lies on
  CrMVertex* nextOnLine = nullptr;  // next vertex of lineOn's attached list
  double lineT = 0.0;               // parameter on lineOn: 0 at its end A, 1 at its end B
  double planarU = 0.0;
  double planarV = 0.0;
  CrVec3 projected = {0, 0, 0};      // screen x, y and depth, written by picking
  CrMVertex* scratchLink = nullptr;  // a link of the modelling operations
  // A second set of coordinates beside the position: where a cutter's vertex was drawn
  // over the view (x, y and 1.0), for the face grid that pairs faces in two dimensions.
  // Working data of the modelling operations; the record never holds it.
  CrVec3 coords2 = {0, 0, 0};
};

// Vertices come from the vertex pool (a failed allocation yields null) and are counted:
// ExistingCount() is the bound of every ring and attached-list walk.
class CrMVertex : public CrCountedPooled<CrMVertex, kCrPoolVertices, "CrMVertex", 25, CrMElement> {
 public:
  // Flag bits of the vertex code; the others belong to the modelling and bone code.
  static constexpr uint32_t kSharp = 0x1;          // level 255, faces shaded flat here
  static constexpr uint32_t kOnMirrorPlane = 0x2;  // x is held at 0.0
  static constexpr uint32_t kSelected = 0x80;
  static constexpr int32_t kIndexRecordSize = 5;
  // Where the ring's next vertex stands among the ids read (first line, line on, mirror
  // partner, ring next, group).
  static constexpr int32_t kRingNextId = 3;
  static constexpr int32_t kFirstLineId = 0;
  static constexpr int32_t kMaxRingSize = 1000;

  // A vertex at the origin of no mesh (the sentinel of a list).
  CrMVertex();
  CrMVertex(const CrVec3& position, CrMElemList<CrMVertex>* removed);
  // Frees a pending index record.
  ~CrMVertex();

  // Position as given, no lines, flags 0, no group, line, partner or links, a ring of one.
  void Init(const CrVec3& position, CrMElemList<CrMVertex>* removed);

  // ---- the walk round the vertex ----
  // Calls visit(e, next) for each line e round the vertex in walk order, next being the
  // line after e (the first line again after the last); visit answers false to stop. A
  // walk that meets a line not ending here, or does not come back to the first line
  // within the number of lines in existence, records a damaged mesh and answers false.
  template <class Visit>
  bool ForEachLine(Visit&& visit) const {
    CrMLine* const first = firstLine;
    if (!first) return true;
    CrMLine* e = first;
    for (int64_t budget = int64_t{CrMLine::ExistingCount()} + 1; budget > 0; --budget) {
      CrMLine* next = StepFrom(e);
      if (!next) break;
      if (!visit(e, next)) return true;
      if (next == first) return true;
      e = next;
    }
    CrSetError(kCrErrDamaged);
    return false;
  }
  // The line after e in the walk (e's predecessor here); null when e does not end here.
  CrMLine* StepFrom(const CrMLine* e) const {
    return e->endA == this ? e->wingBeforeA : e->endB == this ? e->wingBeforeB : nullptr;
  }

  // None: both null; one line: both the first line; else b the first line, a the next.
  void FirstLines(CrMLine** a, CrMLine** b) const;
  // The line round this vertex whose other end is other; null for none or other == this.
  CrMLine* FindLineTo(const CrMVertex* other) const;
  int32_t CountLines() const;
  // The first line of the walk that is not a quad diagonal.
  CrMLine* FirstVisibleLine() const;
  // No first line, or one without faces.
  bool FirstLineFaceless() const;
  // 1: no line has a face (or no line); 2: some have faces and some none; 0: all have.
  int32_t FaceMix() const;
  // open: some line's face here is missing; crease: some line is a crease line. A vertex
  // without lines is neither.
  void TestOpenAndCrease(bool* open, bool* crease) const;
  // The vertex has a group and some line round it has none.
  bool HasUngroupedLine() const;
  // In walk order: the far ends, the lines, the faces present. No memory is recorded.
  void CollectNeighbours(CrMPtrArray<CrMVertex>* out) const;
  void CollectLines(CrMPtrArray<CrMLine>* out) const;
  void CollectFaces(CrMPtrArray<CrMFace>* out) const;
  // Called when line, ending here, leaves the mesh; lone says what happens to the vertex
  // when no line remains.
  void DetachLine(CrMLine* line, CrLoneVertex lone);
  // Takes the vertex off its line's attached list for a while (its state + 10), keeping
  // the line; ResumeOnLine puts it back at its t.
  void SuspendFromLine();
  void ResumeOnLine();

  // ---- the coincident ring ----
  // Calls visit(member) for every member from this vertex on; visit answers false to stop.
  // A ring that does not come back records a damaged mesh and answers false.
  template <class Visit>
  bool ForEachInRing(Visit&& visit) {
    CrMVertex* member = this;
    for (int64_t budget = int64_t{ExistingCount()} + 1; budget > 0; --budget) {
      CrMVertex* following = member->ringNext;
      if (!visit(member)) return true;
      if (!following) break;
      if (following == this) return true;
      member = following;
    }
    CrSetError(kCrErrDamaged);
    return false;
  }
  template <class Visit>
  bool ForEachInRing(Visit&& visit) const {
    return const_cast<CrMVertex*>(this)->ForEachInRing(
        [&](CrMVertex* m) { return visit(static_cast<const CrMVertex*>(m)); });
  }
  // Makes one ring of the two (nothing when other is in this ring already).
  void JoinRing(CrMVertex* other);
  // The vertex becomes a ring of one.
  void LeaveRing();
  CrMVertex* RingPrevious();
  bool RingContains(const CrMVertex* v) const;
  void SetRingIds(int32_t value);
  void SelectRing();
  // When any member is held on the mirror plane, all are.
  void SpreadMirrorFlag();
  void SpreadPartialMirrorFlag();
  // x := 0.0 for a vertex held on the mirror plane.
  void SetPosition(const CrVec3& p);
  // The position plus d, x held at 0.0 for a vertex on the mirror plane.
  void MoveBy(const CrVec3& d) { SetPosition(CrVecAdd(position, d)); }
  void SetRingPosition(const CrVec3& p);
  // Every member at the members' mean; x := 0.0 when any member is held on the plane.
  void AverageRingPosition();
  void BackupRing();
  void CollectRing(CrMPtrArray<CrMVertex>* out);
  // Members whose id differs from mark, each then marked.
  void CollectRingOnce(int32_t mark, CrMPtrArray<CrMVertex>* out);
  // Members whose FaceMix is not 1.
  void CollectRingWithFaces(CrMPtrArray<CrMVertex>* out);
  // The first member without lines or with a faceless first line.
  CrMVertex* FindFacelessInRing();
  // The first member whose FaceMix is 1.
  CrMVertex* FindRingVertexWithoutFaces();
  // The first line from a member a of this ring to a member b (b != a) of other's ring.
  CrMLine* FindLineBetweenRings(CrMVertex* other);
  // The same among members that have a first line without faces.
  CrMLine* FindFacelessLineBetweenRings(CrMVertex* other);
  // The first line without faces from any member of this ring to a member of other's.
  CrMLine* FindFacelessLineToRing(CrMVertex* other);

  // ---- attributes and mirror partner ----
  // Flags, group and planar coordinates into dst.
  void CopyAttributesTo(CrMVertex* dst) const;
  // Both get the OR of the flags and this vertex's group, or the other's when it has none.
  void MergeAttributes(CrMVertex* other);
  // Bits 16-19 hold level / 16, bits 20-23 min((level mod 16) / 2, 7): the level reads
  // back with its lowest bit cleared; 255 only comes from a sharp vertex.
  void SetLevel(int32_t level);
  int32_t GetLevel() const;
  // Partners point at each other; old partners are released. Each changed vertex is
  // backed up first.
  void SetMirrorPartner(CrMVertex* other);

  // Flag 0x100 as a mark of the modelling operations, and a number they keep in the
  // first planar coordinate (stored as a double, read back truncated).
  static constexpr uint32_t kMark = 0x100;
  void ClearMark() { flags &= ~kMark; }
  void SetMark() { flags |= kMark; }
  void SetNumber(int32_t n) { EditWork().planarU = n; }
  int32_t GetNumber() const { return static_cast<int32_t>(Work().planarU); }

  // ---- removal and undo ----
  // Takes the vertex (without lines) off its line and ring into the removed list.
  CrMElemList<CrMVertex>* Remove();
  void RemoveWithPartner();
  // A new vertex holding this one's fields; this vertex's forward link points at it. Null
  // when a failure is already recorded, or (recording no memory) when no cell can be had.
  CrMVertex* MakeBackupCopy();
  // Once per edit step: a backup copy joined to this vertex (both state 5) goes on the
  // removed list.
  void Backup();
  // Every field into dst except dst's list links and index record.
  void CopyInto(CrMVertex* dst) const;
  // After a mesh copy: every link to an element replaced by that element's copy, found in
  // maps (groups through their forward links).
  void RemapLinks(const CrMCopyMaps& maps);

  // ---- normals ----
  // The mean of the faces' normals round the vertex (each triangle of a quad counts half);
  // (0, 0, 1) without faces.
  void ComputeNormal(CrVec3* out) const;
  // Chooses the corner normal of every face round the vertex: flat at a sharp vertex, the
  // vertex normal on a smooth closed fan, otherwise one normal per run of faces between
  // crease lines and open sides.
  void UpdateFaceNormals();
  // How far the surface bends at the vertex: 1.0 on a flat interior vertex, lower when
  // bent or at a border.
  double MinNormalCosine() const;

  // ---- planar coordinates ----
  // The coordinates of the vertex in the triangle whose corners v0, v1, v2 sit at (0, 0),
  // (1, 0), (0, 1), from the vertex's place on one of the lines l0, l1, l2.
  void PlanarCoordsFromLine(const CrMLine* l0, const CrMLine* l1, const CrMLine* l2, const CrMVertex* v0,
                            const CrMVertex* v1, const CrMVertex* v2);
  // Moves the vertex a little toward the middle of its line, or of face's triangle.
  void NudgeInward(const CrMFace* face);
  // The wedge between two consecutive lines round the vertex that holds the direction to
  // target in planar coordinates.
  void FindPlanarWedge(const CrMVertex* target, CrMLine** a, CrMLine** b) const;
  // The open side where a new face toward target may be attached: line (whose face here
  // is missing) and next, the line after it in the walk.
  void FindOpenWedgeToward(const CrMVertex* target, CrMLine** next, CrMLine** line) const;

  // ---- texture coordinates (only faces whose material has a texture to draw count) ----
  void GetUVInFace(const CrMFace* face, double* u, double* v) const;
  void SetUVInFace(CrMFace* face, double u, double v) const;
  void SetUV(double u, double v) const;
  void GetUV(double* u, double* v) const;
  bool HasUniformUV() const;

  // Consistency check of an in-memory mesh; each breach is an internal error.
  void CheckConsistency(int32_t level) const;
  // After a record has been read and every element resolved (lines checked first): the
  // first line must end here and the walk round the vertex must meet exactly its lines.
  // A breach records a damaged file and answers false.
  bool CheckLinks() const;
  // The coincident rings of the vertices read must be circles: every vertex the ring
  // successor of exactly one. Writes each vertex's array position into its id. A breach
  // records a damaged file and answers false.
  static bool CheckRings(const CrMPtrArray<CrMVertex>& vertices);

  void Read(CrQFile* file);
  // The same, the ids going to record (kIndexRecordSize words, a row of the reader's
  // table for the whole section) instead of a record of the element's own.
  void Read(CrQFile* file, int32_t* record);
  void Write(CrQFile* file) const;
  // Turns the ids read into pointers; an id outside its array, or a first line missing
  // while lines are counted, records a damaged file.
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                      const CrMPtrArray<CrMGroup>* groups);
  // The same from ids kept in a row of the reader's table.
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                      const CrMPtrArray<CrMGroup>* groups, const int32_t* record);

  CrMElemList<CrMVertex>* GetRemovedList() const {
    return static_cast<CrMElemList<CrMVertex>*>(CrRemovedListAt(removedNumber));
  }
  // The list must be a registered removed list of a mesh (or null).
  void SetRemovedList(CrMElemList<CrMVertex>* list) { removedNumber = CrRemovedListNumber(list); }

  // The working record to read: the vertex's own, or one of zeros when it has none. A
  // reference into the record of zeros does not see later writes.
  const CrMVertexWork& Work() const { return work_ ? *work_ : kNoWork; }
  // The working record to write, made on first use. When no memory can be had the failure
  // is recorded and the writes go to a scratch record that nothing reads.
  CrMVertexWork& EditWork() { return work_ ? *work_ : MakeWork(); }
  // True when the vertex holds a working record.
  bool HasWork() const { return work_ != nullptr; }
  // Clears the scratch link without making a working record for it.
  void ClearScratchLink() {
    if (work_) work_->scratchLink = nullptr;
  }

  CrVec3 position = {0, 0, 0};
  CrMLine* firstLine = nullptr;
  int32_t lineCount = 0;
  uint32_t flags = 0;
  CrMVertex* ringNext = this;
  CrMVertex* mirrorPartner = nullptr;
  CrVec3 normal = {0, 0, 0};  // smooth normal, stored by UpdateFaceNormals
  // By number, in half a word beside the working record's number: a model holds vertices
  // by the hundred thousand.
  CrMNumberedRef<CrMGroup> group;
  void SetCoords2(double x, double y, double z) { EditWork().coords2 = {x, y, z}; }

 private:
  static const CrMVertexWork kNoWork;
  CrMVertexWork& MakeWork();
  // Frees the working record; the vertex reads zeros again.
  void DropWork();

  // The corner index (0..2) of this vertex in face, -1 when it is none.
  int32_t CornerIn(const CrMFace* face) const;

  CrMWorkRef<CrMVertexWork> work_;
};
// A model holds vertices by the hundred thousand: the pool base must add nothing.
static_assert(sizeof(void*) != 8 || sizeof(CrMVertex) == 120, "a vertex keeps its size");

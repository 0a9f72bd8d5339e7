#pragma once
// The line of a mesh: a winged edge between two vertices that knows its two faces and, at
// each end, the two neighbouring lines that continue those faces. Every walk round a
// vertex, every face walk and every topology edit goes through the rules below. A line
// also carries the crease data of the smooth surface (sharp flag and a 0 to 255 level), a
// colour class, a colour, an element group, an optional tie to a face it lies inside
// (lines made by the solid boolean operation) and the ordered list of vertices lying on
// it. Lines come from the process-wide line pool.
//
// Orientation rules (the whole mesh relies on them):
// - Face AB runs A to B: in it the side after this line is the wing after at B, the side
//   before it the wing before at A.
// - Face BA runs B to A: in it the side after this line is the wing after at A, the side
//   before it the wing before at B.
// - FaceSuccessorAt(v) is the side that follows this line in the face running along it
//   into v; FacePredecessorAt(v) the side that precedes it in the face running away from
//   v. Round one vertex they are inverse. Stepping FacePredecessorAt turns round v face
//   by face; the face between a line e and the next line of that walk is e's face at v
//   (face AB when v is e's end A, else face BA).
// - A wing without a neighbour holds the line itself; a line alone at an end has both
//   wings of that end pointing to itself.
//
// Line record inside the mesh record (integers in the stream's byte order; ids are list
// positions of the written mesh, -1 for none):
//   id                 i32  read and dropped
//   end A, end B       i32  vertex ids
//   four wings         i32  line ids: before at A, after at A, after at B, before at B
//   face AB, face BA   i32  face ids, -1 for none
//   group              i32  group id, -1 for none
//   flags              u32
//   link face          i32  id of the face the line lies inside, -1 for none
//   side code          i32
//   colour             i32  (R << 16) + (G << 8) + B; read as black from documents of
//                           version 0 or above
//   extension          i32 length and bytes, only in documents newer than version -4
// Documents of version -1 and older know no colour class 0: it reads as class 1.
#include <cstddef>
#include <cstdint>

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
class CrMFace;
class CrMFaceLink;
class CrMGroup;
class CrMShader;

// What the 2D crossing test makes of segments that only touch: kCrosses counts touching
// ends as a crossing and passes collinear overlap over; kDegenerate reports touching ends,
// near-end crossings and collinear overlap as a degenerate case (notice kind 7, result
// false).
enum class CrTouching : int32_t { kCrosses = 0, kDegenerate = 1 };
// The 2D segments (x0, y0)-(x1, y1) and (x2, y2)-(x3, y3) against each other with a
// tolerance of 1e-8; true with t, the parameter on the first segment, when they cross
// within both.
bool CrSegmentIntersect2D(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                          CrTouching touching, double* t);

// What only a line drawn inside a face (made by the solid boolean operation) or a line
// with vertices lying on it holds: the lines of a loaded model hold none of it, so it
// lives in a record of its own, made the first time any of it is written (a model holds
// lines by the hundred thousand).
// A side code beyond the byte the line keeps it in waits here too.
struct CrMLineWork {
  CrMFaceLink* faceLink = nullptr;
  CrMVertex* attached = nullptr;  // first vertex lying on the line
  int32_t sideCode = 0;
};

// Lines come from the line pool (a failed allocation yields null) and are counted:
// ExistingCount(), the lines in every mesh, removed list and undo step, bounds every walk
// over lines, which cannot take more steps without going round in a circle.
class CrMLine : public CrCountedPooled<CrMLine, kCrPoolLines, "CrMLine", 20, CrMElement> {
 public:
  // Flag bits.
  static constexpr uint32_t kSharp = 0x1;          // crease line unless kNotCrease is set too
  static constexpr uint32_t kNoCurve = 0x10;       // never a curve line (set by the modelling code)
  static constexpr uint32_t kQuadDiagonal = 0x20;  // hidden diagonal between a quad's triangles
  static constexpr uint32_t kSelected = 0x80;
  static constexpr uint32_t kNotCrease = 0x100;  // a sharp line that does not read as level 255
  static constexpr uint32_t kTransient = 0x400;  // working mark that is never stored
  static constexpr uint32_t kColourClassMask = 0x00ff0000;
  static constexpr uint32_t kLevelMask = 0xff000000;
  static constexpr int32_t kIndexRecordSize = 10;

  // A bare line of no mesh (the sentinel of a list).
  CrMLine();
  // A line from a to b between the given wings (null: the line itself). Each end takes the
  // line as its first line and counts it; each wing's back link at that end points here.
  // a equal to b is an internal error.
  CrMLine(CrMVertex* a, CrMVertex* b, CrMLine* wingBeforeA, CrMLine* wingAfterA, CrMLine* wingAfterB,
          CrMLine* wingBeforeB, CrMElemList<CrMLine>* removed);
  // Splits l (running from P to Q) at m: this new line runs from m to Q and l is shortened
  // to run from P to m; the wings at m come from the wedges of m's planar coordinates.
  // When both directions fall into the same wedge at m, a topology conflict (kind 8) is
  // recorded before anything is linked: the new line is then tied to nothing and the
  // caller deletes it.
  CrMLine(CrMVertex* m, CrMLine* l, CrMElemList<CrMLine>* removed);
  // Frees a pending index record.
  ~CrMLine();

  // Field defaults of a bare line: no faces, links, flags, group or attached vertices,
  // marks -1, colour and colour class from the engine's values for new lines.
  void Init(CrMElemList<CrMLine>* removed);

  // ---- ends and wings ----
  bool HasEnd(const CrMVertex* v) const { return endA == v || endB == v; }
  // The end that is not v.
  CrMVertex* OtherEnd(const CrMVertex* v) const { return endA == v ? endB : endA; }
  // A vertex that is neither end is an internal error.
  CrMLine* FaceSuccessorAt(const CrMVertex* v) const;
  CrMLine* FacePredecessorAt(const CrMVertex* v) const;
  void SetFaceSuccessorAt(const CrMVertex* v, CrMLine* line);
  void SetFacePredecessorAt(const CrMVertex* v, CrMLine* line);
  // The face running away from v along this line (face AB when v is end A, else face BA),
  // and the other one.
  CrMFace* FaceAt(const CrMVertex* v) const { return endA == v ? faceAB : faceBA; }
  CrMFace* OtherFaceAt(const CrMVertex* v) const { return endA == v ? faceBA : faceAB; }
  // From the successor (predecessor) at v, the first line in that turning sense without
  // the quad-diagonal flag; null after a full turn.
  CrMLine* VisibleSuccessorAt(const CrMVertex* v) const;
  CrMLine* VisiblePredecessorAt(const CrMVertex* v) const;
  bool HasFace() const { return faceAB || faceBA; }

  // ---- geometry ----
  CrVec3 PointAt(double t) const;
  // |p - A| / |B - A|, at most 1.0; 0.5 for a line shorter than 1e-8.
  double DistanceRatio(const CrVec3& p) const;
  // Distance from p to the segment; the nearest point when nearest is given.
  double DistanceToPoint(const CrVec3& p, CrVec3* nearest) const;
  // Squared distance to the segment; t (may be null) gets the parameter, clamped to [0, 1].
  double SquaredDistanceToPoint(const CrVec3& p, double* t) const;
  // Normalised sum of both faces' interpolated normals at p; (0, 0, 1) without faces.
  CrVec3 GetNormal(const CrVec3& p) const;
  // Dot of the two faces' unit normals. With one face, only when both ends are held on the
  // mirror plane: the missing face is then that face's mirror image. False without a dot.
  bool GetFaceNormalDot(double* dot) const;
  // Dot below the threshold (0.34 unless use is set); never for a quad diagonal.
  bool IsSharpAngle(double threshold, bool use) const;
  void MarkSharpByAngle(double threshold, bool use);

  // ---- flags, level, colour ----
  bool IsCrease() const { return (flags & kSharp) && !(flags & kNotCrease); }
  // Level bits 24-27 hold level / 16, bits 28-31 min((level mod 16) / 2, 7): the level
  // reads back with its lowest bit cleared; 255 only comes from a crease line.
  int32_t GetLevel() const;
  void SetLevel(int32_t level);
  int32_t GetColourClass() const { return static_cast<int32_t>((flags & kColourClassMask) >> 16); }
  void SetColourClass(int32_t colourClass);
  bool BothEndsOnMirrorPlane() const;
  // Flags, group and colour into other.
  void CopyAttributesTo(CrMLine* other) const;
  // Both get the OR of the flags (a crease diagonal without kNotCrease stops being a
  // diagonal) and this line's group, or the other's when this one has none.
  void MergeAttributes(CrMLine* other);
  struct FlagGroup {
    uint32_t flags;
    CrMGroup* group;
  };
  FlagGroup GetFlagGroup() const { return {flags, group}; }
  void SetFlagGroup(const FlagGroup& pair) {
    flags = pair.flags;
    group = pair.group;
  }
  void ClearFlagGroup() { SetFlagGroup({0, nullptr}); }
  CrMFace* GetLinkFace() const;
  // The side code: 0 to 3 for the modelling and smooth-surface code, a stored length for
  // a bone; any 32-bit value the record gives. A value beyond a byte waits in the working
  // record (made on first use; see EditWork).
  int32_t GetSideCode() const { return sideByte_ != kSideInWork ? sideByte_ : Work().sideCode; }
  void SetSideCode(int32_t code);
  // The side code seen from v: as stored from end A; from end B, 1 and 2 swap.
  int32_t SideCodeAt(const CrMVertex* v) const;
  // Flag 0x200 marks a line of a band for the modelling operations.
  static constexpr uint32_t kBand = 0x200;
  // Clears the sharp flag and the upper level bits 24-27.
  void ClearCrease() { flags &= 0xf0fffffeu; }
  void Deselect() { flags &= ~kSelected; }
  void ClearBand() { flags &= ~kBand; }
  void SetBand() { flags |= kBand; }
  bool HasBand() const { return (flags & kBand) != 0; }
  // Swaps the ends, the wings of the two ends and the two faces.
  void Reverse();

  // ---- twins and duplicates ----
  // Twins: other lines joining a vertex of A's coincident ring to one of B's ring.
  bool HasTwinLine() const;
  int32_t CountTwinLines() const;  // this line included
  bool TouchesFace(const CrMFace* face) const;
  // This line and its twins appended; no memory is recorded.
  void CollectTwinLines(CrMPtrArray<CrMLine>* out);
  // Gives id to this line and its twins, appending those whose id changed.
  void MarkTwinsWithId(int32_t id, CrMPtrArray<CrMLine>* out);
  void SetIdWithTwins(int32_t id);
  // The other line joining the same two vertices; null for none; two are an internal error.
  CrMLine* FindDuplicate() const { return FindDuplicateRound(endA); }
  // The same, walking round `end` (one of this line's ends).
  CrMLine* FindDuplicateRound(const CrMVertex* end) const;
  // Merges other, a line joining the same two vertices that lies next to this one round
  // both ends with the face slots between the two empty: this line takes other's face on
  // the far side, the attributes are merged and other is removed. False (nothing changed)
  // when the two do not lie so.
  bool AbsorbDuplicate(CrMLine* other);

  // ---- vertices lying on the line, ordered by their parameter t ----
  // Sets v's line to this one and inserts it after any vertex with the same t.
  void InsertAttachedVertex(CrMVertex* v);
  // Unlinks v and clears its line; v not listed is an internal error.
  void RemoveAttachedVertex(CrMVertex* v);
  // Unlinks v and keeps its line (a vertex suspended from the line or leaving the mesh).
  void UnlinkAttachedVertex(CrMVertex* v);
  void ClearAttachedVertices();
  void GetAttachedVertexRange(CrMVertex** first, CrMVertex** last) const;
  CrMVertex* NextAttachedVertex(const CrMVertex* v) const;
  CrMVertex* PrevAttachedVertex(const CrMVertex* v) const;
  // The t-length of the pieces of the line that lie inside the face the line is cut
  // against (boolean operations); -1.0 without attached vertices.
  double InsideFraction() const;
  // 2D crossing of the two lines in their vertices' planar coordinates; false when they
  // share an end. uv: the point on other's segment; point: the 3D point on other.
  bool IntersectPlanar(const CrMLine* other, CrTouching touching, double* u, double* v, CrVec3* point) const;

  // ---- topology edits ----
  // v (an end of this line) takes other's end w: at v this line's wings become other and
  // other's wings this line; w loses other (its last line removes it with its partner).
  void ReattachLineEnd(CrMVertex* v, CrMVertex* w, CrMLine* other);
  // other and this line share a vertex; other gets a new vertex (copy of the shared one,
  // returned) as that end, and both lines stand alone at it. Null with no memory recorded.
  CrMVertex* SplitSharedVertex(CrMLine* other);
  // Removes the line (no face may remain): splices it out round both ends, detaches it
  // from its ends (lone says what becomes of an end left without lines), deletes its face
  // link and moves it to the removed list.
  void Remove(CrLoneVertex lone);
  // Clears the slot holding face; lone says what becomes of the line when both slots are
  // empty.
  void RemoveFace(CrMFace* face, CrLoneLine lone);
  // Takes the line out of its face's link list for a while, during a modelling operation
  // that rebuilds that face: the link gives way to a copy that belongs to no list, the
  // line's state goes up by 10 and so does that of each end's mirror partner not yet
  // suspended. The line must have a face link and be in state 1 or 5 (so must those
  // partners). No memory is recorded and changes nothing.
  void SuspendFaceLink();
  // Puts a suspended line back: the kept copy goes, the line is linked to the copy's face
  // again (at the front of its list), and the line and the suspended end partners come
  // back down by 10. The line must be suspended with a face link.
  void ResumeFaceLink();
  // Once per edit step: a backup copy joined to this line (both state 5) goes on the
  // removed list.
  void BackUp();
  // A new line holding this one's fields; this line's forward link points at it. Null
  // (no memory recorded) when no cell can be had, or when a failure is already recorded.
  CrMLine* CloneForBackup();
  // Every field into dst except dst's list links and index record.
  void CopyTo(CrMLine* dst) const;
  // After a mesh copy: every link to an element replaced by that element's copy, found in
  // maps (groups and face links through their forward links).
  void RebindToCopies(const CrMCopyMaps& maps);

  // Four control points of a curve through a free-standing line and its neighbours.
  void GetCurveControlPoints(bool* ok, CrVec3 points[4]) const;

  // Consistency check of an in-memory mesh; each breach is an internal error.
  void Verify(int32_t level) const;
  // After a record has been read and every line resolved: the line's ends and wings must
  // make sound winged edges (each wing ends at the same vertex and points back). A breach
  // records a damaged file and answers false.
  bool CheckLinks() const;

  void Read(CrQFile* file);
  // The same, the ids going to record (kIndexRecordSize words the mesh reader provides)
  // instead of a record of the element's own.
  void Read(CrQFile* file, int32_t* record);
  void Write(CrQFile* file) const;
  // Turns the ids read into pointers; an id outside its array records a damaged file.
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                      const CrMPtrArray<CrMGroup>* groups);
  // The same from a row of ids (the mesh reader gives each line its row as it resolves it).
  void ResolveIndices(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                      const CrMPtrArray<CrMGroup>* groups, const int32_t* record);

  CrMElemList<CrMLine>* GetRemovedList() const {
    return static_cast<CrMElemList<CrMLine>*>(CrRemovedListAt(removedNumber));
  }
  // The list must be a registered removed list of a mesh (or null).
  void SetRemovedList(CrMElemList<CrMLine>* list) { removedNumber = CrRemovedListNumber(list); }

  CrMVertex* endA = nullptr;
  CrMVertex* endB = nullptr;
  CrMLine* wingBeforeA = nullptr;
  CrMLine* wingAfterA = nullptr;
  CrMLine* wingAfterB = nullptr;
  CrMLine* wingBeforeB = nullptr;
  CrMFace* faceAB = nullptr;
  CrMFace* faceBA = nullptr;
  // A model holds lines by the hundred thousand: the narrow fields share words (the group
  // and the working record by number, the colour beside the side code's byte) instead of
  // each padding out its own. While a mesh record is read, the ids a line's record names
  // wait in its link fields (see the mesh reader), not in fields of their own.
  uint32_t flags = 0;
  CrMNumberedRef<CrMGroup> group;
  uint8_t colour[3] = {0, 0, 0};

  // The working record to read: the line's own, or one of nulls when it has none.
  const CrMLineWork& Work() const { return work_ ? *work_ : kNoWork; }
  // The working record to write, made on first use. When no memory can be had the failure
  // is recorded and the writes go to a scratch record that nothing reads.
  CrMLineWork& EditWork() { return work_ ? *work_ : MakeWork(); }
  bool HasWork() const { return work_ != nullptr; }

 private:
  static const CrMLineWork kNoWork;
  CrMLineWork& MakeWork();
  void DropWork();

  // The wing fields of end v (internal error when v is neither end).
  CrMLine*& SuccessorSlot(const CrMVertex* v);
  CrMLine*& PredecessorSlot(const CrMVertex* v);
  // Calls visit(twin) for every twin line; visit answers false to stop.
  template <class Visit>
  void ForEachTwin(Visit&& visit) const;

  // The side code when it fits a byte; kSideInWork when it waits in the working record.
  static constexpr int8_t kSideInWork = -128;
  int8_t sideByte_ = 0;
  CrMWorkRef<CrMLineWork> work_;
};
// A model holds lines by the hundred thousand: the pool base must add nothing.
static_assert(sizeof(void*) != 8 || sizeof(CrMLine) == 112, "a line keeps its size");

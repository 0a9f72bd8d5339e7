#pragma once
// Smoothing and simplification: two tools that move vertices. Smoothing pulls each vertex
// of a set towards its neighbours with a strength level; simplification collapses the
// cheapest lines of a region first until a share of its vertices is gone.
//
// Smoothing. Each vertex aims at the mean of its neighbours, except that a vertex on an
// open border (two border lines) aims at the mean of its two border neighbours, so that a
// border only slides along itself, and a vertex on a crease aims at its two crease
// neighbours; a vertex with any other number of crease lines stays where it is. The new
// position is (w p + t) / (w + 1) with the weight w of the level: levels 0 and 1 weigh
// 4.0 (a fifth of the way), 2 and 3 weigh 2.5, 4 to 6 weigh 1.2 (about 45 % of the way).
// Every target is taken from the old positions, and a vertex moves with its coincident
// copies. A level outside 0 to 6 is a state the caller made impossible: internal error.
//
// Simplification. A collapse costs the line's length times how bent the surface is at the
// flatter end ((1 - (c + 2) / 3) + 0.1 with c the end's smallest cosine between its face
// normals), four times that when both ends lie on an open border or a crease. When only
// one end lies there, the other end dissolves into it, so that borders and creases keep
// their place; otherwise the line collapses to its midpoint. Lines collapse in cost order;
// once a line has collapsed, no line round the vertex it left collapses again in that
// pass. The first three passes stop when half of what remains to do is done, and the costs
// are computed again; the fourth goes through all its records, whatever the count.
//
// Every operation here that changes the mesh opens its edit step (nothing when one is
// open) and backs up what it changes, so that undo takes it back element for element. An
// empty set, a removed element, a ratio outside [0, 1) or one that leaves no vertex to
// remove records the declined notice and changes nothing.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// The corners of the faces, each once, that have no face outside the set round them and
// more than one line that is neither a quad diagonal nor missing a face on either side.
// Removed faces are passed over.
void InteriorVerticesOfFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, CrMPtrArray<CrMVertex>* out);
// Smooths the vertices (see above), each backed up with its coincident ring first.
void SmoothVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, int32_t level);
// Smooths the interior vertices of the faces.
void SmoothFaceRegion(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, int32_t level);
// Smooths every vertex of the mesh.
void SmoothAll(CrMMeshObj& mesh, int32_t level);
// Smooths the selected vertices.
void SmoothSelected(CrMMeshObj& mesh, int32_t level);

// The number of distinct end vertices of the live lines; uses the vertex ids as a fresh
// mark.
int32_t CountLineEnds(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines);

// What the collapse costs need of the lines' ends: the smallest cosine between the vertex
// normal and the normals of the faces round it (lower where the surface bends or a border
// turns), and whether the vertex lies on an open border or a crease line. It is kept
// beside the mesh, not in the vertices, so that none of a simplification's working state
// reaches a stored vertex; its block is kept from pass to pass.
class CollapseVertexMarks {
 public:
  // Sixteen bytes, four to a cache line: the table of a large mesh is megabytes, read a
  // slot for every end of every line each pass. The vertex's address shares its word with
  // the border mark (bit 0: a vertex's address is a multiple of 8) and the generation (the
  // top 16 bits, above every address a process is given without asking for one there).
  struct Entry {
    uint64_t word;
    double minCosine;
    const CrMVertex* Vertex() const { return reinterpret_cast<const CrMVertex*>(word & kAddressBits); }
    bool Border() const { return (word & kBorderBit) != 0; }
    uint32_t Generation() const { return static_cast<uint32_t>(word >> kGenerationShift); }
  };
  // Forgets every vertex and makes room for the ends of that many lines of a surface,
  // about a third as many vertices; false with no memory recorded. The table is kept
  // when it has that size or more already.
  bool Reset(int32_t lines);
  // Enters v unless it is there already, growing the table when it is half full; false
  // with no memory recorded when it cannot grow.
  bool Enter(const CrMVertex* v, double minCosine, bool border);
  // The entry of v, null when v was not entered.
  const Entry* Find(const CrMVertex* v) const;
  // Gives v, entered already, these marks in place of those it was entered with.
  void Replace(const CrMVertex* v, double minCosine, bool border);
  // Asks for the memory where v's entry starts its search, ahead of Find or Enter.
  void Prefetch(const CrMVertex* v) const;
  int32_t Count() const { return entered_; }

 private:
  // The slot where the search for v starts, and the slot of v or the empty one it goes to.
  int32_t HomeSlotOf(const CrMVertex* v) const;
  int32_t SlotOf(const CrMVertex* v) const;
  // Twice the slots, every entry entered again; false with no memory recorded.
  bool Grow();
  // Sets size empty slots, reusing the block when it is large enough.
  bool Clear(CrMArray<Entry>* table, int64_t size);
  bool IsCurrent(const Entry& e) const { return e.Generation() == generation_; }
  static constexpr int kGenerationShift = 48;
  static constexpr uint64_t kBorderBit = 1;
  static constexpr uint64_t kAddressBits = ((uint64_t{1} << kGenerationShift) - 1) & ~kBorderBit;
  static constexpr uint32_t kLastGeneration = (uint32_t{1} << (64 - kGenerationShift)) - 1;
  // The generation of a cleared slot, which no entry has.
  static constexpr uint32_t kClearedGeneration = 0;
  CrMArray<Entry> table_;  // open addressing; a power of two in size, at most half full
  CrMArray<Entry> spare_;  // the block a growth moved from, kept for the next one
  int32_t entered_ = 0;
  uint32_t generation_ = kClearedGeneration + 1;
};

// Enters both ends of every live line (ends already entered stay as they are).
void MarkBorderVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CollapseVertexMarks* marks);

// One line's collapse: its cost, and the end to dissolve (null: the line collapses to its
// midpoint).
struct CollapseRecord {
  double cost;
  CrMLine* line;
  CrMVertex* dissolve;
};
// Appends a record for every live line whose ends are in marks (see above for the cost).
// A cost that is not a number (a vertex far out of range) counts as infinite, so that
// such lines go last. No memory: recorded, stops.
void BuildCollapseRecords(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, const CollapseVertexMarks& marks,
                          CrMArray<CollapseRecord>* out);
// The ends CountLineEnds counts, counted by a walk that reads every end anyway: mark is a
// fresh mark taken for it, count the distinct ends the walk gave it to.
struct LineEndCount {
  int32_t mark = 0;
  int32_t count = 0;
};
// MarkBorderVertices and BuildCollapseRecords in one walk over the lines: the same marks,
// the same records in the same order, each line and its ends read once while they are
// still in the cache. With ends, the walk also leaves the ends' ids as CountLineEnds with
// ends->mark would, adding the ends it marks to ends->count.
void MarkAndBuildCollapseRecords(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CollapseVertexMarks* marks,
                                 CrMArray<CollapseRecord>* out, LineEndCount* ends = nullptr);
// Orders the records by cost, records of equal cost keeping their order (as a stable sort
// by cost would; 0 and -0 count as equal), moving them through scratch, whose block is
// kept for the next call. The costs are numbers or infinite, as BuildCollapseRecords makes
// them. A sort by the bits of the costs: its time grows with the records alone, where a
// comparing sort's grows by the logarithm of their number too. False with no memory
// recorded, the records unchanged.
bool SortCollapseRecords(CrMArray<CollapseRecord>* records, CrMArray<CollapseRecord>* scratch);
// Collapses the lines of the records in their order (see above), each collapse taking one
// from *remaining; a collapse the surface refuses is passed over and counts nothing.
// Answers true when the simplification is done: nothing remains, a failure was recorded,
// or pass is above 2 and every record was tried. Each collapse is touched first
// (TouchForCollapse) unless backedUp says that every element of the mesh is backed up in
// the open step already, as the whole-mesh simplification leaves it: the touches would
// then only walk the neighbourhood and find nothing to do.
bool CollapseRecords(CrMMeshObj& mesh, const CrMArray<CollapseRecord>& records, int32_t pass, int32_t* remaining,
                     bool backedUp = false);

// Collapses the lines until their distinct ends are down to ratio of what they were (the
// count to remove truncated), then cleans up the faces beside the lines (CleanUpFaces,
// tolerance 0.05).
void Simplify(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, double ratio);
// The whole mesh; the lines lying inside faces and the vertices left without lines are
// removed first.
void SimplifyAll(CrMMeshObj& mesh, double ratio);
// The selected lines.
void SimplifySelected(CrMMeshObj& mesh, double ratio);
// Each live face beside a live line of lines (each face once, gathered before any goes)
// that is still live and a sliver by its shape ratio (IsSliverTriangle in ratio mode with
// tolerance) is removed by RemoveSliverFace; the faces round each removal that stay are
// appended to out when given. A removal the surface refuses is passed over. No lines, a
// null line or a tolerance that is negative or not a number: declined.
void CleanUpFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, double tolerance, CrMPtrArray<CrMFace>* out);

// Simplifying a face set as faces: the plain mesh has none of its own, so SimplifyFaces
// does nothing. SimplifyAllFaces and SimplifySelectedFaces still prepare for it as the
// line simplification does: the selection's neighbourhood backed up, the lines lying
// inside faces and the vertices left without lines removed (RemoveLinkedLinesAndLooseVertices),
// and for the whole mesh every face, line and vertex backed up, so that undo takes the
// removals back. A ratio outside [0, 1), or nothing selected, records the declined notice
// and changes nothing.
void SimplifyFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, double ratio);
void SimplifyAllFaces(CrMMeshObj& mesh, double ratio);
void SimplifySelectedFaces(CrMMeshObj& mesh, double ratio);

#pragma once
// Regions of vertices grown over the surface ring by ring, passing freely over smooth
// parts and held back at sharp lines; chains of sharp lines marked from a vertex set; the
// coincident copies of a picked element; the angle between two lines at a vertex; and
// whether a segment drawn on a face crosses a line lying inside that face.
//
// Marks: the region operations write fresh marks (CrMMeshObj::TakeFreshMark) into the id
// words of the vertices and lines they reach; they keep no other state. A line counts as
// sharp here when it is a crease line (CrMLine::IsCrease: the sharp bit set, the
// not-crease bit clear). The sharp-line marks borrow the not-crease bit (kSharpLineMark):
// a marked line stops counting as sharp, which is what keeps a chain from being walked
// twice. The operations that change line flags open the mesh's edit step and back up each
// line before they change it, so that undo gives the flags back; ClearLineMarks clears
// the bit on every line, stored not-crease lines included, as the marks cannot be told
// from them.
//
// Walks round a vertex go over its visible lines (those that are not hidden quad
// diagonals) from CrMVertex::FirstVisibleLine by CrMLine::VisiblePredecessorAt, bounded by
// the number of lines in existence; a walk that does not come back records a damaged
// mesh. Every operation stops at the first failure or notice in the engine error state;
// running out of memory in an append records no memory.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// The flag bits the marks use.
inline constexpr uint32_t kSharpLineMark = CrMLine::kNotCrease;
inline constexpr uint32_t kLineFlag4 = 0x4;

// ---- the planar crossing test ----
// Whether the segment p1-p2 on face crosses one of the lines lying inside the face, in the
// face's parameter plane: p1 and p2 are taken to the face's parameters, each attached
// line goes from the planar coordinates of its end A to those of its end B, and touching
// ends count as a crossing. Lines with an end at skip (may be null) are passed over.
// False for a face without attached lines.
bool SegmentCrossesAttachedLine(const CrMMeshObj& mesh, const CrMFace* face, const CrVec3& p1, const CrVec3& p2,
                                const CrMVertex* skip);

// ---- line marks ----
// Clear flag 4, or the sharp-line mark, on every line of the mesh.
void ClearLineFlag4(CrMMeshObj& mesh);
void ClearLineMarks(CrMMeshObj& mesh);
// Marks every sharp line round v whose far end does not carry mark, and, while depth is
// above 0, goes on from that far end with depth - 1, depth first in walk order.
void MarkSharpLinesFrom(CrMMeshObj& mesh, int32_t depth, int32_t mark, CrMVertex* v);
// Gives every vertex of the set a fresh mark, then marks from each in order: every sharp
// line reachable from the set along unmarked sharp lines within depth + 1 steps, not
// leading back into the set, carries the mark.
void MarkSharpLinesAround(CrMMeshObj& mesh, int32_t depth, const CrMPtrArray<CrMVertex>& vertices);

// ---- coincident elements ----
// The coincident copies of one picked element: with a vertex its ring; else with a line
// the rings of both ends and the line with its twins; else with a face the rings of its
// polygon's corners and each side with its twins, a quad's hidden diagonal with its twins
// too.
void CollectCoincidentElements(CrMMeshObj& mesh, CrMVertex* v, CrMLine* line, CrMFace* face,
                               CrMPtrArray<CrMLine>* lines, CrMPtrArray<CrMVertex>* vertices);

// ---- regions ----
// v joins m1 unless it carries m1 or m2; then the whole ring of every visible neighbour
// that carries neither joins m1 and is appended to region.
void AddVisibleNeighbours(CrMMeshObj& mesh, CrMVertex* v, int32_t m1, int32_t m2, CrMPtrArray<CrMVertex>* region);
// The angle in radians at v between the far ends of l1 and l2; a line that does not end
// at v is an internal error.
double AngleAtVertex(const CrMMeshObj& mesh, const CrMVertex* v, const CrMLine* l1, const CrMLine* l2);
// One growth step of the region (m1 inside, m2 seen and held back) across v: with no
// sharp line round v, all unmarked neighbours join; otherwise the region spreads from the
// side where it already lies, two frontiers turning round v in both senses, and stops at
// the sharp lines once the angle taken reaches 0.7 of the full angle round v. The
// neighbours left out are held back with m2.
void GrowAcrossVertex(CrMMeshObj& mesh, CrMVertex* v, int32_t m1, int32_t m2, CrMPtrArray<CrMVertex>* region);
// Grows a region from the seeds (both ends of every seed line, every seed vertex) in
// steps: the first takes the seeds and their visible neighbours, each further step grows
// across the vertices the step before appended. region holds what it held before, then
// the new vertices in the order they joined; lastStepStart gets the region's size when
// the last step began. steps below 1 is an internal error.
void GrowVertexRegion(CrMMeshObj& mesh, int32_t steps, CrMPtrArray<CrMVertex>* region, int32_t* lastStepStart,
                      const CrMPtrArray<CrMLine>* seedLines, const CrMPtrArray<CrMVertex>* seedVertices);
// The border of a set of vertices and lines: borderLines gets the lines of the set whose
// ends both have a line outside the set, borderVertices the vertices with a line outside
// the set that are on no such border line. When the set is not empty but has no border
// and wholeWhenNone is set, the whole set is its border.
void RegionBorder(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                  CrMPtrArray<CrMVertex>* borderVertices, CrMPtrArray<CrMLine>* borderLines, bool wholeWhenNone);

// What ClassifyRegion sorts a grown region into.
struct CrRegionClasses {
  // Vertices of the inner steps whose neighbours all lie in the region or among the kept
  // elements and that stand on no crease line with a face on one side only: they can move
  // freely with the region.
  CrMPtrArray<CrMVertex> inner;
  // Vertices of the inner steps held by the surface round them (a neighbour outside, or an
  // open crease line), and not on one of the given lines.
  CrMPtrArray<CrMVertex> held;
  // Vertices of the last step, and held vertices on one of the given lines: the rim the
  // region blends into.
  CrMPtrArray<CrMVertex> rim;
  // The given lines with an end in the region.
  CrMPtrArray<CrMLine> rimLines;
};
// Classifies region, whose first innerCount vertices come from the inner steps (see
// GrowVertexRegion's lastStepStart): keptLines' ends and keptVertices are left out of
// every class; lines are the lines that bound the region for its caller (may be empty).
// A vertex of the region met with a mark it cannot have is an internal error.
void ClassifyRegion(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& region, int32_t innerCount,
                    const CrMPtrArray<CrMLine>& keptLines, const CrMPtrArray<CrMVertex>& keptVertices,
                    const CrMPtrArray<CrMLine>& lines, CrRegionClasses* out);
// Appends every line that is not a hidden quad diagonal and has both ends in the set.
void CollectLinesInsideVertexSet(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, CrMPtrArray<CrMLine>* out);

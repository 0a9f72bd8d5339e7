#pragma once
// Faces made from closed loops of lines and faces taken away again: every loop of three
// lines becomes a triangle and then every loop of four lines a quad (two triangles across
// a hidden diagonal), two border lines lying on top of each other are welded into one
// line with a face on each side, and deleted faces take the lines they leave loose with
// them.
//
// How a fill runs. Each loop found gets faces of its own on new coincident copies of its
// corners, so that making it never disturbs the fans round the old vertices. The old
// faceless lines along the loop then go, and the new lines that lie along one old line
// (the sides two neighbouring loops share) or on top of an old border line are welded,
// which leaves neighbouring faces sharing their lines. Triangles are made before quads so
// that a four-line loop with a diagonal becomes two triangles.
//
// Marks during a fill (all given back to 0 when it ends): every line's id is -1 until it
// becomes a side of a made face, then the index of its side record; the ends of the given
// lines carry negative ring numbers (-1, -2, ... written into the whole coincident ring),
// turned positive once the search has reached them; a made face's new corner carries
// minus its old corner's ring number. Lines made in the open edit step take part in a
// loop only while bridging (FillBetween), whose caller made them for that fill.
//
// Every function runs inside an edit step; the whole-mesh operations (DeleteAllFaces,
// DeleteSelectedFaces, FillAll, FillSelected, FillBetween) open it themselves.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// One old line that became a side of made faces: how many made faces lie along it and
// the first two of their new lines.
struct CrSideRecord {
  int32_t count = 0;
  CrMLine* first = nullptr;
  CrMLine* second = nullptr;
};
using CrSideRecords = CrMArray<CrSideRecord>;

// What one fill carries from step to step.
struct CrLoopFill {
  explicit CrLoopFill(CrMMeshObj& m) : mesh(m) {}
  CrMMeshObj& mesh;
  bool bridging = false;          // filling between two rows of lines (FillBetween)
  bool trianglesAllowed = false;  // while bridging, loops of three lines may be filled
  CrSideRecords records;
  CrMPtrArray<CrMFace> made;
};

// ---- deleting faces ----
// Removes the faces, then the lines they leave without faces, then tidies the rings and
// twin sets round what was removed. The caller backed the faces' neighbourhoods up.
void DeleteFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces);
void DeleteAllFaces(CrMMeshObj& mesh);
void DeleteSelectedFaces(CrMMeshObj& mesh);

// ---- marks ----
// Every line's id := -1.
void ResetLineIds(CrMMeshObj& mesh);
// Every line's and vertex's id := 0.
void ClearElementIds(CrMMeshObj& mesh);
// Clears the neighbour flag and the id of every vertex, then numbers the rings of the
// lines' ends -1, -2, ... in order, appending the numbered ends to out.
void CollectLoopVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines, CrMPtrArray<CrMVertex>* out);

// ---- welding border lines ----
// Whether the border lines a and b lie on top of each other (both ends in coincident
// rings) with faces turned the same way, so that welding them leaves a line with a face
// on each side. va and vb get a's end A and the end of b coincident with it. A line with
// no face is an internal error. False with the declined notice when the lines do not lie
// on top of each other or cannot be welded at all (one has faces on both sides); false
// with the error state untouched when only the faces' orientations disagree.
bool CanWeldBorderLines(CrMLine* a, CrMLine* b, CrMVertex** va, CrMVertex** vb);
// Welds two border lines that CanWeldBorderLines accepts: each end of b is spliced onto
// the coincident end of a (older ends kept), b's fan going into the empty wedge beside
// a, and the lines the merged ends then join twice (a and b first) become one each.
// Declines (changes nothing) when the wedges do not face each other or the splice would
// leave two lines on the same two vertices that do not lie side by side.
void WeldBorderLines(CrMMeshObj& mesh, CrMLine* a, CrMLine* b);
// Welds a border pair: neither line stays a hidden diagonal, then WeldBorderLines.
// Declines (changes nothing) where that declines.
void WeldBorderPair(CrMMeshObj& mesh, CrMLine* a, CrMLine* b);
// Welds the new border line of a made face to the old border line lying on top of it,
// turning the made part round first when it has not been joined to old faces yet.
void CloseFaceGaps(CrMMeshObj& mesh, CrMLine* line);
// Welds the made faces to their neighbours: first each new line that no other made face
// shares to the old border line under it (CloseFaceGaps), then each pair of new lines
// along one old line (WeldBorderPair), a pair whose faces disagree in orientation after
// the made part of one of them is turned round.
void WeldBorderPairs(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>& faces, const CrSideRecords& records);

// ---- the loop search ----
// True when no line joining the two rings has faces on both sides (no line: true).
bool HasFacedLineBetween(CrMVertex* a, CrMVertex* b);
// Whether the loop of n corners may become faces: no face may already span a corner
// between its two loop neighbours; while bridging, loops of three need triangles allowed
// and the loop must run along FillBetween's first list on two sides.
bool IsLoopAcceptable(const CrLoopFill& fill, int32_t n, CrMVertex* const* corners);
// A usable line from a member of from's ring to a member of to's ring; null for none. Both
// are corners the search has reached: their rings carry their numbers, and only the
// members with a usable line carry them positive.
CrMLine* FindLineToLoop(const CrLoopFill& fill, CrMVertex* from, CrMVertex* to);
// Makes the faces of one accepted loop (n is 3 or 4) on new copies of its corners,
// appending them to fill.made and noting each side in its side record.
void MakeLoopFaces(CrLoopFill& fill, int32_t n, CrMVertex* const* corners, CrMLine* const* sides);
// Sets (on) or clears the neighbour flag on the numbered far ends of the usable lines
// round v's ring, which the search has reached.
void FlagLoopNeighbours(const CrLoopFill& fill, CrMVertex* v, bool on);
// The four-line loops through line, each accepted one made into a quad.
void SearchQuadLoops(CrLoopFill& fill, CrMLine* line);
// Depth-first search of the closed loops of size lines: corners[0] and sides[0] hold the
// start, v is the vertex reached, prevNumber the ring number it was reached from and
// steps the lines still to go. Each accepted loop is made into faces.
void SearchLoops(CrLoopFill& fill, int32_t prevNumber, CrMVertex* v, int32_t steps, int32_t size, CrMVertex** corners,
                 CrMLine** sides);
// After the loops are made: the old faceless lines along their sides go.
void RemoveReplacedLines(const CrLoopFill& fill);

// ---- filling ----
// Fills every loop of three and then of four of the given lines (with borderOnly only
// from lines that lack a face on some side), removes the lines the faces replace and
// welds the faces to their neighbours. The caller backed the lines' neighbourhoods up.
void FillLoops(CrLoopFill& fill, const CrMPtrArray<CrMLine>& lines, bool borderOnly);
void FillAll(CrMMeshObj& mesh);
void FillSelected(CrMMeshObj& mesh);
// Fills between two rows of lines: loops that run along a on two sides, through the
// lines of b and c that lack a face; three-line loops only with triangles set, else the
// lines of b and c become sharp. The lines of c end selected.
void FillBetween(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& a, const CrMPtrArray<CrMLine>& b,
                 const CrMPtrArray<CrMLine>& c, bool triangles);

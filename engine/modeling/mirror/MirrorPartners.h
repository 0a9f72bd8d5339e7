#pragma once
// Mirror partners: the left-right pairing of a mesh's vertices across the mirror plane.
// Each vertex may name a partner, another vertex of the same mesh at the mirrored place,
// or itself when it lies on the plane (CrMVertex::mirrorPartner, kept two-way by
// CrMVertex::SetMirrorPartner).
//
// Besides testing and clearing the pairing, this topic reads a mesh drawn flat in the x-y
// plane as the picture of a left-right symmetric shape seen turned by an angle theta about
// the vertical axis, and rebuilds its depth: for a pair (x, z) and (-x, z) turned by
// theta, the drawn horizontal places are a1 = x cos theta + z sin theta and
// a2 = -x cos theta + z sin theta, so x = (a1 - a2) / (2 cos theta) and
// z = (a1 + a2) / (2 sin theta). The mirror direction of the drawing is found from its
// pairs first, so a drawing slanted in its own plane is read along that slant.
//
// The automatic pairing hands a graph of the mesh to the part matcher
// (engine/modeling/mirror/PartMatcher.h) and writes the matcher's answer back into the mesh and,
// through the vertices' scratch links, into the meshes a working copy was made from.
//
// Every operation that changes the mesh opens its edit step (nothing when one is open)
// and backs up each element before it changes, so one undo takes the whole operation
// back. Input that leaves nothing sound to do records the declined notice and changes
// nothing.
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

class CrMMatchGraph;

// The angle a drawing is seen at: theta = (value x 0.6 + 0.2) x pi / 2, negated when side
// is set, so values 0 to 1 give 0.1 pi to 0.4 pi. The document keeps it as its mode pair
// (flag, fraction).
struct CrMirrorViewAngle {
  uint8_t side = 1;
  double value = 0.5;
};
// Theta of the setting; false when it is not a number or lies so near a multiple of
// pi / 2 that the depth or the width cannot be read back from a drawing.
bool MirrorViewTheta(const CrMirrorViewAngle& view, double* theta);

// How many pairs MirrorPlaneNormal counted (each pair is met from both of its sides).
enum class MirrorLevel : int32_t {
  kNoPair = 0,  // no vertex has a partner other than itself
  kFew = 1,     // fewer than 8 counted: too few to trust their direction
  kMany = 2,    // 8 or more
};

// Every vertex has a partner (true for a mesh without vertices).
bool AllVerticesPaired(const CrMMeshObj& mesh);

// The direction across the mirror: the sum over the pairs of their differences, each
// turned to point along +x, normalised. No pair gives (1, 0, 0) with level kNoPair;
// differences that cancel (or are not numbers) give (0, 0, 1), which has no direction in
// the drawing's plane. level may be null.
CrVec3 MirrorPlaneNormal(const CrMMeshObj& mesh, MirrorLevel* level);

// Rebuilds the pairs as a symmetric shape seen at the view angle, reading the drawing
// along normal (its x and y; z is not used): each pair v, p (in list order, each pair
// once) goes to (X, Y, Z) and (-X, Y, Z), X = (Av - Ap) / (2 cos theta),
// Y = (Bv + Bp) / 2, Z = (Av + Ap) / (2 sin theta), where A is the place along the normal
// and B across it; the old z is not used. A pair with a vertex held on the mirror plane
// goes onto the plane together (X = 0), so that it stays a mirror image. A vertex that is
// its own partner ends at (0, Bv, Av / sin theta). A normal
// without a direction in the x-y plane (or not a number) or an unusable angle declines,
// since every pair would be crushed into one line.
void SymmetrizePairs(CrMMeshObj& mesh, const CrVec3& normal, const CrMirrorViewAngle& view);
// SymmetrizePairs along MirrorPlaneNormal.
void SymmetrizeAboutMirrorPlane(CrMMeshObj& mesh, const CrMirrorViewAngle& view);

// The line joining the partners of line's ends and the point on it mirroring point: the
// ratio of point's distance from line's first end (held to 0.05 .. 0.95) is taken from the
// mirrored line's end that mirrors line's first end. False (outs untouched but *outLine
// null) when an end has no partner, the partners are not joined, or line lies in the
// plane (its own mirror with both ends their own partners).
bool MirrorPointOnLine(const CrMLine* line, const CrVec3& point, CrMLine** outLine, CrVec3* outPoint, double* outT);

// Every vertex lets go of its partner; with alsoPartners the partner lets go of it too
// (which matters for a partner in another mesh). Opens the edit step.
void ClearMirrorPartners(CrMMeshObj& mesh, bool alsoPartners);

// Cuts a paired mesh down to its -x half: every vertex that is its own partner is held on
// the plane; each line joining a pair is split at its midpoint into a new plane vertex
// (its own partner); the partners are cleared; the faces and lines of the +x half (lines
// with an end that is not its own partner and every end its own partner or at x >= 0) are
// removed with the vertices they leave alone; and the mesh shows mirrored. A line joining
// a pair whose ends stand at one place, or that the solid boolean's lines hang on,
// declines before anything changes.
void CutToMirrorHalf(CrMMeshObj& mesh);

// Pairs along edge chains from the partners a and b: while a and b have the same number
// of lines and each has exactly one far end without a partner, those two far ends (with
// the same number of lines) become partners and the walk goes on from them. a and b may
// lie in different meshes; mesh is the one whose edit step is opened.
void WalkMirroredEdgeLoops(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b);

// Pairs the unpaired vertices with the part matcher: nothing when every vertex is paired;
// the matcher runs along MirrorPlaneNormal when that counted many pairs, otherwise over
// its own range of directions. A partner outside the mesh declines before anything
// changes. The matcher's bounds and out of memory leave the mesh as it was.
void AutoPairMirrorVertices(CrMMeshObj& mesh);
// One node per vertex in list order (the vertices numbered 0, 1, ... in their ids), each
// with its position, the node of its partner as its fixed partner, and its neighbours
// across its lines. false with the failure recorded.
bool BuildMatchGraph(CrMMeshObj& mesh, CrMMatchGraph& graph);
// Writes the matcher's answer back: each vertex whose node has a result partner is paired
// with that node's vertex, and when both have scratch links (a working copy and the meshes
// it was made from), the vertices they link to are paired too.
void ApplyPartMatch(CrMMeshObj& mesh, CrMMatchGraph& graph);

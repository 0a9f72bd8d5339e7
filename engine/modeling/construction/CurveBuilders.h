#pragma once
// Open polylines and what works along them: a helix and a flat wave built as a chain of
// vertices joined by lines, the test that a mesh is such a chain, the chain read back as
// points from its nearer end, a selection moved one point along a path (turning with its
// bends), the normal of the least-squares plane through some vertices, and a point on
// the bisector of a corner.
//
// A chain here is a mesh without faces whose vertices are joined one after another by
// lines. The builders open the mesh's edit step and stop at the first element that cannot
// be made; the open step then takes back what was made.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObj.h"

// Length and radius of a helix or wave, and its turns and steps per turn.
struct CurveSize {
  double length;
  double radius;
};
struct CurveCounts {
  int32_t turns;
  int32_t steps;
};

// The most vertices one builder call makes; more declines.
inline constexpr int64_t kMaxCurveVertices = 1000000;

// turns x steps + 1 vertices up the y axis, each turn a full circle of the radius round
// it ending where the next begins, joined in order by turns x steps lines. Counts below 1,
// too many vertices or sizes that are not finite decline.
void MakeHelix(CrMMeshObj& mesh, const CurveSize& size, const CurveCounts& counts);
// The same points with x := half the helix's x and z := 0: a flat wave in the x-y plane.
void MakeSineWave(CrMMeshObj& mesh, const CurveSize& size, const CurveCounts& counts);

// False for a mesh with faces. Otherwise true, unless checkEnds asks that no vertex has
// more than two lines and exactly two have one.
bool IsOpenLineChain(const CrMMeshObj& mesh, bool checkEnds);

// The chain's vertices carried by m, appended to out in chain order from the end whose
// carried position is nearer to point (the second end in the vertex list when both are as
// near). A mesh that is not an open chain declines and appends nothing.
void ChainPointsFromNearestEnd(const CrMMeshObj& mesh, const CrMatrix& m, const CrVec3& point, CrMVec3Array* out);

// Moves each selected coincident ring by points[k] - points[k-1]; with turn, then turns
// them about their mean by half the bend of the path at points[k] and half the bend at
// points[k-1], where the path has those bends. k outside 1 .. count - 1, or no selected
// vertex, declines.
void MoveSelectionAlongPath(CrMMeshObj& mesh, bool turn, int32_t k, const CrMVec3Array& points);

// The normal (not of unit length) of the least-squares plane through the vertices, solved
// for the axis along which they spread least; (0, 1, 0) for fewer than three vertices or
// when the fit has no finite answer (points in line, or no memory for the solver).
CrVec3 FitPlaneNormal(const CrMPtrArray<CrMVertex>& vertices);
// The same over points; false (the normal (0, 1, 0)) when they give no plane.
bool FitPlaneNormal(const CrMVec3Array& points, CrVec3* normal);

// A point on the bisector of the corner a-o-b, where the circle touching both legs at the
// shorter leg's length from o has its centre; brought in to |c - o| / 1.2 when that point
// lies beyond |c - o| / 1.2 or when the legs run in line (no such circle).
CrVec3 CornerBisectorPoint(const CrVec3& a, const CrVec3& b, const CrVec3& o, const CrVec3& c);

// Degenerate and flat elements cleaned up with the collapse, split and flip operations.
#include "engine/modeling/DegenerateCleanup.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/Collapse.h"
#include "engine/modeling/LineSplitsAndFlips.h"

namespace {

// Report codes of the impossible states met here.
constexpr int kTooManyFacesAtSplit = 322;
constexpr int kNoLineToOppositeCorner = 331;

// Clears a notice (a refused split or collapse) so that the caller can go on; a failure
// stays. True when something was cleared or recorded.
bool ClearRefusal() {
  if (!CrErrorSet()) return false;
  if (!CrFailed()) CrClearError();
  return true;
}

}  // namespace

// ---- degenerate lines and triangles ----

bool IsShortLine(const CrMMeshObj& mesh, const CrMLine* line) {
  return CrPointDistance(&line->endA->position, &line->endB->position) < DegenerateLimit(mesh);
}

bool IsSliverTriangle(const CrMMeshObj& mesh, const CrMVertex* v0, const CrMVertex* v1, const CrMVertex* v2,
                      bool ratioMode, double limit) {
  const CrVec3 e1 = CrVecSub(v1->position, v0->position);
  const CrVec3 e2 = CrVecSub(v2->position, v0->position);
  const CrVec3 cross = CrVecCross(e1, e2);
  const double a = CrVecLength(&cross);
  const double s = CrVecLength(&e1) + CrVecLength(&e2);
  // Corners that all coincide would divide nothing by nothing; they make no triangle.
  if (s <= 0.0) return true;
  if (ratioMode) return a / (s * s) < limit;
  const double degenerate = DegenerateLimit(mesh);
  return a / s < degenerate || a < degenerate * degenerate;
}

bool RemoveSliverFace(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out) {
  CrMVertex* c[3];
  face->GetVertices(c);
  int32_t longest = 0;
  double longestLength = -1.0;
  for (int32_t i = 0; i < 3; ++i) {
    const double length = CrPointDistance(&c[i]->position, &c[(i + 1) % 3]->position);
    if (length > longestLength) {
      longest = i;
      longestLength = length;
    }
  }
  CrMVertex* a = c[longest];
  CrMVertex* b = c[(longest + 1) % 3];
  CrMVertex* opposite = c[(longest + 2) % 3];
  CrMLine* side = a->FindLineTo(b);
  if (!side) return false;

  // The foot of the opposite corner; on the longest side it never falls beyond its ends.
  const CrVec3 along = CrVecSub(b->position, a->position);
  const double length2 = CrVecDot(along, along);
  const double t = length2 > 0.0 ? CrVecDot(CrVecSub(opposite->position, a->position), along) / length2 : 0.5;
  const CrVec3 foot = CrVecAdd(a->position, CrVecScale(along, t));

  CrMVertex* split = nullptr;
  SplitLineRingsAt(mesh, side, foot, &split, nullptr);
  if (ClearRefusal() || !split) return false;

  CrMLine* height = split->FindLineTo(opposite);
  if (!height) CrInternalErrorAt("DegenerateCleanup", kNoLineToOppositeCorner);
  // The faces round the new vertex that are not halves of the sliver stay after the
  // collapse; the caller may want to look at them again.
  CrMPtrArray<CrMFace> around;
  split->CollectFaces(&around);
  if (CrFailed()) return false;
  if (around.Count() > 4) CrInternalErrorAt("DegenerateCleanup", kTooManyFacesAtSplit);
  CrMPtrArray<CrMFace> staying;
  for (CrMFace* f : around)
    if (f != height->faceAB && f != height->faceBA && !staying.AddOrFail(f)) return false;

  const bool splitOnPlane = (split->flags & CrMVertex::kOnMirrorPlane) != 0;
  const bool oppositeOnPlane = (opposite->flags & CrMVertex::kOnMirrorPlane) != 0;
  CrMVertex* dissolve = splitOnPlane && !oppositeOnPlane ? opposite : split;
  TouchForCollapse(mesh, height);
  if (CrFailed()) return false;
  const bool collapsed = CollapseLine(mesh, height, dissolve, nullptr, nullptr, nullptr);
  if (ClearRefusal() || !collapsed) return false;
  if (out)
    for (CrMFace* f : staying)
      if (CrIsLiveElement(f) && !out->AddOrFail(f)) return false;
  return true;
}

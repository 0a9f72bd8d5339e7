// Quads that have become degenerate: a hidden diagonal whose quad has a side of no length
// or a corner whose sides nearly run in line is shown again, since its two triangles no
// longer make a four-sided polygon.
#include "engine/modeling/division/DegenerateQuads.h"

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

bool UnhideDegenerateDiagonal(CrMMeshObj& mesh, CrMLine* diagonal, CrMVertex* v) {
  // The quad's two sides at v lie next to the diagonal round v, one on each side.
  CrMLine* after = diagonal->FaceSuccessorAt(v);
  CrMLine* before = diagonal->FacePredecessorAt(v);
  if (!after || !before) return false;
  const CrVec3 p = v->position;
  const CrVec3 qa = after->OtherEnd(v)->position, qb = before->OtherEnd(v)->position;
  const double ax = qa.x - p.x, ay = qa.y - p.y, az = qa.z - p.z;
  const double bx = qb.x - p.x, by = qb.y - p.y, bz = qb.z - p.z;
  const double aa = ax * ax + ay * ay + az * az, bb = bx * bx + by * by + bz * bz, ab = ax * bx + ay * by + az * bz;
  // Sides that nearly run in line (within about ten degrees) make no corner worth a quad.
  bool degenerate = aa < 1e-8 || bb < 1e-16 || ab * ab / (aa * bb) > 0.97;
  if (!degenerate) {
    CrMLine* twoAfter = after->FaceSuccessorAt(v);
    CrMLine* twoBefore = before->FacePredecessorAt(v);
    degenerate = twoAfter && twoAfter == twoBefore && (twoAfter->flags & CrMLine::kQuadDiagonal);
  }
  if (!degenerate) return false;
  diagonal->BackUp();
  if (CrFailed()) return false;
  diagonal->flags &= ~CrMLine::kQuadDiagonal;
  return true;
}

namespace {

bool IsOpenDiagonal(const CrMLine* line) {
  return CrIsLiveElement(line) && (line->flags & CrMLine::kQuadDiagonal) && (!line->faceAB || !line->faceBA);
}

bool ShowDiagonal(CrMLine* line) {
  line->BackUp();
  if (CrFailed()) return false;
  line->flags &= ~CrMLine::kQuadDiagonal;
  return true;
}

}  // namespace

void ShowOpenDiagonals(CrMMeshObj&, const CrMPtrArray<CrMLine>& lines) {
  for (CrMLine* line : lines)
    if (IsOpenDiagonal(line) && !ShowDiagonal(line)) return;
}

void ShowOpenDiagonals(CrMMeshObj& mesh) {
  // Gathered first: a backup must not meet a list it is walking.
  CrMPtrArray<CrMLine> open;
  for (CrMLine* line : *mesh.LineList())
    if (IsOpenDiagonal(line) && !open.AddOrFail(line)) return;
  ShowOpenDiagonals(mesh, open);
}

void UnhideDegenerateDiagonals(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> diagonals;
  for (CrMLine* line : *mesh.LineList())
    if ((line->flags & CrMLine::kQuadDiagonal) && !diagonals.AddOrFail(line)) return;
  for (CrMLine* d : diagonals) {
    for (CrMVertex* v : {d->endA, d->endB}) {
      CrMPtrArray<CrMLine> round;
      v->CollectLines(&round);
      if (CrFailed()) return;
      for (CrMLine* l : round) {
        if (l->flags & CrMLine::kQuadDiagonal) UnhideDegenerateDiagonal(mesh, l, v);
        if (CrFailed()) return;
      }
    }
  }
}

void ForEachQuadDiagonalFace(CrMMeshObj& mesh) {
  const int32_t claimed = mesh.TakeFreshMark();
  for (CrMLine* line : *mesh.LineList()) {
    if (!(line->flags & CrMLine::kQuadDiagonal)) continue;
    CrMFace* first = line->faceAB;
    CrMFace* second = line->faceBA;
    if (first && second && first != second && first->id != claimed && second->id != claimed) {
      first->id = claimed;
      second->id = claimed;
      continue;
    }
    line->BackUp();
    if (CrFailed()) return;
    line->flags &= ~CrMLine::kQuadDiagonal;
  }
}

// Degenerate and flat elements cleaned up with the collapse, split and flip operations.
#include "engine/modeling/division/DegenerateCleanup.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/model/CrMPrefetchAhead.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/Collapse.h"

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

int32_t CountFacesAt(const CrMVertex* v) {
  int32_t faces = 0;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e->FaceAt(v)) ++faces;
    return true;
  });
  return faces;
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
  if (CountFacesAt(split) > 4) CrInternalErrorAt("DegenerateCleanup", kTooManyFacesAtSplit);
  // The faces round the new vertex and its copies along a seam; those that are not halves
  // of the sliver stay after the collapse, and the caller may want to look at them again.
  CrMPtrArray<CrMFace> around;
  split->ForEachInRing([&](CrMVertex* member) {
    member->CollectFaces(&around);
    return !CrFailed();
  });
  if (CrFailed()) return false;

  const bool splitOnPlane = (split->flags & CrMVertex::kOnMirrorPlane) != 0;
  const bool oppositeOnPlane = (opposite->flags & CrMVertex::kOnMirrorPlane) != 0;
  CrMVertex* dissolve = splitOnPlane && !oppositeOnPlane ? opposite : split;
  TouchForCollapse(mesh, height);
  if (CrFailed()) return false;
  const bool collapsed = CollapseLine(mesh, height, dissolve, nullptr, nullptr, nullptr);
  if (ClearRefusal() || !collapsed) return false;
  if (out)
    for (CrMFace* f : around)
      if (CrIsLiveElement(f) && !out->AddOrFail(f)) return false;
  return true;
}

int32_t TryFlipLine(CrMMeshObj& mesh, CrMFace* face, CrMLine* line) {
  if (line->faceAB != face && line->faceBA != face) return 0;
  FlipLine(mesh, line);
  if (!CrFailed()) CrClearError();
  return CrErrorState();
}

// ---- degenerate elements ----

namespace {

bool PassesFilter(const CrMElement* e, int32_t filter) { return filter < 0 || e->GetId() >= filter; }

// Cheap tests, without square roots, that settle most elements of a scan before the exact
// ones run: a margin far above the rounding of either computation keeps every element they
// clear one the exact test clears too, and leaves the borderline cases to the exact test.
constexpr double kQuickMargin = 1.0 + 1e-6;

double SquaredLength(const CrVec3& d) { return d.x * d.x + d.y * d.y + d.z * d.z; }

// Plainly longer than the degenerate limit.
bool ClearlyLong(const CrMLine* line, double limit2) {
  const CrVec3& a = line->endA->position;
  const CrVec3& b = line->endB->position;
  return SquaredLength({a.x - b.x, a.y - b.y, a.z - b.z}) > limit2 * kQuickMargin;
}

// Plainly no sliver in IsSliverTriangle's mode without the ratio: with s at most
// sqrt(2 (|e1|^2 + |e2|^2)), a^2 above limit^2 times that bound and above limit^4.
bool ClearlyNoSliver(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2, double limit2) {
  const CrVec3 e1 = CrVecSub(p1, p0);
  const CrVec3 e2 = CrVecSub(p2, p0);
  const double a2 = SquaredLength(CrVecCross(e1, e2));
  return a2 > 0.0 && a2 > limit2 * limit2 * kQuickMargin &&
         a2 > 2.0 * (SquaredLength(e1) + SquaredLength(e2)) * limit2 * kQuickMargin;
}

// The scans read every line's ends and every face's corners, cells met one after the
// other through links: on meshes larger than the caches each is a wait, and the scan runs
// again after every pass that changed something. The scans ask for what they read some
// elements ahead, in stages: a face's first side, then that side's ends and the side after
// it, then the third corner; each stage reads only cells an earlier one asked for. Elements
// the filter passes over are not asked for.
constexpr int32_t kEndsAhead = 8;
constexpr int32_t kFirstSideAhead = 12;
constexpr int32_t kSideEndsAhead = 8;
constexpr int32_t kThirdCornerAhead = 4;

}  // namespace

bool RemoveDegenerateElements(CrMMeshObj& mesh, int32_t* count, int32_t filter) {
  *count = 0;
  const double limit = DegenerateLimit(mesh);
  const double limit2 = limit * limit;
  CrMPtrArray<CrMLine> shortLines;
  CrMElementAhead endsAhead(mesh.LineList()->First(), kEndsAhead);
  for (CrMLine* line : *mesh.LineList()) {
    if (const CrMLine* l = endsAhead.Take<CrMLine>(); l && PassesFilter(l, filter)) {
      CrPrefetchPosition(l->endA);
      CrPrefetchPosition(l->endB);
    }
    if (PassesFilter(line, filter) && !ClearlyLong(line, limit2) && IsShortLine(mesh, line) &&
        !shortLines.AddOrFail(line))
      return false;
  }
  for (CrMLine* line : shortLines) {
    // An earlier collapse may have taken the line, or moved its ends apart.
    if (!CrIsLiveElement(line) || !IsShortLine(mesh, line)) continue;
    TouchForCollapse(mesh, line);
    if (CrFailed()) return false;
    const bool collapsed = CollapseLine(mesh, line, nullptr, nullptr, nullptr, nullptr);
    if (CrFailed()) return false;
    CrClearError();
    if (collapsed) ++*count;
  }

  CrMPtrArray<CrMFace> slivers;
  auto isSliver = [&](const CrMFace* f) {
    CrMVertex* c[3];
    f->GetVertices(c);
    return IsSliverTriangle(mesh, c[0], c[1], c[2], false, 0.0);
  };
  CrMElement* const firstFace = mesh.FaceList()->First();
  CrMElementAhead firstSideAhead(firstFace, kFirstSideAhead);
  CrMElementAhead sideEndsAhead(firstFace, kSideEndsAhead);
  CrMElementAhead thirdCornerAhead(firstFace, kThirdCornerAhead);
  for (CrMFace* face : *mesh.FaceList()) {
    if (const CrMFace* f = firstSideAhead.Take<CrMFace>(); f && PassesFilter(f, filter)) CrPrefetchCell(f->firstLine);
    if (const CrMFace* f = sideEndsAhead.Take<CrMFace>(); f && PassesFilter(f, filter)) CrPrefetchFirstSideEnds(f);
    if (const CrMFace* f = thirdCornerAhead.Take<CrMFace>(); f && PassesFilter(f, filter)) CrPrefetchThirdCorner(f);
    if (!PassesFilter(face, filter)) continue;
    CrMVertex* c[3];
    face->GetVertices(c);
    if (ClearlyNoSliver(c[0]->position, c[1]->position, c[2]->position, limit2)) continue;
    if (IsSliverTriangle(mesh, c[0], c[1], c[2], false, 0.0) && !slivers.AddOrFail(face)) return false;
  }
  for (CrMFace* face : slivers) {
    if (!CrIsLiveElement(face) || !isSliver(face)) continue;
    const bool removed = RemoveSliverFace(mesh, face, nullptr);
    if (CrFailed()) return false;
    if (removed) ++*count;
  }
  return true;
}

int32_t RemoveDegenerateElementsRepeated(CrMMeshObj& mesh) {
  int32_t count = 0;
  for (int32_t pass = 0; pass < kMaxDegeneratePasses; ++pass) {
    if (!RemoveDegenerateElements(mesh, &count, -1) || count == 0) break;
  }
  return CrErrorState();
}

int32_t RemoveLinelessVertices(CrMMeshObj& mesh) {
  CrMPtrArray<CrMVertex> lineless;
  for (CrMVertex* v : *mesh.VertexList())
    if (!v->firstLine && v->GetEditState() < CrMElement::kSuspendedOffset && !lineless.AddOrFail(v)) return 0;
  int32_t removed = 0;
  for (CrMVertex* v : lineless) {
    if (!CrIsLiveElement(v)) continue;
    // Leaving the ring and the line it lies on changes the ring's members and that line's
    // list; a partner that stays must not point at a vertex that goes.
    v->BackupRing();
    if (CrMLine* on = v->Work().lineOn) {
      on->BackUp();
      int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1;
      for (CrMVertex* u = on->Work().attached; u && budget > 0 && !CrFailed(); u = u->Work().nextOnLine, --budget)
        u->Backup();
    }
    if (CrMVertex* partner = v->mirrorPartner; partner && CrIsLiveElement(partner)) {
      partner->Backup();
      if (CrFailed()) return removed;
      partner->mirrorPartner = nullptr;
      v->mirrorPartner = nullptr;
    }
    if (CrFailed()) return removed;
    v->Remove();
    ++removed;
  }
  return removed;
}

// ---- flat vertices ----

namespace {

constexpr double kParallelLimit = 1e-6;
constexpr int32_t kMaxFlatPairLines = 64;

// The unit normals of two faces point the same way.
bool SameDirection(const CrVec3& n1, const CrVec3& n2) {
  const CrVec3 cross = CrVecCross(n1, n2);
  return CrVecLength(&cross) <= kParallelLimit && CrVecDot(n1, n2) > 0.0;
}

CrVec3 UnitDirection(const CrVec3& from, const CrVec3& to) { return CrVecUnit(CrVecSub(to, from)); }

// A run of faces round a vertex: its first face's normal and material, whether all of it
// agrees with them, and whether a face is missing in it.
struct FaceRun {
  bool any = false;
  bool flat = true;
  bool gap = false;
  CrVec3 normal = {0, 0, 0};
  CrMShader* material = nullptr;

  void Add(const CrMFace* f) {
    if (!f) {
      gap = true;
      return;
    }
    CrMVertex* c[3];
    f->GetVertices(c);
    CrVec3 n = CrVecCross(CrVecSub(c[1]->position, c[0]->position), CrVecSub(c[2]->position, c[0]->position));
    // A face without area has no plane to agree with.
    if (CrVecLength2(&n) <= 1e-24) {
      flat = false;
      return;
    }
    CrVecNormalize(&n);
    if (!any) {
      any = true;
      normal = n;
      material = f->GetShader();
      return;
    }
    if (!SameDirection(normal, n) || f->GetShader() != material) flat = false;
  }
};

// Moving v onto target keeps every face round v that does not lie beside line pointing
// the way it did.
bool MoveKeepsFacesUp(const CrMVertex* v, const CrMLine* line, const CrVec3& target) {
  CrMPtrArray<CrMFace> faces;
  v->CollectFaces(&faces);
  if (CrFailed()) return false;
  for (const CrMFace* f : faces) {
    if (f == line->faceAB || f == line->faceBA) continue;
    CrMVertex* c[3];
    f->GetVertices(c);
    CrVec3 p[3], q[3];
    for (int32_t i = 0; i < 3; ++i) {
      p[i] = c[i]->position;
      q[i] = c[i] == v ? target : p[i];
    }
    const CrVec3 before = CrVecCross(CrVecSub(p[1], p[0]), CrVecSub(p[2], p[0]));
    const CrVec3 after = CrVecCross(CrVecSub(q[1], q[0]), CrVecSub(q[2], q[0]));
    if (CrVecDot(before, after) <= 0.0) return false;
  }
  return true;
}

bool LinePassesFilter(const CrMLine* l, int32_t filter) { return filter < 0 || l->GetId() == filter; }

}  // namespace

bool IsFlatBetween(const CrMVertex* v, const CrMLine* l1, const CrMLine* l2) {
  if (l1 == l2 || !l1->HasEnd(v) || !l2->HasEnd(v)) return false;
  CrMPtrArray<CrMLine> lines;
  v->CollectLines(&lines);
  if (CrFailed()) return false;
  const int32_t n = lines.Count();
  int32_t i1 = -1, i2 = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (lines.GetAt(i) == l1) i1 = i;
    if (lines.GetAt(i) == l2) i2 = i;
  }
  if (i1 < 0 || i2 < 0) return false;
  // The face after a line in the walk round v is that line's face at v.
  FaceRun runs[2];
  for (int32_t i = i1; i != i2; i = (i + 1) % n) runs[0].Add(lines.GetAt(i)->FaceAt(v));
  for (int32_t i = i2; i != i1; i = (i + 1) % n) runs[1].Add(lines.GetAt(i)->FaceAt(v));
  if (!runs[0].flat || !runs[1].flat) return false;
  const bool alike = runs[0].any && runs[1].any && !runs[0].gap && !runs[1].gap &&
                     SameDirection(runs[0].normal, runs[1].normal) && runs[0].material == runs[1].material;
  if (alike) return true;
  const CrVec3 d1 = UnitDirection(v->position, l1->OtherEnd(v)->position);
  const CrVec3 d2 = UnitDirection(v->position, l2->OtherEnd(v)->position);
  return CrVecDot(d1, d2) <= -0.99999;
}

bool FindFlatLinePair(const CrMVertex* v, int32_t filter, CrMLine** out) {
  *out = nullptr;
  if (v->ringNext && v->ringNext != v) return false;
  CrMPtrArray<CrMLine> lines;
  v->CollectLines(&lines);
  // Every pair of lines is tried with a walk round v, so the work grows with the cube of
  // the lines; a vertex with very many (only a damaged or generated mesh has them) is left.
  if (CrFailed() || lines.Count() < 2 || lines.Count() > kMaxFlatPairLines) return false;
  for (const CrMLine* l : lines)
    if (!l->HasFace()) return false;
  for (CrMLine* l1 : lines) {
    if (!LinePassesFilter(l1, filter)) continue;
    const CrMVertex* far = l1->OtherEnd(v);
    // A vertex held on the mirror plane stays on it.
    if ((v->flags & CrMVertex::kOnMirrorPlane) && !(far->flags & CrMVertex::kOnMirrorPlane)) continue;
    bool paired = false;
    for (const CrMLine* l2 : lines)
      if (l2 != l1 && LinePassesFilter(l2, filter) && IsFlatBetween(v, l1, l2)) {
        paired = true;
        break;
      }
    if (CrFailed()) return false;
    if (paired && MoveKeepsFacesUp(v, l1, far->position)) {
      *out = l1;
      return true;
    }
  }
  return false;
}

int32_t CollapseLineAt(CrMMeshObj& mesh, CrMVertex* v, CrMLine* line) {
  TouchForCollapse(mesh, line);
  if (CrFailed()) return CrErrorState();
  if (!CollapseLine(mesh, line, v, nullptr, nullptr, nullptr) && !CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
  return CrErrorState();
}

bool DissolveFlatVertices(CrMMeshObj& mesh, int32_t* count, int32_t filter, bool quad) {
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  for (CrMVertex* v : *mesh.VertexList()) {
    if (!v->firstLine || (filter >= 0 && v->GetId() != filter)) continue;
    CrMLine* line = nullptr;
    const bool found = quad ? FindQuadDissolveLine(mesh, v, filter, &line) : FindFlatLinePair(v, filter, &line);
    if (CrFailed()) return false;
    if (found && (!vertices.AddOrFail(v) || !lines.AddOrFail(line))) return false;
  }
  bool allDone = true;
  for (int32_t i = 0; i < vertices.Count(); ++i) {
    CrMVertex* v = vertices.GetAt(i);
    CrMLine* line = lines.GetAt(i);
    if (!CrIsLiveElement(v) || !CrIsLiveElement(line) || !line->HasEnd(v)) continue;
    if (!quad) {
      CrMLine* now = nullptr;
      if (!FindFlatLinePair(v, filter, &now) || now != line) {
        if (CrFailed()) return false;
        continue;
      }
    }
    const int32_t state = CollapseLineAt(mesh, v, line);
    if (state == kCrStateFailed) return false;
    if (state != kCrStateNone) {
      CrClearError();
      allDone = false;
      continue;
    }
    ++*count;
  }
  return allDone;
}

bool DissolveFlatVerticesOf(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices) {
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : vertices)
    if (CrIsLiveElement(v)) v->SetId(mark);
  for (CrMVertex* v : vertices) {
    if (!CrIsLiveElement(v)) continue;
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e->endA->GetId() == mark && e->endB->GetId() == mark) e->SetId(mark);
      return true;
    });
    if (CrFailed()) return false;
  }
  int32_t count = 0;
  return DissolveFlatVertices(mesh, &count, mark, false);
}

// ---- quads after a face division ----

CrMLine* StraightContinuation(const CrMVertex* v, const CrMLine* line) {
  CrMPtrArray<CrMLine> lines;
  v->CollectLines(&lines);
  if (CrFailed()) return nullptr;
  const CrVec3 d = UnitDirection(line->endA->position, line->endB->position);
  // Every other line takes part, the last of the walk included.
  for (CrMLine* l : lines) {
    if (l == line) continue;
    if (std::fabs(CrVecDot(d, UnitDirection(l->endA->position, l->endB->position))) >= 0.99999) return l;
  }
  return nullptr;
}

bool FindQuadDissolveLine(CrMMeshObj& mesh, CrMVertex* v, int32_t filter, CrMLine** out) {
  *out = nullptr;
  if ((v->ringNext && v->ringNext != v) || v->GetEditState() != CrMElement::kCreated) return false;
  CrMPtrArray<CrMLine> lines;
  v->CollectLines(&lines);
  if (CrFailed() || lines.Count() < 4) return false;
  int32_t hidden = 0;
  for (const CrMLine* l : lines) {
    if (l->GetEditState() != CrMElement::kCreated || !l->faceAB || !l->faceBA || l->IsCrease() ||
        !LinePassesFilter(l, filter))
      return false;
    if (l->flags & CrMLine::kQuadDiagonal) ++hidden;
  }
  if (hidden == 0 || lines.Count() - hidden > 4) return false;
  auto drawn = [](const CrMLine* l) { return (l->flags & kDrawnLine) != 0; };
  if (v->flags & kDividedSideVertex) {
    v->Backup();
    if (CrFailed()) return false;
    v->flags &= ~kDividedSideVertex;
    for (CrMLine* l : lines)
      if (drawn(l)) {
        *out = l;
        return true;
      }
    return false;
  }
  (void)mesh;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    CrMLine* l = lines.GetAt(i);
    if (!drawn(l)) continue;
    const CrVec3 d = UnitDirection(l->endA->position, l->endB->position);
    for (int32_t j = i + 1; j < lines.Count(); ++j) {
      const CrMLine* later = lines.GetAt(j);
      if (drawn(later) && std::fabs(CrVecDot(d, UnitDirection(later->endA->position, later->endB->position))) < 0.999) {
        *out = l;
        return true;
      }
    }
  }
  return false;
}

namespace {

// The other lines joining the same two ends; more than one is never an internal error
// here, since a damaged mesh may hold them.
bool HasDuplicate(const CrMLine* line) {
  bool found = false;
  line->endA->ForEachLine([&](CrMLine* e, CrMLine*) {
    found = e != line && e->OtherEnd(line->endA) == line->endB;
    return !found;
  });
  return found;
}

bool IsDiagonalCandidate(const CrMLine* l) {
  if (l->flags & (CrMLine::kBand | kDrawnLine | CrMLine::kQuadDiagonal)) return false;
  if (!l->faceAB || !l->faceBA || HasDuplicate(l)) return false;
  const CrMLine* wings[4] = {l->wingBeforeA, l->wingAfterA, l->wingAfterB, l->wingBeforeB};
  bool besideDrawn = false;
  for (const CrMLine* w : wings) {
    if (w->flags & CrMLine::kQuadDiagonal) return false;
    if (w->flags & kDrawnLine) besideDrawn = true;
  }
  return besideDrawn;
}

}  // namespace

int32_t MarkQuadDiagonals(CrMMeshObj& mesh) {
  int32_t count = 0;
  DissolveFlatVertices(mesh, &count, -1, true);
  if (CrFailed()) return CrErrorState();
  CrClearError();
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMLine* l : *mesh.LineList())
    if (IsDiagonalCandidate(l)) l->SetId(mark);
  for (CrMLine* l : *mesh.LineList()) {
    if (!IsDiagonalCandidate(l)) continue;
    bool quadSides = true;
    for (const CrMVertex* end : {l->endA, l->endB}) {
      const CrMLine* on = StraightContinuation(end, l);
      if (on && on->GetId() != mark && !(on->flags & CrMLine::kQuadDiagonal)) quadSides = false;
    }
    if (CrFailed()) return CrErrorState();
    if (!quadSides) continue;
    l->BackUp();
    if (CrFailed()) return CrErrorState();
    l->flags |= CrMLine::kQuadDiagonal;
  }
  for (CrMLine* l : *mesh.LineList()) {
    if (!(l->flags & CrMLine::kBand)) continue;
    l->BackUp();
    if (CrFailed()) return CrErrorState();
    l->ClearBand();
  }
  for (CrMVertex* v : *mesh.VertexList()) {
    if (!(v->flags & kDividedSideVertex)) continue;
    v->Backup();
    if (CrFailed()) return CrErrorState();
    v->flags &= ~kDividedSideVertex;
  }
  mesh.MarkShapeChanged();
  return CrErrorState();
}

// ---- seams and creases ----

namespace {

constexpr int kOpenLineWithoutEnd = 800;
constexpr int kOpenLineWithTwoFaces = 801;

}  // namespace

void SplitOpenLinesAt(const CrMPtrArray<CrMLine>& lines, const CrMVertex* v, CrMPtrArray<CrMLine>* openAfter,
                      CrMPtrArray<CrMLine>* openBefore) {
  for (CrMLine* l : lines) {
    if (!l->HasEnd(v)) CrInternalErrorAt("DegenerateCleanup", kOpenLineWithoutEnd);
    if (l->faceAB && l->faceBA) CrInternalErrorAt("DegenerateCleanup", kOpenLineWithTwoFaces);
    CrMPtrArray<CrMLine>* out = l->FaceAt(v) ? openBefore : openAfter;
    if (!out->AddOrFail(l)) return;
  }
}

void ZipHoles(CrMMeshObj& mesh, bool newOnly) {
  // Each pair once: the line that comes first in the list takes its duplicate.
  const int32_t mark = mesh.TakeFreshMark();
  CrMPtrArray<CrMLine> keep;
  CrMPtrArray<CrMLine> gone;
  for (CrMLine* l : *mesh.LineList()) {
    if (l->GetId() == mark || (newOnly && l->GetEditState() != CrMElement::kCreated)) continue;
    CrMLine* other = nullptr;
    int32_t found = 0;
    l->endA->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e != l && e->OtherEnd(l->endA) == l->endB) {
        other = e;
        ++found;
      }
      return true;
    });
    if (CrFailed()) return;
    if (found == 0) continue;
    // Three lines on the same two vertices cannot be zipped into one seam.
    if (found > 1) {
      CrSetError(kCrErrBoolean);
      return;
    }
    l->SetId(mark);
    other->SetId(mark);
    if (!keep.AddOrFail(l) || !gone.AddOrFail(other)) return;
  }
  if (keep.IsEmpty()) return;
  // The ends of the pairs change round them, each backed up once.
  const int32_t touched = mesh.TakeFreshMark();
  for (CrMLine* l : keep)
    for (CrMVertex* end : {l->endA, l->endB}) {
      if (end->GetId() == touched) continue;
      end->SetId(touched);
      TouchVertexStar(mesh, end);
      if (CrFailed()) return;
    }
  for (int32_t i = 0; i < keep.Count(); ++i) {
    if (!keep.GetAt(i)->AbsorbDuplicate(gone.GetAt(i))) {
      CrSetError(kCrErrBoolean);
      return;
    }
  }
  mesh.MarkShapeChanged();
}

int32_t MarkSharpLinesByAngle(CrMMeshObj& mesh, double angle) {
  const double threshold = std::cos(angle);
  for (CrMLine* l : *mesh.LineList()) {
    if ((l->flags & CrMLine::kSharp) || !l->IsSharpAngle(threshold, true)) continue;
    l->BackUp();
    if (CrFailed()) return CrErrorState();
    l->MarkSharpByAngle(threshold, true);
  }
  mesh.MarkShapeChanged();
  return CrErrorState();
}

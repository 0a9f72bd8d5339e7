// The cut-point pipeline (see CutPoints.h).
//
// Order inside ResolveFacePoints: the hidden-diagonal flag of every line point's line and
// twins goes before any face is taken out. A face point in a quad whose diagonal carries
// a line point would otherwise take that diagonal out with the quad, and the line point
// would be left on a removed line; with the flag gone first the diagonal is an ordinary
// side of two triangles, each taken out by its own point, and the diagonal stays to be
// split.
#include "engine/modeling/construction/CutPoints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/CrError.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjWr";

// Report codes of this file's internal errors: fixed numbers that identify the report
// and must not change when the file is edited.
constexpr int kReportQuadWithoutCorner = 56;
constexpr int kReportPointOnHiddenDiagonal = 660;
constexpr int kReportRemovingRemovedFace = 709;
constexpr int kReportFacePointOnRemovedFace = 752;
constexpr int kReportCodeNotAKind = 818;
constexpr int kReportNoVertexForKind = 847;
constexpr int kReportLaterIndex = 882;

CrMVertex* VertexOf(const CrMCutPoint& p) { return static_cast<CrMVertex*>(p.element); }
CrMLine* LineOf(const CrMCutPoint& p) { return static_cast<CrMLine*>(p.element); }
CrMFace* FaceOf(const CrMCutPoint& p) { return static_cast<CrMFace*>(p.element); }

bool IsFinite(const CrVec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool HasLinkedLines(const CrMFace* face) { return face && face->Work().linkList && face->Work().linkList->Count() > 0; }

// A line point keyed by its twin set (the twin with the lowest address stands for the
// set) and by its distance along that twin from the twin's end A.
struct LinePointKey {
  uintptr_t set;
  double along;
  int32_t index;
  CrMLine* representative;
};

// The line points of the list, keyed and sorted by set, then by place along it (by list
// position with byPlace false). False with the failure recorded when memory runs out.
bool KeyLinePoints(const CrMCutPointArray& points, bool byPlace, CrMArray<LinePointKey>* keys) {
  CrMPtrArray<CrMLine> twins;
  for (int32_t i = 0; i < points.Count(); ++i) {
    const CrMCutPoint& p = points[i];
    if (p.code != kCutOnLine) continue;
    twins.Empty();
    LineOf(p)->CollectTwinLines(&twins);
    if (CrFailed()) return false;
    CrMLine* lowest = LineOf(p);
    for (CrMLine* t : twins)
      if (reinterpret_cast<uintptr_t>(t) < reinterpret_cast<uintptr_t>(lowest)) lowest = t;
    const CrVec3 along = CrVecSub(lowest->endB->position, lowest->endA->position);
    const double length = std::sqrt(CrVecDot(along, along));
    const double s = length > 0.0 ? CrVecDot(CrVecSub(p.position, lowest->endA->position), along) / length : 0.0;
    if (!keys->AddOrFail({reinterpret_cast<uintptr_t>(lowest), s, i, lowest})) return false;
  }
  std::sort(keys->begin(), keys->end(), [byPlace](const LinePointKey& x, const LinePointKey& y) {
    if (x.set != y.set) return x.set < y.set;
    if (byPlace && x.along != y.along) return x.along < y.along;
    return x.index < y.index;
  });
  return true;
}

// Whether a line point can split its line: the line and its twins are live, carry no
// lines lying in faces or vertices lying on them, neither do the faces beside them, and
// the point lies on the line's span clear of both ends.
bool LinePointIsUsable(const CrMMeshObj& mesh, const CrMCutPoint& p) {
  CrMLine* line = LineOf(p);
  if (!CrIsLiveElement(line) || !IsFinite(p.position)) return false;
  CrMPtrArray<CrMLine> twins;
  line->CollectTwinLines(&twins);
  if (CrFailed()) return false;
  for (CrMLine* t : twins)
    if (t->Work().faceLink || t->Work().attached || HasLinkedLines(t->faceAB) || HasLinkedLines(t->faceBA))
      return false;
  const CrVec3 along = CrVecSub(line->endB->position, line->endA->position);
  const double length = std::sqrt(CrVecDot(along, along));
  const double tolerance = std::max(mesh.GetTolerance(), 1e-12);
  if (!(length > 2.0 * tolerance)) return false;
  const double s = CrVecDot(CrVecSub(p.position, line->endA->position), along) / length;
  return s > tolerance && s < length - tolerance;
}

// Whether the list can be cut as a whole; records the declined notice when it cannot. A
// point naming itself or a later point is an internal error, reported before anything
// changes.
bool CutPointsAreUsable(const CrMMeshObj& mesh, const CrMCutPointArray& points) {
  // A single point has nothing to be joined to: its vertex would stand without lines.
  bool usable = points.Count() >= 2;
  for (int32_t i = 0; i < points.Count() && usable; ++i) {
    const CrMCutPoint& p = points[i];
    if (p.code >= 0) {
      if (p.code >= i) CrInternalErrorAt(kSource, kReportLaterIndex);
      continue;
    }
    switch (p.code) {
      case kCutFree:
      case kCutFreeOnMirror:
      case kCutFreeOther: usable = IsFinite(p.position); break;
      case kCutOnVertex: usable = CrIsLiveElement(VertexOf(p)); break;
      case kCutOnLine: usable = LinePointIsUsable(mesh, p); break;
      case kCutInFace:
        // A removed face is the caller's mistake, reported where the face is read.
        usable = IsFinite(p.position) && !(CrIsLiveElement(FaceOf(p)) && HasLinkedLines(FaceOf(p)));
        break;
      default: usable = false; break;
    }
  }
  if (CrFailed()) return false;
  if (usable) {
    // Two points at one place of a line would leave a piece without length.
    CrMArray<LinePointKey> keys;
    if (!KeyLinePoints(points, true, &keys)) return false;
    const double tolerance = std::max(mesh.GetTolerance(), 1e-12);
    for (int32_t i = 1; i < keys.Count() && usable; ++i)
      usable = keys[i].set != keys[i - 1].set || keys[i].along - keys[i - 1].along > tolerance;
  }
  if (!usable) CrSetNotice(kCrNoticeDeclined);
  return usable;
}

// Every line point on a twin of an earlier line point's line moves onto that line, so
// that taking the twins out leaves no point on a removed line.
bool MergeTwinLinePoints(CrMCutPointArray* points) {
  CrMArray<LinePointKey> keys;
  if (!KeyLinePoints(*points, false, &keys)) return false;
  for (int32_t i = 1; i < keys.Count(); ++i)
    if (keys[i].set == keys[i - 1].set) (*points)[keys[i].index].element = (*points)[keys[i - 1].index].element;
  return true;
}

// Whether the diagonal of the quad (face and partner) can be turned to join u and opposite.
bool QuadCanTurn(const CrMFace* face, const CrMFace* partner, const CrMVertex* u, const CrMVertex* opposite) {
  return !u->FindLineTo(opposite) && !HasLinkedLines(face) && !HasLinkedLines(partner);
}

}  // namespace

bool ResolveQuadCorners(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b, bool testOnly) {
  CrMPtrArray<CrMVertex> fromA;
  CrMPtrArray<CrMVertex> fromB;
  a->CollectRingWithFaces(&fromA);
  b->CollectRingWithFaces(&fromB);
  if (CrFailed() || fromA.IsEmpty() || fromB.IsEmpty()) return false;
  for (CrMVertex* u : fromA) {
    CrMLine* diagonal = nullptr;
    bool showsDiagonal = false;
    u->ForEachLine([&](CrMLine* e, CrMLine*) {
      CrMFace* f = e->FaceAt(u);
      if (!f) return true;
      CrMFace* partner = nullptr;
      CrMLine* sides[5];
      CrMVertex* corners[4];
      if (CrGetFacePolygon(f, &partner, sides, corners, nullptr, nullptr, nullptr) != 4) return true;
      int32_t k = 0;
      while (k < 4 && corners[k] != u) ++k;
      if (k == 4) CrInternalErrorAt(kSource, kReportQuadWithoutCorner);
      CrMVertex* opposite = corners[(k + 2) % 4];
      if (!fromB.Contains(opposite)) return true;
      // The hidden diagonal joins corners 0 and 2; from corner 1 or 3 it has to turn.
      showsDiagonal = k % 2 == 0;
      if (!showsDiagonal && !QuadCanTurn(f, partner, u, opposite)) return true;
      diagonal = sides[4];
      return false;
    });
    if (CrFailed()) return false;
    if (!diagonal) continue;
    if (testOnly) return true;
    if (showsDiagonal) {
      diagonal->BackUp();
      if (CrFailed()) return false;
      diagonal->flags &= ~CrMLine::kQuadDiagonal;
      return true;
    }
    mesh.TouchLineNeighbourhood(diagonal);
    if (CrErrorSet()) return false;
    mesh.FlipLine(diagonal);
    return !CrErrorSet();
  }
  return false;
}

void RemoveLinelessRingMembers(CrMMeshObj& mesh, CrMVertex* v) {
  (void)mesh;
  CrMPtrArray<CrMVertex> lineless;
  v->ForEachInRing([&](CrMVertex* m) { return m->firstLine || lineless.AddOrFail(m); });
  if (CrFailed() || lineless.IsEmpty()) return;
  // Leaving the ring changes the neighbours' ring links.
  v->BackupRing();
  if (CrFailed()) return;
  for (CrMVertex* m : lineless) m->Remove();
}

void InsertLinePoints(CrMMeshObj& mesh, CrMCutPointArray* points) {
  CrMIntArray beyond;
  for (int32_t i = 0; i < points->Count(); ++i) {
    CrMCutPoint& p = (*points)[i];
    if (p.code != kCutOnLine) continue;
    CrMLine* line = LineOf(p);
    if (line->flags & CrMLine::kQuadDiagonal) CrInternalErrorAt(kSource, kReportPointOnHiddenDiagonal);
    // The later points on the line beyond this one lie on the piece the split makes.
    const double t = line->DistanceRatio(p.position);
    beyond.Empty();
    for (int32_t j = i + 1; j < points->Count(); ++j) {
      const CrMCutPoint& q = (*points)[j];
      if (q.code == kCutOnLine && LineOf(q) == line && line->DistanceRatio(q.position) > t && !beyond.AddOrFail(j))
        return;
    }
    CrMVertex* vertex = nullptr;
    CrMLine* piece = nullptr;
    SplitLineRingsAt(mesh, line, p.position, &vertex, &piece);
    if (CrErrorSet()) return;
    if (!vertex || !piece) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    p.element = vertex;
    p.code = kCutOnVertex;
    for (int32_t j : beyond) (*points)[j].element = piece;
  }
}

void RemoveFaceCollect(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMVertex>* vertices, CrMPtrArray<CrMLine>* lines) {
  if (!CrIsLiveElement(face)) CrInternalErrorAt(kSource, kReportRemovingRemovedFace);
  CrMFace* partner = nullptr;
  CrMLine* sides[5];
  CrMVertex* corners[4];
  const int32_t n = CrGetFacePolygon(face, &partner, sides, corners, nullptr, nullptr, nullptr);
  for (int32_t i = 0; i < n; ++i)
    if ((vertices && !vertices->AddOrFail(corners[i])) || (lines && !lines->AddOrFail(sides[i]))) return;
  TouchFace(mesh, face);
  if (CrFailed()) return;
  if (partner) {
    TouchFace(mesh, partner);
    if (CrFailed()) return;
  }
  face->Remove(CrLoneLine::kKeep);
  if (!partner) return;
  partner->Remove(CrLoneLine::kKeep);
  sides[4]->Remove(CrLoneVertex::kKeep);
}

void ResolveFacePoints(CrMMeshObj& mesh, CrMCutPointArray* points, CrMPtrArray<CrMVertex>* vertices,
                       CrMPtrArray<CrMLine>* lines) {
  if (!MergeTwinLinePoints(points)) return;
  CrMPtrArray<CrMLine> twins;
  for (const CrMCutPoint& p : *points) {
    if (p.code != kCutOnLine) continue;
    twins.Empty();
    LineOf(p)->CollectTwinLines(&twins);
    if (CrFailed()) return;
    for (CrMLine* t : twins) {
      if (!(t->flags & CrMLine::kQuadDiagonal)) continue;
      t->BackUp();
      if (CrFailed()) return;
      t->flags &= ~CrMLine::kQuadDiagonal;
    }
  }

  CrMPtrArray<CrMFace> faces;
  for (CrMCutPoint& p : *points) {
    if (p.code != kCutInFace) continue;
    CrMFace* face = FaceOf(p);
    p.element = nullptr;
    if (!face) {
      p.code = kCutFree;
      continue;
    }
    if (!CrIsLiveElement(face)) CrInternalErrorAt(kSource, kReportFacePointOnRemovedFace);
    p.code = face->IsOnMirrorPlane() ? kCutFreeOnMirror : kCutFree;
    if (!faces.AddOrFail(face)) return;
  }
  for (CrMFace* face : faces) {
    if (!CrIsLiveElement(face)) continue;
    RemoveFaceCollect(mesh, face, vertices, lines);
    if (CrFailed()) return;
  }

  for (const CrMCutPoint& p : *points) {
    if (p.code != kCutOnLine) continue;
    CrMLine* line = LineOf(p);
    twins.Empty();
    line->CollectTwinLines(&twins);
    if (CrFailed()) return;
    for (CrMLine* t : twins) {
      // Taking one face out can take the other side with it as its quad partner.
      for (CrMFace* f : {t->faceAB, t->faceBA}) {
        if (!f || !CrIsLiveElement(f)) continue;
        RemoveFaceCollect(mesh, f, vertices, lines);
        if (CrFailed()) return;
      }
    }
    for (CrMLine* t : twins) {
      if (t == line || !CrIsLiveElement(t)) continue;
      TouchLineAndWings(mesh, t);
      if (CrFailed()) return;
      t->Remove(CrLoneVertex::kKeep);
    }
  }
}

CrMVertex* VertexForCutPoint(CrMMeshObj& mesh, const CrMCutPoint& point) {
  switch (point.code) {
    case kCutFree:
    case kCutFreeOther: return mesh.NewVertexAt(point.position);
    case kCutFreeOnMirror: {
      CrMVertex* v = mesh.NewVertexAt(point.position);
      if (!v) return nullptr;
      v->flags |= CrMVertex::kOnMirrorPlane;
      v->SetPosition(point.position);
      return v;
    }
    case kCutOnVertex: {
      CrMVertex* vertex = VertexOf(point);
      CrMVertex* faceless = vertex->FindFacelessInRing();
      if (CrFailed()) return nullptr;
      if (faceless) return faceless;
      // The copy joins the ring, whose members' links change.
      vertex->BackupRing();
      if (CrFailed()) return nullptr;
      return mesh.NewVertexCopy(vertex);
    }
    case kCutOnLine:
    case kCutInFace: CrInternalErrorAt(kSource, kReportNoVertexForKind);
    default: CrInternalErrorAt(kSource, kReportCodeNotAKind);
  }
}

void JoinCutPoints(CrMMeshObj& mesh, CrMCutPointArray* points) {
  for (int32_t i = 0; i < points->Count(); ++i)
    if ((*points)[i].code >= i) CrInternalErrorAt(kSource, kReportLaterIndex);
  CrMVertex* previous = nullptr;
  for (int32_t i = 0; i < points->Count(); ++i) {
    CrMCutPoint& p = (*points)[i];
    CrMVertex* v = nullptr;
    if (p.code < 0) {
      v = VertexForCutPoint(mesh, p);
      if (!v) return;
    } else {
      v = VertexOf((*points)[p.code]);
    }
    p.element = v;
    CrMVertex* from = previous;
    previous = v;
    if (!from || from == v) continue;
    if (ResolveQuadCorners(mesh, from, v, false)) continue;
    if (CrErrorSet()) return;
    // Members of one ring stand at one place: a line between them would have no length.
    if (from->RingContains(v) || from->FindLineBetweenRings(v)) continue;
    if (CrFailed()) return;
    if (TouchVertexStar(mesh, from) == kCrStateFailed || TouchVertexStar(mesh, v) == kCrStateFailed) return;
    if (!MakeLine(mesh, from, v)) return;
  }
}

void CleanCutVertices(CrMMeshObj& mesh, const CrMCutPointArray& points, const CrMPtrArray<CrMLine>* lines,
                      const CrMPtrArray<CrMVertex>* vertices) {
  CrMPtrArray<CrMVertex> rings;
  for (const CrMCutPoint& p : points) {
    if (p.code != kCutOnVertex || !CrIsLiveElement(VertexOf(p))) continue;
    RemoveLinelessRingMembers(mesh, VertexOf(p));
    if (CrFailed() || !rings.AddOrFail(VertexOf(p))) return;
  }
  if (vertices)
    for (CrMVertex* v : *vertices)
      if (!rings.AddOrFail(v)) return;
  // A corner whose face went may be left with lines with faces and lines without: the
  // ring clean-up moves the faceless ones to a faceless member of its ring, as every
  // vertex of a sound mesh has either kind alone, and splits fans the removal broke.
  // A seam that the tidy leaves open records its own notice; the rest is still tidied.
  TidyVerticesAndLines(mesh, &rings, lines);
  if (CrFailed() || !vertices) return;
  for (CrMVertex* v : *vertices) {
    if (!CrIsLiveElement(v)) continue;
    RemoveVertexLines(mesh, v);
    if (CrFailed()) return;
  }
}

void ApplyCutPoints(CrMMeshObj& mesh, CrMCutPointArray* points) {
  if (!CutPointsAreUsable(mesh, *points)) return;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  ResolveFacePoints(mesh, points, &vertices, &lines);
  if (!CrErrorSet()) InsertLinePoints(mesh, points);
  if (!CrErrorSet()) JoinCutPoints(mesh, points);
  if (!CrErrorSet()) CleanCutVertices(mesh, *points, &lines, &vertices);
  mesh.MarkShapeChanged();
}

void CollectFaceOnce(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out, int32_t mark) {
  for (CrMFace* f : {face, mesh.GetQuadPartner(face)}) {
    if (!f || f->id == mark) continue;
    if (!out->AddOrFail(f)) return;
    f->id = mark;
  }
}

void PrepareCutPoints(CrMMeshObj& mesh, const CrMCutPointArray& points) {
  if (!CutPointsAreUsable(mesh, points)) return;
  const int32_t mark = mesh.TakeFreshMark();
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  for (const CrMCutPoint& p : points) {
    if (p.code == kCutOnVertex) {
      CrMVertex* v = VertexOf(p);
      if (v->id != mark && !vertices.AddOrFail(v)) return;
      v->id = mark;
    } else if (p.code == kCutOnLine) {
      LineOf(p)->MarkTwinsWithId(mark, &lines);
    } else if (p.code == kCutInFace && FaceOf(p)) {
      CollectFaceOnce(mesh, FaceOf(p), &faces, mark);
    }
    if (CrFailed()) return;
  }
  BackUpNeighbourhoods(mesh, &faces, &lines, &vertices);
}

void CutLineAtPoint(CrMMeshObj& mesh, CrMLine* line, const CrVec3& point, CrMVertex** newVertex) {
  if (newVertex) *newVertex = nullptr;
  // The point on the line, and the line's end A, whose ring loses what the cut leaves
  // without lines.
  CrMCutPointArray points;
  if (!points.AddOrFail({point, line, kCutOnLine}) ||
      !points.AddOrFail({line->endA->position, line->endA, kCutOnVertex}))
    return;
  PrepareCutPoints(mesh, points);
  if (CrErrorSet()) return;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  ResolveFacePoints(mesh, &points, &vertices, &lines);
  if (!CrErrorSet()) InsertLinePoints(mesh, &points);
  if (!CrErrorSet()) CleanCutVertices(mesh, points, &lines, &vertices);
  mesh.MarkShapeChanged();
  if (CrFailed()) return;
  CrMVertex* made = VertexOf(points[0]);
  if (points[0].code == kCutOnVertex && CrIsLiveElement(made) && newVertex) *newVertex = made;
}

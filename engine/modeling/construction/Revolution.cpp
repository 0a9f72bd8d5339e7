#include "engine/modeling/construction/Revolution.h"

#include <cmath>
#include <memory>
#include <new>

#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/construction/FacesFromLines.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjRt";
constexpr int kReportProfileNumberOutside = 186;
constexpr int kReportArcVerticesJoined = 206;
// A whole turn, written to the digits the stored models were made with, so that the
// points of a revolution come out the same.
constexpr double kWholeTurn = 6.28318530717958;
// Faces meeting at a cosine below this get a sharp line between them.
constexpr double kSharpCosine = 0.34;

// p turned by angle about the z axis through the origin: to the foot, round, and back.
CrVec3 TurnAboutAxis(const CrVec3& p, double angle) {
  static const CrVec3 kAxis = {0.0, 0.0, 1.0};
  const CrVec3 foot = {0.0, 0.0, p.z};
  const CrVec3 back = {0.0, 0.0, -p.z};
  CrMatrix m;
  CrMatIdentity(&m);
  CrMatTranslate(&m, &foot, &m);
  CrMatRotateAxis(&m, angle, &kAxis, &m);
  CrMatTranslate(&m, &back, &m);
  CrVec3 out;
  CrTransformPoint(&m, &p, &out);
  return out;
}

double RadiusOf(const CrVec3& p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// The vertex of step 0: a faceless member of v's ring, or a new one joined to it.
CrMVertex* FirstArcVertex(CrMMeshObj& mesh, CrMVertex* v) {
  if (CrMVertex* faceless = v->FindFacelessInRing()) return faceless;
  CrMVertex* fresh = mesh.NewVertexAt(v->position);
  if (!fresh) {
    CrSetNoMemory();
    return nullptr;
  }
  fresh->flags |= v->flags & CrMVertex::kOnMirrorPlane;
  v->JoinRing(fresh);
  return fresh;
}

// Appends a new vertex at p to the arc, joined to the arc's last vertex.
CrMVertex* ExtendArc(CrMMeshObj& mesh, const CrVec3& p, CrRevolveArc* arc, CrMPtrArray<CrMLine>* lines) {
  CrMVertex* w = mesh.NewVertexAt(p);
  if (!w) {
    CrSetNoMemory();
    return nullptr;
  }
  if (!arc->AddOrFail(w)) return nullptr;
  CrMLine* l = MakeLine(mesh, (*arc)[arc->Count() - 2], w);
  if (!l) {
    if (!CrFailed()) CrSetNoMemory();
    return nullptr;
  }
  if (!lines->AddOrFail(l)) return nullptr;
  return w;
}

// The off-axis corners of a face all lie in one half-plane through the axis: the face
// does not reach from one step to the next.
bool LiesAtOneStep(const CrMFace* f, double tolerance) {
  CrMVertex* c[3];
  f->GetVertices(c);
  const CrVec3* first = nullptr;
  for (const CrMVertex* v : c) {
    const CrVec3& p = v->position;
    const double r = RadiusOf(p);
    if (r <= tolerance) continue;
    if (!first) {
      first = &p;
      continue;
    }
    const double cross = first->x * p.y - first->y * p.x;
    const double dot = first->x * p.x + first->y * p.y;
    if (dot <= 0 || std::fabs(cross) > 1e-9 * RadiusOf(*first) * r) return false;
  }
  return true;
}

bool IsBorderLine(const CrMLine* l) { return CrIsLiveElement(l) && (l->faceAB != nullptr) != (l->faceBA != nullptr); }

// The border line lying on top of a (its ends in the rings of a's ends); null for none.
CrMLine* BorderLineOnTop(CrMLine* a) {
  CrMLine* found = nullptr;
  a->endA->ForEachInRing([&](CrMVertex* m) {
    m->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (e != a && IsBorderLine(e) && e->GetEditState() == CrMElement::kCreated &&
          a->endB->RingContains(e->OtherEnd(m)))
        found = e;
      return !found;
    });
    return !found;
  });
  return found;
}

// Border lines made in this step lying on top of each other are welded into one; when the faces on their
// two sides disagree in orientation, the part of the second is turned round first (and
// back again when that does not help, as when both lie in one part).
void WeldSeams(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> borders;
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    CrMLine* l = static_cast<CrMLine*>(e);
    // Only lines this revolution made: seams the mesh had before stay as they were.
    if (IsBorderLine(l) && l->GetEditState() == CrMElement::kCreated && l->endA->ringNext != l->endA &&
        !borders.AddOrFail(l))
      return;
  }
  for (CrMLine* a : borders) {
    if (!IsBorderLine(a)) continue;
    CrMLine* b = BorderLineOnTop(a);
    if (!b) continue;
    CrMVertex* va = nullptr;
    CrMVertex* vb = nullptr;
    bool weldable = CanWeldBorderLines(a, b, &va, &vb);
    if (CrFailed()) return;
    if (!weldable && !CrErrorSet()) {
      ReversePartOfVertex(mesh, b->endA);
      if (CrFailed()) return;
      weldable = CanWeldBorderLines(a, b, &va, &vb);
      if (CrFailed()) return;
      if (!weldable) {
        ReversePartOfVertex(mesh, b->endA);
        if (CrFailed()) return;
      }
    }
    CrClearError();
    if (!weldable) continue;
    WeldBorderPair(mesh, a, b);
    if (CrFailed()) return;
    CrClearError();
  }
}

// The fill takes every loop that runs along two joining lines, which besides the cells
// between consecutive steps are the profile's own outline at one step (a closed profile)
// and quads across the axis between the fans of two profile lines ending on it. Those
// faces lie at one step; they go again with the lines they leave loose, and the twin
// lines beside them are welded back into one.
void RemoveFacesAtOneStep(CrMMeshObj& mesh, int32_t before) {
  CrMPtrArray<CrMFace> wrong;
  for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e)) {
    CrMFace* f = static_cast<CrMFace*>(e);
    if (f->id != before && LiesAtOneStep(f, mesh.GetTolerance()) && !wrong.AddOrFail(f)) return;
  }
  if (wrong.IsEmpty()) return;
  BackUpNeighbourhoods(mesh, &wrong, nullptr, nullptr);
  if (CrFailed()) return;
  DeleteFaces(mesh, wrong);
  if (CrFailed()) return;
  WeldSeams(mesh);
}

// The checks that must pass before anything changes; vertex ids end as profile numbers
// (-1 for vertices outside the profile).
bool ProfileIsUsableNumbering(CrMMeshObj& mesh, int32_t n, const CrMPtrArray<CrMLine>& profile,
                              const CrMPtrArray<CrMVertex>& vertices) {
  if (n < 3 || n > kMaxRevolveSteps || vertices.IsEmpty() || int64_t{vertices.Count()} * n > kMaxRevolveVertices)
    return false;
  CrForEachElement(mesh.VertexList(), [](CrMVertex* v) { v->id = -1; });
  for (int32_t i = 0; i < vertices.Count(); ++i) {
    CrMVertex* v = vertices[i];
    if (!CrIsLiveElement(v) || v->id != -1 || !std::isfinite(RadiusOf(v->position))) return false;
    v->id = i;
  }
  // Two profile lines between the same two profile vertices would want the same lines
  // between their arcs; ids on the lines find them.
  CrForEachElement(mesh.LineList(), [](CrMLine* l) { l->id = 0; });
  for (CrMLine* l : profile) {
    if (!CrIsLiveElement(l) || l->endA->id < 0 || l->endB->id < 0 || l->id != 0) return false;
    l->id = 1;
  }
  for (CrMLine* l : profile) {
    bool doubled = false;
    l->endA->ForEachLine([&](CrMLine* e, CrMLine*) {
      doubled = e != l && e->id == 1 && e->OtherEnd(l->endA) == l->endB;
      return !doubled;
    });
    if (doubled) return false;
  }
  return true;
}

// ProfileIsUsableNumbering; a profile that is not usable leaves no vertex with the -1 of
// the numbering, which would mark a removed element.
bool ProfileIsUsable(CrMMeshObj& mesh, int32_t n, const CrMPtrArray<CrMLine>& profile,
                     const CrMPtrArray<CrMVertex>& vertices) {
  if (ProfileIsUsableNumbering(mesh, n, profile, vertices)) return true;
  CrForEachElement(mesh.VertexList(), [](CrMVertex* v) { v->id = 0; });
  return false;
}

}  // namespace

void RevolveVertexFull(CrMMeshObj& mesh, int32_t n, CrMVertex* v, CrRevolveArc* arc, CrMPtrArray<CrMLine>* lines) {
  v->BackupRing();
  if (CrFailed()) return;
  // A vertex on the axis is its own arc: a new vertex beside it would have no line.
  if (RadiusOf(v->position) <= mesh.GetTolerance()) {
    CrMVertex* faceless = v->FindFacelessInRing();
    arc->AddOrFail(faceless ? faceless : v);
    return;
  }
  CrMVertex* first = FirstArcVertex(mesh, v);
  if (!first || !arc->AddOrFail(first)) return;
  for (int32_t k = 1; k < n; ++k) {
    if (!ExtendArc(mesh, TurnAboutAxis(v->position, k * kWholeTurn / n), arc, lines)) return;
  }
  CrMLine* closing = MakeLine(mesh, (*arc)[arc->Count() - 1], first);
  if (!closing) {
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  lines->AddOrFail(closing);
}

void RevolveVertexHalf(CrMMeshObj& mesh, int32_t n, CrMVertex* v, CrRevolveArc* arc, CrMPtrArray<CrMLine>* lines) {
  const double r = RadiusOf(v->position);
  // The whole coincident ring moves and holds the plane, so that it stays one point.
  v->BackupRing();
  if (CrFailed()) return;
  v->ForEachInRing([](CrMVertex* m) {
    m->flags |= CrMVertex::kOnMirrorPlane;
    return true;
  });
  v->SetRingPosition({0.0, r, v->position.z});
  if (r <= mesh.GetTolerance()) {
    CrMVertex* faceless = v->FindFacelessInRing();
    arc->AddOrFail(faceless ? faceless : v);
    return;
  }
  CrMVertex* first = FirstArcVertex(mesh, v);
  if (!first || !arc->AddOrFail(first)) return;
  const int32_t points = n / 2 + n % 2 + 1;
  const CrVec3 start = v->position;
  for (int32_t k = 1; k < points; ++k) {
    CrVec3 p = TurnAboutAxis(start, k * kWholeTurn / n);
    if (k == points - 1 && n % 2 != 0) {
      // Odd steps pass the plane between the last two points: their midpoint lies on it.
      const CrVec3 before = TurnAboutAxis(start, (k - 1) * kWholeTurn / n);
      p = {0.5 * (before.x + p.x), 0.5 * (before.y + p.y), 0.5 * (before.z + p.z)};
    }
    CrMVertex* w = ExtendArc(mesh, p, arc, lines);
    if (!w) return;
    if (k == points - 1) {
      w->flags |= CrMVertex::kOnMirrorPlane;
      w->SetPosition(p);
    }
  }
}

void ConnectArcs(CrMMeshObj& mesh, const CrRevolveArc* arcs, int32_t count, const CrMPtrArray<CrMLine>& profile,
                 CrMPtrArray<CrMLine>* lines) {
  for (CrMLine* l : profile) {
    const int32_t a = l->endA->id;
    const int32_t b = l->endB->id;
    if (a < 0 || a >= count || b < 0 || b >= count) CrInternalErrorAt(kSource, kReportProfileNumberOutside);
    const CrRevolveArc& arcA = arcs[a];
    const CrRevolveArc& arcB = arcs[b];
    if (arcA.Count() == 1 && arcB.Count() == 1) continue;
    if (!lines->AddOrFail(l)) return;
    const int32_t longer = arcA.Count() > arcB.Count() ? arcA.Count() : arcB.Count();
    for (int32_t k = 1; k < longer; ++k) {
      CrMVertex* va = arcA[arcA.Count() == 1 ? 0 : k];
      CrMVertex* vb = arcB[arcB.Count() == 1 ? 0 : k];
      if (va->FindLineTo(vb)) CrInternalErrorAt(kSource, kReportArcVerticesJoined);
      CrMLine* joining = MakeLine(mesh, va, vb);
      if (!joining) {
        if (!CrFailed()) CrSetNoMemory();
        return;
      }
      if (!lines->AddOrFail(joining)) return;
    }
  }
}

void Revolve(CrMMeshObj& mesh, int32_t n, bool half, const CrMPtrArray<CrMLine>& profile,
             const CrMPtrArray<CrMVertex>& vertices) {
  if (!ProfileIsUsable(mesh, n, profile, vertices)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const int32_t count = vertices.Count();
  std::unique_ptr<CrRevolveArc[]> arcs(new (std::nothrow) CrRevolveArc[static_cast<std::size_t>(count)]);
  if (!arcs) {
    CrSetNoMemory();
    return;
  }
  CrMPtrArray<CrMLine> swept;
  for (int32_t i = 0; i < count; ++i) {
    CrMVertex* v = vertices[i];
    if (half)
      RevolveVertexHalf(mesh, n, v, &arcs[i], &swept);
    else
      RevolveVertexFull(mesh, n, v, &arcs[i], &swept);
    if (CrFailed()) return;
  }
  CrMPtrArray<CrMLine> joining;
  ConnectArcs(mesh, arcs.get(), count, profile, &joining);
  if (CrFailed()) return;
  // The faces there before the fill keep a mark, so that the made ones can be told.
  const int32_t before = mesh.TakeFreshMark();
  CrForEachElement(mesh.FaceList(), [&](CrMFace* f) { f->id = before; });
  const CrMPtrArray<CrMLine> none;
  FillBetween(mesh, joining, swept, none, true);
  if (CrFailed()) return;
  RemoveFacesAtOneStep(mesh, before);
  if (CrFailed()) return;
  mesh.MarkShapeChanged();
  mesh.UpdateMirroredFlag();
  // The lines to sharpen are backed up before they are selected, so that undo never
  // brings a selection mark back with them.
  mesh.ClearSelection();
  SelectSharpAngleLines(mesh, kSharpCosine);
  CrMPtrArray<CrMLine> sharp;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &sharp, nullptr);
  mesh.ClearSelection();
  if (CrFailed()) return;
  for (CrMLine* l : sharp) {
    l->BackUp();
    if (CrFailed()) return;
  }
  SelectOnly(mesh, nullptr, &sharp, nullptr);
  SharpenSelectedLines(mesh);
  mesh.ClearSelection();
}

void RevolveAll(CrMMeshObj& mesh, int32_t n, bool half) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  BackUpSelectionNeighbourhood(mesh);
  if (CrFailed()) return;
  mesh.ClearSelection();
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return;
  BackUpNeighbourhoods(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return;
  Revolve(mesh, n, half, lines, vertices);
}

bool RevolveIsUsable(CrMMeshObj& mesh, int32_t n, bool selectedOnly) {
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  if (selectedOnly)
    CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, &vertices);
  else
    CollectAll(mesh, &faces, &lines, &vertices);
  if (CrFailed()) return false;
  const bool usable = ProfileIsUsableNumbering(mesh, n, lines, vertices);
  CrForEachElement(mesh.VertexList(), [](CrMVertex* v) { v->id = 0; });
  return usable;
}

void RevolveSelected(CrMMeshObj& mesh, int32_t n, bool half) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, &vertices);
  if (CrFailed()) return;
  BackUpSelectionNeighbourhood(mesh);
  if (CrFailed()) return;
  Revolve(mesh, n, half, lines, vertices);
}

#include "engine/modeling/construction/StripBridging.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/base/CrError.h"
#include "engine/model/CrMMeshObjLists.h"
#include "engine/modeling/construction/CutPoints.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjSelect2";
constexpr int kReportFirstEntryEmpty = 2337;
constexpr int kReportSecondEntryEmpty = 2368;
constexpr int kReportUnequalStripLists = 2588;
constexpr int kReportUnequalStripPoints = 2589;
constexpr int kReportStripAlreadyRunning = 2613;
constexpr int kReportNoStripRunning = 2614;
constexpr int kReportNoBandRunning = 2615;

bool RingHolds(CrMVertex* ringOf, const CrMVertex* v) { return ringOf->RingContains(v); }

bool TwinsHold(const CrMPtrArray<CrMLine>& twins, const CrMLine* l) {
  for (const CrMLine* t : twins)
    if (t == l) return true;
  return false;
}

// The faces beside an entry, in the order the search tries them.
void FacesBeside(const CrStripEntry& entry, CrMPtrArray<CrMFace>* faces) {
  if (entry.vertex) {
    entry.vertex->ForEachInRing([&](CrMVertex* m) {
      m->CollectFaces(faces);
      return !CrFailed();
    });
    return;
  }
  if (!entry.line) CrInternalErrorAt(kSource, kReportFirstEntryEmpty);
  CrMPtrArray<CrMLine> twins;
  entry.line->CollectTwinLines(&twins);
  for (CrMLine* t : twins) {
    if (t->faceAB && !faces->AddOrFail(t->faceAB)) return;
    if (t->faceBA && !faces->AddOrFail(t->faceBA)) return;
  }
}

// Where the entry sits in the polygon: the corner (vertex) or side (line) index; -1 when
// it is not there.
int32_t PlaceInPolygon(const CrStripEntry& entry, const CrMPtrArray<CrMLine>& twins, int32_t count,
                       CrMLine* const* lines, CrMVertex* const* corners) {
  for (int32_t i = 0; i < count; ++i) {
    if (entry.vertex ? RingHolds(entry.vertex, corners[i]) : TwinsHold(twins, lines[i])) return i;
  }
  return -1;
}

// The side of face other than line that meets line's end v.
CrMLine* SideAt(CrMFace* face, const CrMLine* line, const CrMVertex* v) {
  CrMLine* sides[3];
  face->GetLines(sides);
  for (CrMLine* s : sides)
    if (s != line && (s->endA == v || s->endB == v)) return s;
  return nullptr;
}

// The face beyond side from face; null at a border.
CrMFace* FaceAcross(const CrMLine* side, const CrMFace* face) {
  if (!side) return nullptr;
  return side->faceAB == face ? side->faceBA : side->faceAB;
}

bool IsBandFace(const CrMFace* f) { return f && f->HasBandMark(); }

// The line may be joined into a quad of the band (JoinBandQuads).
bool JoinsBandQuad(CrMLine* l, bool bandLinesOnly) {
  if (!CrIsLiveElement(l) || (l->flags & CrMLine::kQuadDiagonal) || !l->faceAB || !l->faceBA) return false;
  if (bandLinesOnly && !l->HasBand()) return false;
  CrMFace* f1 = l->faceAB;
  CrMFace* f2 = l->faceBA;
  if (f1->CountHiddenLines() != 0 || f2->CountHiddenLines() != 0 || l->HasTwinLine()) return false;
  if (l->endA->GetNumber() == 1 || l->endB->GetNumber() == 1) return false;
  if (!f1->HasBandMark() || !f2->HasBandMark()) return false;
  // The quad's opposite sides pair the side at A of one face with the side at B of the
  // other.
  const CrMFace* across1A = FaceAcross(SideAt(f1, l, l->endA), f1);
  const CrMFace* across2B = FaceAcross(SideAt(f2, l, l->endB), f2);
  const CrMFace* across2A = FaceAcross(SideAt(f2, l, l->endA), f2);
  const CrMFace* across1B = FaceAcross(SideAt(f1, l, l->endB), f1);
  if ((!IsBandFace(across1A) && !IsBandFace(across2B)) || (!IsBandFace(across2A) && !IsBandFace(across1B))) return true;
  for (CrMFace* f : {f1, f2}) {
    CrMLine* sides[3];
    f->GetLines(sides);
    for (const CrMLine* s : sides)
      if (!IsBandFace(s->faceAB) || !IsBandFace(s->faceBA)) return false;
  }
  return true;
}

// Collapses the line between two vertices when they are still joined, dissolving the
// second; answers the survivor (null when nothing collapsed).
CrMVertex* CollapsePair(CrMMeshObj& mesh, CrMVertex* keep, CrMVertex* dissolve) {
  if (!CrIsLiveElement(keep) || !CrIsLiveElement(dissolve)) return nullptr;
  CrMLine* l = keep->FindLineTo(dissolve);
  if (!l) return nullptr;
  TouchForCollapse(mesh, l);
  if (CrFailed()) return nullptr;
  return CollapseLineKeepNumber(mesh, l, dissolve);
}

struct NumberedPair {
  CrMVertex* first;
  CrMVertex* second;
};

// Collapses the pairs in order, each second vertex into the first. After a collapse the
// dissolved vertex is gone: later pairs naming it are dropped, even when the mesh kept its
// object for the survivor; later pairs naming the first vertex name the survivor instead.
// With repeat, pairs that did not collapse are tried again pass after pass until a pass
// collapses nothing; every pass collapses a pair or ends, so there are at most as many
// passes as pairs.
void CollapsePairs(CrMMeshObj& mesh, CrMArray<NumberedPair>* pairs, bool repeat) {
  for (bool collapsed = true; collapsed;) {
    collapsed = false;
    for (int32_t i = 0; i < pairs->Count(); ++i) {
      const NumberedPair p = (*pairs)[i];
      if (!p.first) continue;
      CrMVertex* survivor = CollapsePair(mesh, p.first, p.second);
      if (CrErrorSet()) return;
      if (!survivor) continue;
      collapsed = true;
      (*pairs)[i].first = nullptr;
      for (int32_t j = i + 1; j < pairs->Count(); ++j) {
        NumberedPair& later = (*pairs)[j];
        if (later.first == p.second || later.second == p.second) later.first = nullptr;
        if (!later.first) continue;
        if (later.first == p.first) later.first = survivor;
        if (later.second == p.first) later.second = survivor;
        if (later.first == later.second) later.first = nullptr;
      }
    }
    if (!repeat) return;
  }
}

// The first visible line at v whose far end has one of the codes.
CrMLine* VisibleLineToCode(CrMVertex* v, int32_t a, int32_t b) {
  CrMLine* found = nullptr;
  v->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e->flags & CrMLine::kQuadDiagonal) return true;
    const int32_t code = e->OtherEnd(v)->GetNumber();
    if (code == a || code == b) found = e;
    return !found;
  });
  return found;
}

// The working list of the running strip; an internal error when no strip runs.
CrMPtrArray<CrMVertex>& RunningStrip(const CrMMeshObj& mesh) {
  if (!mesh.StripSource() || !mesh.StripWorkingList()) CrInternalErrorAt(kSource, kReportNoStripRunning);
  return *mesh.StripWorkingList();
}

// The vertex standing for entry i: its own, else the working vertex made for it.
CrMVertex* StripVertexAt(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMVertex>& working, int32_t i) {
  if (i < vertices.Count() && vertices[i]) return vertices[i];
  return i < working.Count() ? working[i] : nullptr;
}

// The line joining the two rings when it is not a quad's hidden diagonal.
CrMLine* VisibleLineBetweenRings(CrMVertex* a, CrMVertex* b) {
  CrMLine* l = a->FindLineBetweenRings(b);
  return l && !(l->flags & CrMLine::kQuadDiagonal) ? l : nullptr;
}

bool CollectLiveVertices(CrMMeshObj& mesh, CrMPtrArray<CrMVertex>* out) {
  CollectAll(mesh, nullptr, nullptr, out);
  return !CrFailed();
}

}  // namespace

CrMFace* FindFaceBetween(const CrStripEntry& first, const CrStripEntry& second, CrMVertex** corner) {
  if (corner) *corner = nullptr;
  if ((!first.vertex && !first.line) || (!second.vertex && !second.line)) return nullptr;
  CrMPtrArray<CrMFace> faces;
  FacesBeside(first, &faces);
  if (CrFailed()) return nullptr;
  if (!second.vertex && !second.line) CrInternalErrorAt(kSource, kReportSecondEntryEmpty);
  CrMPtrArray<CrMLine> firstTwins;
  CrMPtrArray<CrMLine> secondTwins;
  if (!first.vertex) first.line->CollectTwinLines(&firstTwins);
  if (!second.vertex) second.line->CollectTwinLines(&secondTwins);
  if (CrFailed()) return nullptr;
  for (CrMFace* f : faces) {
    CrMFace* partner = nullptr;
    CrMLine* lines[5] = {};
    CrMVertex* corners[4] = {};
    const int32_t count = CrGetFacePolygon(f, &partner, lines, corners, nullptr, nullptr, nullptr);
    const int32_t k = PlaceInPolygon(second, secondTwins, count, lines, corners);
    if (k < 0) continue;
    if (corner && count == 4 && !first.vertex != !second.vertex) {
      const int32_t j = PlaceInPolygon(first, firstTwins, count, lines, corners);
      // The line's corners are its index and the next; the vertex sits on one of the
      // other two, and the corner wanted is the last one.
      const int32_t line = first.vertex ? k : j;
      const int32_t vertex = first.vertex ? j : k;
      if ((line + 2) % 4 == vertex)
        *corner = corners[(line + 3) % 4];
      else if ((line + 3) % 4 == vertex)
        *corner = corners[(line + 2) % 4];
    }
    return f;
  }
  return nullptr;
}

void CollectStripCorners(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                         CrMPtrArray<CrMVertex>* corners) {
  if (vertices.Count() != lines.Count()) CrInternalErrorAt(kSource, kReportUnequalStripLists);
  for (int32_t i = 0; i + 1 < vertices.Count(); ++i) {
    CrMVertex* corner = nullptr;
    FindFaceBetween({vertices[i], lines[i]}, {vertices[i + 1], lines[i + 1]}, &corner);
    if (CrFailed() || !corners->AddOrFail(corner)) return;
  }
}

void MarkBandFaces(CrMMeshObj& mesh, BandMarkMode mode) {
  switch (mode) {
    case BandMarkMode::kClear: CrForEachElement(mesh.FaceList(), [](CrMFace* f) { f->ClearBandMark(); }); return;
    case BandMarkMode::kMark:
      CrForEachElement(mesh.FaceList(), [&](CrMFace* f) {
        CrMLine* sides[3];
        f->GetLines(sides);
        if (!sides[0]->HasBand() && !sides[1]->HasBand() && !sides[2]->HasBand()) return;
        f->SetBandMark();
        if (CrMFace* partner = mesh.GetQuadPartner(f)) partner->SetBandMark();
      });
      return;
    case BandMarkMode::kApply:
      for (CrMElement* e = mesh.FaceList()->First(); e; e = CrNextAsking(e)) {
        CrMFace* f = static_cast<CrMFace*>(e);
        if (!f->HasBandMark() || (f->flagByte & CrMFace::kHidden)) continue;
        f->BackUp();
        if (CrFailed()) return;
        f->Hide();
      }
      return;
  }
}

void MarkBandLines(CrMMeshObj& mesh, BandMarkMode mode) {
  CrForEachElement(mesh.LineList(), [&](CrMLine* l) {
    switch (mode) {
      case BandMarkMode::kClear: l->ClearBand(); break;
      case BandMarkMode::kMark:
        if (l->flags & CrMLine::kSelected) l->SetBand();
        break;
      case BandMarkMode::kApply:
        if (l->endA->GetNumber() == 1 || l->endB->GetNumber() == 1) l->ClearBand();
        break;
    }
  });
}

CrMVertex* CollapseLineKeepNumber(CrMMeshObj& mesh, CrMLine* line, CrMVertex* dissolve) {
  const int32_t number = line->OtherEnd(dissolve)->GetNumber();
  CrMVertex* survivor = nullptr;
  if (!CollapseLine(mesh, line, dissolve, &survivor, nullptr, nullptr) || CrFailed() || !survivor) return nullptr;
  survivor->SetNumber(number);
  return survivor;
}

void CollapseNumberedLines(CrMMeshObj& mesh) {
  // Code 1: dissolve into the first neighbour not coded 3.
  {
    CrMPtrArray<CrMVertex> vertices;
    if (!CollectLiveVertices(mesh, &vertices)) return;
    for (CrMVertex* v : vertices) {
      if (!CrIsLiveElement(v) || v->GetNumber() != 1) continue;
      CrMLine* chosen = nullptr;
      v->ForEachLine([&](CrMLine* e, CrMLine*) {
        if (!(e->flags & CrMLine::kQuadDiagonal) && e->OtherEnd(v)->GetNumber() != 3) chosen = e;
        return !chosen;
      });
      if (!chosen) continue;
      TouchForCollapse(mesh, chosen);
      if (CrFailed()) return;
      CollapseLineKeepNumber(mesh, chosen, v);
      if (CrErrorSet()) return;
    }
  }
  // Code 2 with its code-5 neighbour.
  {
    CrMPtrArray<CrMVertex> vertices;
    if (!CollectLiveVertices(mesh, &vertices)) return;
    CrMArray<NumberedPair> pairs;
    for (CrMVertex* v : vertices) {
      if (!CrIsLiveElement(v) || v->GetNumber() != 2) continue;
      if (CrMLine* l = VisibleLineToCode(v, 5, 5))
        if (!pairs.AddOrFail({v, l->OtherEnd(v)})) return;
    }
    CollapsePairs(mesh, &pairs, false);
    if (CrErrorSet()) return;
  }
  // The code-5 vertices beside a line between vertices coded 3 or 4.
  {
    CrMPtrArray<CrMVertex> vertices;
    if (!CollectLiveVertices(mesh, &vertices)) return;
    CrMArray<NumberedPair> pairs;
    auto paired = [&](const CrMVertex* w) {
      for (const NumberedPair& p : pairs)
        if (p.second == w) return true;
      return false;
    };
    for (CrMVertex* v : vertices) {
      const int32_t code = CrIsLiveElement(v) ? v->GetNumber() : 0;
      if (code != 3 && code != 4) continue;
      CrMLine* l = VisibleLineToCode(v, 3, 4);
      if (!l) continue;
      for (CrMLine* side : {l->VisibleSuccessorAt(v), l->VisiblePredecessorAt(v)}) {
        if (!side) continue;
        CrMVertex* far = side->OtherEnd(v);
        if (far->GetNumber() == 5 && !paired(far) && !pairs.AddOrFail({v, far})) return;
      }
    }
    CollapsePairs(mesh, &pairs, false);
    if (CrErrorSet()) return;
  }
  // Code 3 with its code-1 neighbours, pass after pass until nothing collapses.
  {
    CrMPtrArray<CrMVertex> vertices;
    if (!CollectLiveVertices(mesh, &vertices)) return;
    CrMArray<NumberedPair> pairs;
    for (CrMVertex* v : vertices) {
      if (!CrIsLiveElement(v) || v->GetNumber() != 3) continue;
      if (CrMLine* l = VisibleLineToCode(v, 1, 1))
        if (!pairs.AddOrFail({v, l->OtherEnd(v)})) return;
    }
    CollapsePairs(mesh, &pairs, true);
  }
}

void JoinBandQuads(CrMMeshObj& mesh) {
  for (bool bandLinesOnly : {true, false}) {
    CrMPtrArray<CrMLine> lines;
    CollectAll(mesh, nullptr, &lines, nullptr);
    if (CrFailed()) return;
    for (CrMLine* l : lines) {
      if (!JoinsBandQuad(l, bandLinesOnly)) continue;
      CrMFace* f1 = l->faceAB;
      CrMFace* f2 = l->faceBA;
      if (f2->GetShader() != f1->GetShader()) {
        f2->BackUp();
        if (CrFailed()) return;
        f2->SetShader(f1->GetShader());
      }
      l->BackUp();
      if (CrFailed()) return;
      l->flags |= CrMLine::kQuadDiagonal;
    }
  }
}

void MakeStripWorkingVertices(CrMMeshObj& mesh) {
  CrMPtrArray<CrMVertex>& working = RunningStrip(mesh);
  const CrMPtrArray<CrMLine>& lines = *mesh.StripSource();
  // The pieces of the split lines bound the quads the loop cuts across.
  CrMPtrArray<CrMLine> pieces;
  for (int32_t i = 0; i < lines.Count() && i < working.Count(); ++i) {
    CrMLine* l = lines[i];
    if (!l || !CrIsLiveElement(l) || !(l->flags & CrMLine::kSelected)) continue;
    const CrVec3 middle = CrVecScale(CrVecAdd(l->endA->position, l->endB->position), 0.5);
    CrMVertex* made = nullptr;
    CrMLine* rest = nullptr;
    SplitLineRingsAt(mesh, l, middle, &made, &rest);
    if (CrErrorSet()) return;
    working[i] = made;
    if (!pieces.AddOrFail(l) || (rest && !pieces.AddOrFail(rest))) return;
  }
  // Two working vertices on opposite sides of one quad cut it into two quads: the quad
  // their splits left (with the two as opposite corners) shows the line between them,
  // and each triangle beside that line joins the triangle across its side that is no
  // piece of a split line.
  for (int32_t i = 0; i + 1 < working.Count(); ++i) {
    CrMVertex* a = working[i];
    CrMVertex* b = working[i + 1];
    if (!a || !b || !CrIsLiveElement(a) || !CrIsLiveElement(b) || VisibleLineBetweenRings(a, b)) continue;
    ResolveQuadCorners(mesh, a, b, false);
    if (CrErrorSet()) return;
    CrMLine* loop = VisibleLineBetweenRings(a, b);
    if (!loop) continue;
    for (CrMFace* f : {loop->faceAB, loop->faceBA}) {
      if (!f) continue;
      CrMLine* sides[3];
      f->GetLines(sides);
      for (CrMLine* side : sides) {
        if (side == loop || pieces.Contains(side) || !mesh.CanJoinQuad(side)) continue;
        mesh.JoinQuad(side);
        if (CrErrorSet()) return;
        break;
      }
    }
  }
}

void PlaceStripVertices(CrMMeshObj& mesh, const CrMVec3Array& points) {
  CrMPtrArray<CrMVertex>& working = RunningStrip(mesh);
  for (int32_t i = 0; i < working.Count() && i < points.Count(); ++i) {
    CrMVertex* w = working[i];
    if (!w || !CrIsLiveElement(w)) continue;
    w->BackupRing();
    if (CrFailed()) return;
    w->SetRingPosition(points[i]);
  }
  mesh.MarkShapeChanged();
}

void ShowStripLines(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices) {
  const CrMPtrArray<CrMVertex>& working = RunningStrip(mesh);
  for (int32_t i = 0; i + 1 < working.Count(); ++i) {
    CrMVertex* a = StripVertexAt(vertices, working, i);
    CrMVertex* b = StripVertexAt(vertices, working, i + 1);
    if (!a || !b || !CrIsLiveElement(a) || !CrIsLiveElement(b) || a->RingContains(b)) continue;
    if (VisibleLineBetweenRings(a, b)) continue;
    ResolveQuadCorners(mesh, a, b, false);
    if (CrErrorSet()) return;
  }
}

void JoinStripQuads(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& corners) {
  const CrMPtrArray<CrMVertex>& working = RunningStrip(mesh);
  for (int32_t i = 0; i < corners.Count() && i + 1 < working.Count(); ++i) {
    CrMVertex* corner = corners[i];
    CrMVertex* w = working[i] ? working[i] : working[i + 1];
    if (!corner || !w || !CrIsLiveElement(corner) || !CrIsLiveElement(w)) continue;
    CrMLine* l = VisibleLineBetweenRings(corner, w);
    if (!l || !mesh.CanJoinQuad(l)) continue;
    mesh.JoinQuad(l);
    if (CrErrorSet()) return;
  }
}

void BridgeStrip(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                 const CrMVec3Array& points) {
  if (vertices.Count() != lines.Count()) CrInternalErrorAt(kSource, kReportUnequalStripLists);
  if (points.Count() != lines.Count()) CrInternalErrorAt(kSource, kReportUnequalStripPoints);
  if (mesh.StripSource() || mesh.StripWorkingList()) CrInternalErrorAt(kSource, kReportStripAlreadyRunning);
  // A strip of fewer than two entries bridges nothing, and a place that is no point would
  // put a vertex nowhere: nothing is done.
  if (lines.Count() < 2) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  for (const CrVec3& p : points) {
    if (!CrVecIsFinite(p)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  mesh.ClearSelection();
  CrMPtrArray<CrMLine> strip;
  for (CrMLine* l : lines) {
    if (l && !strip.AddOrFail(l)) return;
  }
  SelectOnly(mesh, nullptr, &strip, nullptr);
  if (CrFailed()) return;
  CrMPtrArray<CrMVertex> corners;
  CollectStripCorners(vertices, lines, &corners);
  auto working = std::unique_ptr<CrMPtrArray<CrMVertex>>(new (std::nothrow) CrMPtrArray<CrMVertex>);
  if (!CrFailed() && (!working || !working->Reserve(lines.Count()))) CrSetNoMemory();
  if (!CrFailed()) {
    for (int32_t i = 0; i < lines.Count(); ++i) working->AddOrFail(nullptr);
    mesh.SetStripSource(&lines);
    mesh.SetStripWorkingList(std::move(working));
    MakeStripWorkingVertices(mesh);
    if (!CrErrorSet()) PlaceStripVertices(mesh, points);
    if (!CrErrorSet()) ShowStripLines(mesh, vertices);
    if (!CrErrorSet()) JoinStripQuads(mesh, corners);
  }
  mesh.ClearSelection();
  mesh.SetStripSource(nullptr);
  mesh.SetStripWorkingList(nullptr);
}

void DetachBandBorders(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine>* bandLines = mesh.BandLines();
  CrMPtrArray<CrMVertex>* bandEnds = mesh.BandEnds();
  if (!bandLines || !bandEnds) CrInternalErrorAt(kSource, kReportNoBandRunning);
  CrMPtrArray<CrMLine> lines;
  CollectAll(mesh, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  for (CrMLine* l : lines) {
    if (!(l->flags & CrMLine::kSelected) || (l->faceAB && l->faceBA)) continue;
    CrMPtrArray<CrMLine> twins;
    l->CollectTwinLines(&twins);
    if (CrFailed()) return;
    for (CrMLine* t : twins) {
      t->BackUp();
      t->endA->Backup();
      t->endB->Backup();
      if (CrFailed()) return;
      t->flags &= ~CrMLine::kSelected;
      t->endA->flags &= ~CrMVertex::kSelected;
      t->endB->flags &= ~CrMVertex::kSelected;
    }
  }
  mesh.RefreshSelection();
  CrMPtrArray<CrMVertex> selected;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, bandLines, &selected);
  if (CrFailed()) return;
  for (CrMVertex* v : selected) {
    bool alone = true;
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      alone = !(e->flags & CrMLine::kSelected);
      return alone;
    });
    if (CrFailed()) return;
    if (alone && !bandEnds->AddOrFail(v)) return;
  }
  for (CrMLine* l : *bandLines) {
    l->BackUp();
    if (CrFailed()) return;
    l->flags &= ~(CrMLine::kSharp | CrMLine::kLevelMask);
  }
}

namespace {

// ---- the band subdivision ----
//
// Every band vertex (an end of a band line) gets a split point on each visible line
// leaving it that is no band line, at the band distance from it but short of the line's
// middle, so that the split points of a line's two ends never meet. Round each band
// vertex, the split points on the two sides of a polygon are joined across it: where both
// sides are split the join cuts the polygon's corner off; where one side is a band line
// the join runs from the split point to the split point of the band line's other end on
// that polygon's side there, and cuts a thin strip along the band line. Each band vertex
// then collapses onto its split point on one side of its band lines, the same side all
// along a chain of band lines: the strips on that side vanish and the strips on the other
// side widen into the chamfer.
//
// The codes written into the vertices' stored numbers, which the collapse phases read:
//   5  a band vertex that dissolves: the collapse moves it onto its code-2 neighbour;
//   2  the split point a band vertex collapses onto (its only visible code-5 neighbour,
//      since the strips are joined into quads whose diagonals are hidden);
//   0  everything else, the other split points included: they stay where they are.
// A band vertex whose side has no split point to go to (its band lines there meet in one
// polygon, or every line beside them is a band line) keeps code 0 and its place.

constexpr double kBandSplitFraction = 0.45;  // a split point stays short of the line's middle

// A line split near one or both of its ends: its ends when the band was planned, which
// of them get a split point, and the vertices made there.
struct BandLineSplit {
  CrMLine* line;
  CrMVertex* endA;
  CrMVertex* endB;
  bool atA;
  bool atB;
  CrMVertex* madeA;
  CrMVertex* madeB;
};

// The split point at one end of a planned split; split -1 for none.
struct BandSplitEnd {
  int32_t split;
  bool atA;
};

struct BandJoin {
  BandSplitEnd first;
  BandSplitEnd second;
};

struct BandVertexPlan {
  CrMVertex* vertex;
  int32_t bandLines;
  BandSplitEnd target;
};

// A band line and the face on the side its ends collapse towards.
struct BandSide {
  CrMLine* line;
  CrMFace* face;
};

// The records of one subdivision. Each planned element's id holds its record's index
// while the plan is made; an index is trusted only when the record names the element.
struct BandPlan {
  CrMArray<BandSide> sides;
  CrMArray<BandVertexPlan> vertices;
  CrMArray<BandLineSplit> splits;
  CrMArray<BandJoin> joins;

  int32_t SideOf(const CrMLine* l) const {
    const int32_t i = l->GetId();
    return i >= 0 && i < sides.Count() && sides[i].line == l ? i : -1;
  }
  int32_t VertexOf(const CrMVertex* v) const {
    const int32_t i = v->GetId();
    return i >= 0 && i < vertices.Count() && vertices[i].vertex == v ? i : -1;
  }
  int32_t SplitOf(const CrMLine* l) const {
    const int32_t i = l->GetId();
    return i >= 0 && i < splits.Count() && splits[i].line == l ? i : -1;
  }
  // The split point of line at its end v, planned on first asking; split -1 for a line
  // that is not split (a seam line, whose twin would be left whole).
  BandSplitEnd Request(CrMLine* line, CrMVertex* v) {
    if (line->HasTwinLine()) return {-1, false};
    int32_t i = SplitOf(line);
    if (i < 0) {
      i = splits.Count();
      if (!splits.AddOrFail({line, line->endA, line->endB, false, false, nullptr, nullptr})) return {-1, false};
      line->SetId(i);
    }
    const bool atA = splits[i].endA == v;
    (atA ? splits[i].atA : splits[i].atB) = true;
    return {i, atA};
  }
  CrMVertex* MadeAt(const BandSplitEnd& end) const {
    if (end.split < 0) return nullptr;
    CrMVertex* made = end.atA ? splits[end.split].madeA : splits[end.split].madeB;
    return made && CrIsLiveElement(made) ? made : nullptr;
  }
};

// The polygon of face with v's corner index in it; false when v is no corner.
struct BandPolygon {
  int32_t count = 0;
  int32_t corner = -1;
  CrMFace* partner = nullptr;
  CrMLine* lines[5] = {};
  CrMVertex* corners[4] = {};
  CrMLine* Before() const { return lines[(corner + count - 1) % count]; }  // the side ending at v
  CrMLine* After() const { return lines[corner]; }                         // the side leaving v
};

bool ReadBandPolygon(CrMFace* face, const CrMVertex* v, BandPolygon* p) {
  p->count = CrGetFacePolygon(face, &p->partner, p->lines, p->corners, nullptr, nullptr, nullptr);
  for (int32_t i = 0; i < p->count; ++i)
    if (p->corners[i] == v) p->corner = i;
  return p->corner >= 0;
}

// The band lines are the visible lines of the band array that still have two faces; they
// alone carry the band mark from here on.
bool PlanBandSides(CrMMeshObj& mesh, BandPlan* plan) {
  MarkBandLines(mesh, BandMarkMode::kClear);
  for (CrMLine* l : *mesh.BandLines()) {
    if (!CrIsLiveElement(l) || (l->flags & CrMLine::kQuadDiagonal) || !l->faceAB || !l->faceBA || l->HasBand())
      continue;
    if (!plan->sides.AddOrFail({l, nullptr})) return false;
    l->SetBand();
    l->SetId(plan->sides.Count() - 1);
  }
  for (int32_t i = 0; i < plan->sides.Count(); ++i) {
    for (CrMVertex* v : {plan->sides[i].line->endA, plan->sides[i].line->endB}) {
      int32_t k = plan->VertexOf(v);
      if (k < 0) {
        if (!plan->vertices.AddOrFail({v, 0, {-1, false}})) return false;
        k = plan->vertices.Count() - 1;
        v->SetId(k);
      }
      ++plan->vertices[k].bandLines;
    }
  }
  return true;
}

// Gives every band line the side its ends collapse towards. Through a vertex with two
// band lines the side passes on round the vertex, so that a chain keeps one side: going
// round from the first line through its side's face reaches the second line from the face
// that comes before it there.
bool OrientBandSides(BandPlan* plan) {
  CrMArray<int32_t> pending;
  for (int32_t start = 0; start < plan->sides.Count(); ++start) {
    if (plan->sides[start].face) continue;
    plan->sides[start].face = plan->sides[start].line->faceAB;
    if (!pending.AddOrFail(start)) return false;
    while (pending.Count() > 0) {
      const int32_t j = pending[pending.Count() - 1];
      pending.RemoveAt(pending.Count() - 1);
      CrMLine* l = plan->sides[j].line;
      for (CrMVertex* v : {l->endA, l->endB}) {
        if (plan->vertices[plan->VertexOf(v)].bandLines != 2) continue;
        CrMLine* other = nullptr;
        v->ForEachLine([&](CrMLine* e, CrMLine*) {
          if (e != l && e->HasBand()) other = e;
          return !other;
        });
        if (CrFailed()) return false;
        const int32_t k = other ? plan->SideOf(other) : -1;
        if (k < 0 || plan->sides[k].face) continue;
        const bool forward = plan->sides[j].face == l->FaceAt(v);
        plan->sides[k].face = forward ? other->OtherFaceAt(v) : other->FaceAt(v);
        if (!pending.AddOrFail(k)) return false;
      }
    }
  }
  return true;
}

// The joins across every polygon round each band vertex, and the split point it
// collapses onto.
bool PlanBandJoins(BandPlan* plan) {
  for (int32_t i = 0; i < plan->vertices.Count(); ++i) {
    CrMVertex* v = plan->vertices[i].vertex;
    CrMPtrArray<CrMFace> faces;
    CrMPtrArray<CrMFace> seen;
    v->CollectFaces(&faces);
    if (CrFailed()) return false;
    for (CrMFace* f : faces) {
      if (seen.Contains(f)) continue;
      BandPolygon p;
      if (!ReadBandPolygon(f, v, &p)) continue;
      if (!seen.AddOrFail(f) || (p.partner && !seen.AddOrFail(p.partner))) return false;
      CrMLine* before = p.Before();
      CrMLine* after = p.After();
      BandJoin join = {{-1, false}, {-1, false}};
      if (!before->HasBand() && !after->HasBand()) {
        join = {plan->Request(before, v), plan->Request(after, v)};
      } else if (before->HasBand() && !after->HasBand()) {
        // The band line comes in from the corner before v; that corner's other side.
        const int32_t u = (p.corner + p.count - 1) % p.count;
        CrMLine* far = p.lines[(u + p.count - 1) % p.count];
        if (!far->HasBand()) join = {plan->Request(after, v), plan->Request(far, p.corners[u])};
      } else if (after->HasBand() && !before->HasBand()) {
        const int32_t u = (p.corner + 1) % p.count;
        CrMLine* far = p.lines[u];
        if (!far->HasBand()) join = {plan->Request(before, v), plan->Request(far, p.corners[u])};
      }
      if (CrFailed()) return false;
      if (join.first.split >= 0 && join.second.split >= 0 && !plan->joins.AddOrFail(join)) return false;
    }
    // The target: beside the first band line round v whose side's polygon has a split
    // line at v.
    BandSplitEnd target = {-1, false};
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      const int32_t k = e->HasBand() ? plan->SideOf(e) : -1;
      BandPolygon p;
      if (k < 0 || !plan->sides[k].face || !ReadBandPolygon(plan->sides[k].face, v, &p)) return true;
      CrMLine* other = p.Before() == e ? p.After() : p.Before();
      if (!other->HasBand()) target = plan->Request(other, v);
      return target.split < 0 && !CrFailed();
    });
    if (CrFailed()) return false;
    plan->vertices[i].target = target;
  }
  return true;
}

// Splits every planned line at its ends' split points; the pieces go to pieces.
void MakeBandSplits(CrMMeshObj& mesh, double distance, BandPlan* plan, CrMPtrArray<CrMLine>* pieces) {
  for (int32_t i = 0; i < plan->splits.Count(); ++i) {
    BandLineSplit& s = plan->splits[i];
    const CrVec3 along = CrVecSub(s.endB->position, s.endA->position);
    const double length = CrVecLength(&along);
    const double t = std::min(distance, kBandSplitFraction * length) / length;
    CrMLine* rest = s.line;
    if (!pieces->AddOrFail(s.line)) return;
    if (s.atA) {
      SplitLineAt(mesh, s.line, CrVecAdd(s.endA->position, CrVecScale(along, t)), &s.madeA, &rest);
      if (CrErrorSet()) return;
      if (rest && !pieces->AddOrFail(rest)) return;
    }
    if (s.atB && rest) {
      CrMLine* last = nullptr;
      SplitLineAt(mesh, rest, CrVecSub(s.endB->position, CrVecScale(along, t)), &s.madeB, &last);
      if (CrErrorSet()) return;
      if (last && !pieces->AddOrFail(last)) return;
    }
  }
}

// Joins the planned pairs of split points, and each triangle beside a join into a quad
// with its neighbour across a side that is neither a piece of a split line nor a band
// line: the strips and what is left of the polygons they were cut from.
void MakeBandJoins(CrMMeshObj& mesh, const BandPlan& plan, int32_t pieceMark) {
  for (const BandJoin& j : plan.joins) {
    CrMVertex* a = plan.MadeAt(j.first);
    CrMVertex* b = plan.MadeAt(j.second);
    if (!a || !b || a == b) continue;
    CrMLine* join = VisibleLineBetweenRings(a, b);
    if (!join) {
      ResolveQuadCorners(mesh, a, b, false);
      if (CrErrorSet()) return;
      join = VisibleLineBetweenRings(a, b);
      if (!join) continue;
    }
    for (CrMFace* f : {join->faceAB, join->faceBA}) {
      if (!f) continue;
      CrMLine* sides[3];
      f->GetLines(sides);
      for (CrMLine* side : sides) {
        if (side == join || side->GetId() == pieceMark || side->HasBand() || !mesh.CanJoinQuad(side)) continue;
        mesh.JoinQuad(side);
        if (CrErrorSet()) return;
        break;
      }
    }
  }
}

// Whether a band of width distance has room along the selected lines: the distance is
// measured along the visible unselected lines with a face at the ends of the selected
// visible lines with two faces; there must be such lines, each longer than the distance.
bool BandHasRoom(const CrMMeshObj& mesh, double distance) {
  if (!(distance > 0.0) || !std::isfinite(distance)) return false;
  bool any = false;
  bool room = true;
  for (CrMElement* e = mesh.LineList()->First(); e && room; e = CrNextAsking(e)) {
    const CrMLine* l = static_cast<const CrMLine*>(e);
    if (!(l->flags & CrMLine::kSelected) || (l->flags & CrMLine::kQuadDiagonal) || !l->faceAB || !l->faceBA) continue;
    for (const CrMVertex* v : {l->endA, l->endB}) {
      v->ForEachLine([&](CrMLine* m, CrMLine*) {
        if ((m->flags & (CrMLine::kSelected | CrMLine::kQuadDiagonal)) || !m->HasFace()) return true;
        any = true;
        const CrVec3 along = CrVecSub(m->endB->position, m->endA->position);
        room = CrVecLength(&along) > distance;
        return room;
      });
    }
  }
  return any && room;
}

}  // namespace

void SubdivideAndCodeBand(CrMMeshObj& mesh) {
  if (!mesh.BandLines() || !mesh.BandEnds()) CrInternalErrorAt(kSource, kReportNoBandRunning);
  const double distance = mesh.GetBandDistance();
  BandPlan plan;
  if (!PlanBandSides(mesh, &plan)) return;
  if (plan.sides.Count() == 0 || !(distance > 0.0)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (!OrientBandSides(&plan) || !PlanBandJoins(&plan)) return;
  CrMPtrArray<CrMLine> pieces;
  MakeBandSplits(mesh, distance, &plan, &pieces);
  if (CrErrorSet()) return;
  const int32_t pieceMark = mesh.TakeFreshMark();
  for (CrMLine* l : pieces)
    if (CrIsLiveElement(l)) l->SetId(pieceMark);
  MakeBandJoins(mesh, plan, pieceMark);
  if (CrErrorSet()) return;
  for (const BandVertexPlan& bv : plan.vertices) {
    CrMVertex* made = plan.MadeAt(bv.target);
    if (!made || !CrIsLiveElement(bv.vertex)) continue;
    bv.vertex->SetNumber(5);
    made->SetNumber(2);
  }
  mesh.MarkShapeChanged();
}

void CollapseEdgeBand(CrMMeshObj& mesh, double distance) {
  if (!BandHasRoom(mesh, distance)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  MarkBandLines(mesh, BandMarkMode::kMark);
  mesh.SetBandDistance(distance);
  CrForEachElement(mesh.VertexList(), [](CrMVertex* v) { v->SetNumber(0); });
  auto lines = std::unique_ptr<CrMPtrArray<CrMLine>>(new (std::nothrow) CrMPtrArray<CrMLine>);
  auto ends = std::unique_ptr<CrMPtrArray<CrMVertex>>(new (std::nothrow) CrMPtrArray<CrMVertex>);
  if (!lines || !ends) {
    CrSetNoMemory();
  } else {
    mesh.SetBandArrays(std::move(lines), std::move(ends));
    DetachBandBorders(mesh);
    if (!CrErrorSet()) SubdivideAndCodeBand(mesh);
    if (!CrErrorSet()) MarkBandFaces(mesh, BandMarkMode::kMark);
    if (!CrErrorSet()) MarkBandLines(mesh, BandMarkMode::kApply);
    if (!CrErrorSet()) CollapseNumberedLines(mesh);
    if (!CrErrorSet()) JoinBandQuads(mesh);
  }
  mesh.SetBandDistance(-1.0);
  mesh.SetBandArrays(nullptr, nullptr);
  MarkBandLines(mesh, BandMarkMode::kClear);
  MarkBandFaces(mesh, BandMarkMode::kClear);
  // The lines and faces backed up or removed while they carried a mark would bring it
  // back with an undo: the marks are working state, so their saved forms lose them too.
  if (CrMElemList<CrMLine>* removed = mesh.RemovedLines())
    for (CrMElement* e = removed->First(); e; e = CrNextAsking(e)) static_cast<CrMLine*>(e)->ClearBand();
  if (CrMElemList<CrMFace>* removed = mesh.RemovedFaces())
    for (CrMElement* e = removed->First(); e; e = CrNextAsking(e)) static_cast<CrMFace*>(e)->ClearBandMark();
}

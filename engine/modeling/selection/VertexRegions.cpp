// Vertex regions grown up to sharp lines, sharp-line marks, coincident elements and the
// planar crossing test on a face.
#include "engine/modeling/selection/VertexRegions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/model/CrMMeshObjLists.h"

namespace {

constexpr const char* kSource = "CrMMeshObjWo";
// Fixed report codes of the states the callers must never make.
constexpr int kReportAngleFirstLineNotAtVertex = 229;
constexpr int kReportAngleSecondLineNotAtVertex = 233;
constexpr int kReportRegionWithoutSteps = 432;
constexpr int kReportRegionVertexUnmarked = 696;

// The share of the full angle round a vertex that a region may take past a sharp line.
constexpr double kCreaseBudget = 0.7;
// What the cheaper frontier compares a held-back neighbour as: more than any angle.
constexpr double kHeldBackAngle = 10.0;

bool IsSharp(const CrMLine* l) { return l->IsCrease(); }
bool IsHiddenDiagonal(const CrMLine* l) { return (l->flags & CrMLine::kQuadDiagonal) != 0; }

// The visible lines round v in walk order (by VisiblePredecessorAt from the first visible
// line). False with a damaged mesh recorded when the walk does not come back within the
// lines in existence; a vertex without visible lines gives none.
bool VisibleLinesAround(const CrMVertex* v, std::vector<CrMLine*>* out) {
  out->clear();
  CrMLine* const first = v->FirstVisibleLine();
  if (CrErrorSet()) return false;
  if (!first) return true;
  CrMLine* e = first;
  for (int64_t budget = int64_t{CrMLine::ExistingCount()} + 1; budget > 0; --budget) {
    out->push_back(e);
    e = e->VisiblePredecessorAt(v);
    if (!e || e == first) return !CrErrorSet();
  }
  CrSetError(kCrErrDamaged);
  return false;
}

// Every line of the mesh whose flags have bit set loses it, backed up first.
void ClearLineFlag(CrMMeshObj& mesh, uint32_t bit) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMElement* e = mesh.LineList()->First(); e; e = CrNextAsking(e)) {
    auto* line = static_cast<CrMLine*>(e);
    if (!(line->flags & bit)) continue;
    line->BackUp();
    if (CrFailed()) return;
    line->flags &= ~bit;
  }
}

// v's whole ring joins the mark and the region; false when the engine error state is set.
bool TakeRing(CrMVertex* v, int32_t mark, CrMPtrArray<CrMVertex>* region) {
  v->SetRingIds(mark);
  if (CrErrorSet()) return false;
  v->CollectRing(region);
  return !CrErrorSet();
}

}  // namespace

// ---- the planar crossing test ----

bool SegmentCrossesAttachedLine(const CrMMeshObj&, const CrMFace* face, const CrVec3& p1, const CrVec3& p2,
                                const CrMVertex* skip) {
  if (!face || !face->Work().linkList || !face->Work().linkList->First()) return false;
  double s1, t1, s2, t2;
  face->ParamsOfPoint(p1, &s1, &t1);
  face->ParamsOfPoint(p2, &s2, &t2);
  for (const CrMFaceLink* link = face->Work().linkList->First(); link; link = CrMFaceLinkList::Next(link)) {
    const CrMLine* l = link->line;
    if (!l || !l->endA || !l->endB) continue;
    if (skip && (l->endA == skip || l->endB == skip)) continue;
    double t;
    if (CrSegmentIntersect2D(s1, t1, s2, t2, l->endA->Work().planarU, l->endA->Work().planarV, l->endB->Work().planarU,
                             l->endB->Work().planarV, CrTouching::kCrosses, &t))
      return true;
  }
  return false;
}

// ---- line marks ----

void ClearLineFlag4(CrMMeshObj& mesh) { ClearLineFlag(mesh, kLineFlag4); }

void ClearLineMarks(CrMMeshObj& mesh) { ClearLineFlag(mesh, kSharpLineMark); }

void MarkSharpLinesFrom(CrMMeshObj& mesh, int32_t depth, int32_t mark, CrMVertex* v) {
  if (!v) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  // Depth first as a recursion would go, but on a stack of our own: a chain of sharp lines
  // may be as long as the mesh is large. Each frame walks round its vertex from where it
  // stopped; every line is marked once at most, so the stack holds at most one frame per
  // sharp line.
  struct Frame {
    CrMVertex* vertex;
    int32_t depth;
    CrMLine* next;  // the line still to look at; null once the walk is back at the start
    int64_t budget;
  };
  const int64_t walkBound = int64_t{CrMLine::ExistingCount()} + 1;
  std::vector<Frame> stack;
  stack.push_back({v, depth, v->firstLine, walkBound});
  while (!stack.empty()) {
    Frame& top = stack.back();
    CrMLine* l = top.next;
    if (!l) {
      stack.pop_back();
      continue;
    }
    if (--top.budget < 0) {
      CrSetError(kCrErrDamaged);
      return;
    }
    CrMVertex* const at = top.vertex;
    CrMLine* following = at->StepFrom(l);
    if (!following) {
      CrSetError(kCrErrDamaged);
      return;
    }
    top.next = following == at->firstLine ? nullptr : following;
    CrMVertex* w = l->OtherEnd(at);
    if (w->id == mark || !IsSharp(l)) continue;
    l->BackUp();
    if (CrFailed()) return;
    l->flags |= kSharpLineMark;
    if (top.depth > 0) {
      const int32_t deeper = top.depth - 1;
      stack.push_back({w, deeper, w->firstLine, walkBound});
    }
  }
}

void MarkSharpLinesAround(CrMMeshObj& mesh, int32_t depth, const CrMPtrArray<CrMVertex>& vertices) {
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : vertices) v->id = mark;
  for (CrMVertex* v : vertices) {
    MarkSharpLinesFrom(mesh, depth, mark, v);
    if (CrErrorSet()) return;
  }
}

// ---- coincident elements ----

void CollectCoincidentElements(CrMMeshObj&, CrMVertex* v, CrMLine* line, CrMFace* face, CrMPtrArray<CrMLine>* lines,
                               CrMPtrArray<CrMVertex>* vertices) {
  if (v) {
    v->CollectRing(vertices);
    return;
  }
  if (line) {
    line->endA->CollectRing(vertices);
    if (CrErrorSet()) return;
    line->endB->CollectRing(vertices);
    if (CrErrorSet()) return;
    line->CollectTwinLines(lines);
    return;
  }
  if (!face) return;
  CrMFace* partner = nullptr;
  CrMLine* sides[5] = {};
  CrMVertex* corners[4] = {};
  const int32_t n = CrGetFacePolygon(face, &partner, sides, corners, nullptr, nullptr, nullptr);
  for (int32_t i = 0; i < n; ++i) {
    corners[i]->CollectRing(vertices);
    if (CrErrorSet()) return;
    sides[i]->CollectTwinLines(lines);
    if (CrErrorSet()) return;
  }
  if (n == 4) sides[4]->CollectTwinLines(lines);
}

// ---- regions ----

void AddVisibleNeighbours(CrMMeshObj&, CrMVertex* v, int32_t m1, int32_t m2, CrMPtrArray<CrMVertex>* region) {
  if (v->id != m1 && v->id != m2) v->id = m1;
  std::vector<CrMLine*> around;
  if (!VisibleLinesAround(v, &around)) return;
  for (CrMLine* l : around) {
    CrMVertex* w = l->OtherEnd(v);
    if (w->id == m1 || w->id == m2 || IsHiddenDiagonal(l)) continue;
    if (!TakeRing(w, m1, region)) return;
  }
}

double AngleAtVertex(const CrMMeshObj&, const CrMVertex* v, const CrMLine* l1, const CrMLine* l2) {
  if (!l1->HasEnd(v)) CrInternalErrorAt(kSource, kReportAngleFirstLineNotAtVertex);
  if (!l2->HasEnd(v)) CrInternalErrorAt(kSource, kReportAngleSecondLineNotAtVertex);
  const CrVec3 a = l1->OtherEnd(v)->position;
  const CrVec3 c = l2->OtherEnd(v)->position;
  // Rounding may carry the cosine of two parallel lines a hair past 1.
  return std::acos(std::clamp(CrCosAngleAt(&a, &v->position, &c), -1.0, 1.0));
}

void GrowAcrossVertex(CrMMeshObj& mesh, CrMVertex* v, int32_t m1, int32_t m2, CrMPtrArray<CrMVertex>* region) {
  std::vector<CrMLine*> around;
  if (!VisibleLinesAround(v, &around) || around.empty()) return;
  const size_t n = around.size();
  // In walk order around[i + 1] is the visible predecessor of around[i] and around[i - 1]
  // its visible successor.
  auto farEnd = [&](const CrMLine* l) { return l->OtherEnd(v); };
  auto inside = [&](const CrMLine* l) { return farEnd(l)->id == m1; };
  int sharpCount = 0;
  bool sharpBetweenInside = false;
  int unmarked = 0;
  CrMLine* start = nullptr;
  for (size_t i = 0; i < n; ++i) {
    CrMLine* l = around[i];
    CrMLine* successor = around[(i + n - 1) % n];
    CrMLine* predecessor = around[(i + 1) % n];
    const CrMVertex* w = farEnd(l);
    if (IsSharp(l)) {
      ++sharpCount;
      if (inside(successor) && inside(predecessor)) sharpBetweenInside = true;
    } else if (w->id == m1) {
      start = l;
    }
    if (w->id != m1 && w->id != m2) ++unmarked;
  }
  if (unmarked == 0) return;
  if (sharpCount == 0 || !start || sharpBetweenInside) {
    AddVisibleNeighbours(mesh, v, m1, m2, region);
    return;
  }

  double total = 0.0;
  for (size_t i = 0; i < n; ++i) total += AngleAtVertex(mesh, v, around[i], around[(i + 1) % n]);
  const double budget = kCreaseBudget * total;

  // Two frontiers leave the start line, f forwards (successors) and b backwards
  // (predecessors). Together they cannot pass more lines than there are round v; the
  // bound keeps a vertex whose angles are all zero from turning for ever.
  const size_t startIndex = static_cast<size_t>(std::find(around.begin(), around.end(), start) - around.begin());
  size_t fi = startIndex;
  size_t bi = startIndex;
  auto after = [&](size_t i) { return (i + n - 1) % n; };
  auto before = [&](size_t i) { return (i + 1) % n; };
  double sum = 0.0;
  for (size_t turn = 0; turn < 2 * n; ++turn) {
    CrMLine* f = around[fi];
    CrMLine* b = around[bi];
    CrMLine* nf = around[after(fi)];
    CrMLine* nb = around[before(bi)];
    CrMVertex* wf = farEnd(nf);
    CrMVertex* wb = farEnd(nb);
    const bool fSharp = IsSharp(f);
    const bool bSharp = IsSharp(b);
    if (!fSharp && wf->id == m1) {
      sum += AngleAtVertex(mesh, v, nf, f);
      fi = after(fi);
    } else if (!fSharp && bSharp) {
      sum += AngleAtVertex(mesh, v, nf, f);
      if (sum >= budget) break;
      if (!TakeRing(wf, m1, region)) return;
      fi = after(fi);
    } else if (fSharp && bSharp) {
      break;
    } else if (wb->id == m1) {
      sum += AngleAtVertex(mesh, v, nb, b);
      bi = before(bi);
    } else if (fSharp) {
      sum += AngleAtVertex(mesh, v, nb, b);
      if (sum >= budget) break;
      if (!TakeRing(wb, m1, region)) return;
      bi = before(bi);
    } else {
      if (wf->id == m2 && wb->id == m2) break;
      const double af = wf->id == m2 ? kHeldBackAngle : AngleAtVertex(mesh, v, nf, f);
      const double ab = wb->id == m2 ? kHeldBackAngle : AngleAtVertex(mesh, v, nb, b);
      if (af < ab) {
        if (!TakeRing(wf, m1, region)) return;
        sum += af;
        fi = after(fi);
      } else {
        if (!TakeRing(wb, m1, region)) return;
        sum += ab;
        bi = before(bi);
      }
    }
  }

  for (CrMLine* l : around) {
    CrMVertex* w = farEnd(l);
    if (w->id == m1) continue;
    w->SetRingIds(m2);
    if (CrErrorSet()) return;
  }
}

void GrowVertexRegion(CrMMeshObj& mesh, int32_t steps, CrMPtrArray<CrMVertex>* region, int32_t* lastStepStart,
                      const CrMPtrArray<CrMLine>* seedLines, const CrMPtrArray<CrMVertex>* seedVertices) {
  if (steps < 1) CrInternalErrorAt(kSource, kReportRegionWithoutSteps);
  const int32_t m1 = mesh.TakeFreshMark();
  const int32_t m2 = mesh.TakeFreshMark();
  const int32_t atEntry = region->Count();
  *lastStepStart = atEntry;

  // Every seed vertex once, each end of a seed line and each seed vertex in order.
  std::vector<CrMVertex*> seeds;
  if (seedLines)
    for (CrMLine* l : *seedLines) {
      seeds.push_back(l->endA);
      seeds.push_back(l->endB);
    }
  if (seedVertices)
    for (CrMVertex* v : *seedVertices) seeds.push_back(v);
  for (CrMVertex* v : seeds) {
    if (v->id == m1) continue;
    if (!region->AddOrFail(v)) return;
    v->id = m1;
  }
  for (CrMVertex* v : *region) v->id = m1;
  for (CrMVertex* v : seeds) {
    AddVisibleNeighbours(mesh, v, m1, m2, region);
    if (CrErrorSet()) return;
  }

  int32_t previousStart = atEntry;
  for (int32_t step = 2; step <= steps; ++step) {
    const int32_t begin = region->Count();
    *lastStepStart = begin;
    // A step that added nothing leaves nothing to grow from: the steps still asked for
    // would change nothing, however many they are.
    if (begin == previousStart) break;
    for (int32_t i = previousStart; i < begin; ++i) {
      CrMVertex* v = region->GetAt(i);
      GrowAcrossVertex(mesh, v, m1, m2, region);
      if (CrErrorSet()) return;
      v->id = m1;
    }
    previousStart = begin;
  }
}

void CollectLinesInsideVertexSet(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, CrMPtrArray<CrMLine>* out) {
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v : vertices) v->id = mark;
  for (CrMVertex* v : vertices) {
    bool stopped = false;
    v->ForEachLine([&](CrMLine* l, CrMLine*) {
      if (l->id == mark || IsHiddenDiagonal(l)) return true;
      l->id = mark;
      if (l->endA->id == mark && l->endB->id == mark && !out->AddOrFail(l)) {
        stopped = true;
        return false;
      }
      return true;
    });
    if (stopped || CrErrorSet()) return;
  }
}

void RegionBorder(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<CrMLine>& lines,
                  CrMPtrArray<CrMVertex>* borderVertices, CrMPtrArray<CrMLine>* borderLines, bool wholeWhenNone) {
  const int32_t m1 = mesh.TakeFreshMark();
  const int32_t m2 = mesh.TakeFreshMark();
  for (CrMVertex* v : vertices) v->id = m1;
  for (CrMLine* l : lines) l->id = m1;

  CrMPtrArray<CrMVertex> border;
  for (CrMVertex* v : vertices) {
    if (v->id == m2) continue;  // listed twice
    bool outside = false;
    v->ForEachLine([&](CrMLine* l, CrMLine*) {
      outside = l->id != m1 && l->id != m2;
      return !outside;
    });
    if (CrErrorSet()) return;
    if (!outside) continue;
    v->id = m2;
    if (!border.AddOrFail(v)) return;
  }
  for (CrMLine* l : lines)
    if (l->endA->id == m2 && l->endB->id == m2 && !borderLines->AddOrFail(l)) return;

  const int32_t m3 = mesh.TakeFreshMark();
  for (CrMLine* l : *borderLines) {
    l->endA->id = m3;
    l->endB->id = m3;
  }
  for (CrMVertex* v : border)
    if (v->id != m3 && !borderVertices->AddOrFail(v)) return;

  if (!wholeWhenNone || (vertices.IsEmpty() && lines.IsEmpty())) return;
  if (!borderVertices->IsEmpty() || !borderLines->IsEmpty()) return;
  for (CrMVertex* v : vertices)
    if (!borderVertices->AddOrFail(v)) return;
  for (CrMLine* l : lines)
    if (!borderLines->AddOrFail(l)) return;
}

void ClassifyRegion(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& region, int32_t innerCount,
                    const CrMPtrArray<CrMLine>& keptLines, const CrMPtrArray<CrMVertex>& keptVertices,
                    const CrMPtrArray<CrMLine>& lines, CrRegionClasses* out) {
  const int32_t ma = mesh.TakeFreshMark();
  const int32_t mb = mesh.TakeFreshMark();
  const int32_t mc = mesh.TakeFreshMark();
  for (int32_t i = 0; i < region.Count(); ++i) region[i]->id = i < innerCount ? mb : mc;
  for (CrMLine* l : keptLines) {
    l->endA->id = ma;
    l->endB->id = ma;
  }
  for (CrMVertex* v : keptVertices) v->id = ma;

  // A vertex listed twice is classified once: once sorted it carries a mark of its own.
  const int32_t done = mesh.TakeFreshMark();
  std::vector<CrMVertex*> local;
  std::vector<CrMLine*> around;
  for (CrMVertex* v : region) {
    const int32_t mark = v->id;
    if (mark == ma || mark == done) continue;
    if (mark == mc) {
      local.push_back(v);
      continue;
    }
    if (mark != mb) CrInternalErrorAt(kSource, kReportRegionVertexUnmarked);
    if (!VisibleLinesAround(v, &around)) return;
    int outsideNeighbours = 0;
    int openCreases = 0;
    for (const CrMLine* l : around) {
      if (l->OtherEnd(v)->id < ma) ++outsideNeighbours;
      if (IsSharp(l) && (l->faceAB == nullptr) != (l->faceBA == nullptr)) ++openCreases;
    }
    if (outsideNeighbours == 0 && openCreases == 0) {
      if (!out->inner.AddOrFail(v)) return;
      v->id = done;
    } else {
      local.push_back(v);
    }
  }

  // The given lines with an end in the region, judged before their ends are marked.
  auto inRegion = [&](const CrMVertex* v) { return v->id == mb || v->id == mc || v->id == done; };
  for (CrMLine* l : lines)
    if ((inRegion(l->endA) || inRegion(l->endB)) && !out->rimLines.AddOrFail(l)) return;
  for (CrMLine* l : lines) {
    l->endA->id = mc;
    l->endB->id = mc;
  }
  for (CrMVertex* v : local) {
    if (v->id == done) continue;
    CrMPtrArray<CrMVertex>* into = v->id == mc ? &out->rim : &out->held;
    if (!into->AddOrFail(v)) return;
    v->id = done;
  }
}

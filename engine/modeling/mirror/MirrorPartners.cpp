// Mirror partners: completeness, the mirror direction of a drawing, the symmetric
// placing of pairs, the point on a mirrored line, the cut to one half, pairing along
// chains and the automatic pairing through the part matcher.
#include "engine/modeling/mirror/MirrorPartners.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"
#include "engine/modeling/mirror/PartMatcher.h"

namespace {

constexpr double kHalfPi = 1.570796326794895;
// A cosine or sine of the view angle below this leaves the width or the depth of a
// drawing unreadable (it is divided by it).
constexpr double kMinAngleFactor = 1e-6;
// Pair differences summing to no more than this (squared) have no direction.
constexpr double kNoDirection2 = 1e-16;
// From this many counted pair directions on, their sum is trusted as the mirror
// direction.
constexpr int32_t kManyPairs = 8;
// The ratio along a line held away from its ends, so that the mirrored point never falls
// onto a vertex.
constexpr double kMinRatio = 0.05;
constexpr double kMaxRatio = 0.95;

CrMVertex* NextVertex(CrMVertex* v) { return static_cast<CrMVertex*>(v->GetNext()); }
const CrMVertex* NextVertex(const CrMVertex* v) { return static_cast<const CrMVertex*>(v->GetNext()); }

bool IsOwnPartner(const CrMVertex* v) { return v->mirrorPartner == v; }

// Writes p into v (held on the plane when v is), v backed up first.
bool PlaceVertex(CrMVertex* v, const CrVec3& p) {
  v->Backup();
  if (CrFailed()) return false;
  v->SetPosition(p);
  return true;
}

}  // namespace

bool MirrorViewTheta(const CrMirrorViewAngle& view, double* theta) {
  double t = (view.value * 0.6 + 0.2) * kHalfPi;
  if (view.side) t = -t;
  if (!std::isfinite(t) || std::abs(std::cos(t)) < kMinAngleFactor || std::abs(std::sin(t)) < kMinAngleFactor)
    return false;
  *theta = t;
  return true;
}

bool AllVerticesPaired(const CrMMeshObj& mesh) {
  for (const CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v))
    if (!v->mirrorPartner) return false;
  return true;
}

CrVec3 MirrorPlaneNormal(const CrMMeshObj& mesh, MirrorLevel* level) {
  CrVec3 sum = {0, 0, 0};
  int32_t count = 0;
  for (const CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v)) {
    const CrMVertex* p = v->mirrorPartner;
    if (!p || p == v) continue;
    CrVec3 d = CrVecSub(v->position, p->position);
    if (d.x < 0.0) d = CrVecScale(d, -1.0);
    sum = CrVecAdd(sum, d);
    ++count;
  }
  MirrorLevel found = count == 0 ? MirrorLevel::kNoPair : count < kManyPairs ? MirrorLevel::kFew : MirrorLevel::kMany;
  if (count == 0) sum = {1, 0, 0};
  if (level) *level = found;
  const double length2 = CrVecDot(sum, sum);
  // A sum that is not a number (a vertex far out of range) has no direction either.
  if (!(length2 > kNoDirection2) || !std::isfinite(length2)) return {0, 0, 1};
  return CrVecScale(sum, 1.0 / std::sqrt(length2));
}

void SymmetrizePairs(CrMMeshObj& mesh, const CrVec3& normal, const CrMirrorViewAngle& view) {
  double theta = 0.0;
  const double c = normal.x;
  const double s = -normal.y;
  // Reading along a normal without an x-y part would put every vertex at the origin.
  if (!MirrorViewTheta(view, &theta) || !std::isfinite(c) || !std::isfinite(s) || !(c * c + s * s > kNoDirection2)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const double k1 = 1.0 / (2.0 * std::cos(theta));
  const double k2 = 1.0 / (2.0 * std::sin(theta));
  mesh.BeginEdit();
  if (CrFailed()) return;
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v)) {
    CrMVertex* p = v->mirrorPartner;
    if (!p || v->id == mark) continue;
    p->id = mark;
    const double av = v->position.x * c - v->position.y * s;
    const double bv = v->position.x * s + v->position.y * c;
    const double ap = p->position.x * c - p->position.y * s;
    const double bp = p->position.x * s + p->position.y * c;
    // A vertex held on the plane is its own image, so its partner joins it there: were
    // only the held one put back on the plane, the pair would stop mirroring each other.
    const bool held = ((v->flags | p->flags) & CrMVertex::kOnMirrorPlane) != 0;
    const double x = held ? 0.0 : (av - ap) * k1;
    const double y = (bv + bp) / 2.0;
    const double z = (av + ap) * k2;
    if (!PlaceVertex(v, {x, y, z}) || !PlaceVertex(p, {-x, y, z})) return;
  }
  mesh.MarkShapeChanged();
}

void SymmetrizeAboutMirrorPlane(CrMMeshObj& mesh, const CrMirrorViewAngle& view) {
  SymmetrizePairs(mesh, MirrorPlaneNormal(mesh, nullptr), view);
}

bool MirrorPointOnLine(const CrMLine* line, const CrVec3& point, CrMLine** outLine, CrVec3* outPoint, double* outT) {
  *outLine = nullptr;
  if (!line) return false;
  CrMVertex* pa = line->endA->mirrorPartner;
  CrMVertex* pb = line->endB->mirrorPartner;
  if (!pa || !pb) return false;
  CrMLine* mirrored = pa->FindLineTo(pb);
  if (!mirrored) return false;
  if (mirrored == line && pa->mirrorPartner != pb) return false;
  double t = std::clamp(line->DistanceRatio(point), kMinRatio, kMaxRatio);
  // A point that is not a number stays one: the ratio goes to the middle instead.
  if (std::isnan(t)) t = 0.5;
  if (mirrored->endA != pa || mirrored == line) t = 1.0 - t;
  *outT = t;
  *outPoint = mirrored->PointAt(t);
  *outLine = mirrored;
  return true;
}

void ClearMirrorPartners(CrMMeshObj& mesh, bool alsoPartners) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v)) {
    CrMVertex* p = v->mirrorPartner;
    if (!p) continue;
    if (alsoPartners && p != v) {
      p->Backup();
      if (CrFailed()) return;
      p->mirrorPartner = nullptr;
    }
    v->Backup();
    if (CrFailed()) return;
    v->mirrorPartner = nullptr;
  }
}

void CutToMirrorHalf(CrMMeshObj& mesh) {
  // The lines joining a pair, checked before anything changes: a split that would be
  // refused half way would leave a half-cut mesh behind.
  CrMPtrArray<CrMLine> crossing;
  for (CrMLine* l = mesh.LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext())) {
    if (l->endA->mirrorPartner != l->endB || l->endA == l->endB) continue;
    const CrVec3 along = CrVecSub(l->endB->position, l->endA->position);
    const double length2 = CrVecDot(along, along);
    if (!(length2 > 0.0) || !std::isfinite(length2) || l->Work().faceLink || l->Work().attached) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (!crossing.AddOrFail(l)) return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v)) {
    if (!IsOwnPartner(v) || (v->flags & CrMVertex::kOnMirrorPlane)) continue;
    v->Backup();
    if (CrFailed()) return;
    v->flags |= CrMVertex::kOnMirrorPlane;
    v->SetPosition(v->position);
  }
  for (CrMLine* l : crossing) {
    CrMVertex* middle = nullptr;
    SplitLineAt(mesh, l, l->PointAt(0.5), &middle, nullptr);
    if (CrErrorSet()) return;
    if (!middle) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    middle->Backup();
    if (CrFailed()) return;
    middle->mirrorPartner = middle;
    middle->flags |= CrMVertex::kOnMirrorPlane;
    middle->SetPosition(middle->position);
  }
  // The +x half: lines leaving the plane toward x >= 0, and the faces beside them.
  CrMPtrArray<CrMLine> half;
  CrMPtrArray<CrMFace> faces;
  const int32_t mark = mesh.TakeFreshMark();
  auto onHalfSide = [](const CrMVertex* v) { return IsOwnPartner(v) || v->position.x >= 0.0; };
  for (CrMLine* l = mesh.LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext())) {
    if (IsOwnPartner(l->endA) && IsOwnPartner(l->endB)) continue;
    if (!onHalfSide(l->endA) || !onHalfSide(l->endB)) continue;
    if (!half.AddOrFail(l)) return;
    for (CrMFace* f : {l->faceAB, l->faceBA}) {
      if (!f || f->id == mark) continue;
      f->id = mark;
      if (!faces.AddOrFail(f)) return;
    }
  }
  ClearMirrorPartners(mesh, false);
  if (CrErrorSet()) return;
  if (!half.IsEmpty()) {
    DeleteElements(mesh, &faces, &half, nullptr);
    if (CrErrorSet()) return;
  }
  // The mesh is mirrored when a vertex is held on the plane, as the reader has it: a mesh
  // without partners was cut to its half with none on the plane.
  mesh.UpdateMirroredFlag();
  mesh.MarkShapeChanged();
}

void WalkMirroredEdgeLoops(CrMMeshObj& mesh, CrMVertex* a, CrMVertex* b) {
  if (!a || !b) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  // Every step pairs at least one vertex that had no partner, so the walk ends within the
  // number of vertices in existence.
  for (int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1; budget > 0; --budget) {
    const int32_t lines = a->CountLines();
    if (CrErrorSet() || lines == 0 || lines != b->CountLines() || CrErrorSet()) return;
    // The one far end without a partner; null when there are none or several.
    auto loneFarEnd = [](CrMVertex* v) -> CrMVertex* {
      CrMVertex* found = nullptr;
      int32_t count = 0;
      v->ForEachLine([&](CrMLine* e, CrMLine*) {
        CrMVertex* w = e->OtherEnd(v);
        if (!w->mirrorPartner) {
          found = w;
          ++count;
        }
        return count < 2;
      });
      return count == 1 ? found : nullptr;
    };
    CrMVertex* fa = loneFarEnd(a);
    if (CrErrorSet() || !fa) return;
    CrMVertex* fb = loneFarEnd(b);
    if (CrErrorSet() || !fb) return;
    if (fa->CountLines() != fb->CountLines() || CrErrorSet()) return;
    fa->SetMirrorPartner(fb);
    if (CrFailed()) return;
    a = fa;
    b = fb;
  }
}

// ---- automatic pairing ----

namespace {

constexpr const char* kSource = "MirrorPartners";
// A node's vertex was numbered beyond the graph, or a matched vertex of a linked working
// copy lost its link: states the graph building itself rules out.
constexpr int kReportVertexBeyondGraph = 433;
constexpr int kReportMissingLink = 509;

// Every partner is a vertex of this mesh (its own walk, not an id, decides).
bool PartnersInMesh(CrMMeshObj& mesh) {
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v)) v->id = mark;
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v))
    if (v->mirrorPartner && v->mirrorPartner->id != mark) return false;
  return true;
}

}  // namespace

bool BuildMatchGraph(CrMMeshObj& mesh, CrMMatchGraph& graph) {
  int32_t n = 0;
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v)) ++n;
  if (!graph.AllocateNodes(n)) {
    if (!CrFailed()) CrSetNoMemory();
    return false;
  }
  int32_t i = 0;
  for (CrMVertex* v = mesh.VertexList()->First(); v; v = NextVertex(v), ++i) {
    if (i >= n) CrInternalErrorAt(kSource, kReportVertexBeyondGraph);
    v->id = i;
    graph.NodeAt(i)->vertex = v;
  }
  // Marks drawn later stay above every vertex number; the stamp never goes down.
  if (mesh.GetRevision() < n + 1) mesh.SetRevision(n + 1);
  for (i = 0; i < n; ++i) {
    CrMMatchNode* node = graph.NodeAt(i);
    const CrMVertex* v = node->vertex;
    node->x = v->position.x;
    node->y = v->position.y;
    node->z = v->position.z;
    // Partners were checked to lie in the mesh: their ids are node numbers.
    if (v->mirrorPartner) node->fixedPartner = graph.NodeAt(v->mirrorPartner->id);
    bool added = true;
    const bool walked = v->ForEachLine([&](CrMLine* e, CrMLine*) {
      added = node->AddNeighbour(graph.NodeAt(e->OtherEnd(v)->id));
      return added;
    });
    if (!added && !CrFailed()) CrSetNoMemory();
    if (!walked || !added || CrErrorSet()) return false;
  }
  return true;
}

void ApplyPartMatch(CrMMeshObj& mesh, CrMMatchGraph& graph) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMMatchNode* node = graph.firstNode; node; node = node->next) {
    const CrMMatchNode* m = node->resultPartner;
    if (!m) continue;
    CrMVertex* v = node->vertex;
    CrMVertex* partner = m->vertex;
    if (v->mirrorPartner != partner) {
      v->SetMirrorPartner(partner);
      if (CrFailed()) return;
    }
    // A working copy carries the pair over to the vertices it was made from.
    CrMVertex* w = v->Work().scratchLink;
    CrMVertex* w2 = partner->Work().scratchLink;
    if (!w && !w2) continue;
    if (!w || !w2) CrInternalErrorAt(kSource, kReportMissingLink);
    if (w->mirrorPartner != w2) {
      w->SetMirrorPartner(w2);
      if (CrFailed()) return;
    }
  }
}

void AutoPairMirrorVertices(CrMMeshObj& mesh) {
  if (AllVerticesPaired(mesh)) return;
  if (!PartnersInMesh(mesh)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  MirrorLevel level = MirrorLevel::kNoPair;
  const CrVec3 normal = MirrorPlaneNormal(mesh, &level);
  CrMMatchGraph graph;
  if (!BuildMatchGraph(mesh, graph)) return;
  CrMPartMatcher matcher;
  matcher.Run(graph, level == MirrorLevel::kMany ? &normal : nullptr);
  if (CrErrorSet()) return;
  ApplyPartMatch(mesh, graph);
}

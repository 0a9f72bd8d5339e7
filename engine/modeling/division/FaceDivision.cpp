// Face division along drawn lines (see FaceDivision.h).
//
// The division works on a planar graph of its own, built from the face and its drawn
// lines without changing the mesh: the corners, the vertices on the sides, the drawn
// vertices and the crossings of the drawn lines are its nodes; the pieces of the sides
// between them, the pieces of the drawn lines between crossings and the joins between
// groups of drawn lines that touch nothing else are its edges. Every region is traced
// from the edges' order round each node by direction in the face's plane, not from the
// drawn lines' wings, so that lines drawn by any caller divide alike. Because the whole
// graph, the labels, the label spread and every region's triangles are worked out before
// the first change, a refusal leaves the mesh as it was.
#include "engine/modeling/division/FaceDivision.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/modeling/division/Collapse.h"
#include "engine/modeling/division/DegenerateCleanup.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// Planar places closer than this are one place: the drawn elements there coincide.
constexpr double kPlanarTolerance = 1e-9;
// Drawn segments closer than this in the face's plane touch (the crossing test's own
// tolerance).
constexpr double kTouchDistance = 1e-8;
// Directions round a node closer than this (radians) overlap.
constexpr double kAngleTolerance = 1e-9;
// Drawn lines on one face beyond this many, or crossings beyond this many, are refused:
// the crossing test looks at every pair of lines and the coincidence test at every pair
// of nodes.
constexpr int32_t kMaxDrawnLines = 1024;
constexpr int32_t kMaxCrossings = 4096;
// The squared cosine above which an ear is too flat for the strictest pass.
constexpr double kFlatEarCos2 = 0.933;

int32_t SwapSide(int32_t code) { return code == 1 ? 2 : code == 2 ? 1 : code; }

// Walks the vertices lying on line in list order; bounded by the vertices in existence.
template <class Visit>
bool ForEachOnLine(const CrMLine* line, Visit&& visit) {
  CrMVertex* v = line->Work().attached;
  for (int64_t budget = int64_t{CrMVertex::ExistingCount()} + 1; v; --budget) {
    if (budget <= 0) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    CrMVertex* following = v->Work().nextOnLine;
    if (!visit(v)) return true;
    v = following;
  }
  return true;
}

// The live lines drawn on face, in link order.
bool CollectDrawnLines(const CrMFace* face, std::vector<CrMLine*>* out) {
  if (!face->Work().linkList) return true;
  int64_t budget = int64_t{CrMLine::ExistingCount()} + 1;
  for (CrMFaceLink* link = face->Work().linkList->First(); link; link = CrMFaceLinkList::Next(link)) {
    if (--budget < 0) {
      CrSetError(kCrErrDamaged);
      return false;
    }
    CrMLine* line = link->line;
    if (line && line->Work().faceLink == link && CrIsLiveElement(line)) out->push_back(line);
  }
  return true;
}

struct PlanarPoint {
  double u, v;
};

// ---- ear clipping over planar points ----

// Corner i of the ring turns clockwise, or its two neighbours are one node.
bool ReflexAt(int32_t i, const std::vector<PlanarPoint>& p, const std::vector<int32_t>& id) {
  const int32_t n = static_cast<int32_t>(p.size());
  const int32_t prev = (i + n - 1) % n;
  const int32_t next = (i + 1) % n;
  if (id[prev] == id[next]) return true;
  const double cross = (p[next].u - p[i].u) * (p[prev].v - p[i].v) - (p[next].v - p[i].v) * (p[prev].u - p[i].u);
  return cross < 0.0;
}

double Cos2At(const PlanarPoint& a, const PlanarPoint& o, const PlanarPoint& c) {
  const CrVec3 pa = {a.u, a.v, 0.0};
  const CrVec3 po = {o.u, o.v, 0.0};
  const CrVec3 pc = {c.u, c.v, 0.0};
  return CrCos2AngleAt(&pa, &po, &pc);
}

double Area2(const PlanarPoint& a, const PlanarPoint& b, const PlanarPoint& c) {
  return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

// The ring (points and node identities, counter-clockwise) cut into triangles of original
// ring indices. False when no ear can be cut.
bool EarClip(std::vector<PlanarPoint> p, std::vector<int32_t> id, std::vector<std::array<int32_t, 3>>* triangles) {
  std::vector<int32_t> index(p.size());
  std::iota(index.begin(), index.end(), 0);
  std::vector<int32_t> notches;
  for (int32_t i = 0; i < static_cast<int32_t>(p.size()); ++i)
    if (ReflexAt(i, p, id)) notches.push_back(i);
  if (static_cast<int32_t>(p.size()) < static_cast<int32_t>(notches.size()) + 3) return false;

  auto eraseAt = [&](int32_t k) {
    p.erase(p.begin() + k);
    id.erase(id.begin() + k);
    index.erase(index.begin() + k);
    for (int32_t& c : notches)
      if (c > k) --c;
  };
  auto isNotch = [&](int32_t i) { return std::find(notches.begin(), notches.end(), i) != notches.end(); };

  int32_t level = 2;
  for (int64_t budget = int64_t{4} * static_cast<int64_t>(p.size()) * (static_cast<int64_t>(p.size()) + 3);
       !notches.empty(); --budget) {
    const int32_t n = static_cast<int32_t>(p.size());
    if (budget <= 0 || n < static_cast<int32_t>(notches.size()) + 3) return false;
    bool cut = false;
    for (size_t k = 0; k < notches.size() && !cut; ++k) {
      const int32_t c = notches[k];
      for (int side = 0; side < 2 && !cut; ++side) {
        // The ear ending at the notch, then the one starting there.
        const int32_t first = side == 0 ? (c + n - 2) % n : c;
        const int32_t middle = side == 0 ? (c + n - 1) % n : (c + 1) % n;
        const int32_t last = side == 0 ? c : (c + 2) % n;
        if (isNotch(middle) || id[first] == id[last]) continue;
        if (level == 2 && Cos2At(p[first], p[middle], p[last]) > kFlatEarCos2) continue;
        const double x[3] = {p[middle].u, p[first].u, p[last].u};
        const double y[3] = {p[middle].v, p[first].v, p[last].v};
        bool holds = false;
        for (int32_t other : notches) {
          if (id[other] == id[first] || id[other] == id[middle] || id[other] == id[last]) continue;
          double s = 0.0;
          double t = 0.0;
          PlanarParamsOfPoint(x, y, p[other].u, p[other].v, &s, &t);
          if (s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0) {
            holds = true;
            break;
          }
        }
        if (holds) continue;
        triangles->push_back({index[first], index[middle], index[last]});
        const int32_t a = id[first];
        const int32_t b = id[last];
        eraseAt(middle);
        // The ear's two ends may have stopped turning against the ring.
        const int32_t m = static_cast<int32_t>(p.size());
        for (int32_t i = 0; i < m; ++i) {
          if ((id[i] != a && id[i] != b) || !isNotch(i)) continue;
          if (!ReflexAt(i, p, id)) notches.erase(std::find(notches.begin(), notches.end(), i));
        }
        cut = true;
      }
    }
    if (cut) {
      level = 2;
    } else {
      if (level == 0) return false;
      --level;
    }
  }
  // No corner turns against the ring: a fan, from the first corner whose fan has no flat
  // triangle when one has none (a straight run of side vertices would otherwise give
  // triangles without area), else from corner 0.
  const int32_t n = static_cast<int32_t>(p.size());
  int32_t from = 0;
  for (int32_t start = 0; start < n; ++start) {
    bool flat = false;
    for (int32_t i = 1; i + 1 < n && !flat; ++i)
      flat = Area2(p[start], p[(start + i) % n], p[(start + i + 1) % n]) <= 0.0;
    if (!flat) {
      from = start;
      break;
    }
  }
  for (int32_t i = 1; i + 1 < n; ++i)
    triangles->push_back({index[from], index[(from + i) % n], index[(from + i + 1) % n]});
  return true;
}

// ---- the planar graph of one face ----

enum class NodeKind { kCorner, kSide, kInterior, kCrossing };

struct Node {
  CrMVertex* vertex;  // null for a crossing not yet made
  NodeKind kind;
  double u, v;
  CrVec3 position;
  int32_t side;  // the side a side node lies on
  double along;  // its place on that side, 0 at the side's first corner
  CrMVertex* copy = nullptr;
};

struct Edge {
  int32_t a, b;
  CrMLine* line;     // the drawn line the edge is a piece of, else null
  bool forward;      // a lies toward the line's end A
  int32_t sideLine;  // the face side a boundary edge lies on, else -1
};

struct Region {
  std::vector<int32_t> ring;    // nodes, counter-clockwise
  std::vector<int32_t> halves;  // the half-edge leaving each ring node
  int32_t label = 0;
  std::vector<int32_t> sides;  // face sides the region runs along
  bool keep = false;
  std::vector<std::array<int32_t, 3>> triangles;  // ring indices
};

class DivisionGraph {
 public:
  // Builds the graph; false with the declined notice (bad input) or a failure recorded.
  bool Build(CrMFace* face) {
    face_ = face;
    face->GetVertices(corners_);
    face->GetLines(sides_);
    const PlanarPoint frame[3] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < k; ++j)
        if (corners_[j] == corners_[k] || sides_[j] == sides_[k]) return Decline();
      AddNode({corners_[k], NodeKind::kCorner, frame[k].u, frame[k].v, corners_[k]->position, -1, 0.0});
    }
    for (int k = 0; k < 3; ++k) {
      const CrMLine* s = sides_[k];
      const bool fromA = s->endA == corners_[k];
      bool ok = true;
      if (!ForEachOnLine(s, [&](CrMVertex* w) {
            if (!CrIsLiveElement(w)) return true;
            const double along = fromA ? w->Work().lineT : 1.0 - w->Work().lineT;
            if (!(along > kPlanarTolerance && along < 1.0 - kPlanarTolerance) || nodeOf_.count(w)) {
              ok = false;
              return false;
            }
            const PlanarPoint& p = frame[k];
            const PlanarPoint& q = frame[(k + 1) % 3];
            AddNode({w, NodeKind::kSide, p.u + along * (q.u - p.u), p.v + along * (q.v - p.v), w->position, k, along});
            return true;
          }))
        return false;
      if (!ok) return Decline();
    }
    if (!CollectDrawnLines(face, &lines_)) return false;
    if (lines_.empty() || static_cast<int32_t>(lines_.size()) > kMaxDrawnLines) return Decline();
    for (CrMLine* line : lines_) {
      if (line->HasFace() || line->GetSideCode() < 0 || line->GetSideCode() > 2) return Decline();
      int32_t ends[2];
      for (int e = 0; e < 2; ++e) {
        CrMVertex* end = e == 0 ? line->endA : line->endB;
        ends[e] = NodeForDrawnEnd(end);
        if (ends[e] < 0 || end->mirrorPartner) return CrFailed() ? false : Decline();
      }
      // A drawn line along a side, or one whose ends coincide, divides nothing.
      if (nodes_[ends[0]].kind == NodeKind::kSide && nodes_[ends[1]].kind == NodeKind::kSide &&
          nodes_[ends[0]].side == nodes_[ends[1]].side)
        return Decline();
      drawn_.push_back({ends[0], ends[1], line, true, -1});
    }
    if (!NoCoincidentNodes(0)) return Decline();
    const int32_t before = static_cast<int32_t>(nodes_.size());
    if (!SplitAtCrossings()) return Decline();
    if (!NoCoincidentNodes(before)) return Decline();
    AddBoundary();
    if (!JoinGroups()) return Decline();
    if (!OrderRound()) return Decline();
    TraceRegions();
    return !CrFailed();
  }

  CrMFace* face() const { return face_; }
  CrMVertex* corner(int k) const { return corners_[k]; }
  CrMLine* side(int k) const { return sides_[k]; }
  std::vector<Node>& nodes() { return nodes_; }
  const std::vector<Edge>& edges() const { return edges_; }
  std::vector<Region>& regions() { return regions_; }
  const std::vector<CrMLine*>& lines() const { return lines_; }
  int32_t crossingCount() const { return crossings_; }
  // The region left of the half-edge along line from its end A (fromA) or from end B.
  int32_t RegionBeside(const CrMLine* line, bool fromA) const {
    for (size_t e = 0; e < edges_.size(); ++e)
      if (edges_[e].line == line) {
        const bool along = edges_[e].forward == fromA;
        return regionOf_[2 * e + (along ? 0 : 1)];
      }
    return -1;
  }
  // The node's counter-clockwise place in the face's plane, for the ear clipping.
  PlanarPoint PointOf(int32_t node) const { return {nodes_[node].u, nodes_[node].v}; }

 private:
  bool Decline() {
    if (!CrFailed()) CrSetNotice(kCrNoticeDeclined);
    return false;
  }

  int32_t AddNode(const Node& node) {
    nodes_.push_back(node);
    const int32_t i = static_cast<int32_t>(nodes_.size()) - 1;
    if (node.vertex) nodeOf_[node.vertex] = i;
    return i;
  }

  // The node of a drawn line's end: a vertex on a side, or a vertex inside the face whose
  // lines are all drawn lines of this face. -1 for anything else.
  int32_t NodeForDrawnEnd(CrMVertex* v) {
    auto found = nodeOf_.find(v);
    if (found != nodeOf_.end()) return nodes_[found->second].kind == NodeKind::kCorner ? -1 : found->second;
    // A drawn vertex goes when its lines go: one held as a mirror partner would take its
    // partner with it.
    if (!CrIsLiveElement(v) || v->Work().lineOn || v->mirrorPartner) return -1;
    bool drawnOnly = true;
    if (!v->ForEachLine([&](CrMLine* e, CrMLine*) {
          drawnOnly =
              !e->HasFace() && e->Work().faceLink && e->Work().faceLink->face == face_ && e->Work().faceLink->line == e;
          return drawnOnly;
        }))
      return -1;
    if (!drawnOnly) return -1;
    const double u = v->Work().planarU;
    const double w = v->Work().planarV;
    if (!(u > kPlanarTolerance && w > kPlanarTolerance && u + w < 1.0 - kPlanarTolerance)) return -1;
    return AddNode({v, NodeKind::kInterior, u, w, v->position, -1, 0.0});
  }

  bool NoCoincidentNodes(int32_t from) {
    const int32_t n = static_cast<int32_t>(nodes_.size());
    for (int32_t i = std::max(from, 1); i < n; ++i)
      for (int32_t j = 0; j < i; ++j) {
        const double du = nodes_[i].u - nodes_[j].u;
        const double dv = nodes_[i].v - nodes_[j].v;
        if (du * du + dv * dv < kPlanarTolerance * kPlanarTolerance) return false;
      }
    return true;
  }

  // Segments of two edges against each other: 1 crossing (t on the first), 0 apart, -1
  // touching or overlapping.
  int32_t Cross(int32_t a0, int32_t a1, int32_t b0, int32_t b1, double* t) {
    const Node& p = nodes_[a0];
    const Node& q = nodes_[a1];
    const Node& r = nodes_[b0];
    const Node& s = nodes_[b1];
    const bool hit = CrSegmentIntersect2D(p.u, p.v, q.u, q.v, r.u, r.v, s.u, s.v, CrTouching::kDegenerate, t);
    if (CrErrorState() == kCrStateNotice) {
      CrClearError();
      // The test names an end lying on the other segment's line a touch even where that
      // point is beyond the other segment's ends, as happens all over a box whose curves
      // run along its axes: only segments that come within the touching distance touch.
      return Gap(p, q, r, s) < kTouchDistance ? -1 : 0;
    }
    return hit ? 1 : 0;
  }

  static double PointSegmentGap(const Node& x, const Node& a, const Node& b) {
    const double du = b.u - a.u;
    const double dv = b.v - a.v;
    const double len2 = du * du + dv * dv;
    const double k = len2 > 0.0 ? std::clamp(((x.u - a.u) * du + (x.v - a.v) * dv) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(x.u - (a.u + k * du), x.v - (a.v + k * dv));
  }
  // The least planar distance between the segments pq and rs, which do not cross.
  static double Gap(const Node& p, const Node& q, const Node& r, const Node& s) {
    return std::min(std::min(PointSegmentGap(p, r, s), PointSegmentGap(q, r, s)),
                    std::min(PointSegmentGap(r, p, q), PointSegmentGap(s, p, q)));
  }

  // Every crossing of two drawn lines becomes a node and both lines are cut there into
  // edges. False when two drawn lines touch or overlap.
  bool SplitAtCrossings() {
    const int32_t n = static_cast<int32_t>(drawn_.size());
    std::vector<std::vector<std::pair<double, int32_t>>> cuts(n);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = i + 1; j < n; ++j) {
        const Edge& e = drawn_[i];
        const Edge& f = drawn_[j];
        if (e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b) continue;
        double t = 0.0;
        const int32_t hit = Cross(e.a, e.b, f.a, f.b, &t);
        if (hit < 0) return false;
        if (hit == 0) continue;
        if (crossings_ >= kMaxCrossings) return false;
        double t2 = 0.0;
        if (Cross(f.a, f.b, e.a, e.b, &t2) != 1) return false;
        const Node& p = nodes_[e.a];
        const Node& q = nodes_[e.b];
        const CrVec3 at = CrVecAdd(p.position, CrVecScale(CrVecSub(q.position, p.position), t));
        const int32_t x =
            AddNode({nullptr, NodeKind::kCrossing, p.u + t * (q.u - p.u), p.v + t * (q.v - p.v), at, -1, 0.0});
        cuts[i].push_back({t, x});
        cuts[j].push_back({t2, x});
        ++crossings_;
      }
    for (int32_t i = 0; i < n; ++i) {
      std::sort(cuts[i].begin(), cuts[i].end());
      int32_t from = drawn_[i].a;
      for (const auto& cut : cuts[i]) {
        edges_.push_back({from, cut.second, drawn_[i].line, true, -1});
        from = cut.second;
      }
      edges_.push_back({from, drawn_[i].b, drawn_[i].line, true, -1});
    }
    return true;
  }

  // The sides as chains of edges through the vertices lying on them.
  void AddBoundary() {
    for (int k = 0; k < 3; ++k) {
      std::vector<std::pair<double, int32_t>> on;
      for (int32_t i = 0; i < static_cast<int32_t>(nodes_.size()); ++i)
        if (nodes_[i].kind == NodeKind::kSide && nodes_[i].side == k) on.push_back({nodes_[i].along, i});
      std::sort(on.begin(), on.end());
      int32_t from = k;
      for (const auto& w : on) {
        edges_.push_back({from, w.second, nullptr, true, k});
        from = w.second;
      }
      edges_.push_back({from, (k + 1) % 3, nullptr, true, k});
    }
  }

  int32_t Root(std::vector<int32_t>& parent, int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }

  // Each group of drawn lines that touches neither the sides nor an earlier group is
  // joined to what comes before it by an edge between the nearest pair of nodes. False
  // when such a join would cross an edge.
  bool JoinGroups() {
    const int32_t n = static_cast<int32_t>(nodes_.size());
    std::vector<int32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    for (const Edge& e : edges_) parent[Root(parent, e.a)] = Root(parent, e.b);
    const size_t plain = edges_.size();
    for (int32_t i = 0; i < n; ++i) {
      if (Root(parent, i) == Root(parent, 0)) continue;
      const int32_t group = Root(parent, i);
      double best = -1.0;
      int32_t from = -1;
      int32_t to = -1;
      for (int32_t a = 0; a < n; ++a) {
        if (Root(parent, a) != group) continue;
        for (int32_t b = 0; b < n; ++b) {
          if (Root(parent, b) != Root(parent, 0)) continue;
          const CrVec3 d = CrVecSub(nodes_[a].position, nodes_[b].position);
          const double dist = d.x * d.x + d.y * d.y + d.z * d.z;
          if (best < 0.0 || dist < best) {
            best = dist;
            from = a;
            to = b;
          }
        }
      }
      edges_.push_back({to, from, nullptr, true, -1});
      parent[group] = Root(parent, 0);
    }
    for (size_t j = plain; j < edges_.size(); ++j)
      for (size_t e = 0; e < edges_.size(); ++e) {
        if (e == j) continue;
        const Edge& x = edges_[j];
        const Edge& y = edges_[e];
        if (x.a == y.a || x.a == y.b || x.b == y.a || x.b == y.b) continue;
        double t = 0.0;
        if (Cross(x.a, x.b, y.a, y.b, &t) != 0) return false;
      }
    return true;
  }

  int32_t Origin(int32_t h) const { return h % 2 == 0 ? edges_[h / 2].a : edges_[h / 2].b; }
  int32_t Target(int32_t h) const { return Origin(h ^ 1); }

  // The half-edges leaving each node, sorted counter-clockwise by direction; each
  // half-edge's successor in its region is the one just clockwise of its twin at its
  // target. False when two directions round a node overlap.
  bool OrderRound() {
    const int32_t n = static_cast<int32_t>(nodes_.size());
    const int32_t halves = 2 * static_cast<int32_t>(edges_.size());
    std::vector<std::vector<std::pair<double, int32_t>>> round(n);
    for (int32_t h = 0; h < halves; ++h) {
      const Node& o = nodes_[Origin(h)];
      const Node& t = nodes_[Target(h)];
      round[Origin(h)].push_back({std::atan2(t.v - o.v, t.u - o.u), h});
    }
    next_.assign(halves, -1);
    std::vector<int32_t> place(halves, 0);
    for (int32_t i = 0; i < n; ++i) {
      auto& r = round[i];
      std::sort(r.begin(), r.end());
      for (size_t k = 0; k < r.size(); ++k) {
        place[r[k].second] = static_cast<int32_t>(k);
        const double gap = k + 1 < r.size() ? r[k + 1].first - r[k].first : r[0].first + 2.0 * M_PI - r[k].first;
        if (r.size() > 1 && gap < kAngleTolerance) return false;
      }
    }
    for (int32_t h = 0; h < halves; ++h) {
      const auto& r = round[Target(h)];
      const int32_t m = static_cast<int32_t>(r.size());
      next_[h] = r[(place[h ^ 1] + m - 1) % m].second;
    }
    return true;
  }

  int32_t LabelOf(int32_t h) const {
    const Edge& e = edges_[h / 2];
    if (!e.line) return 0;
    const bool along = e.forward == (h % 2 == 0);
    return along ? e.line->GetSideCode() : SwapSide(e.line->GetSideCode());
  }

  // Region 0 lies outside the face; the others are traced in half-edge order.
  void TraceRegions() {
    const int32_t halves = 2 * static_cast<int32_t>(edges_.size());
    regionOf_.assign(halves, -1);
    // The first edge along side 0 runs from corner 0 with the face on its left.
    int32_t outside = -1;
    for (size_t e = 0; e < edges_.size(); ++e)
      if (edges_[e].sideLine == 0 && edges_[e].a == 0) outside = 2 * static_cast<int32_t>(e) + 1;
    std::vector<int32_t> starts = {outside};
    for (int32_t h = 0; h < halves; ++h) starts.push_back(h);
    for (int32_t start : starts) {
      if (regionOf_[start] >= 0) continue;
      Region r;
      const int32_t number = static_cast<int32_t>(regions_.size());
      int32_t h = start;
      for (int32_t budget = halves + 1; budget > 0; --budget) {
        regionOf_[h] = number;
        r.ring.push_back(Origin(h));
        r.halves.push_back(h);
        r.label |= LabelOf(h);
        const Edge& e = edges_[h / 2];
        if (e.sideLine >= 0 && h % 2 == 0 && std::find(r.sides.begin(), r.sides.end(), e.sideLine) == r.sides.end())
          r.sides.push_back(e.sideLine);
        h = next_[h];
        if (h == start) break;
        if (regionOf_[h] >= 0) CrInternalErrorAt("CrMMeshObjDv", 602);
      }
      regions_.push_back(std::move(r));
    }
  }

  CrMFace* face_ = nullptr;
  CrMVertex* corners_[3] = {};
  CrMLine* sides_[3] = {};
  std::vector<Node> nodes_;
  std::unordered_map<const CrMVertex*, int32_t> nodeOf_;
  std::vector<CrMLine*> lines_;
  std::vector<Edge> drawn_;
  std::vector<Edge> edges_;
  std::vector<int32_t> next_;
  std::vector<int32_t> regionOf_;
  std::vector<Region> regions_;
  int32_t crossings_ = 0;
};

bool HasDrawnLines(const CrMFace* face) { return face->Work().linkList && face->Work().linkList->First(); }

// The label spread of PropagateFaceLabel over faces read and written through labels
// (get, set), so that the division can try it out before it changes anything. The face
// given gets the label first, then every face beyond a side of a labelled face, except
// faces carrying drawn lines. False with kCrErrTopology recorded on a conflict.
template <class Get, class Set>
bool SpreadLabel(CrMFace* start, DivisorMode mode, int32_t label, Get&& get, Set&& set) {
  if (label == 0 || !CrIsLiveElement(start) || HasDrawnLines(start)) return true;
  std::vector<CrMFace*> stack = {start};
  while (!stack.empty()) {
    CrMFace* g = stack.back();
    stack.pop_back();
    // A face whose label holds the given one already is where the spread ends: compared
    // for equality instead, a merged label 3 would never equal the label given and the
    // spread would go round a closed mesh for ever.
    const int32_t old = get(g);
    const int32_t merged = old | label;
    if (merged == old) continue;
    if (merged == 3 && mode != DivisorMode::kOwnVertices) {
      CrSetError(kCrErrTopology);
      return false;
    }
    if (!set(g, merged, label)) return false;
    CrMLine* sides[3];
    g->GetLines(sides);
    for (CrMLine* s : sides) {
      CrMFace* beyond = s->faceAB == g ? s->faceBA : s->faceAB;
      if (beyond && beyond != g && CrIsLiveElement(beyond) && !HasDrawnLines(beyond) &&
          (get(beyond) | label) != get(beyond))
        stack.push_back(beyond);
    }
  }
  return true;
}

void AddTracked(CrMMeshObj& mesh, CrMFace* face) {
  CrMPtrArray<CrMFace>* tracked = mesh.TrackedFaces();
  if (!tracked || tracked->Contains(face)) return;
  tracked->AddOrFail(face);
}

bool SpreadIntoMesh(CrMMeshObj& mesh, CrMFace* start, DivisorMode mode, int32_t label,
                    FaceLabelUndo labels = FaceLabelUndo::kBackedUp) {
  return SpreadLabel(
      start, mode, label, [](CrMFace* g) { return static_cast<int32_t>(g->workValue16); },
      [&](CrMFace* g, int32_t merged, int32_t given) {
        if (labels == FaceLabelUndo::kBackedUp) g->BackUp();
        if (CrFailed()) return false;
        g->workValue16 = static_cast<int16_t>(merged);
        if (given == 1) AddTracked(mesh, g);
        return !CrFailed();
      });
}

bool Keeps(DivisorMode mode, int32_t label) {
  // The own-vertex mode keeps the surface whole: every region stays, whatever its label.
  if (mode == DivisorMode::kKeepAll || mode == DivisorMode::kKeepAllQuiet || mode == DivisorMode::kOwnVertices)
    return true;
  return (label == 1 && mode != DivisorMode::kKeepSide2) || (label == 2 && mode != DivisorMode::kKeepSide1);
}

bool Spreads(DivisorMode mode, int32_t label) {
  if (mode == DivisorMode::kKeepAllQuiet) return false;
  return mode != DivisorMode::kKeepAll || label == 1;
}

// The faces beyond the sides a region runs along.
std::vector<CrMFace*> FacesBeyond(DivisionGraph& graph, const Region& r) {
  std::vector<CrMFace*> out;
  for (int32_t k : r.sides) {
    CrMLine* s = graph.side(k);
    CrMFace* beyond = s->faceAB == graph.face() ? s->faceBA : s->faceAB;
    if (beyond && beyond != graph.face()) out.push_back(beyond);
  }
  return out;
}

// The labels a trial of the spread gives, held in the faces' id words (visit marks, which
// ids are free for): a fresh run of four marks, one per label, so that a trial that spreads
// over a whole part needs no table of its own.
class TrialLabels {
 public:
  explicit TrialLabels(CrMMeshObj& mesh) {
    mesh.TouchRevision();
    base_ = mesh.GetRevision();
    for (int i = 0; i < 4; ++i) mesh.TouchRevision();
  }
  int32_t Get(const CrMFace* g) const {
    const int64_t label = int64_t{g->id} - base_;
    return label >= 0 && label <= 3 ? static_cast<int32_t>(label) : static_cast<int32_t>(g->workValue16);
  }
  void Set(CrMFace* g, int32_t label) const { g->id = base_ + label; }

 private:
  int32_t base_ = 0;
};

// Works the division out without changing the mesh: the regions' labels and which are
// kept, their triangles, and a trial of the label spread. False with the refusal recorded.
bool PlanDivision(CrMMeshObj& mesh, DivisionGraph& graph, CrMFace* face, DivisorMode mode) {
  if (!graph.Build(face)) return false;
  const TrialLabels trial(mesh);
  auto get = [&](CrMFace* g) { return trial.Get(g); };
  auto set = [&](CrMFace* g, int32_t merged, int32_t) {
    trial.Set(g, merged);
    return true;
  };
  std::vector<Region>& regions = graph.regions();
  for (size_t i = 1; i < regions.size(); ++i) {
    Region& r = regions[i];
    if (r.label == 3 &&
        (mode == DivisorMode::kKeepSide2 || mode == DivisorMode::kKeepSide1 || mode == DivisorMode::kKeepAll)) {
      CrSetError(kCrNoticeDegenerate2D);
      return false;
    }
    if (Spreads(mode, r.label))
      for (CrMFace* g : FacesBeyond(graph, r))
        if (!SpreadLabel(g, mode, r.label, get, set)) return false;
    r.keep = Keeps(mode, r.label);
    if (!r.keep) continue;
    std::vector<PlanarPoint> points;
    for (int32_t node : r.ring) points.push_back(graph.PointOf(node));
    if (!EarClip(points, r.ring, &r.triangles)) {
      CrSetError(kCrErrTopology);
      return false;
    }
  }
  return true;
}

// The own-vertex mode leaves a face beyond a side standing on the whole side while the
// divided face's pieces stand on the side's vertices: only a face that carries drawn lines
// of its own, and so is divided in turn onto the same vertices, may stay there. False, with
// the declined notice, when a side carrying vertices has a face beyond without drawn lines
// (it would keep a vertex lying on its side for good).
bool SidesReadyForOwnVertices(DivisionGraph& graph) {
  for (int k = 0; k < 3; ++k) {
    CrMLine* s = graph.side(k);
    if (!s->Work().attached) continue;
    CrMFace* beyond = s->faceAB == graph.face() ? s->faceBA : s->faceAB;
    if (beyond && beyond != graph.face() && !HasDrawnLines(beyond)) {
      CrSetNotice(kCrNoticeDeclined);
      return false;
    }
  }
  return true;
}

// The planned triangles (node triples) in an order in which each new face finds its place
// round its corners from faces made before it: where a corner has faces already, the new
// one shares a side at that corner with one of them, so that only the first face at a
// vertex looks for an open wedge (by direction, which a line of the face beyond that still
// stands at a side vertex can mislead). Triangles that cannot be placed so come after, the
// first that shares any side, then any.
std::vector<size_t> ShellingOrder(const std::vector<std::array<int32_t, 3>>& triangles) {
  auto key = [](int32_t a, int32_t b) {
    const uint32_t lo = static_cast<uint32_t>(std::min(a, b));
    const uint32_t hi = static_cast<uint32_t>(std::max(a, b));
    return (uint64_t{lo} << 32) | hi;
  };
  std::unordered_map<uint64_t, bool> madeSide;
  std::unordered_map<int32_t, int32_t> madeAt;
  std::vector<size_t> order;
  std::vector<bool> taken(triangles.size(), false);
  auto score = [&](const std::array<int32_t, 3>& t) {
    bool adjacent = false;
    bool placed = true;
    for (int k = 0; k < 3; ++k) {
      const bool after = madeSide.count(key(t[k], t[(k + 1) % 3])) > 0;
      const bool before = madeSide.count(key(t[(k + 2) % 3], t[k])) > 0;
      adjacent = adjacent || after;
      auto at = madeAt.find(t[k]);
      if (at != madeAt.end() && at->second > 0 && !after && !before) placed = false;
    }
    return adjacent ? (placed ? 2 : 1) : 0;
  };
  while (order.size() < triangles.size()) {
    size_t pick = triangles.size();
    int best = -1;
    for (size_t i = 0; i < triangles.size() && best < 2; ++i) {
      if (taken[i]) continue;
      const int sc = score(triangles[i]);
      if (sc > best) {
        best = sc;
        pick = i;
      }
    }
    taken[pick] = true;
    order.push_back(pick);
    const auto& t = triangles[pick];
    for (int k = 0; k < 3; ++k) {
      madeSide[key(t[k], t[(k + 1) % 3])] = true;
      ++madeAt[t[k]];
    }
  }
  return order;
}

// Backs up what a division changes: the face with its sides and corners, the drawn lines
// with every vertex and line round their ends, and the vertices on the sides.
bool TouchDivision(CrMMeshObj& mesh, DivisionGraph& graph) {
  TouchFace(mesh, graph.face());
  if (CrFailed()) return false;
  for (CrMLine* line : graph.lines()) {
    line->BackUp();
    for (CrMVertex* end : {line->endA, line->endB}) {
      end->Backup();
      end->ForEachLine([&](CrMLine* e, CrMLine*) {
        e->BackUp();
        return !CrFailed();
      });
      if (CrFailed()) return false;
    }
  }
  for (const Node& n : graph.nodes())
    if (n.vertex) n.vertex->Backup();
  return !CrFailed();
}

// The flags a face side or a drawn line hands to the new line along it: not the
// division's own marks, selection or quad diagonals, which belong to the line's old place.
uint32_t HandedFlags(uint32_t flags) {
  return flags & ~(kDrawnLineFlag | kDivisionLineFlag | CrMLine::kQuadDiagonal | CrMLine::kSelected |
                   CrMLine::kTransient | CrMLine::kBand);
}

}  // namespace

bool DivisorModeFromInt(int32_t value, DivisorMode* mode) {
  if (value < 0 || value > 5) return false;
  *mode = static_cast<DivisorMode>(value);
  return true;
}

// ---- the drawn-line data ----

void MarkSideVertex(CrMVertex* v) {
  v->Backup();
  if (!CrFailed()) v->flags |= kSideVertexFlag;
}

void ClearSideVertex(CrMVertex* v) {
  v->Backup();
  if (!CrFailed()) v->flags &= ~kSideVertexFlag;
}

void SetDrawnLineFlag(CrMLine* line) {
  line->BackUp();
  if (!CrFailed()) line->flags |= kDrawnLineFlag;
}

void SetDrawnLineSide(CrMLine* line, int32_t side) {
  if (side < 0 || side > 2) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  line->BackUp();
  if (!CrFailed()) line->SetSideCode(side);
}

void AttachDrawnLine(CrMMeshObj& mesh, CrMFace* face, CrMLine* line) {
  if (!CrIsLiveElement(face) || !CrIsLiveElement(line) || !mesh.OwnsElement(nullptr, nullptr, face) ||
      !mesh.OwnsElement(nullptr, line, nullptr) || line->HasFace() || line->Work().faceLink) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  face->BackUp();
  line->BackUp();
  if (CrFailed()) return;
  face->AttachLine(line, nullptr);
}

// ---- tracking ----

void EndFaceTracking(CrMMeshObj& mesh) { mesh.SetTrackedFaces(nullptr); }

void ClearLineFlag8(CrMMeshObj& mesh) {
  for (CrMLine* line : *mesh.LineList()) {
    if (!(line->flags & kDivisionLineFlag)) continue;
    line->BackUp();
    if (CrFailed()) return;
    line->flags &= ~kDivisionLineFlag;
  }
}

void PrepareDivision(CrMMeshObj& mesh) {
  EndFaceTracking(mesh);
  ClearLineFlag8(mesh);
  if (CrFailed()) return;
  for (CrMLine* line : *mesh.LineList()) {
    if (!(line->flags & kDrawnLineFlag)) continue;
    line->BackUp();
    if (CrFailed()) return;
    line->flags &= ~kDrawnLineFlag;
  }
}

void BeginFaceTracking(CrMMeshObj& mesh) {
  PrepareDivision(mesh);
  if (CrFailed()) return;
  std::unique_ptr<CrMPtrArray<CrMFace>> list(new (std::nothrow) CrMPtrArray<CrMFace>);
  if (!list || !list->Reserve(5)) {
    CrSetNoMemory();
    return;
  }
  mesh.SetTrackedFaces(std::move(list));
}

void CollectFlag8Lines(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* out) {
  for (CrMLine* line : *mesh.LineList())
    if ((line->flags & kDivisionLineFlag) && !out->AddOrFail(line)) return;
}

// ---- the planar frame and the copies ----

int32_t SetFacePlanarFrame(CrMMeshObj& mesh, CrMFace* face, bool reset) {
  (void)mesh;
  CrMVertex* corners[3];
  CrMLine* sides[3];
  face->GetVertices(corners);
  face->GetLines(sides);
  if (reset) {
    const double frame[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
    for (int k = 0; k < 3; ++k) {
      corners[k]->Backup();
      if (CrFailed()) return 0;
      corners[k]->EditWork().planarU = frame[k][0];
      corners[k]->EditWork().planarV = frame[k][1];
      corners[k]->ClearScratchLink();
    }
  }
  int32_t count = 0;
  for (CrMLine* s : sides) {
    const bool hidden = (s->flags & CrMLine::kQuadDiagonal) != 0;
    const bool mirror = (s->endA->flags & CrMVertex::kOnMirrorPlane) && (s->endB->flags & CrMVertex::kOnMirrorPlane);
    const bool both20 = (s->endA->flags & 0x20) && (s->endB->flags & 0x20);
    if (!hidden) {
      s->BackUp();
      if (CrFailed()) return count;
      s->flags |= kSideVertexFlag;
    }
    ForEachOnLine(s, [&](CrMVertex* w) {
      w->Backup();
      if (CrFailed()) return false;
      w->PlanarCoordsFromLine(sides[0], sides[1], sides[2], corners[0], corners[1], corners[2]);
      if (hidden) w->flags |= kSideVertexFlag;
      const uint32_t flag = mirror ? CrMVertex::kOnMirrorPlane : both20 ? 0x20u : 0u;
      w->flags |= flag;
      CrMVertex* copy = w->Work().scratchLink;
      if (flag && copy && CrIsLiveElement(copy) && w->RingContains(copy)) {
        copy->Backup();
        copy->flags |= flag;
      }
      ++count;
      return !CrFailed();
    });
    if (CrFailed()) return count;
  }
  return count;
}

namespace {

bool HasCopy(CrMVertex* v) {
  CrMVertex* copy = v->Work().scratchLink;
  return copy && copy != v && CrIsLiveElement(copy) && v->RingContains(copy);
}

CrMVertex* CopyOf(CrMMeshObj& mesh, CrMVertex* v) {
  if (HasCopy(v)) return v->Work().scratchLink;
  v->Backup();
  if (CrFailed()) return nullptr;
  CrMVertex* copy = mesh.NewVertexCopy(v);
  if (copy) v->EditWork().scratchLink = copy;
  return copy;
}

}  // namespace

bool MakeCornerCopies(CrMMeshObj& mesh, CrMFace* face) {
  CrMVertex* corners[3];
  CrMLine* sides[3];
  face->GetVertices(corners);
  face->GetLines(sides);
  for (CrMVertex* c : corners)
    if (!CopyOf(mesh, c)) return false;
  for (CrMLine* s : sides) {
    ForEachOnLine(s, [&](CrMVertex* w) { return CopyOf(mesh, w) != nullptr; });
    if (CrFailed()) return false;
  }
  return true;
}

void CopyVertexAttributesToCopies(CrMMeshObj& mesh, CrMFace* face) {
  (void)mesh;
  DivisionGraph graph;
  if (!graph.Build(face)) return;
  for (const Node& n : graph.nodes()) {
    if (!n.vertex || !HasCopy(n.vertex)) continue;
    CrMVertex* copy = n.vertex->Work().scratchLink;
    copy->Backup();
    if (CrFailed()) return;
    copy->flags = n.vertex->flags;
    copy->group = n.vertex->group;
  }
}

// ---- crossings, regions and labels ----

bool IntersectDrawnLines(CrMMeshObj& mesh, CrMFace* face, bool testOnly, CrMPtrArray<CrMVertex>* made,
                         FaceOwnership ownership) {
  if (!CrIsLiveElement(face) || (ownership == FaceOwnership::kLookUp && !mesh.OwnsElement(nullptr, nullptr, face))) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  DivisionGraph graph;
  if (!graph.Build(face)) return false;
  if (testOnly || graph.crossingCount() == 0) return graph.crossingCount() > 0;
  if (!TouchDivision(mesh, graph)) return false;
  SetFacePlanarFrame(mesh, face, false);
  if (CrFailed()) return false;
  // The crossing nodes, each made once. Their copies wait for the division that needs
  // them: a copy without lines would leave the mesh unsound until then.
  std::vector<Node>& nodes = graph.nodes();
  for (Node& n : nodes) {
    if (n.kind != NodeKind::kCrossing) continue;
    n.vertex = mesh.NewVertexAt(n.position);
    if (!n.vertex) return false;
    n.vertex->EditWork().planarU = n.u;
    n.vertex->EditWork().planarV = n.v;
    if (made && !made->AddOrFail(n.vertex)) return false;
  }
  // Each line is cut at its crossings from end A on (its pieces follow each other in the
  // graph's edges): the part beyond each cut is the new line, tied to the face after the
  // part before it.
  const std::vector<Edge>& edges = graph.edges();
  CrMLine* current = nullptr;
  for (const Edge& piece : edges) {
    if (!piece.line) continue;
    if (nodes[piece.a].kind != NodeKind::kCrossing) current = piece.line;
    if (nodes[piece.b].kind != NodeKind::kCrossing) continue;
    CrMFaceLink* link = current->Work().faceLink;
    CrMLine* beyond = mesh.NewLineFindWings(nodes[piece.b].vertex, current);
    if (!beyond) return false;
    face->AttachLine(beyond, link);
    if (CrFailed()) return false;
    current = beyond;
  }
  return true;
}

void PropagateFaceLabel(CrMMeshObj& mesh, CrMFace* face, DivisorMode mode, int32_t label) {
  if (!CrIsLiveElement(face) || !mesh.OwnsElement(nullptr, nullptr, face) || label < 0 || label > 3) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // A trial first, so that a conflict changes nothing.
  const TrialLabels trial(mesh);
  if (!SpreadLabel(
          face, mode, label, [&](CrMFace* g) { return trial.Get(g); },
          [&](CrMFace* g, int32_t merged, int32_t) {
            trial.Set(g, merged);
            return true;
          }))
    return;
  SpreadIntoMesh(mesh, face, mode, label);
}

bool DrawnLineRegions(CrMMeshObj& mesh, CrMFace* face, const CrMLine* line, int32_t* left, int32_t* right) {
  *left = *right = -1;
  if (!CrIsLiveElement(face) || !mesh.OwnsElement(nullptr, nullptr, face)) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  DivisionGraph graph;
  if (!graph.Build(face)) return false;
  *left = graph.RegionBeside(line, true);
  *right = graph.RegionBeside(line, false);
  if (*left < 0 || *right < 0) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  return true;
}

int32_t CheckRegionLabels(CrMMeshObj& mesh, CrMFace* face) {
  if (!CrIsLiveElement(face) || !mesh.OwnsElement(nullptr, nullptr, face)) {
    CrSetNotice(kCrNoticeDeclined);
    return 0;
  }
  DivisionGraph graph;
  if (!graph.Build(face)) return 0;
  const int32_t region = graph.RegionBeside(graph.lines().front(), true);
  const int32_t label = graph.regions()[region].label;
  if (label == 3) CrSetError(kCrNoticeDegenerate2D);
  return label;
}

// ---- triangulating a region ----

double PlanarParamsOfPoint(const double x[3], const double y[3], double px, double py, double* s, double* t) {
  double a[4] = {x[1] - x[0], y[1] - y[0], x[2] - x[0], y[2] - y[0]};
  const double b[2] = {px - x[0], py - y[0]};
  double st[2] = {0.0, 0.0};
  CrSolveLeastSquares(2, 2, a, b, st);
  *s = st[0];
  *t = st[1];
  return st[0];
}

bool IsReflexCorner(int32_t i, const std::vector<CrMVertex*>& ring) {
  std::vector<PlanarPoint> p;
  std::vector<int32_t> id;
  for (const CrMVertex* v : ring) {
    p.push_back({v->Work().planarU, v->Work().planarV});
    id.push_back(static_cast<int32_t>(std::find(ring.begin(), ring.end(), v) - ring.begin()));
  }
  return ReflexAt(i, p, id);
}

bool EarClipRing(const std::vector<CrMVertex*>& ring, std::vector<std::array<int32_t, 3>>* triangles) {
  std::vector<PlanarPoint> p;
  std::vector<int32_t> id;
  for (const CrMVertex* v : ring) {
    p.push_back({v->Work().planarU, v->Work().planarV});
    id.push_back(static_cast<int32_t>(std::find(ring.begin(), ring.end(), v) - ring.begin()));
  }
  if (p.size() < 3) return false;
  return EarClip(p, id, triangles);
}

void InterpolateTexCoords(const CrVec3 oldCorners[3], const double* oldUV, CrMFace* face) {
  if (!oldUV) return;
  CrMVertex* corners[3];
  face->GetVertices(corners);
  const CrVec3 e1 = CrVecSub(oldCorners[1], oldCorners[0]);
  const CrVec3 e2 = CrVecSub(oldCorners[2], oldCorners[0]);
  double uv[6];
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    double t = 0.0;
    CrSolvePlaneCoords(e1, e2, oldCorners[0], corners[k]->position, &s, &t);
    uv[2 * k] = (1.0 - s - t) * oldUV[0] + s * oldUV[2] + t * oldUV[4];
    uv[2 * k + 1] = (1.0 - s - t) * oldUV[1] + s * oldUV[3] + t * oldUV[5];
  }
  face->SetTexCoords(uv);
}

namespace {

// One planned triangle as a face on the copies.
CrMFace* MakeRegionFace(CrMMeshObj& mesh, CrMVertex* const corners[3], int32_t label, DivisorMode mode,
                        CrMShader* material, CrMGroup* group, const CrVec3 oldCorners[3], const double* oldUV,
                        CrMPtrArray<CrMFace>* out) {
  CrMFace* f = mesh.NewFaceFromVertices(corners[0], corners[1], corners[2], material);
  if (!f) return nullptr;
  f->workValue16 = static_cast<int16_t>(label);
  if (group) f->SetGroup(group);
  InterpolateTexCoords(oldCorners, oldUV, f);
  if (CrFailed()) return nullptr;
  if (out && !out->AddOrFail(f)) return nullptr;
  if (label == 1 || mode == DivisorMode::kKeepAllQuiet) AddTracked(mesh, f);
  return CrFailed() ? nullptr : f;
}

}  // namespace

void TriangulateRegion(CrMMeshObj& mesh, const std::vector<CrMVertex*>& ring, int32_t label, DivisorMode mode,
                       CrMShader* material, CrMGroup* group, const CrVec3 oldCorners[3], const double* oldUV,
                       CrMPtrArray<CrMFace>* out) {
  std::vector<std::array<int32_t, 3>> triangles;
  if (!EarClipRing(ring, &triangles)) {
    CrSetError(kCrErrTopology);
    return;
  }
  for (const auto& t : triangles) {
    CrMVertex* corners[3];
    for (int k = 0; k < 3; ++k) {
      CrMVertex* v = ring[t[k]];
      corners[k] = mode != DivisorMode::kOwnVertices && HasCopy(v) ? v->Work().scratchLink : v;
    }
    if (!MakeRegionFace(mesh, corners, label, mode, material, group, oldCorners, oldUV, out)) return;
  }
}

// ---- the division ----

void DivideFace(CrMMeshObj& mesh, CrMFace* face, DivisorMode mode, FaceLabelUndo labels, FaceOwnership ownership) {
  if (!CrIsLiveElement(face) || (ownership == FaceOwnership::kLookUp && !mesh.OwnsElement(nullptr, nullptr, face)) ||
      static_cast<int32_t>(mode) < 0 || static_cast<int32_t>(mode) > 5) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  // In the own-vertex mode the pieces stand on the face's corners, side vertices and drawn
  // vertices themselves, so that the divided face stays joined to the faces round it; only
  // a crossing of two drawn lines gets a vertex of its own.
  const bool own = mode == DivisorMode::kOwnVertices;
  DivisionGraph graph;
  if (!PlanDivision(mesh, graph, face, mode)) return;
  if (own && !SidesReadyForOwnVertices(graph)) return;
  if (!TouchDivision(mesh, graph)) return;
  // The pieces' lines join the lines round the face's own vertices, whose wings change.
  if (own)
    for (const Node& n : graph.nodes()) {
      if (!n.vertex) continue;
      n.vertex->ForEachLine([&](CrMLine* e, CrMLine*) {
        e->BackUp();
        return !CrFailed();
      });
      if (CrFailed()) return;
    }

  // What the new faces and lines take from the old ones, read before anything changes.
  CrMGroup* group = face->GetGroup();
  CrMShader* material = face->GetShader();
  CrVec3 oldCorners[3];
  uint32_t sideFlags[3];
  for (int k = 0; k < 3; ++k) {
    oldCorners[k] = graph.corner(k)->position;
    sideFlags[k] = graph.side(k)->flags;
  }
  double oldUV[6];
  const bool textured = face->texCoords != nullptr;
  if (textured) std::copy(face->texCoords->uv, face->texCoords->uv + 6, oldUV);
  std::unordered_map<const CrMLine*, uint32_t> lineFlags;
  for (CrMLine* line : graph.lines()) {
    lineFlags[line] = line->flags;
    line->flags |= kDrawnLineFlag | kDivisionLineFlag;
    line->group = group;
  }

  // The frame and a copy of every node; the copies of the crossings are the only
  // vertices there.
  std::vector<Node>& nodes = graph.nodes();
  SetFacePlanarFrame(mesh, face, true);
  if (CrFailed() || (!own && !MakeCornerCopies(mesh, face))) return;
  for (Node& n : nodes) {
    if (n.vertex) {
      n.copy = own ? n.vertex : CopyOf(mesh, n.vertex);
    } else if ((n.copy = mesh.NewVertexAt(n.position)) != nullptr) {
      n.copy->EditWork().planarU = n.u;
      n.copy->EditWork().planarV = n.v;
    }
    if (!n.copy) return;
  }
  for (Node& n : nodes) {
    if (!n.vertex || own) continue;
    n.copy->flags = n.vertex->flags;
    n.copy->group = n.vertex->group;
  }

  std::vector<Region>& regions = graph.regions();
  for (size_t i = 1; i < regions.size(); ++i) {
    if (!Spreads(mode, regions[i].label)) continue;
    for (CrMFace* g : FacesBeyond(graph, regions[i]))
      if (!SpreadIntoMesh(mesh, g, mode, regions[i].label, labels)) return;
  }

  if (own) {
    // The drawn lines go but their vertices stay for the pieces; a side goes once no face
    // is left on it (the pieces take its vertices), and stays while the face beyond it
    // still stands on it.
    for (CrMLine* line : graph.lines())
      if (CrIsLiveElement(line)) line->Remove(CrLoneVertex::kKeep);
    face->Remove(CrLoneLine::kRemoveKeepEnds);
  } else {
    // The face goes with its drawn lines; the vertices only they held go with them.
    face->Remove(CrLoneLine::kRemoveWithEnds);
  }
  if (CrFailed()) return;

  const double* uv = textured ? oldUV : nullptr;
  if (own) {
    std::vector<std::array<int32_t, 3>> planned;
    std::vector<int32_t> labels;
    for (size_t i = 1; i < regions.size(); ++i)
      for (const auto& t : regions[i].triangles) {
        planned.push_back({regions[i].ring[t[0]], regions[i].ring[t[1]], regions[i].ring[t[2]]});
        labels.push_back(regions[i].label);
      }
    for (size_t i : ShellingOrder(planned)) {
      const auto& t = planned[i];
      CrMVertex* corners[3] = {nodes[t[0]].copy, nodes[t[1]].copy, nodes[t[2]].copy};
      if (!MakeRegionFace(mesh, corners, labels[i], mode, material, group, oldCorners, uv, nullptr)) return;
    }
  }
  for (size_t i = 1; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (!r.keep) continue;
    if (!own)
      for (const auto& t : r.triangles) {
        CrMVertex* corners[3] = {nodes[r.ring[t[0]]].copy, nodes[r.ring[t[1]]].copy, nodes[r.ring[t[2]]].copy};
        if (!MakeRegionFace(mesh, corners, r.label, mode, material, group, oldCorners, uv, nullptr)) return;
      }
    // The region's border lines take the flags of the side or drawn line they follow.
    for (size_t k = 0; k < r.ring.size(); ++k) {
      const Edge& e = graph.edges()[r.halves[k] / 2];
      const Node& from = nodes[r.ring[k]];
      const Node& to = nodes[r.ring[(k + 1) % r.ring.size()]];
      CrMLine* made = from.copy->FindLineTo(to.copy);
      if (!made) CrInternalErrorAt("CrMMeshObjDv", 1278);
      // A side the pieces share with the face beyond keeps its own flags.
      if (own && e.sideLine >= 0 && made == graph.side(e.sideLine)) continue;
      const uint32_t source = e.line ? lineFlags[e.line] : e.sideLine >= 0 ? sideFlags[e.sideLine] : 0u;
      made->flags = (made->flags & CrMLine::kColourClassMask) | (HandedFlags(source) & ~CrMLine::kColourClassMask);
    }
  }

  // Copies that no kept region took, and the copy links.
  for (Node& n : nodes) {
    if (n.copy->lineCount == 0 && n.copy != n.vertex) n.copy->Remove();
    if (n.vertex && CrIsLiveElement(n.vertex)) n.vertex->ClearScratchLink();
  }
  mesh.MarkShapeChanged();
}

namespace {

// The line splits put the faces they cut out of a face carrying the mesh's tracked id
// on the stored-face list; those beyond from move on to the tracked list.
void TakeSplitFaces(CrMMeshObj& mesh, int32_t from) {
  CrMPtrArray<CrMFace>* stored = mesh.StoredFaces();
  for (int32_t i = from; i < stored->Count(); ++i) AddTracked(mesh, stored->GetAt(i));
  while (stored->Count() > from) stored->RemoveAt(stored->Count() - 1);
}

}  // namespace

void CleanUpTrackedFaces(CrMMeshObj& mesh) {
  CrMPtrArray<CrMFace>* tracked = mesh.TrackedFaces();
  if (!tracked || tracked->IsEmpty()) return;
  CrMPtrArray<CrMFace> live;
  for (CrMFace* f : *tracked)
    if (CrIsLiveElement(f) && !live.AddOrFail(f)) return;
  CrMPtrArray<CrMFace> grown;
  GrowFaceSet(mesh, &live, &grown);
  if (CrFailed()) return;

  // The grown faces with their sides and corners take the mark the degenerate pass looks
  // for; the tracked ones a higher one that is also the tracked id.
  const int32_t grownMark = mesh.TakeFreshMark();
  const int32_t trackedMark = mesh.TakeFreshMark();
  for (CrMFace* f : grown) {
    f->id = grownMark;
    CrMLine* sides[3];
    CrMVertex* corners[3];
    f->GetLines(sides);
    f->GetVertices(corners);
    for (int k = 0; k < 3; ++k) sides[k]->id = corners[k]->id = grownMark;
  }
  for (CrMFace* f : live) f->id = trackedMark;
  const int32_t storedBefore = mesh.StoredFaces()->Count();
  mesh.SetSelectState(trackedMark);
  int32_t count = 0;
  RemoveDegenerateElements(mesh, &count, grownMark);
  for (int pass = 0; pass < 2 && count != 0 && !CrFailed(); ++pass) RemoveDegenerateElements(mesh, &count, grownMark);
  mesh.SetSelectState(-1);
  TakeSplitFaces(mesh, storedBefore);
  if (CrFailed()) return;

  // The vertices on the border between the tracked faces and the others, with the lines
  // of that border, are the ones that may dissolve.
  const int32_t borderMark = mesh.TakeFreshMark();
  for (CrMFace* f : *tracked)
    if (CrIsLiveElement(f)) f->id = borderMark;
  for (CrMFace* f : *tracked) {
    if (!CrIsLiveElement(f)) continue;
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* s : sides) {
      if (!s->faceAB || !s->faceBA || s->faceAB->id == s->faceBA->id) continue;
      s->id = s->endA->id = s->endB->id = borderMark;
    }
  }
  mesh.SetSelectState(borderMark);
  count = 0;
  DissolveFlatVertices(mesh, &count, borderMark, false);
  mesh.SetSelectState(-1);
  TakeSplitFaces(mesh, storedBefore);
  if (CrFailed()) return;

  for (int32_t i = tracked->Count() - 1; i >= 0; --i)
    if (!CrIsLiveElement(tracked->GetAt(i))) tracked->RemoveAt(i);
}

namespace {

// What removing faces can change in a line or a vertex that goes with them, kept so that
// the removed element can be given its old contents back in place of a backup copy.
struct GoneLine {
  CrMLine* line;
  int32_t id;
  CrMLine* wings[4];
  CrMFace* faces[2];
};
struct GoneVertex {
  CrMVertex* vertex;
  int32_t id;
  CrMLine* firstLine;
  CrMVertex* ringNext;
  int32_t lineCount;
};

// Records of at most a known count in one block, filled once from the front. A block of
// megabytes (the removal of a region of a hundred thousand faces) is backed with huge
// pages: fresh memory costs a page fault for every 4 KiB the filling reaches, and on a
// large removal those faults would take longer than the removal itself. For the same
// reason the block of each record kind is kept for the next removal when it is at most
// kKeptRecordBytes, so that removals after the first write memory already there.
inline constexpr std::size_t kKeptRecordBytes = std::size_t{64} << 20;

template <class T>
class RecordRun {
 public:
  RecordRun() = default;
  ~RecordRun() {
    if (!data_) return;
    Kept& kept = KeptBlock();
    if (capacity_ * sizeof(T) <= kKeptRecordBytes && capacity_ > kept.capacity) {
      CrFree(kept.data);
      kept.data = data_;
      kept.capacity = capacity_;
    } else {
      CrFree(data_);
    }
  }
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;

  // Room for capacity records; false when there is no memory for them.
  bool Reserve(std::size_t capacity) {
    if (capacity == 0) return true;
    Kept& kept = KeptBlock();
    if (kept.data && kept.capacity >= capacity) {
      data_ = std::exchange(kept.data, nullptr);
      capacity_ = std::exchange(kept.capacity, 0);
      return true;
    }
    data_ = static_cast<T*>(CrAlloc(capacity * sizeof(T)));
    if (!data_) return false;
    capacity_ = capacity;
    CrAdviseHugePages(data_, capacity * sizeof(T));
    return true;
  }
  void Push(const T& record) {
    if (count_ >= capacity_) CrInternalErrorAt("CrMMeshObjDv", __LINE__);
    data_[count_++] = record;
  }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

 private:
  // The block the last removal left, held until a removal takes it or a larger one
  // replaces it.
  struct Kept {
    ~Kept() { CrFree(data); }
    T* data = nullptr;
    std::size_t capacity = 0;
  };
  static Kept& KeptBlock() {
    static thread_local Kept kept;
    return kept;
  }

  T* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

bool GoesWithLabel(const CrMFace* f, int32_t label) { return CrIsLiveElement(f) && f->workValue16 == label; }

// Whether every face of the line goes, and the line with them.
bool LineGoesWithLabel(const CrMLine* line, int32_t label) {
  if (!line->faceAB && !line->faceBA) return false;
  return (!line->faceAB || GoesWithLabel(line->faceAB, label)) && (!line->faceBA || GoesWithLabel(line->faceBA, label));
}

// Whether every line at the vertex goes, and the vertex with them.
bool VertexGoesWithLabel(const CrMVertex* v, int32_t label) {
  if (v->lineCount <= 0) return false;
  bool all = true;
  const bool walked = v->ForEachLine([&](CrMLine* e, CrMLine*) {
    all = LineGoesWithLabel(e, label);
    return all;
  });
  return walked && all;
}

// Removes the faces (every live face carrying label) with the undo step's backups of what
// stays, but without copying what goes: a face without drawn lines is not changed by its
// removal, and a line or vertex that goes is given back the few fields the removal changed
// once it is gone, so that undo brings every one back as it stood. A result for a region of
// thousands of faces that would otherwise copy each of its lines and vertices. False, with
// nothing removed, when the faces carry what this does not cover (drawn lines, lines with
// vertices on them, vertices lying on lines, suspended elements): the caller then takes
// the element-by-element way.
bool RemoveLabelledFacesInPlace(CrMMeshObj& mesh, const std::vector<CrMFace*>& faces, int32_t label) {
  for (CrMFace* f : faces)
    if (HasDrawnLines(f)) return false;
  // Room for the most there can be (every side and corner going): memory reserved and
  // never written costs nothing.
  RecordRun<GoneLine> goneLines;
  RecordRun<GoneVertex> goneVertices;
  if (!goneLines.Reserve(3 * faces.size()) || !goneVertices.Reserve(3 * faces.size())) {
    CrSetNoMemory();
    return true;
  }
  // Each line and corner is looked at once: a fresh mark in its id word (the old id is
  // kept with what goes, and a backup copies it before it is overwritten).
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  mesh.TouchRevision();
  // The faces' lines and corners, and the wings of their lines, are the elements TouchFace
  // backs up: what stays is backed up here, before anything changes.
  auto lookAtLine = [&](CrMLine* e) {
    if (e->id == mark) return true;
    if (!LineGoesWithLabel(e, label)) {
      e->BackUp();
      e->id = mark;
      return !CrFailed();
    }
    if (e->Work().faceLink || e->Work().attached || e->editState >= CrMElement::kSuspendedOffset) return false;
    if (e->editState == CrMElement::kUnchanged)
      goneLines.Push(
          {e, e->id, {e->wingBeforeA, e->wingAfterA, e->wingAfterB, e->wingBeforeB}, {e->faceAB, e->faceBA}});
    e->id = mark;
    return true;
  };
  for (CrMFace* f : faces) {
    // A removed face that was not backed up comes back on undo as it is, and its removal
    // does not change it; a forward link left from an earlier step must not pass for a
    // backup's.
    if (f->editState == CrMElement::kUnchanged) f->forward = nullptr;
    CrMLine* sides[3];
    f->GetLines(sides);
    for (CrMLine* s : sides)
      for (CrMLine* e : {s, s->wingBeforeA, s->wingAfterA, s->wingAfterB, s->wingBeforeB})
        if (!lookAtLine(e)) return CrFailed();
    CrMVertex* corners[3];
    f->GetVertices(corners);
    for (CrMVertex* c : corners) {
      if (c->id == mark) continue;
      if (!VertexGoesWithLabel(c, label)) {
        c->Backup();
        c->id = mark;
        if (CrFailed()) return true;
        continue;
      }
      if (c->Work().lineOn || c->editState >= CrMElement::kSuspendedOffset) return false;
      if (c->editState == CrMElement::kUnchanged)
        goneVertices.Push({c, c->id, c->firstLine, c->ringNext, c->lineCount});
      c->id = mark;
    }
  }
  for (CrMFace* f : faces)
    if (CrIsLiveElement(f)) f->Remove(CrLoneLine::kRemoveWithEnds);
  // A removed line or vertex that was not backed up comes back on undo as it is: it takes
  // its old contents back, and no forward link that the undo could take for a backup's.
  for (const GoneLine& g : goneLines) {
    CrMLine* e = g.line;
    if (CrIsLiveElement(e)) CrInternalErrorAt("CrMMeshObjDv", __LINE__);
    e->id = g.id;
    e->wingBeforeA = g.wings[0];
    e->wingAfterA = g.wings[1];
    e->wingAfterB = g.wings[2];
    e->wingBeforeB = g.wings[3];
    e->faceAB = g.faces[0];
    e->faceBA = g.faces[1];
    e->forward = nullptr;
  }
  for (const GoneVertex& g : goneVertices) {
    CrMVertex* v = g.vertex;
    if (CrIsLiveElement(v)) CrInternalErrorAt("CrMMeshObjDv", __LINE__);
    v->id = g.id;
    v->firstLine = g.firstLine;
    v->ringNext = g.ringNext;
    v->lineCount = g.lineCount;
    v->forward = nullptr;
  }
  return true;
}

}  // namespace

void RemoveFacesWithLabel(CrMMeshObj& mesh, int32_t label) {
  // The list of faces that go is kept from one removal to the next (megabytes on a
  // large removal, which fresh memory would take a page fault per 4 KiB to fill).
  static thread_local std::vector<CrMFace*> kept;
  std::vector<CrMFace*> faces = std::move(kept);
  faces.clear();
  for (CrMFace* f : *mesh.FaceList())
    if (f->workValue16 == label) faces.push_back(f);
  struct KeepList {
    std::vector<CrMFace*>& faces;
    ~KeepList() {
      if (faces.capacity() * sizeof(CrMFace*) <= kKeptRecordBytes) kept = std::move(faces);
    }
  } keepList{faces};
  if (RemoveLabelledFacesInPlace(mesh, faces, label)) {
    if (!faces.empty() && !CrFailed()) mesh.MarkShapeChanged();
    return;
  }
  for (CrMFace* f : faces) {
    if (!CrIsLiveElement(f)) continue;
    TouchFace(mesh, f);
    if (CrFailed()) return;
    // Lines left without faces go with the ends they leave without lines: a line kept
    // beside a vertex whose other lines have faces would leave the mesh unsound.
    if (CrIsLiveElement(f)) f->Remove(CrLoneLine::kRemoveWithEnds);
  }
  if (!faces.empty()) mesh.MarkShapeChanged();
}

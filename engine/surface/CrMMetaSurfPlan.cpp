// The smooth surface's refinement plan: recorded by a build, checked against the next
// build's level 0, and replayed when only the positions moved (CrMMetaSurfPlan.h says
// what is kept and why the replay rounds as a build does).
#include "engine/surface/CrMMetaSurfPlan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/EngineGlobals.h"

namespace {

constexpr const char* kSource = "CrMMetaSurfPlan";

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Level 0 items equal but for their positions.
bool SamePoint(const CrMSurfVertex& a, const CrMSurfVertex& b) {
  return a.child == b.child && a.firstEdge == b.firstEdge && SameBits(a.sharpness, b.sharpness) && a.mark == b.mark;
}

bool SameEdge(const CrMSurfEdge& a, const CrMSurfEdge& b) {
  return a.endA == b.endA && a.endB == b.endB && a.nextA == b.nextA && a.nextB == b.nextB && a.prevA == b.prevA &&
         a.prevB == b.prevB && SameBits(a.sharpness, b.sharpness) && a.colour[0] == b.colour[0] &&
         a.colour[1] == b.colour[1] && a.colour[2] == b.colour[2] && a.colourIndex == b.colourIndex &&
         a.kind == b.kind && a.sideCode == b.sideCode;
}

bool SameFace(const CrMSurfFace& a, const CrMSurfFace& b) {
  return a.shader == b.shader && a.edge == b.edge && a.reversed == b.reversed && a.texCoords == b.texCoords;
}

}  // namespace

void CrMSurfPlan::Free() {
  key.Free();
  steps.Reset();
  vertices.Reset();
  edgeEnds.Reset();
  openEnds.Reset();
  faceSlots.Reset();
  edges.Reset();
  faces.Reset();
  positions.Reset();
  cornerFirst.Reset();
  cornerRules.Reset();
  cornerSlots.Reset();
  faceCorners.Reset();
  slotNormals.Reset();
  slotFar.Reset();
  cornerShared.Reset();
  triangleCorners.Reset();
  pointLastShared.Reset();
  sharedBefore.Reset();
}

CrMSurfPlan* CrMMetaSurf::Plan() {
  // Without memory for it the surface is only built from scratch every time.
  if (!plan_) plan_ = new (std::nothrow) CrMSurfPlan;
  return plan_;
}

void CrMMetaSurf::ForgetPlan() {
  if (plan_) plan_->Forget();
  resultIsPlanned_ = false;
}

void CrMMetaSurf::FreePlan() {
  if (plan_) {
    plan_->Forget();
    plan_->Free();
  }
  kept_.Free();
  resultIsPlanned_ = false;
  replayed_ = false;
}

// ---- recording ----

void CrMMetaSurf::Refine(int32_t levels) {
  if (levels >= 1 && !keepOrigins && PlanFits(levels)) {
    ReplayPlan();
    return;
  }
  const bool record = levels >= 1 && !keepOrigins && Plan();
  if (record) BeginPlan(levels);
  recording_ = record;
  Subdivide(levels);
  recording_ = false;
  if (!record) return;
  CrMSurfPlan& plan = *plan_;
  // Room for every level's positions, so that a replay allocates nothing.
  int64_t positions = plan.key.points.Count();
  for (int32_t s = 0; s < plan.steps.Count(); ++s) positions += plan.steps[s].newPoints;
  if (!CrFailed() && !plan.failed && plan.steps.Count() == levels && plan.positions.Resize(positions)) {
    plan.valid = true;
    resultIsPlanned_ = true;
    // The next level 0 is filled into the work level's blocks (EmptyLevels): room made
    // now, with the topology, keeps the replayed builds free of allocation. Without it a
    // build only allocates then. The blocks the steps left there were sized for the level
    // before the last, many times level 0, and only a build from scratch would use them.
    work_.Free();
    work_.points.Reserve(levelZeroRoom_[0]);
    work_.edges.Reserve(levelZeroRoom_[1]);
    work_.faces.Reserve(levelZeroRoom_[2]);
    work_.texCoords.Reserve(levelZeroRoom_[3]);
  } else {
    plan.Forget();
  }
}

void CrMMetaSurf::BeginPlan(int32_t levels) {
  CrMSurfPlan& plan = *plan_;
  plan.Forget();
  plan.levels = levels;
  plan.key.Clear();
  if (!plan.key.points.CopyFrom(result_.points) || !plan.key.edges.CopyFrom(result_.edges) ||
      !plan.key.faces.CopyFrom(result_.faces) || !plan.key.texCoords.CopyFrom(result_.texCoords))
    plan.failed = true;
  plan.steps.Clear();
  plan.vertices.Clear();
  plan.edgeEnds.Clear();
  plan.openEnds.Clear();
  plan.faceSlots.Clear();
  plan.edges.Clear();
  plan.faces.Clear();
  plan.positions.Clear();
}

bool CrMMetaSurf::PlanFits(int32_t levels) const {
  if (!plan_ || !plan_->valid || plan_->levels != levels || kept_.faces.Count() == 0) return false;
  const CrMSurfLevel& key = plan_->key;
  if (key.points.Count() != result_.points.Count() || key.edges.Count() != result_.edges.Count() ||
      key.faces.Count() != result_.faces.Count() || key.texCoords.Count() != result_.texCoords.Count())
    return false;
  for (int32_t i = 0; i < key.points.Count(); ++i)
    if (!SamePoint(key.points[i], result_.points[i])) return false;
  for (int32_t i = 0; i < key.edges.Count(); ++i)
    if (!SameEdge(key.edges[i], result_.edges[i])) return false;
  for (int32_t i = 0; i < key.faces.Count(); ++i)
    if (!SameFace(key.faces[i], result_.faces[i])) return false;
  return key.texCoords.Count() == 0 || std::memcmp(key.texCoords.Data(), result_.texCoords.Data(),
                                                   sizeof(CrMSurfTexCoords) * key.texCoords.Count()) == 0;
}

void CrMMetaSurf::BeginPlanStep() {
  CrMSurfPlan& plan = *plan_;
  CrMSurfPlanStep* step = plan.Append(&plan.steps);
  if (!step) return;
  step->vertexFirst = plan.vertices.Count();
  step->edgeFirst = plan.edges.Count();
  step->faceFirst = plan.faces.Count();
  step->oldPoints = work_.points.Count();
  step->vertexCount = step->edgeCount = step->faceCount = step->newPoints = 0;
}

void CrMMetaSurf::EndPlanStep() {
  CrMSurfPlan& plan = *plan_;
  if (plan.failed || plan.steps.Count() == 0) return;
  CrMSurfPlanStep& step = plan.steps[plan.steps.Count() - 1];
  step.vertexCount = plan.vertices.Count() - step.vertexFirst;
  step.edgeCount = plan.edges.Count() - step.edgeFirst;
  step.faceCount = plan.faces.Count() - step.faceFirst;
  step.newPoints = result_.points.Count();
  // The new points are the moved points, the edge points and the face points, in order.
  if (step.vertexCount + step.edgeCount + step.faceCount != step.newPoints) plan.failed = true;
}

void CrMMetaSurf::RecordFacePoint(const int32_t corners[4], int32_t count) {
  CrMSurfFaceRecipe* record = plan_->Append(&plan_->faces);
  if (!record) return;
  for (int32_t k = 0; k < 4; ++k) record->corners[k] = k < count ? corners[k] : -1;
  record->count = count;
}

void CrMMetaSurf::RecordDrawPlan() {
  CrMSurfPlan& plan = *plan_;
  plan.drawValid = false;
  const int32_t nFaces = result_.faces.Count();
  const int32_t nEdges = result_.edges.Count();
  plan.cornerFirst.Clear();
  plan.cornerRules.Clear();
  plan.cornerSlots.Clear();
  plan.faceCorners.Clear();
  if (!plan.cornerFirst.Reserve(int64_t{nFaces} * 4 + 1) || !plan.cornerRules.Reserve(int64_t{nFaces} * 4) ||
      !plan.cornerSlots.Reserve(int64_t{nFaces} * 16) || !plan.faceCorners.Reserve(int64_t{nFaces} * 4) ||
      !plan.slotNormals.Resize(int64_t{nEdges} * 2) || !plan.slotFar.Resize(int64_t{nEdges} * 2))
    return;
  const CrMSurfEdge* edges = result_.edges.Data();
  for (int32_t e = 0; e < nEdges; ++e) {
    plan.slotFar[2 * e] = FarEnd(edges[edges[e].nextA], edges[e].endA);
    plan.slotFar[2 * e + 1] = FarEnd(edges[edges[e].nextB], edges[e].endB);
  }
  const int32_t budget = nEdges;
  bool ok = true;
  // The slots CornerNormal sums for the corner at p between leaving and entering, in its
  // order: the corner's own, then forwards round p, then backwards, each up to the first
  // sharp or seam edge.
  auto corner = [&](int32_t p, int32_t leaving, int32_t entering) {
    auto end = [&](int32_t e) { return 2 * e + (edges[e].endA == p ? 0 : 1); };
    auto stops = [&](int32_t e) { return edges[e].sharpness > 0.0 || edges[e].sideCode != 0; };
    auto push = [&](int32_t slot) {
      if (int32_t* s = plan.cornerSlots.Append()) {
        *s = slot;
      } else {
        ok = false;
      }
    };
    // A slot is named by the edge it follows: the corner's own slot must be the one after
    // entering.
    if (NextEdge(p, entering) != leaving) ok = false;
    push(end(entering));
    if (result_.points[p].sharpness > 0.0) return CrSurfCornerRule::kUnit;
    int32_t triangles = 1;
    int32_t e = leaving;
    int32_t steps = 0;
    while (!stops(e)) {
      const int32_t next = NextEdge(p, e);
      push(end(e));
      ++triangles;
      e = next;
      if (e == entering) break;
      if (++steps > budget) CrInternalErrorAt(kSource, 60);
    }
    if (e == entering && !stops(entering)) return CrSurfCornerRule::kSum;
    int32_t seamStops = edges[e].sideCode != 0 ? 1 : 0;
    int32_t back = entering;
    steps = 0;
    while (!stops(back)) {
      const int32_t before = PrevEdge(p, back);
      if (NextEdge(p, before) != back) ok = false;
      push(end(before));
      ++triangles;
      back = before;
      if (++steps > budget) CrInternalErrorAt(kSource, 60);
    }
    if (edges[back].sideCode != 0) ++seamStops;
    return seamStops > 0 && !(triangles == 1 && seamStops == 2) ? CrSurfCornerRule::kInPlane : CrSurfCornerRule::kSum;
  };
  for (int32_t i = 0; i < nFaces && ok; ++i) {
    int32_t c[4], s[4];
    // After a step every face is a quad; anything else is drawn from scratch.
    if (FaceCorners(faceOrder_[i], c, s) != 4) return;
    for (int32_t k = 0; k < 4 && ok; ++k) {
      *plan.faceCorners.Append() = c[k];
      *plan.cornerFirst.Append() = plan.cornerSlots.Count();
      *plan.cornerRules.Append() = corner(c[k], s[k], s[(k + 3) % 4]);
    }
  }
  if (!ok) return;
  *plan.cornerFirst.Append() = plan.cornerSlots.Count();
  plan.runCount = runCount_;
  plan.drawValid = true;
  ShareCorners();
}

void CrMMetaSurf::ShareCorners() {
  CrMSurfPlan& plan = *plan_;
  plan.cornerShared.Clear();
  plan.triangleCorners.Clear();
  if (!cornerSharing_) return;
  const int64_t corners = int64_t{result_.faces.Count()} * 4;
  const int32_t points = result_.points.Count();
  if (!plan.cornerShared.Resize(corners) || !plan.triangleCorners.Resize(corners / 4 * 6) ||
      !plan.sharedBefore.Resize(corners) || !plan.pointLastShared.Resize(points)) {
    // Without the room every corner works out its own normal.
    plan.cornerShared.Clear();
    plan.triangleCorners.Clear();
    return;
  }
  const int32_t* first = plan.cornerFirst.Data();
  const int32_t* slots = plan.cornerSlots.Data();
  const int32_t* point = plan.faceCorners.Data();
  const CrSurfCornerRule* rules = plan.cornerRules.Data();
  int32_t* shared = plan.cornerShared.Data();
  int32_t* before = plan.sharedBefore.Data();
  int32_t* last = plan.pointLastShared.Data();
  std::fill(last, last + points, -1);
  // A slot belongs to one corner's fan only, so the smallest slot of a fan names it: two
  // corners of a point whose fans hold the same slots sum the same triangles, only in
  // another order.
  auto fan = [&](int64_t c) { return *std::min_element(slots + first[c], slots + first[c + 1]); };
  for (int64_t c = 0; c < corners; ++c) {
    const int32_t p = point[c];
    const int32_t mine = fan(c);
    int32_t match = -1;
    for (int32_t r = last[p]; r >= 0 && match < 0; r = before[r])
      if (rules[r] == rules[c] && fan(r) == mine) match = r;
    if (match >= 0) {
      shared[c] = match;
      // The first corner's normal stands for all, here as in every replay.
      std::memcpy(cornerNormals_ + 3 * c, cornerNormals_ + 3 * match, 3 * sizeof(float));
      if (negatedNormals_) std::memcpy(negatedNormals_ + 3 * c, negatedNormals_ + 3 * match, 3 * sizeof(float));
    } else {
      shared[c] = static_cast<int32_t>(c);
      before[c] = last[p];
      last[p] = static_cast<int32_t>(c);
    }
  }
  auto drawn = [&](int64_t c) {
    const int64_t s = shared[c];
    return static_cast<uint32_t>(std::memcmp(cornerUv_ + 2 * c, cornerUv_ + 2 * s, 2 * sizeof(float)) == 0 ? s : c);
  };
  uint32_t* triangle = plan.triangleCorners.Data();
  for (int64_t c = 0; c < corners; c += 4, triangle += 6) {
    const uint32_t q[4] = {drawn(c), drawn(c + 1), drawn(c + 2), drawn(c + 3)};
    triangle[0] = q[0], triangle[1] = q[1], triangle[2] = q[2];
    triangle[3] = q[0], triangle[4] = q[2], triangle[5] = q[3];
  }
}

// ---- replaying ----

void CrMMetaSurf::ReplayPlan() {
  using namespace crsurf;
  const CrMSurfPlan& plan = *plan_;
  InvalidateDrawData();
  CrVec3* positions = plan_->positions.Data();
  const int32_t base = result_.points.Count();
  for (int32_t i = 0; i < base; ++i) positions[i] = result_.points[i].position;
  const int32_t* edgeEnds = plan.edgeEnds.Data();
  const int32_t* openEnds = plan.openEnds.Data();
  const int32_t* faceSlots = plan.faceSlots.Data();
  int64_t from = 0;
  for (int32_t s = 0; s < plan.steps.Count(); ++s) {
    const CrMSurfPlanStep& step = plan.steps[s];
    const CrVec3* old = positions + from;
    CrVec3* out = positions + from + step.oldPoints;
    auto at = [old](int32_t k) -> const CrVec3& { return old[k]; };
    // The moved points: each sum in the order the ring walk took its points.
    for (int32_t v = 0; v < step.vertexCount; ++v) {
      const CrMSurfVertexRecipe& r = plan.vertices[step.vertexFirst + v];
      const CrVec3& p = old[r.point];
      CrVec3 edgeSum = {0, 0, 0}, openSum = {0, 0, 0}, faceSum = {0, 0, 0};
      for (int32_t k = 0; k < r.edgeCount; ++k) Add(&edgeSum, old[edgeEnds[r.edgeFirst + k]]);
      for (int32_t k = 0; k < r.openCount; ++k) Add(&openSum, old[openEnds[r.openFirst + k]]);
      for (int32_t k = 0; k < r.faceCount; ++k) {
        const int32_t* slot = faceSlots + r.faceFirst + 3 * k;
        CrVec3 c = p;
        Add(&c, old[slot[0]]);
        if (slot[1] < 0) {
          Add(&c, old[slot[2]]);
          Add(&faceSum, Scaled(c, 0.3333333333333));
        } else {
          Add(&c, old[slot[1]]);
          Add(&c, old[slot[2]]);
          Add(&faceSum, Scaled(c, 0.25));
        }
      }
      *out++ = CrSurfApplyVertexRule(r.rule, p, edgeSum, openSum, faceSum, r.rule.s1 >= 0 ? &old[r.rule.s1] : nullptr,
                                     r.rule.s2 >= 0 ? &old[r.rule.s2] : nullptr);
    }
    for (int32_t e = 0; e < step.edgeCount; ++e) *out++ = CrSurfEdgePoint(plan.edges[step.edgeFirst + e], at);
    for (int32_t f = 0; f < step.faceCount; ++f) {
      const CrMSurfFaceRecipe& r = plan.faces[step.faceFirst + f];
      *out++ = CrSurfFacePoint(r.corners, r.count, at);
    }
    from += step.oldPoints;
    segmentsPerEdge *= 2;
  }
  const CrVec3* final = positions + from;
  if (kept_.points.Count() != plan.steps[plan.steps.Count() - 1].newPoints) CrInternalErrorAt(kSource, 250);
  for (int32_t i = 0; i < kept_.points.Count(); ++i) kept_.points[i].position = final[i];
  // The moved result level is the result again; level 0's blocks wait for the next build.
  result_.Swap(kept_);
  kept_.Clear();
  work_.Clear();
  resultIsPlanned_ = true;
  replayed_ = true;
}

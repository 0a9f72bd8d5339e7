// Binding the driven vertices to the bones: each vertex's influence from its rest position,
// the rigid binding of whole objects, and making a binding for a skeleton that has none.
//
// How near a point is to a bone is measured to the bone's rest segment shortened by its
// joint blend distance b at both ends (its parameter along the whole bone), and turned
// into a key: inside the blend zone
// (distance below b) key = distance / b, below 1; outside it key = distance + 1 - b, from 1
// upward. So a bone whose blend zone holds the point wins over every bone whose zone does
// not, and the weights 1 / key^2 fall off with the distance.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_set>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrOSUtils.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr const char* kSource = "CrMBoneObjBind";
constexpr int kReportRestCountMismatch = 101;       // the rest positions do not cover the driven vertices
constexpr int kReportInfluenceCountMismatch = 102;  // influences and rest positions differ in number
constexpr int32_t kRedClass = 1;
constexpr int32_t kShiftKey = 16;
// The smallest squared key: a point on the shortened segment itself (distance 0) would
// otherwise weigh infinitely much, and the shares of step 6 would be no numbers.
constexpr double kMinKey2 = 1e-24;

struct Candidate {
  double key2;
  int32_t bone;
  double param;
  double weight;
};

// The parameter of p's nearest point on the whole bone from head (0) to tail (1). The
// distance is measured to the shortened segment, but the parameter runs over the whole
// bone: a point in a joint's blend zone gets a parameter below start (or above end), where
// the joint's ramps bend it with the neighbouring bone.
double AlongBone(const CrVec3& p, const CrVec3& head, const CrVec3& tail) {
  double t = 0.0;
  CrPointSegmentDist2(&p, &head, &tail, &t);
  return t;
}

bool SelectedLine(const CrMLine* line) { return (line->flags & CrMLine::kSelected) != 0; }

bool SelectedJoint(const CrMVertex* v) { return v && (v->flags & CrMVertex::kSelected) != 0; }

// The joint a and b share, or null.
const CrMVertex* SharedJoint(const CrMLine* a, const CrMLine* b) {
  if (b->HasEnd(a->endA)) return a->endA;
  if (b->HasEnd(a->endB)) return a->endB;
  return nullptr;
}

}  // namespace

bool BonePairRedundant(CrMBoneObj& skeleton, int32_t a, double, int32_t b, double) {
  const CrMLine* la = skeleton.BoneRecords()[a].line;
  const CrMLine* lb = skeleton.BoneRecords()[b].line;
  if (const CrMVertex* joint = SharedJoint(la, lb)) return joint->CountLines() == 2;
  // A short link between the two bones (a third line from a joint of a to a joint of b)
  // makes b part of the same limb as a.
  bool linked = false;
  for (const CrMVertex* joint : {la->endA, la->endB}) {
    joint->ForEachLine([&](CrMLine* line, CrMLine*) {
      if (line == la || line == lb) return true;
      const CrMVertex* far = line->OtherEnd(joint);
      linked = lb->HasEnd(far);
      return !linked;
    });
    if (linked) return true;
  }
  return false;
}

void BindPoint(CrMBoneObj& skeleton, const CrVec3& p, CrMBoneInfluence* out, CrMBoneObj::BindMode mode) {
  out->count = 0;
  constexpr int32_t kMax = CrMBoneInfluence::kMaxItems;
  Candidate kept[kMax];
  for (Candidate& c : kept) c = {std::numeric_limits<double>::infinity(), -1, -1.0, 0.0};
  int32_t n = 0;

  for (int32_t i = 0; i < skeleton.BoneRecords().Count(); ++i) {
    const CrMBoneRecord& record = skeleton.BoneRecords()[i];
    const CrMLine* line = record.line;
    if (!line) continue;
    const bool selected = SelectedLine(line);
    bool considered = false;
    switch (mode) {
      case CrMBoneObj::BindMode::kAll: considered = !record.locked; break;
      case CrMBoneObj::BindMode::kSelection:
        considered = selected || SelectedJoint(line->endA) || SelectedJoint(line->endB);
        break;
      case CrMBoneObj::BindMode::kSelectedFree: considered = !record.locked && selected; break;
      case CrMBoneObj::BindMode::kSelectedClamped: considered = selected; break;
      default: break;
    }
    if (!considered) continue;

    const double b = record.blendDistance;
    const double d2 = CrPointInsetSegmentDist2(&p, &record.restHead, &record.restTail, b, nullptr);
    double t = AlongBone(p, record.restHead, record.restTail);
    const bool red = CrLineHasColourClass(line, kRedClass);
    if ((mode == CrMBoneObj::BindMode::kSelectedClamped && red) ||
        (mode == CrMBoneObj::BindMode::kSelectedFree && red && skeleton.GetRedBoneBinding())) {
      // A red bone is measured along its segment lengthened beyond the head to 1.5 times
      // its length, and the parameter mapped back so that the head end lies at start.
      const CrVec3 head = {record.restTail.x + 1.5 * (record.restHead.x - record.restTail.x),
                           record.restTail.y + 1.5 * (record.restHead.y - record.restTail.y),
                           record.restTail.z + 1.5 * (record.restHead.z - record.restTail.z)};
      t = AlongBone(p, head, record.restTail);
      t = (1.0 - record.start) * t + record.start;
    } else if (mode == CrMBoneObj::BindMode::kSelectedClamped) {
      t = std::min(t, record.end);
      if (t < record.start) t = record.start;
    }
    const double dist = std::sqrt(d2);
    const double key = dist < b ? dist / b : dist + 1.0 - b;
    const double key2 = std::max(key * key, kMinKey2);
    if (!(key2 < std::numeric_limits<double>::infinity())) continue;  // not a number, or infinitely far

    // Into the list before the first candidate with a larger key; equal keys keep the
    // earlier bone first, and a fifth candidate falls off the end.
    int32_t at = 0;
    while (at < n && kept[at].key2 <= key2) ++at;
    if (at >= kMax) continue;
    for (int32_t j = std::min(n, kMax - 1); j > at; --j) kept[j] = kept[j - 1];
    kept[at] = {key2, i, t, 0.0};
    n = std::min(n + 1, kMax);
  }
  if (n == 0) return;

  for (int32_t j = 0; j < n; ++j) kept[j].weight = 1.0 / kept[j].key2;
  // A bone that only continues a nearer one through a simple joint is left to the joint's
  // ramps.
  for (int32_t a = 0; a < n; ++a)
    for (int32_t b = a + 1; b < n;) {
      if (BonePairRedundant(skeleton, kept[a].bone, kept[a].param, kept[b].bone, kept[b].param)) {
        for (int32_t j = b; j + 1 < n; ++j) kept[j] = kept[j + 1];
        --n;
      } else {
        ++b;
      }
    }

  double total = 0.0;
  for (int32_t j = 0; j < n; ++j) total += kept[j].weight;
  int32_t count = 0;
  double retained = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    const double share = kept[j].weight / total;
    if (share < 0.2) break;
    kept[j].weight = share - 0.2;
    retained += kept[j].weight;
    count = j + 1;
  }
  // The first candidate always holds at least a quarter, so something is retained; a share
  // of exactly a fifth adds a weight of 0.
  if (count == 0 || !(retained > 0.0)) return;
  for (int32_t j = 0; j < count; ++j) {
    out->bone[j] = kept[j].bone;
    out->weight[j] = kept[j].weight / retained;
    out->param[j] = kept[j].param;
  }
  out->count = count;
}

void RebindInfluences(CrMBoneObj& skeleton, CrMBoneObj::BindMode mode) {
  if (skeleton.BoneRecords().Count() == 0 || skeleton.RestPositions().Count() == 0) return;
  if (mode == CrMBoneObj::BindMode::kSelection && CrModifierKeyDown(kShiftKey))
    mode = CrMBoneObj::BindMode::kSelectedClamped;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  // Checked before anything is written: every driven vertex has its rest position and its
  // influence.
  if (skeleton.CountDrivenVertices(driven) != skeleton.RestPositions().Count())
    CrInternalErrorAt(kSource, kReportRestCountMismatch);
  if (skeleton.Influences().Count() != skeleton.RestPositions().Count())
    CrInternalErrorAt(kSource, kReportInfluenceCountMismatch);
  const bool fixes = mode == CrMBoneObj::BindMode::kSelection || mode == CrMBoneObj::BindMode::kSelectedClamped;
  int32_t i = 0;
  for (CrMMeshObj* mesh : driven.meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    if (mesh->IsBoneObject()) continue;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next, ++i) {
      const CrMVertex* v = static_cast<CrMVertex*>(e);
      CrMBoneInfluence& influence = skeleton.Influences()[i];
      const bool free = fixes || !influence.fixed;
      const bool chosen = mode == CrMBoneObj::BindMode::kAll || (v->flags & CrMVertex::kSelected);
      if (!free || !chosen) continue;
      if (fixes) influence.fixed = 1;
      BindPoint(skeleton, skeleton.RestPositions()[i], &influence, mode);
    }
  }
}

void BindRigid(CrMBoneObj& skeleton) {
  CrMObject* parent = skeleton.GetParent();
  if (!parent || skeleton.BoneRecords().Count() == 0) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  if (skeleton.CountDrivenVertices(driven) != skeleton.RestPositions().Count())
    CrInternalErrorAt(kSource, kReportRestCountMismatch);
  if (skeleton.Influences().Count() != skeleton.RestPositions().Count())
    CrInternalErrorAt(kSource, kReportInfluenceCountMismatch);

  // The gathering walks the parent's children in order, depth-first, so the meshes below
  // one child stand together, and so do their vertices in binding order.
  auto childOf = [parent](CrMObject* o) {
    while (o && o->GetParent() != parent) o = o->GetParent();
    return o;
  };
  int32_t m = 0;
  int32_t first = 0;  // binding index of the group's first vertex
  while (m < driven.meshes.Count()) {
    CrMObject* child = childOf(driven.meshes[m]);
    int32_t end = m;
    int32_t vertices = 0;
    for (; end < driven.meshes.Count() && childOf(driven.meshes[end]) == child; ++end) {
      if (driven.meshes[end]->IsBoneObject()) continue;
      vertices += driven.meshes[end]->VertexList()->CountElements();
    }
    m = end;
    if (vertices == 0 || (child && child->IsBoneObject())) continue;
    CrVec3 mean = {0, 0, 0};
    for (int32_t i = first; i < first + vertices; ++i) {
      mean.x += skeleton.RestPositions()[i].x;
      mean.y += skeleton.RestPositions()[i].y;
      mean.z += skeleton.RestPositions()[i].z;
    }
    mean = {mean.x / vertices, mean.y / vertices, mean.z / vertices};
    CrMBoneInfluence whole = CrMBoneInfluence::Blank();
    BindPoint(skeleton, mean, &whole, CrMBoneObj::BindMode::kAll);
    if (whole.count > 1) whole.count = 1;
    if (whole.count == 1) whole.weight[0] = 1.0;
    for (int32_t i = first; i < first + vertices; ++i) {
      CrMBoneInfluence& influence = skeleton.Influences()[i];
      influence.count = whole.count;
      std::copy(whole.bone, whole.bone + CrMBoneInfluence::kMaxItems, influence.bone);
      std::copy(whole.weight, whole.weight + CrMBoneInfluence::kMaxItems, influence.weight);
      std::copy(whole.param, whole.param + CrMBoneInfluence::kMaxItems, influence.param);
    }
    first += vertices;
  }
}

// ---- a binding for a new skeleton ----

void CreateBinding(CrMBoneObj& skeleton) {
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  const int64_t vertices = skeleton.CountDrivenVertices(driven);
  if (vertices > std::numeric_limits<int32_t>::max()) {
    CrSetNoMemory();
    return;
  }
  // Built aside and swapped in whole, so that running out of memory leaves the old binding.
  CrMArray<CrMBoneRecord> records;
  CrMVec3Array rest;
  CrMVec3Array savedRest;
  CrMArray<CrMBoneInfluence> influences;
  for (CrMElement* e = skeleton.LineList()->First(); e; e = CrNextAsking(e)) {
    CrMBoneRecord record = CrMBoneRecord::Blank();
    record.line = static_cast<CrMLine*>(e);
    CrMatIdentity(&record.deform);
    CrMatIdentity(&record.pose);
    for (int32_t j = 0; j < CrMBoneRecord::kRampSize; ++j) {
      CrMatIdentity(&record.startRamp[j]);
      CrMatIdentity(&record.endRamp[j]);
    }
    record.end = 1.0;
    skeleton.SaveBoneTransforms(&record);
    if (!records.AddOrFail(record)) return;
  }
  const CrVec3 origin = {0, 0, 0};
  const CrMBoneInfluence blank = CrMBoneInfluence::Blank();
  for (int64_t i = 0; i < vertices; ++i)
    if (!rest.AddOrFail(origin) || !savedRest.AddOrFail(origin) || !influences.AddOrFail(blank)) return;
  // The skeleton's parts, each of which must have a root for a pose to turn it.
  CrMPtrArray<CrMVertex> roots;
  SplitComponents(skeleton, &roots);
  if (CrErrorSet()) return;
  std::swap(skeleton.BoneRecords(), records);
  std::swap(skeleton.RestPositions(), rest);
  std::swap(skeleton.SavedRestPositions(), savedRest);
  std::swap(skeleton.Influences(), influences);
  for (CrMElement* e = skeleton.VertexList()->First(); e; e = CrNextAsking(e))
    static_cast<CrMVertex*>(e)->flags |= CrMVertex::kSharp;
  for (CrMVertex* root : roots) root->flags |= CrMBoneObj::kRootJoint;
}

void SplitComponents(CrMBoneObj& skeleton, CrMPtrArray<CrMVertex>* roots) {
  try {
    // Walked on a set of their own, so that no element's id (the tools' stamps) changes.
    std::unordered_set<const CrMVertex*> seen;
    std::unordered_set<const CrMVertex*> members;
    CrMPtrArray<CrMVertex> pending;
    for (CrMElement* e = skeleton.VertexList()->First(); e; e = CrNextAsking(e)) {
      CrMVertex* start = static_cast<CrMVertex*>(e);
      if (seen.count(start) || start->CountLines() == 0) continue;
      seen.insert(start);
      members.clear();
      if (!pending.AddOrFail(start)) return;
      bool rooted = false;
      while (!pending.IsEmpty()) {
        CrMVertex* v = pending[pending.Count() - 1];
        pending.RemoveAt(pending.Count() - 1);
        members.insert(v);
        rooted = rooted || (v->flags & CrMBoneObj::kRootJoint);
        bool ok = true;
        v->ForEachLine([&](CrMLine* line, CrMLine*) {
          CrMVertex* far = line->OtherEnd(v);
          if (!seen.insert(far).second) return true;
          ok = pending.AddOrFail(far);
          return ok;
        });
        if (!ok) return;
      }
      if (rooted) continue;
      // A skeleton part without a root would never be turned by a pose: the first joint
      // (in list order) where its bones start, a head no bone ends at, becomes its root.
      CrMVertex* root = start;
      for (CrMElement* f = e; f; f = f->next) {
        CrMVertex* v = static_cast<CrMVertex*>(f);
        if (!members.count(v)) continue;
        bool isTail = false, isHead = false;
        v->ForEachLine([&](CrMLine* line, CrMLine*) {
          isTail = isTail || line->endB == v;
          isHead = isHead || line->endA == v;
          return true;
        });
        if (isHead && !isTail) {
          root = v;
          break;
        }
      }
      if (!roots->AddOrFail(root)) return;
    }
  } catch (const std::bad_alloc&) {
    CrSetNoMemory();
  }
}

void TakeRestPose(CrMBoneObj& skeleton, CrMBoneObj::RestBlend blend) {
  if (!skeleton.RelinkBoneLines()) CrInternalErrorAt(kSource, kReportRestCountMismatch);
  for (CrMBoneRecord& record : skeleton.BoneRecords()) {
    record.restHead = record.line->endA->position;
    record.restTail = record.line->endB->position;
    CrMatIdentity(&record.deform);
    CrMatIdentity(&record.pose);
    CrMatIdentity(&record.savedPose);
    record.twist = 0.0;
    record.savedTwist = 0.0;
    if (blend == CrMBoneObj::RestBlend::kFromLength)
      record.blendDistance = 0.3 * CrPointDistance(&record.restHead, &record.restTail);
  }
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  if (skeleton.CountDrivenVertices(driven) != skeleton.RestPositions().Count())
    CrInternalErrorAt(kSource, kReportRestCountMismatch);
  // Into this object's frame: up the mesh's chain to the parent, then back through this
  // object's own transform.
  CrMatrix ownInverse;
  skeleton.GetDerivedTransform(&ownInverse);
  int32_t i = 0;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    CrMatrix toBone;
    CrMatMultiply(&ownInverse, &driven.forward[m], &toBone);
    for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next, ++i)
      CrTransformPoint(&toBone, &static_cast<CrMVertex*>(e)->position, &skeleton.RestPositions()[i]);
  }
}

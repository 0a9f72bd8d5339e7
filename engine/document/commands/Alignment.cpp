// Lining up what is selected along a direction: whole objects through their placements,
// or selected vertices in place. Every item has points (its extent along the direction)
// and a reference point (what is spread, centred or put on a line); all targets are
// worked out in document space before anything moves.
#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/Alignment.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/SelectionTransforms.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// Directions shorter than this point nowhere.
constexpr double kLeastDirection = 1e-8;

// One item to line up: its lowest and highest points along the direction and its
// reference point, in document space.
struct AlignItem {
  CrVec3 low;
  CrVec3 high;
  CrVec3 reference;
};

// An item's projection on the direction and its place in the selection, for the spread.
struct SortRecord {
  double key;
  int32_t index;
};

bool IsKnownMode(AlignMode mode) {
  const auto m = static_cast<int32_t>(mode);
  return m >= static_cast<int32_t>(AlignMode::kLow) && m <= static_cast<int32_t>(AlignMode::kLineThroughFarthestPair);
}

// The unit direction, or false (declined) when the mode is unknown or there is no
// direction.
bool AlignmentDirection(AlignMode mode, const CrVec3& direction, CrVec3* unit) {
  if (!IsKnownMode(mode)) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  // Scaled by its largest component first, so that a long direction cannot overflow
  // on its way to unit length.
  const double largest = std::max({std::fabs(direction.x), std::fabs(direction.y), std::fabs(direction.z)});
  if (!CrVecIsFinite(direction) || CrVecLength(&direction) < kLeastDirection || !std::isfinite(largest)) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  const CrVec3 scaled = CrVecScale(direction, 1.0 / largest);
  *unit = CrVecScale(scaled, 1.0 / CrVecLength(&scaled));
  return true;
}

// The item of points (at least one), the first of them the lowest and the highest on a
// tie.
AlignItem ItemOfPoints(const CrVec3* points, int32_t count, const CrVec3& reference, const CrVec3& d) {
  AlignItem item = {points[0], points[0], reference};
  for (int32_t k = 1; k < count; ++k) {
    if (CrVecDot(points[k], d) < CrVecDot(item.low, d)) item.low = points[k];
    if (CrVecDot(points[k], d) > CrVecDot(item.high, d)) item.high = points[k];
  }
  return item;
}

// The moves that line the items up, one a item, into moves (emptied first). False with
// the failure recorded when memory ran out.
bool AlignMoves(const CrMArray<AlignItem>& items, AlignMode mode, const CrVec3& d, CrMVec3Array* moves) {
  const int32_t n = items.Count();
  moves->Clear();
  if (n == 0) return true;
  // Pass 1: the extremes of all items, the centroid, the farthest pair and the order.
  CrVec3 lowest = items[0].low, highest = items[0].high;
  CrVec3 sum = {0.0, 0.0, 0.0};
  int32_t first = 0, last = 0;  // the reference points outermost along d
  int32_t pairA = -1, pairB = -1;
  double farthest = -1.0;
  CrMArray<SortRecord> order;
  for (int32_t i = 0; i < n; ++i) {
    const AlignItem& item = items[i];
    if (CrVecDot(item.low, d) < CrVecDot(lowest, d)) lowest = item.low;
    if (CrVecDot(item.high, d) > CrVecDot(highest, d)) highest = item.high;
    sum = CrVecAdd(sum, item.reference);
    const double key = CrVecDot(item.reference, d);
    if (key < CrVecDot(items[first].reference, d)) first = i;
    if (key > CrVecDot(items[last].reference, d)) last = i;
    if (mode == AlignMode::kDistribute && !order.AddOrFail({key, i})) return false;
    if (mode == AlignMode::kLineThroughFarthestPair) {
      for (int32_t j = 0; j < i; ++j) {
        const double distance = CrPointDistance(&item.reference, &items[j].reference);
        if (distance > farthest) {
          farthest = distance;
          pairA = j;
          pairB = i;
        }
      }
    }
  }
  const CrVec3 centroid = CrVecScale(sum, 1.0 / n);
  // Equal projections keep the order of the selection.
  std::stable_sort(order.begin(), order.end(), [](const SortRecord& a, const SortRecord& b) { return a.key < b.key; });
  CrMIntArray rank;
  if (mode == AlignMode::kDistribute) {
    for (int32_t i = 0; i < n; ++i)
      if (!rank.AddOrFail(0)) return false;
    for (int32_t r = 0; r < n; ++r) rank[order[r].index] = r;
  }

  // Pass 2: each item's move.
  for (int32_t i = 0; i < n; ++i) {
    const AlignItem& item = items[i];
    const CrVec3& o = item.reference;
    CrVec3 v = {0.0, 0.0, 0.0};
    switch (mode) {
      case AlignMode::kLow: v = CrVecScale(d, CrVecDot(CrVecSub(lowest, item.low), d)); break;
      case AlignMode::kHigh: v = CrVecScale(d, CrVecDot(CrVecSub(highest, item.high), d)); break;
      case AlignMode::kCentre: v = CrVecScale(d, CrVecDot(CrVecSub(centroid, o), d)); break;
      case AlignMode::kLineThroughCentroid: {
        const CrVec3 w = CrVecSub(centroid, o);
        v = CrVecSub(w, CrVecScale(d, CrVecDot(w, d)));
        break;
      }
      case AlignMode::kLineThroughFarthestPair: {
        // A lone item has no pair to measure against and stays.
        if (pairA < 0) break;
        const CrVec3& a = items[pairA].reference;
        const CrVec3 u = CrVecUnit(CrVecSub(items[pairB].reference, a));
        const CrVec3 w = CrVecSub(a, o);
        v = CrVecSub(w, CrVecScale(u, CrVecDot(w, u)));
        break;
      }
      case AlignMode::kDistribute: {
        // A lone item has no span to spread over and stays.
        if (n < 2) break;
        const double f = static_cast<double>(rank[i]) / (n - 1);
        const CrVec3& lo = items[first].reference;
        const CrVec3 target = CrVecAdd(lo, CrVecScale(CrVecSub(items[last].reference, lo), f));
        v = CrVecScale(d, CrVecDot(CrVecSub(target, o), d));
        break;
      }
    }
    if (!moves->AddOrFail(v)) return false;
  }
  return true;
}

}  // namespace

void AlignSelection(CrMDocObj& doc, AlignMode mode, const CrVec3& direction) {
  CrVec3 d;
  if (!AlignmentDirection(mode, direction, &d)) return;
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  if (objects.Count() > 0) {
    AlignSelectedObjects(doc, mode, d);
    return;
  }
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrFailed()) return;
  if (meshes.Count() > 0) AlignSelectedVertices(doc, mode, d);
}

void AlignSelectedObjects(CrMDocObj& doc, AlignMode mode, const CrVec3& direction) {
  CrVec3 d;
  if (!AlignmentDirection(mode, direction, &d)) return;
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed() || objects.Count() < 2) return;
  CrMArray<AlignItem> items;
  for (CrMObject* object : objects) {
    CrMatrix m;
    object->GetTransform(&m);
    const CrVec3 origin = {m.m[12], m.m[13], m.m[14]};
    CrBox box;
    object->GetLocalBox(&box);
    CrVec3 corners[8];
    int32_t count = 1;
    corners[0] = origin;
    // An object with nothing in it has its origin for its extent.
    if (!box.empty) {
      CrVec3 local[8];
      CrBoxCorners(&box, local);
      for (int32_t k = 0; k < 8; ++k) CrTransformPoint(&m, &local[k], &corners[k]);
      count = 8;
    }
    if (!items.AddOrFail(ItemOfPoints(corners, count, origin, d))) return;
  }
  CrMVec3Array moves;
  if (!AlignMoves(items, mode, d, &moves)) return;
  for (int32_t i = 0; i < objects.Count(); ++i) {
    CrMatrix m;
    objects[i]->GetTransform(&m);
    CrMatPostTranslate(&m, &moves[i], &m);
    if (!CrMatIsFinite(m)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  }
  for (int32_t i = 0; i < objects.Count(); ++i) {
    MoveObjectsByVector(doc, moves[i], objects[i]);
    if (CrErrorSet()) return;
  }
}

void AlignSelectedVertices(CrMDocObj& doc, AlignMode mode, const CrVec3& direction) {
  CrVec3 d;
  if (!AlignmentDirection(mode, direction, &d)) return;
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrFailed()) return;
  // One item a coincident ring: copies of one point are one point to line up.
  CrMPtrArray<CrMVertex> vertices;
  CrMIntArray firstOfMesh;
  CrMArray<AlignItem> items;
  for (CrMMeshObj* mesh : meshes) {
    if (!firstOfMesh.AddOrFail(vertices.Count())) return;
    CollectSelectedVertexRings(*mesh, &vertices);
    if (CrFailed()) return;
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
    for (int32_t k = firstOfMesh[firstOfMesh.Count() - 1]; k < vertices.Count(); ++k) {
      CrVec3 p;
      CrTransformPoint(&toDocument, &vertices[k]->position, &p);
      if (!items.AddOrFail({p, p, p})) return;
    }
  }
  if (!firstOfMesh.AddOrFail(vertices.Count())) return;
  CrMVec3Array moves;
  if (!AlignMoves(items, mode, d, &moves)) return;
  // The new positions in each mesh's own space, all worked out before any vertex moves.
  CrMVec3Array targets;
  for (int32_t m = 0; m < meshes.Count(); ++m) {
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(doc, meshes[m], &toDocument, &fromDocument);
    for (int32_t k = firstOfMesh[m]; k < firstOfMesh[m + 1]; ++k) {
      const CrVec3 moved = CrVecAdd(items[k].reference, moves[k]);
      CrVec3 local;
      CrTransformPoint(&fromDocument, &moved, &local);
      if (!CrVecIsFinite(local)) {
        CrSetNotice(kCrNoticeDeclined);
        return;
      }
      if (!targets.AddOrFail(local)) return;
    }
  }
  for (int32_t m = 0; m < meshes.Count(); ++m) {
    CrMMeshObj* mesh = meshes[m];
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    for (int32_t k = firstOfMesh[m]; k < firstOfMesh[m + 1]; ++k) {
      vertices[k]->BackupRing();
      if (CrErrorSet()) return;
      vertices[k]->SetRingPosition(targets[k]);
    }
    mesh->MarkShapeChanged();
    if (mesh->IsBoneObject()) {
      auto* bones = static_cast<CrMBoneObj*>(mesh);
      if (bones->GetFlag()) {
        bones->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
        if (CrErrorSet()) return;
        bones->UpdateJointsPass();
        if (CrErrorSet()) return;
      }
    }
  }
}

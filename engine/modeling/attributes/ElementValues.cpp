// Crease values, the mirror plane and root joints.
//
// Values: the level bits of a line sit in bits 24-27 of its flags and those of a vertex
// in bits 16-19; value 255 is the sharp bit alone, so every other value clears the sharp
// bit and the old level before the new level is stored.
//
// Root joints: a bone object keeps its bones as lines running from parent joint to child
// joint, so orienting a set breadth first from its root gives every joint its parent.
#include "engine/modeling/attributes/ElementValues.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/modeling/construction/LineSplitsAndFlips.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjSelect2";
// The connected sets found do not add up to the mesh's vertices.
constexpr int kReportSetsMissVertices = 1839;

// A vertex with |x| below this lies on the mirror plane and is its own image.
constexpr double kOnPlaneTolerance = 1e-8;
// Squared distance within which two positions count as the same.
constexpr double kSamePlace2 = 1e-16 * 100.0;

constexpr uint32_t kLineKeepOnClear = 0xf0fffffeu;
constexpr uint32_t kVertexKeepOnClear = 0xfff0fffeu;

// The value into one line or vertex; false when its backup failed.
bool StoreValue(CrMLine* line, int32_t v) {
  line->BackUp();
  if (CrFailed()) return false;
  if (v == 255) {
    line->flags |= CrMLine::kSharp;
  } else {
    line->flags &= kLineKeepOnClear;
  }
  line->SetLevel(v);
  return true;
}

bool StoreValue(CrMVertex* vertex, int32_t v) {
  vertex->Backup();
  if (CrFailed()) return false;
  if (v == 255) {
    vertex->flags |= CrMVertex::kSharp;
  } else {
    vertex->flags &= kVertexKeepOnClear;
  }
  vertex->SetLevel(v);
  return true;
}

bool IsHiddenDiagonal(const CrMLine* line) { return (line->flags & CrMLine::kQuadDiagonal) != 0; }

// The value of f into each element of the array (lines that are hidden diagonals
// skipped). Nothing to set, or no value, declines.
template <class T>
void StoreValues(CrMMeshObj& mesh, const CrMPtrArray<T>& elements, double f) {
  const int32_t v = CreaseValueOf(f);
  if (v < 0 || elements.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (T* e : elements)
    if (!StoreValue(e, v)) return;
  mesh.MarkShapeChanged();
}

// The lines of the array that are not hidden diagonals.
bool VisibleLinesOf(const CrMPtrArray<CrMLine>& lines, CrMPtrArray<CrMLine>* out) {
  for (CrMLine* l : lines)
    if (!IsHiddenDiagonal(l) && !out->AddOrFail(l)) return false;
  return true;
}

void FlattenVertices(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices) {
  if (vertices.IsEmpty()) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMVertex* v : vertices) {
    v->Backup();
    if (CrFailed()) return;
    v->flags |= CrMVertex::kOnMirrorPlane;
    v->position.x = 0.0;
  }
  // A vertex held on the plane makes the mesh mirrored, as the reader has it.
  mesh.UpdateMirroredFlag();
  mesh.MarkShapeChanged();
}

// Breadth-first levels needed to reach every vertex of the set from start (0 for a set
// of one), following lines only, as SetRootVertex does; the walk gives up at limit levels,
// answering limit, since the caller only asks for fewer. The walk marks with a fresh mark.
int32_t LevelsToReachAll(CrMMeshObj& mesh, CrMVertex* start, int32_t limit, CrMPtrArray<CrMVertex>* queue) {
  const int32_t mark = mesh.TakeFreshMark();
  queue->Empty();
  start->id = mark;
  if (!queue->AddOrFail(start)) return -1;
  int32_t levels = 0;
  int32_t levelEnd = 1;
  for (int32_t i = 0; i < queue->Count(); ++i) {
    if (i == levelEnd) {
      if (++levels >= limit) return limit;
      levelEnd = queue->Count();
    }
    CrMVertex* w = (*queue)[i];
    const bool walked = w->ForEachLine([&](CrMLine* e, CrMLine*) {
      CrMVertex* x = e->OtherEnd(w);
      if (x->id == mark) return true;
      x->id = mark;
      return queue->AddOrFail(x);
    });
    if (!walked || CrFailed()) return -1;
  }
  return levels;
}

}  // namespace

int32_t CreaseValueOf(double f) {
  if (std::isnan(f)) return -1;
  const double scaled = std::trunc(f * 255.0);
  if (scaled < 0.0) return 0;
  if (scaled > 255.0) return 255;
  return static_cast<int32_t>(scaled);
}

void SetAllLineValues(CrMMeshObj& mesh, double f) {
  CrMPtrArray<CrMLine> all, lines;
  CollectAll(mesh, nullptr, &all, nullptr);
  if (CrFailed() || !VisibleLinesOf(all, &lines)) return;
  StoreValues(mesh, lines, f);
}

void SetSelectedLineValues(CrMMeshObj& mesh, double f) {
  CrMPtrArray<CrMLine> selected, lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &selected, nullptr);
  if (CrFailed() || !VisibleLinesOf(selected, &lines)) return;
  StoreValues(mesh, lines, f);
}

void SetAllVertexValues(CrMMeshObj& mesh, double f) {
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, nullptr, nullptr, &vertices);
  if (CrFailed()) return;
  StoreValues(mesh, vertices, f);
}

void SetSelectedVertexValues(CrMMeshObj& mesh, double f) {
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &vertices);
  if (CrFailed()) return;
  StoreValues(mesh, vertices, f);
}

void FlattenVerticesToPlane(CrMMeshObj& mesh) {
  CrMPtrArray<CrMVertex> vertices;
  CollectAll(mesh, nullptr, nullptr, &vertices);
  if (CrFailed()) return;
  FlattenVertices(mesh, vertices);
}

void FlattenSelectedVerticesToPlane(CrMMeshObj& mesh) {
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, nullptr, &vertices);
  if (CrFailed()) return;
  FlattenVertices(mesh, vertices);
}

void MoveMirrorImageVerticesTo(CrMMeshObj& mesh, const CrMVertex* v, const CrVec3& target) {
  if (gEngine.symmetricEditing != 1) return;
  const CrVec3 image = {-v->position.x, v->position.y, v->position.z};
  if (std::fabs(image.x) < kOnPlaneTolerance) return;
  if (!CrVecIsFinite(image) || !CrVecIsFinite(target)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  const CrVec3 targetImage = {-target.x, target.y, target.z};
  // The rings are gathered before any moves, so that a ring moved onto the image is not
  // taken again, and the step is opened only when there is something to move.
  CrMPtrArray<CrMVertex> atImage;
  for (CrMVertex* w : *mesh.VertexList())
    if (CrPointDistance2(&w->position, &image) <= kSamePlace2 && !atImage.AddOrFail(w)) return;
  if (atImage.IsEmpty()) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMVertex* w : atImage) {
    w->BackupRing();
    if (CrFailed()) return;
    w->SetRingPosition(targetImage);
  }
  mesh.MarkShapeChanged();
}

void MoveMirrorImageVerticesBy(CrMMeshObj& mesh, const CrMVertex* v, const CrVec3& base, const CrVec3& offset) {
  MoveMirrorImageVerticesTo(mesh, v, CrVecAdd(base, offset));
}

void FlipMirrorPlaneDiagonals(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> lines;
  CollectAll(mesh, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMLine* line : lines) {
    // An earlier flip may have taken this line out.
    if (!CrMElement::IsLive(line) || !IsHiddenDiagonal(line) || !line->BothEndsOnMirrorPlane()) continue;
    if (!line->faceAB || !line->faceBA) continue;
    if (line->faceAB->IsOnMirrorPlane() == line->faceBA->IsOnMirrorPlane()) continue;
    mesh.TouchLineNeighbourhood(line);
    if (CrFailed()) return;
    FlipLine(mesh, line);
    if (CrErrorSet()) return;
  }
}

void SetRootVertex(CrMMeshObj& mesh, CrMVertex* root) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  root->Backup();
  if (CrFailed()) return;
  const int32_t mark = mesh.TakeFreshMark();
  CrMPtrArray<CrMVertex> queue;
  if (!queue.AddOrFail(root)) return;
  for (int32_t i = 0; i < queue.Count(); ++i) {
    CrMVertex* w = queue[i];
    // A vertex met from two sides before its turn is queued twice; its second turn would
    // find nothing left to do.
    if (w->id == mark) continue;
    w->Backup();
    if (CrFailed()) return;
    w->flags &= ~kRootJoint;
    w->id = mark;
    const bool walked = w->ForEachLine([&](CrMLine* e, CrMLine*) {
      CrMVertex* x = e->OtherEnd(w);
      if (x->id == mark) return true;
      if (e->endB == w) {
        e->BackUp();
        if (CrFailed()) return false;
        e->Reverse();
      }
      return queue.AddOrFail(x);
    });
    if (!walked || CrFailed()) return;
  }
  root->flags |= kRootJoint;
}

void OrientComponentsFromRoots(CrMMeshObj& mesh) {
  // The connected sets one after another in one array, all found under one mark; set i
  // runs from starts[i] up to starts[i + 1].
  CrMPtrArray<CrMVertex> members;
  CrMIntArray starts;
  int32_t vertexCount = 0;
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  for (CrMVertex* v : *mesh.VertexList()) {
    ++vertexCount;
    if (v->id == mark) continue;
    if (!starts.AddOrFail(members.Count())) return;
    CollectPartNoRings(mesh, v, &members, nullptr, nullptr);
    if (CrFailed()) return;
  }
  mesh.TouchRevision();
  if (members.Count() != vertexCount) CrInternalErrorAt(kSource, kReportSetsMissVertices);
  if (!starts.AddOrFail(members.Count())) return;

  CrMPtrArray<CrMVertex> queue;
  for (int32_t s = 0; s + 1 < starts.Count(); ++s) {
    CrMVertex* root = nullptr;
    for (int32_t i = starts[s]; i < starts[s + 1] && !root; ++i)
      if (members[i]->flags & kRootJoint) root = members[i];
    if (!root) {
      // The set's centre in steps: the vertex that reaches the whole set in the fewest
      // breadth-first levels.
      int32_t fewest = 300001;
      for (int32_t i = starts[s]; i < starts[s + 1]; ++i) {
        const int32_t levels = LevelsToReachAll(mesh, members[i], fewest, &queue);
        if (levels < 0) return;
        if (levels < fewest) {
          fewest = levels;
          root = members[i];
        }
      }
    }
    SetRootVertex(mesh, root);
    if (CrFailed()) return;
  }
}

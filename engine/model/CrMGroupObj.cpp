/*
 * Implements the tree node of a model: an object that owns an ordered list of children and places
 * them with its own transform. Calls such as numbering, writing and picking go down the tree
 * recursively, a child group repeating the step for its own children. Matrices are combined on the
 * way down and the pick ray is carried into the group's frame with the inverse. Edits of the
 * group's transform all go through Recompose, which counter-moves the children. Failure travels
 * through the engine's global error state, so loops test it after a child call and stop early.
 */
#include "engine/model/CrMGroupObj.h"

#include "engine/base/CrQFile.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr const char* kSource = "CrMGroupObj";

// Report codes of this file's internal errors: fixed numbers that identify the report and
// must not change when the file is edited. Checks that pass __LINE__ report their own line.
constexpr int kReportUnexpectedChildKind = 728;

// Depth of group records being read, for the nesting bound (the engine runs on one thread).
int32_t gReadNesting = 0;

// Counts by scope, so that each return path of Read, the early ones included, lowers the depth
// again.
struct NestingGuard {
  NestingGuard() { ++gReadNesting; }
  ~NestingGuard() { --gReadNesting; }
};

// An object's transform taken apart into its rotation angles, scale and translation.
struct TransformParts {
  double rotY, rotX, rotZ;
  CrVec3 scale, translation;
};

// Works on a copy of the transform; callers change some of the parts and pass them to Recompose to
// be put together again.
TransformParts DecomposeTransform(CrMObject* object) {
  CrMatrix m;
  object->GetTransform(&m);
  TransformParts parts;
  CrMatDecompose(&m, &parts.rotY, &parts.rotX, &parts.rotZ, &parts.scale, &parts.translation);
  return parts;
}

}  // namespace

CrMGroupObj::CrMGroupObj() {
  kind_ = kCrObjGroup;
  editState_ = 0;
}

CrMGroupObj::~CrMGroupObj() {
  for (CrMObject* child : children_) delete child;
  // Runs after the children are deleted, because only then have their elements gone back to the
  // pools and left blocks empty.
  if (kind_ == kCrObjDocument) CrCompactElementPools();
}

// The backup comes first, so that a failed backup leaves the index as it was. An error further
// down stops the walk with the earlier children already changed.
void CrMGroupObj::SetPartIndex(int32_t index) {
  BackupTransform();
  if (CrErrorSet()) return;
  partIndex_ = index;
  for (CrMObject* child : children_) {
    child->SetPartIndex(index);
    if (CrErrorSet()) return;
  }
}

// Copies deeply: dst gets its own clone of each child, and since a child group clones itself
// through this same method, the whole subtree is doubled. On failure dst keeps the children added
// so far and deletes them with itself.
void CrMGroupObj::CopyTo(CrMObject* dst) {
  CrMGroupObj* group = dynamic_cast<CrMGroupObj*>(dst);
  if (!group) CrInternalErrorAt(kSource, __LINE__);
  CrMObject::CopyTo(dst);
  for (CrMObject* child : children_) {
    CrMObject* copy = child->Clone();
    if (CrFailed()) {
      delete copy;
      return;
    }
    if (!copy) {
      CrSetNoMemory();
      return;
    }
    group->AddChild(copy);
    if (CrFailed()) {
      delete copy;
      return;
    }
  }
}

CrMObject* CrMGroupObj::Clone() {
  CrMGroupObj* copy = CrNewCopyOf<CrMGroupObj>(*this);
  // The copy starts with edit state 0, whatever state the source was in, because the source's
  // state tells of an edit the copy had no part in.
  if (copy) copy->SetEditState(0);
  return copy;
}

// A child group answers IsBoxStale by asking its own children, so a change deep in the tree is
// seen here without anyone passing it upward.
bool CrMGroupObj::IsShapeChanged() {
  for (CrMObject* child : children_)
    if (child->IsBoxStale()) return true;
  return shapeChanged_ != 0;
}

bool CrMGroupObj::IsBoxStale() { return boxStale_ != 0 || IsShapeChanged(); }

void CrMGroupObj::GetLocalBox(CrBox* out) {
  if (IsShapeChanged()) {
    CrBox box = {};
    // The union starts from a box marked empty, not from a point at the origin, so a group without
    // children ends with an empty box.
    box.empty = 1;
    for (CrMObject* child : children_) {
      CrBox childBox;
      child->GetWorldBox(&childBox);
      if (CrErrorSet()) break;
      CrBoxUnion(&box, &childBox, &box);
    }
    localBox_ = box;
    shapeChanged_ = 0;
  }
  *out = localBox_;
}

// Example without rotation and at scale 1: a group at x = 5 holds a child at x = 2, so the child
// stands at world x = 7. Recomposed with translation 8, the carry is 5 - 8 = -3, the child goes to
// x = -1, and 8 - 1 is 7 again. The old matrix must be read before SetTransform, and the inverse
// after it, since the inverse belongs to the new transform.
void CrMGroupObj::Recompose(double rotY, double rotX, double rotZ, const CrVec3& scale, const CrVec3& translation,
                            bool childrenCreated, bool freezeChildren) {
  CrMatrix old;
  GetTransform(&old);
  CrMatrix recomposed;
  CrMatCompose(rotY, rotX, rotZ, &scale, &translation, nullptr, &recomposed);
  SetTransform(&recomposed);
  CrMatrix inverse;
  GetDerivedTransform(&inverse);
  // child · old = child · carry · new
  CrMatrix carry;
  CrMatMultiply(&inverse, &old, &carry);
  for (CrMObject* child : children_) {
    child->BackupTransform();
    // Must stand before the FreezeScale calls: a child group reads edit state 1 there, skips its
    // own backup and passes the created state on to its children.
    if (childrenCreated) child->SetEditState(1);
    CrMatrix childTransform;
    child->GetTransform(&childTransform);
    CrMatMultiply(&carry, &childTransform, &childTransform);
    child->SetTransform(&childTransform);
    if (freezeChildren) {
      child->FreezeScale();
      child->FreezeScale();
    }
    if (CrErrorSet()) return;
  }
  MarkShapeChanged();
}

void CrMGroupObj::FreezeScale() {
  if (ContainsBoneObject()) return;
  const bool created = editState_ == 1;
  if (!created) BackupTransform();
  const TransformParts t = DecomposeTransform(this);
  const CrVec3 unit = {1.0, 1.0, 1.0};
  // Only the scale is replaced, by 1. With a group scale of 2, a child at x = 3 moves to x = 6 and
  // takes the factor 2 into its own transform; freezeChildren then has the child push that factor
  // further down.
  Recompose(t.rotY, t.rotX, t.rotZ, unit, t.translation, created, true);
}

// The point replaces the translation outright, so it is given in the frame the group's transform
// leads to, which is the parent's, and not as an offset from the old pivot.
void CrMGroupObj::MovePivot(const CrVec3* point) {
  BackupTransform();
  const TransformParts t = DecomposeTransform(this);
  Recompose(t.rotY, t.rotX, t.rotZ, t.scale, *point, false, false);
}

void CrMGroupObj::ClearRotation() {
  BackupTransform();
  const TransformParts t = DecomposeTransform(this);
  Recompose(0.0, 0.0, 0.0, t.scale, t.translation, false, false);
}

// The counter ends at the next free id. Started at 5, a group with two written leaf children takes
// 5 and they take 6 and 7. A child the writer leaves out uses up no number, which keeps ids
// without gaps.
void CrMGroupObj::AssignId(int32_t* counter) {
  id_ = (*counter)++;
  for (CrMObject* child : children_)
    if (!CrLeftOutOfFile(child)) child->AssignId(counter);
}

// Unlike AssignId, this gives one and the same id to the whole subtree, including children that
// the writer would leave out.
void CrMGroupObj::SetId(int32_t id) {
  id_ = id;
  for (CrMObject* child : children_) child->SetId(id);
}

void CrMGroupObj::Read(CrQFile* file) {
  // Raised before the test, so the outermost group counts as depth 1: a group at depth 1000 is
  // still read and one at 1001 is refused.
  NestingGuard nesting;
  if (gReadNesting > kMaxReadNesting) {
    CrSetError(kCrErrDamaged);
    return;
  }
  CrMObject::Read(file);
  if (CrErrorSet()) return;
  int32_t count = 0;
  file->ReadInt32BE(&count);
  if (CrFailIfTruncated(file)) return;
  if (count < 0) {
    CrSetError(kCrErrDamaged);
    return;
  }
  // Each child record takes bytes of the file, so a count larger than the file can hold
  // ends with a short read (a damaged file) after as many children as there are records.
  for (int32_t i = 0; i < count; ++i) {
    CrMObject* child = CrCreateObjectFromStream(file);
    if (!child) return;
    AddChild(child);
    if (CrErrorSet()) {
      // AddChild can leave an error with the child listed or not. A listed child is deleted by the
      // group's destructor, so deleting it here too would free it twice.
      if (!children_.Contains(child)) delete child;
      return;
    }
  }
  if (CrHasExtensionBlocks()) CrSkipExtensionBlock(file);
}

// The count is written before the children, so it has to be found in a pass of its own. Both loops
// must use the same test, or Read would expect more or fewer records than follow.
void CrMGroupObj::Write(CrQFile* file) {
  CrMObject::Write(file);
  int32_t count = 0;
  for (CrMObject* child : children_)
    if (!CrLeftOutOfFile(child)) ++count;
  file->WriteInt32BE(&count);
  for (CrMObject* child : children_) {
    if (CrLeftOutOfFile(child)) continue;
    child->Write(file);
    if (CrErrorSet()) return;
  }
  if (CrHasExtensionBlocks()) CrWriteEmptyExtensionBlock(file);
}

void CrMGroupObj::AppendOriginMark(CrMSegmentArray* segments, const CrMatrix* parentMatrix, int32_t arg) {
  CrMObject::AppendOriginMark(segments, parentMatrix, arg);
  if (CrErrorSet()) return;
  CrMatrix m;
  // The product applies the group's transform first and the parent's after it, so each child
  // receives the full path from its own parent frame outward.
  CrMatMultiply(parentMatrix, &transform_, &m);
  for (CrMObject* child : children_) {
    child->AppendOriginMark(segments, &m, arg);
    if (CrErrorSet()) return;
  }
}

void CrMGroupObj::ProjectBoundingBox(const CrMatrix* viewMatrix, bool enable) {
  CrMObject::ProjectBoundingBox(viewMatrix, enable);
  CrMatrix m;
  CrMatMultiply(viewMatrix, &transform_, &m);
  for (CrMObject* child : children_) {
    child->ProjectBoundingBox(&m, enable);
    if (CrErrorSet()) return;
  }
}

namespace {

// The nearest hit of the asked children. ask(child, a, b, &distance) runs one child's hit
// test with the ray in the group's frame; keep() runs when its hit becomes the best so far.
template <class Ask, class Keep>
CrMObject* NearestHit(CrMObject* group, const CrMPtrArray<CrMObject>& children, bool bonesOnly, const CrVec3* start,
                      const CrVec3* end, double* distance, Ask ask, Keep keep) {
  CrMatrix inverse;
  group->GetDerivedTransform(&inverse);
  CrVec3 a, b;
  CrTransformPoint(&inverse, start, &a);
  CrTransformPoint(&inverse, end, &b);
  CrMObject* best = nullptr;
  double bestDistance = 0.0;
  for (CrMObject* child : children) {
    // Once a bone object is among the children, the ordinary meshes beside it cannot be hit at
    // all, even when they lie nearer.
    if (bonesOnly && !child->IsBoneObject()) continue;
    double d = 0.0;
    CrMObject* hit = ask(child, &a, &b, &d);
    if (CrErrorSet()) return nullptr;
    // Strictly nearer only: of equal distances the earlier child keeps the hit.
    if (hit && (!best || d < bestDistance)) {
      best = hit;
      bestDistance = d;
      // Runs before the next child is asked, while the scratch outputs of PickDetailed still hold
      // this child's values.
      keep();
    }
  }
  // Without a hit, or after an error, the caller's distance is left as it was.
  if (best) *distance = bestDistance;
  return best;
}

}  // namespace

CrMObject* CrMGroupObj::Pick(const CrVec3* start, const CrVec3* end, double* distance, const CrPickOptions& options) {
  return NearestHit(
      this, children_, ContainsBoneObject(), start, end, distance,
      [&](CrMObject* child, const CrVec3* a, const CrVec3* b, double* d) { return child->Pick(a, b, d, options); },
      [] {});
}

CrMObject* CrMGroupObj::PickPoint(const CrVec3* start, const CrVec3* end, double* distance) {
  return NearestHit(
      this, children_, ContainsBoneObject(), start, end, distance,
      [&](CrMObject* child, const CrVec3* a, const CrVec3* b, double* d) { return child->PickPoint(a, b, d); }, [] {});
}

CrMObject* CrMGroupObj::PickDetailed(const CrVec3* start, const CrVec3* end, double* distance, uint32_t* outA,
                                     uint32_t* outB) {
  // Each child writes into scratch outputs (only those the caller asked for); the outputs
  // of the best hit so far are kept.
  uint32_t scratchA = 0, scratchB = 0, keptA = 0, keptB = 0;
  CrMObject* best = NearestHit(
      this, children_, ContainsBoneObject(), start, end, distance,
      [&](CrMObject* child, const CrVec3* a, const CrVec3* b, double* d) {
        return child->PickDetailed(a, b, d, outA ? &scratchA : nullptr, outB ? &scratchB : nullptr);
      },
      [&] {
        keptA = scratchA;
        keptB = scratchB;
      });
  if (best) {
    if (outA) *outA = keptA;
    if (outB) *outB = keptB;
  }
  return best;
}

void CrMGroupObj::PickCollect(uint32_t a, uint32_t b, uint32_t c) {
  const bool bonesOnly = ContainsBoneObject();
  for (CrMObject* child : children_) {
    if (bonesOnly && !child->IsBoneObject()) continue;
    child->PickCollect(a, b, c);
    if (CrErrorSet()) return;
  }
}

bool CrMGroupObj::GetExtraFlag() {
  for (CrMObject* child : children_)
    if (child->GetExtraFlag()) return true;
  return false;
}

void CrMGroupObj::AddChild(CrMObject* child) {
  if (!children_.Add(child)) {
    // Memory shortage is recorded only when no failure is set yet, so an earlier error is not
    // overwritten.
    if (!CrFailed()) CrSetNoMemory();
    return;
  }
  child->SetParent(this);
  MarkShapeChanged();
}

// The child is appended and then swapped forward step by step. With A, B, C and sibling A the
// target index is 1: D starts at index 3, changes places with C, then with B, giving A, D, B, C.
void CrMGroupObj::AddChildBehind(CrMObject* child, const CrMObject* sibling) {
  const int32_t at = sibling ? children_.IndexOf(sibling) + 1 : 0;
  AddChild(child);
  if (CrFailed() || (at <= 0 && sibling)) return;
  for (int32_t i = children_.Count() - 1; i > at; --i) {
    CrMObject* moved = children_[i];
    children_[i] = children_[i - 1];
    children_[i - 1] = moved;
  }
}

// The child has no owner after this; the caller must delete it or add it to another group.
void CrMGroupObj::RemoveChild(CrMObject* child) {
  children_.Remove(child);
  child->SetParent(nullptr);
  MarkShapeChanged();
}

void CrMGroupObj::CollectChildren(CrMPtrArray<CrMObject>* out) {
  for (CrMObject* child : children_) {
    if (!out->AddOrFail(child)) return;
  }
}

// With a list, the objects may belong to different groups, so each is taken out through its own
// parent. Without one, the walk runs over children_ itself.
bool CrMGroupObj::PruneChildren(CrMPtrArray<CrMObject>* list) {
  CrMPtrArray<CrMObject>& walk = list ? *list : children_;
  // Takes an object out of its group (and out of list) and deletes it.
  auto discard = [&](CrMObject* child) {
    if (CrMGroupObj* owner = dynamic_cast<CrMGroupObj*>(child->GetParent())) owner->RemoveChild(child);
    if (list) list->Remove(child);
    delete child;
  };
  for (int32_t i = 0; i < walk.Count(); ++i) {
    CrMObject* child = walk[i];
    switch (child->GetKind()) {
      case kCrObjGroup: {
        // The nested group prunes its own children first, so one that only becomes empty now is
        // removed too. False also stands for failure, hence the error test before the result is
        // used.
        const bool empty = static_cast<CrMGroupObj*>(child)->PruneChildren(nullptr);
        if (CrErrorSet()) return false;
        if (empty) {
          discard(child);
          // The removal moved the next object into this index, so the index steps back to meet it.
          --i;
        }
        break;
      }
      case kCrObjPlain:  // plain objects carry nothing to prune
      case kCrObjWire: break;
      case kCrObjMesh: {
        CrMMeshObj* mesh = static_cast<CrMMeshObj*>(child);
        if (mesh->GetExtraFlag()) {
          discard(child);
          --i;
        } else {
          mesh->ReverseOrientation();
          if (CrErrorSet()) return false;
        }
        break;
      }
      default: CrInternalErrorAt(kSource, kReportUnexpectedChildKind);
    }
  }
  // The answer is about this group's own children, also when the walk went over a list.
  return children_.Count() == 0;
}

bool CrMGroupObj::ContainsBoneObject() {
  for (CrMObject* child : children_)
    if (child->IsBoneObject()) return true;
  return false;
}

// For a group the question is asked recursively: a group holding only a group of meshes without
// vertices is left out, while one plain object anywhere below keeps the whole chain. A group
// without children falls through the loop to true.
bool CrLeftOutOfFile(const CrMObject* object) {
  switch (object->GetKind()) {
    case kCrObjMesh: {
      const CrMElemList<CrMVertex>* vertices = static_cast<const CrMMeshObj*>(object)->VertexList();
      return !vertices || vertices->IsEmpty();
    }
    case kCrObjGroup:
      for (const CrMObject* child : static_cast<const CrMGroupObj*>(object)->Children())
        if (!CrLeftOutOfFile(child)) return false;
      return true;
    default: return false;
  }
}

bool CrIsSkeletonOrBody(const CrMObject* object) {
  if (!object) return false;
  if (object->IsBoneObject()) return true;
  // Starts at the parent, so a group is not counted for holding a bone object itself; one of its
  // ancestors must hold one.
  for (CrMObject* p = object->GetParent(); p; p = p->GetParent())
    if ((p->GetKind() == kCrObjGroup || p->GetKind() == kCrObjDocument) &&
        static_cast<CrMGroupObj*>(p)->ContainsBoneObject())
      return true;
  return false;
}

// Editing the skeleton and its binding: counting what a binding covers, resetting bones
// to rest, the red bone and locking, chains selected and collected, the blend distances
// of older documents, joining two bone objects of one skeleton, and the binding carried
// over a change of the driven meshes' vertices.
//
// What a user's document or selection can bring about (a skeleton edited after it was
// bound, a vertex added to a body, two characters of different skeletons) declines or
// records an error and changes nothing; only states this code itself rules out are
// internal errors.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/BoneBinding.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/bone/SkeletonEditing.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr int32_t kRedClass = 1;
// Older documents kept a bone's length in its line's side code; values outside this range
// are no lengths and read as 1000.
constexpr int32_t kStoredLengthMin = 300;
constexpr int32_t kStoredLengthMax = 30000;
constexpr int32_t kStoredLengthDefault = 1000;
constexpr double kStoredLengthScale = 10.0 * 3.3333333333333335e-05;

bool LineSelected(const CrMLine* line) { return (line->flags & CrMLine::kSelected) != 0; }

bool StoredLengthValid(int32_t v) { return v >= kStoredLengthMin && v <= kStoredLengthMax; }

// A length as a side code: truncated, held to what the field can take.
int32_t TruncatedLength(double length) {
  if (!(length >= 0.0)) return 0;
  if (length >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(length);
}

void Declined() { CrSetNotice(kCrNoticeDeclined); }

// to := a copy of from; false (no memory recorded) when it cannot be had.
bool CopyPoints(const CrMVec3Array& from, CrMVec3Array* to) {
  to->Empty();
  for (const CrVec3& p : from)
    if (!to->AddOrFail(p)) return false;
  return true;
}

// Gives every vertex of the meshes below object (bone objects aside) the next binding
// number, depth-first in child order as the driven meshes are gathered.
void NumberVerticesBelow(CrMObject* object, double* number) {
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    const CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i) NumberVerticesBelow(group->GetChild(i), number);
    return;
  }
  if (kind != kCrObjMesh || object->IsBoneObject()) return;
  for (CrMVertex* v : *static_cast<CrMMeshObj*>(object)->VertexList()) v->EditWork().planarU = ++*number;
}

}  // namespace

// ---- free functions ----

CrMBoneObj* CrFindOwnerBoneObj(CrMObject* object) {
  if (!object) return nullptr;
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    const CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i)
      if (CrMBoneObj* found = CrFindOwnerBoneObj(group->GetChild(i))) return found;
    return nullptr;
  }
  // Plain and line objects hold no bones.
  return object->IsBoneObject() ? static_cast<CrMBoneObj*>(object) : nullptr;
}

double CrSegmentTurnCosine(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2) {
  return CrVecDot(CrVecUnit(CrVecSub(p1, p0)), CrVecUnit(CrVecSub(p2, p1)));
}

// ---- counts ----

void CountBoundVertices(CrMBoneObj& skeleton, int32_t* bones, int32_t* driven) {
  int32_t vertices = 0, lines = 0, faces = 0, attached = 0;
  skeleton.CountElements(&vertices, &lines, &faces, &attached);
  *bones = lines;
  *driven = 0;
  if (CrMObject* parent = skeleton.GetParent()) CountGroupVertices(parent, driven);
}

void CountGroupVertices(CrMObject* group, int32_t* count) {
  const int32_t kind = group->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    const CrMGroupObj* g = static_cast<CrMGroupObj*>(group);
    for (int32_t i = 0; i < g->GetChildCount(); ++i) CountGroupVertices(g->GetChild(i), count);
    return;
  }
  // A plain object, which a document may hold, carries no vertices; neither do the line
  // object and the skeletons.
  if (kind != kCrObjMesh || group->IsBoneObject()) return;
  *count += static_cast<CrMMeshObj*>(group)->VertexList()->CountElements();
}

// ---- rest ----

void ResetBoneToRest(CrMBoneObj& skeleton, CrMLine* line) {
  if (!skeleton.FindBoneRecord(line)) return;
  const int32_t pass = NewPoseStamp(skeleton);
  CrMPtrArray<CrMLine> pending;
  line->id = pass;
  if (!pending.AddOrFail(line)) return;
  while (pending.Count() > 0) {
    CrMLine* l = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    CrMBoneRecord* record = skeleton.FindBoneRecord(l);
    if (!record) continue;
    record->savedPose = record->pose;
    CrMatIdentity(&record->pose);
    CrMVertex* tail = l->endB;
    tail->Backup();
    if (CrFailed()) return;
    tail->SetPosition(CrVecAdd(l->endA->position, CrVecSub(record->restTail, record->restHead)));
    // The bones that go on from this tail; a bone that merely ends here too is not beyond.
    bool ok = true;
    tail->ForEachLine([&](CrMLine* next, CrMLine*) {
      if (next->id == pass || next->endA != tail) return true;
      next->id = pass;
      ok = pending.AddOrFail(next);
      return ok;
    });
    if (!ok || CrFailed()) return;
  }
  skeleton.MarkShapeChanged();
}

bool GatherBoundBody(CrMBoneObj& skeleton, CrMDrivenMeshes* driven) {
  skeleton.GatherDriven(driven);
  if (CrErrorSet()) return false;
  const int64_t vertices = skeleton.CountDrivenVertices(*driven);
  return skeleton.HasBinding() && vertices == skeleton.RestPositions().Count() &&
         vertices == skeleton.Influences().Count() && skeleton.RelinkBoneLines();
}

bool BindingFitsBody(CrMBoneObj& skeleton) {
  if (skeleton.BoneRecords().Count() != 0 && skeleton.BoneRecords().Count() != skeleton.LineList()->CountElements())
    return false;
  if (!skeleton.HasBinding()) return true;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return false;
  return skeleton.CountDrivenVertices(driven) == skeleton.RestPositions().Count() &&
         skeleton.Influences().Count() == skeleton.RestPositions().Count();
}

void RebuildAfterMeshEdit(CrMBoneObj& skeleton) {
  if (!BindingFitsBody(skeleton)) {
    if (!CrErrorSet()) Declined();
    return;
  }
  skeleton.ReturnToRest();
  if (CrErrorSet()) return;
  skeleton.UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
  if (CrErrorSet()) return;
  ReapplyPins(skeleton);
  if (CrErrorSet()) return;
  skeleton.UpdateJointsPass();
}

bool IsBoneAtRest(CrMBoneObj& skeleton, const CrMLine* line) {
  const CrMBoneRecord* record = skeleton.FindBoneRecord(line);
  if (!record) return true;
  CrMatrix identity;
  CrMatIdentity(&identity);
  if (!CrMatEqual(&record->pose, &identity)) return false;
  return CrVec3NearlyEqual(CrVecSub(line->endB->position, line->endA->position),
                           CrVecSub(record->restTail, record->restHead));
}

bool AllBonesAtRest(CrMBoneObj& skeleton) {
  for (CrMElement* e = skeleton.LineList()->First(); e; e = CrNextAsking(e))
    if (!IsBoneAtRest(skeleton, static_cast<CrMLine*>(e))) return false;
  return true;
}

void ReapplyPins(CrMBoneObj& skeleton) {
  if (skeleton.PinList().Count() == 0) return;
  CrMPose record;
  FillPoseRecord(skeleton, &record);
  if (CrErrorSet()) return;
  SetPoseFromRecord(skeleton, record);
  if (CrErrorSet()) return;
  skeleton.UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
}

// ---- red bone and locks ----

void SetRedBone(CrMBoneObj& skeleton, CrMBoneObj::BindMode mode) {
  if (skeleton.GetBonesOn() == 0) return;
  if (!BindingFitsBody(skeleton)) {
    if (!CrErrorSet()) Declined();
    return;
  }
  if (mode == CrMBoneObj::BindMode::kSelectedClamped) {
    CrMLine* red = nullptr;
    for (CrMElement* e = skeleton.LineList()->First(); e && !red; e = CrNextAsking(e))
      if (LineSelected(static_cast<CrMLine*>(e))) red = static_cast<CrMLine*>(e);
    if (red) {
      red->BackUp();
      if (CrFailed()) return;
      SetLineColour(red, 1.0, 0.0, 0.0);
      // One red bone at a joint: the others there lose the colour.
      for (const CrMVertex* joint : {red->endA, red->endB}) {
        bool ok = true;
        joint->ForEachLine([&](CrMLine* other, CrMLine*) {
          if (other == red || !CrLineHasColourClass(other, kRedClass)) return true;
          other->BackUp();
          ok = !CrFailed();
          if (ok) SetLineColour(other, 0.0, 0.0, 0.0);
          return ok;
        });
        if (!ok || CrFailed()) return;
      }
    }
  }
  for (CrMElement* e = skeleton.VertexList()->First(); e; e = CrNextAsking(e)) {
    CrMVertex* joint = static_cast<CrMVertex*>(e);
    if (!(joint->flags & CrMVertex::kSelected)) continue;
    bool withLine = false;
    joint->ForEachLine([&](CrMLine* line, CrMLine*) {
      withLine = LineSelected(line);
      return !withLine;
    });
    if (!withLine) joint->flags &= ~CrMVertex::kSelected;
  }
  skeleton.InvalidateSelectionCache();
  RebindInfluences(skeleton, mode);
  if (CrErrorSet()) return;
  for (CrMBoneRecord& record : skeleton.BoneRecords())
    if (record.line && LineSelected(record.line)) record.locked = 1;
  skeleton.RefreshBody();
  skeleton.MarkShapeChanged();
}

void UnlockSelectedBones(CrMBoneObj& skeleton) {
  if (!BindingFitsBody(skeleton)) {
    if (!CrErrorSet()) Declined();
    return;
  }
  for (CrMBoneRecord& record : skeleton.BoneRecords())
    if (record.line && LineSelected(record.line)) record.locked = 0;
  for (CrMBoneInfluence& influence : skeleton.Influences()) {
    if (!influence.fixed) continue;
    bool locked = false;
    for (int32_t k = 0; k < influence.count && k < CrMBoneInfluence::kMaxItems; ++k) {
      const int32_t b = influence.bone[k];
      if (b >= 0 && b < skeleton.BoneRecords().Count() && skeleton.BoneRecords()[b].locked) locked = true;
    }
    if (!locked) influence.fixed = 0;
  }
  skeleton.RefreshBody();
  skeleton.MarkShapeChanged();
}

// ---- chains ----

void SelectChainFromBone(CrMBoneObj& skeleton, CrMLine* line, CrVec3* head) {
  *head = line->endA->position;
  const int32_t pass = NewPoseStamp(skeleton);
  SelectChainStep(skeleton, pass, line);
  if (CrFailed()) return;
  skeleton.RecomputeSelectionCache();
}

void CollectChainFromBone(CrMBoneObj& skeleton, CrMLine* line, CrMPtrArray<CrMLine>* out) {
  const int32_t pass = NewPoseStamp(skeleton);
  CollectChainStep(skeleton, pass, line, out);
}

void CollectChainStep(CrMBoneObj& skeleton, int32_t pass, CrMLine* line, CrMPtrArray<CrMLine>* out) {
  // Depth first in ring order, as a recursion would go, on an explicit stack so that a
  // long chain cannot run the program's stack dry.
  CrMPtrArray<CrMLine> pending;
  CrMPtrArray<CrMLine> around;
  if (!pending.AddOrFail(line)) return;
  while (pending.Count() > 0) {
    CrMLine* l = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    if (l->id == pass) continue;
    l->id = pass;
    if (!out->AddOrFail(l)) return;
    around.Empty();
    l->endB->CollectLines(&around);
    if (CrFailed()) return;
    for (int32_t k = around.Count() - 1; k >= 0; --k)
      if (around[k]->id != pass && !pending.AddOrFail(around[k])) return;
  }
}

// ---- blend distances of older documents ----

void StoreBoneLengths(CrMBoneObj& skeleton) {
  for (CrMElement* e = skeleton.LineList()->First(); e; e = CrNextAsking(e)) {
    CrMLine* line = static_cast<CrMLine*>(e);
    line->SetSideCode(TruncatedLength(CrPointDistance(&line->endA->position, &line->endB->position)));
  }
}

void ScanBoneRecords(CrMBoneObj& skeleton) {
  int32_t outside = 0;
  for (const CrMBoneRecord& record : skeleton.BoneRecords())
    if (!record.line || !StoredLengthValid(record.line->GetSideCode())) ++outside;
  if (outside >= skeleton.BoneRecords().Count() / 2) return;
  for (CrMBoneRecord& record : skeleton.BoneRecords()) {
    if (!record.line) continue;
    const int32_t v = StoredLengthValid(record.line->GetSideCode()) ? record.line->GetSideCode() : kStoredLengthDefault;
    const double length = CrPointDistance(&record.line->endA->position, &record.line->endB->position);
    record.blendDistance = v * length * kStoredLengthScale;
  }
}

// ---- joining skeletons ----

void CopyJointsFrom(CrMBoneObj& skeleton, CrMBoneObj* other) {
  if (other->BoneRecords().Count() != skeleton.BoneRecords().Count() || !skeleton.RelinkBoneLines() ||
      !other->RelinkBoneLines())
    return Declined();
  for (int32_t i = 0; i < skeleton.BoneRecords().Count(); ++i) {
    const CrMLine* from = other->BoneRecords()[i].line;
    CrMLine* to = skeleton.BoneRecords()[i].line;
    for (const auto& [joint, place] : {std::pair{to->endA, from->endA}, std::pair{to->endB, from->endB}}) {
      joint->Backup();
      if (CrFailed()) return;
      joint->SetPosition(place->position);
    }
  }
  skeleton.MarkShapeChanged();
}

void MergeBoneObject(CrMBoneObj& skeleton, CrMBoneObj* other) {
  CrMGroupObj* parent = dynamic_cast<CrMGroupObj*>(skeleton.GetParent());
  CrMGroupObj* otherParent = dynamic_cast<CrMGroupObj*>(other->GetParent());
  if (other == &skeleton || !parent || !otherParent || parent == otherParent) return Declined();
  int32_t signature[CrMBoneObj::kPoseSignatureWords];
  SkeletonSignature(*other, signature);
  if (!PoseFits(skeleton, signature)) {
    CrSetError(kCrErrSkeletonMismatch);
    return;
  }
  // Both bindings must stand as the passes need them, or neither may exist.
  if (skeleton.HasBinding() != other->HasBinding()) return Declined();
  for (CrMBoneObj* bones : {&skeleton, other}) {
    if (!BindingFitsBody(*bones)) {
      if (!CrErrorSet()) Declined();
      return;
    }
  }
  // The joined lists are built before anything changes.
  CrMArray<CrMBoneInfluence> influences;
  CrMVec3Array rest;
  for (const CrMBoneInfluence& i : skeleton.Influences())
    if (!influences.AddOrFail(i)) return;
  for (const CrMBoneInfluence& i : other->Influences())
    if (!influences.AddOrFail(i)) return;
  for (const CrVec3& p : skeleton.RestPositions())
    if (!rest.AddOrFail(p)) return;
  for (const CrVec3& p : other->RestPositions())
    if (!rest.AddOrFail(p)) return;
  CrMVec3Array savedRest;
  if (!CopyPoints(rest, &savedRest)) return;
  CrMPtrArray<CrMObject> moving;
  for (int32_t i = 0; i < otherParent->GetChildCount(); ++i)
    if (!otherParent->GetChild(i)->IsBoneObject() && !moving.AddOrFail(otherParent->GetChild(i))) return;

  if (skeleton.GetFlag() && other->GetFlag()) {
    // Both at rest; the other skeleton then stands on this one's joints, its body follows
    // and becomes its rest there, so that its rest positions fit this skeleton.
    skeleton.RebuildAfterEdit();
    if (CrErrorSet()) return;
    other->RebuildAfterEdit();
    if (CrErrorSet()) return;
    CopyJointsFrom(*other, &skeleton);
    if (CrErrorSet()) return;
    other->UpdateBoneRecords(CrMBoneObj::ChangedBones::kDeformed);
    if (CrErrorSet()) return;
    other->UpdateJointsPass();
    if (CrErrorSet()) return;
    TakeRestPose(*other, CrMBoneObj::RestBlend::kKeep);
    if (CrErrorSet()) return;
    for (int32_t i = other->RestPositions().Count() - 1, j = rest.Count() - 1; i >= 0; --i, --j)
      rest[j] = savedRest[j] = other->RestPositions()[i];
  }

  // Each moved object keeps where it stands against the skeleton: the rest positions are
  // in the bone object's frame, and so the body fits this skeleton as it fitted the other.
  CrMatrix otherBone, otherInverse, thisBone, change;
  other->GetTransform(&otherBone);
  CrMatInverse(&otherBone, &otherInverse);
  skeleton.GetTransform(&thisBone);
  CrMatMultiply(&otherInverse, &thisBone, &change);
  // Added to this parent first: when that runs out of memory they go back where they were.
  for (int32_t k = 0; k < moving.Count(); ++k) {
    parent->AddChild(moving[k]);
    if (CrFailed()) {
      for (int32_t j = 0; j < k; ++j) {
        parent->RemoveChild(moving[j]);
        moving[j]->SetParent(otherParent);
      }
      moving[k]->SetParent(otherParent);
      return;
    }
  }
  for (CrMObject* child : moving) {
    CrMatrix own, moved;
    child->GetTransform(&own);
    CrMatMultiply(&own, &change, &moved);
    otherParent->RemoveChild(child);
    child->SetParent(parent);
    child->BackupTransform();
    child->SetTransform(&moved);
  }
  std::swap(skeleton.Influences(), influences);
  std::swap(skeleton.RestPositions(), rest);
  std::swap(skeleton.SavedRestPositions(), savedRest);
  for (CrMBoneInfluence& i : skeleton.Influences()) i.Save();
  // The other skeleton drives nothing any more.
  other->Influences().Empty();
  other->RestPositions().Empty();
  other->SavedRestPositions().Empty();
  other->SetFlag(false);
  // Numbered afresh in the order of the joined binding, without asking for memory now
  // that the bodies have moved.
  double number = 0.0;
  NumberVerticesBelow(parent, &number);
  skeleton.MarkShapeChanged();
  other->MarkShapeChanged();
}

// ---- the binding over changed driven meshes ----

bool InfluenceFromNeighbours(CrMBoneObj& skeleton, const CrMVertex* vertex, CrMBoneInfluence* out) {
  *out = CrMBoneInfluence::Blank();
  if (vertex->CountLines() != 2) return false;
  const CrMBoneInfluence* sides[2] = {nullptr, nullptr};
  int32_t n = 0;
  vertex->ForEachLine([&](CrMLine* line, CrMLine*) {
    if (n < 2) sides[n++] = skeleton.VertexInfluence(line->OtherEnd(vertex));
    return n < 2;
  });
  if (CrFailed() || (!sides[0] && !sides[1])) return false;

  struct Joined {
    int32_t bone;
    double weight;
    double param;
    int32_t seen;
  };
  constexpr int32_t kMax = 2 * CrMBoneInfluence::kMaxItems;
  Joined joined[kMax];
  int32_t count = 0;
  for (const CrMBoneInfluence* side : sides) {
    if (!side) continue;
    for (int32_t k = 0; k < std::min(side->count, CrMBoneInfluence::kMaxItems); ++k) {
      int32_t at = 0;
      while (at < count && joined[at].bone != side->bone[k]) ++at;
      if (at == count) joined[count++] = {side->bone[k], 0.0, 0.0, 0};
      // Each side counts half; a bone one side lacks weighs 0 there.
      joined[at].weight += 0.5 * side->weight[k];
      joined[at].param += side->param[k];
      ++joined[at].seen;
    }
  }
  if (count == 0) return false;
  std::stable_sort(joined, joined + count, [](const Joined& a, const Joined& b) { return a.weight > b.weight; });
  const int32_t kept = std::min(count, CrMBoneInfluence::kMaxItems);
  double total = 0.0;
  for (int32_t k = 0; k < kept; ++k) total += joined[k].weight;
  if (!(total > 0.0)) return false;
  for (int32_t k = 0; k < kept; ++k) {
    out->bone[k] = joined[k].bone;
    out->weight[k] = joined[k].weight / total;
    out->param[k] = joined[k].param / joined[k].seen;
  }
  out->count = kept;
  return true;
}

void RunBodyHook(CrMBoneObj& skeleton) {
  if (skeleton.BoneRecords().Count() > 0 && skeleton.RestPositions().Count() > 0) skeleton.NumberBodyVertices();
}

void RenumberBinding(CrMBoneObj& skeleton) {
  if (!skeleton.HasBinding()) return;
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  const int64_t vertices = skeleton.CountDrivenVertices(driven);
  if (vertices > std::numeric_limits<int32_t>::max()) {
    CrSetNoMemory();
    return;
  }
  CrMArray<CrMBoneInfluence> influences;
  CrMVec3Array rest;
  CrMatrix ownInverse;
  skeleton.GetDerivedTransform(&ownInverse);
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    CrMatrix toBone;
    CrMatMultiply(&ownInverse, &driven.forward[m], &toBone);
    for (CrMElement* e = mesh->VertexList()->First(); e; e = CrNextAsking(e)) {
      const CrMVertex* v = static_cast<CrMVertex*>(e);
      CrVec3 p;
      CrTransformPoint(&toBone, &v->position, &p);
      CrMBoneInfluence influence = CrMBoneInfluence::Blank();
      if (const CrMBoneInfluence* old = skeleton.VertexInfluence(v)) {
        influence = *old;
      } else if (!InfluenceFromNeighbours(skeleton, v, &influence)) {
        // Neither it nor a neighbour of a simple chain was bound: it is bound where it
        // stands, as the binding binds every vertex.
        if (CrFailed()) return;
        BindPoint(skeleton, p, &influence, CrMBoneObj::BindMode::kAll);
      }
      influence.Save();
      if (!influences.AddOrFail(influence) || !rest.AddOrFail(p)) return;
    }
  }
  CrMVec3Array savedRest;
  if (!CopyPoints(rest, &savedRest)) return;
  std::swap(skeleton.Influences(), influences);
  std::swap(skeleton.RestPositions(), rest);
  std::swap(skeleton.SavedRestPositions(), savedRest);
  skeleton.NumberBodyVertices();
}

CrMVertex* ParentJoint(CrMBoneObj& skeleton, const CrMVertex* joint) {
  CrMVertex* parent = nullptr;
  joint->ForEachLine([&](CrMLine* line, CrMLine*) {
    if (line->endB != joint) return true;
    parent = line->endA;
    return false;
  });
  return parent;
}

CrMVertex* ChildJoint(CrMBoneObj& skeleton, const CrMVertex* joint) {
  if (joint->CountLines() < 2) return nullptr;
  CrMVertex* child = nullptr;
  joint->ForEachLine([&](CrMLine* line, CrMLine*) {
    if (line->endA != joint) return true;
    child = line->endB;
    return false;
  });
  return child;
}

void SetLineColour(CrMLine* line, double r, double g, double b) {
  const double values[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    // Held to the byte's range first, so that no value outside it (or not a number) is
    // converted.
    const double scaled = 255.0 * values[i];
    line->colour[i] = static_cast<uint8_t>(scaled >= 0.0 ? std::min(scaled, 255.0) : 0.0);
  }
}

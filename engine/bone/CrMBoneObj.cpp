// The bone object: registration with the object factory, its data, copying, the edit-step
// overrides and the small operations on bones and joints.
#include "engine/bone/CrMBoneObj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/base/EngineGlobals.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr const char* kSource = "CrMBoneObj";

template <class T>
void SwapValues(T* a, T* b) {
  std::swap(*a, *b);
}

// Copies every element of from into to (emptied first); false with no memory recorded.
template <class T>
bool CopyArray(const CrMArray<T>& from, CrMArray<T>* to) {
  to->Clear();
  for (const T& value : from)
    if (!to->AddOrFail(value)) return false;
  return true;
}

// The index of the vertex's entry in a list of count entries: its binding number truncated,
// less 1; -1 when the number addresses no entry (below 1, past the list, not a number).
int32_t BindingIndex(const CrMVertex* vertex, int32_t count) {
  const double n = vertex->Work().planarU;
  if (!(n >= 1.0) || !(n < static_cast<double>(count) + 1.0)) return -1;
  return static_cast<int32_t>(n) - 1;
}

}  // namespace

void CrMBoneObj::RegisterKind() {
  CrRegisterObjectKind(kCrObjBoneStored, []() -> CrMObject* { return new CrMBoneObj; });
}

// ---- records ----

CrMBoneInfluence CrMBoneInfluence::Blank() {
  CrMBoneInfluence influence;
  std::memset(&influence, 0, sizeof influence);
  return influence;
}

void CrMBoneInfluence::Save() {
  savedCount = count;
  std::memcpy(savedBone, bone, sizeof bone);
  std::memcpy(savedWeight, weight, sizeof weight);
  std::memcpy(savedParam, param, sizeof param);
  savedFixed = fixed;
}

void CrMBoneInfluence::SwapSaved() {
  std::swap(count, savedCount);
  std::swap(bone, savedBone);
  std::swap(weight, savedWeight);
  std::swap(param, savedParam);
  std::swap(fixed, savedFixed);
}

CrMBoneRecord CrMBoneRecord::Blank() {
  CrMBoneRecord record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  return record;
}

bool CrVec3NearlyEqual(const CrVec3& p, const CrVec3& q) {
  return std::fabs(p.x - q.x) <= 1e-8 && std::fabs(p.y - q.y) <= 1e-8 && std::fabs(p.z - q.z) <= 1e-8;
}

bool CrVertexHasLineOfClass(const CrMVertex* vertex, int32_t k) {
  bool found = false;
  vertex->ForEachLine([&](CrMLine* line, CrMLine*) {
    found = CrLineHasColourClass(line, k);
    return !found;
  });
  return found;
}

CrFaceColourCode CrFaceColourCodeOf(const CrMFace* face) {
  const CrMShader* material = face->GetShader();
  if (!material) return kCrFaceOtherColour;
  const bool r = material->diffuseColour[0] > 0.5;
  const bool g = material->diffuseColour[1] > 0.5;
  const bool b = material->diffuseColour[2] > 0.5;
  if (r && !g && !b) return kCrFaceRed;
  if (!r && !g && b) return kCrFaceBlue;
  if (r && !g && b) return kCrFaceMagenta;
  if (!r && g && b) return kCrFaceCyan;
  if (!r && g && !b) return kCrFaceGreen;
  if (r && g && !b) return kCrFaceYellow;
  return kCrFaceOtherColour;
}

// ---- the object ----

CrMBoneObj::CrMBoneObj() {
  pin_.Clear(true);
  for (FeatureSet& set : featureSets_.sets)
    for (int32_t& position : set.positionOf) position = -1;
}

CrMBoneObj::~CrMBoneObj() = default;

void CrMBoneObj::CopyTo(CrMObject* dst) {
  CrMMeshObj::CopyTo(dst);
  if (CrFailed()) return;
  CrMBoneObj* target = dynamic_cast<CrMBoneObj*>(dst);
  if (!target) return;
  // The copy's joints are its own: it finds its roles afresh.
  for (CrMVertex*& joint : target->namedJoints_) joint = nullptr;
  target->bonesOn_ = bonesOn_;
  target->flag_ = flag_;
  target->savedFlag_ = flag_;
  if (!CopyArray(influences_, &target->influences_) || !CopyArray(restPositions_, &target->restPositions_) ||
      !CopyArray(restPositions_, &target->savedRestPositions_) || !CopyArray(bones_, &target->bones_))
    return;
  // The copied records still name this object's lines: they take the copy's lines, which
  // stand in the same order.
  if (!target->RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  target->pin_.CopyFrom(pin_);
}

void CrMBoneObj::EndEdit(bool keep) {
  // Closing the step may free joints removed in it.
  DropDepartedNamedJoints();
  CrMMeshObj::EndEdit(keep);
  if (CrFailed()) return;
  savedFlag_ = flag_;
  for (CrMBoneRecord& record : bones_) SaveBoneTransforms(&record);
  for (CrMBoneInfluence& influence : influences_) influence.Save();
  CopyArray(restPositions_, &savedRestPositions_);
}

void CrMBoneObj::SwapWithSavedLists(bool forward) {
  // Joints made in the step leave the list here and may be freed with the redo steps.
  DropDepartedNamedJoints();
  CrMMeshObj::SwapWithSavedLists(forward);
  DropDepartedNamedJoints();
  if (CrFailed()) return;
  std::swap(flag_, savedFlag_);
  for (CrMBoneRecord& record : bones_) SwapSavedTransforms(&record);
  for (CrMBoneInfluence& influence : influences_) influence.SwapSaved();
  // Both lists cover the same vertices: the step changed positions, not their number.
  std::swap(restPositions_, savedRestPositions_);
}

void CrMBoneObj::AppendMarkSegments(CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg) {
  if (CrFailed()) return;
  AppendOriginMark(segments, matrix, arg);
}

// ---- small operations ----

CrMBoneRecord* CrMBoneObj::FindBoneRecord(const CrMLine* line) {
  for (CrMBoneRecord& record : bones_)
    if (record.line == line) return &record;
  return nullptr;
}

bool CrMBoneObj::IsBoneLocked(const CrMBoneRecord* record) {
  if (record->locked) return true;
  if (!record->line) return false;
  bool locked = false;
  for (const CrMVertex* joint : {record->line->endA, record->line->endB}) {
    if (!joint) continue;
    joint->ForEachLine([&](CrMLine* line, CrMLine*) {
      const CrMBoneRecord* other = FindBoneRecord(line);
      if (other && other->locked) locked = true;
      return !locked;
    });
    if (locked) return true;
  }
  return false;
}

void CrMBoneObj::SaveBoneTransforms(CrMBoneRecord* record) {
  record->savedDeform = record->deform;
  record->savedPose = record->pose;
  record->savedBlendDistance = record->blendDistance;
  record->savedTwist = record->twist;
  record->savedLocked = record->locked;
  record->savedRestHead = record->restHead;
  record->savedRestTail = record->restTail;
}

void CrMBoneObj::SwapSavedTransforms(CrMBoneRecord* record) {
  SwapValues(&record->deform, &record->savedDeform);
  SwapValues(&record->pose, &record->savedPose);
  SwapValues(&record->blendDistance, &record->savedBlendDistance);
  SwapValues(&record->twist, &record->savedTwist);
  SwapValues(&record->locked, &record->savedLocked);
  SwapValues(&record->restHead, &record->savedRestHead);
  SwapValues(&record->restTail, &record->savedRestTail);
}

bool CrMBoneObj::GetInfluenceFixed(int32_t index) const {
  if (index < 0 || index >= influences_.Count()) CrInternalErrorAt(kSource, __LINE__);
  return influences_[index].fixed != 0;
}

void CrMBoneObj::SetInfluenceFixed(int32_t index, bool fixed) {
  if (index < 0 || index >= influences_.Count()) CrInternalErrorAt(kSource, __LINE__);
  influences_[index].fixed = fixed ? 1 : 0;
}

bool CrMBoneObj::RelinkBoneLines() {
  // A skeleton whose bones have no records yet (just made from a mesh) has nothing to link.
  if (bones_.Count() == 0) return true;
  int32_t i = 0;
  for (CrMElement* e = LineList()->First(); e; e = e->next, ++i) {
    if (i >= bones_.Count()) return false;
    bones_[i].line = static_cast<CrMLine*>(e);
  }
  return i == bones_.Count();
}

void CrMBoneObj::NumberBodyVertices() {
  CrMDrivenMeshes driven;
  GatherDriven(&driven);
  if (CrFailed()) return;
  double n = 0.0;
  for (CrMMeshObj* mesh : driven.meshes) {
    if (mesh->IsBoneObject()) continue;
    for (CrMElement* e = mesh->VertexList()->First(); e; e = CrNextAsking(e))
      static_cast<CrMVertex*>(e)->EditWork().planarU = ++n;
  }
}

CrVec3 CrMBoneObj::VertexBindVector(const CrMVertex* vertex) const {
  const int32_t i = BindingIndex(vertex, restPositions_.Count());
  return i < 0 ? CrVec3{0, 0, 0} : restPositions_[i];
}

void CrMBoneObj::SetVertexBindVector(const CrMVertex* vertex, const CrVec3& p) {
  const int32_t i = BindingIndex(vertex, restPositions_.Count());
  if (i >= 0) restPositions_[i] = p;
}

CrMBoneInfluence* CrMBoneObj::VertexInfluence(const CrMVertex* vertex) {
  const int32_t i = BindingIndex(vertex, influences_.Count());
  return i < 0 ? nullptr : &influences_[i];
}

CrMVertex* CrMBoneObj::GetNamedJoint(int32_t role) const {
  if (role < 0 || role >= kNamedJoints) return nullptr;
  CrMVertex* joint = namedJoints_[role];
  return joint && OwnsElement(joint, nullptr, nullptr) ? joint : nullptr;
}

void CrMBoneObj::DropDepartedNamedJoints() {
  for (CrMVertex*& joint : namedJoints_)
    if (joint && !OwnsElement(joint, nullptr, nullptr)) joint = nullptr;
}

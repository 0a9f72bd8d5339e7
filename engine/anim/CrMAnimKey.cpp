// Animation keys: the view, pose and morph keys, their blends and their records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/anim/CrMAnim.h"
#include "engine/anim/CrMAnimHost.h"
#include "engine/anim/CrMAnimRecordIn.h"
#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMUtils.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/CrMPose.h"
#include "engine/bone/Posing.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/view/CrQView.h"

namespace {

constexpr const char* kSource = "CrMAnim";

// A shape weight smaller than this in absolute value counts as at rest.
constexpr double kMinMorphWeight = 1e-8;

void WriteWord(CrQFile* file, int32_t value) { file->WriteInt32BE(&value); }

// Copies at most 255 characters of text into a 256-byte field and clears the rest, so
// that the field is written the same way every time.
void SetField(char field[256], const char* text) {
  std::memset(field, 0, 256);
  if (text) std::strncpy(field, text, 255);
}

// trunc(100 w) as a whole number of hundredths; a weight beyond any sensible blend is
// held at a bound, and one that is no number adds nothing, so that the integer blend of
// the lens value stays defined.
int64_t Hundredths(double w) {
  const double h = std::trunc(100.0 * w);
  if (std::isnan(h)) return 0;
  return static_cast<int64_t>(std::clamp(h, -1e9, 1e9));
}

// The first bone object among the meshes of the selected objects; null when none or on
// a failure (recorded).
CrMMeshObj* FindSelectedBoneObject(CrMAnimHost* document) {
  CrMObjectArray selected;
  document->CollectSelectedObjects(&selected);
  if (CrFailed()) return nullptr;
  for (CrMObject* object : selected) {
    CrMMeshArray meshes;
    document->CollectMeshObjects(object, &meshes);
    if (CrFailed()) return nullptr;
    for (CrMMeshObj* mesh : meshes)
      if (mesh->IsBoneObject()) return mesh;
  }
  return nullptr;
}

}  // namespace

// ---- base ----

void* CrMAnimKey::operator new(std::size_t size) noexcept { return CrAlloc(size); }

void CrMAnimKey::operator delete(void* p) noexcept { CrFree(p); }

int32_t CrMAnimKey::MinRecordBytes(int32_t trackKind) {
  switch (trackKind) {
    case kCrTrackView: return kFixedBytes + CrMAnimViewKey::kKindPartBytes;
    case kCrTrackPose: return kFixedBytes + CrMPose::kMinBytes;
    default: return kFixedBytes + CrMAnimMorphKey::kMinKindPartBytes;
  }
}

void CrMAnimKey::ApplyIfValid(CrMAnimHost* document, CrQView* view) {
  if (frame_ != kNoFrame) Apply(document, view);
}

void CrMAnimKey::Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const {
  const int32_t kindPart = KindPartBytes();
  if (sizeOut) {
    *sizeOut = kFixedBytes + kindPart;
    return;
  }
  if (!file) return;
  WriteWord(file, lengthWord);
  WriteWord(file, kBasePartBytes);
  WriteWord(file, kind_);
  WriteWord(file, frame_);
  WriteWord(file, 0);
  WriteKindPart(file);
  WriteWord(file, 0);
}

int32_t CrMAnimKey::Read(CrQFile* file, int64_t room) {
  CrMAnimRecordIn in(file);
  int32_t baseLength = 0, kind = 0, frame = 0;
  // The base part's own length word is informational: the record's length decides.
  if (!in.Begin(room, kFixedBytes + MinKindPartBytes()) || !in.I32(&baseLength) || !in.I32(&kind) || !in.I32(&frame) ||
      !in.Extension())
    return 0;
  kind_ = kind;
  frame_ = frame;
  if (!ReadKindPart(file, &in) || !in.Extension() || !in.End()) {
    ClearKindPart();
    return 0;
  }
  return in.Length();
}

// ---- view key ----

CrMAnimViewKey::CrMAnimViewKey() : camera_{} {}

void CrMAnimViewKey::Capture(CrMAnimHost* document, CrQView* view, const char* name) {
  if (!view) return;
  view->GetAngles(&camera_.angles[0], &camera_.angles[1], &camera_.angles[2]);
  view->GetProjectionKind(&camera_.projectionKind);
  camera_.lens = view->GetViewAngle();
  CrVec3 centre;
  view->GetLookAtCentre(&centre);
  camera_.centre[0] = centre.x;
  camera_.centre[1] = centre.y;
  camera_.centre[2] = centre.z;
  view->GetDistance(&camera_.distance);
}

void CrMAnimViewKey::Apply(CrMAnimHost* document, CrQView* view) {
  if (!view) return;
  // The projection kind and view angle reload the projection while the context is
  // current; a view without a context takes the values for its next scene pass.
  view->MakeCurrent(true);
  view->SetAngles(camera_.angles[0], camera_.angles[1], camera_.angles[2]);
  view->SetProjectionKind(camera_.projectionKind);
  view->SetViewAngle(camera_.lens);
  view->SetLookAtCentre(CrVec3{camera_.centre[0], camera_.centre[1], camera_.centre[2]});
  view->SetDistance(camera_.distance);
}

void CrMAnimViewKey::Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) {
  // The lens sum is kept in 64 bits and held within bounds, so that no blend of stored
  // values can overflow it.
  constexpr int64_t kLensBound = INT64_MAX / 2;
  int64_t lens = camera_.lens;
  for (int32_t i = 0; i < n; ++i) {
    const double w = weights[i];
    const auto* key = dynamic_cast<const CrMAnimViewKey*>(keys[i]);
    if (w == 0.0 || !key) continue;
    const CrMAnimCamera& c = key->camera_;
    for (int a = 0; a < 3; ++a) camera_.angles[a] += w * c.angles[a];
    camera_.projectionKind = c.projectionKind;
    lens = std::clamp(lens + Hundredths(w) * c.lens, -kLensBound, kLensBound);
    for (int a = 0; a < 3; ++a) camera_.centre[a] += w * c.centre[a];
    camera_.distance += w * c.distance;
  }
  camera_.lens = static_cast<int32_t>(std::clamp<int64_t>(lens / 100, INT32_MIN, INT32_MAX));
}

void CrMAnimViewKey::WriteKindPart(CrQFile* file) const {
  for (const double& a : camera_.angles) file->WriteF64BE(&a);
  WriteWord(file, camera_.projectionKind);
  WriteWord(file, camera_.lens);
  for (const double& c : camera_.centre) file->WriteF64BE(&c);
  file->WriteF64BE(&camera_.distance);
}

bool CrMAnimViewKey::ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) {
  CrMAnimCamera c{};
  if (!in->F64(&c.angles[0]) || !in->F64(&c.angles[1]) || !in->F64(&c.angles[2]) || !in->I32(&c.projectionKind) ||
      !in->I32(&c.lens) || !in->F64(&c.centre[0]) || !in->F64(&c.centre[1]) || !in->F64(&c.centre[2]) ||
      !in->F64(&c.distance))
    return false;
  camera_ = c;
  return true;
}

void CrMAnimViewKey::ClearKindPart() { camera_ = CrMAnimCamera{}; }

// ---- pose key ----

CrMAnimPoseKey::CrMAnimPoseKey() {
  // From the engine heap like the key itself, so that a failure leaves a null pose.
  void* cell = CrAlloc(sizeof(CrMPose));
  if (cell) pose_ = new (cell) CrMPose;
}

CrMAnimPoseKey::~CrMAnimPoseKey() {
  if (!pose_) return;
  pose_->~CrMPose();
  CrFree(pose_);
}

int32_t CrMAnimPoseKey::GetFlag() const { return pose_ && pose_->GetPin().FactorsInUse() ? 1 : 0; }

void CrMAnimPoseKey::SetFlag(int32_t value) {
  if (pose_) pose_->GetPin().SetFactorsInUse(value == 1);
}

void CrMAnimPoseKey::Capture(CrMAnimHost* document, CrQView* view, const char* name) {
  if (!document || !pose_) return;
  CrMMeshObj* bones = FindSelectedBoneObject(document);
  if (CrFailed()) return;
  // Pose tracks are made only for objects with bones, and the player selects them first.
  if (!bones) CrInternalErrorAt(kSource, __LINE__);
  pose_->Clear();
  FillPoseRecord(*(static_cast<CrMBoneObj*>(bones)), pose_);
}

void CrMAnimPoseKey::Apply(CrMAnimHost* document, CrQView* view) {
  if (!document || !pose_) return;
  CrMMeshObj* bones = FindSelectedBoneObject(document);
  if (!bones || CrErrorSet()) return;
  // The character: the group holding the bone object.
  CrMObject* character = bones->GetParent();
  if (!character) return;
  document->ApplyPose(*pose_, character, CrPoseGround::kKeepTransforms);
}

void CrMAnimPoseKey::Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) {
  if (!pose_) return;
  pose_->Zero();
  for (int32_t i = 0; i < n; ++i) {
    const double w = weights[i];
    const auto* key = dynamic_cast<const CrMAnimPoseKey*>(keys[i]);
    if (w == 0.0 || !key || key == this || !key->pose_) continue;
    pose_->AddWeighted(*key->pose_, w);
    if (CrFailed()) return;
  }
}

int32_t CrMAnimPoseKey::KindPartBytes() const {
  // NewKey never hands out a pose key without its pose.
  if (!pose_) CrInternalErrorAt(kSource, __LINE__);
  int32_t size = 0;
  pose_->Write(nullptr, &size, 0);
  return size;
}

int32_t CrMAnimPoseKey::MinKindPartBytes() const { return CrMPose::kMinBytes; }

void CrMAnimPoseKey::WriteKindPart(CrQFile* file) const {
  int32_t size = 0;
  pose_->Write(nullptr, &size, 0);
  pose_->Write(file, nullptr, size);
}

bool CrMAnimPoseKey::ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) {
  if (!pose_) {
    CrSetNoMemory();
    return false;
  }
  // The pose record lies between the base part and the key's extension word. The bytes it
  // took, not its record length word (which a writer may leave 0), keep the key in step.
  const int64_t room = in->Left() - 4;
  if (room < CrMPose::kMinBytes) return CrMAnimRecordIn::Damaged();
  int64_t took = 0;
  pose_->ReadWithin(file, room, &took);
  if (CrFailed()) return false;
  return in->Take(took);
}

void CrMAnimPoseKey::ClearKindPart() {
  if (pose_) pose_->Clear();
}

// ---- morph key ----

CrMAnimMorphKey::CrMAnimMorphKey() { std::memset(setName_, 0, sizeof setName_); }

void CrMAnimMorphKey::SetSetName(const char* name) { SetField(setName_, name); }

bool CrMAnimMorphKey::AddItem(const char* name, double weight) {
  CrMAnimMorphItem item;
  SetField(item.name, name);
  item.weight = weight;
  return items_.AddOrFail(item);
}

void CrMAnimMorphKey::ClearItems() { items_.Clear(); }

void CrMAnimMorphKey::Capture(CrMAnimHost* document, CrQView* view, const char* name) {
  SetSetName(name);
  ClearItems();
  if (!document) return;
  CrMPtrArray<const char> shapes;
  document->CollectShapeNames(setName_, &shapes);
  if (CrFailed()) return;
  for (const char* shape : shapes) {
    const CrMMorph* morph = document->FindMorph(setName_, shape);
    // The names were just taken from the document's own morphs.
    if (!morph) CrInternalErrorAt(kSource, __LINE__);
    // A shape at rest adds nothing to the key.
    const double weight = morph->GetWeight();
    if (std::fabs(weight) >= kMinMorphWeight && !AddItem(shape, weight)) return;
  }
}

void CrMAnimMorphKey::Apply(CrMAnimHost* document, CrQView* view) {
  if (!document) return;
  if (items_.Count() == 0) {
    document->ResetMorphSet(setName_, CrMorphScope::kSelection);
    return;
  }
  CrMPtrArray<const char> names;
  CrMDoubleArray weights;
  for (const CrMAnimMorphItem& item : items_) {
    if (!names.AddOrFail(item.name) || !weights.AddOrFail(item.weight)) return;
  }
  document->ApplyShapes(setName_, names, weights, CrMorphScope::kSelection);
}

void CrMAnimMorphKey::Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) {
  for (int32_t i = 0; i < n; ++i) {
    const double w = weights[i];
    const auto* key = dynamic_cast<const CrMAnimMorphKey*>(keys[i]);
    if (w == 0.0 || !key) continue;
    std::memmove(setName_, key->setName_, sizeof setName_);
    // By index: the key may be this one, whose items can move as the list grows.
    const int32_t count = key->items_.Count();
    for (int32_t j = 0; j < count; ++j) {
      const CrMAnimMorphItem item = key->items_[j];
      bool found = false;
      for (CrMAnimMorphItem& mine : items_) {
        if (std::strncmp(mine.name, item.name, sizeof item.name) == 0) {
          mine.weight += w * item.weight;
          found = true;
          break;
        }
      }
      if (found) continue;
      CrMAnimMorphItem added = item;
      added.weight = w * item.weight;
      if (!items_.AddOrFail(added)) return;
    }
  }
}

int32_t CrMAnimMorphKey::KindPartBytes() const { return kMinKindPartBytes + kItemBytes * items_.Count(); }

void CrMAnimMorphKey::WriteKindPart(CrQFile* file) const {
  file->WriteNameField(setName_);
  WriteWord(file, items_.Count());
  for (const CrMAnimMorphItem& item : items_) {
    file->WriteNameField(item.name);
    file->WriteF64BE(&item.weight);
  }
}

bool CrMAnimMorphKey::ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) {
  ClearItems();
  int32_t n = 0;
  if (!in->Name(setName_) || !in->Count(&n, kItemBytes, 4)) return false;
  for (int32_t i = 0; i < n; ++i) {
    CrMAnimMorphItem item;
    if (!in->Name(item.name) || !in->F64(&item.weight)) return false;
    if (!items_.AddOrFail(item)) return false;
  }
  return true;
}

// The repeated paste: the copy buffer's objects pasted several times in one command, each
// copy one step on from the one before, along a line or round an axis.
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/RepeatedPaste.h"

namespace {

constexpr double kFullTurn = 6.28318530717958;
constexpr double kRadiansPerDegree = 0.017453292519943278;
constexpr double kDegreesPerRadian = 57.29577951308239;
// Shorter axes give no direction to turn about.
constexpr double kLeastAxis = 1e-8;
// A scale shorter than this would flatten the copy to nothing: it is held at this size.
constexpr double kLeastScale = 1e-8;

bool IsAxis(const CrVec3& axis) { return CrVecIsFinite(axis) && CrVecLength(&axis) >= kLeastAxis; }

// The neutral step: no move, no turn, full size.
void NeutralStep(double out[kCopyStepValues]) {
  for (int32_t j = 0; j < 6; ++j) out[j] = 0.0;
  for (int32_t j = 6; j < 9; ++j) out[j] = 100.0;
}

// The ring step of copy i of count copies for an object placed by transform.
void RingStep(const CrMatrix& transform, int32_t i, int32_t count, bool rotate, const CrVec3& axis,
              double out[kCopyStepValues]) {
  NeutralStep(out);
  if (count < 0 || !IsAxis(axis)) return;
  // Counted in doubles: a copy number or count at the top of the integers has no next.
  const double angle = (static_cast<double>(i) + 1.0) * kFullTurn / (static_cast<double>(count) + 1.0);
  CrMatrix turn;
  CrMatIdentity(&turn);
  CrMatRotateAxis(&turn, angle, &axis, &turn);

  double rotY, rotX, rotZ;
  CrVec3 scale, t;
  CrMatDecompose(&transform, &rotY, &rotX, &rotZ, &scale, &t);
  CrVec3 moved;
  CrTransformPoint(&turn, &t, &moved);
  out[0] = moved.x - t.x;
  out[1] = moved.y - t.y;
  out[2] = moved.z - t.z;
  if (!rotate) return;
  CrMatrix turned;
  CrMatMultiply(&turn, &transform, &turned);
  double turnedY, turnedX, turnedZ;
  CrVec3 turnedScale, turnedT;
  CrMatDecompose(&turned, &turnedY, &turnedX, &turnedZ, &turnedScale, &turnedT);
  out[3] = (turnedY - rotY) * kDegreesPerRadian;
  out[4] = (turnedX - rotX) * kDegreesPerRadian;
  out[5] = (turnedZ - rotZ) * kDegreesPerRadian;
}

// The placement an object placed by transform takes after the step. held: the object is
// held on the mirror plane of a mirrored document (keeps x, turns only about x); mirrored:
// the document is mirrored, and its other objects stay on the side x <= 0.
CrMatrix SteppedPlacement(const CrMatrix& transform, const double step[kCopyStepValues], bool held, bool mirrored) {
  double rotY, rotX, rotZ;
  CrVec3 scale, t;
  CrMatDecompose(&transform, &rotY, &rotX, &rotZ, &scale, &t);
  if (!held) {
    t.x += step[0];
    if (mirrored && t.x > 0.0) t.x = 0.0;
    rotY += step[3] * kRadiansPerDegree;
    rotZ += step[5] * kRadiansPerDegree;
  }
  t.y += step[1];
  t.z += step[2];
  rotX += step[4] * kRadiansPerDegree;
  scale = {scale.x * step[6] * 0.01, scale.y * step[7] * 0.01, scale.z * step[8] * 0.01};
  if (CrVecLength(&scale) < kLeastScale) scale = {kLeastScale, kLeastScale, kLeastScale};
  CrMatrix out;
  CrMatCompose(rotY, rotX, rotZ, &scale, &t, nullptr, &out);
  return out;
}

}  // namespace

const double* LinearCopyStep(int32_t i, const double step[kCopyStepValues], double out[kCopyStepValues]) {
  const double k = static_cast<double>(i) + 1.0;
  for (int32_t j = 0; j < 6; ++j) out[j] = k * step[j];
  for (int32_t j = 6; j < 9; ++j) out[j] = (step[j] - 100.0) * k + 100.0;
  return step;
}

void RingCopyStep(int32_t i, int32_t count, bool rotate, const CrVec3& axis, CrMObject* object,
                  double out[kCopyStepValues]) {
  CrMatrix transform;
  object->GetTransform(&transform);
  RingStep(transform, i, count, rotate, axis, out);
}

void PasteRepeated(CrMDocObj& doc, bool ring, int32_t count, const double step[kCopyStepValues], bool rotate,
                   const CrVec3& axis) {
  if (count < 0 || count > kMaxRepeatedCopies || (ring ? !IsAxis(axis) : !CrAllFinite(step, kCopyStepValues))) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMObjectArray result;
  CollectSelectedObjects(doc, &result);
  if (CrFailed()) return;
  CrMObjectArray chosen;
  if (!ChoosePastedObjects(doc, &chosen) || count == 0 || chosen.Count() == 0) return;
  // Copies keep their real size across units, as a single paste keeps it.
  double ratio = 1.0;
  if (!PasteUnitRatio(doc, &ratio)) return;
  // Where a copy of h starts: h's placement, rescaled about the origin to this unit.
  auto startOf = [ratio](CrMObject* h) {
    CrMatrix m;
    h->GetTransform(&m);
    if (ratio != 1.0) CrMatPostScale(&m, ratio, ratio, ratio, &m);
    return m;
  };
  auto placementOf = [&](const CrMatrix& start, int32_t i, bool isHeld) {
    double out[kCopyStepValues];
    if (ring)
      RingStep(start, i, count, rotate, axis, out);
    else
      LinearCopyStep(i, step, out);
    return SteppedPlacement(start, out, isHeld, doc.GetMirrorFlag() != 0);
  };
  // Every placement is worked out before anything changes, so that one beyond every number
  // declines the whole paste.
  for (CrMObject* h : chosen) {
    const CrMatrix start = startOf(h);
    const bool isHeld = doc.GetMirrorFlag() && h->GetExtraFlag();
    for (int32_t i = 0; i < count; ++i) {
      const CrMatrix m = placementOf(start, i, isHeld);
      if (!CrMatIsFinite(m)) {
        CrSetNotice(kCrNoticeDeclined);
        return;
      }
    }
  }

  SetAllSelected(doc, 0);
  const int32_t firstCopy = result.Count();
  for (CrMObject* h : chosen) {
    const CrMatrix start = startOf(h);
    for (int32_t i = 0; i < count && !CrErrorSet(); ++i) {
      CrMObject* copy = AddPastedClone(doc, h);
      if (!copy || !AppendOrRecordNoMemory(&result, copy)) break;
      const CrMatrix m = placementOf(start, i, doc.GetMirrorFlag() && copy->GetExtraFlag());
      copy->SetTransform(&m);
      copy->FreezeScale();
      copy->SetEditState(1);
    }
    if (CrErrorSet()) break;
  }
  // Objects copied from a mirrored document were shown with their mirror images: in a
  // document that is not mirrored each copy gets a real one and its half is made whole,
  // as a single paste does.
  if (!CrErrorSet() && gCopyBuffer.copiedMirrorFlag && !doc.GetMirrorFlag()) {
    SetAllSelected(doc, 0);
    for (int32_t i = firstCopy; i < result.Count(); ++i) result[i]->SetMarked(1);
    MirrorCopySelectedObjects(doc, 1);
    SetAllSelected(doc, 0);
  }
  // The objects marked before and every copy made, also when the paste stopped on the way.
  for (CrMObject* object : result) object->SetMarked(1);
}

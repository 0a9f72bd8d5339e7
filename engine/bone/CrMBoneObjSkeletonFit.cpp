// Fitting the skeleton to the landmarks of the active feature set: the joints of a
// standing figure recognised by role, the model scaled to the landmarks' height, and the
// joints moved onto blends of the landmarks.
//
// The figure is seen from the front: y is up, x runs across the body and z (depth) is
// never changed by the joint placement. Roles are found by the skeleton's shape alone
// (end joints and the number of lines at each joint), so the table is valid only for the
// joints as they stood when FindNamedJoints ran; every operation below checks that each
// joint it uses is still one of the skeleton's.
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"

namespace {

void Decline() { CrSetNotice(kCrNoticeDeclined); }

// The first line round joint, in walk order, other than from; null when there is none.
CrMLine* OtherLine(const CrMVertex* joint, const CrMLine* from) {
  CrMLine* found = nullptr;
  joint->ForEachLine([&](CrMLine* e, CrMLine*) {
    if (e == from) return true;
    found = e;
    return false;
  });
  return found;
}

// Walks inward from an end joint: each step takes the line that does not lead back, and
// every joint reached must have exactly two lines. out receives the steps' joints in
// order; false when the skeleton is not of that shape.
bool WalkInward(CrMVertex* tip, int32_t steps, CrMVertex** out) {
  CrMVertex* at = tip;
  CrMLine* from = nullptr;
  for (int32_t i = 0; i < steps; ++i) {
    CrMLine* line = OtherLine(at, from);
    if (!line) return false;
    at = line->OtherEnd(at);
    if (!at || at->CountLines() != 2) return false;
    out[i] = at;
    from = line;
  }
  return true;
}

}  // namespace

CrMVertex* CrMBoneObj::GetNamedJoint(int32_t role) const {
  if (role < 0 || role >= kNamedJoints) return nullptr;
  CrMVertex* joint = namedJoints_[role];
  return joint && OwnsElement(joint, nullptr, nullptr) ? joint : nullptr;
}

void CrMBoneObj::DropDepartedNamedJoints() {
  for (CrMVertex*& joint : namedJoints_)
    if (joint && !OwnsElement(joint, nullptr, nullptr)) joint = nullptr;
}

void CrMBoneObj::FindNamedJoints() {
  CrMVertex* found[kNamedJoints] = {};
  // End joints (exactly one line) in vertex-list order.
  CrMPtrArray<CrMVertex> ends;
  for (CrMVertex* v : *VertexList()) {
    const int32_t lines = v->CountLines();
    if (CrErrorSet()) return;
    if (lines == 1 && !ends.AddOrFail(v)) {
      CrSetNoMemory();
      return;
    }
  }
  if (ends.IsEmpty()) {
    Decline();
    return;
  }

  // Head, neck, chest, spine and pelvis down the middle.
  CrMVertex* head = ends[0];
  for (CrMVertex* v : ends)
    if (v->position.y > head->position.y) head = v;
  found[kHeadTop] = head;
  CrMLine* headLine = head->firstLine;
  CrMVertex* neck = headLine->OtherEnd(head);
  if (neck->CountLines() != 2) {
    Decline();
    return;
  }
  found[kNeck] = neck;
  CrMLine* neckLine = OtherLine(neck, headLine);
  CrMVertex* chest = neckLine ? neckLine->OtherEnd(neck) : nullptr;
  if (!chest || chest->CountLines() != 4) {
    Decline();
    return;
  }
  found[kChest] = chest;
  CrMVertex* spine = nullptr;
  CrMLine* spineLine = nullptr;
  chest->ForEachLine([&](CrMLine* e, CrMLine*) {
    CrMVertex* far = e->OtherEnd(chest);
    if (!spine || far->position.y < spine->position.y) {
      spine = far;
      spineLine = e;
    }
    return true;
  });
  if (CrErrorSet()) return;
  if (!spine || spine->CountLines() != 2) {
    Decline();
    return;
  }
  found[kSpine] = spine;
  CrMLine* pelvisLine = OtherLine(spine, spineLine);
  CrMVertex* pelvis = pelvisLine ? pelvisLine->OtherEnd(spine) : nullptr;
  if (!pelvis || pelvis->CountLines() != 3) {
    Decline();
    return;
  }
  found[kPelvis] = pelvis;

  // The arms: hand tips farthest out along x, whichever end joint they are.
  CrMVertex* tipPlus = ends[0];
  CrMVertex* tipMinus = ends[0];
  for (CrMVertex* v : ends) {
    if (v->position.x > tipPlus->position.x) tipPlus = v;
    if (v->position.x < tipMinus->position.x) tipMinus = v;
  }
  found[kHandTipPlusX] = tipPlus;
  found[kHandTipMinusX] = tipMinus;
  if (!WalkInward(tipPlus, 3, &found[kWristPlusX]) || !WalkInward(tipMinus, 3, &found[kWristMinusX])) {
    Decline();
    return;
  }

  // The feet: exactly two end joints remain.
  CrMVertex* feet[2] = {};
  int32_t footCount = 0;
  for (CrMVertex* v : ends) {
    if (v == head || v == tipPlus || v == tipMinus) continue;
    if (footCount == 2) {
      Decline();
      return;
    }
    feet[footCount++] = v;
  }
  if (footCount != 2) {
    Decline();
    return;
  }
  // On equal x the later one in the list is the +x foot.
  const bool laterIsPlus = feet[1]->position.x >= feet[0]->position.x;
  found[kFootTipPlusX] = laterIsPlus ? feet[1] : feet[0];
  found[kFootTipMinusX] = laterIsPlus ? feet[0] : feet[1];
  // Inward from a foot tip come ankle, knee and hip, stored in the table the other way
  // round (hip first).
  for (const int32_t tip : {kFootTipPlusX, kFootTipMinusX}) {
    CrMVertex* chain[3] = {};
    if (!WalkInward(found[tip], 3, chain)) {
      Decline();
      return;
    }
    found[tip - 1] = chain[0];
    found[tip - 2] = chain[1];
    found[tip - 3] = chain[2];
  }

  // A figure whose chains run into each other would give one joint two roles.
  for (int32_t i = 0; i < kNamedJoints; ++i)
    for (int32_t j = i + 1; j < kNamedJoints; ++j)
      if (found[i] == found[j]) {
        Decline();
        return;
      }
  for (int32_t i = 0; i < kNamedJoints; ++i) namedJoints_[i] = found[i];
}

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

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/bone/SkeletonFitting.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"

namespace {

// A failure already recorded (a damaged walk) stays the one reported.
void Decline() {
  if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
}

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

// The blend a p + (1 - a) q.
CrVec3 Blend(double a, const CrVec3& p, const CrVec3& q) { return CrVecAdd(CrVecScale(p, a), CrVecScale(q, 1.0 - a)); }

CrVec3 Midpoint(const CrVec3& p, const CrVec3& q) { return CrVecScale(CrVecAdd(p, q), 0.5); }

// Every placed point of a set carried by m.
void CarryPoints(CrMBoneObj::FeatureSet* set, const CrMatrix& m) {
  for (int32_t i = 0; i < set->count; ++i) {
    CrVec3 p;
    CrTransformPoint(&m, &set->points[i], &p);
    set->points[i] = p;
  }
}

}  // namespace

void FindNamedJoints(CrMBoneObj& skeleton) {
  CrMVertex* found[CrMBoneObj::kNamedJoints] = {};
  // End joints (exactly one line) in vertex-list order.
  CrMPtrArray<CrMVertex> ends;
  for (CrMVertex* v : *skeleton.VertexList()) {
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
  found[CrMBoneObj::kHeadTop] = head;
  CrMLine* headLine = head->firstLine;
  CrMVertex* neck = headLine->OtherEnd(head);
  if (neck->CountLines() != 2) {
    Decline();
    return;
  }
  found[CrMBoneObj::kNeck] = neck;
  CrMLine* neckLine = OtherLine(neck, headLine);
  CrMVertex* chest = neckLine ? neckLine->OtherEnd(neck) : nullptr;
  if (!chest || chest->CountLines() != 4) {
    Decline();
    return;
  }
  found[CrMBoneObj::kChest] = chest;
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
  found[CrMBoneObj::kSpine] = spine;
  CrMLine* pelvisLine = OtherLine(spine, spineLine);
  CrMVertex* pelvis = pelvisLine ? pelvisLine->OtherEnd(spine) : nullptr;
  if (!pelvis || pelvis->CountLines() != 3) {
    Decline();
    return;
  }
  found[CrMBoneObj::kPelvis] = pelvis;

  // The arms: hand tips farthest out along x, whichever end joint they are.
  CrMVertex* tipPlus = ends[0];
  CrMVertex* tipMinus = ends[0];
  for (CrMVertex* v : ends) {
    if (v->position.x > tipPlus->position.x) tipPlus = v;
    if (v->position.x < tipMinus->position.x) tipMinus = v;
  }
  found[CrMBoneObj::kHandTipPlusX] = tipPlus;
  found[CrMBoneObj::kHandTipMinusX] = tipMinus;
  if (!WalkInward(tipPlus, 3, &found[CrMBoneObj::kWristPlusX]) ||
      !WalkInward(tipMinus, 3, &found[CrMBoneObj::kWristMinusX])) {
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
  found[CrMBoneObj::kFootTipPlusX] = laterIsPlus ? feet[1] : feet[0];
  found[CrMBoneObj::kFootTipMinusX] = laterIsPlus ? feet[0] : feet[1];
  // Inward from a foot tip come ankle, knee and hip, stored in the table the other way
  // round (hip first).
  for (const int32_t tip : {CrMBoneObj::kFootTipPlusX, CrMBoneObj::kFootTipMinusX}) {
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
  for (int32_t i = 0; i < CrMBoneObj::kNamedJoints; ++i)
    for (int32_t j = i + 1; j < CrMBoneObj::kNamedJoints; ++j)
      if (found[i] == found[j]) {
        Decline();
        return;
      }
  for (int32_t i = 0; i < CrMBoneObj::kNamedJoints; ++i) skeleton.NamedJointTable()[i] = found[i];
}

// ---- scaling the model to the landmarks ----

void FitModelToFeatures(CrMBoneObj& skeleton, CrMObject* document) {
  CrMVertex* head = skeleton.GetNamedJoint(CrMBoneObj::kHeadTop);
  CrMVertex* footPlus = skeleton.GetNamedJoint(CrMBoneObj::kFootTipPlusX);
  CrMVertex* footMinus = skeleton.GetNamedJoint(CrMBoneObj::kFootTipMinusX);
  CrVec3 top, plus, minus;
  CrMObject* parent = skeleton.GetParent();
  if (!head || !footPlus || !footMinus || !FeaturePoint(skeleton, 1, &top) || !FeaturePoint(skeleton, 35, &plus) ||
      !FeaturePoint(skeleton, 36, &minus) || !document || !parent || parent == document) {
    Decline();
    return;
  }
  // The landmarks keep their places in document's frame, so it must hold the parent.
  CrMObject* above = parent->GetParent();
  while (above && above != document) above = above->GetParent();
  if (!above) {
    Decline();
    return;
  }
  const CrVec3 feet = Midpoint(footPlus->position, footMinus->position);
  const double skeletonHeight = CrPointDistance(&head->position, &feet);
  const CrVec3 landmarkFeet = Midpoint(plus, minus);
  const double landmarkHeight = CrPointDistance(&top, &landmarkFeet);
  const double r = landmarkHeight / skeletonHeight;
  // A skeleton of no height has no factor, and landmarks of no height would shrink the
  // model to a point whose frame cannot be undone.
  if (!(skeletonHeight > 0.0) || !(r > 0.0) || !std::isfinite(r)) {
    Decline();
    return;
  }

  CrMatrix toDocument;
  CrComposeObjectChainTransforms(&skeleton, document, &toDocument, nullptr);
  for (CrMBoneObj::FeatureSet& set : skeleton.Landmarks().sets) CarryPoints(&set, toDocument);
  CrMatrix t;
  parent->GetTransform(&t);
  CrMatScale(&t, r, r, r, &t);
  parent->SetTransform(&t);
  CrMatrix fromDocument;
  CrComposeObjectChainTransforms(&skeleton, document, nullptr, &fromDocument);
  for (CrMBoneObj::FeatureSet& set : skeleton.Landmarks().sets) CarryPoints(&set, fromDocument);
}

// ---- putting the joints on the landmarks ----

void SetJointXY(CrMBoneObj& skeleton, CrMVertex* joint, double x, double y) {
  joint->position.x = (joint->flags & CrMVertex::kOnMirrorPlane) ? 0.0 : x;
  joint->position.y = y;
}

namespace {

// The landmarks the placement reads, looked up once before anything moves.
class Landmarks {
 public:
  explicit Landmarks(const CrMBoneObj& bones) : bones_(bones) {}
  // p(id); false when the set has no placed point for it.
  bool Get(int32_t id, CrVec3* out) const { return FeaturePoint(bones_, id, out); }
  // The midpoint of a and b when both are placed, else the fallback's point.
  bool PairOrFallback(int32_t a, int32_t b, int32_t fallback, CrVec3* out) const {
    CrVec3 pa, pb;
    if (Get(a, &pa) && Get(b, &pb)) {
      *out = Midpoint(pa, pb);
      return true;
    }
    return Get(fallback, out);
  }
  // The ankle between the line across it (the ankle landmarks a and b, or the fallback's
  // point with the fallback direction) and the foot: 0.4 of the way from the ankle line's
  // middle Q, 0.6 from X, where the line through Q across the foot direction meets the
  // line through the foot along it.
  bool Ankle(int32_t a, int32_t b, int32_t fallback, int32_t footId, const CrVec3& fallbackDirection,
             CrVec3* out) const {
    CrVec3 q, u, foot;
    CrVec3 pa, pb;
    if (!Get(footId, &foot)) return false;
    if (Get(a, &pa) && Get(b, &pb)) {
      q = {(pa.x + pb.x) * 0.5, (pa.y + pb.y) * 0.5, 0.0};
      u = {pb.x - pa.x, pb.y - pa.y, 0.0};
      CrVecNormalize(&u);
    } else {
      if (!Get(fallback, &q)) return false;
      u = fallbackDirection;
    }
    const CrVec3 v = {-u.y, u.x, 0.0};
    foot.z = 0.0;
    const CrVec3 alongFoot = CrVecAdd(foot, u);
    CrVec3 x;
    // Lines too near parallel (or a direction of no length) meet nowhere useful.
    if (CrClosestPointOnLine(&foot, &alongFoot, &v, &q, &x) != 0) x = foot;
    *out = Blend(0.4, q, x);
    return true;
  }

 private:
  const CrMBoneObj& bones_;
};

}  // namespace

void PlaceJointsOnFeatures(CrMBoneObj& skeleton) {
  CrMVertex* joint[CrMBoneObj::kNamedJoints];
  for (int32_t role = 0; role < CrMBoneObj::kNamedJoints; ++role) {
    joint[role] = skeleton.GetNamedJoint(role);
    if (!joint[role]) {
      Decline();
      return;
    }
  }
  const Landmarks m(*&skeleton);
  // Every target of the first eighteen steps, worked out before any joint moves, so that a
  // missing landmark leaves the whole skeleton as it was.
  struct Target {
    int32_t role;
    CrVec3 at;
  };
  Target targets[18];
  int32_t n = 0;
  bool ok = true;
  auto add = [&](int32_t role, bool found, const CrVec3& at) {
    ok = ok && found;
    targets[n++] = {role, at};
  };
  auto weighted = [&](int32_t role, double a, int32_t first, int32_t second) {
    CrVec3 p, q;
    const bool found = m.Get(first, &p) && m.Get(second, &q);
    add(role, found, found ? Blend(a, p, q) : CrVec3{});
  };
  auto single = [&](int32_t role, int32_t id) {
    CrVec3 p{};
    const bool found = m.Get(id, &p);
    add(role, found, p);
  };
  auto pair = [&](int32_t role, int32_t a, int32_t b, int32_t fallback) {
    CrVec3 p{};
    const bool found = m.PairOrFallback(a, b, fallback, &p);
    add(role, found, p);
  };
  auto ankle = [&](int32_t role, int32_t a, int32_t b, int32_t fallback, int32_t foot, const CrVec3& direction) {
    CrVec3 p{};
    const bool found = m.Ankle(a, b, fallback, foot, direction, &p);
    add(role, found, p);
  };
  weighted(CrMBoneObj::kHeadTop, 0.75, 1, 9);
  weighted(CrMBoneObj::kNeck, 0.98, 9, 1);
  single(CrMBoneObj::kHandTipPlusX, 10);
  pair(CrMBoneObj::kWristPlusX, 12, 13, 80);
  weighted(CrMBoneObj::kShoulderPlusX, 0.7, 20, 21);
  pair(CrMBoneObj::kElbowPlusX, 16, 17, 82);
  single(CrMBoneObj::kHandTipMinusX, 11);
  pair(CrMBoneObj::kWristMinusX, 14, 15, 81);
  weighted(CrMBoneObj::kShoulderMinusX, 0.7, 22, 23);
  pair(CrMBoneObj::kElbowMinusX, 18, 19, 83);
  single(CrMBoneObj::kFootTipPlusX, 35);
  ankle(CrMBoneObj::kAnklePlusX, 31, 32, 86, 35, {1.0, 0.0, 0.0});
  weighted(CrMBoneObj::kHipPlusX, 0.6, 24, 26);
  pair(CrMBoneObj::kKneePlusX, 27, 28, 84);
  single(CrMBoneObj::kFootTipMinusX, 36);
  ankle(CrMBoneObj::kAnkleMinusX, 33, 34, 87, 36, {-1.0, 0.0, 0.0});
  weighted(CrMBoneObj::kHipMinusX, 0.6, 25, 26);
  pair(CrMBoneObj::kKneeMinusX, 29, 30, 85);
  if (!ok) {
    Decline();
    return;
  }
  for (int32_t i = 0; i < n; ++i) SetJointXY(skeleton, joint[targets[i].role], targets[i].at.x, targets[i].at.y);

  // Chest, pelvis and spine follow from the joints as they now stand: the chest a little
  // below the shoulders' midpoint, the pelvis well above the hips', across their lines.
  const CrVec3 shoulderPlus = joint[CrMBoneObj::kShoulderPlusX]->position;
  const CrVec3 shoulderMinus = joint[CrMBoneObj::kShoulderMinusX]->position;
  const CrVec3 shoulders = Midpoint(shoulderMinus, shoulderPlus);
  const double sx = shoulderPlus.x - shoulderMinus.x;
  const double sy = shoulderPlus.y - shoulderMinus.y;
  SetJointXY(skeleton, joint[CrMBoneObj::kChest], shoulders.x + 0.05 * sy, shoulders.y - 0.05 * sx);
  const CrVec3 hipPlus = joint[CrMBoneObj::kHipPlusX]->position;
  const CrVec3 hipMinus = joint[CrMBoneObj::kHipMinusX]->position;
  const CrVec3 hips = Midpoint(hipMinus, hipPlus);
  const double hx = hipPlus.x - hipMinus.x;
  const double hy = hipPlus.y - hipMinus.y;
  SetJointXY(skeleton, joint[CrMBoneObj::kPelvis], hips.x - 0.6 * hy, hips.y + 0.6 * hx);
  const CrVec3 spine = Blend(0.4, joint[CrMBoneObj::kChest]->position, joint[CrMBoneObj::kPelvis]->position);
  SetJointXY(skeleton, joint[CrMBoneObj::kSpine], spine.x, spine.y);
}

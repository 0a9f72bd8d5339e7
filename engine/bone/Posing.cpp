// The bone object's poses: whether a pose record fits the skeleton, applying it (the
// skeleton back to rest, bones turned outward from the roots, anchor and pins, the update
// passes), describing the current pose as a record, and editing the pin list.
#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneDrag.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// A pose passes through a record in two directions. Taking one down measures the anchor and pin
// offsets into the skeleton's own pin list, then copies signature, bone entries and that list into
// the record. Applying one loads the record's pins into the same list, turns the bones, then
// shifts the whole skeleton to its anchor and drags bones toward their pin offsets. Joints and
// bones are named by their place in the vertex list and the bone records, so a stored index holds
// only while those orders stand. PoseRecordFits has to pass before ApplyPose, whose steps treat a
// mismatch as an internal error.
constexpr const char* kSource = "CrMBoneObjPose";
// A vector of at most this squared length has no direction.
constexpr double kNoDirection2 = 1e-16;
// A rest length below this has no factor to measure.
constexpr double kShortBone = 1e-8;
// Joints are counted by how many lines meet at them, and the last bin takes ten or more: a joint
// with 3 lines counts in word 3 of the signature, one with 12 lines in word 10.
constexpr int32_t kHistogramBins = 10;
// The most a pose may stretch a bone: far beyond any pose a person makes, and far below
// lengths whose squares and skinning products stop being numbers.
constexpr double kMaxLengthFactor = 1e6;
// The root slots follow the bone count and the ten bins, so they fill words 11 to 15 and the
// signature needs at least 16 words.
constexpr int32_t kRootSlots = 5;

CrVec3 Vec(const double p[3]) { return {p[0], p[1], p[2]}; }

// This object's transform into the document and back: the chain of transforms up to (not
// including) the document.
void DocumentTransforms(CrMObject* object, CrMatrix* forward, CrMatrix* inverse) {
  // Without a document above the object the walk ends at null, and null is then passed as the end
  // of the chain.
  CrMObject* document = object;
  while (document && document->GetKind() != kCrObjDocument) document = document->GetParent();
  CrComposeObjectChainTransforms(object, document, forward, inverse);
}

// The scale is read off the x direction alone, so it stands for the whole transform only when that
// scales evenly. A transform that doubles lengths gives 2.
double DocumentScale(const CrMatrix& toDocument) {
  const CrVec3 x = {1, 0, 0};
  CrVec3 carried;
  CrTransformDir(&toDocument, &x, &carried);
  return CrVecLength(&carried);
}

}  // namespace

// ---- small operations ----

int32_t NewPoseStamp(CrMBoneObj& skeleton, bool clearIds) {
  // The revision is touched on both sides of the reading: the first touch sets the stamp apart
  // from revisions read before, the second keeps a later reader from getting the same number.
  skeleton.TouchRevision();
  const int32_t stamp = skeleton.GetRevision();
  skeleton.TouchRevision();
  // A walk in progress passes false, because the ids it set in its last pass are still to be read.
  if (!clearIds) return stamp;
  // Element ids may hold anything a numbering left there; none may look like a stamp
  // taken from here on (stamps only grow).
  for (CrMElement* e = skeleton.VertexList()->First(); e; e = CrNextAsking(e)) e->id = stamp - 1;
  for (CrMElement* e = skeleton.LineList()->First(); e; e = CrNextAsking(e)) e->id = stamp - 1;
  return stamp;
}

// The index counts places in the vertex list and is found by walking it, so the cost grows with
// the index. A negative index or one past the end gives null, which callers use as the test for a
// joint that does not exist.
CrMVertex* JointAt(CrMBoneObj& skeleton, int32_t index) {
  if (index < 0) return nullptr;
  int32_t i = 0;
  for (CrMElement* e = skeleton.VertexList()->First(); e; e = e->next, ++i)
    if (i == index) return static_cast<CrMVertex*>(e);
  return nullptr;
}

// The inverse of JointAt; a joint that is not in this skeleton's list gives -1.
int32_t JointIndex(CrMBoneObj& skeleton, const CrMVertex* joint) {
  int32_t i = 0;
  for (CrMElement* e = skeleton.VertexList()->First(); e; e = e->next, ++i)
    if (e == joint) return i;
  return -1;
}

// Both answers come from the same root joint, so their difference is how far the root has moved
// from rest. With no root joint in any bone both are zero. Either output may be null.
void RootReference(CrMBoneObj& skeleton, CrVec3* rest, CrVec3* current) {
  CrVec3 r = {0, 0, 0}, c = {0, 0, 0};
  bool found = false;
  for (const CrMBoneRecord& record : skeleton.BoneRecords()) {
    if (record.line && (record.line->endA->flags & CrMBoneObj::kRootJoint)) {
      r = record.restHead;
      c = record.line->endA->position;
      found = true;
      break;
    }
  }
  // A root that is the head of some bone is preferred; tails are looked at only when no head is a
  // root.
  if (!found) {
    for (const CrMBoneRecord& record : skeleton.BoneRecords()) {
      if (record.line && (record.line->endB->flags & CrMBoneObj::kRootJoint)) {
        r = record.restTail;
        c = record.line->endB->position;
        break;
      }
    }
  }
  if (rest) *rest = r;
  if (current) *current = c;
}

// One shift for every joint leaves all bone directions and lengths as they were, so a posed
// skeleton can be placed without bending it.
void TranslateJoints(CrMBoneObj& skeleton, const CrVec3& delta) {
  for (CrMVertex* v : *skeleton.VertexList()) v->SetPosition(CrVecAdd(v->position, delta));
}

// A drag takes hold of a line, not a joint, so the joint's own bone is looked up here. The line
// that has the joint as its tail wins; a joint that is only a head gives the last line collected,
// and one without lines gives null.
CrMLine* BoneEndingAt(CrMBoneObj& skeleton, CrMVertex* joint) {
  CrMPtrArray<CrMLine> lines;
  joint->CollectLines(&lines);
  if (CrFailed()) return nullptr;
  CrMLine* last = nullptr;
  for (CrMLine* line : lines) {
    if (line->endB == joint) return line;
    last = line;
  }
  return last;
}

// Selects the line and what hangs from its tail end, going on from endB of each line taken and not
// from endA. The pass value must be one that no line's id holds yet, since a line already bearing
// it counts as met and is passed over.
void SelectChainStep(CrMBoneObj& skeleton, int32_t pass, CrMLine* line) {
  // An explicit stack: a long chain must not run the program's stack dry, and each line
  // is taken once (its id carries the pass mark from the moment it is met).
  CrMPtrArray<CrMLine> pending;
  line->id = pass;
  if (!pending.AddOrFail(line)) return;
  while (pending.Count() > 0) {
    CrMLine* l = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    l->flags |= CrMLine::kSelected;
    l->endA->flags |= CrMVertex::kSelected;
    l->endB->flags |= CrMVertex::kSelected;
    bool ok = true;
    l->endB->ForEachLine([&](CrMLine* next, CrMLine*) {
      // Answering true goes on to the next line at the joint; answering false, as after a failed
      // add, ends the round.
      if (next->id == pass) return true;
      next->id = pass;
      ok = pending.AddOrFail(next);
      return ok;
    });
    if (!ok || CrFailed()) return;
  }
  skeleton.InvalidateSelectionCache();
}

void DragBoneStep(CrMBoneObj& skeleton, CrMBoneDragHost* document, CrMLine* line, const CrVec3& direction) {
  CrMBoneDrag drag;
  drag.Start(document, line, &skeleton);
  if (CrErrorSet()) return;
  drag.Move(direction);
}

// Rewrites the binding's rest positions from where the body's vertices stand now. The positions
// form one flat list matched by order alone: meshes as gathered, bone objects left out, and
// vertices in list order. A change to either order would give vertices each other's rest places.
void RestPositionsFromBody(CrMBoneObj& skeleton) {
  if (!skeleton.HasBinding()) return;
  CrMDrivenMeshes driven;
  CrGatherDrivenMeshes(skeleton.GetParent() ? skeleton.GetParent() : &skeleton, &driven);
  if (CrFailed()) return;
  CrMatrix own, ownInverse;
  skeleton.GetTransform(&own);
  skeleton.GetDerivedTransform(&ownInverse);
  int32_t i = 0;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    // Out of the mesh into the parent's frame, then into this object's.
    CrMatrix toBones;
    CrMatMultiply(&ownInverse, &driven.forward[m], &toBones);
    for (CrMVertex* v : *mesh->VertexList()) {
      // Shapes move vertices, they never add any: the binding covers them all.
      if (i >= skeleton.RestPositions().Count()) CrInternalErrorAt(kSource, __LINE__);
      CrTransformPoint(&toBones, &v->position, &skeleton.RestPositions()[i++]);
    }
  }
  // The check in the loop catches too many vertices before anything is written past the end; this
  // one catches too few.
  if (i != skeleton.RestPositions().Count()) CrInternalErrorAt(kSource, __LINE__);
}

// ---- fitting ----

void SkeletonSignature(CrMBoneObj& skeleton, int32_t out[CrMBoneObj::kPoseSignatureWords]) {
  // Starting from zero makes unused words compare equal. A chain of three bones with its root at
  // the head of bone 0 gives word 0 = 3, word 1 = 2 for the two end joints, word 2 = 2 for the two
  // inner joints, and word 11 = 0 for the root's bone index.
  std::fill(out, out + CrMBoneObj::kPoseSignatureWords, 0);
  if (!skeleton.RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  out[0] = skeleton.BoneRecords().Count();
  for (const CrMVertex* v : *skeleton.VertexList()) {
    const int32_t n = v->CountLines();
    // Joints without any line are not counted, so loose vertices do not change the signature.
    if (n >= 1) ++out[1 + std::min(n - 1, kHistogramBins - 1)];
  }
  int32_t roots = 0;
  // The index of the bone is stored, not that of the joint. A root at the head of several bones
  // takes a slot for each of them, and bones past the fifth slot are dropped.
  for (int32_t i = 0; i < skeleton.BoneRecords().Count() && roots < kRootSlots; ++i)
    if (skeleton.BoneRecords()[i].line->endA->flags & CrMBoneObj::kRootJoint) out[1 + kHistogramBins + roots++] = i;
}

// Every word must match. No lengths or positions enter the signature, so a skeleton of other
// proportions can still take the pose.
bool PoseFits(CrMBoneObj& skeleton, const int32_t* signature) {
  int32_t own[CrMBoneObj::kPoseSignatureWords];
  SkeletonSignature(skeleton, own);
  for (int32_t i = 0; i < CrMBoneObj::kPoseSignatureWords; ++i)
    if (own[i] != signature[i]) return false;
  return true;
}

// Tests beforehand what SetPoseFromRecord and ApplyPins later insist on: one entry per bone, and
// an anchor and pins that name existing joints and bones.
bool PoseRecordFits(CrMBoneObj& skeleton, const CrMPose& record) {
  if (!PoseFits(skeleton, record.GetSignature())) return false;
  if (record.GetBones().Count() != skeleton.BoneRecords().Count()) return false;
  const CrMPosePin& pin = record.GetPin();
  int32_t anchor = -1;
  pin.GetTarget(nullptr, &anchor, nullptr);
  // A negative anchor is valid and means that the pose is placed by its root joint.
  if (anchor >= 0 && !JointAt(skeleton, anchor)) return false;
  for (int32_t i = 0; i < pin.Count(); ++i) {
    int32_t bone = -1, joint = -1, link = -1;
    pin.GetEntry(i, &bone, &joint, &link, nullptr, nullptr);
    if (!JointAt(skeleton, link)) return false;
    // An entry with a bone index of zero or more is held by that bone and its joint field is not
    // looked at; otherwise the joint field must name a joint.
    if (bone >= 0 ? bone >= skeleton.BoneRecords().Count() : !JointAt(skeleton, joint)) return false;
  }
  // Length factors in use stretch the bones by themselves times the object's own (see
  // TakeRecordPins); one beyond any sane stretch would carry the joints, the skin and the
  // saved document past the numbers, so such a record does not fit either.
  if (pin.FactorsInUse()) {
    CrMDoubleArray factors, own;
    pin.GetLengthFactors(&factors);
    skeleton.PinList().GetLengthFactors(&own);
    if (CrFailed()) return false;
    // Own factors count only when both lists are equally long, the same condition under which
    // TakeRecordPins multiplies them.
    const bool withOwn = factors.Count() == own.Count();
    for (int32_t i = 0; i < factors.Count(); ++i) {
      const double f = factors[i] * (withOwn ? own[i] : 1.0);
      // The test is written as a negation so that a factor that is not a number fails too. Factors
      // of 2000 in the record and 1000 in the skeleton pass alone, but their product of 2e6 is
      // refused.
      if (!(std::fabs(f) <= kMaxLengthFactor)) return false;
    }
  }
  return true;
}

// ---- applying ----

int32_t ApplyPose(CrMBoneObj& skeleton, CrMBoneDragHost* document, const CrMPose& record) {
  skeleton.BeginEdit();
  if (CrErrorSet()) return gEngineError.errorState;
  skeleton.ClearSelection();
  skeleton.RebuildAfterEdit();
  if (CrErrorSet()) return gEngineError.errorState;
  // The pins come before the pose because SetPoseFromRecord reads its bone lengths from the pin
  // list's factors.
  TakeRecordPins(skeleton, record);
  if (CrErrorSet()) return gEngineError.errorState;
  SetPoseFromRecord(skeleton, record);
  if (CrErrorSet()) return gEngineError.errorState;
  // Pins are offsets between posed joints, so they can be worked out only once the bones have been
  // turned.
  ApplyPins(skeleton, document, record);
  for (int32_t pass = 0; pass < 2 && !CrErrorSet(); ++pass) {
    skeleton.UpdateBoneRecords(CrMBoneObj::ChangedBones::kEvery);
    if (CrErrorSet()) break;
    skeleton.UpdateJointsPass();
  }
  // The own factors come back whatever happened after the pins were taken.
  const int32_t state = gEngineError.errorState;
  const int32_t restored = RestoreApplyLengthFactors(skeleton);
  // An error from the steps before is answered ahead of the one read after the restore.
  return state != 0 ? state : restored;
}

// Replaces the skeleton's pin list with the record's, keeping the own length factors in
// applyFactorsSave for RestoreApplyLengthFactors.
void TakeRecordPins(CrMBoneObj& skeleton, const CrMPose& record) {
  skeleton.PinList().GetLengthFactors(&skeleton.PoseWork().applyFactorsSave);
  if (CrFailed()) return;
  skeleton.PinList().CopyFrom(record.GetPin());
  if (CrFailed()) return;
  CrMDoubleArray copied;
  skeleton.PinList().GetLengthFactors(&copied);
  if (CrFailed()) return;
  // With lists of equal length the record's stretch goes on top of the skeleton's own: 1.5 in the
  // record and 1.2 here make 1.8. With unequal lengths the record's factors stand alone if they
  // are in use.
  if (copied.Count() == skeleton.PoseWork().applyFactorsSave.Count() && copied.Count() > 0) {
    for (int32_t i = 0; i < copied.Count(); ++i) copied[i] *= skeleton.PoseWork().applyFactorsSave[i];
    skeleton.PinList().SetLengthFactors(copied);
    if (CrFailed()) return;
  }
  // A record without factors, or with factors not in use, leaves the bones to the skeleton's own
  // list. This also undoes the product set just above.
  if (copied.Count() == 0 || !skeleton.PinList().FactorsInUse())
    skeleton.PinList().SetLengthFactors(skeleton.PoseWork().applyFactorsSave);
}

// Only the factors go back to what they were; the anchor and the pins taken from the record stay
// in the skeleton's list.
int32_t RestoreApplyLengthFactors(CrMBoneObj& skeleton) {
  skeleton.PinList().SetLengthFactors(skeleton.PoseWork().applyFactorsSave);
  skeleton.PinList().SetFactorsInUse(false);
  return gEngineError.errorState;
}

// Works outward from the roots one layer at a time. Heads that carry the current stamp have their
// bones turned, and each tail moved gets the next stamp, which makes it a head of the next pass.
// For a chain of two bones pass 1 moves the middle joint, pass 2 the end joint, and pass 3 finds
// nothing and ends the loop.
void SetPoseFromRecord(CrMBoneObj& skeleton, const CrMPose& record) {
  const CrMArray<CrMPoseBone>& entries = record.GetBones();
  if (entries.Count() != skeleton.BoneRecords().Count()) CrInternalErrorAt(kSource, __LINE__);
  if (!skeleton.RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  const int32_t first = NewPoseStamp(skeleton);

  CrMDoubleArray& factors = skeleton.PoseWork().poseFactors;
  skeleton.PinList().GetLengthFactors(&factors);
  if (CrFailed()) return;
  CrMVec3Array& vectors = skeleton.PoseWork().poseVectors;
  // The bone vectors are all taken before any joint moves; read inside the walk, they would mix a
  // moved head with a tail still in its old place.
  vectors.Empty();
  for (int32_t i = 0; i < skeleton.BoneRecords().Count(); ++i) {
    const CrMBoneRecord& bone = skeleton.BoneRecords()[i];
    CrVec3 v = CrVecSub(bone.line->endB->position, bone.line->endA->position);
    // With factors present the current length is dropped and only the direction kept: a rest
    // length of 2 with factor 1.5 gives 3. Without any factors the bone keeps its current length.
    if (factors.Count() > 0) {
      // A bone beyond the factor list keeps its rest length.
      const double factor = i < factors.Count() ? factors[i] : 1.0;
      v = CrVecScale(CrVecUnit(v), factor * CrPointDistance(&bone.restHead, &bone.restTail));
    }
    if (!vectors.AddOrFail(v)) return;
    // Only bones that can be reached from a root head are turned; the others keep their joints and
    // their pose matrix.
    if (bone.line->endA->flags & CrMBoneObj::kRootJoint) bone.line->endA->id = first;
  }

  const CrVec3 origin = {0, 0, 0};
  const CrVec3 unitScale = {1, 1, 1};
  int32_t stamp = first;
  int32_t passes = 0;
  // A closed ring of bones would restamp its joints for ever, so the passes are limited. Without
  // rings n bones need at most n + 1 passes, the last one empty, and 2n covers that from one bone
  // up.
  const int32_t maxPasses = 2 * skeleton.BoneRecords().Count();
  int32_t moved = 0;
  do {
    // The ids must not be cleared here, as the heads of this pass still carry the stamp it looks
    // for.
    const int32_t next = NewPoseStamp(skeleton, false);
    moved = 0;
    for (int32_t i = 0; i < skeleton.BoneRecords().Count(); ++i) {
      CrMBoneRecord& bone = skeleton.BoneRecords()[i];
      CrMVertex* head = bone.line->endA;
      CrMVertex* tail = bone.line->endB;
      if (head->id != stamp) continue;
      const CrMPoseBone& entry = entries[i];
      // d is the bone's rest direction in the record and u its direction here. The two may differ,
      // so the pose matrix first turns about u x d by the angle between them and then applies the
      // recorded angles.
      const CrVec3 d = CrVecUnit(CrVecSub(Vec(entry.tail), Vec(entry.head)));
      const CrVec3 u = CrVecUnit(vectors[i]);
      CrMatrix a;
      CrMatCompose(entry.angles[0], entry.angles[1], entry.angles[2], &unitScale, &origin, nullptr, &a);
      // Rounding may carry the cosine of two unit vectors just past +-1.
      const double cosine = CrCosAngleAt(&u, &origin, &d);
      const double theta = std::isnan(cosine) ? cosine : std::acos(std::clamp(cosine, -1.0, 1.0));
      CrVec3 axis;
      CrVecCross(&u, &d, &axis);
      CrMatrix m = a;
      // When no angle can be had between the two directions, the recorded angles alone make the
      // pose.
      if (!std::isnan(theta)) {
        CrMatrix identity, r;
        CrMatIdentity(&identity);
        CrMatRotateAxis(&identity, theta, &axis, &r);
        CrMatMultiply(&a, &r, &m);
      }
      bone.pose = m;
      // The direction comes from the record and the length from this skeleton, so its own
      // proportions survive the pose.
      const CrVec3 along = CrVecScale(d, CrVecLength(&vectors[i]));
      CrVec3 w;
      CrTransformDir(&a, &along, &w);
      tail->Backup();
      if (CrErrorSet()) return;
      // The tail is set from the head's new position, which is why a head must be placed before
      // the bones that leave it. Where two bones share a tail, the one handled last decides its
      // place.
      tail->SetPosition(CrVecAdd(head->position, w));
      tail->id = next;
      ++moved;
    }
    stamp = next;
    ++passes;
  } while (moved != 0 && passes < maxPasses);
  skeleton.MarkShapeChanged();
}

// Reads back the offsets as PrepareFillPose stores them. The anchor goes first and moves the whole
// skeleton; the pins then drag single bones.
void ApplyPins(CrMBoneObj& skeleton, CrMBoneDragHost* document, const CrMPose& record) {
  CrMatrix toDocument, fromDocument;
  document->GetObjectDocTransform(&skeleton, &toDocument, &fromDocument);
  if (CrErrorSet()) return;
  const double s = DocumentScale(toDocument);

  int32_t anchor = -1;
  double offset[3];
  skeleton.PinList().GetTarget(nullptr, &anchor, offset);
  // Without an anchor joint the offset is the root's shift from rest in this object's frame. With
  // rest at 10, the root now at 12 and an offset of 3, the skeleton moves by 1 and the root stands
  // at 13.
  if (anchor < 0) {
    CrVec3 rest, current;
    RootReference(skeleton, &rest, &current);
    TranslateJoints(skeleton, CrVecSub(CrVecAdd(Vec(offset), rest), current));
  } else {
    // With an anchor joint the offset is a point in the document's frame, so it is carried back
    // into this object's frame before the shift is taken.
    CrMVertex* joint = JointAt(skeleton, anchor);
    if (!joint) CrInternalErrorAt(kSource, __LINE__);
    const CrVec3 p = Vec(offset);
    CrVec3 target;
    CrTransformPoint(&fromDocument, &p, &target);
    TranslateJoints(skeleton, CrVecSub(target, joint->position));
  }

  // The count is read again after every entry.
  for (int32_t i = 0; i < skeleton.PinList().Count(); ++i) {
    // Positions are read afresh for each entry, so a pin starts from where the drags before it
    // left the joints.
    int32_t bone = -1, joint = -1, link = -1;
    double o[3], weight = 0.0;
    skeleton.PinList().GetEntry(i, &bone, &joint, &link, o, &weight);
    // Pin offsets are stored in document lengths and divided back here: 6 at a scale of 2 is 3 in
    // this object. A scale of zero leaves the offset as it is.
    const CrVec3 local = s > 0.0 ? CrVecScale(Vec(o), 1.0 / s) : Vec(o);
    CrMVertex* reference = JointAt(skeleton, link);
    if (!reference) CrInternalErrorAt(kSource, __LINE__);
    if (bone < 0) {
      // Two joints keep their offset about their common midpoint.
      CrMVertex* other = JointAt(skeleton, joint);
      if (!other) CrInternalErrorAt(kSource, __LINE__);
      // Kept from before the first drag, which may move this joint as well. With the other joint
      // at 10, this one at 0 and an offset of 4, the middle is 5 and the targets are 7 and 3: the
      // offset is met and the middle stays.
      const CrVec3 referenceBefore = reference->position;
      const CrVec3 middle = CrVecScale(CrVecAdd(other->position, referenceBefore), 0.5);
      const CrVec3 da = CrVecSub(CrVecAdd(middle, CrVecScale(local, 0.5)), other->position);
      CrVec3 a;
      CrTransformDir(&toDocument, &da, &a);
      DragBoneStep(skeleton, document, BoneEndingAt(skeleton, other), a);
      if (CrErrorSet()) return;
      const CrVec3 db = CrVecSub(CrVecSub(middle, CrVecScale(local, 0.5)), referenceBefore);
      CrVec3 b;
      CrTransformDir(&toDocument, &db, &b);
      DragBoneStep(skeleton, document, BoneEndingAt(skeleton, reference), b);
      if (CrErrorSet()) return;
    } else {
      // The bone's tail keeps its offset from the reference joint.
      if (bone >= skeleton.BoneRecords().Count()) CrInternalErrorAt(kSource, __LINE__);
      CrMLine* line = skeleton.BoneRecords()[bone].line;
      const CrVec3 dc = CrVecSub(CrVecAdd(reference->position, local), line->endB->position);
      CrVec3 c;
      CrTransformDir(&toDocument, &dc, &c);
      DragBoneStep(skeleton, document, line, c);
      if (CrErrorSet()) return;
    }
  }
}

// ---- export ----

void ExportPoseEntries(CrMBoneObj& skeleton, CrMArray<CrMPoseBone>* entries) {
  // Entries are added in bone record order, the order SetPoseFromRecord matches them by. The array
  // is not emptied first, so it should come in empty.
  for (const CrMBoneRecord& bone : skeleton.BoneRecords()) {
    CrMPoseBone entry;
    for (int k = 0; k < 3; ++k) {
      entry.head[k] = (&bone.restHead.x)[k];
      entry.tail[k] = (&bone.restTail.x)[k];
    }
    CrVec3 scale, trans;
    // Only the angles go into the entry; scale and translation are dropped, and applying builds
    // the matrix again with unit scale and no shift.
    CrMatDecompose(&bone.pose, &entry.angles[0], &entry.angles[1], &entry.angles[2], &scale, &trans);
    if (!entries->Add(entry)) {
      // A failure already recorded is kept; only an unreported one becomes out of memory.
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
  }
}

// Writes the offsets of the pose as it stands into the skeleton's own pin list, the reverse of
// what ApplyPins reads. It changes the skeleton's list, not a copy.
void PrepareFillPose(CrMBoneObj& skeleton) {
  CrMatrix toDocument, fromDocument;
  DocumentTransforms(&skeleton, &toDocument, &fromDocument);
  const double s = DocumentScale(toDocument);
  int32_t state = 0, anchor = -1;
  CrVec3 offset;
  skeleton.PinList().GetTarget(&state, &anchor, nullptr);
  if (anchor < 0) {
    CrVec3 rest, current;
    RootReference(skeleton, &rest, &current);
    // Current minus rest, the same root pair that ApplyPins uses to bring the root back.
    offset = CrVecSub(current, rest);
  } else {
    CrMVertex* joint = JointAt(skeleton, anchor);
    if (!joint) CrInternalErrorAt(kSource, __LINE__);
    CrTransformPoint(&toDocument, &joint->position, &offset);
  }
  const double stored[3] = {offset.x, offset.y, offset.z};
  skeleton.PinList().SetTarget(state, anchor, stored);

  for (int32_t i = 0; i < skeleton.PinList().Count(); ++i) {
    int32_t bone = -1, joint = -1, link = -1;
    double o[3], weight = 0.0;
    skeleton.PinList().GetEntry(i, &bone, &joint, &link, o, &weight);
    CrMVertex* reference = JointAt(skeleton, link);
    CrMVertex* k = bone >= 0
                       ? (bone < skeleton.BoneRecords().Count() ? skeleton.BoneRecords()[bone].line->endB : nullptr)
                       : JointAt(skeleton, joint);
    // A pin naming what this skeleton does not have keeps its offset.
    if (!reference || !k) continue;
    // The offset runs from the reference joint to the pinned joint or bone tail, the direction
    // ApplyPins expects, and is scaled into document lengths.
    const CrVec3 between = CrVecScale(CrVecSub(k->position, reference->position), s);
    const double value[3] = {between.x, between.y, between.z};
    skeleton.PinList().SetEntry(i, bone, joint, link, value, weight);
  }
}

// The offsets have to be measured first, because the pin list is copied into the record at the
// end.
void FillPoseRecord(CrMBoneObj& skeleton, CrMPose* record) {
  PrepareFillPose(skeleton);
  SkeletonSignature(skeleton, record->GetSignature());
  ExportPoseEntries(skeleton, &record->GetBones());
  if (CrErrorSet()) return;
  record->GetPin().CopyFrom(skeleton.PinList());
}

void WritePose(CrMBoneObj& skeleton, CrQFile* file) {
  CrMPose record;
  FillPoseRecord(skeleton, &record);
  if (CrFailed()) return;
  int32_t length = 0;
  // The first call has no file and only finds the length, which the second call needs to write the
  // record.
  record.Write(nullptr, &length, 0);
  record.Write(file, nullptr, length);
}

// ---- pin editing ----

void SelectPinnedJoints(CrMBoneObj& skeleton, bool all) {
  // Replaces the selection with the anchor joint alone or, when all is set, with the joints and
  // bone lines that the pins name. Pins that name something the skeleton lacks are passed over.
  skeleton.ClearSelection();
  int32_t anchor = -1;
  skeleton.PinList().GetTarget(nullptr, &anchor, nullptr);
  if (!all) {
    if (CrMVertex* joint = JointAt(skeleton, anchor)) joint->flags |= CrMVertex::kSelected;
  } else {
    for (int32_t i = 0; i < skeleton.PinList().Count(); ++i) {
      int32_t bone = -1, joint = -1, link = -1;
      skeleton.PinList().GetEntry(i, &bone, &joint, &link, nullptr, nullptr);
      if (CrMVertex* reference = JointAt(skeleton, link)) reference->flags |= CrMVertex::kSelected;
      if (bone < 0) {
        if (CrMVertex* other = JointAt(skeleton, joint)) other->flags |= CrMVertex::kSelected;
      } else if (bone < skeleton.BoneRecords().Count() && skeleton.RelinkBoneLines()) {
        skeleton.BoneRecords()[bone].line->flags |= CrMLine::kSelected;
      }
    }
  }
  skeleton.InvalidateSelectionCache();
}

// Answers how many things were removed, the anchor counting as one. Pins go by index, so the
// records' lines must be linked before their selection is read.
int32_t RemoveSelectedPins(CrMBoneObj& skeleton) {
  int32_t result = 0;
  int32_t state = 0, anchor = -1;
  double offset[3];
  skeleton.PinList().GetTarget(&state, &anchor, offset);
  const CrMVertex* anchorJoint = JointAt(skeleton, anchor);
  if (anchorJoint && (anchorJoint->flags & CrMVertex::kSelected)) {
    // Taking the anchor away sets its index to -1 and keeps the state and offset.
    skeleton.PinList().SetTarget(state, -1, offset);
    result = 1;
  }
  auto selected = [&skeleton](int32_t index) {
    const CrMVertex* v = JointAt(skeleton, index);
    return v && (v->flags & CrMVertex::kSelected);
  };
  if (!skeleton.RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  for (int32_t i = 0; i < skeleton.PinList().Count();) {
    int32_t bone = -1, joint = -1, link = -1;
    skeleton.PinList().GetEntry(i, &bone, &joint, &link, nullptr, nullptr);
    // A pin between two joints goes only when both are selected; a bone's pin goes with its
    // selected line, whether or not the reference joint is selected.
    const bool remove = bone < 0 ? selected(joint) && selected(link)
                                 : bone < skeleton.BoneRecords().Count() &&
                                       (skeleton.BoneRecords()[bone].line->flags & CrMLine::kSelected);
    if (remove) {
      // Removal brings the next entry to this index, so the index moves on only when an entry
      // stays.
      skeleton.PinList().RemoveEntry(i);
      ++result;
    } else {
      ++i;
    }
  }
  return result;
}

// Answers 0 when the anchor is set and 1 when the selection is not exactly one joint. The offset
// starts at zero; PrepareFillPose later puts the joint's place in the document there.
int32_t SetAnchorFromSelection(CrMBoneObj& skeleton) {
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(*&skeleton, CollectMode::kSelected, nullptr, nullptr, &vertices);
  if (CrErrorSet() || vertices.Count() != 1) return 1;
  const double zero[3] = {0, 0, 0};
  skeleton.PinList().SetTarget(1, JointIndex(skeleton, vertices[0]), zero);
  return 0;
}

// Two selections make pins: one or more lines with one free joint pin each line's bone to that
// joint, and two free joints without lines pin the pair. Anything else answers 1.
int32_t AddPinFromSelection(CrMBoneObj& skeleton) {
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  CollectSelected(*&skeleton, CollectMode::kSelected, nullptr, &lines, &vertices);
  if (CrErrorSet()) return 1;
  CrMPtrArray<CrMVertex> free;
  for (CrMVertex* v : vertices) {
    bool lineSelected = false;
    v->ForEachLine([&](CrMLine* line, CrMLine*) {
      lineSelected = (line->flags & CrMLine::kSelected) != 0;
      return !lineSelected;
    });
    // The ends of a selected line do not count as free. One line selected with both its ends and
    // one further joint gives three vertices but one free joint, which becomes the reference.
    if (lineSelected) continue;
    if (!free.AddOrFail(v)) return 1;
  }
  if (lines.Count() >= 1 && free.Count() == 1) {
    const int32_t reference = JointIndex(skeleton, free[0]);
    for (CrMLine* line : lines) {
      const CrMBoneRecord* record = skeleton.FindBoneRecord(line);
      if (!record) return 1;
      // The records lie in one array, so the distance from the first is the bone's index.
      skeleton.PinList().AddEntry(static_cast<int32_t>(record - &skeleton.BoneRecords()[0]), -1, reference);
      if (CrErrorSet()) return 1;
    }
    return 0;
  }
  if (lines.Count() == 0 && free.Count() == 2) {
    // The second free joint becomes the reference, so the pin's offset runs from it to the first.
    skeleton.PinList().AddEntry(-1, JointIndex(skeleton, free[0]), JointIndex(skeleton, free[1]));
    return CrErrorSet() ? 1 : 0;
  }
  return 1;
}

// A factor is the bone's current length over its rest length: 3 over a rest of 2 gives 1.5. The
// reset comes first so that the list read back is sized by the present bones.
void MeasureLengthFactors(CrMBoneObj& skeleton) {
  skeleton.PinList().ResetLengthFactors(skeleton.BoneRecords().Count());
  if (CrErrorSet()) return;
  CrMDoubleArray factors;
  skeleton.PinList().GetLengthFactors(&factors);
  if (CrFailed()) return;
  if (!skeleton.RelinkBoneLines()) CrInternalErrorAt(kSource, __LINE__);
  for (int32_t i = 0; i < skeleton.BoneRecords().Count() && i < factors.Count(); ++i) {
    const CrMBoneRecord& bone = skeleton.BoneRecords()[i];
    const double rest = CrPointDistance(&bone.restHead, &bone.restTail);
    // A bone with almost no rest length gets 1, since dividing by it would give a huge or
    // undefined factor.
    factors[i] =
        rest >= kShortBone ? CrPointDistance(&bone.line->endA->position, &bone.line->endB->position) / rest : 1.0;
  }
  skeleton.PinList().SetLengthFactors(factors);
}

void ClearLengthFactors(CrMBoneObj& skeleton) { skeleton.PinList().ClearLengthFactors(); }

// Tells whether factors are stored, not whether they are switched into use.
bool HasLengthFactors(CrMBoneObj& skeleton) {
  CrMDoubleArray factors;
  skeleton.PinList().GetLengthFactors(&factors);
  return factors.Count() > 0;
}

// The save goes to editFactorsSave, apart from the one ApplyPose uses, so applying a pose in
// between does not overwrite it.
void SaveAndMeasureLengthFactors(CrMBoneObj& skeleton) {
  skeleton.PinList().GetLengthFactors(&skeleton.PoseWork().editFactorsSave);
  if (CrErrorSet()) return;
  MeasureLengthFactors(skeleton);
}

// Puts back what SaveAndMeasureLengthFactors kept, so that call has to come first.
void RestoreSavedLengthFactors(CrMBoneObj& skeleton) {
  skeleton.PinList().SetLengthFactors(skeleton.PoseWork().editFactorsSave);
}

// Takes 1 for factors in use and 0 for not; any other value is declined and changes nothing.
void ApplyPinValue(CrMBoneObj& skeleton, int32_t value) {
  if (value != 0 && value != 1) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  skeleton.PinList().SetFactorsInUse(value == 1);
}

// Brings the pin list up to the present pose, lengths first and then offsets. The factors from
// before stay saved until RestoreSavedLengthFactors brings them back.
void RunPinStep(CrMBoneObj& skeleton) {
  SaveAndMeasureLengthFactors(skeleton);
  if (CrErrorSet()) return;
  PrepareFillPose(skeleton);
}

// Character poses: applying a pose record to the characters it fits, exporting and
// copying the one bound character's pose, and capturing, saving and restoring the poses
// of a list of bone objects.
#include "engine/document/commands/CharacterPoses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "engine/bone/BoneEditPass.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/Posing.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/Characters.h"

namespace {

// Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
template <class T>
bool AppendOrRecord(CrMPtrArray<T>* array, T* item) {
  if (array->Add(item)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

// The lowest y, in document space, of every vertex of meshes; +infinity when none.
double LowestY(CrMDocObj& doc, const CrMMeshArray& meshes) {
  // Starting at infinity lets a list without vertices be told apart from one whose lowest point is
  // 0; ApplyPose tests for it with isfinite.
  double lowest = std::numeric_limits<double>::infinity();
  for (CrMMeshObj* mesh : meshes) {
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
    for (CrMVertex* v : *mesh->VertexList()) {
      CrVec3 p;
      CrTransformPoint(&toDocument, &v->position, &p);
      lowest = std::min(lowest, p.y);
    }
  }
  return lowest;
}

}  // namespace

int32_t ApplyPose(CrMDocObj& doc, const CrMPose& pose, CrMObject* object, CrPoseGround ground) {
  // The list belongs to the document, so each call discards what the previous one left in it, and
  // this call's characters stay there after the return.
  CrMObjectArray& list = doc.PoseCharacters();
  list.Empty();
  if (object) {
    if (!AppendOrRecord(&list, object)) return 0;
  } else {
    // Selected bound characters come first. When there are none, a lone shown and enabled
    // character is taken unselected if it is bound; with two or more such characters the list
    // comes back empty and the answer is kPoseFitsNone.
    CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &list);
  }
  if (CrErrorSet()) return 0;
  int32_t posed = 0;
  for (CrMObject* character : list) {
    CrMBoneObj* bones = FindOwnerBoneObj(character);
    if (CrFailed()) return 0;
    // A record that does not fit is never applied, not even in part.
    if (!bones || !PoseRecordFits(*bones, pose)) continue;
    if (CrErrorSet()) return 0;
    CrMMeshArray meshes;
    double before = 0.0;
    if (ground == CrPoseGround::kKeepLowestPoint) {
      // Collected once, before the pose, so that both height measurements cover the same meshes.
      doc.CollectMeshObjects(character, &meshes);
      if (CrErrorSet()) return 0;
      before = LowestY(doc, meshes);
    }
    ApplyPose(*bones, doc.TrackHost(), pose);
    if (CrErrorSet()) return 0;
    if (ground == CrPoseGround::kKeepLowestPoint) {
      const double after = LowestY(doc, meshes);
      // Without vertices both heights are infinite and their difference is not a number, which
      // would spoil the whole transform.
      if (std::isfinite(before) && std::isfinite(after)) {
        // A lowest point of 2 before and -1.5 after gives a step of 3.5 upwards; 2 before and 5
        // after gives -3.
        const CrVec3 step = {0.0, before - after, 0.0};
        CrMatrix m;
        // The backup has to come before SetTransform, while the old placement is still the current
        // one.
        character->BackupTransform();
        character->GetTransform(&m);
        CrMatPostTranslate(&m, &step, &m);
        character->SetTransform(&m);
      }
    }
    ++posed;
  }
  doc.SetDisplayCacheFlags(0, 0, 0);
  doc.MarkShapeChanged();
  if (posed == 0) return kPoseFitsNone;
  return posed < list.Count() ? kPoseFitsSome : 0;
}

int32_t ApplyPoseFromStream(CrMDocObj& doc, CrQFile* file, CrMObject* object, CrPoseGround ground) {
  CrMPose pose;
  pose.Read(file);
  // A failed read and a pose that fitted everywhere both answer 0, so the caller has to look at
  // the error state to tell them apart.
  if (CrErrorSet()) return 0;
  return ApplyPose(doc, pose, object, ground);
}

int32_t PasteHeldPose(CrMDocObj& doc) {
  const CrMPose* held = gCopyBuffer.GetHeldPose();
  if (!held) {
    CrSetNotice(kCrNoticeDeclined);
    return 0;
  }
  const int32_t result = ApplyPose(doc, *held, nullptr, CrPoseGround::kKeepTransforms);
  return CrErrorSet() ? 0 : result;
}

int32_t ExportPose(CrMDocObj& doc, CrQFile* file) {
  CrMObjectArray list;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &list);
  // With no bound character, or several, the answer is -1 though no error is recorded here.
  if (CrErrorSet() || list.Count() != 1) return -1;
  CrMBoneObj* bones = FindOwnerBoneObj(list[0]);
  if (!bones) return -1;
  WritePose(*bones, file);
  return CrErrorSet() ? -1 : 0;
}

void CopyPose(CrMDocObj& doc) {
  // Emptying comes first, so a copy that stops further down leaves no older pose behind to be
  // pasted by mistake.
  gCopyBuffer.Clear();
  CrMObjectArray list;
  CollectBoneObjects(doc, BoneFlagFilter::kFlagSet, &list);
  if (CrErrorSet() || list.Count() != 1) return;
  CrMBoneObj* bones = FindOwnerBoneObj(list[0]);
  if (!bones) return;
  CrMPose* pose = new (std::nothrow) CrMPose;
  if (!pose) {
    CrSetNoMemory();
    return;
  }
  FillPoseRecord(*bones, pose);
  if (CrErrorSet()) {
    delete pose;
    return;
  }
  // From here on the record is the buffer's; until this call it is deleted here on failure.
  gCopyBuffer.SetHeldPose(pose);
}

int32_t ApplyPoses(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones, const CrMPtrArray<CrMPose>& poses) {
  // The animation code hands both arrays over from one list of its own.
  if (bones.Count() != poses.Count()) CrInternalErrorAt("CharacterPoses", __LINE__);
  for (int32_t i = 0; i < bones.Count(); ++i) {
    CrMBoneObj* object = bones[i];
    RunBoneEditPass(*object);
    if (CrErrorSet()) return CrErrorState();
    CrMDoubleArray factors;
    object->PinList().GetLengthFactors(&factors);
    if (CrErrorSet()) return CrErrorState();
    // The pose is applied with the pin's own factors out of the way; the copy taken just above is
    // what brings them back.
    object->PinList().ClearLengthFactors();
    ApplyPose(*object, doc.TrackHost(), *poses[i]);
    // Whatever the application left, the pin gets its own factors back.
    const CrErrorTriple after = gEngineError;
    // The error state is cleared so that a failure of SetLengthFactors can be recognised as its
    // own. If it succeeds, the state ApplyPose left is put back; if it fails, its error replaces
    // that state.
    CrClearError();
    object->PinList().SetLengthFactors(factors);
    if (!CrErrorSet()) gEngineError = after;
    // Objects already handled keep their new pose, and the display cache and shape marks below are
    // skipped.
    if (CrErrorSet()) return CrErrorState();
  }
  // As a single pose does: the caches rebuilt on the next frame, nothing committed.
  doc.SetDisplayCacheFlags(0, 0, 0);
  doc.MarkShapeChanged();
  return CrErrorState();
}

void CapturePoses(CrMPtrArray<CrMPose>* poses, const CrMPtrArray<CrMBoneObj>& bones) {
  for (CrMBoneObj* b : bones) {
    PrepareFillPose(*b);
    if (CrErrorSet()) return;
    CrMPose* pose = new (std::nothrow) CrMPose;
    if (!pose) {
      CrSetNoMemory();
      return;
    }
    FillPoseRecord(*b, pose);
    if (CrErrorSet()) {
      delete pose;
      return;
    }
    pose->GetPin().SetFactorsInUse(true);
    // Once appended, the record belongs to the caller's array, so a failure in the rebuild below
    // must not delete it.
    if (!AppendOrRecord(poses, pose)) {
      delete pose;
      return;
    }
    b->RebuildAfterEdit();
    if (CrErrorSet()) return;
  }
}

void SaveBonePoses(const CrMPtrArray<CrMBoneObj>& bones, CrMPtrArray<CrMPose>* poses) {
  for (CrMBoneObj* b : bones) {
    CrMPose* pose = new (std::nothrow) CrMPose;
    // The record joins the array before it is filled, so one whose filling fails is still deleted
    // by RestoreBonePoses.
    if (!pose || !poses->Add(pose)) {
      delete pose;
      if (!CrFailed()) CrSetNoMemory();
      return;
    }
    FillPoseRecord(*b, pose);
    if (CrErrorSet()) return;
    b->ReturnToRest();
    if (CrErrorSet()) return;
  }
}

void RestoreBonePoses(CrMDocObj& doc, const CrMPtrArray<CrMBoneObj>& bones, CrMPtrArray<CrMPose>* poses) {
  // The array may be shorter than bones when saving stopped early, hence both bounds. With an
  // error already set on entry no pose is applied and the records are only deleted.
  for (int32_t i = 0; i < poses->Count() && i < bones.Count() && !CrErrorSet(); ++i) {
    // The rest shape must be taken before posing; in the reverse order the posed body would become
    // the rest shape.
    RestPositionsFromBody(*bones[i]);
    // Leaving the loop instead of returning lets the deletion below run after a failure too.
    if (CrErrorSet()) break;
    ApplyPose(*bones[i], doc.TrackHost(), *(*poses)[i]);
  }
  for (CrMPose* pose : *poses) delete pose;
  poses->Clear();
}

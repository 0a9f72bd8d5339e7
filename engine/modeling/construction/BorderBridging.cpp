// Bridging two border lines (see BorderBridging.h).
//
// A bridge is hung into the open wedge beside each border line: at to1 between l1 and
// l1's free wing there, at from2 between l2 and l2's free wing, and so on. A line that a
// bridge would double is merged into it afterwards, which only works when that line is
// the free wing at both of the bridge's ends; anything else is refused before the mesh
// changes.
#include "engine/modeling/construction/BorderBridging.h"

#include "engine/base/CrError.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/division/Collapse.h"

namespace {

constexpr const char* kSource = "CrMMeshObjPr";

// Report codes of this file's internal errors: fixed numbers that identify the report
// and must not change when the file is edited.
constexpr int kReportFirstWithoutFace = 148;
constexpr int kReportFirstWithTwoFaces = 149;
constexpr int kReportSecondWithoutFace = 150;
constexpr int kReportSecondWithTwoFaces = 151;
constexpr int kReportDiagonalGone = 91;
constexpr int kReportBridgeNotMerged = 218;
constexpr int kReportFaceNotClosing = 219;

// Bridges shorter than this share of the two border lines' lengths are collapsed.
constexpr double kShortBridge = 0.05;

struct FreeSide {
  CrMVertex* from;
  CrMVertex* to;
  CrMLine* wingTo;    // the next line round to on the free side
  CrMLine* wingFrom;  // the previous line round from on the free side
};

FreeSide FreeSideOf(const CrMLine* l) {
  if (!l->faceAB) return {l->endA, l->endB, l->wingAfterB, l->wingBeforeA};
  return {l->endB, l->endA, l->wingAfterA, l->wingBeforeB};
}

void RequireOneFace(const CrMLine* l, int noFace, int twoFaces) {
  if (!l->faceAB && !l->faceBA) CrInternalErrorAt(kSource, noFace);
  if (l->faceAB && l->faceBA) CrInternalErrorAt(kSource, twoFaces);
}

bool HasTwoFaces(const CrMLine* l) { return l && l->faceAB && l->faceBA; }

// A bridge from p to q hung beside wingAtP at p and wingAtQ at q can take over a line
// already joining p and q only when that line is both wings.
bool BridgeCanMerge(const CrMVertex* p, const CrMVertex* q, const CrMLine* wingAtP, const CrMLine* wingAtQ) {
  const CrMLine* existing = p->FindLineTo(q);
  return !existing || (existing == wingAtP && existing == wingAtQ);
}

// Some face already stands on the three corners.
bool FaceOnCorners(const CrMVertex* a, const CrMVertex* b, const CrMVertex* c) {
  bool found = false;
  a->ForEachLine([&](CrMLine* e, CrMLine*) {
    for (const CrMFace* f : {e->faceAB, e->faceBA}) {
      if (!f) continue;
      CrMVertex* corners[3];
      f->GetVertices(corners);
      int matched = 0;
      for (const CrMVertex* corner : corners) matched += corner == a || corner == b || corner == c;
      if (matched == 3) found = true;
    }
    return !found;
  });
  return found;
}

CrMFace* CloseFace(CrMMeshObj& mesh, CrMLine* l0, CrMLine* l1, CrMLine* l2, CrMShader* material) {
  if (!CrMFace::CanCloseFace(l0, l1, l2)) CrInternalErrorAt(kSource, kReportFaceNotClosing);
  return mesh.NewFaceFromLines(l0, l1, l2, material);
}

// A bridge that doubles a line takes that line over.
void MergeDoubledLine(CrMLine* bridge) {
  if (!bridge) return;
  CrMLine* doubled = bridge->FindDuplicate();
  if (doubled && !bridge->AbsorbDuplicate(doubled)) CrInternalErrorAt(kSource, kReportBridgeNotMerged);
}

}  // namespace

bool FillBetweenBorderLines(CrMMeshObj& mesh, CrMLine* l1, CrMLine* l2, CrBridgeLines* made) {
  *made = {};
  RequireOneFace(l1, kReportFirstWithoutFace, kReportFirstWithTwoFaces);
  RequireOneFace(l2, kReportSecondWithoutFace, kReportSecondWithTwoFaces);
  const FreeSide s1 = FreeSideOf(l1);
  const FreeSide s2 = FreeSideOf(l2);
  // Free sides running into the same end, or out of it, do not face each other.
  if (l1 == l2 || s1.to == s2.to || s1.from == s2.from) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }
  const bool sharedTo = s1.to == s2.from;
  const bool sharedFrom = s1.from == s2.to;
  if (!sharedTo && HasTwoFaces(s1.to->FindLineTo(s2.from))) return false;
  if (!sharedFrom && HasTwoFaces(s1.from->FindLineTo(s2.to))) return false;
  if (!sharedTo && !sharedFrom && (s1.to->FindLineTo(s2.to) || s1.from->FindLineTo(s2.from))) return false;
  if (CrFailed()) return false;
  // Lines meeting at a shared end must follow each other there round the open wedge.
  bool sound = true;
  if (sharedTo) sound = s1.wingTo == l2 && s2.wingFrom == l1;
  if (sharedFrom) sound = sound && s1.wingFrom == l2 && s2.wingTo == l1;
  if (!sharedTo) sound = sound && BridgeCanMerge(s1.to, s2.from, s1.wingTo, s2.wingFrom);
  if (!sharedFrom) sound = sound && BridgeCanMerge(s1.from, s2.to, s1.wingFrom, s2.wingTo);
  if (sharedTo && sharedFrom) sound = true;  // settled by the merge below
  // A new triangle on the corners of a face that stands already would double it.
  if (sharedTo && !sharedFrom) sound = sound && !FaceOnCorners(s1.from, s1.to, s2.to);
  if (sharedFrom && !sharedTo) sound = sound && !FaceOnCorners(s1.from, s1.to, s2.from);
  if (!sharedTo && !sharedFrom)
    sound = sound && !FaceOnCorners(s1.to, s2.from, s2.to) && !FaceOnCorners(s1.from, s1.to, s2.to);
  if (CrFailed()) return false;
  if (!sound) {
    CrSetNotice(kCrNoticeDeclined);
    return false;
  }

  for (CrMVertex* end : {s1.from, s1.to, s2.from, s2.to}) {
    TouchVertexStar(mesh, end);
    if (CrFailed()) return false;
  }

  if (sharedTo && sharedFrom) {
    // Two lines on the same two vertices: l1 takes l2's face and l2 goes.
    if (!l1->AbsorbDuplicate(l2)) {
      CrSetNotice(kCrNoticeDeclined);
      return false;
    }
    mesh.MarkShapeChanged();
    return true;
  }

  CrMShader* material = CurrentShader(mesh, 0);
  if (!material) return false;
  CrMLine* bridge1 = nullptr;
  CrMLine* bridge2 = nullptr;
  if (!sharedTo) {
    bridge1 = mesh.NewLineBetween(s1.to, s2.from, l1, s1.wingTo, l2, s2.wingFrom);
    if (!bridge1) return false;
  }
  if (!sharedFrom) {
    bridge2 = mesh.NewLineBetween(s1.from, s2.to, s1.wingFrom, l1, s2.wingTo, l2);
    if (!bridge2) return false;
  }
  CrMLine* diagonal = nullptr;
  if (bridge1 && bridge2) {
    diagonal = mesh.NewLineBetween(s1.to, s2.to, l1, bridge1, bridge2, l2);
    if (!diagonal) return false;
  }
  if (sharedTo) {
    if (!CloseFace(mesh, l1, l2, bridge2, material)) return false;
  } else if (sharedFrom) {
    if (!CloseFace(mesh, l1, bridge1, l2, material)) return false;
  } else {
    if (!CloseFace(mesh, diagonal, bridge1, l2, material)) return false;
    if (!CloseFace(mesh, diagonal, bridge2, l1, material)) return false;
  }
  MergeDoubledLine(bridge1);
  MergeDoubledLine(bridge2);
  *made = {bridge1, bridge2, diagonal};
  return true;
}

void BridgeBorderLines(CrMMeshObj& mesh, CrMLine* l1, CrMLine* l2, CrBridgeMode mode) {
  const double lengths = CrPointDistance(&l1->endA->position, &l1->endB->position) +
                         CrPointDistance(&l2->endA->position, &l2->endB->position);
  int32_t onMirror = 0;
  for (const CrMVertex* end : {l1->endA, l1->endB, l2->endA, l2->endB})
    if (end->flags & CrMVertex::kOnMirrorPlane) ++onMirror;
  for (CrMVertex* end : {l1->endA, l1->endB, l2->endA, l2->endB}) {
    TouchRingStars(mesh, end);
    if (CrFailed()) return;
  }
  if (onMirror > 2) return;

  CrBridgeLines made;
  FillBetweenBorderLines(mesh, l1, l2, &made);
  if (CrErrorSet()) return;
  if ((!made.bridge1 && !made.bridge2) || mode == CrBridgeMode::kTriangles) return;

  bool collapsed = false;
  for (CrMLine* bridge : {made.bridge1, made.bridge2}) {
    if (!bridge || !CrIsLiveElement(bridge)) continue;
    const double length = CrPointDistance(&bridge->endA->position, &bridge->endB->position);
    if (mode != CrBridgeMode::kCollapse && !(length < kShortBridge * lengths)) continue;
    TouchForCollapse(mesh, bridge);
    if (CrFailed()) return;
    if (CollapseLine(mesh, bridge, nullptr, nullptr, nullptr, nullptr)) {
      collapsed = true;
      continue;
    }
    if (CrFailed()) return;
    // A collapse that would break the surface leaves its bridge standing.
    CrClearError();
  }
  if (collapsed || !made.diagonal) return;
  if (!CrIsLiveElement(made.diagonal)) CrInternalErrorAt(kSource, kReportDiagonalGone);
  // The two triangles show as one quad unless one of them belongs to a quad already.
  if (mesh.CanJoinQuad(made.diagonal)) made.diagonal->flags |= CrMLine::kQuadDiagonal;
}

int32_t ZipBorderLines(CrMMeshObj& mesh, CrMLine* l1, CrMLine* l2) {
  for (CrMLine* l : {l1, l2}) {
    l->BackUp();
    if (CrFailed()) return CrErrorState();
  }
  const uint32_t flags1 = l1->flags;
  const uint32_t flags2 = l2->flags;
  l1->flags &= ~CrMLine::kQuadDiagonal;
  l2->flags &= ~CrMLine::kQuadDiagonal;
  CrBridgeLines made;
  const bool filled = FillBetweenBorderLines(mesh, l1, l2, &made);
  if (!filled) {
    l1->flags = flags1;
    l2->flags = flags2;
    if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
    return CrErrorState();
  }
  if (CrErrorSet()) return CrErrorState();
  for (CrMLine* bridge : {made.bridge1, made.bridge2}) {
    if (!bridge || !CrIsLiveElement(bridge)) continue;
    TouchForCollapse(mesh, bridge);
    if (CrFailed()) return CrErrorState();
    if (!CollapseLine(mesh, bridge, nullptr, nullptr, nullptr, nullptr)) {
      if (CrFailed()) return CrErrorState();
      CrClearError();
    }
  }
  return CrErrorState();
}

// Numeric and snapping transforms of what is selected: objects through their transforms,
// vertices in place. A vertex move stamps each coincident ring it moves with a fresh mark
// of the mesh, so that a ring reached through several of its members moves once.
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/PlacementChecks.h"
#include "engine/document/VertexRingMoves.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/SelectionTransforms.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "engine/modeling/selection/Selection.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"
#include "platform/MessageBox.h"

namespace {

constexpr const char* kSource = "CrMDocObjSelectionTransform";
// The report of a snap side without an element: a fixed number that identifies the report
// and must not change when the file is edited.
constexpr int kReportSnapWithoutElement = 314;

// Turns of a snap whose sine is no larger than this are left out: the elements already
// line up as well as a pick can tell.
constexpr double kLeastSnapTurn = 0.01;

// The mirror constraint on an object's new placement, when the object must keep to the
// mirror plane; a beep says that part of the transform was refused.
void ConstrainToMirrorPlane(bool held, CrMatrix* m, CrMirrorConstraint mode) {
  if (held && CrMatApplyMirrorConstraint(m, mode)) platform::MessageBeep(0);
}

// The turn by angles (y, then x, then z) applied before m, as each call adds its
// elementary transform before the matrix so far.
void TurnBefore(CrMatrix* m, const CrMDocObj::Angles& angles) {
  CrMatRotateZ(m, angles.aboutZ, m);
  CrMatRotateX(m, angles.aboutX, m);
  CrMatRotateY(m, angles.aboutY, m);
}

// The new placements of objects, each worked out by place(object, &matrix), checked
// before any is set: a placement that would not read back (beyond every number, flattened
// or nearly so) declines the whole operation.
template <class Place>
bool AllPlacementsReadBack(const CrMObjectArray& objects, Place&& place) {
  for (CrMObject* object : objects) {
    CrMatrix m;
    place(object, &m);
    if (!CrPlacementAndContentsReadBack(object, m)) return false;
  }
  return true;
}

// The direction of a snap side in document space, normalised: a line from its first end
// to its second, a face its normal.
CrVec3 SideDirection(CrMDocObj& document, const CrMDocObj::SnapSide& side) {
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(document, side.mesh, &toDocument, &fromDocument);
  CrVec3 local = {0.0, 0.0, 1.0};
  if (side.line)
    local = CrVecSub(side.line->endB->position, side.line->endA->position);
  else
    side.face->GetNormal(&local);
  CrVec3 out;
  CrTransformDir(&toDocument, &local, &out);
  CrVecNormalize(&out);
  return out;
}

// A face's direction replaced by the direction in its plane facing other: n x (n x other),
// or, when the two are parallel, taken against a fixed direction built from n.
CrVec3 InPlaneDirection(const CrVec3& n, const CrVec3& other) {
  CrVec3 h = CrVecCross(n, other);
  if (CrVecLength(&h) < 1e-8) h = {2.0 - n.x, 2.0 - n.y, n.z};
  return CrVecUnit(CrVecCross(n, h));
}

}  // namespace

void ScaleSelectedObjectsUniform(CrMDocObj& doc, const CrVec3& centre, double factor) {
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  const CrVec3 back = CrVecScale(centre, -1.0);
  auto place = [&](CrMObject* object, CrMatrix* m) {
    object->GetTransform(m);
    CrMatPostTranslate(m, &back, m);
    CrMatPostScale(m, factor, factor, factor, m);
    CrMatPostTranslate(m, &centre, m);
  };
  if (!AllPlacementsReadBack(objects, place)) return;
  for (CrMObject* object : objects) {
    CrMatrix m;
    place(object, &m);
    // An object made in this step has no placement to go back to: undo takes it away.
    if (object->GetEditState() != 1) object->BackupTransform();
    if (CrErrorSet()) return;
    object->SetTransform(&m);
  }
}

void ScaleSelection(CrMDocObj& doc, const CrVec3& centre, const CrVec3& scale, CrMDocObj::ScaleTarget target,
                    bool updateBones, const CrVec3* axis) {
  const bool vertexMode = target == CrMDocObj::ScaleTarget::kSelectedVertices;
  if (!vertexMode && std::fabs(scale.x - scale.y) < 1e-8 && std::fabs(scale.x - scale.z) < 1e-8) {
    ScaleSelectedObjectsUniform(doc, centre, scale.x);
    return;
  }
  CrMMeshArray meshes;
  if (vertexMode)
    CollectMeshesWithSelection(doc, &doc, &meshes);
  else
    CollectSelectedMeshObjects(doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    CrMPtrArray<CrMVertex> vertices;
    if (vertexMode)
      mesh->CollectSelectedVertices(&vertices);
    else
      CollectAll(*mesh, nullptr, nullptr, &vertices);
    if (CrErrorSet()) return;
    CrMoveVertexRings(doc, mesh, vertices, [&](const CrVec3& p) {
      CrVec3 q = CrVecSub(p, centre);
      if (axis)
        q = CrVecAdd(q, CrVecScale(*axis, (scale.x - 1.0) * CrVecDot(q, *axis)));
      else
        q = {q.x * scale.x, q.y * scale.y, q.z * scale.z};
      return CrVecAdd(q, centre);
    });
    if (CrErrorSet()) return;
    CrUpdateMovedBones(mesh, updateBones);
    if (CrErrorSet()) return;
  }
}

void RotateSelectedVertices(CrMDocObj& doc, const CrVec3& pivot, const CrMDocObj::Angles& angles, bool updateBones) {
  // About the pivot: carried to it, turned by y, x and z in that order, carried back.
  CrMatrix turn;
  CrMatIdentity(&turn);
  CrMatTranslate(&turn, &pivot, &turn);
  TurnBefore(&turn, angles);
  const CrVec3 back = CrVecScale(pivot, -1.0);
  CrMatTranslate(&turn, &back, &turn);

  CrMoveSelectedVertexRings(doc, updateBones, [&](const CrVec3& p) {
    CrVec3 out;
    CrTransformPoint(&turn, &p, &out);
    return out;
  });
}

void RotateSelectedObjects(CrMDocObj& doc, const CrVec3& pivot, const CrMDocObj::Angles& angles,
                           const CrMDocObj::Angles& previous, bool absolute) {
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  // The turn goes between each object's own turn and its translation, where the pivot
  // stands at -d; the mirror constraint then holds what it must.
  bool beep = false;
  auto place = [&](CrMObject* object, CrMatrix* out) {
    CrMatrix t;
    object->GetTransform(&t);
    double ry, rx, rz;
    CrVec3 s, translation;
    CrMatDecompose(&t, &ry, &rx, &rz, &s, &translation);
    const CrVec3 d = CrVecSub(translation, pivot);
    const CrVec3 minusD = CrVecScale(d, -1.0);
    CrMatrix extra;
    CrMatIdentity(&extra);
    CrMatTranslate(&extra, &minusD, &extra);
    TurnBefore(&extra, angles);
    if (!absolute) {
      // The previous turn taken back before the new one.
      CrMatRotateY(&extra, -previous.aboutY, &extra);
      CrMatRotateX(&extra, -previous.aboutX, &extra);
      CrMatRotateZ(&extra, -previous.aboutZ, &extra);
    }
    CrMatTranslate(&extra, &d, &extra);
    CrMatCompose(ry, rx, rz, &s, &translation, &extra, out);
    beep = doc.GetMirrorFlag() && object->GetExtraFlag() && CrMatApplyMirrorConstraint(out, CrMirrorConstraint::kTurns);
  };
  if (!AllPlacementsReadBack(objects, place)) return;
  for (CrMObject* object : objects) {
    CrMatrix turned;
    place(object, &turned);
    if (beep) platform::MessageBeep(0);
    object->BackupTransform();
    if (CrErrorSet()) return;
    object->SetTransform(&turned);
    object->FreezeScale();
    if (CrErrorSet()) return;
  }
}

void MoveObjectsByVector(CrMDocObj& doc, const CrVec3& delta, CrMObject* object) {
  CrMObjectArray objects;
  if (object)
    AppendOrRecordNoMemory(&objects, object);
  else
    CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  bool beep = false;
  auto place = [&](CrMObject* o, CrMatrix* m) {
    o->GetTransform(m);
    m->m[12] += delta.x;
    m->m[13] += delta.y;
    m->m[14] += delta.z;
    beep = doc.GetMirrorFlag() && o->GetExtraFlag() && CrMatApplyMirrorConstraint(m, CrMirrorConstraint::kTranslation);
  };
  if (!AllPlacementsReadBack(objects, place)) return;
  for (CrMObject* o : objects) {
    CrMatrix m;
    place(o, &m);
    if (beep) platform::MessageBeep(0);
    o->BackupTransform();
    if (CrErrorSet()) return;
    o->SetTransform(&m);
    o->FreezeScale();
    if (CrErrorSet()) return;
  }
}

void TransformSelectedObjects(CrMDocObj& doc, const CrVec3& delta, const CrVec3& scale, const CrVec3& pivot,
                              const CrMDocObj::Angles& angles, const CrMDocObj::Angles& previous, bool absolute) {
  RotateSelectedObjects(doc, pivot, angles, previous, absolute);
  if (CrErrorSet()) return;
  ScaleSelection(doc, pivot, scale, CrMDocObj::ScaleTarget::kSelectedObjects, true, nullptr);
  if (CrErrorSet()) return;
  MoveObjectsByVector(doc, delta, nullptr);
}

void TransformSelectedVertices(CrMDocObj& doc, const CrVec3& delta, const CrVec3& scale, const CrVec3& pivot,
                               const CrMDocObj::Angles& angles) {
  RotateSelectedVertices(doc, pivot, angles, true);
  if (CrErrorSet()) return;
  ScaleSelection(doc, pivot, scale, CrMDocObj::ScaleTarget::kSelectedVertices, true, nullptr);
  if (CrErrorSet()) return;
  MoveSelectedVertices(doc, &delta, 1);
}

int32_t TransformSelectionFromRecord(CrMDocObj& doc, const double record[CrMDocObj::kTransformRecordSize]) {
  const CrVec3 delta = {record[0], record[1], record[2]};
  const CrMDocObj::Angles angles = {record[3], record[4], record[5]};
  CrVec3 scale = {record[6], record[7], record[8]};
  const CrVec3 pivot = {record[16], record[17], record[18]};
  const CrMDocObj::Angles previous = {record[19], record[20], record[21]};
  const bool absolute = record[22] >= 0.0;
  // A scale of nothing would flatten what it scales beyond undoing by a later scale.
  if (CrVecLength(&scale) < 1e-8) scale = {1e-8, 1e-8, 1e-8};

  // A skeleton's bones stretch only uniformly across: a character is not scaled unevenly.
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return CrMDocObj::kTransformRefused;
  if (std::fabs(scale.x - scale.y) >= 1e-8) {
    for (CrMObject* object : objects)
      if (object->GetKind() == kCrObjGroup && static_cast<CrMGroupObj*>(object)->ContainsBoneObject())
        return CrMDocObj::kTransformRefused;
  }
  if (AnyChildMarked(doc))
    TransformSelectedObjects(doc, delta, scale, pivot, angles, previous, absolute);
  else
    TransformSelectedVertices(doc, delta, scale, pivot, angles);
  return 0;
}

void AlignElementDirections(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b, CrMatrix* m) {
  const CrVec3 da = SideDirection(doc, a);
  const CrVec3 db = SideDirection(doc, b);
  CrVec3 ua = a.line ? da : InPlaneDirection(da, db);
  const CrVec3 ub = b.line ? db : InPlaneDirection(db, da);
  // Lines and in-plane directions have no sense of their own: the nearer way round.
  if (CrVecDot(ua, ub) < 0.0) ua = CrVecScale(ua, -1.0);
  CrVec3 k = CrVecCross(ua, ub);
  const double sine = CrVecLength(&k);
  if (sine <= kLeastSnapTurn) return;
  CrVecNormalize(&k);
  const double angle = std::fabs(std::asin(std::fmin(sine, 1.0)));
  CrMatrix turn;
  CrMatIdentity(&turn);
  CrMatTranslate(&turn, &b.point, &turn);
  CrMatRotateAxis(&turn, angle, &k, &turn);
  const CrVec3 back = CrVecScale(b.point, -1.0);
  CrMatTranslate(&turn, &back, &turn);
  CrMatMultiply(&turn, m, m);
}

void SnapPieceToElement(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b) {
  CrMMeshObj* mesh = a.mesh;
  mesh->BeginEdit();
  if (CrErrorSet()) return;
  CrMatrix m;
  CrMatIdentity(&m);
  const CrVec3 step = CrVecSub(b.point, a.point);
  CrMatTranslate(&m, &step, &m);
  if (!a.vertex && !b.vertex && (a.line || a.face) && (b.line || b.face)) AlignElementDirections(doc, a, b, &m);

  CrMVertex* element[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t count = 0;
  if (a.vertex) {
    element[count++] = a.vertex;
  } else if (a.line) {
    element[count++] = a.line->endA;
    element[count++] = a.line->endB;
  } else if (a.face) {
    CrMFace* partner = nullptr;
    CrMLine* lines[5];
    count = CrGetFacePolygon(a.face, &partner, lines, element, nullptr, nullptr, nullptr);
    if (CrErrorSet()) return;
  } else {
    CrInternalErrorAt(kSource, kReportSnapWithoutElement);
    return;
  }

  // The piece: the element group of the first element vertex that has one, with the
  // element's own vertices.
  CrMPtrArray<CrMVertex> vertices;
  for (int32_t i = 0; i < count; ++i) {
    if (!element[i]->group) continue;
    CollectGroupElements(*mesh, element[i]->group, nullptr, nullptr, &vertices);
    break;
  }
  if (CrErrorSet()) return;
  for (int32_t i = 0; i < count; ++i)
    if (!AppendOrRecordNoMemory(&vertices, element[i])) return;
  CrMoveVertexRings(doc, mesh, vertices, [&](const CrVec3& p) {
    CrVec3 out;
    CrTransformPoint(&m, &p, &out);
    return out;
  });
}

void SnapObjectToElement(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b) {
  CrMObject* object = GetTopLevelAncestor(doc, a.mesh);
  CrMatrix m;
  object->GetTransform(&m);
  const CrVec3 step = CrVecSub(b.point, a.point);
  CrMatPostTranslate(&m, &step, &m);
  if (!a.vertex && !b.vertex && (a.line || a.face) && (b.line || b.face)) AlignElementDirections(doc, a, b, &m);
  if (!CrMatIsFinite(m)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  ConstrainToMirrorPlane(doc.GetMirrorFlag() && object->GetExtraFlag(), &m, CrMirrorConstraint::kAll);
  // A finite placement can still be one the file cannot hold: its way back overflows, or
  // it carries a vertex beyond every number.
  if (!CrPlacementAndContentsReadBack(object, m)) return;
  object->BackupTransform();
  if (CrErrorSet()) return;
  object->SetTransform(&m);
}

void SnapElementToElement(CrMDocObj& doc, const CrMDocObj::SnapSide& a, const CrMDocObj::SnapSide& b) {
  if (GetTopLevelAncestor(doc, a.mesh) != GetTopLevelAncestor(doc, b.mesh))
    SnapObjectToElement(doc, a, b);
  else
    SnapPieceToElement(doc, a, b);
}

CrMDocObj::SelectionDirection GetSelectionDirection(CrMDocObj& doc, CrVec3* direction) {
  CrMMeshArray meshes;
  const bool objects = AnyChildMarked(doc);
  if (objects)
    CollectSelectedMeshObjects(doc, &meshes);
  else
    CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet() || meshes.Count() != 1) return CrMDocObj::SelectionDirection::kNone;
  CrMMeshObj* mesh = meshes[0];
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  if (objects)
    CollectAll(*mesh, &faces, &lines, nullptr);
  else
    CollectSelected(*mesh, CollectMode::kSelected, &faces, &lines, nullptr);
  if (CrErrorSet()) return CrMDocObj::SelectionDirection::kNone;

  CrVec3 local;
  CrMDocObj::SelectionDirection kind;
  if (faces.Count() == 1 || faces.Count() == 2) {
    // One face, or the two halves of a quad.
    faces[0]->GetNormal(&local);
    kind = CrMDocObj::SelectionDirection::kFace;
  } else if (lines.Count() == 1) {
    local = CrVecSub(lines[0]->PointAt(1.0), lines[0]->PointAt(0.0));
    kind = CrMDocObj::SelectionDirection::kLine;
  } else {
    return CrMDocObj::SelectionDirection::kNone;
  }
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
  CrTransformDir(&toDocument, &local, direction);
  CrVecNormalize(direction);
  return kind;
}

void PlaceSelectionAt(CrMDocObj& doc, const CrVec3& point) {
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  CrBox box;
  box.empty = 1;
  for (CrMObject* object : objects) {
    CrBox own;
    object->GetWorldBox(&own);
    CrBoxUnion(&box, &own, &box);
  }
  if (box.empty) return;
  const CrVec3 delta = {point.x - (box.min.x + box.max.x) * 0.5, point.y - box.min.y,
                        point.z - (box.min.z + box.max.z) * 0.5};
  // Putting objects down is the last step of making them: those made in this step count
  // as added again once the move has backed up their placements. Objects that were there
  // before keep the backup, so that undo moves them back rather than taking them away.
  CrMObjectArray added;
  for (CrMObject* object : objects)
    if (object->GetEditState() == 1 && !AppendOrRecordNoMemory(&added, object)) return;
  MoveObjectsByVector(doc, delta, nullptr);
  if (CrErrorSet()) return;
  for (CrMObject* object : added) object->SetEditState(1);
}

void GetObjectsBounds(CrMDocObj& doc, const CrMObjectArray& objects, CrBox* out) {
  out->empty = 1;
  for (CrMObject* object : objects) {
    if (object->GetKind() != kCrObjMesh) continue;
    auto* mesh = static_cast<CrMMeshObj*>(object);
    CrMatrix toDocument, fromDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
    CrBox own;
    TransformedBounds(*mesh, &toDocument, false, &own);
    CrBoxUnion(out, &own, out);
  }
}

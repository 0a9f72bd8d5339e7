// Placing whole objects and the selected vertices: scaling from the step's start, the
// values a transform dialog starts from, the nine-value transform vector, moving and
// centring vertices and origins, mirrored copies, dropping objects onto what is below or
// beside them, and the paste that mirrors what it pasted.
#include <cmath>
#include <utility>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrGuideLayout.h"
#include "engine/base/CrMGeometry.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/PlacementChecks.h"
#include "engine/document/VertexRingMoves.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/document/commands/Primitives.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"

namespace {

// Reported as the document's operations source: a fixed number that identifies the report.
constexpr const char* kReportSource = "CrMDocObjOp";
constexpr int kReportNoEarliestMarked = 2831;

constexpr double kDegreesPerRadian = 57.29577951308239;
constexpr double kRadiansPerDegree = 0.017453292519943278;
// Scales smaller than this would flatten what they scale beyond any later scale's reach.
constexpr double kLeastScale = 1e-8;

bool UsableFactor(double f) { return std::isfinite(f) && std::fabs(f) >= kLeastScale; }

bool BoxesMeet(const CrBox& a, const CrBox& b) {
  if (a.empty || b.empty) return false;
  CrBox overlap;
  CrBoxIntersect(&a, &b, &overlap);
  return !overlap.empty;
}

}  // namespace

void ScaleSelectedObjects(CrMDocObj& doc, double sx, double sy, double sz) {
  if (!UsableFactor(sx) || !UsableFactor(sy) || !UsableFactor(sz)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  // Room for a record per object first, so that no object is scaled without one.
  if (!doc.StepScales().Reserve(doc.StepScales().Count() + objects.Count())) {
    CrSetNoMemory();
    return;
  }
  // What each object was given before in this step is taken back by the new factor: the
  // scale is baked into the contents, so the transform alone no longer tells the size.
  auto findRecord = [&](CrMObject* object) -> CrMDocObj::StepScale* {
    for (int32_t i = 0; i < doc.StepScales().Count(); ++i)
      if (doc.StepScales()[i].object == object) return &doc.StepScales()[i];
    return nullptr;
  };
  struct Planned {
    CrMObject* object;
    CrMatrix placement;
  };
  std::vector<Planned> planned;
  for (CrMObject* object : objects) {
    const int32_t state = object->GetEditState();
    CrMDocObj::StepScale* record = findRecord(object);
    // An object not yet backed up in this step has been given nothing in it.
    const CrVec3 given = record && (state == 3 || state == 4) ? record->factor : CrVec3{1.0, 1.0, 1.0};
    CrMatrix m;
    object->GetTransform(&m);
    CrMatScale(&m, sx / given.x, sy / given.y, sz / given.z, &m);
    // The scale is baked into the vertices below: they must stay numbers too.
    if (!CrPlacementAndContentsReadBack(object, m)) return;
    planned.push_back({object, m});
  }
  for (const Planned& p : planned) {
    p.object->BackupTransform();
    if (CrErrorSet()) return;
    p.object->SetTransform(&p.placement);
    p.object->FreezeScale();
    if (CrErrorSet()) return;
    if (CrMDocObj::StepScale* record = findRecord(p.object))
      record->factor = {sx, sy, sz};
    else
      doc.StepScales().Add({p.object, {sx, sy, sz}});  // room reserved above
  }
}

void GetSelectionTransformInfo(CrMDocObj& doc, CrMSelectionTransformInfo* info, uint8_t* vertexMode) {
  const bool objects = AnyChildMarked(doc);
  CrMMeshArray meshes;
  if (objects)
    CollectSelectedMeshObjects(doc, &meshes);
  else
    CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  info->unitIndex = static_cast<double>(doc.GetUnitIndex());

  CrBox box;
  box.empty = 1;
  for (CrMMeshObj* mesh : meshes) {
    if (!mesh->VertexList() || mesh->VertexList()->IsEmpty()) continue;
    CrMatrix toDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
    CrBox own;
    TransformedBounds(*mesh, &toDocument, !objects, &own);
    CrBoxUnion(&box, &own, &box);
  }
  if (!box.empty) {
    info->size = CrVecSub(box.max, box.min);
    info->boxMin = box.min;
    info->boxMax = box.max;
  }

  if (!objects) {
    GetSelectedVertexCentre(doc, &info->position);
    *vertexMode = 1;
    return;
  }
  *vertexMode = 0;
  CrMObject* earliest = nullptr;
  for (CrMObject* child : doc.Children())
    if (child->IsMarked() && (!earliest || child->GetMarkTime() < earliest->GetMarkTime())) earliest = child;
  if (!earliest) CrInternalErrorAt(kReportSource, kReportNoEarliestMarked);
  CrMatrix m;
  earliest->GetTransform(&m);
  double rotY, rotX, rotZ;
  CrVec3 scale;
  CrMatDecompose(&m, &rotY, &rotX, &rotZ, &scale, &info->position);
  info->rotation = {rotY * kDegreesPerRadian, rotX * kDegreesPerRadian, rotZ * kDegreesPerRadian};
}

void TransformSelectionByVector(CrMDocObj& doc, const double values[CrMDocObj::kTransformVectorSize]) {
  if (!AnyChildMarked(doc)) {
    const CrVec3 delta = {values[0], values[1], values[2]};
    MoveSelectedVertices(doc, &delta, 1);
    return;
  }
  CrMObjectArray objects;
  CollectSelectedObjects(doc, &objects);
  if (CrFailed()) return;
  std::vector<CrMatrix> placements;
  for (CrMObject* object : objects) {
    CrMatrix m;
    object->GetTransform(&m);
    double angle[3];
    CrVec3 scale, t;
    CrMatDecompose(&m, &angle[0], &angle[1], &angle[2], &scale, &t);
    // Half of a symmetric shape stays on the mirror plane and turns only about x; any
    // other object of a mirrored document stays on the modelled (-x) side.
    const bool held = doc.GetMirrorFlag() && object->GetExtraFlag();
    if (!held) {
      t.x += values[0];
      if (doc.GetMirrorFlag() && t.x > 0.0) t.x = 0.0;
    }
    t.y += values[1];
    t.z += values[2];
    if (!held) {
      angle[0] += values[3] * kRadiansPerDegree;
      angle[2] += values[5] * kRadiansPerDegree;
    }
    angle[1] += values[4] * kRadiansPerDegree;
    scale = {scale.x * values[6] * 0.01, scale.y * values[7] * 0.01, scale.z * values[8] * 0.01};
    if (CrVecLength(&scale) < kLeastScale) scale = {kLeastScale, kLeastScale, kLeastScale};
    CrMatCompose(angle[0], angle[1], angle[2], &scale, &t, nullptr, &m);
    // A factor of nothing on one axis flattens the object beyond a way back, which the
    // reader refuses as it refuses a placement that is no number.
    if (!CrPlacementAndContentsReadBack(object, m)) return;
    placements.push_back(m);
  }
  for (int32_t i = 0; i < objects.Count(); ++i) {
    objects[i]->BackupTransform();
    if (CrErrorSet()) return;
    objects[i]->SetTransform(&placements[static_cast<size_t>(i)]);
    objects[i]->FreezeScale();
    if (CrErrorSet()) return;
  }
}

void MoveSelectedVertices(CrMDocObj& doc, const CrVec3* delta, uint8_t updateBones) {
  CrMoveSelectedVertexRings(doc, updateBones != 0, [delta](const CrVec3& p) { return CrVecAdd(p, *delta); });
}

namespace {

// Appends the mesh's selected vertices, in document coordinates, to points; false with the
// engine's error recorded when they cannot be collected or kept.
bool AppendSelectedVertexPoints(CrMDocObj& doc, CrMMeshObj* mesh, CrMVec3Array* points) {
  CrMPtrArray<CrMVertex> vertices;
  mesh->CollectSelectedVertices(&vertices);
  if (CrErrorSet()) return false;
  CrMatrix toDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
  for (CrMVertex* v : vertices) {
    CrVec3 p;
    CrTransformPoint(&toDocument, &v->position, &p);
    if (!points->AddOrFail(p)) return false;
  }
  return true;
}

}  // namespace

void GetSelectedVertexCentre(CrMDocObj& doc, CrVec3* out) {
  CrMMeshArray meshes;
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  CrMVec3Array points;
  for (CrMMeshObj* mesh : meshes) {
    if (!AppendSelectedVertexPoints(doc, mesh, &points)) return;
  }
  if (points.Count() == 0) return;
  if (points.Count() == 1) {
    *out = points[0];
    return;
  }
  CrBox box;
  CrBoxFromPoints(points.Count(), &points[0], &box);
  *out = CrBoxCentre(box);
}

void ComputeSelectedObjectsData(CrMDocObj& doc) {
  CrMVec3Array points;
  CrMObjectArray targets;
  if (AnyChildMarked(doc)) {
    CollectSelectedObjects(doc, &targets);
    if (CrFailed()) return;
    for (CrMObject* object : targets) {
      CrBox box;
      object->GetWorldBox(&box);
      if (CrErrorSet()) return;
      if (box.empty) continue;  // nothing with an extent: no corners to count
      CrVec3 corners[8];
      CrBoxCorners(&box, corners);
      for (const CrVec3& c : corners)
        if (!points.AddOrFail(c)) return;
    }
  } else {
    CrMMeshArray meshes;
    CollectMeshesWithSelection(doc, &doc, &meshes);
    if (CrErrorSet()) return;
    for (CrMMeshObj* mesh : meshes) {
      if (!AppendSelectedVertexPoints(doc, mesh, &points)) return;
      CrMObject* top = GetTopLevelAncestor(doc, mesh);
      if (!targets.Contains(top) && !AppendOrRecordNoMemory(&targets, top)) return;
    }
  }
  if (points.Count() == 0) return;
  CrBox box;
  CrBoxFromPoints(points.Count(), &points[0], &box);
  CrVec3 centre = CrBoxCentre(box);
  if (!CrVecIsFinite(centre)) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (doc.GetMirrorFlag()) {
    for (CrMObject* target : targets)
      if (target->GetExtraFlag()) centre.x = 0.0;
  }
  // The targets are children of the document: their origins are given in its frame.
  for (CrMObject* target : targets) {
    target->MovePivot(&centre);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

void MirrorCopySelectedObjects(CrMDocObj& doc, uint8_t asAdded) {
  CrMObjectArray selected;
  CollectSelectedObjects(doc, &selected);
  CrMMeshArray selectedMeshes;
  if (!CrFailed()) CollectSelectedMeshObjects(doc, &selectedMeshes);
  if (CrFailed()) return;
  CrMatrix mirror;
  CrMatIdentity(&mirror);
  CrMatPostScale(&mirror, -1.0, 1.0, 1.0, &mirror);

  // The copies are made and pruned outside the document, with room kept for them among
  // the children: once a mesh is made whole nothing else can fail.
  CrMObjectArray clones;
  auto dropClones = [&]() {
    for (CrMObject* clone : clones) delete clone;
    clones.Clear();
  };
  // Each copy takes its source's placement mirrored, with the scale baked into its
  // vertices: one that a file could not hold is declined before anything is made.
  // The guide line object is the document's own, never mirrored with the objects.
  std::vector<std::pair<CrMObject*, CrMatrix>> planned;
  for (CrMObject* object : selected) {
    if (object == doc.GetChild(0)) continue;
    CrMatrix m;
    object->GetTransform(&m);
    CrMatMultiply(&mirror, &m, &m);
    if (!CrPlacementAndContentsReadBack(object, m)) return;
    planned.emplace_back(object, m);
  }
  for (auto& [object, m] : planned) {
    CrMObject* clone = object->Clone();
    if (!clone) {
      if (!CrFailed()) CrSetNoMemory();
      dropClones();
      return;
    }
    clone->SetEditState(1);
    if (!AppendOrRecordNoMemory(&clones, clone)) {
      delete clone;
      dropClones();
      return;
    }
    clone->SetTransform(&m);
    clone->FreezeScale();
    if (CrErrorSet()) {
      dropClones();
      return;
    }
  }
  // A copy of a half shape goes (its original is made whole below), groups left empty go,
  // and every other mesh, turned inside out by the mirror, turns its faces round.
  doc.PruneChildren(&clones);
  if (CrErrorSet() || !doc.ReserveChildren(doc.GetChildCount() + clones.Count())) {
    if (!CrErrorSet()) CrSetNoMemory();
    dropClones();
    return;
  }

  // The meshes whose display data is rebuilt at the end, the copies' among them.
  CrMMeshArray rebuilt;
  doc.CollectMeshObjects(&doc, &rebuilt);
  const int32_t documentMeshes = rebuilt.Count();
  for (int32_t i = 0; i < clones.Count() && !CrErrorSet(); ++i) doc.CollectMeshObjects(clones[i], &rebuilt);
  // The copies' morph targets take their order now, before anything can have changed.
  if (!CrErrorSet()) AssignCopiedMorphIndices(rebuilt, documentMeshes);
  // A mesh whose edit step this command opens is taken back whole on a failure; one
  // already in a step keeps what changed there for the caller's undo.
  CrMMeshArray ownSteps;
  // Only a marked child already added in this step counts as added: one that was there
  // before must come back from undo, not be taken away with its copy.
  CrMObjectArray added;
  if (CrErrorSet() || !ownSteps.Reserve(selectedMeshes.Count()) || !added.Reserve(selected.Count())) {
    if (!CrErrorSet()) CrSetNoMemory();
    dropClones();
    return;
  }
  if (asAdded)
    for (CrMObject* object : selected)
      if (object->GetEditState() == 1) added.Add(object);  // room reserved above
  for (CrMMeshObj* mesh : selectedMeshes) {
    if (!mesh->IsMirrored()) continue;
    const bool own = mesh->GetEditState() == 0;
    const bool inAdded = added.Contains(GetTopLevelAncestor(doc, mesh));
    mesh->BeginEdit();
    if (!CrErrorSet() && own) ownSteps.Add(mesh);  // room reserved above
    if (!CrErrorSet()) BuildMirroredHalf(*mesh, nullptr);
    if (CrErrorSet()) {
      const CrErrorTriple error = gEngineError;
      CrClearError();
      for (CrMMeshObj* own : ownSteps) {
        own->SwapWithSavedLists(false);
        if (!CrFailed()) own->EndEdit(true);
      }
      if (!CrFailed()) gEngineError = error;
      dropClones();
      return;
    }
    if (inAdded) mesh->SetEditState(0);
  }
  for (CrMObject* object : added) object->SetEditState(1);

  for (CrMObject* clone : clones) doc.AddChild(clone);  // room reserved above
  for (CrMMeshObj* mesh : rebuilt) mesh->RebuildDisplayData();
}

void DropSelectedObjects(CrMDocObj& doc, GuideAxis axis) {
  BackupChildTransforms(doc);
  if (CrErrorSet()) return;
  CrMObjectArray selected;
  CollectSelectedObjects(doc, &selected);
  CrMMeshArray meshes, selectedMeshes;
  if (!CrFailed()) doc.CollectMeshObjects(&doc, &meshes);
  if (!CrFailed()) CollectSelectedMeshObjects(doc, &selectedMeshes);
  if (CrFailed()) return;
  std::vector<CrBox> selectedBoxes;
  for (CrMObject* object : selected) {
    CrBox box;
    GetObjectBounds(doc, object, &box);
    selectedBoxes.push_back(box);
  }
  // The obstacles: the other meshes, except those the selection already overlaps, which
  // it passes through. One that only touches an object on the side it moves towards (the
  // mesh it rests on) is no overlap: dropping it again leaves it where it is.
  auto ahead = [axis](const CrBox& o, const CrBox& s) {
    switch (axis) {
      case GuideAxis::kX: return o.min.x >= s.max.x;
      case GuideAxis::kY: return o.max.y <= s.min.y;
      case GuideAxis::kZ: return o.min.z >= s.max.z;
    }
    return false;
  };
  std::vector<CrBox> obstacles;
  for (CrMMeshObj* mesh : meshes) {
    if (selectedMeshes.Contains(mesh)) continue;
    CrBox box;
    GetObjectBounds(doc, mesh, &box);
    if (box.empty) continue;
    bool overlaps = false;
    for (const CrBox& s : selectedBoxes) overlaps = overlaps || (BoxesMeet(box, s) && !ahead(box, s));
    if (!overlaps) obstacles.push_back(box);
  }
  CrVec3 ground;
  GetGridHalfExtent(doc, &ground.x, &ground.y, &ground.z);

  for (int32_t i = 0; i < selected.Count(); ++i) {
    const CrBox start = selectedBoxes[static_cast<size_t>(i)];
    if (start.empty) continue;  // nothing to rest on anything
    CrBox swept = start;
    CrVec3 offset = {0.0, 0.0, 0.0};
    // Along x and z the far face slides up to the nearest obstacle or the grid's edge.
    auto slide = [&](double CrVec3::*c, double edge) {
      double limit = edge;
      if (start.max.*c <= limit) {
        swept.max.*c = limit;
        for (const CrBox& o : obstacles)
          if (BoxesMeet(o, swept) && o.min.*c < limit) limit = o.min.*c;
      }
      offset.*c = limit - start.max.*c;
    };
    switch (axis) {
      case GuideAxis::kX: slide(&CrVec3::x, ground.x); break;
      case GuideAxis::kZ: slide(&CrVec3::z, ground.z); break;
      case GuideAxis::kY: {
        // Down until the bottom rests on the highest obstacle below or on the ground.
        double limit = ground.y;
        if (start.min.y >= limit) {
          swept.min.y = limit;
          for (const CrBox& o : obstacles)
            if (BoxesMeet(o, swept) && o.max.y > limit) limit = o.max.y;
        }
        offset.y = limit - start.min.y;
        break;
      }
      default: break;
    }
    CrMObject* object = selected[i];
    CrMatrix m;
    object->GetTransform(&m);
    CrMatPostTranslate(&m, &offset, &m);
    object->SetTransform(&m);
  }
  doc.MarkShapeChanged();
}

void PasteAndMirrorCopy(CrMDocObj& doc) {
  const int32_t before = doc.GetChildCount();
  const double here[3] = {0.0, 0.0, 0.0};
  PasteFromCopyBuffer(doc, here);
  if (CrErrorSet() || doc.GetChildCount() == before) return;
  MirrorCopySelectedObjects(doc, 1);
  if (CrErrorSet()) return;
  CrMObjectArray selected;
  CollectSelectedObjects(doc, &selected);
  if (CrFailed()) return;
  CrBox box;
  box.empty = 1;
  for (CrMObject* object : selected) {
    CrBox own;
    object->GetWorldBox(&own);
    if (CrErrorSet()) return;
    CrBoxUnion(&box, &own, &box);
  }
  if (box.empty) return;
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  int32_t divisions = 0, count = 0;
  double size = 0.0;
  CrVec3 colourA, colourB;
  GetWireSettings(doc, &layout, &size, &divisions, &count, &colourA, &colourB);
  const double halfCell = divisions != 0 ? size * 0.5 / divisions : 0.0;
  const CrVec3 offset = {-box.max.x - halfCell, 0.0, 0.0};
  // The pasted objects count as added: moving them needs no backup.
  for (CrMObject* object : selected) {
    CrMatrix m;
    object->GetTransform(&m);
    CrMatPostTranslate(&m, &offset, &m);
    object->SetTransform(&m);
  }
}

void LayOutForMirror(CrMDocObj& doc, bool all) {
  CrBox box = {};
  box.empty = 1;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    if (!all && !child->IsMarked()) continue;
    CrBox childBox;
    child->GetWorldBox(&childBox);
    if (CrErrorSet()) return;
    CrBoxUnion(&box, &childBox, &box);
  }
  if (all) {
    SetAllSelected(*&doc, 1);
    BackupChildTransforms(doc);
  }
  if (box.empty) return;  // nothing with an extent to move
  CrGuideLayout layout = CrGuideLayout::kFloorAndBox;
  int32_t integer = 0, count = 0;
  double size = 0.0;
  CrVec3 colourA, colourB;
  GetWireSettings(doc, &layout, &size, &integer, &count, &colourA, &colourB);
  const double cell = integer != 0 ? size / integer : 0.0;
  const double offset[3] = {-1.1 * box.max.x - 0.5 * cell, 0.0, 0.0};
  if (offset[0] < 0.0 && !CrErrorSet()) MoveSelection(*&doc, offset);
}

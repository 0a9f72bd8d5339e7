// More of the document's commands over the selected meshes.
#include "engine/document/commands/SelectedMeshCommands.h"

#include <cmath>
#include <limits>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/PickedPath.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/attributes/FaceMaterials.h"
#include "engine/modeling/attributes/TextureRecords.h"
#include "engine/modeling/construction/ChainSweep.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/construction/FaceScaling.h"
#include "engine/modeling/selection/PartCollection.h"
#include "engine/modeling/selection/SelectedParts.h"
#include "engine/modeling/selection/Selection.h"
#include "platform/MessageBox.h"

namespace {

// The meshes under the marked children, else those with an element selection; onMarked
// tells which. False with the failure recorded.
bool ChosenMeshes(CrMDocObj& doc, CrMMeshArray* meshes, bool* onMarked) {
  // Marks win over an element selection, but what counts is whether they yield a mesh: a marked
  // group holding none leaves the list empty, and the element selection is asked instead.
  CollectSelectedMeshObjects(doc, meshes);
  if (CrErrorSet()) return false;
  *onMarked = !meshes->IsEmpty();
  if (!*onMarked) CollectMeshesWithSelection(doc, &doc, meshes);
  return !CrErrorSet();
}

}  // namespace

// Works in two halves: every check and every path point is settled first, and from SetAllSelected
// on the profile is changed. The element selection of the profile serves as the moving front row:
// it starts as the whole profile, and each pass makes the next row from it and moves that row on.
void SweepAlongLineChain(CrMDocObj& doc, bool turn) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrErrorSet()) return;
  if (marked.Count() != 2) {
    CrSetError(kCrErrSweepPath);
    return;
  }
  CrMMeshArray first, second;
  CollectMeshesOfTwoSelected(doc, &first, &second);
  if (CrErrorSet()) return;
  // A marked object may be a group, so each of the two must come down to exactly one mesh before
  // it can be called profile or path.
  if (first.Count() != 1 || second.Count() != 1) {
    CrSetError(kCrErrSweepPath);
    return;
  }
  CrMMeshObj* profile = first[0];
  CrMMeshObj* path = second[0];
  int32_t profileLines = 0;
  profile->CountElements(nullptr, &profileLines, nullptr, nullptr);
  // A profile without a line has nothing to sweep.
  if (profileLines == 0 || !IsOpenLineChain(*profile, false) || !IsOpenLineChain(*path, true)) {
    CrSetError(kCrErrSweepPath2);
    return;
  }
  // CrMatMultiply applies its second matrix first, so the product below takes a path point into
  // the document and from there into the profile's frame.
  CrMatrix profileToDocument, documentToProfile, pathToDocument, pathToProfile;
  GetObjectDocTransform(doc, profile, &profileToDocument, &documentToProfile);
  GetObjectDocTransform(doc, path, &pathToDocument, nullptr);
  // The path's points in the profile's frame, from the end nearer to the profile's centre.
  CrMatMultiply(&documentToProfile, &pathToDocument, &pathToProfile);
  // The box is the profile's local one because the path points are brought into that same frame;
  // only so can the distances from the centre to the two ends be compared.
  CrBox box;
  profile->GetLocalBox(&box);
  const CrVec3 centre = {(box.min.x + box.max.x) * 0.5, (box.min.y + box.max.y) * 0.5, (box.min.z + box.max.z) * 0.5};
  CrMVec3Array points;
  ChainPointsFromNearestEnd(*path, pathToProfile, centre, &points);
  if (CrErrorSet()) return;
  // A placement that cannot be inverted, such as one with a zero scale, can give points that are
  // no numbers. They are refused here, while neither object has been touched.
  for (const CrVec3& p : points)
    if (!CrVecIsFinite(p)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
  SetAllSelected(doc, 0);
  profile->BeginEdit();
  if (CrErrorSet()) return;
  // The front row must be exactly the profile's own elements, so an older selection is dropped
  // before the whole mesh is selected.
  profile->ClearElementSelection();
  SelectWholeMesh(*profile);
  if (CrErrorSet()) return;
  // Fetched once before the loop, so the quads of all rows are given the same material.
  CrMShader* shader = CurrentShader(*profile, 0);
  if (CrErrorSet()) return;
  // Point 0 stands for where the profile already is, so the rows begin at point 1: a path of 4
  // points gives 3 rows. The new row is made first and moved second; the move is what opens the
  // quads between it and the row before.
  for (int32_t k = 1; k < points.Count(); ++k) {
    SweepSelectedLinesOneRow(*profile, shader);
    if (CrErrorSet()) return;
    MoveSelectionAlongPath(*profile, turn, k, points);
    if (CrErrorSet()) return;
  }
  profile->ClearElementSelection();
  // The path goes last, so a failure in the sweep leaves it in the document. When it sits inside a
  // group, the whole top-level group goes with it.
  doc.RemoveObject(GetTopLevelAncestor(doc, path));
  if (CrErrorSet()) return;
  doc.MarkShapeChanged();
}

uint8_t PlaceOnLargestSelection(CrMDocObj& doc, bool toOrigin, CrMVertex* element) {
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  if (CrErrorSet()) return 0;
  CrMMeshArray meshes;
  bool onMarked = false;
  if (!ChosenMeshes(doc, &meshes, &onMarked)) return 0;
  CrMMeshObj* best = nullptr;
  double bestExtent = 0.0;
  for (CrMMeshObj* mesh : meshes) {
    CrBox local;
    // A marked mesh is measured whole. Otherwise the box spans the selected vertices alone, so a
    // big mesh with a small selection can lose to a small mesh with a wide one.
    if (onMarked) {
      mesh->GetLocalBox(&local);
    } else {
      CrMPtrArray<CrMVertex> selected;
      CollectSelected(*mesh, CollectMode::kSelected, nullptr, nullptr, &selected);
      if (CrErrorSet()) return 0;
      CrMVec3Array points;
      for (CrMVertex* v : selected)
        if (!points.AddOrFail(v->position)) return 0;
      // An empty list has no first point to take the address of, hence the null.
      CrBoxFromPoints(points.Count(), points.Count() ? &points[0] : nullptr, &local);
    }
    CrMatrix toDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
    CrBox box;
    CrBoxTransform(&local, &toDocument, &box);
    // The sum of the sides, unlike a volume, still ranks flat meshes: a 4 x 4 x 0 sheet gives 8
    // and beats a 2 x 2 x 2 cube with 6.
    const double extent = (box.max.x - box.min.x) + (box.max.y - box.min.y) + (box.max.z - box.min.z);
    // Only a strictly larger box replaces the best: the first of equals stays.
    if (!best || extent > bestExtent) {
      best = mesh;
      bestExtent = extent;
    }
  }
  // The element must belong to the mesh that won on size; a vertex of another chosen mesh is
  // refused. This stands before BeginEdit, so the refusal leaves the meshes' vertices and
  // selections as they were.
  if (!best || !CrIsLiveElement(element) || !best->OwnsElement(element, nullptr, nullptr)) {
    CrSetNotice(kCrNoticeDeclined);
    return 0;
  }
  const uint8_t several = meshes.Count() > 1 ? 1 : 0;
  best->BeginEdit();
  if (CrErrorSet()) return 0;
  CrMPtrArray<CrMVertex> part;
  CrMPtrArray<CrMLine> partLines;
  CrMPtrArray<CrMFace> partFaces;
  best->TouchRevision();
  CollectPartWithRings(*best, element, &part, &partLines, &partFaces);
  best->TouchRevision();
  if (CrErrorSet()) return 0;
  best->ClearElementSelection();
  SelectElements(*best, &partFaces, &partLines, &part);
  if (CrErrorSet()) return 0;
  // Where the element must stand, in the document, and the move that takes it there in
  // the mesh's own frame.
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(doc, best, &toDocument, &fromDocument);
  CrVec3 at;
  CrTransformPoint(&toDocument, &element->position, &at);
  // The goal is set in the document and then carried back, because the vertices are moved in the
  // mesh's frame. An element at (3, 5, -2) gets the goal (3, 0, -2); in an unturned mesh scaled by
  // 2 that is a local move of -2.5 in y.
  const CrVec3 goal = toOrigin ? CrVec3{0, 0, 0} : CrVec3{at.x, 0.0, at.z};
  CrVec3 localGoal;
  CrTransformPoint(&fromDocument, &goal, &localGoal);
  const CrVec3 move = CrVecSub(localGoal, element->position);
  if (!CrVecIsFinite(move)) {
    CrSetNotice(kCrNoticeDeclined);
    return 0;
  }
  // Two passes on purpose: all neighbourhoods are touched while the vertices still stand in their
  // old places, and a failure here returns before any of them has moved.
  for (CrMVertex* v : part) {
    best->TouchVertexNeighbourhood(v);
    if (CrFailed()) return 0;
  }
  for (CrMVertex* v : part) v->MoveBy(move);
  best->MarkShapeChanged();
  doc.MarkShapeChanged();
  return several;
}

void SelectionStep(CrMDocObj& doc) {
  CrMMeshArray meshes;
  bool onMarked = false;
  if (!ChosenMeshes(doc, &meshes, &onMarked)) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    // The call with a mesh is the overload that works on one mesh, not this command calling
    // itself.
    if (onMarked)
      SelectWholeMesh(*mesh);
    else
      SelectionStep(*mesh);
    if (CrErrorSet()) return;
  }
}

// Sums over the faces of all chosen meshes and divides once at the end, so each face weighs the
// same whatever its size or mesh. Both results are zeroed before anything can fail, and a caller
// finds zeros after a failure too.
void AverageFaceVectors(CrMDocObj& doc, CrVec3* normal, CrVec3* centre) {
  *normal = {0, 0, 0};
  *centre = {0, 0, 0};
  CrMMeshArray meshes;
  bool onMarked = false;
  if (!ChosenMeshes(doc, &meshes, &onMarked)) return;
  CrVec3 sumN = {0, 0, 0}, sumC = {0, 0, 0};
  int64_t count = 0;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    CrMPtrArray<CrMFace> faces;
    // For an element selection the faces come from the same part operation that ComponentStep
    // runs, here with a list to fill.
    if (onMarked)
      CollectAll(*mesh, &faces, nullptr, nullptr);
    else
      SelectedComponentOperation(*mesh, &faces);
    if (CrErrorSet()) return;
    CrMatrix toDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
    for (CrMFace* face : faces) {
      CrVec3 n, c;
      FaceVectorPair(face, toDocument, &n, &c);
      sumN = CrVecAdd(sumN, n);
      sumC = CrVecAdd(sumC, c);
      ++count;
    }
  }
  // No face has no mean: both stay at the origin.
  if (count == 0) return;
  // The mean normal is not brought back to unit length: (0, 1, 0) and (1, 0, 0) give (0.5, 0.5,
  // 0), and two opposite normals cancel to zero.
  const double k = 1.0 / static_cast<double>(count);
  *normal = {sumN.x * k, sumN.y * k, sumN.z * k};
  *centre = {sumC.x * k, sumC.y * k, sumC.z * k};
}

// Marked meshes and meshes with an element selection are treated alike here, so onMarked is not
// consulted; the null says that no face list is wanted.
void ComponentStep(CrMDocObj& doc) {
  CrMMeshArray meshes;
  bool onMarked = false;
  if (!ChosenMeshes(doc, &meshes, &onMarked)) return;
  for (CrMMeshObj* mesh : meshes) {
    SelectedComponentOperation(*mesh, nullptr);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

// Pushes each placement one level down, then resets it, so that what the object holds keeps its
// place in the document. The pivot is set last, from the box measured after the placement has
// gone.
void FreezeTransformsAndCentre(CrMDocObj& doc) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrErrorSet()) return;
  CrMatrix identity;
  CrMatIdentity(&identity);
  for (CrMObject* object : marked) {
    // The document's first child keeps its placement even when it is marked.
    if (object == doc.GetChild(0)) continue;
    object->BackupTransform();
    CrMatrix own;
    object->GetTransform(&own);
    // Numbers that are not finite would spread from the placement into every vertex or child, so
    // they are stopped before the push down.
    if (!CrMatIsFinite(own)) {
      CrSetNotice(kCrNoticeDeclined);
      return;
    }
    if (object->GetKind() == kCrObjMesh) {
      auto* mesh = static_cast<CrMMeshObj*>(object);
      // The placement goes into the vertices and becomes the identity.
      mesh->ApplyTransformToVertices();
      if (CrErrorSet()) return;
      mesh->MarkShapeChanged();
    } else if (object->GetKind() == kCrObjGroup) {
      auto* group = static_cast<CrMGroupObj*>(object);
      // Direct children are enough: a nested group takes the placement into its own, and what it
      // holds follows. With the group moved by (10, 0, 0), a child at (1, 0, 0) ends at (11, 0,
      // 0).
      for (int32_t i = 0; i < group->GetChildCount(); ++i) {
        CrMObject* child = group->GetChild(i);
        child->BackupTransform();
        CrMatrix childOwn, placed;
        child->GetTransform(&childOwn);
        // The child's own placement first, then the group's.
        CrMatMultiply(&own, &childOwn, &placed);
        child->SetTransform(&placed);
        child->MarkTransformChanged();
      }
    } else {
      // Other kinds hold nothing that could take the placement over, so they keep it and skip the
      // reset below.
      continue;
    }
    // Must follow the push down, which reads the old placement. Without this reset a group's
    // placement would act twice on its children.
    object->SetTransform(&identity);
    object->MarkTransformChanged();
    CrBox box;
    object->GetLocalBox(&box);
    // An empty box has no centre, so the pivot is left where the reset put it.
    if (box.empty) continue;
    CrVec3 centre = {(box.min.x + box.max.x) * 0.5, (box.min.y + box.max.y) * 0.5, (box.min.z + box.max.z) * 0.5};
    if (object->GetExtraFlag()) centre.x = 0.0;
    object->MovePivot(&centre);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

// Gathers the selected vertices of all meshes into parallel arrays, where one index names a
// vertex's point, mesh, vertex and used mark, then pairs them greedily in gathering order. The
// points are taken once, in document space so that different meshes compare, and are not refreshed
// after a join.
void JoinNearestOpenVertices(CrMDocObj& doc) {
  CrMMeshArray withSelection;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;
  CrMVec3Array points;
  CrMMeshArray meshes;
  CrMPtrArray<CrMVertex> vertices;
  CrMIntArray used;
  for (CrMMeshObj* mesh : withSelection) {
    CrMPtrArray<CrMVertex> selected;
    CollectSelected(*mesh, CollectMode::kSelected, nullptr, nullptr, &selected);
    if (CrErrorSet()) return;
    CrMatrix toDocument;
    GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
    for (CrMVertex* v : selected) {
      CrVec3 p;
      CrTransformPoint(&toDocument, &v->position, &p);
      if (!points.AddOrFail(p) || !AppendOrRecordNoMemory(&meshes, mesh) || !AppendOrRecordNoMemory(&vertices, v) ||
          !used.AddOrFail(0))
        return;
    }
  }
  if (points.Count() != meshes.Count() || meshes.Count() != vertices.Count())
    CrInternalErrorAt("SelectedMeshCommands", __LINE__);
  const int32_t n = points.Count();
  if (n < 2) return;
  // With two or three vertices the limit stays infinite, and any distance will do.
  double threshold = std::numeric_limits<double>::infinity();
  if (n > 3) {
    CrVec3 lo = points[0], hi = points[0];
    for (int32_t i = 1; i < n; ++i) {
      lo = {std::fmin(lo.x, points[i].x), std::fmin(lo.y, points[i].y), std::fmin(lo.z, points[i].z)};
      hi = {std::fmax(hi.x, points[i].x), std::fmax(hi.y, points[i].y), std::fmax(hi.z, points[i].z)};
    }
    const CrVec3 d = CrVecSub(hi, lo);
    // A box of 3 x 4 x 0 has the diagonal 5, so pairs further apart than 1 are left alone.
    threshold = 0.2 * std::sqrt(CrVecDot(d, d));
  }
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t best = -1;
    double bestDistance = 0.0;
    for (int32_t j = i + 1; j < n; ++j) {
      // The mark bars a vertex from being taken as partner twice; it is not asked of vertex i.
      // Three vertices in a row at x = 0, 1 and 2 can so be joined as a chain, 0 to 1 and then 1
      // to 2.
      if (used[j]) continue;
      const CrVec3 d = CrVecSub(points[i], points[j]);
      const double distance = std::sqrt(CrVecDot(d, d));
      // Only a strictly nearer one replaces the best: ties keep the earlier.
      if (best < 0 || distance < bestDistance) {
        best = j;
        bestDistance = distance;
      }
    }
    // No second choice is tried: when the nearest candidate is too far or fails the tests below,
    // vertex i takes no partner in its turn.
    if (best < 0 || bestDistance > threshold) continue;
    CrMVertex* a = vertices[i];
    CrMVertex* b = vertices[best];
    // Earlier joins in this loop may have changed the meshes, so both vertices are asked again
    // whether they still live, and a pair already linked by a line is passed over.
    if (!CrIsLiveElement(a) || !CrIsLiveElement(b) || a->FindLineBetweenRings(b)) continue;
    bool openA = false, openB = false, crease = false;
    a->TestOpenAndCrease(&openA, &crease);
    b->TestOpenAndCrease(&openB, &crease);
    if (!openA || !openB) continue;
    CrMMeshObj* meshA = meshes[i];
    CrMMeshObj* meshB = meshes[best];
    CrMMeshObj* joined = JoinPickedVertices(doc, meshA, meshB, a, b);
    if (CrErrorSet()) return;
    // Set only once the join has gone through, so a partner turned down above stays free for a
    // later vertex.
    used[best] = 1;
    // Without a joined mesh there is nothing to rename in the list; the pair still counts as used.
    if (!joined) continue;
    // Meshes merged by the join are the joined mesh from here on.
    for (int32_t k = i + 1; k < n; ++k)
      if (meshes[k] == meshA || meshes[k] == meshB) meshes[k] = joined;
  }
  doc.MarkShapeChanged();
}

void ScaleFaces(CrMDocObj& doc, double factor) {
  if (!std::isfinite(factor) || !(factor > 0.0) || factor > kMaxFaceScale) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  CrMMeshArray meshes;
  bool onMarked = false;
  if (!ChosenMeshes(doc, &meshes, &onMarked)) return;
  for (CrMMeshObj* mesh : meshes) {
    // The scale acts in document space: into it, scaled, and back into the mesh's frame.
    CrMatrix toDocument, fromDocument, scale, m;
    GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
    CrMatIdentity(&scale);
    CrMatPostScale(&scale, factor, factor, factor, &scale);
    // Read from right to left: the mesh's placement, the scale, then the way back. The second
    // product writes over one of its own inputs, which CrMatMultiply has to allow.
    CrMatMultiply(&scale, &toDocument, &m);
    CrMatMultiply(&fromDocument, &m, &m);
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    ScaleSelectedFaces(*mesh, m, onMarked);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

void RebuildTextureMaterials(CrMDocObj& doc) {
  CrMMeshArray meshes;
  // Marked children are not looked at here; the command goes by the element selection alone.
  CollectMeshesWithSelection(doc, &doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    RebuildTextureShaders(*mesh);
    if (CrErrorSet()) return;
  }
  doc.MarkShapeChanged();
}

// A failure while the group's meshes are gathered also answers false, so a caller has to look at
// the error state to tell it from a real no.
bool HasVertexInOtherComponent(CrMDocObj& doc, CrMObject* object) {
  if (object->GetKind() == kCrObjMesh) return FindVertexInOtherComponent(*static_cast<CrMMeshObj*>(object));
  if (object->GetKind() != kCrObjGroup) CrInternalErrorAt("SelectedMeshCommands", __LINE__);
  CrMMeshArray meshes;
  doc.CollectMeshObjects(object, &meshes);
  if (CrErrorSet()) return false;
  for (CrMMeshObj* mesh : meshes)
    if (FindVertexInOtherComponent(*mesh)) return true;
  return false;
}

void JoinTwoSelectedVertices(CrMDocObj& doc) {
  CrMMeshArray withSelection;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;
  // Room for three although two are wanted: the third slot is how too many is noticed. With five
  // selected vertices the count stops at 3 and the test for 2 fails.
  CrMMeshObj* meshes[3] = {};
  CrMVertex* chosen[3] = {};
  int32_t count = 0;
  for (CrMMeshObj* mesh : withSelection) {
    CrMPtrArray<CrMVertex> selected;
    CollectSelected(*mesh, CollectMode::kSelected, nullptr, nullptr, &selected);
    if (CrErrorSet()) return;
    for (CrMVertex* v : selected) {
      // This break leaves the loop over one mesh's vertices; the same test after it ends the loop
      // over the meshes.
      if (count == 3) break;
      meshes[count] = mesh;
      chosen[count++] = v;
    }
    // A third vertex ends the gathering: it is not two.
    if (count == 3) break;
  }
  if (count != 2) {
    platform::MessageBeep(0);
    return;
  }
  // Both entries may name the same mesh, when the two vertices lie in one. The joined mesh is not
  // needed, since no later pair has to follow a merge as in JoinNearestOpenVertices.
  JoinPickedVertices(doc, meshes[0], meshes[1], chosen[0], chosen[1]);
  if (CrErrorSet()) return;
  doc.MarkShapeChanged();
}

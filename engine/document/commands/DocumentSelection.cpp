// Which objects and elements of the document are selected, and selecting them.
#include "engine/document/commands/DocumentSelection.h"

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/mirror/MirrorPlaneAndVisibility.h"

// Selection is kept in two places: marks on the document's direct children, and element selections
// inside the meshes below them. The code reads or changes marks by walking the children, and
// reaches element selections through the mesh list that CollectMeshObjects gathers. Collected
// items are appended to the caller's arrays, and a failure shows only in the error state, so
// callers check that before using a result. GetSelectionStats brings both kinds together and may
// mark the children for the length of its count.
void CollectSelectedObjects(CrMDocObj& doc, CrMObjectArray* objects) {
  for (CrMObject* child : doc.Children()) {
    if (child->IsMarked() && !AppendOrRecordNoMemory(objects, child)) return;
  }
}

void CollectSelectedMeshObjects(CrMDocObj& doc, CrMMeshArray* meshes) {
  for (CrMObject* child : doc.Children()) {
    if (!child->IsMarked()) continue;
    doc.CollectMeshObjects(child, meshes);
    if (CrFailed()) return;
  }
}

void CollectMeshesOfTwoSelected(CrMDocObj& doc, CrMMeshArray* first, CrMMeshArray* second) {
  CrMObjectArray marked;
  CollectSelectedObjects(doc, &marked);
  if (CrFailed()) return;
  // The two fixed indexes below rely on a count of exactly two.
  if (marked.Count() != 2) CrInternalErrorAt("CrMDocObj", __LINE__);
  CrMObject* a = marked[0];
  CrMObject* b = marked[1];
  // The list comes in child order, so mark times decide which object is first: with times 7 and 3
  // the later child fills first. Equal times keep child order.
  if (b->GetMarkTime() < a->GetMarkTime()) std::swap(a, b);
  doc.CollectMeshObjects(a, first);
  if (CrErrorSet()) return;
  doc.CollectMeshObjects(b, second);
}

bool AnyChildMarked(const CrMDocObj& doc) {
  for (CrMObject* child : doc.Children())
    if (child->IsMarked()) return true;
  return false;
}

void SetAllChildrenSelected(CrMDocObj& doc, uint8_t flag) {
  for (CrMObject* child : doc.Children()) child->SetMarked(flag);
}

void SetAllSelected(CrMDocObj& doc, uint8_t flag) {
  ClearElementSelectionExcept(doc, nullptr);
  SetAllChildrenSelected(doc, flag);
}

void InvertObjectSelection(CrMDocObj& doc) {
  ClearElementSelectionExcept(doc, nullptr);
  // Starts at 1 because child 0 is the guide line object, whose mark stays as it is. Inverting
  // twice restores the marks but not the element selections cleared above.
  for (int32_t i = 1; i < doc.Children().Count(); ++i)
    doc.Children()[i]->SetMarked(doc.Children()[i]->IsMarked() ? 0 : 1);
}

void ClearElementSelectionExcept(CrMDocObj& doc, CrMMeshObj* keep) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  for (CrMMeshObj* mesh : meshes) {
    // A null keep equals no mesh, so then no mesh is spared.
    if (mesh == keep || !mesh->HasSelectedVertex()) continue;
    mesh->ClearElementSelection();
    if (CrErrorSet()) return;
  }
}

void CollectMeshesWithSelection(CrMDocObj& doc, CrMObject* root, CrMMeshArray* meshes) {
  // The same walk as every other mesh pass, so that the order and the treatment of hidden
  // parts agree with them.
  CrMMeshArray all;
  doc.CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all) {
    if (mesh->HasElementSelection() && !AppendOrRecordNoMemory(meshes, mesh)) return;
  }
}

void CountMeshesWithSelection(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count) {
  *unused = 0;
  *count = 0;
  CrMMeshArray all;
  doc.CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all)
    if (mesh->HasElementSelection()) ++*count;
}

namespace {

// Both counters are zeroed before the walk, so a failed walk also leaves 0; only the error state
// tells that apart from no match.
template <class Test>
void CountMeshesWhere(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count, Test test) {
  *unused = 0;
  *count = 0;
  CrMMeshArray all;
  doc.CollectMeshObjects(root, &all);
  if (CrFailed()) return;
  for (CrMMeshObj* mesh : all)
    if (test(*mesh)) ++*count;
}

}  // namespace

void CountMeshesTestA(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count) {
  CountMeshesWhere(doc, root, unused, count, [](CrMMeshObj& m) { return m.IsClosed(); });
}

void CountMeshesTestB(CrMDocObj& doc, CrMObject* root, int32_t* unused, int32_t* count) {
  CountMeshesWhere(doc, root, unused, count, [](CrMMeshObj& m) { return m.IsSmooth(); });
}

// The result is reset first, so after a failure entry 0 is 0, a value no completed count gives.
void GetSelectionStats(CrMDocObj& doc, SelectionStats* out) {
  *out = SelectionStats{};
  int32_t* e = out->entries;
  int32_t withSelection = 0, unused = 0;
  CountMeshesWithSelection(doc, &doc, &unused, &withSelection);
  if (CrFailed()) return;
  // With nothing chosen the whole document is described: every child marked for the
  // count, and unmarked again below.
  const bool markedForCount = !AnyChildMarked(doc) && withSelection == 0;
  if (markedForCount) SetAllChildrenSelected(doc, 1);

  // The guide line object (child 0) is the document's own and no part of a selection.
  CrMObjectArray marked;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) {
    CrMObject* child = doc.GetChild(i);
    // Leaves the loop, not the function, so that the temporary marks are still taken off below.
    if (child->IsMarked() && !AppendOrRecordNoMemory(&marked, child)) break;
  }
  CrMMeshArray meshes;
  const bool objects = !marked.IsEmpty();
  if (!CrFailed()) {
    if (objects)
      CollectSelectedMeshObjects(doc, &meshes);
    else
      CollectMeshesWithSelection(doc, &doc, &meshes);
  }
  // Comes before the failure check for the same reason: returning first would leave every child
  // marked.
  if (markedForCount) SetAllChildrenSelected(doc, 0);
  if (CrFailed()) return;

  if (marked.Count() > 1)
    e[0] = 1;
  else if (marked.Count() == 1)
    e[0] = marked[0]->GetKind() == 4 ? 2 : 3;
  else
    e[0] = 4;
  int32_t faces = 0, plain = 0;
  // -2 stands for no mesh seen yet. Parts 3, 3, 5, 3 turn it into 3, 3, -1, -1: once two differ, a
  // later match does not bring the number back.
  e[9] = -2;
  for (CrMMeshObj* mesh : meshes) {
    const CrElementStats stats = CountElementStats(*mesh, !objects);
    e[2] += stats.vertices;
    e[3] += stats.planeVertices;
    e[4] += stats.visibleLines;
    faces += stats.faces;
    plain += stats.plainTriangles;
    e[7] += stats.groupsInUse;
    const int32_t part = mesh->GetPartIndex();
    e[9] = e[9] == -2 ? part : (e[9] == part ? part : -1);
  }
  // A quad is two faces across a hidden diagonal; every other face is a plain triangle.
  e[5] = (faces - plain) / 2;
  // With 10 faces, 2 of them plain, there are (10 - 2) / 2 = 4 quads and 4 + 2 = 6 polygons.
  e[6] = e[5] + plain;
  e[8] = meshes.Count();
  // A document holding only its unmarked guide object ends with 8 + 1 = 9 here.
  e[1] = (marked.Count() == 1 ? 6 : 8) + (e[2] <= 0 ? 1 : 0);
}

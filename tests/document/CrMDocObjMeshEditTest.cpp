// The document driving real meshes: the commit closes their edit steps, the one-step undo
// swaps them back and forth, moving the selection moves selected vertices in each mesh's
// own frame, the element selection of all meshes but one is cleared, and the undo offer
// asks the meshes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

class CrMDocObjMeshEditTest : public DocTest {
 protected:
  void TearDown() override {
    gEngine.undoDepth = 1;
    DocTest::TearDown();
  }

  // A mesh child of the document holding one triangle; its corners in v.
  static CrMMeshObj* AddTriangle(CrMDocObj* doc, CrMVertex* v[3]) {
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(doc);
    CrMShader* shader = mesh->NewShader();
    v[0] = mesh->NewVertexAt({0, 0, 0});
    v[1] = mesh->NewVertexAt({1, 0, 0});
    v[2] = mesh->NewVertexAt({0, 1, 0});
    mesh->NewFaceFromVertices(v[0], v[1], v[2], shader);
    return mesh;
  }
};

TEST_F(CrMDocObjMeshEditTest, CommitClosesTheStepAndUndoBringsTheVertexBack) {
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* mesh = AddTriangle(&doc, v);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_EQ(mesh->GetEditState(), 0);

  // A committed move stays, and the mesh is settled.
  mesh->BeginEdit();
  v[1]->Backup();
  v[1]->SetPosition({2, 0, 0});
  EXPECT_EQ(mesh->GetEditState(), 4);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_EQ(v[1]->GetEditState(), 0);
  EXPECT_TRUE(mesh->RemovedVertices()->IsEmpty());
  ExpectVecNear(v[1]->position, {2, 0, 0});

  // A move in the next step is undone by the document and the result committed.
  mesh->BeginEdit();
  v[1]->Backup();
  v[1]->SetPosition({3, 3, 3});
  EXPECT_TRUE(doc.CanUndoRedo(0));
  doc.UndoLastStep();
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(v[1]->position, {2, 0, 0});
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_EQ(mesh->GetUndoFlag(), 0);
  EXPECT_TRUE(mesh->RemovedVertices()->IsEmpty());
}

TEST_F(CrMDocObjMeshEditTest, SecondSwapRedoesTheMeshStepAndTheSelectionIsAskedAgain) {
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* mesh = AddTriangle(&doc, v);
  CrMObject* other = AddChild(&doc);
  v[2]->flags |= CrMVertex::kSelected;
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);

  mesh->BeginEdit();
  CrMFace* face = mesh->FaceList()->First();
  for (CrMVertex* corner : v) corner->Backup();
  CrMLine* sides[3];
  face->GetLines(sides);
  for (CrMLine* side : sides) side->BackUp();
  face->BackUp();
  face->Remove(CrLoneLine::kRemoveWithEnds);  // the sides and corners go with it
  EXPECT_TRUE(mesh->VertexList()->IsEmpty());

  // Undo: the triangle is back, with its selected corner, which unmarks the objects.
  other->SetMarked(1);
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->FaceList()->First(), face);
  int32_t vertices = 0, lines = 0, faces = 0;
  mesh->CountElements(&vertices, &lines, &faces, nullptr);
  EXPECT_EQ(vertices + lines + faces, 3 + 3 + 1);
  EXPECT_FALSE(other->IsMarked());
  EXPECT_TRUE(mesh->HasSelectedVertex());

  // Redo: gone again; committed, it stays gone and the document deletes the empty mesh.
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kRedo);
  EXPECT_TRUE(mesh->FaceList()->IsEmpty());
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), other);
}

TEST_F(CrMDocObjMeshEditTest, MovingTheSelectionMovesSelectedVerticesInEachMeshsFrame) {
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* mesh = AddTriangle(&doc, v);
  CrMatrix placement;
  const CrVec3 scale = {2, 2, 2};
  const CrVec3 move = {5, 0, 0};
  CrMatCompose(0, 0, std::acos(0.0), &scale, &move, nullptr, &placement);
  mesh->SetTransform(&placement);
  mesh->SaveTransform();
  CrMVertex* w[3];
  CrMMeshObj* marked = AddTriangle(&doc, w);
  marked->SetMarked(1);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);

  v[1]->flags |= CrMVertex::kSelected;
  v[2]->flags |= CrMVertex::kSelected | CrMVertex::kOnMirrorPlane;
  mesh->RefreshSelection();
  const CrVec3 before[3] = {Apply(placement, v[0]->position), Apply(placement, v[1]->position),
                            Apply(placement, v[2]->position)};
  const double offset[3] = {1, 2, 3};
  MoveSelection(doc, offset);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Apply(placement, v[0]->position), before[0]);
  ExpectVecNear(Apply(placement, v[1]->position), {before[1].x + 1, before[1].y + 2, before[1].z + 3});
  // A vertex held on the mirror plane keeps its own x.
  EXPECT_EQ(v[2]->position.x, 0.0);
  // With selected vertices somewhere, the marked objects stay.
  ExpectVecNear(Origin(marked), {0, 0, 0});

  doc.UndoLastStep();
  ExpectVecNear(Apply(placement, v[1]->position), before[1]);
  ExpectVecNear(Apply(placement, v[2]->position), before[2]);
}

TEST_F(CrMDocObjMeshEditTest, ElementSelectionIsClearedInEveryMeshButTheOneKept) {
  CrMDocObj doc;
  CrMVertex* a[3];
  CrMVertex* b[3];
  CrMVertex* c[3];
  CrMMeshObj* kept = AddTriangle(&doc, a);
  CrMMeshObj* cleared = AddTriangle(&doc, b);
  CrMMeshObj* linesOnly = AddTriangle(&doc, c);
  a[0]->flags |= CrMVertex::kSelected;
  b[0]->flags |= CrMVertex::kSelected;
  CrMLine* line = c[0]->FindLineTo(c[1]);
  line->flags |= CrMLine::kSelected;

  ClearElementSelectionExcept(doc, kept);
  EXPECT_TRUE(a[0]->flags & CrMVertex::kSelected);
  EXPECT_FALSE(b[0]->flags & CrMVertex::kSelected);
  EXPECT_FALSE(cleared->HasElementSelection());
  // No vertex selected: the mesh is passed by, its line stays selected.
  EXPECT_TRUE(line->flags & CrMLine::kSelected);
  EXPECT_TRUE(linesOnly->HasElementSelection());

  SetAllSelected(doc, 0);
  EXPECT_FALSE(a[0]->flags & CrMVertex::kSelected);
  EXPECT_FALSE(kept->HasSelectedVertex());
}

TEST_F(CrMDocObjMeshEditTest, UndoOfferAsksTheMeshesWhenTheObjectsAreUnchanged) {
  gEngine.undoDepth = 3;
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* mesh = AddTriangle(&doc, v);
  doc.InvalidateObjects(CrCommitMeshSteps::kDrop);  // no mesh keeps a step from before
  doc.SetFlagF(1);                                  // not offered at once
  EXPECT_TRUE(doc.CanUndoRedo(0));

  // A step swapped back with nothing stored before it leaves nothing more to undo.
  mesh->BeginEdit();
  v[0]->Backup();
  v[0]->SetPosition({0, 0, 1});
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(mesh->UndoCount(), 0);
  EXPECT_FALSE(doc.CanUndoRedo(0));
}

}  // namespace

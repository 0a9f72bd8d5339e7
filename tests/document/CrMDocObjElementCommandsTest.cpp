// Copy, cut and delete of the selected elements of the document's meshes: the pieces the
// copy buffer holds and where they stand, what delete leaves of the copy buffer, mirror
// partners in mirror-edit mode, undo of the document's step, running out of memory at
// every allocation, and random selections on the start meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/ElementCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/ClosedMeshes.h"

namespace {

class CrMDocObjElementCommandsTest : public DocTest {};

// Commits as the program does before a command edits the document.
void ElemCommit(CrMDocObj& doc) { doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged); }

// A mesh child of parent at origin: the unit square of AddUnitSquareFaces, or the unit
// cube of twelve triangles with its corners at bit 0 x, bit 1 y, bit 2 z.
CrMMeshObj* ElemSquare(CrMGroupObj* parent, CrVec3 origin) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  AddUnitSquareFaces(mesh, mesh->NewShader());
  MoveTo(mesh, origin.x, origin.y, origin.z);
  return mesh;
}

CrMMeshObj* ElemCube(CrMGroupObj* parent, CrVec3 origin) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  std::vector<CrMVertex*> v;
  for (int i = 0; i < 8; ++i) v.push_back(mesh->NewVertexAt({double(i & 1), double((i >> 1) & 1), double(i >> 2)}));
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    mesh->NewFaceFromVertices(v[q[0]], v[q[1]], v[q[2]], shader);
    mesh->NewFaceFromVertices(v[q[0]], v[q[2]], v[q[3]], shader);
  }
  mesh->ClearElementSelection();
  MoveTo(mesh, origin.x, origin.y, origin.z);
  return mesh;
}

// Selects the faces of mesh whose corners all lie at z = 0 (the square, or the cube's
// bottom).
void ElemSelectBottom(CrMMeshObj* mesh) {
  CrMPtrArray<CrMFace> bottom;
  for (CrMFace* f = mesh->FaceList()->First(); f; f = static_cast<CrMFace*>(f->GetNext())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (c[0]->position.z == 0 && c[1]->position.z == 0 && c[2]->position.z == 0) {
      EXPECT_TRUE(bottom.Add(f));
    }
  }
  SelectElements(*mesh, &bottom, nullptr, nullptr);
}

std::array<int32_t, 3> ElemCounts(CrMMeshObj* mesh) {
  int32_t v = 0, l = 0, f = 0;
  mesh->CountElements(&v, &l, &f, nullptr);
  return {v, l, f};
}

std::vector<CrMMeshObj*> HeldMeshes() {
  CrMObjectArray held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  std::vector<CrMMeshObj*> out;
  for (CrMObject* o : held) out.push_back(static_cast<CrMMeshObj*>(o));
  return out;
}

// The vertices of a held piece in document space, by its transform.
std::vector<CrVec3> ElemPlaces(CrMMeshObj* piece) {
  CrMatrix m;
  piece->GetTransform(&m);
  std::vector<CrVec3> out;
  for (CrMVertex* v = piece->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
    CrVec3 at;
    CrTransformPoint(&m, &v->position, &at);
    out.push_back(at);
  }
  std::sort(out.begin(), out.end(), [](const CrVec3& a, const CrVec3& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  });
  return out;
}

TEST_F(CrMDocObjElementCommandsTest, CopyLeavesTheMeshesAndHoldsOnePiecePerMeshInItsDocumentPlace) {
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  doc.SetUnitIndex(2);
  // A square inside a moved and scaled group, a cube with its bottom selected, a square
  // without a selection, and a cube with one vertex selected (no piece).
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMatrix place = Translation(0, 10, 0);
  place.m[0] = place.m[5] = place.m[10] = 2.0;
  group->SetTransform(&place);
  CrMMeshObj* square = ElemSquare(group, {1, 0, 0});
  CrMMeshObj* cube = ElemCube(&doc, {-3, 0, 0});
  CrMMeshObj* unselected = ElemSquare(&doc, {5, 5, 5});
  CrMMeshObj* corner = ElemCube(&doc, {0, -4, 0});
  InvertSelection(*square);
  ElemSelectBottom(cube);
  corner->VertexList()->First()->flags |= CrMVertex::kSelected;
  corner->InvalidateSelectionCache();
  ElemCommit(doc);
  const closed_meshes::Shape before[] = {closed_meshes::ShapeOf(square), closed_meshes::ShapeOf(cube),
                                         closed_meshes::ShapeOf(unselected), closed_meshes::ShapeOf(corner)};

  CopySelection(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(square), before[0]);
  EXPECT_EQ(closed_meshes::ShapeOf(cube), before[1]);
  EXPECT_EQ(closed_meshes::ShapeOf(unselected), before[2]);
  EXPECT_EQ(closed_meshes::ShapeOf(corner), before[3]);
  for (CrMMeshObj* mesh : {square, cube, unselected, corner}) EXPECT_EQ(mesh->GetEditState(), 0);

  const std::vector<CrMMeshObj*> held = HeldMeshes();
  ASSERT_EQ(held.size(), 2u);
  // The square, scaled by two about the group's origin and lifted by ten; the cube's
  // bottom where the cube stands.
  const std::vector<std::vector<CrVec3>> expected = {{{2, 10, 0}, {2, 12, 0}, {4, 10, 0}, {4, 12, 0}},
                                                     {{-3, 0, 0}, {-3, 1, 0}, {-2, 0, 0}, {-2, 1, 0}}};
  const std::array<int32_t, 3> counts = {4, 5, 2};
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ElemCounts(held[i]), counts);
    const std::vector<CrVec3> places = ElemPlaces(held[i]);
    ASSERT_EQ(places.size(), expected[i].size());
    for (size_t k = 0; k < places.size(); ++k) ExpectVecNear(places[k], expected[i][k]);
    EXPECT_EQ(held[i]->GetParent(), nullptr);
    EXPECT_EQ(held[i]->GetEditState(), 0);
    EXPECT_FALSE(held[i]->HasElementSelection());
    closed_meshes::VerifyMesh(held[i]);
  }
  EXPECT_EQ(gCopyBuffer.copiedMirrorFlag, 1);
  EXPECT_EQ(gCopyBuffer.copiedUnitIndex, 2);
  EXPECT_EQ(gCopyBuffer.copiedModeByte, 0);
}

TEST_F(CrMDocObjElementCommandsTest, DeleteChangesOnlyTheModeByteOfTheCopyBuffer) {
  CrMObject* earlier = new CrMObject;
  gCopyBuffer.AddHeldObject(earlier);
  gCopyBuffer.copiedMirrorFlag = 1;
  gCopyBuffer.copiedUnitIndex = 3;
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* cube = ElemCube(&doc, {0, 0, 0});
  ElemSelectBottom(cube);
  ElemCommit(doc);

  DeleteSelection(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ElemCounts(cube), (std::array<int32_t, 3>{8, 17, 10}));
  closed_meshes::VerifyMesh(cube);
  CrMObjectArray held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  ASSERT_EQ(held.Count(), 1);
  EXPECT_EQ(held[0], earlier);
  EXPECT_EQ(gCopyBuffer.copiedMirrorFlag, 1);
  EXPECT_EQ(gCopyBuffer.copiedUnitIndex, 3);
  EXPECT_EQ(gCopyBuffer.copiedModeByte, 1);
}

TEST_F(CrMDocObjElementCommandsTest, CutInMirrorEditModeUnlinksThePartnersBeforeAnythingGoes) {
  // The square at x = 1 goes whole; one of its corners is paired with a corner of the
  // square that stays at x = -1, another with a corner of its own mesh.
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* staying = ElemSquare(&doc, {-2, 0, 0});
  CrMMeshObj* cut = ElemSquare(&doc, {1, 0, 0});
  CrMVertex* here = staying->VertexList()->First();
  CrMVertex* there = cut->VertexList()->First();
  here->mirrorPartner = there;
  there->mirrorPartner = here;
  InvertSelection(*cut);
  ElemCommit(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  const closed_meshes::Shape stayingBefore = closed_meshes::ShapeOf(staying);

  CutSelection(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(here->mirrorPartner, nullptr);
  EXPECT_EQ(ElemCounts(cut), (std::array<int32_t, 3>{0, 0, 0}));
  // The mode's two result meshes first, then the piece.
  const std::vector<CrMMeshObj*> held = HeldMeshes();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(ElemCounts(held[2]), (std::array<int32_t, 3>{4, 5, 2}));
  ExpectVecNear(Origin(held[2]), {1, 0, 0});
  for (CrMVertex* v = held[2]->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
    EXPECT_EQ(v->mirrorPartner, nullptr);
  EXPECT_EQ(gCopyBuffer.copiedModeByte, 1);

  // Undo brings the square back with both links; the commit after the cut deletes the
  // removed vertices, and nothing still points at them.
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ElemCounts(cut), (std::array<int32_t, 3>{4, 5, 2}));
  EXPECT_EQ(here->mirrorPartner, there);
  EXPECT_EQ(there->mirrorPartner, here);
  EXPECT_EQ(closed_meshes::ShapeOf(staying), stayingBefore);
  CutSelection(doc);
  ElemCommit(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(here->mirrorPartner, nullptr);
  closed_meshes::VerifyMesh(staying);
}

TEST_F(CrMDocObjElementCommandsTest, APartnerInAnotherMeshLetsGoOfARemovedVertexAndUndoLinksThemAgain) {
  CrMDocObj doc;
  CrMMeshObj* staying = ElemSquare(&doc, {-2, 0, 0});
  CrMMeshObj* cut = ElemSquare(&doc, {1, 0, 0});
  CrMVertex* here = staying->VertexList()->First();
  CrMVertex* there = cut->VertexList()->First();
  here->mirrorPartner = there;
  there->mirrorPartner = here;
  InvertSelection(*cut);
  ElemCommit(doc);

  DeleteSelection(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ElemCounts(cut), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(here->mirrorPartner, nullptr);
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(here->mirrorPartner, there);
  EXPECT_EQ(there->mirrorPartner, here);
}

TEST_F(CrMDocObjElementCommandsTest, CuttingFromTheMergedMeshOnShowTakesTheMeshesAfterTheDelivery) {
  // The merged mesh on show is a child holding the selection, and the delivery deletes it:
  // the command works on the children given back, none of which has a selection.
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* left = ElemSquare(&doc, {-2, 0, 0});
  CrMMeshObj* right = ElemSquare(&doc, {1, 0, 0});
  ElemCommit(doc);
  doc.BuildMirrorMesh();
  doc.ShowMirrorMeshOnly();
  ASSERT_TRUE(doc.IsShowingMirrorMesh());
  InvertSelection(*doc.GetMirrorMesh());

  CutSelection(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(HeldMeshes().size(), 2u) << "the mode's two results and no piece";
  for (CrMMeshObj* mesh : {left, right}) {
    EXPECT_EQ(mesh->GetParent(), &doc);
    EXPECT_EQ(ElemCounts(mesh), (std::array<int32_t, 3>{4, 5, 2}));
  }
}

TEST_F(CrMDocObjElementCommandsTest, UndoOfDeleteAndCutBringsEveryMeshBackElementForElement) {
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&)> command;
    size_t held;
  };
  const Case cases[] = {{"delete", [](CrMDocObj& d) { DeleteSelection(d); }, 0},
                        {"cut", [](CrMDocObj& d) { CutSelection(d); }, 2},
                        {"any other mode cuts",
                         [](CrMDocObj& d) { CopyOrDeleteElementSelection(d, static_cast<ElementCommand>(7)); }, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCopyBuffer.Clear();
    CrMDocObj doc;
    CrMMeshObj* cube = ElemCube(&doc, {0, 0, 0});
    CrMMeshObj* square = ElemSquare(&doc, {0, 3, 0});
    ElemSelectBottom(cube);
    InvertSelection(*square);
    ElemCommit(doc);
    const closed_meshes::Shape cubeBefore = closed_meshes::ShapeOf(cube);
    const closed_meshes::Shape squareBefore = closed_meshes::ShapeOf(square);

    c.command(doc);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(ElemCounts(cube), (std::array<int32_t, 3>{8, 17, 10}));
    EXPECT_EQ(ElemCounts(square), (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(HeldMeshes().size(), c.held);
    closed_meshes::VerifyMesh(cube);

    doc.UndoLastStep();
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(closed_meshes::ShapeOf(cube), cubeBefore);
    EXPECT_EQ(closed_meshes::ShapeOf(square), squareBefore);
  }
}

TEST_F(CrMDocObjElementCommandsTest, RunningOutOfMemoryEmptiesTheCopyBufferAndLeavesTheDocumentAsItWas) {
  // Mirror-edit mode is left out: its delivery commits the document on its own.
  auto build = [](CrMDocObj& doc, CrMMeshObj** cube, CrMMeshObj** square) {
    *cube = ElemCube(&doc, {0, 0, 0});
    *square = ElemSquare(&doc, {0, 3, 0});
    ElemSelectBottom(*cube);
    InvertSelection(**square);
    // Partners inside the square, which goes whole: they let go of each other, backed up.
    CrMVertex* first = (*square)->VertexList()->First();
    first->SetMirrorPartner(static_cast<CrMVertex*>(first->GetNext()));
    ElemCommit(doc);
  };
  for (ElementCommand mode : {ElementCommand::kDelete, ElementCommand::kCut}) {
    SCOPED_TRACE(static_cast<int32_t>(mode));
    int64_t total = 0;
    {
      CrMDocObj doc;
      CrMMeshObj *cube, *square;
      build(doc, &cube, &square);
      CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
      CopyOrDeleteElementSelection(doc, mode);
      ASSERT_EQ(gEngine.errorState, 0);
      gCopyBuffer.Clear();
    }
    ASSERT_GT(total, 0);
    int failures = 0;
    for (int64_t failAt = 0; failAt < total; ++failAt) {
      gCopyBuffer.Clear();
      gCopyBuffer.AddHeldObject(new CrMObject);
      CrMDocObj doc;
      CrMMeshObj *cube, *square;
      build(doc, &cube, &square);
      const closed_meshes::Shape cubeBefore = closed_meshes::ShapeOf(cube);
      const closed_meshes::Shape squareBefore = closed_meshes::ShapeOf(square);
      {
        int64_t calls = 0;
        CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
        CopyOrDeleteElementSelection(doc, mode);
      }
      if (!CrFailed()) continue;
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
      EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), mode == ElementCommand::kDelete ? 1 : 0) << failAt;
      EXPECT_EQ(closed_meshes::ShapeOf(cube), cubeBefore) << failAt;
      EXPECT_EQ(closed_meshes::ShapeOf(square), squareBefore) << failAt;
      EXPECT_EQ(cube->GetEditState(), 0) << failAt;
      EXPECT_EQ(square->GetEditState(), 0) << failAt;
      CrClearError();
      closed_meshes::VerifyMesh(cube);
    }
    EXPECT_GT(failures, 0);
  }
}

// Random selections of vertices and lines on the start meshes inside the document, cut
// or deleted one after the other: every mesh passes the check after each step, every
// piece the copy buffer holds does too, and undo of each step brings the mesh back.
TEST_F(CrMDocObjElementCommandsTest, RandomSelectionsCutOrDeletedKeepMeshesSoundAndUndoToEachStep) {
  enum Start { kCube, kSphere, kGrid, kHoled };
  auto build = [](CrMGroupObj* doc, Start start) {
    if (start == kCube) return ElemCube(doc, {0, 0, 0});
    auto* mesh = new CrMMeshObj;
    doc->AddChild(mesh);
    CrMShader* shader = mesh->NewShader();
    auto face = [&](CrMVertex* a, CrMVertex* b, CrMVertex* c) { mesh->NewFaceFromVertices(a, b, c, shader); };
    const double pi = 3.14159265358979323846;
    if (start == kGrid) {
      CrMVertex* p[4][4];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) p[i][j] = mesh->NewVertexAt({double(i), double(j), 0});
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          face(p[i][j], p[i + 1][j], p[i + 1][j + 1]);
          face(p[i][j], p[i + 1][j + 1], p[i][j + 1]);
        }
    } else {
      const int n = 6, rings = 4;
      CrMVertex* north = mesh->NewVertexAt({0, 0, 1});
      CrMVertex* south = mesh->NewVertexAt({0, 0, -1});
      std::vector<std::vector<CrMVertex*>> ring(rings - 1);
      for (int r = 1; r < rings; ++r)
        for (int i = 0; i < n; ++i) {
          const double polar = pi * r / rings, a = 2 * pi * i / n;
          ring[r - 1].push_back(
              mesh->NewVertexAt({std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)}));
        }
      for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        // The holed sphere lacks its first face.
        if (start != kHoled || i != 0) face(north, ring[0][i], ring[0][j]);
        for (int r = 0; r + 1 < rings - 1; ++r) {
          face(ring[r][i], ring[r + 1][i], ring[r + 1][j]);
          face(ring[r][i], ring[r + 1][j], ring[r][j]);
        }
        face(south, ring[rings - 2][j], ring[rings - 2][i]);
      }
    }
    mesh->ClearElementSelection();
    return mesh;
  };
  int removed = 0;
  for (Start start : {kCube, kSphere, kGrid, kHoled}) {
    for (int run = 0; run < 8; ++run) {
      CrMDocObj doc;
      CrMMeshObj* mesh = build(&doc, start);
      ElemCommit(doc);
      std::mt19937 random(104729u * static_cast<unsigned>(start) + run);
      for (int step = 0; step < 4; ++step) {
        for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
          if (random() % 3 == 0) v->flags |= CrMVertex::kSelected;
        for (CrMLine* l = mesh->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext()))
          if (random() % 3 == 0) l->flags |= CrMLine::kSelected;
        // Made whole as the command makes it: selection is no part of the undo step.
        mesh->RefreshSelection();
        ElemCommit(doc);
        const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
        const int32_t facesBefore = ElemCounts(mesh)[2];
        if (random() % 2 == 0)
          CutSelection(doc);
        else
          DeleteSelection(doc);
        ASSERT_EQ(gEngine.errorState, 0) << start << " " << run << " " << step;
        closed_meshes::VerifyMesh(mesh);
        for (CrMMeshObj* piece : HeldMeshes()) closed_meshes::VerifyMesh(piece);
        removed += facesBefore - ElemCounts(mesh)[2];
        doc.UndoLastStep();
        ASSERT_EQ(gEngine.errorState, 0);
        ASSERT_EQ(closed_meshes::ShapeOf(mesh) == before, true) << start << " " << run << " " << step;
        CutSelection(doc);
        ElemCommit(doc);
        ASSERT_EQ(gEngine.errorState, 0);
        closed_meshes::VerifyMesh(mesh);
        mesh->ClearElementSelection();
      }
    }
  }
  EXPECT_GT(removed, 0);
}

}  // namespace

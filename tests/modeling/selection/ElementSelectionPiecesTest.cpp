// The selected part of a mesh copied into a piece and removed from the mesh: counts worked
// out by hand on small meshes, what a piece keeps, partners and undo, declining, running
// out of memory at every allocation, and seeded random selections taken out of the start
// meshes one after the other, checked after every step and undone back to the start.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/selection/ElementSelectionPieces.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class ElementSelectionPiecesTest : public ModelTest {};

// The selection of a mesh as the document collects it.
struct PieceSelection {
  CrMPtrArray<CrMFace> faces;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMVertex> vertices;
  explicit PieceSelection(CrMMeshObj* mesh) {
    mesh->RefreshSelection();
    CollectSelected(*mesh, CollectMode::kSelected, &faces, &lines, &vertices);
  }
};

template <class T>
CrMPtrArray<T> PieceArrayOf(const std::vector<T*>& elements) {
  CrMPtrArray<T> out;
  for (T* e : elements) EXPECT_TRUE(out.Add(e));
  return out;
}

// A path of three faceless lines p0-p1-p2-p3 along x.
std::vector<CrMVertex*> PieceWirePath(MeshBuilder& b) {
  std::vector<CrMVertex*> p;
  for (int i = 0; i < 4; ++i) p.push_back(b.Vertex(i, 0, 0));
  for (int i = 0; i < 3; ++i) b.Line(p[i], p[i + 1]);
  return p;
}

TEST_F(ElementSelectionPiecesTest, PiecesAndWhatStaysHaveTheCountsWorkedOutByHand) {
  struct Case {
    const char* name;
    // Builds the mesh and selects in it.
    std::function<void(MeshBuilder&)> build;
    Counts piece;  // the copy of the selection; none: it declines
    Counts left;   // the mesh once the selection is removed
  };
  const Case cases[] = {
      // One side of the cube: its two triangles and their diagonal go; the four outer
      // lines and corners stay with the sides beside them.
      {"cube side",
       [](MeshBuilder& b) {
         closed_meshes::Cube(b);
         std::vector<CrMFace*> faces = LiveOf(b.mesh()->FaceList());
         CrMPtrArray<CrMFace> side = PieceArrayOf<CrMFace>({faces[0], faces[1]});
         SelectElements(*b.mesh(), &side, nullptr, nullptr);
       },
       {4, 5, 2},
       {8, 17, 10}},
      {"whole cube",
       [](MeshBuilder& b) {
         closed_meshes::Cube(b);
         InvertSelection(*b.mesh());
       },
       {8, 18, 12},
       {0, 0, 0}},
      // One triangle of a square: its two outer sides and the corner between them go, the
      // diagonal stays as the other triangle's side.
      {"half a square",
       [](MeshBuilder& b) {
         UnitSquare s(b);
         CrMPtrArray<CrMFace> one = PieceArrayOf<CrMFace>({s.f[0]});
         SelectElements(*b.mesh(), &one, nullptr, nullptr);
       },
       {3, 3, 1},
       {3, 3, 1}},
      // The middle line of a wire path: its ends still hold the outer lines.
      {"middle of a wire",
       [](MeshBuilder& b) {
         std::vector<CrMVertex*> p = PieceWirePath(b);
         CrMPtrArray<CrMLine> middle = PieceArrayOf<CrMLine>({p[1]->FindLineTo(p[2])});
         SelectElements(*b.mesh(), nullptr, &middle, nullptr);
       },
       {2, 1, 0},
       {4, 2, 0}},
      // The end line of a wire path takes its free end along.
      {"end of a wire",
       [](MeshBuilder& b) {
         std::vector<CrMVertex*> p = PieceWirePath(b);
         CrMPtrArray<CrMLine> last = PieceArrayOf<CrMLine>({p[2]->FindLineTo(p[3])});
         SelectElements(*b.mesh(), nullptr, &last, nullptr);
       },
       {2, 1, 0},
       {3, 2, 0}},
      // A vertex alone makes no piece, and the faces round it still need it.
      {"corner of the cube",
       [](MeshBuilder& b) {
         closed_meshes::Cube(b);
         CrMPtrArray<CrMVertex> one = PieceArrayOf<CrMVertex>({LiveOf(b.mesh()->VertexList())[3]});
         SelectElements(*b.mesh(), nullptr, nullptr, &one);
       },
       {0, 0, 0},
       {8, 18, 12}},
      // A vertex without lines (which no sound mesh has) goes; the square stays.
      {"lone vertex",
       [](MeshBuilder& b) {
         UnitSquare s(b);
         CrMPtrArray<CrMVertex> lone = PieceArrayOf<CrMVertex>({b.Vertex(5, 5, 0)});
         SelectElements(*b.mesh(), nullptr, nullptr, &lone);
       },
       {0, 0, 0},
       {4, 5, 2}},
      // Two faces of an open fan that meet at the centre only: the centre stays, split
      // where its fan falls apart, and so does everything the other faces use.
      {"fan faces meeting at a corner",
       [](MeshBuilder& b) {
         MeshBuilder::Fan fan = b.ClosedFan(6);
         CrMPtrArray<CrMFace> two = PieceArrayOf<CrMFace>({fan.faces[0], fan.faces[3]});
         SelectElements(*b.mesh(), &two, nullptr, nullptr);
       },
       {5, 6, 2},
       {8, 10, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshBuilder b;
    c.build(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    PieceSelection selected(mesh);
    ASSERT_EQ(gEngine.errorState, 0);

    std::unique_ptr<CrMMeshObj> piece(
        MakeMeshFromElements(*mesh, &selected.faces, &selected.lines, &selected.vertices));
    if (c.piece == Counts{0, 0, 0}) {
      EXPECT_EQ(piece, nullptr);
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
      CrClearError();
    } else {
      ASSERT_NE(piece, nullptr);
      EXPECT_EQ(CountsOf(piece.get()), c.piece);
      ExpectSound(piece.get(), "piece");
    }
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << "copying changes nothing";

    RemoveCollectedElements(*mesh, &selected.faces, &selected.lines, &selected.vertices);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(CountsOf(mesh), c.left);
    ExpectSound(mesh, "left");

    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  }
}

TEST_F(ElementSelectionPiecesTest, APieceKeepsPlacesMaterialsTextureCoordinatesAndQuads) {
  const int savedSwitch = gEngine.textureSwitch;
  gEngine.textureSwitch = 1;
  MeshBuilder b;
  UnitSquare s(b);
  CrMMeshObj* mesh = b.mesh();
  CrMShader* textured = b.Material(true);
  textured->diffuseColour[0] = 0.25;
  // A quad's halves share their material: it is given once they are joined.
  ASSERT_TRUE(mesh->JoinQuad(s.diagonal));
  const std::set<std::vector<double>> uvs = {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {0.1, 0.2, 0.5, 0.6, 0.7, 0.8}};
  for (int i = 0; i < 2; ++i) {
    s.f[i]->SetShader(textured);
    s.f[i]->SetTexCoords(std::next(uvs.begin(), i)->data());
  }
  mesh->EndEdit(false);
  InvertSelection(*mesh);
  PieceSelection selected(mesh);

  std::unique_ptr<CrMMeshObj> piece(MakeMeshFromElements(*mesh, &selected.faces, &selected.lines, &selected.vertices));
  gEngine.textureSwitch = savedSwitch;
  ASSERT_NE(piece, nullptr);
  std::vector<CrVec3> places;
  for (CrMVertex* v : LiveOf(piece->VertexList())) places.push_back(v->position);
  std::vector<CrVec3> expected;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) expected.push_back(v->position);
  ASSERT_EQ(places.size(), expected.size());
  for (size_t i = 0; i < places.size(); ++i) ExpectVecNear(places[i], expected[i]);

  std::set<std::vector<double>> pieceUVs;
  for (CrMFace* f : LiveOf(piece->FaceList())) {
    ASSERT_NE(f->GetShader(), nullptr);
    EXPECT_NE(f->GetShader(), textured) << "the piece has materials of its own";
    EXPECT_EQ(f->GetShader()->diffuseColour[0], 0.25);
    ASSERT_NE(f->texCoords, nullptr);
    pieceUVs.insert(std::vector<double>(f->texCoords->uv, f->texCoords->uv + 6));
  }
  EXPECT_EQ(pieceUVs, uvs);
  int diagonals = 0;
  for (CrMLine* l : LiveOf(piece->LineList()))
    if (l->flags & CrMLine::kQuadDiagonal) ++diagonals;
  EXPECT_EQ(diagonals, 1) << "the quad stays a quad";
  for (CrMVertex* v : LiveOf(piece->VertexList())) EXPECT_EQ(v->mirrorPartner, nullptr);
}

TEST_F(ElementSelectionPiecesTest, HalfAQuadLeftBehindShowsItsDiagonal) {
  MeshBuilder b;
  UnitSquare s(b);
  CrMMeshObj* mesh = b.mesh();
  ASSERT_TRUE(mesh->JoinQuad(s.diagonal));
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CrMPtrArray<CrMFace> half = PieceArrayOf<CrMFace>({s.f[0]});
  RemoveCollectedElements(*mesh, &half, nullptr, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountsOf(mesh), (Counts{3, 3, 1}));
  EXPECT_FALSE(s.diagonal->flags & CrMLine::kQuadDiagonal);
  ExpectSound(mesh, "half quad");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(ElementSelectionPiecesTest, AVertexThatGoesLetsItsPartnerGoOfItAndUndoLinksThemAgain) {
  // The square's corner v1 goes with the first triangle; its partner v3 stays.
  MeshBuilder b;
  UnitSquare s(b);
  CrMMeshObj* mesh = b.mesh();
  s.v[1]->SetMirrorPartner(s.v[3]);
  mesh->EndEdit(false);
  CrMPtrArray<CrMFace> one = PieceArrayOf<CrMFace>({s.f[0]});
  SelectElements(*mesh, &one, nullptr, nullptr);
  PieceSelection selected(mesh);
  const closed_meshes::Shape selectedShape = closed_meshes::ShapeOf(mesh);
  RemoveCollectedElements(*mesh, &selected.faces, &selected.lines, &selected.vertices);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_FALSE(CrIsLiveElement(s.v[1]));
  EXPECT_EQ(s.v[3]->mirrorPartner, nullptr);
  ExpectSound(mesh, "partner");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), selectedShape);
  EXPECT_EQ(s.v[3]->mirrorPartner, s.v[1]);
  EXPECT_EQ(s.v[1]->mirrorPartner, s.v[3]);
}

TEST_F(ElementSelectionPiecesTest, NothingGivenOrAFaceWithLinesInsideDeclinesAndChangesNothing) {
  MeshBuilder b;
  UnitSquare s(b);
  CrMMeshObj* mesh = b.mesh();
  CrMLine* inside = b.Line(b.Vertex(0.6, 0.2, 0), b.Vertex(0.8, 0.4, 0));
  s.f[0]->AttachLine(inside, nullptr);
  ASSERT_EQ(gEngine.errorState, 0);
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  CrMPtrArray<CrMFace> withInside = PieceArrayOf<CrMFace>({s.f[0]});
  CrMPtrArray<CrMFace> none;
  struct Case {
    const char* name;
    const CrMPtrArray<CrMFace>* faces;
    bool piece;  // MakeMeshFromElements is tried too
  };
  const Case cases[] = {{"nothing", &none, false}, {"null lists", nullptr, false}, {"lines inside", &withInside, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.piece) {
      EXPECT_EQ(MakeMeshFromElements(*mesh, c.faces, nullptr, nullptr), nullptr);
      EXPECT_EQ(gEngine.errorState, kCrStateNotice);
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
      CrClearError();
    }
    RemoveCollectedElements(*mesh, c.faces, nullptr, nullptr);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    CrClearError();
    EXPECT_EQ(mesh->GetEditState(), 0) << "no step was opened";
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  }
}

TEST_F(ElementSelectionPiecesTest, RunningOutOfMemoryAnywhereLeavesNoPieceAndAStepThatUndoesExactly) {
  auto build = [](MeshBuilder& b) {
    closed_meshes::Sphere(b, 6, 4);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    for (CrMVertex* v : LiveOf(mesh->VertexList()))
      if (v->position.z > 0.1) v->flags |= CrMVertex::kSelected;
    for (CrMLine* l : LiveOf(mesh->LineList()))
      if ((l->endA->flags & l->endB->flags) & CrMVertex::kSelected) l->flags |= CrMLine::kSelected;
    mesh->InvalidateSelectionCache();
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    build(b);
    PieceSelection selected(b.mesh());
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    std::unique_ptr<CrMMeshObj> piece(
        MakeMeshFromElements(*b.mesh(), &selected.faces, &selected.lines, &selected.vertices));
    RemoveCollectedElements(*b.mesh(), &selected.faces, &selected.lines, &selected.vertices);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    build(b);
    CrMMeshObj* mesh = b.mesh();
    PieceSelection selected(mesh);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    std::unique_ptr<CrMMeshObj> piece;
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      piece.reset(MakeMeshFromElements(*mesh, &selected.faces, &selected.lines, &selected.vertices));
      if (!CrErrorSet()) RemoveCollectedElements(*mesh, &selected.faces, &selected.lines, &selected.vertices);
    }
    if (CrErrorSet()) {
      ++failures;
      EXPECT_EQ(gEngine.errorState, kCrStateFailed) << failAt;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    } else {
      ExpectSound(piece.get(), "piece");
    }
    if (!piece) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
    }
    CrClearError();
    if (mesh->GetEditState() == 4) mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
    closed_meshes::VerifyMesh(mesh);
  }
  EXPECT_GT(failures, 0);
}

// Random selections (vertices, lines, quads joined) taken out of the start meshes one
// after the other in one edit step: each piece holds exactly the collected elements and
// their corners and ends, mesh and piece pass the check after every step, no wire is left
// dangling, and undo brings the first mesh back element for element.
TEST_F(ElementSelectionPiecesTest, RandomSelectionsTakenOutOneAfterTheOtherUndoToTheStart) {
  int removedFaces = 0;
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 25; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      for (CrMLine* l : LiveOf(mesh->LineList()))
        if (random() % 2 == 0 && mesh->CanJoinQuad(l)) mesh->JoinQuad(l);
      mesh->EndEdit(false);
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      mesh->BeginEdit();
      for (int step = 0; step < 4; ++step) {
        const unsigned odds = 2 + random() % 4;
        for (CrMVertex* v : LiveOf(mesh->VertexList()))
          if (random() % odds == 0) v->flags |= CrMVertex::kSelected;
        for (CrMLine* l : LiveOf(mesh->LineList()))
          if (random() % odds == 0) l->flags |= CrMLine::kSelected;
        mesh->InvalidateSelectionCache();
        if (!mesh->HasElementSelection()) continue;
        PieceSelection selected(mesh);
        ASSERT_EQ(gEngine.errorState, 0);

        // The faces with their sides and corners, and the selected lines that touch no
        // such corner with their ends.
        std::set<const CrMVertex*> pieceVertices;
        std::set<const CrMLine*> pieceLines;
        for (CrMFace* f : selected.faces) {
          CrMLine* sides[3];
          CrMVertex* corners[3];
          f->GetLines(sides);
          f->GetVertices(corners);
          pieceLines.insert(sides, sides + 3);
          pieceVertices.insert(corners, corners + 3);
        }
        const std::set<const CrMVertex*> corners = pieceVertices;
        for (CrMLine* l : selected.lines) {
          if (corners.count(l->endA) || corners.count(l->endB)) continue;
          pieceLines.insert(l);
          pieceVertices.insert({l->endA, l->endB});
        }
        std::unique_ptr<CrMMeshObj> piece(
            MakeMeshFromElements(*mesh, &selected.faces, &selected.lines, &selected.vertices));
        if (pieceLines.empty()) {
          EXPECT_EQ(piece, nullptr);
          CrClearError();
        } else {
          ASSERT_NE(piece, nullptr);
          EXPECT_EQ(CountsOf(piece.get()), (Counts{static_cast<int>(pieceVertices.size()),
                                                   static_cast<int>(pieceLines.size()), selected.faces.Count()}));
          closed_meshes::VerifyMesh(piece.get());
        }

        std::set<const CrMLine*> wireBefore;
        for (CrMLine* l : LiveOf(mesh->LineList()))
          if (!l->HasFace() && !(l->flags & CrMLine::kSelected)) wireBefore.insert(l);
        const int facesBefore = CountsOf(mesh).faces;
        RemoveCollectedElements(*mesh, &selected.faces, &selected.lines, &selected.vertices);
        ASSERT_EQ(gEngine.errorState, 0) << NameOf(start) << " run " << run << " step " << step;
        EXPECT_EQ(CountsOf(mesh).faces, facesBefore - selected.faces.Count());
        removedFaces += selected.faces.Count();
        ExpectSound(mesh, NameOf(start));
        for (CrMLine* l : LiveOf(mesh->LineList()))
          EXPECT_TRUE(l->HasFace() || wireBefore.count(l)) << NameOf(start) << " run " << run << " step " << step;
        mesh->ClearElementSelection();
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      // Backups taken while something was selected bring their selected bits back.
      mesh->ClearElementSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
    }
  }
  EXPECT_GT(removedFaces, 0);
}

}  // namespace

// The document's texture-coordinate commands over several meshes: the lists of meshes
// holding the edited material, the nearest pick over all of them, box marking with its
// toggle, the commands about the centre of every marked corner, and the meshes of hidden
// or disabled parts, which only clearing and the selection passes reach.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <numbers>
#include <random>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/document/commands/TextureCoordinates.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

// Builds small textured meshes with known coordinates, runs the document's texture-coordinate
// commands on them and reads the results back from the face corners. The usual path is to add
// squares to a document, set part flags, mark corners, gather a list of meshes with a parallel
// list of their materials, and hand both lists to a command. Where a mesh of a hidden part has to
// be in the lists, the test fills them by hand, because collecting leaves such meshes out. Errors
// are recorded in global engine state, so tests check it after the commands instead of a return
// value. The last test replaces fixed cases with seeded random commands and checks that a single
// undo per mesh restores the start.
class CrMDocObjTexCoordsTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    gEngine.textureSwitch = 1;
  }

  // A mesh of doc in part `part` with a material of the shared 2 x 2 picture (its colour
  // its own) on the unit square's two faces, each corner at half its position plus
  // shift in texture space.
  struct Square {
    CrMMeshObj* mesh;
    CrMShader* material;
    // The two triangles share the diagonal from v[0] to v[2], so those two vertices have a corner
    // on both faces, while v[1] and v[3] have one on a single face.
    CrMFace* f[2];
    CrMVertex* v[4];  // (0,0) (1,0) (1,1) (0,1)
  };
  // The picture argument scales the pixel bytes, so squares made with the same value have equal
  // pictures: 16 gives 0, 16, ... 240 and 3 gives 0, 3, ... 45. The shift moves all four corners,
  // so with {1, 0} the vertex at (1, 1) gets the coordinates (1.5, 0.5).
  static Square AddSquare(CrMGroupObj* parent, int32_t part, CrUVPoint shift, uint8_t picture = 16) {
    Square s;
    s.mesh = AddChild<CrMMeshObj>(parent, part);
    s.material = s.mesh->NewShader();
    s.material->imageWidth = s.material->imageHeight = 2;
    // Four pixels of four bytes make the 16 bytes that the loop below fills. Each material gets a
    // buffer of its own, so likeness has to come from the contents and not from a shared pointer.
    s.material->pixels = static_cast<uint8_t*>(CrAlloc(2 * 2 * 4));
    if (!s.material->pixels) throw std::bad_alloc();
    for (int i = 0; i < 16; ++i) s.material->pixels[i] = static_cast<uint8_t>(i * picture);
    // Parts differ in colour, yet the materials of part 0 (0.0) and part 2 (0.02) are expected in
    // the same list, so this colour must not count when materials are compared.
    s.material->diffuseColour[0] = 0.01 * part;
    AddUnitSquareFaces(s.mesh, s.material);
    int n = 0;
    for (CrMFace* f : *s.mesh->FaceList()) s.f[n++] = f;
    n = 0;
    // The list gives the newest vertex first, so the index runs backwards: the first one visited
    // goes to v[3] and the last to v[0].
    for (CrMVertex* v : *s.mesh->VertexList()) s.v[3 - n++] = v;  // made first, pushed first
    for (CrMFace* f : s.f) {
      CrMVertex* c[3];
      f->GetVertices(c);
      double uv[6];
      for (int i = 0; i < 3; ++i) {
        uv[2 * i] = c[i]->position.x / 2 + shift.u;
        uv[2 * i + 1] = c[i]->position.y / 2 + shift.v;
      }
      f->SetTexCoords(uv);
    }
    // Closes the edit step that built the square. A later undo then takes back the command under
    // test and not the building of the mesh.
    s.mesh->EndEdit(false);
    return s;
  }

  // Gives the corner's index 0 to 2 in the face's own order, which can differ between the two
  // faces for the same vertex, or -1 when v is not on f.
  static int CornerAt(const CrMFace* f, const CrMVertex* v) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (int i = 0; i < 3; ++i)
      if (c[i] == v) return i;
    return -1;
  }
  // The first face of the square with a corner at v.
  static CrMFace* FaceAt(const Square& s, const CrMVertex* v) { return CornerAt(s.f[0], v) >= 0 ? s.f[0] : s.f[1]; }
  // The vertex must be a corner of f, since the index is used unchecked. For v[1] and v[3] pick
  // the face with FaceAt first; v[0] and v[2] work with either face.
  static CrUVPoint UVAt(const CrMFace* f, const CrMVertex* v) {
    const int i = CornerAt(f, v);
    return {f->texCoords->uv[2 * i], f->texCoords->uv[2 * i + 1]};
  }
  // Marks the corner at v on both faces that have it.
  static void MarkCorner(const Square& s, const CrMVertex* v) {
    for (CrMFace* f : s.f)
      if (CornerAt(f, v) >= 0) f->SetCornerMark(CornerAt(f, v));
  }
};

// Five squares are added and three are expected: the one with another picture and the one in the
// hidden part drop out. The nested square comes before the disabled one because its group was
// added earlier, so the lists follow document order down through groups.
TEST_F(CrMDocObjTexCoordsTest, TheListsHoldEveryShownMeshWithItsOwnLikeMaterial) {
  CrMDocObj doc;
  const Square a = AddSquare(&doc, 0, {});
  AddSquare(&doc, 0, {}, 3);  // another picture
  const Square hidden = AddSquare(&doc, 1, {});
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  const Square nested = AddSquare(group, 0, {});
  // A disabled part is still collected: the commands leave it out themselves.
  const Square disabled = AddSquare(&doc, 2, {});
  // The last two arguments are the shown and enabled flags: part 1 is hidden but enabled, part 2
  // shown but disabled.
  SetPartFlags(doc, 1, 0, 1);
  SetPartFlags(doc, 2, 1, 0);
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  CollectMeshesWithShader(doc, a.material, &meshes, &materials);
  ASSERT_FALSE(CrErrorSet());
  // The two lists run in parallel, so materials[i] must be the material that belongs to meshes[i]
  // itself, not the one searched for.
  ASSERT_EQ(meshes.Count(), 3);
  ASSERT_EQ(materials.Count(), 3);
  EXPECT_EQ(meshes[0], a.mesh);
  EXPECT_EQ(materials[0], a.material);
  EXPECT_EQ(meshes[1], nested.mesh);
  EXPECT_EQ(materials[1], nested.material);
  EXPECT_EQ(meshes[2], disabled.mesh);
  EXPECT_FALSE(meshes.Contains(hidden.mesh));
}

// The corner at v[0] has the coordinates (shift, 0), so the shift alone sets each mesh's distance
// from the pick point. With a shift of 0.5 the distance is 0.8, well outside the radius of 0.35.
TEST_F(CrMDocObjTexCoordsTest, TheNearestPickOverAllMeshesWinsAndTheEarlierOnATie) {
  struct Case {
    const char* name;
    double shiftFirst, shiftSecond;  // along u
    int winner;                      // -1: no hit
  };
  // The pick point (-0.3, 0) lies 0.3 from a corner at (0, 0) and 0.2 from (-0.1, 0).
  const Case cases[] = {{"second nearer", 0.0, -0.1, 1},
                        {"equal", -0.1, -0.1, 0},
                        {"first nearer", -0.1, 0.0, 0},
                        {"none within the radius", 0.5, 0.5, -1}};
  for (const Case& c : cases) {
    CrMDocObj doc;
    const Square first = AddSquare(&doc, 0, {c.shiftFirst, 0});
    const Square second = AddSquare(&doc, 0, {c.shiftSecond, 0});
    CrMMeshArray meshes;
    CrMPtrArray<CrMShader> materials;
    CollectMeshesWithShader(doc, first.material, &meshes, &materials);
    CrMMeshObj* mesh = nullptr;
    CrMUVPickArray picks;
    PickUV(doc, {-0.3, 0}, 0.35, meshes, materials, &mesh, &picks);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    if (c.winner < 0) {
      EXPECT_EQ(mesh, nullptr) << c.name;
      EXPECT_EQ(picks.GetCount(), 0) << c.name;
      continue;
    }
    const Square& won = c.winner == 0 ? first : second;
    EXPECT_EQ(mesh, won.mesh) << c.name;
    // The vertex v[0] lies on the diagonal, so one hit returns a pick for each of the two faces.
    ASSERT_EQ(picks.GetCount(), 2) << c.name << ": the corner at v0 of both faces";
    for (const CrMUVPick& p : picks) EXPECT_TRUE(p.face == won.f[0] || p.face == won.f[1]) << c.name;

    // Marking the picks marks them on that mesh alone.
    MarkUVPicks(doc, mesh, picks, CrUVMarkMode::kSet);
    EXPECT_TRUE(won.f[0]->HasCornerMark(CornerAt(won.f[0], won.v[0]))) << c.name;
    const Square& lost = c.winner == 0 ? second : first;
    // Or-ing the flag bytes gives 0 only if neither face of the losing mesh has any flag set.
    EXPECT_EQ(lost.f[0]->flagByte | lost.f[1]->flagByte, 0) << c.name;
  }
}

// Whether the toggle sets or clears depends on counts taken over all usable meshes in the lists
// together. The second mesh adds three marked corners to the first mesh's three and so tips the
// balance past the five that the one unmarked side weighs.
TEST_F(CrMDocObjTexCoordsTest, ToggledBoxMarkingClearsWhenMoreIsMarkedThanNotASideWeighingFiveCorners) {
  struct Case {
    const char* name;
    bool secondMeshCounts;  // the second mesh's three marked corners are in the box too
    bool toggle;
    bool marked;  // the corners in the box afterwards
  };
  const Case cases[] = {
      // 3 marked corners, 1 unmarked side: 3 < 5, marked.
      {"three marked, one side", false, true, true},
      // 6 marked corners, 1 unmarked side: 5 < 6, cleared.
      {"six marked, one side", true, true, false},
      {"without the toggle", true, false, true},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    const Square first = AddSquare(&doc, 0, {});
    const Square second = AddSquare(&doc, c.secondMeshCounts ? 0 : 1, {});
    // With the part hidden, the second mesh is still in the lists but must add nothing to the
    // count, which leaves 3 against 5.
    if (!c.secondMeshCounts) SetPartFlags(doc, 1, 0, 0);
    // The second mesh's bottom side is kept out, so only its corners count.
    second.v[0]->FindLineTo(second.v[1])->flags |= CrMLine::kNoCurve;
    for (const Square* s : {&first, &second}) {
      MarkCorner(*s, s->v[0]);
      MarkCorner(*s, s->v[1]);
    }
    CrMMeshArray meshes;
    CrMPtrArray<CrMShader> materials;
    // The lists are filled by hand because collecting would leave out the hidden mesh, and the
    // test needs the command itself to pass it by.
    ASSERT_TRUE(meshes.Add(first.mesh) && meshes.Add(second.mesh));
    ASSERT_TRUE(materials.Add(first.material) && materials.Add(second.material));
    // The box round the bottom side (0, 0) to (0.5, 0).
    MarkUVsInRect(doc, {0.6, 0.1}, {-0.1, -0.1}, c.toggle, meshes, materials);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    // The bottom side belongs to one triangle only. Looking the face up through v[1], which is not
    // on the diagonal, finds that one.
    CrMFace* bottomFace = FaceAt(first, first.v[1]);
    const int bottom = bottomFace->SideIndex(first.v[0]->FindLineTo(first.v[1]));
    EXPECT_EQ(bottomFace->HasCornerMark(CornerAt(bottomFace, first.v[1])), c.marked) << c.name;
    EXPECT_EQ(bottomFace->HasSideMark(bottom), c.marked) << c.name;
    // The hidden part's mesh keeps its marks.
    if (!c.secondMeshCounts) {
      EXPECT_TRUE(second.f[0]->flagByte | second.f[1]->flagByte) << c.name;
    }
  }
}

// Both marked vertices lie on a diagonal and so have two marked corners each, which gives them
// equal weight in the centre. If the disabled mesh's corner at (5, 5) counted as well, the mean u
// would be (0 + 1.5 + 5) / 3, about 2.17, and not 0.75.
TEST_F(CrMDocObjTexCoordsTest, CommandsAboutTheCentreOfAllMarkedCornersWorkOnShownAndEnabledMeshes) {
  // Marked: v0 of the first mesh at (0, 0) and v2 of the second at (0.5, 0.5) + (1, 0):
  // centre (0.75, 0.25). A third mesh, disabled, has a marked corner that counts for
  // nothing and stays.
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&, const CrMMeshArray&, const CrMPtrArray<CrMShader>&)> run;
    // Expected coordinates of the two marked vertices after the command. Scaling u by 2 about 0.75
    // takes 0 to 0.75 - 1.5 = -0.75 and 1.5 to 2.25, while the factor 0 brings both v values to
    // the centre's 0.25.
    CrUVPoint first, second;
  };
  const Case cases[] = {
      {"rotate a half turn",
       [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& s) {
         RotateUVs(d, std::numbers::pi, m, s);
       },
       {1.5, 0.5},
       {0, 0}},
      {"scale",
       [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& s) { ScaleUVs(d, 2, 0, m, s); },
       {-0.75, 0.25},
       {2.25, 0.25}},
      {"collapse",
       [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& s) { CollapseMarkedUVs(d, m, s); },
       {0.75, 0.25},
       {0.75, 0.25}},
      {"flip v",
       [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& s) {
         FlipMarkedUVs(d, CrUVAxis::kV, m, s);
       },
       {0, 0.5},
       {1.5, 0}},
      {"offset",
       [](CrMDocObj& d, const CrMMeshArray& m, const CrMPtrArray<CrMShader>& s) {
         OffsetUVs(d, {0.25, 1}, nullptr, nullptr, m, s);
       },
       {0.25, 1},
       {1.75, 1.5}},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    const Square first = AddSquare(&doc, 0, {});
    const Square second = AddSquare(&doc, 0, {1, 0});
    const Square disabled = AddSquare(&doc, 1, {5, 5});
    SetPartFlags(doc, 1, 1, 0);
    MarkCorner(first, first.v[0]);
    MarkCorner(second, second.v[2]);
    MarkCorner(disabled, disabled.v[0]);
    CrMMeshArray meshes;
    CrMPtrArray<CrMShader> materials;
    CollectMeshesWithShader(doc, first.material, &meshes, &materials);
    // The disabled mesh is in the lists, so it is the commands that have to leave it alone.
    ASSERT_EQ(meshes.Count(), 3);
    const CrUVPoint centre = MarkedUVCentre(doc, meshes, materials);
    EXPECT_DOUBLE_EQ(centre.u, 0.75);
    EXPECT_DOUBLE_EQ(centre.v, 0.25);
    c.run(doc, meshes, materials);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    // Both faces are read because each stores its own coordinates for the vertex. The tolerance
    // allows for rounding, as the sine of the double nearest pi is not exactly 0.
    for (CrMFace* f : first.f) {
      EXPECT_NEAR(UVAt(f, first.v[0]).u, c.first.u, 1e-12) << c.name;
      EXPECT_NEAR(UVAt(f, first.v[0]).v, c.first.v, 1e-12) << c.name;
    }
    for (CrMFace* f : second.f) {
      EXPECT_NEAR(UVAt(f, second.v[2]).u, c.second.u, 1e-12) << c.name;
      EXPECT_NEAR(UVAt(f, second.v[2]).v, c.second.v, 1e-12) << c.name;
    }
    EXPECT_EQ(UVAt(first.f[0], first.v[2]).u, 0.5) << c.name << ": unmarked corners stay";
    EXPECT_EQ(UVAt(disabled.f[0], disabled.v[0]).u, 5) << c.name;
    // Each mesh's own edit step takes its change back.
    first.mesh->SwapWithSavedLists(false);
    EXPECT_EQ(UVAt(first.f[0], first.v[0]).u, 0) << c.name;
  }
}

// A centre of (0, 0) can also mean that nothing is marked, so the commands must not take it as a
// pivot for the whole mesh. Turning this corner by 1 radian about the origin would move its u from
// 0.25 to about -0.08.
TEST_F(CrMDocObjTexCoordsTest, WithoutMarksTheCentreIsTheOriginAndNothingMoves) {
  CrMDocObj doc;
  const Square s = AddSquare(&doc, 0, {0.25, 0.25});
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  CollectMeshesWithShader(doc, s.material, &meshes, &materials);
  const CrUVPoint centre = MarkedUVCentre(doc, meshes, materials);
  EXPECT_EQ(centre.u, 0);
  EXPECT_EQ(centre.v, 0);
  RotateUVs(doc, 1.0, meshes, materials);
  FlipMarkedUVs(doc, CrUVAxis::kU, meshes, materials);
  EXPECT_EQ(UVAt(s.f[0], s.v[0]).u, 0.25);
  // Empty lists: nothing at all.
  CrMMeshArray none;
  CrMPtrArray<CrMShader> noMaterials;
  // With empty lists there is no first mesh or material to look at, so each command must cope with
  // a count of 0 and record no error.
  EXPECT_EQ(MarkedUVCentre(doc, none, noMaterials).u, 0);
  ScaleUVs(doc, 2, 2, none, noMaterials);
  ClearUVMarks(doc, none);
  CrMMeshObj* mesh = nullptr;
  CrMUVPickArray picks;
  PickUV(doc, {0, 0}, 1, none, noMaterials, &mesh, &picks);
  EXPECT_EQ(mesh, nullptr);
  EXPECT_FALSE(CrErrorSet());
}

// Part 1 is both hidden and disabled here. The steps build on each other: selection to marks,
// marks to selection, clearing, and then a new mark to show that an offset leaves this mesh alone.
TEST_F(CrMDocObjTexCoordsTest, ClearingAndTheSelectionPassesReachMeshesOfHiddenParts) {
  CrMDocObj doc;
  const Square shown = AddSquare(&doc, 0, {});
  const Square hidden = AddSquare(&doc, 1, {});
  SetPartFlags(doc, 1, 0, 0);
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  ASSERT_TRUE(meshes.Add(shown.mesh) && meshes.Add(hidden.mesh));
  ASSERT_TRUE(materials.Add(shown.material) && materials.Add(hidden.material));
  // The vertex v[3] is on one face only, so the mark is looked for through FaceAt.
  hidden.v[3]->flags |= CrMVertex::kSelected;
  MarkUVsFromSelection(doc, meshes, materials);
  EXPECT_TRUE(FaceAt(hidden, hidden.v[3])->HasCornerMark(CornerAt(FaceAt(hidden, hidden.v[3]), hidden.v[3])));
  MarkCorner(hidden, hidden.v[1]);
  SelectFromUVMarks(doc, meshes, materials);
  EXPECT_TRUE(hidden.v[1]->flags & CrMVertex::kSelected);
  ClearUVMarks(doc, meshes);
  EXPECT_EQ(hidden.f[0]->flagByte | hidden.f[1]->flagByte, 0);
  // The other commands pass the hidden mesh by.
  MarkCorner(hidden, hidden.v[1]);
  OffsetUVs(doc, {1, 1}, nullptr, nullptr, meshes, materials);
  EXPECT_EQ(UVAt(FaceAt(hidden, hidden.v[1]), hidden.v[1]).u, 0.5);
  EXPECT_FALSE(CrErrorSet());
}

// The first square spans 0 to 0.5 and can never be the cause, so the result turns on the second
// one alone. Its part stays shown in both rounds and only the enabled flag changes.
TEST_F(CrMDocObjTexCoordsTest, OutOfRangeCountsOnlyShownAndEnabledMeshes) {
  for (const bool enabled : {false, true}) {
    CrMDocObj doc;
    const Square in = AddSquare(&doc, 0, {});
    AddSquare(&doc, 1, {0.7, 0});  // reaches u = 1.2
    SetPartFlags(doc, 1, 1, enabled ? 1 : 0);
    EXPECT_EQ(HasUVOutOfRange(doc, in.material), enabled);
  }
}

// Splitting gives faces separate coordinates, but the two triangles of a quad must still agree at
// both ends of their common diagonal, or the texture would tear inside the quad.
TEST_F(CrMDocObjTexCoordsTest, SplittingMarkedCoordinatesKeepsQuadHalvesTogether) {
  CrMDocObj doc;
  const Square s = AddSquare(&doc, 0, {});
  CrMLine* diagonal = s.v[0]->FindLineTo(s.v[2]);
  ASSERT_TRUE(s.mesh->JoinQuad(diagonal));
  // Puts the joining into a finished step before the marking and splitting begin.
  s.mesh->EndEdit(false);
  MarkCorner(s, s.v[0]);
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  CollectMeshesWithShader(doc, s.material, &meshes, &materials);
  SplitMarkedUVs(doc, meshes, materials);
  ASSERT_FALSE(CrErrorSet());
  for (CrMVertex* shared : {s.v[0], s.v[2]}) {
    EXPECT_EQ(UVAt(s.f[0], shared).u, UVAt(s.f[1], shared).u);
    EXPECT_EQ(UVAt(s.f[0], shared).v, UVAt(s.f[1], shared).v);
  }
}

TEST_F(CrMDocObjTexCoordsTest, RunningOutOfMemoryWhileCollectingIsRecorded) {
  CrMDocObj doc;
  const Square s = AddSquare(&doc, 0, {});
  AddSquare(&doc, 0, {});
  CrMMeshArray meshes;
  CrMPtrArray<CrMShader> materials;
  {
    // Makes every allocation in the inner scope fail. The scope ends before the checks, so only
    // the collecting runs without memory.
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    CollectMeshesWithShader(doc, s.material, &meshes, &materials);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  // The error is global state, so it is cleared here once it has been checked.
  CrClearError();
}

// The shape of a mesh with its faces' marks.
closed_meshes::Shape ShapeAndMarks(const CrMMeshObj* mesh) {
  // The flag byte is added to each face's entry, so two shapes compare equal only if the marks
  // agree as well as the geometry. This lets one comparison cover marking commands and moving
  // commands alike.
  closed_meshes::Shape shape = closed_meshes::ShapeOf(mesh);
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next)
    shape[e].push_back(static_cast<const CrMFace*>(e)->flagByte);
  return shape;
}

// Random commands over two start meshes whose materials share a picture, each followed
// by the consistency check of both; each mesh's own edit step then takes every change
// back, marks included.
TEST_F(CrMDocObjTexCoordsTest, RandomCommandsOverTwoMeshesKeepThemSoundAndUndoRestoresThem) {
  using mesh_edit::StartMesh;
  const StartMesh pairs[][2] = {{StartMesh::kCube, StartMesh::kSphere},
                                {StartMesh::kOpenGrid, StartMesh::kHoledSphere}};
  for (const auto& pair : pairs) {
    for (int run = 0; run < 4; ++run) {
      MeshBuilder builders[2];
      CrMDocObj doc;
      // The builders own their meshes: the document lets them go however the case ends.
      struct LetGo {
        CrMDocObj& doc;
        MeshBuilder (&builders)[2];
        // Locals are destroyed in reverse order: this object first, then the document, then the
        // builders. The meshes are therefore out of the document before it is destroyed, even when
        // a failed ASSERT returns early.
        ~LetGo() {
          for (MeshBuilder& builder : builders) doc.RemoveChild(builder.mesh());
        }
      } letGo{doc, builders};
      CrMShader* materials[2] = {};
      for (int k = 0; k < 2; ++k) {
        mesh_edit::BuildStart(builders[k], pair[k]);
        CrMMeshObj* mesh = builders[k].mesh();
        doc.AddChild(mesh);
        mesh->SetPartIndex(0);
        materials[k] = builders[k].Material(true);
        for (CrMFace* f : *mesh->FaceList()) {
          f->SetShader(materials[k]);
          CrMVertex* c[3];
          f->GetVertices(c);
          double uv[6];
          for (int i = 0; i < 3; ++i) {
            // Positions from -1 to 1 land in 0 to 1 on both axes; y = z = 1, for example, gives v
            // = 2 / 4 + 0.5 = 1. The random points below are drawn from about that range.
            uv[2 * i] = c[i]->position.x / 2 + 0.5;
            uv[2 * i + 1] = (c[i]->position.y + c[i]->position.z) / 4 + 0.5;
          }
          f->SetTexCoords(uv);
        }
      }
      CrMMeshArray meshes;
      CrMPtrArray<CrMShader> own;
      CollectMeshesWithShader(doc, materials[0], &meshes, &own);
      // The search uses the first mesh's material, so finding both meshes confirms that their
      // separate materials count as alike.
      ASSERT_EQ(meshes.Count(), 2);
      closed_meshes::Shape first[2];
      for (int k = 0; k < 2; ++k) {
        // Ends the building step before the start shape is recorded. No step is ended during the
        // commands, so all 40 pile up in one.
        builders[k].mesh()->EndEdit(false);
        first[k] = ShapeAndMarks(builders[k].mesh());
      }
      // The seed depends only on the first start mesh and the run number, so each run has its own
      // sequence and a failing one can be repeated.
      std::mt19937 random(31337u * static_cast<unsigned>(pair[0]) + run);
      const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
      int changed = 0;
      for (int step = 0; step < 40; ++step) {
        const closed_meshes::Shape was[2] = {ShapeAndMarks(builders[0].mesh()), ShapeAndMarks(builders[1].mesh())};
        // Points over the coordinates the meshes have, and boxes from them of a fair size.
        const CrUVPoint a = {uniform(-0.1, 1.1), uniform(0.1, 0.9)};
        // The second point lies on a random side of the first along each axis, so boxes arrive
        // with their corners in any order, but at least 0.1 wide and high.
        const CrUVPoint b = {a.u + (random() % 2 ? 1 : -1) * uniform(0.1, 0.7),
                             a.v + (random() % 2 ? 1 : -1) * uniform(0.1, 0.5)};
        // Marking takes four of the twelve values (0, 2, 10 and 11), because many of the other
        // commands have nothing to work on until something is marked.
        const int op = static_cast<int>(random() % 12);
        switch (op) {
          case 0:
          case 1:
          case 11: {
            CrMMeshObj* picked = nullptr;
            CrMUVPickArray picks;
            PickUV(doc, a, 0.2, meshes, own, &picked, &picks);
            // A point with no corner or side within 0.2 makes the step a no-op, which is one
            // reason why not all steps count as changes.
            if (!picked) break;
            // Operation 1 passes the picks themselves to the offset, while operation 3 passes null
            // for both and so works from the marks.
            if (op != 1)
              MarkUVPicks(doc, picked, picks, random() % 3 ? CrUVMarkMode::kSet : CrUVMarkMode::kClear);
            else
              OffsetUVs(doc, {uniform(-0.2, 0.2), uniform(-0.2, 0.2)}, picked, &picks, meshes, own);
            break;
          }
          case 2:
          case 10: MarkUVsInRect(doc, a, b, random() % 2 == 0, meshes, own); break;
          case 3: OffsetUVs(doc, {uniform(-0.2, 0.2), uniform(-0.2, 0.2)}, nullptr, nullptr, meshes, own); break;
          // The range of 4 radians either way goes past a half turn in both directions.
          case 4: RotateUVs(doc, uniform(-4, 4), meshes, own); break;
          // Negative factors mirror the coordinates, and factors near 0 almost flatten them.
          case 5: ScaleUVs(doc, uniform(-2, 2), uniform(-2, 2), meshes, own); break;
          case 6: CollapseMarkedUVs(doc, meshes, own); break;
          case 7: SplitMarkedUVs(doc, meshes, own); break;
          case 8: FlipMarkedUVs(doc, random() % 2 ? CrUVAxis::kU : CrUVAxis::kV, meshes, own); break;
          case 9: ClearUVMarks(doc, meshes); break;
        }
        ASSERT_FALSE(CrErrorSet()) << "step " << step << " op " << op;
        // A step counts once if either mesh differs from its state before the command, in marks or
        // in coordinates.
        if (!(ShapeAndMarks(builders[0].mesh()) == was[0] && ShapeAndMarks(builders[1].mesh()) == was[1])) ++changed;
        for (MeshBuilder& builder : builders) mesh_edit::ExpectSound(builder.mesh(), "after a command");
      }
      // At least nine of the 40 steps must have had an effect; otherwise the undo check below
      // could pass with hardly anything to undo.
      EXPECT_GT(changed, 8);
      for (int k = 0; k < 2; ++k) {
        CrMMeshObj* mesh = builders[k].mesh();
        // One swap per mesh has to take back all 40 commands at once, since they share a single
        // open step. The result is compared with the shape recorded before the first command.
        mesh->SwapWithSavedLists(false);
        ASSERT_FALSE(CrErrorSet());
        EXPECT_EQ(ShapeAndMarks(mesh), first[k]) << mesh_edit::NameOf(pair[k]) << " run " << run;
      }
    }
  }
}

}  // namespace

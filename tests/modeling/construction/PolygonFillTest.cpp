// Filling a ring of vertices: convex, concave, with straight runs, with a chain of
// reflex corners, flat and bent rings each get n - 2 triangles that cover the ring once
// and all face its way; the first ear of a four-sided ring; the rings that cannot be
// filled; planar coordinates as texture coordinates; and seeded random holes filled back
// on closed and open meshes, undone to the first mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/PolygonFill.h"
#include "engine/modeling/division/Collapse.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

// Fills rings of vertices with triangles and checks that the result is a single layer facing the
// ring's way. Rings are built as loose vertices or taken from holes in a mesh, CanFillPolygon says
// whether a ring may be filled, and FillPolygon or FillPolygonPlanar then adds the faces. The
// order matters, since FillPolygon treats a ring that CanFillPolygon rejects as an internal error
// that ends the process. Rings that pass but have no usable ear fail softly and must leave the
// mesh unchanged.
class PolygonFillTest : public ModelTest {};
class PolygonFillTexturedTest : public TexturedModelTest {};

// Makes a vertex for each point and no lines. Equal points become separate vertices in the same
// place, which the cases without an ear rely on.
std::vector<CrMVertex*> RingVertices(MeshBuilder& b, const std::vector<CrVec3>& points) {
  std::vector<CrMVertex*> ring;
  for (const CrVec3& p : points) ring.push_back(b.Vertex(p.x, p.y, p.z));
  return ring;
}

// A ring of radius 1 whose corners lie in turn below and above the plane z = 0. With bend 0.3,
// corner 0 is (1, 0, -0.3) and corner 1 is about (0.5, 0.87, 0.3).
std::vector<CrVec3> Hexagon(double bend) {
  std::vector<CrVec3> p;
  for (int i = 0; i < 6; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / 6;
    p.push_back({std::cos(a), std::sin(a), i % 2 ? bend : -bend});
  }
  return p;
}

// Tips at radius 1 alternate with inner corners at 0.4, so the ring has twice as many corners as
// points. With 5 points the corners are 36 degrees apart. The chord between two tips passes at
// about 0.81 from the centre, so the corners at 0.4 are reflex.
std::vector<CrVec3> Star(int points) {
  std::vector<CrVec3> p;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = 3.14159265358979323846 * i / points;
    const double r = i % 2 ? 0.4 : 1.0;
    p.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return p;
}

TEST_F(PolygonFillTest, RingsGetOneLayerOfTrianglesFacingTheRingsWay) {
  struct Case {
    const char* name;
    std::vector<CrVec3> ring;
  };
  const Case cases[] = {
      {"convex square", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},
      {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"concave L", {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}},
      {"chevron", {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 3, 0}}},
      {"straight runs", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {1.5, 2, 0}, {0, 2, 0}}},
      {"reflex chain",
       {{0, 0, 0}, {6, 0, 0}, {6, 3, 0}, {5, 1, 0}, {4, 3, 0}, {3, 1, 0}, {2, 3, 0}, {1, 1, 0}, {0, 3, 0}}},
      {"spiral arm",
       {{0, 0, 0},
        {4, 0, 0},
        {4, 4, 0},
        {0, 4, 0},
        {0, 1, 0},
        {3, 1, 0},
        {3, 3, 0},
        {1, 3, 0},
        {1, 2, 0},
        {2, 2, 0},
        {2, 2.5, 0},
        {2.5, 2.5, 0},
        {2.5, 1.5, 0},
        {0.5, 1.5, 0},
        {0.5, 3.5, 0},
        {3.5, 3.5, 0},
        {3.5, 0.5, 0},
        {0, 0.5, 0}}},
      {"star", Star(5)},
      {"bent hexagon", Hexagon(0.3)},
      {"bent L", {{0, 0, 0}, {3, 0, 0.6}, {3, 1, 0.6}, {1, 1, 0.2}, {1, 3, 0.2}, {0, 3, 0}}},
      {"tilted reflex chain",
       {{0, 0, 0}, {6, 0, 3}, {6, 3, 3}, {5, 1, 2.5}, {4, 3, 2}, {3, 1, 1.5}, {2, 3, 1}, {1, 1, 0.5}, {0, 3, 0}}},
  };
  for (const Case& c : cases) {
    // The same outline is also run backwards, so the triangles must follow the order of the ring
    // and not a fixed direction.
    for (bool reversed : {false, true}) {
      std::vector<CrVec3> points = c.ring;
      if (reversed) std::reverse(points.begin(), points.end());
      MeshBuilder b;
      std::vector<CrMVertex*> ring = RingVertices(b, points);
      const int n = static_cast<int>(ring.size());
      CrMMeshObj* mesh = b.mesh();
      ASSERT_TRUE(CanFillPolygon(n, ring.data())) << c.name;
      FillPolygon(*mesh, n, ring.data(), b.material(), false);
      ASSERT_EQ(gEngine.errorState, 0) << c.name;
      // The n sides and n - 3 diagonals make 2n - 3 lines. The L with 6 corners gets 9 lines and 4
      // triangles.
      EXPECT_EQ(CountsOf(mesh), (Counts{n, 2 * n - 3, n - 2})) << c.name;
      ExpectSound(mesh, c.name);
      // Every triangle faces the ring's way, and their areas across the ring's normal add
      // up to the ring's own: no triangle folds over or overlaps another.
      const CrVec3 normal = RingNormal(points);
      const CrVec3 unit = CrVecUnit(normal);
      double area = 0.0;
      for (CrMFace* f : LiveOf(mesh->FaceList())) {
        const CrVec3 raw = RawNormal(f);
        EXPECT_GT(CrVecDot(CrVecUnit(raw), unit), 1e-9) << c.name << (reversed ? " reversed" : "");
        // The signed sum alone isn't enough: a triangle folded back counts as negative and can
        // leave the total right. It takes the positive check above as well to show a single layer.
        area += CrVecDot(raw, unit);
        EXPECT_EQ(f->GetShader(), b.material());
      }
      EXPECT_NEAR(area, CrVecLength(&normal), 1e-9) << c.name << (reversed ? " reversed" : "");
      // Each side of the ring carries a face running along it in the ring's direction.
      for (int i = 0; i < n; ++i) {
        CrMLine* side = ring[i]->FindLineTo(ring[(i + 1) % n]);
        ASSERT_NE(side, nullptr) << c.name << " side " << i;
        EXPECT_NE(side->FaceAt(ring[i]), nullptr) << c.name << " side " << i;
      }
      // Once filled, the sides already carry faces in the ring's direction, so the same ring must
      // be rejected a second time.
      EXPECT_FALSE(CanFillPolygon(n, ring.data())) << c.name;
    }
  }
}

TEST_F(PolygonFillTest, AFourSidedRingIsCutAtItsSharpestCornerFirst) {
  // Angles 90, 90, about 117 and about 63 degrees: the ear is corner 3, so the diagonal
  // joins corners 2 and 0.
  MeshBuilder b;
  std::vector<CrMVertex*> ring = RingVertices(b, {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 3, 0}});
  FillPolygon(*b.mesh(), 4, ring.data(), b.material(), false);
  ASSERT_EQ(gEngine.errorState, 0);
  // Cutting off corner 1 or 3 leaves the diagonal 0-2, while cutting off 0 or 2 leaves 1-3. The
  // diagonal that exists therefore tells which pair the first ear came from.
  EXPECT_NE(ring[0]->FindLineTo(ring[2]), nullptr);
  EXPECT_EQ(ring[1]->FindLineTo(ring[3]), nullptr);
}

TEST_F(PolygonFillTest, AnEarWhoseDiagonalExistsIsPassedOver) {
  // The sharpest corner is 3, but its diagonal 2-0 already exists as a loose line.
  MeshBuilder b;
  std::vector<CrMVertex*> ring = RingVertices(b, {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 3, 0}});
  // The line has no faces, yet its mere presence is enough for the ring to be turned down.
  b.Line(ring[2], ring[0]);
  // A line joining two corners that are no neighbours makes the ring unfillable.
  EXPECT_FALSE(CanFillPolygon(4, ring.data()));
}

// Picks out the lid: a wall or floor triangle has at least one corner at z = 0. The exact
// comparison works because the cube's corners are never moved.
bool CornersAllOnTop(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return c[0]->position.z == 1 && c[1]->position.z == 1 && c[2]->position.z == 1;
}

TEST_F(PolygonFillTest, ClosingTheOpenBoxByItsTopRing) {
  struct Case {
    const char* name;
    // Read as bits, 4 5 7 6 is (0,0), (1,0), (1,1), (0,1) at z = 1. That runs counterclockwise
    // seen from above, so the lid faces up and out of the box.
    std::vector<int> ring;  // cube corners, bit 0 x, bit 1 y, bit 2 z
    bool fillable;
  };
  const Case cases[] = {
      {"top ring", {4, 5, 7, 6}, true},
      {"top ring from another corner", {7, 6, 4, 5}, true},
      {"top ring reversed: the walls run that way", {6, 7, 5, 4}, false},
      {"repeated vertex", {4, 5, 5, 6}, false},
      {"two vertices", {4, 5}, false},
      {"a corner without an open wedge", {0, 4, 5}, false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> cube = closed_meshes::Cube(b, true);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    std::vector<CrMVertex*> ring;
    for (int i : c.ring) ring.push_back(cube[i]);
    const int n = static_cast<int>(ring.size());
    EXPECT_EQ(CanFillPolygon(n, ring.data()), c.fillable) << c.name;
    // Rejected rings stop here, because handing one to FillPolygon would end the test process.
    if (!c.fillable) continue;
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    FillPolygon(*mesh, n, ring.data(), b.material(), false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_TRUE(mesh->IsClosed()) << c.name;
    // The four rim lines are already there, so the lid adds one diagonal and two faces to the open
    // box's 17 lines and 10 faces.
    EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 12})) << c.name;
    for (CrMFace* f : LiveOf(mesh->FaceList()))
      if (CornersAllOnTop(f)) {
        EXPECT_GT(RawNormal(f).z, 0.0) << c.name;
      }
    ExpectSound(mesh, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(PolygonFillTest, RingsWithoutAnEarFailAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<CrVec3> ring;
  };
  // Three or four corners on one line, or all in one place, give no triangle with area. In the
  // doubled corner the side from corner 3 to corner 4 has no length, so whichever triangle takes
  // that side is flat, though other corners of the square are good ears.
  const Case cases[] = {
      {"three in a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"four in a line", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}}},
      {"all at one place", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
      {"a corner doubled", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 2, 0}}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> ring = RingVertices(b, c.ring);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    FillPolygon(*mesh, static_cast<int>(ring.size()), ring.data(), b.material(), false);
    // These rings repeat no vertex and have no stray lines, so the fill gets under way and reports
    // failure through the error state instead of ending the process.
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrErrInternal) << c.name;
    // Ears cut before the fill got stuck must be gone again, along with the lines made for them.
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
  }
}

TEST_F(PolygonFillTest, RingsTooLongAreDeclinedAndUnfillableOnesAreAnInternalError) {
  MeshBuilder b;
  // One corner over the limit, and all of them null: the length has to be refused before a corner
  // is looked at.
  std::vector<CrMVertex*> none(kMaxFillPolygonCorners + 1, nullptr);
  FillPolygon(*b.mesh(), static_cast<int>(none.size()), none.data(), b.material(), false);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  std::vector<CrMVertex*> ring = RingVertices(b, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  // The same vertex twice makes the ring one that CanFillPolygon rejects.
  ring[2] = ring[0];
  // The exit check runs the call in a child process, so the test itself goes on after the fill has
  // ended that process.
  EXPECT_EXIT(FillPolygon(*b.mesh(), 3, ring.data(), b.material(), false),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjPr 2117");
}

TEST_F(PolygonFillTexturedTest, PlanarCoordinatesBecomeTheFacesTextureCoordinates) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  std::vector<CrMVertex*> ring = RingVertices(b, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}});
  // The values are the positions divided by 4, so corner 2 at (2, 1) has 0.5 and 0.25. Quarters
  // are exact in binary, and each corner must get its own pair back in every face that uses it.
  const double u[5] = {0.0, 0.5, 0.5, 0.25, 0.0};
  const double v[5] = {0.0, 0.0, 0.25, 0.5, 0.25};
  FillPolygonPlanar(*b.mesh(), 5, ring.data(), u, v, textured);
  ASSERT_EQ(gEngine.errorState, 0);
  int faces = 0;
  for (CrMFace* f : LiveOf(b.mesh()->FaceList())) {
    ++faces;
    CrMVertex* c[3];
    f->GetVertices(c);
    for (CrMVertex* corner : c) {
      // The fill makes no vertices, so each corner is found in the ring and the index stays
      // between 0 and 4.
      const int i = static_cast<int>(std::find(ring.begin(), ring.end(), corner) - ring.begin());
      double cu = -1, cv = -1;
      corner->GetUVInFace(f, &cu, &cv);
      EXPECT_DOUBLE_EQ(cu, u[i]);
      EXPECT_DOUBLE_EQ(cv, v[i]);
      // After a fill that succeeds, the planar value also stays in the vertex's work data.
      EXPECT_DOUBLE_EQ(corner->Work().planarU, u[i]);
    }
  }
  EXPECT_EQ(faces, 3);

  // A fill that fails gives the vertices their planar coordinates back.
  MeshBuilder line;
  std::vector<CrMVertex*> straight = RingVertices(line, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // 7.0 occurs nowhere in the coordinates passed in, so finding it afterwards shows that the old
  // value was put back and not merely left close.
  for (CrMVertex* s : straight) s->EditWork().planarU = 7.0;
  FillPolygonPlanar(*line.mesh(), 3, straight.data(), u, v, textured);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  for (CrMVertex* s : straight) EXPECT_EQ(s->Work().planarU, 7.0);
}

// The far corners of the two faces beside line are joined by a line.
bool FarCornersJoined(const CrMLine* line) {
  // Both faces must exist, since they are read at once. The caller tests them first in the same
  // condition.
  CrMVertex* c1[3];
  CrMVertex* c2[3];
  line->faceAB->GetVertices(c1);
  line->faceBA->GetVertices(c2);
  // Each face has one corner off the line, so of the nine pairs only one gets as far as the search
  // for a line.
  for (CrMVertex* a : c1)
    for (CrMVertex* b : c2)
      if (!line->HasEnd(a) && !line->HasEnd(b) && a->FindLineTo(b)) return true;
  return false;
}

// Random holes, one face or two beside a line, cut into the mesh and filled again, each
// step followed by the consistency check, then undo back to the first mesh.
TEST_F(PolygonFillTest, RandomHolesFilledAgainKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start :
       {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere, StartMesh::kOpenBox}) {
    int filled = 0;
    for (int run = 0; run < 12; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      const Counts firstCounts = CountsOf(mesh);
      // Seeded from the start mesh and the run, so the holes of a failing run can be cut again in
      // the same order.
      std::mt19937 random(15485863u * static_cast<unsigned>(start) + run);
      mesh->BeginEdit();
      for (int step = 0; step < 20; ++step) {
        // Taken anew each time, because the previous step removed faces and perhaps a line and
        // made others.
        std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
        CrMLine* line = lines[random() % lines.size()];
        std::vector<CrMVertex*> ring;
        // A hole of two faces needs both of them and far corners that aren't joined. A line
        // between those corners would cross the ring and make it unfillable, so such lines lose
        // one face instead.
        if (line->faceAB && line->faceBA && random() % 2 && !FarCornersJoined(line)) {
          // Faces A B g1 and B A g2 leave the hole A g2 B g1.
          CrMFace* first1 = line->faceAB;
          CrMFace* second = line->faceBA;
          CrMVertex* c1[3];
          CrMVertex* c2[3];
          first1->GetVertices(c1);
          second->GetVertices(c2);
          CrMVertex* g1 = nullptr;
          CrMVertex* g2 = nullptr;
          for (CrMVertex* v : c1)
            if (!line->HasEnd(v)) g1 = v;
          for (CrMVertex* v : c2)
            if (!line->HasEnd(v)) g2 = v;
          // The removed faces ran A B g1 and B A g2, so the sides left open run A to g2, g2 to B,
          // B to g1 and g1 to A. Following that order makes the new faces point the way the old
          // ones did.
          ring = {line->endA, g2, line->endB, g1};
          TouchFace(*mesh, first1);
          TouchFace(*mesh, second);
          // The faces go before the line between them, and their other lines are kept because the
          // fill uses them as the ring's sides. The line's ends stay too, being corners of the
          // ring.
          first1->Remove(CrLoneLine::kKeep);
          second->Remove(CrLoneLine::kKeep);
          line->Remove(CrLoneVertex::kKeep);
        } else {
          CrMFace* f = line->faceAB ? line->faceAB : line->faceBA;
          // A line without faces offers no hole, so the step is skipped and not counted as filled.
          if (!f) continue;
          CrMVertex* c[3];
          f->GetVertices(c);
          // The face's own corner order becomes the ring, so the new triangle faces the same way
          // as the one removed.
          ring = {c[0], c[1], c[2]};
          TouchFace(*mesh, f);
          f->Remove(CrLoneLine::kKeep);
        }
        ASSERT_FALSE(CrErrorSet());
        const int n = static_cast<int>(ring.size());
        // The hole's own lines are there, its faces gone: the ring takes faces again.
        ASSERT_TRUE(CanFillPolygon(n, ring.data())) << NameOf(start) << " run " << run << " step " << step;
        // Counted after the hole is cut, so the difference is the fill's own share: 1 face for a
        // ring of three, 2 for a ring of four.
        const int faces = CountsOf(mesh).faces;
        FillPolygon(*mesh, n, ring.data(), b.material(), false);
        ASSERT_EQ(gEngine.errorState, 0) << NameOf(start) << " run " << run << " step " << step;
        EXPECT_EQ(CountsOf(mesh).faces, faces + n - 2);
        ++filled;
        ExpectSound(mesh, NameOf(start));
      }
      // Cutting keeps the lone vertices and filling makes none, so the number holds over all 20
      // steps. Lines may differ, since a ring of four can be cut along either diagonal.
      EXPECT_EQ(CountsOf(mesh).vertices, firstCounts.vertices);
      // Takes back the holes and the fills together, as they all belong to the one edit opened
      // before the loop.
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    // Counted over the 12 runs of a start mesh, so the test can't pass by skipping each step.
    EXPECT_GT(filled, 0) << NameOf(start);
  }
}

}  // namespace

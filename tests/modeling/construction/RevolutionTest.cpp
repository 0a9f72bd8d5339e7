// Solids of revolution: the arcs one vertex sweeps, whole and half turns, the element
// counts and enclosed volumes of revolved profiles, the refusals, and random revolutions
// on the start meshes that undo back to the first mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/Revolution.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class RevolutionTest : public ModelTest {};

constexpr double kPi = 3.14159265358979323846;

void ExpectPointAt(const CrVec3& got, const CrVec3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

bool EveryLineHasTwoFaces(const CrMMeshObj* mesh) {
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (!l->faceAB || !l->faceBA) return false;
  return true;
}

// The area of a regular polygon of n corners on a circle of radius 1.
double UnitPolygonArea(int n) { return 0.5 * n * std::sin(2 * kPi / n); }

// A profile in the x-z plane: points (x, 0, z) joined in order, closed when asked.
void BuildProfile(MeshBuilder& b, const std::vector<std::pair<double, double>>& points, bool closed) {
  std::vector<CrMVertex*> v;
  for (const auto& p : points) v.push_back(b.Vertex(p.first, 0, p.second));
  for (size_t i = 0; i + 1 < v.size(); ++i) b.Line(v[i], v[i + 1]);
  if (closed && v.size() > 2) b.Line(v.back(), v.front());
  b.mesh()->EndEdit(false);
  // New faces take the builder's material, so that undo has no material to take back.
  gCurrentMaterial.TakeMaterialFrom(b.mesh(), b.material());
}

int CountPlaneVertices(const CrMMeshObj* mesh) {
  int n = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (v->flags & CrMVertex::kOnMirrorPlane) ++n;
  return n;
}

TEST_F(RevolutionTest, FullSweepOfAPointMakesAClosedRingTurningTheWayOfTheAxisRotation) {
  MeshBuilder b;
  CrMVertex* v = b.Vertex(2, 0, 1);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  CrRevolveArc arc;
  CrMPtrArray<CrMLine> lines;
  RevolveVertexFull(*mesh, 4, v, &arc, &lines);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(arc.Count(), 4);
  EXPECT_EQ(lines.Count(), 4);
  // The faceless vertex itself starts the arc; quarter turns follow, counter-clockwise
  // seen from +z.
  EXPECT_EQ(arc[0], v);
  const CrVec3 want[4] = {{2, 0, 1}, {0, 2, 1}, {-2, 0, 1}, {0, -2, 1}};
  for (int k = 0; k < 4; ++k) {
    ExpectPointAt(arc[k]->position, want[k], "step " + std::to_string(k));
    EXPECT_NE(arc[k]->FindLineTo(arc[(k + 1) % 4]), nullptr) << "ring line after step " << k;
  }
  EXPECT_EQ(CountsOf(mesh), (mesh_edit::Counts{4, 4, 0}));
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(RevolutionTest, SweepOfAVertexOnTheAxisMakesNoRing) {
  for (bool half : {false, true}) {
    MeshBuilder b;
    // Off the axis by less than the tolerance.
    CrMVertex* v = b.Vertex(0.1 * b.mesh()->GetTolerance(), 0, 3);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    CrRevolveArc arc;
    CrMPtrArray<CrMLine> lines;
    if (half)
      RevolveVertexHalf(*mesh, 6, v, &arc, &lines);
    else
      RevolveVertexFull(*mesh, 6, v, &arc, &lines);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(arc.Count(), 1) << half;
    EXPECT_EQ(lines.Count(), 0) << half;
    EXPECT_EQ(CountsOf(mesh), (mesh_edit::Counts{1, 0, 0})) << half;
  }
}

TEST_F(RevolutionTest, HalfSweepEndsOnTheMirrorPlaneForEvenAndOddSteps) {
  struct Case {
    int n;
    std::vector<CrVec3> points;  // from the start, radius 2 at height 1
  };
  const double c144 = std::cos(0.8 * kPi);
  const double s72 = std::sin(0.4 * kPi);
  const double s144 = std::sin(0.8 * kPi);
  const Case cases[] = {
      // 4 / 2 + 0 + 1 = 3 points through the -x half, the last on the plane opposite the
      // first.
      {4, {{0, 2, 1}, {-2, 0, 1}, {0, -2, 1}}},
      // 5 / 2 + 1 + 1 = 4 points; the last is the midpoint of the turns by 144 and 216
      // degrees, on the plane at y = 2 cos 144.
      {5, {{0, 2, 1}, {-2 * s72, 2 * std::cos(0.4 * kPi), 1}, {-2 * s144, 2 * c144, 1}, {0, 2 * c144, 1}}},
      {3, {{0, 2, 1}, {-2 * std::sin(2 * kPi / 3), -1, 1}, {0, -1, 1}}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    // Anywhere round the axis: the sweep starts on the plane at the vertex's radius.
    CrMVertex* v = b.Vertex(-std::sqrt(2.0), std::sqrt(2.0), 1);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    mesh->BeginEdit();
    CrRevolveArc arc;
    CrMPtrArray<CrMLine> lines;
    RevolveVertexHalf(*mesh, c.n, v, &arc, &lines);
    ASSERT_EQ(gEngine.errorState, 0) << c.n;
    ASSERT_EQ(arc.Count(), static_cast<int32_t>(c.points.size())) << c.n;
    EXPECT_EQ(lines.Count(), arc.Count() - 1) << c.n;
    EXPECT_EQ(arc[0], v);
    for (int k = 0; k < arc.Count(); ++k) {
      const std::string what = "n " + std::to_string(c.n) + " point " + std::to_string(k);
      ExpectPointAt(arc[k]->position, c.points[k], what);
      const bool onPlane = k == 0 || k == arc.Count() - 1;
      EXPECT_EQ((arc[k]->flags & CrMVertex::kOnMirrorPlane) != 0, onPlane) << what;
    }
    // Held on the plane: a move along x leaves them there.
    arc[arc.Count() - 1]->MoveBy({1, 0, 0});
    EXPECT_EQ(arc[arc.Count() - 1]->position.x, 0.0);
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(RevolutionTest, RevolvedProfilesHaveTheCountsAndVolumeOfTheirPolygonalSolids) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> profile;  // (x, z) points
    bool closed;
    bool half;
    int n;
    mesh_edit::Counts counts;
    bool solid;     // every line between two faces
    double volume;  // when solid
    int planeVertices;
  };
  const Case cases[] = {
      // A wall of 4 quads: two rings of 4, 4 ring lines each, the profile line and 3 more
      // joining lines, 4 hidden diagonals.
      {"tube", {{1, 0}, {1, 1}}, false, false, 4, {8, 16, 8}, false, 0, 0},
      // A cone over the axis ends: one ring of n, 2 n joining lines, n ring lines.
      {"cone n 6", {{0, 0}, {1, 0}, {0, 1}}, false, false, 6, {8, 18, 12}, true, UnitPolygonArea(6) / 3, 0},
      {"cone n 5", {{0, 0}, {1, 0}, {0, 1}}, false, false, 5, {7, 15, 10}, true, UnitPolygonArea(5) / 3, 0},
      // Many steps: each axis end is the centre of a fan whose ring gains a copy for every
      // face made round it, and each face is still made once.
      {"cone n 96", {{0, 0}, {1, 0}, {0, 1}}, false, false, 96, {98, 288, 192}, true, UnitPolygonArea(96) / 3, 0},
      // A square ring: 4 rings of n, each profile line a wall of n quads (its ring
      // lines, its joining lines and diagonals): 12 n lines and 8 n faces. Its planar
      // quads enclose the polygon annulus times the height.
      {"square ring",
       {{1, 0}, {2, 0}, {2, 1}, {1, 1}},
       true,
       false,
       6,
       {24, 72, 48},
       true,
       UnitPolygonArea(6) * (4 - 1) * 1,
       0},
      // A half tube of 4 steps: two arcs of 3, 4 arc lines, the profile line and 2
      // joining lines, 2 diagonals; four vertices on the plane.
      {"half tube", {{1, 0}, {1, 1}}, false, true, 4, {6, 9, 4}, false, 0, 4},
      // A half cone of 4 steps: the axis ends on the plane, the arc of 3 ends there too.
      {"half cone", {{0, 0}, {1, 0}, {0, 1}}, false, true, 4, {5, 8, 4}, false, 0, 4},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildProfile(b, c.profile, c.closed);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    RevolveAll(*mesh, c.n, c.half);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.counts) << c.name;
    EXPECT_EQ(EveryLineHasTwoFaces(mesh), c.solid) << c.name;
    // Closed and turned one way throughout: the solid's volume, its sign following the
    // profile's direction.
    if (c.solid) {
      EXPECT_NEAR(std::fabs(EnclosedVolume(mesh)), c.volume, 1e-9) << c.name;
    }
    EXPECT_EQ(CountPlaneVertices(mesh), c.planeVertices) << c.name;
    EXPECT_EQ(mesh->IsMirrored(), c.planeVertices > 0) << c.name;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      if (v->flags & CrMVertex::kOnMirrorPlane) {
        EXPECT_EQ(v->position.x, 0.0) << c.name;
      }
      if (c.half) {
        EXPECT_LE(v->position.x, 1e-12) << c.name;
      }
    }
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_FALSE(l->flags & CrMLine::kSelected) << c.name;
    // One step takes the whole revolution back.
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(RevolutionTest, OnlyTheSelectedProfileIsRevolved) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(1, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 1);
  CrMLine* profile = b.Line(a, c);
  CrMVertex* d = b.Vertex(5, 0, 0);
  CrMVertex* e = b.Vertex(5, 0, 1);
  b.Line(d, e);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  CrMPtrArray<CrMLine> chosen;
  ASSERT_TRUE(chosen.AddOrFail(profile));
  SelectOnly(*mesh, nullptr, &chosen, nullptr);
  RevolveSelected(*mesh, 4, false);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectSound(mesh, "selected tube");
  // The tube of 8, 16, 8 beside the untouched line.
  EXPECT_EQ(CountsOf(mesh), (mesh_edit::Counts{10, 17, 8}));
  ExpectPointAt(d->position, {5, 0, 0}, "other line");
  EXPECT_EQ(d->lineCount, 1);
  EXPECT_FALSE(mesh->AnyLineSelected());
}

TEST_F(RevolutionTest, BadInputIsDeclinedAndChangesNothing) {
  enum class Profile { kLine, kNothingSelected, kEndOutsideSelection, kTooFarOut };
  struct Case {
    const char* name;
    Profile profile;
    int n;
  };
  const Case cases[] = {
      {"no steps", Profile::kLine, 0},
      {"negative steps", Profile::kLine, -4},
      {"two steps", Profile::kLine, 2},
      {"far too many steps", Profile::kLine, kMaxRevolveSteps + 1},
      {"huge steps", Profile::kLine, 2000000000},
      {"empty selection", Profile::kNothingSelected, 6},
      {"line end left out", Profile::kEndOutsideSelection, 6},
      {"radius past the largest number", Profile::kTooFarOut, 6},
  };
  for (const Case& c : cases) {
    for (bool half : {false, true}) {
      MeshBuilder b;
      CrMVertex* p = b.Vertex(1, 0, 0);
      CrMVertex* q = c.profile == Profile::kTooFarOut ? b.Vertex(1e200, 1e200, 1) : b.Vertex(2, 0, 1);
      CrMLine* l = b.Line(p, q);
      CrMMeshObj* mesh = b.mesh();
      mesh->EndEdit(false);
      if (c.profile == Profile::kEndOutsideSelection) {
        l->flags |= CrMLine::kSelected;
        p->flags |= CrMVertex::kSelected;
        mesh->InvalidateSelectionCache();
      } else if (c.profile != Profile::kNothingSelected) {
        CrMPtrArray<CrMLine> chosen;
        ASSERT_TRUE(chosen.AddOrFail(l));
        SelectOnly(*mesh, nullptr, &chosen, nullptr);
      }
      const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
      RevolveSelected(*mesh, c.n, half);
      EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name << (half ? " half" : " whole");
      CrClearError();
      // Nor does it leave a working number that the check reads as a removed element.
      mesh->VerifyMesh(1);
      EXPECT_FALSE(CrErrorSet()) << c.name << (half ? " half" : " whole");
      CrClearError();
    }
  }
}

TEST_F(RevolutionTest, RandomRevolutionsStaySoundAndUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 3; ++run) {
      std::mt19937 random(1000 * static_cast<unsigned>(start) + run);
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      for (int step = 0; step < 3; ++step) {
        const std::string what =
            std::string(NameOf(start)) + " run " + std::to_string(run) + " step " + std::to_string(step);
        const int n = static_cast<int>(random() % 7);
        const bool half = random() % 2 == 0;
        const mesh_edit::Counts counts = CountsOf(mesh);
        if (random() % 3 == 0 && counts.vertices < 40) {
          RevolveAll(*mesh, n, half);
        } else {
          // A few lines and a loose vertex or two of what is there.
          std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
          std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
          CrMPtrArray<CrMLine> pickedLines;
          CrMPtrArray<CrMVertex> pickedVertices;
          for (int i = 0; i < 3; ++i) ASSERT_TRUE(pickedLines.AddOrFail(lines[random() % lines.size()]));
          ASSERT_TRUE(pickedVertices.AddOrFail(vertices[random() % vertices.size()]));
          SelectOnly(*mesh, nullptr, &pickedLines, &pickedVertices);
          RevolveSelected(*mesh, n, half);
        }
        ASSERT_FALSE(CrFailed()) << what;
        if (CrErrorSet()) {
          EXPECT_EQ(CountsOf(mesh), counts) << what;
        }
        if (n < 3) {
          EXPECT_TRUE(CrErrorSet()) << what;
        }
        CrClearError();
        for (CrMVertex* v : LiveOf(mesh->VertexList())) ASSERT_TRUE(CrVecIsFinite(v->position)) << what;
        ExpectSound(mesh, what.c_str());
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      // The selection is not part of an edit step: elements backed up while selected
      // come back selected.
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

}  // namespace

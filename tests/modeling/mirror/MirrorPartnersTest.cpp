// Mirror partners: the mirror direction of a drawing, its depth rebuilt from a slanted
// view, the point on a mirrored line, clearing, cutting to one half, pairing along chains,
// the refusals, and random sequences on the start meshes that undo back to the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/mirror/MirrorPartners.h"
#include "engine/modeling/mirror/PartMatcher.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class MirrorPartnersTest : public ModelTest {};

constexpr double kPartnersPi = 3.14159265358979323846;

// Theta of a setting as the drawing reconstruction defines it.
double ThetaOf(const CrMirrorViewAngle& view) {
  const double t = (view.value * 0.6 + 0.2) * kPartnersPi / 2;
  return view.side ? -t : t;
}

void Pair(CrMVertex* a, CrMVertex* b) {
  a->mirrorPartner = b;
  b->mirrorPartner = a;
}

int CountWithFlag(const CrMMeshObj* mesh, uint32_t flag) {
  int n = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (v->flags & flag) ++n;
  return n;
}

// A symmetric 3D shape (vertex pairs (x, y, z) and (-x, y, z) and points on the plane)
// drawn as seen turned by theta about the vertical (y) axis, the picture then slanted by
// phi in its own plane: the drawn point of (x, y, z) is (a cos phi - y sin phi,
// a sin phi + y cos phi, 0) with a = x cos theta + z sin theta.
CrVec3 Drawn(const CrVec3& p, double theta, double phi) {
  const double a = p.x * std::cos(theta) + p.z * std::sin(theta);
  return {a * std::cos(phi) - p.y * std::sin(phi), a * std::sin(phi) + p.y * std::cos(phi), 0};
}

TEST_F(MirrorPartnersTest, MirrorNormalAndLevelFollowThePairs) {
  struct Case {
    const char* name;
    std::vector<std::pair<CrVec3, CrVec3>> pairs;  // two places each; equal places: a self pair
    CrVec3 normal;
    MirrorLevel level;
  };
  const double r = 1 / std::sqrt(2.0);
  const Case cases[] = {
      {"no pair", {}, {1, 0, 0}, MirrorLevel::kNoPair},
      {"only self pairs", {{{0, 1, 0}, {0, 1, 0}}}, {1, 0, 0}, MirrorLevel::kNoPair},
      {"one pair, either order", {{{-2, 0, 0}, {3, 0, 0}}}, {1, 0, 0}, MirrorLevel::kFew},
      {"differences that cancel", {{{0, 0, 1}, {0, 0, -1}}, {{0, 0, -3}, {0, 0, 3}}}, {0, 0, 1}, MirrorLevel::kFew},
      {"slanted by 45 degrees",
       {{{1, 1, 0}, {-1, -1, 0}}, {{2, 3, 0}, {1, 2, 0}}, {{0, 5, 0}, {-3, 2, 0}}},
       {r, r, 0},
       MirrorLevel::kFew},
      {"four pairs count eight",
       {{{1, 0, 0}, {-1, 0, 0}}, {{1, 1, 0}, {-1, 1, 0}}, {{1, 2, 0}, {-1, 2, 0}}, {{2, 3, 0}, {-2, 3, 0}}},
       {1, 0, 0},
       MirrorLevel::kMany},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    for (const auto& [p, q] : c.pairs) {
      CrMVertex* v = b.Vertex(p.x, p.y, p.z);
      CrMVertex* w = p.x == q.x && p.y == q.y && p.z == q.z ? v : b.Vertex(q.x, q.y, q.z);
      Pair(v, w);
    }
    MirrorLevel level = MirrorLevel::kMany;
    const CrVec3 n = MirrorPlaneNormal(*b.mesh(), &level);
    EXPECT_NEAR(n.x, c.normal.x, 1e-12) << c.name;
    EXPECT_NEAR(n.y, c.normal.y, 1e-12) << c.name;
    EXPECT_NEAR(n.z, c.normal.z, 1e-12) << c.name;
    EXPECT_EQ(level, c.level) << c.name;
  }
}

TEST_F(MirrorPartnersTest, APairDrawnAtAQuarterTurnGetsItsWidthAndDepthBack) {
  // Normal (1, 0, 0), side clear, value 0.5: theta = pi / 4. A pair drawn at x = a1 and
  // x = a2 gets x = (a1 - a2) / sqrt 2 and -x, both z = (a1 + a2) / sqrt 2, y their mean;
  // a vertex that is its own partner at (a, b) goes to (0, b, a sqrt 2).
  MeshBuilder b;
  CrMVertex* v = b.Vertex(3, 1, 7);
  CrMVertex* p = b.Vertex(-1, 2, -5);
  CrMVertex* self = b.Vertex(0.5, 4, 9);
  CrMVertex* alone = b.Vertex(8, 8, 8);
  Pair(v, p);
  self->mirrorPartner = self;
  SymmetrizePairs(*b.mesh(), {1, 0, 0}, {0, 0.5});
  ASSERT_EQ(gEngine.errorState, 0);
  const double s = std::sqrt(2.0);
  const CrVec3 want[4] = {{4 / s, 1.5, 2 / s}, {-4 / s, 1.5, 2 / s}, {0, 4, 0.5 * s}, {8, 8, 8}};
  const CrMVertex* got[4] = {v, p, self, alone};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i]->position.x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(got[i]->position.y, want[i].y, 1e-12) << i;
    EXPECT_NEAR(got[i]->position.z, want[i].z, 1e-12) << i;
  }
}

TEST_F(MirrorPartnersTest, ASlantedDrawingOfASymmetricShapeIsReadBackAlongItsSlant) {
  // Five pairs and two plane points of a shape, drawn at several view angles and slants:
  // the mirror direction comes back as the slant, and symmetrising rebuilds the shape.
  const std::vector<CrVec3> half = {{1, 0, 0.5}, {0.7, 1, -0.2}, {2, -1, 1.5}, {0.3, 2.5, 0.9}, {1.4, -2, -1}};
  const std::vector<CrVec3> plane = {{0, 3, 0.4}, {0, -3, -0.8}};
  struct Case {
    CrMirrorViewAngle view;
    double phi;
  };
  const Case cases[] = {{{0, 0.5}, 0.0}, {{0, 0.2}, 0.3}, {{1, 0.9}, -0.5}, {{1, 0.0}, 1.2}, {{0, 1.08}, -1.0}};
  for (const Case& c : cases) {
    const std::string what = "side " + std::to_string(c.view.side) + " value " + std::to_string(c.view.value) +
                             " phi " + std::to_string(c.phi);
    const double theta = ThetaOf(c.view);
    MeshBuilder b;
    std::vector<std::pair<CrMVertex*, CrVec3>> expected;
    for (const CrVec3& q : half) {
      const CrVec3 m = {-q.x, q.y, q.z};
      const CrVec3 dq = Drawn(q, theta, c.phi);
      const CrVec3 dm = Drawn(m, theta, c.phi);
      // A depth the drawing happens to carry is not read.
      CrMVertex* v = b.Vertex(dq.x, dq.y, 5.0);
      CrMVertex* w = b.Vertex(dm.x, dm.y, 5.0);
      Pair(v, w);
      expected.push_back({v, q});
      expected.push_back({w, m});
    }
    for (const CrVec3& q : plane) {
      const CrVec3 d = Drawn(q, theta, c.phi);
      CrMVertex* v = b.Vertex(d.x, d.y, 0);
      v->mirrorPartner = v;
      expected.push_back({v, q});
    }
    CrMMeshObj* mesh = b.mesh();
    MirrorLevel level = MirrorLevel::kNoPair;
    const CrVec3 n = MirrorPlaneNormal(*mesh, &level);
    EXPECT_EQ(level, MirrorLevel::kMany) << what;
    EXPECT_NEAR(n.x, std::cos(c.phi), 1e-12) << what;
    EXPECT_NEAR(n.y, std::sin(c.phi), 1e-12) << what;
    SymmetrizeAboutMirrorPlane(*mesh, c.view);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    for (const auto& [v, q] : expected) {
      EXPECT_NEAR(v->position.x, q.x, 1e-9) << what;
      EXPECT_NEAR(v->position.y, q.y, 1e-9) << what;
      EXPECT_NEAR(v->position.z, q.z, 1e-9) << what;
    }
  }
}

TEST_F(MirrorPartnersTest, SymmetrisingLeavesMirrorImagesAndPlaneVerticesOnThePlane) {
  // A rough drawing: pairs at random places, some vertices held on the plane, some their
  // own partners. Afterwards every pair is an exact mirror image across x = 0.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> place(-3, 3);
  MeshBuilder b;
  std::vector<CrMVertex*> all;
  for (int i = 0; i < 30; ++i) all.push_back(b.Vertex(place(random), place(random), place(random)));
  for (int i = 0; i + 1 < 20; i += 2) Pair(all[i], all[i + 1]);
  for (int i = 20; i < 26; ++i) all[i]->mirrorPartner = all[i];
  for (int i : {0, 3, 20, 21}) all[i]->flags |= CrMVertex::kOnMirrorPlane;
  SymmetrizeAboutMirrorPlane(*b.mesh(), {1, 0.3});
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMVertex* v : all) {
    ASSERT_TRUE(CrVecIsFinite(v->position));
    if (v->flags & CrMVertex::kOnMirrorPlane) {
      EXPECT_EQ(v->position.x, 0.0);
    }
    const CrMVertex* p = v->mirrorPartner;
    if (!p) continue;
    EXPECT_NEAR(v->position.x, -p->position.x, 1e-12);
    EXPECT_NEAR(v->position.y, p->position.y, 1e-12);
    EXPECT_NEAR(v->position.z, p->position.z, 1e-12);
    if (p == v) {
      EXPECT_EQ(v->position.x, 0.0);
    }
  }
}

TEST_F(MirrorPartnersTest, SymmetrisingWithoutADirectionOrAngleDeclinesAndMovesNothing) {
  struct Case {
    const char* name;
    CrVec3 normal;
    CrMirrorViewAngle view;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"normal along z", {0, 0, 1}, {0, 0.5}},
      {"normal not a number", {nan, 0, 0}, {0, 0.5}},
      {"angle not a number", {1, 0, 0}, {0, nan}},
      {"angle with no depth", {1, 0, 0}, {0, -1.0 / 3.0}},
      {"angle with no width", {1, 0, 0}, {1, 4.0 / 3.0}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Pair(b.Vertex(1, 2, 3), b.Vertex(-4, 5, 6));
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    SymmetrizePairs(*mesh, c.normal, c.view);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
  }
  // Pairs whose differences cancel give no direction to read the drawing along.
  MeshBuilder b;
  Pair(b.Vertex(0, 0, 1), b.Vertex(0, 0, -1));
  const closed_meshes::Shape before = closed_meshes::ShapeOf(b.mesh());
  SymmetrizeAboutMirrorPlane(*b.mesh(), {0, 0.5});
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(closed_meshes::ShapeOf(b.mesh()), before);
}

TEST_F(MirrorPartnersTest, PointOnTheMirroredLineTakesItsRatioFromTheMirroredEnd) {
  // Left line L from (-1, 0) to (-1, 2); right line R between their partners (1, 0) and
  // (1, 2), made running the same way or the other way. C crosses the plane from (-1, 0)
  // to (1, 0); P lies in the plane.
  enum class Which { kLeftToSame, kLeftToReversed, kCrossing, kPlane, kUnpaired, kNotJoined };
  struct Case {
    const char* name;
    Which which;
    double ratio;  // along the given line from its first end
    bool found;
    double t;
    CrVec3 point;
  };
  const Case cases[] = {
      {"at the first end, same way", Which::kLeftToSame, 0.0, true, 0.05, {1, 0.1, 0}},
      {"at the first end, other way", Which::kLeftToReversed, 0.0, true, 0.95, {1, 0.1, 0}},
      {"past the far end, other way", Which::kLeftToReversed, 1.0, true, 0.05, {1, 1.9, 0}},
      {"inside, same way", Which::kLeftToSame, 0.25, true, 0.25, {1, 0.5, 0}},
      {"a line crossing the plane is its own mirror", Which::kCrossing, 0.25, true, 0.75, {0.5, 0, 0}},
      {"a line in the plane has none", Which::kPlane, 0.5, false, 0, {}},
      {"an end without a partner", Which::kUnpaired, 0.5, false, 0, {}},
      {"partners not joined", Which::kNotJoined, 0.5, false, 0, {}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMVertex* l0 = b.Vertex(-1, 0, 0);
    CrMVertex* l1 = b.Vertex(-1, 2, 0);
    CrMVertex* r0 = b.Vertex(1, 0, 0);
    CrMVertex* r1 = b.Vertex(1, 2, 0);
    CrMVertex* p0 = b.Vertex(0, 5, 0);
    CrMVertex* p1 = b.Vertex(0, 7, 0);
    CrMLine* left = b.Line(l0, l1);
    CrMLine* right = nullptr;
    if (c.which == Which::kLeftToReversed)
      right = b.Line(r1, r0);
    else if (c.which != Which::kNotJoined)
      right = b.Line(r0, r1);
    CrMLine* crossing = b.Line(l0, r0);
    CrMLine* inPlane = b.Line(p0, p1);
    Pair(l0, r0);
    if (c.which != Which::kUnpaired) Pair(l1, r1);
    p0->mirrorPartner = p0;
    p1->mirrorPartner = p1;
    CrMLine* line = c.which == Which::kCrossing ? crossing : c.which == Which::kPlane ? inPlane : left;
    const CrVec3 at = line->PointAt(c.ratio);
    CrMLine* out = right;
    CrVec3 point = {9, 9, 9};
    double t = -1;
    EXPECT_EQ(MirrorPointOnLine(line, at, &out, &point, &t), c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(out, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(out, c.which == Which::kCrossing ? crossing : right) << c.name;
    EXPECT_NEAR(t, c.t, 1e-12) << c.name;
    EXPECT_NEAR(point.x, c.point.x, 1e-12) << c.name;
    EXPECT_NEAR(point.y, c.point.y, 1e-12) << c.name;
  }
}

TEST_F(MirrorPartnersTest, ClearingLetsGoOfPartnersAndUndoesElementForElement) {
  for (bool alsoPartners : {false, true}) {
    MeshBuilder b;
    MeshBuilder other;
    CrMVertex* v = b.Vertex(-1, 0, 0);
    CrMVertex* w = b.Vertex(1, 0, 0);
    CrMVertex* self = b.Vertex(0, 1, 0);
    CrMVertex* mine = b.Vertex(-2, 0, 0);
    CrMVertex* foreign = other.Vertex(2, 0, 0);
    Pair(v, w);
    Pair(mine, foreign);
    self->mirrorPartner = self;
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    other.mesh()->EndEdit(false);
    other.mesh()->BeginEdit();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    ClearMirrorPartners(*mesh, alsoPartners);
    ASSERT_EQ(gEngine.errorState, 0);
    for (CrMVertex* x : {v, w, self, mine}) EXPECT_EQ(x->mirrorPartner, nullptr);
    // Only the partner in another mesh tells the two apart: it keeps its link unless
    // asked to let go.
    EXPECT_EQ(foreign->mirrorPartner, alsoPartners ? nullptr : mine);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  }
}

// The square from x = -1 to 1, y = 0 to 1 with a plane line down its middle: four
// triangles mirrored across x = 0, every vertex paired.
struct Roof {
  explicit Roof(MeshBuilder& b) {
    l0 = b.Vertex(-1, 0, 0);
    l1 = b.Vertex(-1, 1, 0);
    m0 = b.Vertex(0, 0, 0);
    m1 = b.Vertex(0, 1, 0);
    r0 = b.Vertex(1, 0, 0);
    r1 = b.Vertex(1, 1, 0);
    b.Face(l0, m0, m1);
    b.Face(l0, m1, l1);
    b.Face(m0, r0, m1);
    b.Face(r0, r1, m1);
    Pair(l0, r0);
    Pair(l1, r1);
    m0->mirrorPartner = m0;
    m1->mirrorPartner = m1;
  }
  CrMVertex *l0, *l1, *m0, *m1, *r0, *r1;
};

// The quad l0 r0 r1 l1 across the mirror plane as the triangles l0 r0 r1 and l0 r1 l1
// (diagonal l0-r1), no vertex paired.
struct QuadAcrossThePlane {
  explicit QuadAcrossThePlane(MeshBuilder& b) {
    l0 = b.Vertex(-1, 0, 0);
    l1 = b.Vertex(-1, 1, 0);
    r0 = b.Vertex(1, 0, 0);
    r1 = b.Vertex(1, 1, 0);
    b.Face(l0, r0, r1);
    b.Face(l0, r1, l1);
  }
  CrMVertex *l0, *l1, *r0, *r1;
};

TEST_F(MirrorPartnersTest, CuttingToTheMirrorHalfKeepsTheHandCountedNegativeHalf) {
  struct Case {
    const char* name;
    int build;  // 0 the roof, 1 one line across the plane, 2 a quad strip across it
    Counts after;
    int planeVertices;
  };
  const Case cases[] = {
      // Roof: l0, l1, m0, m1 stay with the lines l0-m0, m0-m1, m1-l0, m1-l1, l1-l0.
      {"roof with a plane line", 0, {4, 5, 2}, 2},
      // The line splits at (0, 0, 0): l0 and the new vertex stay with the half line.
      {"one line across the plane", 1, {2, 1, 0}, 1},
      // Quad l0 r0 r1 l1 (diagonal l0-r1): both crossing sides split at x = 0, the faces
      // touching the +x side go; the triangle m1 l1 l0 stays, and the diagonal l0-r1,
      // which joins no pair, keeps r1 without faces. l0 is left with a face on one side
      // and faceless lines on the other, so the removal's tidying gives it a coincident
      // copy for the faceless lines: six vertices.
      {"quad strip across the plane", 2, {6, 5, 1}, 2},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    if (c.build == 0) {
      Roof roof(b);
    } else if (c.build == 1) {
      CrMVertex* l = b.Vertex(-1, 0, 0);
      CrMVertex* r = b.Vertex(1, 0, 0);
      b.Line(l, r);
      Pair(l, r);
    } else {
      QuadAcrossThePlane quad(b);
      Pair(quad.l0, quad.r0);
      Pair(quad.l1, quad.r1);
    }
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CutToMirrorHalf(*mesh);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.after) << c.name;

    EXPECT_EQ(CountWithFlag(mesh, CrMVertex::kOnMirrorPlane), c.planeVertices) << c.name;
    EXPECT_TRUE(mesh->IsMirrored()) << c.name;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      EXPECT_EQ(v->mirrorPartner, nullptr) << c.name;
      if (v->flags & CrMVertex::kOnMirrorPlane) {
        EXPECT_EQ(v->position.x, 0.0) << c.name;
      }
    }
    // Every face left lies on the -x side.
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      for (CrMVertex* v : corners) EXPECT_LE(v->position.x, 0.0) << c.name;
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    EXPECT_FALSE(mesh->IsMirrored()) << c.name;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(MirrorPartnersTest, CuttingAMeshWithoutPartnersLeavesItUnmirroredWithNoOpenDiagonal) {
  // A quad l0 r0 r1 l1 across the plane, its diagonal l0-r1 hidden, no vertex paired:
  // nothing is held on the plane, and the +x triangle goes, leaving the other half alone.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  QuadAcrossThePlane quad(b);
  CrMLine* diagonal = quad.l0->FindLineTo(quad.r1);
  ASSERT_NE(diagonal, nullptr);
  ASSERT_TRUE(mesh->JoinQuad(diagonal));
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CutToMirrorHalf(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectSound(mesh, "quad without partners");
  EXPECT_EQ(CountsOf(mesh).faces, 1);
  EXPECT_EQ(CountWithFlag(mesh, CrMVertex::kOnMirrorPlane), 0);
  EXPECT_FALSE(mesh->IsMirrored());
  for (const CrMLine* l : LiveOf(mesh->LineList()))
    EXPECT_FALSE((l->flags & CrMLine::kQuadDiagonal) && (!l->faceAB || !l->faceBA));
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(MirrorPartnersTest, CuttingAPairThatStandsInOnePlaceDeclinesBeforeAnythingChanges) {
  MeshBuilder b;
  Roof roof(b);
  // A second line whose ends are partners at one place.
  CrMVertex* a = b.Vertex(-3, 0, 0);
  CrMVertex* c = b.Vertex(-3, 0, 0);
  b.Line(a, c);
  Pair(a, c);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CutToMirrorHalf(*mesh);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  EXPECT_FALSE(mesh->IsMirrored());
}

// Two chains of n vertices, left at x = -1 and right at x = 1, each vertex joined to the
// next; the first two are partners.
struct Ladder {
  Ladder(MeshBuilder& b, int n) {
    for (int i = 0; i < n; ++i) {
      left.push_back(b.Vertex(-1, i, 0));
      right.push_back(b.Vertex(1, i, 0));
      if (i > 0) {
        b.Line(left[i - 1], left[i]);
        b.Line(right[i - 1], right[i]);
      }
    }
    Pair(left[0], right[0]);
  }
  std::vector<CrMVertex*> left, right;
};

TEST_F(MirrorPartnersTest, PairingAlongChainsGoesOnUntilTheWayForksOrDiffers) {
  struct Case {
    const char* name;
    int branchAt;      // chain vertex given a second unpaired neighbour on both sides (-1 none)
    int extraLineAt;   // left vertex given a line to a paired vertex, so valences differ (-1 none)
    int pairedExpect;  // chain vertices paired on each side, the start included
  };
  const Case cases[] = {
      {"two plain chains", -1, -1, 5},
      {"stops at a vertex with two unpaired neighbours", 2, -1, 3},
      {"stops where the numbers of lines differ", -1, 3, 3},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    Ladder ladder(b, 5);
    if (c.branchAt >= 0) {
      b.Line(ladder.left[c.branchAt], b.Vertex(-2, c.branchAt + 0.5, 0));
      b.Line(ladder.right[c.branchAt], b.Vertex(2, c.branchAt + 0.5, 0));
    }
    if (c.extraLineAt >= 0) {
      CrMVertex* x = b.Vertex(-3, 0, 0);
      x->mirrorPartner = x;
      b.Line(ladder.left[c.extraLineAt], x);
    }
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    WalkMirroredEdgeLoops(*mesh, ladder.left[0], ladder.right[0]);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    for (int i = 0; i < 5; ++i) {
      if (i < c.pairedExpect) {
        EXPECT_EQ(ladder.left[i]->mirrorPartner, ladder.right[i]) << c.name << " " << i;
        EXPECT_EQ(ladder.right[i]->mirrorPartner, ladder.left[i]) << c.name << " " << i;
      } else {
        EXPECT_EQ(ladder.left[i]->mirrorPartner, nullptr) << c.name << " " << i;
        EXPECT_EQ(ladder.right[i]->mirrorPartner, nullptr) << c.name << " " << i;
      }
    }
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(MirrorPartnersTest, AChainMeetingThePlanePairsTheMeetingVertexWithItself) {
  // An arch: left chain, one top vertex at x = 0, right chain.
  MeshBuilder b;
  CrMVertex* l0 = b.Vertex(-2, 0, 0);
  CrMVertex* l1 = b.Vertex(-1, 1, 0);
  CrMVertex* top = b.Vertex(0, 2, 0);
  CrMVertex* r1 = b.Vertex(1, 1, 0);
  CrMVertex* r0 = b.Vertex(2, 0, 0);
  b.Line(l0, l1);
  b.Line(l1, top);
  b.Line(top, r1);
  b.Line(r1, r0);
  Pair(l0, r0);
  WalkMirroredEdgeLoops(*b.mesh(), l0, r0);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(l1->mirrorPartner, r1);
  EXPECT_EQ(top->mirrorPartner, top);
}

TEST_F(MirrorPartnersTest, CompletenessCountsEveryVertex) {
  MeshBuilder b;
  EXPECT_TRUE(AllVerticesPaired(*b.mesh()));
  CrMVertex* v = b.Vertex(-1, 0, 0);
  CrMVertex* w = b.Vertex(1, 0, 0);
  EXPECT_FALSE(AllVerticesPaired(*b.mesh()));
  Pair(v, w);
  EXPECT_TRUE(AllVerticesPaired(*b.mesh()));
  b.Vertex(0, 0, 0);
  EXPECT_FALSE(AllVerticesPaired(*b.mesh()));
}

TEST_F(MirrorPartnersTest, RandomPartnerOperationsStaySoundAndUndoToTheStart) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    for (int run = 0; run < 4; ++run) {
      std::mt19937 random(500 * static_cast<unsigned>(start) + run);
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      // Centred on the plane, so that both halves have vertices.
      for (CrMVertex* v : LiveOf(mesh->VertexList())) v->position.x -= 0.5;
      mesh->EndEdit(false);
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      mesh->BeginEdit();
      for (int step = 0; step < 6; ++step) {
        const std::string what =
            std::string(NameOf(start)) + " run " + std::to_string(run) + " step " + std::to_string(step);
        std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
        CrMVertex* a = vertices[random() % vertices.size()];
        CrMVertex* c = vertices[random() % vertices.size()];
        switch (random() % 7) {
          case 0:
            for (int i = 0; i < 4; ++i)
              vertices[random() % vertices.size()]->SetMirrorPartner(vertices[random() % vertices.size()]);
            break;
          case 1: ClearMirrorPartners(*mesh, random() % 2 == 0); break;
          case 2: SymmetrizeAboutMirrorPlane(*mesh, {static_cast<uint8_t>(random() % 2), 0.3}); break;
          case 3: CutToMirrorHalf(*mesh); break;
          case 4:
            a->SetMirrorPartner(c);
            WalkMirroredEdgeLoops(*mesh, a, c);
            break;
          case 5: {
            std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
            CrMLine* out = nullptr;
            CrVec3 point;
            double t = 0;
            if (!lines.empty() && MirrorPointOnLine(lines[random() % lines.size()], a->position, &out, &point, &t)) {
              EXPECT_GE(t, 0.05) << what;
              EXPECT_LE(t, 0.95) << what;
            }
            break;
          }
          case 6: AutoPairMirrorVertices(*mesh); break;
        }
        ASSERT_FALSE(CrFailed()) << what;
        CrClearError();
        for (CrMVertex* v : LiveOf(mesh->VertexList())) {
          ASSERT_TRUE(CrVecIsFinite(v->position)) << what;
          if (v->mirrorPartner) {
            EXPECT_EQ(v->mirrorPartner->mirrorPartner, v) << what;
          }
        }
        ExpectSound(mesh, what.c_str());
        if (CountsOf(mesh).vertices == 0) break;
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      mesh->ClearSelection();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

// A sphere whose triangles mirror across x = 0: two poles and rings - 1 rings of eight
// vertices, two of each ring on the plane (at 90 and 270 degrees), every quad between two
// rings cut along the diagonal that its mirror image across x = 0 also takes. The pairing
// reads x and y alone, and seen along z the turn by half a circle about the y axis would
// pair as well as the mirror does: y leans with z (y + 0.8 z) to tell the two apart.
void SymmetricSphere(MeshBuilder& b, int rings) {
  const int n = 8;
  CrMVertex* north = b.Vertex(0, 0.8, 1);
  CrMVertex* south = b.Vertex(0, -0.8, -1);
  std::vector<std::vector<CrMVertex*>> ring(rings - 1);
  for (int r = 1; r < rings; ++r) {
    const double polar = kPartnersPi * r / rings;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * kPartnersPi * i / n;
      // The plane points exactly on it.
      const double x = i % 4 == 2 ? 0.0 : std::sin(polar) * std::cos(a);
      const double z = std::cos(polar);
      ring[r - 1].push_back(b.Vertex(x, std::sin(polar) * std::sin(a) + 0.8 * z, z));
    }
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const bool rightSide = std::cos(2 * kPartnersPi * (i + 0.5) / n) > 0;
    b.Face(north, ring[0][i], ring[0][j]);
    for (int r = 0; r + 1 < rings - 1; ++r) {
      if (rightSide) {
        b.Face(ring[r][i], ring[r + 1][i], ring[r + 1][j]);
        b.Face(ring[r][i], ring[r + 1][j], ring[r][j]);
      } else {
        b.Face(ring[r][i], ring[r + 1][i], ring[r][j]);
        b.Face(ring[r][j], ring[r + 1][i], ring[r + 1][j]);
      }
    }
    b.Face(south, ring[rings - 2][j], ring[rings - 2][i]);
  }
}

// Every vertex has a partner that has it back; those within tolerance of the plane are
// their own, the others stand at their mirror image within tolerance.
void ExpectPairedAcrossThePlane(const CrMMeshObj* mesh, double tolerance) {
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    const CrMVertex* p = v->mirrorPartner;
    ASSERT_NE(p, nullptr) << v->position.x << " " << v->position.y << " " << v->position.z;
    EXPECT_EQ(p->mirrorPartner, v);
    if (std::abs(v->position.x) <= tolerance) {
      EXPECT_EQ(p, v) << v->position.x << " " << v->position.y;
    } else {
      EXPECT_NEAR(p->position.x, -v->position.x, 2 * tolerance);
      EXPECT_NEAR(p->position.y, v->position.y, 2 * tolerance);
      EXPECT_NEAR(p->position.z, v->position.z, 2 * tolerance);
    }
  }
}

TEST_F(MirrorPartnersTest, AutomaticPairingPairsAPerturbedSymmetricMeshAcrossThePlane) {
  enum class Shape { kSphere, kTwoParts, kRoof };
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {{"sphere", Shape::kSphere}, {"two mirrored parts", Shape::kTwoParts}, {"roof", Shape::kRoof}};
  const double wobble = 0.01;
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      const std::string what = std::string(c.name) + " seed " + std::to_string(seed);
      MeshBuilder b;
      if (c.shape == Shape::kSphere) {
        SymmetricSphere(b, 3);
      } else if (c.shape == Shape::kRoof) {
        Roof roof(b);
        for (CrMVertex* v : LiveOf(b.mesh()->VertexList())) v->mirrorPartner = nullptr;
      } else {
        // A bent quad strip at x from 1 to 3, and its mirror image as a part of its own.
        for (double side : {1.0, -1.0}) {
          CrMVertex* p[6];
          for (int i = 0; i < 3; ++i) {
            p[2 * i] = b.Vertex(side * (1 + i), 0, 0.3 * i);
            p[2 * i + 1] = b.Vertex(side * (1 + i), 1 + 0.2 * i, 0);
          }
          for (int i = 0; i < 2; ++i) {
            if (side > 0) {
              b.Face(p[2 * i], p[2 * i + 2], p[2 * i + 3]);
              b.Face(p[2 * i], p[2 * i + 3], p[2 * i + 1]);
            } else {
              b.Face(p[2 * i], p[2 * i + 3], p[2 * i + 2]);
              b.Face(p[2 * i], p[2 * i + 1], p[2 * i + 3]);
            }
          }
        }
      }
      CrMMeshObj* mesh = b.mesh();
      std::mt19937 random(seed);
      std::uniform_real_distribution<double> shift(-wobble, wobble);
      for (CrMVertex* v : LiveOf(mesh->VertexList())) {
        if (v->position.x == 0.0) continue;
        v->position = CrVecAdd(v->position, {shift(random), shift(random), shift(random)});
      }
      mesh->EndEdit(false);
      const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
      AutoPairMirrorVertices(*mesh);
      ASSERT_EQ(gEngine.errorState, 0) << what;
      ExpectPairedAcrossThePlane(mesh, 2 * wobble);
      closed_meshes::VerifyMesh(mesh);
      // And placed symmetrically, every pair a mirror image.
      SymmetrizeAboutMirrorPlane(*mesh, {0, 0.5});
      ASSERT_EQ(gEngine.errorState, 0) << what;
      for (CrMVertex* v : LiveOf(mesh->VertexList())) {
        EXPECT_NEAR(v->position.x, -v->mirrorPartner->position.x, 1e-12) << what;
        EXPECT_NEAR(v->position.y, v->mirrorPartner->position.y, 1e-12) << what;
      }
      mesh->SwapWithSavedLists(false);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
    }
  }
}

TEST_F(MirrorPartnersTest, AutomaticPairingLeavesPairedAndUnpairableMeshesAsTheyWere) {
  enum class Input { kEmpty, kAllPaired, kForeignPartner };
  struct Case {
    const char* name;
    Input input;
    bool declines;
  };
  const Case cases[] = {
      {"no vertices", Input::kEmpty, false},
      {"every vertex paired", Input::kAllPaired, false},
      {"a partner in another mesh", Input::kForeignPartner, true},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    MeshBuilder other;
    if (c.input != Input::kEmpty) Roof roof(b);
    if (c.input == Input::kForeignPartner) {
      CrMVertex* v = b.Vertex(-5, 0, 0);
      CrMVertex* w = other.Vertex(5, 0, 0);
      Pair(v, w);
      for (CrMVertex* x : LiveOf(b.mesh()->VertexList()))
        if (x != v) x->mirrorPartner = nullptr;
    }
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    AutoPairMirrorVertices(*mesh);
    if (c.declines) {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    } else {
      EXPECT_EQ(gEngine.errorState, 0) << c.name;
    }
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    CrClearError();
  }
}

TEST_F(MirrorPartnersTest, TheMatchGraphHoldsEveryVertexWithItsPartnerAndNeighbours) {
  MeshBuilder b;
  Roof roof(b);
  roof.l1->mirrorPartner = nullptr;
  roof.r1->mirrorPartner = nullptr;
  CrMMeshObj* mesh = b.mesh();
  CrMMatchGraph graph;
  ASSERT_TRUE(BuildMatchGraph(*mesh, graph));
  const std::vector<CrMVertex*> vertices = LiveOf(mesh->VertexList());
  ASSERT_EQ(graph.NodeCount(), 6);
  int i = 0;
  for (CrMMatchNode* node = graph.firstNode; node; node = node->next, ++i) {
    ASSERT_LT(i, 6);
    CrMVertex* v = vertices[i];
    EXPECT_EQ(node->vertex, v);
    EXPECT_EQ(node->x, v->position.x);
    EXPECT_EQ(node->y, v->position.y);
    EXPECT_EQ(node->fixedPartner ? node->fixedPartner->vertex : nullptr, v->mirrorPartner);
    std::vector<CrMVertex*> neighbours, expected;
    for (CrMMatchLink* link = node->neighbours; link; link = link->next) neighbours.push_back(link->node->vertex);
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      expected.push_back(e->OtherEnd(v));
      return true;
    });
    std::sort(neighbours.begin(), neighbours.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(neighbours, expected) << i;
  }
  EXPECT_EQ(i, 6);
  // Marks drawn later stay clear of the vertex numbers.
  EXPECT_GT(mesh->TakeFreshMark(), 5);
}

}  // namespace

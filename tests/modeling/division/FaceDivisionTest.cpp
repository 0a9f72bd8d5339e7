// Face division along drawn lines: one line across a triangle in every mode, two crossing
// lines, a line across a quad and a closed line round a fan, interpolated texture
// coordinates, the label spread and its conflicts, tracking and removal by label, the
// crossing split on its own, the ear clipping, the refusals that change nothing, and
// seeded random divisions on the start meshes that undo back to the first mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/division/FaceDivision.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class FaceDivisionTest : public ModelTest {};
class FaceDivisionTexturedTest : public TexturedModelTest {};

// A vertex on the line a-b at along (0 at a, 1 at b), lying on that line.
CrMVertex* DvOnLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b, double along) {
  CrMLine* line = a->FindLineTo(b);
  EXPECT_NE(line, nullptr);
  line->BackUp();  // its list of vertices changes
  CrMVertex* w = mesh->NewVertexAt(CrVecAdd(a->position, CrVecScale(CrVecSub(b->position, a->position), along)));
  w->EditWork().lineT = line->endA == a ? along : 1.0 - along;
  line->InsertAttachedVertex(w);
  return w;
}

// A vertex inside face at p, with its planar coordinates in the face.
CrMVertex* DvInside(CrMMeshObj* mesh, CrMFace* face, const CrVec3& p) {
  CrMVertex* v = mesh->NewVertexAt(p);
  face->ParamsOfPoint(p, &v->EditWork().planarU, &v->EditWork().planarV);
  return v;
}

// A line from a to z drawn on face with the side code.
CrMLine* DvDraw(MeshBuilder& b, CrMFace* face, CrMVertex* a, CrMVertex* z, int32_t side) {
  CrMLine* line = b.Line(a, z);
  line->SetSideCode(side);
  AttachDrawnLine(*b.mesh(), face, line);
  EXPECT_EQ(gEngine.errorState, 0);
  return line;
}

double DvArea(const CrMFace* f) {
  const CrVec3 n = RawNormal(f);
  return 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

double DvTotalArea(const CrMMeshObj* mesh) {
  double sum = 0.0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) sum += DvArea(f);
  return sum;
}

// Live vertices standing at p.
int DvVerticesAt(const CrMMeshObj* mesh, const CrVec3& p) {
  int n = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (std::fabs(v->position.x - p.x) < 1e-9 && std::fabs(v->position.y - p.y) < 1e-9 &&
        std::fabs(v->position.z - p.z) < 1e-9)
      ++n;
  return n;
}

// The unit triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), normal +z, alone in its mesh.
struct DvTriangle {
  explicit DvTriangle(MeshBuilder& b) {
    c[0] = b.Vertex(0, 0, 0);
    c[1] = b.Vertex(1, 0, 0);
    c[2] = b.Vertex(0, 1, 0);
    f = b.Face(c[0], c[1], c[2]);
  }
  CrMVertex* c[3] = {};
  CrMFace* f = nullptr;
};

TEST_F(FaceDivisionTest, OneLineFromSideToSideMakesTwoRegionsKeptByTheMode) {
  // The line runs from (0.5, 0) to (0, 0.5) with side code 1: the corner triangle at the
  // origin lies on its left and is labelled 1 (area 1/8), the rest labelled 2 (area 3/8).
  struct Case {
    DivisorMode mode;
    Counts after;
    int ones, twos;
    double area;
  };
  const Case cases[] = {
      {DivisorMode::kKeepSide2, {4, 5, 2}, 0, 2, 0.375},  {DivisorMode::kKeepBoth, {5, 7, 3}, 1, 2, 0.5},
      {DivisorMode::kKeepSide1, {3, 3, 1}, 1, 0, 0.125},  {DivisorMode::kKeepAll, {5, 7, 3}, 1, 2, 0.5},
      {DivisorMode::kKeepAllQuiet, {5, 7, 3}, 1, 2, 0.5},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.mode));
    MeshBuilder b;
    DvTriangle t(b);
    CrMMeshObj* mesh = b.mesh();
    CrMVertex* w0 = DvOnLine(mesh, t.c[0], t.c[1], 0.5);
    CrMVertex* w2 = DvOnLine(mesh, t.c[0], t.c[2], 0.5);
    DvDraw(b, t.f, w0, w2, 1);
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    ASSERT_EQ(CountsOf(mesh), (Counts{5, 4, 1})) << what;
    mesh->BeginEdit();

    DivideFace(*mesh, t.f, c.mode);
    ASSERT_EQ(gEngine.errorState, 0) << what;

    EXPECT_FALSE(CrIsLiveElement(t.f)) << what;
    EXPECT_EQ(CountsOf(mesh), c.after) << what;
    int ones = 0;
    int twos = 0;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      ones += FaceLabel(f) == 1;
      twos += FaceLabel(f) == 2;
      EXPECT_GT(RawNormal(f).z, 0.0) << what;  // the old face's turn
      EXPECT_EQ(f->GetShader(), b.material()) << what;
    }
    EXPECT_EQ(ones, c.ones) << what;
    EXPECT_EQ(twos, c.twos) << what;
    EXPECT_NEAR(DvTotalArea(mesh), c.area, 1e-12) << what;
    // No drawn line is left, and no vertex without lines.
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_EQ(l->Work().faceLink, nullptr) << what;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) EXPECT_GT(v->lineCount, 0) << what;
    ExpectSound(mesh, what.c_str());

    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
    closed_meshes::VerifyMesh(mesh);
  }
}

// Two lines crossing at (0.35, 0.25): a from (0.6, 0) to (0, 0.6), b from (0.2, 0) to
// (0.5, 0.5), both side code 1. Regions: at the origin (C0, b0, X, a1) labelled 1; below
// (b0, a0, X) 1 | 2 = 3; right (a0, C1, b1, X) 2; top (X, b1, C2, a1) 3.
struct DvCrossing {
  explicit DvCrossing(MeshBuilder& b) : t(b) {
    CrMMeshObj* mesh = b.mesh();
    a0 = DvOnLine(mesh, t.c[0], t.c[1], 0.6);
    a1 = DvOnLine(mesh, t.c[0], t.c[2], 0.6);
    b0 = DvOnLine(mesh, t.c[0], t.c[1], 0.2);
    b1 = DvOnLine(mesh, t.c[1], t.c[2], 0.5);
    la = DvDraw(b, t.f, a0, a1, 1);
    lb = DvDraw(b, t.f, b0, b1, 1);
  }
  DvTriangle t;
  CrMVertex *a0, *a1, *b0, *b1;
  CrMLine *la, *lb;
};

TEST_F(FaceDivisionTest, TwoCrossingLinesMakeFourRegionsAndOneVertexAtTheCrossing) {
  struct Case {
    DivisorMode mode;
    int32_t state, kind;
    int faces;
    double area;
  };
  const Case cases[] = {
      // Every region: 2 + 1 + 2 + 2 triangles.
      {DivisorMode::kKeepAllQuiet, 0, 0, 7, 0.5},
      // Labels 1 and 2 only: the regions at the origin and at C1.
      {DivisorMode::kKeepBoth, 0, 0, 4, 0.13 + 0.15},
      // A region on both sides of the lines where every region is kept: refused.
      {DivisorMode::kKeepAll, kCrStateFailed, kCrNoticeDegenerate2D, 1, 0.5},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.mode));
    MeshBuilder b;
    DvCrossing x(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();

    DivideFace(*mesh, x.t.f, c.mode);
    EXPECT_EQ(gEngine.errorState, c.state) << what;
    EXPECT_EQ(gEngine.errorKind, c.kind) << what;
    EXPECT_EQ(mesh->FaceList()->CountElements(), c.faces) << what;
    EXPECT_NEAR(DvTotalArea(mesh), c.area, 1e-12) << what;
    if (c.state != 0) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
      CrClearError();
      continue;
    }
    EXPECT_EQ(DvVerticesAt(mesh, {0.35, 0.25, 0}), 1) << what;
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
}

TEST_F(FaceDivisionTest, TwoCrossingLinesKeepTheAreasOfTheirRegions) {
  MeshBuilder b;
  DvCrossing x(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  DivideFace(*mesh, x.t.f, DivisorMode::kKeepAllQuiet);
  ASSERT_EQ(gEngine.errorState, 0);
  // The regions' areas by label, worked out from their corners: origin region
  // (0,0) (0.2,0) (0.35,0.25) (0,0.6) = 0.13; below (0.2,0) (0.6,0) (0.35,0.25) = 0.05;
  // right (0.6,0) (1,0) (0.5,0.5) (0.35,0.25) = 0.15; top the rest, 0.17.
  std::map<int, double> byLabel;
  for (CrMFace* f : LiveOf(mesh->FaceList())) byLabel[FaceLabel(f)] += DvArea(f);
  EXPECT_NEAR(byLabel[1], 0.13, 1e-12);
  EXPECT_NEAR(byLabel[2], 0.15, 1e-12);
  EXPECT_NEAR(byLabel[3], 0.22, 1e-12);
  EXPECT_EQ(byLabel.size(), 3u);
}

TEST_F(FaceDivisionTest, ALineAcrossAQuadDividesOnlyItsTwoTrianglesAndSpreadsTheLabel) {
  // Two unit quads along x; the line x = 0.5 crosses quad 0 from its bottom through its
  // diagonal to its top. Each triangle becomes a triangle and a quad: 3 + 3 faces; quad 1
  // stays. With both sides kept the right-hand region (label 2) passes its label on to
  // quad 1; with every side kept only label 1 spreads, and it meets no undivided face.
  struct Case {
    DivisorMode mode;
    int quadLabel;
  };
  const Case cases[] = {{DivisorMode::kKeepBoth, 2}, {DivisorMode::kKeepAll, 0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.mode));
    MeshBuilder b;
    MeshBuilder::Strip s = b.BorderStrip(2);
    CrMMeshObj* mesh = b.mesh();
    CrMLine* diagonals[2];
    for (int i = 0; i < 2; ++i) {
      diagonals[i] = s.bottom[i]->FindLineTo(s.top[i + 1]);
      ASSERT_TRUE(mesh->JoinQuad(diagonals[i]));
    }
    CrMFace* lower = diagonals[0]->faceAB;
    CrMFace* upper = diagonals[0]->faceBA;
    CrMVertex* bottom = DvOnLine(mesh, s.bottom[0], s.bottom[1], 0.5);
    CrMVertex* middle = DvOnLine(mesh, s.bottom[0], s.top[1], 0.5);
    CrMVertex* top = DvOnLine(mesh, s.top[0], s.top[1], 0.5);
    // Upward with side code 1: the left part (x < 0.5) is inside.
    CrMFace* withBottom = lower->SideIndex(s.bottom[0]->FindLineTo(s.bottom[1])) >= 0 ? lower : upper;
    CrMFace* withTop = withBottom == lower ? upper : lower;
    DvDraw(b, withBottom, bottom, middle, 1);
    DvDraw(b, withTop, middle, top, 1);
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const std::vector<CrMFace*> untouched = {s.faces[2], s.faces[3]};
    mesh->BeginEdit();

    DivideFace(*mesh, withBottom, c.mode);
    ASSERT_EQ(gEngine.errorState, 0) << what;
    DivideFace(*mesh, withTop, c.mode);
    ASSERT_EQ(gEngine.errorState, 0) << what;

    EXPECT_EQ(mesh->FaceList()->CountElements(), 8) << what;
    for (CrMFace* f : untouched) {
      EXPECT_TRUE(CrIsLiveElement(f)) << what;
      EXPECT_EQ(FaceLabel(f), c.quadLabel) << what;
    }
    EXPECT_NEAR(DvTotalArea(mesh), 2.0, 1e-12) << what;
    // Left of x = 0.5 every face is labelled 1, right of it 2.
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      if (f == untouched[0] || f == untouched[1]) continue;
      CrMVertex* k[3];
      f->GetVertices(k);
      const double cx = (k[0]->position.x + k[1]->position.x + k[2]->position.x) / 3.0;
      EXPECT_EQ(FaceLabel(f), cx < 0.5 ? 1 : 2) << what << " " << cx;
    }
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(FaceDivisionTest, AClosedLineRoundAFanKeepsTheInnerOrOuterSide) {
  // A fan of 6 triangles round the origin; a closed line through the middles of the
  // spokes crosses each triangle once, running counter-clockwise with side code 1, so
  // the inner triangles are labelled 1 and the outer quads 2.
  struct Case {
    DivisorMode mode;
    int faces;
    int label;  // of every face left, 0 for both
  };
  const Case cases[] = {
      {DivisorMode::kKeepSide2, 12, 2}, {DivisorMode::kKeepSide1, 6, 1}, {DivisorMode::kKeepAll, 18, 0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.mode));
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(6);
    CrMMeshObj* mesh = b.mesh();
    std::vector<CrMVertex*> on;
    for (CrMVertex* rim : fan.rim) on.push_back(DvOnLine(mesh, fan.centre, rim, 0.5));
    const double fanArea = DvTotalArea(mesh);
    for (CrMFace* f : fan.faces) {
      int first = -1;
      for (int i = 0; i < 6; ++i)
        if (f->SideIndex(fan.centre->FindLineTo(fan.rim[i])) >= 0 &&
            f->SideIndex(fan.centre->FindLineTo(fan.rim[(i + 1) % 6])) >= 0)
          first = i;
      ASSERT_GE(first, 0);
      DvDraw(b, f, on[first], on[(first + 1) % 6], 1);
    }
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();

    for (CrMFace* f : fan.faces) {
      DivideFace(*mesh, f, c.mode);
      ASSERT_EQ(gEngine.errorState, 0) << what;
    }

    EXPECT_EQ(mesh->FaceList()->CountElements(), c.faces) << what;
    const double inner = fanArea / 4.0;  // the spokes halved
    const double expected = c.label == 1 ? inner : c.label == 2 ? fanArea - inner : fanArea;
    EXPECT_NEAR(DvTotalArea(mesh), expected, 1e-12) << what;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      if (c.label) {
        EXPECT_EQ(FaceLabel(f), c.label) << what;
      }
    }
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
}

TEST_F(FaceDivisionTexturedTest, NewCornersTakeInterpolatedTextureCoordinates) {
  // A triangle leaning out of z = 0, with its own coordinates per corner; the drawn line
  // runs from the middle of C0-C1 through the point at s = t = 1/4 to the middle of C0-C2.
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* c[3] = {b.Vertex(1, 0, 1), b.Vertex(3, 0, 2), b.Vertex(1, 2, 1)};
  CrMFace* f = b.Face(c[0], c[1], c[2]);
  f->SetShader(textured);
  CrMVertex* k[3];
  f->GetVertices(k);
  const std::map<const CrMVertex*, std::pair<double, double>> cornerUV = {
      {c[0], {0.1, 0.2}}, {c[1], {0.9, 0.2}}, {c[2], {0.1, 0.8}}};
  double uv[6];
  for (int i = 0; i < 3; ++i) {
    uv[2 * i] = cornerUV.at(k[i]).first;
    uv[2 * i + 1] = cornerUV.at(k[i]).second;
  }
  f->SetTexCoords(uv);
  CrMVertex* w0 = DvOnLine(mesh, c[0], c[1], 0.5);
  CrMVertex* w2 = DvOnLine(mesh, c[0], c[2], 0.5);
  CrMVertex* p = DvInside(mesh, f, {1.5, 0.5, 1.25});  // C0 + (C1 - C0) / 4 + (C2 - C0) / 4
  DvDraw(b, f, w0, p, 1);
  DvDraw(b, f, p, w2, 1);
  mesh->EndEdit(false);
  mesh->BeginEdit();

  DivideFace(*mesh, f, DivisorMode::kKeepAll);
  ASSERT_EQ(gEngine.errorState, 0);

  // By hand: (1 - s - t) uv0 + s uv1 + t uv2 at each place.
  struct Place {
    CrVec3 p;
    double u, v;
  };
  const Place places[] = {{{1, 0, 1}, 0.1, 0.2},   {{3, 0, 2}, 0.9, 0.2}, {{1, 2, 1}, 0.1, 0.8},
                          {{2, 0, 1.5}, 0.5, 0.2}, {{1, 1, 1}, 0.1, 0.5}, {{1.5, 0.5, 1.25}, 0.3, 0.35}};
  int corners = 0;
  for (CrMFace* g : LiveOf(mesh->FaceList())) {
    ASSERT_NE(g->texCoords, nullptr);
    EXPECT_EQ(g->GetShader(), textured);
    CrMVertex* gk[3];
    g->GetVertices(gk);
    for (int i = 0; i < 3; ++i) {
      bool found = false;
      for (const Place& pl : places) {
        const CrVec3 d = CrVecSub(gk[i]->position, pl.p);
        if (CrVecLength2(&d) > 1e-18) continue;
        EXPECT_NEAR(g->texCoords->uv[2 * i], pl.u, 1e-12);
        EXPECT_NEAR(g->texCoords->uv[2 * i + 1], pl.v, 1e-12);
        found = true;
      }
      EXPECT_TRUE(found);
      ++corners;
    }
  }
  EXPECT_EQ(corners, 3 * mesh->FaceList()->CountElements());
  ExpectSound(mesh, "textured");
}

TEST_F(FaceDivisionTest, ALineEndingInsideTheFaceIsRefusedUnlessItsRegionMayBeKept) {
  // A line from the middle of C0-C1 to (0.25, 0.25) leaves one region with both labels.
  struct Case {
    DivisorMode mode;
    int32_t state, kind;
  };
  const Case cases[] = {{DivisorMode::kKeepSide2, kCrStateFailed, kCrNoticeDegenerate2D},
                        {DivisorMode::kKeepAll, kCrStateFailed, kCrNoticeDegenerate2D},
                        {DivisorMode::kKeepAllQuiet, 0, 0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.mode));
    MeshBuilder b;
    DvTriangle t(b);
    CrMMeshObj* mesh = b.mesh();
    CrMVertex* w = DvOnLine(mesh, t.c[0], t.c[1], 0.5);
    CrMVertex* p = DvInside(mesh, t.f, {0.25, 0.25, 0});
    DvDraw(b, t.f, w, p, 2);
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    DivideFace(*mesh, t.f, c.mode);
    EXPECT_EQ(gEngine.errorState, c.state) << what;
    EXPECT_EQ(gEngine.errorKind, c.kind) << what;
    if (c.state != 0) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
      CrClearError();
      continue;
    }
    // The point is a corner of the new faces, each with area, the whole face covered.
    EXPECT_EQ(DvVerticesAt(mesh, {0.25, 0.25, 0}), 1);
    for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(DvArea(f), 1e-6);
    EXPECT_NEAR(DvTotalArea(mesh), 0.5, 1e-12);
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
}

TEST_F(FaceDivisionTest, ALoopInsideTheFaceIsJoinedToTheSidesAndCutOut) {
  // A square loop inside the triangle touching nothing; with side code 1 running
  // counter-clockwise its inside is labelled 1. Keeping side 2 leaves the face with a
  // square hole: area 0.5 - 0.01.
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  const CrVec3 corners[4] = {{0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.2, 0.2, 0}, {0.1, 0.2, 0}};
  CrMVertex* q[4];
  for (int i = 0; i < 4; ++i) q[i] = DvInside(mesh, t.f, corners[i]);
  for (int i = 0; i < 4; ++i) DvDraw(b, t.f, q[i], q[(i + 1) % 4], 1);
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();

  DivideFace(*mesh, t.f, DivisorMode::kKeepSide2);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_NEAR(DvTotalArea(mesh), 0.49, 1e-12);
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    EXPECT_EQ(FaceLabel(f), 2);
    EXPECT_GT(RawNormal(f).z, 0.0);
  }
  // 3 corners and 4 loop vertices, each once.
  EXPECT_EQ(mesh->VertexList()->CountElements(), 7);
  ExpectSound(mesh, "loop");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FaceDivisionTest, BadDrawnLinesAreDeclinedAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(MeshBuilder&, DvTriangle&)> draw;
    DivisorMode mode;
  };
  auto side = [](MeshBuilder& b, DvTriangle& t, int k, double along) {
    return DvOnLine(b.mesh(), t.c[k], t.c[(k + 1) % 3], along);
  };
  const Case cases[] = {
      {"no drawn line", [](MeshBuilder&, DvTriangle&) {}, DivisorMode::kKeepAll},
      {"vertex outside the face",
       [&](MeshBuilder& b, DvTriangle& t) {
         DvDraw(b, t.f, side(b, t, 0, 0.5), DvInside(b.mesh(), t.f, {0.8, 0.8, 0}), 1);
       },
       DivisorMode::kKeepAllQuiet},
      {"line along a side",
       [&](MeshBuilder& b, DvTriangle& t) { DvDraw(b, t.f, side(b, t, 0, 0.25), side(b, t, 0, 0.75), 1); },
       DivisorMode::kKeepAllQuiet},
      {"vertex on a corner",
       [&](MeshBuilder& b, DvTriangle& t) { DvDraw(b, t.f, side(b, t, 0, 0.0), side(b, t, 1, 0.5), 1); },
       DivisorMode::kKeepAllQuiet},
      {"coincident vertices",
       [&](MeshBuilder& b, DvTriangle& t) {
         CrMVertex* p = DvInside(b.mesh(), t.f, {0.25, 0.25, 0});
         CrMVertex* q = DvInside(b.mesh(), t.f, {0.25, 0.25, 0});
         DvDraw(b, t.f, side(b, t, 0, 0.5), p, 1);
         DvDraw(b, t.f, q, side(b, t, 2, 0.5), 1);
       },
       DivisorMode::kKeepAllQuiet},
      {"line ending on another",
       [&](MeshBuilder& b, DvTriangle& t) {
         DvDraw(b, t.f, side(b, t, 0, 0.5), side(b, t, 2, 0.5), 1);
         DvDraw(b, t.f, side(b, t, 1, 0.5), DvInside(b.mesh(), t.f, {0.25, 0.25, 0}), 1);
       },
       DivisorMode::kKeepAllQuiet},
      {"too many drawn lines",
       [&](MeshBuilder& b, DvTriangle& t) {
         // 1025 short lines side by side, none touching another.
         for (int i = 0; i < 1025; ++i) {
           const double x = 0.05 + 0.4 * i / 1025.0;
           DvDraw(b, t.f, DvInside(b.mesh(), t.f, {x, 0.1, 0}), DvInside(b.mesh(), t.f, {x, 0.2, 0}), 1);
         }
       },
       DivisorMode::kKeepAllQuiet},
      {"side code out of range",
       [&](MeshBuilder& b, DvTriangle& t) { DvDraw(b, t.f, side(b, t, 0, 0.5), side(b, t, 1, 0.5), 7); },
       DivisorMode::kKeepAllQuiet},
      {"lines overlapping from one vertex",
       [&](MeshBuilder& b, DvTriangle& t) {
         CrMVertex* w = side(b, t, 0, 0.5);
         CrMVertex* p = DvInside(b.mesh(), t.f, {0.5, 0.25, 0});
         DvDraw(b, t.f, w, p, 1);
         DvDraw(b, t.f, w, DvInside(b.mesh(), t.f, {0.5, 0.125, 0}), 1);
         DvDraw(b, t.f, p, side(b, t, 2, 0.5), 1);
       },
       DivisorMode::kKeepAllQuiet},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    DvTriangle t(b);
    CrMMeshObj* mesh = b.mesh();
    c.draw(b, t);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    DivideFace(*mesh, t.f, c.mode);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    EXPECT_TRUE(CrIsLiveElement(t.f)) << c.name;
    CrClearError();
  }
}

TEST_F(FaceDivisionTest, ConflictingLabelsOnAClosedMeshFailAndChangeNothing) {
  // One face of a cube divided: the rest of the cube touches both sides of the line, so
  // passing both labels on conflicts; keeping everything quietly does not.
  struct Case {
    DivisorMode mode;
    int32_t state, kind;
  };
  const Case cases[] = {{DivisorMode::kKeepBoth, kCrStateFailed, kCrErrTopology},
                        {DivisorMode::kKeepAll, 0, 0},
                        {DivisorMode::kKeepAllQuiet, 0, 0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.mode));
    MeshBuilder b;
    closed_meshes::Cube(b);
    CrMMeshObj* mesh = b.mesh();
    CrMFace* f = mesh->FaceList()->First();
    CrMVertex* k[3];
    f->GetVertices(k);
    DvDraw(b, f, DvOnLine(mesh, k[0], k[1], 0.5), DvOnLine(mesh, k[1], k[2], 0.5), 1);
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    std::vector<int> labels;
    mesh->BeginEdit();
    DivideFace(*mesh, f, c.mode);
    EXPECT_EQ(gEngine.errorState, c.state) << what;
    EXPECT_EQ(gEngine.errorKind, c.kind) << what;
    if (c.state) {
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
      for (CrMFace* g : LiveOf(mesh->FaceList())) EXPECT_EQ(FaceLabel(g), 0) << what;
      CrClearError();
      continue;
    }
    // 11 faces kept, 3 new: the corner at k1 lies right of the line (label 2), the two
    // triangles of the rest left of it (label 1); every old face takes label 1 when it
    // spreads.
    EXPECT_EQ(mesh->FaceList()->CountElements(), 14) << what;
    int labelled = 0;
    for (CrMFace* g : LiveOf(mesh->FaceList())) labelled += FaceLabel(g) == 1;
    EXPECT_EQ(labelled, c.mode == DivisorMode::kKeepAll ? 11 + 2 : 2) << what;
    ExpectSound(mesh, what.c_str());
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
}

TEST_F(FaceDivisionTest, PropagateFaceLabelSpreadsOverConnectedFacesAndRefusesAConflict) {
  MeshBuilder b;
  MeshBuilder::Strip s = b.BorderStrip(2);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  mesh->BeginEdit();
  PropagateFaceLabel(*mesh, s.faces[0], DivisorMode::kKeepBoth, 1);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMFace* f : s.faces) EXPECT_EQ(FaceLabel(f), 1);
  const closed_meshes::Shape labelled = closed_meshes::ShapeOf(mesh);

  PropagateFaceLabel(*mesh, s.faces[3], DivisorMode::kKeepBoth, 2);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrTopology);
  for (CrMFace* f : s.faces) EXPECT_EQ(FaceLabel(f), 1);
  CrClearError();

  PropagateFaceLabel(*mesh, s.faces[3], DivisorMode::kOwnVertices, 2);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMFace* f : s.faces) EXPECT_EQ(FaceLabel(f), 3);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), labelled);

  // The labels go back with the step.
  mesh->SwapWithSavedLists(false);
  for (CrMFace* f : s.faces) EXPECT_EQ(FaceLabel(f), 0);
}

TEST_F(FaceDivisionTest, TrackingCollectsTheFacesLabelledOneAndRemovalByLabelTakesThem) {
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  DvDraw(b, t.f, DvOnLine(mesh, t.c[0], t.c[1], 0.5), DvOnLine(mesh, t.c[0], t.c[2], 0.5), 1);
  mesh->EndEdit(false);
  mesh->BeginEdit();
  EXPECT_EQ(mesh->TrackedFaces(), nullptr);
  BeginFaceTracking(*mesh);
  ASSERT_NE(mesh->TrackedFaces(), nullptr);
  EXPECT_EQ(mesh->TrackedFaces()->Count(), 0);

  DivideFace(*mesh, t.f, DivisorMode::kKeepAll);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(mesh->TrackedFaces()->Count(), 1);
  CrMFace* corner = mesh->TrackedFaces()->GetAt(0);
  EXPECT_EQ(FaceLabel(corner), 1);
  EXPECT_NEAR(DvArea(corner), 0.125, 1e-12);

  // The corner triangle goes with its two sides on the old face's border and its corner
  // there; the side it shares with the rest stays.
  const Counts counts = CountsOf(mesh);
  RemoveFacesWithLabel(*mesh, 1);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(CrIsLiveElement(corner));
  EXPECT_EQ(CountsOf(mesh), (Counts{counts.vertices - 1, counts.lines - 2, 2}));
  closed_meshes::VerifyMesh(mesh);

  EndFaceTracking(*mesh);
  EXPECT_EQ(mesh->TrackedFaces(), nullptr);
}

TEST_F(FaceDivisionTest, RemovalByLabelTakesACapWithItsSpokesAndPoleAndUndoesExactly) {
  MeshBuilder b;
  closed_meshes::Sphere(b, 6, 4);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
  ASSERT_EQ(CountsOf(mesh), (Counts{20, 54, 36}));
  CrMVertex* north = nullptr;
  for (CrMVertex* v : LiveOf(mesh->VertexList()))
    if (v->position.z == 1.0) north = v;
  ASSERT_NE(north, nullptr);
  mesh->BeginEdit();
  // The six faces round the north pole.
  int cap = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    if (c[0] != north && c[1] != north && c[2] != north) continue;
    f->workValue16 = 1;
    ++cap;
  }
  ASSERT_EQ(cap, 6);
  RemoveFacesWithLabel(*mesh, 1);
  ASSERT_EQ(gEngine.errorState, 0);
  // The six spokes go with the pole; the ring round it stays as the hole's border.
  EXPECT_EQ(CountsOf(mesh), (Counts{19, 48, 30}));
  EXPECT_FALSE(CrIsLiveElement(north));
  closed_meshes::VerifyMesh(mesh);
  const closed_meshes::Shape after = closed_meshes::ShapeOf(mesh);
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), first);
  closed_meshes::VerifyMesh(mesh);
  mesh->SwapWithSavedLists(true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), after);
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(FaceDivisionTest, CleanUpTrackedFacesRemovesTheSliversADivisionLeft) {
  // A line from 1e-6 along C0-C1 to the middle of C0-C2: the corner region is a sliver
  // with a side 1e-6 long, below the mesh's degenerate limit of 3e-5.
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  DvDraw(b, t.f, DvOnLine(mesh, t.c[0], t.c[1], 1e-6), DvOnLine(mesh, t.c[0], t.c[2], 0.5), 1);
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  BeginFaceTracking(*mesh);
  DivideFace(*mesh, t.f, DivisorMode::kKeepAllQuiet);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(mesh->TrackedFaces()->Count(), 3);
  auto shortest = [&] {
    double least = 1e300;
    for (CrMLine* l : LiveOf(mesh->LineList())) {
      const CrVec3 d = CrVecSub(l->endA->position, l->endB->position);
      least = std::min(least, std::sqrt(CrVecLength2(&d)));
    }
    return least;
  };
  EXPECT_NEAR(shortest(), 1e-6, 1e-12);

  CleanUpTrackedFaces(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_GT(shortest(), 3e-5);
  for (CrMFace* f : LiveOf(mesh->FaceList())) EXPECT_GT(DvArea(f), 1e-4);
  EXPECT_NEAR(DvTotalArea(mesh), 0.5, 1e-5);
  // The tracked list holds exactly the live faces it tracked.
  for (CrMFace* f : *mesh->TrackedFaces()) EXPECT_TRUE(CrIsLiveElement(f));
  EXPECT_EQ(mesh->TrackedFaces()->Count(), mesh->FaceList()->CountElements());
  ExpectSound(mesh, "cleaned");
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FaceDivisionTest, CleanUpTrackedFacesWithoutTrackedFacesChangesNothing) {
  MeshBuilder b;
  closed_meshes::Cube(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  CleanUpTrackedFaces(*mesh);  // not tracking
  EXPECT_EQ(gEngine.errorState, 0);
  BeginFaceTracking(*mesh);
  CleanUpTrackedFaces(*mesh);  // tracking, nothing tracked
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FaceDivisionTest, PrepareDivisionClearsTheDivisionFlagsAndTracking) {
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  BeginFaceTracking(*mesh);
  std::vector<CrMLine*> lines = LiveOf(mesh->LineList());
  SetDrawnLineFlag(lines[0]);
  lines[1]->BackUp();
  lines[1]->flags |= kDivisionLineFlag | kDrawnLineFlag;
  CrMPtrArray<CrMLine> flagged;
  CollectFlag8Lines(*mesh, &flagged);
  ASSERT_EQ(flagged.Count(), 1);
  EXPECT_EQ(flagged[0], lines[1]);

  PrepareDivision(*mesh);
  EXPECT_EQ(mesh->TrackedFaces(), nullptr);
  for (CrMLine* l : lines) EXPECT_EQ(l->flags & (kDrawnLineFlag | kDivisionLineFlag), 0u);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FaceDivisionTest, DrawnLineDataAccessorsCheckWhatTheyAreGiven) {
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* w = DvOnLine(mesh, t.c[0], t.c[1], 0.5);
  CrMVertex* p = DvInside(mesh, t.f, {0.2, 0.2, 0});
  CrMLine* line = b.Line(w, p);
  mesh->EndEdit(false);
  mesh->BeginEdit();

  SetDrawnLineSide(line, 2);
  EXPECT_EQ(DrawnLineSide(line), 2);
  EXPECT_EQ(line->SideCodeAt(line->endB), 1);
  SetDrawnLineSide(line, 3);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(DrawnLineSide(line), 2);
  CrClearError();

  MarkSideVertex(w);
  EXPECT_TRUE(IsSideVertex(w));
  ClearSideVertex(w);
  EXPECT_FALSE(IsSideVertex(w));

  // A side of the face has faces: it cannot be drawn on it.
  AttachDrawnLine(*mesh, t.f, t.c[0]->FindLineTo(t.c[1]));
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  AttachDrawnLine(*mesh, t.f, line);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(line->GetLinkFace(), t.f);
  AttachDrawnLine(*mesh, t.f, line);  // tied already
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  // The region left of the line from w to p runs round it to its other side: 2 | 1.
  EXPECT_EQ(CheckRegionLabels(*mesh, t.f), 3);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDegenerate2D);
}

TEST_F(FaceDivisionTest, DrawnLineRegionsNumberBothSidesOfEachLine) {
  // The crossing lines: a's first piece, from (0.6, 0) to the crossing, has the region
  // below the crossing (b0, a0, X) on its left and the region at C1 on its right; b's
  // first piece, from (0.2, 0), has the region at the origin on its left and the region
  // below on its right.
  MeshBuilder b;
  DvCrossing x(b);
  CrMMeshObj* mesh = b.mesh();
  int32_t aLeft = -1, aRight = -1, bLeft = -1, bRight = -1;
  ASSERT_TRUE(DrawnLineRegions(*mesh, x.t.f, x.la, &aLeft, &aRight));
  ASSERT_TRUE(DrawnLineRegions(*mesh, x.t.f, x.lb, &bLeft, &bRight));
  EXPECT_EQ(aLeft, bRight);  // the region below the crossing
  const std::set<int32_t> regions = {aLeft, aRight, bLeft};
  EXPECT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions.count(0), 0u);
  for (int32_t r : regions) EXPECT_LE(r, 4);

  // A line of another face is none of this face's.
  MeshBuilder other;
  DvTriangle t(other);
  CrMLine* foreign = other.Line(other.Vertex(5, 5, 0), other.Vertex(6, 5, 0));
  DvDraw(other, t.f, DvOnLine(other.mesh(), t.c[0], t.c[1], 0.5), DvOnLine(other.mesh(), t.c[0], t.c[2], 0.5), 1);
  EXPECT_FALSE(DrawnLineRegions(*other.mesh(), t.f, foreign, &aLeft, &aRight));
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
}

TEST_F(FaceDivisionTest, CopiesTakeTheirOriginalsAttributesAgain) {
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* w = DvOnLine(mesh, t.c[0], t.c[1], 0.5);
  DvDraw(b, t.f, w, DvOnLine(mesh, t.c[0], t.c[2], 0.5), 1);
  ASSERT_TRUE(MakeCornerCopies(*mesh, t.f));
  CrMGroup* group = mesh->NewGroup();
  t.c[1]->flags |= CrMVertex::kSharp;
  w->group = group;
  CopyVertexAttributesToCopies(*mesh, t.f);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(t.c[1]->Work().scratchLink->flags & CrMVertex::kSharp);
  EXPECT_FALSE(t.c[0]->Work().scratchLink->flags & CrMVertex::kSharp);
  EXPECT_EQ(w->Work().scratchLink->group, group);
}

TEST_F(FaceDivisionTest, CheckRegionLabelsAnswersTheLabelLeftOfTheFirstLine) {
  struct Case {
    int32_t side;
    int32_t label;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {0, 0}};
  for (const Case& c : cases) {
    MeshBuilder b;
    DvTriangle t(b);
    CrMMeshObj* mesh = b.mesh();
    DvDraw(b, t.f, DvOnLine(mesh, t.c[0], t.c[1], 0.5), DvOnLine(mesh, t.c[0], t.c[2], 0.5), c.side);
    EXPECT_EQ(CheckRegionLabels(*mesh, t.f), c.label) << c.side;
    EXPECT_EQ(gEngine.errorState, 0) << c.side;
  }
  MeshBuilder b;
  DvTriangle t(b);
  EXPECT_EQ(CheckRegionLabels(*b.mesh(), t.f), 0);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
}

TEST_F(FaceDivisionTest, IntersectDrawnLinesSplitsBothLinesAtTheCrossing) {
  MeshBuilder b;
  DvCrossing x(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();

  EXPECT_TRUE(IntersectDrawnLines(*mesh, x.t.f, true, nullptr));
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);

  CrMPtrArray<CrMVertex> made;
  EXPECT_TRUE(IntersectDrawnLines(*mesh, x.t.f, false, &made));
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(made.Count(), 1);
  CrMVertex* at = made[0];
  ExpectVecNear(at->position, {0.35, 0.25, 0});
  EXPECT_NEAR(at->Work().planarU + at->Work().planarV, 0.6, 1e-12);  // on the line u + v = 0.6
  EXPECT_EQ(at->CountLines(), 4);
  int drawn = 0;
  for (CrMFaceLink* l = x.t.f->Work().linkList->First(); l; l = CrMFaceLinkList::Next(l)) {
    EXPECT_EQ(l->line->Work().faceLink, l);
    EXPECT_TRUE(l->line->HasEnd(at));
    ++drawn;
  }
  EXPECT_EQ(drawn, 4);
  EXPECT_TRUE(at->FindLineTo(x.a0) && at->FindLineTo(x.a1) && at->FindLineTo(x.b0) && at->FindLineTo(x.b1));
  closed_meshes::VerifyMesh(mesh);
  // Nothing crosses any more; the split lines still divide the face as before.
  EXPECT_FALSE(IntersectDrawnLines(*mesh, x.t.f, true, nullptr));
  DivideFace(*mesh, x.t.f, DivisorMode::kKeepAllQuiet);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->FaceList()->CountElements(), 7);
  ExpectSound(mesh, "split then divided");

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FaceDivisionTest, EarClippingCutsAConcaveRingIntoTrianglesCoveringIt) {
  // An L of six corners (area 3) and a ring going out to a point and back.
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> points;
    std::vector<int> same;  // ring index of the vertex each index repeats, or -1
    int triangles;
    double area;
  };
  const Case cases[] = {
      {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {-1, -1, -1, -1, -1, -1}, 4, 3.0},
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {-1, -1, -1, -1}, 2, 1.0},
      {"spike", {{0, 0}, {1, 0}, {0.5, 0.5}, {1, 0}, {1, 1}, {0, 1}}, {-1, -1, -1, 1, -1, -1}, 4, 1.0},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> ring;
    for (size_t i = 0; i < c.points.size(); ++i) {
      if (c.same[i] >= 0) {
        ring.push_back(ring[c.same[i]]);
        continue;
      }
      CrMVertex* v = b.Vertex(c.points[i][0], c.points[i][1], 0);
      v->EditWork().planarU = c.points[i][0];
      v->EditWork().planarV = c.points[i][1];
      ring.push_back(v);
    }
    std::vector<std::array<int32_t, 3>> triangles;
    ASSERT_TRUE(EarClipRing(ring, &triangles)) << c.name;
    EXPECT_EQ(static_cast<int>(triangles.size()), c.triangles) << c.name;
    double area = 0.0;
    for (const auto& t : triangles) {
      const CrMVertex* p[3] = {ring[t[0]], ring[t[1]], ring[t[2]]};
      const double a2 = (p[1]->Work().planarU - p[0]->Work().planarU) * (p[2]->Work().planarV - p[0]->Work().planarV) -
                        (p[1]->Work().planarV - p[0]->Work().planarV) * (p[2]->Work().planarU - p[0]->Work().planarU);
      EXPECT_GE(a2, 0.0) << c.name;
      area += 0.5 * a2;
    }
    EXPECT_NEAR(area, c.area, 1e-12) << c.name;
  }
}

TEST_F(FaceDivisionTest, ReflexCornersAndPlanarParameters) {
  MeshBuilder b;
  const double pts[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<CrMVertex*> ring;
  for (const auto& p : pts) {
    CrMVertex* v = b.Vertex(p[0], p[1], 0);
    v->EditWork().planarU = p[0];
    v->EditWork().planarV = p[1];
    ring.push_back(v);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(IsReflexCorner(i, ring), i == 3) << i;

  struct Case {
    double px, py, s, t;
  };
  const double x[3] = {1, 3, 1};
  const double y[3] = {1, 1, 5};
  const Case cases[] = {{1, 1, 0, 0}, {3, 1, 1, 0}, {1, 5, 0, 1}, {2, 3, 0.5, 0.5}, {4, 9, 1.5, 2}};
  for (const Case& c : cases) {
    double s = -1.0;
    double t = -1.0;
    EXPECT_NEAR(PlanarParamsOfPoint(x, y, c.px, c.py, &s, &t), c.s, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(t, c.t, 1e-12);
  }
}

TEST_F(FaceDivisionTest, PlanarFrameAndCornerCopiesFollowTheSides) {
  // Vertices at 1/4 of C0-C1, 1/2 of C1-C2 and 3/4 of C2-C0 (from each side's first
  // corner) take the planar places (1/4, 0), (1/2, 1/2), (0, 1/4) in the face's frame,
  // whichever way the side lines run.
  MeshBuilder b;
  DvTriangle t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* k[3];
  t.f->GetVertices(k);
  const double along[3] = {0.25, 0.5, 0.75};
  const double expected[3][2] = {{0.25, 0.0}, {0.5, 0.5}, {0.0, 0.25}};
  CrMVertex* w[3];
  for (int i = 0; i < 3; ++i) w[i] = DvOnLine(mesh, k[i], k[(i + 1) % 3], along[i]);
  k[1]->EditWork().planarU = 7.0;  // stale coordinates the frame replaces
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();

  EXPECT_EQ(SetFacePlanarFrame(*mesh, t.f, true), 3);
  ASSERT_EQ(gEngine.errorState, 0);
  const double frame[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(k[i]->Work().planarU, frame[i][0]) << i;
    EXPECT_EQ(k[i]->Work().planarV, frame[i][1]) << i;
    EXPECT_NEAR(w[i]->Work().planarU, expected[i][0], 1e-15) << i;
    EXPECT_NEAR(w[i]->Work().planarV, expected[i][1], 1e-15) << i;
  }

  ASSERT_TRUE(MakeCornerCopies(*mesh, t.f));
  EXPECT_EQ(mesh->VertexList()->CountElements(), 12);
  for (CrMVertex* v : {k[0], k[1], k[2], w[0], w[1], w[2]}) {
    CrMVertex* copy = v->Work().scratchLink;
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(v->RingContains(copy));
    ExpectVecNear(copy->position, v->position);
    EXPECT_EQ(copy->Work().planarU, v->Work().planarU);
    EXPECT_EQ(copy->Work().planarV, v->Work().planarV);
  }
  // A second call finds the copies made.
  ASSERT_TRUE(MakeCornerCopies(*mesh, t.f));
  EXPECT_EQ(mesh->VertexList()->CountElements(), 12);

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  EXPECT_EQ(k[1]->Work().planarU, 7.0);
}

TEST_F(FaceDivisionTexturedTest, TriangulateRegionMakesFacesOnTheCopiesWithTheirCoordinates) {
  // The L ring, its corners standing at their planar places in z = 0; the old face is
  // the triangle (0, 0), (4, 0), (0, 4) with u = x / 4 and v = y / 4.
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMMeshObj* mesh = b.mesh();
  const double pts[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<CrMVertex*> ring;
  for (const auto& p : pts) {
    CrMVertex* v = b.Vertex(p[0], p[1], 0);
    v->EditWork().planarU = p[0];
    v->EditWork().planarV = p[1];
    ring.push_back(v);
  }
  const CrVec3 old[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const double oldUV[6] = {0, 0, 1, 0, 0, 1};
  CrMPtrArray<CrMFace> made;
  TriangulateRegion(*mesh, ring, 2, DivisorMode::kKeepAll, textured, nullptr, old, oldUV, &made);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(made.Count(), 4);
  double area = 0.0;
  for (CrMFace* f : made) {
    EXPECT_EQ(FaceLabel(f), 2);
    EXPECT_EQ(f->GetShader(), textured);
    area += DvArea(f);
    CrMVertex* k[3];
    f->GetVertices(k);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(f->texCoords->uv[2 * i], k[i]->position.x / 4.0, 1e-15);
      EXPECT_NEAR(f->texCoords->uv[2 * i + 1], k[i]->position.y / 4.0, 1e-15);
    }
  }
  EXPECT_NEAR(area, 3.0, 1e-12);
  closed_meshes::VerifyMesh(mesh);

  // A ring turning the wrong way round has no ear to cut.
  std::vector<CrMVertex*> backwards(ring.rbegin(), ring.rend());
  TriangulateRegion(*mesh, backwards, 2, DivisorMode::kKeepAll, textured, nullptr, old, oldUV, nullptr);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrTopology);
}

// Memory running out at each allocation of a division in turn: the failure is recorded
// as no memory, and undo brings the first mesh back element for element.
TEST_F(FaceDivisionTest, RunningOutOfMemoryAnywhereInADivisionLeavesAStepThatUndoesExactly) {
  auto divide = [](MeshBuilder& b, DvCrossing& x) {
    BeginFaceTracking(*b.mesh());
    if (!CrErrorSet()) DivideFace(*b.mesh(), x.t.f, DivisorMode::kKeepAllQuiet);
  };
  int64_t total = 0;
  {
    MeshBuilder b;
    DvCrossing x(b);
    b.mesh()->EndEdit(false);
    b.mesh()->BeginEdit();
    CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
    divide(b, x);
    ASSERT_EQ(gEngine.errorState, 0);
  }
  ASSERT_GT(total, 0);
  int failures = 0;
  for (int64_t failAt = 0; failAt < total; ++failAt) {
    MeshBuilder b;
    DvCrossing x(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      divide(b, x);
    }
    if (CrErrorSet()) {
      ++failures;
      EXPECT_EQ(gEngine.errorState, kCrStateFailed) << failAt;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
    }
    CrClearError();
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << failAt;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << failAt;
    closed_meshes::VerifyMesh(mesh);
  }
  EXPECT_GT(failures, 0);
}

// A random segment across a face: two points on two different sides, or through a point
// inside; sometimes a second segment crossing the first.
void DvDrawRandom(MeshBuilder& b, CrMFace* f, std::mt19937& rng) {
  CrMMeshObj* mesh = b.mesh();
  std::uniform_real_distribution<double> along(0.15, 0.85);
  std::uniform_int_distribution<int> pick(0, 2);
  CrMVertex* k[3];
  f->GetVertices(k);
  auto onSide = [&](int s) { return DvOnLine(mesh, k[s], k[(s + 1) % 3], along(rng)); };
  const int first = pick(rng);
  const int second = (first + 1 + pick(rng) % 2) % 3;
  const int32_t code = 1 + pick(rng) % 2;
  CrMVertex* a = onSide(first);
  CrMVertex* z = onSide(second);
  if (pick(rng) == 0) {
    const double s = 0.2 + 0.2 * along(rng);
    const double t = 0.2 + 0.2 * along(rng);
    CrMVertex* p = DvInside(mesh, f, f->PointAt(s, t));
    DvDraw(b, f, a, p, code);
    DvDraw(b, f, p, z, code);
  } else {
    DvDraw(b, f, a, z, code);
  }
  if (pick(rng) == 0) DvDraw(b, f, onSide(3 - first - second), onSide(first), code);
}

TEST_F(FaceDivisionTest, RandomDivisionsKeepTheMeshSoundAndUndoToTheStart) {
  const StartMesh starts[] = {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere};
  const DivisorMode modes[] = {DivisorMode::kKeepAll, DivisorMode::kKeepAllQuiet, DivisorMode::kKeepBoth};
  for (StartMesh start : starts) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::string what = std::string(NameOf(start)) + " seed " + std::to_string(seed);
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 rng(seed);
      mesh->BeginEdit();
      BeginFaceTracking(*mesh);
      int divided = 0;
      for (int step = 0; step < 12; ++step) {
        std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
        CrMFace* f = faces[std::uniform_int_distribution<size_t>(0, faces.size() - 1)(rng)];
        if (DvArea(f) < 1e-3) continue;
        DvDrawRandom(b, f, rng);
        ASSERT_EQ(gEngine.errorState, 0) << what;
        const DivisorMode mode = modes[rng() % 3];
        const double area = DvTotalArea(mesh);
        const Counts counts = CountsOf(mesh);
        DivideFace(*mesh, f, mode);
        if (CrErrorSet()) {
          // A refusal changes nothing; the drawn lines are taken away again.
          EXPECT_EQ(CountsOf(mesh), counts) << what;
          CrClearError();
          while (CrMFaceLink* link = f->Work().linkList->First()) link->line->Remove(CrLoneVertex::kRemove);
        } else {
          ++divided;
          EXPECT_FALSE(CrIsLiveElement(f)) << what;
          if (mode != DivisorMode::kKeepBoth) {
            EXPECT_NEAR(DvTotalArea(mesh), area, 1e-9) << what;
          }
          // Now and then the tracked faces are tidied.
          if (divided % 3 == 0) {
            CleanUpTrackedFaces(*mesh);
            ASSERT_FALSE(CrFailed()) << what;
            CrClearError();
            for (CrMFace* g : *mesh->TrackedFaces()) EXPECT_TRUE(CrIsLiveElement(g)) << what;
          }
        }
        ExpectSound(mesh, what.c_str());
      }
      EXPECT_GT(divided, 0) << what;
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << what;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
      closed_meshes::VerifyMesh(mesh);
    }
  }
}

TEST_F(FaceDivisionTest, RandomRemovalsByLabelAfterDivisionsKeepTheMeshSoundAndUndoToTheStart) {
  const StartMesh starts[] = {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere};
  for (StartMesh start : starts) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      const std::string what = std::string(NameOf(start)) + " seed " + std::to_string(seed);
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 rng(seed);
      mesh->BeginEdit();
      // A few divisions first, so that the step holds made, backed-up and untouched
      // elements side by side, and some sides still carry vertices.
      for (int step = 0; step < 3; ++step) {
        std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
        CrMFace* f = faces[std::uniform_int_distribution<size_t>(0, faces.size() - 1)(rng)];
        if (DvArea(f) < 1e-3) continue;
        DvDrawRandom(b, f, rng);
        ASSERT_EQ(gEngine.errorState, 0) << what;
        DivideFace(*mesh, f, DivisorMode::kKeepAll);
        if (CrErrorSet()) {
          CrClearError();
          while (CrMFaceLink* link = f->Work().linkList->First()) link->line->Remove(CrLoneVertex::kRemove);
        }
      }
      ExpectSound(mesh, what.c_str());
      // About a third of the faces labelled 1, the others 0 or 2.
      std::vector<CrMFace*> kept;
      for (CrMFace* f : LiveOf(mesh->FaceList())) {
        const uint32_t pick = rng() % 6;
        f->workValue16 = static_cast<int16_t>(pick < 2 ? 1 : pick < 4 ? 2 : 0);
        if (f->workValue16 != 1) kept.push_back(f);
      }
      RemoveFacesWithLabel(*mesh, 1);
      ASSERT_EQ(gEngine.errorState, 0) << what;
      for (CrMFace* f : kept) EXPECT_TRUE(CrIsLiveElement(f)) << what;
      EXPECT_EQ(CountsOf(mesh).faces, static_cast<int>(kept.size())) << what;
      // No line is left without faces, and no vertex without lines.
      for (CrMLine* line : LiveOf(mesh->LineList())) EXPECT_TRUE(line->faceAB || line->faceBA) << what;
      for (CrMVertex* v : LiveOf(mesh->VertexList())) EXPECT_GT(v->lineCount, 0) << what;
      ExpectSound(mesh, what.c_str());
      const closed_meshes::Shape after = closed_meshes::ShapeOf(mesh);
      // Undo, redo and undo again, element for element.
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << what;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
      closed_meshes::VerifyMesh(mesh);
      mesh->SwapWithSavedLists(true);
      ASSERT_EQ(gEngine.errorState, 0) << what;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), after) << what;
      closed_meshes::VerifyMesh(mesh);
      mesh->SwapWithSavedLists(false);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
    }
  }
}

TEST_F(FaceDivisionTest, ScratchLabelsAreWrittenWithoutBackupsWhileTheRestOfTheDivisionStillUndoes) {
  for (FaceLabelUndo labels : {FaceLabelUndo::kBackedUp, FaceLabelUndo::kScratch}) {
    const bool scratch = labels == FaceLabelUndo::kScratch;
    MeshBuilder b;
    BuildStart(b, StartMesh::kSphere);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    CrMFace* f = LiveOf(mesh->FaceList()).front();
    CrMVertex* c[3];
    f->GetVertices(c);
    DvDraw(b, f, DvOnLine(mesh, c[0], c[1], 0.5), DvOnLine(mesh, c[0], c[2], 0.5), 1);
    DivideFace(*mesh, f, DivisorMode::kKeepAll, labels);
    ASSERT_EQ(gEngine.errorState, 0) << scratch;
    // The label spreads over the whole closed surface; a face whose only change is its
    // label is backed up only when labels are not scratch.
    int labelled = 0;
    int untouched = 0;
    for (CrMFace* g : LiveOf(mesh->FaceList())) {
      if (g->GetEditState() == CrMElement::kCreated) continue;
      ++labelled;
      EXPECT_NE(FaceLabel(g), 0) << scratch;
      untouched += g->GetEditState() == CrMElement::kUnchanged;
    }
    EXPECT_GT(labelled, 20) << scratch;
    if (scratch)
      EXPECT_GT(untouched, labelled / 2) << scratch;
    else
      EXPECT_EQ(untouched, 0) << scratch;
    ExpectSound(mesh, "divided");
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << scratch;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << scratch;
    closed_meshes::VerifyMesh(mesh);
  }
}

}  // namespace

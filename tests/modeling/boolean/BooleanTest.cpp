// The solid boolean: the face grid (every crossing pair a candidate, the grid's size, the
// candidate lists saved, struck and restored), the two-dimensional tests in face
// coordinates, one face pair's crossing drawn by hand, the nudges, and the whole operation
// over a table of primitive solids for every kind, with volumes worked out from the
// operands and materials checked on the result, then seeded random placements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/boolean/Boolean.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "engine/modeling/division/FaceDivision.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class BooleanTest : public ModelTest {};

// ---- operands ----

// Every material of the mesh gets the tag in its first colour channel, so that a face of
// the result tells which operand it came from.
void TagMaterials(CrMMeshObj* mesh, double tag) {
  for (CrMElement* e = mesh->ShaderList()->First(); e; e = e->next) static_cast<CrMShader*>(e)->diffuseColour[0] = tag;
}

CrMMeshObj* BoolBoxMesh(const CrVec3& lo, const CrVec3& hi, double tag) {
  auto* mesh = new CrMMeshObj;
  AddBox(*mesh, lo, hi, false);
  mesh->EndEdit(false);
  TagMaterials(mesh, tag);
  return mesh;
}

CrMMeshObj* BoolSphereMesh(const CrVec3& lo, const CrVec3& hi, int32_t n, double tag) {
  auto* mesh = new CrMMeshObj;
  AddSphere(*mesh, lo, hi, false, n);
  mesh->EndEdit(false);
  TagMaterials(mesh, tag);
  return mesh;
}

CrMMeshObj* BoolCylinderMesh(const CrVec3& lo, const CrVec3& hi, int32_t n, double tag) {
  auto* mesh = new CrMMeshObj;
  AddCylinder(*mesh, lo, hi, false, n);
  mesh->EndEdit(false);
  TagMaterials(mesh, tag);
  return mesh;
}

CrMatrix BoolIdentity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

// ---- checks on a result ----

// Closed across seams: every side of a face, taken between the coincident rings of its
// ends, is matched by a side running the other way.
bool BoolClosedAcrossSeams(const CrMMeshObj* mesh) {
  auto ringOf = [](CrMVertex* v) {
    const CrMVertex* least = v;
    v->ForEachInRing([&](CrMVertex* m) {
      least = std::min<const CrMVertex*>(least, m);
      return true;
    });
    return least;
  };
  std::map<std::pair<const CrMVertex*, const CrMVertex*>, int> sides;
  for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    for (int k = 0; k < 3; ++k) {
      const CrMVertex* a = ringOf(c[k]);
      const CrMVertex* b = ringOf(c[(k + 1) % 3]);
      if (a < b)
        ++sides[{a, b}];
      else
        --sides[{b, a}];
    }
  }
  for (const auto& s : sides)
    if (s.second != 0) return false;
  return true;
}

double BoolPointTriangleDistance(const CrVec3& p, const CrVec3& a, const CrVec3& b, const CrVec3& c) {
  // Nearest point by the regions of the triangle (Ericson's closest-point test).
  const CrVec3 ab = CrVecSub(b, a);
  const CrVec3 ac = CrVecSub(c, a);
  const CrVec3 ap = CrVecSub(p, a);
  const double d1 = CrVecDot(ab, ap);
  const double d2 = CrVecDot(ac, ap);
  auto dist = [&](const CrVec3& q) { return std::sqrt(CrVecDot(CrVecSub(p, q), CrVecSub(p, q))); };
  if (d1 <= 0 && d2 <= 0) return dist(a);
  const CrVec3 bp = CrVecSub(p, b);
  const double d3 = CrVecDot(ab, bp);
  const double d4 = CrVecDot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist(CrVecAdd(a, CrVecScale(ab, d1 / (d1 - d3))));
  const CrVec3 cp = CrVecSub(p, c);
  const double d5 = CrVecDot(ab, cp);
  const double d6 = CrVecDot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist(CrVecAdd(a, CrVecScale(ac, d2 / (d2 - d6))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return dist(CrVecAdd(b, CrVecScale(CrVecSub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)))));
  const double denom = 1.0 / (va + vb + vc);
  return dist(CrVecAdd(a, CrVecAdd(CrVecScale(ab, vb * denom), CrVecScale(ac, vc * denom))));
}

// The triangles of a mesh as points, for checking where result faces lie.
using BoolTriangles = std::vector<std::array<CrVec3, 3>>;
BoolTriangles BoolTrianglesOf(const CrMMeshObj* mesh) {
  BoolTriangles out;
  for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    out.push_back({c[0]->position, c[1]->position, c[2]->position});
  }
  return out;
}

double BoolDistanceToSurface(const CrVec3& p, const BoolTriangles& surface) {
  double best = 1e300;
  for (const auto& t : surface) best = std::min(best, BoolPointTriangleDistance(p, t[0], t[1], t[2]));
  return best;
}

struct BoolResultFaces {
  int fromFirst = 0;
  int fromSecond = 0;
  int misplaced = 0;
};

// Counts the faces of each operand's material and those whose middle does not lie on the
// surface of the operand their material names.
BoolResultFaces BoolCheckMaterials(const CrMMeshObj* result, const BoolTriangles& first, const BoolTriangles& second,
                                   double tolerance) {
  BoolResultFaces out;
  for (CrMFace* f : mesh_edit::LiveOf(result->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const CrVec3 mid = CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3.0);
    const bool isFirst = f->GetShader()->diffuseColour[0] < 0.5;
    (isFirst ? out.fromFirst : out.fromSecond) += 1;
    if (BoolDistanceToSurface(mid, isFirst ? first : second) > tolerance) ++out.misplaced;
  }
  return out;
}

// ---- the grid ----

struct BoolGridFixture {
  MeshBuilder a;
  MeshBuilder b;
  CrMPtrArray<CrMFace> first;
  CrMPtrArray<CrMFace> second;
  CrMBoolean boolean;

  void Attach() {
    a.mesh()->CollectFaces(&first);
    b.mesh()->CollectFaces(&second);
    boolean.workFirstMesh = a.mesh();
    boolean.workSecondMesh = b.mesh();
    boolean.workFirstFaces = &first;
    boolean.workSecondFaces = &second;
    boolean.RenumberItems();
  }
  void Move(MeshBuilder& m, const CrVec3& d) {
    for (CrMVertex* v : mesh_edit::LiveOf(m.mesh()->VertexList())) v->position = CrVecAdd(v->position, d);
  }
};

bool BoolBoxesMeet(CrMBoolean& boolean, CrMFace* f, CrMFace* g, double grow) {
  CrBox bf;
  CrBox bg;
  CrVec3 p[3];
  boolean.FaceCorners(f, &bf, p);
  boolean.FaceCorners(g, &bg, p);
  return !(bf.max.x + grow < bg.min.x - grow || bg.max.x + grow < bf.min.x - grow ||
           bf.max.y + grow < bg.min.y - grow || bg.max.y + grow < bf.min.y - grow ||
           bf.max.z + grow < bg.min.z - grow || bg.max.z + grow < bf.min.z - grow);
}

TEST_F(BooleanTest, EveryPairOfFacesWhoseBoxesMeetIsACandidateOnceInListOrder) {
  BoolGridFixture fx;
  closed_meshes::Sphere(fx.a, 16, 8);
  closed_meshes::Sphere(fx.b, 12, 6);
  fx.Move(fx.b, {0.6, 0.35, -0.2});
  fx.Attach();
  fx.boolean.FindCandidates();
  ASSERT_FALSE(CrErrorSet());
  int crossingPairs = 0;
  for (int32_t i = 0; i < fx.first.Count(); ++i) {
    const CrMBoolean::CandidateList list = fx.boolean.CandidatesOf(i);
    for (int32_t k = 1; k < list.Count(); ++k)
      EXPECT_LT(list.GetAt(k - 1)->workValue, list.GetAt(k)->workValue) << "face " << i;
    for (CrMFace* g : fx.second) {
      if (!BoolBoxesMeet(fx.boolean, fx.first[i], g, 0.0)) continue;
      ++crossingPairs;
      EXPECT_NE(std::find(list.begin(), list.end(), g), list.end()) << "face " << i << " misses " << g->workValue;
    }
  }
  EXPECT_GT(crossingPairs, 20);
}

TEST_F(BooleanTest, BoxesThatOnlyTouchStillPairTheirTouchingFacesAndDisjointOnesPairNothing) {
  {
    BoolGridFixture fx;
    AddBox(*fx.a.mesh(), {0, 0, 0}, {1, 1, 1}, false);
    AddBox(*fx.b.mesh(), {1, 0, 0}, {2, 1, 1}, false);
    fx.Attach();
    fx.boolean.FindCandidates();
    ASSERT_FALSE(CrErrorSet());
    // The two faces of each box in the plane x = 1 meet the other box's two there.
    int touching = 0;
    for (int32_t i = 0; i < fx.first.Count(); ++i) {
      CrMVertex* c[3];
      fx.first[i]->GetVertices(c);
      if (!(c[0]->position.x == 1 && c[1]->position.x == 1 && c[2]->position.x == 1)) continue;
      for (CrMFace* g : fx.boolean.CandidatesOf(i)) {
        g->GetVertices(c);
        if (c[0]->position.x == 1 && c[1]->position.x == 1 && c[2]->position.x == 1) ++touching;
      }
    }
    EXPECT_EQ(touching, 4);
  }
  {
    BoolGridFixture fx;
    AddBox(*fx.a.mesh(), {0, 0, 0}, {1, 1, 1}, false);
    AddBox(*fx.b.mesh(), {1.5, 0, 0}, {2, 1, 1}, false);
    fx.Attach();
    fx.boolean.FindCandidates();
    ASSERT_FALSE(CrErrorSet());
    for (int32_t i = 0; i < fx.first.Count(); ++i) EXPECT_EQ(fx.boolean.CandidatesOf(i).Count(), 0);
  }
}

TEST_F(BooleanTest, GridHasAboutOneNearCubicCellPerFaceAndWidensFlatSides) {
  struct Case {
    CrVec3 size;
    int faces;
    std::array<int32_t, 3> cells;
  };
  // k = (N dx^2 / (dy dz))^(1/3), nx = trunc(k), ny = trunc(k dy / dx), nz = trunc(k dz / dx).
  const Case cases[] = {
      {{1, 1, 1}, 30, {3, 3, 3}},      // k = 3.107
      {{4, 2, 1}, 100, {9, 4, 2}},     // k = 800^(1/3) = 9.283
      {{10, 10, 0}, 60, {10, 10, 1}},  // dz raised to 0.5: k = 1200^(1/3) = 10.63, nz = trunc(0.53) -> 1
      {{2, 2, 2}, 1, {1, 1, 1}},       // k = 1
      {{0, 0, 0}, 50, {1, 1, 1}},      // a box of no size is one cell
  };
  for (const Case& c : cases) {
    CrMPtrArray<CrMFace> first;
    CrMPtrArray<CrMFace> second;
    for (int i = 0; i < c.faces; ++i) (i % 2 ? first : second).Add(nullptr);
    CrMBoolean boolean;
    boolean.workFirstFaces = &first;
    boolean.workSecondFaces = &second;
    CrBox box;
    box.min = {1, 2, 3};
    box.max = CrVecAdd(box.min, c.size);
    box.empty = 0;
    int32_t n[3] = {0, 0, 0};
    boolean.SizeGrid(box, &n[0], &n[1], &n[2]);
    EXPECT_EQ(n[0], c.cells[0]) << c.faces;
    EXPECT_EQ(n[1], c.cells[1]) << c.faces;
    EXPECT_EQ(n[2], c.cells[2]) << c.faces;
  }
}

TEST_F(BooleanTest, StruckCandidatesComeBackFromTheSavedListsAndAMissingPairFails) {
  BoolGridFixture fx;
  AddBox(*fx.a.mesh(), {0, 0, 0}, {2, 2, 2}, false);
  AddBox(*fx.b.mesh(), {1, 1, 1}, {3, 3, 3}, false);
  fx.Attach();
  fx.boolean.FindCandidates();
  fx.boolean.SaveCandidates();
  ASSERT_FALSE(CrErrorSet());
  int32_t i = 0;
  while (i < fx.first.Count() && fx.boolean.CandidatesOf(i).Count() == 0) ++i;
  ASSERT_LT(i, fx.first.Count());
  CrMFace* a = fx.first[i];
  CrMFace* b = fx.boolean.CandidatesOf(i).GetAt(0);
  const int32_t count = fx.boolean.CandidatesOf(i).Count();
  fx.boolean.ClearCandidate(a, b);
  EXPECT_FALSE(CrErrorSet());
  EXPECT_EQ(fx.boolean.CandidatesOf(i).GetAt(0), nullptr);
  EXPECT_EQ(fx.boolean.CandidatesOf(i).Count(), count);
  fx.boolean.RestoreCandidates();
  EXPECT_EQ(fx.boolean.CandidatesOf(i).GetAt(0), b);
  // Struck twice: the second time the pair is no longer there.
  fx.boolean.ClearCandidate(a, b);
  fx.boolean.ClearCandidate(a, b);
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrBoolean);
}

// ---- the two-dimensional tests ----

TEST_F(BooleanTest, PointSidesInFaceCoordinates) {
  struct Case {
    double s, t;
    int32_t side, edge;
  };
  const Case cases[] = {
      {0.25, 0.25, 1, -1}, {-0.1, 0.5, -1, -1}, {0.6, 0.6, -1, -1}, {0.5, -0.2, -1, -1},
      {0.0, 0.5, 0, 0},    {0.5, 0.5, 0, 1},    {0.5, 0.0, 0, 2},   {0.0, 0.0, 0, 0},
  };
  CrMBoolean boolean;
  for (const Case& c : cases) {
    int32_t side = 9;
    int32_t edge = 9;
    boolean.PointSide2D(c.s, c.t, 1.0, 1.0, &side, &edge);
    EXPECT_EQ(side, c.side) << c.s << ", " << c.t;
    if (c.side == 0) {
      EXPECT_EQ(edge, c.edge) << c.s << ", " << c.t;
    }
  }
}

TEST_F(BooleanTest, SegmentLeavesTheFaceThroughTheFirstBorderItMeets) {
  struct Case {
    double out[2];
    bool ok;
    double exit[2];
    int32_t edge;  // 0: t = 0, 1: s + t = 1, 2: s = 0
  };
  const double in[2] = {0.25, 0.25};
  const Case cases[] = {
      {{-0.25, 0.25}, true, {0.0, 0.25}, 2}, {{0.25, -0.75}, true, {0.25, 0.0}, 0}, {{1.0, 1.0}, true, {0.5, 0.5}, 1},
      {{-1.0, -0.25}, true, {0.0, 0.15}, 2}, {{0.25, 0.25}, false, {0, 0}, -1},
  };
  CrMBoolean boolean;
  for (const Case& c : cases) {
    double exit[2] = {9, 9};
    int32_t edge = 9;
    EXPECT_EQ(boolean.SegmentParams(in, c.out, exit, &edge), c.ok) << c.out[0] << ", " << c.out[1];
    if (!c.ok) continue;
    EXPECT_NEAR(exit[0], c.exit[0], 1e-12);
    EXPECT_NEAR(exit[1], c.exit[1], 1e-12);
    EXPECT_EQ(edge, c.edge);
  }
}

TEST_F(BooleanTest, TrianglesOverlapInFaceCoordinates) {
  struct Case {
    double q[3][2];
    int32_t result;
  };
  const Case cases[] = {
      {{{2, 2}, {3, 2}, {2, 3}}, -1},                 // apart
      {{{0.2, 0.2}, {3, 2}, {2, 3}}, 1},              // a corner inside
      {{{-1, -1}, {3, -1}, {-1, 3}}, 1},              // around the face
      {{{-0.2, 0.5}, {0.5, -0.2}, {-0.2, -0.2}}, 1},  // an edge across s = 0 at t = 0.3
      {{{1, 1}, {-1, 3}, {3, -1}}, -1},               // beyond the far side
  };
  CrMBoolean boolean;
  for (const Case& c : cases) {
    int32_t result = 0;
    boolean.PointInTriangle2D(c.q, 1.0, 1.0, &result);
    EXPECT_EQ(result, c.result) << c.q[0][0] << ", " << c.q[0][1];
  }
}

// ---- one pair ----

// P lies in z = 0 from (0, 0, 0) to (4, 0, 0) and (0, 4, 0); Q stands in x = 1 with its
// corners a (1, 0.5, -1), b (1, 2.5, -1) and c (1, 1.5, 2). Q's sides c-a and c-b cross
// z = 0 a third of the way up from a and b, at (1, 5/6, 0) and (1, 13/6, 0), both inside P.
struct BoolCrossingPair {
  MeshBuilder pm;
  MeshBuilder qm;
  CrMFace* p = nullptr;
  CrMFace* q = nullptr;
  CrMVertex* qc[3] = {};
  CrMPtrArray<CrMFace> first;
  CrMPtrArray<CrMFace> second;
  CrMBoolean boolean;

  explicit BoolCrossingPair(double cz) {
    p = pm.Face(pm.Vertex(0, 0, 0), pm.Vertex(4, 0, 0), pm.Vertex(0, 4, 0));
    qc[0] = qm.Vertex(1, 0.5, -1);
    qc[1] = qm.Vertex(1, 2.5, -1);
    qc[2] = qm.Vertex(1, 1.5, cz);
    q = qm.Face(qc[0], qc[1], qc[2]);
    pm.mesh()->EndEdit(false);
    qm.mesh()->EndEdit(false);
    pm.mesh()->BeginEdit();
    qm.mesh()->BeginEdit();
    first.Add(p);
    second.Add(q);
    boolean.workFirstMesh = pm.mesh();
    boolean.workSecondMesh = qm.mesh();
    boolean.workFirstFaces = &first;
    boolean.workSecondFaces = &second;
    boolean.classifySecond = 1;
    boolean.RenumberItems();
    boolean.FindCandidates();
  }
};

std::vector<CrMLine*> BoolDrawnLines(CrMFace* face) {
  std::vector<CrMLine*> out;
  if (!face->Work().linkList) return out;
  for (CrMFaceLink* l = face->Work().linkList->First(); l; l = CrMFaceLinkList::Next(l)) out.push_back(l->line);
  return out;
}

TEST_F(BooleanTest, TwoCrossingTrianglesGetPartnerLinesWithOppositeSidesWhereTheyCross) {
  BoolCrossingPair pair(2.0);
  ASSERT_FALSE(CrErrorSet());
  pair.boolean.IntersectPair(pair.p, pair.q);
  ASSERT_FALSE(CrErrorSet()) << gEngineError.errorKind;
  const std::vector<CrMLine*> onP = BoolDrawnLines(pair.p);
  const std::vector<CrMLine*> onQ = BoolDrawnLines(pair.q);
  ASSERT_EQ(onP.size(), 1u);
  ASSERT_EQ(onQ.size(), 1u);
  EXPECT_EQ(pair.boolean.PartnerOf(onP[0]), onQ[0]);
  EXPECT_EQ(pair.boolean.PartnerOf(onQ[0]), onP[0]);
  // P's line: two vertices inside P at face coordinates (x / 4, y / 4).
  CrMLine* lp = onP[0];
  std::array<CrMVertex*, 2> ends = {lp->endA, lp->endB};
  if (ends[0]->position.y > ends[1]->position.y) std::swap(ends[0], ends[1]);
  EXPECT_NEAR(ends[0]->position.x, 1.0, 1e-12);
  EXPECT_NEAR(ends[0]->position.y, 5.0 / 6.0, 1e-12);
  EXPECT_NEAR(ends[0]->position.z, 0.0, 1e-12);
  EXPECT_NEAR(ends[1]->position.y, 13.0 / 6.0, 1e-12);
  EXPECT_NEAR(ends[0]->Work().planarU, 0.25, 1e-12);
  EXPECT_NEAR(ends[0]->Work().planarV, 5.0 / 24.0, 1e-12);
  EXPECT_NEAR(ends[1]->Work().planarV, 13.0 / 24.0, 1e-12);
  EXPECT_EQ(ends[0]->Work().lineOn, nullptr);
  // Q's line: its ends lie on Q's sides c-a and c-b, a third of the way from a and b.
  CrMLine* lq = onQ[0];
  for (CrMVertex* v : {lq->endA, lq->endB}) {
    ASSERT_NE(v->Work().lineOn, nullptr);
    const bool nearA = v->position.y < 1.5;
    CrMLine* side = pair.qc[2]->FindLineTo(nearA ? pair.qc[0] : pair.qc[1]);
    EXPECT_EQ(v->Work().lineOn, side);
    const double fromC = side->endA == pair.qc[2] ? 2.0 / 3.0 : 1.0 / 3.0;
    EXPECT_NEAR(v->Work().lineT, fromC, 1e-12);
  }
  // The part of P on the -x side of Q lies behind Q (Q's normal is +x): inside. Seen from
  // P's line's end A, that side is its left when the line runs toward +y.
  const bool runsUp = lp->endB->position.y > lp->endA->position.y;
  EXPECT_EQ(lp->GetSideCode(), runsUp ? 1 : 2);
  EXPECT_EQ(lq->GetSideCode() + lp->GetSideCode(), 3);
  EXPECT_TRUE(lp->flags & CrMLine::kSharp);
  EXPECT_EQ(pair.boolean.NewVertices()->Count(), 4);
  // The pair is struck from the candidates.
  EXPECT_EQ(pair.boolean.CandidatesOf(0).GetAt(0), nullptr);
}

TEST_F(BooleanTest, TheReverseModeExchangesTheSideMarksOfACrossing) {
  for (int reverse = 0; reverse < 2; ++reverse) {
    BoolCrossingPair pair(2.0);
    pair.boolean.reverseSide = static_cast<uint8_t>(reverse);
    pair.boolean.IntersectPair(pair.p, pair.q);
    ASSERT_FALSE(CrErrorSet());
    CrMLine* lp = BoolDrawnLines(pair.p).at(0);
    const bool runsUp = lp->endB->position.y > lp->endA->position.y;
    EXPECT_EQ(lp->GetSideCode(), (runsUp != (reverse == 1)) ? 1 : 2) << reverse;
  }
}

TEST_F(BooleanTest, ParallelPlanesApartDrawNothingAndACornerOnThePlaneIsNudgedOff) {
  {
    // Q flat at z = 1, above P.
    MeshBuilder pm;
    MeshBuilder qm;
    CrMFace* p = pm.Face(pm.Vertex(0, 0, 0), pm.Vertex(4, 0, 0), pm.Vertex(0, 4, 0));
    CrMFace* q = qm.Face(qm.Vertex(0, 0, 1), qm.Vertex(4, 0, 1), qm.Vertex(0, 4, 1));
    CrMPtrArray<CrMFace> first;
    CrMPtrArray<CrMFace> second;
    first.Add(p);
    second.Add(q);
    CrMBoolean boolean;
    boolean.workFirstMesh = pm.mesh();
    boolean.workSecondMesh = qm.mesh();
    boolean.workFirstFaces = &first;
    boolean.workSecondFaces = &second;
    boolean.RenumberItems();
    boolean.FindCandidates();
    boolean.IntersectPair(p, q);
    EXPECT_FALSE(CrErrorSet());
    EXPECT_TRUE(BoolDrawnLines(p).empty());
  }
  {
    // Q's corner c exactly on P's plane: it moves 1.5 wide tolerances to the negative
    // side and the attempt is unsettled.
    BoolCrossingPair pair(0.0);
    const double wide = pair.boolean.WideTolerance();
    pair.boolean.IntersectPair(pair.p, pair.q);
    EXPECT_TRUE(CrFailed());
    EXPECT_EQ(gEngineError.errorKind, kBooleanUnsettled);
    EXPECT_DOUBLE_EQ(pair.qc[2]->position.z, -1.5 * wide);
    EXPECT_EQ(pair.qc[2]->position.x, 1.0);
    EXPECT_TRUE(BoolDrawnLines(pair.p).empty());
  }
}

// ---- the whole operation ----

constexpr int32_t kBoolKinds[] = {0, 1, 2, 7};
const char* BoolKindName(int32_t kind) {
  return kind == 0 ? "union" : kind == 1 ? "first minus second" : kind == 2 ? "intersection" : "second minus first";
}

// Runs kind on the two operands; the volume of the result (or -1 on failure, with the
// error kind in *failure), after the result's checks.
struct BoolOutcome {
  bool ok = false;
  int32_t failure = 0;
  double volume = 0.0;
  bool closed = false;
  BoolResultFaces faces;
};

BoolOutcome BoolRun(CrMMeshObj* a, CrMMeshObj* b, int32_t kind, double placeTolerance) {
  // The primitives do not all run their corners the same way round; the result follows
  // the first operand's way, whose solid lies behind its faces as given.
  const double firstSign = mesh_edit::EnclosedVolume(a) < 0 ? -1.0 : 1.0;
  const BoolTriangles ta = BoolTrianglesOf(a);
  const BoolTriangles tb = BoolTrianglesOf(b);
  const CrMatrix identity = BoolIdentity();
  CrMBoolean boolean;
  CrMMeshObj* result = boolean.Execute(a, b, &identity, &identity, kind);
  BoolOutcome out;
  if (!result) {
    out.failure = gEngineError.errorKind;
    CrClearError();
    return out;
  }
  out.ok = !CrErrorSet();
  closed_meshes::VerifyMesh(result);
  out.closed = BoolClosedAcrossSeams(result);
  out.volume = firstSign * mesh_edit::EnclosedVolume(result);
  out.faces = BoolCheckMaterials(result, ta, tb, placeTolerance);
  delete result;
  CrClearError();
  return out;
}

TEST_F(BooleanTest, BoxesOfEveryArrangementGiveTheVolumesWorkedOutFromTheirOverlap) {
  struct Case {
    const char* name;
    CrVec3 alo, ahi, blo, bhi;
    double volume[4];  // union, first minus second, intersection, second minus first
    // Faces lying in one plane become crossings a millionth of the boxes' size apart,
    // which the face division may refuse: then the boolean fails as a whole.
    bool mayFail;
  };
  const Case cases[] = {
      {"overlapping at a corner", {0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}, {15, 7, 1, 7}, false},
      {"one inside the other", {0, 0, 0}, {4, 4, 4}, {1, 1, 1}, {2, 2, 2}, {64, 63, 1, 0}, false},
      {"sharing two face planes", {0, 0, 0}, {2, 2, 2}, {1, 1, 0}, {3, 3, 2}, {14, 6, 2, 6}, true},
  };
  std::srand(12345);
  for (const Case& c : cases)
    for (int k = 0; k < 4; ++k) {
      const int32_t kind = kBoolKinds[k];
      const BoolOutcome out = BoolRun(BoolBoxMesh(c.alo, c.ahi, 0.25), BoolBoxMesh(c.blo, c.bhi, 0.75), kind, 1e-4);
      const std::string what = std::string(c.name) + ", " + BoolKindName(kind);
      if (c.mayFail && !out.ok) {
        EXPECT_EQ(out.failure, kCrErrBoolean) << what;
        continue;
      }
      ASSERT_TRUE(out.ok) << what << ": failed with " << out.failure;
      EXPECT_TRUE(out.closed) << what;
      EXPECT_NEAR(out.volume, c.volume[k], 1e-3) << what;
      EXPECT_EQ(out.faces.misplaced, 0) << what;
      if (c.volume[k] > 0 && kind == 0 && c.volume[0] < 64) {
        EXPECT_GT(out.faces.fromFirst, 0) << what;
        EXPECT_GT(out.faces.fromSecond, 0) << what;
      }
    }
}

// The area of the convex polygon clipped to |x| <= hx, |z| <= hz (Sutherland-Hodgman),
// polygon points as (x, z).
double BoolClippedArea(std::vector<std::pair<double, double>> poly, double hx, double hz) {
  auto clip = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& p = poly[i];
      const auto& q = poly[(i + 1) % poly.size()];
      if (inside(p)) out.push_back(p);
      if (inside(p) != inside(q)) out.push_back(cross(p, q));
    }
    poly = out;
  };
  auto atX = [](double x) {
    return [x](const std::pair<double, double>& p, const std::pair<double, double>& q) {
      const double u = (x - p.first) / (q.first - p.first);
      return std::make_pair(x, p.second + u * (q.second - p.second));
    };
  };
  auto atZ = [](double z) {
    return [z](const std::pair<double, double>& p, const std::pair<double, double>& q) {
      const double u = (z - p.second) / (q.second - p.second);
      return std::make_pair(p.first + u * (q.first - p.first), z);
    };
  };
  clip([&](const auto& p) { return p.first <= hx; }, atX(hx));
  clip([&](const auto& p) { return p.first >= -hx; }, atX(-hx));
  clip([&](const auto& p) { return p.second <= hz; }, atZ(hz));
  clip([&](const auto& p) { return p.second >= -hz; }, atZ(-hz));
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto& p = poly[i];
    const auto& q = poly[(i + 1) % poly.size()];
    area += p.first * q.second - q.first * p.second;
  }
  return std::fabs(area) / 2;
}

TEST_F(BooleanTest, ABarThroughACylinderGivesThePrismVolumesOfItsCrossSections) {
  // The cylinder stands on y from -2 to 2 with a 16-sided unit section; the bar runs along
  // x through it, 1 deep in y and 0.6 in z, so their intersection is the section clipped
  // to |z| <= 0.3 times the bar's depth.
  const int32_t n = 16;
  std::vector<std::pair<double, double>> section;
  for (int i = 0; i < n; ++i) {
    const double theta = i * 2 * M_PI / n + M_PI;
    section.push_back({std::sin(theta), std::cos(theta)});
  }
  const double cylinder = n / 2.0 * std::sin(2 * M_PI / n) * 4.0;
  const double bar = 4.0 * 1.0 * 0.6;
  const double inter = BoolClippedArea(section, 2.0, 0.3) * 1.0;
  const double expected[4] = {cylinder + bar - inter, bar - inter, inter, cylinder - inter};
  std::srand(777);
  for (int k = 0; k < 4; ++k) {
    const int32_t kind = kBoolKinds[k];
    const BoolOutcome out = BoolRun(BoolBoxMesh({-2, -0.5, -0.3}, {2, 0.5, 0.3}, 0.25),
                                    BoolCylinderMesh({-1, -2, -1}, {1, 2, 1}, n, 0.75), kind, 1e-4);
    ASSERT_TRUE(out.ok) << BoolKindName(kind) << ": failed with " << out.failure;
    EXPECT_TRUE(out.closed) << BoolKindName(kind);
    EXPECT_NEAR(out.volume, expected[k], 1e-3) << BoolKindName(kind);
    EXPECT_EQ(out.faces.misplaced, 0) << BoolKindName(kind);
  }
}

// The volume of the lens two balls of radius r whose centres lie d apart have in common.
double BoolLensVolume(double r, double d) { return M_PI * (4 * r + d) * (2 * r - d) * (2 * r - d) / 12.0; }

TEST_F(BooleanTest, CurvedOperandsKeepTheSumOfUnionAndIntersectionAndTheirDifferences) {
  struct Case {
    const char* name;
  };
  const Case cases[] = {{"two spheres of 32 divisions"}};
  for (const Case& c : cases) {
    auto makeA = [&]() { return BoolSphereMesh({-1, -1, -1}, {1, 1, 1}, 32, 0.25); };
    auto makeB = [&]() { return BoolSphereMesh({-0.3, -0.8, -0.9}, {1.7, 1.2, 1.1}, 32, 0.75); };
    const double va = [&] {
      std::unique_ptr<CrMMeshObj> m(makeA());
      return std::fabs(mesh_edit::EnclosedVolume(m.get()));
    }();
    const double vb = [&] {
      std::unique_ptr<CrMMeshObj> m(makeB());
      return std::fabs(mesh_edit::EnclosedVolume(m.get()));
    }();
    double volume[4] = {};
    std::srand(4242);
    for (int k = 0; k < 4; ++k) {
      const BoolOutcome out = BoolRun(makeA(), makeB(), kBoolKinds[k], 1e-4);
      ASSERT_TRUE(out.ok) << c.name << ", " << BoolKindName(kBoolKinds[k]) << ": failed with " << out.failure;
      EXPECT_TRUE(out.closed) << c.name << ", " << BoolKindName(kBoolKinds[k]);
      EXPECT_EQ(out.faces.misplaced, 0) << c.name << ", " << BoolKindName(kBoolKinds[k]);
      volume[k] = out.volume;
    }
    // The offset moves the second operand by a few millionths; the identities hold to that.
    EXPECT_NEAR(volume[0] + volume[2], va + vb, 1e-4) << c.name;
    EXPECT_NEAR(volume[1] + volume[2], va, 1e-4) << c.name;
    EXPECT_NEAR(volume[3] + volume[2], vb, 1e-4) << c.name;
    EXPECT_GT(volume[2], 0.05) << c.name;
    // The tessellated spheres' lens lies within a few per cent of the round spheres'.
    EXPECT_NEAR(volume[2], BoolLensVolume(1.0, std::sqrt(0.7 * 0.7 + 0.2 * 0.2 + 0.1 * 0.1)), 0.06);
  }
}

TEST_F(BooleanTest, KindsItDoesNotRunAreDeclinedAndTheCallerKeepsTheMeshes) {
  for (int32_t kind : {5, 8, -1}) {
    std::unique_ptr<CrMMeshObj> a(BoolBoxMesh({0, 0, 0}, {1, 1, 1}, 0.25));
    std::unique_ptr<CrMMeshObj> b(BoolBoxMesh({0.5, 0.5, 0.5}, {2, 2, 2}, 0.75));
    const closed_meshes::Shape before = closed_meshes::ShapeOf(a.get());
    const CrMatrix identity = BoolIdentity();
    CrMBoolean boolean;
    EXPECT_EQ(boolean.Execute(a.get(), b.get(), &identity, &identity, kind), nullptr);
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << kind;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << kind;
    EXPECT_EQ(closed_meshes::ShapeOf(a.get()), before) << kind;
    CrClearError();
  }
}

TEST_F(BooleanTest, DisjointOperandsUniteIntoBothAndIntersectIntoNothing) {
  std::srand(99);
  const BoolOutcome unite =
      BoolRun(BoolBoxMesh({0, 0, 0}, {1, 1, 1}, 0.25), BoolBoxMesh({3, 0, 0}, {4, 2, 1}, 0.75), 0, 1e-4);
  ASSERT_TRUE(unite.ok);
  EXPECT_NEAR(unite.volume, 3.0, 1e-4);
  EXPECT_EQ(unite.faces.fromFirst, 12);
  EXPECT_EQ(unite.faces.fromSecond, 12);
  const BoolOutcome meet =
      BoolRun(BoolBoxMesh({0, 0, 0}, {1, 1, 1}, 0.25), BoolBoxMesh({3, 0, 0}, {4, 2, 1}, 0.75), 2, 1e-4);
  ASSERT_TRUE(meet.ok);
  EXPECT_EQ(meet.faces.fromFirst + meet.faces.fromSecond, 0);
}

TEST_F(BooleanTest, TheResultsStepTakesTheOperationBackToTheMergedOperandsAndRedoesIt) {
  std::srand(5);
  CrMMeshObj* a = BoolBoxMesh({0, 0, 0}, {2, 2, 2}, 0.25);
  CrMMeshObj* b = BoolBoxMesh({1, 1, 1}, {3, 3, 3}, 0.75);
  const double sign = mesh_edit::EnclosedVolume(a) < 0 ? -1.0 : 1.0;
  const CrMatrix identity = BoolIdentity();
  CrMBoolean boolean;
  std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 0));
  ASSERT_NE(result, nullptr);
  const closed_meshes::Shape after = closed_meshes::ShapeOf(result.get());
  EXPECT_NEAR(sign * mesh_edit::EnclosedVolume(result.get()), 15.0, 1e-3);
  // Undo: the two boxes as merged, twelve faces each, whole again.
  result->SwapWithSavedLists(false);
  closed_meshes::VerifyMesh(result.get());
  EXPECT_EQ(mesh_edit::CountsOf(result.get()).faces, 24);
  EXPECT_NEAR(sign * mesh_edit::EnclosedVolume(result.get()), 16.0, 1e-9);
  EXPECT_EQ(BoolDrawnLines(mesh_edit::LiveOf(result->FaceList()).front()).size(), 0u);
  // Redo: the union element for element.
  result->SwapWithSavedLists(true);
  closed_meshes::VerifyMesh(result.get());
  EXPECT_EQ(closed_meshes::ShapeOf(result.get()), after);
}

// A mesh as its lists give it, every link written as the linked element's place in its
// list (-1 for none), so that two meshes made apart can be compared element for element.
std::vector<uint64_t> BoolListShape(const CrMMeshObj* mesh) {
  std::map<const CrMElement*, uint64_t> place;
  uint64_t n = 0;
  for (const CrMElement* e = mesh->VertexList()->First(); e; e = e->next) place[e] = n++;
  n = 0;
  for (const CrMElement* e = mesh->LineList()->First(); e; e = e->next) place[e] = n++;
  n = 0;
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next) place[e] = n++;
  auto at = [&](const CrMElement* e) { return e && place.count(e) ? place[e] : ~uint64_t{0}; };
  std::vector<uint64_t> shape;
  for (const CrMElement* e = mesh->VertexList()->First(); e; e = e->next) {
    const auto* v = static_cast<const CrMVertex*>(e);
    shape.insert(shape.end(),
                 {closed_meshes::D(v->position.x), closed_meshes::D(v->position.y), closed_meshes::D(v->position.z),
                  at(v->firstLine), uint64_t(v->lineCount), v->flags, at(v->ringNext)});
  }
  for (const CrMElement* e = mesh->LineList()->First(); e; e = e->next) {
    const auto* l = static_cast<const CrMLine*>(e);
    shape.insert(shape.end(), {at(l->endA), at(l->endB), at(l->wingBeforeA), at(l->wingAfterA), at(l->wingAfterB),
                               at(l->wingBeforeB), at(l->faceAB), at(l->faceBA), l->flags});
  }
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next)
    shape.push_back(at(static_cast<const CrMFace*>(e)->firstLine));
  return shape;
}

// The working memory a boolean keeps for the next one (the grid's and the labelling's
// arrays, the removal's records) holds what the larger operation before it wrote: a union
// after it must come out, and undo, element for element as it did the first time.
TEST_F(BooleanTest, AUnionAfterALargerOneGivesTheSameResultAndUndoesTheSameWay) {
  const CrMatrix identity = BoolIdentity();
  auto unite = [&](unsigned seed, int32_t n, const CrVec3& offset) {
    std::srand(seed);
    CrMMeshObj* a = BoolSphereMesh({-1, -1, -1}, {1, 1, 1}, n, 0.25);
    CrMMeshObj* b = BoolSphereMesh(CrVecAdd({-1, -1, -1}, offset), CrVecAdd({1, 1, 1}, offset), n, 0.75);
    CrMBoolean boolean;
    std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 0));
    EXPECT_NE(result, nullptr);
    if (!result) return std::make_pair(std::vector<uint64_t>(), std::vector<uint64_t>());
    closed_meshes::VerifyMesh(result.get());
    const std::vector<uint64_t> united = BoolListShape(result.get());
    result->SwapWithSavedLists(false);
    closed_meshes::VerifyMesh(result.get());
    return std::make_pair(united, BoolListShape(result.get()));
  };
  const auto first = unite(21, 10, {0.6, 0.3, 0.1});
  ASSERT_FALSE(first.first.empty());
  EXPECT_NE(first.first, first.second);
  unite(22, 40, {0.31, 0.17, 0.07});
  const auto again = unite(21, 10, {0.6, 0.3, 0.1});
  EXPECT_EQ(again.first, first.first);
  EXPECT_EQ(again.second, first.second);
}

TEST_F(BooleanTest, TheCutOnlyKindDrawsClosedCurvesOnTheFirstMeshAlone) {
  std::srand(6);
  CrMMeshObj* a = BoolBoxMesh({0, 0, 0}, {2, 2, 2}, 0.25);
  CrMMeshObj* b = BoolBoxMesh({1, 1, 1}, {3, 3, 3}, 0.75);
  const BoolTriangles tb = BoolTrianglesOf(b);
  const CrMatrix identity = BoolIdentity();
  CrMBoolean boolean;
  std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 4));
  ASSERT_EQ(result.get(), a);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(mesh_edit::CountsOf(a).faces, 12);
  int drawn = 0;
  for (CrMFace* f : mesh_edit::LiveOf(a->FaceList()))
    for (CrMLine* line : BoolDrawnLines(f)) {
      ++drawn;
      EXPECT_FALSE(line->flags & CrMLine::kSharp);
      // The curve runs round without an end: every vertex on it joins two of its lines.
      for (CrMVertex* v : {line->endA, line->endB}) {
        EXPECT_EQ(v->lineCount, 2);
        EXPECT_LT(BoolDistanceToSurface(v->position, tb), 1e-4);
      }
    }
  EXPECT_GE(drawn, 6);
  ASSERT_NE(boolean.CutLines(), nullptr);
  EXPECT_EQ(boolean.CutLines()->Count(), drawn);
}

TEST_F(BooleanTest, TheReversedCutKeepsTheFirstSurfaceOutsideTheSecond) {
  std::srand(8);
  CrMMeshObj* a = BoolBoxMesh({0, 0, 0}, {2, 2, 2}, 0.25);
  CrMMeshObj* b = BoolBoxMesh({1.3, 0.7, 1.1}, {3, 3, 3}, 0.75);
  const CrMatrix identity = BoolIdentity();
  CrMBoolean boolean;
  std::unique_ptr<CrMMeshObj> result(boolean.Execute(a, b, &identity, &identity, 6));
  ASSERT_EQ(result.get(), a);
  ASSERT_FALSE(CrErrorSet()) << gEngineError.errorKind;
  closed_meshes::VerifyMesh(a);
  // The part of the box's surface inside the second box is gone: 1.3 x 0.9 of the side
  // x = 2, 0.7 x 0.9 of y = 2 and 0.7 x 1.3 of z = 2.
  double area = 0;
  for (CrMFace* f : mesh_edit::LiveOf(a->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    const CrVec3 mid = CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3.0);
    EXPECT_FALSE(mid.x > 1.301 && mid.y > 0.701 && mid.z > 1.101) << mid.x << " " << mid.y << " " << mid.z;
    area += std::sqrt(CrVecDot(mesh_edit::RawNormal(f), mesh_edit::RawNormal(f))) / 2;
  }
  EXPECT_NEAR(area, 24.0 - 1.17 - 0.63 - 0.91, 1e-3);
}

TEST_F(BooleanTest, AnOpenOperandWhoseCurveRunsOffItsBorderFailsWithTheOpenCurveError) {
  // An open square sheet through the middle of a box: within one mesh the crossing curve
  // runs off the sheet's border.
  std::srand(9);
  CrMMeshObj* box = BoolBoxMesh({0, 0, 0}, {2, 2, 2}, 0.25);
  auto* sheet = new CrMMeshObj;
  AddRectangle(*sheet, {-1, 1, -1}, {1, 1, 3}, false);
  sheet->EndEdit(false);
  TagMaterials(sheet, 0.75);
  const CrMatrix identity = BoolIdentity();
  CrMBoolean boolean;
  EXPECT_EQ(boolean.Execute(box, sheet, &identity, &identity, 0), nullptr);
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kBooleanOpenCurve);
}

// ---- random placements ----

// Boxes on a half-unit lattice, so that faces often share planes, edges and corners, for
// every kind: each result either passes the checks with the volume of the boxes' overlap,
// or fails with the boolean's own failure.
TEST_F(BooleanTest, RandomBoxPlacementsSucceedWithTheRightVolumeOrFailCleanly) {
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> corner(0, 6);
  std::uniform_int_distribution<int> side(1, 4);
  std::srand(31337);
  int passed = 0;
  int failed = 0;
  const int cases = 1000;
  for (int i = 0; i < cases; ++i) {
    CrVec3 lo[2];
    CrVec3 hi[2];
    for (int m = 0; m < 2; ++m) {
      lo[m] = {corner(random) * 0.5, corner(random) * 0.5, corner(random) * 0.5};
      hi[m] = {lo[m].x + side(random) * 0.5, lo[m].y + side(random) * 0.5, lo[m].z + side(random) * 0.5};
    }
    const int32_t kind = kBoolKinds[i % 4];
    auto overlap = [&](double a0, double a1, double b0, double b1) {
      return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    const double inter = overlap(lo[0].x, hi[0].x, lo[1].x, hi[1].x) * overlap(lo[0].y, hi[0].y, lo[1].y, hi[1].y) *
                         overlap(lo[0].z, hi[0].z, lo[1].z, hi[1].z);
    auto volumeOf = [&](int m) { return (hi[m].x - lo[m].x) * (hi[m].y - lo[m].y) * (hi[m].z - lo[m].z); };
    const double expected = kind == 0   ? volumeOf(0) + volumeOf(1) - inter
                            : kind == 1 ? volumeOf(0) - inter
                            : kind == 2 ? inter
                                        : volumeOf(1) - inter;
    const BoolOutcome out = BoolRun(BoolBoxMesh(lo[0], hi[0], 0.25), BoolBoxMesh(lo[1], hi[1], 0.75), kind, 1e-4);
    if (!out.ok) {
      EXPECT_TRUE(out.failure == kCrErrBoolean || out.failure == kBooleanOpenCurve) << i << ": " << out.failure;
      ++failed;
      continue;
    }
    ++passed;
    EXPECT_TRUE(out.closed) << i;
    EXPECT_NEAR(out.volume, expected, 1e-3) << i << " " << BoolKindName(kind);
    EXPECT_EQ(out.faces.misplaced, 0) << i;
  }
  RecordProperty("passed", passed);
  RecordProperty("failedCleanly", failed);
  std::printf("random boxes: %d passed, %d failed cleanly\n", passed, failed);
  EXPECT_GT(passed, cases / 2);
}

// A set of cells a sixteenth of a unit wide inside [0, 4.5]^3, for the exact volume of a
// sequence of boxes on that lattice combined.
constexpr int kBoolCells = 72;
constexpr double kBoolCell = 1.0 / 16.0;
using BoolVoxels = std::vector<bool>;
BoolVoxels BoolBoxVoxels(const CrVec3& lo, const CrVec3& hi) {
  BoolVoxels v(kBoolCells * kBoolCells * kBoolCells);
  for (int i = 0; i < kBoolCells; ++i)
    for (int j = 0; j < kBoolCells; ++j)
      for (int k = 0; k < kBoolCells; ++k) {
        const double x = (i + 0.5) * kBoolCell, y = (j + 0.5) * kBoolCell, z = (k + 0.5) * kBoolCell;
        v[(i * kBoolCells + j) * kBoolCells + k] = x > lo.x && x < hi.x && y > lo.y && y < hi.y && z > lo.z && z < hi.z;
      }
  return v;
}

TEST_F(BooleanTest, SequencesOfBooleansOnAResultKeepItSoundWithTheVolumeOfItsCells) {
  // Each step combines the last result with a box whose planes lie off every plane the
  // result has (each step's own fraction of the half-unit lattice), so that its faces
  // cross the result's instead of lying on them.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> corner(0, 5);
  std::uniform_int_distribution<int> side(1, 3);
  std::uniform_int_distribution<int> pick(0, 2);
  const int32_t kinds[] = {0, 1, 2};
  int steps = 0;
  int ended = 0;
  for (int run = 0; run < 12; ++run) {
    std::srand(100u + static_cast<unsigned>(run));
    CrMMeshObj* mesh = BoolBoxMesh({0.5, 0.5, 0.5}, {2.5, 2.5, 2.5}, 0.25);
    const double sign = mesh_edit::EnclosedVolume(mesh) < 0 ? -1.0 : 1.0;
    BoolVoxels cells = BoolBoxVoxels({0.5, 0.5, 0.5}, {2.5, 2.5, 2.5});
    for (int step = 0; step < 5 && mesh; ++step) {
      const double fractions[] = {0.125, 0.25, 0.375, 0.0625, 0.1875};
      const double offset = fractions[step];
      const CrVec3 lo = {corner(random) * 0.5 + offset, corner(random) * 0.5 + offset, corner(random) * 0.5 + offset};
      const CrVec3 hi = {lo.x + side(random) * 0.5, lo.y + side(random) * 0.5, lo.z + side(random) * 0.5};
      const int32_t kind = kinds[pick(random)];
      const BoolVoxels box = BoolBoxVoxels(lo, hi);
      for (size_t c = 0; c < cells.size(); ++c)
        cells[c] = kind == 0 ? (cells[c] || box[c]) : kind == 1 ? (cells[c] && !box[c]) : (cells[c] && box[c]);
      const CrMatrix identity = BoolIdentity();
      CrMBoolean boolean;
      mesh = boolean.Execute(mesh, BoolBoxMesh(lo, hi, 0.75), &identity, &identity, kind);
      if (!mesh) {
        EXPECT_TRUE(gEngineError.errorKind == kCrErrBoolean || gEngineError.errorKind == kBooleanOpenCurve)
            << run << "/" << step << ": " << gEngineError.errorKind;
        CrClearError();
        ++ended;
        break;
      }
      ++steps;
      closed_meshes::VerifyMesh(mesh);
      EXPECT_TRUE(BoolClosedAcrossSeams(mesh)) << run << "/" << step;
      const double expected = std::count(cells.begin(), cells.end(), true) * kBoolCell * kBoolCell * kBoolCell;
      EXPECT_NEAR(sign * mesh_edit::EnclosedVolume(mesh), expected, 1e-3) << run << "/" << step << " kind " << kind;
    }
    delete mesh;
  }
  std::printf("sequences: %d steps, %d ended by a clean failure\n", steps, ended);
  EXPECT_GT(steps, 20);
}

// ---- nearly coincident operands ----

// The convex polygon p clipped to the convex polygon clip (both counter-clockwise in the
// plane), by Sutherland-Hodgman, and the area of a polygon.
using BoolPolygon = std::vector<std::pair<double, double>>;
BoolPolygon BoolClipConvex(BoolPolygon p, const BoolPolygon& clip) {
  for (size_t e = 0; e < clip.size() && !p.empty(); ++e) {
    const auto a = clip[e];
    const auto b = clip[(e + 1) % clip.size()];
    auto side = [&](const std::pair<double, double>& q) {
      return (b.first - a.first) * (q.second - a.second) - (b.second - a.second) * (q.first - a.first);
    };
    BoolPolygon out;
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& u = p[i];
      const auto& v = p[(i + 1) % p.size()];
      const double su = side(u);
      const double sv = side(v);
      if (su >= 0) out.push_back(u);
      if ((su >= 0) != (sv >= 0)) {
        const double k = su / (su - sv);
        out.push_back({u.first + k * (v.first - u.first), u.second + k * (v.second - u.second)});
      }
    }
    p = out;
  }
  return p;
}
double BoolPolygonArea(const BoolPolygon& p) {
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i)
    area += p[i].first * p[(i + 1) % p.size()].second - p[(i + 1) % p.size()].first * p[i].second;
  return area / 2;
}

// The shadow a closed mesh casts along the unit direction u (half the sum of its faces'
// areas weighted by |n . u|), and its whole area.
double BoolShadowArea(const CrMMeshObj* mesh, const CrVec3& u) {
  double shadow = 0;
  for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList())) shadow += std::fabs(CrVecDot(mesh_edit::RawNormal(f), u)) / 4;
  return shadow;
}
double BoolSurfaceArea(const CrMMeshObj* mesh) {
  double area = 0;
  for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList())) {
    const CrVec3 n = mesh_edit::RawNormal(f);
    area += std::sqrt(CrVecDot(n, n)) / 2;
  }
  return area;
}

// Two equal solids, the second moved a hair off the first, so that every face lies within
// a hundredth of a face of the other's, every rim near a rim: each kind the engine runs on
// two solids answers, closed, with the volume the overlap has. The overlap's volume is
// worked out exactly for the boxes and the prisms (the shared cross-section clipped in
// the plane times the shared height); for the spheres it is held between the bounds every
// convex solid keeps: moved by d, it loses at most |d| times its shadow along d, and the
// cube root of what it keeps falls no faster than a straight line with that slope. The
// engine's own offset of a few millionths moves the result by at most the shadow times
// that offset.
TEST_F(BooleanTest, NearlyCoincidentEqualSolidsAnswerEveryKindWithTheOverlapsVolume) {
  enum Shape { kBox, kPrism, kBall };
  struct Case {
    Shape shape;
    double within;
  };
  const Case cases[] = {{kBox, 0.01},  {kBox, 0.1},   {kBox, 0.6},  {kPrism, 0.01}, {kPrism, 0.1},
                        {kPrism, 0.6}, {kBall, 0.01}, {kBall, 0.1}, {kBall, 0.6}};
  const char* names[] = {"box", "12-sided prism", "sphere"};
  const CrVec3 lo = {-5, -5, -5};
  const CrVec3 hi = {5, 5, 5};
  auto make = [&](Shape shape, const CrVec3& d, double tag) {
    const CrVec3 a = CrVecAdd(lo, d);
    const CrVec3 b = CrVecAdd(hi, d);
    return shape == kBox     ? BoolBoxMesh(a, b, tag)
           : shape == kPrism ? BoolCylinderMesh(a, b, 12, tag)
                             : BoolSphereMesh(a, b, 16, tag);
  };
  for (const Case& c : cases) {
    std::mt19937 random(static_cast<unsigned>(90 + 3 * c.shape) + static_cast<unsigned>(c.within * 100));
    std::uniform_real_distribution<double> place(-c.within, c.within);
    std::unique_ptr<CrMMeshObj> model(make(c.shape, {0, 0, 0}, 0.25));
    const double volume = std::fabs(mesh_edit::EnclosedVolume(model.get()));
    // The prism's section: its ring at the lower end, counter-clockwise in (z, x).
    BoolPolygon section;
    for (CrMVertex* v : mesh_edit::LiveOf(model->VertexList()))
      if (std::fabs(v->position.y - lo.y) < 1e-12 &&
          (std::fabs(v->position.x) > 1e-9 || std::fabs(v->position.z) > 1e-9))
        section.push_back({v->position.z, v->position.x});
    std::sort(section.begin(), section.end(), [](const auto& p, const auto& q) {
      return std::atan2(p.second, p.first) < std::atan2(q.second, q.first);
    });
    // The offset and each retry (eighteen attempts at most) may move the second operand,
    // each time by at most 297 tolerances (a billionth of the box's sides summed) on
    // every axis.
    const double drift = 20 * std::sqrt(3.0) * 297 * 30.1e-9;
    const double slack = BoolSurfaceArea(model.get()) / 2 * drift + 1e-6;
    for (int i = 0; i < 8; ++i) {
      const CrVec3 d = {place(random), place(random), place(random)};
      double overlap = 0;
      double low = 0;
      double high = 0;
      if (c.shape == kBox) {
        overlap = (10 - std::fabs(d.x)) * (10 - std::fabs(d.y)) * (10 - std::fabs(d.z));
      } else if (c.shape == kPrism) {
        BoolPolygon moved = section;
        for (auto& p : moved) p = {p.first + d.z, p.second + d.x};
        overlap = BoolPolygonArea(BoolClipConvex(moved, section)) * (10 - std::fabs(d.y));
      } else {
        const double length = std::sqrt(CrVecDot(d, d));
        const double shadow = BoolShadowArea(model.get(), CrVecScale(d, 1.0 / length));
        low = volume - length * shadow;
        high = std::pow(std::cbrt(volume) - length * shadow / (3 * std::cbrt(volume) * std::cbrt(volume)), 3);
      }
      if (c.shape != kBall) low = high = overlap;
      ASSERT_GT(low, 0.5 * volume);
      const int32_t kinds[] = {0, 1, 2, 7, 4};
      for (int32_t kind : kinds) {
        const std::string what = std::string(names[c.shape]) + " within " + std::to_string(c.within) + " #" +
                                 std::to_string(i) + ", kind " + std::to_string(kind);
        std::srand(static_cast<unsigned>(7 * i + kind));
        const BoolOutcome out = BoolRun(make(c.shape, {0, 0, 0}, 0.25), make(c.shape, d, 0.75), kind, 1e-4);
        ASSERT_TRUE(out.ok) << what << ": failed with " << out.failure;
        // The cut only draws its curves on the first solid, which keeps its volume.
        double lowest = kind == 0 ? 2 * volume - high : kind == 2 ? low : volume - high;
        double highest = kind == 0 ? 2 * volume - low : kind == 2 ? high : volume - low;
        if (kind == 4) lowest = highest = volume;
        if (kind != 4) {
          EXPECT_TRUE(out.closed) << what;
        }
        EXPECT_GE(out.volume, lowest - slack) << what;
        EXPECT_LE(out.volume, highest + slack) << what;
        EXPECT_EQ(out.faces.misplaced, 0) << what;
      }
    }
  }
}

// Two spheres of 12 divisions a few thousandths apart whose pole fans keep corners within a
// tolerance of the other's planes: each nudge off one plane leaves another corner near one,
// and every one of the first six attempts ends unsettled. The union still answers, with
// the volume the two enclose together.
TEST_F(BooleanTest, NudgesThatChaseEachOtherEndInAMoveOfTheWholeSecondOperand) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> place(-0.01, 0.01);
  CrVec3 d = {0, 0, 0};
  for (int i = 0; i <= 32; ++i) d = {place(random), place(random), place(random)};
  const CrVec3 lo = {-5, -5, -5};
  const CrVec3 hi = {5, 5, 5};
  std::unique_ptr<CrMMeshObj> model(BoolSphereMesh(lo, hi, 12, 0.25));
  const double volume = std::fabs(mesh_edit::EnclosedVolume(model.get()));
  const double length = std::sqrt(CrVecDot(d, d));
  const double shadow = BoolShadowArea(model.get(), CrVecScale(d, 1.0 / length));
  const double slack = BoolSurfaceArea(model.get()) / 2 * 20 * std::sqrt(3.0) * 297 * 30.1e-9 + 1e-6;
  std::srand(4 * 7919 + 32);
  const BoolOutcome out =
      BoolRun(BoolSphereMesh(lo, hi, 12, 0.25), BoolSphereMesh(CrVecAdd(lo, d), CrVecAdd(hi, d), 12, 0.75), 0, 1e-4);
  ASSERT_TRUE(out.ok) << "failed with " << out.failure;
  EXPECT_TRUE(out.closed);
  EXPECT_EQ(out.faces.misplaced, 0);
  // The union keeps twice the sphere less what they share, which lies between the bounds
  // of the test above.
  const double high = std::pow(std::cbrt(volume) - length * shadow / (3 * std::cbrt(volume) * std::cbrt(volume)), 3);
  EXPECT_GE(out.volume, 2 * volume - high - slack);
  EXPECT_LE(out.volume, 2 * volume - (volume - length * shadow) + slack);
}

TEST_F(BooleanTest, RandomSpherePlacementsKeepUnionAndIntersectionSummingToTheOperands) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> place(-1.2, 1.2);
  std::uniform_real_distribution<double> size(0.5, 1.2);
  int passed = 0;
  int failed = 0;
  const int cases = 100;
  for (int i = 0; i < cases; ++i) {
    const CrVec3 c = {place(random), place(random), place(random)};
    const double r = size(random);
    // Touching cases: every fifth pair of spheres is placed so that their boxes meet.
    const CrVec3 shift = i % 5 == 0 ? CrVec3{1.0 + r, 0, 0} : c;
    auto makeA = [] { return BoolSphereMesh({-1, -1, -1}, {1, 1, 1}, 12, 0.25); };
    auto makeB = [&] { return BoolSphereMesh(CrVecSub(shift, {r, r, r}), CrVecAdd(shift, {r, r, r}), 10, 0.75); };
    std::unique_ptr<CrMMeshObj> ra(makeA());
    std::unique_ptr<CrMMeshObj> rb(makeB());
    const double va = std::fabs(mesh_edit::EnclosedVolume(ra.get()));
    const double vb = std::fabs(mesh_edit::EnclosedVolume(rb.get()));
    const unsigned seed = 1000u + static_cast<unsigned>(i);
    std::srand(seed);
    const BoolOutcome unite = BoolRun(makeA(), makeB(), 0, 1e-4);
    std::srand(seed);
    const BoolOutcome meet = BoolRun(makeA(), makeB(), 2, 1e-4);
    for (const BoolOutcome* out : {&unite, &meet}) {
      if (out->ok) {
        EXPECT_TRUE(out->closed) << i;
        EXPECT_EQ(out->faces.misplaced, 0) << i;
      } else {
        EXPECT_TRUE(out->failure == kCrErrBoolean || out->failure == kBooleanOpenCurve) << i << ": " << out->failure;
      }
    }
    if (unite.ok && meet.ok) {
      ++passed;
      EXPECT_NEAR(unite.volume + meet.volume, va + vb, 1e-4) << i;
    } else {
      ++failed;
    }
  }
  std::printf("random spheres: %d passed, %d failed cleanly\n", passed, failed);
  EXPECT_GT(passed, cases / 2);
}

}  // namespace

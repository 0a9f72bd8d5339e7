// The boolean's self-intersection clean-up: one mesh whose parts cross each other gets its
// crossing curves drawn in as lines (every crossed face divided, nothing removed), a mesh
// that does not cross itself keeps its shape, and bad or open input fails with the
// boolean's errors. The face division's own-vertex mode it runs on is tested here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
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

class BooleanSelfIntersectionTest : public ModelTest {};

constexpr double kSxFirstTag = 0.25;
constexpr double kSxSecondTag = 0.75;

CrMatrix SxIdentity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

void SxTag(CrMMeshObj* mesh, double tag) {
  for (CrMElement* e = mesh->ShaderList()->First(); e; e = e->next) static_cast<CrMShader*>(e)->diffuseColour[0] = tag;
}

CrMMeshObj* SxBox(const CrVec3& lo, const CrVec3& hi, double tag) {
  auto* mesh = new CrMMeshObj;
  AddBox(*mesh, lo, hi, false);
  mesh->EndEdit(false);
  SxTag(mesh, tag);
  return mesh;
}

CrMMeshObj* SxSphere(const CrVec3& lo, const CrVec3& hi, int32_t n, double tag) {
  auto* mesh = new CrMMeshObj;
  AddSphere(*mesh, lo, hi, false, n);
  mesh->EndEdit(false);
  SxTag(mesh, tag);
  return mesh;
}

// The second mesh merged into the first without any boolean: one mesh that crosses itself
// wherever the two overlap.
CrMMeshObj* SxMerged(CrMMeshObj* first, CrMMeshObj* second) {
  const CrMatrix identity = SxIdentity();
  first->BeginEdit();
  first->MergeMesh(second, &identity, nullptr, nullptr);
  delete second;
  first->EndEdit(false);
  return first;
}

bool SxIsFirst(const CrMFace* f) { return f->GetShader()->diffuseColour[0] < 0.5; }

CrVec3 SxMiddle(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return CrVecScale(CrVecAdd(CrVecAdd(c[0]->position, c[1]->position), c[2]->position), 1.0 / 3.0);
}

double SxVolumeOf(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position)) / 6.0;
}

// An axis-aligned box: where a point lies against it.
struct SxBoxShape {
  CrVec3 lo, hi;
  bool Inside(const CrVec3& p, double eps) const {
    return p.x > lo.x + eps && p.x < hi.x - eps && p.y > lo.y + eps && p.y < hi.y - eps && p.z > lo.z + eps &&
           p.z < hi.z - eps;
  }
  bool Outside(const CrVec3& p, double eps) const {
    return p.x < lo.x - eps || p.x > hi.x + eps || p.y < lo.y - eps || p.y > hi.y + eps || p.z < lo.z - eps ||
           p.z > hi.z + eps;
  }
  bool OnSurface(const CrVec3& p, double eps) const { return !Inside(p, eps) && !Outside(p, eps); }
};

struct SxRun {
  CrMMeshObj* result = nullptr;
  int32_t failure = 0;
};

SxRun SxCleanUp(CrMMeshObj* mesh) {
  const CrMatrix identity = SxIdentity();
  CrMBoolean boolean;
  SxRun run;
  run.result =
      boolean.Execute(mesh, nullptr, &identity, &identity, static_cast<int32_t>(BooleanKind::kSelfIntersection));
  if (!run.result || CrErrorSet()) {
    run.failure = gEngineError.errorKind;
    CrClearError();
  }
  return run;
}

// A vertex lying on the line from a to b, halfway.
CrMVertex* SxOnSide(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b) {
  CrMLine* side = a->FindLineTo(b);
  side->BackUp();  // its list of vertices changes
  CrMVertex* v = mesh->NewVertexAt(CrVecScale(CrVecAdd(a->position, b->position), 0.5));
  v->EditWork().lineT = side->DistanceRatio(v->position);
  side->InsertAttachedVertex(v);
  return v;
}

// A line drawn on face from a to b, its left side inside.
void SxDraw(CrMMeshObj* mesh, CrMFace* face, CrMVertex* a, CrMVertex* b) {
  // At an end that has lines already the new one goes in after the first of them.
  auto before = [](CrMVertex* v) { return v->firstLine ? v->StepFrom(v->firstLine) : nullptr; };
  face->BackUp();  // its list of drawn lines changes
  CrMLine* line = mesh->NewLineOnFace(a, b, before(a), a->firstLine, b->firstLine, before(b), face);
  ASSERT_NE(line, nullptr);
  line->SetSideCode(1);
}

// The vertex's coincident ring holds another vertex.
bool SxHasCopy(CrMVertex* v) {
  int members = 0;
  v->ForEachInRing([&](CrMVertex*) {
    ++members;
    return true;
  });
  return members > 1;
}

TEST_F(BooleanSelfIntersectionTest, TwoOverlappingBoxesGetTheirCrossingDrawnAndTheUnionIsInside) {
  const SxBoxShape boxA = {{0, 0, 0}, {2, 2, 2}};
  const SxBoxShape boxB = {{1, 0.7, 0.6}, {3, 2.7, 2.6}};
  CrMMeshObj* mesh = SxMerged(SxBox(boxA.lo, boxA.hi, kSxFirstTag), SxBox(boxB.lo, boxB.hi, kSxSecondTag));
  const double sign = mesh_edit::EnclosedVolume(mesh) < 0 ? -1.0 : 1.0;
  ASSERT_NEAR(sign * mesh_edit::EnclosedVolume(mesh), 16.0, 1e-12);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  const SxRun run = SxCleanUp(mesh);
  ASSERT_EQ(run.result, mesh) << run.failure;
  ASSERT_EQ(run.failure, 0);
  std::unique_ptr<CrMMeshObj> owned(run.result);
  closed_meshes::VerifyMesh(mesh);
  EXPECT_TRUE(closed_meshes::FacesAreSound(mesh));

  // Nothing is removed: both boxes still enclose 8 each.
  EXPECT_NEAR(sign * mesh_edit::EnclosedVolume(mesh), 16.0, 1e-6);
  int first = 0;
  int second = 0;
  double keptVolume = 0.0;
  for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList())) {
    const bool isFirst = SxIsFirst(f);
    ++(isFirst ? first : second);
    const SxBoxShape& other = isFirst ? boxB : boxA;
    // Every face crossing the other box was divided along the crossing: no face has a
    // corner inside the other box and one outside it.
    CrMVertex* c[3];
    f->GetVertices(c);
    bool in = false;
    bool out = false;
    for (CrMVertex* v : c) {
      in = in || other.Inside(v->position, 1e-6);
      out = out || other.Outside(v->position, 1e-6);
    }
    EXPECT_FALSE(in && out) << "a face across the other box";
    // Taking away the faces inside the other box leaves the union.
    if (!other.Inside(SxMiddle(f), 1e-6)) keptVolume += SxVolumeOf(f);
  }
  EXPECT_GT(first, 12);
  EXPECT_GT(second, 12);
  // The boxes overlap in 1 x 1.3 x 1.4 = 1.82.
  EXPECT_NEAR(sign * keptVolume, 8.0 + 8.0 - 1.82, 1e-6);

  // The crossing curve: the six segments x = 2, y = 0.7 (z from 0.6 to 2, 1.4 long);
  // x = 2, z = 0.6 (1.3); y = 2, x = 1 (1.4); y = 2, z = 0.6 (1); z = 2, x = 1 (1.3);
  // z = 2, y = 0.7 (1), 7.4 in all, lie on both surfaces. Every vertex that is not a
  // corner of a box is a point of it. The two sheets do not share vertices along it: each
  // vertex stands in faces of one box only, and where both sheets have a vertex at one
  // point (the curve's six corners at least) the two are coincident copies in one ring.
  int onCurve = 0;
  int withCopy = 0;
  double curveLength = 0.0;
  for (CrMVertex* v : mesh_edit::LiveOf(mesh->VertexList())) {
    const CrVec3& p = v->position;
    bool corner = false;
    for (const SxBoxShape* box : {&boxA, &boxB})
      for (int k = 0; k < 8; ++k) {
        const CrVec3 c = {k & 1 ? box->hi.x : box->lo.x, k & 2 ? box->hi.y : box->lo.y, k & 4 ? box->hi.z : box->lo.z};
        corner = corner || CrPointDistance(&p, &c) < 1e-6;
      }
    EXPECT_TRUE(boxA.OnSurface(p, 1e-6) || boxB.OnSurface(p, 1e-6));
    int sheets = 0;
    v->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (CrMFace* f = e->FaceAt(v)) sheets |= SxIsFirst(f) ? 1 : 2;
      return true;
    });
    EXPECT_NE(sheets, 3) << p.x << " " << p.y << " " << p.z;
    if (corner) continue;
    ++onCurve;
    EXPECT_TRUE(boxA.OnSurface(p, 1e-6) && boxB.OnSurface(p, 1e-6)) << p.x << " " << p.y << " " << p.z;
    if (SxHasCopy(v)) ++withCopy;
  }
  EXPECT_GE(withCopy, 2 * 6);
  EXPECT_GE(onCurve, 12);
  // The curve's lines are sharp and have a face on either side; measured once per sheet.
  for (CrMLine* line : mesh_edit::LiveOf(mesh->LineList())) {
    if (!(boxA.OnSurface(line->endA->position, 1e-6) && boxB.OnSurface(line->endA->position, 1e-6) &&
          boxA.OnSurface(line->endB->position, 1e-6) && boxB.OnSurface(line->endB->position, 1e-6)))
      continue;
    const CrVec3 mid = CrVecScale(CrVecAdd(line->endA->position, line->endB->position), 0.5);
    if (!(boxA.OnSurface(mid, 1e-6) && boxB.OnSurface(mid, 1e-6))) continue;
    EXPECT_TRUE(line->faceAB && line->faceBA);
    curveLength += std::sqrt(CrVecDot(CrVecSub(line->endA->position, line->endB->position),
                                      CrVecSub(line->endA->position, line->endB->position)));
  }
  EXPECT_NEAR(curveLength, 2 * 7.4, 1e-5);

  // Undo takes the mesh back to the two boxes as merged, element for element.
  mesh->SwapWithSavedLists(false);
  closed_meshes::VerifyMesh(mesh);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(BooleanSelfIntersectionTest, ASecondMeshGivenBesideTheFirstIsMergedInAndCleanedUpWithIt) {
  std::srand(31);
  CrMMeshObj* a = SxBox({0, 0, 0}, {2, 2, 2}, kSxFirstTag);
  CrMMeshObj* b = SxBox({0, 0, 0}, {2, 2, 2}, kSxSecondTag);
  const double sign = mesh_edit::EnclosedVolume(a) < 0 ? -1.0 : 1.0;
  // The second box stands at (1, 1, 1) in the first one's frame.
  CrMatrix firstAt = SxIdentity();
  CrMatrix secondAt = SxIdentity();
  const CrVec3 shift = {1, 1, 1};
  CrMatTranslate(&secondAt, &shift, &secondAt);
  CrMBoolean boolean;
  std::unique_ptr<CrMMeshObj> result(
      boolean.Execute(a, b, &firstAt, &secondAt, static_cast<int32_t>(BooleanKind::kSelfIntersection)));
  ASSERT_EQ(result.get(), a) << gEngineError.errorKind;
  ASSERT_FALSE(CrErrorSet());
  closed_meshes::VerifyMesh(a);
  // Both boxes are there, whole, and crossed faces of both were divided.
  EXPECT_NEAR(sign * mesh_edit::EnclosedVolume(a), 16.0, 1e-5);
  int first = 0;
  int second = 0;
  for (CrMFace* f : mesh_edit::LiveOf(a->FaceList())) ++(SxIsFirst(f) ? first : second);
  EXPECT_GT(first, 12);
  EXPECT_GT(second, 12);
}

TEST_F(BooleanSelfIntersectionTest, AMeshThatDoesNotCrossItselfKeepsItsShape) {
  struct Case {
    const char* name;
    CrMMeshObj* (*make)();
  };
  const Case cases[] = {
      {"a box",
       [] {
         return SxBox({0, 0, 0}, {1, 2, 3}, kSxFirstTag);
       }},
      {"a sphere",
       [] {
         return SxSphere({-1, -1, -1}, {1, 1, 1}, 16, kSxFirstTag);
       }},
      {"two boxes apart",
       [] {
         return SxMerged(SxBox({0, 0, 0}, {1, 1, 1}, kSxFirstTag), SxBox({2, 0, 0}, {3, 1, 1}, kSxSecondTag));
       }},
      {"a box inside a box",
       [] {
         return SxMerged(SxBox({0, 0, 0}, {4, 4, 4}, kSxFirstTag), SxBox({1, 1, 1}, {2, 2, 2}, kSxSecondTag));
       }},
  };
  for (const Case& c : cases) {
    CrMMeshObj* mesh = c.make();
    const mesh_edit::Counts counts = mesh_edit::CountsOf(mesh);
    const double volume = mesh_edit::EnclosedVolume(mesh);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const SxRun run = SxCleanUp(mesh);
    ASSERT_EQ(run.result, mesh) << c.name << ": " << run.failure;
    std::unique_ptr<CrMMeshObj> owned(run.result);
    closed_meshes::VerifyMesh(mesh);
    EXPECT_EQ(mesh_edit::CountsOf(mesh), counts) << c.name;
    EXPECT_NEAR(mesh_edit::EnclosedVolume(mesh), volume, 1e-12) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(BooleanSelfIntersectionTest, TwoOverlappingSpheresAreCutAlongACurveOnBoth) {
  std::unique_ptr<CrMMeshObj> a(SxSphere({-1, -1, -1}, {1, 1, 1}, 16, kSxFirstTag));
  std::unique_ptr<CrMMeshObj> b(SxSphere({-0.3, -0.8, -0.9}, {1.7, 1.2, 1.1}, 16, kSxSecondTag));
  // The surfaces as they were, to measure against.
  auto trianglesOf = [](const CrMMeshObj* m) {
    std::vector<std::array<CrVec3, 3>> out;
    for (CrMFace* f : mesh_edit::LiveOf(m->FaceList())) {
      CrMVertex* c[3];
      f->GetVertices(c);
      out.push_back({c[0]->position, c[1]->position, c[2]->position});
    }
    return out;
  };
  const auto ta = trianglesOf(a.get());
  const auto tb = trianglesOf(b.get());
  const int facesBefore = mesh_edit::CountsOf(a.get()).faces + mesh_edit::CountsOf(b.get()).faces;
  const double volume = mesh_edit::EnclosedVolume(a.get()) + mesh_edit::EnclosedVolume(b.get());
  CrMMeshObj* mesh = SxMerged(a.release(), b.release());
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  const SxRun run = SxCleanUp(mesh);
  ASSERT_EQ(run.result, mesh) << run.failure;
  std::unique_ptr<CrMMeshObj> owned(run.result);
  closed_meshes::VerifyMesh(mesh);
  EXPECT_TRUE(closed_meshes::FacesAreSound(mesh));
  EXPECT_NEAR(mesh_edit::EnclosedVolume(mesh), volume, 1e-6);
  EXPECT_GT(mesh_edit::CountsOf(mesh).faces, facesBefore);

  // A point of the curve lies on both spheres' faces: within the nudges' reach of each.
  auto distance = [](const CrVec3& p, const std::vector<std::array<CrVec3, 3>>& surface) {
    double best = 1e300;
    for (const auto& t : surface) {
      // Distance to the triangle's plane where the point falls inside it, else to its corners
      // and sides sampled finely enough for the test's tolerance.
      const CrVec3 n0 = CrVecCross(CrVecSub(t[1], t[0]), CrVecSub(t[2], t[0]));
      const double len = std::sqrt(CrVecDot(n0, n0));
      const CrVec3 n = CrVecScale(n0, 1.0 / len);
      const double d = CrVecDot(CrVecSub(p, t[0]), n);
      const CrVec3 q = CrVecSub(p, CrVecScale(n, d));
      bool inside = true;
      for (int k = 0; k < 3; ++k)
        inside = inside && CrVecDot(CrVecCross(CrVecSub(t[(k + 1) % 3], t[k]), CrVecSub(q, t[k])), n) >= -1e-12;
      if (inside) best = std::min(best, std::fabs(d));
      for (int k = 0; k < 3; ++k) {
        const CrVec3 e = CrVecSub(t[(k + 1) % 3], t[k]);
        const double u = std::clamp(CrVecDot(CrVecSub(p, t[k]), e) / CrVecDot(e, e), 0.0, 1.0);
        const CrVec3 r = CrVecSub(p, CrVecAdd(t[k], CrVecScale(e, u)));
        best = std::min(best, std::sqrt(CrVecDot(r, r)));
      }
    }
    return best;
  };
  int onCurve = 0;
  for (CrMLine* line : mesh_edit::LiveOf(mesh->LineList())) {
    CrMFace* sides[2] = {line->faceAB, line->faceBA};
    // A line of the curve has faces of one sphere on both sides and its ends on the other.
    if (!sides[0] || !sides[1]) continue;
    const auto& other = SxIsFirst(sides[0]) ? tb : ta;
    if (distance(line->endA->position, other) > 1e-6 || distance(line->endB->position, other) > 1e-6) continue;
    const CrVec3 mid = CrVecScale(CrVecAdd(line->endA->position, line->endB->position), 0.5);
    if (distance(mid, other) > 1e-6) continue;
    ++onCurve;
    EXPECT_TRUE(line->flags & CrMLine::kSharp);
  }
  EXPECT_GE(onCurve, 2 * 16);

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(BooleanSelfIntersectionTest, BadInputIsDeclinedOrFailsWithTheBooleansErrors) {
  const CrMatrix identity = SxIdentity();
  {
    // No mesh: declined.
    CrMBoolean boolean;
    EXPECT_EQ(boolean.Execute(nullptr, nullptr, &identity, &identity, 3), nullptr);
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    CrClearError();
  }
  {
    // Two open sheets crossing: the curve runs off their borders, which within one mesh
    // leaves the clean-up without an answer; the mesh is consumed.
    auto sheet = [](bool upright) {
      auto* mesh = new CrMMeshObj;
      CrMShader* material = mesh->NewShader();
      CrMVertex* v[4];
      const CrVec3 corners[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
      for (int k = 0; k < 4; ++k) {
        const CrVec3 p = corners[k];
        v[k] = mesh->NewVertexAt(upright ? CrVec3{p.x + 0.1, 1.03, p.y - 1.07} : p);
      }
      mesh->NewFaceFromVertices(v[0], v[1], v[2], material);
      mesh->NewFaceFromVertices(v[0], v[2], v[3], material);
      mesh->EndEdit(false);
      return mesh;
    };
    const SxRun run = SxCleanUp(SxMerged(sheet(false), sheet(true)));
    EXPECT_EQ(run.result, nullptr);
    EXPECT_EQ(run.failure, kBooleanOpenCurve);
  }
}

TEST_F(BooleanSelfIntersectionTest, RandomPlacementsKeepTheMeshSoundOrFailWithTheBooleansError) {
  std::mt19937 rng(2027);
  std::uniform_real_distribution<double> place(-1.0, 1.0);
  std::uniform_real_distribution<double> size(0.4, 1.6);
  int cleaned = 0;
  int failed = 0;
  for (int i = 0; i < 240; ++i) {
    const bool spheres = i % 3 == 2;
    const CrVec3 at = {place(rng), place(rng), place(rng)};
    const CrVec3 extent = {size(rng), size(rng), size(rng)};
    // Some cases snap the second operand onto the first's planes, edges and corners.
    const bool snap = i % 5 == 0;
    const CrVec3 lo = snap ? CrVec3{std::round(at.x), std::round(at.y), std::round(at.z)} : at;
    const CrVec3 hi = snap ? CrVec3{lo.x + 1, lo.y + 1, lo.z + 1} : CrVecAdd(at, extent);
    CrMMeshObj* mesh =
        spheres ? SxMerged(SxSphere({-1, -1, -1}, {1, 1, 1}, 8, kSxFirstTag), SxSphere(lo, hi, 8, kSxSecondTag))
                : SxMerged(SxBox({-1, -1, -1}, {1, 1, 1}, kSxFirstTag), SxBox(lo, hi, kSxSecondTag));
    const std::string what = std::string(spheres ? "spheres " : "boxes ") + std::to_string(i);
    const double volume = mesh_edit::EnclosedVolume(mesh);
    const int faces = mesh_edit::CountsOf(mesh).faces;
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const SxRun run = SxCleanUp(mesh);
    if (!run.result) {
      ++failed;
      std::printf("%s%s failed with %d\n", what.c_str(), snap ? " (snapped)" : "", run.failure);
      EXPECT_TRUE(run.failure == kCrErrBoolean || run.failure == kBooleanOpenCurve) << what << ": " << run.failure;
      continue;
    }
    ++cleaned;
    std::unique_ptr<CrMMeshObj> owned(run.result);
    ASSERT_EQ(run.failure, 0) << what;
    closed_meshes::VerifyMesh(mesh);
    EXPECT_TRUE(closed_meshes::FacesAreSound(mesh)) << what;
    EXPECT_GE(mesh_edit::CountsOf(mesh).faces, faces) << what;
    EXPECT_NEAR(mesh_edit::EnclosedVolume(mesh), volume, 1e-5) << what;
    mesh->SwapWithSavedLists(false);
    closed_meshes::VerifyMesh(mesh);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << what;
  }
  // Most placements are cleaned up; snapped ones may fail as a whole.
  EXPECT_GT(cleaned, 200) << failed << " failed";
  std::printf("self-intersection placements: %d cleaned, %d failed\n", cleaned, failed);
}

// Every pair of the round and square primitives, placed to overlap, at a few division
// counts: their union has an answer, and so has the clean-up, sound and closed, its
// faces enclosing what the two solids enclosed, with their crossing drawn in. A curve
// passing near a corner of a crossed side (a cylinder's rim, a cone's base centre) leaves
// pieces standing along a side that the face beyond still stands on, which the faces made
// later at that corner must not be slotted in beside.
TEST_F(BooleanSelfIntersectionTest, EveryPairOfPrimitivesIsCleanedUpLikeItsUnion) {
  enum Shape { kBox, kCylinder, kSphere, kCone };
  const char* names[] = {"box", "cylinder", "sphere", "cone"};
  auto make = [](Shape shape, const CrVec3& lo, const CrVec3& hi, int32_t n, double tag) {
    auto* mesh = new CrMMeshObj;
    if (shape == kBox) AddBox(*mesh, lo, hi, false);
    if (shape == kCylinder) AddCylinder(*mesh, lo, hi, false, n);
    if (shape == kSphere) AddSphere(*mesh, lo, hi, false, n);
    if (shape == kCone) AddCone(*mesh, lo, hi, false, n);
    mesh->EndEdit(false);
    SxTag(mesh, tag);
    return mesh;
  };
  struct Case {
    Shape first, second;
    int32_t divisions;
    CrVec3 offset;
  };
  std::vector<Case> cases;
  for (int32_t n : {8, 16})
    for (const CrVec3& offset : {CrVec3{0.5, 0.3, 0.2}, CrVec3{0.9, -0.4, 0.25}})
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) cases.push_back({Shape(a), Shape(b), n, offset});
  cases.push_back({kSphere, kSphere, 100, {0.5, 0.3, 0.2}});
  cases.push_back({kCylinder, kSphere, 100, {0.5, 0.3, 0.2}});
  const CrMatrix identity = SxIdentity();
  for (const Case& c : cases) {
    const std::string what = std::string(names[c.first]) + " and " + names[c.second] + ", " +
                             std::to_string(c.divisions) + " divisions, offset " + std::to_string(c.offset.x);
    const CrVec3 lo = CrVecAdd(c.offset, {-1, -1, -1});
    const CrVec3 hi = CrVecAdd(c.offset, {1, 1, 1});
    {
      std::srand(5);
      CrMBoolean boolean;
      std::unique_ptr<CrMMeshObj> united(
          boolean.Execute(make(c.first, {-1, -1, -1}, {1, 1, 1}, c.divisions, kSxFirstTag),
                          make(c.second, lo, hi, c.divisions, kSxSecondTag), &identity, &identity,
                          static_cast<int32_t>(BooleanKind::kUnion)));
      // The union answers every one of these placements.
      ASSERT_TRUE(united && !CrErrorSet()) << what << ": the union failed with " << gEngineError.errorKind;
    }
    // The second solid given beside the first, as to the other kinds: it is merged in with
    // the same small offset.
    CrMMeshObj* mesh = make(c.first, {-1, -1, -1}, {1, 1, 1}, c.divisions, kSxFirstTag);
    CrMMeshObj* second = make(c.second, lo, hi, c.divisions, kSxSecondTag);
    // The second solid's faces are turned to run the first one's way round.
    const double firstVolume = mesh_edit::EnclosedVolume(mesh);
    const double volume = firstVolume + std::copysign(std::fabs(mesh_edit::EnclosedVolume(second)), firstVolume);
    const int faces = mesh_edit::CountsOf(mesh).faces + mesh_edit::CountsOf(second).faces;
    std::srand(5);
    CrMBoolean boolean;
    CrMMeshObj* result =
        boolean.Execute(mesh, second, &identity, &identity, static_cast<int32_t>(BooleanKind::kSelfIntersection));
    ASSERT_TRUE(result == mesh && !CrErrorSet()) << what << ": failed with " << gEngineError.errorKind;
    std::unique_ptr<CrMMeshObj> owned(result);
    closed_meshes::VerifyMesh(mesh);
    EXPECT_TRUE(closed_meshes::FacesAreSound(mesh)) << what;
    EXPECT_TRUE(mesh->IsClosed()) << what;
    EXPECT_NEAR(mesh_edit::EnclosedVolume(mesh), volume, 1e-6) << what;
    EXPECT_GT(mesh_edit::CountsOf(mesh).faces, faces) << what;
  }
}

// ---- the division on the face's own vertices ----

TEST_F(BooleanSelfIntersectionTest, OwnVertexDivisionStandsThePiecesOnTheFacesVertices) {
  // One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with a drawn line from the middle of side
  // 0 to the middle of side 1: two regions, a triangle and a quad, three faces in all, on
  // the corners and the two side vertices themselves; nothing is copied.
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* c[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
  CrMFace* face = b.Face(c[0], c[1], c[2]);
  ASSERT_NE(face, nullptr);
  CrMVertex* on[2];
  for (int k = 0; k < 2; ++k) on[k] = SxOnSide(mesh, c[k], c[k + 1]);
  SxDraw(mesh, face, on[0], on[1]);
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();

  DivideFace(*mesh, face, DivisorMode::kOwnVertices);
  ASSERT_FALSE(CrErrorSet()) << gEngineError.errorKind;
  closed_meshes::VerifyMesh(mesh);
  const mesh_edit::Counts counts = mesh_edit::CountsOf(mesh);
  EXPECT_EQ(counts.vertices, 5);
  EXPECT_EQ(counts.faces, 3);
  // Three sides in five pieces, the drawn line and two diagonals... of which the quad has
  // one: 5 + 1 + 1.
  EXPECT_EQ(counts.lines, 7);
  double area = 0.0;
  for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList())) {
    CrMVertex* v[3];
    f->GetVertices(v);
    for (CrMVertex* x : v) EXPECT_TRUE(x == c[0] || x == c[1] || x == c[2] || x == on[0] || x == on[1]);
    area += std::sqrt(CrVecDot(mesh_edit::RawNormal(f), mesh_edit::RawNormal(f))) / 2;
    EXPECT_GT(mesh_edit::RawNormal(f).z, 0.0);
  }
  EXPECT_NEAR(area, 0.5, 1e-12);
  // The line between the side vertices is the regions' common side.
  CrMLine* cut = on[0]->FindLineTo(on[1]);
  ASSERT_NE(cut, nullptr);
  EXPECT_TRUE(cut->faceAB && cut->faceBA);
  for (CrMVertex* v : on) EXPECT_EQ(v->Work().lineOn, nullptr);

  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(BooleanSelfIntersectionTest, OwnVertexDivisionIsDeclinedWhereTheFaceBeyondWouldKeepAVertexOnItsSide) {
  // The unit square's two triangles; a line drawn on the first across to the middle of
  // the diagonal they share. The second carries no drawn line, so it would never be
  // divided onto that vertex: declined, nothing changes. With a drawn line on the second
  // too, both divide and the square is whole again on the shared vertex.
  for (bool both : {false, true}) {
    MeshBuilder b;
    CrMMeshObj* mesh = b.mesh();
    CrMVertex* v[4] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(1, 1, 0), b.Vertex(0, 1, 0)};
    CrMFace* lower = b.Face(v[0], v[1], v[2]);
    CrMFace* upper = b.Face(v[0], v[2], v[3]);
    CrMVertex* mid = SxOnSide(mesh, v[0], v[2]);
    SxDraw(mesh, lower, SxOnSide(mesh, v[0], v[1]), mid);
    if (both) SxDraw(mesh, upper, mid, SxOnSide(mesh, v[2], v[3]));
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    DivideFace(*mesh, lower, DivisorMode::kOwnVertices);
    if (!both) {
      EXPECT_EQ(CrErrorState(), kCrStateNotice);
      EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
      CrClearError();
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
      continue;
    }
    ASSERT_FALSE(CrErrorSet());
    DivideFace(*mesh, upper, DivisorMode::kOwnVertices);
    ASSERT_FALSE(CrErrorSet());
    closed_meshes::VerifyMesh(mesh);
    // Four corners and three side vertices; the lower triangle in three pieces, the upper
    // in three; every line but the four outer sides' six pieces has a face on each side.
    EXPECT_EQ(mesh_edit::CountsOf(mesh), (mesh_edit::Counts{7, 12, 6}));
    int border = 0;
    for (CrMLine* line : mesh_edit::LiveOf(mesh->LineList()))
      border += (line->faceAB == nullptr) + (line->faceBA == nullptr);
    EXPECT_EQ(border, 6);
    EXPECT_EQ(mid->Work().lineOn, nullptr);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  }
}

TEST_F(BooleanSelfIntersectionTest, RandomOwnVertexDivisionsKeepTheMeshSoundAndUndoToTheStart) {
  // Each step puts a vertex on a side between two faces, draws a line from it into each
  // of them ending inside, and divides both on their own vertices: the area stays, the
  // vertex ends up joined into both, and the whole sequence undoes to the start.
  using mesh_edit::StartMesh;
  const StartMesh starts[] = {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere};
  auto area = [](const CrMMeshObj* mesh) {
    double total = 0.0;
    for (CrMFace* f : mesh_edit::LiveOf(mesh->FaceList()))
      total += std::sqrt(CrVecDot(mesh_edit::RawNormal(f), mesh_edit::RawNormal(f))) / 2;
    return total;
  };
  for (StartMesh start : starts)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::string what = std::string(mesh_edit::NameOf(start)) + " seed " + std::to_string(seed);
      MeshBuilder b;
      mesh_edit::BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      const double startArea = area(mesh);
      std::mt19937 rng(seed);
      std::uniform_real_distribution<double> along(0.2, 0.8);
      mesh->BeginEdit();
      int divided = 0;
      for (int step = 0; step < 10; ++step) {
        std::vector<CrMFace*> faces = mesh_edit::LiveOf(mesh->FaceList());
        CrMFace* f = faces[std::uniform_int_distribution<size_t>(0, faces.size() - 1)(rng)];
        CrMLine* sides[3];
        f->GetLines(sides);
        CrMLine* side = sides[rng() % 3];
        CrMFace* g = side->faceAB == f ? side->faceBA : side->faceAB;
        if (!g || g == f) continue;
        CrMVertex* w = mesh->NewVertexAt(side->endA->position);
        w->SetPosition(CrVecAdd(side->endA->position,
                                CrVecScale(CrVecSub(side->endB->position, side->endA->position), along(rng))));
        w->EditWork().lineT = side->DistanceRatio(w->position);
        side->BackUp();
        side->InsertAttachedVertex(w);
        for (CrMFace* h : {f, g}) {
          const double s = 0.2 + 0.2 * along(rng);
          const double t = 0.2 + 0.2 * along(rng);
          CrMVertex* p = mesh->NewVertexAt(h->PointAt(s, t));
          p->EditWork().planarU = s;
          p->EditWork().planarV = t;
          SxDraw(mesh, h, w, p);
        }
        const double before = area(mesh);
        DivideFace(*mesh, f, DivisorMode::kOwnVertices);
        ASSERT_FALSE(CrErrorSet()) << what << " step " << step << ": " << gEngineError.errorKind;
        DivideFace(*mesh, g, DivisorMode::kOwnVertices);
        ASSERT_FALSE(CrErrorSet()) << what << " step " << step << ": " << gEngineError.errorKind;
        ++divided;
        EXPECT_NEAR(area(mesh), before, 1e-9) << what;
        EXPECT_EQ(w->Work().lineOn, nullptr) << what;
        // No seam: every line at w has a piece on either side.
        int open = 0;
        w->ForEachLine([&](CrMLine* e, CrMLine*) {
          open += (e->faceAB == nullptr) + (e->faceBA == nullptr);
          return true;
        });
        EXPECT_EQ(open, 0) << what;
        EXPECT_GE(w->lineCount, 4) << what;
        mesh_edit::ExpectSound(mesh, what.c_str());
      }
      EXPECT_GT(divided, 0) << what;
      EXPECT_NEAR(area(mesh), startArea, 1e-9) << what;
      mesh->SwapWithSavedLists(false);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << what;
      closed_meshes::VerifyMesh(mesh);
    }
}

}  // namespace

// Picking in a mesh: the object pick along a ray in the parent's frame, the nearest face a
// segment meets, and vertices and lines within a ray's growing tolerance, hidden beyond a
// depth limit unless they belong to the front face.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/model/ModelTestSupport.h"

namespace {

class CrMMeshObjPickTest : public ModelTest {};

CrMatrix Identity() {
  CrMatrix m;
  CrMatIdentity(&m);
  return m;
}

TEST_F(CrMMeshObjPickTest, TheObjectPickMeetsAFaceInTheParentsFrame) {
  MeshBuilder b;
  b.BorderStrip(1);  // the unit square in z = 0
  // Placed at z = 2 and doubled: the square covers 0..2 in x and y there.
  CrMatrix place = Identity();
  place.m[0] = place.m[5] = place.m[10] = 2.0;
  place.m[14] = 2.0;
  b.mesh()->SetTransform(&place);
  struct Case {
    CrVec3 start, end;
    bool hit;
    double t;
  };
  const Case cases[] = {
      {{1.5, 0.5, 0.0}, {1.5, 0.5, 4.0}, true, 0.5},    // straight through
      {{0.2, 1.8, 6.0}, {0.2, 1.8, 1.0}, true, 0.8},    // from the other side
      {{2.5, 0.5, 0.0}, {2.5, 0.5, 4.0}, false, 0.0},   // beside the square
      {{1.0, 1.0, 0.0}, {1.0, 1.0, 1.9}, false, 0.0},   // stops short of it
      {{-1.0, 1.0, 2.0}, {3.0, 1.0, 2.0}, false, 0.0},  // in its plane
  };
  for (const Case& c : cases) {
    double distance = -1.0;
    CrMObject* hit = b.mesh()->Pick(&c.start, &c.end, &distance, {});
    EXPECT_EQ(hit != nullptr, c.hit) << c.start.x << "," << c.start.y;
    if (c.hit) {
      EXPECT_EQ(hit, b.mesh());
      EXPECT_NEAR(distance, c.t, 1e-12);
    } else {
      EXPECT_EQ(distance, -1.0);
    }
  }
}

TEST_F(CrMMeshObjPickTest, AGroupAnswersItsNearestMesh) {
  CrMGroupObj group;
  auto* farMesh = new CrMMeshObj;
  auto* nearMesh = new CrMMeshObj;
  for (auto [mesh, z] : {std::pair{farMesh, 3.0}, {nearMesh, 1.0}}) {
    CrMShader* s = mesh->NewShader();
    mesh->NewFaceFromVertices(mesh->NewVertexAt({0, 0, z}), mesh->NewVertexAt({1, 0, z}), mesh->NewVertexAt({0, 1, z}),
                              s);
    group.AddChild(mesh);
  }
  const CrVec3 start = {0.2, 0.2, 0.0}, end = {0.2, 0.2, 4.0};
  double distance = 0.0;
  EXPECT_EQ(group.Pick(&start, &end, &distance, {}), nearMesh);
  EXPECT_NEAR(distance, 0.25, 1e-12);
}

TEST_F(CrMMeshObjPickTest, PickFaceFindsTheNearestFaceOfTheCarriedMesh) {
  MeshBuilder b;
  CrMVertex* v[6] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0),
                     b.Vertex(0, 0, 1), b.Vertex(1, 0, 1), b.Vertex(0, 1, 1)};
  CrMFace* lower = b.Face(v[0], v[1], v[2]);
  CrMFace* upper = b.Face(v[3], v[4], v[5]);
  // Carried up by 10 in z.
  CrMatrix up = Identity();
  up.m[14] = 10.0;
  double t = 0.0;
  EXPECT_EQ(b.mesh()->PickFace(&up, {0.2, 0.2, 0.0}, {0.2, 0.2, 20.0}, &t), lower);
  EXPECT_NEAR(t, 0.5, 1e-12);
  EXPECT_EQ(b.mesh()->PickFace(&up, {0.2, 0.2, 20.0}, {0.2, 0.2, 0.0}, &t), upper);
  EXPECT_NEAR(t, 0.45, 1e-12);
  EXPECT_EQ(b.mesh()->PickFace(&up, {0.8, 0.8, 0.0}, {0.8, 0.8, 20.0}, &t), nullptr);
}

TEST_F(CrMMeshObjPickTest, VerticesAndLinesWithinTheGrowingToleranceArePicked) {
  MeshBuilder b;
  // A lone line from (-5, 1, 5) to (5, 1, 5) and a lone vertex of a second line.
  CrMVertex* a = b.Vertex(-5, 1, 5);
  CrMVertex* c = b.Vertex(5, 1, 5);
  CrMLine* line = b.Line(a, c);
  CrMVertex* p = b.Vertex(0.7, 0, 5);
  CrMVertex* q = b.Vertex(0.7, -9, 5);
  b.Line(p, q);
  const CrMatrix identity = Identity();
  // A ray along z from the origin; the tolerance grows from 0 at z = 0 to 2 at z = 10, so
  // it is 1 at the depth of the elements.
  const CrMPickRay ray = {{0, 0, 0}, {0, 0, 10}, 0.0, 2.0};
  CrMMeshPickHits hits;
  b.mesh()->PickVertexOrLine(&identity, ray, 1.0, nullptr, &hits);
  EXPECT_EQ(hits.vertex, p);
  EXPECT_NEAR(hits.vertexT, 0.5, 1e-12);
  EXPECT_NEAR(hits.vertexOff, 0.7, 1e-12);
  // The line through (0, 1, 5) lies exactly at the tolerance; the second line passes
  // nearer, through p.
  EXPECT_NE(hits.line, line);
  EXPECT_NEAR(hits.lineOff, 0.7, 1e-12);

  // With a tolerance that shrinks instead, nothing is near enough.
  const CrMPickRay thin = {{0, 0, 0}, {0, 0, 10}, 0.5, 0.5};
  CrMMeshPickHits none;
  b.mesh()->PickVertexOrLine(&identity, thin, 1.0, nullptr, &none);
  EXPECT_EQ(none.vertex, nullptr);
  EXPECT_EQ(none.line, nullptr);

  // Beyond the depth limit they are hidden.
  CrMMeshPickHits hidden;
  b.mesh()->PickVertexOrLine(&identity, ray, 0.4, nullptr, &hidden);
  EXPECT_EQ(hidden.vertex, nullptr);
  EXPECT_EQ(hidden.line, nullptr);
}

TEST_F(CrMMeshObjPickTest, TheFrontFacesOwnCornersAndSidesAreNeverHidden) {
  MeshBuilder b;
  CrMVertex* v[3] = {b.Vertex(0, 0, 5), b.Vertex(4, 0, 5), b.Vertex(0, 4, 5)};
  CrMFace* face = b.Face(v[0], v[1], v[2]);
  const CrMatrix identity = Identity();
  const CrMPickRay ray = {{0.1, 0.1, 0}, {0.1, 0.1, 10}, 0.5, 0.5};
  CrMMeshPickHits hits;
  b.mesh()->PickVertexOrLine(&identity, ray, 0.0, face, &hits);
  EXPECT_EQ(hits.vertex, v[0]);
  ASSERT_NE(hits.line, nullptr);
  CrMMeshPickHits without;
  b.mesh()->PickVertexOrLine(&identity, ray, 0.0, nullptr, &without);
  EXPECT_EQ(without.vertex, nullptr);
  EXPECT_EQ(without.line, nullptr);
}

TEST_F(CrMMeshObjPickTest, AQuadsHiddenDiagonalIsNotPicked) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(1);
  CrMLine* diagonal = strip.bottom[0]->FindLineTo(strip.top[1]);
  ASSERT_NE(diagonal, nullptr);
  const CrMatrix identity = Identity();
  // A ray through the middle of the square, where only the diagonal passes.
  const CrMPickRay ray = {{0.5, 0.5, -1}, {0.5, 0.5, 1}, 0.1, 0.1};
  CrMMeshPickHits before;
  b.mesh()->PickVertexOrLine(&identity, ray, 1.0, nullptr, &before);
  EXPECT_EQ(before.line, diagonal);
  ASSERT_TRUE(b.mesh()->JoinQuad(diagonal));
  CrMMeshPickHits after;
  b.mesh()->PickVertexOrLine(&identity, ray, 1.0, nullptr, &after);
  EXPECT_EQ(after.line, nullptr);
}

}  // namespace

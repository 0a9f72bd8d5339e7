// The vertex: its crease level, the walks round it over closed and open fans, its
// normals, the coincident ring, backup and removal, texture coordinates at a vertex, and
// its record with the damage a reader must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/CrQFile.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

class CrMVertexTest : public MeshFileTest {};

std::vector<CrMVertex*> Neighbours(const CrMVertex* v) {
  CrMPtrArray<CrMVertex> out;
  v->CollectNeighbours(&out);
  return std::vector<CrMVertex*>(out.begin(), out.end());
}

TEST_F(CrMVertexTest, NewVertexStandsAloneWithoutLines) {
  MeshBuilder b;
  CrMVertex* v = b.Vertex(1, 2, 3);
  EXPECT_EQ(v->ringNext, v);
  EXPECT_EQ(v->firstLine, nullptr);
  EXPECT_EQ(v->CountLines(), 0);
  EXPECT_EQ(v->FaceMix(), 1);
  EXPECT_EQ(v->GetLevel(), 0);
  CrVec3 n;
  v->ComputeNormal(&n);
  ExpectVecNear(n, {0, 0, 1});
}

TEST_F(CrMVertexTest, CreaseLevelLosesItsLowestBitAndReads255OnlyWhenSharp) {
  struct Case {
    int32_t level;
    bool sharp;
    int32_t reads;
  };
  const Case cases[] = {{0, false, 0},     {1, false, 0},     {15, false, 14},  {16, false, 16}, {37, false, 36},
                        {254, false, 254}, {255, false, 254}, {255, true, 255}, {10, true, 255}};
  for (const Case& c : cases) {
    CrMVertex v;
    v.flags = CrMVertex::kOnMirrorPlane | CrMVertex::kSelected | 0x0f000000u | (c.sharp ? CrMVertex::kSharp : 0u);
    v.SetLevel(c.level);
    EXPECT_EQ(v.GetLevel(), c.reads) << c.level << (c.sharp ? " sharp" : "");
    // The level has its own bits: the other flags stay.
    EXPECT_EQ(v.flags & ~0x00ff0000u,
              CrMVertex::kOnMirrorPlane | CrMVertex::kSelected | 0x0f000000u | (c.sharp ? CrMVertex::kSharp : 0u));
  }
}

TEST_F(CrMVertexTest, LevelOutsideItsRangeIsAnInternalError) {
  CrMVertex v;
  EXPECT_EXIT(v.SetLevel(256), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMVertex 874");
}

TEST_F(CrMVertexTest, WalksRoundAClosedFanVisitEveryLineOnce) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(5);
  ASSERT_EQ(gEngine.errorState, 0);
  b.VerifyAll(1);
  CrMVertex* c = fan.centre;
  EXPECT_EQ(c->CountLines(), 5);
  EXPECT_EQ(c->lineCount, 5);
  EXPECT_EQ(c->FaceMix(), 0);
  bool open = true, crease = true;
  c->TestOpenAndCrease(&open, &crease);
  EXPECT_FALSE(open);
  EXPECT_FALSE(crease);
  // Neighbours come in turning order: consecutive ones share a face with the centre.
  std::vector<CrMVertex*> around = Neighbours(c);
  ASSERT_EQ(around.size(), 5u);
  EXPECT_EQ(std::set<CrMVertex*>(around.begin(), around.end()), std::set<CrMVertex*>(fan.rim.begin(), fan.rim.end()));
  for (size_t i = 0; i < around.size(); ++i) {
    const CrMVertex* x = around[i];
    const CrMVertex* y = around[(i + 1) % around.size()];
    EXPECT_NE(x->FindLineTo(y), nullptr) << i;
  }
  CrMPtrArray<CrMFace> faces;
  c->CollectFaces(&faces);
  EXPECT_EQ(faces.Count(), 5);
  for (CrMVertex* r : fan.rim) {
    CrMLine* spoke = c->FindLineTo(r);
    ASSERT_NE(spoke, nullptr);
    EXPECT_TRUE(spoke->HasEnd(c) && spoke->HasEnd(r));
    EXPECT_EQ(r->FindLineTo(c), spoke);
  }
  EXPECT_EQ(c->FindLineTo(c), nullptr);
  CrMLine *first = nullptr, *second = nullptr;
  c->FirstLines(&first, &second);
  EXPECT_EQ(second, c->firstLine);
  EXPECT_EQ(first, c->StepFrom(c->firstLine));
  EXPECT_EQ(gEngine.errorState, 0);
}

// The line between two vertices is the first one the walk round the asking vertex meets,
// however many lines the two hold: the centre of a large fan asks its rim, a rim vertex
// asks the centre, unconnected rim vertices find none, and a second line between the
// same two (or a line count that no longer matches the walk) still gives the first line
// of the asking vertex's own walk.
TEST_F(CrMVertexTest, LineToAnotherVertexIsTheFirstOfTheAskingVertexsWalk) {
  auto firstOfWalk = [](const CrMVertex* from, const CrMVertex* to) {
    CrMLine* found = nullptr;
    for (CrMLine* e = from->firstLine; e && !found;) {
      if (e->OtherEnd(from) == to) found = e;
      e = from->StepFrom(e);
      if (e == from->firstLine) break;
    }
    return found;
  };
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed fan" : "open fan");
    MeshBuilder b;
    MeshBuilder::Fan fan = closed ? b.ClosedFan(40) : b.OpenFan(40);
    ASSERT_EQ(gEngine.errorState, 0);
    CrMVertex* c = fan.centre;
    ASSERT_GT(c->lineCount, 20);
    for (size_t i = 0; i < fan.rim.size(); ++i) {
      CrMVertex* r = fan.rim[i];
      CrMLine* spoke = c->FindLineTo(r);
      ASSERT_NE(spoke, nullptr) << i;
      EXPECT_TRUE(spoke->HasEnd(c) && spoke->HasEnd(r)) << i;
      EXPECT_EQ(r->FindLineTo(c), spoke) << i;
      // Rim vertices two apart share no line.
      EXPECT_EQ(r->FindLineTo(fan.rim[(i + 2) % fan.rim.size()]), nullptr) << i;
    }
    // A vertex of no line and a vertex of another place.
    CrMVertex* alone = b.Vertex(5, 5, 0);
    EXPECT_EQ(c->FindLineTo(alone), nullptr);
    EXPECT_EQ(alone->FindLineTo(c), nullptr);

    // A second line between the centre and a rim vertex (through the open side): the
    // answer is the first line of the centre's own walk, whichever of the two that is.
    if (!closed) {
      CrMVertex* r = fan.rim.back();
      CrMLine* second = b.Line(c, r);
      ASSERT_NE(second, nullptr);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(c->FindLineTo(r), firstOfWalk(c, r));
      EXPECT_EQ(r->FindLineTo(c), firstOfWalk(r, c));
    }

    // A line count that says less than the walk holds gives no other answer.
    CrMVertex* s = fan.rim[11];
    const int32_t held = s->lineCount;
    s->lineCount = 1;
    EXPECT_EQ(c->FindLineTo(s), firstOfWalk(c, s));
    s->lineCount = held;
    EXPECT_EQ(gEngine.errorState, 0);
  }
}

TEST_F(CrMVertexTest, WalksAtAnOpenBorderSeeTheOpenSide) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.OpenFan(3);
  MeshBuilder::Strip strip = b.BorderStrip(2);
  ASSERT_EQ(gEngine.errorState, 0);
  b.VerifyAll(1);
  struct Case {
    const char* name;
    CrMVertex* v;
    int lines;
    int faces;
  };
  const Case cases[] = {{"fan centre", fan.centre, 4, 3},
                        {"fan end", fan.rim[0], 2, 1},
                        {"fan middle", fan.rim[1], 3, 2},
                        {"strip corner", strip.top[0], 2, 1},
                        {"strip inner bottom", strip.bottom[1], 4, 3},
                        {"strip inner top", strip.top[1], 4, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.v->CountLines(), c.lines) << c.name;
    CrMPtrArray<CrMFace> faces;
    c.v->CollectFaces(&faces);
    EXPECT_EQ(faces.Count(), c.faces) << c.name;
    bool open = false, crease = true;
    c.v->TestOpenAndCrease(&open, &crease);
    EXPECT_TRUE(open) << c.name;
    EXPECT_FALSE(crease) << c.name;
    EXPECT_EQ(c.v->FaceMix(), 0) << c.name;
  }
  // A line without faces at a vertex with faces makes the mix 2.
  CrMVertex* outside = b.Vertex(-1, -1, 0);
  b.Line(strip.bottom[0], outside);
  EXPECT_EQ(strip.bottom[0]->FaceMix(), 2);
  EXPECT_EQ(outside->FaceMix(), 1);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, BrokenLineCircleIsReportedAsDamaged) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(5);
  CrMVertex* c = fan.centre;
  // Turn the walk into a circle of two lines that does not lead back to the first line.
  CrMLine* l1 = c->StepFrom(c->firstLine);
  CrMLine* l2 = c->StepFrom(l1);
  (l2->endA == c ? l2->wingBeforeA : l2->wingBeforeB) = l1;
  c->CountLines();
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
  CrClearError();
  EXPECT_FALSE(l2->CheckLinks());
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
  CrClearError();
  // A line in the walk that does not end at the vertex.
  (l2->endA == c ? l2->wingBeforeA : l2->wingBeforeB) = fan.rim[0]->FindLineTo(fan.rim[1]);
  c->CountLines();
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
}

TEST_F(CrMVertexTest, NormalCountsEachTriangleOfAQuadHalf) {
  for (bool diagonal : {false, true}) {
    MeshBuilder b;
    CrMVertex* v = b.Vertex(0, 0, 0);
    CrMVertex* a = b.Vertex(1, 0, 0);
    CrMVertex* q = b.Vertex(1, 1, 0);
    CrMVertex* c = b.Vertex(0, 1, 0);
    CrMVertex* d = b.Vertex(0, 0, 1);
    b.Face(v, a, q);
    b.Face(v, q, c);
    b.Face(v, c, d);  // normal +x
    ASSERT_EQ(gEngine.errorState, 0);
    if (diagonal) v->FindLineTo(q)->flags |= CrMLine::kQuadDiagonal;
    CrVec3 n;
    v->ComputeNormal(&n);
    const CrVec3 expected =
        diagonal ? CrVec3{std::sqrt(0.5), 0, std::sqrt(0.5)} : CrVec3{1 / std::sqrt(5.0), 0, 2 / std::sqrt(5.0)};
    ExpectVecNear(n, expected);
  }
}

TEST_F(CrMVertexTest, FaceNormalsFollowSharpnessCreasesAndTheMirrorSeam) {
  const double r = std::sqrt(0.5);
  // A roof: the ridge through the centre runs along x; the faces on either side are flat.
  auto roof = [](MeshBuilder& b, CrMVertex** centre) {
    *centre = b.Vertex(0, 0, 0);
    CrMVertex* r0 = b.Vertex(1, 0, 0);
    CrMVertex* r1 = b.Vertex(0, 1, -1);
    CrMVertex* r2 = b.Vertex(-1, 0, 0);
    CrMVertex* r3 = b.Vertex(0, -1, -1);
    std::vector<CrMFace*> faces = {b.Face(*centre, r0, r1), b.Face(*centre, r1, r2), b.Face(*centre, r2, r3),
                                   b.Face(*centre, r3, r0)};
    return std::make_pair(faces, std::make_pair((*centre)->FindLineTo(r0), (*centre)->FindLineTo(r2)));
  };
  auto cornerOf = [](const CrMFace* f, const CrMVertex* v) {
    CrMVertex* c[3];
    f->GetVertices(c);
    return static_cast<int>(std::find(c, c + 3, v) - c);
  };
  {  // Smooth: every corner uses the vertex normal.
    MeshBuilder b;
    CrMVertex* c;
    auto [faces, ridge] = roof(b, &c);
    c->UpdateFaceNormals();
    for (CrMFace* f : faces) EXPECT_EQ(f->CornerByte(cornerOf(f, c)), 2);
    ExpectVecNear(c->normal, {0, 0, 1});
  }
  {  // Sharp vertex: flat everywhere.
    MeshBuilder b;
    CrMVertex* c;
    auto [faces, ridge] = roof(b, &c);
    c->flags |= CrMVertex::kSharp;
    c->UpdateFaceNormals();
    for (CrMFace* f : faces) EXPECT_EQ(f->CornerByte(cornerOf(f, c)), 0);
  }
  {  // Crease along the ridge: each side of the roof gets its own plane's normal.
    MeshBuilder b;
    CrMVertex* c;
    auto [faces, ridge] = roof(b, &c);
    ridge.first->flags |= CrMLine::kSharp;
    ridge.second->flags |= CrMLine::kSharp;
    c->UpdateFaceNormals();
    for (CrMFace* f : faces) {
      const int i = cornerOf(f, c);
      ASSERT_EQ(f->CornerByte(i), 1);
      ASSERT_NE(f->Work().cornerVectors, nullptr);
      CrVec3 fn;
      f->GetNormal(&fn);
      ExpectVecNear(f->Work().cornerVectors->vectors[i], fn);
      EXPECT_NEAR(std::fabs(fn.y), r, 1e-9);
    }
    // A crease cancelled by 0x100 is smooth again.
    ridge.first->flags |= CrMLine::kNotCrease;
    ridge.second->flags |= CrMLine::kNotCrease;
    c->UpdateFaceNormals();
    for (CrMFace* f : faces) EXPECT_EQ(f->CornerByte(cornerOf(f, c)), 2);
  }
  // The mirror seam: a border vertex whose two border lines lie on the plane x = 0.
  for (bool onPlane : {false, true}) {
    MeshBuilder b;
    CrMVertex* c = b.Vertex(0, 0, 0);
    CrMVertex* a = b.Vertex(0, -1, 0);
    CrMVertex* m = b.Vertex(1, 0, 1);
    CrMVertex* d = b.Vertex(0, 1, 0);
    CrMFace* f1 = b.Face(c, a, m);
    CrMFace* f2 = b.Face(c, m, d);
    if (onPlane)
      for (CrMVertex* v : {c, a, d}) v->flags |= CrMVertex::kOnMirrorPlane;
    c->UpdateFaceNormals();
    const CrVec3 expected = onPlane ? CrVec3{0, 0, 1} : CrVec3{-r, 0, r};
    for (CrMFace* f : {f1, f2}) {
      const int i = cornerOf(f, c);
      EXPECT_EQ(f->CornerByte(i), 1);
      ExpectVecNear(f->Work().cornerVectors->vectors[i], expected);
    }
  }
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, MinNormalCosineIsOneOnAFlatInteriorVertexAndLowerAtABorder) {
  MeshBuilder b;
  MeshBuilder::Fan closed = b.ClosedFan(6);
  EXPECT_NEAR(closed.centre->MinNormalCosine(), 1.0, 1e-12);
  MeshBuilder::Strip strip = b.BorderStrip(2);
  // A straight border adds nothing; a corner of the strip turns by a right angle.
  EXPECT_NEAR(strip.bottom[1]->MinNormalCosine(), 1.0, 1e-12);
  EXPECT_NEAR(strip.bottom[0]->MinNormalCosine(), 0.0, 1e-12);
  EXPECT_NEAR(strip.top[0]->MinNormalCosine(), 0.0, 1e-12);
}

TEST_F(CrMVertexTest, CoincidentRingJoinsLeavesAndHoldsTheMirrorPlane) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(1, 2, 3);
  CrMVertex* c = b.Vertex(3, 4, 5);
  CrMVertex* d = b.Vertex(5, 6, 7);
  a->JoinRing(c);
  a->JoinRing(d);
  c->JoinRing(d);  // already one ring: nothing changes
  CrMPtrArray<CrMVertex> ring;
  a->CollectRing(&ring);
  EXPECT_EQ(ring.Count(), 3);
  EXPECT_TRUE(a->RingContains(d) && d->RingContains(c) && c->RingContains(a));
  EXPECT_EQ(a->RingPrevious()->ringNext, a);

  c->flags |= CrMVertex::kOnMirrorPlane;
  a->AverageRingPosition();
  for (CrMVertex* v : {a, c, d}) ExpectVecNear(v->position, {0.0, 4, 5});
  a->SetRingPosition({7, 8, 9});
  ExpectVecNear(a->position, {7, 8, 9});
  ExpectVecNear(c->position, {0, 8, 9});
  a->SpreadPartialMirrorFlag();
  EXPECT_TRUE((a->flags & d->flags & CrMVertex::kOnMirrorPlane) != 0);

  c->LeaveRing();
  EXPECT_EQ(c->ringNext, c);
  EXPECT_TRUE(a->RingContains(d));
  EXPECT_FALSE(a->RingContains(c));
  c->LeaveRing();  // alone: nothing changes
  EXPECT_EQ(c->ringNext, c);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, RingMembershipIsAnsweredAlikeFromALongRingAndAShortOne) {
  MeshBuilder b;
  // A ring of 200 and a ring of 3 beside it.
  std::vector<CrMVertex*> longRing;
  for (int i = 0; i < 200; ++i) {
    longRing.push_back(b.Vertex(0, 0, 0));
    if (i > 0) longRing[0]->JoinRing(longRing.back());
  }
  CrMVertex* s0 = b.Vertex(1, 0, 0);
  CrMVertex* s1 = b.Vertex(1, 0, 0);
  CrMVertex* s2 = b.Vertex(1, 0, 0);
  s0->JoinRing(s1);
  s0->JoinRing(s2);
  CrMVertex* alone = b.Vertex(2, 0, 0);
  for (CrMVertex* member : {longRing[1], longRing[100], longRing[199]}) {
    EXPECT_TRUE(longRing[0]->RingContains(member));
    EXPECT_TRUE(member->RingContains(longRing[0]));
    EXPECT_TRUE(member->RingContains(longRing[57]));
    EXPECT_FALSE(member->RingContains(s1));
    EXPECT_FALSE(s1->RingContains(member));
    EXPECT_FALSE(member->RingContains(alone));
    EXPECT_FALSE(alone->RingContains(member));
  }
  EXPECT_TRUE(s2->RingContains(s0) && s2->RingContains(s2));
  EXPECT_FALSE(s2->RingContains(nullptr));
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, BackupOnceThenRemoveIntoTheRemovedList) {
  MeshBuilder b;
  CrMVertex* v = b.Vertex(1, 2, 3);
  CrMVertex* partner = b.Vertex(-1, 2, 3);
  v->SetMirrorPartner(partner);
  EXPECT_EQ(partner->mirrorPartner, v);
  // A vertex created in the step is not backed up.
  v->Backup();
  EXPECT_TRUE(b.mesh()->RemovedVertices()->IsEmpty());

  v->SetEditState(0);
  v->Backup();
  v->Backup();
  CrMVertex* copy = b.mesh()->RemovedVertices()->First();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->next, nullptr);  // only one backup
  EXPECT_EQ(v->forward, copy);
  EXPECT_EQ(copy->forward, v);
  EXPECT_EQ(v->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(copy->GetEditState(), CrMElement::kBackedUp);
  ExpectVecNear(copy->position, {1, 2, 3});
  EXPECT_EQ(copy->mirrorPartner, partner);

  v->RemoveWithPartner();
  EXPECT_EQ(b.LiveVertices(), 0);
  EXPECT_EQ(v->GetEditState(), CrMElement::kRemoved);
  EXPECT_EQ(partner->GetEditState(), CrMElement::kCreatedRemoved);
}

TEST_F(CrMVertexTest, TextureCoordinatesAtAVertexComeFromTexturedFacesOnly) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  MeshBuilder::Fan fan = b.ClosedFan(4);
  for (CrMFace* f : fan.faces) f->SetShader(textured);
  CrMVertex* c = fan.centre;
  c->SetUV(0.25, 0.75);
  double u = 0, v = 0;
  c->GetUV(&u, &v);
  EXPECT_DOUBLE_EQ(u, 0.25);
  EXPECT_DOUBLE_EQ(v, 0.75);
  EXPECT_TRUE(c->HasUniformUV());
  for (CrMFace* f : fan.faces) {
    c->GetUVInFace(f, &u, &v);
    EXPECT_DOUBLE_EQ(u, 0.25);
  }
  c->SetUVInFace(fan.faces[2], 0.5, 0.75);
  EXPECT_FALSE(c->HasUniformUV());
  // A face the vertex is no corner of, and any face while the texture switch is off, give
  // (0, 0).
  CrMFace* elsewhere = b.Face(b.Vertex(5, 5, 0), b.Vertex(6, 5, 0), b.Vertex(5, 6, 0));
  elsewhere->SetShader(textured);
  c->GetUVInFace(elsewhere, &u, &v);
  EXPECT_EQ(u, 0.0);
  gEngine.textureSwitch = 0;
  c->GetUV(&u, &v);
  EXPECT_EQ(u, 0.0);
  EXPECT_TRUE(c->HasUniformUV());
  gEngine.textureSwitch = 1;
}

TEST_F(CrMVertexTest, RecordRoundTripsByteForByte) {
  for (int32_t version : {-1, -5}) {
    gEngine.docVersion = version;
    MeshBuilder source;
    MeshBuilder::Tetra t = source.Tetrahedron();
    t.v[0]->JoinRing(source.Vertex(0, 0, 0));
    t.v[1]->SetMirrorPartner(t.v[2]);
    t.v[3]->flags = 0x00530081;
    t.v[3]->EditWork().planarU = 0.125;
    t.v[3]->EditWork().planarV = -2.5;
    CrMVertex* on = source.Vertex(0.5, 0, 0);
    on->EditWork().lineT = 0.5;
    t.v[0]->FindLineTo(t.v[1])->InsertAttachedVertex(on);
    ASSERT_EQ(gEngine.errorState, 0);
    WriteElementsTo(source, "first.qxt");
    MeshBuilder target;
    ReadElementsFrom(target, "first.qxt");
    ASSERT_EQ(gEngine.errorState, 0) << version;
    WriteElementsTo(target, "second.qxt");
    EXPECT_EQ(files_.Contents("first.qxt"), files_.Contents("second.qxt")) << version;
    target.VerifyAll(0);
  }
}

TEST_F(CrMVertexTest, RecordLayout) {
  for (int32_t version : {-4, -5}) {
    gEngine.docVersion = version;
    MeshBuilder b;
    CrMVertex* v = b.Vertex(1.5, -2, 3);
    v->flags = 0x82;
    v->EditWork().planarU = 0.25;
    v->EditWork().planarV = 0.5;
    v->EditWork().lineT = 0.75;
    v->SetId(4);
    WriteRecordTo(v, "v.qxt");
    RecordBytes expected;
    expected.I32(4).F64(1.5).F64(-2).F64(3).I32(-1).I32(-1).I32(0).U32(0x82).I32(-1).I32(-1).I32(4);
    expected.F64(0.25).F64(0.5).F64(0.75);
    if (version == -5) expected.I32(0);
    EXPECT_EQ(files_.Contents("v.qxt"), expected.bytes()) << version;
  }
}

TEST_F(CrMVertexTest, OnlyAVertexThatStoredPlanarDataReadsIntoAWorkingRecord) {
  // The vertices of a loaded model hold no working record unless their record stored
  // planar coordinates or a parameter; a negative zero counts and is written back as read.
  gEngine.docVersion = -5;
  MeshBuilder b;
  struct Case {
    const char* name;
    double u, v, t;
    bool work;
  };
  const Case cases[] = {
      {"zeros", 0.0, 0.0, 0.0, false},
      {"negative zero u", -0.0, 0.0, 0.0, true},
      {"v only", 0.0, 0.5, 0.0, true},
      {"t only", 0.0, 0.0, -0.25, true},
  };
  for (const Case& c : cases) {
    CrClearError();
    RecordBytes record;
    record.I32(0).F64(1).F64(2).F64(3).I32(-1).I32(-1).I32(0).U32(0).I32(-1).I32(-1).I32(0);
    record.F64(c.u).F64(c.v).F64(c.t).I32(0);
    files_.Store("v.qxt", record.bytes());
    std::unique_ptr<CrQFile> file = files_.Open("v.qxt");
    CrMVertex* v = b.BareVertex();
    v->Read(file.get());
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(v->HasWork(), c.work) << c.name;
    v->SetId(0);
    WriteRecordTo(v, "back.qxt");
    EXPECT_EQ(files_.Contents("back.qxt"), record.bytes()) << c.name;
  }
}

TEST_F(CrMVertexTest, ElementsOfAReadMeshHoldNoWorkingRecords) {
  // What only cutting, picking and the modelling operations write lives in records of
  // their own, which a mesh read from a file does not make for its vertices, lines and
  // faces; a face given a corner vector makes its own.
  MeshBuilder source;
  MeshBuilder::Tetra t = source.Tetrahedron();
  WriteElementsTo(source, "tetra.qxt");
  MeshBuilder target;
  ReadElementsFrom(target, "tetra.qxt");
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMVertex* v : *target.Vertices()) EXPECT_FALSE(v->HasWork());
  for (CrMLine* l : *target.Lines()) EXPECT_FALSE(l->HasWork());
  for (CrMFace* f : *target.Faces()) EXPECT_FALSE(f->HasWork());

  CrMFace* face = t.f[0];
  CrMVertex* corners[3];
  face->GetVertices(corners);
  face->SetCornerVector(corners[0], 1, {0, 0, 1});
  EXPECT_TRUE(face->HasWork());
  ASSERT_NE(face->Work().cornerVectors, nullptr);
  ExpectVecNear(face->Work().cornerVectors->vectors[0], {0, 0, 1});
}

TEST_F(CrMVertexTest, BackupAndCopyKeepWorkingRecordsApart) {
  MeshBuilder b;
  CrMVertex* v = b.Vertex(1, 2, 3);
  CrMVertex* plain = b.Vertex(4, 5, 6);
  // Clearing a scratch link and copying a vertex without working data make no record.
  CrMVertex target;  // a vertex of no mesh
  plain->ClearScratchLink();
  plain->CopyInto(&target);
  EXPECT_FALSE(plain->HasWork());
  EXPECT_FALSE(target.HasWork());

  v->EditWork().planarU = 0.25;
  v->EditWork().lineT = 0.75;
  v->EditWork().scratchLink = plain;
  v->SetCoords2(7, 8, 1);
  v->SetEditState(0);
  v->Backup();
  CrMVertex* copy = b.mesh()->RemovedVertices()->First();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Work().planarU, 0.25);
  EXPECT_EQ(copy->Work().lineT, 0.75);
  EXPECT_EQ(copy->Work().scratchLink, plain);
  // The second coordinates belong to the vertex copied into, not to the copy.
  ExpectVecNear(copy->Work().coords2, {0, 0, 0});
  // Each holds a record of its own: a change to one leaves the other as it was.
  v->EditWork().planarU = 0.5;
  EXPECT_EQ(copy->Work().planarU, 0.25);

  // Copied over a vertex with second coordinates of its own, the values come and the
  // second coordinates stay; a vertex without a record copied over it then clears all
  // but them.
  target.SetCoords2(-1, -2, 1);
  copy->CopyInto(&target);
  EXPECT_EQ(target.Work().planarU, 0.25);
  EXPECT_EQ(target.Work().scratchLink, plain);
  ExpectVecNear(target.Work().coords2, {-1, -2, 1});
  plain->CopyInto(&target);
  EXPECT_EQ(target.Work().planarU, 0.0);
  EXPECT_EQ(target.Work().lineT, 0.0);
  EXPECT_EQ(target.Work().scratchLink, nullptr);
  ExpectVecNear(target.Work().coords2, {-1, -2, 1});
}

TEST_F(CrMVertexTest, LinksThatCannotBeWalkedInAReadMeshAreDamaged) {
  MeshBuilder source;
  MeshBuilder::Tetra t = source.Tetrahedron();
  WriteElementsTo(source, "tetra.qxt");
  const std::vector<uint8_t> sound = files_.Contents("tetra.qxt");
  CrMPtrArray<CrMLine>* lines = source.Lines();
  int32_t farLine = -1;  // a line that does not end at vertex 0
  for (int32_t i = 0; i < lines->Count(); ++i)
    if (!(*lines)[i]->HasEnd((*source.Vertices())[0])) farLine = i;
  ASSERT_GE(farLine, 0);
  (void)t;
  struct Case {
    const char* name;
    size_t offset;  // within the first vertex record
    int32_t value;
  };
  const Case cases[] = {{"too few lines counted", 36, 2},
                        {"too many lines counted", 36, 4},
                        {"first line elsewhere", 28, farLine},
                        {"two ring predecessors", 52, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sound;
    const size_t at = 4 + c.offset;
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(c.value) >> (24 - 8 * k));
    files_.Store("broken.qxt", bytes);
    CrClearError();
    MeshBuilder target;
    ReadElementsFrom(target, "broken.qxt");
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << c.name;
  }
  // The sound file reads without complaint.
  CrClearError();
  files_.Store("sound.qxt", sound);
  MeshBuilder target;
  ReadElementsFrom(target, "sound.qxt");
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, StoredIndicesAreCheckedAndGroupsClamped) {
  MeshBuilder b;
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  std::vector<std::unique_ptr<CrMGroup>> owned;
  CrMPtrArray<CrMGroup> groups;
  for (int i = 0; i < 3; ++i) {
    owned.push_back(std::make_unique<CrMGroup>());
    ASSERT_TRUE(groups.Add(owned.back().get()));
  }
  CrMVertex* other = b.Vertex(0, 0, 0);
  ASSERT_TRUE(vertices.Add(other));

  struct Case {
    const char* name;
    int32_t firstLine, group, lineCount, lineOn, partner, ring;
    bool withGroups;
    bool damaged;
    int expectedGroup;  // -1 for none
  };
  const Case cases[] = {
      {"plain", -1, -1, 0, -1, -1, -1, true, false, -1},
      {"group beyond the count is the last", -1, 7, 0, -1, -1, -1, true, false, 2},
      {"group without groups", -1, 7, 0, -1, -1, -1, false, false, -1},
      {"lines counted without a first line", -1, -1, 2, -1, -1, -1, true, true, -1},
      {"first line outside", 0, -1, 1, -1, -1, -1, true, true, -1},
      {"line on outside", -1, -1, 0, 3, -1, -1, true, true, -1},
      {"partner outside", -1, -1, 0, -1, 1, -1, true, true, -1},
      {"ring next outside", -1, -1, 0, -1, -1, 5, true, true, -1},
      {"ring next below -1", -1, -1, 0, -1, -1, -7, true, false, -1},
  };
  for (const Case& c : cases) {
    CrClearError();
    RecordBytes record;
    record.I32(0).F64(0).F64(0).F64(0).I32(c.firstLine).I32(c.group).I32(c.lineCount).U32(0).I32(c.lineOn);
    record.I32(c.partner).I32(c.ring).F64(0).F64(0).F64(0).I32(0);
    files_.Store("v.qxt", record.bytes());
    std::unique_ptr<CrQFile> file = files_.Open("v.qxt");
    CrMVertex* v = b.BareVertex();
    v->Read(file.get());
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    v->ResolveIndices(&vertices, &lines, nullptr, nullptr, c.withGroups ? &groups : nullptr);
    EXPECT_EQ(gEngine.errorKind, c.damaged ? kCrErrDamaged : 0) << c.name;
    EXPECT_FALSE(v->HasPendingIds()) << c.name;
    if (!c.damaged) {
      EXPECT_EQ(v->group, c.expectedGroup < 0 ? nullptr : groups[c.expectedGroup]) << c.name;
      EXPECT_EQ(v->ringNext, v) << c.name;
    }
  }
}

TEST_F(CrMVertexTest, TruncatedOrNegativeRecordsAreDamaged) {
  MeshBuilder b;
  auto record = [](int32_t lineCount, int32_t extension) {
    RecordBytes r;
    r.I32(0).F64(0).F64(0).F64(0).I32(-1).I32(-1).I32(lineCount).U32(0).I32(-1).I32(-1).I32(0);
    r.F64(0).F64(0).F64(0).I32(extension);
    return r;
  };
  const std::vector<std::vector<uint8_t>> damaged = {record(0, 0).Truncated(1), record(0, 0).Truncated(30),
                                                     record(-3, 0).bytes(), record(0, 100).bytes()};
  for (size_t i = 0; i < damaged.size(); ++i) {
    CrClearError();
    files_.Store("v.qxt", damaged[i]);
    std::unique_ptr<CrQFile> file = files_.Open("v.qxt");
    b.BareVertex()->Read(file.get());
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << i;
  }
}

TEST_F(CrMVertexTest, PositionsThatAreNoNumberAreDamaged) {
  // A position that is no number would spread into the bounds, the views fitted to them
  // and every normal round the vertex; large and tiny finite values are positions.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y, z;
    bool damaged;
  };
  const Case cases[] = {{1, 2, 3, false},   {1e308, -1e308, 4e-322, false},
                        {nan, 0, 0, true},  {0, nan, 0, true},
                        {0, 0, -nan, true}, {inf, 0, 0, true},
                        {0, -inf, 0, true}, {0, 0, inf, true}};
  MeshBuilder b;
  for (const Case& c : cases) {
    CrClearError();
    RecordBytes r;
    r.I32(0).F64(c.x).F64(c.y).F64(c.z).I32(-1).I32(-1).I32(0).U32(0).I32(-1).I32(-1).I32(0);
    r.F64(0).F64(0).F64(0).I32(0);
    files_.Store("v.qxt", r.bytes());
    std::unique_ptr<CrQFile> file = files_.Open("v.qxt");
    CrMVertex* v = b.BareVertex();
    v->Read(file.get());
    EXPECT_EQ(gEngine.errorKind, c.damaged ? kCrErrDamaged : 0) << c.x << " " << c.y << " " << c.z;
    if (!c.damaged) {
      EXPECT_EQ(v->position.x, c.x);
      EXPECT_EQ(v->position.z, c.z);
    }
  }
  CrClearError();
}

TEST_F(CrMVertexTest, RingMembersAreMarkedCollectedAndSearchedInRingOrder) {
  MeshBuilder b;
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMVertex* lone = b.Vertex(5, 5, 5);
  CrMVertex* p = b.Vertex(6, 0, 0);
  CrMVertex* q = b.Vertex(7, 0, 0);
  CrMLine* bare = b.Line(p, q);  // a line without faces
  CrMVertex* outsider = b.Vertex(9, 9, 9);
  // Joining exchanges the ring links, so the rings run v0 -> p -> lone and v1 -> q.
  t.v[0]->JoinRing(lone);
  t.v[0]->JoinRing(p);
  t.v[1]->JoinRing(q);
  ASSERT_EQ(t.v[0]->ringNext, p);
  ASSERT_EQ(p->ringNext, lone);
  ASSERT_EQ(gEngine.errorState, 0);

  auto ids = [&](std::vector<CrMVertex*> vs) {
    std::vector<int32_t> out;
    for (CrMVertex* v : vs) out.push_back(v->GetId());
    return out;
  };
  outsider->SetId(3);
  lone->SetRingIds(9);
  EXPECT_EQ(ids({t.v[0], p, lone, outsider}), (std::vector<int32_t>{9, 9, 9, 3}));
  p->SelectRing();
  for (CrMVertex* v : {t.v[0], p, lone}) EXPECT_TRUE(v->flags & CrMVertex::kSelected);
  EXPECT_FALSE(outsider->flags & CrMVertex::kSelected);
  EXPECT_FALSE(t.v[1]->flags & CrMVertex::kSelected);

  // Collecting once: members already carrying the mark are left out.
  struct OnceCase {
    int32_t presetP;
    std::vector<CrMVertex*> collected;
  };
  const OnceCase once[] = {{0, {t.v[0], p, lone}}, {77, {}}, {0, {p}}};
  for (const OnceCase& c : once) {
    if (c.presetP != 77) p->SetId(c.presetP);
    CrMPtrArray<CrMVertex> out;
    t.v[0]->CollectRingOnce(77, &out);
    EXPECT_EQ(std::vector<CrMVertex*>(out.begin(), out.end()), c.collected) << c.presetP;
    EXPECT_EQ(ids({t.v[0], p, lone}), (std::vector<int32_t>{77, 77, 77}));
  }
  // Only members with faces round them.
  CrMPtrArray<CrMVertex> withFaces;
  lone->CollectRingWithFaces(&withFaces);
  EXPECT_EQ(std::vector<CrMVertex*>(withFaces.begin(), withFaces.end()), std::vector<CrMVertex*>{t.v[0]});

  struct FindCase {
    const char* name;
    CrMVertex* from;
    CrMVertex* faceless;      // FindFacelessInRing
    CrMVertex* withoutFaces;  // FindRingVertexWithoutFaces
  };
  const FindCase finds[] = {{"from the faced member", t.v[0], p, p},
                            {"from the lone member", lone, lone, lone},
                            {"faces on every member", t.v[2], nullptr, nullptr}};
  for (const FindCase& c : finds) {
    EXPECT_EQ(c.from->FindFacelessInRing(), c.faceless) << c.name;
    EXPECT_EQ(c.from->FindRingVertexWithoutFaces(), c.withoutFaces) << c.name;
  }

  struct BetweenCase {
    const char* name;
    CrMVertex *a, *b;
    CrMLine* any;       // FindLineBetweenRings
    CrMLine* faceless;  // FindFacelessLineBetweenRings
  };
  CrMLine* v0v1 = t.v[0]->FindLineTo(t.v[1]);
  CrMLine* v2v3 = t.v[2]->FindLineTo(t.v[3]);
  const BetweenCase between[] = {
      {"faced line first in ring order", t.v[0], t.v[1], v0v1, bare},
      {"from the bare line's end", p, q, bare, bare},
      {"no line reaches the other ring", lone, outsider, nullptr, nullptr},
      {"only faced lines", t.v[2], t.v[3], v2v3, nullptr},
      {"a ring and itself", t.v[0], lone, nullptr, nullptr},
  };
  for (const BetweenCase& c : between) {
    EXPECT_EQ(c.a->FindLineBetweenRings(c.b), c.any) << c.name;
    EXPECT_EQ(c.a->FindFacelessLineBetweenRings(c.b), c.faceless) << c.name;
  }

  // Backing up the ring backs up every member once.
  for (CrMVertex* v : {t.v[0], p, lone}) v->SetEditState(CrMElement::kUnchanged);
  t.v[0]->BackupRing();
  t.v[0]->BackupRing();
  for (CrMVertex* v : {t.v[0], p, lone}) EXPECT_EQ(v->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(b.mesh()->RemovedVertices()->CountElements(), 3);
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, FirstVisibleLineAndUngroupedLines) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(4);
  CrMVertex* c = fan.centre;
  CrMPtrArray<CrMLine> walk;
  c->CollectLines(&walk);
  ASSERT_EQ(walk.Count(), 4);
  CrMVertex* lone = b.Vertex(3, 3, 3);
  CrMVertex* p = b.Vertex(4, 0, 0);
  b.Line(p, b.Vertex(5, 0, 0));

  // Hidden quad diagonals are passed over.
  EXPECT_EQ(c->FirstVisibleLine(), walk[0]);
  walk[0]->flags |= CrMLine::kQuadDiagonal;
  walk[1]->flags |= CrMLine::kQuadDiagonal;
  EXPECT_EQ(c->FirstVisibleLine(), walk[2]);
  for (CrMLine* e : walk) e->flags |= CrMLine::kQuadDiagonal;
  EXPECT_EQ(c->FirstVisibleLine(), nullptr);
  EXPECT_EQ(lone->FirstVisibleLine(), nullptr);

  EXPECT_FALSE(c->FirstLineFaceless());
  EXPECT_TRUE(lone->FirstLineFaceless());
  EXPECT_TRUE(p->FirstLineFaceless());

  CrMGroup group;
  struct Case {
    const char* name;
    CrMVertex* v;
    bool vertexGrouped;
    int ungroupedLine;  // index in the walk round the centre, -1 for none
    bool expected;
  };
  const Case cases[] = {{"vertex without group", c, false, 2, false},
                        {"every line grouped", c, true, -1, false},
                        {"one line without group", c, true, 3, true},
                        {"first line without group", c, true, 0, true},
                        {"grouped vertex without lines", lone, true, -1, false}};
  for (const Case& k : cases) {
    for (int i = 0; i < walk.Count(); ++i) walk[i]->group = i == k.ungroupedLine ? nullptr : &group;
    k.v->group = k.vertexGrouped ? &group : nullptr;
    EXPECT_EQ(k.v->HasUngroupedLine(), k.expected) << k.name;
  }
  EXPECT_EQ(gEngine.errorState, 0);
}

TEST_F(CrMVertexTest, SuspendedVertexLeavesItsLineAndReturnsInPlace) {
  MeshBuilder b;
  CrMLine* line = b.Line(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0));
  std::vector<CrMVertex*> on;
  for (double t : {0.25, 0.5, 0.75}) {
    CrMVertex* v = b.Vertex(t, 0, 0);
    v->EditWork().lineT = t;
    line->InsertAttachedVertex(v);
    on.push_back(v);
  }
  auto listed = [&] {
    std::vector<CrMVertex*> out;
    for (CrMVertex* v = line->Work().attached; v; v = line->NextAttachedVertex(v)) out.push_back(v);
    return out;
  };
  for (int32_t state : {CrMElement::kCreated, CrMElement::kBackedUp}) {
    CrMVertex* middle = on[1];
    middle->SetEditState(state);
    middle->SuspendFromLine();
    EXPECT_EQ(middle->GetEditState(), state + 10);
    EXPECT_EQ(middle->Work().lineOn, line);
    EXPECT_EQ(listed(), (std::vector<CrMVertex*>{on[0], on[2]}));
    middle->ResumeOnLine();
    EXPECT_EQ(middle->GetEditState(), state);
    EXPECT_EQ(listed(), on);
  }

  CrMVertex* free = b.Vertex(2, 0, 0);
  CrMVertex* unchanged = on[2];
  unchanged->SetEditState(CrMElement::kUnchanged);
  EXPECT_EXIT(free->SuspendFromLine(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMVertex 124");
  EXPECT_EXIT(unchanged->SuspendFromLine(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMVertex 125");
  EXPECT_EXIT(free->ResumeOnLine(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMVertex 138");
  EXPECT_EXIT(on[0]->ResumeOnLine(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMVertex 139");
}

TEST_F(CrMVertexTest, PlanarCoordinatesPlaceTheCornersOnTheUnitTriangle) {
  // Every side of every face of a tetrahedron, in both of its directions: the planar
  // point of a vertex on a side is that side's ends, placed at (0, 0), (1, 0) and (0, 1)
  // for the face's corners 0, 1 and 2, mixed at its parameter.
  MeshBuilder b;
  MeshBuilder::Tetra t = b.Tetrahedron();
  CrMVertex* probe = b.Vertex(0, 0, 0);
  int alongAB = 0, againstAB = 0;
  for (CrMFace* f : t.f) {
    CrMLine* sides[3];
    CrMVertex* corners[3];
    f->GetLines(sides);
    f->GetVertices(corners);
    auto planar = [&](const CrMVertex* v) {
      const double at[3][2] = {{0, 0}, {1, 0}, {0, 1}};
      for (int k = 0; k < 3; ++k)
        if (corners[k] == v) return std::pair<double, double>{at[k][0], at[k][1]};
      ADD_FAILURE() << "not a corner";
      return std::pair<double, double>{-9, -9};
    };
    for (int s = 0; s < 3; ++s) {
      (sides[s]->endA == corners[s] ? alongAB : againstAB) += 1;
      for (double lineT : {0.0, 0.2, 0.5, 1.0}) {
        probe->EditWork().lineOn = sides[s];
        probe->EditWork().lineT = lineT;
        probe->PlanarCoordsFromLine(sides[0], sides[1], sides[2], corners[0], corners[1], corners[2]);
        const auto a = planar(sides[s]->endA);
        const auto z = planar(sides[s]->endB);
        EXPECT_NEAR(probe->Work().planarU, a.first + lineT * (z.first - a.first), 1e-15) << s << " " << lineT;
        EXPECT_NEAR(probe->Work().planarV, a.second + lineT * (z.second - a.second), 1e-15) << s << " " << lineT;
      }
    }
  }
  EXPECT_EQ(alongAB, 6);
  EXPECT_EQ(againstAB, 6);

  // Nudged inward by 5e-8 toward the middle of the line or of the planar square.
  CrMFace* f = t.f[0];
  CrMLine* sides[3];
  CrMVertex* corners[3];
  f->GetLines(sides);
  f->GetVertices(corners);
  struct Case {
    bool onLine;
    double before, after;
  };
  const Case cases[] = {{true, 0.3, 0.3 + 5e-8},
                        {true, 0.5, 0.5 + 5e-8},
                        {true, 0.7, 0.7 - 5e-8},
                        {false, 0.2, 0.2 + 5e-8},
                        {false, 0.9, 0.9 - 5e-8}};
  for (const Case& c : cases) {
    probe->EditWork().lineOn = c.onLine ? sides[1] : nullptr;
    probe->EditWork().lineT = c.before;
    probe->EditWork().planarU = c.before;
    probe->EditWork().planarV = c.before;
    probe->NudgeInward(f);
    if (c.onLine) {
      EXPECT_NEAR(probe->Work().lineT, c.after, 1e-15) << c.before;
      CrMVertex expected;
      expected.EditWork().lineOn = sides[1];
      expected.EditWork().lineT = c.after;
      expected.PlanarCoordsFromLine(sides[0], sides[1], sides[2], corners[0], corners[1], corners[2]);
      EXPECT_EQ(probe->Work().planarU, expected.Work().planarU) << c.before;
      EXPECT_EQ(probe->Work().planarV, expected.Work().planarV) << c.before;
    } else {
      EXPECT_NEAR(probe->Work().planarU, c.after, 1e-15) << c.before;
      EXPECT_NEAR(probe->Work().planarV, c.after, 1e-15) << c.before;
    }
  }
  CrMLine* elsewhere = b.Line(b.Vertex(8, 0, 0), b.Vertex(9, 0, 0));
  probe->EditWork().lineOn = elsewhere;
  EXPECT_EXIT(probe->PlanarCoordsFromLine(sides[0], sides[1], sides[2], corners[0], corners[1], corners[2]),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMVertex 1026");
  probe->EditWork().lineOn = nullptr;
}

TEST_F(CrMVertexTest, PlanarWedgeHoldsTheDirectionOfTheTarget) {
  // The centre of an open fan with four lines; its neighbours get planar coordinates
  // counter-clockwise in walk order at 0, 45, 90 and 135 degrees, so that the wedge from
  // the last line back to the first is wider than a half turn.
  MeshBuilder b;
  MeshBuilder::Fan fan = b.OpenFan(3);
  CrMVertex* c = fan.centre;
  c->EditWork().planarU = 0.25;
  c->EditWork().planarV = 0.5;
  CrMPtrArray<CrMLine> walk;
  c->CollectLines(&walk);
  ASSERT_EQ(walk.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    CrMVertex* far = walk[i]->OtherEnd(c);
    const double angle = i * M_PI / 4;
    far->EditWork().planarU = c->Work().planarU + 0.1 * std::cos(angle);
    far->EditWork().planarV = c->Work().planarV + 0.1 * std::sin(angle);
  }
  struct Case {
    double degrees;
    int a, b;  // indices in the walk
  };
  const Case cases[] = {{20, 0, 1},  {44, 0, 1},  {60, 1, 2},  {100, 2, 3},
                        {140, 3, 0}, {200, 3, 0}, {270, 3, 0}, {350, 3, 0}};
  CrMVertex* target = b.Vertex(0, 0, 0);
  for (const Case& k : cases) {
    target->EditWork().planarU = c->Work().planarU + 0.3 * std::cos(k.degrees * M_PI / 180);
    target->EditWork().planarV = c->Work().planarV + 0.3 * std::sin(k.degrees * M_PI / 180);
    CrMLine *a = nullptr, *e = nullptr;
    c->FindPlanarWedge(target, &a, &e);
    EXPECT_EQ(a, walk[k.a]) << k.degrees;
    EXPECT_EQ(e, walk[k.b]) << k.degrees;
  }
  // A vertex with one line answers that line twice; one without lines answers nothing.
  CrMVertex* end = b.Vertex(4, 0, 0);
  CrMLine* only = b.Line(end, b.Vertex(5, 0, 0));
  CrMLine *a = nullptr, *e = nullptr;
  end->FindPlanarWedge(target, &a, &e);
  EXPECT_EQ(a, only);
  EXPECT_EQ(e, only);
  b.Vertex(6, 0, 0)->FindPlanarWedge(target, &a, &e);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(gEngine.errorState, 0);
}

}  // namespace

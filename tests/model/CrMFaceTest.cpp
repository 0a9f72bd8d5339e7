// The face: its running order, building from vertices and from lines with the conflicts
// that refuse a face, removal, backup and copy with the per-face records, texture
// coordinates and corner vectors, lines lying inside a face, and its record with the
// damage a reader must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/model/CrMElementPool.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

class CrMFaceTest : public MeshFileTest {
 protected:
  // The texture switch is global engine state that several tests set to 0. Resetting it here also
  // covers a test that an ASSERT ends early, which would otherwise leave the next test without
  // texture records.
  void TearDown() override {
    gEngine.textureSwitch = 1;
    ModelTest::TearDown();
  }
};

// SideIndex gives a negative value for a line that does not bound the face, so zero counts as a
// side.
bool IsSideOf(const CrMFace* f, const CrMLine* line) { return f->SideIndex(line) >= 0; }

TEST_F(CrMFaceTest, RunningOrderNormalAndPoints) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(2, 0, 0);
  CrMVertex* d = b.Vertex(0, 2, 0);
  CrMFace* up = b.Face(a, c, d);
  // Two faces on one line must run it in opposite directions. The first face runs a to c, so this
  // one has to be given c before a.
  CrMFace* down = b.Face(c, a, b.Vertex(1, -1, -1));
  ASSERT_EQ(gEngine.errorState, 0);
  CrMVertex* corners[3];
  CrMLine* sides[3];
  up->GetVertices(corners);
  up->GetLines(sides);
  EXPECT_EQ(std::vector<CrMVertex*>(corners, corners + 3), (std::vector<CrMVertex*>{a, c, d}));
  // Side i runs from corner i to corner i + 1, and the last one returns to corner 0.
  EXPECT_EQ(sides[0], a->FindLineTo(c));
  EXPECT_EQ(sides[1], c->FindLineTo(d));
  EXPECT_EQ(sides[2], d->FindLineTo(a));
  // The second face runs the shared line the other way; its corners start there too.
  down->GetVertices(corners);
  EXPECT_EQ(corners[0], c);
  EXPECT_EQ(corners[1], a);
  CrVec3 n;
  up->GetNormal(&n);
  ExpectVecNear(n, {0, 0, 1});
  // The parameters count along the two sides leaving corner 0: 0.25 * (2, 0, 0) + 0.5 * (0, 2, 0)
  // = (0.5, 1, 0). ParamsOfPoint has to undo exactly this.
  const CrVec3 p = up->PointAt(0.25, 0.5);
  ExpectVecNear(p, {0.5, 1.0, 0});
  double s = 0, t = 0;
  up->ParamsOfPoint(p, &s, &t);
  EXPECT_NEAR(s, 0.25, 1e-12);
  EXPECT_NEAR(t, 0.5, 1e-12);
  // A triangle without area has the default normal.
  CrMFace* flat = b.Face(b.Vertex(0, 0, 5), b.Vertex(1, 0, 5), b.Vertex(2, 0, 5));
  flat->GetNormal(&n);
  ExpectVecNear(n, {0, 0, 1});
  b.VerifyAll(1);
}

TEST_F(CrMFaceTest, InterpolatedNormalFollowsTheCornerNormals) {
  MeshBuilder b;
  MeshBuilder::Fan flat = b.ClosedFan(5);
  ExpectVecNear(flat.faces[2]->InterpolatedNormalAt(flat.faces[2]->PointAt(0.2, 0.3)), {0, 0, 1});
  // A fold through a border vertex: both faces share one corner normal there, so the
  // normal inside a face leans toward the other face near that corner only.
  CrMVertex* a = b.Vertex(10, 0, 0);
  CrMVertex* c = b.Vertex(11, 0, 0);
  CrMVertex* up = b.Vertex(10, 1, 0);
  CrMVertex* down = b.Vertex(10, 0, -1);
  CrMFace* f = b.Face(a, c, up);    // normal +z
  CrMFace* g = b.Face(c, a, down);  // normal -y
  ASSERT_EQ(gEngine.errorState, 0);
  // The vertex up belongs to f alone, so its corner normal is that of f. At a both faces
  // contribute: (0, 0, 1) + (0, -1, 0) has length sqrt(2), which makes each nonzero component
  // sqrt(0.5) in size after scaling.
  const CrVec3 atFar = f->InterpolatedNormalAt(up->position);
  const CrVec3 atShared = f->InterpolatedNormalAt(a->position);
  ExpectVecNear(atFar, {0, 0, 1});
  ExpectVecNear(atShared, {0, -std::sqrt(0.5), std::sqrt(0.5)});
  // The point lies halfway along the shared line. Both ends carry the same mixed normal, so
  // blending between them gives that normal again.
  const CrVec3 alongLine = a->FindLineTo(c)->GetNormal({10.5, 0, 0});
  ExpectVecNear(alongLine, {0, -std::sqrt(0.5), std::sqrt(0.5)});
  (void)g;
}

TEST_F(CrMFaceTest, FaceOnThreeLinkedVerticesOrLinesMakesNoNewLine) {
  for (bool fromLines : {false, true}) {
    MeshBuilder b;
    // Three faces round v[0] make a tetrahedron with its last side missing. They already bring all
    // six lines, so the closing face has to find its three sides instead of making them.
    CrMVertex* v[4] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0), b.Vertex(0, 0, 1)};
    b.Face(v[0], v[2], v[1]);
    b.Face(v[0], v[1], v[3]);
    b.Face(v[0], v[3], v[2]);
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_EQ(b.LiveLines(), 6);
    CrMLine* l0 = v[1]->FindLineTo(v[2]);
    CrMLine* l1 = v[2]->FindLineTo(v[3]);
    CrMLine* l2 = v[3]->FindLineTo(v[1]);
    EXPECT_TRUE(CrMFace::CanMakeFromVertices(v[1], v[2], v[3]));
    // The face (v[0], v[2], v[1]) already runs from v[2] to v[1]. The reversed order would need
    // that same direction a second time, so it is refused; the order 1, 2, 3 takes the directions
    // still free.
    EXPECT_FALSE(CrMFace::CanMakeFromVertices(v[1], v[3], v[2]));
    EXPECT_TRUE(CrMFace::CanCloseFace(l0, l1, l2));
    EXPECT_FALSE(CrMFace::CanCloseFace(l0, l2, l1));
    // Both ways of making the face must give the same result, so the checks below are shared and
    // the loop changes nothing but this call.
    CrMFace* hole = fromLines ? b.mesh()->NewFaceFromLines(l0, l1, l2, b.material())
                              : b.mesh()->NewFaceFromVertices(v[1], v[2], v[3], b.material());
    ASSERT_NE(hole, nullptr);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(b.LiveLines(), 6);
    EXPECT_EQ(b.LiveFaces(), 4);
    // Each side holds the face in the slot of the direction the face runs it.
    EXPECT_EQ(l0->endA == v[1] ? l0->faceAB : l0->faceBA, hole);
    EXPECT_EQ(l1->endA == v[2] ? l1->faceAB : l1->faceBA, hole);
    EXPECT_EQ(l2->endA == v[3] ? l2->faceAB : l2->faceBA, hole);
    b.VerifyAll(1);
    for (CrMVertex* x : v) EXPECT_EQ(x->FaceMix(), 0);
  }
}

TEST_F(CrMFaceTest, ClosedSurfaceCanBeBuiltAndTakenApartInAnyOrder) {
  // An octahedron, faces counter-clockwise seen from outside. Whatever the order and
  // whichever corner a face starts at, each new side is wired to the sides that exist,
  // the surface closes without a duplicate line, and removal splices the sides out again.
  const CrVec3 corners[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  std::array<int, 8> order = {0, 1, 2, 3, 4, 5, 6, 7};
  // The fixed seed repeats the same orders on each run with a given standard library, so the trial
  // number in a failure message is enough to find the order again.
  std::mt19937 shuffle(7);
  for (int trial = 0; trial < 60; ++trial) {
    std::shuffle(order.begin(), order.end(), shuffle);
    MeshBuilder b;
    CrMVertex* v[6];
    for (int i = 0; i < 6; ++i) v[i] = b.Vertex(corners[i].x, corners[i].y, corners[i].z);
    // Turning the start corner keeps the sense of rotation: with turn 1 the face {0, 2, 4} is
    // passed as 2, 4, 0. Swapping two corners instead would flip the face and make it clash with
    // its neighbours.
    const int turn = trial % 3;
    CrMFace* made[8] = {};
    for (int k = 0; k < 8; ++k) {
      const int* f = faces[order[k]];
      made[order[k]] = b.Face(v[f[turn]], v[f[(turn + 1) % 3]], v[f[(turn + 2) % 3]]);
      ASSERT_NE(made[order[k]], nullptr) << "trial " << trial << " face " << k;
      ASSERT_EQ(gEngine.errorState, 0) << "trial " << trial << " face " << k;
      // The half-built surface is checked after each face, because a wrongly wired side could be
      // hidden again by the faces that follow.
      b.VerifyAll(0);
    }
    b.VerifyAll(1);
    // Eight faces with three sides each give 24 uses, and on a closed surface two faces share each
    // line, hence 12.
    EXPECT_EQ(b.LiveLines(), 12) << trial;
    for (int i = 0; i < 6; ++i) {
      // Starting from true shows that the call really writes its answer, as false is the value
      // expected of a closed corner.
      bool open = true, crease = true;
      v[i]->TestOpenAndCrease(&open, &crease);
      EXPECT_FALSE(open) << trial;
      CrVec3 n;
      v[i]->ComputeNormal(&n);
      // The four faces round a corner lie symmetrically about its axis, so their sideways parts
      // cancel. What remains is the unit vector along the axis, which is the corner's own
      // position.
      ExpectVecNear(n, corners[i]);
    }

    // kRemoveWithEnds takes the emptied sides and their ends along; kRemoveKeepEnds keeps
    // the ends.
    const bool keepEnds = trial % 2 == 1;
    const CrLoneLine lone = keepEnds ? CrLoneLine::kRemoveKeepEnds : CrLoneLine::kRemoveWithEnds;
    // A fresh shuffle keeps the removal order independent of the building order; merely undoing
    // the steps backwards would be an easier case.
    std::shuffle(order.begin(), order.end(), shuffle);
    for (int k = 0; k < 8; ++k) {
      made[order[k]]->Remove(lone);
      ASSERT_EQ(gEngine.errorState, 0) << trial;
      b.VerifyAll(0);
    }
    EXPECT_EQ(b.LiveLines(), 0) << trial;
    EXPECT_EQ(b.LiveVertices(), keepEnds ? 6 : 0) << trial;
  }
}

TEST_F(CrMFaceTest, ConflictsAreReportedAsTopologyErrorsAndChangeNothing) {
  struct Case {
    const char* name;
    int which;
  };
  const Case cases[] = {{"the same face again", 0}, {"a corner closed all round", 1}, {"a corner twice", 2}};
  for (const Case& c : cases) {
    CrClearError();
    MeshBuilder b;
    MeshBuilder::Fan fan = b.ClosedFan(4);
    CrMVertex* x = b.Vertex(3, 0, 0);
    CrMVertex* y = b.Vertex(3, 1, 0);
    ASSERT_EQ(gEngine.errorState, 0);
    const int lines = b.LiveLines();
    CrMVertex* v[3];
    if (c.which == 0) {
      // The fan already has this face, so its sides are taken in the wanted directions.
      v[0] = fan.centre, v[1] = fan.rim[0], v[2] = fan.rim[1];
    } else if (c.which == 1) {
      // Here x and y have no lines yet, so the refusal can come from the centre alone: the four
      // fan faces leave no gap round it where another side could be inserted.
      v[0] = fan.centre, v[1] = x, v[2] = y;
    } else {
      v[0] = x, v[1] = y, v[2] = x;
    }
    // The question and the attempt are tested side by side because they must agree: what
    // CanMakeFromVertices denies, NewFaceFromVertices has to refuse with an error of its own.
    EXPECT_FALSE(CrMFace::CanMakeFromVertices(v[0], v[1], v[2])) << c.name;
    EXPECT_EQ(b.mesh()->NewFaceFromVertices(v[0], v[1], v[2], b.material()), nullptr) << c.name;
    EXPECT_EQ(gEngine.errorState, kCrStateFailed) << c.name;
    EXPECT_EQ(gEngine.errorKind, kCrErrTopology) << c.name;
    CrClearError();
    // Whatever the attempt did before it was refused, no side may be left behind. A leftover line
    // would also show in the line counts of x and y, which start at zero.
    EXPECT_EQ(b.LiveLines(), lines) << c.name;
    EXPECT_EQ(b.LiveFaces(), 4) << c.name;
    EXPECT_EQ(x->lineCount + y->lineCount, 0) << c.name;
    b.VerifyAll(0);
  }
}

TEST_F(CrMFaceTest, NoMemoryWhileMakingAFaceLeavesTheMeshAsItWas) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  b.Face(b.Vertex(5, 5, 0), b.Vertex(6, 5, 0), b.Vertex(5, 6, 0));  // the pools have cells
  CrMVertex* v[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
  // Counted after the first face has filled its needs from the pool, so that the number can be
  // compared directly once the failed attempt has given its cells back.
  const int32_t freeLineCells = CrExistingElementPool(kCrPoolLines)->FreeCellCount();
  {
    // The texture coordinates are the one record still to come from the heap.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    EXPECT_EQ(b.mesh()->NewFaceFromVertices(v[0], v[1], v[2], textured), nullptr);
  }
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  CrClearError();
  // These are the three lines and the one face made at the start; the failed face adds nothing to
  // either count.
  EXPECT_EQ(b.LiveLines(), 3);
  EXPECT_EQ(b.LiveFaces(), 1);
  for (CrMVertex* x : v) EXPECT_EQ(x->lineCount, 0);
  EXPECT_EQ(CrExistingElementPool(kCrPoolLines)->FreeCellCount(), freeLineCells);
  // The same call must succeed as soon as memory is available, which shows that no half-made side
  // or face blocks the vertices.
  ASSERT_NE(b.mesh()->NewFaceFromVertices(v[0], v[1], v[2], textured), nullptr);
  b.VerifyAll(1);
}

TEST_F(CrMFaceTest, RemovalModesDecideWhatHappensToTheSides) {
  struct Case {
    CrLoneLine lone;
    int lines, vertices;
  };
  const Case cases[] = {
      {CrLoneLine::kRemoveWithEnds, 0, 0}, {CrLoneLine::kRemoveKeepEnds, 0, 3}, {CrLoneLine::kKeep, 3, 3}};
  for (const Case& c : cases) {
    MeshBuilder b;
    CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
    f->Remove(c.lone);
    EXPECT_EQ(b.LiveFaces(), 0);
    // The face was made in the same step as it is removed, hence the combined state. The object
    // can still be read after Remove, which marks it and does not destroy it at once.
    EXPECT_EQ(f->GetEditState(), CrMElement::kCreatedRemoved);
    EXPECT_EQ(b.LiveLines(), c.lines) << static_cast<int32_t>(c.lone);
    EXPECT_EQ(b.LiveVertices(), c.vertices) << static_cast<int32_t>(c.lone);
    b.VerifyAll(0);
  }
  // A side shared with another face stays whatever the mode.
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(1);
  // The strip is two triangles joined by a diagonal. Removing one takes its two unshared sides and
  // the corner between them, leaving the other triangle with its three lines and three vertices.
  strip.faces[0]->Remove(CrLoneLine::kRemoveWithEnds);
  EXPECT_EQ(b.LiveLines(), 3);
  EXPECT_EQ(b.LiveVertices(), 3);
  CrMLine* diagonal = strip.bottom[0]->FindLineTo(strip.top[1]);
  ASSERT_NE(diagonal, nullptr);
  // Exactly one of the two face slots may be filled: the removed face must have left its slot, and
  // the remaining face must still hold the other.
  EXPECT_TRUE((diagonal->faceAB == nullptr) != (diagonal->faceBA == nullptr));
  b.VerifyAll(1);
}

TEST_F(CrMFaceTest, MaterialDecidesWhetherTheFaceKeepsTextureCoordinates) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  EXPECT_EQ(f->texCoords, nullptr);
  f->SetShader(textured);
  ASSERT_NE(f->texCoords, nullptr);
  // A newly made record starts with (0, 0), (1, 0) and (0, 1) for corners 0, 1 and 2, so a face
  // has usable coordinates before anyone sets them.
  EXPECT_EQ(std::vector<double>(f->texCoords->uv, f->texCoords->uv + 6), (std::vector<double>{0, 0, 1, 0, 0, 1}));
  f->SetShader(b.material());
  EXPECT_EQ(f->texCoords, nullptr);
  gEngine.textureSwitch = 0;
  f->SetShader(textured);
  EXPECT_EQ(f->texCoords, nullptr);
  EXPECT_EQ(f->GetTexCoords(), nullptr);
  gEngine.textureSwitch = 1;
  // The material asks for coordinates and the switch is on again, yet the face got its material
  // while the switch was off and has no record. GetTexCoords treats that as an internal error and
  // ends the program; EXPECT_EXIT runs the call in a child process, so the test itself goes on.
  EXPECT_EXIT(f->GetTexCoords(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMFace 1037");
}

TEST_F(CrMFaceTest, CornerVectorsGoToTheCornerOfTheVertex) {
  MeshBuilder b;
  CrMVertex* a = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* d = b.Vertex(0, 1, 0);
  CrMFace* f = b.Face(a, c, d);
  // Another vertex still gets the record made, and nothing stored.
  f->SetCornerVector(b.Vertex(5, 5, 5), 1, {1, 0, 0});
  ASSERT_NE(f->Work().cornerVectors, nullptr);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f->CornerByte(i), 0) << i;
  f->SetCornerVector(d, 1, {0, 1, 0});
  f->SetCornerByte(c, 2);
  // The vertices were given in the order a, c, d, so the byte written through c lands at index 1
  // and the one through d at index 2. Corner 0 was not addressed and keeps 0.
  EXPECT_EQ(f->CornerByte(0), 0);
  EXPECT_EQ(f->CornerByte(1), 2);
  EXPECT_EQ(f->CornerByte(2), 1);
  ExpectVecNear(f->Work().cornerVectors->vectors[2], {0, 1, 0});
}

// The three corner bytes share one byte of the face: each write replaces its own corner's
// value, whatever it held, and leaves the other two as they were.
TEST_F(CrMFaceTest, CornerBytesAreWrittenOneCornerAtATime) {
  MeshBuilder b;
  CrMVertex* c[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
  CrMFace* f = b.Face(c[0], c[1], c[2]);
  CrMVertex* order[3];
  f->GetVertices(order);
  uint8_t expected[3] = {0, 0, 0};
  // Every value over every value at each corner, the neighbours holding other values.
  const uint8_t writes[][2] = {{0, 3}, {1, 2}, {2, 1}, {0, 1}, {1, 0}, {2, 3}, {0, 2}, {1, 3},
                               {2, 0}, {0, 0}, {1, 1}, {2, 2}, {0, 3}, {1, 3}, {2, 3}};
  // Corner 0, for example, goes through 0, 3, 1, 2, 0, 3. The step from 3 to 1 shows that the old
  // bits are cleared first: merely setting bits would leave 3.
  for (const auto& w : writes) {
    f->SetCornerByte(order[w[0]], w[1]);
    expected[w[0]] = w[1];
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(f->CornerByte(i), expected[i]) << int{w[0]} << " " << int{w[1]} << " " << i;
  }
  // A copy carries all three.
  CrMFace copy;
  // By now the three corners all hold 3, so a copy that dropped any bit of a corner would be
  // noticed.
  f->CopyTo(&copy);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(copy.CornerByte(i), expected[i]) << i;
}

TEST_F(CrMFaceTest, BackupAndCopyGiveTheCopyItsOwnRecords) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  f->SetShader(textured);
  const double uv[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  f->SetTexCoords(uv);
  CrMVertex* corners[3];
  f->GetVertices(corners);
  f->SetCornerVector(corners[1], 1, {0, 0, 1});
  f->BackUp();  // made in this step: nothing to back up
  EXPECT_TRUE(b.mesh()->RemovedFaces()->IsEmpty());
  // Dropping the mark of a newly created face makes BackUp do its work. The second call must then
  // find the face already backed up, which the single entry in the removed list confirms.
  f->SetEditState(0);
  f->BackUp();
  f->BackUp();
  CrMFace* copy = b.mesh()->RemovedFaces()->First();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->next, nullptr);
  // Face and backup point at each other through forward, so either can be reached from the other.
  EXPECT_EQ(copy->forward, f);
  EXPECT_EQ(f->forward, copy);
  EXPECT_EQ(copy->GetEditState(), CrMElement::kBackedUp);
  ASSERT_NE(copy->texCoords, nullptr);
  EXPECT_NE(copy->texCoords, f->texCoords);
  EXPECT_NE(copy->Work().cornerVectors, f->Work().cornerVectors);
  EXPECT_EQ(copy->texCoords->uv[5], 0.6);
  EXPECT_EQ(copy->CornerByte(1), 1);
  // The face changes; the backup keeps the old values.
  f->texCoords->uv[5] = 9;
  EXPECT_EQ(copy->texCoords->uv[5], 0.6);
  // Copying a face without records takes the target's records away.
  CrMFace plain;
  // CopyTo has to release what the target holds and the source lacks. Otherwise the copy would
  // keep coordinates and corner vectors that belong to its former contents.
  plain.CopyTo(copy);
  EXPECT_EQ(copy->texCoords, nullptr);
  EXPECT_EQ(copy->Work().cornerVectors, nullptr);
}

TEST_F(CrMFaceTest, LinesInsideAFaceLeaveWithIt) {
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(4, 0, 0), b.Vertex(0, 4, 0));
  CrMLine* inside = b.Line(b.Vertex(1, 1, 0), b.Vertex(2, 1, 0));
  CrMLine* second = b.Line(b.Vertex(1, 2, 0), b.Vertex(1, 3, 0));
  // The second argument names the link after which the new one goes, and null puts it at the
  // front. So inside comes first and second follows it.
  f->AttachLine(inside, nullptr);
  f->AttachLine(second, f->Work().linkList->First());
  ASSERT_EQ(f->Work().linkList->Count(), 2);
  EXPECT_EQ(inside->GetLinkFace(), f);
  EXPECT_EQ(CrMFaceLinkList::Next(f->Work().linkList->First())->line, second);
  b.VerifyAll(0);
  // The mode kKeep spares the three sides but not the lines lying inside the face: five lines
  // become three. The links are cut at both ends, since a line still pointing at its link would
  // refer to a face that is gone.
  f->Remove(CrLoneLine::kKeep);
  EXPECT_EQ(inside->GetEditState(), CrMElement::kCreatedRemoved);
  EXPECT_EQ(second->GetEditState(), CrMElement::kCreatedRemoved);
  EXPECT_EQ(inside->Work().faceLink, nullptr);
  EXPECT_EQ(f->Work().linkList->First(), nullptr);
  EXPECT_EQ(b.LiveLines(), 3);
  b.VerifyAll(0);
}

TEST_F(CrMFaceTest, ProjectedOrientation) {
  struct Case {
    CrVec3 p[3];
    int32_t expected;
  };
  // In x and y the first triangle has twice the area 10 * 10 = 100, counter-clockwise with y
  // upward, and gives 2; swapping two corners turns the sign and gives 1. The third has 10 * 0.001
  // = 0.01, too little to count, and gives 0. A corner whose projected z is 0 or negative gives -1
  // whatever the rest looks like.
  const Case cases[] = {{{{0, 0, 1}, {10, 0, 1}, {0, 10, 1}}, 2},
                        {{{0, 0, 1}, {0, 10, 1}, {10, 0, 1}}, 1},
                        {{{0, 0, 1}, {10, 0, 1}, {20, 0.001, 1}}, 0},
                        {{{0, 0, 1}, {10, 0, 0}, {0, 10, 1}}, -1},
                        {{{0, 0, -2}, {10, 0, 1}, {0, 10, 1}}, -1}};
  MeshBuilder b;
  CrMVertex* v[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
  CrMFace* f = b.Face(v[0], v[1], v[2]);
  for (const Case& c : cases) {
    // The projected points are written straight into the work records. The positions of the
    // vertices stay the same throughout, so the answers depend on the projection alone.
    for (int i = 0; i < 3; ++i) v[i]->EditWork().projected = c.p[i];
    EXPECT_EQ(f->ProjectedOrientation(), c.expected);
  }
}

TEST_F(CrMFaceTest, RecordRoundTripsByteForByteWithTextureCoordinates) {
  for (int32_t version : {-1, -5}) {
    gEngine.docVersion = version;
    MeshBuilder source;
    CrMShader* textured = source.Material(true);
    MeshBuilder::Tetra t = source.Tetrahedron();
    t.f[1]->SetShader(textured);
    // One third has no exact binary form, so storing it in fewer bits would show. The values -1
    // and 2 lie outside 0 to 1 and must not be clamped or wrapped.
    const double uv[6] = {0.5, 0.25, 1.0 / 3, 0.75, -1, 2};
    t.f[1]->SetTexCoords(uv);
    ASSERT_EQ(gEngine.errorState, 0);
    WriteElementsTo(source, "first.qxt");
    MeshBuilder target;
    // The target needs its materials before reading, made in the same order as in the source,
    // because the record names a material by its number.
    CrMShader* targetTextured = target.Material(true);
    ReadElementsFrom(target, "first.qxt");
    ASSERT_EQ(gEngine.errorState, 0) << version;
    int textures = 0;
    for (CrMFace* f : *target.Faces()) {
      if (f->GetShader() != targetTextured) continue;
      ++textures;
      ASSERT_NE(f->texCoords, nullptr);
      EXPECT_EQ(std::vector<double>(f->texCoords->uv, f->texCoords->uv + 6), std::vector<double>(uv, uv + 6));
    }
    EXPECT_EQ(textures, 1);
    WriteElementsTo(target, "second.qxt");
    // Comparing the second file with the first also catches fields that are read wrongly but not
    // looked at above.
    EXPECT_EQ(files_.Contents("first.qxt"), files_.Contents("second.qxt")) << version;
    target.VerifyAll(1);
  }
}

TEST_F(CrMFaceTest, RecordLayoutWithAndWithoutTheTextureSwitch) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMVertex* v[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
  CrMFace* f = b.Face(v[0], v[1], v[2]);
  f->SetShader(textured);
  // The record stores ids, so the elements must be numbered before it is written.
  b.NumberElements();
  CrMLine* sides[3];
  f->GetLines(sides);
  for (int32_t textureSwitch : {1, 0}) {
    gEngine.textureSwitch = textureSwitch;
    WriteRecordTo(f, "f.qxt");
    // The record is the id, three corners, three sides, the material and a flag for coordinates,
    // then six doubles if the flag is set, and two closing integers. That makes 92 bytes with
    // coordinates and 44 without. The material is written even with the switch off, so it is not
    // lost along with the coordinates.
    RecordBytes expected;
    expected.I32(f->id).I32(v[0]->id).I32(v[1]->id).I32(v[2]->id);
    expected.I32(sides[0]->id).I32(sides[1]->id).I32(sides[2]->id).I32(textured->id);
    expected.I32(textureSwitch);
    if (textureSwitch) expected.F64(0).F64(0).F64(1).F64(0).F64(0).F64(1);
    expected.I32(0).I32(0);
    EXPECT_EQ(files_.Contents("f.qxt"), expected.bytes()) << textureSwitch;
    // Reading the record without coordinates gives a face without a record.
    std::unique_ptr<CrQFile> file = files_.Open("f.qxt");
    CrMFace* read = b.BareFace();
    read->Read(file.get());
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(read->texCoords != nullptr, textureSwitch != 0);
  }
}

TEST_F(CrMFaceTest, StoredIndicesAreCheckedAndMaterialsClamped) {
  MeshBuilder b;
  CrMShader* second = b.Material(false);
  CrMPtrArray<CrMShader>* materials = b.Materials();
  ASSERT_EQ(materials->Count(), 2);
  CrMLine* line = b.Line(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0));
  CrMPtrArray<CrMLine> lines;
  ASSERT_TRUE(lines.Add(line));
  struct Case {
    int32_t firstLine, material;
    bool damaged;
    int expected;
  };
  // With two materials, 5 is pulled down to 1 and -3 up to 0, and neither is an error. With a
  // single line in the list, the first-line indices 1 and -1 miss it on either side and count as
  // damage.
  const Case cases[] = {{0, 1, false, 1}, {0, 5, false, 1}, {0, -3, false, 0}, {1, 0, true, 0}, {-1, 0, true, 0}};
  for (const Case& c : cases) {
    CrClearError();
    RecordBytes r;
    r.I32(0).I32(0).I32(0).I32(0).I32(c.firstLine).I32(0).I32(0).I32(c.material).I32(0).I32(0).I32(0);
    files_.Store("f.qxt", r.bytes());
    std::unique_ptr<CrQFile> file = files_.Open("f.qxt");
    CrMFace* f = b.BareFace();
    f->Read(file.get());
    // Read takes the numbers as they come. Their range can be judged only in ResolveIndices, where
    // the lists are known.
    ASSERT_EQ(gEngine.errorState, 0);
    f->ResolveIndices(nullptr, &lines, nullptr, materials, nullptr);
    EXPECT_EQ(gEngine.errorKind, c.damaged ? kCrErrDamaged : 0) << c.firstLine << " " << c.material;
    // The pending ids must be gone after a failure too, or a number could later be taken for a
    // pointer.
    EXPECT_FALSE(f->HasPendingIds());
    if (!c.damaged) {
      EXPECT_EQ(f->GetShader(), (*materials)[c.expected]);
    }
  }
  // The material made in this test stands at the head of the list, so a clamped index of 0 means
  // that one.
  EXPECT_EQ((*materials)[0], second);
}

TEST_F(CrMFaceTest, FirstSidesThatDoNotBorderTheFaceAreReportedAsDamaged) {
  MeshBuilder source;
  source.Tetrahedron();
  WriteElementsTo(source, "tetra.qxt");
  CrMPtrArray<CrMFace>* faces = source.Faces();
  CrMPtrArray<CrMLine>* lines = source.Lines();
  const std::vector<uint8_t> sound = files_.Contents("tetra.qxt");
  // The file holds four vertices of 84 bytes, six lines of 60 bytes and then the faces, with four
  // bytes ahead of each group: 4 + 336 + 4 + 360 + 4 = 708. A change to the vertex or line record
  // must be followed here.
  const size_t facesStart = 4 + 4 * 84 + 4 + 6 * 60 + 4;
  const size_t faceRecord = 11 * 4;
  int damaged = 0;
  for (int face = 0; face < 4; ++face) {
    for (int32_t line = 0; line < 6; ++line) {
      std::vector<uint8_t> bytes = sound;
      // The first line is the fifth integer of the record, and its lowest byte is stored last. For
      // face 2 that is 708 + 88 + 16 + 3 = 815. The other three bytes are zero already, as the
      // indices stay below 6.
      bytes[facesStart + face * faceRecord + 4 * 4 + 3] = static_cast<uint8_t>(line);
      files_.Store("broken.qxt", bytes);
      CrClearError();
      MeshBuilder target;
      ReadElementsFrom(target, "broken.qxt");
      // Any side of the face may be its first line; any other line is damage.
      const bool side = IsSideOf((*faces)[face], (*lines)[line]);
      EXPECT_EQ(gEngine.errorKind, side ? 0 : kCrErrDamaged) << face << " " << line;
      if (!side) ++damaged;
    }
  }
  // Each of the four faces of the tetrahedron has three of the six lines as sides, so the other
  // three are damage.
  EXPECT_EQ(damaged, 4 * 3);

  // A face that no line holds, on a first line of another face.
  CrClearError();
  CrMFace* stray = source.BareFace();
  // The line itself is sound, but its two slots hold other faces. CheckLinks has to look from the
  // line back to the face and not just find a line there.
  stray->firstLine = (*lines)[0];
  EXPECT_FALSE(stray->CheckLinks());
  EXPECT_EQ(gEngine.errorKind, kCrErrDamaged);
}

TEST_F(CrMFaceTest, TruncatedRecordsAreDamaged) {
  MeshBuilder b;
  RecordBytes r;
  r.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(1).F64(0).F64(0).F64(0).F64(0).F64(0).F64(0);
  r.I32(0).I32(0);
  // The whole record has 92 bytes. Dropping 1 cuts the last integer, 8 removes both closing
  // integers, 30 ends inside the coordinates, and 60 leaves 32 bytes, so the record stops before
  // the coordinate flag.
  for (size_t dropped : {1u, 8u, 30u, 60u}) {
    CrClearError();
    files_.Store("f.qxt", r.Truncated(dropped));
    std::unique_ptr<CrQFile> file = files_.Open("f.qxt");
    b.BareFace()->Read(file.get());
    EXPECT_EQ(gEngine.errorKind, kCrErrDamaged) << dropped;
  }
}

TEST_F(CrMFaceTest, GroupHiddenSidesAndMirrorPlaneAreReadFromSidesAndCorners) {
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(0, 1, 0), b.Vertex(0, 0, 1));
  CrMLine* sides[3];
  CrMVertex* corners[3];
  f->GetLines(sides);
  f->GetVertices(corners);
  CrMGroup group, other;

  f->SetGroup(&group);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sides[i]->group, &group) << i;
    EXPECT_EQ(corners[i]->group, &group) << i;
  }
  EXPECT_EQ(f->GetGroup(), &group);
  // The first side's group, and only when every side has one.
  struct GroupCase {
    CrMGroup* side[3];
    CrMGroup* expected;
  };
  const GroupCase groups[] = {{{&group, &other, &other}, &group},
                              {{&other, &group, &group}, &other},
                              {{&group, nullptr, &group}, nullptr},
                              {{&group, &group, nullptr}, nullptr},
                              {{nullptr, &group, &group}, nullptr}};
  for (const GroupCase& c : groups) {
    // The groups are set on the sides directly, so GetGroup has to work its answer out from them;
    // a value remembered from SetGroup would fail here.
    for (int i = 0; i < 3; ++i) sides[i]->group = c.side[i];
    EXPECT_EQ(f->GetGroup(), c.expected);
  }

  // Visible sides carry other flag bits and hidden ones carry kSharp as well, so counting must
  // test the kQuadDiagonal bit and not compare the whole value.
  for (int hidden = 0; hidden <= 3; ++hidden) {
    for (int i = 0; i < 3; ++i) {
      sides[i]->flags = i < hidden ? CrMLine::kQuadDiagonal | CrMLine::kSharp : CrMLine::kSharp | 0x40;
    }
    EXPECT_EQ(f->CountHiddenLines(), hidden);
  }

  // The three corners lie at x = 0 throughout, yet the answer changes with their flags: the face
  // is on the mirror plane when all three are marked, whatever their positions.
  for (int held = 0; held <= 3; ++held) {
    for (int i = 0; i < 3; ++i) corners[i]->flags = i < held ? CrMVertex::kOnMirrorPlane : CrMVertex::kSelected;
    EXPECT_EQ(f->IsOnMirrorPlane(), held == 3) << held;
  }
}

TEST_F(CrMFaceTest, LinkListIsTakenAndItsLinesBackedUpWithTheirEnds) {
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(4, 0, 0), b.Vertex(0, 4, 0));
  CrMVertex* p = b.Vertex(1, 1, 0);
  CrMVertex* q = b.Vertex(2, 1, 0);
  CrMVertex* partner = b.Vertex(-1, 1, 0);
  CrMLine* inside = b.Line(p, q);
  f->AttachLine(inside, nullptr);
  p->mirrorPartner = partner;
  // Newly made elements are not backed up, so these five are set to unchanged first. The sides and
  // corners of the face keep their created state and do not enter the counts below.
  for (CrMElement* e : std::vector<CrMElement*>{f, inside, p, q, partner}) e->SetEditState(CrMElement::kUnchanged);

  // Backing the face up backs up the line inside it, its ends and the mirror partner.
  f->BackUp();
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMElement* e : std::vector<CrMElement*>{f, inside, p, q, partner})
    EXPECT_EQ(e->GetEditState(), CrMElement::kBackedUp);
  EXPECT_EQ(b.mesh()->RemovedLines()->CountElements(), 1);
  // The three are p, q and the partner, which is reached through p although it is no end of the
  // line.
  EXPECT_EQ(b.mesh()->RemovedVertices()->CountElements(), 3);
  // Backed up once only.
  f->BackUpLinkedLines();
  EXPECT_EQ(b.mesh()->RemovedLines()->CountElements(), 1);
  EXPECT_EQ(b.mesh()->RemovedVertices()->CountElements(), 3);

  // TakeLinkList hands the list over to the caller, who must delete it, and leaves the face
  // without one; a second call therefore returns null.
  std::unique_ptr<CrMFaceLinkList> taken(f->TakeLinkList());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(f->Work().linkList, nullptr);
  EXPECT_EQ(taken->First()->line, inside);
  EXPECT_EQ(f->TakeLinkList(), nullptr);
  f->BackUpLinkedLines();  // nothing to back up any more
  EXPECT_EQ(gEngine.errorState, 0);
  // The line still points at its link in the taken list. That list is destroyed before the mesh,
  // so the pointer is cleared first to keep the mesh from following it into freed memory.
  inside->EditWork().faceLink = nullptr;  // the taken list goes with this test
}

TEST_F(CrMFaceTest, FacePoolsAreEmptyOnlyOnceCompacted) {
  EXPECT_TRUE(CrMFace::PoolsEmpty());
  {
    MeshBuilder b;
    CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
    // The test needs a cell in use in each of the three pools: the face itself, its texture
    // coordinates and its corner vectors.
    f->SetShader(b.Material(true));
    const double uv[6] = {0, 0, 1, 0, 0, 1};
    f->SetTexCoords(uv);
    CrMVertex* corners[3];
    f->GetVertices(corners);
    f->SetCornerVector(corners[0], 1, {0, 0, 1});
    ASSERT_NE(f->texCoords, nullptr);
    ASSERT_NE(f->Work().cornerVectors, nullptr);
    // A corner-vector record still in use when the pools are checked is a fault of the
    // program, not an answer.
    EXPECT_EXIT(CrMFace::PoolsEmpty(), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMFace 86");
    // Compacting gives back blocks without a used cell, so with the mesh alive one block has to
    // remain in each pool.
    CrMFace::CompactPools();  // every block still has a cell in use
    for (CrMPoolKind kind : {kCrPoolFaces, kCrPoolFaceTexCoords, kCrPoolFaceCornerVectors})
      EXPECT_EQ(CrExistingElementPool(kind)->BlockCount(), 1) << kind;
  }
  // The mesh is gone, its cells are free, but the blocks stay until compacted.
  EXPECT_FALSE(CrMFace::PoolsEmpty());
  CrMFace::CompactPools();
  EXPECT_TRUE(CrMFace::PoolsEmpty());
}

}  // namespace

// More commands over the selected meshes, each on a small document with values worked out
// by hand: the selection stepped and grown to whole parts, faces averaged and scaled,
// placements frozen, open vertices joined, texture records rebuilt and the part test;
// bad input declined without change; and a seeded random sequence on a cube, a sphere and
// an open grid, each step checked, saved, reloaded and undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/SelectedMeshCommands.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "engine/modeling/selection/Selection.h"
#include "platform/Service.h"
#include "tests/document/EditCheckSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/RecordingMessageBox.h"

namespace {

int32_t SmSelectedVertexCount(CrMMeshObj* mesh) {
  int32_t n = 0;
  for (CrMVertex* v : *mesh->VertexList())
    if (CrIsLiveElement(v) && (v->flags & CrMVertex::kSelected)) ++n;
  return n;
}

// A live vertex of mesh at p, or null.
CrMVertex* SmVertexAt(CrMMeshObj* mesh, const CrVec3& p) {
  for (CrMVertex* v : *mesh->VertexList()) {
    const CrVec3 d = CrVecSub(v->position, p);
    if (CrIsLiveElement(v) && CrVecDot(d, d) < 1e-18) return v;
  }
  return nullptr;
}

void SmSelectVertices(CrMMeshObj* mesh, const std::vector<CrMVertex*>& vertices) {
  CrMPtrArray<CrMVertex> chosen;
  for (CrMVertex* v : vertices) ASSERT_TRUE(chosen.Add(v));
  SelectElements(*mesh, nullptr, nullptr, &chosen);
}

class SelectedMeshCommandsTest : public EditCheckTest {
 protected:
  void SetUp() override {
    EditCheckTest::SetUp();
    previousBox_ = platform::Service<platform::MessageBox>::Install(&box_);
  }
  void TearDown() override {
    platform::Service<platform::MessageBox>::Install(previousBox_);
    EditCheckTest::TearDown();
  }

  // The triangles A B D and B C E (and, with middle, B E D) over A (0, 0), B (1, 0),
  // C (2, 0), D (0, 1), E (1, 1) in z = 0, the mesh placed at (10, 0, 0).
  CrMMeshObj* AddStrip(CrMDocObj* doc, bool middle) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    CrMShader* shader = mesh->NewShader();
    a_ = mesh->NewVertexAt({0, 0, 0});
    b_ = mesh->NewVertexAt({1, 0, 0});
    c_ = mesh->NewVertexAt({2, 0, 0});
    d_ = mesh->NewVertexAt({0, 1, 0});
    e_ = mesh->NewVertexAt({1, 1, 0});
    mesh->NewFaceFromVertices(a_, b_, d_, shader);
    if (middle) mesh->NewFaceFromVertices(b_, e_, d_, shader);
    mesh->NewFaceFromVertices(b_, c_, e_, shader);
    mesh->ClearElementSelection();
    MoveTo(mesh, 10, 0, 0);
    // Faces the commands make take this material: undo then leaves no new one behind.
    gCurrentMaterial.TakeMaterialFrom(mesh, shader);
    return mesh;
  }

  // Two triangles apart: (0, 0) (1, 0) (0, 1) and (5, 0) (6, 0) (5, 1), firsts_ and
  // seconds_ their corners.
  CrMMeshObj* AddTwoParts(CrMDocObj* doc) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    CrMShader* shader = mesh->NewShader();
    for (int32_t k = 0; k < 3; ++k) firsts_[k] = mesh->NewVertexAt({k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0, 0});
    for (int32_t k = 0; k < 3; ++k) seconds_[k] = mesh->NewVertexAt({k == 1 ? 6.0 : 5.0, k == 2 ? 1.0 : 0.0, 0});
    mesh->NewFaceFromVertices(firsts_[0], firsts_[1], firsts_[2], shader);
    mesh->NewFaceFromVertices(seconds_[0], seconds_[1], seconds_[2], shader);
    mesh->ClearElementSelection();
    gCurrentMaterial.TakeMaterialFrom(mesh, shader);
    return mesh;
  }

  CrMVertex *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr, *e_ = nullptr;
  CrMVertex* firsts_[3] = {};
  CrMVertex* seconds_[3] = {};
  RecordingMessageBox box_;
  platform::MessageBox* previousBox_ = nullptr;
};

TEST_F(SelectedMeshCommandsTest, PlacingOnTheLargestSelectionMovesThePartOfTheElement) {
  // The two parts (box sides 6 + 1 + 0) outsize the strip at (10, 0, 0) (2 + 1 + 0): the
  // second part's corner (5, 1, 0) drops onto the ground, its triangle with it, by 1; with
  // toOrigin the triangle moves by (-5, -1, 0). The first part stays. An element of the
  // smaller mesh is refused.
  struct Case {
    bool toOrigin;
    CrVec3 cornerAfter;
  };
  const Case cases[] = {{false, {5, -1, 0}}, {true, {0, -1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toOrigin);
    CrMDocObj doc;
    CrMMeshObj* parts = AddTwoParts(&doc);
    CrMMeshObj* strip = AddStrip(&doc, true);
    const DocState before = Commit(doc);
    parts->SetMarked(1);
    strip->SetMarked(1);
    EXPECT_EQ(PlaceOnLargestSelection(doc, c.toOrigin, seconds_[2]), 1);
    ASSERT_EQ(CrErrorState(), 0);
    ExpectVecNear(seconds_[0]->position, c.cornerAfter);
    ExpectVecNear(seconds_[2]->position, CrVecAdd(c.cornerAfter, {0, 1, 0}));
    ExpectVecNear(firsts_[1]->position, {1, 0, 0});
    EXPECT_EQ(SmSelectedVertexCount(parts), 3);
    parts->ClearElementSelection();
    ExpectSavesAndReloads(doc);
    ExpectUndoGivesBack(doc, before);

    strip->SetMarked(1);
    parts->SetMarked(1);
    EXPECT_EQ(PlaceOnLargestSelection(doc, c.toOrigin, a_), 0);
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    CrClearError();
    strip->SetMarked(0);
    parts->SetMarked(0);
    EXPECT_TRUE(Bytes(doc) == before.bytes);
  }
}

TEST_F(SelectedMeshCommandsTest, SelectionStepGrowsBySelectedNeighboursOrTakesTheWholeMarkedMesh) {
  // A selected: its lines A-B and A-D bring B and D, three vertices. Marked: all five.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc, true);
  SmSelectVertices(mesh, {a_});
  SelectionStep(doc);
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(SmSelectedVertexCount(mesh), 3);
  EXPECT_TRUE(b_->flags & CrMVertex::kSelected);
  EXPECT_TRUE(d_->flags & CrMVertex::kSelected);

  mesh->ClearElementSelection();
  mesh->SetMarked(1);
  SelectionStep(doc);
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(SmSelectedVertexCount(mesh), 5);
  mesh->ClearElementSelection();
  ExpectSavesAndReloads(doc);
}

TEST_F(SelectedMeshCommandsTest, AverageFaceVectorsGivesTheMeanNormalAndCentreInTheDocument) {
  // Normals all (0, 0, 1); centres (1/3, 1/3), (2/3, 2/3), (4/3, 1/3): their mean
  // (7/9, 4/9), moved by the placement to (10 + 7/9, 4/9, 0).
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc, true);
  CrVec3 normal = {9, 9, 9}, centre = {9, 9, 9};
  AverageFaceVectors(doc, &normal, &centre);
  ASSERT_EQ(CrErrorState(), 0);
  // Nothing chosen: no face, no mean.
  ExpectVecNear(normal, {0, 0, 0});
  ExpectVecNear(centre, {0, 0, 0});

  mesh->SetMarked(1);
  AverageFaceVectors(doc, &normal, &centre);
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(normal, {0, 0, 1});
  ExpectVecNear(centre, {10 + 7.0 / 9.0, 4.0 / 9.0, 0});

  // A selected vertex of the first of two parts: that part's one face alone.
  CrMDocObj two;
  CrMMeshObj* parts = AddTwoParts(&two);
  SmSelectVertices(parts, {firsts_[1]});
  AverageFaceVectors(two, &normal, &centre);
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(normal, {0, 0, 1});
  ExpectVecNear(centre, {1.0 / 3.0, 1.0 / 3.0, 0});
}

TEST_F(SelectedMeshCommandsTest, ComponentStepSelectsTheWholePartsOfTheSelection) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTwoParts(&doc);
  SmSelectVertices(mesh, {firsts_[0]});
  ComponentStep(doc);
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(SmSelectedVertexCount(mesh), 3);
  for (CrMVertex* v : firsts_) EXPECT_TRUE(v->flags & CrMVertex::kSelected);
  for (CrMVertex* v : seconds_) EXPECT_FALSE(v->flags & CrMVertex::kSelected);
}

TEST_F(SelectedMeshCommandsTest, FreezingAPlacementKeepsTheShapeAndCentresTheOrigin) {
  // The strip at (10, 0, 0) turned a quarter about z: its vertices go where they stood in
  // the document, the placement becomes a move to the centre of their box.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc, true);
  CrMatrix placement;
  CrMatIdentity(&placement);
  CrMatRotateZ(&placement, 1.5707963267948966, &placement);
  const CrVec3 t = {10, 0, 0};
  CrMatPostTranslate(&placement, &t, &placement);
  mesh->SetTransform(&placement);
  std::vector<CrVec3> where;
  for (CrMVertex* v : *mesh->VertexList()) where.push_back(Apply(placement, v->position));
  // The turn takes (1, 0) to (0, -1): A (0,0)->(10,0), B (1,0)->(10,-1), C (2,0)->(10,-2),
  // D (0,1)->(11,0), E (1,1)->(11,-1): the box x 10..11, y -2..0, its centre (10.5, -1, 0).
  const DocState before = Commit(doc);
  mesh->SetMarked(1);
  FreezeTransformsAndCentre(doc);
  ASSERT_EQ(CrErrorState(), 0);
  CrMatrix now;
  mesh->GetTransform(&now);
  const CrMatrix expected = Translation(10.5, -1, 0);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(now.m[k], expected.m[k], 1e-12) << k;
  size_t i = 0;
  for (CrMVertex* v : *mesh->VertexList()) ExpectVecNear(Apply(now, v->position), where[i++]);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);

  // A group at (3, 0, 0) holding the strip at (10, 0, 0): the strip stands at (13, 0, 0),
  // the group's origin at the centre of what it holds, (14, 0.5, 0).
  CrMDocObj grouped;
  auto* group = AddChild<CrMGroupObj>(&grouped);
  MoveTo(group, 3, 0, 0);
  CrMMeshObj* inner = nullptr;
  {
    auto* strip = AddChild<CrMMeshObj>(group);
    strip->NewFaceFromVertices(strip->NewVertexAt({0, 0, 0}), strip->NewVertexAt({2, 0, 0}),
                               strip->NewVertexAt({0, 1, 0}), strip->NewShader());
    strip->ClearElementSelection();
    MoveTo(strip, 10, 0, 0);
    inner = strip;
  }
  const DocState groupedBefore = Commit(grouped);
  group->SetMarked(1);
  FreezeTransformsAndCentre(grouped);
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(Origin(group), {14, 0.5, 0});
  CrMatrix toDocument;
  GetObjectDocTransform(grouped, inner, &toDocument, nullptr);
  std::vector<double> xs;
  for (CrMVertex* v : *inner->VertexList()) xs.push_back(Apply(toDocument, v->position).x);
  std::sort(xs.begin(), xs.end());
  EXPECT_NEAR(xs[0], 13, 1e-12);
  EXPECT_NEAR(xs[2], 15, 1e-12);
  ExpectSavesAndReloads(grouped);
  ExpectUndoGivesBack(grouped, groupedBefore);
}

TEST_F(SelectedMeshCommandsTest, JoinNearestOpenVerticesClosesTheGapBetweenThem) {
  // The strip without B E D: D and E lie on the open border and are joined; the loop
  // B-E-D becomes a face.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc, false);
  const DocState before = Commit(doc);
  SmSelectVertices(mesh, {d_, e_});
  JoinNearestOpenVertices(doc);
  ASSERT_EQ(CrErrorState(), 0);
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  EXPECT_EQ(faces, 3);
  // The fill made the face on copies of the corners: D's and E's places are joined.
  CrMVertex* atD = SmVertexAt(mesh, {0, 1, 0});
  CrMVertex* atE = SmVertexAt(mesh, {1, 1, 0});
  ASSERT_NE(atD, nullptr);
  ASSERT_NE(atE, nullptr);
  EXPECT_NE(atD->FindLineBetweenRings(atE), nullptr);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);

  // One selected vertex, or two already joined: nothing happens.
  CrMDocObj other;
  CrMMeshObj* strip = AddStrip(&other, true);
  const DocState otherBefore = Commit(other);
  SmSelectVertices(strip, {a_, b_});
  JoinNearestOpenVertices(other);
  EXPECT_EQ(CrErrorState(), 0);
  strip->ClearElementSelection();
  EXPECT_TRUE(Bytes(other) == otherBefore.bytes);
}

TEST_F(SelectedMeshCommandsTest, ScaleFacesScalesAboutTheCentreOfTheirBox) {
  // The first part's triangle (0,0) (1,0) (0,1) selected, scaled by 2 about (0.5, 0.5):
  // (-0.5, -0.5), (1.5, -0.5), (-0.5, 1.5); the second part stays.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTwoParts(&doc);
  const DocState before = Commit(doc);
  SmSelectVertices(mesh, {firsts_[0], firsts_[1], firsts_[2]});
  ScaleFaces(doc, 2.0);
  ASSERT_EQ(CrErrorState(), 0);
  ExpectVecNear(firsts_[0]->position, {-0.5, -0.5, 0});
  ExpectVecNear(firsts_[1]->position, {1.5, -0.5, 0});
  ExpectVecNear(firsts_[2]->position, {-0.5, 1.5, 0});
  ExpectVecNear(seconds_[1]->position, {6, 0, 0});
  mesh->ClearElementSelection();
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);
}

TEST_F(SelectedMeshCommandsTest, BadFactorsAndEmptySelectionsChangeNothing) {
  const double factors[] = {std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0, 1e12,
                            std::numeric_limits<double>::infinity()};
  for (double factor : factors) {
    SCOPED_TRACE(factor);
    CrMDocObj doc;
    CrMMeshObj* mesh = AddTwoParts(&doc);
    SmSelectVertices(mesh, {firsts_[0], firsts_[1], firsts_[2]});
    const DocState before = Commit(doc);
    ScaleFaces(doc, factor);
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    CrClearError();
    EXPECT_TRUE(Bytes(doc) == before.bytes);
  }
  // Nothing selected or marked: every command leaves the document as it was.
  CrMDocObj doc;
  AddStrip(&doc, true);
  const DocState before = Commit(doc);
  SelectionStep(doc);
  ComponentStep(doc);
  JoinNearestOpenVertices(doc);
  ScaleFaces(doc, 2.0);
  RebuildTextureMaterials(doc);
  FreezeTransformsAndCentre(doc);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_TRUE(Bytes(doc) == before.bytes);
}

TEST_F(SelectedMeshCommandsTest, PartTestAndJoiningTwoSelectedVertices) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTwoParts(&doc);
  SmSelectVertices(mesh, {firsts_[0], firsts_[1]});
  EXPECT_FALSE(HasVertexInOtherComponent(doc, mesh));
  SmSelectVertices(mesh, {seconds_[0]});
  EXPECT_TRUE(HasVertexInOtherComponent(doc, mesh));

  // Three selected: a beep and nothing more.
  const DocState before = Commit(doc);
  JoinTwoSelectedVertices(doc);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(box_.beeps.size(), 1u);
  EXPECT_TRUE(Bytes(doc) == before.bytes);

  // Two in different parts: joined by a line between faceless copies.
  mesh->ClearElementSelection();
  const DocState cleared = Commit(doc);
  SmSelectVertices(mesh, {firsts_[1], seconds_[0]});
  JoinTwoSelectedVertices(doc);
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_NE(firsts_[1]->FindLineBetweenRings(seconds_[0]), nullptr);
  EXPECT_FALSE(HasVertexInOtherComponent(doc, mesh));
  mesh->ClearElementSelection();
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, cleared);

  // A group answers for its meshes.
  CrMDocObj grouped;
  auto* group = AddChild<CrMGroupObj>(&grouped);
  CrMMeshObj* inner = AddTwoParts(&grouped);
  grouped.RemoveChild(inner);
  group->AddChild(inner);
  SmSelectVertices(inner, {firsts_[0], seconds_[0]});
  EXPECT_TRUE(HasVertexInOtherComponent(grouped, group));
}

TEST_F(SelectedMeshCommandsTest, RebuildingTextureMaterialsGivesTexturedFacesTheirRecords) {
  const uint8_t savedSwitch = gEngine.textureSwitch;
  gEngine.textureSwitch = 1;
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTwoParts(&doc);
  // The material gets its texture after the faces were made: they have no records yet.
  CrMShader* shader = mesh->FaceList()->First()->GetShader();
  shader->imageWidth = shader->imageHeight = 2;
  shader->pixels = static_cast<uint8_t*>(CrAlloc(16));
  ASSERT_NE(shader->pixels, nullptr);
  for (int i = 0; i < 16; ++i) shader->pixels[i] = static_cast<uint8_t>(i * 16);
  for (CrMFace* f : *mesh->FaceList()) EXPECT_EQ(f->texCoords, nullptr);
  SmSelectVertices(mesh, {firsts_[0]});
  RebuildTextureMaterials(doc);
  ASSERT_EQ(CrErrorState(), 0);
  for (CrMFace* f : *mesh->FaceList()) EXPECT_NE(f->texCoords, nullptr);
  gEngine.textureSwitch = savedSwitch;
}

TEST_F(SelectedMeshCommandsTest, ARandomSequenceOnACubeASphereAndAnOpenGridIsUndoneStepByStep) {
  enum class Shape { kCube, kSphere, kGrid };
  for (Shape shape : {Shape::kCube, Shape::kSphere, Shape::kGrid}) {
    SCOPED_TRACE(static_cast<int>(shape));
    CrMDocObj doc;
    auto* mesh = AddChild<CrMMeshObj>(&doc);
    if (shape == Shape::kCube) {
      AddBox(*mesh, {-1, -1, -1}, {1, 1, 1}, false);
    } else if (shape == Shape::kSphere) {
      AddSphere(*mesh, {-1, -1, -1}, {1, 1, 1}, false, 8);
    } else {
      CrMShader* shader = mesh->NewShader();
      CrMVertex* grid[4][4];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) grid[y][x] = mesh->NewVertexAt({double(x), double(y), 0});
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          mesh->NewFaceFromVertices(grid[y][x], grid[y][x + 1], grid[y + 1][x + 1], shader);
          mesh->NewFaceFromVertices(grid[y][x], grid[y + 1][x + 1], grid[y + 1][x], shader);
        }
    }
    ASSERT_EQ(CrErrorState(), 0);
    mesh->ClearElementSelection();
    MoveTo(mesh, 2, 0, 0);
    gCurrentMaterial.TakeMaterialFrom(mesh, mesh->ShaderList()->First());
    std::mt19937 random(1234 + static_cast<int>(shape));
    for (int step = 0; step < 24; ++step) {
      SCOPED_TRACE(step);
      mesh->ClearElementSelection();
      mesh->SetMarked(0);
      const DocState before = Commit(doc);
      // A few random vertices selected, or the mesh marked.
      std::vector<CrMVertex*> live;
      for (CrMVertex* v : *mesh->VertexList())
        if (CrIsLiveElement(v)) live.push_back(v);
      ASSERT_FALSE(live.empty());
      if (random() % 4 == 0) {
        mesh->SetMarked(1);
      } else {
        std::vector<CrMVertex*> chosen;
        const int count = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < count; ++k) chosen.push_back(live[random() % live.size()]);
        SmSelectVertices(mesh, chosen);
      }
      CrVec3 n, c;
      switch (random() % 7) {
        case 0: SelectionStep(doc); break;
        case 1: AverageFaceVectors(doc, &n, &c); break;
        case 2: ComponentStep(doc); break;
        case 3: FreezeTransformsAndCentre(doc); break;
        case 4: JoinNearestOpenVertices(doc); break;
        case 5: ScaleFaces(doc, 0.5 + (random() % 5) * 0.25); break;
        default: JoinTwoSelectedVertices(doc); break;
      }
      // A declined step (no faces to scale) is a notice, never a failure.
      ASSERT_NE(CrErrorState(), kCrStateFailed);
      CrClearError();
      mesh->ClearElementSelection();
      mesh->SetMarked(0);
      ExpectSavesAndReloads(doc);
      ExpectUndoGivesBack(doc, before);
      // The join may have replaced the mesh; the document's one mesh is used from here.
      ASSERT_EQ(doc.GetChildCount(), 2);
      mesh = static_cast<CrMMeshObj*>(doc.GetChild(1));
    }
  }
}

}  // namespace

namespace {

class SweepTest : public EditCheckTest {
 protected:
  // A chain of lines through the points, as a child of doc.
  CrMMeshObj* AddChain(CrMDocObj* doc, const std::vector<CrVec3>& points) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    CrMVertex* previous = nullptr;
    for (const CrVec3& p : points) {
      CrMVertex* v = mesh->NewVertexAt(p);
      if (previous) MeshLine(mesh, previous, v);
      previous = v;
    }
    mesh->ClearElementSelection();
    return mesh;
  }
};

TEST_F(SweepTest, AProfileSweptAlongAPathMakesOneRowOfQuadsPerStep) {
  // The profile (0,0,0)-(1,0,0) swept along (0,0,0)-(0,0,1)-(0,0,2): three rows of two
  // vertices (6), three row lines, four rails and two hidden diagonals (9 lines), two
  // quads (4 faces); the rows stand at z = 0, 1, 2 and the path is gone.
  CrMDocObj doc;
  CrMMeshObj* profile = AddChain(&doc, {{0, 0, 0}, {1, 0, 0}});
  CrMMeshObj* path = AddChain(&doc, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
  // The material new faces take is the profile's own, so that undo leaves no new one.
  gCurrentMaterial.TakeMaterialFrom(profile, profile->NewShader());
  const DocState before = Commit(doc);
  profile->SetMarked(1);
  path->SetMarked(1);
  SweepAlongLineChain(doc, false);
  ASSERT_EQ(CrErrorState(), 0);
  int32_t vertices = 0, lines = 0, faces = 0;
  profile->CountElements(&vertices, &lines, &faces, nullptr);
  EXPECT_EQ(vertices, 6);
  EXPECT_EQ(lines, 9);
  EXPECT_EQ(faces, 4);
  std::vector<double> zs;
  for (CrMVertex* v : *profile->VertexList()) zs.push_back(v->position.z);
  std::sort(zs.begin(), zs.end());
  EXPECT_EQ(zs, (std::vector<double>{0, 0, 1, 1, 2, 2}));
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), profile);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);
  EXPECT_EQ(doc.GetChildCount(), 3);
}

TEST_F(SweepTest, UnsuitableMarkedObjectsAreRefusedWithTheirKinds) {
  struct Case {
    const char* what;
    int32_t marked;  // 1: only the profile; 2: both; 3: the path has a branch
    int32_t kind;
  };
  const Case cases[] = {{"one marked object", 1, kCrErrSweepPath},
                        {"a path with three ends", 3, kCrErrSweepPath2},
                        {"a profile with faces", 4, kCrErrSweepPath2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    CrMMeshObj* profile = AddChain(&doc, {{0, 0, 0}, {1, 0, 0}});
    if (c.marked == 4)
      profile->NewFaceFromVertices(profile->NewVertexAt({0, 1, 0}), profile->NewVertexAt({1, 1, 0}),
                                   profile->NewVertexAt({0, 2, 0}), profile->NewShader());
    CrMMeshObj* path = AddChain(&doc, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
    if (c.marked == 3) {
      CrMVertex* branch = path->NewVertexAt({1, 0, 1});
      for (CrMVertex* v : *path->VertexList())
        if (v != branch && v->position.z == 1.0) MeshLine(path, v, branch);
    }
    profile->ClearElementSelection();
    path->ClearElementSelection();
    const DocState before = Commit(doc);
    profile->SetMarked(1);
    if (c.marked != 1) path->SetMarked(1);
    SweepAlongLineChain(doc, true);
    EXPECT_EQ(CrErrorState(), kCrStateFailed);
    EXPECT_EQ(gEngineError.errorKind, c.kind);
    CrClearError();
    profile->SetMarked(0);
    path->SetMarked(0);
    EXPECT_TRUE(Bytes(doc) == before.bytes);
  }
}

}  // namespace

// Placing objects and selected vertices: scaling from the step's start, the transform
// dialog's starting values, the nine-value vector, vertex moves and centres, origins moved
// to the selection's centre, mirrored copies (and the paste and mirror switch that make
// them), dropping objects onto others, and undo of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMGeometry.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/Placement.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/PrimitiveShapes.h"
#include "engine/modeling/selection/Selection.h"
#include "platform/Service.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/StepClock.h"

namespace {

class PlacementTest : public DocTest {
 protected:
  // A settled mesh child of parent holding one triangle with the given corners, at origin.
  static CrMMeshObj* PlTriangle(CrMGroupObj* parent, const CrVec3& a, const CrVec3& b, const CrVec3& c,
                                const CrVec3& origin = {0, 0, 0}) {
    auto* mesh = AddChild<CrMMeshObj>(parent);
    mesh->NewFaceFromVertices(mesh->NewVertexAt(a), mesh->NewVertexAt(b), mesh->NewVertexAt(c), mesh->NewShader());
    mesh->ClearElementSelection();
    MoveTo(mesh, origin.x, origin.y, origin.z);
    mesh->SaveTransform();
    return mesh;
  }

  // A settled box mesh child of parent from a to b.
  static CrMMeshObj* PlBox(CrMGroupObj* parent, const CrVec3& a, const CrVec3& b) {
    auto* mesh = AddChild<CrMMeshObj>(parent);
    AddBox(*mesh, a, b, false);
    mesh->ClearElementSelection();
    mesh->EndEdit(false);
    mesh->SetEditState(0);
    mesh->SaveTransform();
    return mesh;
  }

  // The half x <= 0 of the box from (-1, -1, -1) to (1, 1, 1), open on the mirror plane
  // with its corners there held on it: a mesh modelling half of a symmetric shape.
  static CrMMeshObj* PlHalfBox(CrMGroupObj* parent) {
    auto* mesh = AddChild<CrMMeshObj>(parent);
    AddBox(*mesh, {-1, -1, -1}, {0, 1, 1}, false);
    std::vector<CrMFace*> onPlane;
    for (CrMFace* f : *mesh->FaceList()) {
      CrMVertex* c[3];
      f->GetVertices(c);
      if (c[0]->position.x == 0 && c[1]->position.x == 0 && c[2]->position.x == 0) onPlane.push_back(f);
    }
    EXPECT_EQ(onPlane.size(), 2u);
    for (CrMFace* f : onPlane) f->Remove(CrLoneLine::kRemoveKeepEnds);
    for (CrMVertex* v : *mesh->VertexList())
      if (v->position.x == 0) v->flags |= CrMVertex::kOnMirrorPlane;
    mesh->UpdateMirroredFlag();
    mesh->ClearElementSelection();
    mesh->EndEdit(false);
    mesh->SetEditState(0);
    mesh->SaveTransform();
    EXPECT_TRUE(mesh->IsMirrored());
    return mesh;
  }
};

std::vector<CrMVertex*> PlVertices(CrMMeshObj* mesh) {
  std::vector<CrMVertex*> out;
  for (CrMVertex* v : *mesh->VertexList()) out.push_back(v);
  return out;
}

CrVec3 PlInDocument(CrMDocObj& doc, CrMMeshObj* mesh, CrMVertex* v) {
  CrMatrix toDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
  return Apply(toDocument, v->position);
}

// Every vertex of the mesh in document space, in list order.
std::vector<CrVec3> PlShape(CrMDocObj& doc, CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (CrMVertex* v : PlVertices(mesh)) out.push_back(PlInDocument(doc, mesh, v));
  return out;
}

void PlSelect(CrMMeshObj* mesh, const std::vector<CrMVertex*>& chosen) {
  CrMPtrArray<CrMVertex> vertices;
  for (CrMVertex* v : chosen) ASSERT_TRUE(vertices.Add(v));
  SelectElements(*mesh, nullptr, nullptr, &vertices);
}

int32_t PlFaces(CrMMeshObj* mesh) {
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  return faces;
}

// The document's objects and meshes in a form that does not depend on the order of the
// elements in their lists (undo may give them back in another order): per object its kind
// and transform; per mesh its mirrored flag, its vertices (position and flags) and its
// faces (corner positions starting from the smallest, keeping the winding), each sorted.
using PlCanonical = std::vector<std::vector<double>>;
PlCanonical PlCanonicalOf(CrMDocObj& doc) {
  PlCanonical out;
  CrMObjectArray objects;
  CollectAllObjects(doc, &doc, &objects);
  for (CrMObject* object : objects) {
    std::vector<double> own = {static_cast<double>(object->GetKind())};
    CrMatrix m;
    object->GetTransform(&m);
    own.insert(own.end(), m.m, m.m + 16);
    out.push_back(own);
    auto* mesh = dynamic_cast<CrMMeshObj*>(object);
    if (!mesh) continue;
    out.push_back({mesh->IsMirrored() ? 1.0 : 0.0});
    std::vector<std::vector<double>> vertices, faces;
    for (CrMVertex* v : *mesh->VertexList())
      vertices.push_back({v->position.x, v->position.y, v->position.z, static_cast<double>(v->flags)});
    for (CrMFace* f : *mesh->FaceList()) {
      CrMVertex* c[3];
      f->GetVertices(c);
      int first = 0;
      auto key = [&](int k) { return std::vector<double>{c[k]->position.x, c[k]->position.y, c[k]->position.z}; };
      for (int k = 1; k < 3; ++k)
        if (key(k) < key(first)) first = k;
      std::vector<double> face;
      for (int k = 0; k < 3; ++k) {
        const std::vector<double> p = key((first + k) % 3);
        face.insert(face.end(), p.begin(), p.end());
      }
      faces.push_back(face);
    }
    std::sort(vertices.begin(), vertices.end());
    std::sort(faces.begin(), faces.end());
    out.insert(out.end(), vertices.begin(), vertices.end());
    out.insert(out.end(), faces.begin(), faces.end());
  }
  return out;
}

CrBox PlWorldBox(CrMObject* object) {
  CrBox box;
  object->GetWorldBox(&box);
  return box;
}

TEST_F(PlacementTest, RepeatedScalesStartFromTheSizeAtTheStepsStart) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0});
  // Turned a quarter about z: its own x runs along the document's -y.
  const CrMatrix turned = Then(RotationZ(std::acos(-1.0) / 2), Translation3(2, 0, 0));
  mesh->SetTransform(&turned);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const std::vector<CrVec3> before = PlShape(doc, mesh);
  mesh->SetMarked(1);
  CrMVertex* tip = PlVertices(mesh)[1];  // (1, 0, 0) of its own
  const CrVec3 along = CrVecSub(PlInDocument(doc, mesh, tip), {2, 0, 0});
  EXPECT_NEAR(std::fabs(along.y), 1, 1e-12);  // its own x runs along the document's y

  // A drag passes the factor since it began: the second 2 leaves twice the size, not four
  // times, and a third call with 3 three times. The stretch is along the mesh's own x.
  for (double factor : {2.0, 2.0, 3.0}) {
    ScaleSelectedObjects(doc, factor, 1, 1);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(PlInDocument(doc, mesh, tip), CrVecAdd({2, 0, 0}, CrVecScale(along, factor)));
    ExpectVecNear(Origin(mesh), {2, 0, 0});
  }
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrVec3> after = PlShape(doc, mesh);
  for (size_t i = 0; i < before.size(); ++i) ExpectVecNear(after[i], before[i], 1e-12);

  // The next step starts afresh from the size it finds.
  mesh->SetMarked(1);
  ScaleSelectedObjects(doc, 2, 1, 1);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  mesh->SetMarked(1);
  ScaleSelectedObjects(doc, 2, 1, 1);
  ExpectVecNear(PlInDocument(doc, mesh, tip), CrVecAdd({2, 0, 0}, CrVecScale(along, 4)));
}

TEST_F(PlacementTest, AScaleOfNothingOrNoNumberDeclines) {
  for (double bad : {0.0, 1e-9, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(bad);
    CrMDocObj doc;
    CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh->SetMarked(1);
    ScaleSelectedObjects(doc, 1, bad, 1);
    EXPECT_EQ(gEngine.errorState, kCrStateNotice);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    ExpectVecNear(PlVertices(mesh)[2]->position, {0, 1, 0});
    EXPECT_EQ(mesh->GetEditState(), 0);
    CrClearError();
  }
}

TEST_F(PlacementTest, TransformInfoOfObjectsComesFromTheEarliestMarked) {
  StepClock clock;
  platform::ScopedService<platform::Clock> stepping(&clock);
  CrMDocObj doc;
  doc.SetUnitIndex(3);
  CrMMeshObj* later = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {10, 0, 0});
  CrMMeshObj* first = PlTriangle(&doc, {0, 0, 0}, {2, 0, 0}, {0, 0, 3}, {1, 2, 3});
  const CrMatrix turned = Then(RotationZ(0.5), Translation3(1, 2, 3));
  first->SetTransform(&turned);
  first->SetMarked(1);
  later->SetMarked(1);

  CrMSelectionTransformInfo info = {};
  uint8_t vertexMode = 7;
  GetSelectionTransformInfo(doc, &info, &vertexMode);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(vertexMode, 0);
  ExpectVecNear(info.position, {1, 2, 3});
  // Half a radian about z, in degrees.
  EXPECT_NEAR(info.rotation.x, 0, 1e-12);
  EXPECT_NEAR(info.rotation.y, 0, 1e-12);
  EXPECT_NEAR(std::fabs(info.rotation.z), 28.64788975654116, 1e-9);
  // The box of both meshes' vertices in the document: the later one from x = 10 to 11,
  // the first one down to z = 3 + 0 and up to 6.
  CrBox box;
  box.empty = 1;
  for (CrMMeshObj* mesh : {later, first})
    for (const CrVec3& p : PlShape(doc, mesh)) {
      CrBox one;
      CrBoxFromPoints(1, &p, &one);
      CrBoxUnion(&box, &one, &box);
    }
  ExpectVecNear(info.boxMin, box.min);
  ExpectVecNear(info.boxMax, box.max);
  ExpectVecNear(info.size, CrVecSub(box.max, box.min));
  EXPECT_NEAR(info.boxMax.x, 11, 1e-12);
  EXPECT_NEAR(info.boxMax.z, 6, 1e-12);
  EXPECT_EQ(info.unitIndex, 3.0);
}

TEST_F(PlacementTest, TransformInfoOfVerticesIsTheirBoxAndCentre) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {1, 0, 0});
  PlSelect(mesh, {PlVertices(mesh)[0], PlVertices(mesh)[2]});
  CrMSelectionTransformInfo info = {};
  info.rotation = {7, 8, 9};
  uint8_t vertexMode = 0;
  GetSelectionTransformInfo(doc, &info, &vertexMode);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(vertexMode, 1);
  ExpectVecNear(info.boxMin, {1, 0, 0});
  ExpectVecNear(info.boxMax, {3, 4, 0});
  ExpectVecNear(info.size, {2, 4, 0});
  ExpectVecNear(info.position, {2, 2, 0});
  ExpectVecNear(info.rotation, {7, 8, 9});  // left as it was

  // Nothing selected: the box and size stay as they were.
  mesh->ClearElementSelection();
  info.size = {5, 5, 5};
  GetSelectionTransformInfo(doc, &info, &vertexMode);
  ExpectVecNear(info.size, {5, 5, 5});
}

TEST_F(PlacementTest, SelectedVertexCentreIsTheOneVertexOrTheBoxCentre) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {4, 2, 0}, {0, 0, 1});
  const std::vector<CrMVertex*> v = PlVertices(mesh);
  CrVec3 centre = {-5, -5, -5};
  GetSelectedVertexCentre(doc, &centre);
  ExpectVecNear(centre, {-5, -5, -5});  // nothing selected
  PlSelect(mesh, {v[2]});
  GetSelectedVertexCentre(doc, &centre);
  EXPECT_EQ(centre.x, 4);
  EXPECT_EQ(centre.y, 2);
  EXPECT_EQ(centre.z, 1);
  PlSelect(mesh, {v[0], v[1], v[2]});
  GetSelectedVertexCentre(doc, &centre);
  ExpectVecNear(centre, {2, 1, 1});  // the box's centre, not the mean (5/3, 2/3)
}

TEST_F(PlacementTest, VectorMovesTurnsAndScalesObjectsPartByPart) {
  // Translation (1, 0, 0), a quarter turn about z, x scaled to 200 %. A quarter turn about
  // z carries (1, 0, 0) to (0, -1, 0) and (0, 1, 0) to (1, 0, 0).
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 2, 3});
  mesh->SetMarked(1);
  const double vector[CrMDocObj::kTransformVectorSize] = {1, 0, 0, 0, 0, 90, 200, 100, 100};
  TransformSelectionByVector(doc, vector);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrMVertex*> v = PlVertices(mesh);
  ExpectVecNear(PlInDocument(doc, mesh, v[0]), {2, 2, 3});
  ExpectVecNear(PlInDocument(doc, mesh, v[1]), {2, 0, 3});
  ExpectVecNear(PlInDocument(doc, mesh, v[2]), {3, 2, 3});
  // The scale went into the vertices.
  CrMatrix m;
  mesh->GetTransform(&m);
  EXPECT_NEAR(std::hypot(m.m[0], m.m[1], m.m[2]), 1, 1e-12);
}

TEST_F(PlacementTest, UndoOfTheVectorGivesBackPlacementAndShape) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 2, 3});
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  PlTriangle(group, {0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {-4, 0, 0});
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const PlCanonical before = PlCanonicalOf(doc);
  mesh->SetMarked(1);
  group->SetMarked(1);
  const double vector[CrMDocObj::kTransformVectorSize] = {1, 2, 3, 10, 20, 30, 50, 150, 300};
  TransformSelectionByVector(doc, vector);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(PlCanonicalOf(doc), before);
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  const PlCanonical after = PlCanonicalOf(doc);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(after[i].size(), before[i].size());
    for (size_t k = 0; k < before[i].size(); ++k) EXPECT_NEAR(after[i][k], before[i][k], 1e-12) << i;
  }
}

TEST_F(PlacementTest, AVectorCarryingAnObjectBeyondEveryNumberDeclines) {
  CrMDocObj doc;
  CrMMeshObj* near = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  CrMMeshObj* far = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1e308, 0});
  near->SetMarked(1);
  far->SetMarked(1);
  const double vector[CrMDocObj::kTransformVectorSize] = {0, 1e308, 0, 0, 0, 0, 100, 100, 100};
  TransformSelectionByVector(doc, vector);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  ExpectVecNear(Origin(near), {0, 0, 0});
  EXPECT_EQ(near->GetEditState(), 0);
  EXPECT_EQ(far->GetEditState(), 0);
}

TEST_F(PlacementTest, VectorKeepsToTheMirrorPlaneWhereItMust) {
  struct Case {
    const char* what;
    uint8_t docMirror;
    bool half;
    double dx, turnY;
    double originX;
    bool turnedAboutY;
  };
  const Case cases[] = {
      {"plain document", 0, false, 3, 30, 3, true},
      {"mirrored document: kept on the -x side", 1, false, 3, 30, 0, true},
      {"mirrored document: moved further left", 1, false, -3, 30, -3, true},
      {"half shape keeps x and turns only about x", 1, true, 3, 30, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    doc.SetMirrorFlag(c.docMirror);
    CrMMeshObj* mesh = c.half ? PlHalfBox(&doc) : PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh->SetMarked(1);
    const double vector[CrMDocObj::kTransformVectorSize] = {c.dx, 1, 0, c.turnY, 0, 0, 100, 100, 100};
    TransformSelectionByVector(doc, vector);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(Origin(mesh), {c.originX, 1, 0});
    CrMatrix m;
    mesh->GetTransform(&m);
    // Turned about y, own x leaves the document's x axis: (1, 0, 0) gains a z part.
    EXPECT_EQ(std::fabs(m.m[2]) > 0.1, c.turnedAboutY);
  }
}

TEST_F(PlacementTest, VectorScaleOfNothingBecomesTheLeastScale) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  mesh->SetMarked(1);
  const double vector[CrMDocObj::kTransformVectorSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  TransformSelectionByVector(doc, vector);
  ASSERT_EQ(gEngine.errorState, 0);
  const CrVec3 p = PlInDocument(doc, mesh, PlVertices(mesh)[1]);
  EXPECT_NEAR(p.x, 1e-8, 1e-20);
  EXPECT_GT(p.x, 0.0);
}

TEST_F(PlacementTest, VectorWithoutMarkedObjectsMovesTheSelectedVerticesOnly) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0});
  const std::vector<CrMVertex*> v = PlVertices(mesh);
  PlSelect(mesh, {v[1]});
  const double vector[CrMDocObj::kTransformVectorSize] = {0, 2, 0, 45, 45, 45, 300, 300, 300};
  TransformSelectionByVector(doc, vector);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(v[1]->position, {1, 2, 0});
  ExpectVecNear(v[2]->position, {0, 1, 0});
  ExpectVecNear(Origin(mesh), {5, 0, 0});
}

TEST_F(PlacementTest, VertexMovesGoThroughTheMeshFrameAndMoveARingOnce) {
  CrMDocObj doc;
  auto* mesh = AddChild<CrMMeshObj>(&doc);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* a = mesh->NewVertexAt({1, 0, 0});
  CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
  mesh->NewFaceFromVertices(a, mesh->NewVertexAt({2, 0, 0}), mesh->NewVertexAt({2, 1, 0}), shader);
  mesh->NewFaceFromVertices(b, mesh->NewVertexAt({1, -1, 0}), mesh->NewVertexAt({2, -1, 0}), shader);
  a->JoinRing(b);
  mesh->ClearElementSelection();
  // Turned a quarter about z (own x to document -y) and twice the size: four along the
  // document's y are two along the mesh's own -x.
  const CrMatrix placed = Then(RotationZ(std::acos(-1.0) / 2), Translation3(0, 0, 0));
  mesh->SetTransform(&placed);
  CrMatrix scaled;
  CrMatScale(&placed, 2, 2, 2, &scaled);
  mesh->SetTransform(&scaled);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const std::vector<CrVec3> before = PlShape(doc, mesh);
  PlSelect(mesh, {a, b});

  const CrVec3 delta = {0, 4, 0};
  MoveSelectedVertices(doc, &delta, 0);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(a->position, {-1, 0, 0});
  ExpectVecNear(b->position, {-1, 0, 0});

  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrVec3> after = PlShape(doc, mesh);
  for (size_t i = 0; i < before.size(); ++i) ExpectVecNear(after[i], before[i]);
}

TEST_F(PlacementTest, OriginsMoveToTheSelectionsCentreAndShapesStay) {
  CrMDocObj doc;
  CrMMeshObj* mesh = PlTriangle(&doc, {2, 0, 0}, {4, 0, 0}, {2, 2, 0}, {0, 0, 1});
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const std::vector<CrVec3> before = PlShape(doc, mesh);
  mesh->SetMarked(1);
  ComputeSelectedObjectsData(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(mesh), {3, 1, 1});
  std::vector<CrVec3> shape = PlShape(doc, mesh);
  for (size_t i = 0; i < before.size(); ++i) ExpectVecNear(shape[i], before[i]);

  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(mesh), {0, 0, 1});
  shape = PlShape(doc, mesh);
  for (size_t i = 0; i < before.size(); ++i) ExpectVecNear(shape[i], before[i]);

  // Element form: the child holding the mesh takes the centre of the selected vertices.
  mesh->SetMarked(0);
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMMeshObj* inner = PlTriangle(group, {0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {10, 0, 0});
  PlSelect(inner, {PlVertices(inner)[1], PlVertices(inner)[2]});
  ComputeSelectedObjectsData(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(group), {11, 2, 0});
  ExpectVecNear(PlInDocument(doc, inner, PlVertices(inner)[1]), {12, 0, 0});
  ExpectVecNear(Origin(mesh), {0, 0, 1});
}

TEST_F(PlacementTest, AHalfShapesOriginStaysOnTheMirrorPlane) {
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  CrMMeshObj* half = PlHalfBox(&doc);
  MoveTo(half, 0, 3, 0);
  half->SaveTransform();
  half->SetMarked(1);
  ComputeSelectedObjectsData(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  // The box runs from x = -1 to 0: its centre would be at x = -0.5.
  ExpectVecNear(Origin(half), {0, 3, 0});
  CrBox box = PlWorldBox(half);
  EXPECT_NEAR(box.min.x, -1, 1e-12);
  EXPECT_NEAR(box.max.x, 0, 1e-12);
}

TEST_F(PlacementTest, AMirrorCopyWhoseVerticesWouldOverflowIsDeclined) {
  // A mesh scaled up with a corner near the largest number: its file holds the corner and
  // the scale apart, but a copy takes the scale into its corners, which would be no number
  // and leave a document that no longer saves. Such a copy is declined; nothing changes.
  struct Case {
    double x;
    bool copies;
  };
  for (const Case c : {Case{1e300, true}, Case{1.7e308, false}}) {
    SCOPED_TRACE(c.x);
    CrMDocObj doc;
    CrMMeshObj* mesh = PlTriangle(&doc, {c.x, 0, 0}, {0, 1, 0}, {0, 0, 1});
    CrMatrix m;
    mesh->GetTransform(&m);
    CrMatPostScale(&m, 2.0, 2.0, 2.0, &m);
    mesh->SetTransform(&m);
    mesh->SaveTransform();
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    const PlCanonical before = PlCanonicalOf(doc);
    const int32_t children = doc.GetChildCount();
    mesh->SetMarked(1);
    MirrorCopySelectedObjects(doc, 0);
    if (c.copies) {
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(doc.GetChildCount(), children + 1);
    } else {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
      CrClearError();
      EXPECT_EQ(doc.GetChildCount(), children);
      EXPECT_EQ(PlCanonicalOf(doc), before);
    }
  }
}

TEST_F(PlacementTest, MirrorCopyAddsTurnedImagesAndMakesHalfShapesWhole) {
  CrMDocObj doc;
  CrMMeshObj* plain = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0});
  CrMMeshObj* half = PlHalfBox(&doc);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const int32_t halfFaces = PlFaces(half);
  const PlCanonical before = PlCanonicalOf(doc);
  plain->SetMarked(1);
  half->SetMarked(1);
  MirrorCopySelectedObjects(doc, 0);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 4);  // the half shape has no copy: it is made whole
  auto* image = dynamic_cast<CrMMeshObj*>(doc.GetChild(3));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetEditState(), 1);
  const std::vector<CrVec3> source = PlShape(doc, plain), copy = PlShape(doc, image);
  ASSERT_EQ(copy.size(), source.size());
  for (size_t i = 0; i < source.size(); ++i) ExpectVecNear(copy[i], {-source[i].x, source[i].y, source[i].z});
  // Its face turned round: the normal is the mirror image of the source's, not reversed.
  CrVec3 n, m;
  for (CrMFace* f : *plain->FaceList()) f->GetNormal(&n);
  for (CrMFace* f : *image->FaceList()) f->GetNormal(&m);
  CrMatrix toDocument;
  GetObjectDocTransform(doc, image, &toDocument, nullptr);
  CrVec3 mInDocument;
  CrTransformDir(&toDocument, &m, &mInDocument);
  ExpectVecNear(CrVecUnit(mInDocument), {-n.x, n.y, n.z});

  EXPECT_FALSE(half->IsMirrored());
  EXPECT_GT(PlFaces(half), halfFaces);
  const CrBox whole = PlWorldBox(half);
  EXPECT_NEAR(whole.max.x, 1, 1e-12);
  EXPECT_EQ(half->GetEditState(), 4);

  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetChildCount(), 3);
  EXPECT_TRUE(half->IsMirrored());
  EXPECT_EQ(PlCanonicalOf(doc), before);
}

TEST_F(PlacementTest, MirrorCopyAsAddedLeavesThePastedObjectsToBeTakenAway) {
  CrMDocObj doc;
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  PlHalfBox(group);
  CrMMeshObj* plain = PlTriangle(group, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-3, 0, 0});
  group->SetEditState(1);  // added in this step, as a paste leaves it
  group->SetMarked(1);
  MirrorCopySelectedObjects(doc, 1);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(group->GetEditState(), 1);
  ASSERT_EQ(doc.GetChildCount(), 3);
  // The image of the group holds the plain mesh's image alone.
  auto* image = dynamic_cast<CrMGroupObj*>(doc.GetChild(2));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetChildCount(), 1);
  const CrBox box = PlWorldBox(image);
  const CrBox source = PlWorldBox(plain);
  EXPECT_NEAR(box.min.x, -source.max.x, 1e-12);
  EXPECT_NEAR(box.max.x, -source.min.x, 1e-12);
}

TEST_F(PlacementTest, MirrorCopyAsAddedOfObjectsThatWereThereIsUndoneToThem) {
  // Objects committed before the step are not taken for pasted ones: undo takes the copy
  // away, gives the half shape its half back and keeps both originals.
  CrMDocObj doc;
  CrMMeshObj* plain = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0});
  CrMMeshObj* half = PlHalfBox(&doc);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const PlCanonical before = PlCanonicalOf(doc);
  plain->SetMarked(1);
  half->SetMarked(1);
  MirrorCopySelectedObjects(doc, 1);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 4);
  EXPECT_FALSE(half->IsMirrored());
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(doc.GetChild(1), plain);
  EXPECT_EQ(doc.GetChild(2), half);
  EXPECT_TRUE(half->IsMirrored());
  EXPECT_EQ(PlCanonicalOf(doc), before);
}

TEST_F(PlacementTest, RunningOutOfMemoryInAMirrorCopyLeavesTheDocumentAsItWas) {
  int failures = 0;
  for (int failAt = 0; failAt < 5000; ++failAt) {
    SCOPED_TRACE(failAt);
    CrClearError();
    CrMDocObj doc;
    CrMMeshObj* first = PlHalfBox(&doc);
    CrMMeshObj* plain = PlTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-3, 0, 0});
    CrMMeshObj* second = PlHalfBox(&doc);
    MoveTo(second, 0, 5, 0);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    for (CrMObject* object :
         {static_cast<CrMObject*>(first), static_cast<CrMObject*>(plain), static_cast<CrMObject*>(second)})
      object->SetMarked(1);
    const PlCanonical before = PlCanonicalOf(doc);
    bool failed = false;
    {
      int count = 0;
      CrScopedAllocFailure guard([&](std::size_t) { return count++ == failAt; });
      MirrorCopySelectedObjects(doc, 0);
      failed = CrErrorSet();
    }
    if (!failed) {
      EXPECT_EQ(doc.GetChildCount(), 5);
      EXPECT_FALSE(first->IsMirrored());
      EXPECT_FALSE(second->IsMirrored());
      break;
    }
    ++failures;
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    CrClearError();
    EXPECT_TRUE(first->IsMirrored());
    EXPECT_TRUE(second->IsMirrored());
    ASSERT_EQ(PlCanonicalOf(doc), before);
  }
  EXPECT_GT(failures, 10);
}

TEST_F(PlacementTest, DroppedObjectsStopAtTheNearestMeshOrTheGrid) {
  // The guide grid is 100 across: its edges at x = z = 50, the ground at y = 0.
  struct Case {
    const char* what;
    int32_t axis;
    CrVec3 objectMin, obstacleMin, obstacleMax;
    CrVec3 origin;  // of the dropped object afterwards
  };
  const Case cases[] = {
      {"onto the ground", 2, {0, 5, 0}, {20, 0, 0}, {21, 1, 1}, {0, -5, 0}},
      {"onto the mesh below", 2, {0, 5, 0}, {0, 0, 0}, {1, 2, 1}, {0, -3, 0}},
      {"through a mesh it overlaps", 2, {0, 5, 0}, {0, 5.5, 0}, {1, 6, 1}, {0, -5, 0}},
      {"resting on a mesh it stays", 2, {0, 2, 0}, {0, 0, 0}, {1, 2, 1}, {0, 0, 0}},
      {"up against a mesh it stays", 1, {0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {0, 0, 0}},
      {"from below the ground up onto it", 2, {0, -4, 0}, {20, 0, 0}, {21, 1, 1}, {0, 4, 0}},
      {"along x to the mesh", 1, {0, 0, 0}, {7, 0, 0}, {8, 1, 1}, {6, 0, 0}},
      {"along x past a mesh beside its way", 1, {0, 0, 0}, {7, 3, 0}, {8, 4, 1}, {49, 0, 0}},
      {"back from beyond the grid's edge", 1, {60, 0, 0}, {70, 0, 0}, {71, 1, 1}, {-11, 0, 0}},
      {"along z to the mesh", 3, {0, 0, 0}, {0, 0, 30}, {1, 1, 31}, {0, 0, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    CrMMeshObj* object = PlBox(&doc, c.objectMin, CrVecAdd(c.objectMin, {1, 1, 1}));
    CrMGroupObj* holder = AddChild<CrMGroupObj>(&doc);
    PlBox(holder, c.obstacleMin, c.obstacleMax);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    object->SetMarked(1);
    DropSelectedObjects(doc, static_cast<GuideAxis>(c.axis));
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(Origin(object), c.origin);
    ExpectVecNear(Origin(holder), {0, 0, 0});

    doc.UndoLastStep();
    ExpectVecNear(Origin(object), {0, 0, 0});
  }
}

TEST_F(PlacementTest, PasteAndMirrorCopyEndsHalfACellLeftOfThePlane) {
  CrMDocObj doc;
  CrMMeshObj* source = PlBox(&doc, {2, 0, 0}, {3, 1, 1});
  source->SetMarked(1);
  CopySelected(doc);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  PasteAndMirrorCopy(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 4);
  ExpectVecNear(Origin(source), {0, 0, 0});
  CrMObject* pasted = doc.GetChild(2);
  CrMObject* image = doc.GetChild(3);
  EXPECT_TRUE(pasted->IsMarked());
  EXPECT_TRUE(image->IsMarked());
  // Pasted where it was copied and mirrored: together from x = -3 to 3, then moved so
  // that x = 3 ends half a grid cell (100 / 10 / 2) left of the plane.
  const CrBox a = PlWorldBox(pasted), b = PlWorldBox(image);
  EXPECT_NEAR(a.max.x, -5, 1e-9);
  EXPECT_NEAR(a.min.x, -6, 1e-9);
  EXPECT_NEAR(b.min.x, -11, 1e-9);
  EXPECT_NEAR(b.max.x, -10, 1e-9);
  EXPECT_NEAR(a.min.y, 0, 1e-9);

  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetChildCount(), 2);

  // With nothing to paste the marked objects are left alone.
  gCopyBuffer.Clear();
  source->SetMarked(1);
  PasteAndMirrorCopy(doc);
  EXPECT_EQ(doc.GetChildCount(), 2);
  ExpectVecNear(Origin(source), {0, 0, 0});
}

TEST_F(PlacementTest, PastingFromAMirroredDocumentGivesTheObjectsTheirImages) {
  CrMDocObj from;
  from.SetMirrorFlag(1);
  CrMMeshObj* half = PlHalfBox(&from);
  const int32_t halfFaces = PlFaces(half);
  half->SetMarked(1);
  CopySelected(from);
  ASSERT_EQ(gCopyBuffer.copiedMirrorFlag, 1);

  CrMDocObj doc;
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  PasteFromCopyBuffer(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 2);
  auto* pasted = dynamic_cast<CrMMeshObj*>(doc.GetChild(1));
  ASSERT_NE(pasted, nullptr);
  EXPECT_FALSE(pasted->IsMirrored());
  EXPECT_GT(PlFaces(pasted), halfFaces);
  EXPECT_EQ(pasted->GetEditState(), 1);
  doc.UndoLastStep();
  EXPECT_EQ(doc.GetChildCount(), 1);
}

TEST_F(PlacementTest, LeavingMirrorModeMakesHalfShapesWholeAndUndoTakesItBack) {
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  CrMMeshObj* half = PlHalfBox(&doc);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  const PlCanonical before = PlCanonicalOf(doc);
  doc.SetMirrorFlag(0);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetMirrorFlag(), 0);
  EXPECT_EQ(doc.GetChildCount(), 2);
  EXPECT_FALSE(half->IsMirrored());
  EXPECT_FALSE(half->IsMarked());
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetMirrorFlag(), 1);
  EXPECT_TRUE(half->IsMirrored());
  EXPECT_EQ(PlCanonicalOf(doc), before);
}

}  // namespace

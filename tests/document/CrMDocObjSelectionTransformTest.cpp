// Transforming the selection: objects moved, turned and scaled through their transforms
// (held on the mirror plane where they must be), vertices turned and scaled in place with
// their coincident rings, the dialog record, snapping one element onto another, the
// selection's direction, placing and the bounds of objects; undo of each.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/base/CrMGeometry.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/SelectionTransforms.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/selection/ElementGroups.h"
#include "engine/modeling/selection/Selection.h"
#include "platform/Service.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/RecordingMessageBox.h"
#include "tests/support/StreamFiles.h"

namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2;

class SelectionTransformTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    previousBox_ = platform::Service<platform::MessageBox>::Install(&box_);
  }
  void TearDown() override {
    platform::Service<platform::MessageBox>::Install(previousBox_);
    DocTest::TearDown();
  }

  // A mesh child holding one triangle with the given corners.
  static CrMMeshObj* AddTriangle(CrMDocObj* doc, const CrVec3& a, const CrVec3& b, const CrVec3& c) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    mesh->NewFaceFromVertices(mesh->NewVertexAt(a), mesh->NewVertexAt(b), mesh->NewVertexAt(c), mesh->NewShader());
    mesh->ClearElementSelection();
    return mesh;
  }

  // The document's record as a save writes it.
  std::vector<uint8_t> SavedBytes(CrMDocObj& doc) {
    gEngine.docVersion = -5;
    auto out = files_.Create("doc");
    doc.Write(out.get());
    out->FlushAndClose();
    return files_.Contents("doc");
  }

  RecordingMessageBox box_;
  platform::MessageBox* previousBox_ = nullptr;
  StreamFiles files_;
};

std::vector<CrMVertex*> ListedVertices(CrMMeshObj* mesh) {
  std::vector<CrMVertex*> out;
  for (CrMVertex* v : *mesh->VertexList()) out.push_back(v);
  return out;
}

// Where a vertex of mesh stands in the document.
CrVec3 InDocument(CrMDocObj& doc, CrMMeshObj* mesh, CrMVertex* v) {
  CrMatrix toDocument, fromDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, &fromDocument);
  return Apply(toDocument, v->position);
}

void SelectVertexList(CrMMeshObj* mesh, const std::vector<CrMVertex*>& chosen) {
  CrMPtrArray<CrMVertex> vertices;
  for (CrMVertex* v : chosen) ASSERT_TRUE(vertices.Add(v));
  SelectElements(*mesh, nullptr, nullptr, &vertices);
}

TEST_F(SelectionTransformTest, MovedObjectsKeepToTheMirrorPlaneWhenTheyMust) {
  struct Case {
    const char* what;
    uint8_t docMirror, meshMirrored;
    CrVec3 delta, origin;
    bool beeps;
  };
  const Case cases[] = {
      {"plain document", 0, 0, {5, 1, 0}, {7, 1, 0}, false},
      {"mirrored document, object not held", 1, 0, {5, 1, 0}, {7, 1, 0}, false},
      {"held object keeps x = 0", 1, 1, {5, 1, 0}, {0, 1, 0}, true},
      {"held object moved along the plane", 1, 1, {0, 2, 3}, {0, 2, 3}, false},
      {"a half mesh of a plain document is free", 0, 1, {5, 0, 0}, {7, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box_.beeps.clear();
    CrMDocObj doc;
    doc.SetMirrorFlag(c.docMirror);
    CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    mesh->SetMirrored(c.meshMirrored);
    MoveTo(mesh, c.meshMirrored && c.docMirror ? 0 : 2, 0, 0);
    mesh->SaveTransform();
    mesh->SetMarked(1);
    MoveObjectsByVector(doc, c.delta, nullptr);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(Origin(mesh), c.origin);
    EXPECT_EQ(box_.beeps.size(), c.beeps ? 1u : 0u);
    EXPECT_EQ(mesh->GetEditState(), 4);  // backed up, and its scale moved into the vertices
  }
}

TEST_F(SelectionTransformTest, MoveOfOneObjectLeavesTheMarkedOnes) {
  CrMDocObj doc;
  CrMGroupObj* marked = AddChild<CrMGroupObj>(&doc);
  CrMGroupObj* given = AddChild<CrMGroupObj>(&doc);
  marked->SetMarked(1);
  MoveObjectsByVector(doc, {1, 2, 3}, given);
  ExpectVecNear(Origin(given), {1, 2, 3});
  ExpectVecNear(Origin(marked), {0, 0, 0});
  EXPECT_EQ(given->GetEditState(), 3);
  EXPECT_EQ(marked->GetEditState(), 0);
}

TEST_F(SelectionTransformTest, ObjectsTurnAboutThePivot) {
  // A quarter turn about z carries (1, 0, 0) to (0, -1, 0): the object one unit from the
  // pivot along x ends one unit below it, turned with it.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  MoveTo(mesh, 2, 0, 0);
  mesh->SetMarked(1);
  const std::vector<CrMVertex*> v = ListedVertices(mesh);
  RotateSelectedObjects(doc, {1, 0, 0}, {0, 0, kQuarterTurn}, {}, true);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(mesh), {1, -1, 0});
  ExpectVecNear(InDocument(doc, mesh, v[1]), {1, -2, 0});
  ExpectVecNear(InDocument(doc, mesh, v[2]), {2, -1, 0});

  // In relative mode the previous turn is taken back: the same angles again change nothing.
  RotateSelectedObjects(doc, {1, 0, 0}, {0, 0, kQuarterTurn}, {0, 0, kQuarterTurn}, false);
  ExpectVecNear(Origin(mesh), {1, -1, 0});
  ExpectVecNear(InDocument(doc, mesh, v[1]), {1, -2, 0});
  // And a further eighth turn relative to the quarter turns by the difference alone.
  RotateSelectedObjects(doc, {1, 0, 0}, {0, 0, kQuarterTurn * 1.5}, {0, 0, kQuarterTurn}, false);
  ExpectVecNear(Origin(mesh), {1 - std::sqrt(0.5), -std::sqrt(0.5), 0});
}

TEST_F(SelectionTransformTest, AHeldObjectTurnsOnlyAboutX) {
  struct Case {
    const char* what;
    CrMDocObj::Angles angles;
    bool beeps;
    CrVec3 secondCorner;  // where the corner at (0, 1, 0) goes
  };
  const Case cases[] = {
      {"about x", {0, kQuarterTurn, 0}, false, {0, 0, 1}},
      {"about y refused", {kQuarterTurn, 0, 0}, true, {0, 1, 0}},
      {"about x and z: z refused, x kept", {0, kQuarterTurn, 0.3}, true, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box_.beeps.clear();
    CrMDocObj doc;
    doc.SetMirrorFlag(1);
    CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0});
    mesh->SetMirrored(1);
    MoveTo(mesh, 0, 0, 0);
    mesh->SetMarked(1);
    RotateSelectedObjects(doc, {0, 0, 0}, c.angles, {}, true);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(box_.beeps.size(), c.beeps ? 1u : 0u);
    ExpectVecNear(InDocument(doc, mesh, ListedVertices(mesh)[2]), c.secondCorner);
  }
}

TEST_F(SelectionTransformTest, ScaleSelectionTakesObjectsOrVertices) {
  struct Case {
    const char* what;
    CrVec3 scale;
    CrMDocObj::ScaleTarget target;
    bool withAxis;
    CrVec3 origin;   // the mesh's transform after
    CrVec3 corner;   // the corner at (1, 1, 1) of the mesh, in the document
    bool selectOne;  // only that corner selected (vertex mode)
  };
  using T = CrMDocObj::ScaleTarget;
  // The mesh stands at (2, 0, 0); the centre is (1, 0, 0).
  const Case cases[] = {
      {"uniform: the object's transform", {2, 2, 2}, T::kSelectedObjects, false, {3, 0, 0}, {5, 2, 2}, false},
      {"uneven: the object's vertices", {2, 1, 1}, T::kSelectedObjects, false, {2, 0, 0}, {5, 1, 1}, false},
      {"uniform on selected vertices", {2, 2, 2}, T::kSelectedVertices, false, {2, 0, 0}, {5, 2, 2}, true},
      {"along x only", {2, 5, 5}, T::kSelectedVertices, true, {2, 0, 0}, {5, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {1, 1, 1}, {0, 1, 0});
    MoveTo(mesh, 2, 0, 0);
    const std::vector<CrMVertex*> v = ListedVertices(mesh);
    if (c.selectOne)
      SelectVertexList(mesh, {v[1]});
    else
      mesh->SetMarked(1);
    const CrVec3 axis = {1, 0, 0};
    ScaleSelection(doc, {1, 0, 0}, c.scale, c.target, false, c.withAxis ? &axis : nullptr);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(Origin(mesh), c.origin);
    ExpectVecNear(InDocument(doc, mesh, v[1]), c.corner);
    // The corner at the mesh's origin moves only with the object or when it is selected.
    ExpectVecNear(InDocument(doc, mesh, v[0]), c.selectOne ? CrVec3{2, 0, 0} : CrVec3{2 * c.scale.x - 1, 0, 0});
  }
}

TEST_F(SelectionTransformTest, AnAxisStretchesOnlyAlongItself) {
  // Along the diagonal of x and y (a unit vector): the component along it doubles, the
  // component across it and z stay.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {1, 0, 3}, {0, 1, 0});
  const std::vector<CrMVertex*> v = ListedVertices(mesh);
  SelectVertexList(mesh, {v[1]});
  const double h = std::sqrt(0.5);
  const CrVec3 axis = {h, h, 0};
  ScaleSelection(doc, {0, 0, 0}, {2, 7, 7}, CrMDocObj::ScaleTarget::kSelectedVertices, false, &axis);
  // (1, 0) = 0.5 (1, 1) along + 0.5 (1, -1) across -> (1, 1) + (0.5, -0.5).
  ExpectVecNear(v[1]->position, {1.5, 0.5, 3});
}

TEST_F(SelectionTransformTest, CoincidentRingsMoveOnceAndTogether) {
  // Two triangles meeting at one place through a ring of two vertices, both selected: the
  // turn must carry the ring once, not once for each member.
  CrMDocObj doc;
  auto* mesh = AddChild<CrMMeshObj>(&doc);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* a = mesh->NewVertexAt({1, 0, 0});
  CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
  mesh->NewFaceFromVertices(a, mesh->NewVertexAt({2, 0, 0}), mesh->NewVertexAt({2, 1, 0}), shader);
  mesh->NewFaceFromVertices(b, mesh->NewVertexAt({1, -1, 0}), mesh->NewVertexAt({2, -1, 0}), shader);
  a->JoinRing(b);
  mesh->ClearElementSelection();
  SelectVertexList(mesh, {a, b});
  RotateSelectedVertices(doc, {0, 0, 0}, {0, 0, kQuarterTurn}, false);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(a->position, {0, -1, 0});
  ExpectVecNear(b->position, {0, -1, 0});

  // A scale reaching the ring through one member only moves the other member with it.
  mesh->ClearElementSelection();
  SelectVertexList(mesh, {b});
  ScaleSelection(doc, {0, 0, 0}, {3, 3, 3}, CrMDocObj::ScaleTarget::kSelectedVertices, false, nullptr);
  ExpectVecNear(a->position, {0, -3, 0});
  ExpectVecNear(b->position, {0, -3, 0});
}

TEST_F(SelectionTransformTest, VerticesTurnAboutThePivotInDocumentSpace) {
  // The mesh is turned and moved; the pivot and the turn are the document's.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const CrMatrix placed = Then(RotationY(0.7), Translation3(3, 1, -2));
  mesh->SetTransform(&placed);
  const std::vector<CrMVertex*> v = ListedVertices(mesh);
  SelectVertexList(mesh, {v[1]});
  const CrVec3 before = InDocument(doc, mesh, v[1]);
  const CrVec3 pivot = {3, 1, 0};
  RotateSelectedVertices(doc, pivot, {kQuarterTurn, 0, 0}, false);
  // A quarter turn about y carries x to z, and so (x, z) about the pivot to (-z, x).
  const CrVec3 d = CrVecSub(before, pivot);
  ExpectVecNear(InDocument(doc, mesh, v[1]), CrVecAdd(pivot, {-d.z, d.y, d.x}));
  ExpectVecNear(v[0]->position, {0, 0, 0});  // not selected
}

TEST_F(SelectionTransformTest, UndoGivesBackTransformsAndPositionsElementForElement) {
  CrMDocObj doc;
  CrMMeshObj* object = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  CrMMeshObj* edited = AddTriangle(&doc, {0, 0, 0}, {2, 0, 0}, {0, 2, 0});
  MoveTo(object, 1, 2, 3);
  const CrMatrix scaled = Then(RotationZ(0.4), Translation3(5, 0, 0));
  edited->SetTransform(&scaled);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  auto snapshot = [&]() {
    std::vector<double> values;
    for (CrMMeshObj* mesh : {object, edited}) {
      CrMatrix m;
      mesh->GetTransform(&m);
      values.insert(values.end(), m.m, m.m + 16);
      for (CrMVertex* v : ListedVertices(mesh))
        values.insert(values.end(), {v->position.x, v->position.y, v->position.z});
    }
    return values;
  };
  const std::vector<double> before = snapshot();

  object->SetMarked(1);
  double record[CrMDocObj::kTransformRecordSize] = {};
  const double values[] = {1, 0, 2, 0.3, 0.2, 0.1, 2, 1, 1};
  std::copy(std::begin(values), std::end(values), record);
  record[16] = 1;  // pivot x
  EXPECT_EQ(TransformSelectionFromRecord(doc, record), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  object->SetMarked(0);
  SelectVertexList(edited, ListedVertices(edited));
  EXPECT_EQ(TransformSelectionFromRecord(doc, record), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(snapshot(), before);

  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<double> after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "value " << i;
}

TEST_F(SelectionTransformTest, RecordScaleOfNothingBecomesTheLeastScale) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const std::vector<CrMVertex*> v = ListedVertices(mesh);
  SelectVertexList(mesh, {v[1]});
  double record[CrMDocObj::kTransformRecordSize] = {};
  record[22] = 0;  // absolute; scale (0, 0, 0)
  EXPECT_EQ(TransformSelectionFromRecord(doc, record), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(v[1]->position, {1e-8, 0, 0}, 1e-15);
}

TEST_F(SelectionTransformTest, AnUnevenScaleOfACharacterIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    double sx, sy;
    int32_t answer;
  };
  const Case cases[] = {{"uneven across", 2, 1, CrMDocObj::kTransformRefused}, {"even across, z free", 2, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    SampleCharacter character = AddSampleCharacter(&doc);
    character.group->SetMarked(1);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    character.group->SetMarked(1);
    const std::vector<uint8_t> before = SavedBytes(doc);
    double record[CrMDocObj::kTransformRecordSize] = {};
    record[6] = c.sx;
    record[7] = c.sy;
    record[8] = 3;
    EXPECT_EQ(TransformSelectionFromRecord(doc, record), c.answer);
    EXPECT_EQ(gEngine.errorState, 0);
    if (c.answer == CrMDocObj::kTransformRefused)
      EXPECT_EQ(SavedBytes(doc), before);
    else
      EXPECT_NE(SavedBytes(doc), before);
  }
}

// Side A: mesh a's face, snapped at pointA; side B: mesh b's face at pointB.
CrMDocObj::SnapSide FaceSide(CrMMeshObj* mesh, const CrVec3& point) {
  CrMDocObj::SnapSide side;
  side.mesh = mesh;
  side.face = mesh->FaceList()->First();
  side.point = point;
  return side;
}

TEST_F(SelectionTransformTest, AFaceSnappedOntoAnotherObjectsFaceLiesAgainstIt) {
  // Face A lies in z = 0 facing +z; face B in x = 4 facing +x. The snap carries pointA to
  // pointB and turns A a quarter about the line where the planes meet, so that A lies in
  // x = 4 too, facing -x: against B.
  CrMDocObj doc;
  CrMMeshObj* a = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  CrMMeshObj* b = AddTriangle(&doc, {4, 0, 0}, {4, 1, 0}, {4, 0, 1});
  SnapElementToElement(doc, FaceSide(a, {0.2, 0.2, 0}), FaceSide(b, {4, 0.3, 0.3}));
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(a->GetEditState(), 3);  // the object moved, backed up; its vertices did not
  for (CrMVertex* v : ListedVertices(a)) EXPECT_NEAR(InDocument(doc, a, v).x, 4, 1e-9);
  CrMatrix m;
  a->GetTransform(&m);
  ExpectVecNear(Apply(m, {0.2, 0.2, 0}), {4, 0.3, 0.3});
  CrVec3 normal, turned;
  a->FaceList()->First()->GetNormal(&normal);
  CrTransformDir(&m, &normal, &turned);
  ExpectVecNear(turned, {-1, 0, 0});
}

TEST_F(SelectionTransformTest, SnapTurnsSmallerThanTheLeastAreNotMade) {
  struct Case {
    const char* what;
    double tilt;  // of face B's plane out of z = 0, in radians
    bool turns;
  };
  const Case cases[] = {{"sine below 0.01", 0.009, false}, {"sine above 0.01", 0.012, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    CrMMeshObj* a = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    CrMMeshObj* b = AddTriangle(&doc, {0, 0, 0}, {1, 0, std::tan(c.tilt)}, {0, 1, 0});
    MoveTo(b, 5, 0, 0);
    SnapObjectToElement(doc, FaceSide(a, {0, 0, 0}), FaceSide(b, {5, 0, 0}));
    ASSERT_EQ(gEngine.errorState, 0);
    double ry, rx, rz;
    CrVec3 s, t;
    CrMatrix m;
    a->GetTransform(&m);
    CrMatDecompose(&m, &ry, &rx, &rz, &s, &t);
    ExpectVecNear(t, {5, 0, 0});
    if (c.turns)
      EXPECT_NEAR(std::fabs(ry), c.tilt, 1e-9);
    else
      EXPECT_EQ(ry, 0.0);
  }
}

TEST_F(SelectionTransformTest, AHeldObjectSnapsAlongThePlaneOnly) {
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  CrMMeshObj* a = AddTriangle(&doc, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0});
  a->SetMirrored(1);
  MoveTo(a, 0, 0, 0);
  CrMMeshObj* b = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  MoveTo(b, 3, 4, 5);
  CrMDocObj::SnapSide sa, sb;
  sa.mesh = a;
  sa.vertex = ListedVertices(a)[0];
  sa.point = {0, 0, 0};
  sb.mesh = b;
  sb.vertex = ListedVertices(b)[0];
  sb.point = {3, 4, 5};
  SnapElementToElement(doc, sa, sb);
  ExpectVecNear(Origin(a), {0, 4, 5});
  EXPECT_EQ(box_.beeps.size(), 1u);
}

TEST_F(SelectionTransformTest, AnObjectSnapsOnlyToAPlacementAFileHolds) {
  // An object scaled down, as a change to a larger unit leaves it, snapped a long way: far
  // enough and every number of the placement is still finite, but its way back (the
  // distance over the scale) overflows, which the reader refuses; such a snap is declined
  // and changes nothing.
  struct Case {
    double from;
    bool moves;
  };
  for (const Case& c : {Case{-1e300, true}, Case{-1e308, false}}) {
    SCOPED_TRACE(c.from);
    CrMDocObj doc;
    CrMMeshObj* a = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    CrMatrix scaled;
    CrMatIdentity(&scaled);
    CrMatPostScale(&scaled, 0.001, 0.001, 0.001, &scaled);
    a->SetTransform(&scaled);
    CrMMeshObj* b = AddTriangle(&doc, {4, 0, 0}, {4, 1, 0}, {4, 0, 1});
    const std::vector<uint8_t> before = SavedBytes(doc);
    CrMDocObj::SnapSide sa, sb;
    sa.mesh = a;
    sa.vertex = ListedVertices(a)[0];
    sa.point = {c.from, 0, 0};
    sb.mesh = b;
    sb.vertex = ListedVertices(b)[0];
    sb.point = {0, 0, 0};
    SnapElementToElement(doc, sa, sb);
    CrMatrix m;
    a->GetTransform(&m);
    if (c.moves) {
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_TRUE(CrPlacementReadsBack(m));
      EXPECT_NE(SavedBytes(doc), before);
    } else {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
      CrClearError();
      EXPECT_EQ(SavedBytes(doc), before);
    }
  }
}

TEST_F(SelectionTransformTest, APieceSnapsWithinItsObject) {
  // Two loose triangles in one mesh: a vertex snapped onto the other triangle moves alone,
  // unless its triangle is an element group, which then moves whole.
  struct Case {
    const char* what;
    bool grouped;
  };
  for (const Case& c : {Case{"loose vertex", false}, Case{"grouped piece", true}}) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    auto* mesh = AddChild<CrMMeshObj>(&doc);
    MoveTo(mesh, 10, 0, 0);
    CrMShader* shader = mesh->NewShader();
    CrMVertex* p[3] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({0, 1, 0})};
    CrMVertex* q[3] = {mesh->NewVertexAt({5, 0, 0}), mesh->NewVertexAt({6, 0, 0}), mesh->NewVertexAt({5, 1, 0})};
    CrMFace* first = mesh->NewFaceFromVertices(p[0], p[1], p[2], shader);
    mesh->NewFaceFromVertices(q[0], q[1], q[2], shader);
    if (c.grouped) {
      CrMLine* sides[3];
      first->GetLines(sides);
      CrMPtrArray<CrMLine> piece;
      for (CrMLine* l : sides) ASSERT_TRUE(piece.Add(l));
      ASSERT_NE(NewGroupForElements(*mesh, nullptr, &piece), nullptr);
    }
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    CrMDocObj::SnapSide sa, sb;
    sa.mesh = sb.mesh = mesh;
    sa.vertex = p[0];
    sa.point = {10, 0, 0};
    sb.vertex = q[2];
    sb.point = {15, 1, 0};
    SnapElementToElement(doc, sa, sb);
    ASSERT_EQ(gEngine.errorState, 0);
    ExpectVecNear(Origin(mesh), {10, 0, 0});
    ExpectVecNear(p[0]->position, {5, 1, 0});
    ExpectVecNear(p[1]->position, c.grouped ? CrVec3{6, 1, 0} : CrVec3{1, 0, 0});
    ExpectVecNear(q[0]->position, {5, 0, 0});
    doc.UndoLastStep();
    ExpectVecNear(p[0]->position, {0, 0, 0});
    ExpectVecNear(p[1]->position, {1, 0, 0});
  }
}

TEST_F(SelectionTransformTest, SelectionDirectionOfOneMesh) {
  using D = CrMDocObj::SelectionDirection;
  struct Case {
    const char* what;
    int faces, lines;  // selected from the square's two faces and its five lines
    bool markObject;
    D kind;
    CrVec3 direction;
  };
  // The square lies in z = 0 under a quarter turn about x, which carries +z to -y.
  const Case cases[] = {
      {"one face", 1, 0, false, D::kFace, {0, -1, 0}},
      {"a quad's two faces", 2, 0, false, D::kFace, {0, -1, 0}},
      {"one line", 0, 1, false, D::kLine, {1, 0, 0}},
      {"two lines", 0, 2, false, D::kNone, {9, 9, 9}},
      {"the marked object, all its faces", 0, 0, true, D::kFace, {0, -1, 0}},
      {"nothing", 0, 0, false, D::kNone, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    auto* mesh = AddChild<CrMMeshObj>(&doc);
    AddUnitSquareFaces(mesh, mesh->NewShader());
    const CrMatrix turned = RotationX(kQuarterTurn);
    mesh->SetTransform(&turned);
    std::vector<CrMFace*> faces;
    for (CrMFace* f : *mesh->FaceList()) faces.push_back(f);
    // The square's first line runs from (0, 0, 0) to (1, 0, 0).
    std::vector<CrMLine*> lines;
    for (CrMLine* l : *mesh->LineList()) {
      const bool onXAxis = l->endA->position.y == 0 && l->endB->position.y == 0;
      lines.insert(onXAxis ? lines.begin() : lines.end(), l);
    }
    CrMPtrArray<CrMFace> chosenFaces;
    CrMPtrArray<CrMLine> chosenLines;
    for (int i = 0; i < c.faces; ++i) ASSERT_TRUE(chosenFaces.Add(faces[static_cast<size_t>(i)]));
    for (int i = 0; i < c.lines; ++i) ASSERT_TRUE(chosenLines.Add(lines[static_cast<size_t>(i)]));
    SelectElements(*mesh, &chosenFaces, &chosenLines, nullptr);
    if (c.markObject) mesh->SetMarked(1);
    CrVec3 direction = {9, 9, 9};
    EXPECT_EQ(GetSelectionDirection(doc, &direction), c.kind);
    if (c.kind == D::kLine)
      EXPECT_NEAR(std::fabs(direction.x), 1.0, 1e-12);  // either way along the line
    else
      ExpectVecNear(direction, c.direction);
  }
}

TEST_F(SelectionTransformTest, SelectionIsPutDownWithItsBottomCentreOnThePoint) {
  CrMDocObj doc;
  CrMMeshObj* a = AddTriangle(&doc, {0, 0, 0}, {2, 0, 0}, {0, 1, 0});
  CrMMeshObj* b = AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 3, 4});
  MoveTo(b, 4, -1, 0);
  AddTriangle(&doc, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});  // not marked: not counted
  a->SetMarked(1);
  b->SetMarked(1);
  a->SetEditState(1);  // made in this step; b was there before
  // The common box runs from (0, -1, 0) to (5, 2, 4): bottom centre (2.5, -1, 2).
  PlaceSelectionAt(doc, {10, 10, 10});
  ASSERT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(a), {7.5, 11, 8});
  ExpectVecNear(Origin(b), {11.5, 10, 8});
  // The new object still counts as added; the other is not, or undo would take it away.
  EXPECT_EQ(a->GetEditState(), 1);
  EXPECT_NE(b->GetEditState(), 1);

  CrMObjectArray objects;
  ASSERT_TRUE(objects.Add(a));
  ASSERT_TRUE(objects.Add(b));
  ASSERT_TRUE(objects.Add(doc.GetChild(0)));  // the guide line object has no vertices
  CrBox box;
  GetObjectsBounds(doc, objects, &box);
  ASSERT_FALSE(box.empty);
  ExpectVecNear(box.min, {7.5, 10, 8});
  ExpectVecNear(box.max, {12.5, 13, 12});
}

}  // namespace

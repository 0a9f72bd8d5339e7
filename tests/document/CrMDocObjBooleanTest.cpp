// The boolean of two selected objects: union, both differences and the intersection of two
// boxes with their volumes and materials, a group merged into one operand first, a
// mirrored half taken whole and given back as a half, the refusals, failing allocations
// one after another, and undo bringing the objects back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/BooleanCommand.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/boolean/Boolean.h"
#include "platform/Service.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/support/StepClock.h"
#include "tests/support/StreamFiles.h"

namespace {

// The box from a to b, faces turned outward, in a material of its own of the given red,
// placed at offset, as a settled child of parent. With half only its x >= 0 half: open
// on the mirror plane x = 0, whose corners it holds there, and mirrored.
CrMMeshObj* BoAddBox(CrMGroupObj* parent, const CrVec3& a, const CrVec3& b, double red, const CrVec3& offset,
                     bool half = false) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  CrMShader* material = mesh->NewShader();
  material->diffuseColour[0] = red;
  // Corner i: bit 0 x, bit 1 y, bit 2 z; a half starts at x = 0.
  std::vector<CrMVertex*> v;
  for (int i = 0; i < 8; ++i) {
    v.push_back(mesh->NewVertexAt({i & 1 ? b.x : half ? 0.0 : a.x, i & 2 ? b.y : a.y, i & 4 ? b.z : a.z}));
    if (half && !(i & 1)) v.back()->flags |= CrMVertex::kOnMirrorPlane;
  }
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (int q = 0; q < 6; ++q) {
    if (half && q == 4) continue;  // the side on the mirror plane
    const int* c = quads[q];
    mesh->NewFaceFromVertices(v[c[0]], v[c[1]], v[c[2]], material);
    mesh->NewFaceFromVertices(v[c[0]], v[c[2]], v[c[3]], material);
  }
  mesh->UpdateMirroredFlag();
  mesh->ClearElementSelection();
  mesh->EndEdit(false);
  mesh->SetEditState(0);
  MoveTo(mesh, offset.x, offset.y, offset.z);
  mesh->SaveTransform();
  return mesh;
}

// The volume a mesh encloses in document space. For a half ending open on the mirror
// plane the field (x, 0, 0) passes nothing through the plane, so the same sum gives the
// half's volume.
double BoVolume(CrMDocObj& doc, CrMMeshObj* mesh) {
  CrMatrix toDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
  double volume = 0;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    CrVec3 p[3];
    for (int k = 0; k < 3; ++k) CrTransformPoint(&toDocument, &c[k]->position, &p[k]);
    const CrVec3 n = CrVecCross(CrVecSub(p[1], p[0]), CrVecSub(p[2], p[0]));
    volume += (p[0].x + p[1].x + p[2].x) / 3.0 * n.x / 2.0;
  }
  return volume;
}

// The reds of the materials the faces use.
std::vector<double> BoFaceReds(CrMMeshObj* mesh) {
  std::vector<double> reds;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    const double red = static_cast<CrMFace*>(e)->GetShader()->diffuseColour[0];
    if (std::find(reds.begin(), reds.end(), red) == reds.end()) reds.push_back(red);
  }
  std::sort(reds.begin(), reds.end());
  return reds;
}

class CrMDocObjBooleanTest : public DocTest {
 protected:
  std::vector<uint8_t> Saved(CrMDocObj& doc) {
    gEngine.docVersion = -5;
    {
      auto out = files_.Create("saved");
      doc.Write(out.get());
      out->FlushAndClose();
    }
    return files_.Contents("saved");
  }
  // Marks the objects one after another, so that their mark stamps follow the order.
  static void Select(CrMDocObj& doc, const std::vector<CrMObject*>& objects) {
    StepClock clock;
    platform::ScopedService<platform::Clock> stepping(&clock);
    SetAllSelected(doc, 0);
    for (CrMObject* object : objects) object->SetMarked(1);
  }

  StreamFiles files_;
};

// The result: the document's one child besides the guide line object, a mesh.
CrMMeshObj* BoResult(CrMDocObj& doc) {
  EXPECT_EQ(doc.GetChildCount(), 2);
  if (doc.GetChildCount() != 2) return nullptr;
  return dynamic_cast<CrMMeshObj*>(doc.GetChild(1));
}

TEST_F(CrMDocObjBooleanTest, TwoBoxesMeetingAtACornerCombineByEveryKind) {
  // A from (0, 0, 0) to (2, 2, 2), selected first; B from (1, 1, 1) to (3, 3, 3), placed
  // by its transform, selected last. They share the unit cube at (1, 1, 1).
  struct Case {
    BooleanKind kind;
    double volume;
    std::vector<double> reds;  // the operands' materials on the result's faces
  };
  const Case cases[] = {
      {BooleanKind::kUnion, 15, {0.25, 0.75}},
      {BooleanKind::kFirstMinusSecond, 7, {0.25, 0.75}},
      {BooleanKind::kIntersection, 1, {0.25, 0.75}},
      {BooleanKind::kSecondMinusFirst, 7, {0.25, 0.75}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(static_cast<int>(c.kind));
    CrClearError();
    CrMDocObj doc;
    CrMMeshObj* a = BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.25, {0, 0, 0});
    CrMMeshObj* b = BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.75, {1, 1, 1});
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    Select(doc, {a, b});

    BooleanOfSelectedObjects(doc, c.kind);
    ASSERT_EQ(gEngine.errorState, 0) << what << " kind " << gEngine.errorKind;

    CrMMeshObj* result = BoResult(doc);
    ASSERT_NE(result, nullptr) << what;
    closed_meshes::VerifyMesh(result);
    EXPECT_NEAR(BoVolume(doc, result), c.volume, 1e-4) << what;
    EXPECT_EQ(BoFaceReds(result), c.reds) << what;
    EXPECT_FALSE(result->IsMarked()) << what;
    // Both objects went to the removed list, from which undo brings them back.
    EXPECT_EQ(a->GetEditState(), 2) << what;
    EXPECT_EQ(b->GetEditState(), 2) << what;
  }
}

TEST_F(CrMDocObjBooleanTest, AGroupIsMergedIntoOneOperandFirst) {
  // The group holds a box meeting A's corner and one far away: the union holds all three.
  CrMDocObj doc;
  CrMMeshObj* a = BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.25, {0, 0, 0});
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  MoveTo(group, 1, 0, 0);
  group->SaveTransform();
  BoAddBox(group, {0, 1, 1}, {2, 3, 3}, 0.5, {0, 0, 0});
  BoAddBox(group, {0, 0, 0}, {1, 1, 1}, 0.75, {9, 0, 0});
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  Select(doc, {group, a});

  BooleanOfSelectedObjects(doc, BooleanKind::kUnion);
  ASSERT_EQ(gEngine.errorState, 0) << gEngine.errorKind;
  CrMMeshObj* result = BoResult(doc);
  ASSERT_NE(result, nullptr);
  closed_meshes::VerifyMesh(result);
  EXPECT_NEAR(BoVolume(doc, result), 8 + 8 - 1 + 1, 1e-4);
  EXPECT_EQ(BoFaceReds(result), (std::vector<double>{0.25, 0.5, 0.75}));
}

TEST_F(CrMDocObjBooleanTest, AMirroredHalfTakesPartWholeAndComesBackAsAHalf) {
  // The half from x = 0 to 1 stands for the box from -1 to 1 (volume 8, 4 in the half).
  // The unit box at (0.5, 0.5, 0.5) overlaps it in a cube of side 0.5, all in the half:
  // the union's half holds 4 + 1 - 0.125.
  for (bool halfLast : {false, true}) {
    SCOPED_TRACE(halfLast);
    CrClearError();
    CrMDocObj doc;
    CrMMeshObj* h = BoAddBox(&doc, {-1, -1, -1}, {1, 1, 1}, 0.25, {0, 0, 0}, true);
    ASSERT_TRUE(h->IsMirrored());
    CrMMeshObj* r = BoAddBox(&doc, {0, 0, 0}, {1, 1, 1}, 0.75, {0.5, 0.5, 0.5});
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    Select(doc, halfLast ? std::vector<CrMObject*>{r, h} : std::vector<CrMObject*>{h, r});
    BooleanOfSelectedObjects(doc, BooleanKind::kUnion);
    ASSERT_EQ(gEngine.errorState, 0) << gEngine.errorKind;
    CrMMeshObj* result = BoResult(doc);
    ASSERT_NE(result, nullptr);
    closed_meshes::VerifyMesh(result);
    EXPECT_TRUE(result->IsMirrored());
    int onPlane = 0;
    for (CrMElement* e = result->VertexList()->First(); e; e = e->next) {
      const CrMVertex* v = static_cast<CrMVertex*>(e);
      EXPECT_GE(v->position.x, -1e-9);
      if (v->flags & CrMVertex::kOnMirrorPlane) {
        ++onPlane;
        EXPECT_EQ(v->position.x, 0.0);
      }
    }
    EXPECT_GE(onPlane, 4);
    EXPECT_NEAR(BoVolume(doc, result), 4.875, 1e-4);
    // The faces of the mirrored side went with their marker material.
    EXPECT_EQ(BoFaceReds(result), (std::vector<double>{0.25, 0.75}));
  }
}

TEST_F(CrMDocObjBooleanTest, BadOperandsChangeNothing) {
  struct Case {
    const char* name;
    int selected;  // how many of the three boxes
    bool emptyGroup;
    BooleanKind kind;
    int32_t state, errorKind;
  };
  const Case cases[] = {
      {"one object", 1, false, BooleanKind::kUnion, kCrStateFailed, kCrErrBooleanOperands},
      {"three objects", 3, false, BooleanKind::kUnion, kCrStateFailed, kCrErrBooleanOperands},
      {"no object", 0, false, BooleanKind::kUnion, kCrStateFailed, kCrErrBooleanOperands},
      {"an empty group", 2, true, BooleanKind::kUnion, kCrStateFailed, kCrErrBooleanOperands},
      {"a kind the solver does not run", 2, false, static_cast<BooleanKind>(5), kCrStateNotice, kCrNoticeDeclined},
  };
  for (const Case& c : cases) {
    CrClearError();
    CrMDocObj doc;
    std::vector<CrMObject*> boxes = {BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.25, {0, 0, 0}),
                                     BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.5, {1, 1, 1}),
                                     BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.75, {5, 1, 1})};
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    if (c.emptyGroup) {
      // A group whose only child is a plain object: no meshes.
      auto* group = AddChild<CrMGroupObj>(&doc);
      AddChild(group);
      boxes[1] = group;
    }
    Select(doc, std::vector<CrMObject*>(boxes.begin(), boxes.begin() + c.selected));
    const std::vector<uint8_t> before = Saved(doc);
    const int32_t children = doc.GetChildCount();
    BooleanOfSelectedObjects(doc, c.kind);
    EXPECT_EQ(gEngine.errorState, c.state) << c.name;
    EXPECT_EQ(gEngine.errorKind, c.errorKind) << c.name;
    CrClearError();
    EXPECT_EQ(doc.GetChildCount(), children) << c.name;
    const std::vector<uint8_t> after = Saved(doc);
    EXPECT_EQ(after, before) << c.name << ": " << FirstDifference(after, before);
  }
}

TEST_F(CrMDocObjBooleanTest, RunningOutOfMemoryAnywhereLeavesTheDocumentAsItWas) {
  int failures = 0;
  for (int failAt = 0; failAt < 20000; ++failAt) {
    SCOPED_TRACE(failAt);
    CrClearError();
    CrMDocObj doc;
    CrMMeshObj* a = BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.25, {0, 0, 0});
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
    BoAddBox(group, {0, 0, 0}, {2, 2, 2}, 0.75, {1, 1, 1});
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    Select(doc, {a, group});
    const std::vector<uint8_t> before = Saved(doc);
    bool failed = false;
    {
      int count = 0;
      CrScopedAllocFailure guard([&](std::size_t) { return count++ == failAt; });
      BooleanOfSelectedObjects(doc, BooleanKind::kUnion);
      failed = CrErrorSet();
    }
    if (!failed) {
      ASSERT_NE(BoResult(doc), nullptr);
      EXPECT_NEAR(BoVolume(doc, BoResult(doc)), 15, 1e-4);
      break;
    }
    ++failures;
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    CrClearError();
    const std::vector<uint8_t> after = Saved(doc);
    ASSERT_EQ(after, before) << FirstDifference(after, before);
  }
  EXPECT_GT(failures, 10);
}

TEST_F(CrMDocObjBooleanTest, UndoBringsTheOperandsBackAndTakesTheResultAway) {
  CrMDocObj doc;
  CrMMeshObj* a = BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.25, {0, 0, 0});
  CrMMeshObj* b = BoAddBox(&doc, {0, 0, 0}, {2, 2, 2}, 0.75, {1, 1, 1});
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  Select(doc, {a, b});
  const closed_meshes::Shape shapeA = closed_meshes::ShapeOf(a);
  const closed_meshes::Shape shapeB = closed_meshes::ShapeOf(b);
  BooleanOfSelectedObjects(doc, BooleanKind::kIntersection);
  ASSERT_EQ(gEngine.errorState, 0) << gEngine.errorKind;
  CrMMeshObj* result = BoResult(doc);
  ASSERT_NE(result, nullptr);

  // Undo swaps the document with its state at the commit before the command.
  doc.UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(doc.GetChild(1), a);
  EXPECT_EQ(doc.GetChild(2), b);
  EXPECT_EQ(closed_meshes::ShapeOf(a), shapeA);
  EXPECT_EQ(closed_meshes::ShapeOf(b), shapeB);
  ExpectVecNear(Origin(b), {1, 1, 1});
}

}  // namespace

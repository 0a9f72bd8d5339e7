// The document's passes over meshes with an element selection, the textured-mesh count,
// the selection-dispatched mesh commands (whose mesh operations decline until the
// modelling operations exist, and must not be reported as done), and the mesh's material
// opacity test and colour-key nudge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <tuple>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/Materials.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/ObjectMerging.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class CrMDocObjSelectionTest : public DocTest {
 protected:
  void TearDown() override {
    gEngine.textureSwitch = 1;
    DocTest::TearDown();
  }

  // A mesh child of parent holding one triangle; its corners in v when given.
  static CrMMeshObj* AddTriangle(CrMGroupObj* parent, int32_t part = 0, CrMVertex** v = nullptr) {
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(parent, part);
    CrMShader* shader = mesh->NewShader();
    CrMVertex* a = mesh->NewVertexAt({0, 0, 0});
    CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
    CrMVertex* c = mesh->NewVertexAt({0, 1, 0});
    mesh->NewFaceFromVertices(a, b, c, shader);
    if (v) {
      v[0] = a;
      v[1] = b;
      v[2] = c;
    }
    return mesh;
  }

  static void SelectVertex(CrMMeshObj* mesh, CrMVertex* v) {
    v->flags |= CrMVertex::kSelected;
    mesh->RefreshSelection();
  }

  static void SelectFirstLine(CrMMeshObj* mesh) {
    mesh->LineList()->First()->flags |= CrMLine::kSelected;
    mesh->RefreshSelection();
  }

  static std::vector<CrMMeshObj*> ToVector(const CrMMeshArray& meshes) {
    std::vector<CrMMeshObj*> out;
    for (CrMMeshObj* m : meshes) out.push_back(m);
    return out;
  }
};

TEST_F(CrMDocObjSelectionTest, MeshesWithSelectionAreFoundInPassOrderThroughGroups) {
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* first = AddTriangle(&doc, 0, v);
  AddTriangle(&doc);  // nothing selected
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMGroupObj* inner = AddChild<CrMGroupObj>(group);
  CrMMeshObj* nested = AddTriangle(inner, 1);
  doc.SetPartCount(2);
  SelectVertex(first, v[2]);
  SelectFirstLine(nested);  // a line alone counts as an element selection

  CrMMeshArray found;
  CollectMeshesWithSelection(doc, &doc, &found);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ToVector(found), (std::vector<CrMMeshObj*>{first, nested}));
  int32_t unused = 7, count = 7;
  CountMeshesWithSelection(doc, &doc, &unused, &count);
  EXPECT_EQ(unused, 0);
  EXPECT_EQ(count, 2);
  // Counting from a group counts only below it.
  CountMeshesWithSelection(doc, group, &unused, &count);
  EXPECT_EQ(count, 1);

  // With hidden parts left out of the passes, the hidden mesh is neither found nor counted.
  SetPartFlags(doc, 1, 0, 1);
  doc.SetSkipHiddenParts(1);
  CrMMeshArray shown;
  CollectMeshesWithSelection(doc, &doc, &shown);
  EXPECT_EQ(ToVector(shown), (std::vector<CrMMeshObj*>{first}));
  CountMeshesWithSelection(doc, &doc, &unused, &count);
  EXPECT_EQ(count, 1);

  // Clearing the selection empties the collection.
  doc.SetSkipHiddenParts(0);
  ClearElementSelectionExcept(doc, nullptr);
  nested->ClearElementSelection();
  CrMMeshArray none;
  CollectMeshesWithSelection(doc, &doc, &none);
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(CrMDocObjSelectionTest, TexturedMeshesAreCountedOnlyWhileTexturesAreOn) {
  CrMDocObj doc;
  AddTriangle(&doc);
  CrMMeshObj* textured = AddTriangle(&doc);
  CrMShader* shader = textured->NewShader();
  shader->imageWidth = shader->imageHeight = 2;
  shader->pixels = static_cast<uint8_t*>(CrAlloc(2 * 2 * 4));
  ASSERT_NE(shader->pixels, nullptr);
  for (int i = 0; i < 16; ++i) shader->pixels[i] = static_cast<uint8_t>(i * 16);

  struct Case {
    int32_t textureSwitch;
    int32_t count;
  };
  const Case cases[] = {{1, 1}, {2, 1}, {0, 0}};
  for (const Case& c : cases) {
    gEngine.textureSwitch = c.textureSwitch;
    int32_t count = -1;
    EXPECT_EQ(CountTexturedMeshes(doc, &count), c.count > 0) << c.textureSwitch;
    EXPECT_EQ(count, c.count) << c.textureSwitch;
    EXPECT_EQ(CountTexturedMeshes(doc, nullptr), c.count > 0) << c.textureSwitch;
  }
  CrMDocObj empty;
  int32_t count = -1;
  EXPECT_FALSE(CountTexturedMeshes(empty, &count));
  EXPECT_EQ(count, 0);
}

TEST_F(CrMDocObjSelectionTest, DispatchedCommandClearsMarksAndSelectionAndIsNotReportedDone) {
  struct Case {
    uint8_t keepSelection;
    uint8_t partUsable;  // the mesh's part shown and enabled
    bool declined;       // a mesh was asked and declined
  };
  const Case cases[] = {{0, 1, true}, {1, 1, true}, {1, 0, false}};
  for (const Case& c : cases) {
    CrClearError();
    CrMDocObj doc;
    CrMVertex* v[3];
    CrMMeshObj* mesh = AddTriangle(&doc, 0, v);
    mesh->SetMarked(1);
    SelectVertex(mesh, v[0]);
    SetPartFlags(doc, 0, 1, c.partUsable);

    // Command 3 smooths at the level given; 9 is no level, so each mesh asked declines.
    DispatchMeshCommand(doc, c.keepSelection ? ElementSelection::kKeep : ElementSelection::kClear,
                        static_cast<CrMMeshObj::DocumentCommand>(3), 9);
    EXPECT_FALSE(AnyChildMarked(doc));
    EXPECT_EQ(mesh->HasSelectedVertex(), c.keepSelection != 0);
    EXPECT_EQ(gEngine.errorState, c.declined ? kCrStateNotice : 0) << int(c.keepSelection) << int(c.partUsable);
    if (c.declined) {
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    }
    // The mesh is unchanged.
    EXPECT_EQ(mesh->VertexList()->First() != nullptr, true);
    ExpectVecNear(v[1]->position, {1, 0, 0});
  }

  // A code that names no command leaves everything as it was.
  CrClearError();
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* mesh = AddTriangle(&doc, 0, v);
  mesh->SetMarked(1);
  SelectVertex(mesh, v[0]);
  for (int32_t op : {-1, 7}) {
    DispatchMeshCommand(doc, ElementSelection::kClear, static_cast<CrMMeshObj::DocumentCommand>(op), 0);
    EXPECT_TRUE(AnyChildMarked(doc)) << op;
    EXPECT_TRUE(mesh->HasSelectedVertex()) << op;
    EXPECT_EQ(gEngine.errorState, 0) << op;
  }
}

TEST_F(CrMDocObjSelectionTest, MeshOperationOnTheSelectionSaysWhetherItDidItsWork) {
  // Nothing selected and nothing marked: nothing to do, and nothing declined.
  {
    CrMDocObj doc;
    CrMMeshObj* mesh = AddTriangle(&doc);
    EXPECT_TRUE(ApplyMeshOpToSelection(doc, 2));
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(mesh->GetEditState(), 0);
  }
  // Selected elements, and a marked mesh: the target's operation declines before any mesh
  // is opened for editing, and the call answers false.
  for (bool marked : {false, true}) {
    CrClearError();
    CrMDocObj doc;
    CrMVertex* v[3];
    CrMMeshObj* target = AddTriangle(&doc, 0, v);
    CrMMeshObj* other = AddTriangle(&doc);
    if (marked)
      target->SetMarked(1);
    else
      SelectVertex(target, v[1]);
    // The operation revolves in arg steps; two steps make no solid, so it declines.
    EXPECT_FALSE(ApplyMeshOpToSelection(doc, 2)) << marked;
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << marked;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << marked;
    EXPECT_EQ(target->GetEditState(), 0) << marked;
    EXPECT_EQ(other->GetEditState(), 0) << marked;
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    ExpectVecNear(v[1]->position, {1, 0, 0});
  }
}

TEST_F(CrMDocObjSelectionTest, SelectionPassUngroupsTheSelectionAndOneMeshAloneIsNotMerged) {
  // The first line is in group c, a child of p, which holds the other two lines.
  for (bool selected : {false, true}) {
    CrClearError();
    CrMDocObj doc;
    CrMVertex* v[3];
    CrMMeshObj* mesh = AddTriangle(&doc, 0, v);
    AddTriangle(&doc);
    CrMGroup* p = mesh->NewGroup();
    CrMGroup* c = mesh->NewGroup();
    c->SetParent(p);
    CrMLine* first = mesh->LineList()->First();
    for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) static_cast<CrMLine*>(e)->group = p;
    first->group = c;
    mesh->EndEdit(false);
    if (selected) SelectFirstLine(mesh);
    const int32_t children = doc.GetChildCount();

    ApplySelectionPass(doc);
    EXPECT_EQ(gEngine.errorState, 0) << selected;
    EXPECT_EQ(first->group, c) << selected;
    EXPECT_EQ(c->GetParent(), selected ? nullptr : p) << selected;
    int inP = 0;
    for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) inP += static_cast<CrMLine*>(e)->group == p;
    EXPECT_EQ(inP, selected ? 0 : 2) << selected;
    EXPECT_EQ(CrIsLiveElement(p), !selected) << selected;
    EXPECT_EQ(mesh->GetEditState(), selected ? 4 : 0) << selected;
    CrClearError();
    // The selection lies in one mesh alone: nothing to merge it with.
    MergeSelectedMeshes(doc);
    EXPECT_EQ(gEngine.errorState, 0) << selected;
    EXPECT_EQ(doc.GetChildCount(), children);
    EXPECT_EQ(doc.GetChild(1), mesh);
  }
}

// The corner positions of a mesh in document space, sorted.
std::vector<CrVec3> DocumentCorners(CrMDocObj& doc, CrMMeshObj* mesh) {
  CrMatrix toDocument;
  GetObjectDocTransform(doc, mesh, &toDocument, nullptr);
  std::vector<CrVec3> out;
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next)
    out.push_back(Apply(toDocument, static_cast<CrMVertex*>(e)->position));
  std::sort(out.begin(), out.end(),
            [](const CrVec3& a, const CrVec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
  return out;
}

void ExpectSameCorners(const std::vector<CrVec3>& a, const std::vector<CrVec3>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ExpectVecNear(a[i], b[i]);
}

TEST_F(CrMDocObjSelectionTest, MergedMeshesKeepTheirPlaceInTheDocumentAndEmptiedGroupsGo) {
  CrMDocObj doc;
  CrMMeshObj* first = AddTriangle(&doc);
  MoveTo(first, 10, 0, 0);
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  MoveTo(group, 0, 5, 0);
  CrMMeshObj* second = AddTriangle(group);
  MoveTo(second, 0, 0, 2);
  // Corners (0,0,0), (1,0,0), (0,1,0): the second at (0,5,2) + those in the document, the
  // first's own space starting at x = 10.
  const std::vector<CrVec3> expected = [&] {
    std::vector<CrVec3> all = DocumentCorners(doc, first);
    for (const CrVec3& p : DocumentCorners(doc, second)) all.push_back(p);
    std::sort(all.begin(), all.end(),
              [](const CrVec3& a, const CrVec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
    return all;
  }();
  ExpectVecNear(expected[0], {0, 5, 2});
  ExpectVecNear(expected[5], {11, 0, 0});

  CrMMeshArray meshes;
  meshes.Add(first);
  meshes.Add(second);
  CrMMeshObj* merged = MergeObjects(doc, meshes);
  EXPECT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(merged, first);
  ExpectSameCorners(DocumentCorners(doc, merged), expected);
  // Second's vertex (0,0,0) lies at (-10, 5, 2) in first's own space.
  bool found = false;
  for (CrMElement* e = merged->VertexList()->First(); e; e = e->next)
    found |= std::abs(static_cast<CrMVertex*>(e)->position.x + 10) < 1e-12 &&
             std::abs(static_cast<CrMVertex*>(e)->position.y - 5) < 1e-12;
  EXPECT_TRUE(found);
  // The group lost its only child and went with it; both triangles share one material.
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), merged);
  int32_t vertices = 0, lines = 0, faces = 0;
  merged->CountElements(&vertices, &lines, &faces, nullptr);
  EXPECT_EQ(vertices, 6);
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(faces, 2);
  int32_t shaders = 0;
  for (CrMElement* e = merged->ShaderList()->First(); e; e = e->next) ++shaders;
  EXPECT_EQ(shaders, 1);
  merged->VerifyMesh(2);
}

TEST_F(CrMDocObjSelectionTest, AMirroredMeshReceivesTheOthersWhereverItStands) {
  for (int mirroredAt = 0; mirroredAt < 3; ++mirroredAt) {
    SCOPED_TRACE(mirroredAt);
    CrMDocObj doc;
    CrMMeshObj* m[3] = {AddTriangle(&doc), AddTriangle(&doc), AddTriangle(&doc)};
    m[mirroredAt]->SetMirrored(1);
    CrMMeshArray meshes;
    for (CrMMeshObj* mesh : m) meshes.Add(mesh);
    CrMMeshObj* merged = MergeObjects(doc, meshes);
    EXPECT_EQ(merged, m[mirroredAt]);
    EXPECT_TRUE(merged->IsMirrored());
    EXPECT_EQ(doc.GetChildCount(), 2);
    int32_t vertices = 0;
    merged->CountElements(&vertices, nullptr, nullptr, nullptr);
    EXPECT_EQ(vertices, 9);
  }
}

TEST_F(CrMDocObjSelectionTest, MergingTheSelectedMeshesMakesOneObjectThatUndoTakesBack) {
  CrMDocObj doc;
  CrMVertex* v[3];
  CrMMeshObj* first = AddTriangle(&doc, 0, v);
  MoveTo(first, 3, 0, 0);
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  MoveTo(group, 0, 0, 4);
  CrMMeshObj* inGroup = AddTriangle(group);  // unselected, but under a selected object
  CrMVertex* w[3];
  CrMMeshObj* selectedInGroup = AddTriangle(group, 0, w);
  MoveTo(selectedInGroup, 0, 2, 0);
  CrMMeshObj* untouched = AddTriangle(&doc);
  SelectVertex(first, v[1]);
  SelectVertex(selectedInGroup, w[0]);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  std::vector<CrVec3> expected;
  for (CrMMeshObj* mesh : {first, inGroup, selectedInGroup})
    for (const CrVec3& p : DocumentCorners(doc, mesh)) expected.push_back(p);
  std::sort(expected.begin(), expected.end(),
            [](const CrVec3& a, const CrVec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });

  MergeSelectedMeshes(doc);
  EXPECT_EQ(gEngine.errorState, 0);
  // The two sources went to the removed list; the untouched mesh stays; one merged mesh.
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(doc.GetChild(1), untouched);
  CrMMeshArray meshes;
  doc.CollectMeshObjects(doc.GetChild(2), &meshes);
  ASSERT_EQ(meshes.Count(), 1);
  CrMMeshObj* merged = meshes[0];
  ExpectSameCorners(DocumentCorners(doc, merged), expected);
  merged->VerifyMesh(2);
  // The selected corners are still selected in the merged mesh.
  int32_t selectedVertices = 0;
  for (CrMElement* e = merged->VertexList()->First(); e; e = e->next)
    selectedVertices += (static_cast<CrMVertex*>(e)->flags & CrMVertex::kSelected) != 0;
  EXPECT_EQ(selectedVertices, 2);
  EXPECT_EQ(first->GetEditState(), 2);
  EXPECT_EQ(group->GetEditState(), 2);

  // Undo: the sources are back in their places and the merged object is gone.
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  EXPECT_EQ(gEngine.errorState, 0);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  ASSERT_EQ(doc.GetChildCount(), 4);
  std::vector<CrMObject*> children;
  for (int32_t i = 1; i < doc.GetChildCount(); ++i) children.push_back(doc.GetChild(i));
  for (CrMObject* source :
       {static_cast<CrMObject*>(first), static_cast<CrMObject*>(group), static_cast<CrMObject*>(untouched)})
    EXPECT_NE(std::find(children.begin(), children.end(), source), children.end());
  EXPECT_EQ(group->GetChildCount(), 2);
  ExpectVecNear(Origin(first), {3, 0, 0});
}

TEST_F(CrMDocObjSelectionTest, MergingFailsWithoutMemoryAndLeavesTheDocumentAsItWas) {
  for (int failAt = 0; failAt < 400; ++failAt) {
    SCOPED_TRACE(failAt);
    CrClearError();
    CrMDocObj doc;
    CrMVertex* v[3];
    CrMVertex* w[3];
    CrMMeshObj* first = AddTriangle(&doc, 0, v);
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
    CrMMeshObj* second = AddTriangle(group, 0, w);
    SelectVertex(first, v[1]);
    SelectVertex(second, w[0]);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    bool failed = false;
    {
      int count = 0;
      CrScopedAllocFailure guard([&](std::size_t) { return count++ >= failAt; });
      MergeSelectedMeshes(doc);
      failed = CrFailed();
    }
    if (!failed) {
      EXPECT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(doc.GetChildCount(), 2);
      break;
    }
    EXPECT_EQ(gEngine.errorState, kCrStateFailed);
    ASSERT_EQ(doc.GetChildCount(), 3);
    EXPECT_EQ(doc.GetChild(1), first);
    EXPECT_EQ(doc.GetChild(2), group);
    EXPECT_EQ(first->GetEditState(), 0);
    EXPECT_EQ(group->GetChildCount(), 1);
  }
}

TEST_F(CrMDocObjSelectionTest, MeshOpacityTestAndGreenNudge) {
  CrMMeshObj bare;  // no material at all
  EXPECT_FALSE(bare.HasTranslucentShader());
  bare.NudgePureGreenShaders();
  EXPECT_EQ(gEngine.errorState, 0);

  struct AlphaCase {
    double alpha;
    bool translucent;
  };
  const AlphaCase alphas[] = {{1.0, false},
                              {0.99999999, false},
                              {0.9999999, true},
                              {0.99, true},
                              {std::numeric_limits<double>::quiet_NaN(), false}};
  for (const AlphaCase& c : alphas) {
    MeshBuilder b;
    b.Material(false);
    b.material()->alpha = c.alpha;
    EXPECT_EQ(b.mesh()->HasTranslucentShader(), c.translucent) << c.alpha;
  }

  constexpr double kNudged = 254.0 / 255.0;
  struct GreenCase {
    double in[3];
    double out[3];
  };
  const GreenCase greens[] = {
      {{0, 1, 0}, {0, kNudged, 0}},   {{0, 0.99999999, 0}, {0, 0.99999999, 0}},
      {{1e-8, 1, 0}, {1e-8, 1, 0}},   {{0, 1, 1e-8}, {0, 1, 1e-8}},
      {{0, 1.5, 0}, {0, kNudged, 0}}, {{-0.25, 1, -0.5}, {-0.25, kNudged, -0.5}},
  };
  for (const GreenCase& c : greens) {
    MeshBuilder b;
    CrMShader* second = b.Material(false);
    for (int i = 0; i < 3; ++i) b.material()->diffuseColour[i] = second->diffuseColour[i] = c.in[i];
    // Only colour B counts: a green colour A stays.
    b.material()->ambientColour[0] = 0;
    b.material()->ambientColour[1] = 1;
    b.material()->ambientColour[2] = 0;
    b.mesh()->NudgePureGreenShaders();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(b.material()->diffuseColour[i], c.out[i]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
      EXPECT_EQ(second->diffuseColour[i], c.out[i]);
    }
    EXPECT_EQ(b.material()->ambientColour[1], 1.0);
  }
}

}  // namespace

// The document's passes over meshes with an element selection, the textured-mesh count,
// the selection-dispatched mesh commands (whose mesh operations decline until the
// modelling operations exist, and must not be reported as done), and the mesh's material
// opacity test and colour-key nudge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/document/CrMDocObj.h"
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
  doc.CollectMeshesWithSelection(&doc, &found);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ToVector(found), (std::vector<CrMMeshObj*>{first, nested}));
  int32_t unused = 7, count = 7;
  doc.CountMeshesWithSelection(&doc, &unused, &count);
  EXPECT_EQ(unused, 0);
  EXPECT_EQ(count, 2);
  // Counting from a group counts only below it.
  doc.CountMeshesWithSelection(group, &unused, &count);
  EXPECT_EQ(count, 1);

  // With hidden parts left out of the passes, the hidden mesh is neither found nor counted.
  doc.SetPartFlags(1, 0, 1);
  doc.SetSkipHiddenParts(1);
  CrMMeshArray shown;
  doc.CollectMeshesWithSelection(&doc, &shown);
  EXPECT_EQ(ToVector(shown), (std::vector<CrMMeshObj*>{first}));
  doc.CountMeshesWithSelection(&doc, &unused, &count);
  EXPECT_EQ(count, 1);

  // Clearing the selection empties the collection.
  doc.SetSkipHiddenParts(0);
  doc.ClearElementSelectionExcept(nullptr);
  nested->ClearElementSelection();
  CrMMeshArray none;
  doc.CollectMeshesWithSelection(&doc, &none);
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
    EXPECT_EQ(doc.CountTexturedMeshes(&count), c.count > 0) << c.textureSwitch;
    EXPECT_EQ(count, c.count) << c.textureSwitch;
    EXPECT_EQ(doc.CountTexturedMeshes(nullptr), c.count > 0) << c.textureSwitch;
  }
  CrMDocObj empty;
  int32_t count = -1;
  EXPECT_FALSE(empty.CountTexturedMeshes(&count));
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
    doc.SetPartFlags(0, 1, c.partUsable);

    doc.DispatchMeshCommand(c.keepSelection ? CrMDocObj::ElementSelection::kKeep : CrMDocObj::ElementSelection::kClear,
                            3, 5);
    EXPECT_FALSE(doc.AnyChildMarked());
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
    doc.DispatchMeshCommand(CrMDocObj::ElementSelection::kClear, op, 0);
    EXPECT_TRUE(doc.AnyChildMarked()) << op;
    EXPECT_TRUE(mesh->HasSelectedVertex()) << op;
    EXPECT_EQ(gEngine.errorState, 0) << op;
  }
}

TEST_F(CrMDocObjSelectionTest, MeshOperationOnTheSelectionSaysWhetherItDidItsWork) {
  // Nothing selected and nothing marked: nothing to do, and nothing declined.
  {
    CrMDocObj doc;
    CrMMeshObj* mesh = AddTriangle(&doc);
    EXPECT_TRUE(doc.ApplyMeshOpToSelection(2));
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(mesh->GetEditState(), 0);
  }
  // Selected elements, and a marked mesh: the target is opened for editing, its operation
  // declines, and the call answers false.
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
    EXPECT_FALSE(doc.ApplyMeshOpToSelection(2)) << marked;
    EXPECT_EQ(gEngine.errorState, kCrStateNotice) << marked;
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << marked;
    EXPECT_EQ(target->GetEditState(), 4) << marked;
    EXPECT_EQ(other->GetEditState(), 0) << marked;
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    ExpectVecNear(v[1]->position, {1, 0, 0});
  }
}

TEST_F(CrMDocObjSelectionTest, SelectionPassUngroupsTheSelectionAndMergeDeclinesOnlyWhenThereIsSomethingToDo) {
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

    doc.ApplySelectionPass();
    EXPECT_EQ(gEngine.errorState, 0) << selected;
    EXPECT_EQ(first->group, c) << selected;
    EXPECT_EQ(c->GetParent(), selected ? nullptr : p) << selected;
    int inP = 0;
    for (CrMElement* e = mesh->LineList()->First(); e; e = e->next) inP += static_cast<CrMLine*>(e)->group == p;
    EXPECT_EQ(inP, selected ? 0 : 2) << selected;
    EXPECT_EQ(CrIsLiveElement(p), !selected) << selected;
    EXPECT_EQ(mesh->GetEditState(), selected ? 4 : 0) << selected;
    CrClearError();
    doc.MergeSelectedMeshes();
    EXPECT_EQ(gEngine.errorState, selected ? kCrStateNotice : 0) << selected;
    // Nothing was merged: the objects stay as they were.
    EXPECT_EQ(doc.GetChildCount(), children);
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

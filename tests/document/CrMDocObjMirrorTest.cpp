// Mirror-edit mode: the merged mirror mesh built from the shown meshes in document space,
// shown alone in place of the children, and written in place of the document's own tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/CrQFile.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

// A mesh child of parent: one triangle with corners at origin + (0,0,0), (1,0,0), (0,1,0).
CrMMeshObj* AddTriangleMesh(CrMGroupObj* parent, int32_t part, CrVec3 origin) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  mesh->SetPartIndex(part);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* a = mesh->NewVertexAt({0, 0, 0});
  CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
  CrMVertex* c = mesh->NewVertexAt({0, 1, 0});
  mesh->NewFaceFromVertices(a, b, c, shader);
  mesh->ClearElementSelection();
  MoveTo(mesh, origin.x, origin.y, origin.z);
  mesh->SetEditState(0);
  mesh->SaveTransform();
  return mesh;
}

std::vector<CrVec3> VertexPositions(const CrMMeshObj* mesh) {
  std::vector<CrVec3> out;
  for (const CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<const CrMVertex*>(v->GetNext()))
    out.push_back(v->position);
  std::sort(out.begin(), out.end(), [](const CrVec3& a, const CrVec3& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  });
  return out;
}

std::vector<CrMObject*> Children(const CrMGroupObj& group) {
  std::vector<CrMObject*> out;
  for (int32_t i = 0; i < group.GetChildCount(); ++i) out.push_back(group.GetChild(i));
  return out;
}

class CrMDocObjMirrorTest : public DocTest {
 protected:
  // Writes doc's record at version -5 and reads it into a new document.
  std::unique_ptr<CrMDocObj> RoundTrip(CrMDocObj& doc) {
    gEngine.docVersion = -5;
    {
      auto out = files_.Create("record");
      doc.Write(out.get());
      out->FlushAndClose();
    }
    auto read = std::make_unique<CrMDocObj>();
    auto in = files_.Open("record");
    read->Read(in.get());
    return read;
  }

  StreamFiles files_;
};

TEST_F(CrMDocObjMirrorTest, DocumentInMirrorEditModeIsStoredAsGuideAndOneMergedMesh) {
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* left = AddTriangleMesh(&doc, 0, {-5, 0, 0});
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc, 0);
  MoveTo(group, 0, 10, 0);
  CrMMeshObj* nested = AddTriangleMesh(group, 0, {0, 0, 2});
  CrMMeshObj* hidden = AddTriangleMesh(&doc, 1, {100, 100, 100});
  doc.SetPartFlags(1, 0, 1);
  const std::vector<CrMObject*> before = Children(doc);

  std::unique_ptr<CrMDocObj> read = RoundTrip(doc);
  ASSERT_EQ(gEngine.errorState, 0);

  // The document keeps its own children and holds no merged mesh after the write.
  EXPECT_EQ(Children(doc), before);
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  EXPECT_FALSE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(left->GetParent(), &doc);
  EXPECT_EQ(nested->GetParent(), group);
  EXPECT_EQ(hidden->GetParent(), &doc);

  // What was stored: the guide object and one mesh of the shown meshes' corners in
  // document space; the mesh of the hidden part stays out.
  EXPECT_EQ(read->GetModeByte(), 1);
  ASSERT_EQ(read->GetChildCount(), 2);
  EXPECT_EQ(read->GetChild(0)->GetKind(), kCrObjWire);
  ASSERT_EQ(read->GetChild(1)->GetKind(), kCrObjMesh);
  const std::vector<CrVec3> corners = VertexPositions(static_cast<CrMMeshObj*>(read->GetChild(1)));
  const std::vector<CrVec3> expected = {{-5, 0, 0}, {-5, 1, 0}, {-4, 0, 0}, {0, 10, 2}, {0, 11, 2}, {1, 10, 2}};
  ASSERT_EQ(corners.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ExpectVecNear(corners[i], expected[i]);

  // Hidden parts stay out even while the collection would take them.
  doc.SetSkipHiddenParts(0);
  doc.BuildMirrorMesh();
  ASSERT_NE(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(VertexPositions(doc.GetMirrorMesh()).size(), 6u);
  doc.EndMirrorEdit();
}

TEST_F(CrMDocObjMirrorTest, DocumentWithOnlyTheGuideIsStoredWithoutAMesh) {
  CrMDocObj doc;
  doc.SetModeByte(1);
  std::unique_ptr<CrMDocObj> read = RoundTrip(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(read->GetChildCount(), 1);
  EXPECT_EQ(read->GetChild(0)->GetKind(), kCrObjWire);
  EXPECT_EQ(doc.GetChildCount(), 1);
}

TEST_F(CrMDocObjMirrorTest, MergedMeshIsShownAloneUntilTheModeEnds) {
  CrMDocObj doc;
  CrMMeshObj* a = AddTriangleMesh(&doc, 0, {1, 0, 0});
  CrMMeshObj* b = AddTriangleMesh(&doc, 0, {2, 0, 0});
  const std::vector<CrMObject*> before = Children(doc);

  // Ending a mode that never started changes nothing.
  doc.EndMirrorEdit();
  EXPECT_EQ(Children(doc), before);
  EXPECT_EQ(doc.GetSymmetrized(), 0);

  doc.BuildMirrorMeshOrDrop();
  ASSERT_EQ(gEngine.errorState, 0);
  CrMMeshObj* merged = doc.GetMirrorMesh();
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->GetParent(), &doc);
  EXPECT_EQ(VertexPositions(merged).size(), 6u);
  // The sources are open for editing, so that the edit can be undone on them.
  EXPECT_EQ(a->GetEditState(), 4);
  EXPECT_EQ(b->GetEditState(), 4);

  doc.ShowMirrorMeshOnly();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{before[0], merged}));
  // Showing twice keeps the children put aside the first time.
  doc.ShowMirrorMeshOnly();
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{before[0], merged}));

  doc.EndMirrorEdit();
  EXPECT_FALSE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(Children(doc), before);
  EXPECT_EQ(a->GetParent(), &doc);
}

TEST_F(CrMDocObjMirrorTest, DocumentDestroyedWhileShowingTheMergedMeshDeletesEverythingOnce) {
  CountedGroup::destroyed = 0;
  {
    CrMDocObj doc;
    AddTriangleMesh(&doc, 0, {1, 0, 0});
    AddChild<CountedGroup>(&doc, 0);
    doc.BuildMirrorMesh();
    doc.ShowMirrorMeshOnly();
    ASSERT_TRUE(doc.IsShowingMirrorMesh());
  }
  // The children put aside were deleted with the document (the sanitizer reports a
  // merged mesh deleted twice or lost).
  EXPECT_EQ(CountedGroup::destroyed, 1);
}

TEST_F(CrMDocObjMirrorTest, ElementsAreTracedToTheirMeshAndEditsOpenedPerSubtree) {
  CrMDocObj doc;
  CrMMeshObj* top = AddTriangleMesh(&doc, 0, {});
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc, 0);
  CrMMeshObj* nested = AddTriangleMesh(group, 0, {});
  CrMVertex* v = nested->VertexList()->First();
  CrMLine* line = top->LineList()->First();
  CrMFace* face = nested->FaceList()->First();

  EXPECT_EQ(doc.FindMeshOwningElement(v, nullptr, nullptr), nested);
  EXPECT_EQ(doc.FindMeshOwningElement(nullptr, line, nullptr), top);
  EXPECT_EQ(doc.FindMeshOwningElement(nullptr, nullptr, face), nested);
  {
    CrMMeshObj stray;
    CrMVertex* elsewhere = stray.NewVertexAt({0, 0, 0});
    EXPECT_EQ(doc.FindMeshOwningElement(elsewhere, nullptr, nullptr), nullptr);
  }

  doc.BeginEditIn(group);
  EXPECT_EQ(nested->GetEditState(), 4);
  EXPECT_EQ(top->GetEditState(), 0);
  doc.BeginEditIn(&doc);
  EXPECT_EQ(top->GetEditState(), 4);
}

TEST_F(CrMDocObjMirrorTest, ObjectCommandsInMirrorEditModeLeaveNoPartnerAcrossObjects) {
  enum Op { kCut, kDelete, kCopy, kDuplicate };
  struct Case {
    const char* what;
    Op op;
    bool stayingKeepsPartner;  // the unmarked mesh still points at the marked one
  };
  const Case cases[] = {
      {"cut", kCut, false}, {"delete", kDelete, false}, {"copy", kCopy, true}, {"duplicate", kDuplicate, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gCopyBuffer.Clear();
    CrMDocObj doc;
    doc.SetModeByte(1);
    CrMMeshObj* staying = AddTriangleMesh(&doc, 0, {-1, 0, 0});
    CrMMeshObj* marked = AddTriangleMesh(&doc, 0, {1, 0, 0});
    CrMVertex* here = staying->VertexList()->First();
    CrMVertex* there = marked->VertexList()->First();
    here->mirrorPartner = there;
    there->mirrorPartner = here;
    marked->SetMarked(1);

    switch (c.op) {
      case kCut:
        doc.CutSelected();
        break;
      case kDelete:
        doc.DeleteSelected();
        break;
      case kCopy:
        doc.CopySelected();
        break;
      case kDuplicate:
        doc.DuplicateSelected(nullptr);
        break;
    }
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(here->mirrorPartner, c.stayingKeepsPartner ? there : nullptr);

    // No copy, held or added, keeps a partner in another object.
    std::vector<CrMObject*> copies;
    CrMObjectArray held;
    gCopyBuffer.AppendHeldObjectsTo(&held);
    for (CrMObject* o : held) copies.push_back(o);
    if (c.op == kDuplicate) {
      ASSERT_EQ(doc.GetChildCount(), 4);
      copies.push_back(doc.GetChild(3));
    }
    EXPECT_EQ(copies.size(), c.op == kDelete ? 0u : 1u);
    for (CrMObject* o : copies) {
      auto* mesh = static_cast<CrMMeshObj*>(o);
      for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
        EXPECT_EQ(v->mirrorPartner, nullptr);
    }
    // The commit deletes what was taken out; what stays points at nothing deleted.
    doc.InvalidateObjects(0);
    EXPECT_EQ(gEngine.errorState, 0);
    gCopyBuffer.Clear();
  }
}

TEST_F(CrMDocObjMirrorTest, SavingOrRebuildingWhileTheMergedMeshIsShownKeepsEveryObjectAlive) {
  CrMDocObj doc;
  doc.SetModeByte(1);
  AddTriangleMesh(&doc, 0, {1, 0, 0});
  AddTriangleMesh(&doc, 0, {2, 0, 0});
  const std::vector<CrMObject*> before = Children(doc);
  doc.BuildMirrorMesh();
  doc.ShowMirrorMeshOnly();
  CrMMeshObj* shown = doc.GetMirrorMesh();
  ASSERT_TRUE(doc.IsShowingMirrorMesh());

  // Saving writes the mesh on show and leaves it on show.
  std::unique_ptr<CrMDocObj> read = RoundTrip(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(read->GetChildCount(), 2);
  EXPECT_EQ(VertexPositions(static_cast<CrMMeshObj*>(read->GetChild(1))).size(), 6u);
  EXPECT_TRUE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(doc.GetMirrorMesh(), shown);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{before[0], shown}));

  // Building anew first gives the children back, and merges them, not the mesh on show.
  doc.BuildMirrorMesh();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(Children(doc), before);
  ASSERT_NE(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(VertexPositions(doc.GetMirrorMesh()).size(), 6u);
}

TEST_F(CrMDocObjMirrorTest, MergedMeshNeedsPairingUntilEveryVertexHasAPartnerOrHoldsThePlane) {
  CrMDocObj doc;
  EXPECT_FALSE(doc.MirrorMeshNeedsPairing());  // no merged mesh
  AddTriangleMesh(&doc, 0, {0, 0, 0});
  doc.BuildMirrorMesh();
  ASSERT_NE(doc.GetMirrorMesh(), nullptr);
  EXPECT_TRUE(doc.MirrorMeshNeedsPairing());

  // (0,0,0) and (0,1,0) hold the plane; (1,0,0) is the one left without a partner.
  std::vector<CrMVertex*> unpaired;
  for (CrMVertex* v = doc.GetMirrorMesh()->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
    if (v->position.x == 0.0)
      v->flags |= CrMVertex::kOnMirrorPlane;
    else
      unpaired.push_back(v);
  }
  ASSERT_EQ(unpaired.size(), 1u);
  EXPECT_TRUE(doc.MirrorMeshNeedsPairing());
  CrMVertex* partner = doc.GetMirrorMesh()->NewVertexAt({-1, 0, 0});
  ASSERT_NE(partner, nullptr);
  unpaired[0]->SetMirrorPartner(partner);
  EXPECT_FALSE(doc.MirrorMeshNeedsPairing());
  doc.EndMirrorEdit();
  EXPECT_FALSE(doc.MirrorMeshNeedsPairing());
}

TEST_F(CrMDocObjMirrorTest, PairingDeclinesSoThatNoUnpairedResultReachesTheCopyBuffer) {
  CrMDocObj doc;
  AddTriangleMesh(&doc, 0, {1, 0, 0});
  gCopyBuffer.AddHeldObject(new CrMObject);

  // Outside mirror-edit mode there is no result to deliver.
  doc.DeliverMirrorResult();
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 1);

  // The pairing takes the copy buffer's mode pair, then declines: the merged mesh stays
  // as merged and is not taken for symmetric.
  doc.SetModeByte(1);
  gCopyBuffer.modePairFlag = 0;
  gCopyBuffer.modePairValue = 0.25;
  doc.PrepareMirrorMesh();
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_NE(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(doc.GetSymmetrized(), 0);
  uint8_t flag = 1;
  double value = 0;
  doc.GetModePair(&flag, &value);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(value, 0.25);

  CrClearError();
  doc.DeliverMirrorResult();
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 1);
  CrClearError();
  gCopyBuffer.modePairFlag = 1;
  gCopyBuffer.modePairValue = 0.5;
}

TEST_F(CrMDocObjMirrorTest, ReadingIntoADocumentShowingTheMergedMeshReplacesEverythingOnce) {
  CrMDocObj source;
  AddTriangleMesh(&source, 0, {3, 0, 0});
  gEngine.docVersion = -5;
  {
    auto out = files_.Create("record");
    source.Write(out.get());
    out->FlushAndClose();
  }
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  AddTriangleMesh(&doc, 0, {1, 0, 0});
  AddChild<CountedGroup>(&doc, 0);
  doc.BuildMirrorMesh();
  doc.ShowMirrorMeshOnly();
  ASSERT_TRUE(doc.IsShowingMirrorMesh());

  auto in = files_.Open("record");
  doc.Read(in.get());
  ASSERT_EQ(gEngine.errorState, 0);
  // The children put aside were deleted with the rest (the sanitizer reports the merged
  // mesh deleted twice).
  EXPECT_EQ(CountedGroup::destroyed, 1);
  EXPECT_FALSE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1)->GetKind(), kCrObjMesh);
}

// A document whose pairing step succeeds without moving anything, so that the handover
// of the result can be seen.
class PairingDocument : public CrMDocObj {
 public:
  void PairAndSymmetrizeMirrorMesh() override {}
};

TEST_F(CrMDocObjMirrorTest, PreparedResultIsHandedOverWithoutPartnersOrSelection) {
  PairingDocument doc;
  doc.SetModeByte(1);
  CrMMeshObj* source = AddTriangleMesh(&doc, 0, {0, 0, 5});
  CrMVertex* first = source->VertexList()->First();
  CrMVertex* second = static_cast<CrMVertex*>(first->GetNext());
  first->SetMirrorPartner(second);
  first->flags |= CrMVertex::kSelected;
  source->RefreshSelection();
  gCopyBuffer.Clear();

  doc.DeliverMirrorResult();
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(gCopyBuffer.GetHeldObjectCount(), 1);
  CrMPtrArray<CrMObject> held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  ASSERT_EQ(held[0]->GetKind(), kCrObjMesh);
  auto* copy = static_cast<CrMMeshObj*>(held[0]);
  EXPECT_NE(copy, doc.GetMirrorMesh());
  const std::vector<CrVec3> expected = {{0, 0, 5}, {0, 1, 5}, {1, 0, 5}};
  const std::vector<CrVec3> corners = VertexPositions(copy);
  ASSERT_EQ(corners.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ExpectVecNear(corners[i], expected[i]);
  for (const CrMVertex* v = copy->VertexList()->First(); v; v = static_cast<const CrMVertex*>(v->GetNext())) {
    EXPECT_EQ(v->mirrorPartner, nullptr);
    EXPECT_FALSE(v->flags & CrMVertex::kSelected);
  }
  EXPECT_FALSE(copy->HasElementSelection());
  // The source keeps its own partner.
  EXPECT_EQ(first->mirrorPartner, second);
}

}  // namespace

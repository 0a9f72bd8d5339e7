// Mirror-edit mode: the merged mirror mesh built from the shown meshes in document space,
// shown alone in place of the children, and written in place of the document's own tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrQFile.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/MirrorEditing.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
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

// The vertices of mesh, in list order.
std::vector<CrMVertex*> VerticesOf(CrMMeshObj* mesh) {
  std::vector<CrMVertex*> out;
  for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) out.push_back(v);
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
  std::unique_ptr<CrMDocObj> RoundTrip(CrMDocObj& doc, int32_t version = -5, const std::string& name = "record") {
    gEngine.docVersion = version;
    {
      auto out = files_.Create(name);
      doc.Write(out.get());
      out->FlushAndClose();
    }
    auto read = std::make_unique<CrMDocObj>();
    auto in = files_.Open(name);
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
  SetPartFlags(doc, 1, 0, 1);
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
  // document space; the mesh of the hidden part stays out of it and follows on its own.
  EXPECT_EQ(read->GetModeByte(), 1);
  ASSERT_EQ(read->GetChildCount(), 3);
  EXPECT_EQ(read->GetChild(2)->GetPartIndex(), 1);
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

TEST_F(CrMDocObjMirrorTest, MergedMeshIsStoredWithItsMaterialsTidiedSoThatItReadsBackToTheSameBytes) {
  // Each source brings its own material, all equal: reading folds equal materials into
  // one, so the file must hold them folded already or a second save would differ.
  CrMDocObj doc;
  doc.SetModeByte(1);
  for (int32_t i = 0; i < 3; ++i) AddTriangleMesh(&doc, 0, {3.0 * i, 0, 0});
  std::unique_ptr<CrMDocObj> read = RoundTrip(doc, -5, "first");
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(read->GetChildCount(), 2);
  auto* merged = static_cast<CrMMeshObj*>(read->GetChild(1));
  int32_t materials = 0;
  for (const CrMElement* e = merged->ShaderList()->First(); e; e = e->GetNext()) ++materials;
  EXPECT_EQ(materials, 1);
  std::unique_ptr<CrMDocObj> again = RoundTrip(*read, -5, "second");
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(files_.Contents("first"), files_.Contents("second"));
}

TEST_F(CrMDocObjMirrorTest, MeshesOfHiddenPartsAreStoredInTheirPartsBesideTheMergedMesh) {
  for (bool showing : {false, true}) {
    SCOPED_TRACE(showing ? "merged mesh on show" : "merged for the save");
    // Part 0 hidden holds a mesh of the document and one in a moved group; part 1 is shown.
    CrMDocObj doc;
    doc.SetModeByte(1);
    AddTriangleMesh(&doc, 0, {-5, 0, 0});
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc, 0);
    MoveTo(group, 0, 10, 0);
    AddTriangleMesh(group, 0, {0, 0, 2});
    AddTriangleMesh(&doc, 1, {7, 0, 0});
    SetPartFlags(doc, 0, 0, 1);
    SetPartFlags(doc, 1, 1, 1);
    if (showing) {
      doc.BuildMirrorMesh();
      doc.ShowMirrorMeshOnly();
      ASSERT_TRUE(doc.IsShowingMirrorMesh());
    }
    ASSERT_FALSE(CrErrorSet());

    std::unique_ptr<CrMDocObj> read = RoundTrip(doc, -6, "first");
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(doc.IsShowingMirrorMesh(), showing);
    ASSERT_EQ(read->GetChildCount(), 4);
    EXPECT_EQ(read->GetChild(0)->GetKind(), kCrObjWire);
    struct Stored {
      int32_t part;
      std::vector<CrVec3> corners;  // in document space
    };
    const Stored stored[] = {{1, {{7, 0, 0}, {7, 1, 0}, {8, 0, 0}}},
                             {0, {{-5, 0, 0}, {-5, 1, 0}, {-4, 0, 0}}},
                             {0, {{0, 10, 2}, {0, 11, 2}, {1, 10, 2}}}};
    for (int i = 0; i < 3; ++i) {
      CrMObject* child = read->GetChild(i + 1);
      ASSERT_EQ(child->GetKind(), kCrObjMesh) << i;
      EXPECT_EQ(child->GetPartIndex(), stored[i].part) << i;
      CrMatrix toDocument;
      GetObjectDocTransform(*read, child, &toDocument, nullptr);
      std::vector<CrVec3> corners;
      for (const CrVec3& p : VertexPositions(static_cast<CrMMeshObj*>(child))) {
        CrVec3 at;
        CrTransformPoint(&toDocument, &p, &at);
        corners.push_back(at);
      }
      ASSERT_EQ(corners.size(), 3u) << i;
      for (size_t k = 0; k < 3; ++k) ExpectVecNear(corners[k], stored[i].corners[k]);
    }
    EXPECT_EQ(IsObjectPartShown(*read, read->GetChild(2)), 0) << "a hidden part stays hidden";

    // Saving what was read gives back the same bytes, however often.
    std::unique_ptr<CrMDocObj> again = RoundTrip(*read, -6, "second");
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(files_.Contents("second"), files_.Contents("first"));
    doc.EndMirrorEdit();
  }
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

TEST_F(CrMDocObjMirrorTest, MeshesWithoutVerticesStayOutOfTheFileSoThatWhatIsReadBackWritesTheSameBytes) {
  // A command can leave a mesh with its material but no vertices (cutting it to the
  // mirror half when it lies wholly on the other side); the reader drops such a mesh, so
  // a file that held one would save differently once read back.
  struct Case {
    const char* name;
    bool showing;          // the merged mesh on show rather than merged for the save
    bool emptyHidden;      // the empty mesh in a hidden part, a shown triangle beside it
    int32_t storedMeshes;  // meshes in the file
  };
  const Case cases[] = {
      {"an empty shown mesh, merged for the save", false, false, 0},
      {"an empty shown mesh, merged mesh on show", true, false, 0},
      {"an empty mesh of a hidden part beside a triangle", false, true, 1},
      {"an empty mesh of a hidden part, merged mesh on show", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMDocObj doc;
    doc.SetModeByte(1);
    auto* empty = new CrMMeshObj;
    doc.AddChild(empty);
    empty->SetPartIndex(c.emptyHidden ? 1 : 0);
    ASSERT_NE(empty->NewShader(), nullptr);
    if (c.emptyHidden) {
      AddTriangleMesh(&doc, 0, {2, 0, 0});
      SetPartFlags(doc, 1, 0, 1);
    }
    if (c.showing) {
      doc.BuildMirrorMesh();
      doc.ShowMirrorMeshOnly();
      ASSERT_TRUE(doc.IsShowingMirrorMesh());
    }
    ASSERT_FALSE(CrErrorSet());

    std::unique_ptr<CrMDocObj> read = RoundTrip(doc, -5, "first");
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(doc.IsShowingMirrorMesh(), c.showing);
    EXPECT_EQ(empty->GetParent(), &doc) << "the document keeps its own mesh";
    ASSERT_EQ(read->GetChildCount(), 1 + c.storedMeshes);
    for (int32_t i = 1; i < read->GetChildCount(); ++i)
      EXPECT_FALSE(static_cast<CrMMeshObj*>(read->GetChild(i))->VertexList()->IsEmpty());
    std::unique_ptr<CrMDocObj> again = RoundTrip(*read, -5, "second");
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(files_.Contents("second"), files_.Contents("first"));
    doc.EndMirrorEdit();
  }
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

  BuildMirrorMeshOrDrop(doc);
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

  EXPECT_EQ(FindMeshOwningElement(doc, v, nullptr, nullptr), nested);
  EXPECT_EQ(FindMeshOwningElement(doc, nullptr, line, nullptr), top);
  EXPECT_EQ(FindMeshOwningElement(doc, nullptr, nullptr, face), nested);
  {
    CrMMeshObj stray;
    CrMVertex* elsewhere = stray.NewVertexAt({0, 0, 0});
    EXPECT_EQ(FindMeshOwningElement(doc, elsewhere, nullptr, nullptr), nullptr);
  }

  BeginEditIn(doc, group);
  EXPECT_EQ(nested->GetEditState(), 4);
  EXPECT_EQ(top->GetEditState(), 0);
  BeginEditIn(doc, &doc);
  EXPECT_EQ(top->GetEditState(), 4);
}

TEST_F(CrMDocObjMirrorTest, ObjectCommandsInMirrorEditModeLeaveNoPartnerAcrossObjects) {
  enum Op { kCut, kDelete, kCopy, kDuplicate };
  struct Case {
    const char* what;
    Op op;
    bool stayingKeepsPartner;  // the unmarked mesh still points at the marked one
    size_t copies;             // held (the mode's two result meshes first) and added
  };
  const Case cases[] = {{"cut", kCut, false, 3},
                        {"delete", kDelete, false, 0},
                        {"copy", kCopy, true, 3},
                        {"duplicate", kDuplicate, true, 1}};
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
    // Every command starts from a committed document.
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    ASSERT_EQ(gEngine.errorState, 0);

    switch (c.op) {
      case kCut: CutSelected(doc); break;
      case kDelete: DeleteSelected(doc); break;
      case kCopy: CopySelected(doc); break;
      case kDuplicate: DuplicateSelected(doc, nullptr); break;
    }
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(here->mirrorPartner, c.stayingKeepsPartner ? there : nullptr);
    // Copy and cut deliver the mirror-edit result first: the mode has ended and left no
    // link into the merged mesh.
    EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
    for (CrMMeshObj* mesh : {staying, marked})
      for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
        EXPECT_EQ(v->Work().scratchLink, nullptr);

    // No copy, held or added, keeps a partner in another object.
    std::vector<CrMObject*> copies;
    CrMObjectArray held;
    gCopyBuffer.AppendHeldObjectsTo(&held);
    for (CrMObject* o : held) copies.push_back(o);
    if (c.op == kDuplicate) {
      ASSERT_EQ(doc.GetChildCount(), 4);
      copies.push_back(doc.GetChild(3));
    }
    EXPECT_EQ(copies.size(), c.copies);
    for (CrMObject* o : copies) {
      auto* mesh = static_cast<CrMMeshObj*>(o);
      for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
        EXPECT_EQ(v->mirrorPartner, nullptr);
    }
    // The commit deletes what was taken out; what stays points at nothing deleted.
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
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
  EXPECT_FALSE(MirrorMeshNeedsPairing(doc));  // no merged mesh
  AddTriangleMesh(&doc, 0, {0, 0, 0});
  doc.BuildMirrorMesh();
  ASSERT_NE(doc.GetMirrorMesh(), nullptr);
  EXPECT_TRUE(MirrorMeshNeedsPairing(doc));

  // (0,0,0) and (0,1,0) hold the plane; (1,0,0) is the one left without a partner.
  std::vector<CrMVertex*> unpaired;
  for (CrMVertex* v = doc.GetMirrorMesh()->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
    if (v->position.x == 0.0)
      v->flags |= CrMVertex::kOnMirrorPlane;
    else
      unpaired.push_back(v);
  }
  ASSERT_EQ(unpaired.size(), 1u);
  EXPECT_TRUE(MirrorMeshNeedsPairing(doc));
  CrMVertex* partner = doc.GetMirrorMesh()->NewVertexAt({-1, 0, 0});
  ASSERT_NE(partner, nullptr);
  unpaired[0]->SetMirrorPartner(partner);
  EXPECT_FALSE(MirrorMeshNeedsPairing(doc));
  doc.EndMirrorEdit();
  EXPECT_FALSE(MirrorMeshNeedsPairing(doc));
}

// A mesh child of parent drawn flat in z = 0: the square from x = -1 to 1, y = 0 to 1 with
// a line down x = 0, as four triangles mirrored across it; vertices l0 (-1, 0), l1 (-1, 1),
// m0 (0, 0), m1 (0, 1), r0 (1, 0), r1 (1, 1) in that list order (the list runs newest
// first, so they are made the other way round). Paired (l0-r0, l1-r1, m0 and m1 their own)
// when asked.
CrMMeshObj* AddRoofMesh(CrMGroupObj* parent, bool paired) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  mesh->SetPartIndex(0);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* r1 = mesh->NewVertexAt({1, 1, 0});
  CrMVertex* r0 = mesh->NewVertexAt({1, 0, 0});
  CrMVertex* m1 = mesh->NewVertexAt({0, 1, 0});
  CrMVertex* m0 = mesh->NewVertexAt({0, 0, 0});
  CrMVertex* l1 = mesh->NewVertexAt({-1, 1, 0});
  CrMVertex* l0 = mesh->NewVertexAt({-1, 0, 0});
  mesh->NewFaceFromVertices(l0, m0, m1, shader);
  mesh->NewFaceFromVertices(l0, m1, l1, shader);
  mesh->NewFaceFromVertices(m0, r0, m1, shader);
  mesh->NewFaceFromVertices(r0, r1, m1, shader);
  if (paired) {
    l0->SetMirrorPartner(r0);
    l1->SetMirrorPartner(r1);
    m0->SetMirrorPartner(m0);
    m1->SetMirrorPartner(m1);
  }
  mesh->ClearElementSelection();
  mesh->SetEditState(0);
  mesh->SaveTransform();
  return mesh;
}

// Every vertex has a partner standing at its mirror image across x = 0; those on the
// plane are their own.
void ExpectPairedMirrorImages(const CrMMeshObj* mesh) {
  for (const CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<const CrMVertex*>(v->GetNext())) {
    const CrMVertex* p = v->mirrorPartner;
    ASSERT_NE(p, nullptr) << v->position.x << " " << v->position.y;
    EXPECT_EQ(p->mirrorPartner, v);
    EXPECT_NEAR(v->position.x, -p->position.x, 1e-12);
    EXPECT_NEAR(v->position.y, p->position.y, 1e-12);
    EXPECT_NEAR(v->position.z, p->position.z, 1e-12);
    if (std::abs(v->position.x) < 1e-9) {
      EXPECT_EQ(p, v);
    }
  }
}

TEST_F(CrMDocObjMirrorTest, PreparingPairsAndSymmetrisesTheMergedMeshWithTheCopyBuffersModePair) {
  CrMDocObj doc;
  CrMMeshObj* source = AddRoofMesh(&doc, false);
  gCopyBuffer.AddHeldObject(new CrMObject);

  // Outside mirror-edit mode there is no result to deliver.
  doc.DeliverMirrorResult();
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 1);

  // The drawing is a little off: the pairing finds the pairs all the same, and placing
  // them reads the drawing at the mode pair's angle (side clear, 0.25: theta = 0.175 pi).
  doc.SetModeByte(1);
  const std::vector<CrVec3> offsets = {{0.02, -0.01, 0}, {-0.03, 0.02, 0}, {0.01, 0.01, 0},
                                       {0, -0.02, 0},    {0.02, 0.03, 0},  {-0.01, 0, 0}};
  const std::vector<CrMVertex*> sources = VerticesOf(source);
  for (size_t i = 0; i < sources.size(); ++i) sources[i]->position = CrVecAdd(sources[i]->position, offsets[i]);
  gCopyBuffer.modePairFlag = 0;
  gCopyBuffer.modePairValue = 0.25;
  PrepareMirrorMesh(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  uint8_t flag = 1;
  double value = 0;
  doc.GetModePair(&flag, &value);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(value, 0.25);
  CrMMeshObj* merged = doc.GetMirrorMesh();
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(doc.GetSymmetrized(), 1);
  ExpectPairedMirrorImages(merged);
  // l0 (-0.98, -0.01) and r0 (1.02, 0.03), read along their own direction (2, 0.04):
  // each gets half their distance over cos theta as x, the mean across as y and their
  // mean along over sin theta as z.
  const double theta = (0.25 * 0.6 + 0.2) * 3.14159265358979323846 / 2;
  const std::vector<CrMVertex*> out = VerticesOf(merged);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0]->mirrorPartner, out[4]);
  EXPECT_EQ(out[1]->mirrorPartner, out[5]);
  EXPECT_EQ(out[2]->mirrorPartner, out[2]);
  EXPECT_EQ(out[3]->mirrorPartner, out[3]);
  EXPECT_LT(out[0]->position.x, 0);
  EXPECT_EQ(out[2]->position.x, 0);
  EXPECT_EQ(out[3]->position.x, 0);
  EXPECT_TRUE(std::abs(std::abs(out[0]->position.x) - 1 / std::cos(theta)) < 0.05) << out[0]->position.x;
  // The pairs reach the vertices the merged mesh was made from.
  EXPECT_EQ(sources[0]->mirrorPartner, sources[4]);
  EXPECT_EQ(sources[1]->mirrorPartner, sources[5]);
  EXPECT_EQ(sources[2]->mirrorPartner, sources[2]);
  EXPECT_EQ(sources[3]->mirrorPartner, sources[3]);
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 1);
  doc.EndMirrorEdit();
  EXPECT_EQ(doc.GetSymmetrized(), 0);
  gCopyBuffer.modePairFlag = 1;
  gCopyBuffer.modePairValue = 0.5;
}

TEST_F(CrMDocObjMirrorTest, ADocumentRoundTripsThroughTheModeAndASaveWithNothingLost) {
  // A drawing a little off symmetric, with a morph target, a second material on two of its
  // faces and a vertex group: paired and placed symmetrically in the mode, shown, saved
  // and read back.
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* source = AddRoofMesh(&doc, false);
  const std::vector<CrMVertex*> sources = VerticesOf(source);
  sources[1]->position.x -= 0.02;
  sources[5]->position.y += 0.01;
  CrMShader* second = source->NewShader();
  ASSERT_NE(second, nullptr);
  second->diffuseColour[0] = 0.25;
  int faceIndex = 0;
  for (CrMElement* e = source->FaceList()->First(); e; e = e->next)
    if (faceIndex++ % 2 == 0) static_cast<CrMFace*>(e)->SetShader(second);
  CrMGroup* group = source->NewGroup();
  ASSERT_NE(group, nullptr);
  sources[0]->group = group;
  CrMMorphSet* blink = source->NewMorphSet();
  ASSERT_NE(blink, nullptr);
  blink->SetName("blink");
  const CrVec3 up = {0, 0.5, 0};
  blink->AddEntry(7, sources[0], &up);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);

  PrepareMirrorMesh(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  doc.ShowMirrorMeshOnly();
  CrMMeshObj* merged = doc.GetMirrorMesh();
  ASSERT_NE(merged, nullptr);
  ExpectPairedMirrorImages(merged);
  std::unique_ptr<CrMDocObj> read = RoundTrip(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(read->GetChildCount(), 2);
  ASSERT_EQ(read->GetChild(1)->GetKind(), kCrObjMesh);
  auto* back = static_cast<CrMMeshObj*>(read->GetChild(1));

  // Vertex for vertex in list order: places, partners and groups as the merged mesh had.
  const std::vector<CrMVertex*> was = VerticesOf(merged), now = VerticesOf(back);
  ASSERT_EQ(now.size(), was.size());
  auto indexOf = [](const std::vector<CrMVertex*>& list, const CrMVertex* v) {
    return static_cast<int>(std::find(list.begin(), list.end(), v) - list.begin());
  };
  for (size_t i = 0; i < was.size(); ++i) {
    ExpectVecNear(now[i]->position, was[i]->position);
    EXPECT_EQ(indexOf(now, now[i]->mirrorPartner), indexOf(was, was[i]->mirrorPartner)) << i;
    EXPECT_EQ(now[i]->group != nullptr, was[i]->group != nullptr) << i;
  }
  ExpectPairedMirrorImages(back);
  int32_t groups = 0;
  for (CrMElement* e = back->GroupList()->First(); e; e = e->next) ++groups;
  EXPECT_EQ(groups, 1);
  // Both materials, each on the faces it had.
  std::vector<double> reds;
  for (CrMElement* e = back->FaceList()->First(); e; e = e->next)
    reds.push_back(static_cast<CrMFace*>(e)->GetShader()->diffuseColour[0]);
  std::sort(reds.begin(), reds.end());
  EXPECT_EQ(reds, (std::vector<double>{0.25, 0.25, 0.75, 0.75}));
  // The morph target, on the vertex it was made for.
  ASSERT_EQ(back->MorphSetCount(), 1);
  const CrMMorphSet* readBlink = back->FindMorphSet("blink");
  ASSERT_NE(readBlink, nullptr);
  ASSERT_EQ(readBlink->EntryCount(), 1);
  uint32_t id = 0;
  CrMElement* element = nullptr;
  CrVec3 vector;
  readBlink->GetEntry(0, &id, &element, &vector);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(element, now[0]);
  ExpectVecNear(vector, up);

  // The document's own mesh keeps everything once the mode ends.
  doc.EndMirrorEdit();
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), source);
  EXPECT_EQ(source->MorphSetCount(), 1);
  EXPECT_EQ(sources[0]->group, group);
  EXPECT_EQ(sources[0]->mirrorPartner, sources[4]);
}

TEST_F(CrMDocObjMirrorTest, PairingThatDeclinesKeepsTheMergedMeshAsMergedAndDeliversNothing) {
  // The drawing has no direction to be read along (its only pair differs in depth alone),
  // so the symmetric placing declines.
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* source = AddTriangleMesh(&doc, 0, {0, 0, 0});
  const std::vector<CrMVertex*> v = VerticesOf(source);
  v[0]->position = {0, 0, 1};
  v[1]->position = {0, 0, -1};
  v[2]->position = {0, 1, 0};
  v[0]->SetMirrorPartner(v[1]);
  v[2]->SetMirrorPartner(v[2]);
  CrMObject* earlier = new CrMObject;
  gCopyBuffer.AddHeldObject(earlier);
  PrepareMirrorMesh(doc);
  EXPECT_EQ(gEngine.errorState, kCrStateNotice);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  ASSERT_NE(doc.GetMirrorMesh(), nullptr);
  EXPECT_EQ(doc.GetSymmetrized(), 0);
  const std::vector<CrVec3> merged = VertexPositions(doc.GetMirrorMesh()), own = VertexPositions(source);
  ASSERT_EQ(merged.size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) ExpectVecNear(merged[i], own[i]);
  CrClearError();

  doc.DeliverMirrorResult();
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrMPtrArray<CrMObject> held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  ASSERT_EQ(held.Count(), 1);
  EXPECT_EQ(held[0], earlier);
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  CrClearError();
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

// A document whose pairing step succeeds without moving anything, so that what the
// delivery does with a paired result can be told by hand.
class PairingDocument : public CrMDocObj {
 public:
  void PairAndSymmetrizeMirrorMesh() override {}
};

TEST_F(CrMDocObjMirrorTest, DeliveringHandsACleanCopyAndTheMirroredHalfToTheCopyBufferAndEndsTheMode) {
  PairingDocument doc;
  doc.SetModeByte(1);
  CrMMeshObj* source = AddRoofMesh(&doc, true);
  const std::vector<CrMVertex*> sources = VerticesOf(source);
  CrMObject* earlier = new CrMObject;
  gCopyBuffer.AddHeldObject(earlier);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  doc.BuildMirrorMesh();
  doc.ShowMirrorMeshOnly();
  ASSERT_TRUE(doc.IsShowingMirrorMesh());
  doc.GetMirrorMesh()->VertexList()->First()->flags |= CrMVertex::kSelected;

  doc.DeliverMirrorResult();
  ASSERT_EQ(gEngine.errorState, 0);
  CrMPtrArray<CrMObject> held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  ASSERT_EQ(held.Count(), 3);
  EXPECT_EQ(held[0], earlier);
  struct Want {
    int vertices, lines, faces;
    bool mirrored;
  };
  // The clean copy: the whole roof. The half: l0, l1, m0, m1 with their two triangles.
  const Want wants[] = {{6, 9, 4, false}, {4, 5, 2, true}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(held[i + 1]->GetKind(), kCrObjMesh);
    auto* mesh = static_cast<CrMMeshObj*>(held[i + 1]);
    int32_t vertices = 0, lines = 0, faces = 0;
    mesh->CountElements(&vertices, &lines, &faces, nullptr);
    EXPECT_EQ(vertices, wants[i].vertices) << i;
    EXPECT_EQ(lines, wants[i].lines) << i;
    EXPECT_EQ(faces, wants[i].faces) << i;
    EXPECT_EQ(mesh->IsMirrored(), wants[i].mirrored) << i;
    EXPECT_EQ(mesh->GetParent(), nullptr) << i;
    EXPECT_FALSE(mesh->HasElementSelection()) << i;
    for (CrMVertex* v : VerticesOf(mesh)) {
      EXPECT_EQ(v->mirrorPartner, nullptr) << i;
      EXPECT_EQ(v->Work().scratchLink, nullptr) << i;
      if (wants[i].mirrored) {
        EXPECT_LE(v->position.x, 0.0) << i;
      }
    }
    int32_t counter = 1;
    mesh->NumberElements(&counter);
    mesh->VerifyMesh(1);
  }
  // The mode has ended cleanly: the children are back, no merged mesh, no link into it,
  // and the source keeps its pairs.
  EXPECT_FALSE(doc.IsShowingMirrorMesh());
  EXPECT_EQ(doc.GetMirrorMesh(), nullptr);
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), source);
  EXPECT_EQ(sources[0]->mirrorPartner, sources[4]);
  for (CrMVertex* v : sources) EXPECT_EQ(v->Work().scratchLink, nullptr);
}

TEST_F(CrMDocObjMirrorTest, DeliveringWithoutMemoryLeavesNoHalfResultInTheCopyBuffer) {
  // Allocations fail from the first on, then from later and later ones: wherever delivery
  // runs out, the copy buffer ends empty and the mode ends; once it has memory enough, the
  // buffer holds what it held and both result meshes.
  bool failedOnce = false;
  for (int32_t after = 0; after < 1000; ++after) {
    CrClearError();
    gCopyBuffer.Clear();
    PairingDocument doc;
    doc.SetModeByte(1);
    AddRoofMesh(&doc, true);
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    ASSERT_EQ(gEngine.errorState, 0);
    gCopyBuffer.AddHeldObject(new CrMObject);
    {
      int32_t made = 0;
      CrScopedAllocFailure failure([&](std::size_t) { return made++ >= after; });
      doc.DeliverMirrorResult();
    }
    EXPECT_EQ(doc.GetMirrorMesh(), nullptr) << after;
    EXPECT_FALSE(doc.IsShowingMirrorMesh()) << after;
    if (!CrFailed()) {
      EXPECT_EQ(gEngine.errorState, 0) << after;
      EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 3) << after;
      break;
    }
    failedOnce = true;
    EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 0) << after;
  }
  EXPECT_TRUE(failedOnce);
  CrClearError();
}

// The vertex of mesh (in document space, mesh placed at origin) at place; null if none.
CrMVertex* VertexAt(CrMMeshObj* mesh, CrVec3 place) {
  for (CrMVertex* v : VerticesOf(mesh)) {
    const CrVec3& p = v->position;
    if (std::abs(p.x - place.x) < 1e-9 && std::abs(p.y - place.y) < 1e-9 && std::abs(p.z - place.z) < 1e-9) return v;
  }
  return nullptr;
}

TEST_F(CrMDocObjMirrorTest, SavingInMirrorEditModeKeepsMorphTargetsAndPartnersAcrossMeshes) {
  for (bool showing : {false, true}) {
    SCOPED_TRACE(showing ? "merged mesh on show" : "merged for the save");
    CrMDocObj doc;
    doc.SetModeByte(1);
    // Left at x = -5, right at x = 5; each a triangle at (0,0,0), (1,0,0), (0,1,0) of its
    // own frame. A mesh of a hidden part holds a partner of the right mesh.
    CrMMeshObj* left = AddTriangleMesh(&doc, 0, {-5, 0, 0});
    CrMMeshObj* right = AddTriangleMesh(&doc, 0, {5, 0, 0});
    CrMMeshObj* hidden = AddTriangleMesh(&doc, 1, {0, 0, 9});
    SetPartFlags(doc, 1, 0, 1);
    const std::vector<CrMVertex*> l = VerticesOf(left), r = VerticesOf(right), h = VerticesOf(hidden);
    ASSERT_EQ(l.size(), 3u);
    ASSERT_EQ(r.size(), 3u);
    l[0]->mirrorPartner = r[0];  // across meshes, both ways
    r[0]->mirrorPartner = l[0];
    l[1]->mirrorPartner = r[1];
    r[1]->mirrorPartner = l[1];
    l[2]->mirrorPartner = l[2];  // its own partner
    r[2]->mirrorPartner = h[0];  // into a mesh that takes no part
    CrMMorphSet* blink = left->NewMorphSet();
    ASSERT_NE(blink, nullptr);
    blink->SetName("blink");
    const CrVec3 up = {0, 0.5, 0}, side = {0.25, 0, 0};
    blink->AddEntry(7, l[0], &up);
    blink->AddEntry(8, l[1], &side);
    CrMMorphSet* smile = right->NewMorphSet();
    ASSERT_NE(smile, nullptr);
    smile->SetName("smile");
    smile->AddEntry(9, r[2], &up);
    if (showing) {
      doc.BuildMirrorMesh();
      doc.ShowMirrorMeshOnly();
    }
    ASSERT_FALSE(CrErrorSet());

    std::unique_ptr<CrMDocObj> read = RoundTrip(doc);
    ASSERT_EQ(gEngine.errorState, 0);
    doc.EndMirrorEdit();
    for (CrMMeshObj* mesh : {left, right, hidden})
      for (CrMVertex* v : VerticesOf(mesh)) EXPECT_EQ(v->Work().scratchLink, nullptr);
    ASSERT_EQ(read->GetChildCount(), 3);
    ASSERT_EQ(read->GetChild(1)->GetKind(), kCrObjMesh);
    auto* merged = static_cast<CrMMeshObj*>(read->GetChild(1));

    // Partners, by place in document space: each source vertex's place holds a merged
    // vertex whose partner stands where the source's partner stands, or none when that
    // lay in the hidden mesh.
    auto placeOf = [&](CrMVertex* v) {
      const CrMMeshObj* owner = left->OwnsElement(v, nullptr, nullptr)    ? left
                                : right->OwnsElement(v, nullptr, nullptr) ? right
                                                                          : hidden;
      return CrVec3{v->position.x + (owner == left    ? -5
                                     : owner == right ? 5
                                                      : 0),
                    v->position.y, v->position.z + (owner == hidden ? 9 : 0)};
    };
    ASSERT_EQ(VerticesOf(merged).size(), 6u);
    for (CrMVertex* source : {l[0], l[1], l[2], r[0], r[1], r[2]}) {
      const CrVec3 at = placeOf(source);
      CrMVertex* v = VertexAt(merged, at);
      ASSERT_NE(v, nullptr) << at.x << " " << at.y;
      CrMVertex* expected = source->mirrorPartner == h[0] ? nullptr : VertexAt(merged, placeOf(source->mirrorPartner));
      if (source->mirrorPartner != h[0]) {
        ASSERT_NE(expected, nullptr);
      }
      EXPECT_EQ(v->mirrorPartner, expected) << at.x << " " << at.y;
    }
    EXPECT_EQ(VertexAt(merged, placeOf(r[2]))->mirrorPartner, nullptr);
    EXPECT_EQ(VertexAt(merged, placeOf(l[2]))->mirrorPartner, VertexAt(merged, placeOf(l[2])));

    // Morph targets: both came along, with their vertices and shapes, and each places
    // its shapes where its mesh stood.
    ASSERT_EQ(merged->MorphSetCount(), 2);
    const CrMMorphSet* readBlink = merged->FindMorphSet("blink");
    const CrMMorphSet* readSmile = merged->FindMorphSet("smile");
    ASSERT_NE(readBlink, nullptr);
    ASSERT_NE(readSmile, nullptr);
    struct Entry {
      const CrMMorphSet* set;
      int32_t i;
      uint32_t id;
      CrVec3 vertexAt;
      CrVec3 vector;
      CrVec3 origin;  // the target's origin in the merged mesh
    };
    const Entry entries[] = {{readBlink, 0, 7, placeOf(l[0]), up, {-5, 0, 0}},
                             {readBlink, 1, 8, placeOf(l[1]), side, {-5, 0, 0}},
                             {readSmile, 0, 9, placeOf(r[2]), up, {5, 0, 0}}};
    ASSERT_EQ(readBlink->EntryCount(), 2);
    ASSERT_EQ(readSmile->EntryCount(), 1);
    for (const Entry& e : entries) {
      uint32_t id = 0;
      CrMElement* element = nullptr;
      CrVec3 vector;
      e.set->GetEntry(e.i, &id, &element, &vector);
      EXPECT_EQ(id, e.id);
      EXPECT_EQ(element, VertexAt(merged, e.vertexAt)) << e.id;
      ExpectVecNear(vector, e.vector);
      const CrVec3 zero = {0, 0, 0};
      CrVec3 origin;
      e.set->TransformPoint(&zero, &origin);
      ExpectVecNear(origin, e.origin);
    }
  }
}

TEST_F(CrMDocObjMirrorTest, SourceAndMergedVerticesAreLinkedBothWaysWhileTheMergedMeshLives) {
  CrMDocObj doc;
  doc.SetModeByte(1);
  CrMMeshObj* left = AddTriangleMesh(&doc, 0, {-5, 0, 0});
  CrMMeshObj* right = AddTriangleMesh(&doc, 0, {5, 0, 0});
  CrMMeshObj* hidden = AddTriangleMesh(&doc, 1, {0, 0, 9});
  SetPartFlags(doc, 1, 0, 1);
  // A stale link in a mesh that takes no part must not lead the merge astray.
  hidden->VertexList()->First()->EditWork().scratchLink = left->VertexList()->First();
  doc.BuildMirrorMesh();
  ASSERT_FALSE(CrErrorSet());
  CrMMeshObj* merged = doc.GetMirrorMesh();
  ASSERT_NE(merged, nullptr);
  for (CrMMeshObj* source : {left, right}) {
    for (CrMVertex* v : VerticesOf(source)) {
      ASSERT_NE(v->Work().scratchLink, nullptr);
      EXPECT_TRUE(merged->OwnsElement(v->Work().scratchLink, nullptr, nullptr));
      EXPECT_EQ(v->Work().scratchLink->Work().scratchLink, v);
    }
  }
  for (CrMVertex* v : VerticesOf(hidden)) EXPECT_EQ(v->Work().scratchLink, nullptr);
  doc.EndMirrorEdit();
  for (CrMMeshObj* source : {left, right, hidden})
    for (CrMVertex* v : VerticesOf(source)) EXPECT_EQ(v->Work().scratchLink, nullptr);
}

}  // namespace

// The material purge and the group purge: materials and element groups that nothing uses
// are dropped and runs of equal materials folded, within an edit step that can be taken
// back, and every document read goes through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMorph.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "tests/modeling/LoadPassTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

// A material whose colours differ from the default by shade, so that two materials
// match exactly when their shades are equal.
CrMShader* ShadedMaterial(CrMMeshObj* mesh, double shade) {
  CrMShader* shader = mesh->NewShader();
  EXPECT_NE(shader, nullptr);
  shader->diffuseColour[0] = shade;
  return shader;
}

// A face of three new vertices near x with the given material.
CrMFace* LoneFace(CrMMeshObj* mesh, double x, CrMShader* shader) {
  CrMVertex* a = mesh->NewVertexAt({x, 0, 0});
  CrMVertex* b = mesh->NewVertexAt({x + 1, 0, 0});
  CrMVertex* c = mesh->NewVertexAt({x, 1, 0});
  CrMFace* face = mesh->NewFaceFromVertices(a, b, c, shader);
  EXPECT_NE(face, nullptr);
  return face;
}

// ---- materials ----

TEST_F(LoadPassTest, PurgingDropsUnusedMaterialsAndFoldsEqualNeighbours) {
  struct Case {
    const char* what;
    std::vector<double> shades;  // the materials in list order
    std::vector<int> used;       // each face's material
    bool merge;
    std::vector<int> kept;   // the materials left, in list order
    std::vector<int> after;  // each face's material afterwards
  };
  const Case cases[] = {
      {"equal neighbours fold onto the first", {0.1, 0.1, 0.2}, {0, 1, 2}, true, {0, 2}, {0, 0, 2}},
      {"a run of three folds onto its first", {0.1, 0.1, 0.1}, {2, 1, 0}, true, {0}, {0, 0, 0}},
      {"equal ones with another between stay", {0.1, 0.2, 0.1}, {0, 1, 2}, true, {0, 1, 2}, {0, 1, 2}},
      {"unused is dropped without merging", {0.1, 0.1, 0.2, 0.3}, {0, 1, 3}, false, {0, 1, 3}, {0, 1, 3}},
      // Once the unused one between them is gone, the two equal ones are neighbours.
      {"neighbours after the drop fold", {0.1, 0.2, 0.1}, {0, 2}, true, {0}, {0, 0}},
  };
  for (const Case& c : cases) {
    auto mesh = std::make_unique<CrMMeshObj>();
    std::vector<CrMShader*> materials(c.shades.size());
    // Each new material goes to the head of the list: made last to first.
    for (int i = static_cast<int>(c.shades.size()) - 1; i >= 0; --i)
      materials[i] = ShadedMaterial(mesh.get(), c.shades[i]);
    ASSERT_EQ(ListOf(mesh->ShaderList()), materials) << c.what;
    std::vector<CrMFace*> faces;
    for (size_t f = 0; f < c.used.size(); ++f) faces.push_back(LoneFace(mesh.get(), 2.0 * f, materials[c.used[f]]));
    mesh->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;

    PurgeShaders(*mesh, c.merge);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    std::vector<CrMShader*> kept;
    for (int k : c.kept) kept.push_back(materials[k]);
    EXPECT_EQ(ListOf(mesh->ShaderList()), kept) << c.what;
    for (size_t f = 0; f < faces.size(); ++f)
      EXPECT_EQ(faces[f]->GetShader(), materials[c.after[f]]) << c.what << " face " << f;
    // The step that removed them can give them back.
    EXPECT_EQ(static_cast<int>(ListOf(mesh->RemovedShaders()).size()) > 0, kept.size() < materials.size()) << c.what;
    mesh->EndEdit(false);
  }
}

TEST_F(LoadPassTest, AMaterialFromElsewhereDoesNotHideAListedOneFromPurging) {
  // The faces, in list order, use two materials of another mesh first, then the listed
  // materials: both listed ones in use stay, however many foreign ones come first.
  auto other = std::make_unique<CrMMeshObj>();
  CrMShader* foreign = ShadedMaterial(other.get(), 0.9);
  CrMShader* foreign2 = ShadedMaterial(other.get(), 0.8);
  auto mesh = std::make_unique<CrMMeshObj>();
  CrMShader* first = ShadedMaterial(mesh.get(), 0.1);
  CrMShader* second = ShadedMaterial(mesh.get(), 0.2);
  CrMShader* unused = ShadedMaterial(mesh.get(), 0.3);
  CrMFace* usesSecond = LoneFace(mesh.get(), 0, second);
  CrMFace* usesFirst = LoneFace(mesh.get(), 2, first);
  CrMFace* usesForeign2 = LoneFace(mesh.get(), 4, unused);
  CrMFace* usesForeign = LoneFace(mesh.get(), 6, unused);
  usesForeign->SetShader(foreign);
  usesForeign2->SetShader(foreign2);
  mesh->EndEdit(false);
  ASSERT_EQ(ListOf(mesh->FaceList()), (std::vector<CrMFace*>{usesForeign, usesForeign2, usesFirst, usesSecond}));

  PurgeShaders(*mesh, false);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrMShader*> left = ListOf(mesh->ShaderList());
  EXPECT_EQ(left.size(), 2u);
  EXPECT_NE(std::find(left.begin(), left.end(), first), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), second), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), unused), left.end());
  EXPECT_EQ(usesForeign->GetShader(), foreign);
  EXPECT_EQ(usesForeign2->GetShader(), foreign2);
  EXPECT_EQ(usesFirst->GetShader(), first);
  EXPECT_EQ(usesSecond->GetShader(), second);
  mesh->EndEdit(false);
  other->EndEdit(false);
}

TEST_F(LoadPassTest, MergingNumbersTheMaterialsBelowTheChangeCounter) {
  auto mesh = std::make_unique<CrMMeshObj>();
  std::vector<CrMShader*> materials;
  for (int i = 0; i < 7; ++i) {
    materials.insert(materials.begin(), ShadedMaterial(mesh.get(), 0.1 * i));
    LoneFace(mesh.get(), 2.0 * i, materials.front());
  }
  mesh->EndEdit(false);
  mesh->SetRevision(3);
  PurgeShaders(*mesh, true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->GetRevision(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(materials[i]->id, i);
  mesh->EndEdit(false);
}

TEST_F(LoadPassTest, FoldingThePickedUpMaterialMakesTheCopyBufferForgetIt) {
  auto mesh = std::make_unique<CrMMeshObj>();
  CrMShader* second = ShadedMaterial(mesh.get(), 0.4);
  CrMShader* first = ShadedMaterial(mesh.get(), 0.4);
  LoneFace(mesh.get(), 0, first);
  LoneFace(mesh.get(), 2, second);
  mesh->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(mesh.get(), second);
  PurgeShaders(*mesh, true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), nullptr);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), nullptr);
  mesh->EndEdit(false);

  // Picking up the one that stays is kept.
  CrMShader* third = ShadedMaterial(mesh.get(), 0.4);
  LoneFace(mesh.get(), 4, third);
  mesh->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(mesh.get(), third);
  PurgeShaders(*mesh, true);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), third);
  gCurrentMaterial.ForgetMaterialSource();
  mesh->EndEdit(false);
}

// ---- element groups ----

TEST_F(LoadPassTest, PurgingGroupsKeepsEveryGroupAboveAUsedOne) {
  MeshBuilder b;
  CrMMeshObj* mesh = b.mesh();
  CrMGroup* unused = mesh->NewGroup();
  CrMGroup* parent = mesh->NewGroup();
  CrMGroup* child = mesh->NewGroup();
  CrMGroup* byLine = mesh->NewGroup();
  CrMGroup* unusedChild = mesh->NewGroup();
  child->SetParent(parent);
  unusedChild->SetParent(unused);
  CrMVertex* v = b.Vertex(0, 0, 0);
  CrMVertex* w = b.Vertex(1, 0, 0);
  CrMLine* line = b.Line(v, w);
  v->group = child;
  line->group = byLine;
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);

  PurgeGroups(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrMGroup*> left = ListOf(mesh->GroupList());
  EXPECT_EQ(left, (std::vector<CrMGroup*>{byLine, child, parent}));
  mesh->EndEdit(false);
}

TEST_F(LoadPassTest, PurgesCanBeTakenBackWithTheirEditStep) {
  auto owner = std::make_unique<CrMMeshObj>();
  CrMMeshObj* mesh = owner.get();
  CrMShader* last = ShadedMaterial(mesh, 0.3);
  CrMShader* twin = ShadedMaterial(mesh, 0.3);
  CrMShader* first = ShadedMaterial(mesh, 0.3);
  CrMShader* unused = ShadedMaterial(mesh, 0.7);
  CrMFace* f1 = LoneFace(mesh, 0, first);
  CrMFace* f2 = LoneFace(mesh, 2, twin);
  CrMFace* f3 = LoneFace(mesh, 4, last);
  CrMGroup* lonely = mesh->NewGroup();
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrMShader*> before = ListOf(mesh->ShaderList());
  ASSERT_EQ(before, (std::vector<CrMShader*>{unused, first, twin, last}));

  PurgeShaders(*mesh, true);
  PurgeGroups(*mesh);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ListOf(mesh->ShaderList()), (std::vector<CrMShader*>{first}));
  EXPECT_TRUE(ListOf(mesh->GroupList()).empty());
  EXPECT_EQ(f3->GetShader(), first);

  // Undo: every material, the group and each face's own material come back.
  mesh->SwapWithSavedLists(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const std::vector<CrMShader*> back = ListOf(mesh->ShaderList());
  ASSERT_EQ(back.size(), before.size());
  const std::vector<CrMGroup*> groups = ListOf(mesh->GroupList());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], lonely);
  std::vector<CrMShader*> used;
  for (CrMFace* f : {f1, f2, f3})
    for (CrMFace* live : ListOf(mesh->FaceList()))
      if (live == f || live->forward == f) used.push_back(live->GetShader());
  ASSERT_EQ(used.size(), 3u);
  EXPECT_NE(used[1], used[0]);
  EXPECT_NE(used[2], used[0]);
  EXPECT_NE(used[2], used[1]);
  mesh->EndEdit(false);
}

TEST_F(LoadPassTest, AMeshIsTidyExactlyWhenThePassesWouldChangeNothing) {
  struct Case {
    const char* what;
    std::vector<double> shades;  // the materials in list order
    std::vector<int> used;       // each face's material
    bool looseGroup;             // a group nothing belongs to
  };
  const Case cases[] = {
      {"every material used, none equal to its neighbour", {0.1, 0.2, 0.1}, {0, 1, 2}, false},
      {"equal neighbours", {0.1, 0.1, 0.2}, {0, 1, 2}, false},
      {"an unused material", {0.1, 0.2}, {0, 0}, false},
      {"neighbours once the unused one is gone", {0.1, 0.2, 0.1}, {0, 2}, false},
      {"no face and a material", {0.3}, {}, false},
      {"a group nothing belongs to", {0.1}, {0}, true},
  };
  for (const Case& c : cases) {
    auto mesh = std::make_unique<CrMMeshObj>();
    std::vector<CrMShader*> materials(c.shades.size());
    for (int i = static_cast<int>(c.shades.size()) - 1; i >= 0; --i)
      materials[i] = ShadedMaterial(mesh.get(), c.shades[i]);
    for (size_t f = 0; f < c.used.size(); ++f) LoneFace(mesh.get(), 2.0 * f, materials[c.used[f]]);
    CrMGroup* used = mesh->NewGroup();
    const std::vector<CrMVertex*> vertices = ListOf(mesh->VertexList());
    if (!vertices.empty()) vertices.front()->group = used;
    if (c.looseGroup) mesh->NewGroup();
    mesh->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    if (c.used.empty()) {
      // Without a vertex the used group has nothing to belong to either: it goes too.
      EXPECT_FALSE(MaterialsAndGroupsAreTidy(*mesh)) << c.what;
      continue;
    }

    const bool tidy = MaterialsAndGroupsAreTidy(*mesh);
    const size_t materialsBefore = ListOf(mesh->ShaderList()).size();
    const size_t groupsBefore = ListOf(mesh->GroupList()).size();
    TidyMaterialsAndGroups(*mesh);
    ASSERT_EQ(gEngine.errorState, 0) << c.what;
    const bool changed =
        ListOf(mesh->ShaderList()).size() != materialsBefore || ListOf(mesh->GroupList()).size() != groupsBefore;
    EXPECT_EQ(tidy, !changed) << c.what;
    EXPECT_TRUE(MaterialsAndGroupsAreTidy(*mesh)) << c.what;
    mesh->EndEdit(false);
  }
}

TEST_F(LoadPassTest, AnUntidyMeshIsWrittenTidiedAndStaysAsItWas) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
  ShadedMaterial(mesh, 0.9);  // used by no face
  CrMShader* twin = ShadedMaterial(mesh, 0.2);
  CrMShader* first = ShadedMaterial(mesh, 0.2);
  LoneFace(mesh, 0, first);
  LoneFace(mesh, 2, twin);
  mesh->NewGroup();
  mesh->EndEdit(false);
  // Whether a vertex is selected is known, as it is for a mesh read back.
  mesh->HasSelectedVertex();
  const std::vector<CrMShader*> materials = ListOf(mesh->ShaderList());
  ASSERT_EQ(materials.size(), 3u);

  std::unique_ptr<CrMDocObj> back = WrittenAndRead(&doc);
  ASSERT_EQ(gEngine.errorState, 0);
  // The document itself keeps what it had.
  EXPECT_EQ(ListOf(mesh->ShaderList()), materials);
  EXPECT_EQ(ListOf(mesh->GroupList()).size(), 1u);
  EXPECT_EQ(mesh->GetEditState(), 0);
  // The record written holds what reading keeps: the mesh read back writes it again.
  ASSERT_EQ(back->GetChildCount(), 2);
  const std::vector<uint8_t> written = MeshRecord(mesh, "mesh");
  EXPECT_EQ(MeshRecord(static_cast<CrMMeshObj*>(back->GetChild(1)), "again"), written);
  EXPECT_EQ(ListOf(mesh->ShaderList()), materials);
}

// A mesh with morph targets is tidied for the file like any other, and its targets keep
// their vertices and their order in the document's morph list.
TEST_F(LoadPassTest, AnUntidyMeshWithMorphTargetsIsWrittenTidied) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
  ShadedMaterial(mesh, 0.9);  // used by no face
  CrMShader* used = ShadedMaterial(mesh, 0.2);
  LoneFace(mesh, 0, used);
  LoneFace(mesh, 2, used);
  mesh->EndEdit(false);
  CrMMorphSet* smile = mesh->NewMorphSet();
  CrMMorphSet* wink = mesh->NewMorphSet();
  ASSERT_TRUE(smile && wink);
  smile->SetName("smile");
  wink->SetName("wink");
  const CrVec3 up = {0, 0.5, 0};
  smile->AddEntry(0, ListOf(mesh->VertexList()).front(), &up);
  wink->AddEntry(0, ListOf(mesh->VertexList()).back(), &up);
  smile->SetVectorCount(1);
  wink->SetVectorCount(1);
  smile->SetIndex(1);
  wink->SetIndex(0);
  mesh->HasSelectedVertex();
  ASSERT_EQ(ListOf(mesh->ShaderList()).size(), 2u);

  std::unique_ptr<CrMDocObj> back = WrittenAndRead(&doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(ListOf(mesh->ShaderList()).size(), 2u);
  ASSERT_EQ(back->GetChildCount(), 2);
  auto* read = static_cast<CrMMeshObj*>(back->GetChild(1));
  EXPECT_EQ(ListOf(read->ShaderList()).size(), 1u);
  ASSERT_NE(read->FindMorphSet("smile"), nullptr);
  EXPECT_EQ(read->GetMorphIndex("smile"), 1);
  EXPECT_EQ(read->GetMorphIndex("wink"), 0);
  EXPECT_EQ(MeshRecord(read, "again"), MeshRecord(mesh, "mesh"));
}

TEST_F(LoadPassTest, ReadingADocumentPurgesAndMergesItsMaterialsAndGroups) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
  CrMShader* unused = ShadedMaterial(mesh, 0.9);
  CrMShader* other = ShadedMaterial(mesh, 0.5);
  CrMShader* twin = ShadedMaterial(mesh, 0.2);
  CrMShader* first = ShadedMaterial(mesh, 0.2);
  (void)unused;
  LoneFace(mesh, 0, first);
  LoneFace(mesh, 2, twin);
  LoneFace(mesh, 4, other);
  CrMGroup* loose = mesh->NewGroup();
  CrMGroup* parent = mesh->NewGroup();
  CrMGroup* child = mesh->NewGroup();
  child->SetParent(parent);
  (void)loose;
  ListOf(mesh->VertexList()).front()->group = child;
  mesh->EndEdit(false);
  ASSERT_EQ(ListOf(mesh->ShaderList()).size(), 4u);

  std::unique_ptr<CrMDocObj> back = WrittenAndRead(&doc);
  ASSERT_EQ(back->GetChildCount(), 2);
  auto* read = static_cast<CrMMeshObj*>(back->GetChild(1));
  const std::vector<CrMShader*> materials = ListOf(read->ShaderList());
  ASSERT_EQ(materials.size(), 2u);
  EXPECT_EQ(materials[0]->diffuseColour[0], 0.2);
  EXPECT_EQ(materials[1]->diffuseColour[0], 0.5);
  int onFirst = 0;
  for (CrMFace* f : ListOf(read->FaceList())) onFirst += f->GetShader() == materials[0] ? 1 : 0;
  EXPECT_EQ(onFirst, 2);
  const std::vector<CrMGroup*> groups = ListOf(read->GroupList());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->GetParent(), groups[1]);
}

}  // namespace

// The passes a mesh goes through once it has been read: materials and element groups
// that nothing uses are dropped and runs of equal materials folded, quads' halves made to
// agree in their texture coordinates, coincident rings split where a line joins two
// members, open hidden diagonals shown, and the mirror-plane marks and the mirrored flag
// brought into step with the vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

template <class T>
std::vector<T*> ListOf(CrMElemList<T>* list) {
  std::vector<T*> out;
  for (CrMElement* e = list->First(); e; e = e->next) out.push_back(static_cast<T*>(e));
  return out;
}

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

double* UvAt(CrMFace* face, const CrMVertex* vertex) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  for (int i = 0; i < 3; ++i)
    if (corners[i] == vertex) return &face->texCoords->uv[2 * i];
  ADD_FAILURE() << "no such corner";
  static double none[2];
  return none;
}

std::vector<CrMVertex*> VerticesAt(CrMMeshObj* mesh, const CrVec3& p) {
  std::vector<CrMVertex*> out;
  for (CrMVertex* v : ListOf(mesh->VertexList()))
    if (v->position.x == p.x && v->position.y == p.y && v->position.z == p.z) out.push_back(v);
  return out;
}

class LoadPassTest : public DocTest {
 protected:
  // The document written at version -5 and read back into a new document.
  std::unique_ptr<CrMDocObj> WrittenAndRead(CrMDocObj* doc) {
    gEngine.docVersion = -5;
    {
      std::unique_ptr<CrQFile> out = files_.Create("doc");
      doc->Write(out.get());
      out->FlushAndClose();
    }
    EXPECT_FALSE(CrFailed());
    auto back = std::make_unique<CrMDocObj>();
    std::unique_ptr<CrQFile> in = files_.Open("doc");
    back->Read(in.get());
    EXPECT_FALSE(CrFailed()) << gEngine.errorKind;
    return back;
  }

  StreamFiles files_;
};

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

    mesh->PurgeShaders(c.merge);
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

  mesh->PurgeShaders(false);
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
  mesh->PurgeShaders(true);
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
  mesh->PurgeShaders(true);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceObject(), nullptr);
  EXPECT_EQ(gCurrentMaterial.GetMaterialSourceShader(), nullptr);
  mesh->EndEdit(false);

  // Picking up the one that stays is kept.
  CrMShader* third = ShadedMaterial(mesh.get(), 0.4);
  LoneFace(mesh.get(), 4, third);
  mesh->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(mesh.get(), third);
  mesh->PurgeShaders(true);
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

  mesh->PurgeGroups();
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

  mesh->PurgeShaders(true);
  mesh->PurgeGroups();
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

// ---- quads' texture coordinates ----

class QuadUvTest : public LoadPassTest {
 protected:
  // The unit square a b c d as two textured triangles joined across a-c.
  void SetUp() override {
    LoadPassTest::SetUp();
    builder_ = std::make_unique<MeshBuilder>();
    MeshBuilder& b = *builder_;
    textured_ = b.Material(true);
    a_ = b.Vertex(0, 0, 0);
    bv_ = b.Vertex(1, 0, 0);
    c_ = b.Vertex(1, 1, 0);
    d_ = b.Vertex(0, 1, 0);
    f_ = b.mesh()->NewFaceFromVertices(a_, bv_, c_, textured_);
    g_ = b.mesh()->NewFaceFromVertices(a_, c_, d_, textured_);
    ASSERT_NE(f_, nullptr);
    ASSERT_NE(g_, nullptr);
    diagonal_ = a_->FindLineTo(c_);
    ASSERT_TRUE(b.mesh()->JoinQuad(diagonal_));
    ASSERT_NE(f_->texCoords, nullptr);
    ASSERT_NE(g_->texCoords, nullptr);
  }
  // The mesh goes back to the element pools before they start afresh.
  void TearDown() override {
    builder_.reset();
    LoadPassTest::TearDown();
  }
  CrMMeshObj* mesh() const { return builder_->mesh(); }

  // F holds the square's own coordinates; G those minus (du, dv) at every corner.
  void Offset(double du, double dv) {
    const CrMVertex* corners[] = {a_, bv_, c_, d_};
    const double square[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
      if (i != 3) {
        UvAt(f_, corners[i])[0] = square[i][0];
        UvAt(f_, corners[i])[1] = square[i][1];
      }
      if (i != 1) {
        UvAt(g_, corners[i])[0] = square[i][0] - du;
        UvAt(g_, corners[i])[1] = square[i][1] - dv;
      }
    }
  }

  std::unique_ptr<MeshBuilder> builder_;
  CrMShader* textured_ = nullptr;
  CrMVertex *a_ = nullptr, *bv_ = nullptr, *c_ = nullptr, *d_ = nullptr;
  CrMFace *f_ = nullptr, *g_ = nullptr;
  CrMLine* diagonal_ = nullptr;
};

TEST_F(QuadUvTest, ThePartnerMovesByWholeOffsetsBeyondTheTolerance) {
  struct Case {
    double du, dv;
    bool movesU, movesV;
  };
  const Case cases[] = {{1, 0, true, false},
                        {1e-9, 0, false, false},
                        {0, -2, false, true},
                        {0.5, 0.25, true, true},
                        {-1e-9, 3e-9, false, false}};
  for (const Case& c : cases) {
    Offset(c.du, c.dv);
    mesh()->AlignQuadPartnerUVs(f_);
    for (const CrMVertex* v : {a_, c_, d_}) {
      const double* uv = UvAt(g_, v);
      const double* square = v == a_ ? UvAt(f_, a_) : v == c_ ? UvAt(f_, c_) : nullptr;
      const double u0 = square ? square[0] : 0.0, v0 = square ? square[1] : 1.0;
      EXPECT_EQ(uv[0], c.movesU ? u0 : u0 - c.du) << c.du << " " << c.dv;
      EXPECT_EQ(uv[1], c.movesV ? v0 : v0 - c.dv) << c.du << " " << c.dv;
    }
    // This face's own coordinates are the reference.
    EXPECT_EQ(UvAt(f_, bv_)[0], 1.0);
  }
}

TEST_F(QuadUvTest, AfterReadingBothHalvesAgreeAndMalformedQuadsArePassedOver) {
  Offset(1, 0);
  mesh()->FixUpAfterRead();
  ASSERT_EQ(gEngine.errorState, 0);
  for (const CrMVertex* v : {a_, c_}) {
    EXPECT_EQ(UvAt(f_, v)[0], UvAt(g_, v)[0]);
    EXPECT_EQ(UvAt(f_, v)[1], UvAt(g_, v)[1]);
  }

  // With textures off nothing is aligned.
  Offset(1, 0);
  gEngine.textureSwitch = 0;
  mesh()->FixUpAfterRead();
  gEngine.textureSwitch = 1;
  EXPECT_EQ(UvAt(g_, a_)[0], -1.0);

  // A quad whose other half has no texture coordinates (its material has no picture): a
  // file can say so; the textured half keeps its coordinates and nothing stops.
  CrMShader* plain = builder_->Material(false);
  g_->SetShader(plain);
  ASSERT_EQ(g_->texCoords, nullptr);
  UvAt(f_, a_)[0] = 0.25;
  mesh()->FixUpAfterRead();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(UvAt(f_, a_)[0], 0.25);
  EXPECT_TRUE(diagonal_->flags & CrMLine::kQuadDiagonal);
}

TEST_F(QuadUvTest, HalvesThatDisagreeAtOneEndOfTheDiagonalOnlyKeepTheirCoordinates) {
  // The halves disagree by the offset at a and by nothing at c: no single shift of either
  // half makes them meet at both ends, so the coordinates read stay as they are, however
  // often the mesh is read again. An offset shared by both ends is still taken away once,
  // by moving one half as a whole.
  struct Case {
    double duA, dvA, duC, dvC;
    bool alignsU, alignsV;
  };
  const Case cases[] = {{0.75, 0, 0, 0, false, false},
                        {0, -0.5, 0, 0, false, false},
                        {1, 0.25, 1, 0, true, false},
                        {0.5, 0.5, 0.5, 0.5, true, true},
                        {0.25, 1, 0.25 + 1e-9, 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duA << " " << c.dvA << " " << c.duC << " " << c.dvC);
    Offset(0, 0);
    UvAt(g_, a_)[0] -= c.duA;
    UvAt(g_, a_)[1] -= c.dvA;
    UvAt(g_, c_)[0] -= c.duC;
    UvAt(g_, c_)[1] -= c.dvC;
    // The coordinates of both halves, corners in order: [half][corner][axis].
    auto now = [&] {
      std::array<std::array<std::array<double, 2>, 3>, 2> uv;
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 3; ++k)
          for (int axis = 0; axis < 2; ++axis) uv[h][k][axis] = (h == 0 ? f_ : g_)->texCoords->uv[2 * k + axis];
      return uv;
    };
    const auto read = now();
    mesh()->FixUpAfterRead();
    ASSERT_EQ(gEngine.errorState, 0);
    const auto first = now();
    for (int pass = 0; pass < 2; ++pass) {
      mesh()->FixUpAfterRead();
      EXPECT_EQ(now(), first) << "reading again moved them, pass " << pass;
    }
    for (int axis = 0; axis < 2; ++axis) {
      const bool aligns = axis == 0 ? c.alignsU : c.alignsV;
      bool halfKept[2] = {true, true};
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 3; ++k) halfKept[h] = halfKept[h] && first[h][k][axis] == read[h][k][axis];
      if (!aligns) {
        EXPECT_TRUE(halfKept[0] && halfKept[1]) << "axis " << axis;
        continue;
      }
      EXPECT_TRUE(halfKept[0] != halfKept[1]) << "one half moves, axis " << axis;
      for (const CrMVertex* v : {a_, c_}) EXPECT_NEAR(UvAt(f_, v)[axis], UvAt(g_, v)[axis], 1e-8) << "axis " << axis;
    }
  }
}

// ---- rings and open diagonals ----

TEST_F(LoadPassTest, ARingMemberJoinedByALineLeavesWithTheMembersNearerToIt) {
  MeshBuilder b;
  CrMVertex* v = b.Vertex(0, 0, 0);
  CrMVertex* c = b.Vertex(1, 0, 0);
  CrMVertex* nearC = b.Vertex(0.9, 0, 0);
  CrMVertex* nearV = b.Vertex(0.1, 0, 0);
  ASSERT_NE(b.Line(v, c), nullptr);
  for (CrMVertex* m : {c, nearC, nearV}) v->JoinRing(m);
  // A ring whose members no line joins is left as it is.
  CrMVertex* p = b.Vertex(5, 0, 0);
  CrMVertex* q = b.Vertex(5, 0, 0);
  CrMVertex* r = b.Vertex(7, 0, 0);
  ASSERT_NE(b.Line(p, r), nullptr);
  p->JoinRing(q);

  b.mesh()->FixUpAfterRead();
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_TRUE(v->RingContains(nearV));
  EXPECT_FALSE(v->RingContains(c));
  EXPECT_TRUE(c->RingContains(nearC));
  EXPECT_FALSE(c->RingContains(nearV));
  EXPECT_TRUE(p->RingContains(q));
}

TEST_F(LoadPassTest, ReadingShowsOpenDiagonalsAndSetsTheMirrorMarksFromTheVertices) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(&doc);
  CrMShader* shader = mesh->NewShader();
  // A square of two triangles: the diagonal between them stays hidden, a hidden side on
  // the open border is shown.
  CrMVertex* a = mesh->NewVertexAt({0, 0, 0});
  CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
  CrMVertex* c = mesh->NewVertexAt({1, 1, 0});
  CrMVertex* d = mesh->NewVertexAt({0, 1, 0});
  ASSERT_NE(mesh->NewFaceFromVertices(a, b, c, shader), nullptr);
  ASSERT_NE(mesh->NewFaceFromVertices(a, c, d, shader), nullptr);
  ASSERT_TRUE(mesh->JoinQuad(a->FindLineTo(c)));
  a->FindLineTo(b)->flags |= CrMLine::kQuadDiagonal;
  // A second triangle on the mirror plane whose corner is a copy of one held there.
  CrMVertex* held = mesh->NewVertexAt({0, 3, 0});
  held->flags |= CrMVertex::kOnMirrorPlane;
  CrMVertex* copy = mesh->NewVertexAt({0, 3, 0});
  ASSERT_NE(mesh->NewFaceFromVertices(held, mesh->NewVertexAt({0, 4, 0}), mesh->NewVertexAt({0, 3, 1}), shader),
            nullptr);
  ASSERT_NE(mesh->NewFaceFromVertices(copy, mesh->NewVertexAt({0, 3, -1}), mesh->NewVertexAt({0, 2, 0}), shader),
            nullptr);
  held->JoinRing(copy);
  mesh->SetMirrored(0);
  mesh->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);

  std::unique_ptr<CrMDocObj> back = WrittenAndRead(&doc);
  auto* read = static_cast<CrMMeshObj*>(back->GetChild(1));
  CrMVertex* a2 = VerticesAt(read, {0, 0, 0}).at(0);
  CrMVertex* b2 = VerticesAt(read, {1, 0, 0}).at(0);
  CrMVertex* c2 = VerticesAt(read, {1, 1, 0}).at(0);
  EXPECT_TRUE(a2->FindLineTo(c2)->flags & CrMLine::kQuadDiagonal);
  EXPECT_FALSE(a2->FindLineTo(b2)->flags & CrMLine::kQuadDiagonal);
  const std::vector<CrMVertex*> pair = VerticesAt(read, {0, 3, 0});
  ASSERT_EQ(pair.size(), 2u);
  for (CrMVertex* v : pair) EXPECT_TRUE(v->flags & CrMVertex::kOnMirrorPlane);
  EXPECT_TRUE(read->IsMirrored());

  // And the other way round: a mesh stored as mirrored with no vertex on the plane reads
  // back as not mirrored.
  for (CrMVertex* v : ListOf(mesh->VertexList())) v->flags &= ~CrMVertex::kOnMirrorPlane;
  mesh->SetMirrored(1);
  back = WrittenAndRead(&doc);
  EXPECT_FALSE(static_cast<CrMMeshObj*>(back->GetChild(1))->IsMirrored());
}

}  // namespace

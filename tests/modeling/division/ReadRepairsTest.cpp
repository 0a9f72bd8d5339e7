// The repairs the mesh reader runs: quads' halves made to agree in their texture
// coordinates, coincident rings split where a line joins two members, open hidden
// diagonals shown; and, read with them, the mirror-plane marks and the mirrored flag
// brought into step with the vertices.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/model/CrMMeshHooks.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMObject.h"
#include "engine/modeling/division/ReadRepairs.h"
#include "tests/modeling/LoadPassTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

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
    AlignQuadPartnerUVs(*mesh(), f_);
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
  FixUpAfterRead(*mesh());
  ASSERT_EQ(gEngine.errorState, 0);
  for (const CrMVertex* v : {a_, c_}) {
    EXPECT_EQ(UvAt(f_, v)[0], UvAt(g_, v)[0]);
    EXPECT_EQ(UvAt(f_, v)[1], UvAt(g_, v)[1]);
  }

  // With textures off nothing is aligned.
  Offset(1, 0);
  gEngine.textureSwitch = 0;
  FixUpAfterRead(*mesh());
  gEngine.textureSwitch = 1;
  EXPECT_EQ(UvAt(g_, a_)[0], -1.0);

  // A quad whose other half has no texture coordinates (its material has no picture): a
  // file can say so; the textured half keeps its coordinates and nothing stops.
  CrMShader* plain = builder_->Material(false);
  g_->SetShader(plain);
  ASSERT_EQ(g_->texCoords, nullptr);
  UvAt(f_, a_)[0] = 0.25;
  FixUpAfterRead(*mesh());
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
    FixUpAfterRead(*mesh());
    ASSERT_EQ(gEngine.errorState, 0);
    const auto first = now();
    for (int pass = 0; pass < 2; ++pass) {
      FixUpAfterRead(*mesh());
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

  FixUpAfterRead(*b.mesh());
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

TEST_F(LoadPassTest, AMeshReadBeforeItsRepairsAreInstalledIsAnInternalError) {
  // The repairs live above the reader, which runs them through a hook: a program that
  // forgot to install it must not read meshes that differ from the viewer's.
  auto mesh = std::make_unique<CrMMeshObj>();
  AddUnitSquareFaces(mesh.get(), mesh->NewShader());
  mesh->EndEdit(false);
  gEngine.docVersion = -5;
  {
    std::unique_ptr<CrQFile> out = files_.Create("mesh");
    mesh->Write(out.get());
    out->FlushAndClose();
  }
  auto read = [&] {
    std::unique_ptr<CrQFile> in = files_.Open("mesh");
    return std::unique_ptr<CrMObject>(CrCreateObjectFromStream(in.get()));
  };
  ASSERT_TRUE(read()) << gEngine.errorKind;
  EXPECT_EXIT(
      {
        CrInstallMeshHooks(CrMMeshHooks{});
        read();
      },
      testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshHooks 1");
}

}  // namespace

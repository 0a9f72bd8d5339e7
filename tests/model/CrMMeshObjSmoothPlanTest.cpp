// A rebuild of the smooth surface after the vertices moved replays the plan the first
// build recorded: every point of the result level and every float of the draw data is bit
// for bit what a build from scratch makes, over meshes that take every rule (creases,
// semi-sharp levels, sharp points, open borders softened past their sharpness, the
// mirror seam, triangles, texture coordinates); and an edit that changes more than the
// positions (a crease, a material, a face, the levels, the texture switch, undo and redo)
// is never replayed: the next build is the one from scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/surface/CrMMetaSurf.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/SmoothTestSupport.h"

namespace {

using namespace smoothtest;

// What a build leaves to draw: the result level's positions and the draw arrays.
struct Snapshot {
  std::vector<CrVec3> points;
  std::vector<float> positions, normals, flat, uv;
  std::vector<float> negatedNormals, negatedFlat;  // what a mirrored pass draws with
};

Snapshot SnapshotOf(const CrMMetaSurf& s) {
  Snapshot out;
  for (int32_t i = 0; i < s.PointCount(); ++i) out.points.push_back(s.Point(i).position);
  const CrMMetaSurf::DrawArrays a = s.GetDrawArrays();
  out.positions.assign(a.positions, a.positions + a.corners * 3);
  out.normals.assign(a.normals, a.normals + a.corners * 3);
  out.flat.assign(a.flat, a.flat + a.corners * 3);
  out.uv.assign(a.uv, a.uv + a.corners * 2);
  for (bool smooth : {true, false}) {
    const float* negated = s.NormalsFor(smooth, true);
    EXPECT_TRUE(negated);
    if (negated) (smooth ? out.negatedNormals : out.negatedFlat).assign(negated, negated + a.corners * 3);
  }
  return out;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

void ExpectSameBits(const Snapshot& got, const Snapshot& want) {
  ASSERT_FALSE(want.points.empty());
  EXPECT_TRUE(SameBytes(got.points, want.points));
  EXPECT_TRUE(SameBytes(got.positions, want.positions));
  EXPECT_TRUE(SameBytes(got.normals, want.normals));
  EXPECT_TRUE(SameBytes(got.flat, want.flat));
  EXPECT_TRUE(SameBytes(got.uv, want.uv));
  EXPECT_TRUE(SameBytes(got.negatedNormals, want.negatedNormals));
  EXPECT_TRUE(SameBytes(got.negatedFlat, want.negatedFlat));
  // The reversed normals are the normals with every sign flipped, whenever they were made.
  ASSERT_EQ(got.negatedNormals.size(), got.normals.size());
  ASSERT_EQ(got.negatedFlat.size(), got.flat.size());
  for (std::size_t i = 0; i < got.normals.size(); ++i) {
    ASSERT_EQ(got.negatedNormals[i], -got.normals[i]) << i;
    ASSERT_EQ(got.negatedFlat[i], -got.flat[i]) << i;
  }
}

// A smooth draw over shared corners hands OpenGL each quad as the triangles 0 1 2 and
// 0 2 3, each corner named by an earlier or the same corner whose floats are its own: the
// picture is the quads' drawn corner by corner.
void ExpectTrianglesStandForTheirQuads(const CrMMetaSurf& s) {
  const CrMMetaSurf::DrawArrays a = s.GetDrawArrays();
  ASSERT_TRUE(a.triangles);
  const float* negated = s.NormalsFor(true, true);
  ASSERT_TRUE(negated);
  const int32_t cut[6] = {0, 1, 2, 0, 2, 3};
  int64_t shared = 0;
  for (int64_t face = 0; face < a.corners / 4; ++face)
    for (int32_t t = 0; t < 6; ++t) {
      const int64_t corner = face * 4 + cut[t];
      const int64_t named = a.triangles[face * 6 + t];
      ASSERT_LE(named, corner);
      shared += named < corner ? 1 : 0;
      EXPECT_EQ(std::memcmp(a.positions + named * 3, a.positions + corner * 3, 3 * sizeof(float)), 0) << corner;
      EXPECT_EQ(std::memcmp(a.normals + named * 3, a.normals + corner * 3, 3 * sizeof(float)), 0) << corner;
      EXPECT_EQ(std::memcmp(negated + named * 3, negated + corner * 3, 3 * sizeof(float)), 0) << corner;
      EXPECT_EQ(std::memcmp(a.uv + named * 2, a.uv + corner * 2, 2 * sizeof(float)), 0) << corner;
    }
  EXPECT_GT(shared, 0) << "smooth points are drawn once";
}

// The box [-1, 1]^3 with its side faces cut at x = 0, as its half x >= 0 open on the
// mirror plane.
PolyMesh HalfBox() {
  PolyMesh whole;
  const double xs[3] = {-1, 0, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) whole.points.push_back({xs[i], j ? 1.0 : -1.0, k ? 1.0 : -1.0});
  auto at = [](int i, int j, int k) { return i * 4 + j * 2 + k; };
  whole.faces = {{at(2, 0, 0), at(2, 1, 0), at(2, 1, 1), at(2, 0, 1)}};
  for (int i = 1; i < 2; ++i) {
    whole.faces.push_back({at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 0, 1), at(i, 0, 1)});
    whole.faces.push_back({at(i, 1, 0), at(i, 1, 1), at(i + 1, 1, 1), at(i + 1, 1, 0)});
    whole.faces.push_back({at(i, 0, 0), at(i, 1, 0), at(i + 1, 1, 0), at(i + 1, 0, 0)});
    whole.faces.push_back({at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1)});
  }
  return whole;
}

class CrMMeshObjSmoothPlanTest : public TexturedModelTest {
 protected:
  void TearDown() override {
    holder_.reset();
    TexturedModelTest::TearDown();
  }
  CrMMeshObj* mesh() { return builder_.mesh(); }
  const CrMMetaSurf& Surface() { return *mesh()->GetSmoothSurface(); }

  // Builds with the plan as the frame path does; answers what was drawn.
  Snapshot Build(int32_t levels, bool animated = false) {
    EXPECT_TRUE(mesh()->BuildSmoothSurface(levels, animated));
    EXPECT_EQ(gEngine.errorState, 0);
    return SnapshotOf(Surface());
  }
  // The same from scratch, the plan forgotten first.
  Snapshot BuildFromScratch(int32_t levels, bool animated = false) {
    mesh()->SmoothSurface()->ForgetPlan();
    Snapshot s = Build(levels, animated);
    EXPECT_FALSE(Surface().Replayed());
    return s;
  }
  // Every vertex moved a little, the ones on the mirror plane within it, as a pose does.
  void MoveVertices(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> step(-0.2, 0.2);
    mesh()->BeginEdit();
    for (CrMVertex* v : *mesh()->VertexList()) {
      v->Backup();
      const bool onPlane = (v->flags & CrMVertex::kOnMirrorPlane) != 0;
      v->SetPosition(
          {onPlane ? 0.0 : v->position.x + step(random), v->position.y + step(random), v->position.z + step(random)});
    }
    mesh()->EndEdit(false);
    ASSERT_EQ(gEngine.errorState, 0);
  }

  std::unique_ptr<MeshBuilder> holder_ = std::make_unique<MeshBuilder>();
  MeshBuilder& builder_ = *holder_;
};

struct ReplayCase {
  const char* name;
  std::function<void(MeshBuilder&)> make;
  std::vector<int32_t> levels;
  bool animated;
};

const ReplayCase kReplayCases[] = {
    {"CreasesSemiSharpLevelsAndASharpPoint",
     [](MeshBuilder& b) {
       std::vector<CrMVertex*> v = BuildPolyMesh(b, Cube());
       v[0]->flags |= CrMVertex::kSharp;
       v[1]->SetLevel(120);
       v[4]->FindLineTo(v[6])->flags |= CrMLine::kSharp;
       v[6]->FindLineTo(v[2])->flags |= CrMLine::kSharp;
       v[1]->FindLineTo(v[3])->SetLevel(90);
       v[3]->FindLineTo(v[7])->SetLevel(200);
     },
     {1, 2, 3},
     false},
    {"TheSameAnimatedWithoutGradedSharpness",
     [](MeshBuilder& b) {
       std::vector<CrMVertex*> v = BuildPolyMesh(b, Cube());
       v[1]->SetLevel(120);
       v[1]->FindLineTo(v[3])->SetLevel(90);
     },
     {2},
     true},
    // Four steps soften the open border completely: the normals' fans then run on
    // through the open side.
    {"AnOpenGridPastItsBorderSharpness", [](MeshBuilder& b) { BuildPolyMesh(b, TiltedGrid(3)); }, {1, 2, 4}, false},
    {"AHalfMeshOnTheMirrorPlane",
     [](MeshBuilder& b) {
       std::vector<CrMVertex*> v = BuildPolyMesh(b, HalfBox());
       for (CrMVertex* vertex : v)
         if (vertex->position.x == 0.0) vertex->flags |= CrMVertex::kOnMirrorPlane;
       b.mesh()->SetMirrored(1);
     },
     {1, 2, 3},
     false},
    {"TrianglesOfATetrahedron", [](MeshBuilder& b) { b.Tetrahedron(); }, {1, 2}, false},
    {"ATexturedQuad",
     [](MeshBuilder& b) {
       CrMShader* textured = b.Material(true);
       CrMVertex* a = b.Vertex(0, 0, 0);
       CrMVertex* c = b.Vertex(1, 1, 0);
       CrMFace* f1 = b.Face(a, b.Vertex(1, 0, 0), c);
       CrMFace* f2 = b.Face(a, c, b.Vertex(0, 1, 0));
       f1->SetShader(textured);
       f2->SetShader(textured);
       const double uv1[6] = {0, 0, 1, 0, 1, 1};
       const double uv2[6] = {0, 0, 1, 1, 0, 1};
       f1->SetTexCoords(uv1);
       f2->SetTexCoords(uv2);
       b.mesh()->JoinQuad(a->FindLineTo(c));
     },
     {1, 2},
     false},
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class SmoothPlanReplayTest : public CrMMeshObjSmoothPlanTest, public testing::WithParamInterface<ReplayCase> {};

TEST_P(SmoothPlanReplayTest, MovedVerticesReplayToTheBitsOfABuildFromScratch) {
  const ReplayCase& c = GetParam();
  c.make(builder_);
  mesh()->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  uint32_t seed = 1;
  for (int32_t levels : c.levels) {
    SCOPED_TRACE(levels);
    const Snapshot first = BuildFromScratch(levels, c.animated);
    // The flat and reversed normals of the first build were made when the snapshot asked
    // for them; a build over the same points fills them with the rest.
    ExpectSameBits(BuildFromScratch(levels, c.animated), first);
    // Two moves in a row: the second replays over a level 0 the first replay refilled.
    for (int move = 0; move < 2; ++move) {
      MoveVertices(seed++);
      const Snapshot replayed = Build(levels, c.animated);
      ASSERT_TRUE(Surface().Replayed());
      EXPECT_FALSE(SameBytes(replayed.points, first.points)) << "the vertices moved";
      ExpectTrianglesStandForTheirQuads(Surface());
      const Snapshot scratch = BuildFromScratch(levels, c.animated);
      ExpectSameBits(replayed, scratch);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachMesh, SmoothPlanReplayTest, testing::ValuesIn(kReplayCases),
                         [](const testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

struct EditCase {
  const char* name;
  // Changes the cube (vertices v, one textured material on every face) in more than its
  // positions; may change the levels the next build asks for.
  std::function<void(MeshBuilder&, std::vector<CrMVertex*>&, int32_t* levels)> edit;
};

const EditCase kEditCases[] = {
    {"ACreaseLine",
     [](MeshBuilder&, std::vector<CrMVertex*>& v, int32_t*) { v[0]->FindLineTo(v[4])->flags |= CrMLine::kSharp; }},
    {"ACreaseLevel", [](MeshBuilder&, std::vector<CrMVertex*>& v, int32_t*) { v[0]->FindLineTo(v[4])->SetLevel(60); }},
    {"APointLevel", [](MeshBuilder&, std::vector<CrMVertex*>& v, int32_t*) { v[5]->SetLevel(60); }},
    {"AnotherMaterial",
     [](MeshBuilder& b, std::vector<CrMVertex*>&, int32_t*) {
       CrMShader* other = b.Material(false);
       b.mesh()->FaceList()->First()->SetShader(other);
     }},
    {"ANewFace", [](MeshBuilder& b, std::vector<CrMVertex*>&,
                    int32_t*) { b.Face(b.Vertex(2, 2, 2), b.Vertex(3, 2, 2), b.Vertex(2, 3, 2)); }},
    {"TheLevels", [](MeshBuilder&, std::vector<CrMVertex*>&, int32_t* levels) { *levels = 1; }},
    {"TheTextureSwitch", [](MeshBuilder&, std::vector<CrMVertex*>&, int32_t*) { gEngine.textureSwitch = 0; }},
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class SmoothPlanEditTest : public CrMMeshObjSmoothPlanTest, public testing::WithParamInterface<EditCase> {};

TEST_P(SmoothPlanEditTest, AnEditBeyondThePositionsBuildsFromScratch) {
  std::vector<CrMVertex*> v = BuildPolyMesh(builder_, Cube());
  CrMShader* textured = builder_.Material(true);
  const double uv[6] = {0, 0, 1, 0, 1, 1};
  for (CrMFace* f : *mesh()->FaceList()) {
    f->SetShader(textured);
    f->SetTexCoords(uv);
  }
  mesh()->EndEdit(false);
  int32_t levels = 2;
  Build(levels);
  MoveVertices(7);
  Build(levels);
  ASSERT_TRUE(Surface().Replayed());

  GetParam().edit(builder_, v, &levels);
  const Snapshot edited = Build(levels);
  EXPECT_FALSE(Surface().Replayed());
  ExpectSameBits(edited, BuildFromScratch(levels));
  // The edited surface is the new plan's: moved again, it replays.
  MoveVertices(8);
  const Snapshot moved = Build(levels);
  EXPECT_TRUE(Surface().Replayed());
  ExpectSameBits(moved, BuildFromScratch(levels));
}

INSTANTIATE_TEST_SUITE_P(EachEdit, SmoothPlanEditTest, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(CrMMeshObjSmoothPlanTest, UndoAndRedoOfARemovalBuildAsFromScratch) {
  MeshBuilder::Strip strip = builder_.BorderStrip(3);
  mesh()->EndEdit(false);
  ASSERT_EQ(gEngine.errorState, 0);
  const Snapshot before = Build(2);
  MoveVertices(3);
  Build(2);
  ASSERT_TRUE(Surface().Replayed());

  // The last square's two triangles removed, every element backed up first.
  mesh()->BeginEdit();
  for (CrMElement* e = mesh()->VertexList()->First(); e; e = e->next) static_cast<CrMVertex*>(e)->Backup();
  for (CrMElement* e = mesh()->LineList()->First(); e; e = e->next) static_cast<CrMLine*>(e)->BackUp();
  for (CrMElement* e = mesh()->FaceList()->First(); e; e = e->next) static_cast<CrMFace*>(e)->BackUp();
  strip.faces[5]->Remove(CrLoneLine::kRemoveWithEnds);
  strip.faces[4]->Remove(CrLoneLine::kRemoveWithEnds);
  ASSERT_EQ(gEngine.errorState, 0);
  const Snapshot cut = Build(2);
  EXPECT_FALSE(Surface().Replayed());
  ExpectSameBits(cut, BuildFromScratch(2));
  EXPECT_NE(cut.points.size(), before.points.size());

  for (bool forward : {false, true, false}) {
    SCOPED_TRACE(forward);
    mesh()->SwapWithSavedLists(forward);
    ASSERT_EQ(gEngine.errorState, 0);
    const Snapshot swapped = Build(2);
    EXPECT_FALSE(Surface().Replayed());
    ExpectSameBits(swapped, BuildFromScratch(2));
  }
}

}  // namespace

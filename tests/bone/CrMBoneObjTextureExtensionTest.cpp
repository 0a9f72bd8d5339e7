// Texture coordinates carried up a body from a ring of vertices above green marker lines:
// the ring found (first or second ring by the mesh's size, seeds left out by group or
// flag, markers on a bone object), the blend of the two nearest ring vertices worked out
// by hand, the regions of the band triangle, the declines that change nothing, undo, and
// running out of memory. Beside them the face-list helpers: red faces turned toward the
// viewer, the face nearest the side of their box, a face's coordinate range and the box
// of a face list, and the face colour codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/TextureExtension.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/CharacterBuilder.h"

namespace {

using TexUv = std::pair<double, double>;

// A material of mesh with a picture, so that its faces keep coordinates while the
// texture switch is on.
CrMShader* TexturedMaterial(CrMMeshObj* mesh) {
  CrMShader* shader = mesh->NewShader();
  shader->imageWidth = shader->imageHeight = 2;
  shader->pixels = static_cast<uint8_t*>(CrAlloc(2 * 2 * 4));
  for (int i = 0; i < 16; ++i) shader->pixels[i] = static_cast<uint8_t>(i * 16);
  return shader;
}

// Every face's six coordinates, by face.
std::map<const CrMFace*, std::vector<double>> AllTexCoords(CrMMeshObj* mesh) {
  std::map<const CrMFace*, std::vector<double>> out;
  for (CrMFace* f : *mesh->FaceList())
    out[f] = f->texCoords ? std::vector<double>(f->texCoords->uv, f->texCoords->uv + 6) : std::vector<double>();
  return out;
}

TexUv UvOf(const CrMVertex* v) {
  double u, w;
  v->GetUV(&u, &w);
  return {u, w};
}

// A body standing in rows of three vertices at z = 0, 1, 2, ...; row r holds (-1, 0, r),
// (0, 1, r), (1, 0, r), and neighbouring rows are joined by two triangles a column. The
// skeleton's red bone runs from the origin along +y, so a point's place in the ring's
// plane is t = x, s = y. Every face corner of vertex j of row r holds (0.5 j, 0.25 r),
// except in rows from scrambled on, whose corners hold (9, 9).
class TextureExtensionTest : public TexturedModelTest {
 protected:
  void SetUp() override {
    TexturedModelTest::SetUp();
    root_ = std::make_unique<CrMGroupObj>();
    c_ = std::make_unique<CharacterBuilder>(root_.get());
    CrMVertex* head = c_->Joint({0, 0, 0}, CrMBoneObj::kRootJoint);
    CrMVertex* tail = c_->Joint({0, 1, 0});
    red_ = c_->Bone(head, tail);
    SetLineColour(red_, 1, 0, 0);
    body_ = c_->Body();
    material_ = TexturedMaterial(body_);
  }
  void TearDown() override {
    c_.reset();
    root_.reset();
    TexturedModelTest::TearDown();
  }

  void BuildRows(int rows, int scrambledFrom) {
    rows_.assign(rows, {});
    for (int r = 0; r < rows; ++r) {
      rows_[r].push_back(body_->NewVertexAt({-1, 0, double(r)}));
      rows_[r].push_back(body_->NewVertexAt({0, 1, double(r)}));
      rows_[r].push_back(body_->NewVertexAt({1, 0, double(r)}));
    }
    for (int r = 0; r + 1 < rows; ++r) {
      for (int j = 0; j < 2; ++j) {
        Face(rows_[r][j], rows_[r][j + 1], rows_[r + 1][j + 1], r, j, r, j + 1, r + 1, j + 1, scrambledFrom);
        Face(rows_[r][j], rows_[r + 1][j + 1], rows_[r + 1][j], r, j, r + 1, j + 1, r + 1, j, scrambledFrom);
      }
    }
  }
  void Face(CrMVertex* a, CrMVertex* b, CrMVertex* c, int ra, int ja, int rb, int jb, int rc, int jc, int scrambled) {
    CrMFace* f = body_->NewFaceFromVertices(a, b, c, material_);
    ASSERT_NE(f, nullptr);
    const int r[3] = {ra, rb, rc}, j[3] = {ja, jb, jc};
    double uv[6];
    for (int k = 0; k < 3; ++k) {
      uv[2 * k] = r[k] >= scrambled ? 9.0 : 0.5 * j[k];
      uv[2 * k + 1] = r[k] >= scrambled ? 9.0 : 0.25 * r[k];
    }
    f->SetTexCoords(uv);
  }
  // The first lines of row r (both by default) become markers: green, colour number 2.
  void MarkRow(int r, int lines = 2) {
    for (int j = 0; j < lines; ++j) {
      CrMLine* line = rows_[r][j]->FindLineTo(rows_[r][j + 1]);
      ASSERT_NE(line, nullptr);
      SetLineColour(line, 0, 1, 0);
      line->SetColourClass(2);
    }
  }
  // Unmarked triangles far below the rows, so that the body has faces in all.
  void AddFillerFaces(int n) {
    for (int i = 0; i < n; ++i) {
      CrMVertex* a = body_->NewVertexAt({double(i), 0, -10});
      CrMVertex* b = body_->NewVertexAt({double(i) + 0.5, 0, -10});
      CrMVertex* c = body_->NewVertexAt({double(i), 0.5, -10});
      ASSERT_NE(body_->NewFaceFromVertices(a, b, c, material_), nullptr);
    }
  }
  int32_t Faces() const {
    int32_t faces = 0;
    body_->CountElements(nullptr, nullptr, &faces, nullptr);
    return faces;
  }
  // Closes the building step, so that the operation's step is one that undoes.
  void Commit() {
    body_->EndEdit(false);
    c_->bones()->EndEdit(false);
  }
  std::vector<CrMVertex*> Band(CrMMeshObj** mesh = nullptr) {
    CrMPtrArray<CrMVertex> band;
    CrMMeshObj* marked = nullptr;
    CrMatrix toBone;
    FindMarkedBand(*c_->bones(), root_.get(), &band, &marked, &toBone);
    if (mesh) *mesh = marked;
    return std::vector<CrMVertex*>(band.begin(), band.end());
  }

  std::unique_ptr<CrMGroupObj> root_;
  std::unique_ptr<CharacterBuilder> c_;
  CrMLine* red_ = nullptr;
  CrMMeshObj* body_ = nullptr;
  CrMShader* material_ = nullptr;
  std::vector<std::vector<CrMVertex*>> rows_;
};

TEST_F(TextureExtensionTest, VerticesAboveTakeTheRingCoordinatesBelowThemAndUndoRestoresEveryFace) {
  BuildRows(3, 2);
  MarkRow(0);
  Commit();
  const auto before = AllTexCoords(body_);
  ExtendTextureAboveMark(*c_->bones(), root_.get());
  ASSERT_FALSE(CrErrorSet());
  // Each top vertex stands right above one ring vertex: that one is its nearest at
  // distance 0 and gives its coordinates whole.
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(UvOf(rows_[2][j]), (TexUv{0.5 * j, 0.25})) << j;
    // Every textured face round the vertex took them, not only the first.
    for (CrMFace* f : *body_->FaceList()) {
      double u, w;
      rows_[2][j]->GetUVInFace(f, &u, &w);
      CrMVertex* corners[3];
      f->GetVertices(corners);
      if (corners[0] == rows_[2][j] || corners[1] == rows_[2][j] || corners[2] == rows_[2][j]) {
        EXPECT_EQ((TexUv{u, w}), (TexUv{0.5 * j, 0.25})) << j;
      }
    }
  }
  // The ring and the marked row keep theirs.
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(UvOf(rows_[r][j]), (TexUv{0.5 * j, 0.25 * r})) << r << " " << j;
  body_->SwapWithSavedLists(false);
  EXPECT_EQ(AllTexCoords(body_), before);
}

TEST_F(TextureExtensionTest, LargeBodiesTakeTheSecondRingAboveTheMarkers) {
  // Rows at z = 0 .. 3; the markers on row 0. 12 faces of rows.
  struct Case {
    int filler;
    int ring;  // the row whose coordinates the top row takes
  };
  const Case cases[] = {{379 - 12, 1}, {380 - 12, 2}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    BuildRows(4, 3);
    MarkRow(0);
    AddFillerFaces(c.filler);
    ASSERT_EQ(Faces(), c.filler + 12);
    Commit();
    const std::vector<CrMVertex*> band = Band();
    ASSERT_EQ(band.size(), 3u) << c.filler;
    for (CrMVertex* v : band) EXPECT_EQ(v->position.z, c.ring) << c.filler;
    ExtendTextureAboveMark(*c_->bones(), root_.get());
    ASSERT_FALSE(CrErrorSet()) << c.filler;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(UvOf(rows_[3][j]), (TexUv{0.5 * j, 0.25 * c.ring})) << c.filler;
    // Below the ring nothing moves; the second row above the markers is the ring itself
    // or lies above the first ring.
    EXPECT_EQ(UvOf(rows_[2][1]), (TexUv{0.5, c.ring == 1 ? 0.25 : 0.5})) << c.filler;
  }
}

TEST_F(TextureExtensionTest, SeedsInAGroupOrKeptOutOfTheEditorStartNoRing) {
  // One marker line, from (-1, 0, 0) to (0, 1, 0); the second of its ends alone reaches
  // (1, 0, 1).
  struct Case {
    const char* name;
    bool group;    // the second end joins an element group
    bool flag8;    // or carries vertex flag 8
    int expected;  // ring vertices
  };
  const Case cases[] = {{"plain", false, false, 3}, {"grouped", true, false, 2}, {"flag 8", false, true, 2}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    BuildRows(3, 3);
    MarkRow(0, 1);
    if (c.group) rows_[0][1]->group = body_->NewGroup();
    if (c.flag8) rows_[0][1]->flags |= 0x8;
    const std::vector<CrMVertex*> band = Band();
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(static_cast<int>(band.size()), c.expected) << c.name;
    // The ring holds only vertices of row 1: a marked neighbour level with its seed is
    // never taken.
    for (CrMVertex* v : band) EXPECT_EQ(v->position.z, 1.0) << c.name;
    // The first end still reaches the middle of row 1 through its faces.
    EXPECT_NE(std::find(band.begin(), band.end(), rows_[1][1]), band.end()) << c.name;
    EXPECT_EQ(std::find(band.begin(), band.end(), rows_[1][2]) != band.end(), c.expected == 3) << c.name;
  }
}

TEST_F(TextureExtensionTest, GreenLinesOfTheSkeletonMarkItLikeAnyMesh) {
  BuildRows(2, 2);
  CrMBoneObj* bones = c_->bones();
  CrMVertex* low = c_->Joint({5, 0, 0});
  CrMVertex* high = c_->Joint({5, 0, 1});
  CrMVertex* top = c_->Joint({5, 0, 2});
  CrMLine* green = c_->Bone(low, high);
  SetLineColour(green, 0, 1, 0);
  green->SetColourClass(2);
  c_->Bone(high, top);
  CrMMeshObj* marked = nullptr;
  const std::vector<CrMVertex*> band = Band(&marked);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(marked, bones);
  // Both ends of the marker are seeds; the ring is the joint above them.
  EXPECT_EQ(band, std::vector<CrMVertex*>{top});
}

TEST_F(TextureExtensionTest, DeclinesAndChangesNothing) {
  struct Case {
    const char* name;
    int markRow;        // -1: nothing marked
    bool noRedBone;     // the red bone is painted blue
    bool secondMarked;  // a second mesh carries a marker too
    bool thinMarker;    // the marker lines have colour number 1
  };
  const Case cases[] = {
      {"nothing marked", -1, false, false, false},        {"marker on the top row", 2, false, false, false},
      {"nothing above the ring", 1, false, false, false}, {"no red bone", 0, true, false, false},
      {"markers on two meshes", 0, false, true, false},   {"thin marker", 0, false, false, true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    BuildRows(3, 3);
    if (c.markRow >= 0) MarkRow(c.markRow);
    if (c.thinMarker)
      for (CrMLine* line : *body_->LineList())
        if (line->GetColourClass() == 2) line->SetColourClass(1);
    if (c.noRedBone) SetLineColour(red_, 0, 0, 1);
    if (c.secondMarked) {
      CrMMeshObj* other = c_->Body();
      CrMVertex* a = other->NewVertexAt({0, 0, 0});
      CrMVertex* b = other->NewVertexAt({1, 0, 0});
      CrMVertex* d = other->NewVertexAt({0, 0, 1});
      ASSERT_NE(other->NewFaceFromVertices(a, b, d, other->ShaderList()->First()), nullptr);
      CrMLine* line = a->FindLineTo(b);
      SetLineColour(line, 0, 1, 0);
      line->SetColourClass(2);
    }
    Commit();
    const auto before = AllTexCoords(body_);
    ExtendTextureAboveMark(*c_->bones(), root_.get());
    EXPECT_EQ(CrErrorState(), kCrStateNotice) << c.name;
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_EQ(AllTexCoords(body_), before) << c.name;
    CrClearError();
  }
}

TEST_F(TextureExtensionTest, RunningOutOfMemoryStopsAndUndoRestores) {
  int failures = 0;
  for (int64_t failAt = 0;; ++failAt) {
    TearDown();
    SetUp();
    BuildRows(3, 2);
    MarkRow(0);
    Commit();
    const auto before = AllTexCoords(body_);
    {
      int64_t calls = 0;
      CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
      ExtendTextureAboveMark(*c_->bones(), root_.get());
    }
    if (!CrFailed()) {
      ASSERT_FALSE(CrErrorSet());
      break;
    }
    ++failures;
    EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory) << failAt;
    CrClearError();
    body_->SwapWithSavedLists(false);
    EXPECT_EQ(AllTexCoords(body_), before) << failAt;
    ASSERT_LT(failAt, 10000);
  }
  EXPECT_GT(failures, 0);
  EXPECT_EQ(UvOf(rows_[2][2]), (TexUv{1.0, 0.25}));
}

// ---- the blend, worked out by hand ----

// Ring k0 (-1, 0), k1 (1, 0), k2 (0, 1) in the (t, s) plane (z = 0) with coordinates
// (0, 0), (1, 0) and (0.5, 1): the triangle has its apex at k2 and its base corners at
// k0 and k1, height h = 1 and far = 10 (2 + 1) = 30. One upper vertex above, joined to the
// ring by three faces.
TEST_F(TextureExtensionTest, UpperVertexBlendsItsTwoNearestRingVertices) {
  const double slantNear = std::sqrt(0.125) + 1.0;  // to the 45-degree line through k1, + h
  const double slantFar = std::sqrt(3.125);         // to the 45-degree line through k2
  struct Case {
    const char* name;
    double t, s;
    TexUv expected;
  };
  const Case cases[] = {
      // Inside, right: k2 at |0 - 0.25| = 0.25, k1 at |1 - 0.25| + h = 1.75 (it stands lower);
      // k0 is on the other side of the axis.
      {"inside right", 0.25, 0.25, {0.5 * 1.75 / 2 + 1.0 * 0.25 / 2, 1.0 * 1.75 / 2}},
      // Inside, left: k2 at 0.25, k0 (outside its edge, carried onto it at t = -1) at 1.75.
      {"inside left", -0.25, 0.25, {0.5 * 1.75 / 2 + 0.0 * 0.25 / 2, 1.0 * 1.75 / 2}},
      // Beyond the right edge: distances to the 45-degree lines through each ring vertex
      // carried onto the edge: k1 (lower, so + h) and k2.
      {"outside right",
       2.0,
       0.5,
       {1.0 * slantFar / (slantNear + slantFar) + 0.5 * slantNear / (slantNear + slantFar),
        1.0 * slantNear / (slantNear + slantFar)}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    CrMVertex* k0 = body_->NewVertexAt({-1, 0, 0});
    CrMVertex* k1 = body_->NewVertexAt({1, 0, 0});
    CrMVertex* k2 = body_->NewVertexAt({0, 1, 0});
    CrMVertex* v = body_->NewVertexAt({c.t, c.s, 2});
    const std::map<CrMVertex*, TexUv> uv = {{k0, {0, 0}}, {k1, {1, 0}}, {k2, {0.5, 1}}, {v, {9, 9}}};
    CrMVertex* const faces[3][3] = {{k0, k1, v}, {k1, k2, v}, {k2, k0, v}};
    for (const auto& corners : faces) {
      CrMFace* f = body_->NewFaceFromVertices(corners[0], corners[1], corners[2], material_);
      ASSERT_NE(f, nullptr);
      double record[6];
      for (int k = 0; k < 3; ++k) {
        record[2 * k] = uv.at(corners[k]).first;
        record[2 * k + 1] = uv.at(corners[k]).second;
      }
      f->SetTexCoords(record);
    }
    Commit();
    CrMPtrArray<CrMVertex> band, upper;
    for (CrMVertex* k : {k0, k1, k2}) ASSERT_TRUE(band.Add(k));
    ASSERT_TRUE(upper.Add(v));
    CrMatrix identity;
    CrMatIdentity(&identity);
    const CrVec3 origin = {0, 0, 0}, axis = {0, 1, 0};
    CrBandExtents extents;
    ComputeBandExtents(*c_->bones(), band, identity, origin, axis, &extents);
    EXPECT_EQ(extents.sMax, 1.0);
    EXPECT_EQ(extents.tMin, -1.0);
    EXPECT_EQ(extents.tMax, 1.0);
    EXPECT_EQ(extents.sMin, 0.0);
    body_->BeginEdit();
    PropagateBandTexCoords(*c_->bones(), band, upper, identity, origin, axis, extents);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    const TexUv got = UvOf(v);
    EXPECT_NEAR(got.first, c.expected.first, 1e-12) << c.name;
    EXPECT_NEAR(got.second, c.expected.second, 1e-12) << c.name;
    EXPECT_EQ(UvOf(k2), (TexUv{0.5, 1})) << c.name;
  }
}

// A ring k0 (-1, 0), k1 (0, 1) with nothing right of the axis: the triangle's right edge
// shrinks to its apex. The upper vertex (0.5, 0.5) lies beyond that edge and sees k1 alone
// (k0 is across the axis), at the 45-degree line through the apex: it takes k1's
// coordinates whole.
TEST_F(TextureExtensionTest, AVertexBesideARingWithoutWidthTakesItsOnlyNeighbour) {
  CrMVertex* k0 = body_->NewVertexAt({-1, 0, 0});
  CrMVertex* k1 = body_->NewVertexAt({0, 1, 0});
  CrMVertex* v = body_->NewVertexAt({0.5, 0.5, 2});
  CrMFace* f = body_->NewFaceFromVertices(k0, k1, v, material_);
  ASSERT_NE(f, nullptr);
  const double record[6] = {0.0, 0.0, 0.5, 1.0, 9.0, 9.0};
  f->SetTexCoords(record);
  Commit();
  CrMPtrArray<CrMVertex> band, upper;
  ASSERT_TRUE(band.Add(k0));
  ASSERT_TRUE(band.Add(k1));
  ASSERT_TRUE(upper.Add(v));
  CrMatrix identity;
  CrMatIdentity(&identity);
  const CrVec3 origin = {0, 0, 0}, axis = {0, 1, 0};
  CrBandExtents extents;
  ComputeBandExtents(*c_->bones(), band, identity, origin, axis, &extents);
  EXPECT_EQ(extents.tMax, 0.0);
  EXPECT_EQ(TextureRegionOf(0.5, 0.5, extents), 3);
  body_->BeginEdit();
  PropagateBandTexCoords(*c_->bones(), band, upper, identity, origin, axis, extents);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(UvOf(v), (TexUv{0.5, 1.0}));
}

TEST_F(TextureExtensionTest, RegionsOfTheBandTriangle) {
  // Apex (0, 2), base corners (-4, 0) and (2, 0).
  const CrBandExtents e = {2.0, -4.0, 2.0, 0.0};
  struct Case {
    double t, s;
    int32_t region;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {-1.0, 0.5, 1},  // inside, left of the axis
      {-1.0, 1.9, 0},  // beyond the left edge (which is at s = 1.5 there)
      {-4.0, 0.0, 0},  // the left corner itself: on the edge counts as outside
      {0.5, 0.5, 2},   // inside, right
      {1.0, 1.5, 3},   // beyond the right edge (s = 1 there)
      {1.0, 1.0, 2},   // on the right edge: inside
      {0.0, 3.0, 3},   // on the axis above the apex: the right branch, beyond its edge
      {0.0, -1.0, 2},  // below the base on the axis
      {nan, 1.0, 2},   // not a number: the right branch, never beyond
  };
  for (const Case& c : cases) EXPECT_EQ(TextureRegionOf(c.t, c.s, e), c.region) << c.t << " " << c.s;
}

// ---- face lists ----

TEST_F(TextureExtensionTest, FaceTexCoordRangeWidensARangeWithoutWidth) {
  struct Case {
    double uv[6];
    double uMin, uMax, vMin, vMax;
  };
  const Case cases[] = {
      {{0.2, 0.1, 0.8, 0.4, 0.5, 0.9}, 0.2, 0.8, 0.1, 0.9},
      {{0.3, 0.1, 0.3, 0.4, 0.3, 0.9}, 0.3, 0.31, 0.1, 0.9},
      {{0.2, 0.7, 0.8, 0.7, 0.5, 0.7}, 0.2, 0.8, 0.7, 0.71},
  };
  CrMVertex* a = body_->NewVertexAt({0, 0, 0});
  CrMVertex* b = body_->NewVertexAt({1, 0, 0});
  CrMVertex* d = body_->NewVertexAt({0, 1, 0});
  CrMFace* f = body_->NewFaceFromVertices(a, b, d, material_);
  ASSERT_NE(f, nullptr);
  for (const Case& c : cases) {
    f->SetTexCoords(c.uv);
    double uMin, uMax, vMin, vMax;
    FaceTexCoordBounds(f, &uMin, &uMax, &vMin, &vMax);
    EXPECT_DOUBLE_EQ(uMin, c.uMin);
    EXPECT_DOUBLE_EQ(uMax, c.uMax);
    EXPECT_DOUBLE_EQ(vMin, c.vMin);
    EXPECT_DOUBLE_EQ(vMax, c.vMax);
  }
}

TEST_F(TextureExtensionTest, BoxOfFacesAndTheFaceNearestItsSide) {
  // Three faces along x, carried up by 10 in y.
  std::vector<CrMFace*> faces;
  for (int i = 0; i < 3; ++i) {
    CrMVertex* a = body_->NewVertexAt({2.0 * i, 0, 0});
    CrMVertex* b = body_->NewVertexAt({2.0 * i + 1, 0, 0});
    CrMVertex* d = body_->NewVertexAt({2.0 * i, 1, i == 1 ? 3.0 : 0.0});
    faces.push_back(body_->NewFaceFromVertices(a, b, d, material_));
    ASSERT_NE(faces.back(), nullptr);
  }
  const CrMatrix up = Translation3(0, 10, 0);
  CrMPtrArray<CrMFace> list;
  CrBox box;
  FacesBoundingBox(list, up, &box);
  EXPECT_TRUE(box.empty);
  CrMFace* nearest = nullptr;
  FaceNearestBoxSide(list, up, &nearest);
  EXPECT_EQ(nearest, nullptr);

  for (CrMFace* f : faces) ASSERT_TRUE(list.Add(f));
  FacesBoundingBox(list, up, &box);
  EXPECT_FALSE(box.empty);
  EXPECT_EQ(box.min.x, 0.0);
  EXPECT_EQ(box.max.x, 5.0);
  EXPECT_EQ(box.min.y, 10.0);
  EXPECT_EQ(box.max.y, 11.0);
  EXPECT_EQ(box.min.z, 0.0);
  EXPECT_EQ(box.max.z, 3.0);
  // The side's middle is (5, 10.5, 1.5); the last face's centroid (4.33, 10.33, 0) is
  // nearer than the middle face's (2.33, 10.33, 1).
  FaceNearestBoxSide(list, up, &nearest);
  EXPECT_EQ(nearest, faces[2]);
}

TEST_F(TextureExtensionTest, FaceColourCodesFollowTheDiffuseColour) {
  struct Case {
    double rgb[3];
    CrFaceColourCode code;
  };
  const Case cases[] = {
      {{0.9, 0.1, 0.1}, kCrFaceRed},         {{0.1, 0.1, 0.9}, kCrFaceBlue},
      {{0.9, 0.1, 0.9}, kCrFaceMagenta},     {{0.1, 0.9, 0.9}, kCrFaceCyan},
      {{0.1, 0.9, 0.1}, kCrFaceGreen},       {{0.9, 0.9, 0.1}, kCrFaceYellow},
      {{0.9, 0.9, 0.9}, kCrFaceOtherColour}, {{0.1, 0.1, 0.1}, kCrFaceOtherColour},
      {{0.5, 0.0, 0.0}, kCrFaceOtherColour},  // the threshold is strict
  };
  CrMVertex* a = body_->NewVertexAt({0, 0, 0});
  CrMVertex* b = body_->NewVertexAt({1, 0, 0});
  CrMVertex* d = body_->NewVertexAt({0, 1, 0});
  CrMShader* shader = body_->NewShader();
  CrMFace* f = body_->NewFaceFromVertices(a, b, d, shader);
  ASSERT_NE(f, nullptr);
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) shader->diffuseColour[k] = c.rgb[k];
    EXPECT_EQ(CrFaceColourCodeOf(f), c.code) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
  }
}

// Two meshes: the first holds a red face turned toward +z and a grey one toward -z, the
// second (moved) a red face toward -z and a red face standing edge-on to z.
TEST_F(TextureExtensionTest, RedFacesTurnedTowardTheViewerOfTheFirstMeshThatHasAny) {
  CrMMeshObj* first = body_;
  CrMShader* red = first->NewShader();
  red->diffuseColour[0] = 1.0;
  red->diffuseColour[1] = red->diffuseColour[2] = 0.0;
  CrMFace* firstUp = first->NewFaceFromVertices(first->NewVertexAt({0, 0, 0}), first->NewVertexAt({1, 0, 0}),
                                                first->NewVertexAt({0, 1, 0}), red);
  CrMFace* firstDown = first->NewFaceFromVertices(first->NewVertexAt({0, 0, 1}), first->NewVertexAt({0, 1, 1}),
                                                  first->NewVertexAt({1, 0, 1}), material_);
  ASSERT_NE(firstUp, nullptr);
  ASSERT_NE(firstDown, nullptr);
  CrMMeshObj* second = c_->Body();
  const CrMatrix lifted = Translation3(0, 0, 5);
  second->SetTransform(&lifted);
  CrMShader* red2 = second->NewShader();
  red2->diffuseColour[0] = 1.0;
  red2->diffuseColour[1] = red2->diffuseColour[2] = 0.0;
  CrMFace* secondDown = second->NewFaceFromVertices(second->NewVertexAt({0, 0, 0}), second->NewVertexAt({0, 1, 0}),
                                                    second->NewVertexAt({1, 0, 0}), red2);
  CrMFace* edgeOn = second->NewFaceFromVertices(second->NewVertexAt({0, 0, 2}), second->NewVertexAt({1, 0, 2}),
                                                second->NewVertexAt({0, 0, 3}), red2);
  ASSERT_NE(secondDown, nullptr);
  ASSERT_NE(edgeOn, nullptr);

  struct Case {
    bool back;
    CrMMeshObj* mesh;
    std::vector<CrMFace*> faces;
  };
  // Not back: faces turned toward -z; the first mesh has only a grey one, so the second
  // answers with its red face and the edge-on one. Back: toward +z, the first mesh's red.
  const Case cases[] = {{false, second, {secondDown, edgeOn}}, {true, first, {firstUp}}};
  for (const Case& c : cases) {
    CrMPtrArray<CrMFace> faces;
    CrMatrix toDocument;
    CrMatIdentity(&toDocument);
    CrMMeshObj* mesh = nullptr;
    FindRedFacesFacingView(*c_->bones(), c.back, root_.get(), &faces, &toDocument, &mesh);
    ASSERT_FALSE(CrErrorSet());
    EXPECT_EQ(mesh, c.mesh) << c.back;
    std::vector<CrMFace*> got(faces.begin(), faces.end());
    std::sort(got.begin(), got.end());
    std::vector<CrMFace*> expected = c.faces;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.back;
    EXPECT_EQ(toDocument.m[14], c.mesh == second ? 5.0 : 0.0) << c.back;
  }

  // No red face anywhere: nothing found, the outputs left alone.
  red->diffuseColour[1] = red2->diffuseColour[1] = 1.0;
  CrMPtrArray<CrMFace> faces;
  CrMatrix untouched = Translation3(7, 7, 7);
  CrMMeshObj* mesh = first;
  FindRedFacesFacingView(*c_->bones(), false, root_.get(), &faces, &untouched, &mesh);
  EXPECT_EQ(faces.Count(), 0);
  EXPECT_EQ(mesh, first);
  EXPECT_EQ(untouched.m[12], 7.0);
}

}  // namespace

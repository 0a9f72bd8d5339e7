// The texture-coordinate editor: picks and their coincident partners, marking by pick, by
// rectangle and from the selection, the moves, turns, scales, flips, sets, splits and
// quad matching of marked coordinates with values worked out by hand, seams that keep
// their two sides apart, the crop of a texture to the selection, and seeded random
// sequences on the start meshes that undo back to the first mesh, marks included; the
// crop is also rendered in the real off-screen context, before and after, pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/texcoords/FaceTextureCoords.h"
#include "engine/view/CrQView.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/OffscreenGl.h"
#include "tests/support/StreamFiles.h"
#include "tests/view/ViewTestSupport.h"

namespace {

using namespace mesh_edit;

class FaceTextureCoordsTest : public TexturedModelTest {};

// The corner of face at vertex, -1 when the face has no such corner.
int CornerAt(const CrMFace* f, const CrMVertex* v) {
  CrMVertex* c[3];
  f->GetVertices(c);
  for (int i = 0; i < 3; ++i)
    if (c[i] == v) return i;
  // The -1 must not be used as an index. UVAt doubles the result into the coordinate array, so its
  // callers pass a vertex the face really has.
  return -1;
}

// Gives face the textured material and the coordinates of its corners by vertex.
void SetUVs(CrMFace* f, CrMShader* material, const std::map<const CrMVertex*, CrUVPoint>& uv) {
  f->SetShader(material);
  CrMVertex* c[3];
  f->GetVertices(c);
  double record[6];
  for (int i = 0; i < 3; ++i) {
    // Lookup is by at(), which throws for a missing vertex, so the map must hold all three corners
    // of the face. Extra entries do no harm, and the square and fan tests rely on that by passing
    // one map that covers more vertices than the face has.
    record[2 * i] = uv.at(c[i]).u;
    record[2 * i + 1] = uv.at(c[i]).v;
  }
  f->SetTexCoords(record);
}

// Needs a face that already has coordinates and a vertex that is one of its corners. The record is
// laid out u0 v0 u1 v1 u2 v2, so corner i is found at 2i and 2i + 1.
CrUVPoint UVAt(const CrMFace* f, const CrMVertex* v) {
  const int i = CornerAt(f, v);
  return {f->texCoords->uv[2 * i], f->texCoords->uv[2 * i + 1]};
}

// The picks as (face, kind, index) for comparing without caring for their order.
using PickSet = std::multiset<std::tuple<const CrMFace*, int, int>>;
// A multiset is used so that a pick recorded twice differs from one recorded once. The kind goes
// in as its number, and expected sets written by hand use 0 for a corner and 1 for a side.
PickSet SetOf(const CrMUVPickArray& picks) {
  PickSet out;
  for (const CrMUVPick& p : picks) out.insert({p.face, static_cast<int>(p.kind), p.index});
  return out;
}

// The unit square as two triangles in a textured material, each corner's coordinates
// half its position: f0 (v0 v1 v2) and f1 (v0 v2 v3) meet along the diagonal v0 v2.
struct TexturedSquare {
  // Ending the edit here closes the set-up as a step of its own, so that a later
  // SwapWithSavedLists in a test takes back the operation under test and not the building of the
  // square.
  explicit TexturedSquare(MeshBuilder& b) : square(b) {
    material = b.Material(true);
    for (CrMFace* f : square.f) SetUVs(f, material, HalfPositions());
    b.mesh()->EndEdit(false);
  }
  // For the unit square this gives v0 (0, 0), v1 (0.5, 0), v2 (0.5, 0.5) and v3 (0, 0.5). These
  // halves are exact in binary, which lets some tests compare them without a tolerance.
  std::map<const CrMVertex*, CrUVPoint> HalfPositions() const {
    std::map<const CrMVertex*, CrUVPoint> uv;
    for (CrMVertex* v : square.v) uv[v] = {v->position.x / 2, v->position.y / 2};
    return uv;
  }
  UnitSquare square;
  CrMShader* material = nullptr;
};

// ---- the pick array and the face marks ----

TEST_F(FaceTextureCoordsTest, PickArrayGrowsCopiesAndKeepsItsRecordsWhenMemoryRunsOut) {
  CrMUVPickArray picks;
  EXPECT_EQ(picks.Capacity(), 5);
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  // Odd numbers are added as sides and even ones as corners, so that record 7 below must be a
  // side. Twelve records starting from room for 5 end at room for 20, which fits doubling (5, 10,
  // 20) and rules out growing by five (15).
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(picks.Add(f, i % 2 ? CrUVPickKind::kSide : CrUVPickKind::kCorner, i));
  EXPECT_EQ(picks.GetCount(), 12);
  EXPECT_EQ(picks.Capacity(), 20);
  EXPECT_EQ(picks.Get(7).index, 7);
  EXPECT_EQ(picks.Get(7).kind, CrUVPickKind::kSide);

  CrMUVPickArray copy;
  // A leftover record in the target shows that copying replaces the contents: appending would
  // leave 13 records, with 99 in front.
  ASSERT_TRUE(copy.Add(nullptr, CrUVPickKind::kCorner, 99));
  ASSERT_TRUE(copy.CopyFrom(picks));
  ASSERT_EQ(copy.GetCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(copy.Get(i).index, i);

  CrMUVPickArray full;
  // Ten records exactly fill the second capacity step, so that the eleventh has to allocate and
  // meets the failure set up below.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(full.Add(f, CrUVPickKind::kCorner, i));
  {
    // The callback answers true for whatever size is asked, so allocations fail until the block
    // ends. The two calls must report this by returning false, and the full array must still hold
    // its ten records afterwards.
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    EXPECT_FALSE(full.Add(f, CrUVPickKind::kCorner, 10));
    EXPECT_FALSE(copy.CopyFrom(picks));
  }
  EXPECT_EQ(full.GetCount(), 10);
  EXPECT_EQ(full.Get(9).index, 9);
  // Reset gives up the grown storage as well as the records: the capacity is back at the starting
  // 5 and does not stay at what the copy needed.
  copy.Reset();
  EXPECT_EQ(copy.GetCount(), 0);
  EXPECT_EQ(copy.Capacity(), 5);
}

// Sides use bits 4, 8 and 16 and corners 32, 64 and 128. An index other than 0 or 1 lands on the
// third bit, so 3 and -1 act like 2. Code that passes a failed lookup of -1 would therefore mark
// the third element without any complaint.
TEST_F(FaceTextureCoordsTest, SideAndCornerMarksEachHaveTheirOwnBitBesideTheHiddenBit) {
  struct Case {
    int32_t index;
    uint8_t side, corner;
  };
  const Case cases[] = {{0, 4, 32}, {1, 8, 64}, {2, 16, 128}, {3, 16, 128}, {-1, 16, 128}};
  MeshBuilder b;
  CrMFace* f = b.Face(b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  for (const Case& c : cases) {
    // The whole byte is assigned, which wipes what the previous case left. The hidden bit then has
    // to survive the setting and clearing of both marks.
    f->flagByte = CrMFace::kHidden;
    f->SetSideMark(c.index);
    EXPECT_EQ(f->flagByte, CrMFace::kHidden | c.side) << c.index;
    EXPECT_TRUE(f->HasSideMark(c.index));
    EXPECT_FALSE(f->HasCornerMark(c.index));
    f->SetCornerMark(c.index);
    EXPECT_EQ(f->flagByte, CrMFace::kHidden | c.side | c.corner) << c.index;
    f->ClearSideMark(c.index);
    EXPECT_EQ(f->flagByte, CrMFace::kHidden | c.corner) << c.index;
    f->ClearCornerMark(c.index);
    EXPECT_EQ(f->flagByte, CrMFace::kHidden) << c.index;
  }
}

TEST_F(FaceTextureCoordsTest, MarksStayOutOfTheSavedFaceRecords) {
  MeshBuilder b;
  TexturedSquare t(b);
  StreamFiles files;
  // Writes the mesh's elements to a named stream and returns the bytes. The file has to be flushed
  // and closed before its contents are read back, or the tail might not be there yet.
  const auto written = [&](const std::string& name) {
    std::unique_ptr<CrQFile> file = files.Create(name);
    b.WriteElements(file.get());
    file->FlushAndClose();
    return files.Contents(name);
  };
  const std::vector<uint8_t> plain = written("plain");
  // Turns on all six mark bits of both faces, so that one leaking bit is enough to make the two
  // streams differ.
  for (CrMFace* f : t.square.f) f->flagByte |= CrMFace::kSideMarks | CrMFace::kCornerMarks;
  EXPECT_EQ(written("marked"), plain);
  // Two empty streams would also compare equal, so this makes sure that something was written.
  EXPECT_GT(plain.size(), 0u);
}

// ---- picking ----

TEST_F(FaceTextureCoordsTest, PickFindsTheNearestCornerElseTheNearestSideWithEverythingOnIt) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMFace* const f0 = t.square.f[0];
  CrMFace* const f1 = t.square.f[1];
  CrMVertex* const* v = t.square.v;
  // The diagonal can have a different side number in each of its two faces, so the number is
  // looked up per face and not assumed to be shared.
  const int diag0 = f0->SideIndex(t.square.diagonal);
  const int diag1 = f1->SideIndex(t.square.diagonal);
  // These helpers build tuples in the form SetOf produces, with 0 standing for a corner and 1 for
  // a side. The cast to a const pointer keeps the tuple type the same as the set's.
  const auto corner = [](CrMFace* f, CrMVertex* at) {
    return std::make_tuple(static_cast<const CrMFace*>(f), 0, CornerAt(f, at));
  };
  const auto side = [](CrMFace* f, int i) { return std::make_tuple(static_cast<const CrMFace*>(f), 1, i); };
  struct Case {
    const char* name;
    CrUVPoint p;
    double radius;
    PickSet expected;
    double distance;
  };
  // The distances follow from the points. (0.03, 0.04) lies 0.05 from the origin by the 3-4-5
  // triangle. (0.625, 0) lies exactly 0.125 from (0.5, 0), with both numbers exact in binary, so
  // the comparison at the radius is not blurred by rounding. (0.26, 0.24) is off the line u = v by
  // 0.02 / sqrt(2), which is sqrt(0.0002).
  const Case cases[] = {
      // v0 at (0, 0) is a corner of both faces.
      {"shared corner", {0.03, 0.04}, 0.1, {corner(f0, v[0]), corner(f1, v[0])}, 0.05},
      {"corner of one face", {0.5, -0.02}, 0.1, {corner(f0, v[1])}, 0.02},
      // A corner at exactly the radius is not picked, nor the sides at that distance.
      {"corner at the radius", {0.625, 0.0}, 0.125, {}, -1},
      // The middle of the diagonal: no corner within the radius, the diagonal and its four
      // corners on both faces.
      {"shared side",
       {0.26, 0.24},
       0.1,
       {corner(f0, v[0]), corner(f1, v[0]), corner(f0, v[2]), corner(f1, v[2]), side(f0, diag0), side(f1, diag1)},
       std::sqrt(0.0002)},
      {"nothing near", {2, 2}, 0.1, {}, -1},
  };
  for (const Case& c : cases) {
    CrMUVPickArray picks;
    // A record with no face is put in first. A miss has to leave it in place, while a hit has to
    // replace it, since the expected sets do not contain it. The distance of -1 plays the same
    // part for the second output.
    ASSERT_TRUE(picks.Add(nullptr, CrUVPickKind::kCorner, 7));
    double distance = -1;
    PickUV(*mesh, c.p, c.radius, t.material, &picks, &distance);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    if (c.expected.empty()) {
      EXPECT_EQ(picks.GetCount(), 1) << c.name << ": the array is left as it was";
      EXPECT_EQ(distance, -1) << c.name;
      continue;
    }
    EXPECT_EQ(SetOf(picks), c.expected) << c.name;
    EXPECT_NEAR(distance, c.distance, 1e-12) << c.name;
  }
}

TEST_F(FaceTextureCoordsTest, PickLeavesOutKeptOutCornersHiddenDiagonalsAndHiddenFaces) {
  struct Case {
    const char* name;
    std::function<void(TexturedSquare&)> setUp;
    CrUVPoint p;
    int picks;      // 0: nothing picked
    bool sidePick;  // the first-found element is a side
  };
  // The counts include coincident partners. A pick at v0 finds 2, one corner on each face. The
  // bottom side finds 4: the side itself, v1 on f0, and v0 on both faces. Keeping v0 out thus
  // stops it from being picked by itself but not from coming along as the end of a side. The
  // diagonal finds 6, two sides and four corners.
  const Case cases[] = {
      {"plain corner", [](TexturedSquare&) {}, {0.01, 0.0}, 2, false},
      // v0 kept out: the bottom side of f0 along it is picked instead (f0 alone).
      {"kept-out corner",
       [](TexturedSquare& t) { t.square.v[0]->flags |= kVertexOutOfUVEditor; },
       {0.01, 0.0},
       4,
       true},
      {"shared side", [](TexturedSquare&) {}, {0.25, 0.25}, 6, true},
      // The diagonal hidden as a quad's: its middle picks nothing.
      {"hidden diagonal",
       [](TexturedSquare& t) { t.square.diagonal->flags |= CrMLine::kQuadDiagonal; },
       {0.25, 0.25},
       0,
       false},
      {"line kept out",
       [](TexturedSquare& t) { t.square.diagonal->flags |= CrMLine::kNoCurve; },
       {0.25, 0.25},
       0,
       false},
      {"hidden faces",
       [](TexturedSquare& t) {
         t.square.f[0]->Hide();
         t.square.f[1]->Hide();
       },
       {0.0, 0.0},
       0,
       false},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    TexturedSquare t(b);
    c.setUp(t);
    CrMUVPickArray picks;
    double distance = -1;
    PickUV(*b.mesh(), c.p, 0.1, t.material, &picks, &distance);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(picks.GetCount(), c.picks) << c.name;
    // With nothing picked there is no kind to check, and the sidePick value of such a case has no
    // meaning.
    if (c.picks == 0) continue;
    int sides = 0;
    for (const CrMUVPick& p : picks) sides += p.kind == CrUVPickKind::kSide;
    // Looking for a side among the picks is enough to tell the two apart, because a corner pick
    // brings coincident corners with it and no sides.
    EXPECT_EQ(sides > 0, c.sidePick) << c.name;
  }
}

// ---- seams ----

// Two triangles along a seam (line and twin between coincident copies of their ends):
// with the same coordinates along it the seam is one edge of the texture, and a side pick
// reaches across; with other coordinates each side stays on its own.
TEST_F(FaceTextureCoordsTest, SeamsJoinInTheTextureOnlyWhereTheirCoordinatesMeet) {
  for (const bool joined : {true, false}) {
    MeshBuilder b;
    SeamTriangles s(b);
    CrMShader* material = b.Material(true);
    // Each seam line borders one triangle, and which of its two face slots is filled depends on
    // the direction the line was made in, so whichever slot is not null is taken.
    CrMFace* upper = s.line->faceAB ? s.line->faceAB : s.line->faceBA;
    CrMFace* lower = s.twin->faceAB ? s.twin->faceAB : s.twin->faceBA;
    // Found by elimination: the corner of each triangle that is neither end of its seam line.
    CrMVertex* top = nullptr;
    CrMVertex* bottom = nullptr;
    CrMVertex* c[3];
    upper->GetVertices(c);
    for (CrMVertex* x : c)
      if (x != s.a && x != s.bv) top = x;
    lower->GetVertices(c);
    for (CrMVertex* x : c)
      if (x != s.a2 && x != s.b2) bottom = x;
    // Apart, the lower triangle's seam edge drops from v = 0.5 to v = 0 while its positions in
    // space stay the same. The pick at v = 0.52 is then 0.02 from the upper edge but 0.52 from the
    // lower one, far outside the radius of 0.1.
    const double shift = joined ? 0.0 : 0.5;
    SetUVs(upper, material, {{s.a, {0, 0.5}}, {s.bv, {1, 0.5}}, {top, {0.5, 1}}});
    SetUVs(lower, material, {{s.a2, {0, 0.5 - shift}}, {s.b2, {1, 0.5 - shift}}, {bottom, {0.5, 0}}});
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);

    CrMUVPickArray picks;
    double distance = -1;
    // The point is halfway along the edge, about 0.5 from either end, so no corner is in reach and
    // the side is what gets picked.
    PickUV(*mesh, {0.5, 0.52}, 0.1, material, &picks, &distance);
    ASSERT_FALSE(CrErrorSet());
    PickSet expected = {
        {upper, 0, CornerAt(upper, s.a)}, {upper, 0, CornerAt(upper, s.bv)}, {upper, 1, upper->SideIndex(s.line)}};
    if (joined) {
      expected.insert({lower, 0, CornerAt(lower, s.a2)});
      expected.insert({lower, 0, CornerAt(lower, s.b2)});
      expected.insert({lower, 1, lower->SideIndex(s.twin)});
    }
    EXPECT_EQ(SetOf(picks), expected) << (joined ? "joined" : "apart");

    // Moving what the pick found moves both sides of a joined seam, one of a split one.
    MarkUVPicks(*mesh, picks, CrUVMarkMode::kSet);
    // Only the picked corners are marked, so the seam goes from 0.5 to 0.75 while the top corner
    // keeps its 1.0. In the second round the lower face has no marks and stays at 0.
    OffsetShaderUVs(*mesh, {0.0, 0.25}, material);
    ASSERT_FALSE(CrErrorSet());
    EXPECT_DOUBLE_EQ(UVAt(upper, s.a).v, 0.75);
    EXPECT_DOUBLE_EQ(UVAt(lower, s.a2).v, joined ? 0.75 : 0.0);
    EXPECT_DOUBLE_EQ(UVAt(upper, top).v, 1.0);

    // Selecting from the marks selects the twin with the line; marks from that
    // selection come back on both faces' corners.
    SelectFromUVMarks(*mesh, material);
    // These checks are the same in both rounds. When the coordinates are apart, the lower face has
    // no marks at all, yet the twin and its end are selected. The selection therefore follows the
    // coincident geometry and not the texture.
    EXPECT_TRUE(s.line->flags & CrMLine::kSelected);
    EXPECT_TRUE(s.twin->flags & CrMLine::kSelected);
    EXPECT_TRUE(s.a2->flags & CrMVertex::kSelected);
    EXPECT_FALSE(top->flags & CrMVertex::kSelected);
    // Because the twin is now selected, the lower face gets marks here even in the round where the
    // pick had not reached it.
    MarkUVsFromSelection(*mesh, material);
    EXPECT_TRUE(lower->HasSideMark(lower->SideIndex(s.twin)));
    EXPECT_TRUE(lower->HasCornerMark(CornerAt(lower, s.b2)));
    EXPECT_FALSE(lower->HasCornerMark(CornerAt(lower, bottom)));
    closed_meshes::VerifyMesh(mesh);
  }
}

// ---- marking ----

TEST_F(FaceTextureCoordsTest, RectangleMarksStrictlyInsideAndCountsWithoutChanging) {
  struct Case {
    const char* name;
    CrUVPoint low, high;
    CrUVRectCounts unmarked;  // counts before anything is marked
  };
  // Corners (0,0) x2, (0.5,0), (0.5,0.5) x2, (0,0.5); sides: f0 bottom, right, diagonal,
  // f1 diagonal, top, left.
  const Case cases[] = {
      {"everything", {-1, -1}, {1, 1}, {0, 0, 6, 6}},
      {"lower left corner only", {-0.1, -0.1}, {0.1, 0.1}, {0, 0, 0, 2}},
      {"bottom side", {-0.1, -0.1}, {0.6, 0.1}, {0, 0, 1, 3}},
      // The box's border passes through (0, 0) and (0.5, 0): neither is inside.
      {"border through corners", {0, -0.1}, {0.5, 0.1}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    TexturedSquare t(b);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    // Starting from nines shows that the counts are written afresh and not added to what the
    // caller passes in.
    CrUVRectCounts counts = {9, 9, 9, 9};
    // Passing a counts record turns the call into a question: it reports what is inside and leaves
    // the marks alone, although the mode says to set them.
    MarkUVsInRect(*mesh, c.low, c.high, t.material, CrUVMarkMode::kSet, &counts);
    EXPECT_EQ(counts.markedSides, 0) << c.name;
    EXPECT_EQ(counts.markedCorners, 0) << c.name;
    EXPECT_EQ(counts.unmarkedSides, c.unmarked.unmarkedSides) << c.name;
    EXPECT_EQ(counts.unmarkedCorners, c.unmarked.unmarkedCorners) << c.name;
    EXPECT_EQ(t.square.f[0]->flagByte | t.square.f[1]->flagByte, 0) << c.name;
    EXPECT_EQ(mesh->GetEditState(), 0) << c.name << ": counting opens no edit step";

    // With a null counts pointer the same call does set the marks. The counting call after it must
    // then find the same numbers moved from the unmarked to the marked fields.
    MarkUVsInRect(*mesh, c.low, c.high, t.material, CrUVMarkMode::kSet, nullptr);
    MarkUVsInRect(*mesh, c.low, c.high, t.material, CrUVMarkMode::kSet, &counts);
    EXPECT_EQ(counts.markedSides, c.unmarked.unmarkedSides) << c.name;
    EXPECT_EQ(counts.markedCorners, c.unmarked.unmarkedCorners) << c.name;
    EXPECT_EQ(counts.unmarkedSides + counts.unmarkedCorners, 0) << c.name;
    MarkUVsInRect(*mesh, c.low, c.high, t.material, CrUVMarkMode::kClear, nullptr);
    EXPECT_EQ(t.square.f[0]->flagByte | t.square.f[1]->flagByte, 0) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(FaceTextureCoordsTest, MarksFromTheSelectionSkipKeptOutElementsAndClearingUndoes) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* const* v = t.square.v;
  CrMFace* const f0 = t.square.f[0];
  CrMFace* const f1 = t.square.f[1];
  // Select v0 and v1 with the line between them; v1 is kept out of the editor.
  v[0]->flags |= CrMVertex::kSelected;
  v[1]->flags |= CrMVertex::kSelected | kVertexOutOfUVEditor;
  CrMLine* bottom = v[0]->FindLineTo(v[1]);
  bottom->flags |= CrMLine::kSelected;
  // The diagonal is selected too but carries a flag that keeps it out, so its side must stay
  // unmarked on f0 and f1.
  t.square.diagonal->flags |= CrMLine::kSelected | CrMLine::kNoCurve;
  f1->SetSideMark(0);  // a stale mark goes
  MarkUVsFromSelection(*mesh, t.material);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_TRUE(f0->HasCornerMark(CornerAt(f0, v[0])));
  EXPECT_TRUE(f1->HasCornerMark(CornerAt(f1, v[0])));
  EXPECT_FALSE(f0->HasCornerMark(CornerAt(f0, v[1])));
  // The side is marked although one of its ends, v1, is kept out. Lines and vertices are judged
  // separately.
  EXPECT_TRUE(f0->HasSideMark(f0->SideIndex(bottom)));
  EXPECT_FALSE(f0->HasSideMark(f0->SideIndex(t.square.diagonal)));
  // Comparing the whole byte covers several things at once: v0's corner is marked, the stale side
  // mark is gone, and neither the diagonal nor v2 was marked.
  EXPECT_EQ(f1->flagByte, CrMFace::CornerMarkBit(CornerAt(f1, v[0])));
  // Closes the marking step, so that the undo below takes back the clearing and returns to these
  // marks, not to the state before them.
  mesh->EndEdit(false);

  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  // The marks are kept beside the shape and compared on their own, since ShapeOf is not what
  // carries the mark byte here; ShapeWithMarks further down adds it for the same reason.
  const uint8_t marks0 = f0->flagByte, marks1 = f1->flagByte;
  ClearUVMarks(*mesh);
  EXPECT_EQ(f0->flagByte | f1->flagByte, 0);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  EXPECT_EQ(f0->flagByte, marks0);
  EXPECT_EQ(f1->flagByte, marks1);
}

TEST_F(FaceTextureCoordsTest, ExtendingASideMarkReachesItsCoincidentCornersAndSides) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMFace* const f0 = t.square.f[0];
  CrMFace* const f1 = t.square.f[1];
  // One bare side mark on one face is the whole input. Extending it has to add both ends on this
  // face as well as the diagonal and both ends on the other face.
  f0->SetSideMark(f0->SideIndex(t.square.diagonal));
  ExtendSideMarks(*mesh);
  ASSERT_FALSE(CrErrorSet());
  const uint8_t diagonal0 = CrMFace::SideMarkBit(f0->SideIndex(t.square.diagonal));
  const uint8_t diagonal1 = CrMFace::SideMarkBit(f1->SideIndex(t.square.diagonal));
  EXPECT_EQ(f0->flagByte, diagonal0 | CrMFace::CornerMarkBit(CornerAt(f0, t.square.v[0])) |
                              CrMFace::CornerMarkBit(CornerAt(f0, t.square.v[2])));
  EXPECT_EQ(f1->flagByte, diagonal1 | CrMFace::CornerMarkBit(CornerAt(f1, t.square.v[0])) |
                              CrMFace::CornerMarkBit(CornerAt(f1, t.square.v[2])));
  // The side mark was put straight on the face before the edit step opened. Undoing therefore
  // returns f0 to that one mark and not to an empty byte, while f1 returns to no marks.
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(f0->flagByte, diagonal0);
  EXPECT_EQ(f1->flagByte, 0);
}

// ---- marked coordinates ----

TEST_F(FaceTextureCoordsTest, MarkedCornersMoveTurnScaleSetAndFlipAsWorkedOutByHand) {
  // f0's corners (0,0) (0.5,0) (0.5,0.5) with (0,0) and (0.5,0) marked; f1 unmarked.
  struct Case {
    const char* name;
    std::function<void(CrMMeshObj&, const CrMShader*)> run;
    CrUVPoint atV0, atV1;
  };
  const Case cases[] = {
      {"offset",
       [](CrMMeshObj& m, const CrMShader* s) {
         OffsetShaderUVs(m, {0.25, -0.5}, s);
       },
       {0.25, -0.5},
       {0.75, -0.5}},
      // A quarter turn about (0.5, 0): (0,0) -> (0.5,-0.5), (0.5,0) stays.
      {"rotate",
       [](CrMMeshObj& m, const CrMShader* s) {
         // The offset from the pivot is (-0.5, 0), which a positive quarter turn takes to (0,
         // -0.5). The second corner is the pivot itself. Positive angles therefore run from u
         // towards v.
         RotateShaderUVs(m, {0.5, 0}, std::numbers::pi / 2, s);
       },
       {0.5, -0.5},
       {0.5, 0}},
      {"scale",
       [](CrMMeshObj& m, const CrMShader* s) {
         // Each corner's offset from (0.25, 0.25) is scaled per axis. For (0, 0) this gives 0.25 -
         // 0.25 * 2 = -0.25 and 0.25 + 0.25 = 0.5. For (0.5, 0) it gives 0.25 + 0.25 * 2 = 0.75
         // and again 0.5.
         ScaleShaderUVs(m, {0.25, 0.25}, 2, -1, s);
       },
       {-0.25, 0.5},
       {0.75, 0.5}},
      {"set",
       [](CrMMeshObj& m, const CrMShader* s) {
         // Both marked corners land on the same point, because the value is written outright and
         // does not depend on where a corner was.
         SetShaderUVs(m, s, {0.3, 0.7});
       },
       {0.3, 0.7},
       {0.3, 0.7}},
      {"flip u",
       [](CrMMeshObj& m, const CrMShader* s) {
         // A flip mirrors about the given point: u becomes 2 * 0.1 - u, so 0 goes to 0.2 and 0.5
         // to -0.3. The 9 belongs to the axis that is not flipped and must have no effect.
         FlipMarkedUVs(m, CrUVAxis::kU, s, {0.1, 9});
       },
       {0.2, 0},
       {-0.3, 0}},
      {"flip v",
       [](CrMMeshObj& m, const CrMShader* s) {
         // The mirror line is v = 0.25, so v = 0 goes to 0.5 on both corners, and the 9 given for
         // u must be ignored.
         FlipMarkedUVs(m, CrUVAxis::kV, s, {9, 0.25});
       },
       {0, 0.5},
       {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    TexturedSquare t(b);
    CrMMeshObj* mesh = b.mesh();
    CrMFace* const f0 = t.square.f[0];
    CrMFace* const f1 = t.square.f[1];
    CrMVertex* const* v = t.square.v;
    // The marks are set straight on the face, outside any edit step. Only f0's corners are marked,
    // so that f1's corner at the same vertex can show whether a move spreads to coincident
    // partners. It must not: spreading is the work of picking and extending.
    f0->SetCornerMark(CornerAt(f0, v[0]));
    f0->SetCornerMark(CornerAt(f0, v[1]));
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    c.run(*mesh, t.material);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_NEAR(UVAt(f0, v[0]).u, c.atV0.u, 1e-12) << c.name;
    EXPECT_NEAR(UVAt(f0, v[0]).v, c.atV0.v, 1e-12) << c.name;
    EXPECT_NEAR(UVAt(f0, v[1]).u, c.atV1.u, 1e-12) << c.name;
    EXPECT_NEAR(UVAt(f0, v[1]).v, c.atV1.v, 1e-12) << c.name;
    EXPECT_EQ(UVAt(f0, v[2]).u, 0.5) << c.name << ": an unmarked corner stays";
    EXPECT_EQ(UVAt(f1, v[0]).u, 0.0) << c.name << ": the other face's corner at v0 is unmarked";
    EXPECT_EQ(UVAt(f1, v[0]).v, 0.0) << c.name;
    closed_meshes::VerifyMesh(mesh);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(FaceTextureCoordsTest, OffsetOfAPickListMovesItsCornersOnlyAndSumsCountMarkedCorners) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMFace* const f0 = t.square.f[0];
  CrMFace* const f1 = t.square.f[1];
  CrMVertex* const* v = t.square.v;
  CrMUVPickArray picks;
  ASSERT_TRUE(picks.Add(f0, CrUVPickKind::kCorner, CornerAt(f0, v[2])));
  // A side pick goes into the list next to the corner pick to show that the offset acts on the
  // corner records alone.
  ASSERT_TRUE(picks.Add(f1, CrUVPickKind::kSide, 0));
  OffsetListUVs(*mesh, {0.125, 0.25}, picks);
  EXPECT_DOUBLE_EQ(UVAt(f0, v[2]).u, 0.625);
  EXPECT_DOUBLE_EQ(UVAt(f0, v[2]).v, 0.75);
  // This corner had the same coordinates as the one just moved and still stays put, so the list is
  // taken as given and not widened to coincident partners.
  EXPECT_DOUBLE_EQ(UVAt(f1, v[2]).u, 0.5) << "side picks move nothing";

  // The call adds to what the caller holds, which lets sums be gathered over several calls. The
  // caller must therefore set the start values, and they are not zero here so that an overwrite
  // would show.
  CrUVPoint sum = {1, 2};
  int32_t count = 3;
  SumMarkedUVs(*mesh, t.material, &sum, &count);
  EXPECT_EQ(count, 3) << "no marked corner leaves the sum as it was";
  EXPECT_EQ(sum.u, 1);
  f0->SetCornerMark(CornerAt(f0, v[2]));
  f1->SetCornerMark(CornerAt(f1, v[3]));
  // The side mark must add nothing to the sum: two marked corners take the count from 3 to 5, one
  // at (0.625, 0.75) and one at (0, 0.5).
  f1->SetSideMark(0);
  SumMarkedUVs(*mesh, t.material, &sum, &count);
  EXPECT_EQ(count, 5);
  EXPECT_DOUBLE_EQ(sum.u, 1 + 0.625 + 0);
  EXPECT_DOUBLE_EQ(sum.v, 2 + 0.75 + 0.5);
}

TEST_F(FaceTextureCoordsTest, SplittingMovesCoincidentCornersApartByStepsAndQuadsMatchAgain) {
  // Three faces round a centre, all with the centre at (0.5, 0.5).
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(3);
  CrMShader* material = b.Material(true);
  for (CrMFace* f : fan.faces) {
    std::map<const CrMVertex*, CrUVPoint> uv = {{fan.centre, {0.5, 0.5}}};
    // Maps positions from -1 to 1 onto coordinates from 0 to 1. All faces use the same formula, so
    // that neighbours agree at their shared rim vertices as well as at the centre.
    for (CrMVertex* r : fan.rim) uv[r] = {0.5 + r->position.x / 2, 0.5 + r->position.y / 2};
    SetUVs(f, material, uv);
  }
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  fan.faces[1]->SetCornerMark(CornerAt(fan.faces[1], fan.centre));
  CrMUVPickArray order;
  // The partners must be collected before the split, because afterwards the three corners no
  // longer coincide. The loop below relies on the split going through them in this same order.
  CollectCoincidentUVPicks(*mesh, {fan.faces[1], CrUVPickKind::kCorner, CornerAt(fan.faces[1], fan.centre)}, &order);
  ASSERT_EQ(order.GetCount(), 3);
  // One marked corner is enough: its unmarked partners on the other two faces are spread out with
  // it.
  SplitCoincidentUVs(*mesh, material);
  ASSERT_FALSE(CrErrorSet());
  for (int k = 0; k < 3; ++k) {
    const CrUVPoint p = UVAt(order[k].face, fan.centre);
    // The first corner in the order keeps its place and each following one moves a further 1e-7
    // along both axes, so the three end at 0.5, 0.5000001 and 0.5000002.
    EXPECT_DOUBLE_EQ(p.u, 0.5 + k * 1e-7) << k;
    EXPECT_DOUBLE_EQ(p.v, 0.5 + k * 1e-7) << k;
  }
  EXPECT_DOUBLE_EQ(UVAt(fan.faces[0], fan.rim[0]).u, 1.0) << "rim corners stay";
  closed_meshes::VerifyMesh(mesh);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(FaceTextureCoordsTest, QuadPartnersTakeEachOthersCoordinatesAndUndoTakesThatBack) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  // Joining makes the two triangles halves of one quad, which is what the matching looks for. Its
  // step is closed at once so that the undo below leaves the quad joined.
  ASSERT_TRUE(mesh->JoinQuad(t.square.diagonal));
  mesh->EndEdit(false);
  CrMFace* const f0 = t.square.f[0];
  CrMFace* const f1 = t.square.f[1];
  CrMVertex* const* v = t.square.v;
  // Mark the shared corner v2 on f1 and split it from f0's: the quad's halves disagree
  // there until they are matched; the later face in the list keeps its partner's value.
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  f1->SetCornerMark(CornerAt(f1, v[2]));
  SplitCoincidentUVs(*mesh, t.material);
  ASSERT_NE(UVAt(f0, v[2]).u, UVAt(f1, v[2]).u);
  // Runs in the same open step as the split, so the single swap further down takes both back
  // together.
  MatchQuadPartnerUVs(*mesh);
  ASSERT_FALSE(CrErrorSet());
  // v0 and v2 are the ends of the diagonal and the only corners the halves share. v1 and v3 belong
  // to one half each and must keep their values.
  for (CrMVertex* shared : {v[0], v[2]}) {
    EXPECT_EQ(UVAt(f0, shared).u, UVAt(f1, shared).u);
    EXPECT_EQ(UVAt(f0, shared).v, UVAt(f1, shared).v);
  }
  EXPECT_EQ(UVAt(f0, v[1]).u, 0.5);
  EXPECT_EQ(UVAt(f1, v[3]).v, 0.5);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);

  // Matched halves are left alone: no edit step opens.
  mesh->EndEdit(false);
  MatchQuadPartnerUVs(*mesh);
  EXPECT_EQ(mesh->GetEditState(), 0);

  // Halves that disagree from the start (as a file may hold them): matching them is an
  // edit that undo takes back.
  f0->texCoords->uv[2 * CornerAt(f0, v[2])] = 0.875;
  // Written straight into the coordinate record, past the edit functions, so no step is open when
  // the snapshot is taken. The undo must come back to these two different values.
  f1->texCoords->uv[2 * CornerAt(f1, v[2])] = 0.625;
  const closed_meshes::Shape apart = closed_meshes::ShapeOf(mesh);
  MatchQuadPartnerUVs(*mesh);
  // The check asks for agreement and does not say which half's value wins.
  EXPECT_EQ(UVAt(f0, v[2]).u, UVAt(f1, v[2]).u);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), apart);
}

// ---- the mesh and its materials ----

TEST_F(FaceTextureCoordsTest, OutOfRangeIsStrictlyBeyondTheLimitsOnVisibleFaces) {
  struct Case {
    double value;
    bool hidden;
    bool out;
  };
  // The accepted range runs from -0.1 to 1.1 with both ends included, and a step of 1e-7 past
  // either end counts as out. The 5.0 is far outside but sits on a hidden face, which is not
  // looked at.
  const Case cases[] = {{1.1, false, false},       {-0.1, false, false}, {1.1000001, false, true},
                        {-0.1000001, false, true}, {5.0, true, false},   {0.5, false, false}};
  for (const Case& c : cases) {
    MeshBuilder b;
    TexturedSquare t(b);
    // Entry 3 is the v of the face's second corner. A single bad value on one face is enough for
    // the answer.
    t.square.f[1]->texCoords->uv[3] = c.value;
    if (c.hidden) t.square.f[1]->Hide();
    EXPECT_EQ(HasUVOutOfRange(*b.mesh(), t.material), c.out) << c.value;
    EXPECT_FALSE(HasUVOutOfRange(*b.mesh(), b.material())) << "the plain material has no coordinates";
  }
}

TEST_F(FaceTextureCoordsTest, TransformedBoundsCoverAllOrTheSelectedVerticesThroughTheMatrix) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  t.square.v[2]->flags |= CrMVertex::kSelected;
  // With the first entry set to 2 the matrix maps x to 2x + 10, y to y + 20 and z to z + 30. The
  // square's x range of 0 to 1 becomes 10 to 12, and its y range ends at 21. The selected vertex
  // v2 at (1, 1, 0) goes to (12, 21, 30), so its box is a single point.
  CrMatrix m = Translation(10, 20, 30);
  m.m[0] = 2;  // x doubled before the move
  CrBox box;
  TransformedBounds(*mesh, &m, false, &box);
  EXPECT_EQ(box.empty, 0);
  EXPECT_EQ(box.min.x, 10);
  EXPECT_EQ(box.max.x, 12);
  EXPECT_EQ(box.max.y, 21);
  EXPECT_EQ(box.min.z, 30);
  TransformedBounds(*mesh, &m, true, &box);
  EXPECT_EQ(box.min.x, 12);
  EXPECT_EQ(box.max.x, 12);
  EXPECT_EQ(box.min.y, 21);
  t.square.v[2]->flags &= ~CrMVertex::kSelected;
  // The same box is passed in again while it still holds the last result. With no vertex selected
  // it has to come back marked empty and not keep the old bounds.
  TransformedBounds(*mesh, &m, true, &box);
  EXPECT_EQ(box.empty, 1);
  EXPECT_EQ(t.square.v[2]->position.x, 1) << "the vertices stay";
}

TEST_F(FaceTextureCoordsTest, ALikeMaterialHasTheSamePictureWhateverItsColours) {
  MeshBuilder b;
  CrMShader* textured = b.Material(true);
  CrMShader* other = b.Material(true);
  // One changed byte makes this a different picture. Being newer, it comes before the wanted
  // material in the list, so a search that took the first textured material would return the wrong
  // one.
  other->pixels[0] ^= 1;
  MeshBuilder elsewhere;
  CrMShader* probe = elsewhere.Material(true);
  probe->diffuseColour[0] = 0.1;
  // The list runs newest first: the builder's plain material is last.
  EXPECT_EQ(FindShaderLike(*b.mesh(), probe), textured);
  // Now the probe's picture matches neither textured material, and the answer is null, not a
  // nearest match.
  probe->pixels[5] ^= 1;
  EXPECT_EQ(FindShaderLike(*b.mesh(), probe), nullptr);
  // Two materials without a picture count as alike, so the lookup also works for plain ones.
  EXPECT_EQ(FindShaderLike(*b.mesh(), elsewhere.material()), b.material());
}

// ---- cropping ----

// A picture of w x h whose every pixel tells its column and row (bottom-up, as materials
// keep them): R = column, G = row, B = 7, A = 255.
void FillIndexPicture(CrMShader* s, int w, int h) {
  // The shader owns its pixel buffer: the old one is released and the new one comes from the same
  // allocator.
  CrFree(s->pixels);
  s->pixels = static_cast<uint8_t*>(CrAlloc(static_cast<std::size_t>(w) * h * 4));
  s->imageWidth = w;
  s->imageHeight = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = s->pixels + (static_cast<std::size_t>(y) * w + x) * 4;
      // One byte holds 0 to 255, so 256 is the largest width or height for which every column and
      // row is still told apart.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  // Has to follow the pixel writes, to tell the material that its picture is no longer the one it
  // had.
  s->NoteTextureChanged();
}

TEST_F(FaceTextureCoordsTest, CropCutsThePictureToTheSelectedFacesAndMapsTheirCoordinates) {
  struct Case {
    const char* name;
    double u0, u1, v0, v1;  // the selected faces' span
    int left, right, top, bottom;
    double mappedU0, mappedU1;
  };
  // Pixel bounds are the span times 256, so 0.25 to 0.75 gives 64 to 192. A span that lies within
  // one repeat of the picture is first shifted by a whole number: 1.25 to 1.75 and -0.75 to -0.25
  // both cut the same columns. A span longer than 1, or one that crosses a whole number such as
  // 0.75 to 1.25, cannot be cut as one piece. The whole picture is then kept and the coordinates
  // stay as they were.
  const Case cases[] = {
      {"quarter to three quarters", 0.25, 0.75, 0.0, 1.0, 64, 192, 0, 256, 0, 1},
      {"one picture along", 1.25, 1.75, 0.0, 1.0, 64, 192, 0, 256, 0, 1},
      {"one picture back", -0.75, -0.25, 0.5, 0.75, 64, 192, 128, 192, 0, 1},
      {"wider than the picture", -0.25, 0.9, 0.0, 1.0, 0, 256, 0, 256, -0.25, 0.9},
      {"across a whole number", 0.75, 1.25, 0.0, 1.0, 0, 256, 0, 256, 0.75, 1.25},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    TexturedSquare t(b);
    CrMMeshObj* mesh = b.mesh();
    FillIndexPicture(t.material, 256, 256);
    // f0 spans the case's rectangle; f1 is not selected.
    CrMFace* const f0 = t.square.f[0];
    CrMFace* const f1 = t.square.f[1];
    CrMVertex* const* v = t.square.v;
    SetUVs(f0, t.material, {{v[0], {c.u0, c.v0}}, {v[1], {c.u1, c.v0}}, {v[2], {c.u1, c.v1}}});
    for (CrMVertex* x : {v[0], v[1], v[2]}) x->flags |= CrMVertex::kSelected;
    CrMLine* sides[3];
    f0->GetLines(sides);
    // f1 shares the diagonal and so has one selected side and two selected corners. That must not
    // make it a selected face.
    for (CrMLine* l : sides) l->flags |= CrMLine::kSelected;
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

    CropTexturesToSelection(*mesh);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    CrMShader* cropped = f0->GetShader();
    // The faces get a new material even where the whole picture is kept, so this holds for the two
    // uncut cases as well.
    ASSERT_NE(cropped, t.material) << c.name;
    EXPECT_EQ(mesh->ShaderList()->First(), cropped) << c.name;
    EXPECT_EQ(f1->GetShader(), t.material) << c.name;
    ASSERT_EQ(cropped->imageWidth, c.right - c.left) << c.name;
    ASSERT_EQ(cropped->imageHeight, c.bottom - c.top) << c.name;
    // The four corner pixels are enough, because their values name the column and row they were
    // taken from. A shifted, flipped or wrongly sized cut would show in at least one of them.
    for (int y : {0, cropped->imageHeight - 1})
      for (int x : {0, cropped->imageWidth - 1}) {
        const uint8_t* p = cropped->pixels + (static_cast<std::size_t>(y) * cropped->imageWidth + x) * 4;
        EXPECT_EQ(p[0], c.left + x) << c.name;
        EXPECT_EQ(p[1], c.top + y) << c.name;
      }
    EXPECT_EQ(cropped->alpha, t.material->alpha);
    EXPECT_EQ(cropped->diffuseColour[1], t.material->diffuseColour[1]);
    // The mapping subtracts the cut's left edge and divides by its width: for 0.25 to 0.75, u =
    // 0.25 goes to 0 and u = 0.75 to (0.75 - 0.25) / 0.5 = 1.
    EXPECT_NEAR(UVAt(f0, v[0]).u, c.mappedU0, 1e-12) << c.name;
    EXPECT_NEAR(UVAt(f0, v[1]).u, c.mappedU1, 1e-12) << c.name;
    EXPECT_EQ(UVAt(f1, v[3]).v, 0.5) << c.name << ": the faces not selected keep theirs";
    closed_meshes::VerifyMesh(mesh);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(FaceTextureCoordsTest, CropLeavesMaterialsWithoutSelectedFacesOrWithoutAPixelSpanAlone) {
  struct Case {
    const char* name;
    bool select;
    double u1;  // the far end of the span along u, from 0.5
  };
  // The first case has a usable span but no selection. The second spans nothing. The third spans
  // 0.0001 * 256, about 0.026 of a pixel, which leaves no column to keep.
  const Case cases[] = {{"nothing selected", false, 0.75}, {"no width", true, 0.5}, {"under a pixel", true, 0.5001}};
  for (const Case& c : cases) {
    MeshBuilder b;
    TexturedSquare t(b);
    CrMMeshObj* mesh = b.mesh();
    FillIndexPicture(t.material, 256, 256);
    CrMFace* const f0 = t.square.f[0];
    CrMVertex* const* v = t.square.v;
    // Along v the span is 0.25 to 0.5, a full 64 rows, so that u alone is the reason for leaving
    // the material as it is.
    SetUVs(f0, t.material, {{v[0], {0.5, 0.25}}, {v[1], {c.u1, 0.25}}, {v[2], {c.u1, 0.5}}});
    if (c.select) {
      CrMLine* sides[3];
      f0->GetLines(sides);
      for (CrMLine* l : sides) l->flags |= CrMLine::kSelected;
    }
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    CropTexturesToSelection(*mesh);
    EXPECT_FALSE(CrErrorSet()) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    // Scaling by a span of no width would divide by zero, and an infinity or a NaN would show
    // here.
    EXPECT_TRUE(std::isfinite(UVAt(f0, v[1]).u)) << c.name;
  }
}

// ---- bad input and running out of memory ----

TEST_F(FaceTextureCoordsTest, RunningOutOfMemoryWhileCollectingIsRecordedAndNothingIsMarked) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  CrMFace* const f0 = t.square.f[0];
  f0->SetSideMark(f0->SideIndex(t.square.diagonal));
  const uint8_t marks = f0->flagByte;
  {
    // The failure covers just the extending call. The mesh and the mark are made before it and the
    // checks run after it, with memory available again.
    CrScopedAllocFailure noMemory([](std::size_t) { return true; });
    ExtendSideMarks(*mesh);
  }
  EXPECT_TRUE(CrFailed());
  EXPECT_EQ(gEngineError.errorKind, kCrErrNoMemory);
  // Collecting the partners comes before any marking, so a failure leaves both faces exactly as
  // they were and not half extended.
  EXPECT_EQ(f0->flagByte, marks);
  EXPECT_EQ(t.square.f[1]->flagByte, 0);
  // The error is global and outlasts the block that caused it, so it is cleared before the mesh is
  // checked.
  CrClearError();
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(FaceTextureCoordsTest, CoordinatesThatAreNotNumbersAreNeverPickedOrMarked) {
  MeshBuilder b;
  TexturedSquare t(b);
  CrMMeshObj* mesh = b.mesh();
  // A NaN compares false with everything. Code that accepts a point for being inside leaves it
  // out, while code that rejects a point for being outside would let it through; the two calls
  // below tell these apart.
  for (CrMFace* f : t.square.f)
    for (double& x : f->texCoords->uv) x = std::nan("");
  CrMUVPickArray picks;
  double distance = -1;
  // The radius of 10 takes in the square's former coordinates many times over, so an empty result
  // can come from the NaNs alone.
  PickUV(*mesh, {0, 0}, 10, t.material, &picks, &distance);
  EXPECT_EQ(picks.GetCount(), 0);
  CrUVRectCounts counts;
  MarkUVsInRect(*mesh, {-1e300, -1e300}, {1e300, 1e300}, t.material, CrUVMarkMode::kSet, &counts);
  EXPECT_EQ(counts.unmarkedCorners + counts.unmarkedSides, 0);
  EXPECT_FALSE(CrErrorSet());
}

// ---- random sequences ----

// The shape of the mesh with every face's marks.
closed_meshes::Shape ShapeWithMarks(const CrMMeshObj* mesh) {
  closed_meshes::Shape shape = closed_meshes::ShapeOf(mesh);
  // ShapeOf holds one record per element, and the mark byte is added at the end of each face's
  // record. A difference in marks alone then makes two shapes unequal.
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next)
    shape[e].push_back(static_cast<const CrMFace*>(e)->flagByte);
  return shape;
}

// The start meshes with a textured material on every face: coordinates from the
// positions (x, y) per face, so that neighbours share theirs except across the cube's
// and the sphere's folds, where one vertex has two.
CrMShader* TextureStart(MeshBuilder& b) {
  CrMShader* material = b.Material(true);
  FillIndexPicture(material, 64, 64);
  for (CrMFace* f : LiveOf(b.mesh()->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    CrVec3 n;
    f->GetNormal(&n);
    std::map<const CrMVertex*, CrUVPoint> uv;
    // Faces that look mostly along z take (x, y) and the others (x, z), each mapped from -1..1 to
    // 0..1. A face whose normal lies along x has one and the same u at its three corners and so no
    // area in the texture, which puts such faces into the random edits too.
    for (CrMVertex* x : c)
      uv[x] = std::fabs(n.z) > 0.5 ? CrUVPoint{x->position.x / 2 + 0.5, x->position.y / 2 + 0.5}
                                   : CrUVPoint{x->position.x / 2 + 0.5, x->position.z / 2 + 0.5};
    SetUVs(f, material, uv);
  }
  b.mesh()->EndEdit(false);
  return material;
}

TEST_F(FaceTextureCoordsTest, RandomEditsKeepMeshesSoundAndUndoRestoresThemWithTheirMarks) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    int changed = 0;
    for (int run = 0; run < 6; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      CrMShader* material = TextureStart(b);
      // The seed depends on the mesh and the run alone, so the mesh and run named in a failure
      // message are enough to repeat its sequence.
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      const auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(random);
      };
      // The selection (and marks from it) come first: they are no edits.
      std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
      // The same face may be drawn more than once, so between one and three faces are selected.
      for (int k = 0; k < 3; ++k) {
        CrMFace* f = faces[random() % faces.size()];
        CrMLine* sides[3];
        CrMVertex* c[3];
        f->GetLines(sides);
        f->GetVertices(c);
        for (int i = 0; i < 3; ++i) {
          sides[i]->flags |= CrMLine::kSelected;
          c[i]->flags |= CrMVertex::kSelected;
        }
      }
      MarkUVsFromSelection(*mesh, material);
      mesh->EndEdit(false);
      const closed_meshes::Shape first = ShapeWithMarks(mesh);
      // One step is opened round all twenty operations, so the single swap after the loop has to
      // take back the whole sequence.
      mesh->BeginEdit();
      for (int step = 0; step < 20; ++step) {
        const closed_meshes::Shape was = ShapeWithMarks(mesh);
        // Points go a little beyond the 0 to 1 square, so that some picks and rectangles find
        // nothing and some pivots lie outside the picture. Both points are drawn whatever the
        // operation turns out to be.
        const CrUVPoint a = {uniform(-0.2, 1.2), uniform(-0.2, 1.2)};
        const CrUVPoint c = {uniform(-0.2, 1.2), uniform(-0.2, 1.2)};
        const int op = static_cast<int>(random() % 12);
        switch (op) {
          case 0: {
            CrMUVPickArray picks;
            double distance = 0;
            PickUV(*mesh, a, 0.2, material, &picks, &distance);
            // Two draws in three set marks and one clears them. Without that lean the marks would
            // often run out, and the moves would have nothing to act on.
            MarkUVPicks(*mesh, picks, random() % 3 ? CrUVMarkMode::kSet : CrUVMarkMode::kClear);
            break;
          }
          case 1:
            // The two random points are sorted per axis, because the rectangle is given by its low
            // and its high corner.
            MarkUVsInRect(*mesh, {std::min(a.u, c.u), std::min(a.v, c.v)}, {std::max(a.u, c.u), std::max(a.v, c.v)},
                          material, random() % 3 ? CrUVMarkMode::kSet : CrUVMarkMode::kClear, nullptr);
            break;
          case 2: ExtendSideMarks(*mesh); break;
          case 3: OffsetShaderUVs(*mesh, {uniform(-0.3, 0.3), uniform(-0.3, 0.3)}, material); break;
          case 4: RotateShaderUVs(*mesh, a, uniform(-4, 4), material); break;
          case 5: ScaleShaderUVs(*mesh, a, uniform(-2, 2), uniform(-2, 2), material); break;
          case 6: SetShaderUVs(*mesh, material, a); break;
          case 7: FlipMarkedUVs(*mesh, random() % 2 ? CrUVAxis::kU : CrUVAxis::kV, material, a); break;
          case 8:
            // Splitting also pulls apart the two halves of a quad where they meet, so matching
            // follows at once to make them agree again.
            SplitCoincidentUVs(*mesh, material);
            MatchQuadPartnerUVs(*mesh);
            break;
          case 9: {
            CrMUVPickArray picks;
            double distance = 0;
            PickUV(*mesh, a, 0.3, material, &picks, &distance);
            OffsetListUVs(*mesh, {uniform(-0.2, 0.2), uniform(-0.2, 0.2)}, picks);
            break;
          }
          // Faces that are cropped move to a new material, while the later steps go on passing the
          // one from the start.
          case 10: CropTexturesToSelection(*mesh); break;
          default: ClearUVMarks(*mesh); break;
        }
        ASSERT_FALSE(CrErrorSet()) << NameOf(start) << " run " << run << " step " << step << " op " << op;
        // Counts the steps that altered the shape or a mark. Without it, operations that did
        // nothing would pass the undo check unnoticed.
        if (!(ShapeWithMarks(mesh) == was)) ++changed;
        // Checked after every step and not just at the end, so that a broken mesh is caught at the
        // operation that broke it.
        ExpectSound(mesh, NameOf(start));
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_FALSE(CrErrorSet());
      EXPECT_EQ(ShapeWithMarks(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    // Six runs of twenty steps make 120 per start mesh, and more than 20 of them must have had an
    // effect.
    EXPECT_GT(changed, 20) << NameOf(start);
  }
}

// ---- the crop on the screen ----

class FaceTextureCropDrawTest : public MeshDrawTest<CrQView> {
 protected:
  std::unique_ptr<CrQView> MakeView() override { return std::make_unique<CrQView>(); }

  // Every pixel of the picture, bottom row first.
  std::vector<Rgb> Picture() const {
    // Pixels are listed row by row, so two pictures can be compared index by index.
    std::vector<Rgb> out;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) out.push_back(gl_->At(x, y));
    return out;
  }
};

TEST_F(FaceTextureCropDrawTest, CroppingToTheSelectionLeavesTheRenderUnchanged) {
  // A 128 x 128 picture of 8 x 8 blocks, each its own colour, so that no sample of the
  // faces falls on a colour boundary whichever copy of the picture it is taken from.
  CrImage picture;
  ASSERT_TRUE(picture.Allocate(128, 128));
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      uint8_t* p = picture.PixelAt(x, y);
      // The 128 pixels hold 16 blocks each way, so the red and green values run from 8 to 15 * 16
      // + 8 = 248 and fit in a byte. Blue alternates between 20 and 220 like a chessboard, so
      // neighbouring blocks differ strongly.
      p[0] = static_cast<uint8_t>(x / 8 * 16 + 8);
      p[1] = static_cast<uint8_t>(y / 8 * 16 + 8);
      p[2] = static_cast<uint8_t>((x / 8 + y / 8) % 2 * 200 + 20);
      p[3] = 255;
    }
  MeshBuilder& b = Builder();
  CrMShader* textured = b.Material(false);
  textured->SetImage(picture);
  ASSERT_TRUE(textured->HasTextureToDraw());
  // The square (4, 4) to (36, 36) facing the eye, showing u 0.25 to 0.75 and v 0.5 to 1:
  // a 64 x 64 part of the picture, which the crop keeps at its size.
  CrMVertex* v[4] = {b.Vertex(4, 4, 0), b.Vertex(36, 4, 0), b.Vertex(36, 36, 0), b.Vertex(4, 36, 0)};
  std::vector<CrMFace*> faces = {b.Face(v[0], v[1], v[2]), b.Face(v[0], v[2], v[3])};
  for (CrMFace* f : faces) {
    ASSERT_NE(f, nullptr);
    f->SetShader(textured);
    CrMVertex* c[3];
    f->GetVertices(c);
    double uv[6];
    for (int i = 0; i < 3; ++i) {
      // Across the square's 32 units the coordinates grow by 32 / 64 = 0.5, from 0.25 to 0.75
      // along u and from 0.5 to 1 along v. The v span ends exactly on a whole number, which does
      // not count as crossing it, so the cut is still 64 rows high.
      uv[2 * i] = 0.25 + (c[i]->position.x - 4) / 64;
      uv[2 * i + 1] = 0.5 + (c[i]->position.y - 4) / 64;
    }
    f->SetTexCoords(uv);
    CrMLine* sides[3];
    f->GetLines(sides);
    // Selecting the lines is enough for the crop to take the faces as selected; no vertex is
    // flagged here.
    for (CrMLine* l : sides) l->flags |= CrMLine::kSelected;
  }
  b.mesh()->EndEdit(false);
  settings_->displayStyle = 0;
  view_->SetDisplayMode(static_cast<CrDisplayMode>(4));
  const CrVec3 context[4] = {{0, 0, 100}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
  DrawDocument(context);
  // Kept as the reference for both later drawings, which use the same view and context, so that
  // the material and the coordinates are all that can make a difference.
  const std::vector<Rgb> before = Picture();
  // The picture shows: a point of the square off its diagonal is neither the background
  // nor grey.
  const Rgb middle = gl_->At(28, 12);
  ASSERT_FALSE(middle == kBackground);
  ASSERT_NE(middle.r, middle.g);

  CropTexturesToSelection(*b.mesh());
  ASSERT_FALSE(CrErrorSet());
  CrMShader* cropped = faces[0]->GetShader();
  ASSERT_NE(cropped, textured);
  EXPECT_EQ(cropped->imageWidth, 64);
  EXPECT_EQ(cropped->imageHeight, 64);
  // Both faces came from one material and must share one cropped material, not get a copy each.
  EXPECT_EQ(faces[1]->GetShader(), cropped);
  DrawDocument(context);
  const std::vector<Rgb> after = Picture();
  int differing = 0;
  // Counting the pixels, where a plain comparison would do, lets a failure say how much of the
  // picture changed. No tolerance is allowed.
  for (size_t i = 0; i < before.size(); ++i) differing += !(before[i] == after[i]);
  EXPECT_EQ(differing, 0);

  // Undone, the faces show the whole picture's part again, the same way.
  b.mesh()->SwapWithSavedLists(false);
  // Undo brings back the very same material object, not an equal copy. The document is then drawn
  // again, because the picture read before still shows the cropped state.
  EXPECT_EQ(faces[0]->GetShader(), textured);
  DrawDocument(context);
  EXPECT_TRUE(Picture() == before);
}

}  // namespace

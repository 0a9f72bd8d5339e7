// Extrusion: the default offsets of faces and border lines, the collectors of the
// vertices an extrusion works on, the run of marked faces round a vertex, face sets
// pulled out of closed and open meshes with their walls, sharp rims, hidden diagonals and
// new group, the offsets of a whole mesh, the refusals that change nothing, and seeded
// random extrusions that undo back to the first mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/construction/Extrusion.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/modeling/MeshEditTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

using namespace mesh_edit;

class ExtrusionTest : public ModelTest {};

constexpr double kEps = 1e-12;

template <class T>
CrMPtrArray<T> ArrayOf(const std::vector<T*>& items) {
  CrMPtrArray<T> out;
  for (T* item : items) out.Add(item);
  return out;
}

void ExpectNear(const CrVec3& got, const CrVec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// Every line has two faces.
bool IsClosed(const CrMMeshObj* mesh) {
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (!l->faceAB || !l->faceBA) return false;
  return true;
}

int CountLinesWith(const CrMMeshObj* mesh, uint32_t flag) {
  int n = 0;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (l->flags & flag) ++n;
  return n;
}

// The two triangles of the cube's quad q (in the order closed_meshes::Cube makes them).
std::vector<CrMFace*> CubeQuadFaces(const std::vector<CrMVertex*>& v, int q) {
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const int* c = quads[q];
  CrMLine* diagonal = v[c[0]]->FindLineTo(v[c[2]]);
  return {diagonal->faceAB, diagonal->faceBA};
}

// The cube with each side's diagonal hidden, so that every side is one quad.
std::vector<CrMVertex*> QuadCube(MeshBuilder& b) {
  std::vector<CrMVertex*> v = closed_meshes::Cube(b);
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& c : quads) b.mesh()->JoinQuad(v[c[0]]->FindLineTo(v[c[2]]));
  return v;
}

// ---- offsets ----

TEST_F(ExtrusionTest, MeanFaceNormalOffsetIsTheUnitNormalSumTimesAQuarterOfTheBoxDiagonal) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = closed_meshes::Cube(b);
  struct Case {
    const char* name;
    std::vector<int> quads;
    CrVec3 want;
  };
  const double s2 = std::sqrt(2.0);
  const double s3 = std::sqrt(3.0);
  const Case cases[] = {
      {"bottom", {0}, {0, 0, -s2 / 4}},
      {"top", {1}, {0, 0, s2 / 4}},
      // The normals cancel: the direction falls back to +z.
      {"top and bottom", {0, 1}, {0, 0, s3 / 4}},
      // Two sides at a right angle: (0, -1, 1) / sqrt 2 over the box of five corners.
      {"front and top", {2, 1}, {0, -s3 / 4 / s2, s3 / 4 / s2}},
      {"no faces", {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<CrMFace*> faces;
    for (int q : c.quads)
      for (CrMFace* f : CubeQuadFaces(v, q)) faces.push_back(f);
    ExpectNear(MeanFaceNormalOffset(ArrayOf(faces)), c.want, c.name);
  }
}

TEST_F(ExtrusionTest, BorderLineOffsetPointsAwayFromTheFacesInTheirPlane) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(2);  // x 0..2, y 0..1 in z = 0
  CrMLine* bottomLeft = strip.bottom[0]->FindLineTo(strip.bottom[1]);
  CrMLine* bottomRight = strip.bottom[1]->FindLineTo(strip.bottom[2]);
  CrMLine* right = strip.bottom[2]->FindLineTo(strip.top[2]);
  CrMLine* top = strip.top[0]->FindLineTo(strip.top[1]);
  struct Case {
    const char* name;
    std::vector<CrMLine*> lines;
    CrVec3 want;
  };
  const Case cases[] = {
      {"one bottom line", {bottomLeft}, {0, -0.25, 0}},
      {"two bottom lines", {bottomLeft, bottomRight}, {0, -0.5, 0}},
      {"right side", {right}, {0.25, 0, 0}},
      {"top line", {top}, {0, 0.25, 0}},
      // Bottom and right: (1, -1) / sqrt 2 over the box (1, 0)-(2, 1).
      {"corner", {bottomRight, right}, {0.25, -0.25, 0}},
      // Opposite lines cancel: +z over the unit box of their four ends.
      {"opposite", {bottomLeft, top}, {0, 0, std::sqrt(2.0) / 4}},
  };
  for (const Case& c : cases) ExpectNear(BorderLineOffset(ArrayOf(c.lines)), c.want, c.name);
}

// ---- collectors ----

TEST_F(ExtrusionTest, CollectorsAppendEachVertexOnceAndOnlyTheSetBorder) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  std::vector<CrMVertex*> middle = {strip.bottom[1], strip.bottom[2], strip.top[1], strip.top[2]};
  struct Case {
    const char* name;
    std::vector<CrMFace*> faces;
    std::set<CrMVertex*> corners;
    std::set<CrMVertex*> border;
  };
  std::vector<CrMVertex*> all;
  for (int i = 0; i < 4; ++i) all.insert(all.end(), {strip.bottom[i], strip.top[i]});
  const Case cases[] = {
      {"middle square",
       {strip.faces[2], strip.faces[3]},
       {middle.begin(), middle.end()},
       {middle.begin(), middle.end()}},
      {"one triangle",
       {strip.faces[2]},
       {strip.bottom[1], strip.bottom[2], strip.top[2]},
       {strip.bottom[1], strip.bottom[2], strip.top[2]}},
      {"whole strip", strip.faces, {all.begin(), all.end()}, {all.begin(), all.end()}},
  };
  for (const Case& c : cases) {
    CrMPtrArray<CrMVertex> corners, border;
    mesh->TouchRevision();
    CollectFaceCorners(*mesh, ArrayOf(c.faces), &corners);
    mesh->TouchRevision();
    CollectFaceSetBorderVertices(*mesh, ArrayOf(c.faces), &border);
    mesh->TouchRevision();
    EXPECT_EQ(corners.Count(), static_cast<int32_t>(c.corners.size())) << c.name;
    EXPECT_EQ(std::set<CrMVertex*>(corners.begin(), corners.end()), c.corners) << c.name;
    EXPECT_EQ(border.Count(), static_cast<int32_t>(c.border.size())) << c.name;
    EXPECT_EQ(std::set<CrMVertex*>(border.begin(), border.end()), c.border) << c.name;
  }

  // A closed set has no border at all, and its inner corners are no border either.
  MeshBuilder cb;
  closed_meshes::Cube(cb);
  CrMPtrArray<CrMVertex> border;
  cb.mesh()->TouchRevision();
  CollectFaceSetBorderVertices(*cb.mesh(), ArrayOf(LiveOf(cb.mesh()->FaceList())), &border);
  EXPECT_EQ(border.Count(), 0);
}

TEST_F(ExtrusionTest, CollectLineEndsMarksEveryFaceRoundTheEnds) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  CrMLine* line = strip.bottom[1]->FindLineTo(strip.bottom[2]);
  CrMLine* next = strip.bottom[2]->FindLineTo(strip.bottom[3]);
  CrMPtrArray<CrMVertex> ends;
  mesh->TouchRevision();
  const int32_t mark = mesh->GetRevision();
  CollectLineEnds(*mesh, ArrayOf(std::vector<CrMLine*>{line, next}), &ends);
  mesh->TouchRevision();
  EXPECT_EQ(std::set<CrMVertex*>(ends.begin(), ends.end()),
            (std::set<CrMVertex*>{strip.bottom[1], strip.bottom[2], strip.bottom[3]}));
  EXPECT_EQ(ends.Count(), 3);
  // The faces round bottom 1, 2 and 3: every face but the first square's upper triangle.
  for (size_t i = 0; i < strip.faces.size(); ++i) EXPECT_EQ(strip.faces[i]->id == mark, i != 1) << i;
}

TEST_F(ExtrusionTest, FaceRunAroundVertexFindsTheLinesThatBoundTheMarkedRun) {
  MeshBuilder b;
  MeshBuilder::Fan fan = b.ClosedFan(6);
  CrMMeshObj* mesh = b.mesh();
  // The walk round the centre, and each line's face on its side there.
  std::vector<CrMLine*> around;
  fan.centre->ForEachLine([&](CrMLine* e, CrMLine*) {
    around.push_back(e);
    return true;
  });
  ASSERT_EQ(around.size(), 6u);
  struct Case {
    const char* name;
    std::vector<int> marked;  // lines whose face at the centre carries the mark
    int first, last;          // -1: no run
  };
  const Case cases[] = {
      {"one face", {2}, 3, 2},
      {"three faces", {1, 2, 3}, 4, 1},
      {"run across the walk's start", {5, 0}, 1, 5},
      {"no face", {}, -1, -1},
      {"every face", {0, 1, 2, 3, 4, 5}, -1, -1},
  };
  for (const Case& c : cases) {
    const int32_t mark = mesh->TakeFreshMark();
    for (int i : c.marked) around[i]->FaceAt(fan.centre)->id = mark;
    CrMLine* first = nullptr;
    CrMLine* last = nullptr;
    FaceRunAroundVertex(*mesh, mark, fan.centre, &first, &last);
    EXPECT_EQ(first, c.first < 0 ? nullptr : around[c.first]) << c.name;
    EXPECT_EQ(last, c.last < 0 ? nullptr : around[c.last]) << c.name;
  }
}

TEST_F(ExtrusionTest, MoveByKeepsMirrorPlaneVerticesOnThePlane) {
  MeshBuilder b;
  CrMVertex* free = b.Vertex(1, 2, 3);
  CrMVertex* plane = b.Vertex(0, 2, 3);
  plane->flags |= CrMVertex::kOnMirrorPlane;
  free->MoveBy({0.5, -1, 2});
  plane->MoveBy({0.5, -1, 2});
  ExpectNear(free->position, {1.5, 1, 5}, "free");
  ExpectNear(plane->position, {0, 1, 5}, "plane");
}

// ---- face extrusion ----

struct Snapshot {
  Counts counts;
  closed_meshes::Shape shape;
};

TEST_F(ExtrusionTest, ExtrudingEveryFaceOfAClosedCubeMovesItByTheOffsetRule) {
  struct Case {
    const char* name;
    ExtrudeMode mode;
    double distance;
    double volume;
    CrVec3 cornerZeroAt;  // where the corner at the origin ends
  };
  const double s3 = std::sqrt(3.0);
  const Case cases[] = {
      // Every normal cancels: the whole cube moves by a quarter of its diagonal along +z.
      {"default offset", ExtrudeMode::kDefaultOffset, 0.7, 1.0, {0, 0, s3 / 4}},
      {"distance", ExtrudeMode::kDistance, 0.3, 1.0, {0, 0, 0.3}},
      {"negative distance", ExtrudeMode::kDistance, -0.2, 1.0, {0, 0, -0.2}},
      // Each corner's normal is its diagonal direction: the box grows by 2 d / sqrt 3.
      {"vertex normals",
       ExtrudeMode::kVertexNormals,
       0.3,
       std::pow(1 + 0.6 / s3, 3),
       {-0.3 / s3, -0.3 / s3, -0.3 / s3}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> v = QuadCube(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    const int groups = mesh->GroupList()->CountElements();
    mesh->BeginEdit();
    ExtrudeFaces(*mesh, ArrayOf(LiveOf(mesh->FaceList())), c.mode, c.distance);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), (Counts{8, 18, 12})) << c.name;
    EXPECT_TRUE(IsClosed(mesh)) << c.name;
    EXPECT_NEAR(EnclosedVolume(mesh), c.volume, 1e-9) << c.name;
    ExpectNear(v[0]->position, c.cornerZeroAt, c.name);
    // A closed set has no rim and no walls; its elements still join one new group.
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kSharp), 0) << c.name;
    EXPECT_EQ(mesh->GroupList()->CountElements(), groups + 1) << c.name;
    for (CrMLine* l : LiveOf(mesh->LineList())) EXPECT_EQ(l->group, v[0]->group) << c.name;
    EXPECT_NE(v[0]->group, nullptr) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    EXPECT_EQ(mesh->GroupList()->CountElements(), groups) << c.name;
  }
}

TEST_F(ExtrusionTest, ExtrudingPartOfAClosedCubeBuildsClosedWallsOfHiddenDiagonalQuads) {
  struct Case {
    const char* name;
    bool quads;      // the cube's sides are quads
    bool wholeQuad;  // the top quad, else the bottom quad's first triangle
    ExtrudeMode mode;
    double distance;
    Counts counts;
    double volume;
    int rim, diagonals, sharp;
  };
  const double s2 = std::sqrt(2.0);
  const Case cases[] = {
      // Four walls: four copies of the corners, four joints, four rim copies and four
      // wall diagonals; the box grows by the quarter diagonal sqrt 2 / 4.
      {"top quad", true, true, ExtrudeMode::kDefaultOffset, 0, {12, 30, 20}, 1 + s2 / 4, 4, 6 + 4, 4 + 4},
      {"top quad by 0.5", true, true, ExtrudeMode::kDistance, 0.5, {12, 30, 20}, 1.5, 4, 6 + 4, 4 + 4},
      // Pushed in by 0.25: the cube loses a quarter of its volume.
      {"top quad pushed in", true, true, ExtrudeMode::kDistance, -0.25, {12, 30, 20}, 0.75, 4, 6 + 4, 4 + 4},
      // One triangle, pulled down by a quarter of its box's diagonal: three walls, and a
      // prism of area 1/2 and height sqrt 2 / 4 added.
      {"one triangle", false, false, ExtrudeMode::kDefaultOffset, 0, {11, 27, 18}, 1 + 0.5 * s2 / 4, 3, 3, 3 + 3},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> v = c.quads ? QuadCube(b) : closed_meshes::Cube(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    std::vector<CrMFace*> set = CubeQuadFaces(v, c.wholeQuad ? 1 : 0);
    if (!c.wholeQuad) set.resize(1);
    std::vector<CrMVertex*> oldCorners;
    for (CrMFace* f : set) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      for (CrMVertex* corner : corners) oldCorners.push_back(corner);
    }
    mesh->BeginEdit();
    ExtrudeFaces(*mesh, ArrayOf(set), c.mode, c.distance);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.counts) << c.name;
    EXPECT_TRUE(IsClosed(mesh)) << c.name;
    EXPECT_NEAR(EnclosedVolume(mesh), c.volume, 1e-9) << c.name;
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kQuadDiagonal), c.diagonals) << c.name;
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kSharp), c.sharp) << c.name;
    // The old corners stay where they were; the set's corners are new vertices, all in
    // the new group with the set's lines, and the set's rim is sharp.
    CrMGroup* group = nullptr;
    int rim = 0;
    for (CrMFace* f : set) {
      CrMVertex* corners[3];
      CrMLine* lines[3];
      f->GetVertices(corners);
      f->GetLines(lines);
      for (CrMVertex* corner : corners) {
        EXPECT_EQ(std::count(oldCorners.begin(), oldCorners.end(), corner), 0) << c.name;
        if (!group) group = corner->group;
        EXPECT_EQ(corner->group, group) << c.name;
      }
      for (CrMLine* l : lines) {
        EXPECT_EQ(l->group, group) << c.name;
        if (l->flags & CrMLine::kSharp) ++rim;
      }
    }
    EXPECT_NE(group, nullptr) << c.name;
    EXPECT_EQ(rim, c.rim) << c.name;
    for (CrMVertex* corner : oldCorners) EXPECT_EQ(corner->group, nullptr) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(ExtrusionTest, ExtrudingTheMiddleOfAnOpenStripBuildsWallsOnlyWhereFacesWere) {
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  std::vector<CrMFace*> set = {strip.faces[2], strip.faces[3]};
  mesh->BeginEdit();
  ExtrudeFaces(*mesh, ArrayOf(set), ExtrudeMode::kDistance, 0.5);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "strip");
  // The left and right sides of the square each get a wall of two triangles; the open
  // front and back stay open.
  EXPECT_EQ(CountsOf(mesh), (Counts{12, 21, 10}));
  EXPECT_EQ(CountLinesWith(mesh, CrMLine::kQuadDiagonal), 2);
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    const bool lifted = std::count(strip.bottom.begin(), strip.bottom.end(), v) == 0 &&
                        std::count(strip.top.begin(), strip.top.end(), v) == 0;
    EXPECT_NEAR(v->position.z, lifted ? 0.5 : 0.0, kEps);
  }
  for (CrMFace* f : set) {
    CrMVertex* corners[3];
    f->GetVertices(corners);
    for (CrMVertex* corner : corners) EXPECT_NEAR(corner->position.z, 0.5, kEps);
  }
  int border = 0;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (!l->faceAB || !l->faceBA) ++border;
  // The strip's eight border lines, and the four joints that now run along the border.
  EXPECT_EQ(border, 12);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(ExtrusionTest, ACapOfHundredsOfFacesIsPulledOutWholeInAnyOrder) {
  // A set much longer than the stretch the walks over it look ahead: the upper half of a
  // sphere of 24 segments and 12 rings, 264 faces bounded by the 24 lines of the equator.
  // Each equator vertex splits once, its copy taking the cap: 24 new vertices, a wall of
  // 24 quads (48 faces) and 72 lines (a joint, a diagonal and a rim line a segment). The
  // cap's normals sum along +z and its corners' box is 2 x 2 x 1, so the default offset
  // is a quarter of 3 along +z; the volume grows by the prism over the equator's 24-gon.
  struct Case {
    const char* name;
    ExtrudeMode mode;
    double distance;
    std::optional<double> rise;  // how far every corner of the cap rises, when alike
    bool shuffled;               // the set in a random order rather than the list's
  };
  const Case cases[] = {
      {"distance", ExtrudeMode::kDistance, 0.1, 0.1, false},
      {"distance, shuffled set", ExtrudeMode::kDistance, -0.2, -0.2, true},
      {"default offset, shuffled set", ExtrudeMode::kDefaultOffset, 0.4, 0.75, true},
      {"vertex normals", ExtrudeMode::kVertexNormals, 0.1, std::nullopt, false},
  };
  const double pi = 3.14159265358979323846;
  const double equatorArea = 12 * std::sin(2 * pi / 24);
  for (const Case& c : cases) {
    MeshBuilder b;
    closed_meshes::Sphere(b, 24, 12);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
    const Counts counts = CountsOf(mesh);
    const double volume = EnclosedVolume(mesh);
    std::vector<CrMFace*> cap;
    for (CrMFace* f : LiveOf(mesh->FaceList())) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      if (corners[0]->position.z + corners[1]->position.z + corners[2]->position.z > 0) cap.push_back(f);
    }
    ASSERT_EQ(cap.size(), 264u) << c.name;
    if (c.shuffled) std::shuffle(cap.begin(), cap.end(), std::mt19937(5));
    std::map<const CrMVertex*, CrVec3> start;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) start[v] = v->position;

    mesh->BeginEdit();
    ExtrudeFaces(*mesh, ArrayOf(cap), c.mode, c.distance);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_TRUE(IsClosed(mesh)) << c.name;
    EXPECT_EQ(CountsOf(mesh), (Counts{counts.vertices + 24, counts.lines + 72, counts.faces + 48})) << c.name;
    std::set<const CrMVertex*> capCorners;
    for (const CrMFace* f : cap) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      capCorners.insert(corners, corners + 3);
    }
    EXPECT_EQ(capCorners.size(), 1u + 6 * 24) << c.name;
    int copies = 0;
    for (const CrMVertex* v : capCorners) copies += start.count(v) == 0 ? 1 : 0;
    EXPECT_EQ(copies, 24) << c.name;
    // The rim (the cap's lines with a wall face across) turns sharp and no line inside the
    // cap does, whatever the order the faces came in.
    const std::set<const CrMFace*> capFaces(cap.begin(), cap.end());
    int rim = 0;
    for (const CrMLine* l : LiveOf(mesh->LineList())) {
      const bool capAB = capFaces.count(l->faceAB) > 0;
      const bool capBA = capFaces.count(l->faceBA) > 0;
      if (!capAB && !capBA) continue;
      if (capAB != capBA) ++rim;
      EXPECT_EQ((l->flags & CrMLine::kSharp) != 0, capAB != capBA) << c.name;
    }
    EXPECT_EQ(rim, 24) << c.name;
    for (const auto& [v, was] : start) {
      if (!capCorners.count(v)) {
        EXPECT_EQ(std::memcmp(&v->position, &was, sizeof was), 0) << c.name << ": a vertex off the cap moved";
      } else if (c.rise) {
        ExpectNear(v->position, CrVecAdd(was, {0, 0, *c.rise}), c.name);
      }
    }
    if (c.rise) {
      EXPECT_NEAR(EnclosedVolume(mesh), volume + equatorArea * *c.rise, 1e-9) << c.name;
    }
    mesh->SwapWithSavedLists(false);
    ASSERT_EQ(gEngine.errorState, 0) << c.name;
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << c.name;
    closed_meshes::VerifyMesh(mesh);
  }
}

TEST_F(ExtrusionTest, TheRimIsBackedUpBeforeTheLinesThatJoinTheNewGroup) {
  // Every vertex of the strip lies on the open border with the whole fan in the set, so
  // nothing splits: the border lines stay the rim, turn sharp and are backed up for it,
  // and the lines inside are backed up as they join the new group.
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(3);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  ExtrudeFaces(*mesh, ArrayOf(strip.faces), ExtrudeMode::kDistance, 0.5);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "strip");
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 13, 6}));
  // The removed list holds the newest backup first: the five inner lines, then the
  // eight border lines.
  std::vector<bool> rimFromNewest;
  for (CrMLine* copy : *mesh->RemovedLines()) {
    ASSERT_EQ(copy->GetEditState(), CrMElement::kBackedUp);
    const CrMLine* line = static_cast<const CrMLine*>(copy->GetForward());
    EXPECT_NE(line->group, nullptr);
    EXPECT_EQ(copy->group, nullptr);
    const bool rim = !line->faceAB || !line->faceBA;
    EXPECT_EQ(rim, (line->flags & CrMLine::kSharp) != 0);
    rimFromNewest.push_back(rim);
  }
  EXPECT_EQ(rimFromNewest,
            (std::vector<bool>{false, false, false, false, false, true, true, true, true, true, true, true, true}));
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(ExtrusionTest, MirrorPlaneVerticesKeepXZeroWhenTheSetIsPulledOut) {
  for (ExtrudeMode mode : {ExtrudeMode::kDefaultOffset, ExtrudeMode::kDistance, ExtrudeMode::kVertexNormals}) {
    MeshBuilder b;
    std::vector<CrMVertex*> v = QuadCube(b);
    for (CrMVertex* corner : v)
      if (corner->position.x == 0) corner->flags |= CrMVertex::kOnMirrorPlane;
    // The top's normal tilted towards -x, so that every mode has a move across the plane.
    for (CrMVertex* corner : {v[4], v[6]}) corner->position.z = 1.5;
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    std::vector<CrMFace*> set = CubeQuadFaces(v, 1);
    mesh->BeginEdit();
    ExtrudeFaces(*mesh, ArrayOf(set), mode, 0.4);
    ASSERT_FALSE(CrErrorSet());
    ExpectSound(mesh, "mirror");
    int onPlane = 0;
    for (CrMVertex* vertex : LiveOf(mesh->VertexList())) {
      if (!(vertex->flags & CrMVertex::kOnMirrorPlane)) continue;
      ++onPlane;
      EXPECT_EQ(vertex->position.x, 0.0) << static_cast<int>(mode);
    }
    // The four old plane corners and the copies of the two on the top.
    EXPECT_EQ(onPlane, 6) << static_cast<int>(mode);
    for (CrMFace* f : set) {
      CrMVertex* corners[3];
      f->GetVertices(corners);
      for (CrMVertex* corner : corners) EXPECT_GT(corner->position.z, 1.0) << static_cast<int>(mode);
    }
  }
}

TEST_F(ExtrusionTest, RefusedExtrusionsChangeNothing) {
  MeshBuilder b;
  QuadCube(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  std::vector<CrMFace*> all = LiveOf(mesh->FaceList());
  struct Case {
    const char* name;
    std::vector<CrMFace*> faces;
    double distance;
  };
  const Case cases[] = {
      {"no faces", {}, 1.0},
      {"distance not a number", all, std::nan("")},
      {"infinite distance", all, HUGE_VAL},
  };
  for (const Case& c : cases) {
    mesh->BeginEdit();
    ExtrudeFaces(*mesh, ArrayOf(c.faces), ExtrudeMode::kDistance, c.distance);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_FALSE(CrFailed()) << c.name;
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    mesh->EndEdit(false);
  }
}

TEST_F(ExtrusionTest, AnUnknownExtrusionModeIsAnInternalError) {
  MeshBuilder b;
  QuadCube(b);
  CrMMeshObj* mesh = b.mesh();
  CrMPtrArray<CrMFace> faces = ArrayOf(LiveOf(mesh->FaceList()));
  for (int mode : {3, -1, 7})
    EXPECT_EXIT(ExtrudeFaces(*mesh, faces, static_cast<ExtrudeMode>(mode), 1.0),
                testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjOf 385")
        << mode;
}

// ---- border extrusion ----

// The border lines of a strip: bottom, right, top (right to left), left.
std::vector<CrMLine*> StripRing(const MeshBuilder::Strip& strip) {
  std::vector<CrMLine*> ring;
  const size_t n = strip.bottom.size() - 1;
  for (size_t i = 0; i < n; ++i) ring.push_back(strip.bottom[i]->FindLineTo(strip.bottom[i + 1]));
  ring.push_back(strip.bottom[n]->FindLineTo(strip.top[n]));
  for (size_t i = n; i > 0; --i) ring.push_back(strip.top[i]->FindLineTo(strip.top[i - 1]));
  ring.push_back(strip.top[0]->FindLineTo(strip.bottom[0]));
  return ring;
}

TEST_F(ExtrusionTest, ExtrudingBorderLinesOfAnOpenGridBuildsTheWall) {
  struct Case {
    const char* name;
    bool ring;  // the whole border, else the bottom chain
    ExtrudeMode mode;
    double distance;
    Counts counts;
    CrVec3 move;  // of every copy
    int sharp, diagonals, groupLines;
  };
  const double ringUp = std::sqrt(10.0) / 4;  // a quarter of the diagonal of (0, 0)-(3, 1)
  const Case cases[] = {
      // The ring's outward directions cancel: a wall straight up round the grid. Each
      // line gets a quad (two faces, a joint, a diagonal, a top line); the floor's eight
      // border lines and the four corner joints bend at right angles, the joints in the
      // middle of the long sides stay smooth.
      {"ring", true, ExtrudeMode::kDefaultOffset, 0, {16, 37, 22}, {0, 0, ringUp}, 8 + 4, 3 + 8, 24},
      {"ring by 0.5", true, ExtrudeMode::kDistance, 0.5, {16, 37, 22}, {0, 0, 0.5}, 8 + 4, 3 + 8, 24},
      // Every end's normal is +z.
      {"ring along normals", true, ExtrudeMode::kVertexNormals, 0.25, {16, 37, 22}, {0, 0, 0.25}, 8 + 4, 3 + 8, 24},
      // The bottom chain widens the grid in its plane by a quarter of the chain's length:
      // three flat quads, nothing sharp, four joints, three diagonals, three border lines.
      {"bottom chain", false, ExtrudeMode::kDefaultOffset, 0, {12, 23, 12}, {0, -0.75, 0}, 0, 3 + 3, 10},
      {"bottom chain by 2", false, ExtrudeMode::kDistance, 2, {12, 23, 12}, {0, -2, 0}, 0, 3 + 3, 10},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    BuildStart(b, StartMesh::kOpenGrid);
    CrMMeshObj* mesh = b.mesh();
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    std::vector<CrVec3> places;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) places.push_back(v->position);
    const std::vector<CrMVertex*> old = LiveOf(mesh->VertexList());
    // The strip as BuildStart made it: bottom at y = 0, top at y = 1.
    MeshBuilder::Strip strip;
    for (int i = 0; i <= 3; ++i) {
      for (CrMVertex* v : old) {
        if (v->position.x == i && v->position.y == 0) strip.bottom.push_back(v);
        if (v->position.x == i && v->position.y == 1) strip.top.push_back(v);
      }
    }
    std::vector<CrMLine*> lines = StripRing(strip);
    if (!c.ring) lines.resize(3);
    // A line with faces on both sides is left out.
    lines.push_back(strip.bottom[1]->FindLineTo(strip.top[1]));
    const int groups = mesh->GroupList()->CountElements();
    mesh->BeginEdit();
    ExtrudeBorderLines(*mesh, ArrayOf(lines), c.mode, c.distance);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    ExpectSound(mesh, c.name);
    EXPECT_EQ(CountsOf(mesh), c.counts) << c.name;
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kSharp), c.sharp) << c.name;
    EXPECT_EQ(CountLinesWith(mesh, CrMLine::kQuadDiagonal), c.diagonals) << c.name;
    ASSERT_EQ(mesh->GroupList()->CountElements(), groups + 1) << c.name;
    CrMGroup* group = static_cast<CrMGroup*>(mesh->GroupList()->First());
    int groupLines = 0;
    for (CrMLine* l : LiveOf(mesh->LineList()))
      if (l->group == group) ++groupLines;
    EXPECT_EQ(groupLines, c.groupLines) << c.name;
    // Old vertices stay; each new one stands at its end moved, joined to it by a line.
    for (size_t i = 0; i < old.size(); ++i) ExpectNear(old[i]->position, places[i], c.name);
    int copies = 0;
    for (CrMVertex* v : LiveOf(mesh->VertexList())) {
      if (std::count(old.begin(), old.end(), v)) continue;
      ++copies;
      EXPECT_EQ(v->group, group) << c.name;
      CrMVertex* end = nullptr;
      // The joint, not the wall's hidden diagonal.
      for (CrMVertex* o : old)
        if (CrMLine* l = o->FindLineTo(v); l && !(l->flags & CrMLine::kQuadDiagonal)) end = o;
      ASSERT_NE(end, nullptr) << c.name;
      ExpectNear(v->position, CrVecAdd(end->position, c.move), c.name);
    }
    EXPECT_EQ(copies, c.counts.vertices - 8) << c.name;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    EXPECT_EQ(mesh->GroupList()->CountElements(), groups) << c.name;
  }
}

TEST_F(ExtrusionTest, BorderExtrusionKeepsMirrorPlaneVerticesOnThePlaneAndLeavesPlaneLinesOut) {
  // A strip tilted so that its normal (-1, 0, 1) / sqrt 2 leaves the plane x = 0.
  MeshBuilder b;
  MeshBuilder::Strip strip = b.BorderStrip(2);
  for (CrMVertex* v : strip.bottom) v->position.z = v->position.x;
  for (CrMVertex* v : strip.top) v->position.z = v->position.x;
  for (CrMVertex* v : {strip.bottom[0], strip.top[0]}) v->flags |= CrMVertex::kOnMirrorPlane;
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  CrMLine* planeLine = strip.bottom[0]->FindLineTo(strip.top[0]);
  CrMLine* bottom = strip.bottom[0]->FindLineTo(strip.bottom[1]);

  mesh->BeginEdit();
  ExtrudeBorderLines(*mesh, ArrayOf(std::vector<CrMLine*>{planeLine}), ExtrudeMode::kDistance, 1.0);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);

  ExtrudeBorderLines(*mesh, ArrayOf(std::vector<CrMLine*>{planeLine, bottom}), ExtrudeMode::kVertexNormals, 1.0);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "mirror");
  EXPECT_EQ(CountsOf(mesh), (Counts{8, 13, 6}));
  int onPlane = 0;
  for (CrMVertex* v : LiveOf(mesh->VertexList())) {
    if (!(v->flags & CrMVertex::kOnMirrorPlane)) continue;
    ++onPlane;
    EXPECT_EQ(v->position.x, 0.0);
  }
  EXPECT_EQ(onPlane, 3);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

TEST_F(ExtrusionTest, RefusedBorderExtrusionsChangeNothing) {
  MeshBuilder b;
  // Two triangles touching at one corner: that corner's fan is open in two places.
  CrMVertex* pinch = b.Vertex(0, 0, 0);
  b.Face(pinch, b.Vertex(1, 0, 0), b.Vertex(1, 1, 0));
  CrMVertex* far = b.Vertex(-1, 0, 0);
  b.Face(pinch, b.Vertex(-1, -1, 0), far);
  CrMLine* lone = b.Line(b.Vertex(5, 5, 0), b.Vertex(6, 5, 0));
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  struct Case {
    const char* name;
    std::vector<CrMLine*> lines;
    double distance;
  };
  const Case cases[] = {
      {"no lines", {}, 1.0},
      {"a line without faces", {lone}, 1.0},
      {"a pinched corner", {pinch->FindLineTo(far)}, 1.0},
      {"distance not a number", {pinch->FindLineTo(far)}, std::nan("")},
  };
  for (const Case& c : cases) {
    mesh->BeginEdit();
    ExtrudeBorderLines(*mesh, ArrayOf(c.lines), ExtrudeMode::kDistance, c.distance);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
    EXPECT_FALSE(CrFailed()) << c.name;
    CrClearError();
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
    mesh->EndEdit(false);
  }
  EXPECT_EXIT(ExtrudeBorderLines(*mesh, ArrayOf(std::vector<CrMLine*>{lone}), static_cast<ExtrudeMode>(3), 1.0),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjOf 385");
}

TEST_F(ExtrusionTest, ExtrudeElementsTakesTheStoredFacesElseTheSelectedBorderLines) {
  for (bool stored : {true, false}) {
    MeshBuilder b;
    MeshBuilder::Strip strip = b.BorderStrip(3);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    if (stored) {
      mesh->StoredFaces()->Add(strip.faces[2]);
      mesh->StoredFaces()->Add(strip.faces[3]);
    }
    std::vector<CrMLine*> bottom = StripRing(strip);
    bottom.resize(3);
    SelectOnly(*mesh, nullptr, nullptr, nullptr);
    CrMPtrArray<CrMLine> selected = ArrayOf(bottom);
    SelectOnly(*mesh, nullptr, &selected, nullptr);
    // Selection marks are no part of an edit step.
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    mesh->BeginEdit();
    ExtrudeElements(*mesh, ExtrudeMode::kDistance, 0.5);
    ASSERT_FALSE(CrErrorSet()) << stored;
    ExpectSound(mesh, "elements");
    // The middle square lifted with its two walls, or the bottom chain widened.
    EXPECT_EQ(CountsOf(mesh), stored ? (Counts{12, 21, 10}) : (Counts{12, 23, 12})) << stored;
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << stored;
    mesh->StoredFaces()->Clear();
  }
}

// ---- vertex pairs and forward links ----

TEST_F(ExtrusionTest, ConnectVertexPairsJoinsTheOpenPairsOnce) {
  MeshBuilder b;
  // Two triangles side by side and a closed fan whose centre has no open side.
  CrMVertex* a[3] = {b.Vertex(0, 0, 0), b.Vertex(1, 0, 0), b.Vertex(0, 1, 0)};
  CrMVertex* c[3] = {b.Vertex(3, 0, 0), b.Vertex(4, 0, 0), b.Vertex(3, 1, 0)};
  b.Face(a[0], a[1], a[2]);
  b.Face(c[0], c[1], c[2]);
  MeshBuilder::Fan fan = b.ClosedFan(4);
  MeshBuilder other;
  CrMVertex* foreign = other.Vertex(0, 0, 0);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  const Counts counts = CountsOf(mesh);
  // Joined: a0-c0 (both ways round), a1-c1, a2-c2. Passed over: a vertex naming itself,
  // one in another mesh, a pair already joined, and the closed fan's centre.
  a[0]->SetForward(c[0]);
  c[0]->SetForward(a[0]);
  a[1]->SetForward(c[1]);
  a[2]->SetForward(c[2]);
  fan.rim[2]->SetForward(fan.rim[2]);
  fan.rim[3]->SetForward(foreign);
  fan.rim[0]->SetForward(fan.rim[1]);
  fan.centre->SetForward(a[0]);
  CrMPtrArray<CrMLine> made;
  ConnectVertexPairs(*mesh, &made);
  ASSERT_FALSE(CrErrorSet());
  ExpectSound(mesh, "pairs");
  // The tidy step hangs each new line on a coincident copy of every end that has faces,
  // so that no fan has two open sides: six copies.
  EXPECT_EQ(CountsOf(mesh), (Counts{counts.vertices + 6, counts.lines + 3, counts.faces}));
  EXPECT_EQ(made.Count(), 3);
  for (auto [x, y] : {std::pair{a[0], c[0]}, std::pair{a[1], c[1]}, std::pair{a[2], c[2]}}) {
    CrMLine* l = x->FindLineBetweenRings(y);
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->HasFace());
    EXPECT_TRUE(made.Contains(l));
  }
  EXPECT_EQ(fan.centre->FindLineBetweenRings(a[0]), nullptr);
  EXPECT_EQ(fan.rim[0]->FindLineBetweenRings(fan.rim[1])->HasFace(), true);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  closed_meshes::VerifyMesh(mesh);
}

TEST_F(ExtrusionTest, ClearBackupLinksKeepsTheLinksUndoNeeds) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
  mesh->BeginEdit();
  // v0 is backed up and moved: its forward link names its backup.
  sq.v[0]->Backup();
  sq.v[0]->MoveBy({0, 0, 1});
  CrMElement* backup = sq.v[0]->GetForward();
  ASSERT_NE(backup, nullptr);
  sq.v[1]->SetForward(sq.v[2]);
  sq.diagonal->SetForward(sq.diagonal);
  sq.f[0]->SetForward(sq.f[1]);
  ClearBackupLinks(*mesh);
  EXPECT_EQ(sq.v[1]->GetForward(), nullptr);
  EXPECT_EQ(sq.diagonal->GetForward(), nullptr);
  EXPECT_EQ(sq.f[0]->GetForward(), nullptr);
  EXPECT_EQ(sq.v[0]->GetForward(), backup);
  mesh->SwapWithSavedLists(false);
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
}

// ---- copies of face sets ----

TEST_F(ExtrusionTest, CopyFacesToNewMeshKeepsLinksMaterialsTextureCoordinatesAndGroups) {
  MeshBuilder b;
  std::vector<CrMVertex*> v = QuadCube(b);
  CrMMeshObj* mesh = b.mesh();
  CrMShader* textured = b.Material(true);
  CrMShader* unused = b.Material(false);
  unused->diffuseColour[0] = 0.25;
  std::vector<CrMFace*> top = CubeQuadFaces(v, 1);
  const double uv[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  top[0]->SetShader(textured);
  top[0]->SetTexCoords(uv);
  top[1]->Hide();
  CrMGroup* parent = mesh->NewGroup();
  CrMGroup* child = mesh->NewGroup();
  child->parent = parent;
  v[4]->group = child;
  v[4]->FindLineTo(v[5])->group = parent;
  mesh->SetTolerance(0.125);
  mesh->EndEdit(false);
  // An open step with a backed-up vertex: its forward link must survive the copy.
  mesh->BeginEdit();
  v[7]->Backup();
  CrMElement* backup = v[7]->GetForward();
  const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);

  CrMLine* bottomEdge = v[0]->FindLineTo(v[1]);
  std::unique_ptr<CrMMeshObj> copy(CopyFacesToNewMesh(*mesh, ArrayOf(top), ArrayOf(std::vector<CrMLine*>{bottomEdge})));
  ASSERT_NE(copy, nullptr);
  ASSERT_FALSE(CrErrorSet());
  EXPECT_EQ(closed_meshes::ShapeOf(mesh), before);
  EXPECT_EQ(v[7]->GetForward(), backup);
  closed_meshes::VerifyMesh(copy.get());
  // The top quad (four corners, four sides and its diagonal) and the bottom edge alone.
  EXPECT_EQ(CountsOf(copy.get()), (Counts{6, 6, 2}));
  EXPECT_EQ(copy->GetTolerance(), 0.125);
  EXPECT_EQ(copy->ShaderList()->CountElements(), mesh->ShaderList()->CountElements());
  EXPECT_EQ(copy->GroupList()->CountElements(), 2);
  std::vector<CrMShader*> copiedMaterials = LiveOf(copy->ShaderList());
  std::vector<CrMShader*> materials = LiveOf(mesh->ShaderList());
  for (size_t i = 0; i < materials.size(); ++i)
    EXPECT_EQ(copiedMaterials[i]->diffuseColour[0], materials[i]->diffuseColour[0]) << i;
  int textures = 0, hidden = 0, diagonals = 0;
  for (CrMFace* f : LiveOf(copy->FaceList())) {
    EXPECT_NE(std::count(copiedMaterials.begin(), copiedMaterials.end(), f->GetShader()), 0);
    if (f->texCoords) {
      ++textures;
      EXPECT_EQ(f->GetShader()->GetForward(), nullptr);
      EXPECT_EQ(f->GetShader(),
                copiedMaterials[std::find(materials.begin(), materials.end(), textured) - materials.begin()]);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(f->texCoords->uv[i], uv[i]);
    }
    if (f->flagByte & CrMFace::kHidden) ++hidden;
    CrVec3 n;
    f->GetNormal(&n);
    ExpectNear(n, {0, 0, 1}, "copied face normal");
  }
  for (CrMLine* l : LiveOf(copy->LineList()))
    if (l->flags & CrMLine::kQuadDiagonal) ++diagonals;
  EXPECT_EQ(textures, 1);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(diagonals, 1);
  // Groups: the copy of v4 is in the copy of child, whose parent is the copy of parent.
  std::vector<CrMGroup*> copiedGroups = LiveOf(copy->GroupList());
  CrMVertex* twin4 = nullptr;
  for (CrMVertex* w : LiveOf(copy->VertexList()))
    if (w->position.x == 0 && w->position.y == 0 && w->position.z == 1) twin4 = w;
  ASSERT_NE(twin4, nullptr);
  ASSERT_NE(twin4->group, nullptr);
  EXPECT_NE(twin4->group, child);
  EXPECT_NE(std::count(copiedGroups.begin(), copiedGroups.end(), twin4->group), 0);
  ASSERT_NE(twin4->group->parent, nullptr);
  EXPECT_NE(twin4->group->parent, parent);
  EXPECT_NE(std::count(copiedGroups.begin(), copiedGroups.end(), twin4->group->parent), 0);
  int parentLines = 0;
  for (CrMLine* l : LiveOf(copy->LineList()))
    if (l->group == twin4->group->parent) ++parentLines;
  EXPECT_EQ(parentLines, 1);
  mesh->EndEdit(false);
}

TEST_F(ExtrusionTest, CopyOfAWholeClosedMeshIsTheSameClosedMesh) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    MeshBuilder b;
    BuildStart(b, start);
    CrMMeshObj* mesh = b.mesh();
    std::unique_ptr<CrMMeshObj> copy(
        CopyFacesToNewMesh(*mesh, ArrayOf(LiveOf(mesh->FaceList())), CrMPtrArray<CrMLine>()));
    ASSERT_NE(copy, nullptr) << NameOf(start);
    ExpectSound(copy.get(), NameOf(start));
    EXPECT_EQ(CountsOf(copy.get()), CountsOf(mesh)) << NameOf(start);
    EXPECT_NEAR(EnclosedVolume(copy.get()), EnclosedVolume(mesh), 1e-12) << NameOf(start);
    EXPECT_EQ(IsClosed(copy.get()), IsClosed(mesh)) << NameOf(start);
    EXPECT_EQ(CountLinesWith(copy.get(), CrMLine::kQuadDiagonal), CountLinesWith(mesh, CrMLine::kQuadDiagonal));
  }
}

TEST_F(ExtrusionTest, CopiesOfRingMembersFormARingAgain) {
  MeshBuilder b;
  CrMVertex* a0 = b.Vertex(0, 0, 0);
  CrMVertex* a1 = b.Vertex(0, 0, 0);
  a0->JoinRing(a1);
  CrMFace* f0 = b.Face(a0, b.Vertex(1, 0, 0), b.Vertex(0, 1, 0));
  CrMFace* f1 = b.Face(a1, b.Vertex(0, -1, 0), b.Vertex(-1, 0, 0));
  CrMMeshObj* mesh = b.mesh();
  std::unique_ptr<CrMMeshObj> copy(
      CopyFacesToNewMesh(*mesh, ArrayOf(std::vector<CrMFace*>{f0, f1}), CrMPtrArray<CrMLine>()));
  ASSERT_NE(copy, nullptr);
  closed_meshes::VerifyMesh(copy.get());
  int inRings = 0;
  for (CrMVertex* w : LiveOf(copy->VertexList()))
    if (w->ringNext != w) {
      ++inRings;
      EXPECT_EQ(w->ringNext->ringNext, w);
      EXPECT_NE(w->ringNext, a0);
      EXPECT_NE(w->ringNext, a1);
    }
  EXPECT_EQ(inRings, 2);
}

// Two faces on either side of a seam: the copy keeps both sides of it, as the source has
// them, rather than welding them into one line.
TEST_F(ExtrusionTest, ACopyAcrossASeamKeepsTheSeam) {
  MeshBuilder b;
  const SeamTriangles seam(b);
  CrMMeshObj* mesh = b.mesh();
  std::unique_ptr<CrMMeshObj> copy(
      CopyFacesToNewMesh(*mesh, ArrayOf(LiveOf(mesh->FaceList())), CrMPtrArray<CrMLine>()));
  ASSERT_NE(copy, nullptr);
  closed_meshes::VerifyMesh(copy.get());
  int32_t vertices = 0, lines = 0, faces = 0;
  copy->CountElements(&vertices, &lines, &faces, nullptr);
  EXPECT_EQ(vertices, 6);
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(faces, 2);
}

TEST_F(ExtrusionTest, CopyingAFaceWithLinesInsideIsAnInternalError) {
  MeshBuilder b;
  UnitSquare sq(b);
  CrMMeshObj* mesh = b.mesh();
  CrMVertex* p = b.Vertex(0.6, 0.2, 0);
  CrMVertex* q = b.Vertex(0.8, 0.3, 0);
  ASSERT_NE(mesh->NewLineOnFace(p, q, nullptr, nullptr, nullptr, nullptr, sq.f[0]), nullptr);
  EXPECT_EXIT(CopyFacesToNewMesh(*mesh, ArrayOf(std::vector<CrMFace*>{sq.f[0]}), CrMPtrArray<CrMLine>()),
              testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMMeshObjOf 778");
}

// ---- offsets of every vertex ----

TEST_F(ExtrusionTest, OffsetVerticesMovesEveryVertexByTheModesRule) {
  struct Case {
    const char* name;
    OffsetMode mode;
    double distance;
    CrVec3 vector;
    double volume;
    CrVec3 cornerZeroAt;
  };
  const double s3 = std::sqrt(3.0);
  const Case cases[] = {
      {"by vector", OffsetMode::kByVector, 5.0, {1, -2, 0.5}, 1.0, {1, -2, 0.5}},
      // The cube's normals cancel: +z.
      {"mean normal", OffsetMode::kMeanNormal, 0.5, {1, 1, 1}, 1.0, {0, 0, 0.5}},
      {"vertex normals",
       OffsetMode::kVertexNormals,
       0.3,
       {1, 1, 1},
       std::pow(1 + 0.6 / s3, 3),
       {-0.3 / s3, -0.3 / s3, -0.3 / s3}},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    std::vector<CrMVertex*> v = QuadCube(b);
    CrMMeshObj* mesh = b.mesh();
    mesh->EndEdit(false);
    const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
    OffsetVertices(*mesh, c.mode, c.distance, c.vector);
    ASSERT_FALSE(CrErrorSet()) << c.name;
    EXPECT_NEAR(EnclosedVolume(mesh), c.volume, 1e-9) << c.name;
    ExpectNear(v[0]->position, c.cornerZeroAt, c.name);
    mesh->SwapWithSavedLists(false);
    EXPECT_EQ(closed_meshes::ShapeOf(mesh), before) << c.name;
  }
}

TEST_F(ExtrusionTest, OffsetAlongVertexNormalsBringsCoincidentCopiesTogether) {
  // Two triangles folded along a seam whose ends are split into coincident copies: each
  // copy's normal is its own triangle's, and the ring evens them out again.
  MeshBuilder b;
  CrMVertex* a0 = b.Vertex(0, 0, 0);
  CrMVertex* a1 = b.Vertex(0, 0, 0);
  CrMVertex* c0 = b.Vertex(0, 1, 0);
  CrMVertex* c1 = b.Vertex(0, 1, 0);
  a0->JoinRing(a1);
  c0->JoinRing(c1);
  b.Face(a0, b.Vertex(1, 0, 0), c0);    // normal +z
  b.Face(a1, c1, b.Vertex(0, 0.5, 1));  // normal +x
  CrMMeshObj* mesh = b.mesh();
  mesh->EndEdit(false);
  OffsetVertices(*mesh, OffsetMode::kVertexNormals, 1.0, {0, 0, 0});
  ASSERT_FALSE(CrErrorSet());
  for (CrMVertex* ring : {a0, c0}) {
    CrMVertex* other = ring->ringNext;
    ExpectNear(ring->position, other->position, "ring");
  }
  // The copies moved to (0, 0, 1) and (1, 0, 0): both end at the mean.
  ExpectNear(a0->position, {0.5, 0, 0.5}, "seam end");
}

// ---- seeded random sequences ----

// A random face and a few of its neighbours.
std::vector<CrMFace*> RandomFaceSet(const CrMMeshObj* mesh, std::mt19937& random) {
  std::vector<CrMFace*> faces = LiveOf(mesh->FaceList());
  std::vector<CrMFace*> set = {faces[random() % faces.size()]};
  const int want = 1 + static_cast<int>(random() % 10);
  for (int tries = 0; tries < 40 && static_cast<int>(set.size()) < want; ++tries) {
    CrMLine* lines[3];
    set[random() % set.size()]->GetLines(lines);
    CrMLine* l = lines[random() % 3];
    for (CrMFace* f : {l->faceAB, l->faceBA})
      if (f && std::count(set.begin(), set.end(), f) == 0) {
        set.push_back(f);
        break;
      }
  }
  return set;
}

// A few border lines following each other from a random one, or a random line.
std::vector<CrMLine*> RandomBorderChain(const CrMMeshObj* mesh, std::mt19937& random) {
  std::vector<CrMLine*> border;
  for (CrMLine* l : LiveOf(mesh->LineList()))
    if (!l->faceAB != !l->faceBA) border.push_back(l);
  std::vector<CrMLine*> all = LiveOf(mesh->LineList());
  if (border.empty() || random() % 5 == 0) return {all[random() % all.size()]};
  std::vector<CrMLine*> chain = {border[random() % border.size()]};
  const int want = 1 + static_cast<int>(random() % 8);
  CrMVertex* end = chain[0]->endB;
  for (int i = 1; i < want; ++i) {
    CrMLine* next = nullptr;
    end->ForEachLine([&](CrMLine* e, CrMLine*) {
      if (!e->faceAB != !e->faceBA && std::count(chain.begin(), chain.end(), e) == 0) next = e;
      return next == nullptr;
    });
    if (!next) break;
    chain.push_back(next);
    end = next->OtherEnd(end);
  }
  return chain;
}

TEST_F(ExtrusionTest, RandomExtrusionsKeepMeshesSoundAndUndoRestoresThemExactly) {
  for (StartMesh start : {StartMesh::kCube, StartMesh::kSphere, StartMesh::kOpenGrid, StartMesh::kHoledSphere}) {
    int grown = 0;
    int walls = 0;
    int pairs = 0;
    for (int run = 0; run < 8; ++run) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(7919u * static_cast<unsigned>(start) + run);
      std::uniform_real_distribution<double> distance(-0.5, 0.5);
      mesh->BeginEdit();
      for (int step = 0; step < 12; ++step) {
        const Counts counts = CountsOf(mesh);
        // The whole-mesh offset backs up every vertex, so it comes late and seldom, leaving
        // the extrusions' own backups to be tested.
        const int op = step < 8 ? static_cast<int>(random() % 4) : static_cast<int>(random() % 6);
        if (op < 3 && random() % 2) {
          ExtrudeFaces(*mesh, ArrayOf(RandomFaceSet(mesh, random)), static_cast<ExtrudeMode>(op), distance(random));
        } else if (op < 3) {
          // A run of border lines, or any lines (those with two faces are left out).
          std::vector<CrMLine*> lines = RandomBorderChain(mesh, random);
          ExtrudeBorderLines(*mesh, ArrayOf(lines), static_cast<ExtrudeMode>(op), distance(random));
          if (gEngine.errorKind == kCrNoticeDeclined) {
            CrClearError();
            EXPECT_EQ(CountsOf(mesh), counts) << NameOf(start);
          }
          if (CountsOf(mesh).faces > counts.faces) ++walls;
        } else if (op == 3) {
          // A pair named by a forward link (backed-up vertices hold their backups there).
          std::vector<CrMVertex*> free;
          for (CrMVertex* v : LiveOf(mesh->VertexList()))
            if (v->GetEditState() != CrMElement::kBackedUp) free.push_back(v);
          if (free.size() >= 2) free[random() % free.size()]->SetForward(free[random() % free.size()]);
          CrMPtrArray<CrMLine> made;
          ConnectVertexPairs(*mesh, &made);
          ClearBackupLinks(*mesh);
          if (made.Count() > 0) ++pairs;
        } else {
          OffsetVertices(*mesh, static_cast<OffsetMode>(random() % 3), distance(random),
                         {distance(random), distance(random), distance(random)});
        }
        ASSERT_FALSE(CrErrorSet()) << NameOf(start) << " run " << run << " step " << step << " op " << op << " kind "
                                   << gEngine.errorKind;
        if (CountsOf(mesh).vertices > counts.vertices) ++grown;
        ExpectSound(mesh, NameOf(start));
      }
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " run " << run;
      closed_meshes::VerifyMesh(mesh);
    }
    EXPECT_GT(grown, 0) << NameOf(start);
    // Only ends with an open side take a line without faces; every vertex of the grid
    // has one.
    if (start == StartMesh::kOpenGrid) {
      EXPECT_GT(pairs, 0) << NameOf(start);
    }
    // Closed meshes get border lines from the face extrusions only where those leave
    // none; the open ones must have grown walls.
    if (start == StartMesh::kOpenGrid || start == StartMesh::kHoledSphere) {
      EXPECT_GT(walls, 0) << NameOf(start);
    }
  }
}

TEST_F(ExtrusionTest, RunningOutOfMemoryPartWayUndoesBackToTheFirstMesh) {
  // Every allocation the extrusion makes through the engine heap fails in turn; the step
  // then undoes to the mesh it started from.
  for (StartMesh start : {StartMesh::kHoledSphere, StartMesh::kOpenGrid}) {
    int failures = 0;
    for (int allowed = 0;; ++allowed) {
      MeshBuilder b;
      BuildStart(b, start);
      CrMMeshObj* mesh = b.mesh();
      const closed_meshes::Shape first = closed_meshes::ShapeOf(mesh);
      std::mt19937 random(17);
      const std::vector<CrMFace*> set = RandomFaceSet(mesh, random);
      mesh->BeginEdit();
      {
        int left = allowed;
        CrScopedAllocFailure fail([&](std::size_t) { return left-- <= 0; });
        ExtrudeFaces(*mesh, ArrayOf(set), ExtrudeMode::kDistance, 0.3);
      }
      if (!CrErrorSet()) {
        ExpectSound(mesh, NameOf(start));
        break;
      }
      // A failed allocation where the extrusion looks for its runs may leave it nothing
      // to split, which it declines.
      if (CrFailed()) ++failures;
      CrClearError();
      mesh->SwapWithSavedLists(false);
      ASSERT_EQ(gEngine.errorState, 0) << NameOf(start) << " " << allowed;
      EXPECT_EQ(closed_meshes::ShapeOf(mesh), first) << NameOf(start) << " " << allowed;
      closed_meshes::VerifyMesh(mesh);
      ASSERT_LT(allowed, 10000) << NameOf(start);
    }
    EXPECT_GT(failures, 0) << NameOf(start);
  }
}

}  // namespace

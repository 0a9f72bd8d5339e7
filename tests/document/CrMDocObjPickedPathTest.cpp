// The picked-path operation: a cut across three faces, a path built into one mesh, a path
// of free points that makes a new mesh, a path over two meshes that merges them, the join
// of two picked vertices, and paths that are declined without change; every result saves,
// reloads and is taken back by undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrSettings.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/PickedPath.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "tests/document/EditCheckSupport.h"

namespace {

struct PathCounts {
  int32_t vertices, lines, faces;
  bool operator==(const PathCounts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PathCounts& c) {
  return os << c.vertices << " vertices, " << c.lines << " lines, " << c.faces << " faces";
}

PathCounts PathCountsOf(CrMMeshObj* mesh) {
  PathCounts c{};
  mesh->CountElements(&c.vertices, &c.lines, &c.faces, nullptr);
  return c;
}

// The live vertex of mesh at p, or null.
CrMVertex* PathVertexAt(CrMMeshObj* mesh, const CrVec3& p) {
  for (CrMVertex* v : *mesh->VertexList()) {
    if (!CrIsLiveElement(v)) continue;
    const CrVec3 d = CrVecSub(v->position, p);
    if (CrVecDot(d, d) < 1e-18) return v;
  }
  return nullptr;
}

class PickedPathTest : public EditCheckTest {
 protected:
  // Three triangles in z = 0, placed at (10, 0, 0): T1 = A B D, T2 = B E D, T3 = B C E with
  // A (0, 0), B (1, 0), C (2, 0), D (0, 1), E (1, 1): five vertices, seven lines.
  CrMMeshObj* AddStrip(CrMDocObj* doc) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    CrMShader* shader = mesh->NewShader();
    a_ = mesh->NewVertexAt({0, 0, 0});
    b_ = mesh->NewVertexAt({1, 0, 0});
    c_ = mesh->NewVertexAt({2, 0, 0});
    d_ = mesh->NewVertexAt({0, 1, 0});
    e_ = mesh->NewVertexAt({1, 1, 0});
    mesh->NewFaceFromVertices(a_, b_, d_, shader);
    mesh->NewFaceFromVertices(b_, e_, d_, shader);
    mesh->NewFaceFromVertices(b_, c_, e_, shader);
    mesh->ClearElementSelection();
    MoveTo(mesh, 10, 0, 0);
    return mesh;
  }

  static CrMPickPoint OnLine(CrMMeshObj* mesh, CrMVertex* p, CrMVertex* q, const CrVec3& at) {
    CrMPickPoint point;
    point.mesh = mesh;
    point.element = p->FindLineTo(q);
    point.kind = kPickLine;
    point.position = at;
    return point;
  }
  static CrMPickPoint OnVertex(CrMMeshObj* mesh, CrMVertex* v, const CrVec3& at) {
    CrMPickPoint point;
    point.mesh = mesh;
    point.element = v;
    point.kind = kPickVertex;
    point.position = at;
    return point;
  }
  static CrMPickPoint Free(const CrVec3& at, int32_t kind = kPickUnset) {
    CrMPickPoint point;
    point.kind = kind;
    point.position = at;
    return point;
  }
  static CrMPickPathArray PathOf(const std::vector<CrMPickPoint>& points) {
    CrMPickPathArray path;
    for (const CrMPickPoint& p : points) EXPECT_TRUE(path.Add(p));
    return path;
  }

  CrMVertex *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *d_ = nullptr, *e_ = nullptr;
};

TEST_F(PickedPathTest, APathOfLinePointsAcrossThreeFacesCutsThem) {
  // P0 on A-D, P1 on B-D, P2 on B-E, P3 on C-E, all at y = 0.5: each pair shares one of
  // the three triangles. Each line point splits its line and the faces beside it towards
  // their far corners: A-D and C-E have one face each (+1 vertex, +2 lines, +1 face),
  // B-D and B-E two (+1 vertex, +3 lines, +2 faces): 9 vertices, 17 lines, 9 faces, and
  // the path runs along lines P0-P1, P1-P2, P2-P3.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc);
  const DocState before = Commit(doc);
  CrMPickPathArray path = PathOf({OnLine(mesh, a_, d_, {10, 0.5, 0}), OnLine(mesh, b_, d_, {10.5, 0.5, 0}),
                                  OnLine(mesh, b_, e_, {11, 0.5, 0}), OnLine(mesh, c_, e_, {11.5, 0.5, 0})});
  EXPECT_EQ(ApplyPickedPath(doc, &path), mesh);
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(PathCountsOf(mesh), (PathCounts{9, 17, 9}));
  const CrVec3 cut[4] = {{0, 0.5, 0}, {0.5, 0.5, 0}, {1, 0.5, 0}, {1.5, 0.5, 0}};
  for (int32_t i = 0; i + 1 < 4; ++i) {
    CrMVertex* p = PathVertexAt(mesh, cut[i]);
    CrMVertex* q = PathVertexAt(mesh, cut[i + 1]);
    ASSERT_NE(p, nullptr) << i;
    ASSERT_NE(q, nullptr) << i;
    CrMLine* line = p->FindLineTo(q);
    ASSERT_NE(line, nullptr) << i;
    EXPECT_TRUE(line->faceAB && line->faceBA) << i;
  }
  // The caller's records keep their document positions.
  ExpectVecNear(path[1].position, {10.5, 0.5, 0});
  EXPECT_EQ(doc.GetChildCount(), 2);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);
}

TEST_F(PickedPathTest, APathThatIsNoCleanCutIsBuiltIntoTheOneMesh) {
  // A and C share no face: the path joins them by a new line between faceless copies in
  // their coincident rings, the faces staying as they were: 7 vertices, 8 lines, 3 faces.
  // The records' positions end in the mesh's own frame.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc);
  const DocState before = Commit(doc);
  CrMPickPathArray path = PathOf({OnVertex(mesh, a_, {10, 0, 0}), OnVertex(mesh, c_, {12, 0, 0})});
  EXPECT_EQ(ApplyPickedPath(doc, &path), mesh);
  ASSERT_EQ(CrErrorState(), 0);
  EXPECT_EQ(PathCountsOf(mesh), (PathCounts{7, 8, 3}));
  EXPECT_NE(a_->FindLineBetweenRings(c_), nullptr);
  ExpectVecNear(path[1].position, {2, 0, 0});
  EXPECT_EQ(doc.GetChildCount(), 2);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);
}

TEST_F(PickedPathTest, TheShapeSettingTurnsACutIntoBuiltGeometry) {
  // The path of the cut with pathBuildsShape set is no cut: the faces it crosses go, the
  // path's points become vertices joined by lines.
  CrMDocObj doc;
  CrMMeshObj* mesh = AddStrip(&doc);
  settings_->pathBuildsShape = 1;
  Commit(doc);
  CrMPickPathArray path = PathOf({OnLine(mesh, a_, d_, {10, 0.5, 0}), OnLine(mesh, b_, d_, {10.5, 0.5, 0})});
  EXPECT_EQ(ApplyPickedPath(doc, &path), mesh);
  ASSERT_EQ(CrErrorState(), 0);
  CrMVertex* p = PathVertexAt(mesh, {0, 0.5, 0});
  CrMVertex* q = PathVertexAt(mesh, {0.5, 0.5, 0});
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(p->FindLineBetweenRings(q), nullptr);
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  EXPECT_LT(faces, 3);
  ExpectVecNear(path[0].position, {0, 0.5, 0});
  ExpectSavesAndReloads(doc);
}

TEST_F(PickedPathTest, FreePointsMakeANewMeshAboutTheCentreOfItsBox) {
  struct Case {
    bool mirrorPoint;
    int32_t smooth;
    CrVec3 origin;
  };
  // (0, 0, 0), (2, 0, 0), (2, 4, 0): the box's centre (1, 2, 0), x = 0 when mirrored.
  const Case cases[] = {{false, 0, {1, 2, 0}}, {false, 1, {1, 2, 0}}, {true, 0, {0, 2, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mirrorPoint);
    CrMDocObj doc;
    settings_->newMeshSmooth = c.smooth;
    const DocState before = Commit(doc);
    CrMPickPathArray path =
        PathOf({Free({0, 0, 0}), Free({2, 0, 0}, c.mirrorPoint ? kPickMirror : kPickUnset), Free({2, 4, 0})});
    CrMMeshObj* made = ApplyPickedPath(doc, &path);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(CrErrorState(), 0);
    ASSERT_EQ(doc.GetChildCount(), 2);
    EXPECT_EQ(doc.GetChild(1), made);
    EXPECT_EQ(PathCountsOf(made), (PathCounts{3, 2, 0}));
    EXPECT_EQ(made->IsMirrored(), c.mirrorPoint);
    EXPECT_EQ(made->IsSmooth() != 0, c.smooth != 0);
    ExpectVecNear(Origin(made), c.origin);
    // The shape stays where it was picked.
    if (!c.mirrorPoint) {
      CrMatrix toDocument;
      GetObjectDocTransform(doc, made, &toDocument, nullptr);
      std::vector<double> xs;
      for (CrMVertex* v : *made->VertexList()) xs.push_back(Apply(toDocument, v->position).y);
      std::sort(xs.begin(), xs.end());
      EXPECT_EQ(xs, (std::vector<double>{0, 0, 4}));
    }
    ExpectSavesAndReloads(doc);
    ExpectUndoGivesBack(doc, before);
  }
}

TEST_F(PickedPathTest, APathOverTwoMeshesMergesThemAndUndoBringsThemBack) {
  // Two strips, the second at (10, 5, 0): a path from the first's C to the second's A
  // merges them (10 vertices, 14 lines, 6 faces) and joins the two by a line between
  // faceless copies: 12 vertices, 15 lines, 6 faces. The objects as they were go to the
  // removed list, from which undo brings them back.
  CrMDocObj doc;
  CrMMeshObj* first = AddStrip(&doc);
  CrMVertex* c = c_;
  CrMMeshObj* second = AddStrip(&doc);
  MoveTo(second, 10, 5, 0);
  CrMVertex* a = a_;
  const DocState before = Commit(doc);
  CrMPickPathArray path = PathOf({OnVertex(first, c, {12, 0, 0}), OnVertex(second, a, {10, 5, 0})});
  CrMMeshObj* merged = ApplyPickedPath(doc, &path);
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(CrErrorState(), 0);
  ASSERT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(doc.GetChild(1), merged);
  EXPECT_EQ(PathCountsOf(merged), (PathCounts{12, 15, 6}));
  EXPECT_NE(c->FindLineBetweenRings(a), nullptr);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);
  EXPECT_EQ(doc.GetChildCount(), 3);
}

TEST_F(PickedPathTest, BadPathsAreDeclinedWithoutChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int32_t which;
  };
  const Case cases[] = {{"one point", 0},
                        {"a point that is no number", 1},
                        {"a line point at a line's end", 2},
                        {"a line point beyond its line", 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CrMDocObj doc;
    CrMMeshObj* mesh = AddStrip(&doc);
    const DocState before = Commit(doc);
    std::vector<CrMPickPoint> points;
    switch (k.which) {
      case 0: points = {OnVertex(mesh, a_, {10, 0, 0})}; break;
      case 1: points = {Free({0, 0, 0}), Free({nan, 0, 0})}; break;
      case 2: points = {OnLine(mesh, a_, d_, {10, 0, 0}), OnLine(mesh, b_, d_, {10.5, 0.5, 0})}; break;
      default: points = {OnLine(mesh, a_, d_, {10, 3, 0}), OnLine(mesh, b_, d_, {10.5, 0.5, 0})}; break;
    }
    CrMPickPathArray path = PathOf(points);
    EXPECT_EQ(ApplyPickedPath(doc, &path), nullptr);
    EXPECT_EQ(CrErrorState(), kCrStateNotice);
    EXPECT_EQ(gEngineError.errorKind, kCrNoticeDeclined);
    CrClearError();
    EXPECT_EQ(doc.GetChildCount(), 2);
    const std::vector<uint8_t> after = Bytes(doc);
    EXPECT_TRUE(after == before.bytes) << FirstDifference(after, before.bytes);
  }
}

TEST_F(PickedPathTest, JoiningTwoPickedVerticesClosesTheGapTheyBridge) {
  // The strip without its middle triangle: B-D and B-E are border lines, D and E are
  // not joined. The new line D-E closes the loop B-E-D, which becomes a face again.
  CrMDocObj doc;
  auto* mesh = AddChild<CrMMeshObj>(&doc);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* a = mesh->NewVertexAt({0, 0, 0});
  CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
  CrMVertex* c = mesh->NewVertexAt({2, 0, 0});
  CrMVertex* d = mesh->NewVertexAt({0, 1, 0});
  CrMVertex* e = mesh->NewVertexAt({1, 1, 0});
  mesh->NewFaceFromVertices(a, b, d, shader);
  mesh->NewFaceFromVertices(b, c, e, shader);
  mesh->ClearElementSelection();
  // The face the join closes takes this material: undo then leaves no new one behind.
  gCurrentMaterial.TakeMaterialFrom(mesh, shader);
  const DocState before = Commit(doc);
  // Already joined: nothing happens.
  EXPECT_EQ(JoinPickedVertices(doc, mesh, mesh, b, d), nullptr);
  EXPECT_EQ(CrErrorState(), 0);
  EXPECT_EQ(PathCountsOf(mesh), (PathCounts{5, 6, 2}));

  EXPECT_EQ(JoinPickedVertices(doc, mesh, mesh, d, e), mesh);
  ASSERT_EQ(CrErrorState(), 0);
  int32_t faces = 0;
  mesh->CountElements(nullptr, nullptr, &faces, nullptr);
  EXPECT_EQ(faces, 3);
  // The fill made the face on copies of the corners: D's and E's places are joined.
  CrMVertex* atD = PathVertexAt(mesh, {0, 1, 0});
  CrMVertex* atE = PathVertexAt(mesh, {1, 1, 0});
  ASSERT_NE(atD, nullptr);
  ASSERT_NE(atE, nullptr);
  EXPECT_NE(atD->FindLineBetweenRings(atE), nullptr);
  ExpectSavesAndReloads(doc);
  ExpectUndoGivesBack(doc, before);
}

}  // namespace

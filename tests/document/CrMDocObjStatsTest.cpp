// The developer's statistics of the selected meshes handed to the trace sink, and the
// consistency check of every mesh of the document.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/document/commands/MeshStatistics.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

std::vector<std::pair<std::string, int32_t>> gTraced;

void Record(const char* text, int32_t flag) { gTraced.emplace_back(text, flag); }

// A tetrahedron mesh child of the document; with faces 3 it lacks its fourth face and is
// open.
CrMMeshObj* AddTetrahedron(CrMDocObj* doc, int faces) {
  auto* mesh = new CrMMeshObj;
  doc->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  CrMVertex* v[4] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({0, 1, 0}),
                     mesh->NewVertexAt({0, 0, 1})};
  mesh->NewFaceFromVertices(v[0], v[2], v[1], shader);
  mesh->NewFaceFromVertices(v[0], v[1], v[3], shader);
  mesh->NewFaceFromVertices(v[0], v[3], v[2], shader);
  if (faces == 4) mesh->NewFaceFromVertices(v[1], v[2], v[3], shader);
  mesh->ClearElementSelection();
  return mesh;
}

class CrMDocObjStatsTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    gTraced.clear();
    previous_ = CrSetTraceSink(Record);
  }
  void TearDown() override {
    CrSetTraceSink(previous_);
    DocTest::TearDown();
  }

  // The trace the dump should give: "\r", one line per mesh, then the four totals.
  static std::vector<std::pair<std::string, int32_t>> Expected(const std::vector<std::string>& kinds, int vertices,
                                                               int lines, int faces) {
    std::vector<std::pair<std::string, int32_t>> out = {{"\r", 0}};
    for (const std::string& k : kinds) out.emplace_back(k + " \r", 0);
    char text[64];
    const std::pair<const char*, int> totals[] = {
        {"num of vert %7d \r", vertices}, {"num of line %7d \r", lines}, {"num of face %7d \r", faces}};
    for (const auto& [format, value] : totals) {
      std::snprintf(text, sizeof text, format, value);
      out.emplace_back(text, 0);
    }
    out.emplace_back("num of flln       0 \r", 1);
    return out;
  }

  CrTraceSink previous_ = nullptr;
};

TEST_F(CrMDocObjStatsTest, StatisticsCountTheSelectedMeshesAndTellSolidsFromSurfaces) {
  struct Case {
    const char* what;
    bool markClosed, markOpen, selectInOpen;
    std::vector<std::string> kinds;
    int vertices, lines, faces;
  };
  const Case cases[] = {
      {"nothing selected", false, false, false, {}, 0, 0, 0},
      {"closed object marked", true, false, false, {"solid"}, 4, 6, 4},
      {"open object marked", false, true, false, {"surface"}, 4, 6, 3},
      {"element selection only", false, false, true, {"surface"}, 4, 6, 3},
      // A marked mesh that also holds an element selection is counted twice.
      {"both", true, true, true, {"solid", "surface", "surface"}, 12, 18, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    CrMMeshObj* closed = AddTetrahedron(&doc, 4);
    CrMMeshObj* open = AddTetrahedron(&doc, 3);
    ASSERT_EQ(gEngine.errorState, 0);
    closed->SetMarked(c.markClosed);
    open->SetMarked(c.markOpen);
    if (c.selectInOpen) {
      open->VertexList()->First()->flags |= CrMVertex::kSelected;
      open->RefreshSelection();
    }
    gTraced.clear();
    DumpMeshStatistics(doc);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(gTraced, Expected(c.kinds, c.vertices, c.lines, c.faces));
  }
}

TEST_F(CrMDocObjStatsTest, ConsistencyCheckPassesSoundMeshesAndEndsAtABrokenOne) {
  CrMDocObj doc;
  AddTetrahedron(&doc, 4);
  CrMMeshObj* second = AddTetrahedron(&doc, 3);
  VerifyAllMeshes(doc);
  EXPECT_EQ(gEngine.errorState, 0);

  // A face that was destroyed but is still listed breaks the mesh.
  second->FaceList()->First()->id = -808;
  EXPECT_EXIT(VerifyAllMeshes(doc), testing::ExitedWithCode(kCrInternalErrorExitStatus), "CrMFace [0-9]+");
}

}  // namespace

// The mesh's cached answers to whether anything is selected, worked out again after the
// cache is invalidated: on a cube built in code, each case a set of flagged corners and
// lines with the three answers worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/MeshBuilder.h"

namespace {

class CrMMeshObjSelectionCacheTest : public ModelTest {};

TEST_F(CrMMeshObjSelectionCacheTest, RecomputedAnswersFollowTheFlaggedElements) {
  struct Case {
    const char* what;
    std::vector<int> corners;  // cube corners flagged selected
    int lineFrom, lineTo;      // a line flagged selected alone (its ends not flagged); -1 for none
    bool vertex, line, face;
  };
  // Corners 0, 2, 3 make the bottom's first triangle; 0, 3, 5 share no face.
  const Case cases[] = {
      {"nothing", {}, -1, -1, false, false, false},
      {"one corner", {3}, -1, -1, true, false, false},
      {"corners of no one face", {0, 3, 5}, -1, -1, true, false, false},
      {"the corners of a triangle", {0, 2, 3}, -1, -1, true, false, true},
      {"every corner", {0, 1, 2, 3, 4, 5, 6, 7}, -1, -1, true, false, true},
      {"a line alone", {}, 0, 1, true, true, false},
      {"a line and a triangle's corners", {0, 2, 3}, 0, 1, true, true, true},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    const std::vector<CrMVertex*> v = closed_meshes::Cube(b);
    CrMMeshObj* mesh = b.mesh();
    for (int i : c.corners) v[i]->flags |= CrMVertex::kSelected;
    if (c.lineFrom >= 0) {
      CrMLine* l = v[c.lineFrom]->FindLineTo(v[c.lineTo]);
      ASSERT_NE(l, nullptr) << c.what;
      l->flags |= CrMLine::kSelected;
    }
    mesh->InvalidateSelectionCache();
    EXPECT_EQ(mesh->AnyFaceSelected(), c.face) << c.what;
    EXPECT_EQ(mesh->AnyVertexSelected(), c.vertex) << c.what;
    EXPECT_EQ(mesh->AnyLineSelected(), c.line) << c.what;
  }
}

}  // namespace

// doccmd's boolean of two selected objects and its swept cut of a mesh, run through its
// command line on a document written by the engine and read back through the viewer's
// holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

using doccmdtest::CommandRun;
using doccmdtest::DoccmdTest;

using DoccmdBoolean = DoccmdTest;

// The volume a closed mesh encloses in document space (its transform a translation). The
// box primitive turns its faces inward: its solid counts negative.
double DbVolume(CrMObject* object) {
  auto* mesh = static_cast<CrMMeshObj*>(object);
  const CrVec3 at = Origin(mesh);
  double volume = 0;
  for (CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    CrVec3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = CrVecAdd(c[k]->position, at);
    volume += CrVecDot(p[0], CrVecCross(p[1], p[2])) / 6.0;
  }
  return volume;
}

TEST_F(DoccmdBoolean, TheBooleanOfTwoSelectedBoxesReplacesThem) {
  struct Case {
    const char* kind;
    double volume;
  };
  for (const Case& c : {Case{"0", 15}, Case{"1", 7}, Case{"2", 1}, Case{"7", 7}}) {
    const std::string in = WriteBoxesAndGrid();
    const std::string out = dir_ / "out.qxt";
    const CommandRun run = Run({in, out, "SelectObjects /1 /2", std::string("BooleanOfSelectedObjects ") + c.kind});
    ASSERT_EQ(run.status, doccmd::kExitOk) << c.kind << run.err;
    auto back = Load(out);
    CrMDocObj* doc = back->GetDocument();
    ASSERT_NE(doc, nullptr);
    // The grid, then the result in the boxes' place at the end.
    ASSERT_EQ(doc->GetChildCount(), 3) << c.kind;
    EXPECT_NEAR(-DbVolume(doc->GetChild(2)), c.volume, 1e-4) << c.kind;
  }
}

TEST_F(DoccmdBoolean, TheSelfIntersectionCleanUpKeepsBothBoxesInOneMeshCutAlongTheirCrossing) {
  const std::string in = WriteBoxesAndGrid();
  const std::string out = dir_ / "out.qxt";
  const CommandRun run = Run({in, out, "SelectObjects /1 /2", "BooleanOfSelectedObjects 3"});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  auto back = Load(out);
  CrMDocObj* doc = back->GetDocument();
  ASSERT_NE(doc, nullptr);
  // The grid, then one mesh holding both boxes, nothing taken away, its crossed faces
  // divided.
  ASSERT_EQ(doc->GetChildCount(), 3);
  EXPECT_NEAR(-DbVolume(doc->GetChild(2)), 16, 1e-4);
  EXPECT_GT(static_cast<CrMMeshObj*>(doc->GetChild(2))->FaceList()->CountElements(), 24);
}

TEST_F(DoccmdBoolean, BadOperandsAndUndoThroughTheCommandLine) {
  const std::string in = WriteBoxesAndGrid();
  const std::string out = dir_ / "out.qxt";
  // One object selected: the engine's failure, nothing written.
  const CommandRun one = Run({in, out, "SelectObjects /1", "BooleanOfSelectedObjects 0"});
  EXPECT_NE(one.status, doccmd::kExitOk);
  EXPECT_FALSE(Exists(out));
  // Undone, the document is the one read.
  const CommandRun undone = Run({in, out, "SelectObjects /1 /2", "BooleanOfSelectedObjects 2", "UndoLastStep"});
  ASSERT_EQ(undone.status, doccmd::kExitOk) << undone.err;
  auto back = Load(out);
  CrMDocObj* doc = back->GetDocument();
  ASSERT_EQ(doc->GetChildCount(), 4);
  // The grid and both boxes, whole.
  std::vector<double> volumes;
  for (int32_t i = 1; i < 4; ++i) volumes.push_back(-DbVolume(doc->GetChild(i)));
  std::sort(volumes.begin(), volumes.end());
  EXPECT_NEAR(volumes[0], 0, 1e-12);
  EXPECT_NEAR(volumes[1], 8, 1e-12);
  EXPECT_NEAR(volumes[2], 8, 1e-12);
}

TEST_F(DoccmdBoolean, AnOpenLineCutsTheGridAlongIt) {
  // The line x = 0.7 across the grid, swept along z: the four triangles it crosses are
  // divided, and no face reaches across it.
  const std::string in = WriteBoxesAndGrid();
  const std::string out = dir_ / "out.qxt";
  const CommandRun run = Run({in, out, "CutAndKeepPart /3 0,0,1 0 0 0 0.7,-1,0 0.7,3,0"});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  auto back = Load(out);
  auto* grid = static_cast<CrMMeshObj*>(back->GetDocument()->GetChild(3));
  double left = 0, right = 0;
  int faces = 0;
  for (CrMElement* e = grid->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<CrMFace*>(e)->GetVertices(c);
    const double cx = (c[0]->position.x + c[1]->position.x + c[2]->position.x) / 3;
    for (CrMVertex* v : c) {
      if (cx < 0.7) {
        EXPECT_LE(v->position.x, 0.7 + 1e-9) << cx;
      } else {
        EXPECT_GE(v->position.x, 0.7 - 1e-9) << cx;
      }
    }
    const CrVec3 n = CrVecCross(CrVecSub(c[1]->position, c[0]->position), CrVecSub(c[2]->position, c[0]->position));
    (cx < 0.7 ? left : right) += 0.5 * std::fabs(n.z);
    ++faces;
  }
  EXPECT_GT(faces, 8);
  EXPECT_NEAR(left, 0.7 * 2, 1e-9);
  EXPECT_NEAR(right, 1.3 * 2, 1e-9);
}

}  // namespace

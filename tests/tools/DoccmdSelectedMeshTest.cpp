// doccmd's picked-path and selected-mesh steps run through its command line: a cut along
// a path of line points across three faces, a path of free points that makes a new mesh,
// two picked vertices joined, a sweep and a scale, each saved, read back and undone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

using doccmdtest::CommandRun;
using doccmdtest::DoccmdTest;

struct SmCounts {
  int32_t vertices, lines, faces;
  bool operator==(const SmCounts&) const = default;
};

SmCounts SmCountsOf(CrMObject* object) {
  auto* mesh = static_cast<CrMMeshObj*>(object);
  return {mesh->VertexList()->CountElements(), mesh->LineList()->CountElements(), mesh->FaceList()->CountElements()};
}

class DoccmdSelectedMesh : public DoccmdTest {
 protected:
  // Child 1: the triangles A B D, B E D (unless without the middle) and B C E over
  // A (0, 0), B (1, 0), C (2, 0), D (0, 1), E (1, 1); child 2, when asked, a chain
  // (0,0,0)-(0,0,1)-(0,0,2). The list indices of the lines A-D, B-D, B-E, C-E and of the
  // vertices D and E are kept for the steps.
  std::string WriteStrip(bool middle, bool chain) {
    auto doc = std::make_unique<CrMDocObj>();
    auto* mesh = new CrMMeshObj;
    doc->AddChild(mesh);
    CrMShader* shader = mesh->NewShader();
    CrMVertex* a = mesh->NewVertexAt({0, 0, 0});
    CrMVertex* b = mesh->NewVertexAt({1, 0, 0});
    CrMVertex* c = mesh->NewVertexAt({2, 0, 0});
    CrMVertex* d = mesh->NewVertexAt({0, 1, 0});
    CrMVertex* e = mesh->NewVertexAt({1, 1, 0});
    mesh->NewFaceFromVertices(a, b, d, shader);
    if (middle) mesh->NewFaceFromVertices(b, e, d, shader);
    mesh->NewFaceFromVertices(b, c, e, shader);
    mesh->ClearElementSelection();
    auto indexOf = [](auto* list, const void* element) {
      int32_t k = 0;
      for (CrMElement* x = list->First(); x; x = x->next, ++k)
        if (x == element) return k;
      return -1;
    };
    lineAD_ = indexOf(mesh->LineList(), a->FindLineTo(d));
    lineBD_ = indexOf(mesh->LineList(), b->FindLineTo(d));
    lineBE_ = indexOf(mesh->LineList(), b->FindLineTo(e));
    lineCE_ = indexOf(mesh->LineList(), c->FindLineTo(e));
    vertexD_ = indexOf(mesh->VertexList(), d);
    vertexE_ = indexOf(mesh->VertexList(), e);
    if (chain) {
      auto* path = new CrMMeshObj;
      doc->AddChild(path);
      CrMVertex* previous = nullptr;
      for (double z : {0.0, 1.0, 2.0}) {
        CrMVertex* v = path->NewVertexAt({0, 0, z});
        if (previous) MeshLine(path, previous, v);
        previous = v;
      }
      path->ClearElementSelection();
    }
    const std::string file = dir_ / "strip.qxt";
    doctest::WriteDocumentFile(file, doc.get(), -5);
    return file;
  }

  std::string OnLine(int32_t line, const char* point) {
    return "PickPathPoint -4 /1 " + std::to_string(line) + " " + point;
  }

  int32_t lineAD_ = -1, lineBD_ = -1, lineBE_ = -1, lineCE_ = -1, vertexD_ = -1, vertexE_ = -1;
};

TEST_F(DoccmdSelectedMesh, APathOfLinePointsCutsThreeFacesAndUndoTakesTheCutBack) {
  // As worked out for the engine's own test: 9 vertices, 17 lines, 9 faces.
  const std::string in = WriteStrip(true, false);
  const std::string out = dir_ / "out.qxt";
  const std::vector<std::string> path = {OnLine(lineAD_, "0,0.5,0"), OnLine(lineBD_, "0.5,0.5,0"),
                                         OnLine(lineBE_, "1,0.5,0"), OnLine(lineCE_, "1.5,0.5,0")};
  std::vector<std::string> args = {in, out};
  args.insert(args.end(), path.begin(), path.end());
  args.push_back("ApplyPickedPath");
  const CommandRun run = Run(args);
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  auto back = Load(out);
  ASSERT_NE(back->GetDocument(), nullptr);
  EXPECT_EQ(SmCountsOf(back->GetDocument()->GetChild(1)), (SmCounts{9, 17, 9}));

  args.push_back("UndoLastStep");
  const CommandRun undone = Run(args);
  ASSERT_EQ(undone.status, doccmd::kExitOk) << undone.err;
  auto again = Load(out);
  EXPECT_EQ(SmCountsOf(again->GetDocument()->GetChild(1)), (SmCounts{5, 7, 3}));
}

TEST_F(DoccmdSelectedMesh, FreePointsMakeANewMeshAndAPointOffItsLineIsRefused) {
  const std::string in = WriteStrip(true, false);
  const std::string out = dir_ / "out.qxt";
  const CommandRun run = Run({in, out, "PickPathPoint -1 null -1 0,0,5", "PickPathPoint -1 null -1 2,0,5",
                              "PickPathPoint -1 null -1 2,4,5", "ApplyPickedPath"});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  auto back = Load(out);
  ASSERT_EQ(back->GetDocument()->GetChildCount(), 3);
  EXPECT_EQ(SmCountsOf(back->GetDocument()->GetChild(2)), (SmCounts{3, 2, 0}));

  // A line point beyond its line: declined, nothing written.
  const std::string refused = dir_ / "refused.qxt";
  const CommandRun bad = Run({in, refused, OnLine(lineAD_, "0,3,0"), OnLine(lineBD_, "0.5,0.5,0"), "ApplyPickedPath"});
  EXPECT_NE(bad.status, doccmd::kExitOk);
  EXPECT_FALSE(Exists(refused));
}

TEST_F(DoccmdSelectedMesh, TwoPickedVerticesAreJoinedAndTheGapClosed) {
  const std::string in = WriteStrip(false, false);
  const std::string out = dir_ / "out.qxt";
  const CommandRun run =
      Run({in, out, "JoinPickedVertices /1 " + std::to_string(vertexD_) + " /1 " + std::to_string(vertexE_)});
  ASSERT_EQ(run.status, doccmd::kExitOk) << run.err;
  auto back = Load(out);
  EXPECT_EQ(SmCountsOf(back->GetDocument()->GetChild(1)).faces, 3);
}

TEST_F(DoccmdSelectedMesh, ASweepAlongAChainAndAScaleOfSelectedFaces) {
  // The strip's lines are no profile (it has faces): refused. A scale by 2 of the whole
  // strip doubles its box about its centre: x from -1 to 3.
  const std::string in = WriteStrip(true, true);
  const std::string out = dir_ / "out.qxt";
  const CommandRun sweep = Run({in, out, "SelectObjects /1 /2", "SweepAlongLineChain 0"});
  EXPECT_NE(sweep.status, doccmd::kExitOk);
  const CommandRun scale = Run({in, out, "SelectObjects /1", "ScaleFaces 2"});
  ASSERT_EQ(scale.status, doccmd::kExitOk) << scale.err;
  auto back = Load(out);
  double lo = 1e9, hi = -1e9;
  auto* mesh = static_cast<CrMMeshObj*>(back->GetDocument()->GetChild(1));
  for (CrMElement* e = mesh->VertexList()->First(); e; e = e->next) {
    lo = std::min(lo, static_cast<CrMVertex*>(e)->position.x);
    hi = std::max(hi, static_cast<CrMVertex*>(e)->position.x);
  }
  EXPECT_NEAR(lo, -1, 1e-12);
  EXPECT_NEAR(hi, 3, 1e-12);
  // The part test answers on the output.
  const CommandRun parts = Run({in, out, "SelectElements /1 vertices all", "HasVertexInOtherComponent /1"});
  ASSERT_EQ(parts.status, doccmd::kExitOk) << parts.err;
  EXPECT_NE(parts.out.find("false"), std::string::npos) << parts.out;
}

}  // namespace

// The selection-dispatched mesh commands over documents built in code: which meshes they
// reach and in which form, arguments carried into the meshes' coordinates, the saved
// document reading back, undo restoring the saved bytes, refusals changing nothing, and a
// seeded random run of the commands on a cube, a sphere and an open grid.
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/GuideGrid.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/document/commands/MirrorEditCommands.h"
#include "engine/document/commands/Primitives.h"
#include "engine/document/commands/SelectionDispatch.h"
#include "engine/modeling/DispatchedMeshOperations.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/MeshBuilder.h"
#include "tests/support/StreamFiles.h"

namespace {

using Counts = std::array<int32_t, 3>;

Counts CountsOf(CrMMeshObj* mesh) {
  Counts c{0, 0, 0};
  for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) ++c[0];
  for (CrMLine* l = mesh->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext())) ++c[1];
  for (CrMFace* f = mesh->FaceList()->First(); f; f = static_cast<CrMFace*>(f->GetNext())) ++c[2];
  return c;
}

int32_t SelectedLineCount(CrMMeshObj* mesh) {
  int32_t n = 0;
  for (CrMLine* l = mesh->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext()))
    if (l->flags & CrMLine::kSelected) ++n;
  return n;
}

// An open grid of n x n unit squares in z = 0, each two triangles joined into a quad.
CrMMeshObj* AddGrid(CrMDocObj* doc, int32_t n) {
  auto* mesh = new CrMMeshObj;
  doc->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  std::vector<CrMVertex*> v;
  for (int32_t y = 0; y <= n; ++y)
    for (int32_t x = 0; x <= n; ++x) v.push_back(mesh->NewVertexAt({double(x), double(y), 0.0}));
  auto at = [&](int32_t x, int32_t y) { return v[y * (n + 1) + x]; };
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      mesh->NewFaceFromVertices(at(x, y), at(x + 1, y), at(x + 1, y + 1), shader);
      mesh->NewFaceFromVertices(at(x, y), at(x + 1, y + 1), at(x, y + 1), shader);
      CrMLine* diagonal = at(x, y)->FindLineTo(at(x + 1, y + 1));
      if (diagonal && mesh->CanJoinQuad(diagonal)) mesh->JoinQuad(diagonal);
    }
  mesh->ClearElementSelection();
  return mesh;
}

// A wire of three lines in the plane y = 0, away from the z axis.
CrMMeshObj* AddWire(CrMGroupObj* parent) {
  auto* mesh = new CrMMeshObj;
  parent->AddChild(mesh);
  CrMVertex* a = mesh->NewVertexAt({1.0, 0.0, 0.0});
  CrMVertex* b = mesh->NewVertexAt({2.0, 0.0, 0.5});
  CrMVertex* c = mesh->NewVertexAt({2.0, 0.0, 1.5});
  CrMVertex* d = mesh->NewVertexAt({1.0, 0.0, 2.0});
  MeshLine(mesh, a, b);
  MeshLine(mesh, b, c);
  MeshLine(mesh, c, d);
  mesh->ClearElementSelection();
  return mesh;
}

// Where two saved documents first differ, for a readable failure.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto around = [i](const std::vector<uint8_t>& v) {
    std::string out;
    for (size_t k = i >= 16 ? i - 16 : 0; k < v.size() && k < i + 24; ++k)
      out += std::to_string(v[k]) + (k + 1 == i ? "|" : " ");
    return out;
  };
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << i
                                       << "\n  " << around(a) << "\n  " << around(b);
}

class SelectionDispatchTest : public DocTest {
 protected:
  // The document's record as a save writes it.
  std::vector<uint8_t> Saved(CrMDocObj& doc) {
    // The record keeps the vertex-selection cache, "not known yet" after a change; asked
    // first, it says what the selection is, which is what the comparisons are about.
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    for (CrMMeshObj* mesh : meshes) mesh->HasSelectedVertex();
    gEngine.docVersion = -5;
    {
      auto out = files_.Create("saved");
      doc.Write(out.get());
      out->FlushAndClose();
    }
    return files_.Contents("saved");
  }

  // Every mesh's elements whatever their order in the lists: vertices by position and
  // flags, lines by their ends' positions and flags, faces by their corners' positions.
  // An undo that puts removed elements back restores them, though not always in their
  // old place in the list (which the saved bytes would show).
  using Record = std::vector<double>;
  static std::vector<std::vector<Record>> ElementsOf(CrMDocObj& doc) {
    std::vector<std::vector<Record>> out;
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    auto at = [](const CrMVertex* v) { return Record{v->position.x, v->position.y, v->position.z}; };
    for (CrMMeshObj* m : meshes) {
      std::vector<Record> records;
      for (CrMVertex* v = m->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
        Record r = at(v);
        r.push_back(double(v->flags));
        records.push_back(r);
      }
      for (CrMLine* l = m->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext())) {
        Record a = at(l->endA), b = at(l->endB);
        if (b < a) std::swap(a, b);
        a.insert(a.end(), b.begin(), b.end());
        a.push_back(double(l->flags) + 1e10);
        records.push_back(a);
      }
      for (CrMFace* f = m->FaceList()->First(); f; f = static_cast<CrMFace*>(f->GetNext())) {
        CrMVertex* c[3];
        f->GetVertices(c);
        std::vector<Record> corners = {at(c[0]), at(c[1]), at(c[2])};
        std::sort(corners.begin(), corners.end());
        Record r = {2e10};
        for (const Record& k : corners) r.insert(r.end(), k.begin(), k.end());
        records.push_back(r);
      }
      std::sort(records.begin(), records.end());
      out.push_back(records);
    }
    return out;
  }

  // The saved document read into a new one, which must pass the consistency check; null
  // when it cannot be read.
  std::unique_ptr<CrMDocObj> ReadBack(CrMDocObj& doc) {
    Saved(doc);
    auto read = std::make_unique<CrMDocObj>();
    auto in = files_.Open("saved");
    read->Read(in.get());
    EXPECT_EQ(gEngine.errorState, 0);
    if (gEngine.errorState != 0) return nullptr;
    VerifyAllMeshes(*read);
    EXPECT_EQ(gEngine.errorState, 0);
    return read;
  }

  // What the document is once saved and read: the reader drops unused materials and folds
  // equal ones, and an undo keeps a material that a command picked up (a material takes
  // no part in undo), so documents are compared in this form.
  std::vector<uint8_t> Canonical(CrMDocObj& doc) {
    auto read = ReadBack(doc);
    return read ? Saved(*read) : std::vector<uint8_t>{};
  }

  // The saved document reads back, passes the consistency check, and saves and reads
  // again to the same bytes.
  void ExpectReadsBack(CrMDocObj& doc) {
    auto read = ReadBack(doc);
    ASSERT_NE(read, nullptr);
    const std::vector<uint8_t> once = Saved(*read);
    EXPECT_TRUE(SameBytes(Canonical(*read), once));
  }

  // One committed step: the command runs, every mesh passes the check, the document
  // reads back, and undo gives back the document saved before. The error state the
  // command left is answered.
  int32_t StepAndUndo(CrMDocObj& doc, const std::function<void()>& command, bool undo = true, bool anyOrder = false) {
    doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
    const std::vector<uint8_t> before = Canonical(doc);
    const auto elementsBefore = ElementsOf(doc);
    CrClearError();
    command();
    const int32_t state = gEngine.errorState;
    CrClearError();
    VerifyAllMeshes(doc);
    EXPECT_EQ(gEngine.errorState, 0);
    ExpectReadsBack(doc);
    if (undo) {
      doc.UndoLastStep();
      EXPECT_EQ(gEngine.errorState, 0);
      VerifyAllMeshes(doc);
      EXPECT_TRUE(ElementsOf(doc) == elementsBefore);
      if (!anyOrder) {
        EXPECT_TRUE(SameBytes(Canonical(doc), before));
      }
    }
    return state;
  }

  CrMMeshObj* AddBox(CrMDocObj& doc) {
    return static_cast<CrMMeshObj*>(
        AddPrimitiveObject(doc, {0, 0, 0}, PrimitiveKind::kBox, GuideAxis::kY, 0, nullptr, 0));
  }
  CrMMeshObj* AddSphere(CrMDocObj& doc) {
    return static_cast<CrMMeshObj*>(
        AddPrimitiveObject(doc, {0, 0, 0}, PrimitiveKind::kSphere, GuideAxis::kY, 8, nullptr, 0));
  }

  StreamFiles files_;
};

TEST_F(SelectionDispatchTest, SelectedFacesOfABoxAreExtrudedAndUndone) {
  CrMDocObj doc;
  CrMMeshObj* box = AddBox(doc);
  ASSERT_NE(box, nullptr);
  SetAllSelected(doc, 0);
  const Counts start = CountsOf(box);
  ASSERT_EQ(start, (Counts{8, 18, 12}));
  struct Case {
    SelectionExtrusion mode;
    Counts after;  // one quad (two faces) pulled out with its four walls, or copied
    int32_t children;
  };
  // A quad pulled out: 4 new corners, 4 rim lines + 4 walls of 2 lines = 12 lines, 8 wall
  // faces. Copied into the mesh: 4 corners, 5 lines, 2 faces. A new object: the mesh as
  // it was and one child more.
  const Case cases[] = {
      {SelectionExtrusion::kDistance, {12, 30, 20}, 2},
      {SelectionExtrusion::kNormals, {12, 30, 20}, 2},
      {SelectionExtrusion::kCopy, {12, 23, 14}, 2},
      {SelectionExtrusion::kNewObject, {8, 18, 12}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CrMFace* face = box->FaceList()->First();
    CrMPtrArray<CrMFace> one;
    ASSERT_TRUE(one.Add(face));
    ASSERT_TRUE(one.Add(box->GetQuadPartner(face) ? box->GetQuadPartner(face) : face));
    SelectElements(*box, &one, nullptr, nullptr);
    const int32_t state = StepAndUndo(doc, [&] {
      ExtrudeSelection(doc, c.mode, 0.5);
      EXPECT_EQ(CountsOf(box), c.after);
      EXPECT_EQ(doc.GetChildCount(), c.children);
    });
    EXPECT_EQ(state, 0);
    EXPECT_EQ(CountsOf(box), start);
    EXPECT_EQ(doc.GetChildCount(), 2);
    box->ClearElementSelection();
  }
}

TEST_F(SelectionDispatchTest, LoopAndRingGrowTheSelectedLineOfAGrid) {
  CrMDocObj doc;
  CrMMeshObj* grid = AddGrid(&doc, 4);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  // The line from (1, 0) to (1, 1), inside the grid's bottom row.
  CrMVertex* a = nullptr;
  CrMVertex* b = nullptr;
  for (CrMVertex* v = grid->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
    if (v->position.x == 1.0 && v->position.y == 0.0) a = v;
    if (v->position.x == 1.0 && v->position.y == 1.0) b = v;
  }
  ASSERT_TRUE(a && b);
  CrMLine* line = a->FindLineTo(b);
  ASSERT_NE(line, nullptr);
  struct Case {
    LineOperation op;
    int32_t selected;  // the loop runs up the column x = 1: 4 lines; the ring across the
                       // row y = 0..1: the 5 vertical sides
  };
  const Case cases[] = {{LineOperation::kLoop, 4}, {LineOperation::kRing, 5}};
  for (const Case& c : cases) {
    grid->ClearElementSelection();
    CrMPtrArray<CrMLine> lines;
    ASSERT_TRUE(lines.Add(line));
    SelectElements(*grid, nullptr, &lines, nullptr);
    StepAndUndo(doc, [&] {
      ApplyLineOperation(doc, static_cast<int32_t>(c.op));
      EXPECT_EQ(gEngine.errorState, 0);
      EXPECT_EQ(SelectedLineCount(grid), c.selected) << static_cast<int>(c.op);
    });
  }
  // Without a selected line there is nothing to grow: declined.
  grid->ClearElementSelection();
  grid->SetMarked(1);
  EXPECT_EQ(StepAndUndo(doc, [&] { ApplyLineOperation(doc, 0); }), kCrStateNotice);
}

TEST_F(SelectionDispatchTest, WireIsRevolvedAndTargetsThatAreNoWiresAreRefused) {
  CrMDocObj doc;
  CrMMeshObj* wire = AddWire(&doc);
  wire->SetMarked(1);
  // 4 profile vertices swept in 8 steps: 32 vertices; 3 profile lines give 3 x 8 lines
  // along the profile and 4 x 8 round it; 3 x 8 quads.
  StepAndUndo(doc, [&] {
    RevolveWireMeshes(doc, 8);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(CountsOf(wire), (Counts{32, 80, 48}));
  });

  // A mesh with faces, or a wire inside a group, is refused before anything changes.
  CrMDocObj other;
  CrMMeshObj* box = AddBox(other);
  auto* group = AddChild<CrMGroupObj>(&other);
  CrMMeshObj* inner = AddWire(group);
  SetAllSelected(other, 0);
  for (CrMObject* target : {static_cast<CrMObject*>(box), static_cast<CrMObject*>(group)}) {
    SetAllSelected(other, 0);
    target->SetMarked(1);
    const Counts boxBefore = CountsOf(box), innerBefore = CountsOf(inner);
    const int32_t state = StepAndUndo(other, [&] {
      RevolveWireMeshes(other, 8);
      EXPECT_EQ(gEngine.errorKind, kCrErrRevolveTargets);
    });
    EXPECT_EQ(state, kCrStateFailed);
    EXPECT_EQ(CountsOf(box), boxBefore);
    EXPECT_EQ(CountsOf(inner), innerBefore);
  }
}

TEST_F(SelectionDispatchTest, AxisDirectionReachesARotatedMeshInItsOwnCoordinates) {
  CrMDocObj doc;
  CrMMeshObj* grid = AddGrid(&doc, 2);
  // The mesh turned a quarter about x: its own z axis is the document's -y... so the
  // document's y axis is the mesh's z axis (up to sign). Flattening along it keeps the
  // grid (which lies in its own z = 0) as it is; flattening along the document's z axis
  // (the mesh's y) squashes it onto one line's height.
  CrMatrix turn;
  CrMatIdentity(&turn);
  turn.m[5] = 0.0;
  turn.m[6] = 1.0;
  turn.m[9] = -1.0;
  turn.m[10] = 0.0;
  grid->SetTransform(&turn);
  grid->SaveTransform();
  grid->SetMarked(1);
  StepAndUndo(doc, [&] {
    ApplyAxisOperation(doc, FlattenAxis::kY);
    ASSERT_EQ(gEngine.errorState, 0);
    for (CrMVertex* v = grid->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
      EXPECT_NEAR(v->position.z, 0.0, 1e-12);
    double lo = 1e9, hi = -1e9;
    for (CrMVertex* v = grid->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
      lo = std::min(lo, v->position.y);
      hi = std::max(hi, v->position.y);
    }
    EXPECT_EQ(hi - lo, 2.0);  // untouched
  });
  StepAndUndo(doc, [&] {
    ApplyAxisOperation(doc, FlattenAxis::kZ);
    ASSERT_EQ(gEngine.errorState, 0);
    for (CrMVertex* v = grid->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext()))
      EXPECT_NEAR(v->position.y, 1.0, 1e-12);
  });
}

TEST_F(SelectionDispatchTest, ObjectFormWinsOverElementSelectionsElsewhere) {
  CrMDocObj doc;
  CrMMeshObj* marked = AddGrid(&doc, 2);
  CrMMeshObj* selected = AddGrid(&doc, 2);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  marked->SetMarked(1);
  CrMPtrArray<CrMLine> lines;
  ASSERT_TRUE(lines.Add(selected->LineList()->First()));
  SelectElements(*selected, nullptr, &lines, nullptr);
  ApplyLineOperation(doc, static_cast<int32_t>(LineOperation::kSharpen));
  ASSERT_EQ(gEngine.errorState, 0);
  // Quad diagonals are hidden and stay plain.
  for (CrMLine* l = marked->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext()))
    EXPECT_EQ((l->flags & CrMLine::kSharp) != 0, (l->flags & CrMLine::kQuadDiagonal) == 0);
  for (CrMLine* l = selected->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext()))
    EXPECT_FALSE(l->flags & CrMLine::kSharp);
}

TEST_F(SelectionDispatchTest, BadInputChangesNothing) {
  CrMDocObj doc;
  CrMMeshObj* box = AddBox(doc);
  SetAllSelected(doc, 0);
  const std::vector<uint8_t> start = Canonical(doc);
  struct Case {
    const char* name;
    std::function<void()> command;
    int32_t state;  // what the command leaves
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CrVec3 badSegment[2] = {{0, 0, 0}, {nan, 0, 0}};
  const Case marked[] = {
      {"line code", [&] { ApplyLineOperation(doc, 9); }, kCrStateNotice},
      {"smooth level", [&] { ApplySmoothOperation(doc, 7); }, kCrStateNotice},
      {"simplify ratio", [&] { ApplySmoothOperation2(doc, 3, 3); }, kCrStateNotice},
      {"simplify by zero", [&] { ApplySmoothOperation2(doc, 0, 0); }, kCrStateNotice},
      {"patch pieces", [&] { ApplyPatchOperation(doc, 1000); }, kCrStateNotice},
      {"mirror code", [&] { ApplyMirrorOperation(doc, -1); }, kCrStateNotice},
      {"segment not finite", [&] { ApplySegmentOperation(doc, badSegment); }, kCrStateNotice},
      {"revolve a solid", [&] { RevolveWireMeshes(doc, 8); }, kCrStateFailed},
      {"dispatched level",
       [&] { DispatchMeshCommand(doc, ElementSelection::kKeep, CrMMeshObj::DocumentCommand(3), 9); }, kCrStateNotice},
      {"revolve on selection", [&] { ApplyMeshOpToSelection(doc, 2); }, kCrStateNotice},
  };
  for (const Case& c : marked) {
    SCOPED_TRACE(c.name);
    SetAllSelected(doc, 0);
    box->SetMarked(1);
    EXPECT_EQ(StepAndUndo(doc, c.command, false), c.state);
    SetAllSelected(doc, 0);
    EXPECT_TRUE(SameBytes(Canonical(doc), start));
  }
  // An empty selection: nothing to work on, nothing changed, no failure.
  SetAllSelected(doc, 0);
  for (auto command : std::vector<std::function<void()>>{
           [&] { ExtrudeSelection(doc, SelectionExtrusion::kDistance, 1.0); }, [&] { ApplySmoothOperation(doc, 2); },
           [&] { ApplyFaceBuild(doc); }, [&] { ApplyLinePairOperation(doc); },
           [&] { ExtrudeSelection(doc, SelectionExtrusion::kCopy, nan); }}) {
    StepAndUndo(doc, command, false);
    EXPECT_TRUE(SameBytes(Canonical(doc), start));
  }
  // A closed box has no border lines to bridge.
  CrMPtrArray<CrMLine> two;
  ASSERT_TRUE(two.Add(box->LineList()->First()));
  ASSERT_TRUE(two.Add(static_cast<CrMLine*>(box->LineList()->First()->GetNext())));
  SelectElements(*box, nullptr, &two, nullptr);
  EXPECT_EQ(StepAndUndo(
                doc, [&] { ApplyLinePairOperation(doc); }, false),
            kCrStateNotice);
  box->ClearElementSelection();
  EXPECT_TRUE(SameBytes(Canonical(doc), start));
}

TEST_F(SelectionDispatchTest, SelectionStatsDescribeMarkedObjectsOrSelectedElements) {
  CrMDocObj doc;
  CrMMeshObj* grid = AddGrid(&doc, 2);
  grid->SetPartIndex(3);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  SelectionStats stats;
  // Nothing chosen: the whole grid counted as if marked, and unmarked again.
  GetSelectionStats(doc, &stats);
  EXPECT_FALSE(AnyChildMarked(doc));
  // 9 vertices, 12 visible lines (the 4 quad diagonals hidden), 4 quads of 4 polygons.
  const int32_t whole[10] = {2, 6, 9, 0, 12, 4, 4, 0, 1, 3};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(stats.entries[i], whole[i]) << i;
  // One quad's four sides selected: four vertices, four lines, one quad.
  CrMFace* face = grid->FaceList()->First();
  CrMPtrArray<CrMFace> quad;
  ASSERT_TRUE(quad.Add(face));
  ASSERT_TRUE(quad.Add(grid->GetQuadPartner(face)));
  SelectElements(*grid, &quad, nullptr, nullptr);
  GetSelectionStats(doc, &stats);
  EXPECT_EQ(stats.entries[0], 4);
  EXPECT_EQ(stats.entries[1], 8);
  EXPECT_EQ(stats.entries[2], 4);
  EXPECT_EQ(stats.entries[4], 4);
  EXPECT_EQ(stats.entries[5], 1);
  EXPECT_EQ(stats.entries[8], 1);
  int32_t unused = -1, closed = -1, smooth = -1;
  CountMeshesTestA(doc, &doc, &unused, &closed);
  CountMeshesTestB(doc, &doc, &unused, &smooth);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(smooth, 0);
  EXPECT_EQ(unused, 0);
  AddBox(doc);
  CountMeshesTestA(doc, &doc, &unused, &closed);
  EXPECT_EQ(closed, 1);
}

TEST_F(SelectionDispatchTest, DispatchedCommandsRunTheirMeshOperations) {
  CrMDocObj doc;
  CrMMeshObj* grid = AddGrid(&doc, 2);
  CrMVertex* corner = nullptr;
  CrMVertex* middle = nullptr;
  for (CrMVertex* v = grid->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
    if (v->position.x == 0.0 && v->position.y == 0.0) corner = v;
    if (v->position.x == 1.0 && v->position.y == 1.0) middle = v;
  }
  ASSERT_TRUE(corner && middle);
  struct Case {
    int32_t op, arg;
    std::function<void()> check;
  };
  const Case cases[] = {
      {1, 0,
       [&] {
         for (CrMLine* l = grid->LineList()->First(); l; l = static_cast<CrMLine*>(l->GetNext()))
           EXPECT_EQ((l->flags & CrMLine::kSharp) != 0, (l->flags & CrMLine::kQuadDiagonal) == 0);
       }},
      {5, 0, [&] { EXPECT_EQ(SelectedLineCount(grid), 8); }},
      // Smoothing at level 4 (weight 1.2): the middle vertex is the mean of its
      // neighbours and stays; the corner at the origin aims at the mean of its two border
      // neighbours, (0.5, 0.5), and goes 1 / 2.2 of the way.
      {3, 4,
       [&] {
         EXPECT_EQ(CountsOf(grid), (Counts{9, 16, 8}));
         ExpectVecNear(middle->position, {1, 1, 0}, 1e-12);
         ExpectVecNear(corner->position, {0.5 / 2.2, 0.5 / 2.2, 0}, 1e-12);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    StepAndUndo(doc, [&] {
      DispatchMeshCommand(doc, ElementSelection::kClear, CrMMeshObj::DocumentCommand(c.op), c.arg);
      EXPECT_EQ(gEngine.errorState, 0);
      c.check();
    });
  }
}

TEST_F(SelectionDispatchTest, WalkFromAMirroredLinePairsTheChainsBeyondIt) {
  CrMDocObj doc;
  // A strip along y mirrored about x = 0: columns x = -1 and x = 1, joined at each row.
  auto* mesh = new CrMMeshObj;
  doc.AddChild(mesh);
  CrMVertex* left[3];
  CrMVertex* right[3];
  for (int i = 0; i < 3; ++i) {
    left[i] = mesh->NewVertexAt({-1.0, double(i), 0.0});
    right[i] = mesh->NewVertexAt({1.0, double(i), 0.0});
  }
  for (int i = 0; i < 2; ++i) {
    MeshLine(mesh, left[i], left[i + 1]);
    MeshLine(mesh, right[i], right[i + 1]);
  }
  left[0]->mirrorPartner = right[0];
  right[0]->mirrorPartner = left[0];
  left[1]->mirrorPartner = right[1];
  right[1]->mirrorPartner = left[1];
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  CrMLine* line = left[0]->FindLineTo(left[1]);
  ASSERT_NE(line, nullptr);
  StepAndUndo(doc, [&] {
    WalkMirroredEdgeLoopsAt(doc, mesh, line);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(left[2]->mirrorPartner, right[2]);
    EXPECT_EQ(right[2]->mirrorPartner, left[2]);
  });
}

TEST_F(SelectionDispatchTest, SeededRandomCommandsKeepEveryShapeSoundAndUndoToTheStart) {
  struct Shape {
    const char* name;
    std::function<CrMMeshObj*(CrMDocObj&)> make;
  };
  const Shape shapes[] = {
      {"cube", [&](CrMDocObj& d) { return AddBox(d); }},
      {"sphere", [&](CrMDocObj& d) { return AddSphere(d); }},
      {"grid", [&](CrMDocObj& d) { return AddGrid(&d, 3); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::mt19937 random(20261215u);
    CrMDocObj doc;
    CrMMeshObj* mesh = shape.make(doc);
    ASSERT_NE(mesh, nullptr);
    SetAllSelected(doc, 0);
    for (int32_t step = 0; step < 24; ++step) {
      // A fresh selection each step: the mesh whole, or a few of its faces.
      SetAllSelected(doc, 0);
      if (random() % 2) {
        mesh->SetMarked(1);
      } else {
        CrMPtrArray<CrMFace> faces;
        int32_t i = 0;
        const int32_t every = 2 + static_cast<int32_t>(random() % 4);
        for (CrMFace* f = mesh->FaceList()->First(); f; f = static_cast<CrMFace*>(f->GetNext()), ++i)
          if (i % every == 0) {
            ASSERT_TRUE(faces.Add(f));
          }
        SelectElements(*mesh, &faces, nullptr, nullptr);
      }
      const int32_t which = static_cast<int32_t>(random() % 10);
      const int32_t a = static_cast<int32_t>(random() % 7);
      const bool flag = random() % 2 != 0;
      const CrVec3 segment[2] = {{0, 0, 0}, {0.1, 0.2, 0.3}};
      const std::function<void()> command = [&doc, which, a, flag, &segment] {
        switch (which) {
          case 0: ApplyLineOperation(doc, a % 4); break;
          case 1: ApplySmoothOperation(doc, a); break;
          case 2: ApplySmoothOperation2(doc, 1 + a % 3, 4); break;
          case 3: ApplyFaceBuild(doc); break;
          case 4: ApplyMirrorOperation(doc, a % 3); break;
          case 5: ApplyAxisOperation(doc, flag ? FlattenAxis::kX : FlattenAxis::kFit); break;
          case 6: ApplySegmentOperation(doc, flag ? segment : nullptr); break;
          case 7: ExtrudeSelection(doc, SelectionExtrusion(a % 4), 0.25); break;
          case 8: ApplySelectionOperation(doc); break;
          default: ApplyFaceBuild2(doc); break;
        }
      };
      SCOPED_TRACE(step * 100 + which);
      // Undoing a simplification or a copy taken into the mesh restores their elements
      // but not always their order in the lists: the random run compares elements.
      StepAndUndo(doc, command, true, true);
      // Half the steps are kept, so that later steps work on what earlier ones made.
      if (flag) {
        doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
        command();
        CrClearError();
        VerifyAllMeshes(doc);
        ASSERT_EQ(gEngine.errorState, 0);
        SetAllSelected(doc, 0);
        doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
      }
    }
  }
}

}  // namespace

// The document's commands over selected meshes: which meshes each command reaches (marked
// objects, element selections, the whole document), the first failure ending the pass,
// and undo bringing the document back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/MeshCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/construction/CurveBuilders.h"
#include "engine/modeling/selection/Selection.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/StreamFiles.h"

namespace {

// Most tests build documents of unit squares, choose meshes by object marks or by element
// selections, commit, and run one command. Commit separates the set-up from the command's own undo
// step, so undo goes back to the chosen state and not to an empty document. Effects are read from
// flags, positions and counts, or from the bytes of the written record where the whole document
// must be unchanged. Loops over cases reset the global error state themselves, since it carries
// over from one case to the next.
class CrMDocObjMeshCommandsTest : public DocTest {
 protected:
  void TearDown() override {
    gEngine.undoDepth = 1;
    DocTest::TearDown();
  }

  // A unit square mesh (two triangles) as a child of parent in the part.
  static CrMMeshObj* AddSquare(CrMGroupObj* parent, int32_t part = 0) {
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(parent, part);
    AddUnitSquareFaces(mesh, mesh->NewShader());
    return mesh;
  }

  // Takes the pointers in list order, so that elements can be indexed and counted. The vector owns
  // nothing and does not follow the mesh: take it again after a command that may add or replace
  // elements.
  template <class T>
  static std::vector<T*> Live(CrMElemList<T>* list) {
    std::vector<T*> out;
    for (T* e = list->First(); e; e = static_cast<T*>(e->GetNext())) out.push_back(e);
    return out;
  }

  // The index is not checked and must be below the vertex count. A failed assertion leaves only
  // this helper, not the test that called it.
  static void SelectVertex(CrMMeshObj* mesh, int index) {
    CrMPtrArray<CrMVertex> vertices;
    ASSERT_TRUE(vertices.AddOrFail(Live(mesh->VertexList())[static_cast<size_t>(index)]));
    SelectElements(*mesh, nullptr, nullptr, &vertices);
  }

  // Selects the line through the same call as SelectVertex, with the line list filled in instead;
  // the ends of the line then count as chosen for vertex commands.
  static void SelectLine(CrMMeshObj* mesh, int index) {
    CrMPtrArray<CrMLine> lines;
    ASSERT_TRUE(lines.AddOrFail(Live(mesh->LineList())[static_cast<size_t>(index)]));
    SelectElements(*mesh, nullptr, &lines, nullptr);
  }

  // Lines with the sharp bit, and lines that may take a value (not hidden diagonals).
  static int SharpLines(CrMMeshObj* mesh) {
    int n = 0;
    for (CrMLine* l : Live(mesh->LineList())) n += (l->flags & CrMLine::kSharp) ? 1 : 0;
    return n;
  }
  static int ValueLines(CrMMeshObj* mesh) {
    int n = 0;
    for (CrMLine* l : Live(mesh->LineList())) n += (l->flags & CrMLine::kQuadDiagonal) ? 0 : 1;
    return n;
  }
  static int SharpVertices(CrMMeshObj* mesh) {
    int n = 0;
    for (CrMVertex* v : Live(mesh->VertexList())) n += (v->flags & CrMVertex::kSharp) ? 1 : 0;
    return n;
  }

  // The document record as the writer makes it.
  std::vector<uint8_t> Bytes(CrMDocObj& doc) {
    // Fixed before each write, so that records taken before and after a command can be compared
    // byte for byte.
    gEngine.docVersion = -5;
    auto out = files_.Create("record");
    doc.Write(out.get());
    out->FlushAndClose();
    // This also fails when an error was already pending, so callers check or clear the state
    // before they ask for a record.
    EXPECT_EQ(gEngine.errorState, 0);
    return files_.Contents("record");
  }

  static void Commit(CrMDocObj& doc) { doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged); }

  StreamFiles files_;
};

TEST_F(CrMDocObjMeshCommandsTest, InvertSelectionWithoutElementsInvertsMarksInUsableParts) {
  CrMDocObj doc;
  doc.SetPartCount(3);
  SetPartFlags(doc, 1, 0, 1);  // hidden
  SetPartFlags(doc, 2, 1, 0);  // shown, not enabled
  struct Case {
    int32_t part;
    uint8_t marked;
    bool markedAfter;
  };
  // Each kind of part gets a marked and an unmarked mesh. In part 0 both flip; in the hidden part
  // 1 and the disabled part 2 both keep what they had.
  const Case cases[] = {{0, 1, false}, {0, 0, true}, {1, 1, true}, {1, 0, false}, {2, 0, false}, {2, 1, true}};
  std::vector<CrMMeshObj*> meshes;
  for (const Case& c : cases) {
    meshes.push_back(AddSquare(&doc, c.part));
    meshes.back()->SetMarked(c.marked);
  }
  Commit(doc);
  InvertSelection(doc);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_FALSE(doc.GetChild(0)->IsMarked());  // the guide line object is never the user's
  for (size_t i = 0; i < meshes.size(); ++i) {
    EXPECT_EQ(meshes[i]->IsMarked(), cases[i].markedAfter) << "case " << i;
    EXPECT_FALSE(meshes[i]->HasElementSelection()) << "case " << i;
  }
}

TEST_F(CrMDocObjMeshCommandsTest, InvertSelectionWithElementsInvertsThemInUsablePartsOnly) {
  CrMDocObj doc;
  doc.SetPartCount(2);
  SetPartFlags(doc, 1, 1, 0);
  CrMMeshObj* usable = AddSquare(&doc, 0);
  CrMMeshObj* other = AddSquare(&doc, 0);  // nothing selected: everything becomes selected
  CrMMeshObj* disabled = AddSquare(&doc, 1);
  // The mark is there to show that a selected line decides the mode: elements are inverted and
  // this mark is left alone.
  usable->SetMarked(1);
  SelectLine(usable, 0);
  SelectLine(disabled, 0);
  Commit(doc);

  // Whether each line is selected, and the first line alone.
  const auto selected = [](CrMMeshObj* mesh) {
    std::vector<bool> out;
    for (CrMLine* l : Live(mesh->LineList())) out.push_back((l->flags & CrMLine::kSelected) != 0);
    return out;
  };
  // The three squares are built alike, so the pattern of one serves for all. It is taken from the
  // mesh in the disabled part, which must still show it after the command.
  const std::vector<bool> firstOnly = selected(disabled);
  ASSERT_TRUE(firstOnly[0]);
  std::vector<bool> allButFirst = firstOnly, all = firstOnly;
  for (size_t i = 0; i < firstOnly.size(); ++i) {
    allButFirst[i] = i != 0;
    all[i] = true;
  }
  InvertSelection(doc);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(selected(usable), allButFirst);
  EXPECT_EQ(selected(other), all);
  EXPECT_EQ(selected(disabled), firstOnly);
  // The object marks stay as they were.
  EXPECT_TRUE(usable->IsMarked());
  EXPECT_FALSE(other->IsMarked());
}

TEST_F(CrMDocObjMeshCommandsTest, ValuesReachTheMarkedMeshesTheSelectionOrTheWholeDocument) {
  // Three squares: a marked one, one with its first vertex (and so no line) selected, one
  // with its first line selected. Value 1.0 is the sharp value.
  enum Which { kNone = 0, kMarked = 1, kVertex = 2, kLine = 4 };
  struct Case {
    const char* name;
    int chosen;
    std::function<void(CrMDocObj&)> command;
    // Sharp lines and vertices expected on the marked, vertex and line meshes, with -1
    // for every value line (or every vertex).
    int lines[3];
    int vertices[3];
  };
  // With nothing chosen the lines of all three squares are set. Any choice ends that: when only a
  // vertex is selected, no line is touched and the line command gives its value to that vertex
  // instead. In the second case, where a mesh is marked and a line is selected as well, the vertex
  // stays as it was. The vertex command reaches all four corners of the marked square, the one
  // selected vertex, and the two ends of the selected line.
  const Case cases[] = {
      {"lines, nothing chosen", kNone, [](CrMDocObj& d) { SetLineValues(d, 1.0); }, {-1, -1, -1}, {0, 0, 0}},
      {"lines, marked and selected",
       kMarked | kVertex | kLine,
       [](CrMDocObj& d) { SetLineValues(d, 1.0); },
       {-1, 0, 1},
       {0, 0, 0}},
      {"lines, only a vertex selected", kVertex, [](CrMDocObj& d) { SetLineValues(d, 1.0); }, {0, 0, 0}, {0, 1, 0}},
      {"vertices, marked and selected",
       kMarked | kVertex | kLine,
       [](CrMDocObj& d) { SetVertexValues(d, 1.0); },
       {0, 0, 0},
       {-1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An error left by one case would otherwise fail the check in the next.
    gEngine.errorState = 0;
    CrMDocObj doc;
    CrMMeshObj* meshes[3] = {AddSquare(&doc), AddSquare(&doc), AddSquare(&doc)};
    if (c.chosen & kMarked) meshes[0]->SetMarked(1);
    if (c.chosen & kVertex) SelectVertex(meshes[1], 0);
    if (c.chosen & kLine) SelectLine(meshes[2], 0);
    Commit(doc);
    c.command(doc);
    EXPECT_EQ(gEngine.errorState, 0);
    for (int i = 0; i < 3; ++i) {
      // The -1 is resolved on the mesh itself, so the expectation does not depend on how many
      // hidden diagonals a square has.
      const int lines = c.lines[i] < 0 ? ValueLines(meshes[i]) : c.lines[i];
      const int vertices = c.vertices[i] < 0 ? 4 : c.vertices[i];
      EXPECT_EQ(SharpLines(meshes[i]), lines) << "mesh " << i;
      EXPECT_EQ(SharpVertices(meshes[i]), vertices) << "mesh " << i;
    }
  }
}

TEST_F(CrMDocObjMeshCommandsTest, TheFirstRefusalEndsThePass) {
  // A value that is no number is declined by the first mesh; the second is never opened.
  CrMDocObj doc;
  CrMMeshObj* first = AddSquare(&doc);
  CrMMeshObj* second = AddSquare(&doc);
  first->SetMarked(1);
  second->SetMarked(1);
  Commit(doc);
  SetVertexValues(doc, std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(gEngine.errorState, 0);
  // Edit state 0 means that the pass ended before it opened this mesh.
  EXPECT_EQ(second->GetEditState(), 0);
  EXPECT_EQ(SharpVertices(first) + SharpVertices(second), 0);
}

TEST_F(CrMDocObjMeshCommandsTest, NoMemoryEndsThePassWithTheFailure) {
  CrMDocObj doc;
  CrMMeshObj* first = AddSquare(&doc);
  CrMMeshObj* second = AddSquare(&doc);
  first->SetMarked(1);
  second->SetMarked(1);
  Commit(doc);
  {
    // Every allocation fails from here to the end of the block. The document and its commit are
    // finished before, and the checks run after memory is back.
    CrScopedAllocFailure fail([](std::size_t) { return true; });
    SetVertexValues(doc, 1.0);
  }
  // State 2 stands for running out of memory; a request that is merely declined leaves 1, as the
  // helix cases further down show.
  EXPECT_EQ(gEngine.errorState, 2);
  EXPECT_EQ(second->GetEditState(), 0);
  EXPECT_EQ(SharpVertices(second), 0);
}

TEST_F(CrMDocObjMeshCommandsTest, UndoBringsTheDocumentBack) {
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&)> command;
  };
  const Case cases[] = {
      {"line values", [](CrMDocObj& d) { SetLineValues(d, 1.0); }},
      {"vertex values", [](CrMDocObj& d) { SetVertexValues(d, 0.5); }},
      {"smooth display", [](CrMDocObj& d) { SetSmoothDisplay(d, 0); }},
      {"smooth conversion", [](CrMDocObj& d) { ConvertSmoothMeshes(d, 1); }},
      {"flattening", [](CrMDocObj& d) { FlattenToMirrorPlane(d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gEngine.errorState = 0;
    CrMDocObj doc;
    // Flattening does nothing without the mirror, and that case would then fail the check that the
    // command changed the record.
    doc.SetMirrorFlag(1);
    CrMMeshObj* marked = AddSquare(&doc);
    CrMMeshObj* selected = AddSquare(&doc);
    MoveTo(marked, 2, 0, 0);
    MoveTo(selected, -3, 1, 0);
    // Smooth conversion acts only on meshes that are both smooth and marked, so this mesh is made
    // both.
    marked->SetSmooth(1);
    marked->SetMarked(1);
    SelectVertex(selected, 2);
    Commit(doc);
    // The record keeps the selection cache, which undo settles: settled before as well.
    ASSERT_TRUE(selected->HasElementSelection());
    const std::vector<uint8_t> before = Bytes(doc);
    c.command(doc);
    ASSERT_EQ(gEngine.errorState, 0);
    // Without a change in between, the comparison after undo would prove nothing.
    ASSERT_NE(Bytes(doc), before);
    doc.UndoLastStep();
    ASSERT_EQ(gEngine.errorState, 0);
    const std::vector<uint8_t> after = Bytes(doc);
    // On failure the message tells where the records part, which is easier to use than two printed
    // byte arrays.
    EXPECT_EQ(after, before) << FirstDifference(after, before);
  }
}

TEST_F(CrMDocObjMeshCommandsTest, OnlyMarkedSmoothMeshesAreConverted) {
  CrMDocObj doc;
  CrMMeshObj* smooth = AddSquare(&doc);
  CrMMeshObj* plain = AddSquare(&doc);
  CrMMeshObj* unmarked = AddSquare(&doc);
  // One mesh is smooth and marked, one only marked, one only smooth: just the first may change.
  smooth->SetSmooth(1);
  unmarked->SetSmooth(1);
  smooth->SetMarked(1);
  plain->SetMarked(1);
  Commit(doc);
  ConvertSmoothMeshes(doc, 1);
  ASSERT_EQ(gEngine.errorState, 0);
  // One step splits each triangle into three quads round its centre, each quad two
  // triangles: 2 x 3 x 2 faces.
  EXPECT_EQ(Live(smooth->FaceList()).size(), 12u);
  // The smoothness is now in the faces, so the flag goes off.
  EXPECT_FALSE(smooth->IsSmooth());
  EXPECT_EQ(Live(plain->FaceList()).size(), 2u);
  EXPECT_EQ(Live(unmarked->FaceList()).size(), 2u);
  EXPECT_TRUE(unmarked->IsSmooth());
}

TEST_F(CrMDocObjMeshCommandsTest, HelixObjectsLieOnTheModelledSideWhenMirrored) {
  // Length 4, radius 2, two turns of four steps: 9 vertices, 8 lines.
  struct Case {
    bool mirrored;
    bool halfRadius;
    double shift;   // along x
    double extent;  // of the vertices across x
  };
  // A helix of radius 2 is 4 wide across x, and 2 wide in the half radius form. With the mirror
  // on, the object is moved by its own width to the negative side, -4 or -2; without it the object
  // stays at 0.
  const Case cases[] = {{false, false, 0, 4}, {true, false, -4, 4}, {false, true, 0, 2}, {true, true, -2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mirrored " << c.mirrored << ", half " << c.halfRadius);
    gEngine.errorState = 0;
    CrMDocObj doc;
    doc.SetMirrorFlag(c.mirrored ? 1 : 0);
    Commit(doc);
    // A new document already holds the guide line object, so the new mesh is expected at this
    // index and not at 0.
    const int32_t children = doc.GetChildCount();
    if (c.halfRadius)
      AddHalfRadiusHelixObject(doc, {4.0, 2.0}, {2, 4});
    else
      AddHelixObject(doc, {4.0, 2.0}, {2, 4});
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_EQ(doc.GetChildCount(), children + 1);
    auto* mesh = dynamic_cast<CrMMeshObj*>(doc.GetChild(children));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(Live(mesh->VertexList()).size(), 9u);
    EXPECT_EQ(Live(mesh->LineList()).size(), 8u);
    // The bounds start beyond any vertex here, so the first one replaces both.
    double lo = 1e9, hi = -1e9;
    for (CrMVertex* v : Live(mesh->VertexList())) {
      lo = std::min(lo, v->position.x);
      hi = std::max(hi, v->position.x);
    }
    // The width is measured in the mesh's own coordinates, where the move does not show; the move
    // is checked on the origin in the next line.
    EXPECT_NEAR(hi - lo, c.extent, 1e-9);
    ExpectVecNear(Origin(mesh), {c.shift, 0, 0});
    // Undo of the step takes the new object away again.
    doc.UndoLastStep();
    EXPECT_EQ(doc.GetChildCount(), children);
  }
}

TEST_F(CrMDocObjMeshCommandsTest, AHelixThatCannotBeBuiltAddsNothing) {
  struct Case {
    const char* name;
    CurveCounts counts;
    bool noMemory;
    int32_t errorState;
  };
  // Zero turns are declined with state 1. Two turns of four steps are valid, so the second case
  // fails only for want of memory, with state 2.
  const Case cases[] = {{"no turns", {0, 4}, false, 1}, {"no memory", {2, 4}, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gEngine.errorState = 0;
    CrMDocObj doc;
    const int32_t children = doc.GetChildCount();
    {
      // The predicate follows the case, so the first one runs with memory available and its
      // refusal comes from the counts.
      CrScopedAllocFailure fail([&c](std::size_t) { return c.noMemory; });
      AddHelixObject(doc, {4.0, 2.0}, c.counts);
    }
    EXPECT_EQ(gEngine.errorState, c.errorState);
    // The child count must match in both cases: no half-built object may be left in the tree.
    EXPECT_EQ(doc.GetChildCount(), children);
  }
}

TEST_F(CrMDocObjMeshCommandsTest, SwapStateAndInvalidateReturnsToTheLastCommit) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddSquare(&doc);
  mesh->SetMarked(1);
  Commit(doc);
  const std::vector<uint8_t> before = Bytes(doc);
  DeleteSelected(doc);
  // Only the guide line object is left.
  ASSERT_EQ(doc.GetChildCount(), 1);
  SwapStateAndInvalidate(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetChildCount(), 2);
  EXPECT_EQ(Bytes(doc), before);
  // Committed: a second swap has nothing to exchange.
  SwapStateAndInvalidate(doc);
  EXPECT_EQ(Bytes(doc), before);
}

TEST_F(CrMDocObjMeshCommandsTest, FlatteningPutsMarkedMeshesAndSelectedVerticesOnTheMirrorPlane) {
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  // A marked mesh in a group, both turned a quarter about y: the flattened vertices lie
  // on the mesh's own x = 0, which must be the document's mirror plane.
  auto* group = AddChild<CrMGroupObj>(&doc);
  CrMMeshObj* marked = AddSquare(group);
  CrMatrix turn;
  const CrVec3 unit = {1, 1, 1}, none = {0, 0, 0};
  CrMatCompose(0.5 * M_PI, 0.0, 0.0, &unit, &none, nullptr, &turn);
  // The two quarter turns add up to a half turn, which takes x to -x, so the mesh's own x = 0
  // falls on the document's x = 0. With a single quarter turn it would fall on z = 0 instead.
  group->SetTransform(&turn);
  marked->SetTransform(&turn);
  // The mark is on the group, so the command has to find the mesh inside it.
  group->SetMarked(1);
  CrMMeshObj* selected = AddSquare(&doc);
  MoveTo(selected, 5, 0, 0);
  SelectVertex(selected, 1);  // (1, 0, 0)
  Commit(doc);

  FlattenToMirrorPlane(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMatrix toDocument;
  // Taken after the command, so the vertices are checked where they now stand in the document as
  // well as in their own mesh.
  GetObjectDocTransform(doc, marked, &toDocument, nullptr);
  for (CrMVertex* v : Live(marked->VertexList())) {
    EXPECT_NEAR(v->position.x, 0.0, 1e-9);
    EXPECT_NEAR(Apply(toDocument, v->position).x, 0.0, 1e-9);
    EXPECT_TRUE(v->flags & CrMVertex::kOnMirrorPlane);
  }
  const auto vertices = Live(selected->VertexList());
  // Read in the mesh's own coordinates: the selected vertex went from x = 1 to 0, while its
  // unselected neighbour keeps x = 1.
  EXPECT_NEAR(vertices[1]->position.x, 0.0, 1e-9);
  EXPECT_NEAR(vertices[2]->position.x, 1.0, 1e-9);
}

TEST_F(CrMDocObjMeshCommandsTest, FlatteningNeedsTheMirror) {
  CrMDocObj doc;
  CrMMeshObj* mesh = AddSquare(&doc);
  // There is something to flatten here, so only the missing mirror can hold the command back. It
  // does so quietly, with no error set and the record unchanged.
  mesh->SetMarked(1);
  Commit(doc);
  const std::vector<uint8_t> before = Bytes(doc);
  FlattenToMirrorPlane(doc);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Bytes(doc), before);
}

TEST_F(CrMDocObjMeshCommandsTest, OutputCheckFindsTexturesThenOpenEdges) {
  // A closed tetrahedron has no open edge; a square has four.
  const auto addTetrahedron = [](CrMDocObj* doc) {
    CrMMeshObj* mesh = AddChild<CrMMeshObj>(doc);
    CrMShader* shader = mesh->NewShader();
    CrMVertex* v[4] = {mesh->NewVertexAt({0, 0, 0}), mesh->NewVertexAt({1, 0, 0}), mesh->NewVertexAt({0, 1, 0}),
                       mesh->NewVertexAt({0, 0, 1})};
    // The corners are ordered so that the two faces at an edge run along it in opposite
    // directions: the first face goes from v[1] to v[0], the second from v[0] to v[1]. The same
    // holds for all six edges, which closes the surface.
    mesh->NewFaceFromVertices(v[0], v[2], v[1], shader);
    mesh->NewFaceFromVertices(v[0], v[1], v[3], shader);
    mesh->NewFaceFromVertices(v[0], v[3], v[2], shader);
    mesh->NewFaceFromVertices(v[1], v[2], v[3], shader);
    mesh->ClearElementSelection();
    return mesh;
  };
  // The new material is not given to any face, so the check must go by the materials of the mesh
  // and not by those its faces use.
  const auto addTexture = [](CrMMeshObj* mesh) {
    CrMShader* shader = mesh->NewShader();
    shader->imageWidth = shader->imageHeight = 1;
    shader->pixels = static_cast<uint8_t*>(CrAlloc(4));
    ASSERT_NE(shader->pixels, nullptr);
  };
  enum Pick { kMark, kSelect };
  struct Case {
    const char* name;
    bool squareTextured;
    Pick tetrahedron, square;  // how each is chosen
    bool squareChosen;
    int32_t expected;
  };
  // The result is 0 for nothing found, 1 for a texture and 2 for an open edge. The textured square
  // has open edges too but gives 1, so textures are reported first. In the first case the square
  // is left unchosen, and its open edges do not count.
  const Case cases[] = {
      {"closed only", false, kMark, kMark, false, 0},
      {"open square marked", false, kMark, kMark, true, 2},
      {"textured square marked", true, kMark, kMark, true, 1},
      // With a marked object the element selections are not asked.
      {"open square selected, tetrahedron marked", false, kMark, kSelect, true, 0},
      {"open square selected", false, kSelect, kSelect, true, 2},
  };
  gEngine.textureSwitch = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMDocObj doc;
    CrMMeshObj* tetrahedron = addTetrahedron(&doc);
    CrMMeshObj* square = AddSquare(&doc);
    if (c.squareTextured) addTexture(square);
    const auto choose = [](CrMMeshObj* mesh, Pick pick) {
      if (pick == kMark)
        mesh->SetMarked(1);
      else
        SelectVertex(mesh, 0);
    };
    choose(tetrahedron, c.tetrahedron);
    if (c.squareChosen) choose(square, c.square);
    EXPECT_EQ(CheckMeshesForOutput(doc), c.expected);
    EXPECT_EQ(gEngine.errorState, 0);
  }
}

TEST_F(CrMDocObjMeshCommandsTest, AGroupFlattensIntoOneMeshInItsPlace) {
  CrMDocObj doc;
  auto* group = AddChild<CrMGroupObj>(&doc);
  MoveTo(group, 10, 0, 0);
  CrMMeshObj* a = AddSquare(group);
  auto* inner = AddChild<CrMGroupObj>(group);
  MoveTo(inner, 0, 2, 0);
  CrMMeshObj* b = AddSquare(inner);
  MoveTo(b, 0, 0, 3);
  (void)a;
  Commit(doc);

  struct Case {
    bool remove;
    int32_t childrenAfter;
  };
  // The order matters: the first pass keeps the group in the document, and the second needs it
  // there before taking it out. The counts include the guide line object.
  for (const Case& c : {Case{false, 2}, Case{true, 1}}) {
    SCOPED_TRACE(::testing::Message() << "remove " << c.remove);
    // The merged mesh is handed to the caller and not added to the document: the child count stays
    // at 2 when the group is kept. The unique_ptr frees it at the end of each pass.
    std::unique_ptr<CrMMeshObj> merged(FlattenGroupToMesh(doc, group, c.remove));
    ASSERT_EQ(gEngine.errorState, 0);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(doc.GetChildCount(), c.childrenAfter);
    ExpectVecNear(Origin(merged.get()), {10, 0, 0});
    // a's corners as they are, b's moved by (0, 2, 3) within the group, in any order.
    std::vector<std::array<double, 3>> positions;
    for (CrMVertex* v : Live(merged->VertexList())) positions.push_back({v->position.x, v->position.y, v->position.z});
    // The order of the merged vertices is not fixed, so they are sorted before comparing. Exact
    // equality works because the corners and offsets are small whole numbers.
    std::sort(positions.begin(), positions.end());
    const std::vector<std::array<double, 3>> expected = {{0, 0, 0}, {0, 1, 0}, {0, 2, 3}, {0, 3, 3},
                                                         {1, 0, 0}, {1, 1, 0}, {1, 2, 3}, {1, 3, 3}};
    EXPECT_EQ(positions, expected);
    // Two squares of two triangles each. Their eight corners all differ, so none could be shared.
    EXPECT_EQ(Live(merged->FaceList()).size(), 4u);
    // The members themselves are left whole.
    EXPECT_EQ(Live(b->VertexList()).size(), 4u);
  }
  // The removed group comes back with undo.
  doc.UndoLastStep();
  EXPECT_EQ(doc.GetChildCount(), 2);
}

}  // namespace

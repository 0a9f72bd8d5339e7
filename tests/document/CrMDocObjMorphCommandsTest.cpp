// The document's morph commands over meshes built in code: morph targets made from the
// selection across meshes, shapes captured, renamed, moved and deleted, the order of the
// morph target names, the id check, the copy buffer, refusals that change nothing, and
// seeded random sequences on a cube and a sphere that end where they began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/model/CrMMorph.h"
#include "engine/model/CrMShader.h"
#include "engine/modeling/selection/Selection.h"
#include "platform/Service.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/support/CharacterBuilder.h"
#include "tests/support/RecordingMessageBox.h"

namespace {

// Fixture for the morph command tests. It puts a recording message box in place of the installed
// one, so a test can count the beeps a command gives, and offers helpers that build a square, pick
// its elements and write the state the commands may touch as text. A test compares that text from
// before and after a command to show that a refusal changed nothing.
class MorphCommandsTest : public DocTest {
 protected:
  void SetUp() override {
    DocTest::SetUp();
    // Install hands back the box that stood before, which is kept so that TearDown can put it
    // back.
    previousBox_ = platform::Service<platform::MessageBox>::Install(&box_);
  }
  void TearDown() override {
    // box_ dies with the fixture, so the service must stop pointing at it here; otherwise later
    // tests would reach a destroyed box.
    platform::Service<platform::MessageBox>::Install(previousBox_);
    DocTest::TearDown();
  }

  // A unit square mesh child of doc, its material of the given red, nothing selected;
  // corners in list order (0, 1), (1, 1), (1, 0), (0, 0) (the factory puts each new
  // vertex at the head).
  static CrMMeshObj* MorphSquare(CrMDocObj* doc, double red) {
    auto* mesh = AddChild<CrMMeshObj>(doc);
    CrMShader* shader = mesh->NewShader();
    // Only the red value tells one material from another here: MorphState prints it and the
    // material tests compare it.
    shader->diffuseColour[0] = red;
    AddUnitSquareFaces(mesh, shader);
    return mesh;
  }

  // A copy of the vertex list in list order. The commands number a target's entries in that order,
  // so Corners(mesh)[0] is the vertex that gets the first id when all are selected.
  static std::vector<CrMVertex*> Corners(CrMMeshObj* mesh) {
    std::vector<CrMVertex*> out;
    for (CrMVertex* v : *mesh->VertexList()) out.push_back(v);
    return out;
  }

  // The vertex of mesh at (x, y, 0).
  static CrMVertex* At(CrMMeshObj* mesh, double x, double y) {
    // The comparison is exact, which holds because the corners sit on whole numbers. Positions are
    // in the mesh's own frame, so a square moved by MoveTo is still found at its old corners.
    for (CrMVertex* v : *mesh->VertexList())
      if (v->position.x == x && v->position.y == y) return v;
    // The failure is recorded but does not stop the test, so a caller that uses the result goes on
    // with a null pointer.
    ADD_FAILURE() << "no vertex at " << x << ", " << y;
    return nullptr;
  }

  // ASSERT_TRUE needs a function that returns void, and when it fails it leaves only this helper;
  // the calling test goes on.
  static void Pick(CrMMeshObj* mesh, const std::vector<CrMVertex*>& vertices) {
    CrMPtrArray<CrMVertex> chosen;
    for (CrMVertex* v : vertices) ASSERT_TRUE(chosen.AddOrFail(v));
    SelectElements(*mesh, nullptr, nullptr, &chosen);
  }

  // Every face of mesh selected, with its lines and corners.
  static void PickFaces(CrMMeshObj* mesh) {
    CrMPtrArray<CrMFace> faces;
    for (CrMFace* f : *mesh->FaceList()) ASSERT_TRUE(faces.AddOrFail(f));
    SelectElements(*mesh, &faces, nullptr, nullptr);
  }

  // Closes the changes made so far. The tests call it after building, moving or resetting
  // vertices, so that a later UndoLastStep takes back just the command under test.
  static void Commit(CrMDocObj& doc) { doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged); }

  // Everything the morph commands may change, as text: per mesh its targets (name,
  // order index, vector count, material colour, entries) and its vertices with their
  // selection; then the document's morphs in list order.
  static std::string MorphState(CrMDocObj& doc, bool withSelection = true) {
    // Numbers are written with the stream's default six significant digits, so two states that
    // differ by less than that compare as equal.
    std::ostringstream text;
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    for (CrMMeshObj* mesh : meshes) {
      text << "mesh";
      for (CrMMorphSet* s : *mesh->MorphSets()) {
        text << " [" << s->GetName() << " " << s->GetIndex() << " " << s->GetVectorCount();
        // The material is written only when there is one, so a target without a material differs
        // from one whose red is 0.
        if (s->GetShader()) text << " m" << s->GetShader()->diffuseColour[0];
        for (int32_t i = 0; i < s->EntryCount(); ++i) {
          uint32_t id = 0;
          CrMElement* e = nullptr;
          s->GetEntry(i, &id, &e, nullptr);
          // An entry that has lost its element is marked by a dash behind its id. Base positions
          // and bounds are not part of the text, so a change in those alone would go unnoticed
          // here.
          text << " " << id << (e ? "" : "-");
        }
        text << "]";
      }
      for (CrMVertex* v : *mesh->VertexList())
        text << " (" << v->position.x << "," << v->position.y << "," << v->position.z << ")"
             << (withSelection && (v->flags & CrMVertex::kSelected) ? "s" : "");
      text << "\n";
    }
    // These lines cover the document's own half of the state: target and shape name, weight and
    // the displacement of each entry, so a refused rename or capture that touched only this list
    // still shows.
    for (CrMMorph* m : *doc.MorphList()) {
      text << m->GetName() << "/" << m->GetShapeName() << " w" << m->GetWeight() << " n" << m->VectorCount();
      for (int32_t i = 0; i < m->VectorCount(); ++i) {
        CrVec3 d;
        m->GetVector(&d, i);
        text << " " << d.x << "," << d.y << "," << d.z;
      }
      text << "\n";
    }
    return text.str();
  }

  // The shape names of set in list order, joined by spaces.
  static std::string ShapeOrder(const CrMDocObj& doc) {
    // Morphs of other targets are listed too, as target/shape, and a space follows each one.
    // Expected strings therefore end in a space, as in "face/side face/up ".
    std::string text;
    for (CrMMorph* m : *doc.MorphList()) text += std::string(m->GetName()) + "/" + m->GetShapeName() + " ";
    return text;
  }

  RecordingMessageBox box_;
  platform::MessageBox* previousBox_ = nullptr;
};

TEST_F(MorphCommandsTest, ATargetFromTheSelectionNumbersItsEntriesAcrossTheMeshes) {
  CrMDocObj doc;
  CrMMeshObj* a = MorphSquare(&doc, 0.5);
  CrMMeshObj* b = MorphSquare(&doc, 0.5);
  MoveTo(b, 3, 0, 0);
  // The corners are picked in the reverse of their list order, so the ids below prove that
  // numbering follows the vertex list and not the order of picking.
  Pick(a, {At(a, 1, 1), At(a, 0, 1)});
  Pick(b, Corners(b));
  Commit(doc);

  EXPECT_EQ(CreateMorphSet(doc, "face", false), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  CrMMorphSet* sa = a->FindMorphSet("face");
  CrMMorphSet* sb = b->FindMorphSet("face");
  ASSERT_TRUE(sa && sb);
  // The selected vertices in list order: A's top corners are ids 0 and 1, B's four 2 to 5.
  ASSERT_EQ(sa->EntryCount(), 2);
  ASSERT_EQ(sb->EntryCount(), 4);
  const CrMVertex* expectA[2] = {At(a, 0, 1), At(a, 1, 1)};
  for (int32_t i = 0; i < 2; ++i) {
    // Starting at 9, which is no id of this target, makes an output that was never written fail
    // the check for entry 0 as well.
    uint32_t id = 9;
    CrMElement* e = nullptr;
    CrVec3 base;
    sa->GetEntry(i, &id, &e, &base);
    EXPECT_EQ(id, static_cast<uint32_t>(i));
    EXPECT_EQ(e, expectA[i]);
    EXPECT_EQ(base.y, 1.0);
  }
  for (int32_t i = 0; i < 4; ++i) {
    uint32_t id = 0;
    sb->GetEntry(i, &id, nullptr, nullptr);
    // Numbering runs on from A's two entries: B's entry 0 has id 2 and its entry 3 has id 5.
    EXPECT_EQ(id, static_cast<uint32_t>(2 + i));
  }
  for (CrMMorphSet* s : {sa, sb}) {
    // The vector count is that of the whole target, 2 + 4 = 6, on both meshes, although neither
    // holds all the entries itself.
    EXPECT_EQ(s->GetVectorCount(), 6u);
    EXPECT_EQ(s->GetIndex(), 0);
    EXPECT_EQ(s->GetShader(), nullptr);
  }
  // The bounds are those of the base positions (the mesh's own frame).
  EXPECT_EQ(sa->GetBounds().min.x, 0.0);
  // Only the two top corners belong to A's part, so the lower bound in y is 1 and not the square's
  // own 0.
  EXPECT_EQ(sa->GetBounds().min.y, 1.0);
  EXPECT_EQ(sa->GetBounds().max.x, 1.0);
  // Making a target uses up the selection, which is why tests that make several pick again before
  // each one.
  EXPECT_FALSE(a->HasElementSelection());
  EXPECT_FALSE(b->HasElementSelection());
  EXPECT_EQ(CheckMorphSet(doc, "face", CrMorphScope::kEveryMesh), 0);

  // A second name takes the next place in the order; its ids start again at 0.
  Pick(b, {At(b, 0, 0)});
  EXPECT_EQ(CreateMorphSet(doc, "brow", false), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(b->FindMorphSet("brow")->GetIndex(), 1);
  EXPECT_EQ(b->FindMorphSet("brow")->GetVectorCount(), 1u);
  // Only a mesh with selected vertices gets a part of the target; A had nothing selected this
  // time.
  EXPECT_EQ(a->FindMorphSet("brow"), nullptr);
}

// The answer is 1 when a material was asked for and the selected faces do not agree on one, within
// a mesh or between meshes. It is a notice about the outcome and no refusal: the target is made in
// all four cases.
TEST_F(MorphCommandsTest, TheMaterialAnswerTellsOfMixedOrDifferingMaterials) {
  struct Case {
    const char* name;
    double redB;          // B's material
    bool secondMaterial;  // A's second face in another material
    bool withMaterial;
    int32_t answer;
  };
  // In "alike" the squares have two separate shader objects with the same red and still answer 0,
  // so materials are compared by their values and not by address.
  const Case cases[] = {{"alike", 0.5, false, true, 0},
                        {"meshes differ", 0.25, false, true, 1},
                        {"one mesh mixed", 0.5, true, true, 1},
                        {"not asked", 0.25, true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMDocObj doc;
    CrMMeshObj* a = MorphSquare(&doc, 0.5);
    CrMMeshObj* b = MorphSquare(&doc, c.redB);
    if (c.secondMaterial) {
      CrMShader* other = a->NewShader();
      other->diffuseColour[0] = 0.75;
      // Only the first of A's faces changes, so the mesh carries reds 0.75 and 0.5 at once while B
      // stays at 0.5.
      a->FaceList()->First()->SetShader(other);
    }
    // Faces are picked rather than bare vertices because it is the faces that carry the materials.
    PickFaces(a);
    PickFaces(b);
    EXPECT_EQ(CreateMorphSet(doc, "face", c.withMaterial), c.answer);
    ASSERT_EQ(gEngine.errorState, 0);
    const CrMShader* own = b->FindMorphSet("face")->GetShader();
    if (c.withMaterial) {
      ASSERT_NE(own, nullptr);
      // A target part keeps the material of its own mesh even when the meshes differ: B's part has
      // red 0.25 while A's square has 0.5.
      EXPECT_EQ(own->diffuseColour[0], c.redB);
      // For A only the presence of a material is checked, since with two materials on one mesh the
      // test does not settle which one is taken.
      ASSERT_NE(a->FindMorphSet("face")->GetShader(), nullptr);
    } else {
      EXPECT_EQ(own, nullptr);
    }
  }
}

TEST_F(MorphCommandsTest, MakingATargetIsRefusedWithTheCommandsErrorsAndChangesNothing) {
  struct Case {
    const char* name;
    // Runs after a valid selection has been made and "face" exists, so that each case adds a
    // single reason for refusal.
    std::function<void(CrMDocObj&, CrMMeshObj*, SampleCharacter&)> prepare;
    const char* target;
    int32_t state, kind;
  };
  // One string of 256 characters shared by the table. The case stores only its c_str pointer, so
  // the string has to outlive the loop.
  const std::string tooLong(256, 'x');
  const Case cases[] = {
      {"name in use", [](CrMDocObj&, CrMMeshObj*, SampleCharacter&) {}, "face", 2, kCrErrNameInUse},
      {"no selection", [](CrMDocObj& d, CrMMeshObj*, SampleCharacter&) { ClearElementSelectionExcept(d, nullptr); },
       "new", 2, kCrErrNoMeshSelected},
      {"a skeleton selected",
       [](CrMDocObj&, CrMMeshObj*, SampleCharacter& c) {
         // The flag is set directly on the joint, past the selection functions, so the skeleton's
         // cached selection state must be dropped for the command to notice it.
         c.root->flags |= CrMVertex::kSelected;
         c.bones->InvalidateSelectionCache();
       },
       "new", 2, kCrErrBoneObjectSelected},
      {"empty name", [](CrMDocObj&, CrMMeshObj*, SampleCharacter&) {}, "", 1, kCrNoticeDeclined},
      {"name too long", [](CrMDocObj&, CrMMeshObj*, SampleCharacter&) {}, tooLong.c_str(), 1, kCrNoticeDeclined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMDocObj doc;
    CrMMeshObj* a = MorphSquare(&doc, 0.5);
    SampleCharacter character = AddSampleCharacter(&doc);
    Pick(a, {At(a, 0, 0)});
    // Gives the "name in use" case its conflict, and uses up the selection, hence the new Pick
    // that follows.
    ASSERT_EQ(CreateMorphSet(doc, "face", false), 0);
    Pick(a, {At(a, 1, 1)});
    c.prepare(doc, a, character);
    const std::string before = MorphState(doc);
    // A refusal returns 0 just as a success with agreeing materials does, so only the error state
    // tells the two apart.
    EXPECT_EQ(CreateMorphSet(doc, c.target, true), 0);
    EXPECT_EQ(gEngine.errorState, c.state);
    EXPECT_EQ(gEngine.errorKind, c.kind);
    CrClearError();
    EXPECT_EQ(MorphState(doc), before);
  }
}

// Running out of memory at any allocation while a target is made or a shape captured
// leaves no half-made target or shape behind.
TEST_F(MorphCommandsTest, RunningOutOfMemoryLeavesNoHalfMadeTargetOrShape) {
  // Capturing a shape of a target with a material clears the selection whether it
  // succeeds or not (it selects the target's vertices to find their material).
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&)> command;
    bool keepsSelection;
  };
  const Case cases[] = {{"target", [](CrMDocObj& d) { CreateMorphSet(d, "brow", true); }, true},
                        {"shape", [](CrMDocObj& d) { NewShape(d, "face", "up", false, 0, 0); }, false}};
  // Two squares with a finished target "face" and all faces selected again. The answer is 1
  // because the reds 0.5 and 0.25 differ, and the second picking is needed since making "face"
  // cleared the first.
  auto build = [](CrMDocObj& doc) {
    CrMMeshObj* a = MorphSquare(&doc, 0.5);
    CrMMeshObj* b = MorphSquare(&doc, 0.25);
    PickFaces(a);
    PickFaces(b);
    ASSERT_EQ(CreateMorphSet(doc, "face", true), 1);
    PickFaces(a);
    PickFaces(b);
    Commit(doc);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t total = 0;
    {
      CrMDocObj doc;
      build(doc);
      // This pass only counts. The total rises with each allocation and is never below 0, so the
      // predicate never asks for a failure and the command runs to its end.
      CrScopedAllocFailure count([&](std::size_t) { return ++total < 0; });
      c.command(doc);
      ASSERT_EQ(gEngine.errorState, 0);
    }
    ASSERT_GT(total, 0);
    int failures = 0;
    // One round for each allocation counted above, on a newly built document, so that nothing left
    // by one failed round can affect the next.
    for (int64_t failAt = 0; failAt < total; ++failAt) {
      CrMDocObj doc;
      build(doc);
      const std::string before = MorphState(doc, c.keepsSelection);
      {
        int64_t calls = 0;
        // Exactly one allocation fails, the one numbered failAt from 0; those after it succeed
        // again. The scope closes right after the command, so the checks below allocate normally.
        CrScopedAllocFailure fail([&](std::size_t) { return calls++ == failAt; });
        c.command(doc);
      }
      // The command may get along without a particular allocation and finish. Such a round has
      // nothing to roll back and is not counted.
      if (!CrFailed()) continue;
      ++failures;
      EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory) << failAt;
      CrClearError();
      EXPECT_EQ(MorphState(doc, c.keepsSelection), before) << failAt;
    }
    // Without this the loop could pass with no failure ever reaching the command, and would prove
    // nothing.
    EXPECT_GT(failures, 0);
  }
}

// Two squares sharing "face" (A's top corners, ids 0 and 1; B's top corners, 2 and 3).
class SharedFaceTest : public MorphCommandsTest {
 protected:
  void SetUp() override {
    MorphCommandsTest::SetUp();
    // Made once the engine's pools are fresh, and gone before they are checked.
    holder_ = std::make_unique<CrMDocObj>();
    a_ = MorphSquare(holder_.get(), 0.5);
    b_ = MorphSquare(holder_.get(), 0.25);
    // Moving B's object shows that shapes are held in each mesh's own frame: the displacements
    // checked later contain nothing of the 3.
    MoveTo(b_, 3, 0, 0);
    Pick(a_, {At(a_, 1, 1), At(a_, 0, 1)});
    Pick(b_, {At(b_, 1, 1), At(b_, 0, 1)});
    ASSERT_EQ(CreateMorphSet(D(), "face", false), 0);
    Commit(D());
    ASSERT_EQ(gEngine.errorState, 0);
  }

  // Moves the top corners of both meshes by d and captures the shape; then resets.
  void Capture(const char* shape, CrVec3 d, bool shifted = false, double u = 0.0) {
    // Both corners are looked up before either is moved, since the list is built before the loop
    // body runs. The x is added to, while y and z are set outright, which fits because a top
    // corner rests at y 1 and z 0.
    for (CrMMeshObj* mesh : {a_, b_})
      for (CrMVertex* v : {At(mesh, 1, 1), At(mesh, 0, 1)}) v->SetPosition({v->position.x + d.x, 1 + d.y, d.z});
    ASSERT_EQ(NewShape(D(), "face", shape, shifted, u, 0.0), 0);
    ASSERT_EQ(gEngine.errorState, 0);
    // Back to the base positions, so the next capture measures from the base and At finds the
    // corners at (1, 1) and (0, 1) again.
    ResetMorphSet(D(), "face", CrMorphScope::kEveryMesh);
    Commit(D());
    ASSERT_EQ(gEngine.errorState, 0);
  }

  void TearDown() override {
    // The document goes before the base class tears down the engine state it was built on; a_ and
    // b_ must not be used from here on.
    holder_.reset();
    MorphCommandsTest::TearDown();
  }

  CrMDocObj& D() { return *holder_; }
  std::unique_ptr<CrMDocObj> holder_;
  // Both squares are children of the document in holder_ and are valid only while it lives.
  CrMMeshObj* a_ = nullptr;
  CrMMeshObj* b_ = nullptr;
};

TEST_F(SharedFaceTest, AShapeHoldsEachEntrysDisplacementByItsId) {
  Capture("up", {0, 0.5, 0});
  CrMMorph* up = FindMorph(D(), "face", "up");
  ASSERT_NE(up, nullptr);
  // One shape serves both meshes: two entries of A and two of B give four vectors, looked up by
  // id.
  ASSERT_EQ(up->VectorCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    CrVec3 d;
    up->GetVector(&d, i);
    EXPECT_EQ(d.x, 0.0);
    EXPECT_EQ(d.y, 0.5);
  }
  EXPECT_EQ(At(a_, 1, 1)->position.y, 1.0) << "the reset brings the base back";

  // Shapes go to the head of the list; a taken shape name is refused.
  Capture("side", {0.25, 0, 0});
  EXPECT_EQ(ShapeOrder(D()), "face/side face/up ");
  const std::string before = MorphState(D());
  EXPECT_EQ(NewShape(D(), "face", "up", false, 0, 0), 0);
  EXPECT_EQ(gEngine.errorKind, kCrErrNameInUse);
  CrClearError();
  EXPECT_EQ(MorphState(D()), before);

  // Two shapes on at once: the first from the base, the second on top.
  CrMPtrArray<const char> names;
  CrMDoubleArray weights;
  // Names and weights are matched by position: "up" goes on at 0.5 and "side" at 1.0.
  ASSERT_TRUE(names.AddOrFail("up") && names.AddOrFail("side"));
  ASSERT_TRUE(weights.AddOrFail(0.5) && weights.AddOrFail(1.0));
  // The vertices are fetched before the shapes are applied, because At searches by position and
  // would not find the moved corners afterwards.
  CrMVertex* topLeft = At(b_, 0, 1);
  CrMVertex* topRight = At(b_, 1, 1);
  CrMVertex* bottom = At(b_, 0, 0);
  ApplyShapes(D(), "face", names, weights, CrMorphScope::kEveryMesh);
  ASSERT_EQ(gEngine.errorState, 0);
  // (0, 1) + 0.5 (0, 0.5) + (0.25, 0); (1, 1) likewise; the bottom stays.
  EXPECT_EQ(bottom->position.x, 0.0);
  EXPECT_EQ(bottom->position.y, 0.0);
  EXPECT_EQ(topLeft->position.x, 0.25);
  EXPECT_EQ(topLeft->position.y, 1.25);
  EXPECT_EQ(topRight->position.x, 1.25);
  // The weights used are stored in the morphs as well, not only worked into the vertices.
  EXPECT_EQ(FindMorph(D(), "face", "up")->GetWeight(), 0.5);
  EXPECT_EQ(FindMorph(D(), "face", "side")->GetWeight(), 1.0);

  // Undo takes the whole apply back.
  D().UndoLastStep();
  ASSERT_EQ(gEngine.errorState, 0);
  // One undo takes back both shapes together; a step for each shape would leave x at 0 but y at
  // 1.25, or the other way round.
  EXPECT_EQ(topLeft->position.x, 0.0);
  EXPECT_EQ(topLeft->position.y, 1.0);
}

TEST_F(SharedFaceTest, RenamingKeepsTheMeshesAndTheMorphsTogether) {
  Capture("up", {0, 0.5, 0});
  Capture("side", {0.25, 0, 0});
  // The own name is no conflict.
  RenameMorphSet(D(), "face", "face");
  RenameShape(D(), "face", "up", "up");
  EXPECT_EQ(gEngine.errorState, 0);

  // "brow" exists on A only, and that is enough to block renaming "face", which lies on both
  // meshes.
  Pick(a_, {At(a_, 0, 0)});
  ASSERT_EQ(CreateMorphSet(D(), "brow", false), 0);
  const std::string before = MorphState(D());
  RenameMorphSet(D(), "face", "brow");
  EXPECT_EQ(gEngine.errorKind, kCrErrNameInUse);
  CrClearError();
  RenameShape(D(), "face", "up", "side");
  EXPECT_EQ(gEngine.errorKind, kCrErrNameInUse);
  CrClearError();
  EXPECT_EQ(MorphState(D()), before);

  RenameMorphSet(D(), "face", "mouth");
  // The shape is already addressed through the new name, since renaming the target also renames it
  // in the document's morphs.
  RenameShape(D(), "mouth", "up", "grin");
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(a_->FindMorphSet("face"), nullptr);
  EXPECT_NE(a_->FindMorphSet("mouth"), nullptr);
  EXPECT_NE(b_->FindMorphSet("mouth"), nullptr);
  // Renaming leaves the places in the list alone: "side" was captured last and still stands first.
  EXPECT_EQ(ShapeOrder(D()), "mouth/side mouth/grin ");
  EXPECT_EQ(CheckMorphSet(D(), "mouth", CrMorphScope::kEveryMesh), 0);
}

TEST_F(SharedFaceTest, ShapesMoveAfterATargetOrBeforeTheFirstOfTheirSet) {
  // A new shape goes to the head, so capturing s1, s2, s3 leaves them as s3, s2, s1.
  for (const char* shape : {"s1", "s2", "s3"}) Capture(shape, {0, 0.5, 0});
  // Another set's morph at the head: moving to the front stops before the set's first.
  auto* other = new CrMMorph;
  other->SetName("other");
  other->SetShapeName("o");
  D().MorphList()->PushFront(other);
  ASSERT_EQ(ShapeOrder(D()), "other/o face/s3 face/s2 face/s1 ");
  struct Case {
    const char* shape;
    const char* target;
    const char* order;
  };
  // The cases run one after another on the same list, so each starts from the order the one before
  // left. From s3 s2 s1, moving s3 after s1 gives s2 s1 s3, and the next case then brings s1 to
  // the front of its set. Repeating that, or moving s2 after itself, changes nothing.
  const Case cases[] = {{"s3", "s1", "other/o face/s2 face/s1 face/s3 "},
                        {"s1", "", "other/o face/s1 face/s2 face/s3 "},
                        {"s1", "", "other/o face/s1 face/s2 face/s3 "},
                        {"s2", "s2", "other/o face/s1 face/s2 face/s3 "},
                        {"s1", "s2", "other/o face/s2 face/s1 face/s3 "}};
  for (const Case& c : cases) {
    MoveShape(D(), "face", c.shape, c.target);
    EXPECT_EQ(gEngine.errorState, 0);
    EXPECT_EQ(ShapeOrder(D()), c.order) << c.shape << " after '" << c.target << "'";
  }
  DeleteShape(D(), "face", "s1");
  EXPECT_EQ(ShapeOrder(D()), "other/o face/s2 face/s3 ");
}

TEST_F(MorphCommandsTest, AShapeOfACharactersBodyKeepsTheVerticesMovedAtRest) {
  CrMDocObj doc;
  SampleCharacter c = AddSampleCharacter(&doc);
  // The sample's pin names a joint the skeleton has not got, which no pose would fit.
  c.bones->PinList().RemoveEntry(0);
  Commit(doc);
  CrMVertex* v = c.body->VertexList()->First();
  Pick(c.body, {v});
  ASSERT_EQ(CreateMorphSet(doc, "belly", false), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  // A copy of the position, not a reference, since the vertex is moved next and the base is needed
  // for comparison to the end.
  const CrVec3 base = v->position;
  v->SetPosition({base.x + 0.25, base.y, base.z});
  EXPECT_EQ(NewShape(doc, "belly", "out", false, 0, 0), 0);
  ASSERT_EQ(gEngine.errorState, 0);
  CrVec3 d;
  FindMorph(doc, "belly", "out")->GetVector(&d, 0);
  // A tolerance is used because the displacement is worked out through the skeleton's rest and
  // pose, where rounding can creep in.
  EXPECT_NEAR(d.x, 0.25, 1e-12);
  EXPECT_NEAR(d.y, 0.0, 1e-12);
  // Put on through the skeleton's rest and pose: weight 0 the base, 1 the moved place.
  for (double w : {0.0, 1.0, 0.0}) {
    CrMPtrArray<const char> names;
    CrMDoubleArray weights;
    ASSERT_TRUE(names.AddOrFail("out") && weights.AddOrFail(w));
    ApplyShapes(doc, "belly", names, weights, CrMorphScope::kEveryMesh);
    ASSERT_EQ(gEngine.errorState, 0);
    EXPECT_NEAR(v->position.x, base.x + 0.25 * w, 1e-9) << w;
    EXPECT_NEAR(v->position.y, base.y, 1e-9) << w;
    Commit(doc);
  }
}

TEST_F(MorphCommandsTest, TheOrderClosesItsGapsAndMovesNamesAsTheNamesSay) {
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&)> command;
    std::vector<int32_t> indices;  // of n0 .. n3, which start at 0 .. 3
  };
  // Moving n3 after n0 gives it place 1 and pushes n1 and n2 to 2 and 3. Removing n1 only closes
  // the gap behind it: n2 and n3 drop to 1 and 2 while n1 keeps its old number 1. A deleted target
  // is no longer on the mesh, for which GetMorphIndex answers -2.
  const Case cases[] = {
      {"remove n1", [](CrMDocObj& d) { RemoveFromOrder(d, "n1"); }, {0, 1, 1, 2}},
      {"n3 after n0", [](CrMDocObj& d) { MoveInOrder(d, "n3", "n0"); }, {0, 2, 3, 1}},
      {"n0 after n2", [](CrMDocObj& d) { MoveInOrder(d, "n0", "n2"); }, {2, 0, 1, 3}},
      {"n2 to the front", [](CrMDocObj& d) { MoveInOrder(d, "n2", ""); }, {1, 2, 0, 3}},
      {"n1 after itself", [](CrMDocObj& d) { MoveInOrder(d, "n1", "n1"); }, {0, 1, 2, 3}},
      {"delete n2", [](CrMDocObj& d) { DeleteMorphSet(d, "n2"); }, {0, 1, -2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMDocObj doc;
    CrMMeshObj* a = MorphSquare(&doc, 0.5);
    CrMMeshObj* b = MorphSquare(&doc, 0.5);
    // Every name on both meshes, so that each must move on both.
    for (int i = 0; i < 4; ++i) {
      // Corner i goes into target ni on both meshes, so the four targets have no vertex in common
      // and are made in the order 0 to 3.
      Pick(a, {Corners(a)[static_cast<size_t>(i)]});
      Pick(b, {Corners(b)[static_cast<size_t>(i)]});
      ASSERT_EQ(CreateMorphSet(doc, std::string("n").append(std::to_string(i)).c_str(), false), 0);
    }
    c.command(doc);
    ASSERT_EQ(gEngine.errorState, 0);
    for (int i = 0; i < 4; ++i) {
      const std::string name = std::string("n").append(std::to_string(i));
      EXPECT_EQ(a->GetMorphIndex(name.c_str()), c.indices[static_cast<size_t>(i)]) << name;
      EXPECT_EQ(b->GetMorphIndex(name.c_str()), c.indices[static_cast<size_t>(i)]) << name;
    }
  }
}

// The check answers 0 for a sound target, 1 when no mesh has it, 2 when an id occurs twice and 3
// when an id has no vertex.
TEST_F(MorphCommandsTest, TheIdCheckFindsTwiceUsedAndMissingIds) {
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&, CrMMeshObj*)> damage;
    const char* set;
    int32_t answer;
  };
  const Case cases[] = {
      {"sound", [](CrMDocObj&, CrMMeshObj*) {}, "face", 0},
      {"no mesh has it", [](CrMDocObj&, CrMMeshObj*) {}, "none", 1},
      {"an id twice",
       [](CrMDocObj&, CrMMeshObj* m) {
         CrMMorphSet* s = m->FindMorphSet("face");
         CrMElement* e = nullptr;
         CrVec3 b;
         s->GetEntry(1, nullptr, &e, &b);
         // Entry 1 keeps its vertex and base position but takes id 0, which entry 0 already has.
         s->SetEntry(1, 0, e, &b);
       },
       "face", 2},
      {"a vertex gone",
       [](CrMDocObj&, CrMMeshObj* m) {
         CrMMorphSet* s = m->FindMorphSet("face");
         CrVec3 b;
         s->GetEntry(1, nullptr, nullptr, &b);
         // Entry 1 keeps its id and base position but points at no vertex any more.
         s->SetEntry(1, 1, nullptr, &b);
       },
       "face", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrMDocObj doc;
    CrMMeshObj* a = MorphSquare(&doc, 0.5);
    Pick(a, Corners(a));
    ASSERT_EQ(CreateMorphSet(doc, "face", false), 0);
    c.damage(doc, a);
    EXPECT_EQ(CheckMorphSet(doc, c.set, CrMorphScope::kEveryMesh), c.answer);
    // A damaged target is reported through the answer alone; finding one is not an error of the
    // command.
    EXPECT_EQ(gEngine.errorState, 0);
  }
}

TEST_F(SharedFaceTest, MorphsCopiedToTheBufferPasteIntoAnotherDocumentInTheirOrder) {
  Capture("up", {0, 0.5, 0});
  Capture("side", {0.25, 0, 0});
  CopyMorphsToBuffer(D());
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_NE(gCopyBuffer.GetHeldMorphs(), nullptr);

  CrMDocObj other;
  CrMMeshObj* c = MorphSquare(&other, 0.5);
  Pick(c, {At(c, 1, 1), At(c, 0, 1)});
  // This "face" has only ids 0 and 1, while the shapes in the buffer hold four vectors. The paste
  // takes them all the same, and vectors 2 and 3 have no entry to move here.
  ASSERT_EQ(CreateMorphSet(other, "face", false), 0);
  EXPECT_EQ(PasteMorphs(other), MorphPaste::kPasted);
  EXPECT_EQ(ShapeOrder(other), "face/side face/up ");
  EXPECT_TRUE(box_.beeps.empty());
  // The pasted shape moves the new mesh's ids 0 and 1 (its top corners) as it moved A's.
  CrMPtrArray<const char> names;
  CrMDoubleArray weights;
  ASSERT_TRUE(names.AddOrFail("up") && weights.AddOrFail(1.0));
  ApplyShapes(other, "face", names, weights, CrMorphScope::kEveryMesh);
  // The base height 1 plus the full displacement of 0.5; the bottom corner is not in the target
  // and stays at 0.
  EXPECT_EQ(Corners(c)[0]->position.y, 1.5);
  EXPECT_EQ(Corners(c)[1]->position.y, 1.5);
  EXPECT_EQ(Corners(c)[2]->position.y, 0.0);

  // Pasting again skips both, beeping for each.
  const std::string before = MorphState(other);
  // Target and shape name together decide whether a morph is already there, so the second paste
  // finds both pairs taken and leaves the document as it is.
  EXPECT_EQ(PasteMorphs(other), MorphPaste::kSomeSkipped);
  EXPECT_EQ(box_.beeps.size(), 2u);
  EXPECT_EQ(MorphState(other), before);

  // Named copies hold only the pairs named; an unknown pair keeps the buffer as it was.
  CrMPtrArray<const char> sets, shapes;
  // The two arrays are read as pairs: the set at a place belongs with the shape at the same place.
  ASSERT_TRUE(sets.AddOrFail("face") && shapes.AddOrFail("side"));
  CopyNamedMorphsToBuffer(D(), sets, shapes);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(gCopyBuffer.GetHeldMorphs()->CountElements(), 1);
  CrMMorphList* held = gCopyBuffer.GetHeldMorphs();
  // The list now holds one known pair, face/side, and one unknown, face/nope. The known one does
  // not save the call: it is declined as a whole and the same held list stays in the buffer.
  ASSERT_TRUE(sets.AddOrFail("face") && shapes.AddOrFail("nope"));
  CopyNamedMorphsToBuffer(D(), sets, shapes);
  EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
  CrClearError();
  EXPECT_EQ(gCopyBuffer.GetHeldMorphs(), held);

  // The buffer is global, so clearing it also keeps this test's morphs from reaching the tests
  // that follow.
  gCopyBuffer.Clear();
  EXPECT_EQ(PasteMorphs(other), MorphPaste::kNothingHeld);
}

TEST_F(SharedFaceTest, UnknownNamesAndValuesThatAreNoNumbersAreDeclinedAndChangeNothing) {
  Capture("up", {0, 0.5, 0});
  // Neither value is a usable number, but they fail differently: a comparison with NaN is false,
  // while infinity compares as a very large number. One is tried as a shift, the other as a
  // weight.
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    const char* name;
    std::function<void(CrMDocObj&)> command;
  };
  const Case cases[] = {
      {"new shape of no target", [](CrMDocObj& d) { NewShape(d, "none", "s", false, 0, 0); }},
      {"new shape, empty name", [](CrMDocObj& d) { NewShape(d, "face", "", false, 0, 0); }},
      {"new shape, shift no number", [&](CrMDocObj& d) { NewShape(d, "face", "s", true, nan, 0); }},
      {"delete unknown shape", [](CrMDocObj& d) { DeleteShape(d, "face", "none"); }},
      {"move unknown shape", [](CrMDocObj& d) { MoveShape(d, "face", "none", ""); }},
      {"move after unknown", [](CrMDocObj& d) { MoveShape(d, "face", "up", "none"); }},
      {"delete unknown target", [](CrMDocObj& d) { DeleteMorphSet(d, "none"); }},
      {"select unknown target", [](CrMDocObj& d) { SelectMorphSet(d, "none", MorphSelection::kVertices); }},
      {"rename unknown target", [](CrMDocObj& d) { RenameMorphSet(d, "none", "x"); }},
      {"rename to empty", [](CrMDocObj& d) { RenameMorphSet(d, "face", ""); }},
      {"rename unknown shape", [](CrMDocObj& d) { RenameShape(d, "face", "none", "x"); }},
      {"remove unknown from order", [](CrMDocObj& d) { RemoveFromOrder(d, "none"); }},
      {"move after unknown name", [](CrMDocObj& d) { MoveInOrder(d, "face", "none"); }},
      {"apply infinite weight",
       [&](CrMDocObj& d) {
         CrMPtrArray<const char> names;
         CrMDoubleArray weights;
         names.AddOrFail("up");
         weights.AddOrFail(inf);
         ApplyShapes(d, "face", names, weights, CrMorphScope::kEveryMesh);
       }},
      {"check empty name", [](CrMDocObj& d) { CheckMorphSet(d, "", CrMorphScope::kEveryMesh); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since all of them run on the same document; a change let through
    // by one case is then blamed on that case alone.
    const std::string before = MorphState(D());
    c.command(D());
    EXPECT_EQ(gEngine.errorState, 1);
    EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
    CrClearError();
    EXPECT_EQ(MorphState(D()), before);
  }
}

TEST_F(SharedFaceTest, SelectingATargetSelectsItsVerticesOrMarksItsObjects) {
  SelectMorphSet(D(), "face", MorphSelection::kVertices);
  ASSERT_EQ(gEngine.errorState, 0);
  for (CrMMeshObj* mesh : {a_, b_}) {
    EXPECT_TRUE(At(mesh, 0, 1)->flags & CrMVertex::kSelected);
    EXPECT_TRUE(At(mesh, 1, 1)->flags & CrMVertex::kSelected);
    EXPECT_FALSE(At(mesh, 0, 0)->flags & CrMVertex::kSelected);
    // Selecting vertices leaves the object marks alone; the second call below does the reverse,
    // marking both objects and leaving no vertex selected.
    EXPECT_FALSE(mesh->IsMarked());
  }
  SelectMorphSet(D(), "face", MorphSelection::kObjects);
  for (CrMMeshObj* mesh : {a_, b_}) {
    EXPECT_TRUE(mesh->IsMarked());
    EXPECT_FALSE(mesh->HasElementSelection());
  }
}

// The unit cube of twelve triangles (corners at bit 0 x, bit 1 y, bit 2 z) as a child of doc.
CrMMeshObj* MorphCube(CrMDocObj* doc) {
  auto* mesh = new CrMMeshObj;
  doc->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  std::vector<CrMVertex*> v;
  // The bits of i are the coordinates: corner 5 is binary 101, so x 1, y 0, z 1.
  for (int i = 0; i < 8; ++i) v.push_back(mesh->NewVertexAt({double(i & 1), double((i >> 1) & 1), double(i >> 2)}));
  // The corners of each side run counterclockwise seen from outside, so all normals point outwards
  // and neighbouring sides run along their shared edge in opposite directions.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    // Both triangles share the diagonal from the first to the third corner of the side.
    mesh->NewFaceFromVertices(v[q[0]], v[q[1]], v[q[2]], shader);
    mesh->NewFaceFromVertices(v[q[0]], v[q[2]], v[q[3]], shader);
  }
  mesh->ClearElementSelection();
  return mesh;
}

// A sphere of two poles and three rings of six vertices as a child of doc.
CrMMeshObj* MorphSphere(CrMDocObj* doc) {
  auto* mesh = new CrMMeshObj;
  doc->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  // rings counts the steps from pole to pole, so there are rings - 1 = 3 rings of vertices, at 45,
  // 90 and 135 degrees from the north pole. With n = 6 that makes 20 vertices and 36 triangles.
  const int n = 6, rings = 4;
  const double pi = 3.14159265358979323846;
  CrMVertex* north = mesh->NewVertexAt({0, 0, 1});
  CrMVertex* south = mesh->NewVertexAt({0, 0, -1});
  std::vector<std::vector<CrMVertex*>> ring(rings - 1);
  for (int r = 1; r < rings; ++r)
    for (int i = 0; i < n; ++i) {
      const double polar = pi * r / rings, a = 2 * pi * i / n;
      ring[r - 1].push_back(
          mesh->NewVertexAt({std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)}));
    }
  for (int i = 0; i < n; ++i) {
    // Wraps round to close the ring: after i = 5 comes j = 0.
    const int j = (i + 1) % n;
    mesh->NewFaceFromVertices(north, ring[0][i], ring[0][j], shader);
    // Runs for r = 0 and 1, the two bands between the three rings; each square of a band becomes
    // two triangles.
    for (int r = 0; r + 1 < rings - 1; ++r) {
      mesh->NewFaceFromVertices(ring[r][i], ring[r + 1][i], ring[r + 1][j], shader);
      mesh->NewFaceFromVertices(ring[r][i], ring[r + 1][j], ring[r][j], shader);
    }
    // Here j comes before i, the reverse of the north cap, so that the faces at the south pole
    // also point outwards.
    mesh->NewFaceFromVertices(south, ring[rings - 2][j], ring[rings - 2][i], shader);
  }
  mesh->ClearElementSelection();
  return mesh;
}

// An open grid of three by three squares, each split into two triangles, as a child of doc.
CrMMeshObj* MorphGrid(CrMDocObj* doc) {
  auto* mesh = new CrMMeshObj;
  doc->AddChild(mesh);
  CrMShader* shader = mesh->NewShader();
  // Four by four corners, indexed by row and then column. Unlike the cube and the sphere, the grid
  // has outer edges with a face on one side only.
  CrMVertex* v[4][4];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) v[y][x] = mesh->NewVertexAt({double(x), double(y), 0.0});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      mesh->NewFaceFromVertices(v[y][x], v[y][x + 1], v[y + 1][x + 1], shader);
      mesh->NewFaceFromVertices(v[y][x], v[y + 1][x + 1], v[y + 1][x], shader);
    }
  mesh->ClearElementSelection();
  return mesh;
}

// Random sequences of the morph commands on a cube, a sphere and an open grid: every step leaves the
// meshes sound and the ids checked; every apply and reset is undone and redone; at the
// end resetting, deleting the shapes and the targets leaves each mesh element for element
// as it began.
TEST_F(MorphCommandsTest, RandomMorphSequencesOnACubeASphereAndAnOpenGridEndWhereTheyBegan) {
  // Counts the applied shapes over all runs, so the test cannot pass without the undo branch ever
  // having been taken.
  int applied = 0;
  for (int start = 0; start < 3; ++start) {
    for (int run = 0; run < 6; ++run) {
      SCOPED_TRACE(std::to_string(start) + " " + std::to_string(run));
      CrMDocObj doc;
      CrMMeshObj* mesh = start == 0 ? MorphCube(&doc) : start == 1 ? MorphSphere(&doc) : MorphGrid(&doc);
      Commit(doc);
      const closed_meshes::Shape begin = closed_meshes::ShapeOf(mesh);
      // The seed depends only on the start mesh and the run, for example 7921 for start 1, run 2,
      // so a failing sequence named by the trace can be repeated exactly.
      std::mt19937 random(7919u * static_cast<unsigned>(start) + static_cast<unsigned>(run));
      std::vector<std::string> sets;
      std::vector<std::pair<std::string, std::string>> shapes;
      for (int step = 0; step < 14; ++step) {
        // With no target yet, the only possible step is to make one. Otherwise a number from 0 to
        // 5 chooses; a 2 drawn before any shape exists falls through to the last branch and resets
        // a target.
        const int what = sets.empty() ? 0 : static_cast<int>(random() % 6);
        const std::string tag = std::to_string(step);
        if (what == 0) {
          // Every target is made on the shape the mesh began with, so that resetting
          // them all brings it back.
          for (const std::string& set : sets) ResetMorphSet(doc, set.c_str(), CrMorphScope::kEveryMesh);
          Commit(doc);
          ASSERT_TRUE(closed_meshes::ShapeOf(mesh) == begin);
          for (CrMVertex* v : *mesh->VertexList())
            if (random() % 2 == 0) v->flags |= CrMVertex::kSelected;
          // The flags were set by hand, so the mesh must bring its selection state up to date
          // before it is asked and before the command reads it.
          mesh->RefreshSelection();
          const std::string name = "t" + tag;
          const bool any = mesh->HasElementSelection();
          CreateMorphSet(doc, name.c_str(), false);
          if (!any) {
            EXPECT_EQ(gEngine.errorKind, kCrErrNoMeshSelected);
            CrClearError();
            // By chance no vertex may have been selected. The refusal is then the expected result,
            // no name is recorded and the rest of the step is skipped.
            continue;
          }
          ASSERT_EQ(gEngine.errorState, 0);
          sets.push_back(name);
        } else if (what == 1) {
          // A shape: the target's vertices moved by a random offset, captured, reset.
          const std::string& set = sets[random() % sets.size()];
          // The offsets in x and y are quarters from 0 to 1, and z is always -0.5, so a captured
          // shape is never without movement.
          const CrVec3 d = {double(random() % 5) / 4, double(random() % 5) / 4, -0.5};
          CrMMorphSet* target = mesh->FindMorphSet(set.c_str());
          for (int32_t i = 0; i < target->EntryCount(); ++i) {
            CrMElement* e = nullptr;
            target->GetEntry(i, nullptr, &e, nullptr);
            // The targets here are made from selected vertices alone, so the entries hold vertices
            // and the cast is right.
            auto* v = static_cast<CrMVertex*>(e);
            v->SetPosition({v->position.x + d.x, v->position.y + d.y, v->position.z + d.z});
          }
          const std::string shape = "s" + tag;
          NewShape(doc, set.c_str(), shape.c_str(), false, 0, 0);
          ASSERT_EQ(gEngine.errorState, 0);
          ResetMorphSet(doc, set.c_str(), CrMorphScope::kEveryMesh);
          Commit(doc);
          shapes.push_back({set, shape});
        } else if (what == 2 && !shapes.empty()) {
          // Applied, undone to what stood, and applied again.
          const auto& [set, shape] = shapes[random() % shapes.size()];
          CrMPtrArray<const char> names;
          CrMDoubleArray weights;
          // The weight is a quarter step from 0 to 1; a weight of 0 is a valid draw.
          ASSERT_TRUE(names.AddOrFail(shape.c_str()) && weights.AddOrFail(double(random() % 5) / 4));
          const closed_meshes::Shape before = closed_meshes::ShapeOf(mesh);
          ApplyShapes(doc, set.c_str(), names, weights, CrMorphScope::kEveryMesh);
          ASSERT_EQ(gEngine.errorState, 0);
          closed_meshes::VerifyMesh(mesh);
          doc.UndoLastStep();
          ASSERT_EQ(gEngine.errorState, 0);
          ASSERT_TRUE(closed_meshes::ShapeOf(mesh) == before);
          // This second apply stays on, so later steps also work on a mesh that is away from its
          // starting shape.
          ApplyShapes(doc, set.c_str(), names, weights, CrMorphScope::kEveryMesh);
          Commit(doc);
          ++applied;
        } else if (what == 3) {
          // Renamed, and back.
          const std::string& set = sets[random() % sets.size()];
          // Target names are "t" and a step number, so "renamed" cannot clash with one of them.
          RenameMorphSet(doc, set.c_str(), "renamed");
          ASSERT_EQ(gEngine.errorState, 0);
          EXPECT_EQ(mesh->FindMorphSet(set.c_str()), nullptr);
          RenameMorphSet(doc, "renamed", set.c_str());
        } else if (what == 4) {
          const std::string& set = sets[random() % sets.size()];
          const std::string& after = sets[random() % sets.size()];
          // About one move in three goes to the front. The other name may be the moved one itself,
          // which must leave the order as it was.
          MoveInOrder(doc, set.c_str(), random() % 3 == 0 ? "" : after.c_str());
        } else {
          const std::string& set = sets[random() % sets.size()];
          ResetMorphSet(doc, set.c_str(), CrMorphScope::kEveryMesh);
          Commit(doc);
        }
        ASSERT_EQ(gEngine.errorState, 0) << tag;
        closed_meshes::VerifyMesh(mesh);
        // The names keep distinct places from 0 up.
        std::vector<int32_t> indices;
        for (const std::string& set : sets) {
          EXPECT_EQ(CheckMorphSet(doc, set.c_str(), CrMorphScope::kEveryMesh), 0) << set;
          indices.push_back(mesh->GetMorphIndex(set.c_str()));
        }
        // Sorted, the places must read 0, 1, 2 and so on: a place used twice or a gap breaks the
        // match at some index, whatever order the moves produced.
        std::sort(indices.begin(), indices.end());
        for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], static_cast<int32_t>(i));
      }
      // Back to the start: every target reset, then the shapes and the targets deleted.
      for (const std::string& set : sets) ResetMorphSet(doc, set.c_str(), CrMorphScope::kEveryMesh);
      Commit(doc);
      // A shape is addressed through its target's name, so the shapes go while their targets still
      // exist.
      for (const auto& [set, shape] : shapes) DeleteShape(doc, set.c_str(), shape.c_str());
      for (const std::string& set : sets) DeleteMorphSet(doc, set.c_str());
      ASSERT_EQ(gEngine.errorState, 0);
      EXPECT_FALSE(mesh->HasMorphs());
      EXPECT_EQ(MorphCount(doc), 0);
      // The targets may share vertices, yet the order of the resets does not matter, because every
      // base was taken from the starting shape.
      EXPECT_TRUE(closed_meshes::ShapeOf(mesh) == begin);
    }
  }
  EXPECT_GT(applied, 0);
}

}  // namespace

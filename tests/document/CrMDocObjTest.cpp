// The document object: construction and start modes, mesh and object collection, removal,
// commit and the one-step undo, deletion of empty objects, the mirror switch, the object
// commands and the marks.
#include "engine/document/CrMDocObj.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CrAlloc.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/document/DocumentDrawing.h"
#include "engine/document/DocumentTree.h"
#include "engine/document/commands/MorphCommands.h"
#include "engine/document/commands/ObjectCommands.h"
#include "engine/document/commands/ObjectMerging.h"
#include "engine/document/commands/PartCommands.h"
#include "engine/model/CrMWireObj.h"
#include "engine/view/CrQView.h"
#include "tests/document/DocumentTestSupport.h"

namespace {

using CrMDocObjTest = DocTest;

// Copies the direct children in index order and does not go down into groups. The tests compare
// the result with a whole expected list, so a wrong order or a leftover object fails as surely as
// a lost one. The guide line object sits at index 0 and therefore heads those lists.
std::vector<CrMObject*> Children(const CrMDocObj& doc) {
  std::vector<CrMObject*> out;
  for (int32_t i = 0; i < doc.GetChildCount(); ++i) out.push_back(doc.GetChild(i));
  return out;
}

// The guide line object is a real child at index 0, so a child count of 1 means a document with
// nothing in it. HasObjects leaves that child out and still answers false. Code that walks the
// children by index has to allow for the same entry.
TEST_F(CrMDocObjTest, NewDocumentHoldsTheGuideLineObjectAndOnePart) {
  CrMDocObj doc;
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(doc.GetKind(), kCrObjDocument);
  ASSERT_EQ(doc.GetChildCount(), 1);
  EXPECT_EQ(doc.GetChild(0)->GetKind(), kCrObjWire);
  EXPECT_EQ(doc.GetWireObj(), doc.GetChild(0));
  EXPECT_EQ(doc.GetPartCount(), 1);
  EXPECT_EQ(doc.GetCurrentPart(), 0);
  // The buffer is sized by the table's own constant because GetPartName gets no length from the
  // caller.
  char name[CrMDocPartTable::kNameCopy];
  doc.GetPartName(0, name);
  EXPECT_STREQ(name, "");  // the program has no text for a default part name
  EXPECT_FALSE(doc.HasObjects());
  EXPECT_EQ(doc.GetDrawMirrored(), 1);
  EXPECT_EQ(doc.GetFlagD(), 0);
  EXPECT_EQ(doc.GetFlagE(), 1);
  EXPECT_EQ(doc.GetAnimIndex(), -1);
  EXPECT_EQ(doc.GetAnimValueC(), 15);
  uint8_t flag;
  double value;
  doc.GetModePair(&flag, &value);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(value, 0.5);
}

// The start mode is read while the document is being constructed, so each case sets it in the
// shared settings first and then makes a fresh document.
TEST_F(CrMDocObjTest, StartModeOfTheSettingsShapesANewDocument) {
  struct Case {
    int32_t startMode;
    uint8_t mirror, modeByte;
    int32_t startModeInt;
  };
  // Modes 1, 2 and 3 each turn on exactly one of the three results. Mode 7 stands for a value with
  // no meaning of its own and must give the same plain document as mode 0.
  const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 1, 0}, {3, 0, 0, 1}, {7, 0, 0, 0}};
  for (const Case& c : cases) {
    settings_->initialMode = c.startMode;
    CrMDocObj doc;
    EXPECT_EQ(doc.GetMirrorFlag(), c.mirror) << c.startMode;
    // Both mirror flags start out equal, so a document that opens mirrored does not look as if the
    // mirror had been switched since the last commit.
    EXPECT_EQ(doc.GetPreviousMirrorFlag(), c.mirror) << c.startMode;
    EXPECT_EQ(doc.GetWireObj()->GetExtraFlag(), c.mirror != 0) << c.startMode;
    EXPECT_EQ(doc.GetModeByte(), c.modeByte) << c.startMode;
    EXPECT_EQ(doc.GetStartModeInt(), c.startModeInt) << c.startMode;
  }
}

// Only requests of exactly the size of a CrMWireObj fail, which lets allocations of other sizes in
// the constructor go through. The failure has to be armed before the document is declared. A
// constructor returns no status, so the outcome is read from gEngine, and GetWireObj must then
// give null.
TEST_F(CrMDocObjTest, NoMemoryForTheGuideLineObjectLeavesADocumentWithoutChildren) {
  CrScopedAllocFailure fail([](std::size_t bytes) { return bytes == sizeof(CrMWireObj); });
  CrMDocObj doc;
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(doc.GetChildCount(), 0);
  EXPECT_EQ(doc.GetWireObj(), nullptr);
}

// The tree has one mesh directly under the document, one mesh three groups down (a, b, c) and one
// mesh in part 1. Depth-first order puts the deep mesh before the hidden one, because group a was
// added before the hidden mesh.
TEST_F(CrMDocObjTest, MeshesAreCollectedDepthFirstWithHiddenPartsOnlyWhenAsked) {
  CrMDocObj doc;
  CrMMeshObj* first = AddChild<CrMMeshObj>(&doc, 0);
  CrMGroupObj* a = AddChild<CrMGroupObj>(&doc, 0);
  CrMGroupObj* b = AddChild<CrMGroupObj>(a, 0);
  CrMGroupObj* c = AddChild<CrMGroupObj>(b, 0);
  CrMMeshObj* deep = AddChild<CrMMeshObj>(c, 0);
  CrMMeshObj* hidden = AddChild<CrMMeshObj>(&doc, 1);
  AddChild<CrMWireObj>(a, 0);  // guide line objects are never collected
  // Part 1 has its visible flag off from here on; the loop below switches only part 0.
  SetPartFlags(doc, 1, 0, 1);

  struct Case {
    uint8_t skip;
    bool allHidden;
    std::vector<CrMMeshObj*> expected;
  };
  // The part flags matter only when skip is 1. With skip 0 even a document whose parts are all
  // hidden gives up its three meshes; with skip 1 and both parts hidden the list is empty.
  const Case cases[] = {
      {0, false, {first, deep, hidden}},
      {1, false, {first, deep}},
      {0, true, {first, deep, hidden}},
      {1, true, {}},
  };
  for (const Case& cs : cases) {
    SetPartFlags(doc, 0, cs.allHidden ? 0 : 1, 1);
    doc.SetSkipHiddenParts(cs.skip);
    // A new array for each case, so that meshes found by an earlier case cannot show up in this
    // one.
    CrMMeshArray meshes;
    doc.CollectMeshObjects(&doc, &meshes);
    EXPECT_EQ(std::vector<CrMMeshObj*>(meshes.begin(), meshes.end()), cs.expected)
        << "skip " << int(cs.skip) << " all hidden " << cs.allHidden;
  }

  // The last case left skip at 1 and both parts hidden, yet the full list comes back: this
  // collection pays no heed to the part flags. It puts the starting object itself first and
  // includes the groups, while the guide line objects under the document and under group a are
  // left out.
  CrMObjectArray objects;
  CollectAllObjects(doc, &doc, &objects);
  const std::vector<CrMObject*> expected = {&doc, first, a, b, c, deep, hidden};
  EXPECT_EQ(std::vector<CrMObject*>(objects.begin(), objects.end()), expected);
  // From the deep mesh the search climbs through c and b and stops at a, the object whose parent
  // is the document. An object already at that level is its own answer.
  EXPECT_EQ(GetTopLevelAncestor(doc, deep), a);
  EXPECT_EQ(GetTopLevelAncestor(doc, a), a);
}

// The six meshes are made before the failure is armed, since they need memory themselves. From
// then on no allocation succeeds, so the array cannot take its first entry and stays empty, and
// the caller learns of it through the error state.
TEST_F(CrMDocObjTest, NoMemoryWhileCollectingIsRecordedOnce) {
  CrMDocObj doc;
  for (int i = 0; i < 6; ++i) AddChild<CrMMeshObj>(&doc);
  CrMMeshArray meshes;
  CrScopedAllocFailure fail([](std::size_t) { return true; });
  doc.CollectMeshObjects(&doc, &meshes);
  EXPECT_EQ(gEngine.errorState, kCrStateFailed);
  EXPECT_EQ(gEngine.errorKind, kCrErrNoMemory);
  EXPECT_EQ(meshes.Count(), 0);
}

// The point (1, 1, 1) is traced through both levels: the mesh scales it to (2, 2, 2) and lifts it
// to (2, 7, 2), then the group shifts it to (12, 7, 2). Translating before scaling would give y =
// 12 instead of 7, so the expected values also fix the order. The second matrix must take the
// point back.
TEST_F(CrMDocObjTest, DocumentTransformsComposeUpTheParentChain) {
  CrMDocObj doc;
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(group);
  MoveTo(group, 10, 0, 0);
  CrMatrix scaled;
  CrMatIdentity(&scaled);
  CrMatScale(&scaled, 2, 2, 2, &scaled);
  const CrVec3 up = {0, 5, 0};
  CrMatPostTranslate(&scaled, &up, &scaled);
  mesh->SetTransform(&scaled);
  CrMatrix toDoc, fromDoc;
  GetObjectDocTransform(doc, mesh, &toDoc, &fromDoc);
  ExpectVecNear(Apply(toDoc, {1, 1, 1}), {12, 7, 2});
  ExpectVecNear(Apply(fromDoc, {12, 7, 2}), {1, 1, 1});
}

// Removal has two stages. RemoveObject takes the object out of its parent but keeps it alive in
// state 2, listed among the removed objects, and it can still go back. Only the commit destroys
// it.
TEST_F(CrMDocObjTest, RemovedObjectReturnsToItsParentOrIsDeletedByTheCommit) {
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CountedGroup* inner = AddChild<CountedGroup>(group);
  AddChild<CrMMeshObj>(inner)->NewVertexAt({0, 0, 0});
  // This mesh and its vertex keep the outer group alive. Without them the commit would find the
  // group empty once inner is gone and delete it too, and the later check of its child count would
  // read a dead object.
  AddChild<CrMMeshObj>(group)->NewVertexAt({0, 0, 0});

  doc.RemoveObject(inner);
  EXPECT_EQ(inner->GetEditState(), 2);
  EXPECT_EQ(group->GetChildCount(), 1);
  CrMObjectArray removed;
  doc.AppendRemovedObjects(&removed);
  ASSERT_EQ(removed.Count(), 1);
  EXPECT_EQ(removed[0], inner);

  doc.RestoreObject(inner);
  EXPECT_EQ(inner->GetParent(), group);
  EXPECT_EQ(group->GetChildCount(), 2);
  // A restored object carries state 1, the state that the other tests find on objects added since
  // the last commit.
  EXPECT_EQ(inner->GetEditState(), 1);

  doc.RemoveObject(inner);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  // The pointer to inner is dead from here on, so the destruction is read from the static counter
  // and not from the object.
  EXPECT_EQ(CountedGroup::destroyed, 1);
  EXPECT_EQ(group->GetChildCount(), 1);
  removed.Clear();
  doc.AppendRemovedObjects(&removed);
  EXPECT_EQ(removed.Count(), 0);
  // A new document has these two flags as 0 and 1; after the commit both have turned over.
  EXPECT_EQ(doc.GetFlagD(), 1);
  EXPECT_EQ(doc.GetFlagE(), 0);
  EXPECT_EQ(gEngine.errorState, 0);
}

// Objects can vanish in four ways here: a group is dissolved, an object is removed, a group has
// become empty, or a mesh has no vertices. In each case the animation must drop the pointer no
// later than the object's deletion, or it would be left naming freed memory.
TEST_F(CrMDocObjTest, AnimationsLetGoOfEveryObjectThatIsDeleted) {
  CrMDocObj doc;
  CrMMeshObj* kept = AddChild<CrMMeshObj>(&doc);
  kept->NewVertexAt({0, 0, 0});
  CrMObject* cut = AddChild(&doc);
  CrMGroupObj* emptied = AddChild<CrMGroupObj>(&doc);
  CrMObject* inner = AddChild(emptied);
  CrMMeshObj* bare = AddChild<CrMMeshObj>(&doc);  // no vertices: deleted by the commit
  CrMGroupObj* dissolved = AddChild<CrMGroupObj>(&doc);
  CrMObject* member = AddChild(dissolved);
  auto* anim = new CrMAnim;
  ASSERT_TRUE(doc.AnimList()->Append(anim));
  for (CrMObject* object : {static_cast<CrMObject*>(kept), cut, static_cast<CrMObject*>(emptied),
                            static_cast<CrMObject*>(bare), static_cast<CrMObject*>(dissolved)})
    anim->AddObject(object);
  // Copies the animation's list anew at each call, so every check sees the current state.
  auto animated = [&] { return std::vector<CrMObject*>(anim->Objects().begin(), anim->Objects().end()); };

  // Ungrouping deletes the group at once; its members are the document's children now.
  dissolved->SetMarked(1);
  ReparentSelectedObjects(doc);
  EXPECT_EQ(member->GetParent(), &doc);
  EXPECT_EQ(animated(), (std::vector<CrMObject*>{kept, cut, emptied, bare}));

  // A removed object stays named until the commit deletes it: undo could bring it back.
  doc.RemoveObject(cut);
  doc.RemoveObject(inner);  // leaves its group empty
  // Still named are kept, cut, emptied and bare. The emptied group has lost its only child but
  // lives until the commit, so its entry is still valid.
  EXPECT_EQ(animated().size(), 4u);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(gEngine.errorState, 0);
  // The commit took cut, emptied and bare. The plain object member stays although it holds
  // nothing, because only groups and meshes are deleted for being empty.
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), kept, member}));
  EXPECT_EQ(animated(), (std::vector<CrMObject*>{kept}));
}

// The group stands for an object added in this step, the mesh for one that was moved. After the
// commit both are in state 0, and the moved placement has become the one that later changes are
// measured against.
TEST_F(CrMDocObjTest, CommitSettlesEveryObject) {
  CrMDocObj doc;
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMMeshObj* mesh = AddChild<CrMMeshObj>(group);
  // The vertex keeps the mesh, and through it the group, from being deleted as empty by the
  // commit.
  mesh->NewVertexAt({1, 2, 3});
  group->SetEditState(1);
  // The backup has to come before the move, because it stores the placement the object has at that
  // moment. Taken afterwards, it would already hold the new position.
  mesh->BackupTransform();
  MoveTo(mesh, 4, 0, 0);
  ASSERT_EQ(mesh->GetEditState(), 3);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(group->GetEditState(), 0);
  EXPECT_EQ(mesh->GetEditState(), 0);
  EXPECT_TRUE(mesh->IsTransformUnchanged());
  EXPECT_EQ(doc.GetPreviousMirrorFlag(), doc.GetMirrorFlag());
}

// This commit state is the base of the test: everything after it forms one step. The swap
// exchanges the current state with the saved one and discards neither, which is why the same call
// serves as undo and then as redo.
TEST_F(CrMDocObjTest, UndoSwapsTheDocumentWithItsStateAtTheLastCommit) {
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  CrMGroupObj* kept = AddChild<CrMGroupObj>(&doc);
  // Both groups get a mesh with a vertex so that the first commit does not delete them as empty.
  AddChild<CrMMeshObj>(kept)->NewVertexAt({0, 0, 0});
  CrMGroupObj* cut = AddChild<CrMGroupObj>(&doc);
  AddChild<CrMMeshObj>(cut)->NewVertexAt({0, 0, 0});
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);

  // The step: the mirror turned on (which backs every placement up), one object moved,
  // one removed, one added, and a part edit.
  doc.SetMirrorFlag(1);
  kept->BackupTransform();
  MoveTo(kept, 5, 0, 0);
  doc.RemoveObject(cut);
  CountedGroup* added = new CountedGroup;
  doc.AddChild(added);
  AddChild<CrMMeshObj>(added)->NewVertexAt({0, 0, 0});
  // State 1 marks the group as added in this step, and so as something the undo has to take out
  // again.
  added->SetEditState(1);
  SetPartFlags(doc, 1, 1, 1);
  doc.SetPartName(1, "after");
  // The snapshot is taken between the two renamings. The saved table therefore says "after" and
  // the live one "edited", and each swap exchanges them: undo shows "after", redo shows "edited".
  doc.TakePartSnapshot();
  doc.SetPartName(1, "edited");

  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(kept), {0, 0, 0});
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), kept, cut}));
  // The added group is not destroyed by the undo but put into state 2, the state of a removed
  // object, so that the redo can bring it back.
  EXPECT_EQ(added->GetEditState(), 2);
  EXPECT_EQ(doc.GetMirrorFlag(), 0);
  // The guide line object holds its own copy of the mirror state, which has to follow the
  // document's flag through the swap.
  EXPECT_FALSE(doc.GetWireObj()->GetExtraFlag());
  char name[CrMDocPartTable::kNameCopy];
  doc.GetPartName(1, name);
  EXPECT_STREQ(name, "after");

  // A second swap redoes the step.
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kRedo);
  EXPECT_EQ(gEngine.errorState, 0);
  ExpectVecNear(Origin(kept), {5, 0, 0});
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), kept, added}));
  EXPECT_EQ(doc.GetMirrorFlag(), 1);
  doc.GetPartName(1, name);
  EXPECT_STREQ(name, "edited");
  // Across both swaps the added group went out and came back as the same object; destroying it at
  // either point would have left the redo nothing to restore.
  EXPECT_EQ(CountedGroup::destroyed, 0);
}

// Unlike the bare swap, UndoLastStep ends with a commit. The step cannot be redone afterwards: the
// added object is deleted for good and the surviving group is back in state 0.
TEST_F(CrMDocObjTest, UndoLastStepUndoesAndCommits) {
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  CrMGroupObj* kept = AddChild<CrMGroupObj>(&doc);
  AddChild<CrMMeshObj>(kept)->NewVertexAt({0, 0, 0});
  doc.UndoLastStep();  // nothing committed yet: nothing to undo
  // The guide line object and the group are both still there.
  EXPECT_EQ(Children(doc).size(), 2u);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);

  CountedGroup* added = new CountedGroup;
  doc.AddChild(added);
  AddChild<CrMMeshObj>(added)->NewVertexAt({0, 0, 0});
  added->SetEditState(1);
  kept->BackupTransform();
  MoveTo(kept, 0, 3, 0);
  doc.UndoLastStep();
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountedGroup::destroyed, 1);  // the added object, removed by the undo and then committed
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), kept}));
  ExpectVecNear(Origin(kept), {0, 0, 0});
  EXPECT_EQ(kept->GetEditState(), 0);
}

// The argument selects the question: 0 asks for undo, 1 for redo. There is a single saved step, so
// at most one of the two is on offer. A commit without any change is enough to offer undo.
TEST_F(CrMDocObjTest, UndoIsOfferedOnceAStepIsCommitted) {
  CrMDocObj doc;
  EXPECT_FALSE(doc.CanUndoRedo(0));
  EXPECT_FALSE(doc.CanUndoRedo(1));
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_TRUE(doc.CanUndoRedo(0));
  EXPECT_FALSE(doc.CanUndoRedo(1));
  // With this flag set, the one saved step counts as undone, and the answers to the two questions
  // change places.
  doc.SetFlagF(1);
  EXPECT_FALSE(doc.CanUndoRedo(0));
  EXPECT_TRUE(doc.CanUndoRedo(1));
}

// The four destroyed groups are outer, inner, emptied and the unnamed one inside holder. Deletion
// has to work from the inside out: outer counts as empty only after inner has gone, and inner only
// after its mesh.
TEST_F(CrMDocObjTest, EmptyGroupsAndMeshesWithoutVerticesAreDeleted) {
  // The counter is static and shared by the tests, so each test that reads it starts it from 0.
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  // A group whose only content is an empty mesh, two levels down: all of it goes.
  CountedGroup* outer = AddChild<CountedGroup>(&doc);
  CountedGroup* inner = AddChild<CountedGroup>(outer);
  AddChild<CrMMeshObj>(inner);
  // A group whose last child was removed goes once the removal is committed.
  CountedGroup* emptied = AddChild<CountedGroup>(&doc);
  CrMObject* plain = AddChild(emptied);
  // A mesh with a vertex stays, and so does the group holding it beside an empty one.
  CrMGroupObj* holder = AddChild<CrMGroupObj>(&doc);
  CrMMeshObj* full = AddChild<CrMMeshObj>(holder);
  full->NewVertexAt({0, 0, 0});
  AddChild<CountedGroup>(holder);
  CrMMeshObj* emptyMesh = AddChild<CrMMeshObj>(&doc);

  doc.RemoveObject(plain);
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(CountedGroup::destroyed, 4);
  // Meshes do not add to the group counter; that the empty mesh under the document has gone too is
  // seen from this list.
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), holder}));
  ASSERT_EQ(holder->GetChildCount(), 1);
  EXPECT_EQ(holder->GetChild(0), full);
  EXPECT_EQ(doc.GetChild(0)->GetKind(), kCrObjWire);
  (void)emptyMesh;
}

// Detaching acts at once, without a commit. The leaf itself is only unhooked and passes to the
// caller, who deletes it here, while inner and then outer are destroyed because each has lost its
// last child. The sibling group is just as empty but is no ancestor of the leaf, so it stays.
TEST_F(CrMDocObjTest, DetachingTheLastChildTakesEmptyAncestorsAlong) {
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  CountedGroup* outer = AddChild<CountedGroup>(&doc);
  CountedGroup* inner = AddChild<CountedGroup>(outer);
  CrMObject* leaf = AddChild(inner);
  CrMGroupObj* sibling = AddChild<CrMGroupObj>(&doc);
  DetachObject(doc, leaf);
  delete leaf;
  EXPECT_EQ(CountedGroup::destroyed, 2);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), sibling}));
}

// The first block takes a document with only the guide line object, which must not be moved. The
// second follows one group through both switches: turning the mirror on pushes it clear of the
// plane x = 0, and turning it off makes a separate object of its image on the other side.
TEST_F(CrMDocObjTest, TurningTheMirrorOnLaysTheObjectsOutBesideThePlane) {
  {
    CrMDocObj doc;
    doc.SetMirrorFlag(1);
    EXPECT_EQ(doc.GetMirrorFlag(), 1);
    // The previous flag stays at 0 because nothing has been committed since the switch.
    EXPECT_EQ(doc.GetPreviousMirrorFlag(), 0);
    EXPECT_TRUE(doc.GetWireObj()->GetExtraFlag());
    ExpectVecNear(Origin(doc.GetChild(0)), {0, 0, 0});
    doc.SetMirrorFlag(0);
    EXPECT_EQ(doc.GetMirrorFlag(), 0);
    EXPECT_EQ(gEngine.errorState, 0);
  }
  {
    CrMDocObj doc;
    // A group around a guide line object has the guides' box: x from -50 to 50.
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
    AddChild<CrMWireObj>(group);
    // The group's box now runs from x = -40 to x = 60 and so lies across the mirror plane.
    MoveTo(group, 10, 0, 0);
    doc.SetMirrorFlag(1);
    EXPECT_EQ(gEngine.errorState, 0);
    // The box reached to x = 60: the object moves by -1.1 x 60 - half a grid cell (5).
    ExpectVecNear(Origin(group), {10 - 66 - 5, 0, 0});
    CrBox box;
    group->GetWorldBox(&box);
    // The box edge at 60 has moved by -71 to -11 and the far edge from -40 to -111, so the whole
    // object is on the negative side.
    EXPECT_NEAR(box.max.x, -11, 1e-9);
    EXPECT_EQ(group->GetEditState(), 3);
    EXPECT_FALSE(group->IsMarked());
    // Turning it off gives the object its mirror image as an object of its own; the guide
    // line object is not copied.
    doc.SetMirrorFlag(0);
    EXPECT_EQ(doc.GetMirrorFlag(), 0);
    EXPECT_EQ(gEngine.errorState, 0);
    // The three children are the guide line object, the group and the new image at index 2. The
    // image has state 1, as an object added in this step, so an undo can take it away.
    ASSERT_EQ(doc.GetChildCount(), 3);
    CrMObject* image = doc.GetChild(2);
    EXPECT_EQ(image->GetKind(), kCrObjGroup);
    EXPECT_EQ(image->GetEditState(), 1);
    CrBox imageBox;
    image->GetWorldBox(&imageBox);
    // The mirrored box has its ends exchanged as well as negated: -111 to -11 becomes 11 to 111.
    EXPECT_NEAR(imageBox.min.x, 11, 1e-9);
    EXPECT_NEAR(imageBox.max.x, 111, 1e-9);
    EXPECT_FALSE(group->IsMarked());
  }
}

// The third group stays unmarked and must be neither copied nor cut.
TEST_F(CrMDocObjTest, CopyAndCutFillTheCopyBufferWithClones) {
  CrMDocObj doc;
  doc.SetUnitIndex(3);
  doc.SetMirrorFlag(1);
  CrMGroupObj* a = AddChild<CrMGroupObj>(&doc);
  CrMGroupObj* b = AddChild<CrMGroupObj>(&doc);
  AddChild<CrMGroupObj>(&doc);
  a->SetMarked(1);
  b->SetMarked(1);
  // A value that no copy in this test would write, so the 3 found afterwards must have come from
  // CopySelected.
  gCopyBuffer.copiedUnitIndex = 9;
  CopySelected(doc);
  ASSERT_EQ(gCopyBuffer.GetHeldObjectCount(), 2);
  CrMObjectArray held;
  gCopyBuffer.AppendHeldObjectsTo(&held);
  EXPECT_NE(held[0], a);
  EXPECT_EQ(held[0]->GetKind(), kCrObjGroup);
  EXPECT_EQ(gCopyBuffer.copiedMirrorFlag, 1);
  EXPECT_EQ(gCopyBuffer.copiedUnitIndex, 3);
  // The guide line object and all three groups are still there: a copy leaves the document as it
  // was.
  EXPECT_EQ(doc.GetChildCount(), 4);

  // Changed before the cut so that a cut which stored the unit would be found out by a 5 in the
  // buffer.
  doc.SetUnitIndex(5);
  CutSelected(doc);
  EXPECT_EQ(gCopyBuffer.GetHeldObjectCount(), 2);
  EXPECT_EQ(gCopyBuffer.copiedUnitIndex, 3);  // a cut keeps the unit index
  EXPECT_EQ(doc.GetChildCount(), 2);
  // The cut object is removed and not destroyed, so it can still be read here and brought back by
  // an undo.
  EXPECT_EQ(a->GetEditState(), 2);

  DeleteSelected(doc);  // nothing marked any more
  EXPECT_EQ(doc.GetChildCount(), 2);
}

// The pasted clone takes over the selection from the source and goes into the document's current
// part 4, not into part 0 where its source stands.
TEST_F(CrMDocObjTest, PasteAddsMarkedClonesOneGridCellAway) {
  CrMDocObj doc;
  CrMGroupObj* source = AddChild<CrMGroupObj>(&doc, 0);
  MoveTo(source, 1, 2, 3);
  source->SetMarked(1);
  CopySelected(doc);
  doc.SetCurrentPart(4);
  PasteFromCopyBuffer(doc);
  ASSERT_EQ(doc.GetChildCount(), 3);
  CrMObject* pasted = doc.GetChild(2);
  EXPECT_FALSE(source->IsMarked());
  EXPECT_TRUE(pasted->IsMarked());
  EXPECT_EQ(pasted->GetEditState(), 1);
  EXPECT_EQ(pasted->GetPartIndex(), 4);
  // The offset is (0, 10, 10), added to the copied position (1, 2, 3). With the mode byte set, the
  // offset below is (-10, 10, 0) instead.
  ExpectVecNear(Origin(pasted), {1, 12, 13});  // the grid cell is 100 / 10

  doc.SetModeByte(1);
  double offset[3];
  PasteOffset(doc, offset);
  ExpectVecNear({offset[0], offset[1], offset[2]}, {-10, 10, 0});
}

// The new index is one above the highest in the document and not the lowest unused one: "wink" has
// 4, so "smile" gets 5 although nothing uses 0 to 3. An index of -1 means that the target has no
// number yet.
TEST_F(CrMDocObjTest, PastedMorphTargetsGetTheNextFreeOrderIndex) {
  CrMDocObj doc;
  CrMMeshObj* present = AddChild<CrMMeshObj>(&doc);
  present->NewVertexAt({0, 0, 0});
  CrMMorphSet* wink = present->NewMorphSet();
  wink->SetName("wink");
  wink->SetIndex(4);
  auto* copied = new CrMMeshObj;
  copied->NewVertexAt({0, 0, 0});
  copied->NewMorphSet()->SetName("smile");
  gCopyBuffer.AddHeldObject(copied);
  PasteFromCopyBuffer(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  ASSERT_EQ(doc.GetChildCount(), 3);
  EXPECT_EQ(GetMorphIndex(doc, "wink"), 4);
  EXPECT_EQ(GetMorphIndex(doc, "smile"), 5);
  // The copy buffer's own mesh keeps its target unnumbered: only the pasted clone changed.
  EXPECT_EQ(copied->GetMorphIndex("smile"), -1);
}

// The copy is shifted by exactly the offset passed in, with no grid cell added as in a paste, and
// is appended behind the existing children. The source keeps its place and loses only its mark.
TEST_F(CrMDocObjTest, DuplicateMarksTheCopiesInPlaceOfTheSources) {
  CrMDocObj doc;
  CrMGroupObj* source = AddChild<CrMGroupObj>(&doc);
  source->SetMarked(1);
  const double offset[3] = {1, 0, 0};
  DuplicateSelected(doc, offset);
  ASSERT_EQ(doc.GetChildCount(), 3);
  CrMObject* copy = doc.GetChild(2);
  EXPECT_FALSE(source->IsMarked());
  EXPECT_TRUE(copy->IsMarked());
  EXPECT_EQ(copy->GetEditState(), 1);
  ExpectVecNear(Origin(copy), {1, 0, 0});
  ExpectVecNear(Origin(source), {0, 0, 0});
}

// The group takes its origin from the reference object, the one marked first, and the members get
// new local placements so that they do not move in the document. With the group at (2, 3, 0), an
// object at (7, 0, 0) has to sit at (5, -3, 0) inside it.
TEST_F(CrMDocObjTest, GroupingKeepsEveryObjectInPlaceAndUngroupingToo) {
  CrMDocObj doc;
  CrMObject* first = AddChild(&doc);
  CrMObject* second = AddChild(&doc);
  MoveTo(second, 7, 0, 0);
  second->SetMarked(1);
  first->SetMarked(1);
  MoveTo(first, 2, 3, 0);
  // Only one marked object: nothing to group.
  second->SetMarked(0);
  // Fewer than two marked objects give null, which the caller has to expect.
  EXPECT_EQ(GroupSelected(doc, nullptr, 0), nullptr);
  second->SetMarked(1);  // marked after first: first is the reference

  CrMGroupObj* group = GroupSelected(doc, nullptr, 0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), group}));
  EXPECT_TRUE(group->IsMarked());
  EXPECT_EQ(group->GetEditState(), 1);
  ExpectVecNear(Origin(group), {2, 3, 0});
  ASSERT_EQ(group->GetChildCount(), 2);
  CrMatrix world;
  GetObjectDocTransform(doc, second, &world, nullptr);
  ExpectVecNear(Apply(world, {0, 0, 0}), {7, 0, 0});
  GetObjectDocTransform(doc, first, &world, nullptr);
  ExpectVecNear(Apply(world, {0, 0, 0}), {2, 3, 0});

  // The new group is the only marked object, so this dissolves it. Its members return in their
  // order within the group, each at its old place in the document.
  ReparentSelectedObjects(doc);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), first, second}));
  ExpectVecNear(Origin(first), {2, 3, 0});
  ExpectVecNear(Origin(second), {7, 0, 0});
}

// Undoing a grouping has to reverse the parents and the placements together; with only one of them
// restored, the members would jump. The group stays alive and empty in state 2 in the meantime, so
// the redo can fill it with the same members.
TEST_F(CrMDocObjTest, UndoingAGroupingGivesTheMembersBackAndRedoGroupsThemAgain) {
  CountedGroup::destroyed = 0;
  CrMDocObj doc;
  CrMMeshObj* first = AddChild<CrMMeshObj>(&doc);
  first->NewVertexAt({0, 0, 0});
  CountedGroup* second = AddChild<CountedGroup>(&doc);
  AddChild<CrMMeshObj>(second)->NewVertexAt({0, 0, 0});
  MoveTo(first, 2, 3, 0);
  MoveTo(second, 7, 0, 0);
  // The commit fixes the ungrouped arrangement as the state that the undo returns to.
  doc.InvalidateObjects(CrCommitMeshSteps::kKeepWhenOnlyMeshesChanged);
  first->SetMarked(1);
  second->SetMarked(1);
  CrMGroupObj* group = GroupSelected(doc, nullptr, 0);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->GetChildCount(), 2);

  // The positions are measured in the document and not in the parent, so the same check holds with
  // the members grouped and ungrouped.
  auto expectInPlace = [&] {
    CrMatrix world;
    GetObjectDocTransform(doc, first, &world, nullptr);
    ExpectVecNear(Apply(world, {0, 0, 0}), {2, 3, 0});
    GetObjectDocTransform(doc, second, &world, nullptr);
    ExpectVecNear(Apply(world, {0, 0, 0}), {7, 0, 0});
  };
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), first, second}));
  EXPECT_EQ(group->GetEditState(), 2);
  EXPECT_EQ(group->GetChildCount(), 0);
  expectInPlace();

  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kRedo);
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), group}));
  EXPECT_EQ(group->GetChildCount(), 2);
  EXPECT_EQ(first->GetParent(), group);
  EXPECT_EQ(second->GetParent(), group);
  expectInPlace();

  // Undone for good: the empty group goes, nothing else.
  doc.UndoLastStep();
  EXPECT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(Children(doc), (std::vector<CrMObject*>{doc.GetChild(0), first, second}));
  // The counter covers second, which is a CountedGroup, and not the group made by the command. A
  // count of 0 thus shows that the commit did not delete a member along with the group.
  EXPECT_EQ(CountedGroup::destroyed, 0);
  expectInPlace();
}

// For the object held on the plane the x part of the offset is dropped, so (1, 2, 3) moves it by
// (0, 2, 3). Any move in x would take it off the plane x = 0.
TEST_F(CrMDocObjTest, MovingTheSelectionKeepsObjectsHeldOnTheMirrorPlane) {
  CrMDocObj doc;
  doc.SetMirrorFlag(1);
  CrMMeshObj* held = AddChild<CrMMeshObj>(&doc);
  held->SetMirrored(1);
  CrMMeshObj* free = AddChild<CrMMeshObj>(&doc);
  held->SetMarked(1);
  free->SetMarked(1);
  const double offset[3] = {1, 2, 3};
  MoveSelection(doc, offset);
  ExpectVecNear(Origin(held), {0, 2, 3});
  ExpectVecNear(Origin(free), {1, 2, 3});
}

// Adds nothing to the view; the test steers it through the inherited setters.
class MarksView : public CrQView {};

// One marked object stands at x = 3. The unmarked object and the marked one in the disabled part
// must yield no origin mark in any of the first cases, so a further x in the list points to one of
// them or to an unwanted mirror image.
TEST_F(CrMDocObjTest, MarksFollowTheMarkModeAndTheMirror) {
  CrMDocObj doc;
  CrMObject* marked = AddChild(&doc);
  MoveTo(marked, 3, 0, 0);
  marked->SetMarked(1);
  CrMObject* unmarked = AddChild(&doc);
  (void)unmarked;
  CrMObject* disabled = AddChild(&doc, 1);
  disabled->SetMarked(1);
  SetPartFlags(doc, 1, 1, 0);
  MarksView view;
  CrMatrix identity;
  CrMatIdentity(&identity);

  struct Case {
    int32_t mode, side;
    uint8_t mirror;
    std::vector<double> originXs;  // x of the origin marks, in order
  };
  // A second mark at -3 appears only when mode 2, side 0 and the mirror come together. Side 1 or
  // mode 3 leaves just the mark at the object's own origin.
  const Case cases[] = {
      {0, 0, 0, {3}}, {2, 0, 0, {3}}, {2, 0, 1, {3, -3}}, {2, 1, 1, {3}}, {3, 0, 1, {3}},
  };
  for (const Case& c : cases) {
    view.SetMarkMode(static_cast<CrMarkMode>(c.mode));
    view.SetMarkSide(c.side);
    doc.SetMirrorFlag(c.mirror);
    // Marked again after the mirror switch, so that every case draws from the same selection.
    marked->SetMarked(1);
    disabled->SetMarked(1);
    CrMSegmentArray marks;
    AppendMarks(doc, &marks, &identity, &view);
    std::vector<double> xs;
    int32_t boxEdges = 0;
    // The segments are sorted by their code: 7 belongs to an origin mark, 6 to an edge of a box.
    for (const CrMSegment& s : marks) {
      if (s.code == 7) xs.push_back(s.a.x);
      if (s.code == 6) ++boxEdges;
    }
    ASSERT_EQ(xs.size(), c.originXs.size()) << c.mode << " " << c.side << " " << int(c.mirror);
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], c.originXs[i], 1e-9);
    EXPECT_EQ(boxEdges, 0);  // plain objects have no box
    // The document outlives the case, so the mirror and the error state are put back before the
    // next one.
    doc.SetMirrorFlag(0);
    CrClearError();
  }

  // With this setting on, the axis segments with codes from 24 upwards are added to the list.
  // There are six of them, expected in code order, so the index used below equals the code minus
  // 24.
  settings_->axisMarks = 1;
  view.SetMarkMode(CrMarkMode::kEveryObject);
  view.SetMarkScale(2.0);
  view.SetMarkZoom(3);
  CrMSegmentArray marks;
  AppendMarks(doc, &marks, &identity, &view);
  std::vector<CrMSegment> axes;
  for (const CrMSegment& s : marks)
    if (s.code >= 24) axes.push_back(s);
  ASSERT_EQ(axes.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(axes[i].code, 24 + i);
  ExpectVecNear(axes[0].b, {180, 0, 0});
  ExpectVecNear(axes[2].b, {0, 0, 180});
  ExpectVecNear(axes[4].a, {0, 216, 0});
}

// The unit check comes before any change: a declined paste leaves a notice and not a failure, adds
// no child and keeps the old selection. For the declined cases the scale in the table is not used.
TEST_F(CrMDocObjTest, PasteRescalesAcrossUnitsAndDeclinesUnitsWithoutAFactor) {
  struct Case {
    const char* what;
    int32_t copiedUnit, unit;
    uint8_t copiedMirror, mirror;
    bool declines;
    double scale;  // of the pasted object, when pasted
  };
  // Units 2 and 3 are centimetres and metres; unit 16 has no factor.
  const Case cases[] = {
      {"same unit", 2, 2, 0, 0, false, 1.0},
      {"another unit", 2, 3, 0, 0, false, 0.01},
      {"into a smaller unit", 3, 2, 0, 0, false, 100.0},
      {"a unit without a factor", 16, 3, 0, 0, true, 0.0},
      {"into a unit without a factor", 3, 16, 0, 0, true, 0.0},
      {"mirrored into plain: an empty group has no mirror image", 0, 0, 1, 0, false, 1.0},
      {"mirrored into mirrored", 0, 0, 1, 1, false, 1.0},
      {"plain into mirrored", 0, 0, 0, 1, false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    doc.SetUnitIndex(c.unit);
    doc.SetMirrorFlag(c.mirror);
    CrMObject* present = AddChild(&doc);
    present->SetMarked(1);
    // The copy buffer is global and outlives the document of a case, so what the last case held
    // has to be cleared first.
    gCopyBuffer.Clear();
    gCopyBuffer.AddHeldObject(new CrMGroupObj);
    gCopyBuffer.copiedUnitIndex = c.copiedUnit;
    gCopyBuffer.copiedMirrorFlag = c.copiedMirror;
    PasteFromCopyBuffer(doc);
    if (c.declines) {
      EXPECT_EQ(gEngine.errorState, kCrStateNotice);
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined);
      EXPECT_EQ(doc.GetChildCount(), 2);
      EXPECT_TRUE(present->IsMarked());  // nothing changed, the selection neither
    } else {
      EXPECT_EQ(gEngine.errorState, 0);
      ASSERT_EQ(doc.GetChildCount(), 3);
      EXPECT_FALSE(present->IsMarked());
      // Scaled about the document's origin after the paste offset moved it: its place
      // scales with it, and it still counts as added in this step.
      CrMObject* pasted = doc.GetChild(2);
      CrMatrix m;
      pasted->GetTransform(&m);
      // Entries 0 and 5 lie on the diagonal of the matrix and give the scale in x and y, since the
      // pasted group is not rotated.
      EXPECT_NEAR(m.m[0], c.scale, 1e-12);
      EXPECT_NEAR(m.m[5], c.scale, 1e-12);
      double offset[3];
      PasteOffset(doc, offset);
      // From centimetres to metres an offset of 10 ends up as 0.1. Had the shift been applied
      // after the scaling, the object would stand at the full 10.
      ExpectVecNear(Origin(pasted), {offset[0] * c.scale, offset[1] * c.scale, offset[2] * c.scale}, 1e-9);
      EXPECT_EQ(pasted->GetEditState(), 1);
    }
    // Takes back the notice of a declined case, which would otherwise still be set when the next
    // case checks the error state.
    CrClearError();
  }
}

// A copy made in the mode holds alternatives, and the document decides which are pasted: position
// 0 for a plain document, 1 for a mirrored one, 2 and 3 for one in the mode. A plain copy is
// pasted whole into a plain document and not at all into one in the mode.
TEST_F(CrMDocObjTest, PasteChoosesTheHeldObjectsByTheModeOfTheCopyAndOfTheDocument) {
  // Held: four groups, told apart by where their one child stands (x = 10 .. 13; the
  // paste moves the group, not the child within it).
  struct Case {
    const char* what;
    uint8_t copiedMode, mode, mirror;
    std::vector<int32_t> pasted;  // positions of the held objects pasted, in order
  };
  const Case cases[] = {
      {"plain copy, plain document", 0, 0, 0, {0, 1, 2, 3}},       {"plain copy, document in the mode", 0, 1, 0, {}},
      {"copy in the mode, document in the mode", 1, 1, 0, {2, 3}}, {"copy in the mode, plain document", 1, 0, 0, {0}},
      {"copy in the mode, mirrored document", 1, 0, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CrMDocObj doc;
    doc.SetModeByte(c.mode);
    doc.SetMirrorFlag(c.mirror);
    gCopyBuffer.Clear();
    for (int32_t i = 0; i < 4; ++i) {
      auto* held = new CrMGroupObj;
      auto* tag = new CrMObject;
      MoveTo(tag, 10 + i, 0, 0);
      held->AddChild(tag);
      gCopyBuffer.AddHeldObject(held);
    }
    gCopyBuffer.copiedModeByte = c.copiedMode;
    // Set to the document's own mirror flag, so that no conversion between mirrored and plain adds
    // to the result.
    gCopyBuffer.copiedMirrorFlag = c.mirror;
    PasteFromCopyBuffer(doc);
    EXPECT_EQ(gEngine.errorState, 0);
    // The extra 1 is the guide line object, which is also why the pasted groups are read from
    // index 1 on.
    ASSERT_EQ(doc.GetChildCount(), 1 + static_cast<int32_t>(c.pasted.size()));
    for (size_t i = 0; i < c.pasted.size(); ++i) {
      auto* pasted = static_cast<CrMGroupObj*>(doc.GetChild(1 + static_cast<int32_t>(i)));
      ASSERT_EQ(pasted->GetChildCount(), 1);
      // For the positions {2, 3} the children have to stand at x = 12 and x = 13.
      EXPECT_EQ(Origin(pasted->GetChild(0)).x, 10 + c.pasted[i]) << i;
    }
  }
}

// Two unit squares far apart in one mesh: two parts.
CrMMeshObj* AddTwoSquareMesh(CrMDocObj* doc) {
  auto* mesh = new CrMMeshObj;
  doc->AddChild(mesh);
  mesh->SetPartIndex(2);
  mesh->SetEditState(0);
  mesh->SaveTransform();
  CrMShader* shader = mesh->NewShader();
  AddUnitSquareFaces(mesh, shader);
  // These three vertices belong to no other face, so the one triangle they make is a part of its
  // own beside the square. The mesh has three faces in all.
  CrMVertex* v[3] = {mesh->NewVertexAt({5, 0, 0}), mesh->NewVertexAt({6, 0, 0}), mesh->NewVertexAt({6, 1, 0})};
  mesh->NewFaceFromVertices(v[0], v[1], v[2], shader);
  mesh->EndEdit(false);
  MoveTo(mesh, 2, 3, 4);
  return mesh;
}

// Splitting replaces the marked mesh by new meshes, one for each connected part, and keeps the
// original in state 2. The group marked along with it is dissolved by the same command.
TEST_F(CrMDocObjTest, ReparentingSplitsEachMarkedMeshIntoItsPartsAndUndoBringsItBack) {
  CrMDocObj doc;
  CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
  CrMObject* member = AddChild(group);
  CrMMeshObj* mesh = AddTwoSquareMesh(&doc);
  group->SetMarked(1);
  mesh->SetMarked(1);
  ReparentSelectedObjects(doc);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(member->GetParent(), &doc);
  EXPECT_EQ(mesh->GetEditState(), 2);  // removed, kept for undo
  std::vector<CrMMeshObj*> parts;
  for (CrMObject* child : Children(doc))
    if (child->GetKind() == kCrObjMesh) parts.push_back(static_cast<CrMMeshObj*>(child));
  ASSERT_EQ(parts.size(), 2u);
  int faces = 0;
  for (CrMMeshObj* part : parts) {
    EXPECT_NE(part, mesh);
    EXPECT_EQ(part->GetEditState(), 1);
    EXPECT_EQ(part->GetPartIndex(), 2);
    EXPECT_TRUE(part->IsMarked());
    // Each part takes over the placement of the whole mesh, so its vertices can keep their local
    // coordinates.
    ExpectVecNear(Origin(part), {2, 3, 4});
    int32_t v = 0, f = 0;
    part->CountElements(&v, nullptr, &f, nullptr);
    // The square has two faces on four vertices and the triangle one face on three, so the face
    // count tells which part is at hand.
    EXPECT_EQ(v, f == 2 ? 4 : 3);
    faces += f;
    part->VerifyMesh(1);
  }
  // Two faces from the square and one from the triangle: none was lost or copied into both parts.
  EXPECT_EQ(faces, 3);

  // Undo: the mesh is back whole, the parts gone.
  doc.SwapWithSavedState(CrMDocObj::SwapDirection::kUndo);
  ASSERT_EQ(gEngine.errorState, 0);
  EXPECT_EQ(mesh->GetParent(), &doc);
  std::vector<CrMObject*> meshes;
  for (CrMObject* child : Children(doc))
    if (child->GetKind() == kCrObjMesh) meshes.push_back(child);
  EXPECT_EQ(meshes, (std::vector<CrMObject*>{mesh}));
  int32_t faceCount = 0;
  mesh->CountElements(nullptr, nullptr, &faceCount, nullptr);
  EXPECT_EQ(faceCount, 3);
}

// A mesh of one part and a mesh with morph targets are simply passed over, while the marked group
// beside them is still dissolved. A marked bone object stops the whole command before anything is
// changed.
TEST_F(CrMDocObjTest, ReparentingLeavesAMeshOfOnePartOrWithMorphTargetsAndDeclinesForABoneObject) {
  struct Case {
    const char* name;
    bool onePart;
    bool morphs;
    bool bone;
  };
  const Case cases[] = {
      {"one part", true, false, false},
      {"morph targets", false, true, false},
      {"bone object", false, false, true},
  };
  for (const Case& c : cases) {
    CrMDocObj doc;
    CrMGroupObj* group = AddChild<CrMGroupObj>(&doc);
    CrMObject* member = AddChild(group);
    CrMMeshObj* mesh = nullptr;
    if (c.bone) {
      // A bone object is also a mesh and fits the same pointer, so the command has to tell it
      // apart by more than its being a mesh.
      mesh = AddChild<CrMBoneObj>(&doc);
      AddUnitSquareFaces(mesh, mesh->NewShader());
    } else if (c.onePart) {
      mesh = AddChild<CrMMeshObj>(&doc);
      AddUnitSquareFaces(mesh, mesh->NewShader());
    } else {
      mesh = AddTwoSquareMesh(&doc);
    }
    if (c.morphs) {
      ASSERT_NE(mesh->NewMorphSet(), nullptr);
    }
    mesh->EndEdit(false);
    group->SetMarked(1);
    mesh->SetMarked(1);
    ReparentSelectedObjects(doc);
    // The count is 3 for different reasons. With the group dissolved the children are the guide
    // line object, member and the mesh; after a declined command they are the guide line object,
    // the group and the mesh. The parent of member, checked below, tells the two apart.
    EXPECT_EQ(Children(doc).size(), 3u) << c.name;
    EXPECT_EQ(mesh->GetParent(), &doc) << c.name;
    // State 0 shows that the mesh itself was left alone, neither removed nor replaced.
    EXPECT_EQ(mesh->GetEditState(), 0) << c.name;
    if (c.bone) {
      EXPECT_EQ(gEngine.errorState, kCrStateNotice) << c.name;
      EXPECT_EQ(gEngine.errorKind, kCrNoticeDeclined) << c.name;
      // Nothing changed: the group was not dissolved either.
      EXPECT_EQ(member->GetParent(), group) << c.name;
    } else {
      EXPECT_EQ(gEngine.errorState, 0) << c.name;
      EXPECT_EQ(member->GetParent(), &doc) << c.name;
    }
    CrClearError();
  }
}

}  // namespace

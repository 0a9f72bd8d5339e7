#pragma once
// Folder engine/document: the document object (its record, undo, part table, caches and
// mirror-edit state), its drawing, tree walks and hit tests, the copy buffer and file-kind
// detection; the document's commands are free functions in engine/document/commands. It is
// the engine's top layer and may use every folder below it.
//
// The model document: the root of a model's object tree and the object on which every
// document-wide operation runs. It is a group object (kind 5) whose children are the
// model's top-level objects; child 0 is always the guide line object. Besides its children
// it keeps the objects removed by editing (so that the last step can be undone), the
// mirror settings, the part table and the mirror-edit settings.
//
// Edit states of objects as the document's commit and undo read them: 0 settled, 1 added
// or restored since the last commit, 2 removed, 3 placement backed up, 4 a mesh opened for
// editing.
//
// The document's passes visit meshes in one order, depth-first in child order
// (CollectMeshObjects), and stop at the first failure recorded in the engine error state.
//
// Document record in the document file, after the file's version word (integers in the
// stream's byte order, doubles big-endian):
//   kind, group part   the group record of the document and its children; child 0 must
//                      be the guide line object
//   W                  i32   guide division sub-count x 10 + mode code (0: mode 1,
//                            1: mode 0, 2: mode 2); a sub-count of 0 or less reads as 5
//   guide size         f64
//   guide divisions    i32
//   colours A and B    3 + 3 f64
//   M                  i32   1 mirrored; 10..118 or 120..228 mirror-edit mode with the mode
//                            pair (1 or 0, hundredths); 2 mirror-edit mode; else neither
//   unit index         i32   versions below -1: the low 4 bits
//   P                  i32   versions below -1: odd and positive when a part table follows
//                            the views; written as 1
//   extension          versions below -4: i32 n, then when n >= 99 one flag byte per part
//                      (bit 0 shown, bit 1 enabled), the morph list and the animation list
//                      records (each led by its whole length), and the rest skipped
//
// Incomplete: the modelling commands come with their own part of the engine.
#include <cstdint>
#include <memory>

#include "engine/anim/CrMAnim.h"
#include "engine/anim/CrMAnimHost.h"
#include "engine/base/CrGuideLayout.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/document/CrMDocPartTable.h"
#include "engine/document/DocumentAnimHost.h"
#include "engine/document/DocumentScene.h"
#include "engine/document/DocumentTrackHost.h"
#include "engine/model/CommitMeshSteps.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMorph.h"

class CrMMeshObj;
class CrMWireObj;
struct CrBox;
class CrMVertex;
class CrMLine;
class CrMFace;
class CrQFile;
class CrQView;
class CrMPose;
class CrMObject;
struct CrMDrivenMeshes;
class CrMShader;
class CrMUVPickArray;
struct CrUVPoint;
enum class CrUVMarkMode : int32_t;
enum class CrUVAxis : int32_t;
class CrMBoneObj;
class CrMPose;
struct CurveSize;
struct CurveCounts;

// The values a transform dialog starts from (CrMDocObj::GetSelectionTransformInfo), as
// sixteen doubles in this order. Position and rotation are those of the earliest-marked
// child (turns in degrees, in the order of CrMatDecompose: about y, about x, about z), or
// the centre of the selected vertices; size and box those of the selection's vertices in
// document space, left as they were when it has none.
struct CrMSelectionTransformInfo {
  CrVec3 position;
  CrVec3 rotation;
  CrVec3 size;
  CrVec3 boxMin;
  CrVec3 boxMax;
  double unitIndex;
};

class CrMDocObj : public CrMGroupObj {
 public:
  static constexpr int32_t kParts = CrMDocPartTable::kParts;
  // Report code of a document whose guide line object is missing, reported as "CrMDocObjOp"
  // from more than one file: a fixed number that identifies the report and must not change.
  static constexpr int kReportNoWireObj = 2989;

  // Kind 5 with the guide line object as child 0, one part of the default name, and the
  // start mode of the engine settings: 1 mirrored, 2 mirror-edit mode, 3 start-mode
  // integer 1. No memory for the guide line object: (2, 1) recorded and the document
  // stays without children.
  CrMDocObj();
  // Deletes the removed objects, then the children.
  ~CrMDocObj() override;

  // ---- the document record ----

  // Replaces the children (the guide line object included) and the fields of the record
  // with what the stream holds, then runs the after-load passes. A record that is cut
  // short or malformed records a damaged file (kCrErrDamaged); the passes then do not
  // run. The version word must already be in gEngine.docVersion.
  void Read(CrQFile* file) override;
  // Writes the record for gEngine.docVersion: numbers the objects, writes the tree, the
  // guide settings, M, for versions below -1 the unit index and P, for versions below -4
  // the extension block, and resets every object number to 0. Stops after the tree when a
  // failure is recorded.
  void Write(CrQFile* file) override;

  // ---- the document's roles for the layers below it ----

  // The document as the scene a view draws, as its animations see it and as the drag
  // trackers (and a joint drag) see it. Each is owned by the document, lives exactly as
  // long as it does and is never null.
  CrQScene* Scene() { return &scene_; }
  CrMAnimHost* AnimHost() { return &animHost_; }
  const CrMAnimHost* AnimHost() const { return &animHost_; }
  CrQTrackHost* TrackHost() { return &trackHost_; }

  // ---- collection ----
  // The document's tree walks, hit tests and drawing are free functions beside it
  // (DocumentTree, DocumentQueries, DocumentDrawing, MirrorEditing); its commands live in
  // engine/document/commands, one topic a file.

  // The meshes under root (root itself when it is one), depth-first in child order;
  // meshes of hidden parts only while the skip-hidden-parts switch is clear.
  void CollectMeshObjects(CrMObject* root, CrMMeshArray* meshes);
  // After a read: the binding of every bone object covers exactly the vertices of the
  // meshes it drives; otherwise a damaged file is recorded.
  void CheckBoneObjects();

  // ---- characters, poses and pins ----
  // The commands over characters (groups holding a bone object), their poses, skins,
  // bones and pins are free functions in engine/document/commands (Characters, CharacterPoses,
  // SkinCommands, BoneCommands, PinCommands). The document keeps the scratch of the pose
  // pass that every frame of an animation runs (ApplyPose), so that it allocates nothing
  // once filled.
  CrMObjectArray& PoseCharacters() { return poseCharacters_; }

  // ---- objects and the selection ----

  void AppendRemovedObjects(CrMObjectArray* objects);
  // Some child besides the guide line object.
  bool HasObjects() const { return GetChildCount() > 1; }

  // ---- removal, commit and undo ----

  // Takes the object out of its parent into the removed list (state 2); it remembers its
  // parent, so that it can be restored.
  void RemoveObject(CrMObject* object);
  // Puts a removed object back under its parent (state 1).
  void RestoreObject(CrMObject* object);
  // Called before an object leaves its parent for good (it is about to be deleted): the
  // removed objects that go back behind it go back behind the sibling in front of it.
  void PassOnRemovedPlace(const CrMObject* leaving);
  // The removed objects that go back behind from go back behind to instead.
  void MoveRemovedPlaces(const CrMObject* from, CrMObject* to);
  // Room for more objects in the removed list, so that removing that many cannot fail;
  // false when memory runs out (nothing recorded).
  bool ReserveRemoved(int32_t more) { return removed_.Reserve(removed_.Count() + more); }
  // True when, since the last commit, only the contents of meshes can have changed.
  bool IsObjectLevelUnchanged();
  // The commit after an edit: settles every object (state 0, placement saved), deletes
  // the removed objects and the empty ones, and makes the step undoable; the meshes keep
  // or drop their own undo steps as meshSteps says.
  void InvalidateObjects(CrCommitMeshSteps meshSteps);
  // Exchanges the document with its state at the last commit: placements swap back,
  // removed objects return and objects added since go to the removed list. A second call
  // redoes what the first undid. The direction is the one the meshes' own edit steps take
  // (CrMMeshObj::SwapWithSavedLists).
  enum class SwapDirection : int32_t { kUndo = 0, kRedo = 1 };
  void SwapWithSavedState(SwapDirection direction);
  // Undoes the committed step, when there is one, and commits the result.
  void UndoLastStep();
  bool CanUndoRedo(int32_t redo);
  // Deletes groups without children and meshes without vertices.
  void DeleteEmptyObjects();
  // Takes the object out of every animation's object list, before it is deleted.
  void ForgetInAnimations(const CrMObject* object);
  // A member that a grouping moves from the document into group, remembered until the
  // next commit so that undo can take it out again before the group goes (and redo put it
  // back), with the sibling it stood behind, so that undo puts it back in its place.
  // Called while the member is still the document's child. False with no memory
  // recorded, nothing remembered.
  bool RecordGroupedMember(CrMObject* member, CrMObject* group);
  // Forgets the member recorded last, when its move into the group could not be made.
  void ForgetLastGroupedMember();
  // The scale ScaleSelectedObjects has given each object since the last commit or undo,
  // so that its calls within one step all scale from the size at the step's start.
  struct StepScale {
    CrMObject* object;
    CrVec3 factor;
  };
  CrMArray<StepScale>& StepScales() { return stepScales_; }

  // ---- mirror ----

  uint8_t GetMirrorFlag() const { return mirrorFlag_; }
  // Turning the mirror on lays the objects out beside the mirror plane; turning it off
  // gives every object its mirrored copy and makes the half shapes whole
  // (MirrorCopySelectedObjects); when that fails the mirror stays on. Marks are cleared.
  void SetMirrorFlag(uint8_t flag);
  uint8_t GetDrawMirrored() const { return drawMirrored_; }
  void SetDrawMirrored(uint8_t flag) { drawMirrored_ = flag; }
  uint8_t GetPreviousMirrorFlag() const { return prevMirrorFlag_; }

  // ---- what the selection transforms take (engine/document/commands/SelectionTransforms.h) ----

  // Turns (radians) in the order the placement's decomposition keeps them: a point turns
  // first about y, then about x, then about z.
  struct Angles {
    double aboutY = 0.0, aboutX = 0.0, aboutZ = 0.0;
  };
  // Which vertices ScaleSelection moves when it does not scale whole objects.
  enum class ScaleTarget : int32_t { kSelectedObjects = 0, kSelectedVertices = 1 };
  // The transform dialog's record: delta (3), angles (3), scale (3), 7 values not read,
  // pivot (3), previous angles (3), and the absolute flag (set when not negative). A scale
  // shorter than 1e-8 becomes 1e-8 on each axis. A scale that is not uniform in x and y
  // is refused for a marked group holding a bone object: kTransformRefused, nothing
  // changed. Marked children are transformed when there are any, else the selected
  // vertices; answers 0.
  static constexpr int32_t kTransformRecordSize = 23;
  static constexpr int32_t kTransformRefused = -1;
  // One side of a snap: the element (a vertex, else a line, else a face) of mesh, and the
  // point of it, in document space, that is to land on the other side's point.
  struct SnapSide {
    CrMMeshObj* mesh = nullptr;
    CrMVertex* vertex = nullptr;
    CrMLine* line = nullptr;
    CrMFace* face = nullptr;
    CrVec3 point = {0.0, 0.0, 0.0};
  };
  // What GetSelectionDirection found.
  enum class SelectionDirection : int32_t { kNone = -1, kLine = 1, kFace = 2 };

  // ---- what the placement commands take (engine/document/commands/Placement.h) ----

  // The nine-value transform vector: translation (3), turns in degrees (3), scale in
  // percent (3, 100 = unchanged). Without a marked child the selected vertices move by the
  // translation alone. Otherwise each marked child's placement is taken apart and changed
  // part by part: an object modelling half of a symmetric shape (GetExtraFlag) keeps its x
  // and turns only about x, any other object of a mirrored document stays on the -x side;
  // a scale of almost nothing becomes 1e-8 on each axis. The scale then goes into the
  // contents (FreezeScale). A placement beyond every number declines before any is set.
  static constexpr int32_t kTransformVectorSize = 9;

  // ---- guide line object and the picking view ----

  // Child 0; the program keeps it a guide line object.
  CrMWireObj* GetWireObj() const;
  // The view that picked in the document last; what the picks found belongs to that
  // view's picture. A scene pass of that view drops it, as its picture changes.
  CrQView* GetCurrentView() const { return currentView_; }
  void SetCurrentView(CrQView* view) { currentView_ = view; }

  // ---- part table ----

  // The table itself, for the part commands (engine/document/commands/PartCommands.h).
  CrMDocPartTable& Parts() { return parts_; }
  const CrMDocPartTable& Parts() const { return parts_; }
  void SetSkipHiddenParts(uint8_t skip) { parts_.skipHiddenParts = skip; }
  uint8_t GetSkipHiddenParts() const { return parts_.skipHiddenParts; }
  void SetPartCount(int32_t count) { parts_.count = count; }
  int32_t GetPartCount() const { return parts_.count; }
  void SetCurrentPart(int32_t index) { parts_.current = index; }
  int32_t GetCurrentPart() const { return parts_.current; }
  // What MarkPartObjects does to the part's objects: kToggle marks them, or unmarks them
  // when all are marked already; kUnmark unmarks them.
  enum class PartMarking : int32_t { kToggle = 0, kUnmark = 1 };
  // What MarkPartObjects does to the objects of the other parts.
  enum class OtherMarks : uint8_t { kClear = 0, kKeep = 1 };
  // A name of at most 254 characters; longer ones are cut.
  void SetPartName(int32_t index, const char* name);
  // Copies 255 bytes: the name and its NUL.
  void GetPartName(int32_t index, char* name) const;
  int32_t DiscardPartSnapshot();
  void TakePartSnapshot();
  // Exchanges names, count and current part with the snapshot, when there is one.
  void SwapPartSnapshot();
  void WritePartTable(CrQFile* file);
  // Reads the record only when the document record announced it. A count above 99 or
  // below 0, or a record cut short, records a damaged file.
  void ReadPartTable(CrQFile* file);
  // The part flags of the document record: bit 0 shown, bit 1 enabled.
  void GetPartFlagBytes(uint8_t bytes[kParts]) const;
  void SetPartFlagBytes(const uint8_t bytes[kParts]);
  void SetPartTableMark(int32_t mark) { parts_.recordMark = mark; }
  int32_t GetPartTableMark() const { return parts_.recordMark; }
  bool HasPartSnapshot() const { return parts_.snapshotValid != 0; }

  // ---- accessors ----

  uint8_t GetFlagD() const { return flagD_; }
  void SetFlagD(uint8_t flag) { flagD_ = flag; }
  uint8_t GetFlagE() const { return flagE_; }
  uint8_t GetFlagF() const { return flagF_; }
  void SetFlagF(uint8_t flag) { flagF_ = flag; }
  void SetAuxInt(int32_t value) { auxInt_ = value; }
  int32_t GetAuxInt() const { return auxInt_; }
  void SetDisplayCacheFlags(uint8_t a, uint8_t b, uint8_t c);
  void GetDisplayCacheFlags(uint8_t* a, uint8_t* b, uint8_t* c) const;
  uint8_t GetModeByte() const { return modeByte_; }
  void SetModeByte(uint8_t value) { modeByte_ = value; }
  int32_t GetStartModeInt() const { return startModeInt_; }
  void SetStartModeInt(int32_t value) { startModeInt_ = value; }
  int32_t GetUnitIndex() const { return unitIndex_; }
  void SetUnitIndex(int32_t index) { unitIndex_ = index; }
  void SetAnimIndex(int32_t index) { currentAnim_ = index; }
  int32_t GetAnimIndex() const { return currentAnim_; }
  int32_t GetAnimValue() const { return animValueB_; }
  void SetAnimValue(int32_t value) { animValueB_ = value; }
  void SetAnimValueC(int32_t value) { animValueC_ = value; }
  int32_t GetAnimValueC() const { return animValueC_; }
  // The document's mode pair from and into the copy buffer.
  void LoadModePair();
  void StoreModePair();
  void GetModePair(uint8_t* flag, double* value) const {
    *flag = modePairFlag_;
    *value = modePairValue_;
  }

  // ---- morphs and animations (CrMDocObjMorph, CrMDocObjAnim) ----
  // The document's morph list and animation list with their records; the commands over
  // them are free functions in engine/document/commands (MorphCommands,
  // AnimationCommands).
  CrMMorphList* MorphList() { return &morphs_; }
  const CrMMorphList* MorphList() const { return &morphs_; }
  CrMAnimList* AnimList() { return &anims_; }
  const CrMAnimList* AnimList() const { return &anims_; }
  // The list record within room bytes; answers its length word, 0 on failure (recorded).
  int64_t ReadMorphList(CrQFile* file, int64_t room);
  // With file null only its length into *size; else the record with lengthWord first.
  void WriteMorphList(CrQFile* file, int64_t* size, int64_t lengthWord);
  // The animation list's record (CrMAnimList::Read and Write) with the document as the
  // list sees it.
  int64_t ReadAnimations(CrQFile* file, int64_t room);
  void WriteAnimations(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const;
  // Takes out of every animation the objects that are no longer children of the
  // document; the reader and the undo run it before objects go.
  void DropMissingAnimObjects();

  // ---- display caches ----

  // Brings the display caches asked for (1 = wanted) up to date when their done flag is
  // clear: A the display data of meshes without smooth display, B that of smooth meshes,
  // C their smooth surfaces. A failure leaves every flag as it was, so the next draw
  // tries again.
  void UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC);

  // ---- merged mirror mesh, mirror-edit mode (CrMDocObjMirror; MirrorEditing.h) ----

  // Merges the shown meshes, in document space, into a new merged mirror mesh owned by
  // the document (its parent link is the document, though it is no child). One on show
  // first gives the children back (EndMirrorEdit).
  void BuildMirrorMesh();
  // Pairs the merged mesh's vertices across the mirror plane and places them
  // symmetrically, with the copy buffer's mode pair as the view angle; symmetrized := 1
  // when both went through. A failure drops the merged mesh (EndMirrorEdit).
  virtual void PairAndSymmetrizeMirrorMesh();
  // In mirror-edit mode: prepares the merged mesh and hands the copy buffer a clean copy
  // of it (no partners, no selection), then the merged mesh itself cut to its mirrored
  // half; ends the mode and commits. A failure empties the copy buffer; a step that
  // declines before anything was handed over leaves it as it was.
  void DeliverMirrorResult();
  // Puts the children aside and shows the guide line object and the merged mesh alone.
  void ShowMirrorMeshOnly();
  // Gives the children back when they were put aside, clears the vertices' scratch links
  // (which may point into the merged mesh) and deletes the merged mesh.
  void EndMirrorEdit();
  // The group record that stands for the document in mirror-edit mode: the guide line
  // object and, when there are other children, the merged mesh built for the purpose (or
  // the one on show, as it stands, which stays on show) and the meshes of hidden parts;
  // a mesh without vertices is left out, as the reader would drop it.
  void WriteObjectTree(CrQFile* file);
  CrMMeshObj* GetMirrorMesh() const { return mirrorMesh_.get(); }
  bool IsShowingMirrorMesh() const { return showingMirrorMesh_ != 0; }
  uint8_t GetSymmetrized() const { return symmetrized_; }

 private:
  // Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
  template <class T>
  static bool Append(CrMPtrArray<T>* array, T* item) {
    if (array->Add(item)) return true;
    if (!CrFailed()) CrSetNoMemory();
    return false;
  }
  // The swap's part for objects grouped since the commit: a member still in its new group
  // goes back to the document, a member in the document goes back into its restored
  // group. objects and removed are the document's objects as the swap found them.
  void SwapGroupedMembers(const CrMObjectArray& objects, const CrMObjectArray& removed);

  // The roles the document hands out (Scene, AnimHost, TrackHost). Declared before every
  // other field, they are destroyed after all of them.
  CrDocumentScene scene_{*this};
  CrDocumentAnimHost animHost_{*this};
  CrDocumentTrackHost trackHost_{*this};
  CrMObjectArray removed_;
  // The objects that a grouping since the last commit moved from the document into a new
  // group, each with that group (same index): undo takes them out again before the group
  // goes, so that they are not lost with it, and redo puts them back in. groupedBehind_
  // holds the sibling each stood behind in the document (null for the first child):
  // compared, never followed, as it may have gone since.
  CrMObjectArray groupedMembers_;
  CrMObjectArray groupedInto_;
  CrMObjectArray groupedBehind_;
  CrMArray<StepScale> stepScales_;
  int32_t auxInt_ = 0;
  uint8_t mirrorFlag_ = 0;
  uint8_t prevMirrorFlag_ = 0;
  uint8_t drawMirrored_ = 1;
  uint8_t flagD_ = 0;
  uint8_t flagE_ = 1;
  uint8_t displayCacheDone_[3] = {0, 0, 0};
  CrMDocPartTable parts_;
  // Scratch of the passes that every frame runs (posing, the display caches), kept so
  // that they allocate nothing once filled.
  CrMObjectArray poseCharacters_;
  CrMMeshArray cacheMeshes_;
  uint8_t modeByte_ = 0;  // mirror-edit mode
  uint8_t modePairFlag_ = 1;
  double modePairValue_ = 0.5;
  int32_t startModeInt_ = 0;
  uint8_t flagF_ = 0;
  int32_t unitIndex_ = 0;
  int32_t currentAnim_ = -1;
  int32_t animValueB_ = 0;
  int32_t animValueC_ = 15;
  CrMMorphList morphs_;
  CrMAnimList anims_;

  // The merged mirror mesh belongs to the document while it exists.
  struct MirrorMeshDeleter {
    void operator()(CrMMeshObj* mesh) const;
  };
  std::unique_ptr<CrMMeshObj, MirrorMeshDeleter> mirrorMesh_;
  uint8_t symmetrized_ = 0;
  CrMObjectArray savedChildren_;
  uint8_t showingMirrorMesh_ = 0;
  CrQView* currentView_ = nullptr;
  // Destroyed first of the document's own fields: ends mirror-edit mode, so that the
  // children put aside come back to be deleted with the others and the merged mesh is
  // deleted once.
  struct MirrorEditGuard {
    CrMDocObj* document;
    ~MirrorEditGuard();
  };
  MirrorEditGuard mirrorEditGuard_{this};
};

#pragma once
// Folder engine/document: the document object with all its topic files (file, drawing,
// selection, undo, caches, mirror-edit mode, materials, morph and animation commands),
// the part table, the copy buffer and file-kind detection. It is the engine's top layer
// and may use every folder below it.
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

  // ---- drawing ----

  // Draws the children part by part, then, in a mirrored document, the mirrored half, and
  // last the translucent faces the children deferred, farthest first. In mirror-edit mode
  // the second to fourth colours of the settings are the seventh while the children draw.
  void Draw(CrQView* view, const CrVec3* points);
  // Installs the document's drawer with the drawing layer (engine/draw/ObjectDrawing.h),
  // so that a document drawn as an object draws through Draw. Every document does so
  // when it is made.
  static void RegisterDrawer();
  // Child 0 always, the other children when their part is shown; a shown part that is not
  // enabled is drawn in the greyed colour set. Stops at a failure.
  void DrawChildren(CrQView* view, const CrVec3* points);
  // Draws the view's deferred faces farthest first (of equal depths the one deferred
  // first), each under its object's document transform, the mirrored records under the
  // mirrored one. Nothing in display mode 0 or with no record. The list is left sorted.
  void DrawSorted(CrQView* view, const CrVec3* vectors);

  // ---- the document's roles for the layers below it ----

  // The document as the scene a view draws, as its animations see it and as the drag
  // trackers (and a joint drag) see it. Each is owned by the document, lives exactly as
  // long as it does and is never null.
  CrQScene* Scene() { return &scene_; }
  CrMAnimHost* AnimHost() { return &animHost_; }
  const CrMAnimHost* AnimHost() const { return &animHost_; }
  CrQTrackHost* TrackHost() { return &trackHost_; }

  // ---- marks ----

  // The marks the view draws over objects, carried by matrix and the document's own
  // transform: box marks of the marked children (mark mode 2), origin marks (modes 0, 2
  // and 3), both again mirrored when the document is mirrored and the view wants the
  // mirrored side, and with the settings' axis-mark switch on the axis marks.
  void AppendMarks(CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
  void CollectBoxMarks(CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
  void CollectOriginMarks(CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);
  // Three axis lines of length size = view scale x 30 (times the zoom when not 0) from the
  // origin along x, y and z (codes 24, 25, 26) and three points at 1.2 x size on them
  // where the axis letters go (codes 27, 28, 29).
  void AppendAxisMarks(CrMSegmentArray* marks, const CrMatrix* matrix, CrQView* view);

  // ---- collection ----

  // The meshes under root (root itself when it is one), depth-first in child order;
  // meshes of hidden parts only while the skip-hidden-parts switch is clear.
  void CollectMeshObjects(CrMObject* root, CrMMeshArray* meshes);
  // Groups (and the document) before their children, and meshes; nothing else.
  void CollectAllObjects(CrMObject* root, CrMObjectArray* objects);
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
  // The child of the document that holds object (object itself when it is a child).
  CrMObject* GetTopLevelAncestor(CrMObject* object);
  void GetObjectDocTransform(CrMObject* object, CrMatrix* toDocument, CrMatrix* fromDocument);
  // Some child besides the guide line object.
  bool HasObjects() const { return GetChildCount() > 1; }

  // ---- selection-dispatched mesh commands ----

  // ---- selection ----

  // Every child backs up its placement for the edit step.
  void BackupChildTransforms();

  // ---- removal, commit and undo ----

  // Takes the object out of its parent into the removed list (state 2); it remembers its
  // parent, so that it can be restored.
  void RemoveObject(CrMObject* object);
  // Puts a removed object back under its parent (state 1).
  void RestoreObject(CrMObject* object);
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

  // ---- mirror ----

  uint8_t GetMirrorFlag() const { return mirrorFlag_; }
  // Turning the mirror on lays the objects out beside the mirror plane; turning it off
  // gives every object its mirrored copy and makes the half shapes whole
  // (MirrorCopySelectedObjects); when that fails the mirror stays on. Marks are cleared.
  void SetMirrorFlag(uint8_t flag);
  // Moves the objects (all, or the marked ones) onto the -x side of the mirror plane.
  void LayOutForMirror(bool all);
  uint8_t GetDrawMirrored() const { return drawMirrored_; }
  void SetDrawMirrored(uint8_t flag) { drawMirrored_ = flag; }
  uint8_t GetPreviousMirrorFlag() const { return prevMirrorFlag_; }

  // ---- object commands ----

  // Moves the selected vertices of the meshes with a selection, or else the marked
  // children, by offset (x, y, z); objects held on the mirror plane keep x.
  void MoveSelection(const double offset[3]);
  // The step between an object and its pasted copy: one grid cell up and back.
  void PasteOffset(double offset[3]);
  // Clones of the marked children into the copy buffer, with the mirror flag, mode byte
  // and unit index of the document. In mirror-edit mode the edit's result goes first
  // (DeliverMirrorResult); when it cannot be delivered the command ends there, with the
  // copy buffer emptied and the notice or failure recorded.
  void CopySelected();
  // CopySelected, then each source goes to the removed list.
  void CutSelected();
  void DeleteSelected();

  // Clones of the copy buffer's objects become the marked children, in the current part,
  // moved by the paste offset; which held objects are pasted depends on the mode byte at
  // the copy and now, and on the mirror flag (IsHeldObjectPasted). Objects copied in
  // another unit are rescaled to keep their real size; when either unit has factor 0 the
  // paste declines and changes nothing. Objects copied from a mirrored document into one
  // that is not get their mirrored copies (MirrorCopySelectedObjects, as added). With
  // offset the clones move by it instead of the paste offset.
  void PasteFromCopyBuffer(const double* offset = nullptr);
  // Whether the held object at position (0-based) is pasted: with the copy made outside
  // mirror-edit mode, all of them unless this document is in the mode; with it made in
  // the mode, the copied objects (from position 2) into a document in the mode, else the
  // merged mesh as this document needs it (with partners when the mirror flag is set).
  bool IsHeldObjectPasted(int32_t position) const;
  // The held objects a paste takes (IsHeldObjectPasted), appended to chosen; false
  // (recorded) when memory runs out.
  bool ChoosePastedObjects(CrMObjectArray* chosen);
  // The scale that keeps pasted objects at their real size in this document's unit; false
  // with the declined notice when either unit has no factor.
  bool PasteUnitRatio(double* ratio);
  // A clone of source added to the document in the current part, counted as added in
  // this step; null (recorded) when memory runs out.
  CrMObject* AddPastedClone(CrMObject* source);
  // Clones of the marked children, marked in their place, moved by offset (the paste
  // offset when null).
  void DuplicateSelected(const double* offset);
  // Puts the marked children (two or more, unless object is given) under a new group that
  // takes the placement of the earliest-marked of them; null when there is nothing to
  // group. With boneFlag set, the given object (a marked mesh) enters the group as a new
  // bone object copied from it and is deleted: the group becomes a character. A given
  // group would first be merged into one mesh, which comes with the modelling
  // operations: declined.
  CrMGroupObj* GroupSelected(CrMObject* object, int32_t boneFlag);
  // Splits each marked mesh into one mesh per connected part (SplitMeshIntoParts), then
  // dissolves each marked group: its children move to the document keeping their places.
  // A marked bone object declines the command before anything changes; a split that
  // fails sounds a beep and ends the command with the failure recorded.
  void ReparentSelectedObjects();
  // A mesh of several parts leaves the document as a removed object (undo brings it
  // back) and one new mesh per part, each in its place, with its settings and marks,
  // takes its place; a mesh of one part or with morph targets stays as it is.
  void SplitMeshIntoParts(CrMMeshObj* mesh);

  // ---- transforming the selection (CrMDocObjSelectionTransform.cpp) ----
  // Whole objects change through their transforms, each backed up for undo first unless
  // said otherwise; vertices change in place inside their mesh's edit step, each
  // coincident ring once and as one. An object of a mirrored document that models one half
  // of a symmetric shape (GetExtraFlag) stays on the mirror plane and turns only about x:
  // what an operation would change beyond that is set back, with a beep. A transform that
  // would carry an object or a mesh's vertex beyond every number is declined before it is
  // made. Every operation stops at the first failure or notice, leaving what it changed
  // before in the open step.

  // Turns (radians) in the order the placement's decomposition keeps them: a point turns
  // first about y, then about x, then about z.
  struct Angles {
    double aboutY = 0.0, aboutX = 0.0, aboutZ = 0.0;
  };
  // Which vertices ScaleSelection moves when it does not scale whole objects.
  enum class ScaleTarget : int32_t { kSelectedObjects = 0, kSelectedVertices = 1 };
  // The selected vertices of every mesh with a selection turned about the pivot (given in
  // document space). With updateBones a bound bone object runs its update passes after.
  void RotateSelectedVertices(const CrVec3& pivot, const Angles& angles, bool updateBones);
  // Each marked child's transform followed by a uniform scale about centre; no undo record.
  void ScaleSelectedObjectsUniform(const CrVec3& centre, double factor);
  // A uniform scale of marked children goes to ScaleSelectedObjectsUniform. Otherwise the
  // vertices (all of the marked children's meshes, or the selected ones of the meshes with
  // a selection) are scaled about centre in document space; with an axis only the
  // component along it stretches, by scale.x (the axis is taken as given, not normalised).
  void ScaleSelection(const CrVec3& centre, const CrVec3& scale, ScaleTarget target, bool updateBones,
                      const CrVec3* axis);
  // Each marked child turned about the pivot. Unless absolute, the turn previous is taken
  // back first, so that a dialog's running angles turn by their difference.
  void RotateSelectedObjects(const CrVec3& pivot, const Angles& angles, const Angles& previous, bool absolute);
  // The object, or every marked child when null, moved by delta; its scale is then moved
  // into its contents (FreezeScale).
  void MoveObjectsByVector(const CrVec3& delta, CrMObject* object);
  // Turn, then scale about the pivot, then move: of the marked children, or of the
  // selected vertices.
  void TransformSelectedObjects(const CrVec3& delta, const CrVec3& scale, const CrVec3& pivot, const Angles& angles,
                                const Angles& previous, bool absolute);
  void TransformSelectedVertices(const CrVec3& delta, const CrVec3& scale, const CrVec3& pivot, const Angles& angles);
  // The transform dialog's record: delta (3), angles (3), scale (3), 7 values not read,
  // pivot (3), previous angles (3), and the absolute flag (set when not negative). A scale
  // shorter than 1e-8 becomes 1e-8 on each axis. A scale that is not uniform in x and y
  // is refused for a marked group holding a bone object: kTransformRefused, nothing
  // changed. Marked children are transformed when there are any, else the selected
  // vertices; answers 0.
  static constexpr int32_t kTransformRecordSize = 23;
  static constexpr int32_t kTransformRefused = -1;
  int32_t TransformSelectionFromRecord(const double record[kTransformRecordSize]);
  // One side of a snap: the element (a vertex, else a line, else a face) of mesh, and the
  // point of it, in document space, that is to land on the other side's point.
  struct SnapSide {
    CrMMeshObj* mesh = nullptr;
    CrMVertex* vertex = nullptr;
    CrMLine* line = nullptr;
    CrMFace* face = nullptr;
    CrVec3 point = {0.0, 0.0, 0.0};
  };
  // Appends to m the turn about b.point that lines a's direction up with b's: a line runs
  // from its first end to its second, a face stands for the direction in its plane that
  // faces the other side. Turns whose sine is 0.01 or less are not made.
  void AlignElementDirections(const SnapSide& a, const SnapSide& b, CrMatrix* m);
  // The connected piece of a.mesh holding a's element (its element group's vertices, else
  // the element's own vertices) moved so that a.point lands on b.point; a line or face
  // snapped onto a line or face also turns about b.point to line up with it.
  void SnapPieceToElement(const SnapSide& a, const SnapSide& b);
  // The same with the child of the document that holds a.mesh moved as a whole.
  void SnapObjectToElement(const SnapSide& a, const SnapSide& b);
  // The piece when both sides belong to the same child of the document, else the object.
  void SnapElementToElement(const SnapSide& a, const SnapSide& b);
  // What GetSelectionDirection found.
  enum class SelectionDirection : int32_t { kNone = -1, kLine = 1, kFace = 2 };
  // The unit direction, in document space, of the selection of exactly one mesh (the one
  // mesh of the marked children, all its elements; else the one mesh with a selection,
  // its selected elements): the first face's normal when there are one or two faces (a
  // quad), else the one line's direction. kNone, direction untouched, otherwise.
  SelectionDirection GetSelectionDirection(CrVec3* direction);
  // Moves the marked children so that the bottom centre of their common box stands on
  // point; they count as added in this step (edit state 1).
  void PlaceSelectionAt(const CrVec3& point);
  // The box, in document space, of the vertices of the objects that have any.
  void GetObjectsBounds(const CrMObjectArray& objects, CrBox* out);

  // ---- object placement (CrMDocObjPlacement.cpp) ----
  // Like the transforms above they take the marked children when any child is marked,
  // else the meshes holding an element selection. Placements are backed up before they
  // change, vertices inside their mesh's edit step; each command stops at the first
  // failure or notice, leaving what it changed before in the open step.

  // Each marked child scaled by (sx, sy, sz) in its own frame, the scale then moved into
  // its contents (FreezeScale). The calls of one edit step scale from the size each object
  // had when the step's first call began, so that an interactive drag passes the factor
  // since the drag began: two calls with 2 leave twice the size, not four times. A factor
  // that is no number or smaller than 1e-8 in size declines and changes nothing.
  void ScaleSelectedObjects(double sx, double sy, double sz);
  // What a transform dialog starts from (see CrMSelectionTransformInfo). vertexMode is 1
  // when no child is marked (the position is then the centre of the selected vertices,
  // the rotation is left as it was), 0 otherwise.
  void GetSelectionTransformInfo(CrMSelectionTransformInfo* info, uint8_t* vertexMode);
  // The nine-value transform vector: translation (3), turns in degrees (3), scale in
  // percent (3, 100 = unchanged). Without a marked child the selected vertices move by the
  // translation alone. Otherwise each marked child's placement is taken apart and changed
  // part by part: an object modelling half of a symmetric shape (GetExtraFlag) keeps its x
  // and turns only about x, any other object of a mirrored document stays on the -x side;
  // a scale of almost nothing becomes 1e-8 on each axis. The scale then goes into the
  // contents (FreezeScale). A placement beyond every number declines before any is set.
  static constexpr int32_t kTransformVectorSize = 9;
  void TransformSelectionByVector(const double values[kTransformVectorSize]);
  // The selected vertices of every mesh with a selection moved by the document-space
  // vector, each coincident ring once and as one; with updateBones a bound bone object
  // runs its update passes after.
  void MoveSelectedVertices(const CrVec3* delta, uint8_t updateBones);
  // The document position of the one selected vertex, or the centre of the box of all
  // selected vertices; *out is left as it was when none is selected.
  void GetSelectedVertexCentre(CrVec3* out);
  // The origins of the selection moved to the centre of its box, the shapes staying where
  // they are: of each marked child (the box of their boxes), else of each child holding a
  // mesh with selected vertices (the box of those vertices). In a mirrored document the
  // centre keeps to the mirror plane when one of them models half a shape.
  void ComputeSelectedObjectsData();
  // Adds a copy of each marked child mirrored through x = 0 (its faces turned round to
  // face out again); a marked mesh that models half of a symmetric shape is made whole
  // instead. With asAdded the marked children count as added in this step (edit state
  // 1), as pasted objects do. A failure adds nothing and takes back the meshes made whole
  // in edit steps this command opened.
  void MirrorCopySelectedObjects(uint8_t asAdded);
  // Slides each marked child along x (1) or z (3) in the positive direction until its far
  // face meets the nearest other mesh or the guide grid's edge, or drops it along y (2)
  // onto the highest mesh below it or the ground; meshes it already overlaps are passed
  // through. An object beyond the grid's edge comes back onto it. Every child is backed
  // up first.
  void DropSelectedObjects(int32_t axis);
  // Pastes the copy buffer where it was copied, mirror-copies what was pasted and moves it
  // all so that the right-hand face of its box stands half a grid cell left of x = 0.
  // Nothing happens when the paste added nothing.
  void PasteAndMirrorCopy();

  // ---- guide line object and detaching ----

  // Child 0; the program keeps it a guide line object.
  CrMWireObj* GetWireObj() const;
  // The view that picked in the document last; what the picks found belongs to that
  // view's picture. A scene pass of that view drops it, as its picture changes.
  CrQView* GetCurrentView() const { return currentView_; }
  void SetCurrentView(CrQView* view) { currentView_ = view; }
  void GetWireSettings(CrGuideLayout* layout, double* size, int32_t* integer, int32_t* count, CrVec3* colourA,
                       CrVec3* colourB);
  // Rebuilds the guide line object with these settings (CrMWireObj::Build: layout, size,
  // divisions, sub-count, colours) and marks the document's shape changed.
  void SetWireSettings(CrGuideLayout layout, double size, int32_t integer, int32_t count, const CrVec3& colourA,
                       const CrVec3& colourB);
  // Takes the object out of its parent; a group that loses its last child goes as well,
  // up the tree.
  void DetachObject(CrMObject* object);
  // Merges the meshes of the array (at least two; fewer is an internal error) into one, in
  // order, each carried into its receiver's space through the document; a mirrored mesh
  // receives the others, and the result is mirrored when any of them was. The merged-away
  // meshes are detached (emptied groups go with them) and deleted; the receiver is
  // returned with its equal materials folded into one.
  CrMMeshObj* MergeObjects(const CrMMeshArray& meshes);
  // The object's own box carried into document space by its document transform.
  void GetObjectBounds(CrMObject* object, CrBox* out);
  // Half the guide grid's extent across the floor: x = z = size / 2, y = 0.
  void GetGridHalfExtent(double* x, double* y, double* z);
  // The guide grid's finest step: size / divisions / sub-count.
  double GetGridStep();
  // The next frame is drawn without its mirrored half.
  void ClearDrawMirrored() { SetDrawMirrored(0); }

  // ---- primitive objects ----

  // Primitive kinds, a whole shape and its half (the -x half ending on the mirror plane):
  // plane 1 and 3, box 2 and 4, cone 5 and 6, cylinder 7 and 8, sphere 9 and 10, disc 11
  // and 12. The round kinds take the division count.
  static bool IsHalfPrimitive(int32_t kind);
  // A new mesh holding a flat primitive (kinds 1, 3, 11, 12; another kind makes nothing)
  // centred on its origin in the plane y = 0: without a box 2 size across (the half from
  // x = -size to 0), else the box's x and z extents across. Null when the builder failed
  // (recorded) or made no face (declined: a count below the round shapes' least).
  CrMMeshObj* MakeFlatPrimitive(int32_t kind, double size, int32_t count, const CrVec3* min, const CrVec3* max);
  // The same for the solid kinds 2 and 4 to 10, 2 size (or the box's extents) high. With
  // a box whose y extent is positive the shape's first end (a cone's base) is on top.
  CrMMeshObj* MakeSolidPrimitive(int32_t kind, double size, int32_t count, const CrVec3* min, const CrVec3* max);
  // Adds a primitive object of the kind (a half kind only while the mirror flag is on,
  // else its whole kind) at a picked point, its size the guide grid's cell (half the
  // grid's size over its sub-count).
  // A whole object is turned so that its own y axis (a flat shape's normal, a round
  // shape's axis) runs along the guide axis: toward -x for axis 1, -z for axis 3, +y
  // otherwise. A half object is not turned and keeps its mirror plane on the document's,
  // x = 0. Without a second point the object's box centre lands on the point. With one,
  // the shape fills the box from point to second point across the guide axis, and a
  // solid reaches along the turned y axis as far as the smaller of the box's two extents
  // across it, the other way when flag is set (either way a cone's apex stands on the
  // point's plane and its base at the far end). The box of a half object is the same box seen
  // unturned, its x extent the width of the whole shape it halves. Null with the failure
  // or notice recorded; an unknown kind or a point that is no number is declined.
  CrMObject* AddPrimitiveObject(const CrVec3& point, int32_t kind, int32_t axis, int32_t count, const CrVec3* second,
                                uint8_t flag);

  // ---- part table ----

  void SetSkipHiddenParts(uint8_t skip) { parts_.skipHiddenParts = skip; }
  uint8_t GetSkipHiddenParts() const { return parts_.skipHiddenParts; }
  void SetPartCount(int32_t count) { parts_.count = count; }
  int32_t GetPartCount() const { return parts_.count; }
  void SetCurrentPart(int32_t index) { parts_.current = index; }
  int32_t GetCurrentPart() const { return parts_.current; }
  // Raises the part count to cover every child's part; writes the count, the current
  // part, the children per part and both flags of each part in use. Answers the number of
  // children.
  int32_t QueryParts(int32_t* count, int32_t* current, int32_t perPart[kParts], uint8_t shown[kParts],
                     uint8_t enabled[kParts]);
  void SetPartFlags(int32_t index, uint8_t shown, uint8_t enabled);
  void MoveMarkedObjectsToPart(int32_t index);
  // Object i (after the guide line object) into part i, the 99th and later all into the
  // last part; every part shown and enabled.
  void GiveEachObjectAPart();
  // Deletes a part (negative: the current one); the parts behind it move down, its
  // objects join the part before it. The last part is never deleted.
  void DeletePart(int32_t index);
  // What MarkPartObjects does to the part's objects: kToggle marks them, or unmarks them
  // when all are marked already; kUnmark unmarks them.
  enum class PartMarking : int32_t { kToggle = 0, kUnmark = 1 };
  // What MarkPartObjects does to the objects of the other parts.
  enum class OtherMarks : uint8_t { kClear = 0, kKeep = 1 };
  void MarkPartObjects(int32_t index, PartMarking marking, OtherMarks others);
  uint8_t IsObjectPartShown(const CrMObject* object) const;
  bool IsObjectPartShownAndEnabled(const CrMObject* object) const;
  void SetMarkedInUsableParts(uint8_t value);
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
  void CopyPartNamesTo(CrMDocObj* other) const;
  void EnsureUsableCurrentPart();
  // Moves part from to just before position to of the old order.
  void MovePart(int32_t from, int32_t to);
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

  // ---- display caches, hit tests and mesh queries (CrMDocObjCache) ----

  // Brings the display caches asked for (1 = wanted) up to date when their done flag is
  // clear: A the display data of meshes without smooth display, B that of smooth meshes,
  // C their smooth surfaces. A failure leaves every flag as it was, so the next draw
  // tries again.
  void UpdateDisplayCaches(uint8_t needA, uint8_t needB, uint8_t needC);
  // The nearest hit among the children of shown and enabled parts, the ray given in the
  // document's parent frame; a tie keeps the earlier child. Null when nothing was hit
  // (the distance is then left as it was) or on a failure.
  CrMObject* PickNearestA(const CrVec3* p0, const CrVec3* p1, double* distance, const CrPickOptions& options);
  // The marker-handle hit test: the nearest hit's handle descriptor goes to handle.
  CrMObject* PickNearestB(double x, double y, const CrVec3* p0, const CrVec3* p1, double* distance, uint8_t handle[7]);
  CrMObject* PickNearestC(const CrVec3* p0, const CrVec3* p1, double* distance);
  // The detailed hit test; the nearest hit's two outputs go where the caller gave room.
  CrMObject* PickNearestD(const CrVec3* p0, const CrVec3* p1, double* distance, uint32_t* outA, uint32_t* outB);
  void ForwardPickHook(uint32_t a, uint32_t b, uint32_t c);
  // Appends the collected meshes of that part. No memory: (2, 1) recorded.
  void CollectMeshesOfPart(int32_t part, CrMMeshArray* meshes);
  bool AnyMeshSmooth();
  // Over the meshes of marked top-level objects: 0 none, 1 only plain ones, 2 only smooth
  // ones, 3 both.
  int32_t MarkedMeshesSmoothState();
  bool AnySelectedMeshSmooth();
  bool AnySelectedMeshHasFaces();

  // ---- merged mirror mesh, mirror-edit mode (CrMDocObjMirror) ----

  // Merges the shown meshes, in document space, into a new merged mirror mesh owned by
  // the document (its parent link is the document, though it is no child). One on show
  // first gives the children back (EndMirrorEdit).
  void BuildMirrorMesh();
  // BuildMirrorMesh; on a failure the merged mesh is dropped.
  void BuildMirrorMeshOrDrop();
  // A merged mesh exists and some vertex of it is neither held on the mirror plane nor
  // linked to a mirror partner.
  bool MirrorMeshNeedsPairing() const;
  // BuildMirrorMeshOrDrop, then, when that went through, PairAndSymmetrizeMirrorMesh.
  void PrepareMirrorMesh();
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
  // the one on show, as it stands, which stays on show).
  void WriteObjectTree(CrQFile* file);
  // The first collected mesh that holds the element (one of the three given).
  CrMMeshObj* FindMeshOwningElement(CrMVertex* vertex, CrMLine* line, CrMFace* face);
  // Opens every mesh under object (a group, the document or a mesh) for editing.
  void BeginEditIn(CrMObject* object);
  // Unlinks the mirror partners of every vertex of the meshes under object (a group, the
  // document or a mesh); with alsoPartners 1 the partners let go of them too, so that no
  // vertex left in the document points at one that is going away.
  void ClearMirrorPartnersIn(CrMObject* object, uint8_t alsoPartners);
  CrMMeshObj* GetMirrorMesh() const { return mirrorMesh_.get(); }
  bool IsShowingMirrorMesh() const { return showingMirrorMesh_ != 0; }
  uint8_t GetSymmetrized() const { return symmetrized_; }

  // ---- statistics and checks (CrMDocObjStats) ----

  // ---- materials ----

  // ---- the texture-coordinate editor over several meshes (CrMDocObjTexCoords.cpp) ----
  // One material may stand in several meshes, each with a material element of its own:
  // the commands take parallel lists of the meshes and of each mesh's material for the
  // one being edited (CollectMeshesWithShader). They pass over meshes whose part is not
  // both shown and enabled, except ClearUVMarks, MarkUVsFromSelection and
  // SelectFromUVMarks, which work on every mesh given. Each stops at the first mesh that
  // leaves the error state set; the meshes before it keep their changes in their own
  // edit steps. engine/modeling/texcoords/FaceTextureCoords.h does the work on each mesh.
  //
  // The meshes with a face of the material's like (colours ignored) out of range.
  bool HasUVOutOfRange(const CrMShader* material);
  // The meshes of shown parts holding a material like this one (colours ignored), each
  // mesh's materials purged and merged first, with the material found in each.
  void CollectMeshesWithShader(const CrMShader* material, CrMMeshArray* meshes, CrMPtrArray<CrMShader>* materials);
  void ClearUVMarks(const CrMMeshArray& meshes);
  void MarkUVsFromSelection(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  void SelectFromUVMarks(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  // The nearest pick within radius over all meshes (the earlier mesh on a tie): *mesh and
  // *picks become it. Without a hit neither is touched.
  void PickUV(CrUVPoint p, double radius, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials,
              CrMMeshObj** mesh, CrMUVPickArray* picks);
  // Sets or clears the marks of the picks on mesh, then extends its side marks.
  void MarkUVPicks(CrMMeshObj* mesh, const CrMUVPickArray& picks, CrUVMarkMode mode);
  // Marks what lies inside the rectangle between a and b on every mesh. With toggle, a
  // rectangle holding more marked than unmarked (a side weighing five corners) is
  // cleared instead.
  void MarkUVsInRect(CrUVPoint a, CrUVPoint b, bool toggle, const CrMMeshArray& meshes,
                     const CrMPtrArray<CrMShader>& materials);
  // With a mesh: the corner picks on it move; without: the marked corners of every mesh.
  void OffsetUVs(CrUVPoint offset, CrMMeshObj* mesh, const CrMUVPickArray* picks, const CrMMeshArray& meshes,
                 const CrMPtrArray<CrMShader>& materials);
  // About the centre of the marked corners: turned, scaled, collapsed onto it, flipped.
  void RotateUVs(double angle, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  void ScaleUVs(double factorU, double factorV, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  void CollapseMarkedUVs(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  void FlipMarkedUVs(CrUVAxis axis, const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  // The mean of the marked corners of every mesh; (0, 0) without any.
  CrUVPoint MarkedUVCentre(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);
  // Coincident marked coordinates moved apart, then the quads' halves matched again.
  void SplitMarkedUVs(const CrMMeshArray& meshes, const CrMPtrArray<CrMShader>& materials);

 private:
  // Report code of a document whose guide line object is missing, reported as "CrMDocObjOp"
  // from more than one file: a fixed number that identifies the report and must not change.
  static constexpr int kReportNoWireObj = 2989;

  // Appends to a pointer array; no memory records (2, 1) unless a failure is recorded.
  template <class T>
  static bool Append(CrMPtrArray<T>* array, T* item) {
    if (array->Add(item)) return true;
    if (!CrFailed()) CrSetNoMemory();
    return false;
  }
  // Clones of the marked children into the copy buffer; cut removes the sources.
  void CopyOrCutSelected(bool cut);
  // Takes the object out of every animation's object list, before it is deleted.
  void ForgetInAnimations(const CrMObject* object);
  // The swap's part for objects grouped since the commit: a member still in its new group
  // goes back to the document, a member in the document goes back into its restored
  // group. objects and removed are the document's objects as the swap found them.
  void SwapGroupedMembers(const CrMObjectArray& objects, const CrMObjectArray& removed);
  // The flags of a part index, out-of-range indices counting as shown and enabled.
  uint8_t PartShown(int32_t index) const;
  uint8_t PartEnabled(int32_t index) const;
  void DrawMirroredHalf(CrQView* view, const CrVec3* points);

  // The roles the document hands out (Scene, AnimHost, TrackHost). Declared before every
  // other field, they are destroyed after all of them.
  CrDocumentScene scene_{*this};
  CrDocumentAnimHost animHost_{*this};
  CrDocumentTrackHost trackHost_{*this};
  CrMObjectArray removed_;
  // The objects that a grouping since the last commit moved from the document into a new
  // group, each with that group (same index): undo takes them out again before the group
  // goes, so that they are not lost with it, and redo puts them back in.
  CrMObjectArray groupedMembers_;
  CrMObjectArray groupedInto_;
  // The scale ScaleSelectedObjects has given each object since the last commit or undo,
  // so that its calls within one step all scale from the size at the step's start.
  struct StepScale {
    CrMObject* object;
    CrVec3 factor;
  };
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

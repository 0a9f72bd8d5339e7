#pragma once
// The bone object: a mesh whose vertices are the joints and whose lines are the bones,
// which drives the body meshes of its character (the group it stands in). It keeps the
// mesh's kind 4 in memory and is stored with kind 6 in documents newer than version -4.
//
// Bones. Bone record i belongs to line i of the line list (a skeleton just made from a
// mesh has no records until its bones are set up): the line's first end (A) is the
// bone's head joint, its second end (B) the tail joint. A joint with vertex flag 0x100 is a
// root; one on the mirror plane keeps x = 0. A bone of the red colour class scales
// uniformly where the others stretch along their length.
//
// Binding. Every vertex of the driven meshes has a rest position (in the bone object's own
// frame) and a CrMBoneInfluence: up to four bones with a weight and the vertex's parameter
// along each bone (0 at the head, 1 at the tail). The driven meshes are the meshes below
// the bone object's parent, depth-first in child order, bone objects left out, whatever
// parts are on show (CrGatherDrivenMeshes); the i-th rest position and influence belong to the i-th vertex
// met walking them, each along its vertex list. A bone object without rest positions is
// not bound: the rest step and the body pass leave everything where it is.
//
// Updating after the joints moved (CrMBoneObjUpdate.cpp): the rest step puts joints and
// body back on the rest configuration, the matrices pass turns each bone's rest and
// current ends into a pose matrix, a deform matrix and two ramps of ten blend matrices
// toward the neighbours at valence-2 joints, and the body pass re-places every driven
// vertex that has a changed bone.
//
// Record in the document stream (CrMBoneObjRecord.cpp), behind the mesh record and only in
// documents newer than version -4 (older ones hold a plain mesh); integers by the stream's
// integer rule, doubles big-endian:
//   bones-on        i32
//   bound flag      i32   0 or 1; read as (value != 0)
//   N, influences   i32 count, then per influence: i32 n (0..4), n x (i32 bone, f64 weight,
//                   f64 parameter), i32 fixed (written 0 or 1; read as 1 when odd and
//                   positive)
//   R, rest points  i32 count, then R x 3 f64
//   B, bone records i32 count, then B x 212 bytes: rest head 3 f64, rest tail 3 f64, start
//                   f64, end f64, joint blend distance f64, twist f64, pose matrix 16 f64,
//                   locked i32 (as the fixed word)
//   L, pin list     i32 byte length, then the pin record (CrMPose.h) within those L bytes
// The pin list (L and its record) is stored only in documents newer than version -4.
// A record whose counts or indices contradict each other (B neither 0 nor the number of
// lines, R not N, more than 4 items, a bone index outside the records, a pin record
// longer than L), or that holds a non-finite rest point or bone value, is damaged.
// Whether R matches the vertices of the driven meshes can only be told once the whole
// tree is read: the document checks it (CrMBoneObj::CheckDrivenCounts).
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/bone/CrMBoneProfile.h"
#include "engine/bone/CrMPose.h"
#include "engine/model/CrMMeshObj.h"

class CrMBoneDragHost;
class CrQView;

// Error kind recorded when a bone object to join into another has another skeleton.
inline constexpr int32_t kCrErrSkeletonMismatch = 12;

// Kinds of the segment records a bone object hands to the view's feedback drawing
// (AppendSkeletonSegments, engine/draw/SkeletonDrawing.h); a mark is a record whose two points are equal. The
// view gives each kind its colour and width (CrQViewOps.cpp).
enum CrBoneSegmentKind : int32_t {
  kCrSegBoneSelected = 2,   // bone or twist marker of a selected bone line
  kCrSegBoneInPass = 4,     // bone in a view pass kind above 0
  kCrSegBlendZone = 12,     // edge of a bone's blend-zone prism (body not bound)
  kCrSegBoneMiddle = 13,    // mark at the middle of a bone
  kCrSegJointInPass = 14,   // joint mark in a view pass kind of 4 or more
  kCrSegBone = 17,          // bone, not selected
  kCrSegJoint = 18,         // joint mark, ordinary joint
  kCrSegRootJoint = 19,     // joint mark, root joint
  kCrSegTwist = 20,         // twist marker, not selected
  kCrSegJointSelected = 21  // joint mark, selected joint
};
class CrQFile;
class CrMGroup;

// How one driven vertex follows the bones.
struct CrMBoneInfluence {
  static constexpr int32_t kMaxItems = 4;

  int32_t count;
  int32_t bone[kMaxItems];
  double weight[kMaxItems];
  double param[kMaxItems];
  uint8_t fixed;  // the user fixed this vertex's binding
  // The copy an edit step keeps for undo.
  int32_t savedCount;
  int32_t savedBone[kMaxItems];
  double savedWeight[kMaxItems];
  double savedParam[kMaxItems];
  uint8_t savedFixed;

  // Count 0, fixed 0, every other field 0.
  static CrMBoneInfluence Blank();
  void Save();
  void SwapSaved();
};

// One bone of the skeleton with the matrices the passes compute for it.
struct CrMBoneRecord {
  static constexpr int32_t kRampSize = 10;

  CrMLine* line;  // end A the head joint, end B the tail joint
  CrVec3 restHead;
  CrVec3 restTail;
  CrMatrix deform;                // rest position to posed position, middle of the bone
  CrMatrix startRamp[kRampSize];  // parameters below start, entry 0 nearest the head
  CrMatrix endRamp[kRampSize];    // parameters above end, entry 9 nearest the tail
  CrMatrix pose;                  // rest direction to current direction, with twist
  double start;                   // t0: a start ramp exists when t0 > 1e-8
  double end;                     // t1: an end ramp exists when t1 < 0.99999999
  double blendDistance;
  double twist;
  uint8_t changed;  // the deform matrix moved since its saved copy (or after a read)
  uint8_t locked;
  // The copies SaveBoneTransforms fills and SwapSavedTransforms exchanges.
  CrMatrix savedDeform;
  CrMatrix savedPose;
  double savedBlendDistance;
  double savedTwist;
  uint8_t savedLocked;
  CrVec3 savedRestHead;
  CrVec3 savedRestTail;

  // Every field 0 and every matrix flag cleared.
  static CrMBoneRecord Blank();
};

// The meshes a bone object drives, with each one's chain of transforms up to the bone
// object's parent: forward carries the mesh's points into the parent's frame, inverse back.
struct CrMDrivenMeshes {
  CrMPtrArray<CrMMeshObj> meshes;
  CrMArray<CrMatrix> forward;
  CrMArray<CrMatrix> inverse;
};

// Appends every mesh below parent (parent itself when it is a mesh), depth-first in child
// order, bone objects included (the passes skip them), with its transform chains up to
// parent. Every mesh takes part whatever its part shows: the binding numbers the driven
// vertices once, and it must not change with what is on show. No memory is recorded.
void CrGatherDrivenMeshes(CrMObject* parent, CrMDrivenMeshes* out);

// A marked face as the skin push-out meets it: its corners in running order and its unit
// normal, all in the bone object's frame.
struct CrMBoneFaceRecord {
  CrVec3 corner[3];
  CrVec3 normal;
};

// A driven mesh during the skin push-out, with the matrix that carries points of the bone
// object's frame into it.
struct CrMBoneMeshFrame {
  CrMatrix toMesh;
  CrMMeshObj* mesh;
};

// True when every coordinate differs by at most 1e-8.
bool CrVec3NearlyEqual(const CrVec3& p, const CrVec3& q);

// Some line round the vertex has colour class k (CrLineHasColourClass).
bool CrVertexHasLineOfClass(const CrMVertex* vertex, int32_t k);

// The colour code of a face by its material's diffuse colour, each channel high above
// 0.5: 21 red, 22 blue, 23 magenta, 24 cyan, 25 green, 26 yellow; -1 for any other colour
// or a face without material. The bone object's tools pick body regions by it.
enum CrFaceColourCode : int32_t {
  kCrFaceOtherColour = -1,
  kCrFaceRed = 21,
  kCrFaceBlue = 22,
  kCrFaceMagenta = 23,
  kCrFaceCyan = 24,
  kCrFaceGreen = 25,
  kCrFaceYellow = 26,
};
CrFaceColourCode CrFaceColourCodeOf(const CrMFace* face);

// The first bone object in object's subtree: a group's children in order, depth first; a
// mesh itself when it is a bone object; null when there is none.
class CrMBoneObj;
CrMBoneObj* CrFindOwnerBoneObj(CrMObject* object);
// The cosine of the turn at p1: dot(unit(p1 - p0), unit(p2 - p1)).
double CrSegmentTurnCosine(const CrVec3& p0, const CrVec3& p1, const CrVec3& p2);

// The bone object holds its data, record, binding state and undo, and the update passes
// and lookups that posing runs every frame. What is done to it lives in the topic files of
// engine/bone (BoneBinding, BoneEditPass, Skinning, SkeletonEditing, Posing, BodyProfiles, BodyEditing,
// BodyTrace, SkinPushOut, FeatureSets, SectionFitting, SkeletonFitting,
// MarkedPartFitting, TextureExtension, WeightDisplay) as free functions over it, and its
// drawing in engine/draw/SkeletonDrawing.h.
class CrMBoneObj final : public CrMMeshObj {
 public:
  static constexpr uint32_t kRootJoint = 0x100;  // vertex flag of a root joint

  // An empty mesh with bones on, the bound flag clear, no bones, no binding, scale 1.0
  // and an empty pin list.
  CrMBoneObj();
  ~CrMBoneObj() override;

  // Lets the object factory make bone objects for stored kind 6. The document registers
  // it before it reads anything; a program that reads objects without a document calls it.
  static void RegisterKind();

  // ---- the object ----
  bool IsBoneObject() const override { return true; }
  // The mesh part, then bones-on, the flag (into flag and saved flag), the influences, the
  // rest positions (into both lists) and the bone records, each record given dst's line of
  // the same place, and the pin list. dst must be a bone object without elements.
  void CopyTo(CrMObject* dst) override;
  void Read(CrQFile* file) override;
  void Write(CrQFile* file) override;
  // The mesh's step first; then the saved flag, the bone records' and influences' saved
  // copies and the saved rest positions take the current values.
  void EndEdit(bool keep) override;
  // The mesh's exchange first; then flag, bone records, influences and rest positions
  // change places with their saved copies.
  void SwapWithSavedLists(bool forward) override;
  // Only the origin mark, as every object gives: the skeleton's own segments come from
  // AppendSkeletonSegments (engine/draw/SkeletonDrawing.h), which needs the view.
  void AppendMarkSegments(CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg) override;

  // ---- state ----
  int32_t GetBonesOn() const { return bonesOn_; }
  void SetBonesOn(int32_t on) { bonesOn_ = on; }
  // Set while the body is bound to the skeleton.
  bool GetFlag() const { return flag_ != 0; }
  void SetFlag(bool flag) { flag_ = flag ? 1 : 0; }
  CrMArray<CrMBoneRecord>& BoneRecords() { return bones_; }
  const CrMArray<CrMBoneRecord>& BoneRecords() const { return bones_; }
  CrMArray<CrMBoneInfluence>& Influences() { return influences_; }
  const CrMArray<CrMBoneInfluence>& Influences() const { return influences_; }
  CrMVec3Array& RestPositions() { return restPositions_; }
  const CrMVec3Array& RestPositions() const { return restPositions_; }
  // The rest positions' saved copy, which an edit step exchanges with them.
  CrMVec3Array& SavedRestPositions() { return savedRestPositions_; }
  const CrMVec3Array& SavedRestPositions() const { return savedRestPositions_; }
  CrMPosePin& PinList() { return pin_; }
  double GetScale() const { return scale_; }
  // The number of driven vertices the binding covers (one influence each).
  int32_t CountInfluences() const { return influences_.Count(); }
  // The number of meshes it drives (bone objects not counted).
  int32_t CountDrivenMeshes();
  // A binding exists: there are bone records and rest positions.
  bool HasBinding() const { return bones_.Count() > 0 && restPositions_.Count() > 0; }
  // Mode 2 binds red bones along their segment lengthened beyond the head.
  uint8_t GetRedBoneBinding() const { return redBoneBinding_; }
  void SetRedBoneBinding(uint8_t on) { redBoneBinding_ = on; }

  // ---- bones ----
  // The record whose bone line is line; null when none.
  CrMBoneRecord* FindBoneRecord(const CrMLine* line);
  // Its own locked byte, or that of a bone meeting it at either joint.
  bool IsBoneLocked(const CrMBoneRecord* record);
  void SaveBoneTransforms(CrMBoneRecord* record);
  void SwapSavedTransforms(CrMBoneRecord* record);
  // Every bone record i gets line i of the line list. False when the records are not as
  // many as the lines; true when there are none yet.
  bool RelinkBoneLines();

  // ---- update passes (CrMBoneObjUpdate.cpp) ----
  // The rest step, the matrices pass (1) and, without an error, the body pass.
  void RebuildAfterEdit();
  // Joints to their rest heads and tails, pose and deform matrices to identity, driven
  // vertices to their rest positions; each inside an edit step, backed up first.
  void ReturnToRest();
  // Which bones the matrices pass marks changed: those whose deform matrix moved from its
  // saved one, or every bone.
  enum class ChangedBones : int32_t { kDeformed = 1, kEvery = 2 };
  // The matrices pass: every bone stretches along its length, a red bone scales uniformly.
  void UpdateBoneRecords(ChangedBones changed);
  // Start and end parameters of every bone.
  void BeginBoneUpdate();
  // The pose matrix turning the rest direction onto the current one; left as it is when
  // it already does (so a twist in it survives).
  void ComputePoseMatrix(const CrVec3& restHead, const CrVec3& restTail, const CrVec3& head, const CrVec3& tail,
                         CrMatrix* pose);
  // How a bone's deform matrix takes up its change of length.
  enum class BoneScaling : int32_t { kUniform = 0, kAlongBone = 1 };
  // The matrix carrying the rest head onto the current head, turning by pose and scaling
  // by the change of length as scaling says.
  void ComputeDeformMatrix(BoneScaling scaling, const CrVec3& restHead, const CrVec3& restTail, const CrVec3& head,
                           const CrVec3& tail, const CrMatrix& pose, CrMatrix* out);
  // Every bone meeting a changed bone at a joint is changed too.
  void EndBoneUpdate();
  // The body pass: every driven vertex with a changed bone to its deformed rest position.
  void UpdateJointsPass();
  // After a bone record changed without its joints moving (its size value, the joint
  // blend distance, which shapes the ramps): while the body is bound, the matrices pass
  // with every bone changed and the body pass, so that every driven vertex is re-placed.
  void RefreshBody();
  // The deformed position of a rest position p (in the bone object's frame).
  CrVec3 DeformVertex(const CrMBoneInfluence& influence, const CrVec3& p);
  // Re-binds the influences: RebindInfluences (kAll, BoneBinding.h) while bones-on is set,
  // else BindRigid.
  void RunBoneUpdatePair();

  // ---- binding state ----
  // How the binding is made is in BoneBinding.h. Which bones a mode considers: kAll every
  // bone not locked; kSelection bones whose line is selected or has a selected end joint;
  // kSelectedFree bones not locked whose line is selected; kSelectedClamped bones whose
  // line is selected (parameters held to the bone's start..end).
  enum class BindMode : int32_t { kAll = 0, kSelection = 1, kSelectedFree = 2, kSelectedClamped = 3 };
  // Whether taking a new rest sets the joint blend distances from the bones' lengths or
  // keeps them.
  enum class RestBlend : int32_t { kKeep = 0, kFromLength = 1 };
  bool GetInfluenceFixed(int32_t index) const;
  void SetInfluenceFixed(int32_t index, bool fixed);
  // The driven vertices' binding numbers: 1, 2, 3, ... in binding order, kept in each
  // vertex's planarU (bone objects aside).
  void NumberBodyVertices();
  // A bound vertex's rest position, (0, 0, 0) for a vertex that is not bound (its binding
  // number, truncated, is not 1 .. the number of rest positions).
  CrVec3 VertexBindVector(const CrMVertex* vertex) const;
  // Overwrites a bound vertex's rest position; nothing for one that is not bound.
  void SetVertexBindVector(const CrMVertex* vertex, const CrVec3& p);
  // A bound vertex's influence; null for one that is not bound.
  CrMBoneInfluence* VertexInfluence(const CrMVertex* vertex);
  // The driven meshes of this bone object: below its parent, or itself alone.
  void GatherDriven(CrMDrivenMeshes* out);
  // The number of driven vertices (bone objects left out).
  int64_t CountDrivenVertices(const CrMDrivenMeshes& driven) const;
  // After the whole tree is read: a binding must cover exactly the vertices of the driven
  // meshes; otherwise a damaged file is recorded.
  void CheckDrivenCounts();

  // ---- working state of the tools ----
  // The body profiles, only while FitBodyProfiles (BodyProfiles.h) runs.
  CrMBoneProfiles& Profiles() { return profiles_; }

  // Landmarks of the body, each named by a feature id 0 .. 109, in two sets of which only
  // set 0 is ever in use (FeatureSets.h works on them). A feature list names the entries;
  // their points, in this object's frame, are then placed one by one. The sets are not
  // stored with the document, nor copied.
  static constexpr int32_t kFeatureIds = 110;
  struct FeatureSet {
    int32_t count;
    int32_t ids[kFeatureIds];
    uint32_t values[kFeatureIds];     // first value in the high half, second in the low
    int32_t positionOf[kFeatureIds];  // the entry of each id, -1 for none
    uint8_t stepping;                 // 1 while points are being placed one by one
    int32_t current;                  // where the next point goes
    CrVec3 points[kFeatureIds];
  };
  struct FeatureSets {
    int32_t active = 0;  // stays 0
    FeatureSet sets[2] = {};
  };
  FeatureSets& Landmarks() { return featureSets_; }
  const FeatureSets& Landmarks() const { return featureSets_; }

  // A standing skeleton of two arms and two legs seen from the front (y up, x across the
  // body) has 21 joints that the landmark fitting addresses by role, in this order
  // (FindNamedJoints in SkeletonFitting.h recognises them).
  enum NamedJoint : int32_t {
    kHeadTop = 0,
    kNeck,
    kChest,
    kSpine,
    kPelvis,
    kHandTipPlusX,
    kWristPlusX,
    kElbowPlusX,
    kShoulderPlusX,
    kHandTipMinusX,
    kWristMinusX,
    kElbowMinusX,
    kShoulderMinusX,
    kHipPlusX,
    kKneePlusX,
    kAnklePlusX,
    kFootTipPlusX,
    kHipMinusX,
    kKneeMinusX,
    kAnkleMinusX,
    kFootTipMinusX,
  };
  static constexpr int32_t kNamedJoints = 21;
  // The joint of a role; null until FindNamedJoints has found it, for a role outside the
  // table, and once that joint has left the skeleton.
  CrMVertex* GetNamedJoint(int32_t role) const;
  // The table by role, which FindNamedJoints fills.
  CrMVertex** NamedJointTable() { return namedJoints_; }

  // The end sections' kept shapes (features 4 to 7; SectionFitting.h); never shared with a
  // copy.
  struct EndSectionShapes {
    CrMVec3Array shapes[4];
    bool kept[4] = {};
  };
  EndSectionShapes& EndSections() { return endSections_; }
  const EndSectionShapes& EndSections() const { return endSections_; }

  // Signature words of a pose record (Posing.h): bone count; ten counts of vertices by
  // their number of lines (1 .. 9, 10 or more; a vertex without lines counts in none);
  // indices of the first five bones whose head is a root joint.
  static constexpr int32_t kPoseSignatureWords = CrMPose::kSignatureWords;
  // The length factors kept aside while a pose is applied and for the document's
  // length-factor commands, and the scratch that applying a pose reuses every frame.
  struct PoseScratch {
    CrMDoubleArray applyFactorsSave;  // the own length factors while a pose is applied
    CrMDoubleArray editFactorsSave;   // kept for the document's length-factor commands
    CrMDoubleArray poseFactors;
    CrMVec3Array poseVectors;
  };
  PoseScratch& PoseWork() { return poseWork_; }

 private:
  // The driven meshes into the object's own list for the update passes, which a pose put
  // on every frame runs: emptied and filled again in its kept blocks.
  CrMDrivenMeshes& GatherDrivenForPass();
  // Drops every named joint that is no longer in the vertex list.
  void DropDepartedNamedJoints();
  // Reads the bone sections behind the mesh record.
  void ReadBoneSections(CrQFile* file);
  // The line meeting record's line at its head (atHead) or tail; itself is an internal
  // error.
  CrMLine* NeighbourAt(const CrMBoneRecord& record, bool atHead) const;
  // One ramp of the matrices pass.
  void ComputeRamp(CrMBoneRecord* record, BoneScaling scaling, bool atHead);

  int32_t bonesOn_ = 1;
  uint8_t flag_ = 0;
  uint8_t savedFlag_ = 0;
  CrMVec3Array restPositions_;
  CrMVec3Array savedRestPositions_;
  CrMArray<CrMBoneInfluence> influences_;
  CrMArray<CrMBoneRecord> bones_;
  uint8_t redBoneBinding_ = 0;
  uint8_t redBonePass_ = 0;  // 1 while a red bone's deform matrix is computed
  double scale_ = 1.0;       // uniform scale of the last red bone's deform matrix
  CrMPosePin pin_;
  FeatureSets featureSets_;
  // The joints by role (FindNamedJoints). Entries are dropped when their joint leaves the
  // vertex list, checked whenever an edit step closes or is swapped, so that none outlives
  // its joint; a copy or a read object starts without them.
  CrMVertex* namedJoints_[kNamedJoints] = {};
  PoseScratch poseWork_;
  // Scratch of the update passes, kept so that posing every frame allocates nothing.
  CrMDrivenMeshes passDriven_;
  CrMPtrArray<CrMLine> changedLines_;
  CrMBoneProfiles profiles_;  // only while FitBodyProfiles runs
  EndSectionShapes endSections_;

 protected:
  CrMMeshObj* NewOfSameClass() const override { return new CrMBoneObj; }
};

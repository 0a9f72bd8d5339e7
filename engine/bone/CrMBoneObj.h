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
// Record in the document stream (CrMBoneObjRc.cpp), behind the mesh record and only in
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
// (CrMBoneObj::AppendMarkSegments); a mark is a record whose two points are equal. The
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

class CrMBoneObj : public CrMMeshObj {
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

  // ---- state ----
  int32_t GetBonesOn() const { return bonesOn_; }
  void SetBonesOn(int32_t on) { bonesOn_ = on; }
  // Set while the body is bound to the skeleton.
  virtual bool GetFlag() const { return flag_ != 0; }
  virtual void SetFlag(bool flag) { flag_ = flag ? 1 : 0; }
  CrMArray<CrMBoneRecord>& BoneRecords() { return bones_; }
  const CrMArray<CrMBoneRecord>& BoneRecords() const { return bones_; }
  CrMArray<CrMBoneInfluence>& Influences() { return influences_; }
  const CrMArray<CrMBoneInfluence>& Influences() const { return influences_; }
  CrMVec3Array& RestPositions() { return restPositions_; }
  const CrMVec3Array& RestPositions() const { return restPositions_; }
  const CrMVec3Array& SavedRestPositions() const { return savedRestPositions_; }
  CrMPosePin& PinList() { return pin_; }
  double GetScale() const { return scale_; }
  // The number of driven vertices the binding covers (one influence each).
  virtual int32_t CountInfluences() const { return influences_.Count(); }
  // The number of meshes it drives (bone objects not counted).
  virtual int32_t CountDrivenMeshes();
  // A binding exists: there are bone records and rest positions.
  bool HasBinding() const { return bones_.Count() > 0 && restPositions_.Count() > 0; }

  // ---- small operations ----
  // The record whose bone line is line; null when none.
  virtual CrMBoneRecord* FindBoneRecord(const CrMLine* line);
  // Its own locked byte, or that of a bone meeting it at either joint.
  virtual bool IsBoneLocked(const CrMBoneRecord* record);
  // The head joint of the first bone round joint whose tail is joint; null when none.
  virtual CrMVertex* ParentJoint(const CrMVertex* joint);
  // For a joint of at least two lines, the tail of the first bone round it whose head it
  // is; null otherwise.
  virtual CrMVertex* ChildJoint(const CrMVertex* joint);
  virtual void SaveBoneTransforms(CrMBoneRecord* record);
  virtual void SwapSavedTransforms(CrMBoneRecord* record);
  virtual bool GetInfluenceFixed(int32_t index) const;
  virtual void SetInfluenceFixed(int32_t index, bool fixed);
  // The line's colour bytes := 255 r, 255 g, 255 b, truncated (each held to 0..255).
  static void SetLineColour(CrMLine* line, double r, double g, double b);
  // Every bone record i gets line i of the line list. False when the records are not as
  // many as the lines; true when there are none yet.
  bool RelinkBoneLines();

  // ---- update passes (CrMBoneObjUpdate.cpp) ----
  // The rest step, the matrices pass (1) and, without an error, the body pass.
  virtual void RebuildAfterEdit();
  // Joints to their rest heads and tails, pose and deform matrices to identity, driven
  // vertices to their rest positions; each inside an edit step, backed up first.
  virtual void ReturnToRest();
  // Which bones the matrices pass marks changed: those whose deform matrix moved from its
  // saved one, or every bone.
  enum class ChangedBones : int32_t { kDeformed = 1, kEvery = 2 };
  // The matrices pass: every bone stretches along its length, a red bone scales uniformly.
  void UpdateBoneRecords(ChangedBones changed);
  // Start and end parameters of every bone.
  virtual void BeginBoneUpdate();
  // The pose matrix turning the rest direction onto the current one; left as it is when
  // it already does (so a twist in it survives).
  virtual void ComputePoseMatrix(const CrVec3& restHead, const CrVec3& restTail, const CrVec3& head, const CrVec3& tail,
                                 CrMatrix* pose);
  // How a bone's deform matrix takes up its change of length.
  enum class BoneScaling : int32_t { kUniform = 0, kAlongBone = 1 };
  // The matrix carrying the rest head onto the current head, turning by pose and scaling
  // by the change of length as scaling says.
  void ComputeDeformMatrix(BoneScaling scaling, const CrVec3& restHead, const CrVec3& restTail, const CrVec3& head,
                           const CrVec3& tail, const CrMatrix& pose, CrMatrix* out);
  // Every bone meeting a changed bone at a joint is changed too.
  virtual void EndBoneUpdate();
  // The body pass: every driven vertex with a changed bone to its deformed rest position.
  virtual void UpdateJointsPass();
  // After a bone record changed without its joints moving (its size value, the joint
  // blend distance, which shapes the ramps): while the body is bound, the matrices pass
  // with every bone changed and the body pass, so that every driven vertex is re-placed.
  void RefreshBody();
  // The deformed position of a rest position p (in the bone object's frame).
  virtual CrVec3 DeformVertex(const CrMBoneInfluence& influence, const CrVec3& p);
  // Re-binds the influences: RebindInfluences (kAll) while bones-on is set, else BindRigid.
  virtual void RunBoneUpdatePair();

  // ---- binding (CrMBoneObjBind.cpp) ----
  // The binding works on the rest positions alone, so it gives the same result at any
  // pose. What a later step may rely on: every influence it writes has count 0 to 4,
  // bone indices into BoneRecords(), finite weights above 0 that add up to 1, and
  // parameters of the vertex's nearest point along each bone's whole rest segment (0 at
  // the head, 1 at the tail; a red bone's in modes 2 and 3 along its lengthened segment,
  // mapped onto start .. 1). Distances are measured to the segment shortened by the
  // joint blend distance at both ends.
  // The fixed flag and the saved copy of an influence are left alone by BindPoint.
  //
  // Which bones a mode considers: kAll every bone not locked; kSelection bones whose line
  // is selected or has a selected end joint; kSelectedFree bones not locked whose line is
  // selected; kSelectedClamped bones whose line is selected (parameters held to the bone's
  // start..end).
  enum class BindMode : int32_t { kAll = 0, kSelection = 1, kSelectedFree = 2, kSelectedClamped = 3 };
  // The influence of the point p (in this object's frame) among the bones the mode
  // considers: the up to four nearest by blend-zone distance, a bone dropped beside a
  // nearer one that continues it through a simple joint, then every bone with less than
  // a fifth of the inverse-square weight left out. Count 0 when no bone takes part.
  void BindPoint(const CrVec3& p, CrMBoneInfluence* out, BindMode mode);
  // True when bone b adds nothing beside bone a: they meet at a joint of exactly two
  // lines (the joint's ramps blend them), or a third line joins a joint of a to a joint
  // of b. The parameters are not used.
  virtual bool BonePairRedundant(int32_t a, double ta, int32_t b, double tb);
  // Binds the driven vertices the mode selects: kAll every vertex not fixed;
  // kSelectedFree the selected vertices not fixed; kSelection and kSelectedClamped the
  // selected vertices, which become fixed (kSelection with Shift held binds as
  // kSelectedClamped). Nothing without bone records and rest positions. Each driven mesh
  // gets an edit step first.
  void RebindInfluences(BindMode mode);
  // Every child of the parent (bone objects aside) follows one bone whole: the bone
  // nearest the mean rest position of the child's driven vertices, weight 1.
  virtual void BindRigid();
  // Mode 2 binds red bones along their segment lengthened beyond the head.
  uint8_t GetRedBoneBinding() const { return redBoneBinding_; }
  void SetRedBoneBinding(uint8_t on) { redBoneBinding_ = on; }
  // Makes a binding for a skeleton without one: one record per bone line (matrices
  // identity, saved state filled), and per driven vertex a rest position in both lists
  // and an empty influence. Every joint becomes sharp. No memory: recorded, and the
  // binding left as it was.
  virtual void CreateBinding();
  // Whether taking a new rest sets the joint blend distances from the bones' lengths or
  // keeps them.
  enum class RestBlend : int32_t { kKeep = 0, kFromLength = 1 };
  // The configuration now becomes the rest: each record's rest head and tail := its
  // joints, pose and deform matrices identity, twist 0 (kFromLength: the joint blend
  // distance := 0.3 x the bone's length); every driven vertex's rest position := where
  // it is, carried into this object's frame.
  void TakeRestPose(RestBlend blend);

  // ---- skinning (CrMBoneObjBody.cpp) ----
  // The driven vertices' binding numbers: 1, 2, 3, ... in binding order, kept in each
  // vertex's planarU (bone objects aside).
  virtual void NumberBodyVertices();
  // A bound vertex's rest position, (0, 0, 0) for a vertex that is not bound (its binding
  // number, truncated, is not 1 .. the number of rest positions).
  virtual CrVec3 VertexBindVector(const CrMVertex* vertex) const;
  // Overwrites a bound vertex's rest position; nothing for one that is not bound.
  virtual void SetVertexBindVector(const CrMVertex* vertex, const CrVec3& p);
  // A bound vertex's influence; null for one that is not bound.
  virtual CrMBoneInfluence* VertexInfluence(const CrMVertex* vertex);
  // The point for parameter t on the bone as its joints stand now: straight between them,
  // but below start (above end) on the curve that rounds the corner into the neighbouring
  // bone, whose middle it reaches at t = 0 (t = 1). t is not held to 0..1.
  virtual CrVec3 PointOnPosedBone(const CrMBoneRecord& record, double t) const;
  // The weighted sum of each item's point on its posed bone (weights as they stand; red
  // bones' parameters remapped first). Returns the first item's parameter as used, or 0.5
  // (and the origin) for an influence with no items.
  virtual double DeformedPosition(const CrMBoneInfluence& influence, CrVec3* out) const;
  // point := D + s (point - D), D the deformed position; nothing with no items.
  virtual void BlendTowardDeformed(const CrMBoneInfluence& influence, double s, CrVec3* point) const;
  // The record of the last bone of the chain that goes on from this bone through its tail
  // joints; null when that line has no record.
  virtual CrMBoneRecord* ChainEndRecord(const CrMBoneRecord& record);

  // ---- body profiles (CrMBoneObjBodyProfile.cpp) ----
  // Fitting the body to the skeleton after the user reshaped it: every body vertex tells,
  // per bone of its influence, by what ratio it now stands farther from (or nearer to) its
  // skinned point on the skeleton than its rest position does; the ratios are kept as
  // samples along each bone per side and per profile kind, and then every body vertex
  // that no blue line meets is placed again from its rest position, scaled by the ratios
  // read back at its own place. The viewing direction decides the sides: across it the
  // body is scaled by the own side's ratio, along it by the mean of both sides.
  //
  // Vertex flag that keeps a body vertex out of the samples.
  static constexpr uint32_t kKeepOutOfProfiles = 0x8;
  // Which pass asks for a vertex's profile kind: collecting counts red, magenta and green
  // lines; placing also takes cyan with magenta and yellow with green.
  enum class ProfilePass : int32_t { kCollect = 0, kApply = 1 };
  // 1 when a red line meets the vertex, else 2 for magenta (or cyan when placing), else 3
  // for green (or yellow when placing), else 0.
  static int32_t ProfileKindOf(const CrMVertex* vertex, ProfilePass pass);
  // The direction from the view's look-at centre toward its eye, carried into this
  // object's frame (through the transforms of the object and all its parents), unit.
  CrVec3 ViewingDirection(CrQView* view);
  // The whole fit, when there are bone records: profiles made, the body numbered, the
  // samples collected, the body placed and the configuration taken as the rest; the
  // profiles are freed whatever happens; each bone keeps its joint blend distance. The
  // caller has begun this object's edit step; each driven mesh gets its own. A skeleton
  // not bound, or a binding that no longer covers the body's vertices (the body was
  // edited after binding), is declined with nothing changed. No memory: recorded, and
  // body vertices moved before it keep their backups.
  virtual void FitBodyProfiles(CrQView* view);
  // The samples of the body as it stands: every driven vertex that neither has flag
  // kKeepOutOfProfiles nor is a control vertex (a red, magenta or green line meets it
  // with a usable skeleton line round it, or a blue, cyan or yellow line meets it).
  // direction: the unit viewing direction in this object's frame. Nothing without a
  // binding.
  virtual void CollectProfileSamples(const CrVec3& direction);
  // Every driven vertex that no blue line meets goes to ProfiledPosition of its rest
  // position, backed up first, inside its mesh's edit step. Nothing without a binding.
  virtual void ApplyProfiles(const CrVec3& direction);
  // Where p lies against the bone as its joints stand, x the skinned point and n the
  // viewing direction: beyond a free head (t below 1e-8, one line at the head) side 1
  // with the cosine between n x bone and p's projection along n onto the head's plane
  // from the head; beyond a free tail likewise side 4; else side 2 or 3 by which side of
  // the plane of n and the bone p - x lies on, with t as the value.
  virtual void NearestBoneSegment(const CrMBoneRecord& record, double t, const CrVec3& p, const CrVec3& x,
                                  const CrVec3& n, int32_t* side, double* value) const;
  // One sample per item (only the first for kind 3) of the ratio 1 + |p - rest| /
  // (c |rest - D|), D the deformed position and c the cosine between rest - D and
  // p - rest; an item adds nothing when rest lies on D or the cosine is 0.
  virtual void SampleVertexProfile(const CrMBoneInfluence& influence, int32_t kind, const CrVec3& p, const CrVec3& rest,
                                   const CrVec3& n);
  // Inserts a sample in the record's list of kind and side. No memory: recorded.
  virtual void AddProfileSample(const CrMBoneRecord& record, int32_t kind, int32_t side, double t, double value);
  // The list's value at t: 1.0 for an empty list (outT 0.5); before the first (after the
  // last) sample that sample's value (and its t in outT), blended for sides 2 and 3,
  // when outT is not asked for, toward the neighbouring chain bone's last (first) sample
  // by the distances along both bones; between two samples linear, the mean of two at
  // one t.
  virtual double EvaluateProfile(const CrMBoneRecord& record, int32_t kind, int32_t side, double t, double* outT);
  // own: the side's value at t; placing: the mean of both sides (sides 2, 3) or of the
  // list's ends (sides 1, 4); 1.0 on a red bone, and blending to 1.0 at the tail toward a
  // red bone that follows at the tail.
  virtual void ProfileAt(const CrMBoneRecord& record, int32_t kind, int32_t side, double t, double* own,
                         double* placing);
  // The record of the other line at the head joint (atHead) or tail joint when exactly
  // two lines meet there; null otherwise, or when that line has no record.
  virtual CrMBoneRecord* ChainNeighbourRecord(const CrMBoneRecord& record, bool atHead);
  // point := sum over the items of weight (D + own q + placing a), D the deformed
  // position, a the part of point - D along n and q the rest; left alone with no items.
  virtual void ProfiledPosition(const CrMBoneInfluence& influence, int32_t kind, CrVec3* point, const CrVec3& n);
  // The profiles of every bone record, empty; false (recorded) when memory runs out.
  bool MakeProfileSets();
  void FreeProfileSets() { profiles_.Free(); }
  CrMBoneProfiles& Profiles() { return profiles_; }

  // ---- body editing (CrMBoneObjBodyEdit.cpp) ----
  // Tools that work on the body and skeleton by colour: selections by a line's colour
  // class or a face's colour code, the walks along control lines and bone chains, and
  // the rebinding of the body vertices an edit moved.
  //
  // Pushes v so that b + v keeps a clearance from the line through a along n: when v is
  // not tiny and b lies in front of a (the cosine between b - a and -n at least 0.2) and
  // b + v as well, v gains m (c - (b - a) . m), m = -unit(n), with c the clearance
  // sqrt(L^2 - h^2) (L = |b - a|, h = unit(v) . (b + v - a)), or 0.2 L once h is beyond
  // L sqrt(1 - 0.2^2).
  static void BendBackCorrection(const CrVec3& a, const CrVec3& n, const CrVec3& b, CrVec3* v);
  // Appends vertex and everything joined to it through cyan or yellow lines, depth first,
  // each once: a vertex whose id holds stamp is visited already, and each visited one is
  // given it. No memory: recorded, with the vertices met so far appended.
  void CollectControlVertices(int32_t stamp, CrMVertex* vertex, CrMPtrArray<CrMVertex>* out);
  // Each face of every driven mesh keeps its colour code (FaceColourCode) in its work
  // value, where FaceHasColourCode and SelectFacesWithCode read it.
  void StoreFaceColourCodes();
  static CrFaceColourCode FaceColourCode(const CrMFace* face) { return CrFaceColourCodeOf(face); }
  static bool FaceHasColourCode(const CrMFace* face, int32_t code);
  // Selects the three lines and three corners of every body face whose stored code is
  // code (bone objects aside).
  void SelectFacesWithCode(int32_t code);
  // Selects every bone line of colour class k and both its joints.
  void SelectLinesOfClass(int32_t k);
  // From both ends of line, along the chain through joints of exactly two lines: every
  // line met (line itself included) whose two ends each have fewer than three lines is
  // selected.
  void SelectChainThroughLine(CrMLine* line);
  // Every body vertex backed up in its mesh's open step is selected and its binding
  // freed (fixed flag cleared), with the lines and joints of its bones; then, per such
  // vertex, the lines of its first bone's class pair (magenta for a magenta first bone,
  // red and magenta for a red one), or with chain set the chain through its first bone
  // (SelectChainThroughLine). False, with nothing selected, without a binding or when the
  // binding no longer covers the body's vertices.
  bool SelectMovedBodyVertices(bool chain);
  // The moved body vertices bound again to the bones they select
  // (SelectMovedBodyVertices, then RebindInfluences in kSelectedFree), each driven mesh
  // inside its edit step; then RunBodyObjectsStep.
  void RebindMovedVertices(bool chain);
  // The preparation step every driven mesh runs after its binding changed. It is not
  // built: with a binding the declined notice is recorded and nothing changes.
  void RunBodyObjectsStep();
  // 0.0 for exactly two bones that share no joint; else 1 - the weight of the first item
  // whose bone is red, meets a red line at either joint, or has a sibling bone leaving the
  // same head (the line before it at its head); 1.0 when no item is such.
  double InfluenceStiffness(const CrMBoneInfluence& influence);
  // Where point lies over the triangle: -1 for a triangle without area (squared normal
  // below 1e-8) or a point whose triangle parameters (s, t and s + t) leave [-1e-8,
  // 1.00000001]; otherwise point is moved along the normal onto the triangle's plane,
  // height gets how far it stood above it (along the unit normal), and the answer is 1
  // for a point on the plane or on its front, -1 behind it.
  static int32_t PointInTriangle(const CrVec3 triangle[3], CrVec3* point, double* height);
  // Each vertex of the array becomes the member of its coincident ring that stands on
  // the surface (the first, from the vertex on, whose first line has a face), or stays
  // itself when no member does; the one kept is given stamp.
  void CanonicalRingVertices(int32_t stamp, CrMPtrArray<CrMVertex>* vertices);
  // The yellow lines of the driven meshes (bone objects aside): each end whose id is not
  // stamp is stamped and appended to vertices; first gets the first such line met, null
  // when there is none. No memory: recorded, with what was met so far appended.
  void CollectYellowLines(int32_t stamp, CrMPtrArray<CrMVertex>* vertices, CrMLine** first);
  // The corners of the driven meshes' faces of magenta colour code (bone objects aside):
  // each whose id is not stamp is stamped and appended. No memory: recorded, with what was
  // met so far appended.
  void CollectMagentaFaceVertices(int32_t stamp, CrMPtrArray<CrMVertex>* vertices);
  // The face-selection trace tool is not built: it records the declined notice and
  // changes nothing.
  void TraceEditFaces();

  // ---- trace tools (CrMBoneObjBodyTrace.cpp) ----
  // The user draws a stroke over a view, and the vertices of a control line (a line of
  // a driven mesh or of the skeleton) move onto it, each along a direction of its own;
  // the body round cyan and yellow control lines follows in rings.
  //
  // A point of the stroke, in the window coordinates of the view it was drawn in.
  struct TracePoint {
    double x, y;
  };
  // The stroke with the matrix that carried this object's points into that window.
  struct Trace {
    const TracePoint* points = nullptr;
    int32_t count = 0;
    CrMatrix toWindow;
  };
  // The direction a control vertex moves in: away from its skinned point; along the x
  // axis of its mesh; or away from its skinned point, but from the middle of its first
  // bone when it lies on the outer half (parameter above 0.5) of a bone that ends there.
  enum class TraceMode : int32_t { kFromSkinned = 0, kAlongX = 1, kFromBoneMiddle = 2 };
  // A vertex a trace moved: where it stood and stands, in its mesh's frame.
  struct TraceMove {
    CrMMeshObj* mesh;
    CrMVertex* vertex;
    CrVec3 from;
    CrVec3 to;
  };
  // How far p (this object's frame) goes along d to meet the stroke: s such that p + s d
  // shows in the window at the crossing of the stroke with the window line p moves on
  // that lies nearest p's own window point. False when p stands behind the eye, d has no
  // length or shows as a point, or the stroke does not cross.
  static bool TraceCrossing(const Trace& trace, const CrVec3& p, const CrVec3& d, double* s);
  // The vertex at line's end whose id is not stamp (end A first) goes onto the stroke in
  // the mode's direction; with recurse the walk goes on, depth first, through every cyan
  // or yellow line to a vertex not stamped yet. toBone carries mesh's points into this
  // object's frame. Every vertex met is stamped, with its coincident ring; each moved one
  // moves with its ring, backed up inside mesh's edit step, and is appended to moved.
  // The moves are all worked out before any is made: a vertex the mode needs a skinned
  // point of (kFromSkinned, kFromBoneMiddle) that has no bones declines the whole walk,
  // with nothing moved. No memory: recorded.
  void MoveAlongControlLine(CrMMeshObj* mesh, CrMLine* line, int32_t stamp, bool recurse, const CrMatrix& toBone,
                            const Trace& trace, TraceMode mode, CrMArray<TraceMove>* moved);
  // Stamps the end of line farther from the stroke in the window (end A on a tie), so the
  // nearer end moves, and walks on from it (MoveAlongControlLine with recurse) in the
  // mode of the line's colour: kAlongX for cyan, kFromBoneMiddle for yellow, else
  // kFromSkinned, which it returns.
  TraceMode MoveLineByTrace(CrMMeshObj* mesh, CrMLine* line, int32_t stamp, const CrMatrix& toBone, const Trace& trace,
                            CrMArray<TraceMove>* moved);
  // The rings a stroke of tracePoints points smooths: one per 200 points, 1 to 5.
  static int32_t TraceRingCount(int32_t tracePoints);
  // What ring k (1 ..) of rings moves of what ring k - 1 moved: (n - k) / (n - k + 1), 0
  // from ring n on; so the body's move falls off linearly, (n - k) / n of the control
  // vertices' at ring k, to nothing at ring n.
  static double TraceRingWeight(int32_t k, int32_t rings);
  // Spreads the moves of the control vertices over the body round them: ring 1 are the
  // vertices one line away, ring k those one line beyond ring k - 1, each vertex once;
  // a vertex takes the ring weight of the mean move of its neighbours in the ring before.
  // Other control vertices (a cyan or yellow line meets them) and the skeleton stay.
  // Each vertex moves with its coincident ring, backed up first inside its mesh's edit
  // step; one held on the mirror plane keeps x = 0. Vertex ids of the meshes are used as
  // marks. No memory: recorded, with what moved before keeping its backups.
  void SmoothControlRing(const CrMArray<TraceMove>& moved, int32_t tracePoints);
  // The trace tool: the first selected line of the driven meshes (the skeleton's among
  // them, at its place) goes onto the stroke by MoveLineByTrace, with the view's window
  // mapping at the time; after a cyan or yellow line, SmoothControlRing. Declined, with
  // nothing changed, when the body is not bound, the binding no longer covers the body,
  // or no line is selected.
  void TraceEditBody(CrQView* view, const TracePoint* points, int32_t count);
  // The binding selection made afresh ends in the body meshes' preparation step (and the
  // reset also runs the bone edit pass), which the modelling operations do not offer yet:
  // both record the declined notice and change nothing.
  void ResetBindingSelection();
  void PrepareBindingSelection(bool red, bool magenta);

  // ---- skin push-out (CrMBoneObjSkinPushOut.cpp) ----
  // Moves the magenta-marked skin out of the faces on red lines that its main bone also
  // moves: three passes (red skin, then magenta skin, against no faces; then magenta skin
  // against the red faces), each with a margin of 0.6, stopping at the first that leaves
  // the error state set. Moves go through the driven meshes' edit steps.
  void PushOutMarkedSkin();
  // One pass; nothing without a binding. The driven vertices are numbered, every driven
  // mesh's edit step begins, and per bone b: the vertices with a line of class vertexClass
  // and none of faceClass whose influence's first bone is b, and the faces with a side of
  // faceClass that b moves (some corner has an item of b; a face without area never
  // counts); then each such vertex is pushed through the first of its bone's faces that
  // PushThroughFace accepts. No memory is recorded and ends the pass; vertices moved
  // before a failure stay moved, in their meshes' open steps.
  void PushOutPass(int32_t vertexClass, int32_t faceClass, double margin);
  // Each vertex in turn, from its skinned position toward its bind position, against the
  // records in order; the first that accepts moves its coincident ring (backed up first)
  // to the point beyond the face, carried into the mesh by the vertex's frame.
  void PushOutBoneVertices(const CrMPtrArray<CrMVertex>& vertices, const CrMPtrArray<const CrMBoneMeshFrame>& frames,
                           const CrMPtrArray<CrMFace>& faces, const CrMArray<CrMBoneFaceRecord>& records,
                           double margin);
  // The path P + t (L - P), P the skinned and L the bind position, meets the face's plane
  // at t in 0.5 .. 1.6 with at most margin of the path left beyond it, at face parameters
  // s and u (from corner 0 along its two sides) each in 0 .. 1: out := that point moved
  // margin further along the path, and true. False (out untouched) otherwise, and for a
  // path parallel to the plane.
  static bool PushThroughFace(const CrMBoneFaceRecord& record, const CrVec3& bind, const CrVec3& skinned, double margin,
                              CrVec3* out);

  // ---- landmark feature sets (CrMBoneObjFeatureSets.cpp) ----
  // Landmarks of the body, each named by a feature id 0 .. 109, in two sets of which only
  // set 0 is ever in use. A feature list (text, three lines a feature: the id, then two
  // 16-bit values) names the entries; their points, in this object's frame, are then placed
  // one by one. The sets are not stored with the document.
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
  // The active set stays 0 whatever the index.
  void SetActiveFeatureSet(int32_t index);
  int32_t GetActiveFeatureSet() const { return activeFeatureSet_; }
  const FeatureSet& ActiveFeatureSet() const { return featureSets_[activeFeatureSet_]; }
  // Both sets emptied, their stepping flags set and their current positions 0.
  void ResetFeatureSets();
  // Appends the file's feature list to the active set, up to the first empty id line. An id
  // outside 0 .. 109, or more entries than ids, records a damaged file and ends the list
  // there (the entries before it stay).
  void LoadFeatureSet(CrQFile* file);
  // Each item of the active set that is asked for (a null pointer asks for nothing): its
  // count, current position and stepping flag, and its ids, value pairs and points, each
  // array in list order.
  void GetFeatureSet(int32_t* count, int32_t* current, uint8_t* stepping, const int32_t** ids, const uint32_t** values,
                     const CrVec3** points) const;
  bool IsFeatureStepping() const { return ActiveFeatureSet().stepping; }
  // The point of the entry at the current position; nothing when no entry stands there.
  void SetCurrentFeaturePoint(const CrVec3& p);
  void SetCurrentFeaturePosition(int32_t position);
  int32_t GetCurrentFeaturePosition() const { return ActiveFeatureSet().current; }
  // The id of the entry at position; -1 when there is none.
  int32_t GetFeatureId(int32_t position) const;
  // On to the next entry; past the last the stepping flag clears and the position stays on
  // the last entry (-1 for an empty set).
  void StepFeaturePoint();
  // The entry whose point lies nearest p becomes the current position, so that the next
  // SetCurrentFeaturePoint places it again; the earlier entry on a tie, position 0 for an
  // empty set.
  void PickFeaturePoint(const CrVec3& p);
  // The point of feature id in the active set; false (out untouched) when it has no entry,
  // or has one whose point is not placed yet while the points are being placed.
  bool FeaturePoint(int32_t id, CrVec3* out) const;

  // ---- fitting body sections to the landmarks (CrMBoneObjSectionFit.cpp) ----
  // A section is the element group of a driven mesh that stands for one landmark: the
  // ring of an arm or a leg (features 50, 52, 70, 72 and 60, 62, by the bones its lines'
  // vertices follow), the chest and the waist (74 and 90, the two largest groups), the
  // band of red faces (100) and the four end sections of magenta faces at the hands and
  // feet (4 to 7). Fitting scales a section so that its radius is half the distance of two
  // landmarks and moves its centre onto them; the vertices round it follow over rings of
  // neighbours with falling weights. Everything is compared in this object's frame, where
  // the landmarks lie; toBone carries a section mesh's points there. Every moved vertex is
  // backed up in its mesh's edit step.
  //
  // The section of feature id: group, mesh and toBone. group is set to null first; mesh
  // and toBone are written only when a section is found. The two excluded groups are
  // passed over. Nothing is found without a binding. The limb sections need the named
  // joints (FindNamedJoints); without them, like an id that names no section, and like a
  // figure with fewer than two groups for 74 and 90, it declines.
  //   4 to 7: the groups whose own lines with faces all have a magenta face (code 23) on
  //   their first side (else their second), each at the centre of its lines' box: 4 is the
  //   one farthest along +x, 5 along -x, 7 the lowest, 6 the first other (the third when
  //   none is). No choice stands (null group) with fewer than three distinct candidates
  //   or more than four.
  //   50 / 52 (70 / 72 alike), 60 / 62: the first group with a line, not blue, whose first
  //   end is bound with its first item on one of the limb's three bones: hand tip to
  //   shoulder on the +x / -x arm, foot tip to hip on the +x / -x leg.
  //   74, 90: of the two groups whose boxes (the ends of their lines that are not blue)
  //   have the largest sums of extents, 90 takes the lower and 74 the higher when both
  //   landmarks are placed (90 the second and 74 the first at equal heights), else both
  //   the larger.
  //   100: the first group with a line whose face has the red code (21).
  // No memory: recorded.
  void FindFeatureSectionExcluding(int32_t id, CrMGroup** group, CrMMeshObj** mesh, CrMatrix* toBone,
                                   const CrMGroup* excluded1, const CrMGroup* excluded2);
  // As above; the arm and leg sections 50, 52, 60 and 62 pass over the sections of the
  // chest and the waist (74 and 90, each when its landmark is placed).
  void FindFeatureSection(int32_t id, CrMGroup** group, CrMMeshObj** mesh, CrMatrix* toBone);
  // The section's fit moves it flat (shape kind kCrSectionFlat, across the height axis z
  // untouched) or gives an end section (kinds 4 to 7, the end feature's id) back the shape
  // StoreEndSectionShapes kept for it.
  static constexpr int32_t kSectionFlat = -1;
  // About what a section is scaled: the mean of its vertices, or each vertex's own point on
  // the bones it follows.
  enum class SectionScaling : int32_t { kAboutMean = 0, kAboutBones = 1 };
  // What the fit does after moving the section: nothing, or rebinding the moved vertices
  // (RebindMovedVertices, with the chain through their bones or without).
  enum class SectionFinish : int32_t { kNone = 0, kRebind = 1, kRebindChain = 2 };
  // Fits the section (nothing for a null group): with b, scaled about what scaling names
  // so that its largest distance from its box centre across z becomes |a - b| / 2 (left
  // unscaled when every vertex stands on the centre); then, flat, its box centre moved
  // across z onto a, or onto the middle of a and b; an end section (kind 4 to 7) instead
  // takes its kept shape again about its box centre. Another kind declines.
  void FitSectionToFeatures(const CrVec3& a, const CrVec3* b, CrMGroup* group, CrMMeshObj* mesh, const CrMatrix& toBone,
                            SectionFinish finish, SectionScaling scaling, int32_t kind);
  // Moves the section's vertices (ring 0) and the rings of neighbours round it: ring k of L
  // with weight (L - k + 1) / (L + 1), L the crease level byte of the first section vertex
  // without flag 0x10 (1 when all have it); rings do not cross quad diagonals. Each
  // vertex's displacement: offset (this object's frame) when given; with shape, ring 0
  // vertex i onto centre + shape[i] (the whole call left alone when the counts differ) and
  // every outer vertex the mean of its neighbours' in the ring before; otherwise scaled
  // by s about centre, or without one about the vertex's own point on its bones (an
  // unbound vertex stays). centre is in this object's frame.
  void DeformSection(const CrVec3* offset, double s, CrMGroup* group, CrMMeshObj* mesh, const CrMatrix& toBone,
                     const CrVec3* centre, const CrMVec3Array* shape);
  // The limb, chest, waist and band sections fitted to their landmark pairs (50 and 51 for
  // the +x arm, 52 / 53, 70 / 71, 72 / 73, 60 / 61, 62 / 63, 74 / 75, 90 / 91, 100 / 101);
  // a pair is skipped when either landmark is not placed or it has no section. A section
  // that cannot be told (a limb without the named joints, the torso of fewer than two
  // groups) is skipped too, and said by the declined notice at the end, as is the
  // rebinding's last step when it declines. Declines without a binding.
  void FitLimbSections();
  // The four end sections moved onto landmarks 4, 5, 6 and the middle of 7 and 8 (the last
  // scaled to them first; without landmark 8 it stays) in four passes, so that their
  // falloffs settle, and then given back their kept shapes. Declines, nothing moved,
  // without a binding, when one of landmarks 4 to 7 is not placed, or when the four
  // sections are not all found.
  void FitEndSections();
  // Keeps each end section's shape: the offsets of its vertices from its box centre, in
  // the order its group's vertices are collected. A section not found keeps an empty
  // shape. No memory: recorded.
  void StoreEndSectionShapes();
  // The shape kept for end feature id (4 to 7); null before StoreEndSectionShapes.
  const CrMVec3Array* EndSectionShape(int32_t id) const;
  // The band section (feature 100) backed up where it stands, with its falloff rings, and
  // its vertices rebound. Declines without a binding, without landmark 100 or without a
  // section.
  void FitSection100();

  // ---- the skeleton by roles (CrMBoneObjSkeletonFit.cpp) ----
  // A standing skeleton of two arms and two legs seen from the front (y up, x across the
  // body) has 21 joints that the landmark fitting addresses by role, in this order.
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
  // Recognises the roles by the skeleton's shape: the head top is the end joint (one line)
  // standing highest, the first in the vertex list on a tie; the neck (2 lines) and chest
  // (4 lines) follow down its chain; the spine (2 lines) is the chest's lowest neighbour
  // and the pelvis (3 lines) the spine's other end; the hand tips are the end joints
  // farthest along +x and -x, with wrist, elbow and shoulder (2 lines each) inward from
  // them; the two remaining end joints are the foot tips (+x the one with the larger x,
  // the later in the list on a tie), with ankle, knee and hip (2 lines each) inward. A
  // skeleton of another shape is declined and the table stays as it was.
  void FindNamedJoints();
  // The joint of a role; null until FindNamedJoints has found it, for a role outside the
  // table, and once that joint has left the skeleton.
  CrMVertex* GetNamedJoint(int32_t role) const;
  // Scales the model so that the skeleton stands as high as the landmarks say: r = the
  // height from feature 1 to the midpoint of features 35 and 36 over the height from the
  // head top to the midpoint of the foot tips. The parent object's transform takes a
  // scale by r before it, so the parent and everything under it grow about the parent's
  // origin, while every point of both feature sets keeps its place in document (the
  // object whose frame the landmarks are measured in; a forebear of the parent). Declined,
  // changing nothing, without the head top and foot tips, features 1, 35 and 36, a parent
  // below document, or a height of either kind that gives no usable factor.
  void FitModelToFeatures(CrMObject* document);
  // The joint's x and y become xy's, its z stays; a joint on the mirror plane keeps x = 0.
  // Nothing is backed up.
  void SetJointXY(CrMVertex* joint, double x, double y);
  // Moves every named joint in x and y onto its blend of landmarks (see the file). Every
  // landmark a joint needs and every named joint are checked first: when one is missing
  // the placement is declined and no joint moves. Nothing is backed up, and the body
  // follows only when the caller runs the update passes.
  void PlaceJointsOnFeatures();

  // ---- fitting a marked part to the body (CrMBoneObjMarkedPartFit.cpp) ----
  // A separate part (the vertices of magenta faces whose influence's first bone is red) is
  // stretched across and then along its red bone so that it fits the body region marked
  // with red lines: two piecewise-linear maps whose knots pair the body region's extents
  // and the centres of the four end sections (features 4 to 7) with landmarks of the
  // active feature set. Moves go through the part meshes' edit steps, each vertex backed
  // up first.
  //
  // The body region's extents about a bone: s along it, u across it.
  struct BodyExtents {
    double lo, hi;       // the smallest and largest s
    double left, right;  // u of the point on each side nearest 0.4 of the bone's length
    bool hasLeft, hasRight;
  };
  // The whole fit. It declines, changing nothing, without a binding, when a landmark it
  // needs (1, 4 to 9) or an end section is missing, when no part or no body region is
  // marked, when the part's bone has no direction across it, or when the knots of either
  // map do not rise.
  void FitMarkedPartToBody();
  // The vertices with a red line, no group and vertex flag 8 clear whose influence's first
  // bone is red, with their positions in this object's frame. No memory: recorded.
  void CollectRedBodySample(CrMPtrArray<CrMVertex>* vertices, CrMVec3Array* positions);
  // The part: every bound vertex of a magenta face's coincident rings whose first bone is
  // red, each once, with the frame of its mesh (frames holds one per driven mesh and must
  // stay in place while part frames point into it). record is the first bone of the last
  // part vertex; mesh the mesh holding the most part vertices (the first on a tie) and
  // meshVertices its part vertices. Any output but the first two may be null.
  void CollectMagentaPart(CrMPtrArray<CrMVertex>* part, CrMPtrArray<const CrMBoneMeshFrame>* partFrames,
                          CrMArray<CrMBoneMeshFrame>* frames, CrMBoneRecord** record,
                          CrMPtrArray<CrMVertex>* meshVertices, CrMMeshObj** mesh);
  // Fits the part along record's bone; the caller has begun the part meshes' edit steps.
  // Declines (nothing moved) as FitMarkedPartToBody says.
  void FitPartAlongBone(const CrMBoneRecord& record, const CrMPtrArray<CrMVertex>& part,
                        const CrMPtrArray<const CrMBoneMeshFrame>& partFrames, const CrMVec3Array& body);
  // The body positions' extents about record's bone frame.
  static void BodyExtentsAlongBone(const CrMBoneRecord& record, const CrMVec3Array& body, BodyExtents* out);
  // The frame of a bone: origin at its start (the tail joint when the head has more than
  // one line), axis toward its other end, side = unit(z x axis) (z for a bone along z, as
  // the normalising gives it); answers its length.
  static double BoneFrame(const CrMBoneRecord& record, CrVec3* origin, CrVec3* axis, CrVec3* side);
  // alongB := (p - origin) . b, alongA := (p - origin) . a.
  static void ProjectOnAxes(const CrVec3& origin, const CrVec3& a, const CrVec3& b, const CrVec3& p, double* alongB,
                            double* alongA);
  // The middle of the box of the vertices carried by matrix; z 0 unless withZ.
  static void CentreOfVertices(const CrMPtrArray<CrMVertex>& vertices, const CrMatrix& matrix, bool withZ,
                               CrVec3* centre);
  // Moves each vertex along the unit axis by the piecewise-linear map through the knots
  // (source[i] onto target[i], a shift beyond the first and the last, a shift between two
  // equal sources). Each vertex is backed up first; mirror-plane vertices keep x = 0.
  void RemapAlongAxis(const CrVec3& origin, const CrVec3& axis, const CrMDoubleArray& source,
                      const CrMDoubleArray& target, const CrMPtrArray<CrMVertex>& vertices,
                      const CrMPtrArray<const CrMBoneMeshFrame>& frames);

  // ---- skeleton segments (engine/draw/SkeletonDrawing.cpp) ----
  // The placed points of the active set as markers in the settings' line-style colour B:
  // while the points are being placed those before the current position, afterwards every
  // entry. Stops at the first failure the view records. Needs a current GL context.
  void DrawFeaturePoints(CrQView* view);
  // Without a view only the origin mark, as every object gives.
  void AppendMarkSegments(CrMSegmentArray* segments, const CrMatrix* matrix, int32_t arg) override;
  // The skeleton's segments for the view's feedback drawing: the origin mark, then (not
  // bound) each bone's blend-zone outline, each bone's segments, and a mark per joint.
  // matrix carries the parent's frame into the view's model space. Nothing in pass kinds
  // 1 to 3, nor when the view's second view flag is clear.
  virtual void AppendMarkSegments(CrMSegmentArray* segments, const CrMatrix* matrix, CrQView* view);
  // The bone, its middle mark and (bound) its twist marker.
  virtual void AddBoneSegments(CrMSegmentArray* segments, const CrMatrix* t, const CrMBoneRecord& record,
                               CrQView* view);
  // The six-sided prism of the blend distance round the bone.
  virtual void AddBlendZoneOutline(CrMSegmentArray* segments, const CrMatrix* t, const CrMBoneRecord& record);

  // ---- poses (CrMBoneObjPose.cpp) ----
  // Posing: the skeleton back to rest, every bone turned onto the record's direction and
  // turn outward from the root joints one generation per pass, then the anchor and the
  // pins met by translating the skeleton and dragging single bones (CrMBoneDrag),
  // then the update passes twice. The pin list in force during the application is the
  // record's; afterwards the object keeps the record's anchor and pins with its own
  // length factors again (and bit 0 of the state word clear).
  //
  // Signature words: bone count; ten counts of vertices by their number of lines (1 .. 9,
  // 10 or more; a vertex without lines counts in none); indices of the first five bones
  // whose head is a root joint.
  static constexpr int32_t kPoseSignatureWords = CrMPose::kSignatureWords;

  // True when all 16 words equal this skeleton's signature.
  virtual bool PoseFits(const int32_t* signature);
  // PoseFits, and everything the record names exists here: one entry per bone, the anchor
  // joint and every pin's joints and bones. A record that fails is never applied.
  virtual bool PoseRecordFits(const CrMPose& record);
  // Turns the bones onto the record's directions and angles (the record's entry count
  // must equal the bone count: an internal error otherwise).
  virtual void SetPoseFromRecord(const CrMPose& record);
  // The whole application; answers 0, or the failed error state word (2).
  virtual int32_t ApplyPose(CrMBoneDragHost* document, const CrMPose& record);
  // One bone drag: line's head joint moved by direction (document space).
  virtual void DragBoneStep(CrMBoneDragHost* document, CrMLine* line, const CrVec3& direction);
  // The first line round joint that ends there, else the last line looked at; null when
  // none (or no memory, recorded).
  virtual CrMLine* BoneEndingAt(CrMVertex* joint);
  virtual void ApplyPins(CrMBoneDragHost* document, const CrMPose& record);
  virtual void TakeRecordPins(const CrMPose& record);
  // The length factors back from the application's copy, bit 0 of the state word clear;
  // answers 0, or 2 when the copy failed (recorded).
  virtual int32_t RestoreApplyLengthFactors();
  // The index-th vertex (0-based); null when there are fewer.
  virtual CrMVertex* JointAt(int32_t index);
  virtual int32_t JointIndex(const CrMVertex* joint);
  // The first bone whose head is a root gives its rest head and head position, else the
  // first whose tail is a root its rest tail and tail position, else (0, 0, 0) for both.
  virtual void RootReference(CrVec3* rest, CrVec3* current);
  // Every vertex moved by delta (vertices on the mirror plane keep x = 0); no backup.
  virtual void TranslateJoints(const CrVec3& delta);
  // Selects line, its ends and, recursively, every line round its tail not yet carrying
  // the pass mark in its id (which it then carries): the chain beyond the bone.
  virtual void SelectChainStep(int32_t pass, CrMLine* line);
  // The binding's rest positions taken again from the driven meshes as they stand (at
  // rest, after their shape changed there); nothing when not bound.
  virtual void RestPositionsFromBody();
  // A value taken from the change counter; with clearIds every vertex and line id is set
  // below it, so that no element holds it or any later stamp.
  int32_t NewPoseStamp(bool clearIds = true);

  // Export and pins.
  // Writes the current pose as a record measured first. A failure (no memory) is left
  // recorded and nothing is written.
  virtual void WritePose(CrQFile* file);
  virtual void SkeletonSignature(int32_t out[kPoseSignatureWords]);
  // Appends one entry per bone: rest head, rest tail, the pose matrix's three angles.
  virtual void ExportPoseEntries(CrMArray<CrMPoseBone>* entries);
  // Anchor and pin offsets from the current joints, so that applying the record made
  // from them puts the joints back where they are.
  virtual void PrepareFillPose();
  virtual void FillPoseRecord(CrMPose* record);
  virtual void SelectPinnedJoints(bool all);
  virtual int32_t RemoveSelectedPins();
  virtual int32_t SetAnchorFromSelection();
  virtual int32_t AddPinFromSelection();
  virtual void MeasureLengthFactors();
  virtual void ClearLengthFactors();
  virtual bool HasLengthFactors();
  virtual void SaveAndMeasureLengthFactors();
  virtual void RestoreSavedLengthFactors();

  // ---- texture extension above a marked band (CrMBoneObjTextureExtension.cpp) ----
  // The user paints green lines (colour number above 1, flag 0x10 clear) round a body
  // mesh; the ring of vertices just above them already carries texture coordinates, and
  // every vertex higher up gets coordinates blended from its two nearest ring vertices.
  // Heights are z in this object's frame; distances are taken in the plane of the first
  // red bone's axis and the level direction across it. "document" is the root whose meshes
  // (bone objects included, depth-first) are searched.
  //
  // The ring's extents in that plane: s along the bone, t across it.
  struct BandExtents {
    double sMax, tMin, tMax, sMin;
  };
  // The whole pipeline. It declines (and changes nothing) when no vertex is marked, when
  // no vertex stands above the ring, when markers lie on two meshes, or when this object
  // has no red bone; otherwise the marked mesh's edit step is begun and every face it
  // writes is backed up first.
  void ExtendTextureAboveMark(CrMObject* document);
  // The ring: the vertices next to the marker lines standing higher than their marked
  // neighbour (the second such ring on meshes of 380 faces or more). A marked vertex in
  // an element group or with vertex flag 8 starts no ring. mesh (null when nothing is
  // marked) and toBone, which carries its points into this object's frame, come with it.
  // Markers on two meshes decline. No memory: recorded.
  void FindMarkedBand(CrMObject* document, CrMPtrArray<CrMVertex>* band, CrMMeshObj** mesh, CrMatrix* toBone);
  // Every vertex of mesh standing strictly higher than the highest ring vertex.
  void CollectVerticesAbove(const CrMPtrArray<CrMVertex>& band, CrMMeshObj* mesh, const CrMatrix& toBone,
                            CrMPtrArray<CrMVertex>* out);
  // Where (t, s) lies against the triangle with apex (0, sMax) and base (tMin, sMin) to
  // (tMax, sMin): 1 and 2 inside (left and right of the axis), 0 and 3 beyond the left
  // and right edges.
  static int32_t TextureRegionOf(double t, double s, const BandExtents& extents);
  // The ring's extents about origin along the unit axis.
  void ComputeBandExtents(const CrMPtrArray<CrMVertex>& band, const CrMatrix& toBone, const CrVec3& origin,
                          const CrVec3& axis, BandExtents* out);
  // Gives each upper vertex the coordinates of its two nearest ring vertices blended by
  // distance (the nearer weighs more), in every textured face round it; a ring vertex
  // lower than the upper vertex counts as farther by the ring's height. With only one
  // ring vertex on its side of the axis the vertex takes that one's coordinates, with
  // none it is left alone. The caller has begun the edit step; each face is backed up.
  void PropagateBandTexCoords(const CrMPtrArray<CrMVertex>& band, const CrMPtrArray<CrMVertex>& upper,
                              const CrMatrix& toBone, const CrVec3& origin, const CrVec3& axis,
                              const BandExtents& extents);
  // The faces of red material (face colour code 21) of the first mesh that has any turned
  // toward the document's -z (the viewer's side), or toward +z when back is set. Then
  // toDocument is that mesh's transform into the document and mesh the mesh; with none,
  // faces is empty and the two are not written. No memory: recorded.
  void FindRedFacesFacingView(bool back, CrMObject* document, CrMPtrArray<CrMFace>* faces, CrMatrix* toDocument,
                              CrMMeshObj** mesh);
  // The face whose centroid (corners carried by matrix) lies nearest the middle of the
  // +x side of the faces' box; the earliest on a tie. Nothing written for no faces.
  static void FaceNearestBoxSide(const CrMPtrArray<CrMFace>& faces, const CrMatrix& matrix, CrMFace** out);
  // The range of the face's texture coordinates; a range without width becomes 0.01 wide.
  static void FaceTexCoordBounds(const CrMFace* face, double* uMin, double* uMax, double* vMin, double* vMax);
  // The box of the faces' corners carried by matrix; empty for no faces.
  static void FacesBoundingBox(const CrMPtrArray<CrMFace>& faces, const CrMatrix& matrix, CrBox* out);

  // ---- bone weight display (CrMBoneObjWeightDisplay.cpp) ----
  // In the settings' display style 2 the skeleton shows how strongly the selected bones
  // (those whose skeleton line is selected) pull on the body: every drawn line of the
  // driven meshes goes from black to green by the weight at each end. The weight is kept
  // in each driven vertex's planarV, which the display overwrites on every draw. Nothing
  // happens without bone records or influences.
  //
  // Unless the view shows faces alone (display modes 3 and 5): the weights, then, without
  // an error, the lines. reference is the point the lines would be pulled toward to stand
  // clear of the faces; nothing pulls them here, so it does not move them.
  void RunBodyPasses(CrQView* view, const CrVec3& reference);
  // Every driven vertex's weight: the sum of its influence's weights whose bone line is
  // selected, 0 when none is. Vertices past the last influence keep theirs.
  void ComputeSelectedBoneWeights();
  // Each line of the driven meshes that is drawn (width byte above 0, neither flag 0x10
  // nor 0x20) as one segment from (0, w0, 0) to (0, w1, 0), in the hidden-line wire draw
  // mode at its width times the pixel scale; the width goes back to 1 afterwards. Needs a
  // current GL context.
  void DrawBoneWeightLines(CrQView* view, const CrVec3& reference);
  // While the weight display is on and the skeleton is not bound, editing it refreshes the
  // binding the display shows: every bone record takes its line again with its rest ends
  // where the joints stand, then the bone update pair runs. Nothing when the records are
  // not one per line or there is no binding to refresh.
  void RefreshBonesForDisplay();

  // ---- editing the skeleton and its binding (CrMBoneObjEdit.cpp) ----
  // The binding is as the passes need it: one record per line (or none) and, when bound,
  // one rest position and influence per driven vertex. A skeleton or body edited since
  // the binding was made may break it; the operations below that run the passes decline
  // then, and change nothing, until RenumberBinding carries the binding over.
  bool BindingFitsBody();
  // Gathers the driven meshes into driven and tells whether the binding follows them
  // vertex by vertex (one rest position and one influence each) with its bone lines
  // relinked: what the body passes that read vertices by their place need. False without
  // a binding, and when gathering failed (the error state set).
  bool GatherBoundBody(CrMDrivenMeshes* driven);
  // The number of bones (lines) and of vertices of the meshes below the parent (bone
  // objects aside); 0 driven vertices without a parent.
  void CountBoundVertices(int32_t* bones, int32_t* driven);
  // Adds the vertices of every mesh below group (group itself when it is a mesh), bone
  // objects and line objects counting none.
  static void CountGroupVertices(CrMObject* group, int32_t* count);
  // The bone back to its rest direction: its pose matrix saved and made identity, its
  // tail joint (backed up) to head + (rest tail - rest head), and so on for every bone
  // that starts at that tail joint, so that the whole chain beyond it returns to its rest
  // directions; the head joint stays. The caller has begun the edit step.
  virtual void ResetBoneToRest(CrMLine* line);
  // After the skeleton's mesh was edited: back to rest, the matrices pass, the pins put
  // on again and the body pass, each while no error is recorded. A binding that no longer
  // covers the driven vertices is declined and nothing changes.
  virtual void RebuildAfterMeshEdit();
  // Only with bones on and a binding that fits (else declined). kSelectedClamped: the first selected line becomes the
  // red bone (backed up) and every other red line at its two joints black. Selected joints without a selected line are
  // deselected, the influences rebound (RebindInfluences (mode)), every bone whose line is selected locked, and the
  // body re-placed.
  virtual void SetRedBone(BindMode mode);
  // Declined when the binding does not fit. Unlocks every bone whose line is selected; a
  // fixed influence none of whose bones is
  // still locked becomes free; then the body is re-placed.
  virtual void UnlockSelectedBones();
  // Selects the chain beyond line (SelectChainStep) with a fresh pass mark; head := the
  // head joint's position.
  virtual void SelectChainFromBone(CrMLine* line, CrVec3* head);
  // Appends line and, recursively, every line round its tail joint not yet carrying the
  // pass mark, depth-first in ring order, each marked as it is appended. No memory:
  // recorded.
  virtual void CollectChainFromBone(CrMLine* line, CrMPtrArray<CrMLine>* out);
  virtual void CollectChainStep(int32_t pass, CrMLine* line, CrMPtrArray<CrMLine>* out);
  // Older documents kept each bone's length, truncated, in its line's side code; the
  // joint blend distance came from it. Store writes it; Scan takes the blend distances
  // from it (v x length / 3000, v outside 300 .. 30000 read as 1000) unless at least
  // half of the bones hold no such value.
  virtual void StoreBoneLengths();
  virtual void ScanBoneRecords();
  // Each bone's head and tail joints take the places of the other's bone of the same
  // index (joints on the mirror plane keep x = 0), backed up. Declined (nothing moved)
  // when the two have not the same number of bones.
  virtual void CopyJointsFrom(CrMBoneObj* other);
  // Joins other, a bone object of the same skeleton, into this one: with both bound, the
  // two are rebuilt, other takes this object's joints and its binding's rest there; then
  // the meshes other drives move under this object's parent (keeping where they stand)
  // and its influences and rest positions are appended to this object's. A skeleton that
  // does not fit records kCrErrSkeletonMismatch; one bound and the other not, or a
  // binding that does not cover its driven vertices, is declined; nothing changes then.
  // No memory is recorded; it leaves the bodies where they were, but a failure inside the
  // rebuild of two bound skeletons leaves what that rebuild did in the open edit steps.
  virtual void MergeBoneObject(CrMBoneObj* other);
  // The influence of a driven vertex that has none (made after the binding): the
  // vertex has exactly two lines, the influences of their far ends are averaged bone by
  // bone (a bone one side lacks counting as weight 0 there, its parameter that of the
  // side that has it, else the mean), sorted by weight, the heaviest four kept and their
  // weights scaled back to a sum of 1. False (out blank) for another topology or when
  // neither neighbour is bound.
  virtual bool InfluenceFromNeighbours(const CrMVertex* vertex, CrMBoneInfluence* out);
  // With bone records and rest positions: the driven vertices numbered afresh.
  virtual void RunBodyHook();
  // After the driven meshes' vertices changed: every driven vertex in the new order keeps
  // its influence through its binding number, or takes one from its neighbours, or else
  // is bound where it stands; its rest position is where it is, in this object's frame;
  // the vertices are numbered again. No memory: recorded, the binding as it was.
  virtual void RenumberBinding();
  // The bone's pose matrix is the identity and its current tail - head equals its rest
  // tail - rest head within 1e-8 per coordinate. A line without a bone record is at rest.
  virtual bool IsBoneAtRest(const CrMLine* line);
  virtual bool AllBonesAtRest();
  // With pins: the current pose filled into a record and set again, then the matrices
  // pass with every bone changed.
  virtual void ReapplyPins();

  // ---- checks ----
  // After the whole tree is read: a binding must cover exactly the vertices of the driven
  // meshes; otherwise a damaged file is recorded.
  void CheckDrivenCounts();

 private:
  // The driven meshes of this bone object: below its parent, or itself alone.
  void GatherDriven(CrMDrivenMeshes* out);
  // The same into the object's own list for the update passes, which a pose put on every
  // frame runs: emptied and filled again in its kept blocks.
  CrMDrivenMeshes& GatherDrivenForPass();
  // The number of driven vertices (bone objects left out).
  int64_t CountDrivenVertices(const CrMDrivenMeshes& driven) const;
  // Drops every named joint that is no longer in the vertex list.
  void DropDepartedNamedJoints();
  // Reads the bone sections behind the mesh record.
  void ReadBoneSections(CrQFile* file);
  // The line meeting record's line at its head (atHead) or tail; itself is an internal
  // error.
  CrMLine* NeighbourAt(const CrMBoneRecord& record, bool atHead) const;
  // One ramp of the matrices pass.
  void ComputeRamp(CrMBoneRecord* record, BoneScaling scaling, bool atHead);
  // The three bone lines of the +x / -x arm (id 50 / 52) or leg (60 / 62), from the tip
  // inward, by the named joints; false when they are not all there.
  bool LimbBoneLines(int32_t id, const CrMLine* out[3]);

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
  int32_t activeFeatureSet_ = 0;
  FeatureSet featureSets_[2] = {};
  // The joints by role (FindNamedJoints). Entries are dropped when their joint leaves the
  // vertex list, checked whenever an edit step closes or is swapped, so that none outlives
  // its joint; a copy or a read object starts without them.
  CrMVertex* namedJoints_[kNamedJoints] = {};
  CrMDoubleArray applyFactorsSave_;  // the own length factors while a pose is applied
  CrMDoubleArray editFactorsSave_;   // kept for the document's length-factor commands
  // Scratch of the update passes, kept so that posing every frame allocates nothing.
  CrMDrivenMeshes passDriven_;
  CrMPtrArray<CrMLine> changedLines_;
  CrMDoubleArray poseFactors_;
  CrMVec3Array poseVectors_;
  CrMBoneProfiles profiles_;  // only while FitBodyProfiles runs
  // The end sections' kept shapes (features 4 to 7); never shared with a copy.
  CrMVec3Array endSectionShapes_[4];
  bool hasEndSectionShape_[4] = {};

 protected:
  CrMMeshObj* NewOfSameClass() const override { return new CrMBoneObj; }
};

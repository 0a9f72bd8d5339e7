#pragma once
// Folder engine/model: model objects (this base class, the factory, groups, the guide
// line object, meshes), mesh elements (vertices, winged-edge lines, faces, materials,
// element groups, morph targets) with their pools, records and undo steps, and every
// topic file of the mesh class, its editing included. It uses engine/surface,
// engine/image, engine/base and platform/, never GL or the view: objects are drawn by
// engine/draw. Kinds defined above it (the bone object) register their makers with the
// factory.
//
// The base class of every model object of a document: plain objects, groups, the guide
// line object, meshes, bone objects and the document itself. It holds what every object
// has: an id, an object kind, a placement transform with its cached inverse, an edit
// state for undo with a saved transform and part index, a part index, a mark flag with its
// time stamp, and cached bounding boxes. Derived classes override the virtual operations
// and add their own behind them.
//
// Object record in the document stream (the part every object writes first; integers in
// the stream's byte order, doubles big-endian):
//   kind       i32   written by Write; read by the object factory, not by Read. A bone
//                    object is stored as kind 6 in documents newer than version -4.
//   id, part   u32   w = id * 65536 + part index + 2
//   transform  16 f64
//   extension  i32 length and bytes, only in documents newer than version -4
#include <cstddef>
#include <cstdint>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"

class CrQFile;

enum CrMObjectKind : int32_t {
  kCrObjPlain = 1,
  kCrObjGroup = 2,
  kCrObjWire = 3,
  kCrObjMesh = 4,  // also a bone object in memory
  kCrObjDocument = 5,
  kCrObjBoneStored = 6,  // only in the stream
};

// A mark segment: origin marks (code 7) and box edges (code 6) of marked objects.
struct CrMSegment {
  CrVec3 a;
  CrVec3 b;
  int32_t code;
};
using CrMSegmentArray = CrMArray<CrMSegment>;

// The settings' marker switches (0 when no settings object is installed). Guide switch 1:
// the guide line object is hidden and objects draw no markers. Handle switch non-zero:
// markers and marker picks leave out the six face handles.
int32_t CrGuideSwitch();
int32_t CrHandleSwitch();

// What the view tells an object hit test about the picture it picks in.
struct CrPickOptions {
  // The view's display mode draws no faces (only lines). The object hit tests of this
  // engine meet the same faces either way.
  bool facesNotDrawn = false;
};

class CrMObject {
 public:
  static constexpr int32_t kDestroyedId = -808;
  static constexpr int32_t kMaxPartIndex = 98;

  // Objects come from the engine heap, so that tests can make their allocation fail. A
  // failed allocation yields null (no exception); the caller records no memory.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Kind 1, id 0, identity transform, edit state 1 (created), not marked, no parent,
  // part 0, every cache stale.
  CrMObject();
  // Sets the id to -808, so that a destroyed object can be recognised.
  virtual ~CrMObject();
  CrMObject(const CrMObject&) = delete;
  CrMObject& operator=(const CrMObject&) = delete;

  int32_t GetPartIndex() const { return partIndex_; }
  // Backs the placement up, then stores the index (when no failure is recorded).
  virtual void SetPartIndex(int32_t index);
  // Both make the cached boxes stale and clear the pick cache; they answer true.
  bool MarkTransformChanged();
  virtual bool MarkShapeChanged();

  // Copies kind, transform, mark flag, caches and part index into dst; dst gets no parent
  // and a cleared pick cache. Id, edit state, mark time and saved transform stay dst's.
  virtual void CopyTo(CrMObject* dst);
  // A new object of the same class holding a copy, in edit state 0; null with no memory
  // recorded when it cannot be made.
  virtual CrMObject* Clone();

  void SetEditState(int32_t state) { editState_ = state; }
  int32_t GetEditState() const { return editState_; }
  // Saved transform and part index := the current ones.
  void SaveTransform();
  // True when no element of the transform differs from the saved one by more than 1e-8.
  bool IsTransformUnchanged() const;
  // Backs the placement up before it changes, once per edit step: nothing in edit states
  // 3 and 4; otherwise saves transform and part index and enters state 3.
  void BackupTransform();
  // Exchanges transform and part index with the saved ones (undo and redo of a placement).
  void SwapSavedTransform();

  int32_t GetKind() const { return kind_; }
  // The object's own box. The base holds nothing: the box is empty.
  virtual void GetLocalBox(CrBox* out);
  // The local box carried by the transform, recomputed when stale.
  void GetWorldBox(CrBox* out);
  virtual bool IsShapeChanged() { return shapeChanged_ != 0; }
  virtual bool IsBoxStale() { return boxStale_ != 0; }
  // Moves the transform's scale into the contents; the base has none.
  virtual void FreezeScale() {}

  // Element 15 is forced to 1.0 first.
  void GetTransform(CrMatrix* out);
  // Stores the matrix with its flag, forcing elements 3, 7, 11 to 0 and 15 to 1.
  void SetTransform(const CrMatrix* m);
  // The inverse of the transform, recomputed when stale.
  void GetDerivedTransform(CrMatrix* out);

  void SetParent(CrMObject* parent) { parent_ = parent; }
  CrMObject* GetParent() const { return parent_; }
  // The sibling a removed object stood behind (null: it was the first child), kept while
  // it waits in the document's removed list so that undo puts it back in its place.
  void SetRemovedBehind(CrMObject* sibling) { removedBehind_ = sibling; }
  CrMObject* GetRemovedBehind() const { return removedBehind_; }
  // id := *counter, then the counter goes up by one.
  virtual void AssignId(int32_t* counter);
  int32_t GetId() const { return id_; }
  virtual void SetId(int32_t id) { id_ = id; }

  // The object record after its kind word. A truncated or malformed record records a
  // damaged file.
  virtual void Read(CrQFile* file);
  // The object record with its kind word.
  virtual void Write(CrQFile* file);

  // For a marked object: a segment of code 7 at its origin, carried by the transform and
  // then parentMatrix. The last argument is not used by the base.
  virtual void AppendOriginMark(CrMSegmentArray* segments, const CrMatrix* parentMatrix, int32_t arg);
  // The local box's 12 edges, carried as above, as segments of code 6 (none for an empty
  // box).
  void AppendBoxMarks(CrMSegmentArray* segments, const CrMatrix* parentMatrix, int32_t arg);

  // A value that the view's picking code keeps in the object; cleared whenever the
  // object's transform or shape changes.
  void SetPickCache(uintptr_t value) { pickCache_ = value; }
  uintptr_t GetPickCache() const { return pickCache_; }

  // Projects the local box's corners (index 4i + 2j + k: x from min for i = 0, y by j,
  // z by k) and its six face handles through the transform and viewMatrix. With an empty
  // box all fourteen points are (0, 0, -1). Nothing when enable is false.
  virtual void ProjectBoundingBox(const CrMatrix* viewMatrix, bool enable);

  // Hit tests along the ray from start to end in the parent's frame. Each answers the hit
  // object (or null) and writes its distance; the base hits nothing.
  virtual CrMObject* Pick(const CrVec3* start, const CrVec3* end, double* distance, const CrPickOptions& options);
  // The hit test of a marked object's marker handles at the window point (x, y), against
  // the points of the last ProjectBoundingBox. On a hit: this object, the position of
  // the handle along the ray as a fraction of its length, and the handle descriptor
  // (bytes 0-2: corner sides; 3-5: the face handle's axis; 6: 1 for a maximum face).
  virtual CrMObject* PickMarker(double x, double y, const CrVec3* start, const CrVec3* end, double* distance,
                                uint8_t handle[7]);
  virtual CrMObject* PickPoint(const CrVec3* start, const CrVec3* end, double* distance);
  virtual CrMObject* PickDetailed(const CrVec3* start, const CrVec3* end, double* distance, uint32_t* outA,
                                  uint32_t* outB);
  virtual void PickCollect(uint32_t a, uint32_t b, uint32_t c) {}

  // Drags one face per axis of box (the maximum face when side[axis] is 1, else the
  // minimum) by delta[axis] and sets the transform to baseMatrix with the resulting scale
  // about the opposite faces. A face that would come closer than a thousandth of the box's
  // size to its opposite face stops there and side[axis] flips. With uniform one scale
  // serves all axes. Answers whether a face stopped; a box of almost no size records
  // error kind 16 and answers true.
  bool StretchBox(const CrBox* box, const CrMatrix* baseMatrix, const double delta[3], uint8_t side[3], bool uniform);
  // Moves the object's origin to point keeping the contents in place; the base has none.
  virtual void MovePivot(const CrVec3* point) {}
  // Turns the rotation into the contents; the base has none.
  virtual void ClearRotation() {}

  // Stores the mark flag; marking (1) also takes the time.
  virtual void SetMarked(uint8_t value);
  void SetMarkFlag(uint8_t value) { marked_ = value; }
  virtual bool IsMarked() const { return marked_ != 0; }
  // Milliseconds of a steady clock when the object was last marked (wraps after 49 days).
  uint32_t GetMarkTime() const { return markTime_; }
  virtual bool GetExtraFlag() { return false; }
  virtual bool IsBoneObject() const { return false; }

  // The points of the last ProjectBoundingBox: 8 corners and 6 face handles.
  const CrVec3* ProjectedCorners() const { return projectedCorners_; }
  const CrVec3* ProjectedHandles() const { return projectedHandles_; }

 protected:
  int32_t id_ = 0;
  int32_t kind_ = kCrObjPlain;
  CrMatrix transform_;
  int32_t editState_ = 1;
  uint8_t marked_ = 0;
  uint32_t markTime_ = 0;
  uint8_t inverseStale_ = 1;
  uint8_t shapeChanged_ = 1;
  uint8_t boxStale_ = 1;
  CrBox localBox_ = {};
  CrBox worldBox_ = {};
  CrVec3 projectedCorners_[8];
  CrMatrix inverseTransform_;
  CrMObject* parent_ = nullptr;
  CrMObject* removedBehind_ = nullptr;  // compared, never followed: it may have gone since
  uintptr_t pickCache_ = 0;
  CrVec3 projectedHandles_[6];
  CrMatrix savedTransform_;
  int32_t partIndex_ = 0;
  int32_t savedPartIndex_ = 0;
};

// Object to stop transform (a) and its inverse (b) of object: the transforms of the
// object and its ancestors below stop, multiplied up the parent chain. Either output may
// be null.
void CrComposeObjectChainTransforms(CrMObject* object, CrMObject* stop, CrMatrix* a, CrMatrix* b);

// Reads an object's kind word, makes the object of that kind and reads its record. Null
// when a failure is recorded: no memory, a failed record, or a kind that no object is
// stored with (a damaged file).
CrMObject* CrCreateObjectFromStream(CrQFile* file);
// Makes an object of a stream kind (1, 2, 3, 4 or 6); null when it cannot be allocated
// (no memory is not recorded here). Any other kind is an internal error: the program
// asked for it.
CrMObject* CrCreateObjectOfKind(int32_t kind);
// Stored kinds whose classes live in higher layers (the bone object, kind 6) are made by a
// maker that the defining layer registers; making such a kind before its maker is
// registered is an internal error.
using CrMObjectMaker = CrMObject* (*)();
void CrRegisterObjectKind(int32_t kind, CrMObjectMaker maker);
// True for the kinds that objects are stored with.
bool CrIsStoredObjectKind(int32_t kind);

// Whether an object placed by m reads back from a file: m, as SetTransform keeps it, and
// the way back from it are numbers. Edits check a placement with this before they set it.
bool CrPlacementReadsBack(const CrMatrix& m);

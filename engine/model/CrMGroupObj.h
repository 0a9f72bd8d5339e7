#pragma once
// A model object that owns an ordered list of child objects and places them with its own
// transform. It is the base of the document, the root of every model. Most operations
// pass the call to every child in order; the order of the children is the order of
// drawing, numbering and writing.
//
// Group record: the object record (kind 2, or 5 for the document), the child count (i32),
// each child's full record with its kind word, and for documents newer than version -4
// an extension block.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMObject.h"

class CrMGroupObj : public CrMObject {
 public:
  // Groups nested deeper than this in a file are taken for a damaged file, so that a
  // hostile file cannot exhaust the stack.
  static constexpr int32_t kMaxReadNesting = 1000;

  // Empty, kind 2, edit state 0.
  CrMGroupObj();
  // Deletes every child. The document (kind 5) then gives the empty blocks of the
  // element pools back.
  ~CrMGroupObj() override;

  // ---- overrides ----
  void SetPartIndex(int32_t index) override;
  // The object part, then a clone of every child added to dst, which must be a group.
  void CopyTo(CrMObject* dst) override;
  CrMObject* Clone() override;
  // The union of the children's world boxes, cached until a child's box goes stale.
  void GetLocalBox(CrBox* out) override;
  bool IsShapeChanged() override;
  bool IsBoxStale() override;
  // Moves the group's scale into its children, keeping their world placement. Nothing
  // for a group that holds a bone object.
  void FreezeScale() override;
  // Numbers the group, then its children depth-first.
  void AssignId(int32_t* counter) override;
  void SetId(int32_t id) override;
  void Read(CrQFile* file) override;
  void Write(CrQFile* file) override;
  void AppendOriginMark(CrMSegmentArray* segments, const CrMatrix* parentMatrix, int32_t arg) override;
  void ProjectBoundingBox(const CrMatrix* viewMatrix, bool enable) override;
  // The nearest of the children's hits (only bone objects are asked when the group holds
  // one); of equal distances the first child's hit wins.
  CrMObject* Pick(const CrVec3* start, const CrVec3* end, double* distance, const CrPickOptions& options) override;
  CrMObject* PickPoint(const CrVec3* start, const CrVec3* end, double* distance) override;
  CrMObject* PickDetailed(const CrVec3* start, const CrVec3* end, double* distance, uint32_t* outA,
                          uint32_t* outB) override;
  void PickCollect(uint32_t a, uint32_t b, uint32_t c) override;
  // Moves the group's origin to point; the children keep their world placement.
  void MovePivot(const CrVec3* point) override;
  // Clears the group's rotation; the children keep their world placement.
  void ClearRotation() override;
  bool GetExtraFlag() override;

  // ---- own operations ----
  // Appends the child and makes this group its parent. No memory is recorded when the
  // list cannot grow; the child is then not added (and stays the caller's).
  void AddChild(CrMObject* child);
  // AddChild, placing the child right behind sibling: first when sibling is null, last
  // when sibling is not a child of this group.
  void AddChildBehind(CrMObject* child, const CrMObject* sibling);
  // Takes the child out of the list (it is not deleted).
  void RemoveChild(CrMObject* child);
  void CollectChildren(CrMPtrArray<CrMObject>* out);
  int32_t GetChildCount() const { return children_.Count(); }
  // Deletes empty groups and mirrored meshes and turns the other meshes inside out, over
  // list (or the group's own children when null); a deleted object is also taken out of
  // list. Plain objects and guide line objects are kept. False on failure; otherwise
  // whether the group is now empty.
  bool PruneChildren(CrMPtrArray<CrMObject>* list);
  bool ContainsBoneObject();
  // The name the drawing and bone code know the same question by.
  bool HoldsBoneObject() { return ContainsBoneObject(); }

  CrMObject* GetChild(int32_t index) const { return children_[index]; }
  // The children in order, for walks that read them.
  const CrMPtrArray<CrMObject>& Children() const { return children_; }
  // Room for count children in all, so that adding up to that many cannot fail; false
  // when memory runs out (nothing recorded).
  bool ReserveChildren(int32_t count) { return children_.Reserve(count); }

 protected:
  // Sets the transform to the composition of the given rotations, scale and translation
  // and carries every child by old transform · inverse(new), so that the children keep
  // their world placement.
  void Recompose(double rotY, double rotX, double rotZ, const CrVec3& scale, const CrVec3& translation,
                 bool childrenCreated, bool freezeChildren);

  CrMPtrArray<CrMObject> children_;
};

// Whether object is a character's skeleton or body: a bone object, or anything under a
// group (or the document) that holds one. The skeleton's bone records stand one for one
// with its lines and a bound skeleton keeps a rest position for every vertex of the
// meshes beside it, so their elements may move, but adding or removing them one by one
// would leave a binding that no longer reads back.
bool CrIsSkeletonOrBody(const CrMObject* object);

// Whether the document reader deletes object once it is read: a mesh without vertices (a
// skeleton too), or a group all of whose members are such (or that has none). An edit
// may leave one until the document's next step commits; the writer leaves it out, with
// no id, count or index of its own, so that the file holds what reading it gives and
// saves again to the same bytes.
bool CrLeftOutOfFile(const CrMObject* object);

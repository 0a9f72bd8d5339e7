#pragma once
// The element group of a mesh: vertices and lines point at the group they belong to, and
// each group may have a parent group, so that the groups of a mesh form a forest. Groups
// live in the mesh's group list, take part in edit steps like every element and are
// stored in the mesh record. They come from the ordinary heap, not from a pool.
//
// Group record inside the mesh record (integers in the stream's byte order):
//   id         i32  the group's list position when written; read and dropped
//   parent id  i32  the parent's id, or -1 for none
//   extension  i32 length N and N bytes, only in documents newer than version -4
//              (written with N = 0, skipped when read)
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMElemList.h"
#include "engine/model/CrMElement.h"

class CrQFile;
class CrMVertex;
class CrMLine;
class CrMFace;
class CrMShader;

class CrMGroup : public CrMElement {
 public:
  CrMGroup() = default;
  explicit CrMGroup(CrMElemList<CrMGroup>* removed) : removedList(removed) {}
  // Gives its table number back.
  ~CrMGroup();

  // Copies every field into target except target's own list links.
  void CopyInto(CrMGroup* target) const;
  // A new group with every field copied (list links included); this group's forward link
  // points at the copy. Null when a failure is already recorded, or (recording no memory)
  // when the copy cannot be allocated.
  CrMGroup* CloneAsBackup();
  // Points the parent link at the parent's copy (its forward link), when there is a parent.
  void RelinkParentToCopy();
  // The topmost group above this one (this group when it has no parent). Parent links
  // that run in a circle (only a damaged file can make them) record a damaged file and
  // give null.
  CrMGroup* GetRoot();
  // Once per edit step: a backup copy joined to this group (both state 5) goes to the head
  // of the mesh's removed-group list, so that the step can give the group its old parent
  // back. Nothing for a group made or already backed up in this step; nothing more once a
  // failure is recorded. A group without a removed list is an internal error.
  void BackUp();
  // Takes the group off its live list into its mesh's removed-group list (state 6 when it
  // was created in this step, else 2). A group without a removed list is an internal error.
  void Remove();

  void Read(CrQFile* file);
  void Write(CrQFile* file) const;
  // Turns the parent id read from the file into a pointer: the group at that position of
  // groups, or none when the id lies outside it. Only the group array is used; the others
  // are accepted so that every element kind resolves with the same arguments.
  void ResolveParent(const CrMPtrArray<CrMVertex>* vertices, const CrMPtrArray<CrMLine>* lines,
                     const CrMPtrArray<CrMFace>* faces, const CrMPtrArray<CrMShader>* shaders,
                     const CrMPtrArray<CrMGroup>* groups);
  // After every group of a record has resolved its parent: records a damaged file and
  // answers false when parent links run in a circle, so that no walk up the forest can
  // go on for ever. Runs in time linear in the number of groups.
  static bool CheckForest(const CrMPtrArray<CrMGroup>& groups);

  int32_t GetFlag() const { return flag; }
  void SetFlag(int32_t value) { flag = value; }
  CrMGroup* GetParent() const { return parent; }
  void SetParent(CrMGroup* group) { parent = group; }
  int32_t GetParentIndex() const { return parentIndex; }
  CrMElemList<CrMGroup>* GetRemovedList() const { return removedList; }
  void SetRemovedList(CrMElemList<CrMGroup>* list) { removedList = list; }

  // Scratch membership flag of the group walks (0 or 1); copied with the group, never
  // stored, and left 0 by every walk that sets it.
  int32_t flag = 0;
  CrMGroup* parent = nullptr;
  int32_t parentIndex = 0;  // while reading: the parent's id from the file
  CrMElemList<CrMGroup>* removedList = nullptr;

 private:
  // The group's number in the table elements name their group by
  // (engine/model/CrMNumberedRef.h), 0 until an element first names it. Never copied.
  uint32_t tableNumber_ = 0;
  friend uint32_t CrMNumberOf(CrMGroup* group);
};

#pragma once
// The element groups of a mesh: a vertex or line belongs to at most one group, and groups
// form trees through their parent links. These operations collect a group's tree and its
// elements, make a group for elements, put groups under a parent, dissolve a group, and
// group or ungroup the selection. Dropping the groups nothing uses is PurgeGroups
// (MaterialPurge.h), which ungrouping the selection ends with.
//
// Every change is made inside the mesh's edit step (opened here when none is open) with
// each group, line and vertex backed up before it changes, so that undo gives back every
// group link. Bad input (a null group, a group that is no longer in the mesh, a parent
// that would put a group below itself) records the declined notice and changes nothing.
// The groups' flag word is scratch: the walks that set it leave it 0.
#include <cstdint>

#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMMeshObj.h"

// Marks group's tree with the mesh's revision stamp as it stands (the caller advances it
// before and after): first group and its ancestors up to the root, then, in list order,
// every other group below a marked one. Groups marked here are appended to out (when
// given) in that order; groups already carrying the mark are neither marked nor appended
// again, so that one mark can gather several trees.
void CollectGroupTree(CrMMeshObj& mesh, CrMGroup* group, CrMPtrArray<CrMGroup>* out);
// The flag word of every group of group's tree := value. No backup: the flag is scratch.
void SetGroupTreeFlag(CrMMeshObj& mesh, CrMGroup* group, int32_t value);
// The flag word of every group := value.
void SetAllGroupFlags(CrMMeshObj& mesh, int32_t value);
// Every group of groups gets parent as its parent; a null parent is a new group. Answers
// the parent used, null when it fails or declines (no groups, a group or parent that is
// not in the mesh, or a parent inside the tree below one of the groups or one of them).
CrMGroup* SetGroupsParent(CrMMeshObj& mesh, CrMGroup* parent, const CrMPtrArray<CrMGroup>& groups);
// A new group for the elements: each line of lines with both its ends, then each vertex
// of vertices, joins it when it has no group yet. Either array may be null. Answers the
// group, null on a failure.
CrMGroup* NewGroupForElements(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>* vertices,
                              const CrMPtrArray<CrMLine>* lines);
// The group leaves the mesh: its own lines and vertices become ungrouped and its child
// groups become roots.
void DissolveGroup(CrMMeshObj& mesh, CrMGroup* group);
// Every line and vertex whose group is exactly group becomes ungrouped; the elements of
// its descendants keep their groups.
void UngroupElements(CrMMeshObj& mesh, CrMGroup* group);
// Groups the selected lines with their ends: when some of them are ungrouped, a new group
// takes them; the roots of the groups they already have then go under that group, or,
// when there are several roots and nothing was ungrouped, under a new group. Declines
// when no line is selected.
void GroupSelection(CrMMeshObj& mesh);
// Takes the root of each group a selected line or one of its ends has: the root's own
// elements become ungrouped and the root is dissolved (its children become roots). Then
// the groups nothing uses are dropped. Answers whether any root was dissolved.
bool UngroupSelection(CrMMeshObj& mesh);
// The elements of group's whole tree (each output may be null): every vertex with lines
// in the tree together with its whole coincident ring (each ring once), every line in
// the tree, and every face whose three sides are. Every group's flag is left 0.
void CollectGroupElements(CrMMeshObj& mesh, CrMGroup* group, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                          CrMPtrArray<CrMVertex>* vertices);

// Element groups of a mesh: their trees, their elements, grouping and ungrouping. Visit
// marks are values of the mesh's revision stamp written into element ids.
#include "engine/modeling/selection/ElementGroups.h"

#include <type_traits>

#include "engine/base/CrError.h"
#include "engine/modeling/attributes/MaterialPurge.h"
#include "engine/modeling/selection/Selection.h"

namespace {

// Parent chains were checked for circles when the mesh was read, and the operations here
// never make one; the bound keeps every walk up a chain finite whatever happened since.
int32_t ChainBound(const CrMMeshObj& mesh) { return mesh.GroupList()->CountElements() + 1; }

// True when group or one of its ancestors carries mark.
bool ChainCarries(const CrMGroup* group, int32_t mark, int32_t bound) {
  for (int32_t steps = 0; group && steps < bound; ++steps, group = group->GetParent())
    if (group->id == mark) return true;
  return false;
}

bool Flagged(const CrMGroup* group) { return group && group->GetFlag() == 1; }

// A group the operations here may change: present and not removed in this step.
bool UsableGroup(const CrMGroup* group) { return group && CrIsLiveElement(group); }

void Decline() {
  if (!CrErrorSet()) CrSetNotice(kCrNoticeDeclined);
}

// Appends value unless the array holds it already; false with no memory recorded.
bool AddOnce(CrMPtrArray<CrMGroup>* array, CrMGroup* value) {
  for (CrMGroup* g : *array)
    if (g == value) return true;
  return array->AddOrFail(value);
}

// The roots of the groups the selected lines and their ends have, once each; ungrouped
// (when given) is set when one of them has no group. False when a failure is recorded.
bool CollectSelectionRoots(const CrMPtrArray<CrMLine>& lines, CrMPtrArray<CrMGroup>* roots, bool* ungrouped) {
  for (CrMLine* l : lines) {
    for (CrMGroup* g : {l->group, l->endA->group, l->endB->group}) {
      if (!g) {
        if (ungrouped) *ungrouped = true;
        continue;
      }
      CrMGroup* root = g->GetRoot();
      if (!root) return false;  // parent links in a circle: recorded as damaged
      if (!AddOnce(roots, root)) return false;
    }
  }
  return true;
}

}  // namespace

void CollectGroupTree(CrMMeshObj& mesh, CrMGroup* group, CrMPtrArray<CrMGroup>* out) {
  if (!group) return;
  const int32_t mark = mesh.GetRevision();
  const int32_t bound = ChainBound(mesh);
  int32_t steps = 0;
  for (CrMGroup* g = group; g && steps < bound; g = g->GetParent(), ++steps) {
    if (g->id == mark) continue;
    g->id = mark;
    if (out && !out->AddOrFail(g)) return;
  }
  for (CrMGroup* g : *mesh.GroupList()) {
    if (g->id == mark || !ChainCarries(g->GetParent(), mark, bound)) continue;
    g->id = mark;
    if (out && !out->AddOrFail(g)) return;
  }
}

void SetGroupTreeFlag(CrMMeshObj& mesh, CrMGroup* group, int32_t value) {
  CrMPtrArray<CrMGroup> tree;
  mesh.TouchRevision();
  CollectGroupTree(mesh, group, &tree);
  mesh.TouchRevision();
  if (CrFailed()) return;
  for (CrMGroup* g : tree) g->SetFlag(value);
}

void SetAllGroupFlags(CrMMeshObj& mesh, int32_t value) {
  for (CrMGroup* g : *mesh.GroupList()) g->SetFlag(value);
}

CrMGroup* SetGroupsParent(CrMMeshObj& mesh, CrMGroup* parent, const CrMPtrArray<CrMGroup>& groups) {
  if (groups.IsEmpty()) {
    Decline();
    return nullptr;
  }
  for (CrMGroup* g : groups) {
    if (!UsableGroup(g)) {
      Decline();
      return nullptr;
    }
  }
  if (parent) {
    if (!UsableGroup(parent)) {
      Decline();
      return nullptr;
    }
    // A group may not go below itself: refused when the parent or one of its ancestors
    // is one of the groups.
    const int32_t mark = mesh.TakeFreshMark();
    for (CrMGroup* g : groups) g->id = mark;
    if (ChainCarries(parent, mark, ChainBound(mesh))) {
      Decline();
      return nullptr;
    }
  }
  mesh.BeginEdit();
  if (CrFailed()) return nullptr;
  if (!parent) {
    parent = mesh.NewGroup();
    if (!parent) return nullptr;
  }
  for (CrMGroup* g : groups) {
    g->BackUp();
    if (CrFailed()) return nullptr;
    g->SetParent(parent);
  }
  return parent;
}

CrMGroup* NewGroupForElements(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>* vertices,
                              const CrMPtrArray<CrMLine>* lines) {
  mesh.BeginEdit();
  if (CrFailed()) return nullptr;
  CrMGroup* group = mesh.NewGroup();
  if (!group) return nullptr;
  // Each element is backed up before it takes the group, so that undo, which takes the
  // new group away, also takes every link to it away.
  auto join = [group](auto* element) {
    if (element->group) return true;
    if constexpr (std::is_same_v<decltype(element), CrMLine*>)
      element->BackUp();
    else
      element->Backup();
    if (CrFailed()) return false;
    element->group = group;
    return true;
  };
  if (lines) {
    for (CrMLine* l : *lines)
      if (!join(l) || !join(l->endA) || !join(l->endB)) return nullptr;
  }
  if (vertices) {
    for (CrMVertex* v : *vertices)
      if (!join(v)) return nullptr;
  }
  return group;
}

void UngroupElements(CrMMeshObj& mesh, CrMGroup* group) {
  if (!group) {
    Decline();
    return;
  }
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMLine* l : *mesh.LineList()) {
    if (l->group != group) continue;
    l->BackUp();
    if (CrFailed()) return;
    l->group = nullptr;
  }
  for (CrMVertex* v : *mesh.VertexList()) {
    if (v->group != group) continue;
    v->Backup();
    if (CrFailed()) return;
    v->group = nullptr;
  }
}

void DissolveGroup(CrMMeshObj& mesh, CrMGroup* group) {
  if (!UsableGroup(group)) {
    Decline();
    return;
  }
  // A removed group is deleted with its edit step: nothing may still point at it.
  UngroupElements(mesh, group);
  if (CrFailed()) return;
  for (CrMGroup* g : *mesh.GroupList()) {
    if (g->GetParent() != group) continue;
    g->BackUp();
    if (CrFailed()) return;
    g->SetParent(nullptr);
  }
  group->BackUp();
  if (CrFailed()) return;
  group->Remove();
}

void GroupSelection(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
  if (CrFailed()) return;
  if (lines.Count() == 0) {
    Decline();
    return;
  }
  CrMPtrArray<CrMGroup> roots;
  bool ungrouped = false;
  if (!CollectSelectionRoots(lines, &roots, &ungrouped)) return;
  CrMGroup* group = nullptr;
  if (ungrouped) {
    group = NewGroupForElements(mesh, nullptr, &lines);
    if (!group) return;
  }
  if (roots.Count() >= 2 || (roots.Count() >= 1 && group)) SetGroupsParent(mesh, group, roots);
}

bool UngroupSelection(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> lines;
  CollectSelected(mesh, CollectMode::kSelected, nullptr, &lines, nullptr);
  if (CrFailed()) return false;
  // Each root is dissolved once, however many selected elements lead to it: a removed
  // group is not in the live list any more and cannot be removed again.
  CrMPtrArray<CrMGroup> roots;
  if (!CollectSelectionRoots(lines, &roots, nullptr)) return false;
  bool changed = false;
  for (CrMGroup* root : roots) {
    DissolveGroup(mesh, root);
    if (CrFailed()) return changed;
    changed = true;
  }
  PurgeGroups(mesh);
  return changed;
}

void CollectGroupElements(CrMMeshObj& mesh, CrMGroup* group, CrMPtrArray<CrMFace>* faces, CrMPtrArray<CrMLine>* lines,
                          CrMPtrArray<CrMVertex>* vertices) {
  const int32_t mark = mesh.TakeFreshMark();
  SetGroupTreeFlag(mesh, group, 1);
  if (CrFailed()) {
    SetAllGroupFlags(mesh, 0);
    return;
  }
  auto collect = [&]() {
    if (vertices) {
      for (CrMVertex* v : *mesh.VertexList()) {
        if (!Flagged(v->group) || !v->firstLine || v->id == mark) continue;
        v->CollectRing(vertices);
        if (CrFailed()) return;
        v->SetRingIds(mark);
        if (CrFailed()) return;
      }
    }
    if (lines) {
      for (CrMLine* l : *mesh.LineList())
        if (Flagged(l->group) && !lines->AddOrFail(l)) return;
    }
    if (faces) {
      for (CrMFace* f : *mesh.FaceList()) {
        CrMLine* sides[3];
        f->GetLines(sides);
        if (Flagged(sides[0]->group) && Flagged(sides[1]->group) && Flagged(sides[2]->group) && !faces->AddOrFail(f))
          return;
      }
    }
  };
  collect();
  SetAllGroupFlags(mesh, 0);
}

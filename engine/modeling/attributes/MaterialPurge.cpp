// Passes that tidy a mesh's materials and element groups; the document reader runs them
// on every mesh it reads.
#include "engine/modeling/attributes/MaterialPurge.h"

#include <algorithm>
#include <vector>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

namespace {

void MarkGroupChain(CrMGroup* group, int32_t mark, int32_t limit) {
  // Parent chains were checked for circles when the mesh was read; the bound keeps a walk
  // finite whatever happened since.
  for (int32_t steps = 0; group && steps <= limit; ++steps, group = group->GetParent()) group->id = mark;
}

}  // namespace

void PurgeShaders(CrMMeshObj& mesh, bool merge) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  // The listed materials carry one mark and each one a face uses takes another; the walk
  // over the faces ends once every listed material has been met, which for the usual
  // mesh is within its first few faces. A material that is not in the list never counts.
  const int32_t listed = mesh.TakeFreshMark();
  const int32_t mark = mesh.TakeFreshMark();
  int32_t waiting = 0;
  for (CrMShader* s : *mesh.ShaderList()) {
    s->id = listed;
    ++waiting;
  }
  for (CrMElement* e = mesh.FaceList()->First(); e && waiting > 0; e = CrNextAsking(e)) {
    CrMShader* s = static_cast<CrMFace*>(e)->shader;
    if (s && s->id == listed) {
      s->id = mark;
      --waiting;
    }
  }
  CrMPtrArray<CrMShader> unused;
  for (CrMShader* s : *mesh.ShaderList())
    if (s->id != mark && !unused.AddOrFail(s)) return;
  for (CrMShader* s : unused) {
    s->BackUp();
    if (CrFailed()) return;
    s->Remove();
  }
  if (!merge) return;

  CrMPtrArray<CrMShader> kept;
  int32_t n = 0;
  for (CrMShader* s : *mesh.ShaderList()) {
    s->id = n++;
    if (!kept.AddOrFail(s)) return;
  }
  // Later marks must never equal one of these numbers.
  if (n > mesh.GetRevision()) mesh.SetRevision(n);
  if (n < 2) return;
  bool merged = false;
  for (int32_t i = 1; i < n; ++i) {
    CrMShader* p = kept[i - 1];
    CrMShader* c = kept[i];
    if (p == c || !p->Matches(*c, false)) continue;
    kept[i] = p;
    if (gCurrentMaterial.GetMaterialSourceObject() == &mesh && gCurrentMaterial.GetMaterialSourceShader() == c)
      gCurrentMaterial.ForgetMaterialSource();
    c->BackUp();
    if (CrFailed()) return;
    c->Remove();
    merged = true;
  }
  if (!merged) return;
  for (CrMFace* f : *mesh.FaceList()) {
    if (!f->shader) continue;
    const int32_t index = f->shader->id;
    // Every face's material is a kept one, numbered above; anything else is left alone.
    if (index < 0 || index >= n) continue;
    CrMShader* r = kept[index];
    if (r == f->shader) continue;
    f->BackUp();
    if (CrFailed()) return;
    f->SetShader(r);
  }
}

void PurgeGroups(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  if (mesh.GroupList()->IsEmpty()) return;
  const int32_t mark = mesh.TakeFreshMark();
  int32_t groupCount = 0;
  for (CrMElement* g = mesh.GroupList()->First(); g; g = g->next) ++groupCount;
  for (CrMLine* l : *mesh.LineList()) MarkGroupChain(l->group, mark, groupCount);
  for (CrMVertex* v : *mesh.VertexList()) MarkGroupChain(v->group, mark, groupCount);
  CrMPtrArray<CrMGroup> unused;
  for (CrMGroup* g : *mesh.GroupList())
    if (g->id != mark && !unused.AddOrFail(g)) return;
  for (CrMGroup* g : unused) {
    g->BackUp();
    if (CrFailed()) return;
    g->Remove();
  }
}

namespace {

// Sorted pointers and a flag each: a few materials or groups against every face or line.
template <class T>
class SeenSet {
 public:
  void Add(const T* item) { items_.push_back(item); }
  void Sort() {
    std::sort(items_.begin(), items_.end());
    seen_.assign(items_.size(), false);
  }
  // Counts item as seen when it is in the set.
  void See(const T* item) {
    const auto at = std::lower_bound(items_.begin(), items_.end(), item);
    if (at == items_.end() || *at != item) return;
    auto flag = seen_.begin() + (at - items_.begin());
    if (!*flag) {
      *flag = true;
      ++count_;
    }
  }
  size_t Size() const { return items_.size(); }
  size_t SeenCount() const { return count_; }

 private:
  std::vector<const T*> items_;
  std::vector<bool> seen_;
  size_t count_ = 0;
};

}  // namespace

bool MaterialsAndGroupsAreTidy(const CrMMeshObj& mesh) {
  SeenSet<CrMShader> shaders;
  for (const CrMShader* s : *mesh.ShaderList()) shaders.Add(s);
  shaders.Sort();
  for (const CrMFace* f : *mesh.FaceList()) {
    if (shaders.SeenCount() == shaders.Size()) break;
    if (f->shader) shaders.See(f->shader);
  }
  if (shaders.SeenCount() != shaders.Size()) return false;
  const CrMShader* before = nullptr;
  for (const CrMShader* s : *mesh.ShaderList()) {
    if (before && before != s && before->Matches(*s, false)) return false;
    before = s;
  }

  if (mesh.GroupList()->IsEmpty()) return true;
  SeenSet<CrMGroup> groups;
  for (const CrMGroup* g : *mesh.GroupList()) groups.Add(g);
  groups.Sort();
  const size_t limit = groups.Size();
  auto seeChain = [&](const CrMGroup* g) {
    for (size_t steps = 0; g && steps <= limit; ++steps, g = g->GetParent()) groups.See(g);
  };
  for (const CrMLine* l : *mesh.LineList()) seeChain(l->group);
  for (const CrMVertex* v : *mesh.VertexList()) seeChain(v->group);
  return groups.SeenCount() == groups.Size();
}

void TidyMaterialsAndGroups(CrMMeshObj& mesh) {
  PurgeShaders(mesh, true);
  if (CrErrorSet()) return;
  PurgeGroups(mesh);
}

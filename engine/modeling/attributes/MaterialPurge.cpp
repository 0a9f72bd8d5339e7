// Passes that tidy a mesh's materials and element groups; the document reader runs them
// on every mesh it reads.
#include "engine/modeling/attributes/MaterialPurge.h"

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"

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
  for (CrMElement* e = mesh.FaceList()->First(); e && waiting > 0; e = e->next) {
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

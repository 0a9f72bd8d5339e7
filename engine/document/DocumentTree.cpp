// The document's tree: the child that holds an object, an object's transform to and from
// document space, the walks that collect objects, open meshes for editing or let go of
// mirror partners, and the mesh that owns an element.
#include "engine/document/DocumentTree.h"
#include <memory>
#include <utility>
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrMCopyBuffer.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/CommandSupport.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMRecord.h"
#include "engine/model/CrMVertex.h"
#include "engine/modeling/mirror/MirrorPartners.h"

// Finds objects in the document's tree and applies an operation to the part of it below a given
// object. The walks go down by object kind: a group or the document is entered, a mesh is worked
// on, and other kinds are passed over. BeginEditIn and CollectAllObjects stop at the first error
// and leave in place what was done before it. The search for an element's mesh answers null both
// when no mesh owns it and when collecting the meshes failed, so a caller must check the error
// state to tell these apart.
CrMMeshObj* FindMeshOwningElement(CrMDocObj& doc, CrMVertex* vertex, CrMLine* line, CrMFace* face) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return nullptr;
  for (CrMMeshObj* mesh : meshes)
    if (mesh->OwnsElement(vertex, line, face)) return mesh;
  return nullptr;
}

void BeginEditIn(CrMDocObj& doc, CrMObject* object) {
  if (!object) return;
  const int32_t kind = object->GetKind();
  // The document is handled as a group here, so passing it reaches every mesh in the tree.
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i) {
      BeginEditIn(doc, group->GetChild(i));
      if (CrErrorSet()) return;
    }
  } else if (kind == kCrObjMesh) {
    static_cast<CrMMeshObj*>(object)->BeginEdit();
  }
}

void ClearMirrorPartnersIn(CrMDocObj& doc, CrMObject* object, uint8_t alsoPartners) {
  if (!object) return;
  const int32_t kind = object->GetKind();
  if (kind == kCrObjGroup || kind == kCrObjDocument) {
    CrMGroupObj* group = static_cast<CrMGroupObj*>(object);
    for (int32_t i = 0; i < group->GetChildCount(); ++i) ClearMirrorPartnersIn(doc, group->GetChild(i), alsoPartners);
  } else if (kind == kCrObjMesh) {
    CrMMeshObj* mesh = static_cast<CrMMeshObj*>(object);
    for (CrMVertex* v = mesh->VertexList()->First(); v; v = static_cast<CrMVertex*>(v->GetNext())) {
      // The partner is released just when it points back at v; if it is linked to another vertex,
      // that link stays. This must run before v's own link is cleared, since the partner is
      // reached through it.
      if (alsoPartners && v->mirrorPartner && v->mirrorPartner->mirrorPartner == v)
        v->mirrorPartner->mirrorPartner = nullptr;
      v->mirrorPartner = nullptr;
    }
  }
}

// Climbs until the parent is the document or there is none. For a mesh M in group G in the
// document, both M and G give G; an object outside any document gives the root of its own tree.
CrMObject* GetTopLevelAncestor(CrMDocObj& doc, CrMObject* object) {
  if (!object) return nullptr;
  while (object->GetParent() && object->GetParent()->GetKind() != kCrObjDocument) object = object->GetParent();
  return object;
}

void GetObjectDocTransform(CrMDocObj& doc, CrMObject* object, CrMatrix* toDocument, CrMatrix* fromDocument) {
  CrComposeObjectChainTransforms(object, &doc, toDocument, fromDocument);
}

void CollectAllObjects(CrMDocObj& doc, CrMObject* root, CrMObjectArray* objects) {
  switch (root->GetKind()) {
    case kCrObjGroup:
    case kCrObjDocument: {
      // The parent is appended before its children are visited, so a reader of the list meets each
      // group ahead of its contents.
      if (!AppendOrRecordNoMemory(objects, root)) return;
      CrMObjectArray children;
      static_cast<CrMGroupObj*>(root)->CollectChildren(&children);
      if (CrFailed()) return;
      for (CrMObject* child : children) {
        CollectAllObjects(doc, child, objects);
        if (CrFailed()) return;
      }
      return;
    }
    case kCrObjMesh: AppendOrRecordNoMemory(objects, root); return;
    default: return;
  }
}

void BackupChildTransforms(CrMDocObj& doc) {
  for (CrMObject* child : doc.Children()) child->BackupTransform();
}

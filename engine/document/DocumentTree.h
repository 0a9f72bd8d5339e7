#pragma once
// The document's tree: the child that holds an object, an object's transform to and from
// document space, the walks that collect objects, open meshes for editing or let go of
// mirror partners, and the mesh that owns an element.
#include <cstdint>

#include "engine/document/CrMDocObj.h"

// The child of the document that holds object (object itself when it is a child).
CrMObject* GetTopLevelAncestor(CrMDocObj& doc, CrMObject* object);
void GetObjectDocTransform(CrMDocObj& doc, CrMObject* object, CrMatrix* toDocument, CrMatrix* fromDocument);
// Groups (and the document) before their children, and meshes; nothing else.
void CollectAllObjects(CrMDocObj& doc, CrMObject* root, CrMObjectArray* objects);
// Every child backs up its placement for the edit step.
void BackupChildTransforms(CrMDocObj& doc);
// The first collected mesh that holds the element (one of the three given).
CrMMeshObj* FindMeshOwningElement(CrMDocObj& doc, CrMVertex* vertex, CrMLine* line, CrMFace* face);
// Opens every mesh under object (a group, the document or a mesh) for editing.
void BeginEditIn(CrMDocObj& doc, CrMObject* object);
// Unlinks the mirror partners of every vertex of the meshes under object (a group, the
// document or a mesh); with alsoPartners 1 the partners let go of them too, so that no
// vertex left in the document points at one that is going away.
void ClearMirrorPartnersIn(CrMDocObj& doc, CrMObject* object, uint8_t alsoPartners);

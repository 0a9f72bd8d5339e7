#pragma once
// The modelling operations that the mesh's own code runs in the middle of its work. They
// live above this layer, in engine/modeling, which fills them in here
// (InstallMeshHooks, engine/modeling/MeshHooks.h): every document does so when it is
// made, and a program that reads or morphs meshes without a document does so first.
//
// - fixUpAfterRead: the repairs the mesh reader runs once a record has been read, between
//   spreading the mirror flags and taking the mirrored flag (engine/modeling/division/ReadRepairs.h).
// - assignShaderToFaces and purgeShaders: a morph target's material given to its faces,
//   then the materials no face uses dropped (engine/modeling/attributes/FaceMaterials.h,
//   engine/modeling/attributes/MaterialPurge.h).
// - materialsAndGroupsAreTidy and tidyMaterialsAndGroups: whether reading would tidy the
//   mesh's materials and groups, and that tidying, which the writer runs on a copy of a
//   mesh that is not tidy (engine/modeling/attributes/MaterialPurge.h).
// - flipLine: the diagonal between two triangles turned, which making a quad's other
//   diagonal visible runs (engine/modeling/construction/LineSplitsAndFlips.h).
// - offsetSelectedVertexUVs: the texture coordinates round the selected vertices moved,
//   which a morph target's texture shift runs (engine/modeling/texcoords/VertexTexCoords.h).
//
// Asking for them before they are installed is an internal error: a mesh read without its
// repairs would silently differ from the same mesh read by the viewer.
#include "engine/base/CrMPtrArray.h"

class CrMFace;
class CrMLine;
class CrMMeshObj;
class CrMShader;
class CrMVertex;

struct CrMMeshHooks {
  void (*fixUpAfterRead)(CrMMeshObj& mesh, const CrMPtrArray<CrMVertex>& vertices,
                         const CrMPtrArray<CrMLine>& lines) = nullptr;
  void (*assignShaderToFaces)(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material) = nullptr;
  void (*purgeShaders)(CrMMeshObj& mesh, bool merge) = nullptr;
  bool (*materialsAndGroupsAreTidy)(const CrMMeshObj& mesh) = nullptr;
  void (*tidyMaterialsAndGroups)(CrMMeshObj& mesh) = nullptr;
  void (*flipLine)(CrMMeshObj& mesh, CrMLine* line) = nullptr;
  void (*offsetSelectedVertexUVs)(CrMMeshObj& mesh, double du, double dv) = nullptr;
};

// Replaces the installed hooks (an empty set takes them away again).
void CrInstallMeshHooks(const CrMMeshHooks& hooks);
// The installed hooks; an internal error unless every one is installed.
const CrMMeshHooks& CrMeshHooks();

#pragma once
// Shared helpers of the bridging, polygon fill, split and flip tests: element counts,
// the meshes the random sequences start from, the normal of a ring of points and the
// checks that follow every step of a sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "tests/model/ClosedMeshes.h"
#include "tests/support/MeshBuilder.h"

namespace mesh_edit {

struct Counts {
  int vertices, lines, faces;
  bool operator==(const Counts& o) const { return vertices == o.vertices && lines == o.lines && faces == o.faces; }
};
inline std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "V" << c.vertices << " L" << c.lines << " F" << c.faces;
}
inline Counts CountsOf(const CrMMeshObj* m) {
  return {m->VertexList()->CountElements(), m->LineList()->CountElements(), m->FaceList()->CountElements()};
}

template <class T>
std::vector<T*> LiveOf(const CrMElemList<T>* list) {
  std::vector<T*> out;
  for (CrMElement* e = list->First(); e; e = e->next) out.push_back(static_cast<T*>(e));
  return out;
}

// The meshes the random sequences run on.
enum class StartMesh { kCube, kSphere, kOpenGrid, kHoledSphere, kOpenBox };
inline const char* NameOf(StartMesh m) {
  switch (m) {
    case StartMesh::kCube: return "cube";
    case StartMesh::kSphere: return "sphere";
    case StartMesh::kOpenGrid: return "open grid";
    case StartMesh::kHoledSphere: return "holed sphere";
    case StartMesh::kOpenBox: return "open box";
  }
  return "";
}

// Builds the mesh, closes its making step and makes the builder's material the one new
// faces take, so that no operation adds a material that undo would not take back.
inline void BuildStart(MeshBuilder& b, StartMesh m) {
  CrMMeshObj* mesh = b.mesh();
  switch (m) {
    case StartMesh::kCube: closed_meshes::Cube(b); break;
    case StartMesh::kSphere: closed_meshes::Sphere(b, 6, 4); break;
    case StartMesh::kOpenGrid: {
      MeshBuilder::Strip strip = b.BorderStrip(3);
      for (int i = 0; i < 3; ++i) mesh->JoinQuad(strip.bottom[i]->FindLineTo(strip.top[i + 1]));
      break;
    }
    case StartMesh::kHoledSphere:
      closed_meshes::Sphere(b, 6, 4);
      mesh->FaceList()->First()->Remove(CrLoneLine::kKeep);
      break;
    case StartMesh::kOpenBox: closed_meshes::Cube(b, true); break;
  }
  mesh->EndEdit(false);
  gCurrentMaterial.TakeMaterialFrom(mesh, b.material());
}

// The unnormalised normal of a ring of points (Newell's sum).
inline CrVec3 RingNormal(const std::vector<CrVec3>& p) {
  CrVec3 n = {0, 0, 0};
  for (size_t i = 0; i < p.size(); ++i) {
    const CrVec3& a = p[i];
    const CrVec3& b = p[(i + 1) % p.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

inline CrVec3 RawNormal(const CrMFace* f) {
  CrMVertex* c[3];
  f->GetVertices(c);
  return CrVecCross(CrVecSub(c[1]->position, c[0]->position), CrVecSub(c[2]->position, c[0]->position));
}

// The mesh passes the consistency check and has no doubled or pinched face.
// The volume a closed mesh encloses (the divergence sum over its faces).
inline double EnclosedVolume(const CrMMeshObj* mesh) {
  double volume = 0;
  for (CrMFace* f : LiveOf(mesh->FaceList())) {
    CrMVertex* c[3];
    f->GetVertices(c);
    volume += CrVecDot(c[0]->position, CrVecCross(c[1]->position, c[2]->position)) / 6.0;
  }
  return volume;
}

inline void ExpectSound(CrMMeshObj* mesh, const char* what) {
  closed_meshes::VerifyMesh(mesh);
  EXPECT_TRUE(closed_meshes::FacesAreSound(mesh)) << what;
}

}  // namespace mesh_edit

#pragma once
// Closed meshes and a snapshot of a mesh's elements for the topology tests: a cube of
// twelve triangles, a sphere of rings, an open box, and the shape of a mesh element for
// element (contents and links, not ids or edit states), so that an undone edit can be
// compared with the mesh before it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "tests/support/MeshBuilder.h"

namespace closed_meshes {

// The eight corners (bit 0 x, bit 1 y, bit 2 z) and twelve triangles with outward
// normals; without the top (z = 1) when open.
inline std::vector<CrMVertex*> Cube(MeshBuilder& b, bool open = false) {
  std::vector<CrMVertex*> v;
  for (int i = 0; i < 8; ++i) v.push_back(b.Vertex(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (int q = 0; q < 6; ++q) {
    if (open && q == 1) continue;
    const int* c = quads[q];
    b.Face(v[c[0]], v[c[1]], v[c[2]]);
    b.Face(v[c[0]], v[c[2]], v[c[3]]);
  }
  return v;
}

// Two poles and rings - 1 rings of n vertices: 2 + (rings - 1) n vertices, 2 n (rings - 1)
// faces.
inline void Sphere(MeshBuilder& b, int n, int rings) {
  const double pi = 3.14159265358979323846;
  CrMVertex* north = b.Vertex(0, 0, 1);
  CrMVertex* south = b.Vertex(0, 0, -1);
  std::vector<std::vector<CrMVertex*>> ring(rings - 1);
  for (int r = 1; r < rings; ++r) {
    const double polar = pi * r / rings;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * pi * i / n;
      ring[r - 1].push_back(b.Vertex(std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)));
    }
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    b.Face(north, ring[0][i], ring[0][j]);
    for (int r = 0; r + 1 < rings - 1; ++r) {
      b.Face(ring[r][i], ring[r + 1][i], ring[r + 1][j]);
      b.Face(ring[r][i], ring[r + 1][j], ring[r][j]);
    }
    b.Face(south, ring[rings - 2][j], ring[rings - 2][i]);
  }
}

inline uint64_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline uint64_t D(double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  return v;
}

// Each live element with its contents and links.
using Shape = std::map<const CrMElement*, std::vector<uint64_t>>;

inline Shape ShapeOf(const CrMMeshObj* mesh) {
  Shape shape;
  for (const CrMElement* e = mesh->VertexList()->First(); e; e = e->next) {
    const auto* v = static_cast<const CrMVertex*>(e);
    shape[e] = {
        0,        D(v->position.x), D(v->position.y), D(v->position.z),   P(v->firstLine), uint64_t(v->lineCount),
        v->flags, P(v->ringNext),   P(v->group),      P(v->mirrorPartner)};
  }
  for (const CrMElement* e = mesh->LineList()->First(); e; e = e->next) {
    const auto* l = static_cast<const CrMLine*>(e);
    shape[e] = {1,
                P(l->endA),
                P(l->endB),
                P(l->wingBeforeA),
                P(l->wingAfterA),
                P(l->wingAfterB),
                P(l->wingBeforeB),
                P(l->faceAB),
                P(l->faceBA),
                l->flags};
  }
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    const auto* f = static_cast<const CrMFace*>(e);
    std::vector<uint64_t> record = {2, P(f->firstLine), P(f->GetShader())};
    if (f->texCoords)
      for (double uv : f->texCoords->uv) record.push_back(D(uv));
    shape[e] = record;
  }
  for (const CrMElement* e = mesh->ShaderList()->First(); e; e = e->next)
    shape[e] = {3, D(static_cast<const CrMShader*>(e)->diffuseColour[0])};
  return shape;
}

// The mesh's own numbering (which also lifts the revision stamp above every id), then
// every element's consistency check at level 1; a breach ends the test program.
inline void VerifyMesh(CrMMeshObj* mesh) {
  int32_t counter = 0;
  mesh->NumberElements(&counter);
  mesh->VerifyMesh(1);
}

// No face has a repeated corner and no two faces stand on the same three vertices.
inline bool FacesAreSound(const CrMMeshObj* mesh) {
  std::set<std::array<const CrMVertex*, 3>> seen;
  for (const CrMElement* e = mesh->FaceList()->First(); e; e = e->next) {
    CrMVertex* c[3];
    static_cast<const CrMFace*>(e)->GetVertices(c);
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return false;
    std::array<const CrMVertex*, 3> key = {c[0], c[1], c[2]};
    std::sort(key.begin(), key.end());
    if (!seen.insert(key).second) return false;
  }
  return true;
}

inline int Count(const CrMElemList<CrMVertex>* list) {
  int n = 0;
  for (const CrMElement* e = list->First(); e; e = e->next) ++n;
  return n;
}

}  // namespace closed_meshes

#pragma once
// Small meshes for tests, built through the mesh's own element factories: single faces,
// a closed fan round an interior vertex, an open fan and a border strip whose vertices
// lie on the open side, and a tetrahedron. Faces run counter-clockwise seen from where
// their normals point. The builder owns its mesh.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrMUtils.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

class CrQFile;

// A line without faces from a to b in mesh, placed in the open wedges of both ends.
CrMLine* MeshLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b);

class MeshBuilder {
 public:
  // A new mesh with one plain material.
  MeshBuilder();
  ~MeshBuilder();
  MeshBuilder(const MeshBuilder&) = delete;
  MeshBuilder& operator=(const MeshBuilder&) = delete;

  CrMMeshObj* mesh() const { return mesh_.get(); }
  CrMShader* material() const { return material_; }

  CrMVertex* Vertex(double x, double y, double z);
  // The face v0, v1, v2 with the builder's material; null with the failure recorded.
  CrMFace* Face(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2);
  // A line without faces from a to b, put into the open wedges that face each other.
  CrMLine* Line(CrMVertex* a, CrMVertex* b);
  // Elements as a mesh reader makes them before reading their records.
  CrMVertex* BareVertex();
  CrMLine* BareLine();
  CrMFace* BareFace();
  // A further material; with pixels it has a texture to draw while the switch is on.
  CrMShader* Material(bool withPixels);

  struct Fan {
    CrMVertex* centre = nullptr;
    std::vector<CrMVertex*> rim;
    std::vector<CrMFace*> faces;
  };
  // n triangles (n >= 3) round a centre at the origin, the rim on the unit circle in
  // z = 0: the centre is an interior vertex.
  Fan ClosedFan(int n);
  // n triangles covering half the circle: the centre lies on the open border.
  Fan OpenFan(int n);
  struct Strip {
    std::vector<CrMVertex*> bottom;  // y = 0
    std::vector<CrMVertex*> top;     // y = 1
    std::vector<CrMFace*> faces;
  };
  // n squares (2n triangles) along x: every vertex lies on the open border.
  Strip BorderStrip(int n);
  struct Tetra {
    CrMVertex* v[4] = {};
    CrMFace* f[4] = {};
  };
  // A closed tetrahedron with outward normals.
  Tetra Tetrahedron();

  // Element ids 0, 1, ... in list order, as the mesh writer numbers them.
  void NumberElements() const;
  // The elements in list order.
  CrMPtrArray<CrMVertex>* Vertices();
  CrMPtrArray<CrMLine>* Lines();
  CrMPtrArray<CrMFace>* Faces();
  CrMPtrArray<CrMShader>* Materials();
  // Live elements by walking the lists (the lists' counts only ever grow).
  int LiveVertices() const;
  int LiveLines() const;
  int LiveFaces() const;
  // Numbers the elements and runs every element's own consistency check (a breach ends
  // the test program with the internal-error status).
  void VerifyAll(int32_t level);

  // Numbers the elements, then writes the vertex, line and face records, each kind as an
  // i32 count followed by its records in list order, as the mesh record holds them.
  void WriteElements(CrQFile* file);
  // Reads what WriteElements wrote into new elements of this mesh the way the mesh reader
  // does: records in file order, ids resolved against the elements read and this mesh's
  // materials, the topology checked, the lists put back into file order. A failure is
  // left in the engine error state.
  void ReadElements(CrQFile* file);

 private:
  std::unique_ptr<CrMMeshObj> mesh_;
  CrMShader* material_ = nullptr;
  CrMPtrArray<CrMVertex> vertices_;
  CrMPtrArray<CrMLine> lines_;
  CrMPtrArray<CrMFace> faces_;
  CrMPtrArray<CrMShader> materials_;
};

// The unit square v0 (0, 0), v1 (1, 0), v2 (1, 1), v3 (0, 1) as the triangles v0 v1 v2 and
// v0 v2 v3 across the diagonal v0 v2, normals along +z.
struct UnitSquare {
  explicit UnitSquare(MeshBuilder& b) {
    v[0] = b.Vertex(0, 0, 0);
    v[1] = b.Vertex(1, 0, 0);
    v[2] = b.Vertex(1, 1, 0);
    v[3] = b.Vertex(0, 1, 0);
    f[0] = b.Face(v[0], v[1], v[2]);
    f[1] = b.Face(v[0], v[2], v[3]);
    diagonal = v[0]->FindLineTo(v[2]);
  }
  CrMVertex* v[4] = {};
  CrMFace* f[2] = {};
  CrMLine* diagonal = nullptr;
};

// Two triangles beside the line a-b from (0,0,0) to (2,0,0), each with its own copies of
// a and b joined in coincident rings: line and twin lie along the seam.
struct SeamTriangles {
  explicit SeamTriangles(MeshBuilder& b) {
    a = b.Vertex(0, 0, 0);
    bv = b.Vertex(2, 0, 0);
    a2 = b.Vertex(0, 0, 0);
    b2 = b.Vertex(2, 0, 0);
    b.Face(a, bv, b.Vertex(1, 1, 0));
    b.Face(b2, a2, b.Vertex(1, -1, 0));
    a->JoinRing(a2);
    bv->JoinRing(b2);
    line = a->FindLineTo(bv);
    twin = a2->FindLineTo(b2);
  }
  CrMVertex *a = nullptr, *bv = nullptr, *a2 = nullptr, *b2 = nullptr;
  CrMLine* line = nullptr;
  CrMLine* twin = nullptr;
};

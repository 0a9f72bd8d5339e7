/*
 * Builds small meshes through the mesh's own factories and passes their elements through a file
 * and back. The shape methods make vertices first and then faces that share them, while the bare
 * elements are empty shells for the reader to fill. Writing numbers the elements before any record
 * goes out; reading makes all the elements, then resolves their ids, checks the topology and
 * restores the list order. The array getters refill member arrays from the mesh's lists on each
 * call.
 */
#include "tests/support/MeshBuilder.h"

#include <cmath>
#include <new>
#include <stdexcept>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Clearing first keeps a second call from listing the elements twice. T must be the list's real
// element type, as the cast is unchecked.
template <class T>
void FillFromList(const CrMElemList<T>* list, CrMPtrArray<T>* out) {
  out->Clear();
  for (CrMElement* e = list->First(); e; e = e->next)
    if (!out->Add(static_cast<T*>(e))) throw std::bad_alloc();
}

template <class T>
int CountList(const CrMElemList<T>* list) {
  int n = 0;
  for (const CrMElement* e = list->First(); e; e = e->next) ++n;
  return n;
}

}  // namespace

// Throws when the mesh is null, when the engine has an error recorded, or when no material can be
// made, so a finished builder has both.
MeshBuilder::MeshBuilder() : mesh_(new CrMMeshObj) {
  if (!mesh_ || CrFailed()) throw std::runtime_error("no mesh");
  material_ = mesh_->NewShader();
  if (!material_) throw std::runtime_error("no material");
}

MeshBuilder::~MeshBuilder() = default;

CrMVertex* MeshBuilder::Vertex(double x, double y, double z) { return mesh_->NewVertexAt({x, y, z}); }

CrMFace* MeshBuilder::Face(CrMVertex* v0, CrMVertex* v1, CrMVertex* v2) {
  return mesh_->NewFaceFromVertices(v0, v1, v2, material_);
}

// Each end is asked for its open wedge facing the other end. The four results go in mirrored
// order: next then open for a, open then next for b.
CrMLine* MeshLine(CrMMeshObj* mesh, CrMVertex* a, CrMVertex* b) {
  CrMLine* nextAtA = nullptr;
  CrMLine* openAtA = nullptr;
  CrMLine* nextAtB = nullptr;
  CrMLine* openAtB = nullptr;
  a->FindOpenWedgeToward(b, &nextAtA, &openAtA);
  b->FindOpenWedgeToward(a, &nextAtB, &openAtB);
  return mesh->NewLineBetween(a, b, nextAtA, openAtA, openAtB, nextAtB);
}

CrMLine* MeshBuilder::Line(CrMVertex* a, CrMVertex* b) { return MeshLine(mesh_.get(), a, b); }

CrMVertex* MeshBuilder::BareVertex() { return mesh_->NewVertexAt({0, 0, 0}); }

CrMLine* MeshBuilder::BareLine() {
  CrMLine* line = new CrMLine;
  if (!line) return nullptr;
  line->SetRemovedList(mesh_->RemovedLines());
  // Pushed to the front, so lines made one after another stand in reverse order until ReadElements
  // turns the list round.
  mesh_->LineList()->PushFront(line);
  return line;
}

CrMFace* MeshBuilder::BareFace() {
  CrMFace* face = new CrMFace;
  if (!face) return nullptr;
  face->SetRemovedList(mesh_->RemovedFaces());
  mesh_->FaceList()->PushFront(face);
  return face;
}

CrMShader* MeshBuilder::Material(bool withPixels) {
  CrMShader* shader = mesh_->NewShader();
  if (shader && withPixels) {
    shader->imageWidth = shader->imageHeight = 2;
    // Four pixels of 4 bytes each; the 16 bytes run 0, 16, 32 up to 240, so no two are alike.
    shader->pixels = static_cast<uint8_t*>(CrAlloc(2 * 2 * 4));
    if (!shader->pixels) throw std::bad_alloc();
    for (int i = 0; i < 16; ++i) shader->pixels[i] = static_cast<uint8_t>(i * 16);
  }
  return shader;
}

MeshBuilder::Fan MeshBuilder::ClosedFan(int n) {
  Fan fan;
  fan.centre = Vertex(0, 0, 0);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    fan.rim.push_back(Vertex(std::cos(a), std::sin(a), 0));
  }
  // The remainder closes the ring: with n = 4 the last face joins rim 3 to rim 0.
  for (int i = 0; i < n; ++i) fan.faces.push_back(Face(fan.centre, fan.rim[i], fan.rim[(i + 1) % n]));
  return fan;
}

MeshBuilder::Fan MeshBuilder::OpenFan(int n) {
  Fan fan;
  fan.centre = Vertex(0, 0, 0);
  // One more rim vertex than faces, as the ends do not meet: n = 2 puts the rim at 0, 90 and 180
  // degrees for two faces.
  for (int i = 0; i <= n; ++i) {
    const double a = kPi * i / n;
    fan.rim.push_back(Vertex(std::cos(a), std::sin(a), 0));
  }
  for (int i = 0; i < n; ++i) fan.faces.push_back(Face(fan.centre, fan.rim[i], fan.rim[i + 1]));
  return fan;
}

MeshBuilder::Strip MeshBuilder::BorderStrip(int n) {
  Strip strip;
  for (int i = 0; i <= n; ++i) {
    strip.bottom.push_back(Vertex(i, 0, 0));
    strip.top.push_back(Vertex(i, 1, 0));
  }
  for (int i = 0; i < n; ++i) {
    // Both triangles use the diagonal from bottom i to top i + 1, and both run counter-clockwise
    // seen from +z. With n = 2 the strip has 6 vertices and 4 faces.
    strip.faces.push_back(Face(strip.bottom[i], strip.bottom[i + 1], strip.top[i + 1]));
    strip.faces.push_back(Face(strip.bottom[i], strip.top[i + 1], strip.top[i]));
  }
  return strip;
}

MeshBuilder::Tetra MeshBuilder::Tetrahedron() {
  Tetra t;
  t.v[0] = Vertex(0, 0, 0);
  t.v[1] = Vertex(1, 0, 0);
  t.v[2] = Vertex(0, 1, 0);
  t.v[3] = Vertex(0, 0, 1);
  // The order 0, 2, 1 turns this normal to -z, away from vertex 3. Each edge is run in opposite
  // directions by its two faces, so keep the windings consistent when changing one.
  t.f[0] = Face(t.v[0], t.v[2], t.v[1]);
  t.f[1] = Face(t.v[0], t.v[1], t.v[3]);
  t.f[2] = Face(t.v[0], t.v[3], t.v[2]);
  t.f[3] = Face(t.v[1], t.v[2], t.v[3]);
  return t;
}

// Each kind has its own counter from 0, so a vertex and a line may share an id. The method is
// const, yet it changes the elements' ids.
void MeshBuilder::NumberElements() const {
  auto number = [](auto* list) {
    int32_t counter = 0;
    for (CrMElement* e = list->First(); e; e = e->next) e->AssignId(&counter);
  };
  number(mesh_->VertexList());
  number(mesh_->LineList());
  number(mesh_->FaceList());
  number(mesh_->ShaderList());
  number(mesh_->GroupList());
}

// The array belongs to the builder and is a snapshot: later mesh changes do not show in it, and
// the next call overwrites it.
CrMPtrArray<CrMVertex>* MeshBuilder::Vertices() {
  FillFromList(mesh_->VertexList(), &vertices_);
  return &vertices_;
}

CrMPtrArray<CrMLine>* MeshBuilder::Lines() {
  FillFromList(mesh_->LineList(), &lines_);
  return &lines_;
}

CrMPtrArray<CrMFace>* MeshBuilder::Faces() {
  FillFromList(mesh_->FaceList(), &faces_);
  return &faces_;
}

CrMPtrArray<CrMShader>* MeshBuilder::Materials() {
  FillFromList(mesh_->ShaderList(), &materials_);
  return &materials_;
}

int MeshBuilder::LiveVertices() const { return CountList(mesh_->VertexList()); }
int MeshBuilder::LiveLines() const { return CountList(mesh_->LineList()); }
int MeshBuilder::LiveFaces() const { return CountList(mesh_->FaceList()); }

void MeshBuilder::VerifyAll(int32_t level) {
  NumberElements();
  for (CrMVertex* v : *Vertices()) v->CheckConsistency(level);
  for (CrMLine* l : *Lines()) l->Verify(level);
  for (CrMFace* f : *Faces()) f->Verify(level);
}

void MeshBuilder::WriteElements(CrQFile* file) {
  // All kinds are numbered before the first record is written, since records refer to elements of
  // other kinds by id.
  NumberElements();
  auto writeAll = [&](auto* array) {
    const int32_t count = array->Count();
    file->WriteInt32BE(&count);
    for (auto* e : *array) e->Write(file);
  };
  writeAll(Vertices());
  writeAll(Lines());
  writeAll(Faces());
}

void MeshBuilder::ReadElements(CrQFile* file) {
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<CrMLine> lines;
  CrMPtrArray<CrMFace> faces;
  auto readAll = [&](auto* array, auto make) {
    int32_t count = 0;
    file->ReadInt32BE(&count);
    // Counts from 0 to 100000 pass; others throw before any element of that kind is made.
    if (count < 0 || count > 100000) throw std::runtime_error("implausible count in a test record");
    for (int32_t i = 0; i < count && !CrFailed(); ++i) {
      auto* e = make();
      if (!e || !array->Add(e)) throw std::bad_alloc();
      e->Read(file);
    }
  };
  readAll(&vertices, [&] { return BareVertex(); });
  if (!CrFailed()) readAll(&lines, [&] { return BareLine(); });
  if (!CrFailed()) readAll(&faces, [&] { return BareFace(); });
  // Materials come from this mesh, not from the file, so it needs the ones the records refer to.
  CrMPtrArray<CrMShader>* materials = Materials();
  // Resolving waits until all three arrays are filled, because an id may point to an element read
  // later. After a recorded failure the remaining elements are skipped.
  for (CrMVertex* v : vertices)
    if (!CrFailed()) v->ResolveIndices(&vertices, &lines, &faces, materials, nullptr);
  for (CrMLine* l : lines)
    if (!CrFailed()) l->ResolveIndices(&vertices, &lines, &faces, materials, nullptr);
  for (CrMFace* f : faces)
    if (!CrFailed()) f->ResolveIndices(&vertices, &lines, &faces, materials, nullptr);
  if (!CrFailed()) CrCheckResolvedTopology(vertices, lines, faces);
  // Front insertion turned file order A, B, C into C, B, A. The whole list is reversed, so a line
  // or face X already in the mesh ends up first: X, A, B, C.
  mesh_->VertexList()->Reverse();
  mesh_->LineList()->Reverse();
  mesh_->FaceList()->Reverse();
}

// Turning the smooth surface into mesh elements: the result level of a build that kept
// its origins becomes the mesh's vertices, lines and faces (each quad two triangles
// joined by a hidden diagonal), every new element taking the flags, group, colour and
// mirror-plane state of the element it descends from; the old elements are backed up
// and removed, so that the whole conversion is one edit step that undo takes back.
//
// New elements go to the front of the lists, so the elements from the remembered first
// ones onwards are the old ones.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMPrefetchAhead.h"
#include "engine/modeling/construction/SmoothConversion.h"
#include "engine/modeling/division/CollapseLineOperations.h"
#include "engine/surface/CrMMetaSurf.h"

namespace {

constexpr const char* kSource = "CrMMetaSurf2";

template <class T>
T* NextOf(T* element) {
  return static_cast<T*>(element->next);
}

// The result point that vertex v turned into, or -1: after a build that kept origins
// the vertex's id names it, and the point's origin confirms it (a vertex whose point had
// no edges reads 0, which names some other point).
int32_t PointOfVertex(const CrMMetaSurf& surface, const CrMVertex* v) {
  const int32_t p = v->GetId();
  if (p < 0 || p >= surface.PointCount()) return -1;
  return surface.PointOrigin(p).Vertex() == v ? p : -1;
}

// The points along the edges that descend from line, from point start on, one more
// than segmentsPerEdge of them; false when the chain does not run that far.
bool ChainAlongLine(const CrMMetaSurf& surface, const CrMLine* line, int32_t start, CrMArray<int32_t>* out) {
  out->Clear();
  if (!out->Add(start)) {
    CrSetNoMemory();
    return false;
  }
  int32_t point = start;
  int32_t came = -1;
  for (int32_t step = 0; step < surface.segmentsPerEdge; ++step) {
    const int32_t first = surface.Point(point).firstEdge;
    if (first < 0) return false;
    int32_t found = -1;
    int32_t e = first;
    for (int32_t guard = 0; guard <= surface.EdgeCount(); ++guard) {
      if (e != came && surface.EdgeOrigin(e).Line() == line) {
        found = e;
        break;
      }
      e = surface.NextEdge(point, e);
      if (e == first) break;
    }
    if (found < 0) return false;
    const CrMSurfEdge& edge = surface.Edge(found);
    point = edge.endA == point ? edge.endB : edge.endA;
    came = found;
    if (!out->Add(point)) {
      CrSetNoMemory();
      return false;
    }
  }
  return true;
}

// What the lines and faces made leave to a point's vertex: its first line (the last line
// made with an end there, as a line made one by one would leave it), the lines at it, and
// whether a diagonal ends there (which, made after every edge's line, stays the first).
struct PointLines {
  CrMLine* first;
  int32_t count;
  int32_t diagonal;
};

// What a face of the level became: a quad its diagonal and two faces, a triangle one face
// and no diagonal.
struct FaceMade {
  CrMLine* diagonal;
  CrMFace* faces[2];
};

constexpr int32_t kNoSide = -1;

// Makes the lines of the level's edges and the faces of its faces, and links the vertices
// made for its points to them. Every line and face is written once, whole: the faces are
// made first, each quad's diagonal with them, noting for each side of an edge the face that
// runs along it, which is all the edge's line needs; the lines' cells are taken before, so
// that the diagonals and faces can name them. The elements, their lists' order and every
// link are those of making the lines and then the diagonals and faces one by one through
// the mesh's factories, which would walk the new lines and vertices over and over.
void MakeLinesAndFaces(CrMMeshObj& mesh, CrMMetaSurf* surface, const CrMSurfArray<CrMVertex*>& made,
                       CrMSurfArray<CrMLine*>* lineOfEdge, int32_t pointCount) {
  const CrMSurfLevel& level = surface->Result();
  const int32_t edgeCount = surface->EdgeCount();
  const int32_t faceCount = surface->FaceCount();
  CrMSurfArray<CrMLine*>& lineOf = *lineOfEdge;
  // A side names its face's index and the side's place in it in one word, and an edge's
  // two sides are numbered beside each other.
  if (faceCount > (INT32_MAX >> 2) || edgeCount > (INT32_MAX >> 1)) {
    CrSetNoMemory();
    return;
  }
  CrMSurfArray<int32_t> sideFace;
  CrMArray<FaceMade> faceMade;
  CrMArray<PointLines> at;
  if (!sideFace.Resize(int64_t{2} * edgeCount) || !faceMade.Reserve(faceCount) || !at.Reserve(pointCount)) {
    CrSetNoMemory();
    return;
  }
  std::fill(sideFace.Data(), sideFace.Data() + sideFace.Count(), kNoSide);
  for (int32_t p = 0; p < pointCount; ++p) at.Add(PointLines{nullptr, 0, 0});
  for (int32_t e = 0; e < edgeCount; ++e) {
    lineOf[e] = static_cast<CrMLine*>(CrMLine::operator new(sizeof(CrMLine)));
    if (!lineOf[e]) {
      for (int32_t k = 0; k < e; ++k) CrMLine::operator delete(lineOf[k]);
      CrSetNoMemory();
      return;
    }
  }

  // ---- faces ----
  // From here on every edge's line is made, whatever fails, so that the lines' cells are
  // in the list with whatever else was made (a failed conversion deletes it all).
  const bool texturesOn = gEngine.textureSwitch != 0;
  CrMLine* firstDiagonal = nullptr;
  // Side k of face f runs from corner k to corner k + 1; the edge's side is the one its
  // line runs along from end A (0) or from end B (1).
  auto takeSide = [&](int32_t f, int32_t k, const int32_t c[4], const int32_t s[4]) {
    const int32_t side = 2 * s[k] + (surface->Edge(s[k]).endA == c[k] ? 0 : 1);
    if (sideFace[side] != kNoSide) CrInternalErrorAt(kSource, 301);
    sideFace[side] = 4 * f + k;
  };
  auto newFace = [&](CrMLine* first, CrMShader* shader) {
    CrMFace* face = mesh.NewFace();
    if (!face) return face;
    face->firstLine = first;
    face->SetShader(shader);
    return face;
  };
  for (int32_t f = 0; f < faceCount; ++f) {
    const CrMSurfFace& item = surface->Face(f);
    int32_t c[4], s[4];
    const int32_t n = surface->FaceCorners(f, c, s);
    const bool textured = texturesOn && item.shader && item.shader->HasTextureToDraw() && item.texCoords >= 0;
    const double* uv = textured ? level.texCoords[item.texCoords].uv : nullptr;
    faceMade.Add(FaceMade{nullptr, {nullptr, nullptr}});
    FaceMade& out = faceMade[f];
    // Each side is followed round its far corner by the next: the face closes. The corners
    // found every side but the last from the one before it, so only the last is in doubt.
    if (n == 3 ? surface->NextEdge(c[2], s[1]) != s[2] : surface->NextEdge(c[3], s[2]) != s[3])
      CrInternalErrorAt(kSource, 300);
    if (n == 3) {
      // A triangle (a build of no steps) stays one face.
      for (int32_t k = 0; k < 3; ++k) takeSide(f, k, c, s);
      out.faces[0] = newFace(lineOf[s[0]], item.shader);
      if (!out.faces[0]) break;
      if (uv) out.faces[0]->SetTexCoords(uv);
      if (CrFailed()) break;
      continue;
    }
    // Round c0 the quad's sides run s3, then s0; round c2, s1, then s2. The diagonal from
    // c0 to c2 goes between them: its face running c0 to c2 is (c0, c2, c3), the other
    // (c0, c1, c2).
    CrMLine* diagonal = mesh.NewLine();
    if (!diagonal) break;
    if (!firstDiagonal) firstDiagonal = diagonal;
    diagonal->endA = made[c[0]];
    diagonal->endB = made[c[2]];
    diagonal->wingBeforeA = lineOf[s[3]];
    diagonal->wingAfterA = lineOf[s[0]];
    diagonal->wingAfterB = lineOf[s[2]];
    diagonal->wingBeforeB = lineOf[s[1]];
    diagonal->flags |= CrMLine::kQuadDiagonal;
    out.diagonal = diagonal;
    for (const int32_t corner : {c[0], c[2]}) {
      at[corner].first = diagonal;
      ++at[corner].count;
      at[corner].diagonal = 1;
    }
    for (int32_t k = 0; k < 4; ++k) takeSide(f, k, c, s);
    out.faces[0] = diagonal->faceBA = newFace(lineOf[s[0]], item.shader);
    if (!out.faces[0]) break;
    out.faces[1] = diagonal->faceAB = newFace(diagonal, item.shader);
    if (!out.faces[1]) break;
    if (uv) {
      const double a[6] = {uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]};
      const double b[6] = {uv[0], uv[1], uv[4], uv[5], uv[6], uv[7]};
      out.faces[0]->SetTexCoords(a);
      if (CrFailed()) break;
      out.faces[1]->SetTexCoords(b);
    }
    if (CrFailed()) break;
  }

  // ---- lines ----
  // New lines go to the front of the list, each edge's before the one made after it and
  // behind the diagonals. Each takes the flags and group of its edge's origin, an old line
  // or face anywhere in the old mesh: the origin some edges ahead is asked for, and for a
  // face its sides in two steps, as its group reads them. The faces ahead wait in a ring
  // until their steps come.
  constexpr int32_t kAhead = 8;
  constexpr int32_t kRing = 4 * kAhead;
  const CrMFace* facesAhead[kRing] = {};
  for (int32_t e = 0; e < edgeCount; ++e) {
    const int32_t far = e + 3 * kAhead;
    const CrMSurfOrigin origin = far < edgeCount ? surface->EdgeOrigin(far) : CrMSurfOrigin();
    CrPrefetchCell(origin.Line());
    CrPrefetchCell(facesAhead[far % kRing] = origin.Face());
    if (const CrMFace* face = facesAhead[(e + 2 * kAhead) % kRing]) CrPrefetchCell(face->firstLine);
    if (const CrMFace* face = facesAhead[(e + kAhead) % kRing]) CrPrefetchOtherSides(face);
    const CrMSurfEdge& edge = surface->Edge(e);
    CrMVertex* a = made[edge.endA];
    CrMVertex* b = made[edge.endB];
    if (!a || !b || a == b) CrInternalErrorAt(kSource, 120);
    CrMLine* line = mesh.PlaceLine(lineOf[e], firstDiagonal);
    line->endA = a;
    line->endB = b;
    // The wings follow the rings of the surface, whose next link round a point is the
    // mesh's face successor there, but where a quad's diagonal comes between.
    line->wingAfterA = lineOf[edge.nextA];
    line->wingBeforeA = lineOf[surface->PrevEdge(edge.endA, e)];
    line->wingAfterB = lineOf[edge.nextB];
    line->wingBeforeB = lineOf[surface->PrevEdge(edge.endB, e)];
    for (int32_t fromB = 0; fromB < 2; ++fromB) {
      const int32_t side = sideFace[2 * e + fromB];
      if (side == kNoSide) continue;
      const FaceMade& face = faceMade[side >> 2];
      const int32_t k = side & 3;
      // Sides 0 and 1 of a quad border its first face, 2 and 3 its second.
      (fromB ? line->faceBA : line->faceAB) = face.faces[face.diagonal && k >= 2 ? 1 : 0];
      if (!face.diagonal) continue;
      // Sides 0 and 2 leave a corner of the diagonal, which comes before them there; sides 1
      // and 3 reach one, and it follows them.
      if (k % 2 == 0)
        (fromB ? line->wingBeforeB : line->wingBeforeA) = face.diagonal;
      else
        (fromB ? line->wingAfterA : line->wingAfterB) = face.diagonal;
    }
    const CrMSurfOrigin o = surface->EdgeOrigin(e);
    if (o.Line()) {
      o.Line()->CopyAttributesTo(line);
    } else if (o.Face()) {
      if (CrMGroup* g = o.Face()->GetGroup()) line->group = g;
    }
    for (const int32_t end : {edge.endA, edge.endB}) {
      PointLines& lines = at[end];
      ++lines.count;
      if (!lines.diagonal) lines.first = line;
    }
  }
  surface->FreePointsAndOrigins();
  for (int32_t p = 0; p < pointCount; ++p) {
    if (CrMVertex* v = made[p]) {
      v->firstLine = at[p].first;
      v->lineCount = at[p].count;
    }
  }
}

// A seam that the mesh holds as twin lines stays a seam: the points along each twin join
// the rings of the points along the other.
void KeepTwinSeams(const CrMMetaSurf& surface, const CrMSurfArray<CrMVertex*>& made, CrMLine* oldLines) {
  constexpr int32_t kAhead = 8;
  CrMPtrArray<CrMLine> twins;
  CrMArray<int32_t> chain, twinChain;
  // The question reads both ends' ring links, vertices all over the old mesh: those of the
  // line some places ahead are asked for.
  CrMElementAhead ends(oldLines, kAhead);
  for (CrMLine* line = oldLines; line; line = NextOf(line)) {
    if (const CrMLine* ahead = ends.Take<CrMLine>()) CrPrefetchEndRings(ahead);
    // The build numbered every line it copied and gave the others -1.
    if (!CrIsLiveElement(line) || line->GetId() < 0) continue;
    twins.Clear();
    line->CollectTwinLines(&twins);
    if (CrFailed()) return;
    if (twins.Count() < 2) continue;
    const int32_t start = PointOfVertex(surface, line->endA);
    if (start < 0 || !ChainAlongLine(surface, line, start, &chain)) {
      if (CrFailed()) return;
      continue;
    }
    for (CrMLine* twin : twins) {
      if (twin == line) continue;
      CrMVertex* end = line->endA->RingContains(twin->endA) ? twin->endA : twin->endB;
      const int32_t from = PointOfVertex(surface, end);
      if (from < 0 || !ChainAlongLine(surface, twin, from, &twinChain)) {
        if (CrFailed()) return;
        continue;
      }
      for (int32_t k = 0; k < chain.Count(); ++k) {
        CrMVertex* mine = made[chain[k]];
        CrMVertex* theirs = made[twinChain[k]];
        if (mine && theirs && mine != theirs) mine->JoinRing(theirs);
      }
    }
  }
}

// Makes the vertices, lines and faces of the result level in front of the mesh's own,
// whose lines start at oldLines.
void MakeElements(CrMMeshObj& mesh, CrMMetaSurf* surface, CrMLine* oldLines) {
  // The point and line tables are taken at their full size at once: grown record by
  // record they would copy themselves and touch fresh memory at every doubling. The last
  // step has read the work level and nothing reads it again, so its blocks, touched when
  // level 0 was filled, hold the tables where they are large enough (the larger table
  // first); the rest of it goes back now, before the elements are made.
  CrMSurfArray<CrMLine*> lineOf;
  if (!surface->TakeWorkBlock(&lineOf, surface->EdgeCount()) && !lineOf.Resize(surface->EdgeCount())) {
    CrSetNoMemory();
    return;
  }
  CrMSurfArray<CrMVertex*> made;
  if (!surface->TakeWorkBlock(&made, surface->PointCount()) && !made.Resize(surface->PointCount())) {
    CrSetNoMemory();
    return;
  }
  surface->FreeWorkLevel();

  // ---- vertices ----
  // Each vertex takes the flags and group of the element its point descends from, read
  // from the old mesh all over: the origin some points ahead is asked for, and for a face
  // its first side, whose group the face's reads first.
  constexpr int32_t kAhead = 8;
  CrMArray<int32_t> copies;  // points whose vertex descends from one of a ring of copies
  for (int32_t p = 0; p < surface->PointCount(); ++p) {
    if (p + 2 * kAhead < surface->PointCount()) {
      const CrMSurfOrigin far = surface->PointOrigin(p + 2 * kAhead);
      CrPrefetchCell(far.Vertex());
      CrPrefetchCell(far.Line());
      CrPrefetchCell(far.Face());
    }
    if (p + kAhead < surface->PointCount()) {
      if (const CrMFace* face = surface->PointOrigin(p + kAhead).Face()) CrPrefetchCell(face->firstLine);
    }
    made[p] = nullptr;
    if (surface->Point(p).firstEdge < 0) continue;
    CrMVertex* v = mesh.NewVertexAt(surface->Point(p).position);
    if (!v) return;
    made[p] = v;
    const CrMSurfOrigin o = surface->PointOrigin(p);
    if (CrMVertex* origin = o.Vertex()) {
      origin->CopyAttributesTo(v);
      if (origin->ringNext != origin && !copies.Add(p)) {
        CrSetNoMemory();
        return;
      }
    } else if (o.Line() && o.Line()->group) {
      v->group = o.Line()->group;
    } else if (o.Face()) {
      if (CrMGroup* g = o.Face()->GetGroup()) v->group = g;
    }
    if (surface->Point(p).mark != 0) v->flags |= CrMVertex::kOnMirrorPlane;
  }
  if (CrFailed()) return;
  // Copies of one place stay copies: the points of a ring's members join their rings.
  for (const int32_t p : copies) {
    CrMVertex* origin = surface->PointOrigin(p).Vertex();
    origin->ForEachInRing([&](CrMVertex* member) {
      if (member == origin) return true;
      const int32_t q = PointOfVertex(*surface, member);
      if (q == p) CrInternalErrorAt(kSource, 49);
      if (q >= 0 && made[q]) made[p]->JoinRing(made[q]);
      return !CrFailed();
    });
    if (CrFailed()) return;
  }

  // A line has twins only where an end is one of several copies of a place: with no
  // copies among the old vertices there is no seam to keep, and the lines are not walked.
  if (!copies.IsEmpty()) KeepTwinSeams(*surface, made, oldLines);
  if (CrFailed()) return;
  // Nothing below reads the points' records or their origins: their blocks go back
  // before the lines and faces are made, which may then take that memory instead of fresh
  // pages.
  const int32_t pointCount = surface->PointCount();
  surface->FreePoints();
  MakeLinesAndFaces(mesh, surface, made, &lineOf, pointCount);
}

// Deletes the elements in front of the given first ones of each list. Nothing behind
// them links to them.
void DeleteElementsBefore(CrMMeshObj& mesh, CrMFace* firstFace, CrMLine* firstLine, CrMVertex* firstVertex) {
  auto deleteFront = [](auto* list, const CrMElement* first) {
    while (list->First() != first) {
      auto* element = list->First();
      std::remove_pointer_t<decltype(list)>::Unlink(element);
      delete element;
    }
  };
  deleteFront(mesh.FaceList(), firstFace);
  deleteFront(mesh.LineList(), firstLine);
  deleteFront(mesh.VertexList(), firstVertex);
}

}  // namespace

void ConvertSurfaceToElements(CrMMeshObj& mesh, CrMMetaSurf* surface) {
  // Nothing here reads the faces' origins (a new face takes its material from its surface
  // face), so the build leaves them out, and those of the points and edges are mostly read
  // from the level the last step read.
  if (!surface->OriginsComplete()) CrInternalErrorAt(kSource, 20);
  CrMVertex* const oldVertices = mesh.VertexList()->First();
  CrMLine* const oldLines = mesh.LineList()->First();
  CrMFace* const oldFaces = mesh.FaceList()->First();
  MakeElements(mesh, surface, oldLines);
  if (CrFailed()) {
    // A conversion that cannot be made whole leaves the mesh as it was: what it made goes.
    DeleteElementsBefore(mesh, oldFaces, oldLines, oldVertices);
    return;
  }
  RemoveElementsFrom(mesh, oldFaces, oldLines, oldVertices);
}

void RemoveElementsFrom(CrMMeshObj& mesh, CrMFace* firstFace, CrMLine* firstLine, CrMVertex* firstVertex) {
  auto keepsNoBackup = [](const CrMElement* e) {
    const int32_t state = e->GetEditState();
    return state == CrMElement::kCreated || state == CrMElement::kCreatedRemoved;
  };
  auto isGone = [](const CrMElement* e) {
    const int32_t state = e->GetEditState();
    return state == CrMElement::kRemoved || state == CrMElement::kCreatedRemoved;
  };
  for (CrMVertex* v = firstVertex; v; v = NextOf(v)) {
    v->SetId(0);
    if (!keepsNoBackup(v)) v->Backup();
    if (CrFailed()) return;
  }
  for (CrMLine* l = firstLine; l; l = NextOf(l)) {
    l->SetId(0);
    if (!keepsNoBackup(l)) l->BackUp();
    if (CrFailed()) return;
  }
  for (CrMFace* f = firstFace; f; f = NextOf(f)) {
    if (!keepsNoBackup(f)) f->BackUp();
    if (CrFailed()) return;
  }
  // Removing moves an element to the removed list: its successor is taken first. A
  // removal writes cells all over the mesh (a face its sides, a line its wings and ends):
  // those of the element some places on are asked for ahead, its own cell farther on
  // still. The elements ahead are not removed before their turn, so the cursors follow a
  // list that does not change where they read it.
  constexpr int32_t kAhead = 8;
  {
    CrMElementAhead cell(firstFace, 2 * kAhead), fields(firstFace, kAhead), sides(firstFace, kAhead / 2);
    for (CrMFace *f = firstFace, *next = nullptr; f; f = next) {
      CrPrefetchCell(cell.Take<CrMFace>());
      if (const CrMFace* ahead = fields.Take<CrMFace>()) CrPrefetchCell(ahead->firstLine);
      if (const CrMFace* ahead = sides.Take<CrMFace>()) CrPrefetchOtherSides(ahead);
      next = NextOf(f);
      if (!isGone(f)) f->Remove(CrLoneLine::kKeep);
      if (CrFailed()) return;
    }
  }
  CrMElementAhead cell(firstLine, 2 * kAhead), fields(firstLine, kAhead);
  for (CrMLine *l = firstLine, *next = nullptr; l; l = next) {
    CrPrefetchCell(cell.Take<CrMLine>());
    if (const CrMLine* ahead = fields.Take<CrMLine>()) {
      for (const CrMLine* wing : {ahead->wingBeforeA, ahead->wingAfterA, ahead->wingAfterB, ahead->wingBeforeB})
        CrPrefetchCell(wing);
      CrPrefetchCell(ahead->endA);
      CrPrefetchCell(ahead->endB);
    }
    next = NextOf(l);
    if (!isGone(l)) l->Remove(CrLoneVertex::kKeep);
    if (CrFailed()) return;
  }
  for (CrMVertex *v = firstVertex, *next = nullptr; v; v = next) {
    next = NextOf(v);
    if (!isGone(v)) v->Remove();
    if (CrFailed()) return;
  }
}

// ---- the mesh's operations round the conversion ----

namespace {

// The first live line with twin lines, or null; every line without faces before it is
// added to loose, and the lines walked are counted into lines (all of them when none has
// twins). False with no memory recorded.
bool FindFirstLineWithTwins(CrMMeshObj& mesh, CrMLine** first, CrMPtrArray<CrMLine>* loose, int64_t* lines) {
  *first = nullptr;
  *lines = 0;
  // The question reads both ends' ring links, vertices all over a large mesh: those of the
  // line some places ahead are asked for.
  constexpr int32_t kAhead = 8;
  CrMElementAhead ends(mesh.LineList()->First(), kAhead);
  for (CrMLine* line : *mesh.LineList()) {
    ++*lines;
    if (const CrMLine* ahead = ends.Take<CrMLine>()) CrPrefetchEndRings(ahead);
    if (CrIsLiveElement(line) && line->HasTwinLine()) {
      *first = line;
      return true;
    }
    if (!line->HasFace() && !loose->Add(line)) {
      CrSetNoMemory();
      return false;
    }
  }
  return true;
}

// Room for the points of a mesh beyond half its line count: every mesh of a few hundred
// triangles, however open, fits.
constexpr int64_t kSmallMeshPoints = 1024;

// RemoveLineSmart on every live line from first on, the lines taken as they stand now,
// since removing and welding change the list.
void PrepareLinesFrom(CrMMeshObj& mesh, CrMLine* first) {
  CrMPtrArray<CrMLine> all;
  for (CrMLine* line = first; line; line = NextOf(line)) {
    if (!all.Add(line)) {
      CrSetNoMemory();
      return;
    }
  }
  for (CrMLine* line : all) {
    if (CrIsLiveElement(line)) RemoveLineSmart(mesh, line);
    if (CrFailed()) return;
  }
}

// Every line without faces added to loose, and the lines counted; false with no memory
// recorded.
bool GatherLooseLines(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* loose, int64_t* lines) {
  *lines = 0;
  for (CrMLine* line : *mesh.LineList()) {
    ++*lines;
    if (!line->HasFace() && !loose->Add(line)) {
      CrSetNoMemory();
      return false;
    }
  }
  return true;
}

// Backs up and removes the lines, their ends left without lines with them.
void DeleteLines(CrMMeshObj& mesh, const CrMPtrArray<CrMLine>& lines) {
  for (CrMLine* line : lines) {
    TouchLineAndWings(mesh, line);
    if (CrFailed()) return;
    line->endA->BackupRing();
    line->endB->BackupRing();
    if (CrFailed()) return;
  }
  for (CrMLine* line : lines) {
    if (CrIsLiveElement(line)) line->Remove(CrLoneVertex::kRemove);
    if (CrFailed()) return;
  }
}

}  // namespace

void ConvertSmoothSurface(CrMMeshObj& mesh, int32_t levels) {
  // RemoveLineSmart leaves a line without twins as it is, so nothing changes before the
  // first live line with twins and the lines before it need no call. The lines without
  // faces are gathered on the walk that looks for that line: when it finds none, nothing
  // changes the list before they are deleted, and a large mesh's lines are walked once
  // instead of twice.
  CrMPtrArray<CrMLine> loose;
  CrMLine* first = nullptr;
  int64_t lines = 0;
  if (!FindFirstLineWithTwins(mesh, &first, &loose, &lines)) return;
  if (first) {
    PrepareLinesFrom(mesh, first);
    if (CrFailed()) return;
    loose.Empty();
    if (!GatherLooseLines(mesh, &loose, &lines)) return;
  }
  DeleteLines(mesh, loose);
  if (CrFailed()) return;
  CrMMetaSurf* surface = mesh.SmoothSurface();
  if (!surface) return;
  // The build need not walk the mesh to count it: the lines were counted above. A face is a
  // triangle and a line has at most two, so there are at most two faces for every three
  // lines; a closed surface has a vertex for every three lines and an open one a few more
  // (a mesh with more vertices than that makes the points' array grow).
  surface->ExpectLevelZero(lines / 2 + kSmallMeshPoints, lines, 2 * lines / 3 + 1, 2 * lines / 3 + 1);
  surface->keepOrigins = 1;
  surface->keepFaceOrigins = 0;
  surface->originsFromStep = 1;
  // The elements are made from the result level alone; the level the last step read
  // serves the conversion's tables and goes back before the elements are made.
  if (mesh.BuildSmoothSurface(levels, false)) ConvertSurfaceToElements(mesh, surface);
  surface->keepOrigins = 0;
  surface->keepFaceOrigins = 1;
  surface->originsFromStep = 0;
  // The surface was built from the elements that are gone now. Its blocks, as large as
  // the elements just made, go back at once instead of staying with the mesh until its
  // next build or its end: the conversion command turns the smooth display off, so that
  // build may never come.
  surface->FreeLevels();
  mesh.ResetSmoothSurface();
}

void ApplySmoothSurface(CrMMeshObj& mesh, int32_t levels) {
  if (!mesh.IsSmooth() || levels <= 0) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  ConvertSmoothSurface(mesh, levels);
  if (CrFailed()) return;
  mesh.UpdateCornerNormals();
}

void RevertSmoothSurface(CrMMeshObj& mesh) {
  if (!mesh.IsSmooth()) return;
  mesh.SwapWithSavedLists(false);
  if (CrFailed()) return;
  // The swapped step holds the conversion, which closing the step discards; older steps
  // stay undoable.
  mesh.EndEdit(true);
}

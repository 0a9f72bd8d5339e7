// Turning the smooth surface into mesh elements: the result level of a build that kept
// its origins becomes the mesh's vertices, lines and faces (each quad two triangles
// joined by a hidden diagonal), every new element taking the flags, group, colour and
// mirror-plane state of the element it descends from; the old elements are backed up
// and removed, so that the whole conversion is one edit step that undo takes back.
//
// New elements go to the front of the lists, so the elements from the remembered first
// ones onwards are the old ones.
#include <algorithm>

#include "engine/base/CrError.h"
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

}  // namespace

void ConvertSurfaceToElements(CrMMeshObj& mesh, CrMMetaSurf* surface) {
  const CrMSurfLevel& level = surface->Result();
  // Nothing here reads the faces' origins (a new face takes its material from its surface
  // face), so the build leaves them out, and those of the points and edges are mostly read
  // from the level the last step read.
  if (!surface->OriginsComplete()) CrInternalErrorAt(kSource, 20);
  CrMVertex* const oldVertices = mesh.VertexList()->First();
  CrMLine* const oldLines = mesh.LineList()->First();
  CrMFace* const oldFaces = mesh.FaceList()->First();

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
  for (int32_t p = 0; p < surface->PointCount(); ++p) {
    CrMVertex* v = nullptr;
    if (surface->Point(p).firstEdge >= 0) {
      v = mesh.NewVertexAt(surface->Point(p).position);
      if (!v) return;
    }
    made[p] = v;
  }
  // Copies of one place stay copies: the points of a ring's members join their rings.
  for (int32_t p = 0; p < surface->PointCount(); ++p) {
    CrMVertex* origin = surface->PointOrigin(p).Vertex();
    if (!made[p] || !origin) continue;
    origin->ForEachInRing([&](CrMVertex* member) {
      if (member == origin) return true;
      const int32_t q = PointOfVertex(*surface, member);
      if (q == p) CrInternalErrorAt(kSource, 49);
      if (q >= 0 && made[q]) made[p]->JoinRing(made[q]);
      return !CrFailed();
    });
    if (CrFailed()) return;
  }
  for (int32_t p = 0; p < surface->PointCount(); ++p) {
    CrMVertex* v = made[p];
    if (!v) continue;
    const CrMSurfOrigin o = surface->PointOrigin(p);
    if (o.Vertex()) {
      o.Vertex()->CopyAttributesTo(v);
    } else if (o.Line() && o.Line()->group) {
      v->group = o.Line()->group;
    } else if (o.Face()) {
      if (CrMGroup* g = o.Face()->GetGroup()) v->group = g;
    }
    if (surface->Point(p).mark != 0) v->flags |= CrMVertex::kOnMirrorPlane;
  }

  // A seam that the mesh holds as twin lines stays a seam: the points along each twin
  // join the rings of the points along the other.
  CrMPtrArray<CrMLine> twins;
  CrMArray<int32_t> chain, twinChain;
  for (CrMLine* line = oldLines; line; line = NextOf(line)) {
    if (!CrIsLiveElement(line) || line->GetId() < 0 || line->GetId() >= surface->EdgeCount() ||
        surface->EdgeOrigin(line->GetId()).Line() != line)
      continue;
    twins.Clear();
    line->CollectTwinLines(&twins);
    if (CrFailed()) return;
    if (twins.Count() < 2) continue;
    const int32_t start = PointOfVertex(*surface, line->endA);
    if (start < 0 || !ChainAlongLine(*surface, line, start, &chain)) {
      if (CrFailed()) return;
      continue;
    }
    for (CrMLine* twin : twins) {
      if (twin == line) continue;
      CrMVertex* end = line->endA->RingContains(twin->endA) ? twin->endA : twin->endB;
      const int32_t from = PointOfVertex(*surface, end);
      if (from < 0 || !ChainAlongLine(*surface, twin, from, &twinChain)) {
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
  // Nothing below reads the points or their origins: their blocks go back before the
  // lines are made, which may then take that memory instead of fresh pages.
  surface->FreePoints();

  // ---- lines ----
  for (int32_t e = 0; e < surface->EdgeCount(); ++e) {
    const CrMSurfEdge& edge = surface->Edge(e);
    CrMVertex* a = made[edge.endA];
    CrMVertex* b = made[edge.endB];
    if (!a || !b) CrInternalErrorAt(kSource, 120);
    CrMLine* line = mesh.NewLineBetween(a, b, nullptr, nullptr, nullptr, nullptr);
    if (!line) return;
    lineOf[e] = line;
  }
  // The wings follow the rings of the surface, whose next link round a point is the
  // mesh's face successor there.
  for (int32_t e = 0; e < surface->EdgeCount(); ++e) {
    const CrMSurfEdge& edge = surface->Edge(e);
    CrMLine* line = lineOf[e];
    line->SetFaceSuccessorAt(line->endA, lineOf[edge.nextA]);
    line->SetFacePredecessorAt(line->endA, lineOf[surface->PrevEdge(edge.endA, e)]);
    line->SetFaceSuccessorAt(line->endB, lineOf[edge.nextB]);
    line->SetFacePredecessorAt(line->endB, lineOf[surface->PrevEdge(edge.endB, e)]);
  }
  for (int32_t e = 0; e < surface->EdgeCount(); ++e) {
    const CrMSurfOrigin o = surface->EdgeOrigin(e);
    if (o.Line()) {
      o.Line()->CopyAttributesTo(lineOf[e]);
    } else if (o.Face()) {
      if (CrMGroup* g = o.Face()->GetGroup()) lineOf[e]->group = g;
    }
  }

  // ---- faces ----
  // The faces read the surface's faces and edges alone: the edges' origins go back first,
  // and the memory serves the faces and diagonals made next.
  surface->FreePointsAndOrigins();
  const bool texturesOn = gEngine.textureSwitch != 0;
  for (int32_t f = 0; f < surface->FaceCount(); ++f) {
    const CrMSurfFace& item = surface->Face(f);
    int32_t c[4], s[4];
    const int32_t n = surface->FaceCorners(f, c, s);
    const bool textured = texturesOn && item.shader && item.shader->HasTextureToDraw() && item.texCoords >= 0;
    const double* uv = textured ? level.texCoords[item.texCoords].uv : nullptr;
    if (n == 3) {
      // A triangle (a build of no steps) stays one face.
      CrMFace* face = mesh.NewFaceFromLines(lineOf[s[0]], lineOf[s[1]], lineOf[s[2]], item.shader);
      if (!face) return;
      if (uv) face->SetTexCoords(uv);
      if (CrFailed()) return;
      continue;
    }
    // Round c0 the quad's sides run s3, then s0; round c2, s1, then s2. The diagonal from
    // c0 to c2 goes between them: its face running c0 to c2 is (c0, c2, c3), the other
    // (c0, c1, c2).
    CrMLine* diagonal =
        mesh.NewLineBetween(made[c[0]], made[c[2]], lineOf[s[3]], lineOf[s[0]], lineOf[s[2]], lineOf[s[1]]);
    if (!diagonal) return;
    diagonal->flags |= CrMLine::kQuadDiagonal;
    if (!CrMFace::CanCloseFace(lineOf[s[0]], lineOf[s[1]], diagonal) ||
        !CrMFace::CanCloseFace(diagonal, lineOf[s[2]], lineOf[s[3]]))
      CrInternalErrorAt(kSource, 300);
    CrMFace* first = mesh.NewFaceFromLines(lineOf[s[0]], lineOf[s[1]], diagonal, item.shader);
    if (!first) return;
    CrMFace* second = mesh.NewFaceFromLines(diagonal, lineOf[s[2]], lineOf[s[3]], item.shader);
    if (!second) return;
    if (uv) {
      const double a[6] = {uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]};
      const double b[6] = {uv[0], uv[1], uv[4], uv[5], uv[6], uv[7]};
      first->SetTexCoords(a);
      if (CrFailed()) return;
      second->SetTexCoords(b);
    }
    if (CrFailed()) return;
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
    CrMElementAhead cell(firstFace, 2 * kAhead), fields(firstFace, kAhead);
    for (CrMFace *f = firstFace, *next = nullptr; f; f = next) {
      CrPrefetchCell(cell.Take<CrMFace>());
      if (const CrMFace* ahead = fields.Take<CrMFace>()) CrPrefetchCell(ahead->firstLine);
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

void PrepareLinesForConversion(CrMMeshObj& mesh, CrMPtrArray<CrMLine>* lines) {
  if (lines) {
    for (CrMLine* line : *lines) {
      if (CrIsLiveElement(line)) RemoveLineSmart(mesh, line);
      if (CrFailed()) return;
    }
    return;
  }
  // RemoveLineSmart leaves a line without twins as it is, so nothing changes before the
  // first live line with twins and the lines before it need no call. From that one on the
  // lines are taken as they stand now, since removing and welding change the list.
  CrMLine* first = nullptr;
  for (CrMLine* line : *mesh.LineList()) {
    if (CrIsLiveElement(line) && line->HasTwinLine()) {
      first = line;
      break;
    }
  }
  CrMPtrArray<CrMLine> all;
  for (CrMLine* line = first; line; line = NextOf(line)) {
    if (!all.Add(line)) {
      CrSetNoMemory();
      return;
    }
  }
  PrepareLinesForConversion(mesh, &all);
}

void DeleteLooseLines(CrMMeshObj& mesh) {
  CrMPtrArray<CrMLine> loose;
  for (CrMLine* line : *mesh.LineList()) {
    if (!line->HasFace() && !loose.Add(line)) {
      CrSetNoMemory();
      return;
    }
  }
  for (CrMLine* line : loose) {
    TouchLineAndWings(mesh, line);
    if (CrFailed()) return;
    line->endA->BackupRing();
    line->endB->BackupRing();
    if (CrFailed()) return;
  }
  for (CrMLine* line : loose) {
    if (CrIsLiveElement(line)) line->Remove(CrLoneVertex::kRemove);
    if (CrFailed()) return;
  }
}

void ConvertSmoothSurface(CrMMeshObj& mesh, int32_t levels) {
  PrepareLinesForConversion(mesh, nullptr);
  if (CrFailed()) return;
  DeleteLooseLines(mesh);
  if (CrFailed()) return;
  CrMMetaSurf* surface = mesh.SmoothSurface();
  if (!surface) return;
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

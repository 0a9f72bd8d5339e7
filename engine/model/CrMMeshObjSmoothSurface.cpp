// The mesh's smooth surface: level 0 copied from the elements with the sharpness of
// every point and edge, and the build. Its drawing in every display mode is in
// engine/draw/SmoothSurfaceDrawing.cpp.
//
// The element ids are scratch space here: a build writes every vertex's point index and
// every copied line's edge index into their ids, and marks the second triangle of each
// quad with a fresh pass mark; the writer renumbers the elements before it writes.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMPrefetchAhead.h"
#include "engine/model/LineStyle.h"
#include "engine/surface/CrMMetaSurf.h"

namespace {

constexpr const char* kSource = "CrMMetaSurf";
// Crease levels run 0 to 255; graded ones are softened to seven tenths.
constexpr double kLevelScale = 0.00392156862745098;
constexpr double kLineColourScale = 0.0039;
// How many lines ahead the edge pass fetches the lines' ends.
constexpr int32_t kEndsAhead = 8;

double SharpnessOfLevel(int32_t level) {
  double l = level;
  if (l < 254.99) l *= 0.7;
  return l * CrMMetaSurf::kFullSharpness * kLevelScale;
}

// A full-sharp point: a corner flag, a point of a mirrored mesh where lines off the plane
// meet both closed and open plane lines, or a point where coincident vertices meet in a
// way that no single crease runs through.
bool IsCornerVertex(CrMVertex* v, bool mirrored) {
  if (v->flags & CrMVertex::kSharp) return true;
  if (mirrored) {
    int32_t off = 0, closed = 0, open = 0;
    v->ForEachLine([&](CrMLine* line, CrMLine*) {
      if (!line->BothEndsOnMirrorPlane()) {
        ++off;
      } else if (line->faceAB && line->faceBA) {
        ++closed;
      } else {
        ++open;
      }
      return true;
    });
    if (off >= 1 && closed >= 1 && open >= 1) return true;
  }
  if (v->ringNext == v) return false;
  int32_t twinCount = -1, members = 0;
  bool corner = false;
  v->ForEachInRing([&](CrMVertex* member) {
    if (member->FirstLineFaceless()) return true;
    ++members;
    int32_t creased = 0, twins = 0;
    member->ForEachLine([&](CrMLine* line, CrMLine*) {
      const int32_t level = line->GetLevel();
      if (level > 0 && ++creased > 2) {
        corner = true;
        return false;
      }
      const int32_t c = line->CountTwinLines();
      if (c > 1) {
        ++twins;
        if (twins == 1) {
          if (twinCount == -1) {
            twinCount = c;
          } else if (twinCount != c) {
            corner = true;
          }
        } else if (twins == 2) {
          if (c != twinCount) corner = true;
        } else {
          corner = true;
        }
      } else if (level > 0) {
        corner = true;
      }
      return !corner;
    });
    if (!corner && twins == 1) corner = true;
    return !corner;
  });
  if (corner) return true;
  if (members == twinCount) return false;
  if (members == 1 && twinCount == -1) return false;
  return true;
}

// A full-sharp edge: a crease line, a line with twins, or a line where the mesh meets the
// mirror plane along a fold or an open side that its mirror image does not close.
bool IsSharpLine(const CrMLine* line) {
  if (line->IsCrease()) return true;
  if (line->HasTwinLine()) return true;
  const bool onPlane = line->BothEndsOnMirrorPlane();
  if (line->faceAB && line->faceBA) {
    if (!onPlane) return false;
    return line->faceAB->IsOnMirrorPlane() != line->faceBA->IsOnMirrorPlane();
  }
  const CrMFace* face = line->faceAB ? line->faceAB : line->faceBA;
  if (!face) CrInternalErrorAt(kSource, 169);
  if (!onPlane) return true;
  return face->IsOnMirrorPlane();
}

bool IsCopiedLine(const CrMLine* line) { return !(line->flags & CrMLine::kQuadDiagonal) && line->HasFace(); }

// The edge that follows line round v in the face running along it into v, passing over
// hidden diagonals and lines without faces (curve lines lying in an open wedge), which
// have no edge item.
int32_t SuccessorEdgeAt(const CrMLine* line, const CrMVertex* v, int32_t budget) {
  const CrMLine* next = line->FaceSuccessorAt(v);
  for (int32_t steps = 0; !IsCopiedLine(next); ++steps) {
    if (next == line || steps > budget) CrInternalErrorAt(kSource, 1464);
    next = next->FaceSuccessorAt(v);
  }
  return next->GetId();
}

}  // namespace

// ---- the build ----

CrMMetaSurf* CrMMeshObj::SmoothSurface() {
  if (!smoothSurface_) {
    smoothSurface_ = new (std::nothrow) CrMMetaSurf;
    if (!smoothSurface_) CrSetNoMemory();
  }
  return smoothSurface_;
}

void CrMMeshObj::ResetSmoothSurface() {
  MarkDrawArraysStale();
  if (!smoothSurface_) return;
  smoothSurface_->EmptyLevels();
}

bool CrMMeshObj::BuildSmoothSurface(int32_t levels, bool animated) {
  if (CrFailed()) return false;
  CrMMetaSurf* surface = SmoothSurface();
  if (!surface) return false;
  surface->animated = animated ? 1 : 0;
  CopyToSmoothSurface(surface);
  if (!CrFailed()) {
    surface->segmentsPerEdge = 1;
    if (surface->keepOrigins) TrackVerticesThroughSurface(surface, true);
    // Only the positions are worked out again while the topology stays as the last build's.
    if (!CrFailed()) surface->Refine(std::max(levels, 0));
    if (surface->keepOrigins && !CrFailed()) TrackVerticesThroughSurface(surface, false);
  }
  // A build that keeps origins is turned into elements and never drawn: its draw data,
  // larger than the level itself, would be made only to be dropped. Should it be drawn,
  // SmoothSurfaceReady builds it again.
  if (!CrFailed() && !surface->keepOrigins) surface->PrepareDrawData();
  if (CrFailed()) {
    surface->FreeResultLevel();
    surface->FreeWorkLevel();
    return false;
  }
  smoothLevels_ = levels;
  return true;
}

bool CrMMeshObj::SmoothSurfaceReady() {
  if (smoothSurface_ && smoothSurface_->HasDrawData()) return true;
  if (CrFailed()) return false;
  // Freed by an edit since the document's last cache pass: built again here with the
  // levels and animation flag it was last built with.
  const int32_t levels = smoothSurface_ ? smoothLevels_ : (gEngine.settings ? gEngine.settings->smoothLevels : 2);
  const bool animated = smoothSurface_ && smoothSurface_->animated;
  if (!BuildSmoothSurface(levels, animated)) return false;
  return smoothSurface_->HasDrawData();
}

void CrMMeshObj::TrackVerticesThroughSurface(CrMMetaSurf* surface, bool start) {
  if (start) {
    // Copying level 0 made one point per vertex, in list order: vertex i is point i, so
    // every point is followed as it stands, with no table of the vertices' ids between.
    surface->TrackAllPoints();
    return;
  }
  // Every vertex's id becomes the index of the point it turned into; a vertex whose point
  // had no edges (and so no child) gets 0.
  int32_t i = 0;
  for (CrMVertex* v = vertices_->First(); v && i < surface->TrackedPointCount(); v = static_cast<CrMVertex*>(v->next))
    v->SetId(std::max(surface->TrackedPoint(i++), 0));
}

void CrMMeshObj::CopyToSmoothSurface(CrMMetaSurf* surface) {
  // A surface built before keeps the room of that build, and the arrays grow should the
  // mesh have grown since; only a first build walks the lists to count.
  if (!surface->AllocLevelAsBefore()) {
    if (CrFailed()) return;
    // The lists hold every live element, which is room enough.
    int32_t vertexCount = vertices_->CountElements(), lineCount = lines_->CountElements();
    if (IsMirrored()) {
      vertexCount = static_cast<int32_t>(std::min<int64_t>(int64_t{vertexCount} * 2, INT32_MAX - 1));
      lineCount = static_cast<int32_t>(std::min<int64_t>(int64_t{lineCount} * 2, INT32_MAX - 1));
    }
    // The faces and the live ones among them in one walk over the list.
    int32_t faceCount = 0, liveFaces = 0;
    for (CrMFace* f : *faces_) {
      ++faceCount;
      if (CrIsLiveElement(f)) ++liveFaces;
    }
    if (!surface->AllocLevel(vertexCount + 1, lineCount + 1, faceCount + 1, liveFaces + 1)) return;
  }
  const bool mirrored = IsMirrored();
  const bool keep = surface->keepOrigins != 0;
  CrMSurfLevel& level = surface->Result();

  // Points.
  for (CrMVertex* v : *vertices_) {
    v->SetId(surface->PointCount());
    CrMSurfVertex* p = surface->AppendPoint();
    if (!p) return;
    p->position = v->position;
    p->firstEdge = -1;
    p->child = -1;
    if (IsCornerVertex(v, mirrored)) {
      p->sharpness = surface->fullSharpness;
    } else {
      p->sharpness = surface->animated ? 0.0 : SharpnessOfLevel(v->GetLevel());
    }
    p->mark = 0;
    if (v->flags & CrMVertex::kOnMirrorPlane) {
      bool open = false, crease = false;
      v->TestOpenAndCrease(&open, &crease);
      p->mark = open ? 1 : 0;
    }
    if (keep && !surface->AppendOrigin(&level.pointOrigins, {v, nullptr, nullptr})) return;
    if (CrFailed()) return;
  }

  // Edges. The next links are written by the faces (below): the side that follows an edge
  // in the face running along it into an end is the polygon's next side. A side of an
  // edge without a face there takes its link from the mesh's wings once every edge has its
  // index.
  CrMPtrArray<CrMLine> openSides;
  int32_t lines = 0;
  // The ends of the lines a few ahead are fetched while this one is copied: the vertices
  // lie far apart in a large mesh, and each line reads both of its ends.
  const CrMLine* ahead = lines_->First();
  for (int32_t k = 0; k < kEndsAhead && ahead; ++k) ahead = static_cast<const CrMLine*>(ahead->next);
  for (CrMLine* line : *lines_) {
    ++lines;
    if (ahead) {
      __builtin_prefetch(ahead->endA);
      __builtin_prefetch(ahead->endB);
      ahead = static_cast<const CrMLine*>(ahead->next);
    }
    if (!IsCopiedLine(line)) {
      line->SetId(-1);
      continue;
    }
    line->SetId(surface->EdgeCount());
    CrMSurfEdge* e = surface->AppendEdge();
    if (!e) return;
    const int32_t index = line->GetId();
    e->endA = line->endA->GetId();
    e->endB = line->endB->GetId();
    e->nextA = -1;
    e->nextB = -1;
    level.points[e->endA].firstEdge = index;
    level.points[e->endB].firstEdge = index;
    if (IsSharpLine(line)) {
      e->sharpness = surface->fullSharpness;
    } else {
      e->sharpness = surface->animated ? 0.0 : SharpnessOfLevel(line->GetLevel());
    }
    const bool onPlane = line->BothEndsOnMirrorPlane();
    const bool missing = !line->faceAB || !line->faceBA;
    e->sideCode = !onPlane ? 0 : !missing ? 1 : !line->faceAB ? 3 : 2;
    const bool crease = line->IsCrease();
    if (line->flags & CrMLine::kNoCurve) {
      e->kind = 2;
    } else if (crease || missing) {
      e->kind = onPlane ? (crease ? 1 : 0) : (missing ? 3 : 1);
    } else {
      e->kind = 0;
    }
    e->colourIndex = static_cast<uint8_t>(CrLineWidthByte(line));
    for (int c = 0; c < 3; ++c) e->colour[c] = static_cast<uint8_t>(line->colour[c] * kLineColourScale * 255.0);
    if (missing && !openSides.Add(line)) {
      CrSetNoMemory();
      return;
    }
    if (keep && !surface->AppendOrigin(&level.edgeOrigins, {nullptr, line, nullptr})) return;
  }

  // Faces: each quad once.
  TouchRevision();
  const int32_t stamp = GetRevision();
  TouchRevision();
  const bool texturesOn = gEngine.textureSwitch != 0;
  // The faces give the next links unless a face is not live or a side has no edge item,
  // which the links through the wings pass over.
  bool linksFromFaces = true;
  // Each face's polygon is read through its sides, cells that lie far apart in a large
  // mesh: a face some places ahead is asked for, then its first side, then the two sides
  // that side leads to.
  constexpr int32_t kFacesAhead = 4;
  CrMElementAhead cell(faces_->First(), 3 * kFacesAhead), first(faces_->First(), 2 * kFacesAhead),
      sidesOf(faces_->First(), kFacesAhead);
  for (CrMFace* face : *faces_) {
    CrPrefetchCell(cell.Take<CrMFace>());
    if (const CrMFace* f = first.Take<CrMFace>()) CrPrefetchCell(f->firstLine);
    if (const CrMFace* f = sidesOf.Take<CrMFace>()) CrPrefetchOtherSides(f);
    if (!CrIsLiveElement(face)) {
      linksFromFaces = false;
      continue;
    }
    if (face->GetId() == stamp) continue;
    CrMSurfFace* item = surface->AppendFace();
    if (!item) return;
    item->texCoords = -1;
    item->shader = face->shader;
    const bool textured = texturesOn && face->shader && face->shader->HasTextureToDraw();
    CrMFace* partner = nullptr;
    CrMLine* sides[5];
    CrMVertex* corners[4];
    double uv[8] = {};
    const int32_t n = CrGetFacePolygon(face, &partner, sides, corners, textured ? uv : nullptr, nullptr, nullptr);
    if (partner) partner->SetId(stamp);
    item->edge = sides[0]->GetId();
    if (sides[0]->endA == corners[0]) {
      item->reversed = 0;
    } else if (sides[0]->endB == corners[0]) {
      item->reversed = 1;
    } else {
      CrInternalErrorAt(kSource, 1514);
    }
    // Side k runs from corner k into corner k + 1, where side k + 1 follows it.
    for (int32_t k = 0; k < n && linksFromFaces; ++k) {
      const CrMLine* side = sides[k];
      const int32_t at = side->GetId();
      const int32_t next = sides[k + 1 < n ? k + 1 : 0]->GetId();
      if (at < 0 || next < 0) {
        linksFromFaces = false;
        break;
      }
      CrMSurfEdge& e = level.edges[at];
      (side->endB == corners[k + 1 < n ? k + 1 : 0] ? e.nextB : e.nextA) = next;
    }
    if (textured) {
      const int32_t t = surface->Result().texCoords.Count();
      CrMSurfTexCoords* record = surface->AppendTexCoords();
      if (!record) return;
      item->texCoords = t;
      for (int32_t k = 0; k < 8; ++k) record->uv[k] = k < 2 * n ? uv[k] : 0.0;
    }
    if (keep && !surface->AppendOrigin(&level.faceOrigins, {nullptr, nullptr, face})) return;
  }

  // Next links through the wings: for the sides without a face, or for every edge when the
  // faces could not give them.
  auto linkThroughWings = [&](CrMLine* line) {
    CrMSurfEdge& e = level.edges[line->GetId()];
    e.nextA = SuccessorEdgeAt(line, line->endA, lines);
    e.nextB = SuccessorEdgeAt(line, line->endB, lines);
  };
  if (linksFromFaces) {
    for (CrMLine* line : openSides) linkThroughWings(line);
  } else {
    for (CrMLine* line : *lines_)
      if (IsCopiedLine(line)) linkThroughWings(line);
  }
  // Later pass marks must never equal an index written into an id.
  const int32_t highest = std::max(surface->PointCount(), surface->EdgeCount());
  if (GetRevision() <= highest) SetRevision(highest + 1);
  surface->FinishLevelZero();
}

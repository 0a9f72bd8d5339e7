// The mesh's smooth surface: level 0 copied from the elements with the sharpness of
// every point and edge, the build, and the drawing of the result level in every display
// mode (shaded faces by material, bands, contour lines, the outline pass and the
// translucent faces that wait for the sorted pass).
//
// The element ids are scratch space here: a build writes every vertex's point index and
// every copied line's edge index into their ids, and marks the second triangle of each
// quad with a fresh pass mark; the writer renumbers the elements before it writes.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrBandShading.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/CrMMeshObjVwMarks.h"
#include "engine/model/CrMMeshObjVwShared.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"

namespace {

using namespace crmeshdraw;

constexpr const char* kSource = "CrMMetaSurf";
// Crease levels run 0 to 255; graded ones are softened to seven tenths.
constexpr double kLevelScale = 0.00392156862745098;
constexpr double kLineColourScale = 0.0039;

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
    if (!CrFailed()) surface->Subdivide(std::max(levels, 0));
    if (surface->keepOrigins && !CrFailed()) TrackVerticesThroughSurface(surface, false);
  }
  if (!CrFailed()) surface->PrepareDrawData();
  if (CrFailed()) {
    surface->FreeResultLevel();
    surface->FreeWorkLevel();
    return false;
  }
  smoothLevels_ = levels;
  return true;
}

void CrMMeshObj::TrackVerticesThroughSurface(CrMMetaSurf* surface, bool start) {
  if (start) {
    // Each vertex's id holds its point index since level 0 was copied.
    CrMArray<int32_t> ids;
    for (CrMVertex* v : *vertices_) {
      if (!ids.Add(v->GetId())) {
        CrSetNoMemory();
        return;
      }
    }
    surface->TrackPoints(ids.Data(), ids.Count());
    return;
  }
  // Every vertex's id becomes the index of the point it turned into; a vertex whose point
  // had no edges (and so no child) gets 0.
  int32_t i = 0;
  for (CrMVertex* v = vertices_->First(); v && i < surface->TrackedPointCount(); v = static_cast<CrMVertex*>(v->next))
    v->SetId(std::max(surface->TrackedPoint(i++), 0));
}

void CrMMeshObj::CopyToSmoothSurface(CrMMetaSurf* surface) {
  // The lists hold every live element, which is room enough.
  int32_t vertexCount = vertices_->CountElements(), lineCount = lines_->CountElements(),
          faceCount = faces_->CountElements();
  if (IsMirrored()) {
    vertexCount = static_cast<int32_t>(std::min<int64_t>(int64_t{vertexCount} * 2, INT32_MAX - 1));
    lineCount = static_cast<int32_t>(std::min<int64_t>(int64_t{lineCount} * 2, INT32_MAX - 1));
  }
  int32_t liveFaces = 0;
  for (CrMFace* f : *faces_)
    if (CrIsLiveElement(f)) ++liveFaces;
  if (!surface->AllocLevel(vertexCount + 1, lineCount + 1, faceCount + 1, liveFaces + 1)) return;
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

  // Edges.
  int32_t lines = 0;
  for (CrMLine* line : *lines_) {
    ++lines;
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
    level.points[e->endA].firstEdge = index;
    level.points[e->endB].firstEdge = index;
    e->edgePoint = -1;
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
    e->colourIndex = static_cast<uint8_t>(LineWidthByte(line));
    for (int c = 0; c < 3; ++c) e->colour[c] = static_cast<uint8_t>(line->colour[c] * kLineColourScale * 255.0);
    if (keep && !surface->AppendOrigin(&level.edgeOrigins, {nullptr, line, nullptr})) return;
  }

  // Next links.
  for (CrMLine* line : *lines_) {
    if (!IsCopiedLine(line)) continue;
    CrMSurfEdge& e = level.edges[line->GetId()];
    e.nextA = SuccessorEdgeAt(line, line->endA, lines);
    e.nextB = SuccessorEdgeAt(line, line->endB, lines);
  }

  // Faces: each quad once.
  TouchRevision();
  const int32_t stamp = GetRevision();
  TouchRevision();
  const bool texturesOn = gEngine.textureSwitch != 0;
  for (CrMFace* face : *faces_) {
    if (!CrIsLiveElement(face) || face->GetId() == stamp) continue;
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
    if (textured) {
      const int32_t t = surface->Result().texCoords.Count();
      CrMSurfTexCoords* record = surface->AppendTexCoords();
      if (!record) return;
      item->texCoords = t;
      for (int32_t k = 0; k < 8; ++k) record->uv[k] = k < 2 * n ? uv[k] : 0.0;
    }
    if (keep && !surface->AppendOrigin(&level.faceOrigins, {nullptr, nullptr, face})) return;
  }
  // Later pass marks must never equal an index written into an id.
  const int32_t highest = std::max(surface->PointCount(), surface->EdgeCount());
  if (GetRevision() <= highest) SetRevision(highest + 1);
  surface->FinishLevelZero();
}

// ---- drawing ----

namespace {

struct SurfaceDrawState {
  bool mirroredPass;
  bool viewMirrored;
  bool negate;  // normals reversed once per mirroring
};

SurfaceDrawState DrawStateOf(CrQView* view, bool mirroredPass) {
  SurfaceDrawState s;
  s.mirroredPass = mirroredPass;
  s.viewMirrored = view->IsMirrored();
  s.negate = s.mirroredPass != s.viewMirrored;
  return s;
}

bool IsSmoothShadedMode(int32_t mode) { return mode == 2 || mode == 3 || mode == 6; }

// The shader's faces show their texture: the switch is on and it has pixels.
bool Textured(const CrMShader* shader) { return shader && gEngine.textureSwitch != 0 && shader->HasTextureToDraw(); }

CrVec3 Unit(const CrVec3& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0.0)) return {0.0, 0.0, 0.0};
  return {v.x / length, v.y / length, v.z / length};
}

// One face item of the surface through the band split.
void DrawBandedSurfaceFace(const CrMMetaSurf& surface, int32_t face, bool textured, const float base[4],
                           const CrVec3& light, const CrVec3* eye, bool negate) {
  CrVec3 positions[4], normals[4], flat;
  surface.FaceDrawCorners(face, positions, normals, &flat);
  float uv[8] = {};
  const bool hasUv = textured && surface.FaceTexCoords(face, uv);
  if (textured) CrGlEnableTexture2D(hasUv);
  bool away = false;
  if (eye) away = CrVecDot(flat, Unit(CrVecSub(*eye, positions[0]))) < 0.0;
  // Reversed once per mirroring, and again for a face turned from the eye so that its
  // back is lit like its front.
  const bool flip = negate != away;
  for (CrVec3& n : normals)
    if (flip) n = {-n.x, -n.y, -n.z};
  CrDrawBandShadedPolygon(4, positions, normals, hasUv, uv, light, surface.Face(face).shader, base);
}

// The material of a face drawn in the sorted pass: the shader's own colours, its ambient
// opaque; a textured ordinary material is white under its texture.
void ApplySortedShader(const CrMShader* shader) {
  float ambient[4], diffuse[4], specular[4], emission[4], shininess = 0.0f;
  shader->GetGLMaterial(ambient, diffuse, specular, &shininess, emission);
  ambient[3] = 1.0f;
  const bool textured = Textured(shader);
  if (textured && shader->textureKind == 0)
    for (int c = 0; c < 3; ++c) diffuse[c] = 1.0f;
  CrGlSetMaterial(2, ambient, diffuse, specular, shininess, emission);
  if (textured) {
    shader->UploadTexture();
  } else {
    CrGlEnableTexture2D(false);
  }
}

}  // namespace

void CrMMeshObj::DrawSmoothSurface(CrQView* view, const CrVec3* points) {
  DrawSmoothFaces(view, points);
  if (CrFailed()) return;
  if (view->GetContourEdges() != 0) DrawSmoothEdges(view, points);
}

void CrMMeshObj::QueueTranslucentSurfaceFace(CrQView* view, const CrMSurfFace* face, const CrVec3* eye,
                                             const CrVec3* axisPoint) {
  double depth = 0.0;
  if (eye && axisPoint) {
    const CrMSurfEdge& edge = smoothSurface_->Edge(face->edge);
    const CrVec3& b = smoothSurface_->Point(edge.endB).position;
    const CrVec3 d = CrVecSub(*axisPoint, *eye);
    const double length2 = CrVecDot(d, d);
    if (length2 > 0.0) depth = CrVecDot(CrVecSub(b, *eye), d) / length2;
  }
  view->AddSortedFace(this, nullptr, const_cast<CrMSurfFace*>(face), depth);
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

void CrMMeshObj::DrawSmoothFaces(CrQView* view, const CrVec3* points) {
  const int32_t mode = view->GetDisplayMode();
  if (mode == 0 || CrFailed() || !SmoothSurfaceReady() || smoothSurface_->FaceCount() == 0) return;
  CrMMetaSurf& surface = *smoothSurface_;
  for (CrMShader* s = shaders_->First(); s && !CrFailed(); s = static_cast<CrMShader*>(s->next)) s->EmptyHookA();
  if (CrFailed()) return;
  const bool smooth = IsSmoothShadedMode(mode);
  const bool materials = smooth || mode == 4 || mode == 5;
  const SurfaceDrawState state = DrawStateOf(view, MirroredPass());
  const CrVec3* eye = points ? &points[0] : nullptr;
  const CrVec3* axis = points ? &points[1] : nullptr;

  CrGlSetShadeModel(smooth ? 1 : 0);
  CrGlSetDrawMode(0);
  SetCulling(view, state.mirroredPass);
  if (!materials) {
    SetPlainMaterial();
    CrGlEnableTexture2D(false);
  }

  // Textured materials first, each binding its texture once, then the rest.
  const bool texturesOn = gEngine.textureSwitch != 0;
  const uint8_t* bound = nullptr;
  for (int32_t pass = texturesOn ? 0 : 1; pass < 2 && !CrFailed(); ++pass) {
    for (int32_t r = 0; r < surface.MaterialRunCount() && !CrFailed(); ++r) {
      const CrMSurfMaterialRun& run = surface.MaterialRun(r);
      CrMShader* shader = run.shader;
      const bool textured = Textured(shader);
      if (pass == 0 && !textured) continue;
      if (pass == 1 && texturesOn && textured) continue;
      if (shader && IsTranslucent(shader)) {
        for (int32_t i = 0; i < run.faceCount && !CrFailed(); ++i)
          QueueTranslucentSurfaceFace(view, &surface.Face(surface.RunFace(run.firstFace + i)), eye, axis);
        continue;
      }
      if (materials) {
        if (shader) {
          ApplyShader(shader, &bound);
        } else {
          SetPlainMaterial();
          CrGlEnableTexture2D(false);
          bound = nullptr;
        }
      }
      // Faces built while textures were off have no coordinates: they show the material
      // without its texture.
      const bool withTexture = materials && textured && run.textured;
      if (materials && textured && !run.textured) {
        CrGlEnableTexture2D(false);
        bound = nullptr;
      }
      surface.DrawRun(run.firstFace, run.faceCount, smooth, state.negate, withTexture, nullptr);
    }
  }
  for (CrMShader* s : *shaders_) s->EmptyHookB();
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
}

void CrMMeshObj::DrawSmoothStyle2(CrQView* view, const CrVec3* points) {
  const int32_t mode = view->GetDisplayMode();
  if (mode == 0 || CrFailed() || !SmoothSurfaceReady()) return;
  CrMMetaSurf& surface = *smoothSurface_;
  const SurfaceDrawState state = DrawStateOf(view, MirroredPass());
  const CrVec3* eye = points ? &points[0] : nullptr;
  const CrVec3* axis = points ? &points[1] : nullptr;
  CrVec3 light;
  view->GetViewDirection(&light);
  light = Unit(light);

  CrGlSetShadeModel(0);
  CrGlSetDrawMode(0);
  glDisable(GL_LIGHTING);
  SetCulling(view, state.mirroredPass);
  const bool texturesOn = gEngine.textureSwitch != 0;
  const uint8_t* bound = nullptr;
  for (int32_t pass = texturesOn ? 0 : 1; pass < 2 && !CrFailed(); ++pass) {
    for (int32_t r = 0; r < surface.MaterialRunCount() && !CrFailed(); ++r) {
      const CrMSurfMaterialRun& run = surface.MaterialRun(r);
      CrMShader* shader = run.shader;
      if (!shader) continue;
      const bool textured = Textured(shader);
      if (pass == 0 && !textured) continue;
      if (pass == 1 && texturesOn && textured) continue;
      if (IsTranslucent(shader)) {
        for (int32_t i = 0; i < run.faceCount && !CrFailed(); ++i)
          QueueTranslucentSurfaceFace(view, &surface.Face(surface.RunFace(run.firstFace + i)), eye, axis);
        continue;
      }
      float base[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      const bool showTexture = PrepareBandShader(shader, &bound, base);
      for (int32_t i = 0; i < run.faceCount; ++i)
        DrawBandedSurfaceFace(surface, surface.RunFace(run.firstFace + i), showTexture, base, light, eye,
                              state.negate);
    }
  }
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
  CrGlSetLighting(true);
}

void CrMMeshObj::DrawSmoothEdges(CrQView* view, const CrVec3* points) {
  if (!points || CrFailed() || !SmoothSurfaceReady()) return;
  const CrMMetaSurf& surface = *smoothSurface_;
  // As the mesh's own contour lines.
  CrContourPlanes planes;
  CrContourLift lift;
  if (!CrBeginContourLines(view, points, &planes, &lift)) return;
  for (int32_t f = 0; f < surface.FaceCount() && !CrFailed(); ++f) {
    int32_t c[4];
    surface.FaceCorners(f, c, nullptr);
    const CrVec3 p[4] = {surface.Point(c[0]).position, surface.Point(c[1]).position, surface.Point(c[2]).position,
                         surface.Point(c[3]).position};
    const CrVec3 first[3] = {p[0], p[1], p[2]};
    const CrVec3 second[3] = {p[2], p[3], p[0]};
    CrDrawTriangleContours(first, planes, lift);
    CrDrawTriangleContours(second, planes, lift);
  }
  glEnd();
}

void CrMMeshObj::DrawSmoothOutline(CrQView* view, const CrVec3* points) {
  if (CrFailed() || !points || !SmoothSurfaceReady()) return;
  const CrMMetaSurf& surface = *smoothSurface_;
  CrGlSetDrawMode(0);
  glDisable(GL_LIGHTING);
  CrGlSetPolygonOffsetFill(0);
  CrGlEnableTexture2D(false);
  // The GL matrices hold the object's transform (and the mirror of a mirrored pass), so
  // surface points project straight to the window.
  CrMatrix window;
  view->BuildWindowTransform(&window);
  int32_t projection = 0;
  view->GetProjectionKind(&projection);
  const CrVec3& eye = points[0];
  const CrVec3 parallel = Unit(CrVecSub(points[1], points[0]));

  const int32_t edgeCount = surface.EdgeCount();
  auto* quads = static_cast<CrOutlineQuad*>(CrAlloc(sizeof(CrOutlineQuad) * std::max(edgeCount, 1)));
  auto* marks = static_cast<uint8_t*>(CrAlloc(static_cast<size_t>(std::max(edgeCount, 1))));
  if (!quads || !marks) {
    CrFree(quads);
    CrFree(marks);
    CrSetNoMemory();
    return;
  }
  const int32_t pen = GetExtraValue();
  for (int32_t i = 0; i < edgeCount; ++i) {
    marks[i] = 0;
    const CrMSurfEdge& e = surface.Edge(i);
    if (e.kind == 2) continue;
    const CrVec3& a = surface.Point(e.endA).position;
    const CrVec3& b = surface.Point(e.endB).position;
    CrVec3 view_ = parallel;
    if (projection != kCrProjectionOrtho) {
      const CrVec3 toEye = CrVecSub(eye, a);
      view_ = CrVecDot(toEye, toEye) < 1e-16 ? CrVec3{0.0, 0.0, 1.0} : Unit(toEye);
    } else {
      view_ = {-parallel.x, -parallel.y, -parallel.z};
    }
    // The normals of the faces on both sides; on the mirror seam the missing side is the
    // present side's mirror image.
    CrVec3 n1, n2;
    const int32_t c1 = surface.Edge(surface.NextEdge(e.endA, i)).endA == e.endA
                           ? surface.Edge(surface.NextEdge(e.endA, i)).endB
                           : surface.Edge(surface.NextEdge(e.endA, i)).endA;
    const int32_t c2 = surface.Edge(surface.NextEdge(e.endB, i)).endA == e.endB
                           ? surface.Edge(surface.NextEdge(e.endB, i)).endB
                           : surface.Edge(surface.NextEdge(e.endB, i)).endA;
    CrUnitTriangleNormal(a, b, surface.Point(c2).position, &n1);  // the face running A to B
    CrUnitTriangleNormal(b, a, surface.Point(c1).position, &n2);  // the face running B to A
    if (e.sideCode == 3) n1 = {-n2.x, n2.y, n2.z};
    if (e.sideCode == 2) n2 = {-n1.x, n1.y, n1.z};
    const double d1 = CrVecDot(n1, view_), d2 = CrVecDot(n2, view_);
    const bool silhouette = (d1 < 0.0 && d2 > 0.0) || (d1 > 0.0 && d2 < 0.0);
    if (!silhouette && e.kind == 0) continue;
    const bool nearEdgeOn = std::fabs(d1) < 0.01 || std::fabs(d2) < 0.01;
    const bool thick = ((e.kind == 1 && !silhouette) || e.kind == 3) && !nearEdgeOn;
    const CrVec3 segment[2] = {a, b};
    if (CrBuildOutlineQuad(eye, segment, e.colourIndex, window, thick, &quads[i], pen)) marks[i] = thick ? 2 : 1;
  }

  // Joins: where two outlined edges meet at a point their quads are joined; where more
  // meet, the two that leave it most nearly in opposite directions (the line that runs
  // on through the point).
  const int32_t outlineValue = view->GetOutlineValue();
  constexpr int32_t kMaxAtPoint = 16;
  for (int32_t p = 0; p < surface.PointCount(); ++p) {
    const int32_t first = surface.Point(p).firstEdge;
    if (first < 0) continue;
    int32_t found[kMaxAtPoint];
    int32_t count = 0;
    int32_t e = first;
    for (int32_t steps = 0; steps <= edgeCount; ++steps) {
      if (marks[e] && count < kMaxAtPoint) found[count++] = e;
      e = surface.NextEdge(p, e);
      if (e == first) break;
    }
    if (count < 2) continue;
    const CrVec3& at = surface.Point(p).position;
    int32_t pick[2] = {found[0], found[1]};
    if (count > 2) {
      auto away = [&](int32_t edge) {
        const CrMSurfEdge& x = surface.Edge(edge);
        return Unit(CrVecSub(surface.Point(x.endA == p ? x.endB : x.endA).position, at));
      };
      double best = 2.0;
      for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j) {
          const double d = CrVecDot(away(found[i]), away(found[j]));
          if (d < best) {
            best = d;
            pick[0] = found[i];
            pick[1] = found[j];
          }
        }
    }
    const CrMSurfEdge& e0 = surface.Edge(pick[0]);
    const float colour[3] = {e0.colour[0] / 255.0f, e0.colour[1] / 255.0f, e0.colour[2] / 255.0f};
    CrOutlineQuad* pair[2] = {&quads[pick[0]], &quads[pick[1]]};
    CrJoinOutlineQuads(colour, 2, pair, at, outlineValue);
  }
  for (int32_t i = 0; i < edgeCount; ++i) {
    if (!marks[i]) continue;
    const CrMSurfEdge& e = surface.Edge(i);
    const float colour[3] = {e.colour[0] / 255.0f, e.colour[1] / 255.0f, e.colour[2] / 255.0f};
    CrDrawOutlineQuad(colour, (e.kind == 1 || e.kind == 3) ? 1 : 0, quads[i]);
  }
  CrFree(quads);
  CrFree(marks);
  CrGlLineWidth(1.0f);
  CrGlSetPolygonOffsetFill(1);
  CrGlSetLighting(true);
  glPolygonOffset(1.0f, 1.0f);
}

void CrDrawSortedSurfaceFace(CrQView* view, CrMMeshObj* mesh, CrMSurfFace* item, int32_t flip,
                             const CrVec3* points) {
  if (!view || !mesh || !item || CrFailed()) return;
  const CrMMetaSurf* surface = mesh->GetSmoothSurface();
  if (!surface || !surface->HasDrawData() || surface->FaceCount() == 0) return;
  const int32_t face = surface->FaceIndex(item);
  if (face < 0 || face >= surface->FaceCount()) return;
  CrMShader* shader = item->shader;
  const int32_t mode = view->GetDisplayMode();
  const bool negate = (flip != 0) != view->IsMirrored();
  if (mode == 6 && view->GetOutlineFaceMode() != 1) {
    // The one-face form of the banded drawing.
    if (!shader) return;
    glDisable(GL_LIGHTING);
    SetCulling(view, flip != 0);
    float base[4];
    const bool textured = PrepareBandShader(shader, nullptr, base);
    CrVec3 light;
    view->GetViewDirection(&light);
    DrawBandedSurfaceFace(*surface, face, textured, base, Unit(light), points ? &points[0] : nullptr, negate);
    CrGlEnableTexture2D(false);
    CrGlSetCullMode(0);
    CrGlSetLighting(true);
    return;
  }
  SetCulling(view, flip != 0);
  const bool materials = IsSmoothShadedMode(mode) || mode == 4 || mode == 5;
  if (materials && shader) {
    ApplySortedShader(shader);
  } else {
    SetPlainMaterial();
    CrGlEnableTexture2D(false);
  }
  const bool withTexture = materials && Textured(shader) && item->texCoords >= 0;
  if (!withTexture) CrGlEnableTexture2D(false);
  surface->DrawFace(face, IsSmoothShadedMode(mode), negate, withTexture);
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
}

// The drawing of a mesh's smooth surface, its result level, in every display mode:
// shaded faces by material, bands, contour lines, the outline pass and the translucent
// faces that wait for the sorted pass, and the surface's draw data handed to GL. The
// surface itself is built in engine/model/CrMMeshObjSmoothSurface.cpp.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/draw/BandShading.h"
#include "engine/draw/MaterialSetup.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/draw/MeshDrawingShared.h"
#include "engine/draw/MeshMarks.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/LineStyle.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/view/CrQView.h"

namespace {

using namespace crmeshdraw;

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

bool IsSmoothShadedMode(CrDisplayMode mode) {
  return mode == CrDisplayMode::kSmooth || mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kOutline;
}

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
    CrBindMaterialTexture(*shader);
  } else {
    CrGlEnableTexture2D(false);
  }
}

// Defers a face item of the mesh's surface keyed by end B of its edge along the line from
// eye to axisPoint.
void QueueTranslucentSurfaceFace(CrMMeshObj& mesh, const CrMMetaSurf& surface, CrQView* view, const CrMSurfFace* face,
                                 const CrVec3* eye, const CrVec3* axisPoint) {
  double depth = 0.0;
  if (eye && axisPoint) {
    const CrMSurfEdge& edge = surface.Edge(face->edge);
    const CrVec3& b = surface.Point(edge.endB).position;
    const CrVec3 d = CrVecSub(*axisPoint, *eye);
    const double length2 = CrVecDot(d, d);
    if (length2 > 0.0) depth = CrVecDot(CrVecSub(b, *eye), d) / length2;
  }
  view->AddSortedFace(&mesh, nullptr, const_cast<CrMSurfFace*>(face), depth);
}

}  // namespace

void DrawSmoothSurface(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  DrawSmoothFaces(mesh, view, points);
  if (CrFailed()) return;
  if (view->GetContourEdges() != 0) DrawSmoothEdges(mesh, view, points);
}

void DrawSmoothFaces(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  if (mode == CrDisplayMode::kWire || CrFailed() || !mesh.SmoothSurfaceReady() ||
      mesh.GetSmoothSurface()->FaceCount() == 0)
    return;
  const CrMMetaSurf& surface = *mesh.GetSmoothSurface();
  for (CrMShader* s = mesh.ShaderList()->First(); s && !CrFailed(); s = static_cast<CrMShader*>(s->next))
    s->EmptyHookA();
  if (CrFailed()) return;
  const bool smooth = IsSmoothShadedMode(mode);
  const bool materials = smooth || mode == CrDisplayMode::kFlat || mode == CrDisplayMode::kFlatFacesOnly;
  const SurfaceDrawState state = DrawStateOf(view, MirroredPass());
  const CrVec3* eye = points ? &points[0] : nullptr;
  const CrVec3* axis = points ? &points[1] : nullptr;

  CrGlSetShadeModel(smooth ? 1 : 0);
  CrGlSetDrawMode(CrDrawMode::kShaded);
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
          QueueTranslucentSurfaceFace(mesh, surface, view, &surface.Face(surface.RunFace(run.firstFace + i)), eye,
                                      axis);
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
      CrDrawSurfaceRun(surface, run.firstFace, run.faceCount, smooth, state.negate, withTexture, nullptr);
    }
  }
  for (CrMShader* s : *mesh.ShaderList()) s->EmptyHookB();
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
}

void DrawSmoothStyle2(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  if (mode == CrDisplayMode::kWire || CrFailed() || !mesh.SmoothSurfaceReady()) return;
  const CrMMetaSurf& surface = *mesh.GetSmoothSurface();
  const SurfaceDrawState state = DrawStateOf(view, MirroredPass());
  const CrVec3* eye = points ? &points[0] : nullptr;
  const CrVec3* axis = points ? &points[1] : nullptr;
  CrVec3 light;
  view->GetViewDirection(&light);
  light = Unit(light);

  CrGlSetShadeModel(0);
  CrGlSetDrawMode(CrDrawMode::kShaded);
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
          QueueTranslucentSurfaceFace(mesh, surface, view, &surface.Face(surface.RunFace(run.firstFace + i)), eye,
                                      axis);
        continue;
      }
      float base[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      const bool showTexture = PrepareBandShader(shader, &bound, base);
      for (int32_t i = 0; i < run.faceCount; ++i)
        DrawBandedSurfaceFace(surface, surface.RunFace(run.firstFace + i), showTexture, base, light, eye, state.negate);
    }
  }
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
  CrGlSetLighting(true);
}

void DrawSmoothEdges(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (!points || CrFailed() || !mesh.SmoothSurfaceReady()) return;
  const CrMMetaSurf& surface = *mesh.GetSmoothSurface();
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

namespace {

// The smooth surface's edges: an edge of kind 2 is never outlined, kind 0 only on the
// silhouette, kinds 1 and 3 always (thick unless on the silhouette or nearly edge-on).
class SurfaceOutlineEdges final : public CrOutlineEdges {
 public:
  SurfaceOutlineEdges(const CrMMetaSurf& surface, int32_t pen) : surface_(surface), pen_(pen) {}

  void Build(const CrOutlineView& from, CrOutlineQuad* quads, int8_t* marks) override {
    const CrMMetaSurf& surface = surface_;
    const int32_t edgeCount = surface.EdgeCount();
    for (int32_t i = 0; i < edgeCount; ++i) {
      marks[i] = 0;
      const CrMSurfEdge& e = surface.Edge(i);
      if (e.kind == 2) continue;
      const CrVec3& a = surface.Point(e.endA).position;
      const CrVec3& b = surface.Point(e.endB).position;
      CrVec3 view_ = from.towardEye;
      if (from.projection != kCrProjectionOrtho) {
        const CrVec3 toEye = CrVecSub(from.eye, a);
        view_ = CrVecDot(toEye, toEye) < 1e-16 ? CrVec3{0.0, 0.0, 1.0} : Unit(toEye);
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
      if (CrBuildOutlineQuad(from.eye, segment, e.colourIndex, from.window, thick, &quads[i], pen_))
        marks[i] = thick ? 2 : 1;
    }
  }

  // Where two outlined edges meet at a point their quads are joined; where more meet, the
  // two that leave it most nearly in opposite directions (the line that runs on through
  // the point).
  void Join(CrOutlineQuad* quads, const int8_t* marks, int32_t outlineValue) override {
    const CrMMetaSurf& surface = surface_;
    const int32_t edgeCount = surface.EdgeCount();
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
      CrJoinOutlineQuads(colour, pair, at, outlineValue);
    }
  }

  void Draw(const CrOutlineQuad* quads, const int8_t* marks) override {
    const int32_t edgeCount = surface_.EdgeCount();
    for (int32_t i = 0; i < edgeCount; ++i) {
      if (!marks[i]) continue;
      const CrMSurfEdge& e = surface_.Edge(i);
      const float colour[3] = {e.colour[0] / 255.0f, e.colour[1] / 255.0f, e.colour[2] / 255.0f};
      CrDrawOutlineQuad(
          colour, (e.kind == 1 || e.kind == 3) ? CrOutlineQuadEnds::kSquareCaps : CrOutlineQuadEnds::kPlain, quads[i]);
    }
  }

 private:
  const CrMMetaSurf& surface_;
  int32_t pen_;
};

}  // namespace

void DrawSmoothOutline(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (CrFailed() || !points || !mesh.SmoothSurfaceReady()) return;
  SurfaceOutlineEdges edges(*mesh.GetSmoothSurface(), mesh.GetExtraValue());
  CrDrawOutlinePass(view, points, mesh.GetSmoothSurface()->EdgeCount(), edges);
}

void CrDrawSortedSurfaceFace(CrQView* view, CrMMeshObj* mesh, CrMSurfFace* item, int32_t flip, const CrVec3* points) {
  if (!view || !mesh || !item || CrFailed()) return;
  const CrMMetaSurf* surface = mesh->GetSmoothSurface();
  if (!surface || !surface->HasDrawData() || surface->FaceCount() == 0) return;
  const int32_t face = surface->FaceIndex(item);
  if (face < 0 || face >= surface->FaceCount()) return;
  CrMShader* shader = item->shader;
  const CrDisplayMode mode = view->GetDisplayMode();
  const bool negate = (flip != 0) != view->IsMirrored();
  if (mode == CrDisplayMode::kOutline && view->GetOutlineFaceMode() != 1) {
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
  const bool materials =
      IsSmoothShadedMode(mode) || mode == CrDisplayMode::kFlat || mode == CrDisplayMode::kFlatFacesOnly;
  if (materials && shader) {
    ApplySortedShader(shader);
  } else {
    SetPlainMaterial();
    CrGlEnableTexture2D(false);
  }
  const bool withTexture = materials && Textured(shader) && item->texCoords >= 0;
  if (!withTexture) CrGlEnableTexture2D(false);
  CrDrawSurfaceFace(*surface, face, IsSmoothShadedMode(mode), negate, withTexture);
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
}

namespace {

// Whether every point of the surface's result level lies inside OpenGL's clip volume
// under the current matrices, so that no triangle of a draw is cut.
bool InsideClipVolume(const CrMMetaSurf& surface) {
  const CrBox& box = surface.ResultBox();
  if (box.empty) return false;
  GLdouble modelView[16], projection[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  // The clip volume is convex and the box's corners span every point, so the corners
  // decide; a small margin keeps the floats OpenGL works in on the same side.
  constexpr double kMargin = 1.0 - 1e-4;
  CrVec3 corners[8];
  CrBoxCorners(&box, corners);
  for (const CrVec3& c : corners) {
    double eye[4], clip[4];
    for (int32_t r = 0; r < 4; ++r)
      eye[r] = modelView[r] * c.x + modelView[4 + r] * c.y + modelView[8 + r] * c.z + modelView[12 + r];
    for (int32_t r = 0; r < 4; ++r)
      clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
                projection[12 + r] * eye[3];
    const double w = clip[3] * kMargin;
    if (!(w > 0.0) || std::abs(clip[0]) > w || std::abs(clip[1]) > w || std::abs(clip[2]) > w) return false;
  }
  return true;
}

}  // namespace

void CrDrawSurfaceRun(const CrMMetaSurf& surface, int32_t first, int32_t count, bool smooth, bool negate, bool textured,
                      const uint8_t* skip) {
  if (!surface.HasDrawData() || count <= 0) return;
  const float* normals = surface.NormalsFor(smooth, negate);
  if (!normals) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  if (textured) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, surface.CornerPositions());
  glNormalPointer(GL_FLOAT, 0, normals);
  if (textured) glTexCoordPointer(2, GL_FLOAT, 0, surface.CornerUv());
  // Smooth normals are the same at a point's shared corners, so a smooth draw names each
  // corner by the one it shares, in the triangles OpenGL cuts the quads into: the same
  // picture, with each point transformed and lit once. Where the clipper would cut a
  // triangle the quads go corner by corner, as the clipper cuts quads its own way.
  const uint32_t* triangles = smooth ? surface.SharedTriangles() : nullptr;
  if (triangles && !InsideClipVolume(surface)) triangles = nullptr;
  auto draw = [&](int32_t from, int32_t faces) {
    if (triangles)
      glDrawElements(GL_TRIANGLES, faces * 6, GL_UNSIGNED_INT, triangles + int64_t{from} * 6);
    else
      glDrawArrays(GL_QUADS, from * 4, faces * 4);
  };
  if (!skip) {
    draw(first, count);
  } else {
    // Runs of faces not skipped, each one call.
    int32_t i = first;
    const int32_t end = first + count;
    while (i < end) {
      while (i < end && skip[surface.RunFace(i)]) ++i;
      int32_t j = i;
      while (j < end && !skip[surface.RunFace(j)]) ++j;
      if (j > i) draw(i, j - i);
      i = j;
    }
  }
  if (textured) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void CrDrawSurfaceFace(const CrMMetaSurf& surface, int32_t face, bool smooth, bool negate, bool textured) {
  if (!surface.HasDrawData()) return;
  CrDrawSurfaceRun(surface, surface.RunPosition(face), 1, smooth, negate, textured, nullptr);
}

// The drawing of a mesh: which drawings a view's pass and display mode ask for, the
// filled faces with their materials and textures, the translucent faces that wait in the
// view's deferred list until the whole document is drawn, and the edges and points drawn
// over the faces. Everything is immediate-mode OpenGL in the view's current context.
// What the faces' drawing keeps between frames hangs on the mesh as its draw cache.
//
// The outline rendering of display mode 6 (bands and outline quads) is in
// BandShading.cpp.
//
// A mesh whose smooth display is on (and whose view draws smooth surfaces) draws its
// smooth surface instead of its polygons (SmoothSurfaceDrawing.cpp), with its curve lines over it.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/draw/BandShading.h"
#include "engine/draw/MaterialSetup.h"
#include "engine/draw/MeshDrawing.h"
#include "engine/draw/MeshDrawingShared.h"
#include "engine/draw/MeshMarks.h"
#include "engine/draw/ObjectDrawing.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMDrawCache.h"
#include "engine/model/CrMGroupObj.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"

namespace {

constexpr uint32_t kHiddenFromEdges = 0x10 | CrMLine::kQuadDiagonal;
constexpr uint32_t kVertexNotAPoint = 0x8;
// Line colour bytes are scaled by this rather than 1/255: a byte of 255 reads as 0.9945.
constexpr double kLineColourScale = 0.0039;

// Indices of the mesh drawing's colours among the settings' colour triples.
constexpr int kPlainEdgeColour = 1;
constexpr int kFirstSpecialEdgeColour = 2;
constexpr int kSecondSpecialEdgeColour = 3;
constexpr int kPointColour = 4;
constexpr int kCurveColour = 5;
// The skeleton passes' line-style colours A to D.
constexpr int kLineStyleColourA = 5;
constexpr int kLineStyleColourB = 6;
constexpr int kLineStyleColourC = 7;
constexpr int kLineStyleColourD = 8;

}  // namespace

namespace crmeshdraw {

namespace {
bool gKeptArrays = true;
}  // namespace

void SetKeptArrays(bool on) { gKeptArrays = on; }

bool MirroredPass() { return gEngine.settings && gEngine.settings->mirroredPass != 0; }

bool IsHiddenFromEdges(const CrMLine* line) { return (line->flags & kHiddenFromEdges) != 0; }

bool OnMirrorPlane(const CrMVertex* v) { return (v->flags & CrMVertex::kOnMirrorPlane) != 0; }

bool IsThinLineMode(CrQView* view) { return view->GetLastInteger() != 0; }

bool IsPlainEdgeMode(CrQView* view) {
  uint8_t first = 0, second = 0;
  view->GetViewFlags(&first, &second);
  return first != 0;
}

void SettingsColour(int index, float out[3]) {
  for (int c = 0; c < 3; ++c)
    out[c] = gEngine.settings ? static_cast<float>(gEngine.settings->colours[index][c] / 255.0) : 0.0f;
}

// Culls back faces, or front faces when the picture is mirrored an odd number of times
// (the pass's own mirror or the view's), since mirroring turns the winding round.
void SetCulling(CrQView* view, bool mirroredPass) {
  if (!view->IsBackfaceCulling()) {
    CrGlSetCullMode(0);
    return;
  }
  CrGlSetCullMode(mirroredPass != view->IsMirrored() ? 2 : 1);
}

// A normal is reversed once for each mirroring, so that lighting matches the picture.
void OrientNormal(CrVec3* n, bool mirroredPass, bool viewMirrored) {
  if (mirroredPass != viewMirrored) {
    n->x = -n->x;
    n->y = -n->y;
    n->z = -n->z;
  }
}

// The neutral material of the flat display modes that do not show materials.
void SetPlainMaterial() {
  const float grey[4] = {0.6f, 0.6f, 0.7f, 1.0f};
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  CrGlSetMaterial(2, grey, grey, black, 0.0f, black);
}

// Sets the shader's material on both sides, its ambient colour equal to its diffuse
// one. A textured ordinary material is white so that the texture shows in its own
// colours; a reflection map is modulated by the material's colours. Binds the texture
// unless it is the one bound last (*bound), or turns texturing off.
void ApplyShader(const CrMShader* shader, const uint8_t** bound) {
  // The colour material is left white, so that nothing drawn with it later tints.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glColor3f(1.0f, 1.0f, 1.0f);
  glDisable(GL_COLOR_MATERIAL);

  float ambient[4], diffuse[4], specular[4], emission[4], shininess = 0.0f;
  shader->GetGLMaterial(ambient, diffuse, specular, &shininess, emission);
  const bool textured = shader->HasTextureToDraw();
  if (textured && shader->textureKind == 0) {
    for (int c = 0; c < 3; ++c) diffuse[c] = specular[c] = 1.0f;
  }
  for (int c = 0; c < 3; ++c) ambient[c] = diffuse[c];
  ambient[3] = 1.0f;
  CrGlSetMaterial(2, ambient, diffuse, specular, shininess, emission);
  if (textured) {
    if (!bound || *bound != shader->pixels) CrBindMaterialTexture(*shader);
    if (bound) *bound = shader->pixels;
  } else {
    CrGlEnableTexture2D(false);
    if (bound) *bound = nullptr;
  }
}

bool PrepareBandShader(const CrMShader* shader, const uint8_t** bound, float base[4]) {
  ApplyShader(shader, bound);
  float ambient[4], specular[4], emission[4], shininess = 0.0f;
  shader->GetGLMaterial(ambient, base, specular, &shininess, emission);
  if (!shader->HasTextureToDraw()) return false;
  if (shader->textureKind != 0) {
    CrGlEnableTexture2D(false);
    if (bound) *bound = nullptr;
    return false;
  }
  CrGlEnableTexture2D(true);
  base[0] = base[1] = base[2] = 1.0f;
  return true;
}

// Texture coordinates reach OpenGL with v raised by one: the texture repeats, so this
// is the same place of the picture.
void TexCoord(double u, double v) { glTexCoord2f(static_cast<float>(u), static_cast<float>(v + 1.0)); }

void Vertex(const CrVec3& p) { glVertex3f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)); }

CrVec3 CornerNormal(CrMFace* face, int i, const CrVec3& faceNormal) {
  if (face->CornerByte(i) == 0) return faceNormal;
  if (face->CornerByte(i) == 1) return face->Work().cornerVectors ? face->Work().cornerVectors->vectors[i] : faceNormal;
  CrMVertex* v[3];
  face->GetVertices(v);
  return v[i]->normal;
}

bool IsTranslucent(const CrMShader* shader) {
  float ambient[4], diffuse[4], specular[4], emission[4], shininess = 0.0f;
  shader->GetGLMaterial(ambient, diffuse, specular, &shininess, emission);
  return diffuse[3] < 1.0f;
}

bool AllOnMirrorPlane(CrMFace* face) {
  CrMVertex* v[3];
  face->GetVertices(v);
  return OnMirrorPlane(v[0]) && OnMirrorPlane(v[1]) && OnMirrorPlane(v[2]);
}

void QueueTranslucentFace(CrMMeshObj& mesh, CrQView* view, CrMFace* face, const CrVec3* eye, const CrVec3* axisPoint) {
  CrMVertex* v[3];
  face->GetVertices(v);
  double depth = 0.0;
  if (eye && axisPoint) {
    const CrVec3 c = {(v[0]->position.x + v[1]->position.x + v[2]->position.x) / 3.0,
                      (v[0]->position.y + v[1]->position.y + v[2]->position.y) / 3.0,
                      (v[0]->position.z + v[1]->position.z + v[2]->position.z) / 3.0};
    const CrVec3 d = {axisPoint->x - eye->x, axisPoint->y - eye->y, axisPoint->z - eye->z};
    const double length2 = d.x * d.x + d.y * d.y + d.z * d.z;
    // An eye on its own axis point gives no direction to sort along: every face is
    // equally deep rather than of no depth at all.
    if (length2 > 0.0) depth = ((c.x - eye->x) * d.x + (c.y - eye->y) * d.y + (c.z - eye->z) * d.z) / length2;
  }
  view->AddSortedFace(&mesh, face, nullptr, depth);
}

}  // namespace crmeshdraw

namespace {

using namespace crmeshdraw;

void Normal(const CrVec3& n) { glNormal3f(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)); }

// One triangle with a normal per corner chosen by its corner byte: 0 the face normal,
// 1 the face's stored corner vector, otherwise the vertex normal.
void DrawSmoothTriangle(CrMFace* face, bool mirroredPass, bool viewMirrored) {
  CrMVertex* v[3];
  face->GetVertices(v);
  CrVec3 faceNormal;
  face->GetNormal(&faceNormal);
  const bool textured = face->shader && face->shader->HasTextureToDraw() && face->texCoords;
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < 3; ++i) {
    CrVec3 n = faceNormal;
    if (face->CornerByte(i) == 1) {
      if (face->Work().cornerVectors) n = face->Work().cornerVectors->vectors[i];
    } else if (face->CornerByte(i) != 0) {
      n = v[i]->normal;
    }
    OrientNormal(&n, mirroredPass, viewMirrored);
    Normal(n);
    if (textured) TexCoord(face->texCoords->uv[2 * i], face->texCoords->uv[2 * i + 1]);
    Vertex(v[i]->position);
  }
  glEnd();
}

constexpr size_t kCornerFloats = 8;
constexpr size_t kFaceFloats = 3 * kCornerFloats;

// A face as the flat display modes draw it, kept between frames: its triangle or quad,
// the face normal, texture coordinates as OpenGL takes them (a triangle's only) and the
// quad partner's place among the live faces (-1 none).
struct KeptPolygon {
  float normal[3] = {};
  float corners[12] = {};
  float uv[8] = {};
  int32_t partner = -1;
  uint8_t count = 3;
};

// What the drawing keeps of one mesh between frames, hung on the mesh as its draw cache.
// The arrays hold the live faces in list order as they stood when the cache was last
// built; the mesh marks the cache stale when they change.
class MeshDrawCache final : public CrMDrawCache {
 public:
  // Per live face, three corners of eight floats: position, normal by the corner byte,
  // texture coordinates as OpenGL takes them.
  std::vector<float> corners;
  // Per live face: all three corners lie on the mirror plane.
  std::vector<uint8_t> onMirror;
  // Per live face: the triangle or quad the flat display modes draw for it.
  std::vector<KeptPolygon> polygons;
  // Per live face: drawn already in this pass as a quad's partner.
  std::vector<uint8_t> done;
  // The material passes of the shaded faces and the points of an edge strip, reused
  // from frame to frame.
  std::vector<const CrMShader*> passes;
  std::vector<float> strip;
};

// The mesh's draw cache, hung on it (stale) on first use; null with no memory recorded.
// Only this drawing hangs a cache on a mesh, so the one found there is of its kind.
MeshDrawCache* CacheOf(CrMMeshObj& mesh) {
  if (CrMDrawCache* cache = mesh.DrawCache()) return static_cast<MeshDrawCache*>(cache);
  MeshDrawCache* made = new (std::nothrow) MeshDrawCache;
  if (!made) {
    CrSetNoMemory();
    return nullptr;
  }
  mesh.SetDrawCache(std::unique_ptr<CrMDrawCache>(made));
  return made;
}

// Sends the kept faces of one run of faces in the same state inside one begin/end.
class TriangleRun {
 public:
  bool IsOpen() const { return open_; }
  void Open(GLenum mode) {
    if (open_ && mode == mode_) return;
    Close();
    glBegin(mode);
    mode_ = mode;
    open_ = true;
    haveNormal_ = false;
  }
  void Close() {
    if (!open_) return;
    glEnd();
    open_ = false;
  }
  // One smooth triangle of kept corners.
  void Send(const float* face, bool flip, bool textured) {
    Open(GL_TRIANGLES);
    for (int i = 0; i < 3; ++i, face += kCornerFloats) {
      SendNormal(face + 3, flip);
      if (textured) glTexCoord2fv(face + 6);
      glVertex3fv(face);
    }
  }
  // One kept flat polygon: the face normal, then its corners.
  void Send(const KeptPolygon& polygon, bool flip, bool textured) {
    Open(polygon.count == 4 ? GL_QUADS : GL_TRIANGLES);
    SendNormal(polygon.normal, flip);
    for (int i = 0; i < polygon.count; ++i) {
      if (textured) glTexCoord2fv(polygon.uv + 2 * i);
      glVertex3fv(polygon.corners + 3 * i);
    }
  }

 private:
  // A normal equal to the one sent last is not sent again: the current normal is the
  // same either way.
  void SendNormal(const float* kept, bool flip) {
    const float n[3] = {flip ? -kept[0] : kept[0], flip ? -kept[1] : kept[1], flip ? -kept[2] : kept[2]};
    if (haveNormal_ && n[0] == normal_[0] && n[1] == normal_[1] && n[2] == normal_[2]) return;
    glNormal3fv(n);
    normal_[0] = n[0];
    normal_[1] = n[1];
    normal_[2] = n[2];
    haveNormal_ = true;
  }

  bool open_ = false;
  GLenum mode_ = GL_TRIANGLES;
  bool haveNormal_ = false;
  float normal_[3] = {};
};

// The face as the triangle or quad it belongs to, with the face normal at every corner.
// Answers the partner triangle of a quad.
CrMFace* DrawFlatPolygon(CrMFace* face, bool mirroredPass, bool viewMirrored) {
  CrMFace* partner = nullptr;
  CrMLine* lines[5];
  CrMVertex* corners[4];
  double uv[8] = {};
  const bool textured = face->shader && face->shader->HasTextureToDraw();
  const int32_t n = CrGetFacePolygon(face, &partner, lines, corners, textured ? uv : nullptr, nullptr, nullptr);
  CrVec3 normal;
  face->GetNormal(&normal);
  OrientNormal(&normal, mirroredPass, viewMirrored);
  glBegin(n == 4 ? GL_QUADS : GL_TRIANGLES);
  Normal(normal);
  for (int32_t i = 0; i < n; ++i) {
    if (textured) TexCoord(uv[2 * i], uv[2 * i + 1]);
    Vertex(corners[i]->position);
  }
  glEnd();
  return partner;
}

void SegmentBetween(const CrMLine* line) {
  glBegin(GL_LINES);
  Vertex(line->endA->position);
  Vertex(line->endB->position);
  glEnd();
}

// Draws one line at the width rule of the edge drawings; false when it is not drawn.
bool DrawLineAtWidth(CrQView* view, const CrMLine* line) {
  const int32_t width = IsThinLineMode(view) ? 1 : CrLineWidthByte(line);
  if (width == 0) return false;
  CrGlLineWidth(static_cast<float>(width * CrPixelScale()));
  SegmentBetween(line);
  return true;
}

// Some group above the mesh holds a bone object among its children.
bool HasBoneGroupAncestor(CrMMeshObj& mesh) {
  int32_t steps = 0;
  for (CrMObject* object = &mesh; object && steps < 1 << 20; object = object->GetParent(), ++steps) {
    if (object->GetKind() != 2) continue;
    CrMGroupObj* group = dynamic_cast<CrMGroupObj*>(object);
    if (!group) continue;
    for (int32_t i = 0; i < group->GetChildCount(); ++i)
      if (group->GetChild(i)->IsBoneObject()) return true;
  }
  return false;
}

// Fills the arrays for count live faces whose ids are their places among them.
bool KeepFaces(CrMMeshObj& mesh, MeshDrawCache& cache, size_t count) {
  size_t index = 0;
  for (CrMFace* face = mesh.FaceList()->First(); face && index < count; face = static_cast<CrMFace*>(face->next)) {
    if (!CrIsLiveElement(face)) continue;
    KeptPolygon& polygon = cache.polygons[index];
    CrMFace* partner = nullptr;
    CrMLine* sides[5];
    CrMVertex* corners[4];
    double uv[8] = {};
    polygon.count = static_cast<uint8_t>(CrGetFacePolygon(face, &partner, sides, corners, nullptr, nullptr, nullptr));
    if (CrFailed()) return false;
    if (polygon.count == 3 && face->texCoords)
      for (int i = 0; i < 6; ++i) uv[i] = face->texCoords->uv[i];
    for (int i = 0; i < polygon.count; ++i) {
      polygon.corners[3 * i] = static_cast<float>(corners[i]->position.x);
      polygon.corners[3 * i + 1] = static_cast<float>(corners[i]->position.y);
      polygon.corners[3 * i + 2] = static_cast<float>(corners[i]->position.z);
      polygon.uv[2 * i] = static_cast<float>(uv[2 * i]);
      polygon.uv[2 * i + 1] = static_cast<float>(uv[2 * i + 1] + 1.0);
    }
    polygon.partner = partner && CrIsLiveElement(partner) ? partner->id : -1;
    CrMVertex* v[3];
    face->GetVertices(v);
    CrVec3 faceNormal;
    face->GetNormal(&faceNormal);
    polygon.normal[0] = static_cast<float>(faceNormal.x);
    polygon.normal[1] = static_cast<float>(faceNormal.y);
    polygon.normal[2] = static_cast<float>(faceNormal.z);
    float* out = &cache.corners[index * kFaceFloats];
    for (int i = 0; i < 3; ++i, out += kCornerFloats) {
      CrVec3 n = faceNormal;
      if (face->CornerByte(i) == 1) {
        if (face->Work().cornerVectors) n = face->Work().cornerVectors->vectors[i];
      } else if (face->CornerByte(i) != 0) {
        n = v[i]->normal;
      }
      const CrVec3& p = v[i]->position;
      out[0] = static_cast<float>(p.x);
      out[1] = static_cast<float>(p.y);
      out[2] = static_cast<float>(p.z);
      out[3] = static_cast<float>(n.x);
      out[4] = static_cast<float>(n.y);
      out[5] = static_cast<float>(n.z);
      out[6] = face->texCoords ? static_cast<float>(face->texCoords->uv[2 * i]) : 0.0f;
      out[7] = face->texCoords ? static_cast<float>(face->texCoords->uv[2 * i + 1] + 1.0) : 0.0f;
    }
    cache.onMirror[index] = OnMirrorPlane(v[0]) && OnMirrorPlane(v[1]) && OnMirrorPlane(v[2]);
    ++index;
  }
  return true;
}

// Builds the corners of the live faces as drawing sends them into the cache, unless they
// are current; false with no memory (the faces are then drawn one by one).
bool PrepareDrawArrays(CrMMeshObj& mesh, MeshDrawCache& cache) {
  if (!cache.IsStale()) return true;
  size_t count = 0;
  for (CrMFace* face = mesh.FaceList()->First(); face; face = static_cast<CrMFace*>(face->next))
    if (CrIsLiveElement(face)) ++count;
  cache.corners.clear();
  cache.onMirror.clear();
  cache.polygons.clear();
  cache.done.clear();
  try {
    cache.corners.resize(count * kFaceFloats);
    cache.onMirror.resize(count);
    cache.polygons.resize(count);
    cache.done.resize(count);
  } catch (const std::bad_alloc&) {
    cache.corners = {};
    cache.onMirror = {};
    cache.polygons = {};
    cache.done = {};
    return false;
  }
  // The live faces are numbered by their places for the quad partners, their ids kept
  // aside meanwhile.
  std::vector<int32_t> ids;
  try {
    ids.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (CrMFace* face = mesh.FaceList()->First(); face; face = static_cast<CrMFace*>(face->next)) {
    if (!CrIsLiveElement(face)) continue;
    ids.push_back(face->id);
    face->id = static_cast<int32_t>(ids.size() - 1);
  }
  const bool built = KeepFaces(mesh, cache, count);
  size_t restored = 0;
  for (CrMFace* face = mesh.FaceList()->First(); face && restored < ids.size();
       face = static_cast<CrMFace*>(face->next))
    if (CrIsLiveElement(face)) face->id = ids[restored++];
  if (!built) return false;
  cache.MarkCurrent();
  return true;
}

// One curve through the four control points, in the line's colour (or the curve
// colour) at its width.
void DrawCurve(CrMLine* line, const CrVec3 controls[4]) {
  const int32_t width = CrLineWidthByte(line);
  if (width == 0) return;
  float colour[3];
  if (gEngine.settings && gEngine.settings->displayStyle != 0) {
    SettingsColour(kCurveColour, colour);
  } else {
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>(line->colour[c] * kLineColourScale);
  }
  glColor4f(colour[0], colour[1], colour[2], 1.0f);
  CrGlLineWidth(static_cast<float>(width * CrPixelScale()));
  // Nine points of the uniform cubic B-spline; a free end (its neighbour point the same
  // as the end) is reached exactly instead of stopping short of it.
  CrVec3 curve[9];
  for (int k = 0; k <= 8; ++k) {
    const double t = k / 8.0, t2 = t * t, t3 = t2 * t;
    const double w[4] = {(1 - t) * (1 - t) * (1 - t) / 6.0, t3 / 2.0 - t2 + 2.0 / 3.0,
                         -t3 / 2.0 + t2 / 2.0 + t / 2.0 + 1.0 / 6.0, t3 / 6.0};
    curve[k] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) {
      curve[k].x += w[i] * controls[i].x;
      curve[k].y += w[i] * controls[i].y;
      curve[k].z += w[i] * controls[i].z;
    }
  }
  if (CrPointDistance(&controls[0], &controls[1]) < 1e-8) curve[0] = controls[0];
  if (CrPointDistance(&controls[2], &controls[3]) < 1e-8) curve[8] = controls[3];
  glBegin(GL_LINE_STRIP);
  for (const CrVec3& p : curve) Vertex(p);
  glEnd();
  CrGlLineWidth(1.0f);
}

}  // namespace

// ---- the dispatch ----

void CrDrawMesh(CrMObject& object, CrQView* view, const CrVec3* points) {
  CrMMeshObj& mesh = static_cast<CrMMeshObj&>(object);
  if (!view || CrFailed()) return;
  const int32_t pass = view->GetPassKind();
  if (pass == 1 || pass == 2 || pass == 3) return;
  if (pass == 4 || pass == 5 || pass == 7) {
    DrawLinesByStyle(mesh, view, points);
    return;
  }
  if (view->UseFastDraw() && pass == 0) {
    DrawEdgeStrips(mesh, view, points);
    return;
  }

  const bool shownSmooth = mesh.IsSmooth() && view->GetDrawSmoothSurfaces();
  if (view->GetDisplayMode() == CrDisplayMode::kOutline) {
    const int32_t faceMode = view->GetOutlineFaceMode();
    if (faceMode == 1) {
      if (shownSmooth) {
        DrawSmoothSurface(mesh, view, points);
      } else {
        DrawShadedFaces(mesh, view, points);
      }
    } else if (faceMode >= 2) {
      SetupBandShading(view);
      if (shownSmooth) {
        DrawSmoothStyle2(mesh, view, points);
      } else {
        DrawBandShadedFaces(mesh, view, points);
      }
    }
    if (CrFailed()) return;
    // Extra value 6 marks a mesh that never gets an outline.
    if (view->GetOutlineValue() != 0 && mesh.GetExtraValue() != 6) {
      if (shownSmooth) {
        DrawSmoothOutline(mesh, view, points);
        if (CrFailed()) return;
        if (view->GetContourEdges() != 0) DrawSmoothEdges(mesh, view, points);
      } else {
        DrawOutlines(mesh, view, points);
        if (CrFailed()) return;
        if (view->GetContourEdges() != 0) DrawContours(mesh, view, points);
      }
    }
    return;
  }

  const int32_t style = gEngine.settings ? gEngine.settings->displayStyle : 1;
  if (shownSmooth) {
    DrawSmoothSurface(mesh, view, points);
    if (CrFailed()) return;
    if (style == 2) {
      if (!HasBoneGroupAncestor(mesh)) DrawCreaseEdges(mesh, view, points);
    } else if (style == 1) {
      DrawEdgeStrips(mesh, view, points);
    } else {
      DrawEdges(mesh, view, points);
    }
    if (CrFailed()) return;
    DrawPoints(mesh, view, points);
    if (CrFailed()) return;
    DrawCurveLines(mesh, view, points);
    return;
  }
  DrawShadedFaces(mesh, view, points);
  if (CrFailed()) return;
  if (view->GetContourEdges() != 0) DrawContours(mesh, view, points);
  if (CrFailed()) return;
  const bool plain = IsPlainEdgeMode(view);
  if (style == 2 && !plain) {
    if (!HasBoneGroupAncestor(mesh)) DrawCreaseEdges(mesh, view, points);
  } else if (style == 1 && !plain) {
    DrawEdgeStrips(mesh, view, points);
  } else {
    DrawEdges(mesh, view, points);
  }
  if (CrFailed()) return;
  DrawPoints(mesh, view, points);
}

// ---- faces ----

void DrawShadedFaces(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  if (mode == CrDisplayMode::kWire || CrFailed()) return;
  MeshDrawCache* cache = CacheOf(mesh);
  if (!cache) return;
  const bool smooth =
      mode == CrDisplayMode::kSmooth || mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kOutline;
  const bool materials = smooth || mode == CrDisplayMode::kFlat || mode == CrDisplayMode::kFlatFacesOnly;
  const bool mirroredPass = MirroredPass();
  const bool viewMirrored = view->IsMirrored();
  const CrVec3* eye = points ? &points[0] : nullptr;
  const CrVec3* axis = points ? &points[1] : nullptr;

  CrGlSetShadeModel(smooth ? 1 : 0);
  CrGlSetDrawMode(CrDrawMode::kShaded);
  SetCulling(view, mirroredPass);
  if (!smooth) SetPlainMaterial();

  // Textured faces are drawn one material at a time so that each texture is bound once;
  // the faces without a texture come last. With textures off, one pass draws all.
  const bool texturesOn = gEngine.textureSwitch != 0;
  std::vector<const CrMShader*>& passes = cache->passes;
  passes.clear();
  if (texturesOn) {
    for (CrMShader* s : *mesh.ShaderList())
      if (s->HasTextureToDraw()) passes.push_back(s);
  }
  passes.push_back(nullptr);

  // The smooth faces come from the kept corners; a face beyond them (the list changed
  // without the mesh hearing of it) is looked up as before.
  const bool kept = gKeptArrays && PrepareDrawArrays(mesh, *cache);
  const size_t keptFaces = kept ? cache->onMirror.size() : 0;
  const bool flip = mirroredPass != viewMirrored;
  TriangleRun run;

  const uint8_t* bound = nullptr;
  for (size_t p = 0; p < passes.size() && !CrFailed(); ++p) {
    const CrMShader* only = passes[p];
    const bool lastPass = p + 1 == passes.size();
    mesh.TouchRevision();
    const int32_t mark = mesh.GetRevision();
    mesh.TouchRevision();
    const CrMShader* previous = nullptr;
    bool first = true;
    size_t slot = 0;
    if (!smooth) std::fill(cache->done.begin(), cache->done.end(), uint8_t{0});
    for (CrMFace* face = mesh.FaceList()->First(); face && !CrFailed(); face = static_cast<CrMFace*>(face->next)) {
      if (!CrIsLiveElement(face)) continue;
      const size_t index = slot++;
      CrMShader* shader = face->shader;
      if (only) {
        if (shader != only) continue;
      } else if (texturesOn && lastPass && shader && shader->HasTextureToDraw()) {
        continue;
      }
      if (smooth) {
        const bool inKept = index < keptFaces;
        if (mirroredPass && (inKept ? cache->onMirror[index] != 0 : AllOnMirrorPlane(face))) continue;
        // A material drawn with just before is known to be opaque.
        if (shader && (first || shader != previous) && IsTranslucent(shader)) {
          QueueTranslucentFace(mesh, view, face, eye, axis);
          continue;
        }
        if (shader && (first || shader != previous)) {
          run.Close();
          ApplyShader(shader, &bound);
        }
        if (!shader && (first || previous)) {
          run.Close();
          SetPlainMaterial();
          CrGlEnableTexture2D(false);
          bound = nullptr;
        }
        first = false;
        previous = shader;
        if (inKept) {
          const bool textured = shader && face->texCoords && shader->HasTextureToDraw();
          run.Send(&cache->corners[index * kFaceFloats], flip, textured);
        } else {
          run.Close();
          DrawSmoothTriangle(face, mirroredPass, viewMirrored);
        }
        continue;
      }

      const bool inKept = index < keptFaces;
      if (face->id == mark) continue;
      if (inKept && cache->done[index]) {
        // The partner of a quad drawn before takes the mark as it would have then.
        face->id = mark;
        continue;
      }
      if (shader && IsTranslucent(shader)) {
        QueueTranslucentFace(mesh, view, face, eye, axis);
        CrMFace* partner = mesh.GetQuadPartner(face);
        if (partner) partner->id = mark;
        face->id = mark;
        continue;
      }
      if (materials && shader && (first || shader != previous)) {
        run.Close();
        ApplyShader(shader, nullptr);
      } else if (materials && shader && shader->HasTextureToDraw() && shader->textureKind != 0) {
        run.Close();
        ApplyShader(shader, nullptr);
      }
      first = false;
      previous = shader;
      // Nothing turns texturing on again while a run is open.
      if (!materials && !run.IsOpen()) CrGlEnableTexture2D(false);
      face->id = mark;
      const bool textured = shader && shader->HasTextureToDraw();
      // A textured quad takes each corner's coordinates from the triangle that owns it,
      // under that triangle's material: it is looked up as before.
      if (inKept && !(textured && cache->polygons[index].count == 4)) {
        const KeptPolygon& polygon = cache->polygons[index];
        run.Send(polygon, flip, textured);
        if (polygon.partner >= 0) cache->done[static_cast<size_t>(polygon.partner)] = 1;
        continue;
      }
      run.Close();
      CrMFace* partner = DrawFlatPolygon(face, mirroredPass, viewMirrored);
      if (partner) partner->id = mark;
    }
    run.Close();
  }
  run.Close();
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
}

void CrDrawSortedFace(CrQView* view, CrMFace* face, int32_t flip, const CrVec3* points) {
  if (!view || !face || CrFailed()) return;
  const CrDisplayMode mode = view->GetDisplayMode();
  if (mode == CrDisplayMode::kOutline) {
    CrDrawBandShadedSortedFace(view, face, flip, points);
    return;
  }
  const bool viewMirrored = view->IsMirrored();
  SetCulling(view, flip != 0);
  if (mode == CrDisplayMode::kSmooth || mode == CrDisplayMode::kSmoothFacesOnly) {
    if (!CrIsLiveElement(face)) return;
    if (flip && AllOnMirrorPlane(face)) return;
    if (face->shader) ApplyShader(face->shader, nullptr);
    DrawSmoothTriangle(face, flip != 0, viewMirrored);
  } else {
    if (face->shader && (mode == CrDisplayMode::kFlat || mode == CrDisplayMode::kFlatFacesOnly))
      ApplyShader(face->shader, nullptr);
    DrawFlatPolygon(face, flip != 0, viewMirrored);
  }
  CrGlSetCullMode(0);
}

// ---- edges ----

void DrawEdges(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  if (!view->UseFastDraw() && (mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kFlatFacesOnly))
    return;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  for (CrMLine* line = mesh.LineList()->First(); line && !CrFailed(); line = static_cast<CrMLine*>(line->next)) {
    if (IsHiddenFromEdges(line)) continue;
    glColor4f(static_cast<float>(line->colour[0] * kLineColourScale),
              static_cast<float>(line->colour[1] * kLineColourScale),
              static_cast<float>(line->colour[2] * kLineColourScale), 1.0f);
    DrawLineAtWidth(view, line);
  }
  CrGlLineWidth(1.0f);
}

void DrawCreaseEdges(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  if (mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kFlatFacesOnly) return;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  for (CrMLine* line = mesh.LineList()->First(); line && !CrFailed(); line = static_cast<CrMLine*>(line->next)) {
    if (IsHiddenFromEdges(line)) continue;
    const int32_t level = line->GetLevel();
    const float blue = static_cast<float>(level / 255.0);
    const float green = level < 128 ? blue : static_cast<float>((255 - level) / 255.0);
    glColor4f(0.0f, green, blue, 1.0f);
    DrawLineAtWidth(view, line);
  }
  CrGlLineWidth(1.0f);
}

void DrawEdgeStrips(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  const bool fast = view->UseFastDraw() && view->GetPassKind() == 0;
  if (!fast && (mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kFlatFacesOnly)) return;
  MeshDrawCache* cache = CacheOf(mesh);
  if (!cache) return;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  mesh.TouchRevision();
  const int32_t mark = mesh.GetRevision();
  mesh.TouchRevision();

  // Lines of a group, sharp lines and lines lying on the mirror plane stand out in their
  // own colours, one segment each.
  float colour[3];
  int32_t lineCount = 0;
  for (CrMLine* line = mesh.LineList()->First(); line && !CrFailed(); line = static_cast<CrMLine*>(line->next)) {
    ++lineCount;
    if (IsHiddenFromEdges(line)) continue;
    if (line->group) {
      SettingsColour(kSecondSpecialEdgeColour, colour);
    } else if ((OnMirrorPlane(line->endA) && OnMirrorPlane(line->endB)) ||
               ((line->flags & CrMLine::kSharp) && !(line->flags & CrMLine::kNotCrease))) {
      SettingsColour(kFirstSpecialEdgeColour, colour);
    } else {
      continue;
    }
    glColor4f(colour[0], colour[1], colour[2], 1.0f);
    DrawLineAtWidth(view, line);
    line->id = mark;
  }
  if (CrFailed()) return;

  // The other lines are joined into strips of equal width round the faces, which cuts
  // the number of GL calls.
  SettingsColour(kPlainEdgeColour, colour);
  glColor4f(colour[0], colour[1], colour[2], 1.0f);
  CrGlLineWidth(1.0f);
  std::vector<float>& strip = cache->strip;
  const size_t limit = 2 * static_cast<size_t>(lineCount);
  for (CrMLine* line = mesh.LineList()->First(); line && !CrFailed(); line = static_cast<CrMLine*>(line->next)) {
    if (IsHiddenFromEdges(line) || line->id == mark) continue;
    strip.clear();
    auto append = [&strip](const CrMVertex* v) {
      strip.push_back(static_cast<float>(v->position.x));
      strip.push_back(static_cast<float>(v->position.y));
      strip.push_back(static_cast<float>(v->position.z));
    };
    append(line->endA);
    append(line->endB);
    line->id = mark;
    const int32_t width = CrLineWidthByte(line) * CrIntegerPixelScale();
    CrMLine* current = line;
    CrMVertex* end = line->endB;
    int32_t misses = 0;
    while (misses < 3) {
      CrMLine* before = current->FacePredecessorAt(end);
      if (before && before != current && before->id != mark && !IsHiddenFromEdges(before) &&
          CrLineWidthByte(before) * CrIntegerPixelScale() == width) {
        CrMVertex* far = before->endA == end ? before->endB : before->endA;
        append(far);
        before->id = mark;
        current = before;
        end = far;
        misses = 0;
        if (strip.size() / 3 > limit) CrInternalErrorAt("CrMMeshObjVw", __LINE__);
      } else {
        if (!before || before == current) break;
        current = before;
        ++misses;
      }
    }
    const int32_t drawn = IsThinLineMode(view) ? 1 : width;
    if (drawn == 0) continue;
    CrGlLineWidth(static_cast<float>(drawn));
    glBegin(GL_LINE_STRIP);
    for (size_t i = 0; i + 2 < strip.size(); i += 3) glVertex3f(strip[i], strip[i + 1], strip[i + 2]);
    glEnd();
    if (drawn >= 2) CrGlLineWidth(1.0f);
  }
  CrGlLineWidth(1.0f);
}

// ---- contours ----

void DrawContours(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (!points) return;
  CrContourPlanes planes;
  CrContourLift lift;
  if (!CrBeginContourLines(view, points, &planes, &lift)) return;
  for (CrMFace* face = mesh.FaceList()->First(); face && !CrFailed(); face = static_cast<CrMFace*>(face->next)) {
    if (!CrIsLiveElement(face)) continue;
    CrMVertex* v[3];
    face->GetVertices(v);
    const CrVec3 corners[3] = {v[0]->position, v[1]->position, v[2]->position};
    CrDrawTriangleContours(corners, planes, lift);
  }
  glEnd();
}

// ---- curves ----

void DrawCurveLines(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (CrFailed()) return;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  for (CrMLine* line = mesh.LineList()->First(); line && !CrFailed(); line = static_cast<CrMLine*>(line->next)) {
    bool ok = false;
    CrVec3 controls[4];
    line->GetCurveControlPoints(&ok, controls);
    if (ok) DrawCurve(line, controls);
  }
  CrGlLineWidth(1.0f);
}

// ---- skeleton line styles ----

void DrawLinesByStyle(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (CrFailed()) return;
  const int32_t pass = view->GetPassKind();
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  for (CrMLine* line = mesh.LineList()->First(); line && !CrFailed(); line = static_cast<CrMLine*>(line->next)) {
    if (IsHiddenFromEdges(line)) continue;
    const int32_t style = CrBoneLineDrawStyle(line, pass);
    if (style == 0) continue;
    int colourIndex = kLineStyleColourA;
    float width = 2.0f;
    switch (style) {
      case 2: colourIndex = kLineStyleColourB; break;
      case 3: colourIndex = kLineStyleColourC; break;
      case 4: colourIndex = kLineStyleColourD; break;
      case 5: colourIndex = kFirstSpecialEdgeColour; break;
      default: width = 1.0f; break;
    }
    float colour[3];
    SettingsColour(colourIndex, colour);
    glColor4f(colour[0], colour[1], colour[2], 1.0f);
    CrGlLineWidth(width);
    SegmentBetween(line);
  }
  CrGlLineWidth(1.0f);
}

// ---- points ----

void DrawPoints(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  const CrDisplayMode mode = view->GetDisplayMode();
  if (mode == CrDisplayMode::kSmoothFacesOnly || mode == CrDisplayMode::kFlatFacesOnly || IsPlainEdgeMode(view) ||
      MirroredPass())
    return;
  float colour[3];
  SettingsColour(kPointColour, colour);
  view->SetSecondMarkerColor(colour[0], colour[1], colour[2]);
  uint8_t first = 0, second = 0;
  view->GetViewFlags(&first, &second);
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  for (CrMVertex* v = mesh.VertexList()->First(); v && !CrFailed(); v = static_cast<CrMVertex*>(v->next)) {
    if ((v->flags & kVertexNotAPoint) || !v->firstLine || v->firstLine->Work().faceLink) continue;
    // Only the vertices without faces are points.
    if (!v->FirstLineFaceless()) continue;
    if (!v->mirrorPartner && second) {
      glColor3f(1.0f, 1.0f, 1.0f);
      CrGlPointSize(3.0f);
      glBegin(GL_POINTS);
      Vertex(v->position);
      glEnd();
      glColor3f(colour[0], colour[1], colour[2]);
      CrGlPointSize(5.0f);
      glBegin(GL_POINTS);
      Vertex(v->position);
      glEnd();
    } else {
      view->DrawSecondMarker(v->position);
    }
  }
  CrGlPointSize(1.0f);
}

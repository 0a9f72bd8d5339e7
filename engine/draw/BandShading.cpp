// The outline rendering of a mesh (display mode 6): band-shaded faces and outline quads.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/draw/BandShading.h"
#include "engine/draw/MeshDrawingShared.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/model/LineStyle.h"
#include "engine/view/CrQView.h"

using namespace crmeshdraw;

namespace {

// Until a view sets them up: the multiplying bands under neutral light.
CrBandParameters gBand = {{0.4f, 0.85f, 0.85f}, {0.6f, 0.9f, 0.9f, 0.95f}, CrBandFactorUse::kMultiply, 35.0f};

constexpr double kLineColourScale = 0.0039;
constexpr int32_t kMaxCorners = 4;
// A corner and at most three pairs of crossings on the edge that leaves it.
constexpr int32_t kSlotPoints = 8;

struct BandPoint {
  CrVec3 position;
  float uv[2];
  int32_t band;
};

void LineColour(const CrMLine* line, float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(line->colour[c] * kLineColourScale);
}

CrVec3 Unit(const CrVec3& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0.0)) return {0.0, 0.0, 0.0};
  return {v.x / length, v.y / length, v.z / length};
}

CrVec3 Mid(const CrVec3& a, const CrVec3& b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5}; }

// One face through the band split: corner normals by their bytes, reversed once per
// mirroring, and reversed again when the face turns away from the eye so that its
// back is lit like its front.
void DrawBandedFace(CrMFace* face, bool textured, const float base[4], const CrVec3& light, const CrVec3* eye,
                    bool mirroredPass, bool viewMirrored) {
  CrMVertex* v[3];
  face->GetVertices(v);
  CrVec3 faceNormal;
  face->GetNormal(&faceNormal);
  CrVec3 positions[3], normals[3];
  float uv[6] = {};
  const bool hasUv = textured && face->texCoords;
  bool away = false;
  if (eye) away = CrVecDot(Unit(faceNormal), Unit(CrVecSub(*eye, v[0]->position))) < 0.0;
  for (int i = 0; i < 3; ++i) {
    positions[i] = v[i]->position;
    normals[i] = CornerNormal(face, i, faceNormal);
    OrientNormal(&normals[i], mirroredPass, viewMirrored);
    if (away) normals[i] = {-normals[i].x, -normals[i].y, -normals[i].z};
    if (hasUv) {
      uv[2 * i] = static_cast<float>(face->texCoords->uv[2 * i]);
      uv[2 * i + 1] = static_cast<float>(face->texCoords->uv[2 * i + 1] + 1.0);
    }
  }
  CrDrawBandShadedPolygon(3, positions, normals, hasUv, uv, light, face->shader, base);
}

// Bands and outlines carry their own colours. The layer's switch would also turn the
// depth test off, and both must stay hidden behind nearer faces.
void LightingOff() { glDisable(GL_LIGHTING); }

CrVec3 LightDirection(CrQView* view) {
  CrVec3 light;
  view->GetViewDirection(&light);
  // Thresholds are on the cosine, so the direction counts as a unit one even where the
  // object's frame scales it.
  return Unit(light);
}

}  // namespace

const CrBandParameters& CrGetBandParameters() { return gBand; }

void CrLerpPoint3d(const CrVec3& a, const CrVec3& b, double t, CrVec3* out) {
  *out = {b.x + t * (a.x - b.x), b.y + t * (a.y - b.y), b.z + t * (a.z - b.z)};
}

void CrLerpPointUv(const CrVec3& p0, const CrVec3& p1, double w0, double w1, double w, CrVec3* out, const float* uv0,
                   const float* uv1, float* outUv) {
  const double t = (w - w0) / (w1 - w0);
  CrLerpPoint3d(p1, p0, t, out);
  if (uv0 && uv1 && outUv) {
    outUv[0] = static_cast<float>(uv0[0] + t * (uv1[0] - uv0[0]));
    outUv[1] = static_cast<float>(uv0[1] + t * (uv1[1] - uv0[1]));
  }
}

// ---- band parameters ----

void SetupBandShading(CrQView* view) {
  const int32_t m = view->GetBandSwitch() > 0 ? view->GetOutlineFaceMode() : 0;
  double b[4], p[3];
  if (m <= 0) {
    const double bases[4] = {0.6, 0.9, 0.9, 0.95}, thresholds[3] = {0.4, 0.85, 0.85};
    std::copy(bases, bases + 4, b);
    std::copy(thresholds, thresholds + 3, p);
  } else {
    const double bases[4] = {0.85, 1.0, 1.0, 1.15}, thresholds[3] = {-0.1, 0.8, 0.8};
    std::copy(bases, bases + 4, b);
    std::copy(thresholds, thresholds + 3, p);
    // 3 has no darkest band; 4 draws every face in one tone.
    if (m == 3 || m == 4) p[0] = -100.0;
    if (m == 4) p[1] = p[2] = 100.0;
  }
  const double a = view->GetAmbientCopy();
  const double c = static_cast<float>(view->GetAppliedIntensities()[0]);

  double t[3] = {p[0], p[1], p[2]};
  if (m >= 1) {
    for (double& v : t) v += (35.0 - c) * 0.025;
  } else if (c < 35.0) {
    // Weaker light: the thresholds move up towards a narrow bright band.
    const double r = (35.0 - c) * 0.028571429;
    t[2] = p[2] + (0.98 - p[2]) * r;
    t[1] = p[1] + (t[2] - p[1]) * r;
    t[0] = p[0] + (t[1] - p[0]) * r;
  } else if (c > 35.0) {
    const double r = (c - 35.0) / 35.0;
    t[0] = p[0] - (p[0] - 0.05) * r;
    t[1] = p[1] - (p[1] - p[0]) * r;
    t[2] = p[2] - (p[2] - p[1]) * r;
  }

  double f[4] = {b[0], b[1], b[2], b[3]};
  const double x = (a - 50.0) * 0.02;
  if (m >= 1) {
    if (a > 50.0) {
      f[0] = std::max(b[0] - x, 0.0);
      f[3] = b[3] + x;
    } else {
      f[0] = b[0] + (b[0] - b[1]) * x;
      f[3] = b[3] + (b[3] - b[1]) * x;
    }
    for (double& v : f) v -= 1.0;
  } else if (a > 50.0) {
    f[0] = b[0] - 0.6 * b[0] * x;
    f[3] = b[3] + (1.2 - b[3]) * x;
    f[1] = f[2] = b[2] + (f[3] - b[2]) * x;
  } else if (a < 50.0) {
    const double y = (50.0 - a) * 0.02;
    f[2] = b[1] - (b[1] - b[0]) * y;
    f[1] = f[2];
    f[0] = b[0] + (f[2] - b[0]) * y;
    f[3] = b[3] - (b[3] - f[2]) * y;
  }

  for (int i = 0; i < 3; ++i) gBand.thresholds[i] = static_cast<float>(t[i]);
  for (int i = 0; i < 4; ++i) gBand.factors[i] = static_cast<float>(f[i]);
  gBand.factorUse = m >= 1 ? CrBandFactorUse::kAdd : CrBandFactorUse::kMultiply;
  gBand.intensity = static_cast<float>(c);
}

int32_t CrBandOfValue(double d) {
  if (d < gBand.thresholds[0]) return 0;
  if (d > gBand.thresholds[2]) return 3;
  if (d <= gBand.thresholds[1]) return 1;
  return 2;
}

void CrBandColor(int32_t n, const CrVec3* points, bool hasUv, const float* uv, int32_t band, const float base[4],
                 const CrMShader* shader) {
  band = std::clamp(band, 0, 3);
  float rgb[3];
  if (shader && shader->bandMode != 0 && (band == 0 || band == 3)) {
    double dark[3], bright[3];
    shader->GetBandColors(dark, bright);
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<float>(band == 0 ? dark[c] : bright[c]);
  } else if (shader && shader->bandMode != 0) {
    for (int c = 0; c < 3; ++c) rgb[c] = base[c];
  } else if (gBand.factorUse == CrBandFactorUse::kAdd) {
    for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(base[c] + gBand.factors[band], 0.0f, 1.0f);
  } else {
    for (int c = 0; c < 3; ++c) rgb[c] = base[c] * gBand.factors[band];
  }
  glBegin(GL_POLYGON);
  glColor4f(rgb[0], rgb[1], rgb[2], base[3]);
  for (int32_t i = 0; i < n; ++i) {
    if (hasUv) glTexCoord2f(uv[2 * i], uv[2 * i + 1]);
    Vertex(points[i]);
  }
  glEnd();
}

void CrDrawBandShadedPolygon(int32_t n, const CrVec3* points, const CrVec3* normals, bool hasUv, const float* uv,
                             const CrVec3& light, const CrMShader* shader, const float base[4]) {
  if (n < 3 || n > kMaxCorners) return;
  double d[kMaxCorners];
  int32_t bands[kMaxCorners];
  for (int32_t i = 0; i < n; ++i) {
    d[i] = CrVecDot(light, normals[i]);
    bands[i] = CrBandOfValue(d[i]);
  }
  bool oneBand = true;
  for (int32_t i = 1; i < n; ++i) oneBand = oneBand && bands[i] == bands[0];
  if (oneBand) {
    CrBandColor(n, points, hasUv, uv, bands[0], base, shader);
    return;
  }

  // Each corner's slot: the corner, then the crossings on the edge to the next corner in
  // the order met, each crossing a pair of points, the first in the near corner's band.
  BandPoint slots[kMaxCorners][kSlotPoints];
  int32_t counts[kMaxCorners] = {};
  const float zeroUv[2] = {0.0f, 0.0f};
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = (i + 1) % n;
    const float* uvI = hasUv ? uv + 2 * i : zeroUv;
    const float* uvJ = hasUv ? uv + 2 * j : zeroUv;
    BandPoint* slot = slots[i];
    slot[0] = {points[i], {uvI[0], uvI[1]}, bands[i]};
    int32_t count = 1;
    const int32_t step = bands[j] > bands[i] ? 1 : -1;
    for (int32_t b = bands[i]; b != bands[j]; b += step) {
      // The boundary between bands b and b + step is threshold min(b, b + step).
      const double threshold = gBand.thresholds[std::min(b, b + step)];
      BandPoint crossing;
      CrLerpPointUv(points[i], points[j], d[i], d[j], threshold, &crossing.position, uvI, uvJ, crossing.uv);
      crossing.band = b;
      slot[count++] = crossing;
      crossing.band = b + step;
      slot[count++] = crossing;
    }
    counts[i] = count;
  }

  for (int32_t band = 0; band < 4; ++band) {
    CrVec3 piece[kMaxCorners * kSlotPoints];
    float pieceUv[2 * kMaxCorners * kSlotPoints];
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = 0; k < counts[i]; ++k) {
        if (slots[i][k].band != band) continue;
        piece[m] = slots[i][k].position;
        pieceUv[2 * m] = slots[i][k].uv[0];
        pieceUv[2 * m + 1] = slots[i][k].uv[1];
        ++m;
      }
    if (m >= 3) CrBandColor(m, piece, hasUv, pieceUv, band, base, shader);
  }
}

// ---- banded faces ----

void DrawBandShadedFaces(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (CrFailed()) return;
  const bool mirroredPass = MirroredPass();
  const bool viewMirrored = view->IsMirrored();
  const CrVec3* eye = points ? &points[0] : nullptr;
  const CrVec3* axis = points ? &points[1] : nullptr;
  const CrVec3 light = LightDirection(view);

  CrGlSetShadeModel(0);
  CrGlSetDrawMode(CrDrawMode::kShaded);
  LightingOff();
  SetCulling(view, mirroredPass);

  // As the shaded faces: one pass per textured material, then the rest.
  const bool texturesOn = gEngine.textureSwitch != 0;
  const int32_t shaderCount = mesh.ShaderList()->CountElements();
  const uint8_t* bound = nullptr;
  CrMShader* only = nullptr;
  CrMShader* nextShader = texturesOn ? mesh.ShaderList()->First() : nullptr;
  for (int32_t pass = 0; pass <= shaderCount && !CrFailed(); ++pass) {
    // The next textured material, or none for the last pass.
    only = nullptr;
    while (nextShader && !only) {
      if (nextShader->HasTextureToDraw()) only = nextShader;
      nextShader = static_cast<CrMShader*>(nextShader->next);
    }
    const CrMShader* previous = nullptr;
    bool textured = false;
    float base[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (CrMFace* face = mesh.FaceList()->First(); face && !CrFailed(); face = static_cast<CrMFace*>(face->next)) {
      if (!CrIsLiveElement(face) || !face->shader) continue;
      CrMShader* shader = face->shader;
      if (only ? shader != only : (texturesOn && shader->HasTextureToDraw())) continue;
      if (mirroredPass && AllOnMirrorPlane(face)) continue;
      if (IsTranslucent(shader)) {
        QueueTranslucentFace(mesh, view, face, eye, axis);
        continue;
      }
      if (shader != previous) {
        textured = PrepareBandShader(shader, &bound, base);
        previous = shader;
      }
      DrawBandedFace(face, textured, base, light, eye, mirroredPass, viewMirrored);
    }
    if (!only) break;
  }
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
  CrGlSetLighting(true);
}

void CrDrawBandShadedSortedFace(CrQView* view, CrMFace* face, int32_t flip, const CrVec3* points) {
  if (!view || !face || !face->shader || CrFailed()) return;
  if (!CrIsLiveElement(face) || (flip && AllOnMirrorPlane(face))) return;
  LightingOff();
  SetCulling(view, flip != 0);
  float base[4];
  const bool textured = PrepareBandShader(face->shader, nullptr, base);
  DrawBandedFace(face, textured, base, LightDirection(view), points ? &points[0] : nullptr, flip != 0,
                 view->IsMirrored());
  CrGlEnableTexture2D(false);
  CrGlSetCullMode(0);
  CrGlSetLighting(true);
}

// ---- outline quads ----

bool CrBuildOutlineQuad(const CrVec3& eye, const CrVec3 segment[2], double width, const CrMatrix& window, bool half,
                        CrOutlineQuad* out, int32_t pen) {
  const CrVec3& p0 = segment[0];
  const CrVec3& p1 = segment[1];
  const CrVec3 toP0 = CrVecSub(p0, eye), toP1 = CrVecSub(p1, eye);
  CrVec3 side = CrVecCross(toP0, toP1);
  if (CrVecDot(side, side) < 1e-8) {
    // Short or distant segments: the directions alone still span the plane through the eye.
    side = CrVecCross(Unit(toP0), Unit(CrVecSub(p1, p0)));
    if (CrVecDot(side, side) < 1e-8) side = {0.0, 0.0, 0.0};
  }
  side = Unit(side);

  // The model length of one pixel at each end, measured across the line.
  double size[2];
  double screen[2][2];
  for (int e = 0; e < 2; ++e) {
    const CrVec3 end = segment[e];
    const CrVec3 beside = {end.x + 1e-7 * side.x, end.y + 1e-7 * side.y, end.z + 1e-7 * side.z};
    CrVec3 a, b;
    CrProjectPoint(&window, &end, &a);
    CrProjectPoint(&window, &beside, &b);
    // A segment reaching behind the eye has no place on the screen to be measured.
    if (a.z <= 0.0) return false;
    screen[e][0] = a.x;
    screen[e][1] = a.y;
    const double distance = b.z <= 0.0 ? 0.0 : std::hypot(b.x - a.x, b.y - a.y);
    size[e] = distance < 1e-8 ? 0.0 : 1e-7 / distance;
  }
  double s[2] = {screen[1][0] - screen[0][0], screen[1][1] - screen[0][1]};
  const double length2 = s[0] * s[0] + s[1] * s[1];
  if (!(length2 >= 0.01)) return false;
  const double length = std::sqrt(length2);
  s[0] /= length;
  s[1] /= length;

  // Thin lines stay thin: widths up to 2.5 pixels give a half or a quarter pixel.
  double w = width;
  if (w > 2.5) {
    w -= 2.0;
  } else if (w > 1.5) {
    w = 0.5;
  } else if (w > 0.5) {
    w = 0.25;
  }
  if (half) w *= 0.5;
  w *= CrPixelScale();
  if (pen >= 2) {
    // A pen held at an angle: strokes across its nib are wider than along it.
    double axis[2] = {-0.7, 0.7};
    if (pen == 2) {
      axis[0] = 0.0;
      axis[1] = 1.0;
    } else if (pen == 3) {
      axis[0] = 1.0;
      axis[1] = 0.0;
    } else if (pen == 4) {
      axis[0] = 0.7;
      axis[1] = 0.7;
    }
    w *= std::fabs(s[0] * axis[0] + s[1] * axis[1]) + 0.3;
  }

  const double a0 = size[0] * w, a1 = size[1] * w;
  out->ends[0] = p0;
  out->ends[1] = p1;
  out->corners[0] = {p0.x + side.x * a0, p0.y + side.y * a0, p0.z + side.z * a0};
  out->corners[1] = {p0.x - side.x * a0, p0.y - side.y * a0, p0.z - side.z * a0};
  out->corners[2] = {p1.x - side.x * a1, p1.y - side.y * a1, p1.z - side.z * a1};
  out->corners[3] = {p1.x + side.x * a1, p1.y + side.y * a1, p1.z + side.z * a1};
  out->reversed = Unit(CrVecSub(p0, p1));
  out->screen[0] = s[0];
  out->screen[1] = s[1];
  return true;
}

void CrJoinOutlineQuads(const float colour[3], CrOutlineQuad* pair[2], const CrVec3& vertex, int32_t outlineValue) {
  // The touching corners of each quad, and its direction away from the vertex.
  CrVec3* touching[2][2];
  CrVec3 away[2];
  for (int q = 0; q < 2; ++q) {
    CrOutlineQuad* quad = pair[q];
    const bool atFirst = CrPointDistance2(&quad->ends[0], &vertex) <= CrPointDistance2(&quad->ends[1], &vertex);
    touching[q][0] = &quad->corners[atFirst ? 0 : 3];
    touching[q][1] = &quad->corners[atFirst ? 1 : 2];
    away[q] = atFirst ? CrVec3{-quad->reversed.x, -quad->reversed.y, -quad->reversed.z} : quad->reversed;
  }
  // Corners on the same side of the joined line pair up: the pairing with the shorter
  // total distance.
  const double straight =
      CrPointDistance2(touching[0][0], touching[1][0]) + CrPointDistance2(touching[0][1], touching[1][1]);
  const double crossed =
      CrPointDistance2(touching[0][0], touching[1][1]) + CrPointDistance2(touching[0][1], touching[1][0]);
  if (crossed < straight) std::swap(touching[1][0], touching[1][1]);

  const double d = CrVecDot(away[0], away[1]);
  if (std::fabs(d) > 0.9) {
    for (int k = 0; k < 2; ++k) *touching[0][k] = *touching[1][k] = Mid(*touching[0][k], *touching[1][k]);
    return;
  }
  // The inner pair (the closer one) meets at its midpoint; the outer pair leaves a wedge.
  const int inner =
      CrPointDistance2(touching[0][0], touching[1][0]) <= CrPointDistance2(touching[0][1], touching[1][1]) ? 0 : 1;
  const int outer = 1 - inner;
  *touching[0][inner] = *touching[1][inner] = Mid(*touching[0][inner], *touching[1][inner]);
  if (d >= -0.5 && outlineValue < 2) {
    glColor3f(colour[0], colour[1], colour[2]);
    glBegin(GL_POLYGON);
    Vertex(vertex);
    Vertex(*touching[0][outer]);
    Vertex(*touching[1][outer]);
    glEnd();
  }
}

void CrDrawOutlineQuad(const float colour[3], CrOutlineQuadEnds ends, const CrOutlineQuad& quad) {
  glColor3f(colour[0], colour[1], colour[2]);
  const CrVec3* c = quad.corners;
  if (ends != CrOutlineQuadEnds::kSquareCaps) {
    glBegin(GL_POLYGON);
    for (int i = 0; i < 4; ++i) Vertex(c[i]);
    glEnd();
    return;
  }
  glBegin(GL_QUAD_STRIP);
  Vertex(c[0]);
  Vertex(c[1]);
  Vertex(c[3]);
  Vertex(c[2]);
  glEnd();
  // Square caps, each reaching half the end's width beyond it.
  const CrVec3 out0 = quad.reversed;
  const CrVec3 out1 = {-quad.reversed.x, -quad.reversed.y, -quad.reversed.z};
  const double h0 = 0.5 * CrPointDistance(&c[0], &c[1]);
  const double h1 = 0.5 * CrPointDistance(&c[2], &c[3]);
  auto moved = [](const CrVec3& p, const CrVec3& dir, double h) {
    return CrVec3{p.x + dir.x * h, p.y + dir.y * h, p.z + dir.z * h};
  };
  glBegin(GL_QUADS);
  Vertex(c[0]);
  Vertex(c[1]);
  Vertex(moved(c[1], out0, h0));
  Vertex(moved(c[0], out0, h0));
  Vertex(c[2]);
  Vertex(c[3]);
  Vertex(moved(c[3], out1, h1));
  Vertex(moved(c[2], out1, h1));
  glEnd();
}

// ---- the outline pass ----

namespace {

// The kinds of outline a line gets.
constexpr int8_t kNoOutline = 0;
constexpr int8_t kSilhouette = 1;      // full width, one polygon
constexpr int8_t kBorderOrCrease = 2;  // half width, drawn with caps

int8_t OutlineKind(const CrMLine* line, const CrVec3& e) {
  CrMFace* faces[2] = {line->faceAB, line->faceBA};
  const bool sharp = line->IsCrease();
  if (!faces[0] && !faces[1]) return kBorderOrCrease;
  if (!faces[0] || !faces[1]) {
    if (!(OnMirrorPlane(line->endA) && OnMirrorPlane(line->endB))) return kBorderOrCrease;
    // A border on the mirror plane continues into the mirrored half: the face meets its
    // own mirror image there.
    CrVec3 n;
    (faces[0] ? faces[0] : faces[1])->GetNormal(&n);
    const CrVec3 m = {-n.x, n.y, n.z};
    const double dn = CrVecDot(n, e), dm = CrVecDot(m, e);
    if (sharp) return std::fabs(dn) > 0.01 && std::fabs(dm) > 0.01 ? kBorderOrCrease : kNoOutline;
    return dn >= 0.0 && dm < 0.0 ? kSilhouette : kNoOutline;
  }
  CrVec3 n, m;
  faces[0]->GetNormal(&n);
  faces[1]->GetNormal(&m);
  const double dn = CrVecDot(n, e), dm = CrVecDot(m, e);
  if ((dn >= 0.0) != (dm >= 0.0)) return kSilhouette;
  if (sharp && std::fabs(dn) > 0.01 && std::fabs(dm) > 0.01) return kBorderOrCrease;
  return kNoOutline;
}

}  // namespace

void CrDrawOutlinePass(CrQView* view, const CrVec3* points, int32_t count, CrOutlineEdges& edges) {
  CrGlSetDrawMode(CrDrawMode::kShaded);
  LightingOff();
  CrGlSetPolygonOffsetFill(0);
  CrGlEnableTexture2D(false);
  CrOutlineView from;
  view->BuildWindowTransform(&from.window);
  from.projection = 0;
  view->GetProjectionKind(&from.projection);
  from.eye = points[0];
  from.towardEye = Unit(CrVecSub(points[0], points[1]));

  // Allocated per pass, not kept: the pass runs only in display mode 6.
  auto* quads = static_cast<CrOutlineQuad*>(CrAlloc(sizeof(CrOutlineQuad) * std::max(count, 1)));
  auto* kinds = static_cast<int8_t*>(CrAlloc(static_cast<size_t>(std::max(count, 1))));
  if (!quads || !kinds) {
    CrFree(quads);
    CrFree(kinds);
    CrSetNoMemory();
    return;
  }
  edges.Build(from, quads, kinds);
  edges.Join(quads, kinds, view->GetOutlineValue());
  edges.Draw(quads, kinds);
  CrFree(quads);
  CrFree(kinds);

  CrGlLineWidth(1.0f);
  CrGlSetPolygonOffsetFill(1);
  CrGlSetLighting(true);
  glPolygonOffset(1.0f, 1.0f);
}

namespace {

// The mesh's lines, numbered in list order through their ids.
class MeshOutlineEdges final : public CrOutlineEdges {
 public:
  MeshOutlineEdges(CrMElemList<CrMLine>& lines, CrMElemList<CrMVertex>& vertices, int32_t lineCount, int32_t pen)
      : lines_(lines), vertices_(vertices), lineCount_(lineCount), pen_(pen) {}

  void Build(const CrOutlineView& from, CrOutlineQuad* quads, int8_t* kinds) override {
    int32_t index = 0;
    for (CrMLine* line = lines_.First(); line; line = static_cast<CrMLine*>(line->next), ++index) {
      line->id = index;
      kinds[index] = kNoOutline;
      if (line->flags & 0x10) continue;
      // In an orthographic view every line sees the eye along the same direction.
      CrVec3 e = from.towardEye;
      if (from.projection != kCrProjectionOrtho) {
        e = CrVecSub(from.eye, line->endA->position);
        e = CrVecDot(e, e) < 1e-16 ? CrVec3{0.0, 0.0, 0.0} : Unit(e);
      }
      const int8_t kind = OutlineKind(line, e);
      if (kind == kNoOutline) continue;
      const CrVec3 segment[2] = {line->endA->position, line->endB->position};
      if (CrBuildOutlineQuad(from.eye, segment, CrLineWidthByte(line), from.window, kind == kBorderOrCrease,
                             &quads[index], pen_))
        kinds[index] = kind;
    }
  }

  // A vertex where exactly two outlined lines meet joins their quads; where more meet, the
  // quads keep their own ends.
  void Join(CrOutlineQuad* quads, const int8_t* kinds, int32_t outlineValue) override {
    for (CrMVertex* v : vertices_) {
      CrMLine* first = v->firstLine;
      if (!first || (first->endA != v && first->endB != v)) continue;
      CrMLine* found[2] = {nullptr, nullptr};
      int32_t count = 0;
      CrMLine* line = first;
      for (int32_t steps = 0; steps < lineCount_; ++steps) {
        if (line->id >= 0 && line->id < lineCount_ && kinds[line->id] != kNoOutline) {
          if (count < 2) found[count] = line;
          ++count;
        }
        CrMLine* next = line->FaceSuccessorAt(v);
        if (!next || next == first || next == line) break;
        line = next;
      }
      if (count != 2 || found[0] == found[1]) continue;
      float colour[3];
      LineColour(found[0], colour);
      CrOutlineQuad* pair[2] = {&quads[found[0]->id], &quads[found[1]->id]};
      CrJoinOutlineQuads(colour, pair, v->position, outlineValue);
    }
  }

  void Draw(const CrOutlineQuad* quads, const int8_t* kinds) override {
    int32_t index = 0;
    for (CrMLine* line = lines_.First(); line; line = static_cast<CrMLine*>(line->next), ++index) {
      if (kinds[index] == kNoOutline) continue;
      float colour[3];
      LineColour(line, colour);
      CrDrawOutlineQuad(colour,
                        kinds[index] == kBorderOrCrease ? CrOutlineQuadEnds::kSquareCaps : CrOutlineQuadEnds::kPlain,
                        quads[index]);
    }
  }

 private:
  CrMElemList<CrMLine>& lines_;
  CrMElemList<CrMVertex>& vertices_;
  int32_t lineCount_;
  int32_t pen_;
};

}  // namespace

void DrawOutlines(CrMMeshObj& mesh, CrQView* view, const CrVec3* points) {
  if (CrFailed() || !points) return;
  const int32_t lineCount = mesh.LineList()->CountElements();
  MeshOutlineEdges edges(*mesh.LineList(), *mesh.VertexList(), lineCount, mesh.GetExtraValue());
  CrDrawOutlinePass(view, points, lineCount, edges);
}

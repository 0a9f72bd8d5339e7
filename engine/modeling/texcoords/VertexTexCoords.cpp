#include "engine/modeling/texcoords/VertexTexCoords.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrSettings.h"
#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/modeling/selection/Selection.h"

namespace {

constexpr const char* kSource = "CrMMeshObjSelect2";
constexpr int kReportSharedFaceWithoutCorner = 1346;
constexpr int kReportSharingFaceWithoutCorner = 1381;
constexpr int kReportFitWithoutCoords = 1445;
constexpr int kReportFitWithoutCorner = 1453;
constexpr int kReportOffsetWithoutCoords = 1590;
constexpr int kReportOffsetWithoutCorner = 1598;

// Mark modes of the settings' vertexMarkMode.
constexpr int32_t kNoMarks = 1;
constexpr int32_t kEveryVertex = 3;
// A vertex flag that keeps a vertex from being shown as a point.
constexpr uint32_t kVertexNotAPoint = 0x8;
constexpr double kSameCoordinate = 1e-8;
constexpr double kNoSpread = 1e-16;

// The faces around v's coincident ring, each once, in ring and walk order.
void CollectRingFaces(CrMMeshObj& mesh, CrMVertex* v, CrMPtrArray<CrMFace>* out) {
  CrMPtrArray<CrMFace> around;
  v->ForEachInRing([&](CrMVertex* m) {
    m->CollectFaces(&around);
    return !CrFailed();
  });
  if (CrFailed()) return;
  const int32_t mark = mesh.TakeFreshMark();
  for (CrMFace* f : around) {
    if (f->id == mark) continue;
    f->id = mark;
    if (!out->AddOrFail(f)) return;
  }
}

// The face's corner (0 to 2) that belongs to v's ring; an internal error when none does.
int32_t CornerInRing(const CrMFace* face, const CrMVertex* v, int report) {
  CrMVertex* corners[3];
  face->GetVertices(corners);
  for (int32_t k = 0; k < 3; ++k)
    if (v->RingContains(corners[k])) return k;
  CrInternalErrorAt(kSource, report);
}

// A textured face's coordinates; an internal error when it has none.
double* CoordsOf(const CrMFace* face, int report) {
  if (!face->texCoords) CrInternalErrorAt(kSource, report);
  return face->texCoords->uv;
}

// A window coordinate as a 2D drawing takes it: truncated, held inside 16 bits.
int16_t WindowPixel(double c) {
  if (!(c > -32768.0)) return -32768;
  if (!(c < 32767.0)) return 32767;
  return static_cast<int16_t>(c);
}

// Takes (du, dv) off the coordinate at v of each textured face of the count given.
void OffsetCorners(CrMFace* const* faces, int32_t count, const CrMVertex* v, double du, double dv) {
  for (int32_t i = 0; i < count; ++i) {
    CrMFace* f = faces[i];
    if (!f->HasTexture()) continue;
    double* uv = CoordsOf(f, kReportOffsetWithoutCoords);
    const int32_t k = CornerInRing(f, v, kReportOffsetWithoutCorner);
    uv[2 * k] -= du;
    uv[2 * k + 1] -= dv;
  }
}

bool ShowsMark(const CrMVertex* v, bool everyVertex) {
  if ((v->flags & kVertexNotAPoint) || !v->firstLine || v->firstLine->Work().faceLink) return false;
  return everyVertex || v->FirstLineFaceless();
}

}  // namespace

void DrawVertexMarks(const CrMMeshObj& mesh, const CrMatrix& toWindow) {
  const CrSettings* settings = gEngine.settings;
  if (!settings || settings->guideSwitch != 0 || settings->vertexMarkMode == kNoMarks) return;
  const bool everyVertex = settings->vertexMarkMode == kEveryVertex;
  CrGlSetDrawMode(CrDrawMode::kHiddenLineWire);
  // A pass begun by someone else is theirs to end; ours ends here.
  const bool ownPass = !CrGlPixelPassActive();
  if (ownPass) {
    int32_t viewport[4];
    CrGlGetViewport(viewport);
    CrGlBeginPixelPass(static_cast<int16_t>(viewport[2]), static_cast<int16_t>(viewport[3]));
  }
  constexpr float kStep = 0.003921569f;
  CrGlColor3f(static_cast<float>(settings->vertexMarkColour[0]) * kStep,
              static_cast<float>(settings->vertexMarkColour[1]) * kStep,
              static_cast<float>(settings->vertexMarkColour[2]) * kStep);
  CrGlLineWidth(1.0f);
  CrGlPointSize(4.0f);
  for (const CrMElement* e = mesh.VertexList()->First(); e; e = CrNextAsking(e)) {
    const CrMVertex* v = static_cast<const CrMVertex*>(e);
    if (!ShowsMark(v, everyVertex)) continue;
    CrVec3 w;
    CrProjectPoint(&toWindow, &v->position, &w);
    if (w.z < 0.0) continue;  // behind the eye: no window point
    if (v->mirrorPartner) {
      CrGlDrawPoint2D(WindowPixel(w.x), WindowPixel(w.y));
      continue;
    }
    int16_t a[2] = {WindowPixel(w.x - 2.0), WindowPixel(w.y - 2.0)};
    int16_t b[2] = {WindowPixel(w.x + 2.0), WindowPixel(w.y - 2.0)};
    int16_t c[2] = {WindowPixel(w.x + 2.0), WindowPixel(w.y + 2.0)};
    int16_t d[2] = {WindowPixel(w.x - 2.0), WindowPixel(w.y + 2.0)};
    CrGlDrawQuadOutline2D(a, b, c, d);
  }
  if (ownPass) CrGlEndPixelPass();
}

void CollectFacesSharingUV(CrMMeshObj& mesh, CrMVertex* v, CrMFace* face, CrMPtrArray<CrMFace>* out) {
  CrMPtrArray<CrMFace> around;
  CollectRingFaces(mesh, v, &around);
  if (CrFailed()) return;
  if (!face || !face->HasTexture() || !around.Contains(face)) return;
  const double* own = CoordsOf(face, kReportSharedFaceWithoutCorner);
  const int32_t ownCorner = CornerInRing(face, v, kReportSharedFaceWithoutCorner);
  const double u = own[2 * ownCorner];
  const double w = own[2 * ownCorner + 1];
  const CrMShader* material = face->GetShader();
  const int32_t first = out->Count();
  for (CrMFace* f : around) {
    if (f->GetShader() != material) continue;
    const double* uv = CoordsOf(f, kReportSharingFaceWithoutCorner);
    const int32_t k = CornerInRing(f, v, kReportSharingFaceWithoutCorner);
    if (std::fabs(uv[2 * k] - u) <= kSameCoordinate && std::fabs(uv[2 * k + 1] - w) <= kSameCoordinate &&
        !out->AddOrFail(f))
      return;
  }
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  for (int32_t i = first; i < out->Count(); ++i) {
    (*out)[i]->BackUp();
    if (CrErrorSet()) return;
  }
}

void FitVertexUV(CrMMeshObj& mesh, CrMVertex* v, const CrMPtrArray<CrMFace>* faces, CrVec3* uSlope, CrVec3* vSlope) {
  *uSlope = {0, 0, 0};
  *vSlope = {0, 0, 0};
  CrMPtrArray<CrMFace> around;
  if (!faces) {
    CollectRingFaces(mesh, v, &around);
    if (CrFailed()) return;
    faces = &around;
  }
  // While a strip runs the working vertices have no projected coordinates yet.
  const bool positions = mesh.StripWorkingList() != nullptr;
  const int32_t axes = positions ? 3 : 2;
  double su[3] = {}, sv[3] = {}, sp[3] = {};
  for (CrMFace* f : *faces) {
    if (!f->HasTexture()) continue;
    const double* uv = CoordsOf(f, kReportFitWithoutCoords);
    const int32_t c = CornerInRing(f, v, kReportFitWithoutCorner);
    CrMVertex* corners[3];
    f->GetVertices(corners);
    const CrVec3& pc = positions ? corners[c]->position : corners[c]->Work().projected;
    for (int32_t k = 0; k < 3; ++k) {
      if (k == c) continue;
      const CrVec3& pk = positions ? corners[k]->position : corners[k]->Work().projected;
      const double du = uv[2 * k] - uv[2 * c];
      const double dv = uv[2 * k + 1] - uv[2 * c + 1];
      const double dp[3] = {pk.x - pc.x, pk.y - pc.y, pk.z - pc.z};
      for (int32_t a = 0; a < axes; ++a) {
        su[a] += du * dp[a];
        sv[a] += dv * dp[a];
        sp[a] += dp[a] * dp[a];
      }
    }
  }
  double gu[3] = {}, gv[3] = {};
  for (int32_t a = 0; a < axes; ++a) {
    if (sp[a] <= kNoSpread) continue;
    gu[a] = su[a] / sp[a];
    gv[a] = sv[a] / sp[a];
  }
  *uSlope = {gu[0], gu[1], gu[2]};
  *vSlope = {gv[0], gv[1], gv[2]};
}

void OffsetVertexUV(CrMMeshObj& mesh, CrMVertex* v, const CrMPtrArray<CrMFace>* faces, double du, double dv) {
  CrMPtrArray<CrMFace> around;
  if (!faces) {
    CollectRingFaces(mesh, v, &around);
    if (CrFailed()) return;
    faces = &around;
  }
  OffsetCorners(faces->Data(), faces->Count(), v, du, dv);
}

void OffsetSelectedVertexUVs(CrMMeshObj& mesh, double du, double dv) {
  mesh.BeginEdit();
  if (CrErrorSet()) return;
  CrMPtrArray<CrMVertex> rings;
  CollectSelectedVertexRings(mesh, &rings);
  if (CrFailed()) return;
  // Every face is backed up before the first coordinate moves, so that a failure leaves
  // nothing changed and the step undoes the whole move. faces holds the faces round each
  // ring one ring after the other; ends[i] is where ring i's faces end.
  CrMPtrArray<CrMFace> faces;
  CrMArray<int32_t> ends;
  for (CrMVertex* v : rings) {
    const int32_t begin = faces.Count();
    CollectRingFaces(mesh, v, &faces);
    if (CrFailed() || !ends.AddOrFail(faces.Count())) return;
    for (int32_t i = begin; i < faces.Count(); ++i) {
      if (!faces[i]->HasTexture()) continue;
      faces[i]->BackUp();
      if (CrErrorSet()) return;
    }
  }
  int32_t begin = 0;
  for (int32_t r = 0; r < rings.Count(); ++r) {
    OffsetCorners(faces.Data() + begin, ends[r] - begin, rings[r], du, dv);
    begin = ends[r];
  }
}

#include "engine/modeling/texcoords/FaceTextureCoords.h"

#include <cmath>
#include <cstring>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrImage.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMShader.h"
#include "engine/model/CrMVertex.h"

namespace {

constexpr const char* kSource = "CrMMeshObjTexUV";
constexpr int kReportPickWithoutPicks = 371;

// The crop's tolerances: a span this much wider than the picture keeps the whole of it,
// and an end this close to a whole number counts as on it.
constexpr double kTileWidth = 1.00000001;
constexpr double kTileTolerance = 1e-8;

bool IsHidden(const CrMFace* face) { return (face->flagByte & CrMFace::kHidden) != 0; }

// Calls visit(face, coordinates) for the faces of material that have coordinates: the
// visible ones, or every one with withHidden. visit answers false to stop.
template <class Visit>
void ForEachFaceOf(CrMMeshObj& mesh, const CrMShader* material, bool withHidden, Visit&& visit) {
  for (CrMFace* f : *mesh.FaceList()) {
    if (f->GetShader() != material || (!withHidden && IsHidden(f))) continue;
    CrMFaceTexCoords* uv = f->GetTexCoords();
    if (!uv) continue;
    if (!visit(f, uv->uv)) return;
  }
}

// Backs face up before a change of its marks or coordinates; false when that failed.
bool BackUpFace(CrMFace* face) {
  face->BackUp();
  return !CrFailed();
}

// The vertices of a face's corners and the lines of its sides.
struct FaceParts {
  explicit FaceParts(const CrMFace* face) {
    face->GetVertices(corners);
    face->GetLines(sides);
  }
  CrMVertex* corners[3];
  CrMLine* sides[3];
};

bool CornerInEditor(const CrMVertex* v) { return (v->flags & kVertexOutOfUVEditor) == 0; }
// Sides that can be picked or box-marked: neither kept out of the editor nor hidden.
bool SidePickable(const CrMLine* l) { return (l->flags & (CrMLine::kNoCurve | CrMLine::kQuadDiagonal)) == 0; }

bool Coincide(const double* uv, CrUVPoint p) {
  return std::fabs(uv[0] - p.u) + std::fabs(uv[1] - p.v) <= kUVCoincidence;
}

bool AddPick(CrMUVPickArray* out, CrMFace* face, CrUVPickKind kind, int32_t index) {
  if (out->Add(face, kind, index)) return true;
  CrSetNoMemory();
  return false;
}

// Step 1 of the coincident picks: the corners of material round the coincident ring of
// vertex that lie on p.
bool CollectCoincidentCorners(CrMVertex* vertex, const CrMShader* material, CrUVPoint p, CrMUVPickArray* out) {
  CrMPtrArray<CrMVertex> ring;
  vertex->CollectRingWithFaces(&ring);
  if (CrFailed()) return false;
  for (CrMVertex* r : ring) {
    CrMPtrArray<CrMFace> faces;
    r->CollectFaces(&faces);
    if (CrFailed()) return false;
    for (CrMFace* g : faces) {
      if (g->GetShader() != material) continue;
      const CrMFaceTexCoords* uv = g->GetTexCoords();
      if (!uv) continue;
      CrMVertex* corners[3];
      g->GetVertices(corners);
      for (int32_t j = 0; j < 3; ++j)
        if (corners[j] == r && Coincide(uv->uv + 2 * j, p) && !AddPick(out, g, CrUVPickKind::kCorner, j)) return false;
    }
  }
  return true;
}

// Sets or clears one pick's mark.
void ApplyMark(const CrMUVPick& pick, CrUVMarkMode mode) {
  CrMFace* f = pick.face;
  const bool set = mode == CrUVMarkMode::kSet;
  if (pick.kind == CrUVPickKind::kCorner) {
    if (set)
      f->SetCornerMark(pick.index);
    else
      f->ClearCornerMark(pick.index);
  } else if (set) {
    f->SetSideMark(pick.index);
  } else {
    f->ClearSideMark(pick.index);
  }
}

// Runs change(u, v) on every marked corner of the faces of material, each face backed up
// first, in an edit step.
template <class Change>
void ChangeMarkedCorners(CrMMeshObj& mesh, const CrMShader* material, Change&& change) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) {
    for (int32_t j = 0; j < 3; ++j) {
      if (!f->HasCornerMark(j)) continue;
      if (!BackUpFace(f)) return false;
      change(&uv[2 * j], &uv[2 * j + 1]);
    }
    return true;
  });
}

}  // namespace

bool CrMUVPickArray::CopyFrom(const CrMUVPickArray& other) {
  Reset();
  for (const CrMUVPick& pick : other)
    if (!Add(pick)) return false;
  return true;
}

// ---- the mesh and its materials ----

void TransformedBounds(CrMMeshObj& mesh, const CrMatrix* m, bool selectedOnly, CrBox* out) {
  out->empty = 1;
  for (CrMVertex* v : *mesh.VertexList()) {
    if (selectedOnly && !(v->flags & CrMVertex::kSelected)) continue;
    CrVec3 p;
    CrTransformPoint(m, &v->position, &p);
    mesh.ExtendBox(&p, out);
  }
}

bool HasUVOutOfRange(CrMMeshObj& mesh, const CrMShader* material) {
  bool out = false;
  ForEachFaceOf(mesh, material, false, [&](CrMFace*, double* uv) {
    for (int32_t k = 0; k < 6; ++k)
      if (uv[k] < kUVRangeLow || uv[k] > kUVRangeHigh) out = true;
    return !out;
  });
  return out;
}

CrMShader* FindShaderLike(CrMMeshObj& mesh, const CrMShader* material) {
  for (CrMShader* s : *mesh.ShaderList())
    if (s->Matches(*material, true)) return s;
  return nullptr;
}

namespace {

// The part of the texture square the crop keeps along one axis, and how coordinates map
// onto it: u' = (u - offset) / scale.
struct CropAxis {
  double offset = 0.0;
  double scale = 1.0;
  double lo = 0.0;
  double hi = 1.0;
};

CropAxis CropAlong(double a, double b) {
  CropAxis axis;
  const double size = b - a;
  // A span wider than the picture, or one that crosses a whole-number boundary, cannot
  // be cut out of one copy of it: the whole picture stays.
  if (size > kTileWidth || std::ceil(b) != std::ceil(a + kTileTolerance)) return axis;
  axis.offset = a;
  axis.scale = size;
  axis.lo = a;
  axis.hi = b;
  // The span moved by whole copies of the picture into the unit square.
  if (a < 0) {
    const double shift = std::ceil(a + kTileTolerance) - 1;
    axis.lo -= shift;
    axis.hi -= shift;
  }
  if (axis.hi > 1) {
    const double shift = std::floor(axis.hi - kTileTolerance);
    axis.lo -= shift;
    axis.hi -= shift;
  }
  return axis;
}

// The faces of material the crop takes: visible, all three sides selected, with
// coordinates.
template <class Visit>
void ForEachCroppedFace(CrMMeshObj& mesh, const CrMShader* material, Visit&& visit) {
  ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) { return !f->AllSidesSelected() || visit(f, uv); });
}

void CropMaterial(CrMMeshObj& mesh, CrMShader* material) {
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  bool any = false;
  ForEachCroppedFace(mesh, material, [&](CrMFace*, double* uv) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t axis = 0; axis < 2; ++axis) {
        const double value = uv[2 * j + axis];
        if (!any || value < lo[axis]) lo[axis] = value;
        if (!any || value > hi[axis]) hi[axis] = value;
      }
      any = true;
    }
    return true;
  });
  if (!any) return;
  const CropAxis u = CropAlong(lo[0], hi[0]);
  const CropAxis v = CropAlong(lo[1], hi[1]);
  const int32_t width = material->imageWidth;
  const int32_t height = material->imageHeight;
  // Whole pixels of the picture, right and bottom exclusive; v runs up the picture as its
  // rows do in memory.
  const auto pixelOf = [](double t, int32_t size) {
    const double p = std::trunc(t * size);
    return p >= 0 && p <= size ? static_cast<int32_t>(p) : -1;
  };
  const int32_t left = pixelOf(u.lo, width), right = pixelOf(u.hi, width);
  const int32_t top = pixelOf(v.lo, height), bottom = pixelOf(v.hi, height);
  // A span that covers no whole pixel leaves nothing to cut out, and mapping the
  // coordinates onto it would divide by its zero width: the material stays as it is.
  if (left < 0 || top < 0 || right < 0 || bottom < 0 || right <= left || bottom <= top) return;

  CrMShader* cropped = mesh.NewShader();
  if (!cropped) return;
  std::memcpy(cropped->ambientColour, material->ambientColour, sizeof material->ambientColour);
  std::memcpy(cropped->diffuseColour, material->diffuseColour, sizeof material->diffuseColour);
  cropped->specularLevel = material->specularLevel;
  cropped->alpha = material->alpha;

  // The picture as the material keeps it, rows bottom-up, so that the rectangle's rows
  // count up from v = 0; the cut is turned top-down for SetImage, which turns it back.
  CrImage picture;
  if (!picture.Allocate(width, height)) return;
  std::memcpy(picture.pixels, material->pixels, static_cast<std::size_t>(width) * height * 4);
  CrImage cut;
  CrImage::CopyRect(picture, cut, {left, top, right - 1, bottom - 1}, true);
  if (CrFailed()) return;
  CrFlipRowsInPlace(cut.width * 4, cut.height, cut.pixels);
  cropped->SetImage(cut);
  if (CrFailed()) return;

  ForEachCroppedFace(mesh, material, [&](CrMFace* f, double*) {
    if (!BackUpFace(f)) return false;
    f->SetShader(cropped);
    if (CrFailed()) return false;
    double* uv = f->GetTexCoords()->uv;
    for (int32_t j = 0; j < 3; ++j) {
      uv[2 * j] = (uv[2 * j] - u.offset) / u.scale;
      uv[2 * j + 1] = (uv[2 * j + 1] - v.offset) / v.scale;
    }
    return true;
  });
}

}  // namespace

void CropTexturesToSelection(CrMMeshObj& mesh) {
  if (gEngine.textureSwitch == 0) return;
  mesh.BeginEdit();
  if (CrFailed()) return;
  // New materials go to the front of the list, behind the walk.
  for (CrMShader* s : *mesh.ShaderList()) {
    if (!s->HasTextureToDraw()) continue;
    CropMaterial(mesh, s);
    if (CrFailed()) return;
  }
}

// ---- marks ----

void ClearUVMarks(CrMMeshObj& mesh) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (CrMFace* f : *mesh.FaceList()) {
    for (int32_t i = 0; i < 3; ++i) {
      if (!f->HasSideMark(i) && !f->HasCornerMark(i)) continue;
      if (!BackUpFace(f)) return;
      f->ClearSideMark(i);
      f->ClearCornerMark(i);
    }
  }
}

void MarkUVsFromSelection(CrMMeshObj& mesh, const CrMShader* material) {
  ClearUVMarks(mesh);
  if (CrFailed()) return;
  ForEachFaceOf(mesh, material, true, [&](CrMFace* f, double*) {
    const FaceParts parts(f);
    for (int32_t i = 0; i < 3; ++i) {
      const uint32_t line = parts.sides[i]->flags;
      if ((line & CrMLine::kSelected) && !(line & CrMLine::kNoCurve)) f->SetSideMark(i);
      const uint32_t vertex = parts.corners[i]->flags;
      if ((vertex & CrMVertex::kSelected) && CornerInEditor(parts.corners[i])) f->SetCornerMark(i);
    }
    return true;
  });
}

void SelectFromUVMarks(CrMMeshObj& mesh, const CrMShader* material) {
  for (CrMVertex* v : *mesh.VertexList()) v->flags &= ~CrMVertex::kSelected;
  for (CrMLine* l : *mesh.LineList()) l->flags &= ~CrMLine::kSelected;
  ForEachFaceOf(mesh, material, true, [&](CrMFace* f, double*) {
    const FaceParts parts(f);
    for (int32_t i = 0; i < 3; ++i) {
      if (f->HasSideMark(i)) {
        CrMPtrArray<CrMLine> twins;
        parts.sides[i]->CollectTwinLines(&twins);
        if (CrFailed()) return false;
        for (CrMLine* l : twins) l->flags |= CrMLine::kSelected;
      }
      if (f->HasCornerMark(i)) parts.corners[i]->SelectRing();
      if (CrFailed()) return false;
    }
    return true;
  });
  mesh.InvalidateSelectionCache();
}

void CollectCoincidentUVPicks(CrMMeshObj& mesh, const CrMUVPick& pick, CrMUVPickArray* out) {
  (void)mesh;
  CrMFace* face = pick.face;
  if (!face) return;
  const CrMFaceTexCoords* uv = face->GetTexCoords();
  if (!uv) return;
  const CrMShader* material = face->GetShader();
  CrMVertex* corners[3];
  face->GetVertices(corners);
  const auto cornerStep = [&](int32_t i) {
    return CollectCoincidentCorners(corners[i], material, {uv->uv[2 * i], uv->uv[2 * i + 1]}, out);
  };
  const int32_t i = pick.index == 0 || pick.index == 1 ? pick.index : 2;
  if (pick.kind == CrUVPickKind::kCorner) {
    cornerStep(i);
    return;
  }
  const int32_t firstCorners = out->Count();
  if (!cornerStep(i) || !cornerStep((i + 1) % 3)) return;
  const int32_t lastCorners = out->Count();
  CrMLine* sides[3];
  face->GetLines(sides);
  CrMPtrArray<CrMLine> twins;
  sides[i]->CollectTwinLines(&twins);
  if (CrFailed()) return;
  for (CrMLine* twin : twins) {
    for (CrMFace* g : {twin->faceAB, twin->faceBA}) {
      if (!g) continue;
      bool present[3] = {false, false, false};
      for (int32_t k = firstCorners; k < lastCorners; ++k) {
        const CrMUVPick& p = (*out)[k];
        if (p.face == g && p.kind == CrUVPickKind::kCorner) present[p.index] = true;
      }
      int32_t side = -1;
      if (present[0] && present[1])
        side = 0;
      else if (present[0] && present[2])
        side = 2;
      else if (present[1] && present[2])
        side = 1;
      if (side >= 0 && !AddPick(out, g, CrUVPickKind::kSide, side)) return;
    }
  }
}

void PickUV(CrMMeshObj& mesh, CrUVPoint p, double radius, const CrMShader* material, CrMUVPickArray* out,
            double* distance) {
  const double r2 = radius * radius;
  CrMUVPick best;
  double bestD2 = 0.0;
  bool found = false;
  const auto consider = [&](CrMFace* f, CrUVPickKind kind, int32_t j, double d2) {
    if (d2 < r2 && (!found || d2 < bestD2)) {
      best = {f, kind, j};
      bestD2 = d2;
      found = true;
    }
  };
  ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) {
    const FaceParts parts(f);
    for (int32_t j = 0; j < 3; ++j) {
      if (!CornerInEditor(parts.corners[j])) continue;
      const double du = uv[2 * j] - p.u, dv = uv[2 * j + 1] - p.v;
      consider(f, CrUVPickKind::kCorner, j, du * du + dv * dv);
    }
    return true;
  });
  // Sides only when no corner lies within the radius.
  if (!found) {
    ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) {
      const FaceParts parts(f);
      for (int32_t j = 0; j < 3; ++j) {
        if (!SidePickable(parts.sides[j])) continue;
        const int32_t k = (j + 1) % 3;
        const CrVec3 point = {p.u, p.v, 0.0};
        const CrVec3 a = {uv[2 * j], uv[2 * j + 1], 0.0};
        const CrVec3 b = {uv[2 * k], uv[2 * k + 1], 0.0};
        double t = 0.0;
        consider(f, CrUVPickKind::kSide, j, CrPointSegmentDist2(&point, &a, &b, &t));
      }
      return true;
    });
  }
  if (!found) return;
  out->Reset();
  CollectCoincidentUVPicks(mesh, best, out);
  if (CrErrorSet()) return;
  if (out->IsEmpty()) CrInternalErrorAt(kSource, kReportPickWithoutPicks);
  *distance = std::sqrt(bestD2);
}

void MarkUVPicks(CrMMeshObj& mesh, const CrMUVPickArray& picks, CrUVMarkMode mode) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (const CrMUVPick& pick : picks) {
    if (!BackUpFace(pick.face)) return;
    ApplyMark(pick, mode);
  }
}

void ExtendSideMarks(CrMMeshObj& mesh) {
  for (CrMFace* f : *mesh.FaceList()) {
    for (int32_t i = 0; i < 3; ++i) {
      if (!f->HasSideMark(i)) continue;
      CrMUVPickArray picks;
      CollectCoincidentUVPicks(mesh, {f, CrUVPickKind::kSide, i}, &picks);
      if (CrFailed()) return;
      MarkUVPicks(mesh, picks, CrUVMarkMode::kSet);
      if (CrFailed()) return;
    }
  }
}

void MarkUVsInRect(CrMMeshObj& mesh, CrUVPoint low, CrUVPoint high, const CrMShader* material, CrUVMarkMode mode,
                   CrUVRectCounts* counts) {
  const auto inside = [&](const double* uv) {
    return low.u < uv[0] && uv[0] < high.u && low.v < uv[1] && uv[1] < high.v;
  };
  if (counts) {
    *counts = {};
  } else {
    mesh.BeginEdit();
    if (CrFailed()) return;
  }
  ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) {
    const FaceParts parts(f);
    bool cornerInside[3];
    for (int32_t j = 0; j < 3; ++j) cornerInside[j] = inside(uv + 2 * j) && CornerInEditor(parts.corners[j]);
    for (int32_t j = 0; j < 3; ++j) {
      // A side's ends are tested by position alone: a corner kept out of the editor does
      // not keep its sides out.
      const bool sideInside = inside(uv + 2 * j) && inside(uv + 2 * ((j + 1) % 3)) && SidePickable(parts.sides[j]);
      if (counts) {
        if (sideInside) ++(f->HasSideMark(j) ? counts->markedSides : counts->unmarkedSides);
        if (cornerInside[j]) ++(f->HasCornerMark(j) ? counts->markedCorners : counts->unmarkedCorners);
        continue;
      }
      if (cornerInside[j]) {
        if (!BackUpFace(f)) return false;
        ApplyMark({f, CrUVPickKind::kCorner, j}, mode);
      }
      if (sideInside) {
        if (!BackUpFace(f)) return false;
        ApplyMark({f, CrUVPickKind::kSide, j}, mode);
      }
    }
    return true;
  });
}

// ---- marked coordinates ----

void OffsetListUVs(CrMMeshObj& mesh, CrUVPoint offset, const CrMUVPickArray& picks) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  for (const CrMUVPick& pick : picks) {
    if (pick.kind != CrUVPickKind::kCorner || !pick.face || !pick.face->GetTexCoords()) continue;
    if (!BackUpFace(pick.face)) return;
    double* uv = pick.face->GetTexCoords()->uv + 2 * (pick.index == 0 || pick.index == 1 ? pick.index : 2);
    uv[0] += offset.u;
    uv[1] += offset.v;
  }
}

void OffsetShaderUVs(CrMMeshObj& mesh, CrUVPoint offset, const CrMShader* material) {
  ChangeMarkedCorners(mesh, material, [&](double* u, double* v) {
    *u += offset.u;
    *v += offset.v;
  });
}

void RotateShaderUVs(CrMMeshObj& mesh, CrUVPoint centre, double angle, const CrMShader* material) {
  const double c = std::cos(angle), s = std::sin(angle);
  ChangeMarkedCorners(mesh, material, [&](double* u, double* v) {
    const double du = *u - centre.u, dv = *v - centre.v;
    *u = du * c - dv * s + centre.u;
    *v = dv * c + du * s + centre.v;
  });
}

void ScaleShaderUVs(CrMMeshObj& mesh, CrUVPoint centre, double factorU, double factorV, const CrMShader* material) {
  ChangeMarkedCorners(mesh, material, [&](double* u, double* v) {
    *u = (*u - centre.u) * factorU + centre.u;
    *v = (*v - centre.v) * factorV + centre.v;
  });
}

void SetShaderUVs(CrMMeshObj& mesh, const CrMShader* material, CrUVPoint point) {
  ChangeMarkedCorners(mesh, material, [&](double* u, double* v) {
    *u = point.u;
    *v = point.v;
  });
}

void FlipMarkedUVs(CrMMeshObj& mesh, CrUVAxis axis, const CrMShader* material, CrUVPoint centre) {
  ChangeMarkedCorners(mesh, material, [&](double* u, double* v) {
    if (axis == CrUVAxis::kU)
      *u = 2 * centre.u - *u;
    else
      *v = 2 * centre.v - *v;
  });
}

void SumMarkedUVs(CrMMeshObj& mesh, const CrMShader* material, CrUVPoint* sum, int32_t* count) {
  ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) {
    for (int32_t j = 0; j < 3; ++j) {
      if (!f->HasCornerMark(j)) continue;
      sum->u += uv[2 * j];
      sum->v += uv[2 * j + 1];
      ++*count;
    }
    return true;
  });
}

void SplitCoincidentUVs(CrMMeshObj& mesh, const CrMShader* material) {
  mesh.BeginEdit();
  if (CrFailed()) return;
  ForEachFaceOf(mesh, material, false, [&](CrMFace* f, double* uv) {
    for (int32_t j = 0; j < 3; ++j) {
      if (!f->HasCornerMark(j)) continue;
      const CrUVPoint p = {uv[2 * j], uv[2 * j + 1]};
      CrMUVPickArray picks;
      CollectCoincidentUVPicks(mesh, {f, CrUVPickKind::kCorner, j}, &picks);
      if (CrFailed()) return false;
      for (int32_t k = 0; k < picks.Count(); ++k) {
        const CrMUVPick& pick = picks[k];
        if (pick.kind != CrUVPickKind::kCorner || !pick.face->GetTexCoords()) continue;
        if (!BackUpFace(pick.face)) return false;
        double* corner = pick.face->GetTexCoords()->uv + 2 * pick.index;
        corner[0] = p.u + k * kUVSplitStep;
        corner[1] = p.v + k * kUVSplitStep;
      }
    }
    return true;
  });
}

void MatchQuadPartnerUVs(CrMMeshObj& mesh) {
  for (CrMFace* f : *mesh.FaceList()) {
    if (IsHidden(f) || !f->GetTexCoords()) continue;
    CrMFace* partner = mesh.GetQuadPartner(f);
    if (!partner || !partner->GetTexCoords()) continue;
    CrMVertex* mine[3];
    CrMVertex* theirs[3];
    f->GetVertices(mine);
    partner->GetVertices(theirs);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t k = 0; k < 3; ++k) {
        if (mine[i] != theirs[k]) continue;
        const double* from = partner->GetTexCoords()->uv + 2 * k;
        double* to = f->GetTexCoords()->uv + 2 * i;
        if (to[0] == from[0] && to[1] == from[1]) continue;
        // The face is backed up before it changes, so that the edit that split the
        // coordinates takes this back too.
        mesh.BeginEdit();
        if (!BackUpFace(f)) return;
        to[0] = from[0];
        to[1] = from[1];
      }
    }
  }
}

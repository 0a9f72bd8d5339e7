// The materials of a mesh's faces: the connected region of one material, giving faces a
// material, and texture coordinates from a planar or a cylindrical projection of the
// corners.
#include "engine/modeling/attributes/FaceMaterials.h"

#include <cmath>

#include "engine/base/CrError.h"
#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/EngineGlobals.h"
#include "engine/model/CrMCurrentMaterial.h"
#include "engine/model/CrMMeshObj.h"
#include "engine/modeling/attributes/MaterialPurge.h"

namespace {

constexpr const char* kSource = "CrMMeshObjSh";

// The hide commands set bit 0 of a face's flag byte; hidden faces end a region.
constexpr uint8_t kHiddenFace = 0x01;

constexpr double kPi = 3.14159265358979;
constexpr double kHalfPi = 1.570796326794895;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kOneOverTwoPi = 0.1591549430918955;
// Coordinates closer to 0 than this are 0, so that rounding leaves no -0.0000001.
constexpr double kSnapToZero = 1e-8;

// Appends, recording no memory unless a failure is recorded already.
template <class T>
bool Append(CrMArray<T>* array, const T& value) {
  if (array->Add(value)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

template <class T>
bool Append(CrMPtrArray<T>* array, T* value) {
  if (array->Add(value)) return true;
  if (!CrFailed()) CrSetNoMemory();
  return false;
}

// Calls visit on each face of faces, or of the mesh's face list when faces is null,
// while it answers true.
template <class Visit>
void ForEachFace(CrMMeshObj* mesh, const CrMPtrArray<CrMFace>* faces, Visit visit) {
  if (faces) {
    for (CrMFace* face : *faces)
      if (!visit(face)) return;
    return;
  }
  for (CrMFace* face = mesh->FaceList()->First(); face; face = static_cast<CrMFace*>(face->GetNext()))
    if (!visit(face)) return;
}

// The angle round the vertical axis through (cx, cz), in (-pi, pi]: 0 straight towards
// -z of the axis, pi straight towards +z, positive on the -x side.
double CylinderAngle(double cx, double cz, const CrVec3& p) {
  const double dx = cx - p.x;
  const double dz = cz - p.z;
  if (dx == 0.0) return dz < 0.0 ? kPi : 0.0;
  if (dx >= 0.0) return kHalfPi - std::atan(dz / dx);
  return -std::atan(dz / dx) - kHalfPi;
}

// (max - value) / (max - min); a box without extent along the axis gives 0.
double FromMax(double value, double min, double max) {
  const double extent = max - min;
  return extent > 0.0 ? (max - value) / extent : 0.0;
}

}  // namespace

CrMShader* CurrentShader(CrMMeshObj& mesh, int32_t key) {
  if (CrFailed()) return nullptr;
  // The copy buffer remembers the mesh and material that last took the current material;
  // while that material is still one of this mesh's, new faces share it.
  if (gCurrentMaterial.GetMaterialSourceObject() == &mesh) {
    const CrMShader* current = gCurrentMaterial.GetMaterialSourceShader();
    for (CrMShader* s : *mesh.ShaderList())
      if (s == current && CrIsLiveElement(s) && s->textureKind == key) return s;
  }
  CrMShader* shader = mesh.NewShader();
  if (!shader) return nullptr;
  gCurrentMaterial.PickUpMaterial(&mesh, shader);
  // The material is taken as one the mesh always had: it takes no part in undo.
  shader->editState = 0;
  shader->forward = nullptr;
  if (CrFailed()) return nullptr;
  return shader;
}

void FloodShaderRegion(CrMMeshObj& mesh, CrMFace* face, CrMShader* material, int32_t mark, CrMPtrArray<CrMFace>* out) {
  if (!face || !out) return;
  // The walk of a recursive flood, with the faces under way on a stack of their own: each
  // frame is a face and the next of its three sides to look across.
  struct Frame {
    CrMFace* face;
    int32_t side;
  };
  CrMArray<Frame> stack;
  auto enter = [&](CrMFace* f) {
    if (!Append(out, f)) return false;
    f->id = mark;
    return Append(&stack, Frame{f, 0});
  };
  if (!enter(face)) return;
  while (!stack.IsEmpty()) {
    Frame* top = stack.ElementAt(stack.Count() - 1);
    if (top->side == 3) {
      stack.RemoveAt(stack.Count() - 1);
      continue;
    }
    CrMLine* sides[3];
    top->face->GetLines(sides);
    const CrMLine* line = sides[top->side++];
    CrMFace* beyond = line->faceAB == top->face ? line->faceBA : line->faceAB;
    if (!beyond || beyond->id == mark || beyond->shader != material || (beyond->flagByte & kHiddenFace)) continue;
    if (!enter(beyond)) return;
  }
}

void CollectShaderRegion(CrMMeshObj& mesh, CrMFace* face, CrMPtrArray<CrMFace>* out) {
  if (!face) return;
  FloodShaderRegion(mesh, face, face->shader, mesh.TakeFreshMark(), out);
}

void AssignShaderToFaces(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material) {
  mesh.BeginEdit();
  if (CrErrorSet() || !faces) return;
  for (CrMFace* face : *faces) {
    face->BackUp();
    if (CrErrorSet()) return;
    face->SetShader(material);
    if (CrErrorSet()) return;
  }
}

void ProjectTexCoordsPlain(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material,
                           const CrMatrix* projection, TexProjection kind, TexFit fit, int32_t repeatU,
                           int32_t repeatV) {
  ProjectTexCoords(mesh, faces, material, projection, kind, fit, repeatU, repeatV, nullptr, nullptr, nullptr);
}

void ProjectTexCoords(CrMMeshObj& mesh, const CrMPtrArray<CrMFace>* faces, CrMShader* material,
                      const CrMatrix* projection, TexProjection kind, TexFit fit, int32_t repeatU, int32_t repeatV,
                      const CrMArray<CrVec3>* boxPoints, const double* uvMin, const double* uvMax) {
  const bool cylindrical = kind == TexProjection::kCylindrical;
  // The rectangle is a pair of corners; a cylinder laid into one must wrap once.
  if (uvMin && (!uvMax || (cylindrical && repeatV != 1))) CrInternalErrorAt(kSource, 312);
  const int32_t mark = mesh.TakeFreshMark();
  if (faces && faces->Count() == 0) return;
  if (material && !material->GetRemovedList()) material->SetRemovedList(mesh.RemovedShaders());

  // Every corner once: its place through the projection.
  CrMArray<CrVec3> points;
  ForEachFace(&mesh, faces, [&](CrMFace* face) {
    CrMVertex* corners[3];
    face->GetVertices(corners);
    for (CrMVertex* v : corners) {
      if (v->id == mark) continue;
      v->id = mark;
      CrTransformPoint(projection, &v->position, &v->EditWork().projected);
      if (!Append(&points, v->Work().projected)) return false;
    }
    return true;
  });
  if (CrFailed()) return;

  CrBox box;
  if (boxPoints && boxPoints->Count() > 0)
    CrBoxFromPoints(boxPoints->Count(), boxPoints->ElementAt(0), &box);
  else
    CrBoxFromPoints(points.Count(), points.Count() > 0 ? points.ElementAt(0) : nullptr, &box);
  if (box.empty) return;
  const double cx = (box.min.x + box.max.x) / 2;
  const double cz = (box.min.z + box.max.z) / 2;

  double su = repeatU;
  double sv = repeatV;
  if (fit == TexFit::kKeepAspect) {
    // The picture's aspect: the side of the box that takes more pixels per unit repeats
    // as asked, the other is scaled to keep the picture square. A material without a
    // picture size (or a box without extent) has no aspect to keep.
    const CrMShader* pictured = material;
    if (!pictured) {
      // Faces keeping their own materials: the first of those gives the picture.
      ForEachFace(&mesh, faces, [&](CrMFace* face) {
        pictured = face->shader;
        return pictured == nullptr;
      });
    }
    int32_t height = 0, width = 0;
    if (pictured) pictured->GetImageSize(&height, &width);
    if (width > 0 && height > 0) {
      double dU = (box.max.x - box.min.x) / width;
      if (cylindrical) dU *= kPi;
      double dV = (box.max.y - box.min.y) / height;
      if (dV > dU) {
        if (20 * dU < dV) dU = 0.05 * dV;
        sv = repeatV / dV * dU;
      } else if (dU > 0.0) {
        if (20 * dV < dU) dV = 0.05 * dU;
        su = repeatU / dU * dV;
      }
    }
  }

  ForEachFace(&mesh, faces, [&](CrMFace* face) {
    CrMVertex* corners[3];
    face->GetVertices(corners);
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      const CrVec3& p = corners[k]->Work().projected;
      u[k] = cylindrical ? CylinderAngle(cx, cz, p) : FromMax(p.x, box.min.x, box.max.x);
      v[k] = 1.0 - FromMax(p.y, box.min.y, box.max.y);
      if (std::fabs(u[k]) < kSnapToZero) u[k] = 0.0;
      if (std::fabs(v[k]) < kSnapToZero) v[k] = 0.0;
    }
    if (cylindrical) {
      // A face across the back of the cylinder keeps running on past the seam, unless a
      // rectangle is to be filled: then its far corners snap to the seam below.
      const double lo = std::fmin(u[0], std::fmin(u[1], u[2]));
      const double hi = std::fmax(u[0], std::fmax(u[1], u[2]));
      if (hi - lo > kPi && !uvMin)
        for (double& a : u)
          if (a < 0.0) a += kTwoPi;
      for (double& a : u) a = (a + kPi) * kOneOverTwoPi;
    }
    for (int k = 0; k < 3; ++k) {
      if (fit == TexFit::kRepeat) {
        u[k] *= su;
        v[k] *= sv;
      } else {
        u[k] = (u[k] - 0.5) * su + 0.5;
        v[k] = (v[k] - 0.5) * sv + 0.5;
      }
    }
    if (material) {
      face->SetShader(material);
      if (CrFailed()) return false;
    }
    const double uv[6] = {u[0], v[0], u[1], v[1], u[2], v[2]};
    face->SetTexCoords(uv);
    return !CrFailed();
  });
  if (CrFailed()) return;

  if (cylindrical && uvMin) {
    // A polygon (both halves of a quad together) spanning more than half the picture
    // crosses the seam: its corners on the far side of the middle go to the nearer edge.
    const int32_t seen = mesh.TakeFreshMark();
    ForEachFace(&mesh, faces, [&](CrMFace* face) {
      if (face->id == seen) return true;
      CrMFace* partner = nullptr;
      CrMLine* lines[5];
      CrMVertex* corners[4];
      CrGetFacePolygon(face, &partner, lines, corners, nullptr, nullptr, nullptr);
      CrMFaceTexCoords* records[2] = {face->texCoords, partner ? partner->texCoords : nullptr};
      double lo = INFINITY, hi = -INFINITY;
      for (const CrMFaceTexCoords* r : records) {
        if (!r) continue;
        for (int k = 0; k < 3; ++k) {
          lo = std::fmin(lo, r->uv[2 * k]);
          hi = std::fmax(hi, r->uv[2 * k]);
        }
      }
      if (hi - lo > 0.5) {
        const bool toLeft = std::fabs(0.5 - lo) <= std::fabs(0.5 - hi);
        for (CrMFaceTexCoords* r : records) {
          if (!r) continue;
          for (int k = 0; k < 3; ++k) {
            double& a = r->uv[2 * k];
            if (toLeft && a > 0.5) a = 0.0;
            if (!toLeft && a < 0.5) a = 1.0;
          }
        }
      }
      face->id = seen;
      if (partner) partner->id = seen;
      return true;
    });
  }

  if (uvMin) {
    ForEachFace(&mesh, faces, [&](CrMFace* face) {
      if (!face->texCoords) return true;
      double* uv = face->texCoords->uv;
      for (int k = 0; k < 3; ++k) {
        uv[2 * k] = (uvMax[0] - uvMin[0]) * uv[2 * k] + uvMin[0];
        uv[2 * k + 1] = (uvMax[1] - uvMin[1]) * uv[2 * k + 1] + uvMin[1];
      }
      return true;
    });
  }

  PurgeShaders(mesh, true);
}

// The smooth surface's draw data: once per build, every face corner of the result level
// gets its position, its smooth-shading normal, the face's flat normal and its texture
// coordinates in flat float arrays, the faces ordered so that each material's faces are
// one run. Drawing a run is then one vertex-array call, with nothing computed or
// allocated per frame; the drawing layer sets each material and draws its run. After a
// build that replayed its plan only the positions and normals are written again: the runs
// and texture coordinates depend on the topology alone.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/CrAlloc.h"
#include "engine/base/EngineGlobals.h"
#include "engine/surface/CrMMetaSurf.h"
#include "engine/surface/CrMMetaSurfPlan.h"

namespace {

template <class T>
T* AllocArray(int64_t n) {
  const std::size_t bytes = static_cast<std::size_t>(n < 1 ? 1 : n) * sizeof(T);
  T* block = static_cast<T*>(CrAlloc(bytes));
  CrAdviseHugePages(block, bytes);
  return block;
}

// One point or direction as the draw arrays hold it.
inline void StoreFloats(float* out, const CrVec3& v) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

}  // namespace

void CrMMetaSurf::FreeDrawData() {
  for (float** block :
       {&cornerPositions_, &cornerNormals_, &cornerFlat_, &cornerUv_, &negatedNormals_, &negatedFlat_}) {
    CrFree(*block);
    *block = nullptr;
  }
  CrFree(faceOrder_);
  CrFree(runPosition_);
  CrFree(runs_);
  faceOrder_ = nullptr;
  runPosition_ = nullptr;
  runs_ = nullptr;
  runCapacity_ = 0;
  runCount_ = 0;
  drawCapacity_ = 0;
  drawReady_ = false;
  if (plan_) plan_->drawValid = false;
}

bool CrMMetaSurf::PrepareDrawData() {
  InvalidateDrawData();
  const int32_t nFaces = result_.faces.Count();
  const int64_t corners = int64_t{nFaces} * 4;
  // Corners are counted in GL's signed integers.
  if (corners > std::numeric_limits<int32_t>::max()) {
    FreeDrawData();
    CrSetNoMemory();
    return false;
  }
  if (nFaces <= drawCapacity_ && cornerPositions_) {
    if (replayed_ && plan_ && plan_->drawValid) {
      RefillDrawData();
      return true;
    }
    return FillDrawData();
  }
  FreeDrawData();
  cornerPositions_ = AllocArray<float>(corners * 3);
  cornerNormals_ = AllocArray<float>(corners * 3);
  cornerUv_ = AllocArray<float>(corners * 2);
  faceOrder_ = AllocArray<int32_t>(nFaces);
  runPosition_ = AllocArray<int32_t>(nFaces);
  if (!cornerPositions_ || !cornerNormals_ || !cornerUv_ || !faceOrder_ || !runPosition_) {
    FreeDrawData();
    CrSetNoMemory();
    return false;
  }
  drawCapacity_ = nFaces;
  return FillDrawData();
}

bool CrMMetaSurf::FillDrawData() {
  const int32_t nFaces = result_.faces.Count();
  if (plan_) plan_->drawValid = false;

  // Runs by material in order of first use; the faces of each run keep face order.
  // Materials are few, so a face finds its run by looking back over the runs from the
  // last one used.
  int32_t* runOf = runPosition_;  // face -> run index for now
  int32_t lastRun = -1;
  for (int32_t f = 0; f < nFaces; ++f) {
    CrMShader* shader = result_.faces[f].shader;
    const bool textured = result_.faces[f].texCoords >= 0;
    int32_t run = -1;
    if (lastRun >= 0 && runs_[lastRun].shader == shader) {
      run = lastRun;
    } else {
      for (int32_t r = 0; r < runCount_; ++r)
        if (runs_[r].shader == shader) {
          run = r;
          break;
        }
    }
    if (run < 0) {
      if (runCount_ == runCapacity_) {
        const int32_t capacity = runCapacity_ < 4 ? 8 : runCapacity_ * 2;
        auto* grown = AllocArray<CrMSurfMaterialRun>(capacity);
        if (!grown) {
          runCount_ = 0;
          CrSetNoMemory();
          return false;
        }
        if (runCount_ > 0) std::memcpy(grown, runs_, sizeof(CrMSurfMaterialRun) * static_cast<std::size_t>(runCount_));
        CrFree(runs_);
        runs_ = grown;
        runCapacity_ = capacity;
      }
      run = runCount_++;
      runs_[run] = {shader, 0, 0, 1};
    }
    if (!textured) runs_[run].textured = 0;
    ++runs_[run].faceCount;
    runOf[f] = run;
    lastRun = run;
  }
  int32_t start = 0;
  for (int32_t r = 0; r < runCount_; ++r) {
    runs_[r].firstFace = start;
    start += runs_[r].faceCount;
    runs_[r].faceCount = 0;
  }
  for (int32_t f = 0; f < nFaces; ++f) {
    CrMSurfMaterialRun& run = runs_[runOf[f]];
    faceOrder_[run.firstFace + run.faceCount++] = f;
  }
  for (int32_t i = 0; i < nFaces; ++i) runPosition_[faceOrder_[i]] = i;

  for (int32_t i = 0; i < nFaces; ++i) {
    const int32_t f = faceOrder_[i];
    CrVec3 positions[4], normals[4], flat;
    FaceDrawCorners(f, positions, normals, &flat);
    float uv[8] = {};
    FaceTexCoords(f, uv);
    for (int32_t k = 0; k < 4; ++k) {
      StoreCorner(i, k, positions[k], normals[k], flat);
      const int64_t c = (int64_t{i} * 4 + k);
      cornerUv_[c * 2] = uv[2 * k];
      cornerUv_[c * 2 + 1] = uv[2 * k + 1];
    }
  }
  drawReady_ = true;
  if (plan_ && plan_->valid && resultIsPlanned_) RecordDrawPlan();
  return true;
}

void CrMMetaSurf::StoreCorner(int32_t i, int32_t k, const CrVec3& position, const CrVec3& normal, const CrVec3& flat) {
  const int64_t c = (int64_t{i} * 4 + k);
  float* p = cornerPositions_ + c * 3;
  float* n = cornerNormals_ + c * 3;
  StoreFloats(p, position);
  StoreFloats(n, normal);
  if (cornerFlat_) {
    float* fl = cornerFlat_ + c * 3;
    StoreFloats(fl, flat);
    if (negatedFlat_)
      for (int j = 0; j < 3; ++j) negatedFlat_[c * 3 + j] = -fl[j];
  }
  if (negatedNormals_)
    for (int j = 0; j < 3; ++j) negatedNormals_[c * 3 + j] = -n[j];
}

const float* CrMMetaSurf::NormalsFor(bool smooth, bool negate) const {
  if (!drawReady_) return nullptr;
  if (smooth && !negate) return cornerNormals_;
  const int64_t corners = int64_t{result_.faces.Count()} * 4;
  if (!smooth && !cornerFlat_) {
    // As StoreCorner was handed them: the unit normal of each face's first three corners.
    cornerFlat_ = AllocArray<float>(int64_t{drawCapacity_} * 4 * 3);
    if (!cornerFlat_) {
      CrSetNoMemory();
      return nullptr;
    }
    for (int32_t i = 0; i < result_.faces.Count(); ++i) {
      CrVec3 positions[4], flat;
      int32_t c[4], s[4];
      FaceCorners(faceOrder_[i], c, s);
      for (int32_t k = 0; k < 3; ++k) positions[k] = result_.points[c[k]].position;
      CrUnitTriangleNormal(positions[0], positions[1], positions[2], &flat);
      for (int64_t k = int64_t{i} * 4; k < int64_t{i} * 4 + 4; ++k) StoreFloats(cornerFlat_ + k * 3, flat);
    }
  }
  if (!negate) return cornerFlat_;
  float*& negated = smooth ? negatedNormals_ : negatedFlat_;
  if (!negated) {
    negated = AllocArray<float>(int64_t{drawCapacity_} * 4 * 3);
    if (!negated) {
      CrSetNoMemory();
      return nullptr;
    }
    const float* from = smooth ? cornerNormals_ : cornerFlat_;
    for (int64_t j = 0; j < corners * 3; ++j) negated[j] = -from[j];
  }
  return negated;
}

void CrMMetaSurf::FaceDrawCorners(int32_t face, CrVec3 positions[4], CrVec3 normals[4], CrVec3* flat) const {
  int32_t c[4], s[4];
  const int32_t n = FaceCorners(face, c, s);
  for (int32_t k = 0; k < 4; ++k) positions[k] = result_.points[c[k]].position;
  CrUnitTriangleNormal(positions[0], positions[1], positions[2], flat);
  for (int32_t k = 0; k < n; ++k) {
    // At corner k the side leaving is side k, the one entering side k - 1.
    normals[k] = CornerNormal(c[k], s[k], s[(k + n - 1) % n]);
  }
  if (n == 3) normals[3] = normals[0];
}

bool CrMMetaSurf::FaceTexCoords(int32_t face, float uv[8]) const {
  const CrMSurfFace& f = result_.faces[face];
  if (f.texCoords < 0) return false;
  const double* t = result_.texCoords[f.texCoords].uv;
  const int32_t n = FaceCorners(face, nullptr, nullptr);
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t from = k < n ? k : 0;  // a triangle repeats its first corner
    uv[2 * k] = static_cast<float>(t[2 * from]);
    uv[2 * k + 1] = static_cast<float>(t[2 * from + 1] + 1.0);
  }
  return true;
}

bool CrMMetaSurf::SharesCornerNormals() const {
  return drawReady_ && plan_ && plan_->drawValid && plan_->cornerShared.Count() == int64_t{result_.faces.Count()} * 4;
}

const CrVec3* CrMMetaSurf::ReplayedPositions() const {
  if (!replayed_ || !plan_) return nullptr;
  return plan_->positions.Data() + (plan_->positions.Count() - result_.points.Count());
}

const CrBox& CrMMetaSurf::ResultBox() const {
  if (!boxReady_) {
    if (const CrVec3* packed = ReplayedPositions()) {
      CrBoxFromPoints(result_.points.Count(), packed, &box_);
    } else {
      box_.empty = 1;
      for (int32_t i = 0; i < result_.points.Count(); ++i) CrBoxAddPoint(&box_, result_.points[i].position);
    }
    boxReady_ = true;
  }
  return box_;
}

const uint32_t* CrMMetaSurf::SharedTriangles() const {
  if (!SharesCornerNormals() || plan_->triangleCorners.Count() != plan_->cornerShared.Count() / 4 * 6) return nullptr;
  return plan_->triangleCorners.Data();
}

void CrMMetaSurf::RefillDrawData() {
  using namespace crsurf;
  CrMSurfPlan& plan = *plan_;
  const CrMSurfEdge* edges = result_.edges.Data();
  CrVec3* slots = plan.slotNormals.Data();
  const int32_t* far = plan.slotFar.Data();
  // Reading the positions where the replay packed them keeps the walks below in half the
  // memory.
  const CrVec3* at = ReplayedPositions();
  // Every slot's triangle normal once: p, the far end of the edge after e round p, the far
  // end of e, as CornerNormal's slots take them.
  for (int32_t e = 0; e < result_.edges.Count(); ++e) {
    const CrMSurfEdge& E = edges[e];
    slots[2 * e] = TriangleNormal(at[E.endA], at[far[2 * e]], at[E.endB]);
    slots[2 * e + 1] = TriangleNormal(at[E.endB], at[far[2 * e + 1]], at[E.endA]);
  }
  const int32_t* first = plan.cornerFirst.Data();
  const int32_t* slotList = plan.cornerSlots.Data();
  const CrSurfCornerRule* rules = plan.cornerRules.Data();
  const int32_t* faceCorners = plan.faceCorners.Data();
  const int64_t corners = int64_t{result_.faces.Count()} * 4;
  // One pass over the corners for the arrays every draw uses; the flat and reversed ones
  // only when a draw has asked for them, each in a pass of its own, so that the common
  // case tests nothing per corner. The arithmetic is StoreCorner's and CornerNormal's.
  float* outPosition = cornerPositions_;
  float* outNormal = cornerNormals_;
  // A corner whose fan an earlier corner of its point has summed takes that one's values.
  const int32_t* shared = plan.cornerShared.Count() == corners ? plan.cornerShared.Data() : nullptr;
  for (int64_t corner = 0; corner < corners; ++corner, outPosition += 3, outNormal += 3) {
    if (shared && shared[corner] != corner) {
      const int64_t from = int64_t{shared[corner]} * 3;
      std::memcpy(outPosition, cornerPositions_ + from, 3 * sizeof(float));
      std::memcpy(outNormal, cornerNormals_ + from, 3 * sizeof(float));
      continue;
    }
    const CrVec3& p = at[faceCorners[corner]];
    CrVec3 n;
    if (rules[corner] == CrSurfCornerRule::kUnit) {
      n = slots[slotList[first[corner]]];
      MakeUnit(&n);
    } else {
      CrVec3 sum = {0, 0, 0};
      for (int32_t j = first[corner]; j < first[corner + 1]; ++j) Add(&sum, slots[slotList[j]]);
      n = sum;
      Normalize(&n);
      if (rules[corner] == CrSurfCornerRule::kInPlane) {
        n.x = 0.0;
        Normalize(&n);
      }
    }
    StoreFloats(outPosition, p);
    StoreFloats(outNormal, n);
  }
  if (cornerFlat_) {
    for (int64_t face = 0; face < corners / 4; ++face) {
      const int32_t* c = faceCorners + 4 * face;
      CrVec3 flat = TriangleNormal(at[c[0]], at[c[1]], at[c[2]]);
      MakeUnit(&flat);
      const float f[3] = {static_cast<float>(flat.x), static_cast<float>(flat.y), static_cast<float>(flat.z)};
      for (int64_t j = face * 12; j < face * 12 + 12; j += 3) {
        for (int32_t k = 0; k < 3; ++k) cornerFlat_[j + k] = f[k];
        if (negatedFlat_)
          for (int32_t k = 0; k < 3; ++k) negatedFlat_[j + k] = -f[k];
      }
    }
  }
  if (negatedNormals_)
    for (int64_t j = 0; j < corners * 3; ++j) negatedNormals_[j] = -cornerNormals_[j];
  runCount_ = plan.runCount;
  drawReady_ = true;
}

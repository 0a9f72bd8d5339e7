// Skin push-out: body vertices of one colour-marked region are moved out of the faces of
// another that the same bone moves. A vertex travels from where the skinning puts it now
// toward its bind position; when that path crosses such a face near its end (the vertex
// has sunk into the face, or is about to), the vertex is set just beyond the face along
// the path, so that the marked surface stays in front of the skin it covers.
//
// Everything is compared in the bone object's own frame: the bind positions and the
// skinned positions are there already, and each face's corners are carried in from their
// mesh. A pushed vertex goes back into its mesh through that mesh's bone-to-mesh matrix.
#include <cmath>
#include <new>

#include "engine/base/CrMGeometry.h"
#include "engine/base/EngineGlobals.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/SkinPushOut.h"
#include "engine/bone/Skinning.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/model/LineStyle.h"

namespace {

constexpr int32_t kRedClass = 1;
constexpr int32_t kMagentaClass = 4;
// Class 0 matches no line: a pass with it as the face class collects no faces.
constexpr int32_t kNoClass = 0;
// How far beyond a face a pushed vertex is set, and how much of its path may remain after
// the crossing, in the bone object's units.
constexpr double kPushMargin = 0.6;
// The part of the path, as a multiple of its length from the skinned position, where a
// crossing counts: from half-way to a little past the bind position.
constexpr double kFirstCrossing = 0.5;
constexpr double kLastCrossing = 1.6;
// A face whose raw normal is no longer than this (squared) has no direction to push along.
constexpr double kDegenerateNormal2 = 1e-16;

// The four work sets of one bone, parallel two by two: the vertices with their meshes'
// frames, and the faces with their records.
struct BoneSets {
  CrMPtrArray<CrMVertex> vertices;
  CrMPtrArray<const CrMBoneMeshFrame> frames;
  CrMPtrArray<CrMFace> faces;
  CrMArray<CrMBoneFaceRecord> records;
};

// One BoneSets per bone in a single block from CrAlloc, so that running out of memory
// there is reported like any other allocation; the block and every set's storage are
// freed when it goes.
class BoneSetsBlock {
 public:
  explicit BoneSetsBlock(int32_t count) {
    if (count <= 0) return;
    void* block = CrAlloc(sizeof(BoneSets) * static_cast<std::size_t>(count));
    if (!block) return;
    sets_ = static_cast<BoneSets*>(block);
    for (int32_t i = 0; i < count; ++i) new (&sets_[i]) BoneSets;
    count_ = count;
  }
  ~BoneSetsBlock() {
    for (int32_t i = 0; i < count_; ++i) sets_[i].~BoneSets();
    CrFree(sets_);
  }
  BoneSetsBlock(const BoneSetsBlock&) = delete;
  BoneSetsBlock& operator=(const BoneSetsBlock&) = delete;

  bool Made() const { return sets_ != nullptr; }
  BoneSets& operator[](int32_t i) { return sets_[i]; }

 private:
  BoneSets* sets_ = nullptr;
  int32_t count_ = 0;
};

// The bone index of the influence's first item when it names a bone record; -1 otherwise.
int32_t MainBone(const CrMBoneInfluence* influence, int32_t bones) {
  if (!influence || influence->count < 1) return -1;
  const int32_t b = influence->bone[0];
  return b >= 0 && b < bones ? b : -1;
}

bool FaceHasSideOfClass(const CrMFace* face, int32_t k) {
  CrMLine* sides[3];
  face->GetLines(sides);
  for (const CrMLine* side : sides)
    if (side && CrLineHasColourClass(side, k)) return true;
  return false;
}

}  // namespace

void PushOutMarkedSkin(CrMBoneObj& skeleton) {
  // The first two passes meet no face; they number the body and open the meshes' edit
  // steps as the third does, which moves the magenta skin out of the faces on red lines.
  PushOutPass(skeleton, kRedClass, kNoClass, kPushMargin);
  if (CrErrorSet()) return;
  PushOutPass(skeleton, kMagentaClass, kNoClass, kPushMargin);
  if (CrErrorSet()) return;
  PushOutPass(skeleton, kMagentaClass, kRedClass, kPushMargin);
}

void PushOutPass(CrMBoneObj& skeleton, int32_t vertexClass, int32_t faceClass, double margin) {
  if (!skeleton.HasBinding()) return;
  skeleton.NumberBodyVertices();
  if (CrErrorSet()) return;

  CrMatrix own, ownInverse;
  skeleton.GetTransform(&own);
  skeleton.GetDerivedTransform(&ownInverse);
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;
  const int32_t meshCount = driven.meshes.Count();
  // Each mesh's frame: bone frame -> parent -> mesh; and back, mesh -> parent -> bone frame.
  CrMArray<CrMBoneMeshFrame> frames;
  if (!frames.Reserve(meshCount)) {
    CrSetNoMemory();
    return;
  }
  for (int32_t m = 0; m < meshCount; ++m) {
    CrMBoneMeshFrame frame;
    CrMatMultiply(&driven.inverse[m], &own, &frame.toMesh);
    frame.mesh = driven.meshes[m];
    frames.Add(frame);
    CrMatMultiply(&ownInverse, &driven.forward[m], &driven.forward[m]);
  }

  const int32_t nBones = skeleton.BoneRecords().Count();
  BoneSetsBlock sets(nBones);
  if (!sets.Made()) {
    CrSetNoMemory();
    return;
  }

  for (int32_t m = 0; m < meshCount; ++m) {
    CrMMeshObj* mesh = driven.meshes[m];
    if (mesh->IsBoneObject()) continue;
    mesh->BeginEdit();
    if (CrErrorSet()) return;
    const CrMatrix& toBone = driven.forward[m];

    for (CrMElement* e = mesh->VertexList()->First(); e; e = CrNextAsking(e)) {
      CrMVertex* v = static_cast<CrMVertex*>(e);
      if (!CrVertexHasLineOfClass(v, vertexClass) || CrVertexHasLineOfClass(v, faceClass)) continue;
      const int32_t b = MainBone(skeleton.VertexInfluence(v), nBones);
      if (b < 0) continue;
      if (!sets[b].vertices.AddOrFail(v) || !sets[b].frames.AddOrFail(&frames[m])) return;
    }

    for (CrMElement* e = mesh->FaceList()->First(); e; e = CrNextAsking(e)) {
      CrMFace* face = static_cast<CrMFace*>(e);
      if (!FaceHasSideOfClass(face, faceClass)) continue;
      CrMVertex* corners[3];
      face->GetVertices(corners);
      // Made on the first item that asks for it; a face without area is never entered.
      bool recordMade = false;
      CrMBoneFaceRecord record;
      for (int32_t j = 0; j < 3; ++j) {
        const CrMBoneInfluence* influence = skeleton.VertexInfluence(corners[j]);
        if (!influence) continue;
        const int32_t items =
            influence->count < CrMBoneInfluence::kMaxItems ? influence->count : CrMBoneInfluence::kMaxItems;
        for (int32_t i = 0; i < items; ++i) {
          const int32_t b = influence->bone[i];
          if (b < 0 || b >= nBones) continue;
          // A face whose corners share a bone is entered for it once: the corners after
          // the first find it among that bone's last two entries.
          CrMPtrArray<CrMFace>& faces = sets[b].faces;
          const int32_t n = faces.Count();
          if (j > 0 && ((n >= 1 && faces[n - 1] == face) || (n >= 2 && faces[n - 2] == face))) continue;
          if (!recordMade) {
            for (int32_t c = 0; c < 3; ++c) CrTransformPoint(&toBone, &corners[c]->position, &record.corner[c]);
            CrVec3 normal;
            CrTriangleNormal(record.corner[0], record.corner[1], record.corner[2], &normal);
            if (CrVecLength2(&normal) <= kDegenerateNormal2) continue;
            CrVecNormalize(&normal);
            record.normal = normal;
            recordMade = true;
          }
          if (!faces.AddOrFail(face) || !sets[b].records.AddOrFail(record)) return;
        }
      }
    }
  }

  for (int32_t b = 0; b < nBones; ++b) {
    PushOutBoneVertices(skeleton, sets[b].vertices, sets[b].frames, sets[b].faces, sets[b].records, margin);
    if (CrErrorSet()) return;
  }
}

void PushOutBoneVertices(CrMBoneObj& skeleton, const CrMPtrArray<CrMVertex>& vertices,
                         const CrMPtrArray<const CrMBoneMeshFrame>& frames, const CrMPtrArray<CrMFace>& faces,
                         const CrMArray<CrMBoneFaceRecord>& records, double margin) {
  for (int32_t k = 0; k < vertices.Count(); ++k) {
    CrMVertex* v = vertices[k];
    const CrMBoneInfluence* influence = skeleton.VertexInfluence(v);
    if (!influence) return;
    const CrVec3 bind = skeleton.VertexBindVector(v);
    CrVec3 skinned;
    DeformedPosition(skeleton, *influence, &skinned);
    for (int32_t f = 0; f < faces.Count(); ++f) {
      CrVec3 q;
      if (!PushThroughFace(records[f], bind, skinned, margin, &q)) continue;
      const CrMBoneMeshFrame* frame = frames[k];
      CrTransformPoint(&frame->toMesh, &q, &q);
      v->BackupRing();
      if (CrErrorSet()) return;
      v->SetRingPosition(q);
      frame->mesh->MarkShapeChanged();
      break;
    }
  }
}

bool PushThroughFace(const CrMBoneFaceRecord& record, const CrVec3& bind, const CrVec3& skinned, double margin,
                     CrVec3* out) {
  const CrVec3 d = CrVecSub(bind, skinned);
  double t = 0.0;
  if (CrLinePlaneParam(&skinned, &bind, &record.normal, &record.corner[0], &t) != 0) return false;
  if (!(t >= kFirstCrossing && t <= kLastCrossing)) return false;
  // What is left of the path beyond the face; past the bind position nothing is.
  if (!((1.0 - t) * CrVecLength(&d) <= margin)) return false;
  CrVec3 q = CrVecAdd(skinned, CrVecScale(d, t));
  double s = 0.0;
  double u = 0.0;
  CrTriangleParamsOfPoint(record.corner, &q, &s, &u);
  // Each parameter on its own: a crossing inside the parallelogram of the two sides from
  // corner 0 counts, whether or not it lies inside the triangle.
  if (!(s >= 0.0 && s <= 1.0) || !(u >= 0.0 && u <= 1.0)) return false;
  q = CrVecAdd(q, CrVecScale(CrVecUnit(d), margin));
  *out = q;
  return true;
}

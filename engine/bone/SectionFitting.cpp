// Fitting body sections to the landmarks: each landmark pair stands for one element group
// of a driven mesh (an arm or leg ring, the chest, the waist, a red band, the hands and
// feet); the section is scaled to the pair's distance and moved onto it, and the vertices
// round it follow over rings of neighbours with falling weights.
//
// Everything is compared in the bone object's frame, where the landmarks lie: toBone
// carries a section mesh's points there and its inverse brings points and directions back
// into the mesh. Heights are y, depth z; a flat fit moves a section across z only.
#include <cmath>
#include <utility>

#include "engine/base/CrMGeometry.h"
#include "engine/base/CrMUtils.h"
#include "engine/bone/BodyEditing.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "engine/bone/MarkedPartFitting.h"
#include "engine/bone/SectionFitting.h"
#include "engine/bone/Skinning.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"
#include "engine/model/LineStyle.h"
#include "engine/modeling/selection/ElementGroups.h"

namespace {

constexpr int32_t kBlueClass = 3;
// Vertex flag 0x10: the vertex's crease byte does not say how far the falloff reaches.
constexpr uint32_t kNoFalloffLevel = 0x10;
// The end features whose sections keep a shape: 4 to 7.
constexpr int32_t kFirstEndFeature = 4;
constexpr int32_t kEndSections = 4;

void Decline() { CrSetNotice(kCrNoticeDeclined); }

// A box's size as the torso search weighs it: the sum of its three sides.
double BoxSize(const CrBox& box) { return (box.max.x - box.min.x) + (box.max.y - box.min.y) + (box.max.z - box.min.z); }

// The face a line shows for the section tests: its first side's, else its second's.
const CrMFace* LineFace(const CrMLine* line) { return line->faceAB ? line->faceAB : line->faceBA; }

// A group found in a driven mesh, with what carries that mesh into the bone frame.
struct FoundGroup {
  CrMGroup* group = nullptr;
  int32_t mesh = -1;
  CrVec3 centre = {0, 0, 0};
  double size = 0.0;
};

CrVec3 Middle(const CrVec3& a, const CrVec3& b) { return CrVecScale(CrVecAdd(a, b), 0.5); }

}  // namespace

// ---- finding a section ----

void FindFeatureSection(CrMBoneObj& skeleton, int32_t id, CrMGroup** group, CrMMeshObj** mesh, CrMatrix* toBone) {
  *group = nullptr;
  if (CrErrorSet()) return;
  const CrMGroup* excluded[2] = {nullptr, nullptr};
  if (id == 50 || id == 52 || id == 60 || id == 62) {
    // The chest and waist are large groups that the limbs' bones may also reach.
    const int32_t torso[2] = {74, 90};
    for (int32_t k = 0; k < 2; ++k) {
      CrVec3 unused;
      if (!FeaturePoint(skeleton, torso[k], &unused)) continue;
      CrMGroup* found = nullptr;
      CrMMeshObj* foundMesh = nullptr;
      CrMatrix foundToBone;
      FindFeatureSectionExcluding(skeleton, torso[k], &found, &foundMesh, &foundToBone, nullptr, nullptr);
      if (CrFailed()) return;
      // A body without a chest and a waist has nothing to pass over.
      if (CrErrorSet()) {
        CrClearError();
        break;
      }
      excluded[k] = found;
    }
  }
  FindFeatureSectionExcluding(skeleton, id, group, mesh, toBone, excluded[0], excluded[1]);
}

void FindFeatureSectionExcluding(CrMBoneObj& skeleton, int32_t id, CrMGroup** group, CrMMeshObj** mesh,
                                 CrMatrix* toBone, const CrMGroup* excluded1, const CrMGroup* excluded2) {
  *group = nullptr;
  enum class Search { kLimb, kBand, kTorso, kEnd };
  Search search;
  switch (id) {
    case 4:
    case 5:
    case 6:
    case 7: search = Search::kEnd; break;
    case 50:
    case 52:
    case 60:
    case 62:
    case 70:
    case 72: search = Search::kLimb; break;
    case 74:
    case 90: search = Search::kTorso; break;
    case 100: search = Search::kBand; break;
    default: Decline(); return;
  }
  if (!skeleton.HasBinding()) return;
  const CrMLine* limb[3] = {nullptr, nullptr, nullptr};
  if (search == Search::kLimb && !LimbBoneLines(skeleton, id == 70 ? 50 : id == 72 ? 52 : id, limb)) {
    Decline();
    return;
  }

  CrMatrix ownInverse;
  skeleton.GetDerivedTransform(&ownInverse);
  CrMDrivenMeshes driven;
  skeleton.GatherDriven(&driven);
  if (CrErrorSet()) return;

  // The end sections' candidates (more than four leave no choice) and the two largest
  // torso groups, the larger first.
  constexpr int32_t kMaxCandidates = 4;
  FoundGroup candidates[kMaxCandidates];
  int32_t candidateCount = 0;
  bool tooMany = false;
  FoundGroup kept[2];
  int32_t keptCount = 0;
  for (int32_t m = 0; m < driven.meshes.Count() && !tooMany; ++m) {
    CrMMeshObj* candidateMesh = driven.meshes[m];
    if (candidateMesh->IsBoneObject()) continue;
    CrMatrix carry;
    CrMatMultiply(&ownInverse, &driven.forward[m], &carry);
    for (CrMGroup* g : *candidateMesh->GroupList()) {
      if (g == excluded1 || g == excluded2) continue;
      bool found = false;
      bool marked = false;
      bool other = false;
      CrBox box = {{0, 0, 0}, {0, 0, 0}, 1};
      for (CrMLine* line : *candidateMesh->LineList()) {
        if (line->group != g) continue;
        const CrMFace* face = LineFace(line);
        if (search == Search::kLimb) {
          if (CrLineHasColourClass(line, kBlueClass)) continue;
          const CrMBoneInfluence* influence = skeleton.VertexInfluence(line->endA);
          if (!influence || influence->count < 1) continue;
          const int32_t b = influence->bone[0];
          if (b < 0 || b >= skeleton.BoneRecords().Count()) continue;
          const CrMLine* boneLine = skeleton.BoneRecords()[b].line;
          if (boneLine && (boneLine == limb[0] || boneLine == limb[1] || boneLine == limb[2])) found = true;
        } else if (search == Search::kBand) {
          if (face && CrFaceColourCodeOf(face) == kCrFaceRed) found = true;
        } else {
          if (search == Search::kTorso && CrLineHasColourClass(line, kBlueClass)) continue;
          if (search == Search::kEnd && face) {
            if (CrFaceColourCodeOf(face) == kCrFaceMagenta)
              marked = true;
            else
              other = true;
          }
          for (const CrMVertex* end : {line->endA, line->endB}) {
            CrVec3 p;
            CrTransformPoint(&carry, &end->position, &p);
            CrBoxAddPoint(&box, p);
          }
        }
        if (found) break;
      }
      if (found) {
        *group = g;
        *mesh = candidateMesh;
        *toBone = carry;
        return;
      }
      if (search == Search::kEnd && marked && !other) {
        if (candidateCount == kMaxCandidates) {
          tooMany = true;
          break;
        }
        candidates[candidateCount++] = {g, m, CrBoxCentre(box), 0.0};
      } else if (search == Search::kTorso && !box.empty) {
        const FoundGroup here = {g, m, CrBoxCentre(box), BoxSize(box)};
        // Equal to the larger it goes second; equal to the second it is not taken.
        if (keptCount == 0 || here.size > kept[0].size) {
          kept[1] = kept[0];
          kept[0] = here;
          keptCount = keptCount == 0 ? 1 : 2;
        } else if (keptCount == 1 || here.size >= kept[0].size || here.size > kept[1].size) {
          kept[1] = here;
          keptCount = 2;
        }
      }
    }
  }

  const FoundGroup* chosen = nullptr;
  if (search == Search::kTorso) {
    if (keptCount < 2) {
      // The chest and the waist are two groups; a body without them has no torso sections.
      Decline();
      return;
    }
    chosen = &kept[0];
    CrVec3 unused;
    if (FeaturePoint(skeleton, 74, &unused) && FeaturePoint(skeleton, 90, &unused)) {
      // The lower for the waist, the higher for the chest; at equal heights the waist
      // takes the second and the chest the first, so that the two never share one group.
      const bool firstLower = kept[0].centre.y < kept[1].centre.y;
      const FoundGroup* lower = firstLower ? &kept[0] : &kept[1];
      const FoundGroup* higher = firstLower ? &kept[1] : &kept[0];
      chosen = id == 90 ? lower : higher;
    }
  } else if (search == Search::kEnd) {
    if (tooMany || candidateCount < 3) return;
    int32_t minX = 0, maxX = 0, minY = 0;
    for (int32_t i = 1; i < candidateCount; ++i) {
      if (candidates[i].centre.x < candidates[minX].centre.x) minX = i;
      if (candidates[i].centre.x > candidates[maxX].centre.x) maxX = i;
      if (candidates[i].centre.y < candidates[minY].centre.y) minY = i;
    }
    if (minX == maxX || minX == minY || maxX == minY) return;
    int32_t pick = 2;
    for (int32_t i = 0; i < candidateCount; ++i) {
      if (i != minX && i != maxX && i != minY) {
        pick = i;
        break;
      }
    }
    if (id == 4) pick = maxX;
    if (id == 5) pick = minX;
    if (id == 7) pick = minY;
    chosen = &candidates[pick];
  }
  if (!chosen) return;
  *group = chosen->group;
  *mesh = driven.meshes[chosen->mesh];
  CrMatMultiply(&ownInverse, &driven.forward[chosen->mesh], toBone);
}

bool LimbBoneLines(CrMBoneObj& skeleton, int32_t id, const CrMLine* out[3]) {
  out[0] = out[1] = out[2] = nullptr;
  // Each limb's joints from its tip inward.
  static constexpr CrMBoneObj::NamedJoint kArmPlusX[4] = {CrMBoneObj::kHandTipPlusX, CrMBoneObj::kWristPlusX,
                                                          CrMBoneObj::kElbowPlusX, CrMBoneObj::kShoulderPlusX};
  static constexpr CrMBoneObj::NamedJoint kArmMinusX[4] = {CrMBoneObj::kHandTipMinusX, CrMBoneObj::kWristMinusX,
                                                           CrMBoneObj::kElbowMinusX, CrMBoneObj::kShoulderMinusX};
  static constexpr CrMBoneObj::NamedJoint kLegPlusX[4] = {CrMBoneObj::kFootTipPlusX, CrMBoneObj::kAnklePlusX,
                                                          CrMBoneObj::kKneePlusX, CrMBoneObj::kHipPlusX};
  static constexpr CrMBoneObj::NamedJoint kLegMinusX[4] = {CrMBoneObj::kFootTipMinusX, CrMBoneObj::kAnkleMinusX,
                                                           CrMBoneObj::kKneeMinusX, CrMBoneObj::kHipMinusX};
  const CrMBoneObj::NamedJoint* chain = id == 50   ? kArmPlusX
                                        : id == 52 ? kArmMinusX
                                        : id == 60 ? kLegPlusX
                                        : id == 62 ? kLegMinusX
                                                   : nullptr;
  if (!chain) return false;
  for (int32_t k = 0; k < 3; ++k) {
    const CrMVertex* outer = skeleton.GetNamedJoint(chain[k]);
    const CrMVertex* inner = skeleton.GetNamedJoint(chain[k + 1]);
    out[k] = outer && inner ? outer->FindLineTo(inner) : nullptr;
    if (!out[k]) return false;
  }
  return true;
}

// ---- fitting one section ----

void FitSectionToFeatures(CrMBoneObj& skeleton, const CrVec3& a, const CrVec3* b, CrMGroup* group, CrMMeshObj* mesh,
                          const CrMatrix& toBone, CrSectionFinish finish, CrSectionScaling scaling, int32_t kind) {
  if (!group || !mesh) return;
  const bool endShape = kind >= kFirstEndFeature && kind < kFirstEndFeature + kEndSections;
  if (kind != kCrSectionFlat && !endShape) {
    Decline();
    return;
  }
  mesh->BeginEdit();
  if (CrErrorSet()) return;
  CrMPtrArray<CrMVertex> vertices;
  CollectGroupElements(*mesh, group, nullptr, nullptr, &vertices);
  if (CrErrorSet() || vertices.IsEmpty()) return;
  CrVec3 centre;
  CentreOfVertices(vertices, toBone, kind != kCrSectionFlat, &centre);

  if (b) {
    double rmax = 0.0;
    CrVec3 sum = {0, 0, 0};
    for (const CrMVertex* v : vertices) {
      CrVec3 p;
      CrTransformPoint(&toBone, &v->position, &p);
      sum = CrVecAdd(sum, p);
      rmax = std::fmax(rmax, std::hypot(p.x - centre.x, p.y - centre.y));
    }
    // A section with no extent across z has no scale to take: it is only moved.
    if (rmax > 0.0) {
      const double s = CrPointDistance(&a, b) / (2.0 * rmax);
      const CrVec3 mean = CrVecScale(sum, 1.0 / vertices.Count());
      DeformSection(skeleton, nullptr, s, group, mesh, toBone,
                    scaling == CrSectionScaling::kAboutMean ? &mean : nullptr, nullptr);
      if (CrErrorSet()) return;
    }
  }

  if (kind == kCrSectionFlat) {
    const CrVec3 target = b ? Middle(a, *b) : a;
    const CrVec3 offset = {target.x - centre.x, target.y - centre.y, 0.0};
    DeformSection(skeleton, &offset, 1.0, group, mesh, toBone, nullptr, nullptr);
  } else if (const CrMVec3Array* shape = EndSectionShape(skeleton, kind)) {
    DeformSection(skeleton, nullptr, 1.0, group, mesh, toBone, &centre, shape);
  }
  if (CrErrorSet()) return;
  if (finish != CrSectionFinish::kNone) RebindMovedVertices(skeleton, finish == CrSectionFinish::kRebindChain);
}

void DeformSection(CrMBoneObj& skeleton, const CrVec3* offset, double s, CrMGroup* group, CrMMeshObj* mesh,
                   const CrMatrix& toBone, const CrVec3* centre, const CrMVec3Array* shape) {
  if (!group || !mesh) return;
  CrMatrix toMesh;
  CrMatInverse(&toBone, &toMesh);
  CrMPtrArray<CrMVertex> ring;
  CollectGroupElements(*mesh, group, nullptr, nullptr, &ring);
  if (CrErrorSet() || ring.IsEmpty()) return;
  // A shape belongs to the section it was taken from: another count is another section.
  if (shape && (!centre || shape->Count() != ring.Count())) return;
  mesh->BeginEdit();
  if (CrErrorSet()) return;

  // The crease byte of the first vertex that gives one says how many rings follow.
  int32_t levels = 1;
  for (const CrMVertex* v : ring) {
    if ((v->flags & kNoFalloffLevel) == 0) {
      levels = static_cast<int32_t>((v->flags >> 16) & 0xFFu);
      break;
    }
  }
  // Ring k carries the mark base + k in its vertices' ids; every id stands below base.
  const int32_t base = mesh->TakeFreshMark();
  mesh->SetRevision(base + levels + 2);
  for (CrMVertex* v : ring) v->SetId(base);

  CrVec3 shapeCentre = {0, 0, 0};
  if (centre) CrTransformPoint(&toMesh, centre, &shapeCentre);
  CrVec3 moveBy = {0, 0, 0};
  if (offset) CrTransformDir(&toMesh, offset, &moveBy);

  CrMPtrArray<CrMVertex> previous;
  CrMVec3Array previousMoves;
  CrMVec3Array moves;
  CrMPtrArray<CrMVertex> next;
  CrMPtrArray<CrMVertex> around;
  for (int32_t k = 0; k <= levels; ++k) {
    const double w = static_cast<double>(levels - k + 1) / (levels + 1);
    moves.Empty();
    for (int32_t i = 0; i < ring.Count(); ++i) {
      CrMVertex* v = ring[i];
      const CrVec3 p = v->position;
      CrVec3 d = {0, 0, 0};
      if (offset) {
        d = moveBy;
      } else if (shape && k == 0) {
        CrVec3 entry;
        CrTransformDir(&toMesh, &(*shape)[i], &entry);
        d = CrVecSub(entry, CrVecSub(p, shapeCentre));
      } else if (shape) {
        // The mean of what the neighbours in the ring before were given.
        around.Empty();
        v->CollectNeighbours(&around);
        if (CrErrorSet()) return;
        int32_t n = 0;
        for (const CrMVertex* u : around) {
          if (u->GetId() != base + k - 1) continue;
          for (int32_t j = 0; j < previous.Count(); ++j) {
            if (previous[j] != u) continue;
            d = CrVecAdd(d, previousMoves[j]);
            ++n;
            break;
          }
        }
        if (n > 0) d = CrVecScale(d, 1.0 / n);
      } else {
        CrVec3 about = shapeCentre;
        bool bound = centre != nullptr;
        if (!centre) {
          const CrMBoneInfluence* influence = skeleton.VertexInfluence(v);
          if (influence && influence->count > 0) {
            CrVec3 onBones;
            DeformedPosition(skeleton, *influence, &onBones);
            CrTransformPoint(&toMesh, &onBones, &about);
            bound = true;
          }
        }
        if (bound) d = CrVecSub(CrVecAdd(CrVecScale(CrVecSub(p, about), s), about), p);
      }
      if (shape && !moves.AddOrFail(d)) return;
      v->Backup();
      if (CrErrorSet()) return;
      v->SetPosition(CrVecAdd(p, CrVecScale(d, w)));
    }
    mesh->MarkShapeChanged();
    if (k == levels) break;
    // The next ring: the far ends of the lines out of this one, quad diagonals aside.
    next.Empty();
    for (CrMVertex* v : ring) {
      bool added = true;
      v->ForEachLine([&](CrMLine* line, CrMLine*) {
        if (line->flags & CrMLine::kQuadDiagonal) return true;
        CrMVertex* far = line->endA == v ? line->endB : line->endA;
        if (far->GetId() >= base && far->GetId() <= base + levels) return true;
        far->SetId(base + k + 1);
        added = next.AddOrFail(far);
        return added;
      });
      if (!added || CrErrorSet()) return;
    }
    if (next.IsEmpty()) break;
    std::swap(previous, ring);
    std::swap(ring, next);
    std::swap(previousMoves, moves);
  }
}

// ---- the fits ----

void FitLimbSections(CrMBoneObj& skeleton) {
  if (!skeleton.HasBinding()) {
    Decline();
    return;
  }
  skeleton.NumberBodyVertices();
  if (CrErrorSet()) return;
  struct Pair {
    int32_t a, b;
    CrSectionScaling scaling;
    CrSectionFinish finish;
  };
  static constexpr Pair kPairs[] = {
      {50, 51, CrSectionScaling::kAboutBones, CrSectionFinish::kRebindChain},
      {52, 53, CrSectionScaling::kAboutBones, CrSectionFinish::kRebindChain},
      {70, 71, CrSectionScaling::kAboutBones, CrSectionFinish::kRebindChain},
      {72, 73, CrSectionScaling::kAboutBones, CrSectionFinish::kRebindChain},
      {60, 61, CrSectionScaling::kAboutBones, CrSectionFinish::kRebindChain},
      {62, 63, CrSectionScaling::kAboutBones, CrSectionFinish::kRebindChain},
      {74, 75, CrSectionScaling::kAboutMean, CrSectionFinish::kRebind},
      {90, 91, CrSectionScaling::kAboutMean, CrSectionFinish::kRebind},
      {100, 101, CrSectionScaling::kAboutMean, CrSectionFinish::kRebind},
  };
  bool declined = false;
  for (const Pair& pair : kPairs) {
    CrVec3 a, b;
    // A pair needs both its landmarks: half their distance is the section's radius.
    if (!FeaturePoint(skeleton, pair.a, &a) || !FeaturePoint(skeleton, pair.b, &b)) continue;
    CrMGroup* group = nullptr;
    CrMMeshObj* mesh = nullptr;
    CrMatrix toBone;
    FindFeatureSection(skeleton, pair.a, &group, &mesh, &toBone);
    if (CrFailed()) return;
    // A section that cannot be told, or a rebinding whose last step declines, is said at
    // the end; the other sections still fit.
    if (!CrErrorSet() && group)
      FitSectionToFeatures(skeleton, a, &b, group, mesh, toBone, pair.finish, pair.scaling, kCrSectionFlat);
    if (CrFailed()) return;
    if (CrErrorSet()) {
      declined = true;
      CrClearError();
    }
  }
  if (declined) Decline();
}

void FitEndSections(CrMBoneObj& skeleton) {
  if (!skeleton.HasBinding()) {
    Decline();
    return;
  }
  skeleton.NumberBodyVertices();
  if (CrErrorSet()) return;
  CrVec3 point[kEndSections];
  CrMGroup* group[kEndSections] = {};
  CrMMeshObj* mesh[kEndSections] = {};
  CrMatrix toBone[kEndSections];
  for (int32_t k = 0; k < kEndSections; ++k) {
    if (!FeaturePoint(skeleton, kFirstEndFeature + k, &point[k])) {
      Decline();
      return;
    }
    FindFeatureSection(skeleton, kFirstEndFeature + k, &group[k], &mesh[k], &toBone[k]);
    if (CrErrorSet()) return;
    if (!group[k]) {
      Decline();
      return;
    }
  }
  // Feature 8 is the far side of the last end section: without it that section keeps its
  // place and size.
  CrVec3 far;
  const bool hasFar = FeaturePoint(skeleton, 8, &far);
  // The falloffs of the sections reach into one another: four passes let them settle.
  constexpr int32_t kPasses = 4;
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    for (int32_t k = 0; k < kEndSections; ++k) {
      if (k < kEndSections - 1) {
        FitSectionToFeatures(skeleton, point[k], nullptr, group[k], mesh[k], toBone[k], CrSectionFinish::kNone,
                             CrSectionScaling::kAboutBones, kCrSectionFlat);
      } else if (hasFar && pass == 0) {
        FitSectionToFeatures(skeleton, point[k], &far, group[k], mesh[k], toBone[k], CrSectionFinish::kNone,
                             CrSectionScaling::kAboutMean, kCrSectionFlat);
      } else if (hasFar) {
        FitSectionToFeatures(skeleton, Middle(point[k], far), nullptr, group[k], mesh[k], toBone[k],
                             CrSectionFinish::kNone, CrSectionScaling::kAboutBones, kCrSectionFlat);
      }
      if (CrErrorSet()) return;
    }
  }
  for (int32_t k = 0; k < kEndSections; ++k) {
    FitSectionToFeatures(skeleton, point[k], nullptr, group[k], mesh[k], toBone[k], CrSectionFinish::kNone,
                         CrSectionScaling::kAboutBones, kFirstEndFeature + k);
    if (CrErrorSet()) return;
  }
}

void StoreEndSectionShapes(CrMBoneObj& skeleton) {
  for (int32_t k = 0; k < kEndSections; ++k) {
    skeleton.EndSections().shapes[k].Empty();
    skeleton.EndSections().kept[k] = true;
  }
  for (int32_t k = 0; k < kEndSections; ++k) {
    CrVec3 unused;
    if (!FeaturePoint(skeleton, kFirstEndFeature + k, &unused)) continue;
    CrMGroup* group = nullptr;
    CrMMeshObj* mesh = nullptr;
    CrMatrix toBone;
    FindFeatureSection(skeleton, kFirstEndFeature + k, &group, &mesh, &toBone);
    if (CrErrorSet()) return;
    if (!group) continue;
    CrMPtrArray<CrMVertex> vertices;
    CollectGroupElements(*mesh, group, nullptr, nullptr, &vertices);
    if (CrErrorSet()) return;
    CrVec3 centre;
    CentreOfVertices(vertices, toBone, true, &centre);
    if (!skeleton.EndSections().shapes[k].Reserve(vertices.Count())) {
      CrSetNoMemory();
      return;
    }
    for (const CrMVertex* v : vertices) {
      CrVec3 p;
      CrTransformPoint(&toBone, &v->position, &p);
      skeleton.EndSections().shapes[k].Add(CrVecSub(p, centre));
    }
  }
}

const CrMVec3Array* EndSectionShape(const CrMBoneObj& skeleton, int32_t id) {
  const int32_t k = id - kFirstEndFeature;
  if (k < 0 || k >= kEndSections || !skeleton.EndSections().kept[k]) return nullptr;
  return &skeleton.EndSections().shapes[k];
}

void FitSection100(CrMBoneObj& skeleton) {
  CrVec3 unused;
  if (!skeleton.HasBinding() || !FeaturePoint(skeleton, 100, &unused)) {
    Decline();
    return;
  }
  CrMGroup* group = nullptr;
  CrMMeshObj* mesh = nullptr;
  CrMatrix toBone;
  FindFeatureSection(skeleton, 100, &group, &mesh, &toBone);
  if (CrErrorSet()) return;
  if (!group) {
    Decline();
    return;
  }
  CrMPtrArray<CrMVertex> vertices;
  CollectGroupElements(*mesh, group, nullptr, nullptr, &vertices);
  if (CrErrorSet()) return;
  // Moved onto its own centre: nothing moves, but the band and its rings are backed up and
  // so rebound as moved vertices.
  CrVec3 centre;
  CentreOfVertices(vertices, toBone, true, &centre);
  FitSectionToFeatures(skeleton, centre, nullptr, group, mesh, toBone, CrSectionFinish::kRebind,
                       CrSectionScaling::kAboutMean, kCrSectionFlat);
}

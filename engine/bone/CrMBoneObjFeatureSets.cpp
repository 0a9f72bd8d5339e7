// Landmark feature sets of a bone object: the entries a feature list names, the points
// placed on them one by one, and the end sections of the body (the four groups of magenta
// faces at the hands and feet) that the landmarks of features 4 to 7 stand for.
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/model/CrMFace.h"
#include "engine/model/CrMGroup.h"
#include "engine/model/CrMLine.h"
#include "engine/model/CrMVertex.h"

namespace {

// The leading decimal integer of a text line: blanks skipped, an optional sign, digits;
// whatever follows is ignored, and a line without one gives 0. Held within 32 bits.
int64_t LeadingInteger(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return negative ? -value : value;
}

uint32_t Low16(int64_t value) { return static_cast<uint32_t>(value) & 0xFFFFu; }

// A group that may be an end section, with the middle of the box of its lines' ends.
struct SectionCandidate {
  CrMGroup* group;
  CrVec3 centre;
};

}  // namespace

void CrMBoneObj::SetActiveFeatureSet(int32_t) { activeFeatureSet_ = 0; }

void CrMBoneObj::ResetFeatureSets() {
  for (FeatureSet& set : featureSets_) {
    for (int32_t& position : set.positionOf) position = -1;
    set.count = 0;
    set.stepping = 1;
    set.current = 0;
  }
  activeFeatureSet_ = 0;
}

void CrMBoneObj::LoadFeatureSet(CrQFile* file) {
  FeatureSet& set = featureSets_[activeFeatureSet_];
  char line[256];
  int32_t offset = 0;
  for (;;) {
    offset = file->ReadLineAt(offset, line, nullptr);
    if (line[0] == '\0') return;
    const int64_t id = LeadingInteger(line);
    if (id < 0 || id >= kFeatureIds || set.count >= kFeatureIds) {
      // Beyond the table: the list is damaged from here on.
      CrSetError(kCrErrDamaged);
      return;
    }
    offset = file->ReadLineAt(offset, line, nullptr);
    const uint32_t first = Low16(LeadingInteger(line));
    offset = file->ReadLineAt(offset, line, nullptr);
    const uint32_t second = Low16(LeadingInteger(line));
    const int32_t position = set.count++;
    set.ids[position] = static_cast<int32_t>(id);
    set.values[position] = (first << 16) | second;
    set.positionOf[id] = position;
  }
}

void CrMBoneObj::GetFeatureSet(int32_t* count, int32_t* current, uint8_t* stepping, const int32_t** ids,
                               const uint32_t** values, const CrVec3** points) const {
  const FeatureSet& set = ActiveFeatureSet();
  if (count) *count = set.count;
  if (current) *current = set.current;
  if (stepping) *stepping = set.stepping;
  if (ids) *ids = set.ids;
  if (values) *values = set.values;
  if (points) *points = set.points;
}

void CrMBoneObj::SetCurrentFeaturePoint(const CrVec3& p) {
  FeatureSet& set = featureSets_[activeFeatureSet_];
  if (set.current < 0 || set.current >= set.count) return;
  set.points[set.current] = p;
}

void CrMBoneObj::SetCurrentFeaturePosition(int32_t position) { featureSets_[activeFeatureSet_].current = position; }

int32_t CrMBoneObj::GetFeatureId(int32_t position) const {
  const FeatureSet& set = ActiveFeatureSet();
  return position >= 0 && position < set.count ? set.ids[position] : -1;
}

void CrMBoneObj::StepFeaturePoint() {
  FeatureSet& set = featureSets_[activeFeatureSet_];
  if (++set.current < set.count) return;
  set.stepping = 0;
  set.current = set.count - 1;
}

void CrMBoneObj::PickFeaturePoint(const CrVec3& p) {
  FeatureSet& set = featureSets_[activeFeatureSet_];
  set.current = 0;
  double best = std::numeric_limits<double>::infinity();
  for (int32_t i = 0; i < set.count; ++i) {
    const double d = CrPointDistance(&set.points[i], &p);
    if (d < best) {
      best = d;
      set.current = i;
    }
  }
}

bool CrMBoneObj::FeaturePoint(int32_t id, CrVec3* out) const {
  if (id < 0 || id >= kFeatureIds) return false;
  const FeatureSet& set = ActiveFeatureSet();
  const int32_t position = set.positionOf[id];
  if (position < 0 || position >= set.count) return false;
  // While the points are being placed, those from the current position on are not yet.
  if (set.stepping && position >= set.current) return false;
  *out = set.points[position];
  return true;
}

void CrMBoneObj::FindFeatureSection(int32_t id, CrMGroup** group, CrMMeshObj** mesh, CrMatrix* toBone) {
  *group = nullptr;
  // Only the end sections are found here.
  if (id < 4 || id > 7) {
    CrSetNotice(kCrNoticeDeclined);
    return;
  }
  if (!HasBinding()) return;
  CrMatrix ownInverse;
  GetDerivedTransform(&ownInverse);
  CrMDrivenMeshes driven;
  GatherDriven(&driven);
  if (CrErrorSet()) return;

  // More than four candidates leave the choice to the user: nothing is chosen.
  constexpr int32_t kMaxCandidates = 4;
  SectionCandidate candidates[kMaxCandidates];
  int32_t meshOf[kMaxCandidates] = {};
  int32_t count = 0;
  for (int32_t m = 0; m < driven.meshes.Count(); ++m) {
    CrMMeshObj* candidateMesh = driven.meshes[m];
    if (candidateMesh->IsBoneObject()) continue;
    CrMatrix carry;
    CrMatMultiply(&ownInverse, &driven.forward[m], &carry);
    for (CrMGroup* g : *candidateMesh->GroupList()) {
      bool marked = false;
      bool other = false;
      constexpr double kInf = std::numeric_limits<double>::infinity();
      CrVec3 lo = {kInf, kInf, kInf};
      CrVec3 hi = {-kInf, -kInf, -kInf};
      for (CrMLine* line : *candidateMesh->LineList()) {
        if (line->group != g) continue;
        const CrMFace* face = line->faceAB ? line->faceAB : line->faceBA;
        if (face) {
          if (CrFaceColourCodeOf(face) == kCrFaceMagenta)
            marked = true;
          else
            other = true;
        }
        for (const CrMVertex* end : {line->endA, line->endB}) {
          CrVec3 p;
          CrTransformPoint(&carry, &end->position, &p);
          lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
          hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        }
      }
      if (!marked || other) continue;
      if (count == kMaxCandidates) return;
      candidates[count] = {g, CrVecScale(CrVecAdd(lo, hi), 0.5)};
      meshOf[count] = m;
      ++count;
    }
  }
  if (count < 3) return;
  int32_t minX = 0, maxX = 0, minY = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (candidates[i].centre.x < candidates[minX].centre.x) minX = i;
    if (candidates[i].centre.x > candidates[maxX].centre.x) maxX = i;
    if (candidates[i].centre.y < candidates[minY].centre.y) minY = i;
  }
  if (minX == maxX || minX == minY || maxX == minY) return;
  int32_t chosen = 2;
  for (int32_t i = 0; i < count; ++i) {
    if (i != minX && i != maxX && i != minY) {
      chosen = i;
      break;
    }
  }
  if (id == 4) chosen = maxX;
  if (id == 5) chosen = minX;
  if (id == 7) chosen = minY;
  *group = candidates[chosen].group;
  *mesh = driven.meshes[meshOf[chosen]];
  CrMatMultiply(&ownInverse, &driven.forward[meshOf[chosen]], toBone);
}

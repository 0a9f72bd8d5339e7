// Landmark feature sets of a bone object: the entries a feature list names and the points
// placed on them one by one.
#include <cstdint>

#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"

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

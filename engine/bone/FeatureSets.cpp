// Landmark feature sets of a bone object: the entries a feature list names and the points
// placed on them one by one.
#include <cstdint>

#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"

namespace {

// The leading decimal integer of a text line: blanks skipped, an optional sign, digits;
// whatever follows is ignored, and a line without one gives 0. Held within 32 bits.
int64_t LeadingInteger(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  // The cap is applied after each digit, so the 64-bit product cannot overflow however long the
  // digit run is. 99999999999 comes out as 2147483647, and with a minus sign as -2147483647.
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return negative ? -value : value;
}

// Keeps the low 16 bits, so a negative number wraps: -1 becomes 65535.
uint32_t Low16(int64_t value) { return static_cast<uint32_t>(value) & 0xFFFFu; }

}  // namespace

void SetActiveFeatureSet(CrMBoneObj& skeleton, int32_t) { skeleton.Landmarks().active = 0; }

void ResetFeatureSets(CrMBoneObj& skeleton) {
  // Ids, values and points keep their old contents. A count of 0 and positions of -1 are what put
  // them out of reach of the lookups. With stepping set and current 0, FeaturePoint then gives out
  // no point until StepFeaturePoint moves on.
  for (CrMBoneObj::FeatureSet& set : skeleton.Landmarks().sets) {
    for (int32_t& position : set.positionOf) position = -1;
    set.count = 0;
    set.stepping = 1;
    set.current = 0;
  }
  skeleton.Landmarks().active = 0;
}

void LoadFeatureSet(CrMBoneObj& skeleton, CrQFile* file) {
  CrMBoneObj::FeatureSet& set = skeleton.Landmarks().sets[skeleton.Landmarks().active];
  char line[256];
  int32_t offset = 0;
  for (;;) {
    // The returned offset is passed to the next read, so the three reads of a round take
    // consecutive lines.
    offset = file->ReadLineAt(offset, line, nullptr);
    if (line[0] == '\0') return;
    const int64_t id = LeadingInteger(line);
    // Checked before anything is stored, because id indexes positionOf and the count becomes the
    // next index into ids and values. The count needs its own test since a repeated id takes a
    // further place. An id capped by LeadingInteger fails here too.
    if (id < 0 || id >= CrMBoneObj::kFeatureIds || set.count >= CrMBoneObj::kFeatureIds) {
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
    // First value in the high half, second in the low: 3 and 5 give 0x00030005.
    set.values[position] = (first << 16) | second;
    // When an id repeats, the later entry wins the lookup by id, while the earlier one stays in
    // the list and is still stepped through.
    set.positionOf[id] = position;
  }
}

void GetFeatureSet(const CrMBoneObj& skeleton, int32_t* count, int32_t* current, uint8_t* stepping, const int32_t** ids,
                   const uint32_t** values, const CrVec3** points) {
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(skeleton);
  if (count) *count = set.count;
  if (current) *current = set.current;
  if (stepping) *stepping = set.stepping;
  // The three array pointers lead into the set itself, so later loads and placements show through
  // them.
  if (ids) *ids = set.ids;
  if (values) *values = set.values;
  if (points) *points = set.points;
}

void SetCurrentFeaturePoint(CrMBoneObj& skeleton, const CrVec3& p) {
  CrMBoneObj::FeatureSet& set = skeleton.Landmarks().sets[skeleton.Landmarks().active];
  if (set.current < 0 || set.current >= set.count) return;
  set.points[set.current] = p;
}

void SetCurrentFeaturePosition(CrMBoneObj& skeleton, int32_t position) {
  // Stored without a range check; SetCurrentFeaturePoint ignores a point while the position lies
  // outside the list.
  skeleton.Landmarks().sets[skeleton.Landmarks().active].current = position;
}

int32_t GetFeatureId(const CrMBoneObj& skeleton, int32_t position) {
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(skeleton);
  return position >= 0 && position < set.count ? set.ids[position] : -1;
}

void StepFeaturePoint(CrMBoneObj& skeleton) {
  CrMBoneObj::FeatureSet& set = skeleton.Landmarks().sets[skeleton.Landmarks().active];
  // With three entries, two steps lead from 0 to 2. The third reaches 3, clears the flag and
  // returns to 2, and from then on FeaturePoint gives out the last point as well.
  if (++set.current < set.count) return;
  set.stepping = 0;
  set.current = set.count - 1;
}

void PickFeaturePoint(CrMBoneObj& skeleton, const CrVec3& p) {
  CrMBoneObj::FeatureSet& set = skeleton.Landmarks().sets[skeleton.Landmarks().active];
  set.current = 0;
  double best = std::numeric_limits<double>::infinity();
  for (int32_t i = 0; i < set.count; ++i) {
    const double d = CrPointDistance(&set.points[i], &p);
    // The strict comparison keeps the earlier entry on a tie: distances 5, 2, 2 select position 1.
    if (d < best) {
      best = d;
      set.current = i;
    }
  }
}

bool FeaturePoint(const CrMBoneObj& skeleton, int32_t id, CrVec3* out) {
  if (id < 0 || id >= CrMBoneObj::kFeatureIds) return false;
  const CrMBoneObj::FeatureSet& set = ActiveFeatureSet(skeleton);
  const int32_t position = set.positionOf[id];
  // A position of -1 marks an id the list does not name.
  if (position < 0 || position >= set.count) return false;
  // While the points are being placed, those from the current position on are not yet.
  if (set.stepping && position >= set.current) return false;
  *out = set.points[position];
  return true;
}

int32_t GetActiveFeatureSet(const CrMBoneObj& skeleton) { return skeleton.Landmarks().active; }

const CrMBoneObj::FeatureSet& ActiveFeatureSet(const CrMBoneObj& skeleton) {
  return skeleton.Landmarks().sets[skeleton.Landmarks().active];
}

bool IsFeatureStepping(const CrMBoneObj& skeleton) { return ActiveFeatureSet(skeleton).stepping; }

int32_t GetCurrentFeaturePosition(const CrMBoneObj& skeleton) { return ActiveFeatureSet(skeleton).current; }

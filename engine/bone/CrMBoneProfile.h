#pragma once
// The body profiles a bone object keeps while it fits its body to the skeleton
// (CrMBoneObj::FitBodyProfiles): for every bone, four profile kinds (0 plain body, 1 skin
// on red lines, 2 on magenta lines, 3 on green lines), each with four lists by side code
// (1 beyond a free head, 2 and 3 the two sides of the plane of the viewing direction and
// the bone, 4 beyond a free tail). A list holds samples (t along the bone, value) in
// ascending t; a new sample goes behind every sample of smaller t and in front of those
// of equal t. The profiles exist only while a fit runs.
#include <cstdint>

struct CrMBoneProfileSample {
  double t;
  double value;
};

struct CrMBoneProfileList {
  int32_t count = 0;
  int32_t capacity = 0;
  CrMBoneProfileSample* samples = nullptr;

  // Inserts in order; false (list unchanged) when memory runs out.
  bool Insert(double t, double value);
  // The index of the first sample whose t is t or more (count when none).
  int32_t FirstNotBelow(double t) const;
};

struct CrMBoneProfileSet {
  static constexpr int32_t kSides = 4;
  CrMBoneProfileList side[kSides];  // side code s in side[s - 1]
};

class CrMBoneProfiles {
 public:
  static constexpr int32_t kKinds = 4;

  CrMBoneProfiles() = default;
  ~CrMBoneProfiles() { Free(); }
  CrMBoneProfiles(const CrMBoneProfiles&) = delete;
  CrMBoneProfiles& operator=(const CrMBoneProfiles&) = delete;

  // Empty lists for records bones; false (nothing made) when memory runs out.
  bool Make(int32_t records);
  // Every list with its samples.
  void Free();
  bool IsMade() const { return sets_ != nullptr; }
  int32_t RecordCount() const { return records_; }
  // The list of a record's kind (0 .. 3) and side code (1 .. 4); null for any other.
  CrMBoneProfileList* List(int32_t record, int32_t kind, int32_t side);

 private:
  CrMBoneProfileSet* sets_ = nullptr;  // records_ x kKinds
  int32_t records_ = 0;
};

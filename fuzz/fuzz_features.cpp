// Feature lists (the landmarks a body fitting places), read as doccmd's LoadFeatureSet step
// reads them (LoadFeatureSet over a file stream) into a bone object, twice so that the
// second list is appended to the first; then every entry is placed, stepped through,
// picked and looked up by id, as an editor places landmarks one by one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/bone/CrMBoneObj.h"
#include "engine/bone/FeatureSets.h"
#include "fuzz/FuzzSupport.h"
#include "tools/ToolSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  const std::string path = fuzz::WriteInput("list.txt", data, size);
  CrMBoneObj bones;
  ResetFeatureSets(bones);
  for (int32_t pass = 0; pass < 2 && !CrErrorSet(); ++pass) {
    try {
      CrQFile file(path.c_str(), kCrFileRead);
      LoadFeatureSet(bones, &file);
    } catch (const CrFileException&) {
    }
  }
  CrClearError();
  int32_t count = 0;
  GetFeatureSet(bones, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (count < 0 || count > CrMBoneObj::kFeatureIds) std::abort();
  for (int32_t i = 0; i < count && IsFeatureStepping(bones); ++i) {
    SetCurrentFeaturePoint(bones, CrVec3{static_cast<double>(i), static_cast<double>(GetFeatureId(bones, i)), 0});
    StepFeaturePoint(bones);
  }
  PickFeaturePoint(bones, CrVec3{1, 0, 0});
  CrVec3 point{};
  for (int32_t id = -1; id <= CrMBoneObj::kFeatureIds; ++id) FeaturePoint(bones, id, &point);
  GetFeatureId(bones, count);
  CrClearError();
  return 0;
}

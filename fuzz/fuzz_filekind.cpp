// The file-kind probe (CrDetectFileKind), as doccmd's DetectFileKind step asks it of a named
// file. The first input byte chooses the file's name from a table (the extensions the probe
// decides by, and names without one); the rest is the file. The answer must be one of the
// kinds, and a document must be left where its reader starts: at 0 or behind the prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/document/CrQFileKind.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr const char* kNames[] = {"model.qxt", "model.QXS", "model.dxf", "model.lwo", "model.zep", "model.obj",
                                  "pose.qxw",  "anim.qxv",  "model",     "dxfmodel",  "x.bin",     "model.qxt.old"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

bool IsKind(int32_t kind) {
  switch (kind) {
    case kCrFileKindUnknown:
    case kCrFileKindLwob:
    case kCrFileKindZep:
    case kCrFileKindDxf:
    case kCrFileKindDocument:
    case kCrFileKindObj:
    case kCrFileKindSwappedDocument:
    case kCrFileKindPose:
    case kCrFileKindAnimation:
    case kCrFileKindLwo2: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* name = kNames[data[0] % kNameCount];
  const std::string path = fuzz::WriteInput(name, data + 1, size - 1);
  try {
    CrQFile file(path.c_str(), kCrFileRead);
    const int32_t kind = CrDetectFileKind(&file, path);
    if (!IsKind(kind)) std::abort();
    uint32_t position = 0;
    file.GetPosition(&position);
    if ((kind == kCrFileKindDocument || kind == kCrFileKindSwappedDocument) && size > 1 && position != 0 &&
        position != 128)
      std::abort();
  } catch (const CrFileException&) {
  }
  CrClearError();
  return 0;
}

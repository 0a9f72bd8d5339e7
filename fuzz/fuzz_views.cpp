// The view list of a document file, read by the view holder (ViewHolder::ReadViews) for the
// sample document as the document holder reads it. The first input byte chooses the byte
// order (bit 0 set: the swapped order of versions -4, -6, -8, -10); the rest is the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SampleWork.h"
#include "tools/ToolSupport.h"
#include "viewer/DocHolder.h"
#include "viewer/ViewHolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  static DocHolder* const holder = [] {
    const std::string path = fuzz::ScratchPath("data.qxt");
    auto* made = new DocHolder;
    if (!WriteSampleDocument(path, 0, -5, 0) || made->LoadDocument(path.c_str()) != DocHolder::kOk) std::abort();
    return made;
  }();
  if (size < 1) return 0;
  const std::string path = fuzz::WriteInput("views", data + 1, size - 1);
  try {
    CrQFile file(path.c_str(), kCrFileRead);
    file.swapMiddle = data[0] & 1;
    ViewHolder views(holder);
    views.ReadViews(&file, holder);
  } catch (const CrFileException&) {
  }
  CrClearError();
  return 0;
}

// The work container: the archive appended behind the viewer's program file, extracted
// as the viewer extracts it at start (ExtractAppendedArchive) into a folder of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "viewer/AppendedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("viewer", data, size);
  std::string folder;  // made afresh under $TMPDIR, as the viewer makes it
  if (ExtractAppendedArchive(path, folder) && !folder.empty()) RemoveExtractFolder(folder);
  return 0;
}

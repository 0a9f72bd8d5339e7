// The document file, loaded as the viewer and docdump load it (DocHolder), then written
// back at the version it was read with and loaded again, as docdump --resave does: the
// writers must cope with whatever the readers let through.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "tools/ToolSupport.h"
#include "viewer/DocHolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ViewerEngineSetup engine;
  const std::string path = fuzz::WriteInput("data.qxt", data, size);
  DocHolder holder;
  if (holder.LoadDocument(path.c_str()) != DocHolder::kOk) return 0;
  const std::string resaved = fuzz::ScratchPath("resaved.qxt");
  if (holder.SaveDocumentAsVersion(resaved.c_str(), holder.GetVersion(), 0) != DocHolder::kOk) return 0;
  DocHolder again;
  again.LoadDocument(resaved.c_str());
  return 0;
}

// The developer's statistics dump of the selected meshes, the consistency check of every
// mesh, and the engine's trace sink that the dump writes to.
#include <cstdio>

#include "engine/base/CrError.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/MeshStatistics.h"
#include "engine/model/CrMMeshObj.h"

namespace {
CrTraceSink gTraceSink = nullptr;
}

void CrTrace(const char* text, int32_t flag) {
  if (gTraceSink) gTraceSink(text, flag);
}

// Hands back the replaced pointer so that a caller can trace into its own sink for a while and
// then pass the old one in again; installing null turns tracing off.
CrTraceSink CrSetTraceSink(CrTraceSink sink) {
  CrTraceSink previous = gTraceSink;
  gTraceSink = sink;
  return previous;
}

void DumpMeshStatistics(CrMDocObj& doc) {
  CrMMeshArray selected, unused, withSelection;
  CollectSelectedMeshObjects(doc, &selected);
  if (CrErrorSet()) return;
  CollectMeshesWithSelection(doc, &doc, &withSelection);
  if (CrErrorSet()) return;

  // Both lists are complete before the first text goes out, so a failure while collecting leaves
  // nothing in the sink.
  CrTrace("\r", 0);
  // Indexed in the order CountElements fills its four arguments, and kFormats is read with the
  // same index, so the three must change together.
  int32_t totals[4] = {0, 0, 0, 0};
  const CrMMeshArray* lists[3] = {&selected, &unused, &withSelection};
  for (const CrMMeshArray* list : lists) {
    for (CrMMeshObj* mesh : *list) {
      int32_t counts[4] = {0, 0, 0, 0};
      mesh->CountElements(&counts[0], &counts[1], &counts[2], &counts[3]);
      // Totals wrap as the 32-bit counters they are rather than overflow.
      for (int i = 0; i < 4; ++i)
        totals[i] = static_cast<int32_t>(static_cast<uint32_t>(totals[i]) + static_cast<uint32_t>(counts[i]));
      CrTrace(mesh->IsClosed() ? "solid \r" : "surface \r", 0);
    }
  }
  static const char* const kFormats[4] = {"num of vert %7d \r", "num of line %7d \r", "num of face %7d \r",
                                          "num of flln %7d \r"};
  for (int i = 0; i < 4; ++i) {
    char text[64];
    // %7d pads short totals to seven places, so 1234 gets three leading blanks; the widest 32-bit
    // number has eleven characters and still fits the 64 bytes.
    std::snprintf(text, sizeof text, kFormats[i], totals[i]);
    CrTrace(text, i == 3 ? 1 : 0);
  }
}

void VerifyAllMeshes(CrMDocObj& doc) {
  CrMMeshArray meshes;
  doc.CollectMeshObjects(&doc, &meshes);
  if (CrErrorSet()) return;
  // Stops at the first mesh that leaves an error recorded, so the meshes behind it stay unchecked.
  for (CrMMeshObj* mesh : meshes) {
    mesh->VerifyMesh(1);
    if (CrErrorSet()) return;
  }
}

#pragma once
// The developer's statistics dump of the selected meshes, the consistency check of every
// mesh, and the engine's trace sink that the dump writes to.
#include <cstdint>

class CrMDocObj;

// The engine's trace sink: discarded unless a sink is installed (flag 1 marks the last
// line of a block). Answers the sink that was installed before.
using CrTraceSink = void (*)(const char* text, int32_t flag);
void CrTrace(const char* text, int32_t flag);
CrTraceSink CrSetTraceSink(CrTraceSink sink);

// Hands the element counts of the selected meshes to the trace sink.
void DumpMeshStatistics(CrMDocObj& doc);
// Checks every mesh's elements; a breach is an internal error.
void VerifyAllMeshes(CrMDocObj& doc);

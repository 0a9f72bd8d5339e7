// The inert tracker: accepts and ignores.
#include "engine/track/CrQTrackInert.h"

CrQTrackInert::~CrQTrackInert() = default;

bool CrQTrackInert::Press(CrQMousePoint, int32_t, CrQView*, CrQTrackHost*) { return false; }

bool CrQTrackInert::Drag(CrQMousePoint, int32_t) { return true; }

bool CrQTrackInert::Release() { return true; }

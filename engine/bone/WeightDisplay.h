#pragma once
// The bone weight display's data: in the settings' display style 2 the skeleton shows
// how strongly the selected bones (those whose skeleton line is selected) pull on the
// body. The weight is kept in each driven vertex's planarV, which the display overwrites
// on every draw; the drawing itself is DrawBoneWeights (engine/draw/SkeletonDrawing.h).
#include <cstdint>

#include "engine/bone/CrMBoneObj.h"

// Every driven vertex's weight: the sum of its influence's weights whose bone line is
// selected, 0 when none is. Vertices past the last influence keep theirs.
void ComputeSelectedBoneWeights(CrMBoneObj& skeleton);
// While the weight display is on and the skeleton is not bound, editing it refreshes the
// binding the display shows: every bone record takes its line again with its rest ends
// where the joints stand, then the bone update pair runs. Nothing when the records are
// not one per line or there is no binding to refresh.
void RefreshBonesForDisplay(CrMBoneObj& skeleton);

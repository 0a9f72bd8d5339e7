#pragma once
// A tracker that takes every gesture and does nothing with it: the press is not taken
// up, every drag and the release are accepted, and nothing in the document changes.
#include <cstdint>

#include "engine/track/CrQTrack.h"

class CrQTrackInert : public CrQTrack {
 public:
  CrQTrackInert() = default;
  ~CrQTrackInert() override;

  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  bool Release() override;
};

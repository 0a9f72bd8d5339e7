#pragma once
// The collapse tool of the modelling editor: a click on a plain mesh removes a vertex
// (its shortest line collapses into the far end) or collapses a line, dissolving the end
// nearer the click; with CTRL a click on a line joins its two triangles into a quad instead (a
// click on a vertex then does nothing). All the work happens at the press, inside an edit
// step the tracker opens and leaves open for the editor to close; a mesh left without
// vertices is taken out of the document. Drags change nothing.
//
// A press on nothing, or on a bone object, is a soft refusal (the declined notice).
#include <cstdint>

#include "engine/track/CrQTrack.h"

class CrQTrackCollapse : public CrQTrack {
 public:
  CrQTrackCollapse() = default;
  ~CrQTrackCollapse() override;

  // True when the click was carried out without anything recorded in the error state.
  bool Press(CrQMousePoint mouse, int32_t viewFlag, CrQView* view, CrQTrackHost* document) override;
  bool Drag(CrQMousePoint mouse, int32_t viewFlag) override;
  bool Release() override { return true; }
};

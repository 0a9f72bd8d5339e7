#pragma once
// The viewer's frames: how the view's rendered pictures become the 32-bit picture with an
// alpha per pixel that the layered main window shows, and the cache of finished frames.
//
// Pictures are platform::Bitmap (rows bottom-up, B, G, R(, A)); the functions address
// rows counted from the top, so every picture stays upright.
//
// Alpha comes from one of two renderings:
// - one pass on pure green (0, 255, 0): exactly that colour becomes fully transparent,
//   every other pixel fully opaque. Materials of pure green are nudged to green 254 when
//   the document is loaded, so a model never keys itself out by its own colour;
// - two passes, on white and on black, when some material is translucent: a pixel that
//   lets the background through by a share s is s darker on black than on white, so the
//   difference of the two gives the alpha and the black pass gives the colour times
//   alpha.
// The window wants premultiplied colours (no colour byte above its alpha): Premultiply
// runs on every rendered frame that is not so already (a green-key frame is) before it is
// shown or cached.
#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/LayeredWindow.h"

// One-pass conversion: pass (24 bits, or 32 with the fourth byte ignored) into frame (32
// bits, same size). A pixel of blue 0, green 255, red 0 becomes (0, 0, 0) with alpha 0;
// every other pixel is copied with alpha 255. The result is premultiplied already.
// False, frame unchanged, for other depths or sizes that differ.
bool ConvertGreenKey(const platform::Bitmap& pass, platform::Bitmap& frame);

// Two-pass conversion: white and black (24 bits, the scene drawn on white and on black)
// into frame (32 bits, same size). alpha = (black's three channels - white's three
// channels + 765) / 3, at most 255; alpha 0 gives (0, 0, 0); otherwise each channel is
// black's channel x 255 / alpha, at most 255. Integer division throughout. False, frame
// unchanged, for other depths or sizes that differ.
bool ConvertTwoPass(const platform::Bitmap& white, const platform::Bitmap& black, platform::Bitmap& frame);

// Multiplies blue, green and red of every pixel by its alpha / 255, truncated; alpha stays.
// Only 32-bit images; false (image unchanged) for any other.
bool Premultiply(platform::Bitmap& image);

// The look of the window while a drag resizes it: a white picture of frame's size with a
// one-pixel black border, the (premultiplied) frame drawn over it with its alpha, and a
// focus rectangle round the whole picture: every other pixel of the outer edge, from the
// top-left corner on, inverted. Every pixel of look is opaque (alpha 255); the window
// shows it without blending. False, look empty, for a frame that is not 32 bits or when
// memory runs out.
bool MakeResizeLook(const platform::Bitmap& frame, platform::Bitmap& look);

// Puts a finished (premultiplied) frame on the layered window, which takes its size and
// keeps its place: blended by each pixel's alpha, or, while a drag resizes the window, as
// the opaque resize look of MakeResizeLook. False when the window refuses the frame or
// the look cannot be made; the window then keeps showing its previous frame.
bool ShowFrame(platform::LayeredWindow& window, const platform::Bitmap& frame, bool resizing);

// Finished frames of one turn or one animation cycle, kept so that a repeating turn or
// loop skips posing, rendering and premultiplying. The caller keeps the cache index; each
// fetch and store first wraps it into the slots.
//
// A premultiplied frame is four zero bytes wherever the model is not, and the model
// covers a fraction of its window: a slot keeps, for each row, only the pixels from the
// first to the last one that is not all zeros, and a fetch writes zeros round them. A
// turn's sixty frames then take a fraction of sixty whole pictures, and what a fetch
// gives back is the stored frame byte for byte.
class FrameCache {
 public:
  // Slots of one turn: the turning step of a cached turn is a sixtieth of a full turn.
  static constexpr int32_t kTurnSlots = 60;

  // The number of slots that the viewer's state asks for: while the animation plays
  // (playRate not 0) and the model does not turn, one per frame of the loop: the key
  // poses plus the in-between frames of every segment; while it turns and the animation
  // does not play, one per turning step; otherwise (turning and playing, or neither) none.
  static int32_t SlotCountFor(int32_t playRate, double rotationSpeed, const std::vector<int32_t>& inBetweenCounts);

  FrameCache() = default;
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // Frees every frame and makes slotCount empty slots (none for 0 or less); the caller
  // sets its cache index to 0. False, leaving no slots, when memory runs out.
  bool Reset(int32_t slotCount);
  // Frees every frame and the slots.
  void Free();

  // Wraps index into 0 .. SlotCount() - 1: -1 is the last slot, SlotCount() the first.
  // Without slots index stays as it is.
  void WrapIndex(int32_t& index) const;

  // Copies the frame of slot index (wrapped) into image, at its top-left corner, clipped
  // to image. Nothing, false, when the slot is empty, when the animation plays while the
  // model turns (no frame of such a state repeats), or when image is not 32 bits.
  bool Fetch(int32_t& index, bool turningWhilePlaying, platform::Bitmap& image) const;
  // Keeps a copy of image (32 bits) in slot index (wrapped). Without slots nothing is
  // kept and the store counts as done (true). False, the slot left empty, when memory for
  // the copy runs out or image is not 32 bits.
  bool Store(int32_t& index, const platform::Bitmap& image);

  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  bool IsFilled(int32_t slot) const {
    return slot >= 0 && slot < SlotCount() && slots_[static_cast<std::size_t>(slot)].filled;
  }

 private:
  // The pixels of one row from first to just before end; first == end for a row of zeros.
  struct RowSpan {
    int32_t first = 0;
    int32_t end = 0;
  };
  struct Slot {
    std::vector<RowSpan> rows;    // one per row of the frame, top first
    std::vector<uint8_t> pixels;  // the rows' spans, 4 bytes a pixel, one after another
    int32_t width = 0;
    bool filled = false;
  };
  std::vector<Slot> slots_;
};

/*
 * Turns rendered pictures into 32-bit frames with alpha, puts them on the layered window and keeps
 * finished ones for reuse. One of the two converters fills a frame from one green pass or from a
 * white and a black pass; the two-pass result has straight colours and must go through Premultiply
 * before it is shown or stored. The resize look is built from that premultiplied frame. FrameCache
 * shares one vector of slots among its methods: Reset sizes it, Store trims a frame into a slot,
 * and Fetch rebuilds the picture from the trimmed rows.
 */
#include "viewer/FrameOutput.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

bool SameSize(const platform::Bitmap& a, const platform::Bitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

}  // namespace

// All checks come before the first write, so a refused call leaves frame as it was. The depth of
// pass selects the loop, and both loops give the same bytes.
bool ConvertGreenKey(const platform::Bitmap& pass, platform::Bitmap& frame) {
  const int32_t step = pass.BitsPerPixel() / 8;
  if (pass.IsEmpty() || (step != 3 && step != 4) || frame.BitsPerPixel() != 32 || !SameSize(pass, frame)) {
    return false;
  }
  const int32_t width = pass.Width();
  for (int32_t y = 0; y < pass.Height(); ++y) {
    const uint8_t* in = pass.Row(y);
    uint8_t* out = frame.Row(y);
    if (step == 4 && std::endian::native == std::endian::little) {
      // A pixel a word (blue in the low byte), in a loop the compiler runs several pixels
      // a step: a frame of the playing animation comes this way.
      for (int32_t x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, in + 4 * x, 4);
        // The mask drops the undefined fourth byte before the comparison, and the OR then
        // overwrites it: 0x12345678 becomes 0xFF345678, while 0x1200FF00 becomes 0.
        pixel = (pixel & 0xFFFFFFu) == 0x00FF00u ? 0u : pixel | 0xFF000000u;
        std::memcpy(out + 4 * x, &pixel, 4);
      }
      continue;
    }
    for (int32_t x = 0; x < width; ++x, in += step, out += 4) {
      if (in[0] == 0 && in[1] == 255 && in[2] == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
      } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
    }
  }
  return true;
}

bool ConvertTwoPass(const platform::Bitmap& white, const platform::Bitmap& black, platform::Bitmap& frame) {
  if (white.IsEmpty() || white.BitsPerPixel() != 24 || black.BitsPerPixel() != 24 || frame.BitsPerPixel() != 32 ||
      !SameSize(white, black) || !SameSize(white, frame)) {
    return false;
  }
  for (int32_t y = 0; y < white.Height(); ++y) {
    const uint8_t* w = white.Row(y);
    const uint8_t* k = black.Row(y);
    uint8_t* out = frame.Row(y);
    // An opaque pixel is equal in both passes, so the sum is 765 and alpha 255. Pure background is
    // 0 on black and 765 on white, so the sum is 0. White at half cover gives 128 a channel on
    // black and 255 on white: 384 - 765 + 765 = 384, alpha 128. The sum cannot fall below 0, since
    // the white channels total at most 765.
    for (int32_t x = 0; x < white.Width(); ++x, w += 3, k += 3, out += 4) {
      // Black brighter than white (noise of the two renderings) still means opaque.
      const int32_t sum = k[0] + k[1] + k[2] - w[0] - w[1] - w[2] + 765;
      const int32_t alpha = std::min(sum / 3, 255);
      // Sums of 1 and 2 also truncate to 0, and this branch keeps the division below from dividing
      // by zero.
      if (alpha == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // The black pass holds colour times alpha, so dividing restores the straight colour: 128 *
      // 255 / 128 = 255. The cap is needed because noise or truncated alpha can push the quotient
      // above what a byte holds.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::min(k[c] * 255 / alpha, 255));
      out[3] = static_cast<uint8_t>(alpha);
    }
  }
  return true;
}

bool Premultiply(platform::Bitmap& image) {
  if (image.IsEmpty() || image.BitsPerPixel() != 32) return false;
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* p = image.Row(y);
    for (int32_t x = 0; x < image.Width(); ++x, p += 4) {
      const uint32_t alpha = p[3];
      // A green-key frame holds only these two: the model, and the space round it.
      if (alpha == 255) continue;
      if (alpha == 0) {
        p[0] = p[1] = p[2] = 0;
        continue;
      }
      // Truncation keeps each colour at or below its alpha: 200 at alpha 128 becomes 100. Running
      // this twice on a translucent pixel would darken it again.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] * alpha / 255);
    }
  }
  return true;
}

bool MakeResizeLook(const platform::Bitmap& frame, platform::Bitmap& look) {
  // look is emptied before frame is read, so the two must be different pictures.
  look.Clear();
  if (frame.IsEmpty() || frame.BitsPerPixel() != 32) return false;
  const int32_t w = frame.Width();
  const int32_t h = frame.Height();
  if (!look.Create(w, h, 32)) return false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = frame.Row(y);
    uint8_t* dst = look.Row(y);
    for (int32_t x = 0; x < w; ++x, src += 4, dst += 4) {
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const uint32_t paper = edge ? 0 : 255;  // white inside a black border
      // Source over: the premultiplied frame plus what its alpha lets through.
      const uint32_t through = 255u - src[3];
      for (int c = 0; c < 3; ++c) {
        // Over white paper, a premultiplied 100 with alpha 128 gives 100 + 127 = 227. On the edge
        // the paper is 0, so only the frame's own colour remains.
        uint32_t v = src[c] + paper * through / 255;
        if (v > 255) v = 255;  // only a frame that is not premultiplied gets here
        // The focus rectangle: a dotted edge drawn by inverting.
        if (edge && ((x + y) & 1) == 0) v ^= 0xFFu;
        dst[c] = static_cast<uint8_t>(v);
      }
      dst[3] = 255;
    }
  }
  return true;
}

bool ShowFrame(platform::LayeredWindow& window, const platform::Bitmap& frame, bool resizing) {
  if (!resizing) return window.UpdateLayered(frame, platform::LayeredBlend::kPerPixelAlpha);
  platform::Bitmap look;
  // The look is a temporary, and the window is not touched when it cannot be made.
  return MakeResizeLook(frame, look) && window.UpdateLayered(look, platform::LayeredBlend::kOpaque);
}

// Two key poses with 3 and 0 in-between frames need 2 + 3 = 5 slots. Negative counts add nothing,
// and the 64-bit sum is capped so that it cannot overflow the result.
int32_t FrameCache::SlotCountFor(int32_t playRate, double rotationSpeed, const std::vector<int32_t>& inBetweenCounts) {
  const bool playing = playRate != 0;
  const bool turning = rotationSpeed != 0.0;
  if (playing && !turning) {
    int64_t count = static_cast<int64_t>(inBetweenCounts.size());
    for (int32_t c : inBetweenCounts) count += std::max(c, 0);
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  }
  if (turning && !playing) return kTurnSlots;
  return 0;
}

bool FrameCache::Reset(int32_t slotCount) {
  // Old frames go first, so they never share memory with the new slots, and every new slot starts
  // unfilled.
  Free();
  if (slotCount <= 0) return true;
  try {
    slots_.resize(static_cast<std::size_t>(slotCount));
  } catch (const std::bad_alloc&) {
    Free();
    return false;
  }
  return true;
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void FrameCache::Free() { std::vector<Slot>().swap(slots_); }

void FrameCache::WrapIndex(int32_t& index) const {
  const int32_t count = SlotCount();
  if (count == 0) return;
  // Any index, however far out, lands in a slot: the turn and the loop repeat.
  index %= count;
  // The remainder keeps the sign of the index: with 60 slots, -1 stays -1 and becomes 59 here,
  // while 125 is already 5.
  if (index < 0) index += count;
}

bool FrameCache::Fetch(int32_t& index, bool turningWhilePlaying, platform::Bitmap& image) const {
  if (SlotCount() == 0) return false;
  // The caller's index is wrapped even when the fetch then fails, so a following Store uses the
  // same slot.
  WrapIndex(index);
  const Slot& slot = slots_[static_cast<std::size_t>(index)];
  if (!slot.filled || turningWhilePlaying || image.IsEmpty() || image.BitsPerPixel() != 32) return false;
  // Only the area common to both pictures is written; pixels of image beyond the slot's width or
  // rows keep their old content.
  const int32_t w = std::min(image.Width(), slot.width);
  const int32_t h = std::min(image.Height(), static_cast<int32_t>(slot.rows.size()));
  const uint8_t* span = slot.pixels.data();
  for (int32_t y = 0; y < h; ++y) {
    const RowSpan& row = slot.rows[static_cast<std::size_t>(y)];
    uint8_t* out = image.Row(y);
    // Clipping both ends to w handles a span that lies partly or wholly to the right of a narrower
    // image; in the latter case the row is all zeros.
    const int32_t first = std::min(row.first, w);
    const int32_t end = std::min(row.end, w);
    std::fill_n(out, static_cast<std::size_t>(first) * 4, uint8_t{0});
    if (end > first)
      std::copy_n(span, static_cast<std::size_t>(end - first) * 4, out + static_cast<std::size_t>(first) * 4);
    std::fill_n(out + static_cast<std::size_t>(std::max(end, first)) * 4,
                static_cast<std::size_t>(w - std::max(end, first)) * 4, uint8_t{0});
    // Advances by the whole stored span, not the clipped part, or the later rows would be read
    // from the wrong place.
    span += static_cast<std::size_t>(row.end - row.first) * 4;
  }
  return true;
}

bool FrameCache::Store(int32_t& index, const platform::Bitmap& image) {
  if (SlotCount() == 0) return true;
  WrapIndex(index);
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  // Unmarked before anything changes, so a store that fails part-way cannot leave a half-written
  // slot that Fetch would accept.
  slot.filled = false;
  if (image.IsEmpty() || image.BitsPerPixel() != 32) {
    std::vector<RowSpan>().swap(slot.rows);
    std::vector<uint8_t>().swap(slot.pixels);
    return false;
  }
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  // A pixel is kept when any of its four bytes is not zero; compared as one word.
  auto blank = [](const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word == 0;
  };
  try {
    // The first pass only measures, so the pixel buffer can be allocated once at its exact size.
    // In a row 10 wide with pixels 3 to 6 set, the span is 3 to 7 and takes 16 bytes; a blank row
    // gives 10 to 10 and takes none.
    slot.rows.resize(static_cast<std::size_t>(height));
    std::size_t bytes = 0;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* in = image.Row(y);
      int32_t first = 0;
      while (first < width && blank(in + static_cast<std::size_t>(first) * 4)) ++first;
      int32_t end = width;
      while (end > first && blank(in + static_cast<std::size_t>(end - 1) * 4)) --end;
      slot.rows[static_cast<std::size_t>(y)] = {first, end};
      bytes += static_cast<std::size_t>(end - first) * 4;
    }
    // Sized to this frame: a slot is stored once a turn or loop, so no room is kept.
    if (slot.pixels.size() != bytes) std::vector<uint8_t>(bytes).swap(slot.pixels);
  } catch (const std::bad_alloc&) {
    std::vector<RowSpan>().swap(slot.rows);
    std::vector<uint8_t>().swap(slot.pixels);
    return false;
  }
  uint8_t* out = slot.pixels.data();
  // Rows are packed in the same top-first order in which Fetch walks them; no offsets are stored,
  // so the two loops must agree.
  for (int32_t y = 0; y < height; ++y) {
    const RowSpan& row = slot.rows[static_cast<std::size_t>(y)];
    const std::size_t length = static_cast<std::size_t>(row.end - row.first) * 4;
    std::copy_n(image.Row(y) + static_cast<std::size_t>(row.first) * 4, length, out);
    out += length;
  }
  slot.width = width;
  // Set last, once spans, pixels and width all belong to the same frame.
  slot.filled = true;
  return true;
}

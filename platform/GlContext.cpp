/*
 * Numbers the contexts and copies a context's finished picture into a 24-bit bitmap.
 */
#include "platform/GlContext.h"

namespace platform {

GlContext::GlContext()
    : id_([] {
        // Shared by all contexts and only ever incremented; the first gets 1, so 0 is never an id.
        static uint64_t last = 0;
        return ++last;
      }()) {}

bool GlContext::ReadPicture(Bitmap& out) {
  Finish();
  if (surface_.IsEmpty()) {
    out.Clear();
    return false;
  }
  if (!out.Create(surface_.Width(), surface_.Height(), 24)) return false;
  for (int32_t y = 0; y < surface_.Height(); ++y) {
    const uint8_t* in = surface_.Row(y);
    uint8_t* to = out.Row(y);
    for (int32_t x = 0; x < surface_.Width(); ++x) {
      to[3 * x] = in[4 * x];
      to[3 * x + 1] = in[4 * x + 1];
      to[3 * x + 2] = in[4 * x + 2];
    }
  }
  return true;
}

}  // namespace platform

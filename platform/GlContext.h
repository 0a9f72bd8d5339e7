#pragma once
// OpenGL rendering contexts. A context draws with OpenGL 1.1 into its own off-screen
// picture in memory, which stands in for a bitmap that a window system would let OpenGL
// draw on; the engine's views render through one and read the picture back.
//
// Only one context is current at a time (one thread); OpenGL and GLU calls go to it.
#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Service.h"

namespace platform {

class GlContext {
 public:
  virtual ~GlContext() = default;

  // A number no other context of the process has had or will have; unlike the address it
  // stays unique after a context is deleted and another made.
  uint64_t Id() const { return id_; }

  int32_t Width() const { return surface_.Width(); }
  int32_t Height() const { return surface_.Height(); }

  // Makes this context current, drawing into its picture; false when that fails.
  virtual bool MakeCurrent() = 0;
  // Finishes the drawing and leaves no context current, when this one is current.
  virtual void Release() = 0;
  virtual bool IsCurrent() const = 0;
  // Waits until everything drawn so far has reached the picture (when current).
  virtual void Finish() = 0;

  // The picture: 32 bits per pixel, B, G, R, A, rows bottom-up. Call Finish first when
  // the context is current.
  const Bitmap& Surface() const { return surface_; }
  // The picture, finished, as a 24-bit bitmap of the context's size (alpha dropped);
  // false when memory for it runs out.
  bool ReadPicture(Bitmap& out);

 protected:
  GlContext();

  Bitmap surface_;

 private:
  const uint64_t id_;
};

class GlSystem {
 public:
  virtual ~GlSystem() = default;
  // A new context with an off-screen picture of width x height (RGBA colour and a depth
  // buffer); null when it cannot be made. A side below 1 is refused.
  virtual std::unique_ptr<GlContext> CreateOffscreen(int32_t width, int32_t height) = 0;
  // The current context, or null.
  virtual GlContext* Current() = 0;
};

inline std::unique_ptr<GlContext> CreateOffscreenGlContext(int32_t width, int32_t height) {
  return Service<GlSystem>::Get().CreateOffscreen(width, height);
}
inline GlContext* CurrentGlContext() { return Service<GlSystem>::Get().Current(); }

// Before a program makes its first context: the software renderer draws with as many
// threads of its own as the machine has cores unless told otherwise, and wakes every one
// of them for each frame. Our pictures are small (a window round one figure), so the
// hand-over and the waiting cost more processor time than the threads save, and each
// thread keeps its own tile memory. The renderer is told to draw in the calling thread,
// unless the user has chosen a number (LP_NUM_THREADS). The pixels are the same either
// way: each tile is drawn by the same code whichever thread draws it.
// The renderer also takes and gives back blocks of several hundred kilobytes for every
// frame (the vertex data it copies in, among them). The C library would map each such
// block afresh and unmap it on release, so every frame faulted its pages in again; those
// blocks are kept in the heap instead (blocks up to 4 MB; the heap is trimmed once 8 MB
// lie free at its top).
void PrepareGlEnvironment();

// Mesa's software renderer drawing into memory; used headless and under the viewer alike.
template <>
GlSystem& Service<GlSystem>::Default();

}  // namespace platform

// OpenGL through Mesa's OSMesa: the context renders with the software rasteriser into a
// block of memory that is our 32-bit bitmap, so no display or window system is needed.
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "platform/GlContext.h"

namespace platform {
namespace {

class OsMesaGlContext;
OsMesaGlContext* gCurrent = nullptr;

class OsMesaGlContext final : public GlContext {
 public:
  ~OsMesaGlContext() override {
    Release();
    if (context_) OSMesaDestroyContext(context_);
  }

  bool Init(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    if (!surface_.Create(width, height, 32)) return false;
    // The picture's bytes are B, G, R, A and its first row is the bottom one, which is
    // OSMesa's default row order. Scenes span a near plane a thousandth of their size
    // and a far plane ten times it, which a depth buffer below 24 bits cannot resolve:
    // no context is better than one that draws back faces through front ones.
    for (GLint depthBits : {32, 24}) {
      context_ = OSMesaCreateContextExt(OSMESA_BGRA, depthBits, 0, 0, nullptr);
      if (context_) return true;
    }
    return false;
  }

  bool MakeCurrent() override {
    if (!context_) return false;
    // The context that gives way finishes its drawing first, so its picture is complete
    // when it is read later.
    if (gCurrent && gCurrent != this) glFinish();
    if (!OSMesaMakeCurrent(context_, surface_.Bits(), GL_UNSIGNED_BYTE, surface_.Width(), surface_.Height()))
      return false;
    gCurrent = this;
    return true;
  }

  void Release() override {
    if (gCurrent != this) return;
    glFinish();
    OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);
    gCurrent = nullptr;
  }

  bool IsCurrent() const override { return gCurrent == this; }

  void Finish() override {
    if (gCurrent == this) glFinish();
  }

 private:
  OSMesaContext context_ = nullptr;
};

class OsMesaGlSystem final : public GlSystem {
 public:
  std::unique_ptr<GlContext> CreateOffscreen(int32_t width, int32_t height) override {
    std::unique_ptr<OsMesaGlContext> context(new (std::nothrow) OsMesaGlContext);
    if (!context || !context->Init(width, height)) return nullptr;
    return context;
  }
  GlContext* Current() override { return gCurrent; }
};

}  // namespace

void PrepareGlEnvironment() {
  setenv("LP_NUM_THREADS", "0", 0);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

template <>
GlSystem& Service<GlSystem>::Default() {
  static OsMesaGlSystem instance;
  return instance;
}

}  // namespace platform

#include "engine/draw/MaterialSetup.h"

#include <new>

#include "engine/base/EngineGlobals.h"
#include "engine/gl/CrGlLayer.h"
#include "engine/gl/CrGlTexture.h"
#include "engine/model/CrMDrawCache.h"
#include "engine/model/CrMShader.h"

namespace {

// The OpenGL layer's codes for RGBA pictures of bytes.
constexpr int32_t kFormatRgba = 6;
constexpr int32_t kTypeUnsignedByte = 0;
constexpr int32_t kWrapRepeat = 1;
constexpr int32_t kEnvironmentModulate = 0;
// No-rescale 0: the pixels pass the layer's colour maps when any have been set.
constexpr int32_t kThroughColourMaps = 0;

// Everything an upload is made of. The pixels' address and the size are in it as well as
// the generation, so that a change made by assigning the material's fields directly is
// seen too.
struct UploadKey {
  uint64_t generation = 0;
  const void* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t kind = 0;
  int32_t filter = 0;
  uint64_t colourMaps = 0;
  bool operator==(const UploadKey&) const = default;
};

int32_t FilterOf(const CrMShader& shader) {
  if (shader.textureKind != 0) return 0;
  return gEngine.textureSwitch == 2 ? 1 : 0;
}

UploadKey KeyOf(const CrMShader& shader) {
  return {shader.TextureGeneration(), shader.pixels,    shader.imageWidth,        shader.imageHeight,
          shader.textureKind,         FilterOf(shader), CrGlColourMapGeneration()};
}

void Upload(const CrMShader& shader) {
  if (shader.textureKind == 0) {
    const int32_t filter = FilterOf(shader);
    CrGlTexImage(shader.imageWidth, shader.imageHeight, 4, kFormatRgba, kTypeUnsignedByte, shader.pixels, kWrapRepeat,
                 kWrapRepeat, filter, filter, kEnvironmentModulate, kThroughColourMaps);
  } else {
    CrGlTexImageSphereMap(shader.imageWidth, shader.imageHeight, 4, kFormatRgba, kTypeUnsignedByte, shader.pixels);
  }
}

// What an upload leaves in the context besides the texture object.
void SetUploadState(const CrMShader& shader) {
  if (shader.textureKind == 0)
    CrGlTexImageState(kFormatRgba, kEnvironmentModulate, kThroughColourMaps);
  else
    CrGlTexImageSphereMapState();
}

// A material's texture objects: one for each context it is drawn in (a few at most: the
// viewer's window, the tool window's preview, an off-screen render), each with the key of
// the picture it holds.
class MaterialTextures final : public CrMDrawCache {
 public:
  struct Entry {
    uint64_t context = 0;
    uint32_t name = 0;
    UploadKey key;
  };

  MaterialTextures() = default;
  ~MaterialTextures() override {
    for (Entry& e : entries_) Drop(e);
  }

  Entry* Find(uint64_t context) {
    for (Entry& e : entries_)
      if (e.name != 0 && e.context == context) return &e;
    return nullptr;
  }

  // A free place for a texture of the context: an empty one, one of a context that has
  // gone, or else the one filled longest ago, whose texture is given back.
  Entry* Place(uint64_t context) {
    Entry* place = nullptr;
    for (Entry& e : entries_) {
      if (e.name != 0 && !CrGlContextKeepsTextures(e.context)) e = Entry{};
      if (e.name == 0 && !place) place = &e;
    }
    if (!place) {
      place = &entries_[next_];
      Drop(*place);
    }
    next_ = (static_cast<size_t>(place - entries_) + 1) % kPlaces;
    place->context = context;
    return place;
  }

  static void Drop(Entry& e) {
    if (e.name != 0) CrGlReleaseTexture(e.context, e.name);
    e = Entry{};
  }

 private:
  static constexpr size_t kPlaces = 4;
  Entry entries_[kPlaces];
  size_t next_ = 0;
};

MaterialTextures* TexturesOf(const CrMShader& shader) {
  if (auto* textures = dynamic_cast<MaterialTextures*>(shader.TextureCache())) return textures;
  auto* made = new (std::nothrow) MaterialTextures;
  // Without memory for it the texture is uploaded every time, as into the default texture.
  if (!made) return nullptr;
  shader.SetTextureCache(std::unique_ptr<CrMDrawCache>(made));
  return made;
}

}  // namespace

void CrBindMaterialTexture(const CrMShader& shader) {
  if (!shader.pixels) return;
  const uint64_t context = CrGlCurrentContextId();
  MaterialTextures* textures = context != 0 ? TexturesOf(shader) : nullptr;
  MaterialTextures::Entry* entry = textures ? textures->Find(context) : nullptr;
  const UploadKey key = KeyOf(shader);
  if (entry && entry->key == key) {
    CrGlBindTexture(entry->name);
    SetUploadState(shader);
    return;
  }
  // A changed picture goes into a new texture object, so that nothing of the old one
  // (its mipmap levels above all) stays with it.
  if (entry) MaterialTextures::Drop(*entry);
  const uint32_t name = textures ? CrGlNewTexture() : 0;
  if (name == 0) {
    CrGlBindTexture(0);
    Upload(shader);
    return;
  }
  entry = textures->Place(context);
  entry->name = name;
  entry->key = key;
  Upload(shader);
}

#include "engine/model/CrMShader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/image/CrImage.h"
#include "engine/image/CrJpeg.h"
#include "engine/model/CrMNewCopy.h"
#include "engine/model/CrMNumberedRef.h"
#include "engine/model/CrMRecord.h"

namespace {

constexpr const char* kSource = "CrMShader";

constexpr double kColourTolerance = 1e-8;
constexpr int32_t kModeNone = 0;
constexpr int32_t kModeInline = 1;
constexpr int32_t kModeFiles = 2;
// The band block's known part: band mode and two colour triples.
constexpr int32_t kBandBlockLength = 4 + 6 * 8;
// The size words in front of the texture-file block; readers ignore them.
constexpr int32_t kTextureFileSizeWord = 16;
constexpr int32_t kJpegQuality = 100;

// Record lengths of the size query.
constexpr int64_t kPlainRecordLength = 4 + 11 * 8 + 4;
constexpr int64_t kTextureHeaderLength = 4 + 4;  // kind word and the 255, 0, 0, 0 marker
constexpr int64_t kBandRecordLength = 4 + kBandBlockLength;

struct FreeWithCrFree {
  void operator()(uint8_t* p) const { CrFree(p); }
};
using PixelBlock = std::unique_ptr<uint8_t, FreeWithCrFree>;

PixelBlock NewBlock(std::size_t bytes) { return PixelBlock(static_cast<uint8_t*>(CrAlloc(bytes))); }

// ---- file names ----
// Names stored in documents were made on a system whose folders are separated
// by backslashes; paths of this system use slashes. Both count as separators of
// a stored name.

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& name) {
  const std::size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

// The file's name without folder and extension.
std::string StemOf(const std::string& path) {
  std::string base = BaseNameOf(path);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

// "<stem><number>.JPG", the stem cut so that the whole name fits a name field.
std::string TextureFileName(const std::string& stem, int64_t number) {
  const std::string suffix = std::to_string(number) + ".JPG";
  const std::size_t room = CrMShader::kMaxNameLength - std::min<std::size_t>(suffix.size(), CrMShader::kMaxNameLength);
  return stem.substr(0, room) + suffix;
}

// A length byte, the name, zeros (the field must be zero already). Longer names
// are cut.
void PutNameField(uint8_t* field, const std::string& name) {
  const std::size_t n = std::min<std::size_t>(name.size(), CrMShader::kMaxNameLength);
  field[0] = static_cast<uint8_t>(n);
  std::memcpy(field + 1, name.data(), n);
}

// The name of a length-prefixed field; it also ends at a NUL byte.
std::string NameFromField(const uint8_t* field) {
  const char* chars = reinterpret_cast<const char*>(field + 1);
  return std::string(chars, strnlen(chars, field[0]));
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The path of the regular file in folder whose name is the stored name's base
// name, the same name in any case; empty when there is none. Nothing outside
// folder is ever named: the stored folder part is dropped and "." and ".." are
// refused.
std::string FindTextureFile(const std::string& folder, const std::string& storedName) {
  namespace fs = std::filesystem;
  const std::string base = BaseNameOf(storedName);
  if (base.empty() || base == "." || base == "..") return {};
  std::error_code ec;
  const fs::path exact = fs::path(folder) / base;
  if (fs::is_regular_file(exact, ec)) return exact.string();
  // Of several names differing only in case, the smallest, so that the choice
  // does not depend on the order in which the folder lists them.
  std::string found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code statError;
    if (!EqualsIgnoringCase(name, base) || !it->is_regular_file(statError)) continue;
    if (found.empty() || name < found) found = name;
  }
  return found.empty() ? std::string() : (fs::path(folder) / found).string();
}

}  // namespace

void CrFlipRowsInPlace(int32_t rowBytes, int32_t rows, uint8_t* pixels) {
  if (!pixels || rows < 2 || rowBytes <= 0) return;
  const std::size_t n = static_cast<std::size_t>(rowBytes);
  for (int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels + top * n, pixels + top * n + n, pixels + bottom * n);
}

void CrMShader::NoteTextureChanged() {
  static std::atomic<uint64_t> last{0};
  textureGeneration_ = ++last;
}

CrMShader::CrMShader() { Init(nullptr); }

CrMShader::CrMShader(CrMElemList<CrMShader>* removed) { Init(removed); }

CrMShader::~CrMShader() {
  FreeImage();
  CrMSlotTable<CrMShader>::Release(tableNumber_);
}

uint32_t CrMNumberOf(CrMShader* shader) { return shader ? CrMTakeNumber(shader, &shader->tableNumber_) : 0; }

void CrMShader::Init(CrMElemList<CrMShader>* removed) {
  FreeImage();
  for (int i = 0; i < 3; ++i) {
    ambientColour[i] = 0.5;
    diffuseColour[i] = 0.75;
    colourC[i] = 1.0;
    darkBand[i] = 0.0;
    brightBand[i] = 0.0;
  }
  specularLevel = 0.3;
  alpha = 1.0;
  imageWidth = 0;
  imageHeight = 0;
  textureKind = 0;
  removedList = removed;
  textureSlot = 0;
  bandMode = 0;
  for (std::string& name : unreadTextureFiles) name.clear();
  NoteTextureChanged();
}

void CrMShader::ColourValues(double* out[11]) {
  const double* in[11];
  std::as_const(*this).ColourValues(in);
  for (int i = 0; i < 11; ++i) out[i] = const_cast<double*>(in[i]);
}

void CrMShader::ColourValues(const double* out[11]) const {
  int k = 0;
  for (const double& v : ambientColour) out[k++] = &v;
  for (const double& v : diffuseColour) out[k++] = &v;
  out[k++] = &specularLevel;
  for (const double& v : colourC) out[k++] = &v;
  out[k++] = &alpha;
}

void CrMShader::CopyTo(CrMShader* dst) const {
  if (dst == this) return;
  CopyElementFieldsTo(dst);
  std::copy(std::begin(ambientColour), std::end(ambientColour), dst->ambientColour);
  std::copy(std::begin(diffuseColour), std::end(diffuseColour), dst->diffuseColour);
  dst->specularLevel = specularLevel;
  std::copy(std::begin(colourC), std::end(colourC), dst->colourC);
  dst->alpha = alpha;
  dst->textureKind = textureKind;
  dst->removedList = removedList;
  dst->textureSlot = textureSlot;
  dst->bandMode = bandMode;
  std::copy(std::begin(darkBand), std::end(darkBand), dst->darkBand);
  std::copy(std::begin(brightBand), std::end(brightBand), dst->brightBand);
  for (int i = 0; i < 2; ++i) dst->unreadTextureFiles[i] = unreadTextureFiles[i];
  dst->NoteTextureChanged();
  if (!HasTextureToDraw()) return;
  const std::size_t bytes = static_cast<std::size_t>(imageWidth) * imageHeight * 4;
  PixelBlock block = NewBlock(bytes);
  if (!block) {
    CrSetNoMemory();
    return;
  }
  std::memcpy(block.get(), pixels, bytes);
  dst->FreeImage();
  dst->pixels = block.release();
  dst->imageWidth = imageWidth;
  dst->imageHeight = imageHeight;
  dst->NoteTextureChanged();
}

void CrMShader::CopyToKeepOwner(CrMShader* dst) const {
  CrMElemList<CrMShader>* owner = dst->removedList;
  CopyTo(dst);
  dst->removedList = owner;
}

CrMShader* CrMShader::CloneAsBackup() {
  if (CrFailed()) return nullptr;
  CrMShader* copy = CrNewCopyOf<CrMShader>(*this);
  if (copy) forward = copy;
  return copy;
}

void CrMShader::BackUp() {
  if (editState == kBackedUp || editState == kCreated) return;
  // Only a material of a mesh takes part in edit steps.
  if (!removedList) CrInternalErrorAt(kSource, __LINE__);
  CrKeepBackup(this, CloneAsBackup(), removedList);
}

void CrMShader::Remove() {
  CrMElement* before = prev;
  CrMElemList<CrMShader>::Unlink(this);
  if (!removedList) {
    delete this;
    return;
  }
  MarkRemoved();
  removedList->PushRemoved(this, before);
}

bool CrMShader::HasTextureToDraw() const { return gEngine.textureSwitch != 0 && pixels != nullptr; }

bool CrMShader::HasTextureReference() const {
  return HasTextureToDraw() || (gEngine.textureSwitch != 0 && !pixels && HasUnreadTexture());
}

bool CrMShader::HasTranslucentPixels() const {
  if (!pixels || imageHeight < 1 || imageWidth < 1) return false;
  const std::size_t count = static_cast<std::size_t>(imageWidth) * imageHeight;
  for (std::size_t i = 0; i < count; ++i)
    if (pixels[i * 4 + 3] < 255) return true;
  return false;
}

void CrMShader::FreeImage() {
  CrFree(pixels);
  pixels = nullptr;
  NoteTextureChanged();
}

void CrMShader::FitToTextureSize() {
  if (!pixels) return;
  // The picture code fits a picture the same way for every texture.
  CrImage image;
  image.width = imageWidth;
  image.height = imageHeight;
  image.pixels = std::exchange(pixels, nullptr);
  image.ClampToMaxSize();  // frees the pixels and records no memory when it
                           // cannot scale
  imageWidth = image.width;
  imageHeight = image.height;
  pixels = std::exchange(image.pixels, nullptr);
  NoteTextureChanged();
}

void CrMShader::SetImage(const CrImage& image) {
  FreeImage();
  for (std::string& name : unreadTextureFiles) name.clear();
  std::size_t bytes = 0;
  if (!image.pixels || !CrImage::PixelBytes(image.width, image.height, &bytes)) return;
  PixelBlock block = NewBlock(bytes);
  if (!block) {
    CrSetNoMemory();
    return;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  for (int32_t y = 0; y < image.height; ++y)
    std::memcpy(block.get() + static_cast<std::size_t>(image.height - 1 - y) * rowBytes, image.PixelAt(0, y), rowBytes);
  pixels = block.release();
  imageWidth = image.width;
  imageHeight = image.height;
  FitToTextureSize();
  NoteTextureChanged();
}

void CrMShader::SetAlphaMap(const CrImage& grey) {
  if (!grey.pixels || grey.width < 1 || grey.height < 1) return;
  const auto opacity = [](const uint8_t* p) { return static_cast<uint8_t>(255 - (p[0] + p[1] + p[2]) / 3); };
  if (HasTextureToDraw()) {
    CrImage map;
    if (!map.Allocate(grey.width, grey.height)) return;
    std::memcpy(map.pixels, grey.pixels, static_cast<std::size_t>(grey.width) * grey.height * 4);
    map.Resize(imageWidth, imageHeight);
    if (CrFailed() || !map.pixels) return;
    // The map runs top-down, the texture bottom-up.
    for (int32_t y = 0; y < imageHeight; ++y)
      for (int32_t x = 0; x < imageWidth; ++x)
        pixels[(static_cast<std::size_t>(y) * imageWidth + x) * 4 + 3] = opacity(map.PixelAt(x, imageHeight - 1 - y));
  } else {
    SetImage(grey);
    if (CrFailed() || !pixels) return;
    uint8_t colour[3];
    for (int i = 0; i < 3; ++i) colour[i] = static_cast<uint8_t>(std::clamp(diffuseColour[i], 0.0, 1.0) * 255.0);
    const std::size_t count = static_cast<std::size_t>(imageWidth) * imageHeight;
    for (std::size_t i = 0; i < count; ++i) {
      uint8_t* p = pixels + i * 4;
      p[3] = opacity(p);
      std::memcpy(p, colour, 3);
    }
  }
  alpha = 0.99;
  NoteTextureChanged();
}

bool CrMShader::Matches(const CrMShader& other, bool ignoreColours) const {
  if (textureKind != other.textureKind) return false;
  if (!ignoreColours) {
    const double* mine[11];
    const double* theirs[11];
    ColourValues(mine);
    other.ColourValues(theirs);
    for (int i = 0; i < 11; ++i)
      if (!(std::fabs(*mine[i] - *theirs[i]) <= kColourTolerance)) return false;
  }
  if (gEngine.textureSwitch == 0) return true;
  // A texture whose files could not be read is still that texture.
  if (!pixels && !other.pixels)
    return unreadTextureFiles[0] == other.unreadTextureFiles[0] && unreadTextureFiles[1] == other.unreadTextureFiles[1];
  if (!pixels || !other.pixels) return false;
  if (imageWidth != other.imageWidth || imageHeight != other.imageHeight) return false;
  return std::memcmp(pixels, other.pixels, static_cast<std::size_t>(imageWidth) * imageHeight * 4) == 0;
}

bool CrMShader::MatchesSampled(const CrMShader& other) const {
  if (textureKind != other.textureKind) return false;
  const double mine[5] = {diffuseColour[0], diffuseColour[1], diffuseColour[2], specularLevel, alpha};
  const double theirs[5] = {other.diffuseColour[0], other.diffuseColour[1], other.diffuseColour[2], other.specularLevel,
                            other.alpha};
  for (int i = 0; i < 5; ++i)
    if (!(std::fabs(mine[i] - theirs[i]) <= kColourTolerance)) return false;
  if (gEngine.textureSwitch == 0) return true;
  if (!pixels && !other.pixels) return true;
  if (!pixels || !other.pixels) return false;
  if (imageWidth != other.imageWidth || imageHeight != other.imageHeight) return false;
  // A sample of every 7th pixel, spread over the whole picture.
  const std::size_t count = static_cast<std::size_t>(imageWidth) * imageHeight;
  for (std::size_t i = 0; i < count; i += 7)
    if (std::memcmp(pixels + i * 4, other.pixels + i * 4, 4) != 0) return false;
  return true;
}

void CrMShader::GetGLMaterial(float ambient[4], float diffuse[4], float specular[4], float* shininess,
                              float emission[4]) const {
  for (int i = 0; i < 3; ++i) {
    ambient[i] = static_cast<float>(ambientColour[i]);
    diffuse[i] = static_cast<float>(diffuseColour[i]);
    specular[i] = static_cast<float>(specularLevel);
    emission[i] = 0.0f;
  }
  ambient[3] = 1.0f;
  diffuse[3] = static_cast<float>(alpha);
  specular[3] = 1.0f;
  emission[3] = 1.0f;
  *shininess = static_cast<float>(specularLevel * 50.0);
}

void CrMShader::GetBandColors(double dark[3], double bright[3]) const {
  std::copy(std::begin(darkBand), std::end(darkBand), dark);
  std::copy(std::begin(brightBand), std::end(brightBand), bright);
}

// ---- the record ----

int32_t CrMShader::TextureMode() const {
  // Without pixels, the names of files that could not be read go back as they came.
  if (!HasTextureToDraw()) return HasTextureReference() ? kModeFiles : kModeNone;
  return gEngine.externalTextureCounter >= 1 ? kModeFiles : kModeInline;
}

void CrMShader::Write(CrQFile* file, int64_t* size) {
  const int32_t mode = TextureMode();
  if (size) {
    int64_t n = kPlainRecordLength;
    if (mode == kModeInline) n += kTextureHeaderLength + 8 + int64_t{imageWidth} * imageHeight * 4;
    if (mode == kModeFiles) n += kTextureHeaderLength + 8 + kTextureFileBlockSize;
    if (CrHasExtensionBlocks()) n += kBandRecordLength;
    *size = n;
    return;
  }
  file->WriteInt32BE(&id);
  const double* values[11];
  ColourValues(values);
  for (const double* v : values) file->WriteF64BE(v);
  file->WriteInt32BE(&mode);
  if (mode != kModeNone) {
    const int32_t kindField = textureKind + 1;
    file->WriteInt32BE(&kindField);
    static const uint8_t kMarker[4] = {255, 0, 0, 0};
    file->Write(kMarker, sizeof kMarker);
    if (mode == kModeInline) {
      file->WriteInt32BE(&imageWidth);
      file->WriteInt32BE(&imageHeight);
      // The picture's top row (the last in memory) first, each pixel as A, R,
      // G, B.
      uint8_t chunk[4096];
      constexpr int32_t kChunkPixels = sizeof chunk / 4;
      for (int32_t y = imageHeight - 1; y >= 0; --y) {
        const uint8_t* row = pixels + static_cast<std::size_t>(y) * imageWidth * 4;
        for (int32_t x0 = 0; x0 < imageWidth; x0 += kChunkPixels) {
          const int32_t n = std::min(kChunkPixels, imageWidth - x0);
          for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = row + static_cast<std::size_t>(x0 + i) * 4;
            chunk[i * 4] = p[3];
            chunk[i * 4 + 1] = p[0];
            chunk[i * 4 + 2] = p[1];
            chunk[i * 4 + 3] = p[2];
          }
          file->Write(chunk, static_cast<uint32_t>(n) * 4);
        }
      }
    } else {
      WriteTextureFile(file);
      if (CrFailed()) return;
    }
  }
  if (CrHasExtensionBlocks()) {
    const int32_t length = kBandBlockLength;
    file->WriteInt32BE(&length);
    file->WriteInt32BE(&bandMode);
    for (const double& v : darkBand) file->WriteF64BE(&v);
    for (const double& v : brightBand) file->WriteF64BE(&v);
  }
}

void CrMShader::WriteTextureFile(CrQFile* file) {
  const int32_t sizeWord = kTextureFileSizeWord;
  file->WriteInt32BE(&sizeWord);
  file->WriteInt32BE(&sizeWord);
  if (!pixels) {
    uint8_t block[kTextureFileBlockSize] = {};
    PutNameField(block, unreadTextureFiles[0]);
    PutNameField(block + kNameFieldSize, unreadTextureFiles[1]);
    file->Write(block, sizeof block);
    return;
  }

  // The slot's entry tells whether an equal texture has been written already,
  // and as which file. A slot the save did not number writes its own files.
  CrMArray<int32_t>* written = gEngine.texturedShaders;
  const bool slotKnown = written && textureSlot >= 0 && textureSlot < written->Count();
  const bool saved = slotKnown && (*written)[textureSlot] >= 0;
  const int32_t number = saved ? (*written)[textureSlot] : gEngine.externalTextureCounter;

  // The files go beside the document, named after it.
  const std::string& path = file->GetFilePath();
  const std::string folder = FolderOf(path);
  const std::string stem = StemOf(path);

  uint8_t block[kTextureFileBlockSize] = {};
  const std::string colourName = TextureFileName(stem, number);
  PutNameField(block, colourName);
  if (!saved) {
    if (!SaveTextureJpeg(folder + "/" + colourName, false)) return;
    if (slotKnown) (*written)[textureSlot] = number;
  }
  if (HasTranslucentPixels()) {
    const std::string alphaName = TextureFileName(stem, int64_t{number} + 1);
    PutNameField(block + kNameFieldSize, alphaName);
    if (!saved && !SaveTextureJpeg(folder + "/" + alphaName, true)) return;
  }
  file->Write(block, sizeof block);
}

bool CrMShader::SaveTextureJpeg(const std::string& path, bool alphaOnly) const {
  const std::size_t rowPixels = static_cast<std::size_t>(imageWidth);
  PixelBlock rgb = NewBlock(rowPixels * imageHeight * 3);
  if (!rgb) {
    CrSetNoMemory();
    return false;
  }
  // The JPEG writer takes the rows top-down.
  for (int32_t y = 0; y < imageHeight; ++y) {
    const uint8_t* src = pixels + static_cast<std::size_t>(imageHeight - 1 - y) * rowPixels * 4;
    uint8_t* dst = rgb.get() + static_cast<std::size_t>(y) * rowPixels * 3;
    for (std::size_t x = 0; x < rowPixels; ++x, src += 4, dst += 3) {
      if (alphaOnly) {
        dst[0] = dst[1] = dst[2] = src[3];
      } else {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
  int32_t failure = kCrJpegOk;
  errno = 0;
  const bool ok = CrWriteJpegFile(path.c_str(), imageWidth, imageHeight, rgb.get(), kJpegQuality, &failure);
  const int osError = errno;
  if (!ok) {
    if (failure == kCrJpegNoMemory) return false;  // recorded by the writer
    // A texture that cannot be saved fails the save like a document that cannot
    // be written.
    throw CrFileException(failure == kCrJpegCannotOpen ? CrFileException::kOpenFailed : CrFileException::kWriteFailed,
                          osError, path);
  }
  ++gEngine.externalTextureCounter;
  return true;
}

void CrMShader::Read(CrQFile* file) {
  // The material becomes what the record says, texture included.
  FreeImage();
  for (std::string& name : unreadTextureFiles) name.clear();
  int32_t storedId = 0;
  file->ReadInt32BE(&storedId);
  double* values[11];
  ColourValues(values);
  for (double* v : values) file->ReadF64BE(v);
  int32_t mode = 0;
  file->ReadInt32BE(&mode);
  if (CrFailIfTruncated(file)) return;
  if (mode != kModeNone) {
    int32_t kindField = 0;
    file->ReadInt32BE(&kindField);
    uint8_t marker[4];
    file->Read(marker, sizeof marker);
    if (CrFailIfTruncated(file)) return;
    int32_t kind = kindField % 16;
    if (kind < 1 || kind > 2) kind = 1;
    textureKind = kind - 1;
    if (mode == kModeFiles)
      ReadTextureFile(file);
    else
      ReadInlinePixels(file);
    NoteTextureChanged();
    if (CrFailed()) return;
  }
  if (!CrHasExtensionBlocks()) return;

  int32_t length = 0;
  file->ReadInt32BE(&length);
  if (CrFailIfTruncated(file)) return;
  if (length < 0 || (length > 0 && length < kBandBlockLength)) {
    CrSetError(kCrErrDamaged);
    return;
  }
  if (length > 0) {
    file->ReadInt32BE(&bandMode);
    for (double& v : darkBand) file->ReadF64BE(&v);
    for (double& v : brightBand) file->ReadF64BE(&v);
    if (CrFailIfTruncated(file)) return;
    length -= kBandBlockLength;
  }
  // What later versions added behind the known part.
  if (length > 0) file->Skip(length);
  CrFailIfTruncated(file);
}

void CrMShader::ReadInlinePixels(CrQFile* file) {
  int32_t width = 0;
  int32_t height = 0;
  file->ReadInt32BE(&width);
  file->ReadInt32BE(&height);
  if (CrFailIfTruncated(file)) return;
  // Sides that no picture has, a block beyond 2 GiB or one longer than the
  // whole file can only come from a damaged record; refuse them before taking
  // any memory.
  std::size_t bytes = 0;
  uint32_t fileLength = 0;
  file->GetLength(&fileLength);
  if (!CrImage::PixelBytes(width, height, &bytes) || (fileLength > 0 && bytes > fileLength)) {
    CrSetError(kCrErrDamaged);
    return;
  }
  PixelBlock block = NewBlock(bytes);
  if (!block) {
    CrSetNoMemory();
    return;
  }
  file->Read(block.get(), static_cast<int32_t>(bytes));
  if (CrFailIfTruncated(file)) return;
  uint8_t* p = block.get();
  for (std::size_t i = 0; i < bytes; i += 4) {
    const uint8_t a = p[i];
    p[i] = p[i + 1];
    p[i + 1] = p[i + 2];
    p[i + 2] = p[i + 3];
    p[i + 3] = a;
  }
  pixels = block.release();
  imageWidth = width;
  imageHeight = height;
  FitToTextureSize();
  if (CrFailed()) return;
  // The record holds the top row first; the material holds the bottom row
  // first.
  CrFlipRowsInPlace(imageWidth * 4, imageHeight, pixels);
}

void CrMShader::ReadTextureFile(CrQFile* file) {
  int32_t sizeWords[2] = {};
  file->ReadInt32BE(&sizeWords[0]);
  file->ReadInt32BE(&sizeWords[1]);
  uint8_t block[kTextureFileBlockSize];
  file->Read(block, sizeof block);
  if (CrFailIfTruncated(file)) return;

  const std::string folder = FolderOf(file->GetFilePath());
  const std::string colourName = NameFromField(block);
  const std::string colourPath = FindTextureFile(folder, colourName);
  const std::string alphaName = NameFromField(block + kNameFieldSize);
  // A texture file that is missing or no JPEG leaves the material without
  // texture; the JPEG reader has said why on the error stream. The names stay,
  // so that saving does not forget the texture.
  auto keepNames = [&] {
    if (colourName.empty()) return;
    unreadTextureFiles[0] = colourName;
    unreadTextureFiles[1] = alphaName;
  };
  if (colourPath.empty()) return keepNames();
  // The pictures are read no larger than the texture they become: a file may
  // declare a picture far larger than any texture.
  int32_t width = 0;
  int32_t height = 0;
  int32_t declaredWidth = 0;
  int32_t declaredHeight = 0;
  uint8_t* colour = nullptr;
  if (!CrReadJpegTexture(colourPath.c_str(), &width, &height, &colour, &declaredWidth, &declaredHeight)) {
    if (!CrFailed()) keepNames();
    return;
  }
  pixels = colour;
  imageWidth = width;
  imageHeight = height;

  if (!alphaName.empty()) {
    const std::string alphaPath = FindTextureFile(folder, alphaName);
    int32_t alphaWidth = 0;
    int32_t alphaHeight = 0;
    int32_t alphaDeclaredWidth = 0;
    int32_t alphaDeclaredHeight = 0;
    uint8_t* alphaPixels = nullptr;
    if (!alphaPath.empty() && CrReadJpegTexture(alphaPath.c_str(), &alphaWidth, &alphaHeight, &alphaPixels,
                                                &alphaDeclaredWidth, &alphaDeclaredHeight)) {
      PixelBlock owned(alphaPixels);
      // Both files were written from one texture; a different size means they
      // do not belong together.
      if (alphaDeclaredWidth != declaredWidth || alphaDeclaredHeight != declaredHeight || alphaWidth != imageWidth ||
          alphaHeight != imageHeight) {
        FreeImage();
        CrSetError(kCrErrDamaged);
        return;
      }
      // Both come bottom-up from the reader; the alpha is the grey picture's
      // red.
      const std::size_t count = static_cast<std::size_t>(imageWidth) * imageHeight;
      for (std::size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = alphaPixels[i * 4];
    }
    if (CrFailed()) {
      FreeImage();
      return;
    }
  }
  FitToTextureSize();
}

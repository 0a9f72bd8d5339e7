#include "engine/document/CrQFileKind.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>

#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/image/CrQFileTexBMP128.h"
#include "engine/image/CrQFileTexPPM.h"
#include "engine/image/CrQFileTexTGA.h"
#include "engine/model/CrMShader.h"

namespace {

constexpr const char* kSource = "CrQFileKind";

// A document may carry a block of this many bytes in front of it.
constexpr int32_t kDocumentPrefix = 128;
// The kind word of the document object, the second word of a document file.
constexpr int32_t kDocumentObjectKind = 5;

// The last line offset the DXF scan asks for: the line reader returns offsets up to 256
// bytes further on, and those must stay representable.
constexpr int32_t kLastLineOffset = INT32_MAX - 512;

// The file name part of a name or path (after the last "/" or "\").
std::string BareName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What follows the last "." of the file name, in lower case; with no "." the first three
// characters of the file name. Folders of a path take no part: a folder called "obj" or
// "models.v2" says nothing about the file inside it.
std::string LowerExtension(const std::string& name) {
  const std::string bare = BareName(name);
  const size_t dot = bare.rfind('.');
  std::string ext = dot == std::string::npos ? bare.substr(0, 3) : bare.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Reads n bytes at pos straight from the file. Returns how many the file really had there
// (0 when the position cannot be set), so that the zeros standing in for missing bytes
// never take part in a comparison.
int32_t ReadAt(CrQFile& file, int32_t pos, void* dst, int32_t n) {
  std::memset(dst, 0, static_cast<size_t>(n));
  if (file.SeekTo(pos) != 0) return 0;
  return file.ReadRaw(dst, n);
}

struct LeadingWords {
  int32_t first = 0;
  int32_t second = 0;
  int32_t bytes = 0;  // how many of the eight bytes the file had

  // The version word of a document (-99..-1) followed by the document object's kind, both
  // in plain big-endian order.
  bool IsDocument() const { return bytes == 8 && first >= -99 && first <= -1 && second == kDocumentObjectKind; }
};

LeadingWords ReadWordsAt(CrQFile& file, int32_t pos) {
  uint8_t b[8];
  LeadingWords words;
  words.bytes = ReadAt(file, pos, b, 8);
  // The probe reads plain big-endian words, whatever the stream's integer rule.
  words.first = static_cast<int32_t>(CrDecodeInt32(b, false));
  words.second = static_cast<int32_t>(CrDecodeInt32(b + 4, false));
  return words;
}

// "ZEPA4" at pos; the stream stays behind the six bytes read.
bool HasZepSignatureAt(CrQFile& file, int32_t pos) {
  uint8_t b[6];
  return ReadAt(file, pos, b, 6) >= 5 && std::memcmp(b, "ZEPA4", 5) == 0;
}

// DXF text starts with the group pair 0 / SECTION, possibly after comment pairs (group
// code 999). Each line read moves on by at least one byte and the scan ends at the end of
// the file, so it is bounded by the file's length.
bool LooksLikeDxf(CrQFile& file) {
  char code[CrQFile::kNameFieldSize];
  char value[CrQFile::kNameFieldSize];
  int32_t offset = 0;
  uint8_t eof = 0;
  if (file.SeekTo(0) != 0) return false;
  while (offset <= kLastLineOffset) {
    offset = file.ReadLineAt(offset, code, &eof);
    if (eof) return false;
    offset = file.ReadLineAt(offset, value, &eof);
    if (std::strncmp(code, "999", 3) != 0) return code[0] == '0' && std::strncmp(value, "SECTION", 7) == 0;
    if (eof) return false;
  }
  return false;
}

bool IsLwobForm(CrQFile& file) {
  uint8_t form[4], size[4], type[4];
  if (ReadAt(file, 0, form, 4) < 4) return false;
  file.ReadRaw(size, 4);
  return file.ReadRaw(type, 4) == 4 && std::memcmp(form, "FORM", 4) == 0 && std::memcmp(type, "LWOB", 4) == 0;
}

int32_t SniffContent(CrQFile& file) {
  if (HasZepSignatureAt(file, 0)) return kCrFileKindZep;
  const LeadingWords atStart = ReadWordsAt(file, 0);
  if (atStart.IsDocument()) {
    file.SeekTo(0);
    return kCrFileKindDocument;
  }
  // The version word is always plain big-endian; versions -4 and -6 store what follows in
  // the swapped order, so their kind word reads differently.
  if (atStart.bytes >= 4 && (atStart.first == -4 || atStart.first == -6)) {
    file.SeekTo(0);
    return kCrFileKindSwappedDocument;
  }
  if (LooksLikeDxf(file)) return kCrFileKindDxf;
  if (IsLwobForm(file)) return kCrFileKindLwob;
  if (ReadWordsAt(file, kDocumentPrefix).IsDocument()) {
    file.SeekTo(kDocumentPrefix);
    return kCrFileKindDocument;
  }
  if (HasZepSignatureAt(file, kDocumentPrefix)) return kCrFileKindZep;
  return kCrFileKindUnknown;
}

int32_t DetectKind(CrQFile& file, const std::string& name) {
  const std::string ext = LowerExtension(name);
  if (ext == "dxf") return kCrFileKindDxf;
  if (ext == "lwo") {
    uint8_t type[4];
    return ReadAt(file, 8, type, 4) == 4 && std::memcmp(type, "LWO2", 4) == 0 ? kCrFileKindLwo2 : kCrFileKindLwob;
  }
  if (ext == "zep") return kCrFileKindZep;
  if (ext == "obj") return kCrFileKindObj;
  if (ext == "qxw") return kCrFileKindPose;
  if (ext == "qxv") return kCrFileKindAnimation;
  if (ext == "qxs" || ext == "qxt") {
    for (const int32_t pos : {0, kDocumentPrefix}) {
      if (ReadWordsAt(file, pos).IsDocument()) {
        file.SeekTo(pos);
        return kCrFileKindDocument;
      }
    }
    // An empty file named as a document is taken for a document not yet written; what it
    // holds is for the document loader to judge.
    uint32_t length = 0;
    file.GetLength(&length);
    if (length == 0) return kCrFileKindDocument;
  }
  return SniffContent(file);
}

// The texture-picture writer for kind, opened on path for creating and writing.
std::unique_ptr<CrQFileTexture> MakeTextureWriter(int32_t kind, const std::string& path) {
  switch (kind) {
    case kCrFileKindPPM: return std::make_unique<CrQFileTexPPM>(path, kCrFileCreateWrite);
    case kCrFileKindTGA: return std::make_unique<CrQFileTexTGA>(path, kCrFileCreateWrite);
    case kCrFileKindBMP: return std::make_unique<CrQFileTexBMP128>(path, kCrFileCreateWrite);
    default: CrInternalErrorAt(kSource, __LINE__);
  }
}

}  // namespace

int32_t CrDetectFileKind(CrQFile* file, std::string name) {
  // A file that cannot be read (a folder, a failing device, a stream without a file) is of
  // no kind that a loader could take.
  if (!file->IsOpen()) return kCrFileKindUnknown;
  try {
    return DetectKind(*file, name);
  } catch (const CrFileException&) {
    return kCrFileKindUnknown;
  }
}

bool CrOpenTextureFile(const CrQFile& owner, CrMShader* texture, int32_t kind, std::string* outName) {
  outName->clear();
  std::string path = owner.GetFilePath();
  const size_t nameStart = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // Only a "." of the file name ends the base; one in a folder name must not cut the path.
  if (dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart)) path.resize(dot);

  switch (kind) {
    case kCrFileKindPPM: path += std::to_string(texture->GetId()) + ".ppm"; break;
    case kCrFileKindTGA: path += std::to_string(texture->GetId()) + ".tga"; break;
    case kCrFileKindBMP: path += ".bmp"; break;
    case 100: CrInternalErrorAt(kSource, __LINE__);
    default: CrInternalErrorAt(kSource, __LINE__);
  }

  // A writer that fails part-way throws; its unfinished file goes with it and the picture
  // that was there stays as it was.
  std::unique_ptr<CrQFileTexture> writer = MakeTextureWriter(kind, path);
  CrTexturePicture picture;
  if (texture) picture = {texture->pixels, texture->imageWidth, texture->imageHeight};
  writer->WriteImage(picture);
  // The BMP writer writes through a file of its own and closes it itself.
  if (kind != kCrFileKindBMP) writer->FlushAndClose();
  *outName = BareName(path);
  return true;
}

#pragma once
// The common part of the texture-picture writers (CrQFileTexTGA, CrQFileTexPPM,
// CrQFileTexBMP128): a write stream that never harms the picture it replaces. The bytes
// go to a temporary file beside the target, which takes the target's place only once
// everything is written and synced (platform/SafeFileReplace.h: links followed, mode and
// hard links kept). A write that fails (a full disk, a file-size limit) throws
// CrFileException (kWriteFailed), leaves the old picture as it was and takes the
// temporary file away; a target that cannot be replaced (a folder that cannot be written,
// a target that exists and is no regular file, such as a device) throws kOpenFailed
// before anything is written.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/CrQFile.h"

namespace platform {
class SafeFileReplace;
}

// A texture picture as the writers take it: R, G, B, A pixels, rows from the top down,
// width x height of them.
struct CrTexturePicture {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

class CrQFileTexture : public CrQFile {
 public:
  // Opens the temporary file for writing; throws CrFileException when it cannot. The
  // file is always made new; openFlags is kCrFileCreateWrite.
  CrQFileTexture(const std::string& path, uint32_t openFlags);
  // An unfinished temporary file is removed.
  ~CrQFileTexture() override;

  // Writes out the buffer and puts the file in the target's place; the stream writes
  // nothing more after it.
  void FlushAndClose() override;
  // Writes the picture in the writer's format.
  virtual void WriteImage(const CrTexturePicture& picture) = 0;

  const std::string& TargetPath() const { return target_; }

 protected:
  // The picture a writer may write: the texture switch on and pixels present; anything
  // else is an internal error reported under source.
  static void CheckImage(const CrTexturePicture& picture, const char* source);
  // The byte as the TGA and PPM writers store it: 0x20 as 0x21 and 0xFF as 0xFE.
  static uint8_t StoredByte(uint8_t b) { return b == 0x20 ? 0x21 : b == 0xFF ? 0xFE : b; }

 private:
  CrQFileTexture(std::unique_ptr<platform::SafeFileReplace> save, const std::string& path);

  std::unique_ptr<platform::SafeFileReplace> save_;
  std::string target_;
  bool finished_ = false;
};

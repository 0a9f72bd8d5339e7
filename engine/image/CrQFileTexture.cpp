#include "engine/image/CrQFileTexture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"

namespace {

// Where the bytes for path go first.
std::string WritePathFor(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return path;
  return path + ".part" + std::to_string(static_cast<long>(getpid()));
}

}  // namespace

CrQFileTexture::CrQFileTexture(const std::string& path, uint32_t openFlags)
    : CrQFile(WritePathFor(path).c_str(), openFlags), target_(path), temp_(file_.GetFilePath()) {}

CrQFileTexture::~CrQFileTexture() {
  if (!finished_ && temp_ != target_) std::remove(temp_.c_str());
}

void CrQFileTexture::FlushAndClose() {
  if (finished_) return;
  CrQFile::FlushAndClose();
  if (temp_ != target_ && std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw CrFileException(CrFileException::kCloseFailed, errno, target_);
  finished_ = true;
}

void CrQFileTexture::CheckImage(const CrTexturePicture& picture, const char* source) {
  if (gEngine.textureSwitch == 0 || !picture.pixels || picture.width <= 0 || picture.height <= 0 ||
      picture.width > 0xFFFF || picture.height > 0xFFFF)
    CrInternalErrorAt(source, __LINE__);
}

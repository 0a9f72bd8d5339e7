/*
 * Routes a buffered stream into a temporary file and swaps that file for the target at the end.
 * BeginSave runs before the stream exists, since the stream needs the descriptor it yields;
 * FlushAndClose then flushes the buffer and commits. Failures at either end leave as
 * CrFileException with the target's path.
 */
#include "engine/image/CrQFileTexture.h"

#include <memory>
#include <utility>

#include "engine/base/CrError.h"
#include "engine/base/EngineGlobals.h"
#include "platform/SafeFileReplace.h"

namespace {

CrFileException::Cause CauseOf(platform::SafeFileReplace::Failure failure) {
  return failure == platform::SafeFileReplace::Failure::kWriteFailed ? CrFileException::kWriteFailed
                                                                     : CrFileException::kOpenFailed;
}

// Begins the replacement of path; throws when the target cannot be replaced.
std::unique_ptr<platform::SafeFileReplace> BeginSave(const std::string& path) {
  auto save = std::make_unique<platform::SafeFileReplace>();
  if (save->Begin(path) < 0) throw CrFileException(CauseOf(save->Failed()), save->OsError(), path);
  return save;
}

}  // namespace

CrQFileTexture::CrQFileTexture(const std::string& path, uint32_t /*openFlags*/)
    : CrQFileTexture(BeginSave(path), path) {}

// Bases are initialised before members, so save->Fd() is read before save_ takes the pointer over.
CrQFileTexture::CrQFileTexture(std::unique_ptr<platform::SafeFileReplace> save, const std::string& path)
    : CrQFile(OnHandle{save->Fd()}), save_(std::move(save)), target_(path) {}

// The stream does not own the descriptor: save_ closes it, and removes an unfinished file.
CrQFileTexture::~CrQFileTexture() = default;

void CrQFileTexture::FlushAndClose() {
  if (finished_) return;
  // Set before the work starts, so a call after a failed one returns quietly instead of committing
  // a partial file.
  finished_ = true;
  try {
    FlushBuffer();
  } catch (const CrFileException& e) {
    save_->FailWrite(e.osError());
    throw CrFileException(e.cause(), e.osError(), target_);
  }
  if (!save_->Commit()) throw CrFileException(CauseOf(save_->Failed()), save_->OsError(), target_);
}

void CrQFileTexture::CheckImage(const CrTexturePicture& picture, const char* source) {
  // The 0xFFFF limit matches the 16-bit sizes in the TGA header.
  if (gEngine.textureSwitch == 0 || !picture.pixels || picture.width <= 0 || picture.height <= 0 ||
      picture.width > 0xFFFF || picture.height > 0xFFFF)
    CrInternalErrorAt(source, __LINE__);
}

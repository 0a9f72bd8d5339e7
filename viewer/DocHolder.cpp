#include "viewer/DocHolder.h"

#include <memory>
#include <new>
#include <string>

#include "engine/base/CrQFile.h"
#include "engine/base/EngineGlobals.h"
#include "engine/document/CrMDocObj.h"
#include "engine/document/WriteGuard.h"
#include "engine/document/commands/CharacterPoses.h"
#include "engine/document/commands/DocumentSelection.h"
#include "engine/document/commands/Materials.h"
#include "engine/document/commands/MorphCommands.h"
#include "platform/SafeFileReplace.h"
#include "viewer/PosePlayer.h"
#include "viewer/ViewHolder.h"

bool DocHolder::SwapsIntegers(int32_t version) {
  return version == -4 || version == -6 || version == -8 || version == -10;
}

DocHolder::DocHolder() : views_(std::make_unique<ViewHolder>(this)) {}

DocHolder::~DocHolder() = default;

int32_t DocHolder::ResultOfState(const CrQFile* file) {
  if (CrFailed()) return gEngine.errorKind == kCrErrNoMemory ? kNoMemory : kDamaged;
  // A reader that went on past the end of the file without noticing still read garbage.
  if (file && file->HadShortRead()) return kDamaged;
  return kOk;
}

int32_t DocHolder::FailLoad(int32_t result) {
  CrClearError();
  document_.reset();
  views_->ReleaseViews();
  byteOrderFlag_ = 0;
  return result;
}

int32_t DocHolder::LoadDocument(const char* path) {
  CrClearError();
  document_.reset();
  views_->ReleaseViews();
  byteOrderFlag_ = 0;
  translucent_ = 1;
  version_ = 0;
  posedGeneration_ = 0;

  std::unique_ptr<CrQFile> file;
  int32_t version = 0;
  try {
    document_.reset(new CrMDocObj);
    if (!document_) CrSetNoMemory();
    if (CrFailed()) return FailLoad(kNoMemory);
    file = std::make_unique<CrQFile>(path, kCrFileRead);
    file->NoOp();
    file->ReadInt32BE(&version);
  } catch (...) {
    // A file that cannot be opened or read at all.
    return FailLoad(kDamaged);
  }
  // A file without a whole version word, or one whose first word is no version, holds no
  // document of this kind.
  if (file->HadShortRead() || version >= 0) return FailLoad(kDamaged);
  if (version < kNewestVersion) {
    version_ = version;
    return kUnsupported;
  }
  version_ = version;
  gEngine.docVersion = version;
  if (SwapsIntegers(version)) {
    file->swapMiddle = 1;
    byteOrderFlag_ = 1;
  }

  try {
    document_->Read(file.get());
    if (int32_t result = ResultOfState(file.get())) return FailLoad(result);
    if (version < -1) {
      views_->ReadViews(file.get(), this);
      if (int32_t result = ResultOfState(file.get())) return FailLoad(result);
      document_->ReadPartTable(file.get());
      if (int32_t result = ResultOfState(file.get())) return FailLoad(result);
    }
    translucent_ = ::HasTranslucentMaterial(*document_) ? 1 : 0;
    if (int32_t result = ResultOfState(file.get())) return FailLoad(result);
    // Frames of an opaque document are drawn on pure green, which then becomes
    // transparent: no material may keep that very colour.
    if (!translucent_) NudgePureGreenMaterials(*document_);
  } catch (const CrFileException&) {
    return FailLoad(kDamaged);
  } catch (const std::bad_alloc&) {
    return FailLoad(kNoMemory);
  } catch (...) {
    return FailLoad(CrFailed() ? kDamaged : kNoMemory);
  }
  return kOk;
}

int32_t DocHolder::NewDocument() {
  CrClearError();
  document_.reset();
  views_->ReleaseViews();
  byteOrderFlag_ = 0;
  version_ = 0;
  posedGeneration_ = 0;
  document_.reset(new CrMDocObj);
  if (!document_) CrSetNoMemory();
  if (CrFailed()) return FailLoad(kNoMemory);
  translucent_ = ::HasTranslucentMaterial(*document_) ? 1 : 0;
  return kOk;
}

int32_t DocHolder::SaveDocument(const char* path, uint32_t flags) {
  return SaveDocumentAsVersion(path, (flags & kSaveSwapped) ? -6 : -5, flags);
}

int32_t DocHolder::SaveDocumentAsVersion(const char* path, int32_t version, uint32_t flags) {
  saveFailure_.clear();
  if (!document_ || version >= 0 || version < kNewestVersion) return kDamaged;
  CrClearError();
  SetAllSelected(*document_, 0);
  const bool textureFiles = (flags & kSaveTextureFiles) != 0;
  if (textureFiles) {
    gEngine.externalTextureCounter = 1;
    CollectTexturedShaders(*document_);
  }
  gEngine.docVersion = version;

  // Nothing is written that the reader would refuse: such a save fails as a damaged
  // document, and the file there stays as it was.
  CheckDocumentReadsBack(*document_);
  int32_t result = ResultOfState(nullptr);
  if (result == kOk) {
    // Names that all lost their order are numbered now, as opening the file would number
    // them, so that what is written reads back the same.
    NumberMorphNamesIfNoneHasOrder(*document_);
    // The document is written to a new file beside the old one and put in its place only
    // when every byte has been written and synced, so a failed save never destroys what
    // was there (platform/SafeFileReplace.h).
    platform::SafeFileReplace save;
    try {
      const int fd = save.Begin(path);
      if (fd < 0) {
        result = save.Failed() == platform::SafeFileReplace::Failure::kWriteFailed ? kWriteFailed : kDamaged;
        saveFailure_ = save.Message();
      } else {
        auto file = std::make_unique<CrQFile>(CrQFile::OnHandle{fd});
        file->SetNamedAs(path);
        // The version word is always big-endian; the byte order it names follows it.
        file->WriteInt32BE(&version);
        file->swapMiddle = SwapsIntegers(version) ? 1 : 0;
        document_->Write(file.get());
        if (!CrFailed() && version < -1) {
          views_->WriteViews(file.get());
          if (!CrFailed()) document_->WritePartTable(file.get());
        }
        if (!CrFailed()) file->FlushBuffer();
        file.reset();
        result = ResultOfState(nullptr);
        if (result == kOk && !save.Commit()) {
          result = save.Failed() == platform::SafeFileReplace::Failure::kWriteFailed ? kWriteFailed : kDamaged;
          saveFailure_ = save.Message();
        }
      }
    } catch (const CrFileException& e) {
      // The document or a texture file beside it: one that could not be made is not
      // writable there, one whose bytes did not all reach the disk failed to be written.
      const bool made = e.cause() != CrFileException::kOpenFailed;
      result = made ? kWriteFailed : kDamaged;
      saveFailure_ = platform::SafeFileReplace::Describe(
          made ? platform::SafeFileReplace::Failure::kWriteFailed : platform::SafeFileReplace::Failure::kCannotCreate,
          e.osError(), e.path().empty() ? std::string(path) : e.path());
    } catch (const std::bad_alloc&) {
      result = kNoMemory;
    } catch (...) {
      result = kDamaged;
    }
    if (result != kOk) save.Abort();
  }

  if (textureFiles) {
    ClearTexturedShaderList(*document_);
    gEngine.externalTextureCounter = 0;
  }
  if (result != kOk) CrClearError();
  return result;
}

int32_t DocHolder::ApplyPose(const PosePlayer& player) {
  if (!document_) return 0;
  // Put on again, the record that the document holds already gives the same shapes: the
  // bones start from rest every time. In the viewer nothing but a pose or a load changes
  // the document, and posing clears the document's display caches; while one of them is
  // still marked built, a frame has been drawn since this record went on and the step is
  // skipped, so that a still model that turns is neither posed nor its smooth surfaces
  // rebuilt every frame.
  uint8_t a = 0, b = 0, c = 0;
  document_->GetDisplayCacheFlags(&a, &b, &c);
  if (posedGeneration_ == player.Generation() && (a || b || c)) return 0;
  ::ApplyPose(*document_, player.GetPose(), nullptr, CrPoseGround::kKeepTransforms);
  posedGeneration_ = player.Generation();
  CrClearError();
  return 0;
}

#pragma once
// The document holder: owns the engine document that the viewer shows and the view
// holder, and reads and writes the document file.
//
// Document file: the version word (i32, always big-endian: -1 to -99, more negative is
// newer), the document record (CrMDocObj::Read), and for versions below -1 the view list
// (ViewHolder) and the part table (CrMDocObj::ReadPartTable). Versions -4, -6, -8 and -10
// store every later 32-bit integer in the swapped order of CrQFile::swapMiddle; doubles
// stay big-endian.
#include <cstdint>
#include <memory>
#include <string>

#include "viewer/ViewHolder.h"

class CrMDocObj;
class PosePlayer;
class CrQFile;

// The holder is its view holder's host: the view draws the held document.
class DocHolder : public ViewHolderHost {
 public:
  // Results of LoadDocument and SaveDocument.
  enum Result : int32_t {
    kOk = 0,
    kNoMemory = 1,
    kDamaged = 2,      // damaged, cut short, unreadable or (saving) not writable there
    kWriteFailed = 3,  // (saving) writing the file failed: a full disk, a size limit, an I/O error
    kUnsupported = 10  // a version newer than this program knows
  };
  // Save flags.
  static constexpr uint32_t kSaveSwapped = 1;       // version -6, integers in swapped order
  static constexpr uint32_t kSaveTextureFiles = 2;  // textures as JPEG files beside the document
  static constexpr int32_t kNewestVersion = -99;

  // Whether a document of this version stores its integers in swapped order.
  static bool SwapsIntegers(int32_t version);

  DocHolder();
  virtual ~DocHolder();
  DocHolder(const DocHolder&) = delete;
  DocHolder& operator=(const DocHolder&) = delete;

  // Null before the first load and after a load that failed.
  CrMDocObj* GetDocument() const { return document_.get(); }
  void SetByteOrderFlag(uint8_t flag) { byteOrderFlag_ = flag; }
  // Loads the document file at path in place of the held document: kOk, kNoMemory,
  // kDamaged (also for a file that cannot be opened, a first word of 0 or more, and any
  // section cut short or malformed) or kUnsupported (a version below -99; the holder then
  // keeps an empty document). A failed load leaves no document and no view, and the
  // engine error state cleared. After a load without translucent materials, materials of
  // pure green are nudged to green 254.
  int32_t LoadDocument(const char* path);
  // Replaces the held document with a new empty one as the document object makes it
  // (the guide line object and the engine settings' start mode), without views: kOk, or
  // kNoMemory with no document and the engine error state cleared.
  int32_t NewDocument();
  ViewHolder* GetViewHolder() const { return views_.get(); }
  // Set while the loaded document stores its integers in swapped order.
  uint8_t GetByteOrderFlag() const { return byteOrderFlag_; }
  // Writes the held document as version -5, or -6 with kSaveSwapped; with
  // kSaveTextureFiles its textures go into JPEG files beside it. Unselects every object
  // first. The file at path is replaced only by a whole new one (platform/
  // SafeFileReplace.h: links followed, its mode and hard links kept). kOk, or with the
  // engine error state cleared: kNoMemory; kDamaged when the file cannot be made there (a
  // missing folder, no permission, a path that is no regular file); kWriteFailed when
  // writing it failed part-way (a full disk, the file-size limit, an I/O error).
  // SaveFailureText then says what went wrong.
  int32_t SaveDocument(const char* path, uint32_t flags);
  // SaveDocument for any version from -1 to -99 (a document keeps the version it was
  // read with when it is written back by the test tools); kSaveSwapped is taken from
  // the version. kDamaged for a version outside that range or without a document.
  int32_t SaveDocumentAsVersion(const char* path, int32_t version, uint32_t flags);

  // Applies the player's pose to every character of the document that it fits. The
  // document's own answer is not used and the engine error state is cleared: 0 always.
  int32_t ApplyPose(const PosePlayer& player);

  // Some material of the loaded document is translucent: frames need two passes.
  bool HasTranslucentMaterial() const override { return translucent_ != 0; }
  // The held document, as the view holder draws it.
  CrMDocObj* ViewedDocument() const override { return document_.get(); }
  // The version word of the last load (0 before any).
  int32_t GetVersion() const { return version_; }
  // Why the last save failed, for a person ("writing 'x' failed: No space left on
  // device"); empty after a save that succeeded or failed for want of memory.
  const std::string& SaveFailureText() const { return saveFailure_; }

 private:
  // Turns a failure of a load into its result: clears the error state and drops the
  // document and the view.
  int32_t FailLoad(int32_t result);
  // The result that the engine error state and the stream's state stand for.
  static int32_t ResultOfState(const CrQFile* file);

  std::unique_ptr<CrMDocObj> document_;
  std::unique_ptr<ViewHolder> views_;
  uint8_t byteOrderFlag_ = 0;
  uint8_t translucent_ = 1;
  int32_t version_ = 0;
  // The generation of the record put on the document last (no record has 0); 0 before the
  // first pose of a loaded document.
  uint64_t posedGeneration_ = 0;
  std::string saveFailure_;
};

#pragma once
// The engine's process-wide record: the error state every operation reports through, the
// text of the last internal error, the memory reserve and the switches that the other
// subsystems read. Exactly one instance, gEngine, lives for the whole run.
#include <cstdint>

class CrSettings;
class CrMemoryReserve;
class CrCursorHolder;
template <class T>
class CrMArray;

// Error states and kinds of the engine error triple.
enum CrErrorStateCode : int32_t { kCrStateNone = 0, kCrStateNotice = 1, kCrStateFailed = 2 };
enum CrErrorKind : int32_t {
  kCrErrNoMemory = 1,
  kCrErrInternal = 5,
  kCrNoticeDeclined = 6,
  kCrNoticeDegenerate2D = 7,
  kCrErrTopology = 8,
  kCrErrBoolean = 9,
  kCrErrBooleanOperands = 12,
  kCrErrTwinCollapse = 14,  // a twin line refused to collapse after the checks passed
  kCrErrRevolveTargets = 15,
  kCrErrSweepPath = 17,
  kCrErrSweepPath2 = 18,
  kCrErrMorphsInBone = 24,
  kCrErrDamaged = 30,  // a file's contents are damaged or truncated
};

struct EngineGlobals {
  EngineGlobals();
  ~EngineGlobals();
  EngineGlobals(const EngineGlobals&) = delete;
  EngineGlobals& operator=(const EngineGlobals&) = delete;

  CrMemoryReserve* reserve = nullptr;  // made and deleted by the application
  void* mainWindow = nullptr;          // the application's main window
  CrSettings* settings = nullptr;      // made and deleted by the application
  int32_t docVersion = 0;              // version word of the document being read or written
  uint8_t newLineRGB[3] = {0, 0, 0};   // colour given to every new line
  int32_t newElementColour = 1;        // colour index put into bits 16-23 of new vertices and lines

  int32_t errorState = 0;   // 0 nothing, 1 notice, 2 the last operation failed
  int32_t errorKind = 0;    // see CrErrorKind
  int32_t errorDetail = 0;  // always 0

  CrCursorHolder* cursors = nullptr;  // the arrow and wait cursors

  char errorText[100] = {};  // "%s %d": source and line of the last internal error

  int32_t textureSwitch = 1;  // 0 textures off, otherwise on; 2 also filtered
  int32_t glContextKind = 0;  // 0 drawing into an off-screen bitmap, otherwise into a window
  uint8_t lensFlag = 0;       // 1: the views' near and far planes follow the eye distance
  // The application's fast-draw byte, or null: while it is set, views keep their last
  // render time and slow views may draw edges only (with the settings' fast-draw switch).
  uint8_t* fastDrawByte = nullptr;
  int32_t undoDepth = 1;      // undo records a mesh uses out of its ring
  double unitScale = 1.0;

  // Saving a document with its textures as JPEG files beside it: the number of the next
  // file (from 1), or 0 when textures are stored inside the document.
  int32_t externalTextureCounter = 0;
  // One entry per distinct textured material of the document being saved (a material's
  // texture slot indexes it): -1 until that texture has been written as a file, then the
  // file's number, so that materials sharing a texture share one file.
  CrMArray<int32_t>* texturedShaders = nullptr;
};

extern EngineGlobals gEngine;

// Exit status of a program ended by an internal error (a failure must not look like success).
inline constexpr int kCrInternalErrorExitStatus = 70;

// Two questions, one each: did the last step fail (state 2), and is anything recorded at
// all (a failure or a notice such as "declined")? Pipelines that stop "when the error
// state is set" ask the second.
inline bool CrFailed() { return gEngine.errorState == kCrStateFailed; }
inline bool CrErrorSet() { return gEngine.errorState != kCrStateNone; }
inline void CrClearError() {
  gEngine.errorState = 0;
  gEngine.errorKind = 0;
  gEngine.errorDetail = 0;
}

// Runs after a failure has been recorded: on out-of-memory it releases the memory reserve
// so that the program can still report and close.
void CrErrorHook();

// Records a failure (2, kind, 0) and runs the error hook.
void CrSetError(int32_t kind);
inline void CrSetNoMemory() { CrSetError(kCrErrNoMemory); }
// Records a notice (1, kind, 0): an operation declined or met a degenerate case.
void CrSetNotice(int32_t kind);

// Reports an impossible state whose "%s %d" text is already in gEngine.errorText: shows
// "Sorry, Error Quit. \n" and the text in a message box and ends the program.
[[noreturn]] void CrInternalError();
// Formats source and line into gEngine.errorText (bounded) and reports the internal error.
[[noreturn]] void CrInternalErrorAt(const char* source, int line);
// Shuts the user interface down and ends the process with status.
[[noreturn]] void CrExit(int status = 0);

// The last block of memory, set aside at start and given back at the first out-of-memory
// failure. It is taken once; after it is released it is not taken again.
class CrMemoryReserve {
 public:
  static constexpr int32_t kFullSize = 400000;
  static constexpr int32_t kProbeSize = 200000;
  static constexpr int32_t kStep = 10000;

  CrMemoryReserve();
  ~CrMemoryReserve();
  CrMemoryReserve(const CrMemoryReserve&) = delete;
  CrMemoryReserve& operator=(const CrMemoryReserve&) = delete;

  void Reserve();
  void Release();

  void* block() const { return block_; }
  int32_t size() const { return size_; }

 private:
  void* block_ = nullptr;
  int32_t size_ = kFullSize;
};

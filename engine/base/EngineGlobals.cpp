/*
 * Holds the process-wide error state and a block of memory kept back for when allocation fails.
 * Setting a failure overwrites kind and detail and then runs the hook, which gives the reserve
 * back if the kind is out of memory; a notice does not run the hook. An internal error shows its
 * text and ends the process.
 */
#include "engine/base/EngineGlobals.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrMPtrArray.h"
#include "engine/base/CrOSUtils.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

EngineGlobals gEngine;
// Binds to the base part of gEngine, so both names reach the same error state.
CrErrorTriple& gEngineError = gEngine;

EngineGlobals::EngineGlobals() : cursors(new CrCursorHolder), texturedShaders(new CrMArray<int32_t>) { CrClearError(); }

// The cursors themselves are the system's; only their holder is ours.
EngineGlobals::~EngineGlobals() {
  delete cursors;
  delete texturedShaders;
}

void CrErrorHook() {
  if (gEngine.errorState == kCrStateFailed && gEngine.errorKind == kCrErrNoMemory && gEngine.reserve)
    gEngine.reserve->Release();
}

void CrSetError(int32_t kind) {
  gEngine.errorState = kCrStateFailed;
  gEngine.errorKind = kind;
  gEngine.errorDetail = 0;
  CrErrorHook();
}

void CrSetNotice(int32_t kind) {
  gEngine.errorState = kCrStateNotice;
  gEngine.errorKind = kind;
  gEngine.errorDetail = 0;
}

void CrInternalError() {
  gEngine.errorState = kCrStateFailed;
  gEngine.errorKind = kCrErrInternal;
  gEngine.errorDetail = 0;
  // The text field is fixed-size and may have been filled by anyone: never read past it.
  std::string text = "Sorry, Error Quit. \n";
  text.append(gEngine.errorText, strnlen(gEngine.errorText, sizeof gEngine.errorText));
  platform::ShowMessageBox(text);
  CrExit(kCrInternalErrorExitStatus);
}

void CrInternalErrorAt(const char* source, int line) {
  std::snprintf(gEngine.errorText, sizeof gEngine.errorText, "%s %d", source ? source : "", line);
  CrInternalError();
}

void CrExit(int status) { platform::ExitProcess(status); }

CrMemoryReserve::CrMemoryReserve() { Reserve(); }

CrMemoryReserve::~CrMemoryReserve() { CrFree(block_); }

void CrMemoryReserve::Reserve() {
  if (block_) return;
  // Held while the reserve is taken, then freed, so that the reserve leaves at least this much
  // allocatable.
  void* probe = CrAlloc(kProbeSize);
  if (!probe) {
    platform::MessageBeep(0);
    return;
  }
  // Tries 400000, 390000 and so on down to 10000; size_ records what was obtained.
  for (int32_t want = size_; want >= kStep; want -= kStep) {
    block_ = CrAlloc(want);
    if (block_) {
      size_ = want;
      break;
    }
  }
  if (!block_) platform::MessageBeep(0);
  CrFree(probe);
}

void CrMemoryReserve::Release() {
  CrFree(block_);
  // Keeps the destructor from freeing the block twice.
  block_ = nullptr;
}

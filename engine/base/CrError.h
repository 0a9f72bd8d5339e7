#pragma once
// The engine error triple and the operations every engine function reports through:
// {state, kind, detail}, state 2 when the last step failed, 1 for a notice. The triple
// lives in the engine's process-wide record (gEngine, engine/base/EngineGlobals.h); this
// header is all that code which only reports and tests failures needs, so that the much
// larger record can change without rebuilding the engine.
#include <cstdint>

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

struct CrErrorTriple {
  int32_t errorState = 0;   // 0 nothing, 1 notice, 2 the last operation failed
  int32_t errorKind = 0;    // see CrErrorKind
  int32_t errorDetail = 0;  // always 0
};

// The triple of gEngine.
extern CrErrorTriple& gEngineError;

// Exit status of a program ended by an internal error (a failure must not look like success).
inline constexpr int kCrInternalErrorExitStatus = 70;

// Two questions, one each: did the last step fail (state 2), and is anything recorded at
// all (a failure or a notice such as "declined")? Pipelines that stop "when the error
// state is set" ask the second.
inline bool CrFailed() { return gEngineError.errorState == kCrStateFailed; }
inline bool CrErrorSet() { return gEngineError.errorState != kCrStateNone; }
// The state word itself, for operations that answer it (0, 1 or 2).
inline int32_t CrErrorState() { return gEngineError.errorState; }
inline void CrClearError() {
  gEngineError.errorState = 0;
  gEngineError.errorKind = 0;
  gEngineError.errorDetail = 0;
}

// Runs after a failure has been recorded: on out-of-memory it releases the memory reserve
// so that the program can still report and close.
void CrErrorHook();

// Records a failure (2, kind, 0) and runs the error hook.
void CrSetError(int32_t kind);
inline void CrSetNoMemory() { CrSetError(kCrErrNoMemory); }
// Records a notice (1, kind, 0): an operation declined or met a degenerate case.
void CrSetNotice(int32_t kind);

// Reports an impossible state whose "%s %d" text is already in the globals' error text: shows
// "Sorry, Error Quit. \n" and the text in a message box and ends the program.
[[noreturn]] void CrInternalError();
// Formats source and line into gEngine.errorText (bounded) and reports the internal error.
[[noreturn]] void CrInternalErrorAt(const char* source, int line);
// Shuts the user interface down and ends the process with status.
[[noreturn]] void CrExit(int status = 0);

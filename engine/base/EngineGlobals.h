#pragma once
// Folder engine/base: the engine's foundations: the error triple and internal-error
// report (CrError.h), the process-wide record and memory reserve, allocation that can
// fail (CrAlloc.h), growable arrays, vectors, matrices and geometry, the engine settings,
// the buffered file stream and the operating-system utilities. It uses only platform/
// and the standard library; no OpenGL.
//
// The engine's process-wide record: the error state every operation reports through, the
// text of the last internal error, the memory reserve and the switches that the other
// subsystems read. Exactly one instance, gEngine, lives for the whole run.
#include <cstdint>

#include "engine/base/CrError.h"

class CrSettings;
class CrMemoryReserve;
class CrCursorHolder;
template <class T>
class CrMArray;

struct EngineGlobals : CrErrorTriple {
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

  // errorState, errorKind and errorDetail: the error triple (engine/base/CrError.h).

  CrCursorHolder* cursors = nullptr;  // the arrow and wait cursors

  char errorText[100] = {};  // "%s %d": source and line of the last internal error

  int32_t textureSwitch = 1;  // 0 textures off, otherwise on; 2 also filtered
  int32_t glContextKind = 0;  // 0 drawing into an off-screen bitmap, otherwise into a window
  uint8_t lensFlag = 0;       // 1: the views' near and far planes follow the eye distance
  // The application's fast-draw byte, or null: while it is set, views keep their last
  // render time and slow views may draw edges only (with the settings' fast-draw switch).
  uint8_t* fastDrawByte = nullptr;
  int32_t undoDepth = 1;  // undo records a mesh uses out of its ring
  // 1: editing a vertex moves its mirror image across x = 0 too. Nothing turns it on yet.
  int32_t symmetricEditing = 0;
  double unitScale = 1.0;
  // Set by the view before it asks the document's objects to pick along a ray: how many
  // window units one pixel of the picture spans (the supersampling factor, else 1), and
  // whether the smooth surfaces are what the view shows.
  double pickPixelFactor = 1.0;
  uint8_t smoothPickFlag = 0;

  // Saving a document with its textures as JPEG files beside it: the number of the next
  // file (from 1), or 0 when textures are stored inside the document.
  int32_t externalTextureCounter = 0;
  // One entry per distinct textured material of the document being saved (a material's
  // texture slot indexes it): -1 until that texture has been written as a file, then the
  // file's number, so that materials sharing a texture share one file.
  CrMArray<int32_t>* texturedShaders = nullptr;
};

extern EngineGlobals gEngine;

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

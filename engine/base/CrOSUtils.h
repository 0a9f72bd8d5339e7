#pragma once
// Small services of the engine's operating-system layer: the arrow and wait cursors, the
// modifier-key test, screen regions made from engine points, numbered texts, and the
// file-name helpers of the engine's length-prefixed strings (first byte the length 0 to
// 255, then the characters, no terminating zero).
#include <cstddef>
#include <cstdint>

#include "engine/base/CrMUtils.h"
#include "platform/Region.h"

// The two system cursors the engine switches between while it works.
class CrCursorHolder {
 public:
  // Shows the wait cursor.
  void Set();
  // Shows the arrow cursor.
  void SetArrow();
};

// True while the key with the virtual key code (16 Shift, 17 Ctrl, 18 Alt, or any other)
// is held down.
bool CrModifierKeyDown(int32_t virtualKey);

// A screen region in window pixels.
class CrRgn {
 public:
  CrRgn() = default;
  ~CrRgn() = default;
  CrRgn(const CrRgn&) = delete;
  CrRgn& operator=(const CrRgn&) = delete;

  // Replaces the region by the polygon through the first count points (x, y rounded),
  // filled by the winding rule; count is limited to the points there are. False (region
  // empty) for fewer than three points or when memory runs out.
  bool CreateFromPolygon(int32_t count, const CrMVec3Array& points);
  // True when the point, rounded to whole pixels, lies in the region.
  bool ContainsPoint(const CrVec3& p) const;

 private:
  platform::Region region_;
};

// Copies the numbered text id of the program's string table into out (outSize bytes),
// cut to fit, with its terminating zero; an id the table does not hold gives "".
void CrLoadStringResource(char* out, std::size_t outSize, int16_t id);
// Loads message text number *index (1 = first) of a category: 200, 300, 500, 501, 503,
// 520, 530, 531, 541 or 544. Another category, a null index or an index below 1 leaves
// out untouched.
void CrLoadMessageText(char* out, std::size_t outSize, int32_t category, const int32_t* index);

// Clears the 255 bytes of out and copies the string into it (no terminating zero when it
// has 255 characters). A longer string is an internal error.
void CrCopyStringToBuffer(const char* text, char out[255]);

// True when the two length-prefixed paths have the same folder part: the text before the
// last separator, or the whole path when there is none, compared byte by byte. Both '\'
// (paths stored by the modelling tool) and '/' count as separators.
bool CrSameFolder(const uint8_t* a, const uint8_t* b);
// Copies the characters after the last dot of a length-prefixed path into out (outSize
// bytes, cut to fit) as a zero-terminated text; returns the index in path just behind
// the dot. Without a dot out becomes "" and the result is 0.
int32_t CrGetExtension(const uint8_t* path, char* out, std::size_t outSize);
// Puts a dot and the extension at the last dot of the length-prefixed path (behind its
// end when it has none) and updates the length. The extension is cut so that the path
// stays within 255 characters; returns the number of extension characters written.
int32_t CrSetExtension(uint8_t path[256], int32_t extensionLength, const char* extension);

// The short system sound.
void CrBeep();

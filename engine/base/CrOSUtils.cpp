/*
 * Wraps platform calls for cursors, keys, polygon regions, numbered texts and the beep, and edits
 * file names held as length-prefixed paths. Region corners and tested points pass through the same
 * rounding helper, so both land on the same pixel grid. Loaded texts and extensions leave through
 * one copying helper that cuts them to the caller's buffer and terminates them. The path routines
 * work on raw bytes: index 0 holds the length, characters start at index 1.
 */
#include "engine/base/CrOSUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CrError.h"
#include "platform/Cursor.h"
#include "platform/KeyState.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

namespace {

constexpr const char* kSource = "CrOSUtils";

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The limits are tested first because
// converting an out-of-range double has no defined result.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v <= INT32_MIN) return INT32_MIN;
  if (v >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(std::lround(v));
}

// Index of the last separator among the length-prefixed path's characters, or -1.
int32_t LastSeparator(const uint8_t* path) {
  for (int32_t i = path[0]; i >= 1; --i)
    if (path[i] == '\\' || path[i] == '/') return i;
  return -1;
}

// First id of each message category's texts.
struct MessageCategory {
  int32_t category;
  int32_t base;
};
constexpr MessageCategory kMessageCategories[] = {{200, 33913}, {300, 33918}, {500, 33767}, {501, 33817}, {503, 33888},
                                                  {520, 33898}, {530, 33923}, {531, 33903}, {541, 33908}, {544, 62101}};

void CopyText(const std::string& text, char* out, std::size_t outSize) {
  if (!out || outSize == 0) return;
  const std::size_t n = std::min(text.size(), outSize - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

void CrCursorHolder::Set() { platform::SetCursor(platform::CursorShape::kWait); }

void CrCursorHolder::SetArrow() { platform::SetCursor(platform::CursorShape::kArrow); }

bool CrModifierKeyDown(int32_t virtualKey) { return platform::IsKeyDown(virtualKey); }

bool CrRgn::CreateFromPolygon(int32_t count, const CrMVec3Array& points) {
  count = std::min(count, points.Count());
  std::vector<platform::Point> corners;
  for (int32_t i = 0; i < count; ++i) corners.push_back({RoundToInt(points[i].x), RoundToInt(points[i].y)});
  return region_.CreatePolygon(corners.data(), count, platform::PolygonFill::kWinding);
}

bool CrRgn::ContainsPoint(const CrVec3& p) const { return region_.Contains(RoundToInt(p.x), RoundToInt(p.y)); }

void CrLoadStringResource(char* out, std::size_t outSize, int16_t id) {
  // Resource ids are 16-bit unsigned numbers; the engine passes them in a short.
  CopyText(platform::LoadString(static_cast<uint16_t>(id)), out, outSize);
}

void CrLoadMessageText(char* out, std::size_t outSize, int32_t category, const int32_t* index) {
  if (!index || *index < 1) return;
  for (const MessageCategory& c : kMessageCategories) {
    if (c.category != category) continue;
    // Index 1 is the base id itself: category 300 with index 2 gives 33918 + 2 - 1 = 33919. The
    // 64-bit sum keeps a huge index from overflowing.
    const int64_t id = int64_t{c.base} + *index - 1;
    if (id > UINT16_MAX) return;  // beyond every table id: nothing to load
    CopyText(platform::LoadString(static_cast<uint32_t>(id)), out, outSize);
    return;
  }
}

void CrCopyStringToBuffer(const char* text, char out[255]) {
  const std::size_t n = text ? std::strlen(text) : 0;
  if (n > 255) CrInternalErrorAt(kSource, __LINE__);
  std::memset(out, 0, 255);
  if (n) std::memcpy(out, text, n);
}

bool CrSameFolder(const uint8_t* a, const uint8_t* b) {
  const int32_t ea = LastSeparator(a);
  const int32_t eb = LastSeparator(b);
  // The folder part runs up to the separator; a path without one is its own folder part.
  const int32_t na = ea < 0 ? a[0] : ea - 1;
  // The separator itself is not compared: "ab/c" has it at index 3, so its folder is the 2 bytes
  // from index 1.
  const int32_t nb = eb < 0 ? b[0] : eb - 1;
  return na == nb && std::memcmp(a + 1, b + 1, static_cast<std::size_t>(na)) == 0;
}

int32_t CrGetExtension(const uint8_t* path, char* out, std::size_t outSize) {
  int32_t dot = -1;
  for (int32_t i = path[0]; i >= 1; --i) {
    if (path[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot < 0) {
    CopyText(std::string(), out, outSize);
    return 0;
  }
  // For "a.txt" the length is 5 and the dot index 2, so 3 characters are passed on and 3 is
  // returned, even when out cuts them.
  CopyText(std::string(reinterpret_cast<const char*>(path + dot + 1), static_cast<std::size_t>(path[0] - dot)), out,
           outSize);
  return dot + 1;
}

int32_t CrSetExtension(uint8_t path[256], int32_t extensionLength, const char* extension) {
  int32_t dot = path[0] + 1;  // behind the end
  for (int32_t i = path[0]; i >= 1; --i) {
    if (path[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot > 255) return 0;  // no room even for the dot
  const int32_t room = 255 - dot;
  const int32_t n = std::clamp(extensionLength, 0, room);
  path[dot] = '.';
  if (n > 0) std::memcpy(path + dot + 1, extension, static_cast<std::size_t>(n));
  // As n is at most 255 - dot, the new length fits in the byte. "a.txt" with "gz" has its dot at 2
  // and ends with length 4.
  path[0] = static_cast<uint8_t>(dot + n);
  return n;
}

void CrBeep() { platform::MessageBeep(0); }

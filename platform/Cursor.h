#pragma once
#include "platform/Service.h"

namespace platform {

// The system cursor shapes the engine shows.
enum class CursorShape { kArrow, kWait };

class Cursor {
 public:
  virtual ~Cursor() = default;
  // Shows the shape as the mouse cursor.
  virtual void Set(CursorShape shape) = 0;
};

inline void SetCursor(CursorShape shape) { Service<Cursor>::Get().Set(shape); }

template <>
Cursor& Service<Cursor>::Default();

}  // namespace platform

#pragma once
#include <utility>

#include "platform/Bitmap.h"
#include "platform/Service.h"

namespace platform {

// The system clipboard, as far as the engine puts pictures on it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's contents by the picture (24 bits per pixel), which the
  // clipboard then owns. False, with the clipboard left as it was, when it cannot be
  // opened.
  virtual bool SetBitmap(Bitmap bitmap) = 0;
};

inline bool PutBitmapOnClipboard(Bitmap bitmap) { return Service<Clipboard>::Get().SetBitmap(std::move(bitmap)); }

template <>
Clipboard& Service<Clipboard>::Default();

}  // namespace platform

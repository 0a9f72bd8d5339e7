// Without a desktop there is no clipboard to open: nothing is put on it.
#include "platform/Clipboard.h"

namespace platform {
namespace {

class HeadlessClipboard final : public Clipboard {
 public:
  bool SetBitmap(Bitmap) override { return false; }
};

}  // namespace

template <>
Clipboard& Service<Clipboard>::Default() {
  static HeadlessClipboard instance;
  return instance;
}

}  // namespace platform

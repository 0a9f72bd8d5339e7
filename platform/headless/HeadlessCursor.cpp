// Without a display there is no mouse cursor to change.
#include "platform/Cursor.h"

namespace platform {
namespace {

class HeadlessCursor final : public Cursor {
 public:
  void Set(CursorShape) override {}
};

}  // namespace

template <>
Cursor& Service<Cursor>::Default() {
  static HeadlessCursor instance;
  return instance;
}

}  // namespace platform

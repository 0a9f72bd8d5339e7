// Without a display a message box is a line on standard error and the default answer.
#include <cstdio>

#include "platform/MessageBox.h"

namespace platform {
namespace {

class HeadlessMessageBox final : public MessageBox {
 public:
  int Show(const std::string& text, const std::string& caption, unsigned style) override {
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    std::fflush(stderr);
    switch (style & 0xF) {
      case kMbYesNo: return kIdYes;
      default: return kIdOk;
    }
  }
  void Beep(unsigned) override {}
};

}  // namespace

template <>
MessageBox& Service<MessageBox>::Default() {
  static HeadlessMessageBox instance;
  return instance;
}

}  // namespace platform

// Without a desktop there is no browser to open an address in.
#include "platform/WebBrowser.h"

namespace platform {
namespace {

class HeadlessWebBrowser final : public WebBrowser {
 public:
  bool Open(const std::string&) override { return false; }
};

}  // namespace

template <>
WebBrowser& Service<WebBrowser>::Default() {
  static HeadlessWebBrowser instance;
  return instance;
}

}  // namespace platform

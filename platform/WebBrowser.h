#pragma once
// Opening a web address in the user's browser (the about box's buttons). Only addresses
// of the web itself are opened: a text from a work's def.txt must not start programs or
// open local files through other schemes.
#include <string>

#include "platform/Service.h"

namespace platform {

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  // Opens the address, which IsWebAddress has accepted; false when no browser took it.
  virtual bool Open(const std::string& address) = 0;
};

// True for an address that starts with "http://" or "https://" (the scheme in any case)
// followed by a host, and holds no control characters or spaces.
bool IsWebAddress(const std::string& address);

// Opens the address when it is a web address; false for any other text (nothing opens).
inline bool OpenWebAddress(const std::string& address) {
  return IsWebAddress(address) && Service<WebBrowser>::Get().Open(address);
}

template <>
WebBrowser& Service<WebBrowser>::Default();

}  // namespace platform

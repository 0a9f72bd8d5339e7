/*
 * Accepts an address by plain text checks: first the scheme, then the presence of a host, then a
 * scan for forbidden characters.
 */
#include "platform/WebBrowser.h"

#include <cctype>
#include <string_view>

namespace platform {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::string& address) {
  std::size_t rest;
  if (StartsWithNoCase(address, "http://")) {
    rest = 7;
  } else if (StartsWithNoCase(address, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  // A host must follow: "http://" alone or "http:///path" names none.
  if (rest == address.size() || address[rest] == '/') return false;
  for (char ch : address) {
    // Unsigned, so bytes from 0x80 up are not taken for negative values below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace platform

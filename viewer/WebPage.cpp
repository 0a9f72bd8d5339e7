/*
 * Checks an address, tries the browser service, and warns if that fails.
 */
#include "viewer/WebPage.h"

#include "platform/MessageBox.h"
#include "platform/WebBrowser.h"

bool OpenWebPage(const std::string& address) {
  if (!platform::IsWebAddress(address)) return false;
  if (platform::Service<platform::WebBrowser>::Get().Open(address)) return true;
  // The text ends in a newline, so the address gets its own line.
  platform::ShowMessageBox(kNoBrowserText + address, kNoBrowserCaption, platform::kMbOk | platform::kMbIconWarning);
  return false;
}

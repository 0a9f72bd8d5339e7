#pragma once
// The about box's web-page buttons: the page opens in the user's browser, and when no
// browser can be started the user is told so, rather than the button doing nothing.
#include <string>

// Opens address (a web address: http or https) in the browser. When no browser takes it,
// a warning box says that the page could not be opened and names the address, so that the
// user can open it by hand. Any other text opens nothing and shows nothing. True when the
// page opened.
bool OpenWebPage(const std::string& address);

// The warning's text and caption.
inline constexpr const char* kNoBrowserText = "Webブラウザを起動できないため、ページを開けませんでした。\n";
inline constexpr const char* kNoBrowserCaption = "Webページ";

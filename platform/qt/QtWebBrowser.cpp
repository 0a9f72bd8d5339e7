/*
 * Hands an address to the desktop's URL handler once it has passed IsWebAddress and parsed
 * strictly as http or https; anything else, or a missing GUI application, returns false without
 * opening anything.
 */
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "platform/qt/QtServices.h"

namespace platform {

bool QtWebBrowser::Open(const std::string& address) {
  if (!IsWebAddress(address) || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return false;
  }
  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace platform

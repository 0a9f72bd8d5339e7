/*
 * Turns a style word into a modal Qt box, and the button that closed it into a kId code. With no
 * QApplication neither method touches the GUI: Show answers kIdCancel at once and Beep stays
 * silent.
 */
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/qt/QtServices.h"

namespace platform {

int QtMessageBox::Show(const std::string& text, const std::string& caption, unsigned style) {
  if (QApplication::instance() == nullptr) return kIdCancel;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Bits 4 to 7 of the style choose the icon and bits 0 to 3 the buttons, independently. An
  // unlisted value leaves no icon, or a lone OK.
  switch (style & 0xF0u) {
    case kMbIconError: icon = QMessageBox::Critical; break;
    case kMbIconQuestion: icon = QMessageBox::Question; break;
    case kMbIconWarning: icon = QMessageBox::Warning; break;
    case kMbIconInformation: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (style & 0xFu) {
    case kMbOkCancel:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    case kMbYesNo:
      buttons = QMessageBox::Yes | QMessageBox::No;
      escape = QMessageBox::No;
      break;
    default: break;
  }
  // The texts break lines with "\r\n" as well as "\n"; a plain-text box wants "\n".
  QString body = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(icon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), body, buttons,
                  QApplication::activeWindow());
  // Left to itself Qt guesses the format, and a text that looks like HTML would be shown as rich
  // text.
  box.setTextFormat(Qt::PlainText);
  box.setEscapeButton(escape);
  switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Cancel: return kIdCancel;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // A result that is none of the four buttons counts as the escape button, so an OK-only box
    // gives kIdOk.
    default: return escape == QMessageBox::No ? kIdNo : (escape == QMessageBox::Cancel ? kIdCancel : kIdOk);
  }
}

void QtMessageBox::Beep(unsigned) {
  if (QApplication::instance() != nullptr) QApplication::beep();
}

}  // namespace platform

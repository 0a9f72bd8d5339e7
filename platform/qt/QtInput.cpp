// The cursor, the modifier keys, the clipboard and the screen.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "platform/qt/QtImage.h"
#include "platform/qt/QtServices.h"

namespace platform {
namespace {

// The instance is null before the application is constructed, and a plain QCoreApplication fails
// the cast. The services below check this before they call QGuiApplication.
bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

void QtCursor::Set(CursorShape shape) {
  if (!HaveGuiApplication()) return;
  // Qt keeps override cursors on a stack, so waiting_ allows one push and one matching pop: kWait,
  // kWait, kArrow pushes once and pops once.
  if (shape == CursorShape::kWait && !waiting_) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    waiting_ = true;
  } else if (shape == CursorShape::kArrow && waiting_) {
    QGuiApplication::restoreOverrideCursor();
    waiting_ = false;
  }
}

bool QtKeyState::IsDown(int32_t virtualKey) {
  if (!HaveGuiApplication()) return false;
  // Asks the system for the keys held now; keyboardModifiers() would give the state as of the last
  // event Qt handled.
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  switch (virtualKey) {
    case kVkShift: return held.testFlag(Qt::ShiftModifier);
    case kVkControl: return held.testFlag(Qt::ControlModifier);
    case kVkMenu: return held.testFlag(Qt::AltModifier);
    default: return false;
  }
}

bool QtClipboard::SetBitmap(Bitmap bitmap) {
  if (!HaveGuiApplication() || bitmap.IsEmpty()) return false;
  const int32_t depth = bitmap.BitsPerPixel();
  // Indexed bitmaps are refused here, although BitmapToImage could convert them.
  if (depth != 24 && depth != 32) return false;
  const QImage image = BitmapToImage(bitmap);
  if (image.isNull()) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setImage(image);
  return true;
}

int32_t QtScreen::PrimaryWidth() const {
  // Without a GUI application or a primary screen the width is 0, which callers must not take for
  // a real size.
  const QScreen* screen = HaveGuiApplication() ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->geometry().width() : 0;
}

int32_t QtScreen::PrimaryHeight() const {
  // Looked up again on each call, so a changed primary screen is noticed.
  const QScreen* screen = HaveGuiApplication() ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->geometry().height() : 0;
}

}  // namespace platform

#include "platform/qt/QtWindow.h"

#include <QWidget>

namespace platform {

ScreenRect QtWindow::GetScreenRect() const {
  const QRect r = widget_->frameGeometry();
  return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool QtWindow::IsVisible() const { return widget_->isVisible(); }

void QtWindow::MoveTo(int32_t x, int32_t y) { widget_->move(x, y); }

void QtWindow::MoveResize(int32_t x, int32_t y, int32_t width, int32_t height) {
  const QSize frame = widget_->frameGeometry().size() - widget_->size();
  widget_->move(x, y);
  widget_->resize(std::max(width - frame.width(), 1), std::max(height - frame.height(), 1));
}

void QtWindow::Show() { widget_->show(); }

}  // namespace platform

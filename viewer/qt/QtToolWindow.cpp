#include "viewer/qt/QtToolWindow.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>

#include "platform/qt/QtImage.h"
#include "platform/qt/QtWindow.h"
#include "viewer/qt/QtViewerIcon.h"

// One picture button: it draws the face that its state asks for and hands its mouse
// events to the tool window's dialog. Other buttons than the left one go on to the
// tool window (the right one opens the menu there).
class QtToolButton final : public QWidget {
 public:
  QtToolButton(ToolDlg& dialog, int index, const std::array<QImage, QtToolWindow::kFaces>& faces, QWidget* parent)
      : QWidget(parent), dialog_(dialog), index_(index), faces_(faces) {
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(ToolDlg::kButtonSize, ToolDlg::kButtonSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    int face = 0;
    if (!isEnabled()) {
      face = 3;
    } else if (dialog_.DrawButtonPushed(index_)) {
      face = 1;
    } else if (hasFocus()) {
      face = 2;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, faces_[face]);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      event->ignore();
      return;
    }
    const QPoint p = event->globalPosition().toPoint();
    dialog_.OnButtonDown(index_, p.x(), p.y());
    Redraw();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton)) {
      event->ignore();
      return;
    }
    const QPoint p = event->globalPosition().toPoint();
    dialog_.OnButtonMove(index_, p.x(), p.y());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      event->ignore();
      return;
    }
    dialog_.OnButtonUp(index_);
    Redraw();
  }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  // A press may change the tool mode: every button's face may change with it.
  void Redraw() { static_cast<QtToolWindow*>(parentWidget())->RedrawButtons(); }

  ToolDlg& dialog_;
  int index_;
  const std::array<QImage, QtToolWindow::kFaces>& faces_;
};

QtToolWindow::QtToolWindow(ToolDlg& dialog, const platform::Bitmap& strip, QWidget* owner, const std::string& title)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      dialog_(dialog) {
  // Without a title of its own the window manager shows the program file's name.
  setWindowTitle(QString::fromStdString(title));
  setWindowIcon(ViewerIcon());
  setFixedSize(ToolDlg::kClientWidth, ToolDlg::kClientHeight);
  // The faces are cut once; a strip smaller than five columns of four faces leaves the
  // missing parts black.
  const QImage image = platform::BitmapToImage(strip);
  for (int i = 0; i < ToolDlg::kButtons; ++i) {
    for (int face = 0; face < kFaces; ++face) {
      QImage cut(ToolDlg::kButtonSize, ToolDlg::kButtonSize, QImage::Format_RGB32);
      cut.fill(Qt::black);
      if (!image.isNull()) {
        QPainter painter(&cut);
        painter.drawImage(
            QPoint(0, 0), image,
            QRect(i * ToolDlg::kButtonSize, face * ToolDlg::kButtonSize, ToolDlg::kButtonSize, ToolDlg::kButtonSize));
      }
      faces_[i][face] = cut;
    }
    buttons_[i] = new QtToolButton(dialog_, i, faces_[i], this);
    buttons_[i]->move(2 + (ToolDlg::kButtonSize + 2) * i, 2);
  }
  if (owner != nullptr) {
    // Owned by the main window: the window manager keeps it with that window. Both need
    // their native windows for that.
    owner->winId();
    winId();
    if (QWindow* handle = windowHandle()) handle->setTransientParent(owner->windowHandle());
  }
  platform::MarkAsToolPalette(*this);
}

QtToolWindow::~QtToolWindow() = default;

QWidget* QtToolWindow::Button(int i) const { return i >= 0 && i < ToolDlg::kButtons ? buttons_[i] : nullptr; }

namespace {

// How long the first placement waits for the window manager to say what frame it will
// give the window; a manager that answers at all answers in a few milliseconds.
constexpr int kFrameAnswerMs = 250;

}  // namespace

platform::FrameExtents QtToolWindow::Extents() const {
  if (std::optional<platform::FrameExtents> shown = platform::ShownFrameExtents(*this)) {
    extents_ = shown;
  } else if (!extents_ && !asked_) {
    asked_ = true;
    extents_ = platform::ExpectedFrameExtents(const_cast<QtToolWindow&>(*this), kFrameAnswerMs);
  }
  return extents_.value_or(platform::FrameExtents{});
}

void QtToolWindow::FrameExtra(int32_t* width, int32_t* height) const {
  const platform::FrameExtents extents = Extents();
  *width = extents.left + extents.right;
  *height = extents.top + extents.bottom;
}

void QtToolWindow::PlaceClient(const platform::Rect& outer, const platform::FrameExtents& extents) {
  placedWith_ = extents;
  const int width = std::max(outer.Width() - extents.left - extents.right, 1);
  const int height = std::max(outer.Height() - extents.top - extents.bottom, 1);
  setFixedSize(width, height);
  // The client's place, not the frame's: Qt's move() would place the frame by the frame
  // Qt knows, which is none until some time after the window was first shown.
  setGeometry(outer.left + extents.left, outer.top + extents.top, width, height);
}

void QtToolWindow::Place(const platform::Rect& outer) {
  PlaceClient(outer, Extents());
  lower();
}

void QtToolWindow::SetVisible(bool visible) { setVisible(visible); }

platform::Rect QtToolWindow::GetScreenRect() const {
  const platform::FrameExtents extents = Extents();
  const QRect r = geometry();
  return platform::Rect{r.left() - extents.left, r.top() - extents.top, r.left() + r.width() + extents.right,
                        r.top() + r.height() + extents.bottom};
}

void QtToolWindow::MoveBy(int32_t dx, int32_t dy) { move(pos() + QPoint(dx, dy)); }

void QtToolWindow::RedrawButtons() {
  for (QtToolButton* button : buttons_) button->update();
}

void QtToolWindow::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->globalPosition().toPoint();
  if (event->button() == Qt::LeftButton) {
    dialog_.OnLButtonDown(p.x(), p.y());
  } else if (event->button() == Qt::RightButton) {
    dialog_.OnContextMenu(p.x(), p.y());
  }
}

void QtToolWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint p = event->globalPosition().toPoint();
  dialog_.OnMouseMove(p.x(), p.y());
}

void QtToolWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dialog_.OnLButtonUp();
}

bool QtToolWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (placedWith_ && isVisible() && platform::MayChangeFrameExtents(*this, eventType, message)) {
    const std::optional<platform::FrameExtents> shown = platform::ShownFrameExtents(*this);
    if (shown && *shown != *placedWith_) {
      extents_ = shown;
      // The outer rectangle the last placement meant, by the frame it allowed for; its
      // left and bottom edges, which meet the main window, stay.
      const QRect client = geometry();
      const platform::FrameExtents& old = *placedWith_;
      const int32_t left = client.left() - old.left;
      const int32_t bottom = client.top() + client.height() + old.bottom;
      const int32_t width = client.width() + shown->left + shown->right;
      const int32_t height = client.height() + shown->top + shown->bottom;
      PlaceClient(platform::Rect{left, bottom - height, left + width, bottom}, *shown);
    }
  }
  return QWidget::nativeEvent(eventType, message, result);
}

void QtToolWindow::closeEvent(QCloseEvent* event) {
  // Hidden, not destroyed: the context menu shows it again.
  event->ignore();
  dialog_.OnClose();
}

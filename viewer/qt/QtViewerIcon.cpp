#include "viewer/qt/QtViewerIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// One picture of the figure at size x size pixels, drawn on a 64-unit grid: head, hair,
// a shirt with arms hanging down, trousers and shoes, on a transparent ground.
QPixmap FigurePixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(QPen(QColor(40, 30, 30), 1.5));

  // Legs and shoes.
  painter.setBrush(QColor(50, 60, 110));
  painter.drawRoundedRect(QRectF(23, 38, 8, 20), 3, 3);
  painter.drawRoundedRect(QRectF(33, 38, 8, 20), 3, 3);
  painter.setBrush(QColor(120, 60, 30));
  painter.drawRoundedRect(QRectF(20, 56, 11, 6), 2, 2);
  painter.drawRoundedRect(QRectF(33, 56, 11, 6), 2, 2);
  // Arms, then the shirt over their shoulders.
  painter.setBrush(QColor(240, 200, 170));
  painter.drawRoundedRect(QRectF(13, 22, 7, 20), 3, 3);
  painter.drawRoundedRect(QRectF(44, 22, 7, 20), 3, 3);
  QPainterPath shirt;
  shirt.moveTo(20, 20);
  shirt.lineTo(44, 20);
  shirt.lineTo(46, 28);
  shirt.lineTo(43, 42);
  shirt.lineTo(21, 42);
  shirt.lineTo(18, 28);
  shirt.closeSubpath();
  painter.setBrush(QColor(220, 70, 60));
  painter.drawPath(shirt);
  // Head with hair.
  painter.setBrush(QColor(240, 200, 170));
  painter.drawEllipse(QRectF(23, 3, 18, 18));
  painter.setBrush(QColor(70, 40, 30));
  painter.drawChord(QRectF(22, 2, 20, 16), 0, 180 * 16);
  return pixmap;
}

}  // namespace

QIcon ViewerIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) icon.addPixmap(FigurePixmap(size));
  return icon;
}

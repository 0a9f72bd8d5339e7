#include "platform/qt/QtTimers.h"

#include <QTimerEvent>
#include <climits>

namespace platform {

QtTimers::QtTimers(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

QtTimers::~QtTimers() {
  for (const auto& [id, qtId] : running_) killTimer(qtId);
}

void QtTimers::Set(uint32_t id, uint32_t intervalMs) {
  Kill(id);
  // Qt takes an int; the longest interval the viewer uses is an hour.
  const int interval = intervalMs == 0 ? 1 : static_cast<int>(intervalMs > INT_MAX ? INT_MAX : intervalMs);
  const int qtId = startTimer(interval, Qt::PreciseTimer);
  if (qtId != 0) running_[id] = qtId;
}

void QtTimers::Kill(uint32_t id) {
  const auto it = running_.find(id);
  if (it == running_.end()) return;
  killTimer(it->second);
  running_.erase(it);
}

void QtTimers::timerEvent(QTimerEvent* event) {
  for (const auto& [id, qtId] : running_) {
    if (qtId == event->timerId()) {
      // The handler may kill or re-arm timers: the loop ends before the map changes.
      const uint32_t fired = id;
      if (handler_) handler_(fired);
      return;
    }
  }
  QObject::timerEvent(event);
}

}  // namespace platform

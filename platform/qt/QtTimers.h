#pragma once
// The numbered timers of a window on Qt's event loop.
#include <QObject>
#include <map>

#include "platform/Timers.h"

namespace platform {

class QtTimers final : public QObject, public Timers {
 public:
  explicit QtTimers(Handler handler, QObject* parent = nullptr);
  ~QtTimers() override;

  void Set(uint32_t id, uint32_t intervalMs) override;
  void Kill(uint32_t id) override;
  bool IsSet(uint32_t id) const override { return running_.count(id) != 0; }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  Handler handler_;
  std::map<uint32_t, int> running_;  // our id -> Qt's timer id
};

}  // namespace platform

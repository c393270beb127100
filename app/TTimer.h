#pragma once
// The polling timer: a precise QTimer whose deadline is also set on a kernel
// timer. Qt's glib event loop sleeps in whole milliseconds, so a timer that is
// restarted every cycle would fire up to a millisecond late; the kernel timer
// wakes the loop at the deadline itself.
//
// Only starts and stops through this class set the kernel timer; a start
// through a QTimer pointer still works, with millisecond wake-ups.
#include <QTimer>

class QSocketNotifier;

namespace velmora {

class TTimer : public QTimer {
  Q_OBJECT
 public:
  explicit TTimer(QObject* parent = nullptr);
  ~TTimer() override;
  void start(int msec);
  void start();
  void stop();
  // Whether the kernel timer is in use (false where the system has none).
  bool wakesPrecisely() const { return fd_ >= 0; }

 private:
  void setWake(int msec);
  int fd_ = -1;
  QSocketNotifier* wake_ = nullptr;
};

}  // namespace velmora

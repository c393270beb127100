// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The polling timer: a precise QTimer whose ticks come on time.
//
// Qt's glib event loop sleeps in whole milliseconds, so a timer that is
// restarted every cycle, with a repaint in between, fires up to a millisecond
// late. This timer sets its deadline on a kernel timer as well (the platform
// layer's WakeTimer), which wakes the loop and delivers the tick itself. The
// kernel timer is set a little early, by the least lateness of its last
// wake-ups, so the ticks come on average at the deadline rather than one
// wake-up latency after it.
//
// Start and stop it through this class (QTimer's start and stop are not
// virtual): a start through a QTimer pointer would leave the kernel timer set
// for the deadline before. A repeating timer whose handler does not restart it
// runs its next period from the tick.
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>

#include "platform/System.h"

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
  bool wakesPrecisely() const { return wakeTimer_.valid(); }
  // How much earlier than the deadline the kernel timer is set, in ns.
  int64_t earlyNs() const { return earlyNs_; }

 protected:
  void timerEvent(QTimerEvent* e) override;

 private:
  using Clock = std::chrono::steady_clock;
  void setWake(int msec);
  void woken();
  platform::WakeTimer wakeTimer_;
  QObject* wake_ = nullptr;  // the event loop's notifier of wakeTimer_
  bool armed_ = false;
  Clock::time_point wakeAt_;  // what the kernel timer was set for
  unsigned starts_ = 0;
  // How late the last wake-ups came; the least of them is taken off the next.
  std::array<int64_t, 8> lateNs_{};
  std::size_t nextLate_ = 0;
  int64_t earlyNs_ = 0;
};

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches a polling timer in a running event loop: the real tick with Qt's
// work around it (timer, repaint), measured the same way for the tool and for
// the floor program.
//
// After `warmup` ticks it measures `ticks` whole periods, from the start of
// one tick to the start of the tick `ticks` later, and then quits the event
// loop. Under callgrind it clears the counts at the start and dumps them
// ("polling") at the end, so the dump holds exactly those periods.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "MallocCounter.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace velmora::bench {

class TickProbe : public QObject {
 public:
  TickProbe(QTimer* timer, int warmup, int ticks) : timer_(timer), warmup_(warmup), ticks_(ticks) {
    timer->installEventFilter(this);
    // Connected after the program's own handler, so it runs when the tick is done.
    connect(timer, &QTimer::timeout, this, [this] { tickDone(); });
  }

  // Runs after each tick's handler (for example, to switch the error flags).
  std::function<void()> afterTick;
  // Nanoseconds spent waiting for the unit so far.
  std::function<uint64_t()> exchangeNs;

  bool finished() const { return started_ == warmup_ + ticks_ + 1; }

  // One line of key=value pairs.
  void report(const std::string& program, const std::string& mode) const {
    const double n = ticks_;
    std::printf("program=%s mode=%s ticks=%d period_ms=%.4f wait_ms=%.4f exchange_ms=%.4f "
                "allocs_per_tick=%.2f allocs_tick_code=%.2f\n",
                program.c_str(), mode.c_str(), ticks_, static_cast<double>(elapsedNs_) / 1e6 / n,
                static_cast<double>(waitNs_) / 1e6 / n, static_cast<double>(exchange_) / 1e6 / n,
                static_cast<double>(allocsTotal_) / n, static_cast<double>(allocsOwn_) / n);
    std::fflush(stdout);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == timer_ && event->type() == QEvent::Timer) tickStart();
    return false;
  }

 private:
  bool measuring() const { return started_ > warmup_ && started_ <= warmup_ + ticks_; }

  void tickStart() {
    // From the end of one handler to the start of the next: the timer's
    // interval plus however late its event came.
    if (started_ > warmup_ && started_ <= warmup_ + ticks_) waitNs_ += clock_.nsecsElapsed() - lastEndNs_;
    ++started_;
    if (started_ == warmup_ + 1) {
      CALLGRIND_ZERO_STATS;
      clock_.start();
      mallocAtStart_ = mallocCalls();
      if (exchangeNs) exchange_ = exchangeNs();
    } else if (started_ == warmup_ + ticks_ + 1) {
      elapsedNs_ = clock_.nsecsElapsed();
      allocsTotal_ = mallocCalls() - mallocAtStart_;
      if (exchangeNs) exchange_ = exchangeNs() - exchange_;
      CALLGRIND_DUMP_STATS_AT("polling");
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    tickMalloc_ = mallocCalls();
  }

  void tickDone() {
    if (measuring()) {
      allocsOwn_ += mallocCalls() - tickMalloc_;
      lastEndNs_ = clock_.nsecsElapsed();
    }
    if (afterTick && !finished()) afterTick();
  }

  QTimer* timer_;
  int warmup_, ticks_;
  int started_ = 0;
  QElapsedTimer clock_;
  uint64_t mallocAtStart_ = 0, tickMalloc_ = 0;
  uint64_t allocsTotal_ = 0, allocsOwn_ = 0;
  uint64_t exchange_ = 0;
  qint64 elapsedNs_ = 0, lastEndNs_ = 0, waitNs_ = 0;
};

}  // namespace velmora::bench

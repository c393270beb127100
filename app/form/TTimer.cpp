// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/TTimer.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <algorithm>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

namespace velmora {

namespace {
// The most the kernel timer is set early, also against a fraction of the interval.
constexpr int64_t kMostEarlyNs = 500'000;
}  // namespace

TTimer::TTimer(QObject* parent) : QTimer(parent) {
  setTimerType(Qt::PreciseTimer);
  if (!wakeTimer_.valid()) return;
#ifdef Q_OS_WIN
  auto* notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(wakeTimer_.handle()), this);
  connect(notifier, &QWinEventNotifier::activated, this, &TTimer::woken);
#else
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(wakeTimer_.handle()), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &TTimer::woken);
#endif
  wake_ = notifier;
}

// The notifier goes before the timer it watches.
TTimer::~TTimer() { delete wake_; }

void TTimer::start(int msec) {
  ++starts_;
  QTimer::start(msec);
  setWake(msec);
}

void TTimer::start() {
  ++starts_;
  QTimer::start();
  setWake(interval());
}

void TTimer::stop() {
  ++starts_;
  QTimer::stop();
  setWake(-1);
}

void TTimer::setWake(int msec) {
  if (!wakeTimer_.valid()) return;
  armed_ = msec >= 0;
  int64_t ns = -1;
  if (armed_) {
    const int64_t early = std::min(earlyNs_, int64_t{msec} * 1'000'000 / 4);
    ns = std::max<int64_t>(int64_t{msec} * 1'000'000 - early, 1000);
    wakeAt_ = Clock::now() + std::chrono::nanoseconds(ns);
  }
  wakeTimer_.set(ns);
}

void TTimer::woken() {
  // Not expired: the timer was set anew after this expiry.
  if (!wakeTimer_.take()) return;
  if (!armed_ || !isActive()) return;
  armed_ = false;
  const int64_t late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wakeAt_).count();
  lateNs_[nextLate_] = std::clamp<int64_t>(late, 0, kMostEarlyNs);
  nextLate_ = (nextLate_ + 1) % lateNs_.size();
  earlyNs_ = *std::min_element(lateNs_.begin(), lateNs_.end());
  // The tick itself, as the QTimer would deliver it (event filters see it too).
  QTimerEvent tick(timerId());
  QCoreApplication::sendEvent(this, &tick);
}

void TTimer::timerEvent(QTimerEvent* e) {
  if (e->timerId() != timerId()) {
    QTimer::timerEvent(e);
    return;
  }
  const unsigned before = starts_;
  QTimer::timerEvent(e);
  // Repeating and neither restarted nor stopped by its handler: the next
  // period runs from this tick, and the QTimer's own deadline (due about now
  // when the kernel timer delivered the tick) moves along, so it does not
  // deliver the same tick again.
  if (starts_ == before && isActive()) start();
}

}  // namespace velmora

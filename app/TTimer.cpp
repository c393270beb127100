// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TTimer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace velmora {

namespace {
// The most the kernel timer is set early, also against a fraction of the interval.
constexpr int64_t kMostEarlyNs = 500'000;
}  // namespace

TTimer::TTimer(QObject* parent) : QTimer(parent) {
  setTimerType(Qt::PreciseTimer);
#ifdef __linux__
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return;
  wake_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(wake_, &QSocketNotifier::activated, this, &TTimer::woken);
#endif
}

TTimer::~TTimer() {
#ifdef __linux__
  delete wake_;
  if (fd_ >= 0) ::close(fd_);
#endif
}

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
#ifdef __linux__
  if (fd_ < 0) return;
  itimerspec when{};
  armed_ = msec >= 0;
  if (armed_) {
    const int64_t early = std::min(earlyNs_, int64_t{msec} * 1'000'000 / 4);
    const int64_t ns = std::max<int64_t>(int64_t{msec} * 1'000'000 - early, 1000);
    wakeAt_ = Clock::now() + std::chrono::nanoseconds(ns);
    when.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  // Disarms when it_value is zero; a new setting also drops an expiry not yet read.
  ::timerfd_settime(fd_, 0, &when, nullptr);
#else
  (void)msec;
#endif
}

void TTimer::woken() {
#ifdef __linux__
  uint64_t expirations = 0;
  // Nothing to read: the timer was set anew after this expiry.
  if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
  if (!armed_ || !isActive()) return;
  armed_ = false;
  const int64_t late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wakeAt_).count();
  lateNs_[nextLate_] = std::clamp<int64_t>(late, 0, kMostEarlyNs);
  nextLate_ = (nextLate_ + 1) % lateNs_.size();
  earlyNs_ = *std::min_element(lateNs_.begin(), lateNs_.end());
  // The tick itself, as the QTimer would deliver it (event filters see it too).
  QTimerEvent tick(timerId());
  QCoreApplication::sendEvent(this, &tick);
#endif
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

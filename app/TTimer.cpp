#include "app/TTimer.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace velmora {

TTimer::TTimer(QObject* parent) : QTimer(parent) {
  setTimerType(Qt::PreciseTimer);
#ifdef __linux__
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return;
  wake_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(wake_, &QSocketNotifier::activated, this, [this] {
    // Only clears the expiry: the wake-up itself lets the QTimer fire.
    uint64_t expirations = 0;
    while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
  });
#endif
}

TTimer::~TTimer() {
#ifdef __linux__
  delete wake_;
  if (fd_ >= 0) ::close(fd_);
#endif
}

void TTimer::start(int msec) {
  QTimer::start(msec);
  setWake(msec);
}

void TTimer::start() {
  QTimer::start();
  setWake(interval());
}

void TTimer::stop() {
  QTimer::stop();
  setWake(-1);
}

void TTimer::setWake(int msec) {
#ifdef __linux__
  if (fd_ < 0) return;
  itimerspec when{};
  // Set after the QTimer took its deadline, so the wake never comes before it.
  // A zero interval would disarm the kernel timer: 0 ms wakes after 1 µs.
  if (msec >= 0) {
    const long ns = msec > 0 ? 0 : 1000;
    when.it_value = {msec / 1000, (msec % 1000) * 1000000L + ns};
    if (!isSingleShot()) when.it_interval = when.it_value;
  }
  ::timerfd_settime(fd_, 0, &when, nullptr);
#else
  (void)msec;
#endif
}

}  // namespace velmora

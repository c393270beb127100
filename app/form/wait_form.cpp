// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for a unit inside an operation. The operations run in order, as the
// user started them, and nothing else acts on the unit meanwhile; but a unit
// may take up to a second per reply, which the window must not spend frozen.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "app/form/TForm1.h"
#include "usb/TComponentUSB.h"

namespace velmora {

namespace {
// How long the window may go without painting while it waits.
constexpr std::chrono::milliseconds kPaintSlice(5);
}  // namespace

void TForm1::waitForUnit(const std::function<void()>& pipes) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      pipes();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  // A unit that answers at once is waited for without the event loop.
  {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, kPaintSlice, [&] { return done; })) {
      // Meanwhile the window paints, while user input, polling ticks and
      // device notices wait for the operation to end.
      ++unitWaits_;
      const bool wasHeld = hub_->held();
      hub_->hold(true);
      do {
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        lock.lock();
      } while (!cv.wait_for(lock, kPaintSlice, [&] { return done; }));
      hub_->hold(wasHeld);
      --unitWaits_;
    }
  }
  worker.join();
  if (unitWaits_ == 0) {
    // What came up meanwhile runs back in the event loop, unless the operation
    // waits for its unit again by then.
    for (auto& action : std::exchange(afterWait_, {}))
      QMetaObject::invokeMethod(
          this, [this, action = std::move(action)]() mutable { afterUnitWait(std::move(action)); },
          Qt::QueuedConnection);
  }
  if (error) std::rethrow_exception(error);
}

void TForm1::afterUnitWait(std::function<void()> action) {
  if (unitWaits_ > 0) afterWait_.push_back(std::move(action));
  else action();
}

}  // namespace velmora

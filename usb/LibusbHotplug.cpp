// SPDX-License-Identifier: GPL-3.0-or-later
// Device notices: libusb's hot-plug events, looked at on a worker thread.
#ifdef __linux__
#include <pthread.h>
#endif

#include <chrono>
#include <thread>

#include "usb/LibusbBackendImpl.h"

namespace velmora {

using namespace libusb_parts;

// Turns libusb's hot-plug events into device notices. onHotplug copies what is needed into a
// queue, and the worker in run() alternates between handling libusb events and emptying that queue
// through arrived() or left(), which call deliver() for units. The turn state decides when the
// worker may be inside libusb, and the stop flag ends its loop. setNoticeCallback starts the
// worker with the first callback and stops it when the callback is cleared from another thread.
void LibusbBackend::Impl::deliver(uint32_t eventType) {
  std::lock_guard lock(noticeMutex);
  if (notice) notice(DeviceNotice{eventType, kDbtDevtypDeviceInterface, kDeviceInterfaceGuid});
}

int LIBUSB_CALL LibusbBackend::Impl::onHotplug(libusb_context*, libusb_device* dev,
                                               libusb_hotplug_event event, void* user) {
  // Never work inside libusb: note the device and let the worker look at it.
  auto* self = static_cast<Impl*>(user);
  Seen seen;
  seen.event = event;
  seen.unitInterface = unitInterface(dev) >= 0;
  libusb_device_descriptor dd{};
  libusb_get_device_descriptor(dev, &dd);
  seen.family = isFamilyProduct(dd.idProduct);
  seen.bcdUsb = dd.bcdUSB;
  seen.path = pathOf(dev);
  // Only an arrival needs the device later, to open it; a removal is handled from the copied path
  // and flags.
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) seen.dev = libusb_ref_device(dev);
  std::lock_guard lock(self->pendingMutex);
  self->pending.push_back(std::move(seen));
  // A non-zero result would make libusb deregister the callback.
  return 0;
}

void LibusbBackend::Impl::arrived(const Seen& seen) {
  if (!seen.unitInterface) return;
  // Access may be granted a moment after the arrival: announce the unit
  // once it opens, or when the settle time is over.
  bool member = seen.family;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs.load());
  while (!stop) {
    int rc = 0;
    {
      // Taken anew for each attempt, so other callers can use libusb during the sleep.
      Turn turn(*this);
      libusb_device_handle* h = nullptr;
      ++opens;
      rc = libusb_open(seen.dev, &h);
      if (rc == 0) {
        if (!seen.family) member = seen.bcdUsb >= 0x0201 && declaresClassGuid(h);
        libusb_close(h);
      }
    }
    if (rc == 0) break;
    // Gone again (libusb then reports its removal itself).
    if (rc == LIBUSB_ERROR_NO_DEVICE) return;
    // Only a refusal of access is retried, every 50 ms until the deadline. After that a family
    // product is still announced, while another device is not, as its GUID was never read.
    if (rc != LIBUSB_ERROR_ACCESS || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!member || stop) return;
  if (!seen.family) {
    std::lock_guard lock(mutex);
    guidMembers.insert(seen.path);
  }
  deliver(kDbtDeviceArrival);
}

void LibusbBackend::Impl::left(const Seen& seen) {
  if (!seen.unitInterface) return;
  bool member = seen.family;
  {
    std::lock_guard lock(mutex);
    // The entry is used up here. The lock ends before deliver(), so the callback can call methods
    // that take the mutex.
    if (guidMembers.erase(seen.path) > 0) member = true;
  }
  if (member) deliver(kDbtDeviceRemoveComplete);
}

void LibusbBackend::Impl::run() {
  while (!stop) {
    {
      std::unique_lock lock(turnMutex);
      turnCv.wait(lock, [this] {
        return stop || (callersWaiting == 0 && !callerInside && transfersInside == 0);
      });
      if (stop) break;
      workerInside = true;
    }
    // Waits at most 0.2 s per round, so the queue and the stop flag are looked at regularly.
    timeval tv{0, 200000};
    libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    {
      std::lock_guard lock(turnMutex);
      // Cleared before the queue is handled: arrived() takes a turn on this same thread and would
      // otherwise wait for itself.
      workerInside = false;
    }
    turnCv.notify_all();
    for (;;) {
      Seen item;
      {
        // Held only while taking one item, so new events can be queued while arrived() is still
        // waiting for access.
        std::lock_guard lock(pendingMutex);
        if (pending.empty()) break;
        item = std::move(pending.front());
        pending.pop_front();
      }
      if (!stop) {
        if (item.event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) arrived(item);
        else left(item);
      }
      // Runs after a stop as well, so each item taken gives its reference back.
      if (item.dev) libusb_unref_device(item.dev);
    }
  }
}

void LibusbBackend::Impl::startWatching() {
  if (worker.joinable() || !ensureContext()) return;
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    // No flags are passed, so devices already plugged in cause no arrival notice.
    hotplugRegistered =
        libusb_hotplug_register_callback(
            ctx,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Impl::onHotplug, this,
            &hotplugHandle) == LIBUSB_SUCCESS;
  }
  // Must be reset before the thread starts, or a restarted worker would leave its loop at once.
  stop = false;
  worker = std::thread([this] {
    // Named, so that it can be told apart in a debugger and by the tests.
#ifdef __linux__
    pthread_setname_np(pthread_self(), "velmora-usb");
#endif
    run();
  });
}

void LibusbBackend::Impl::stopWatching() {
  if (!worker.joinable()) return;
  {
    std::lock_guard lock(turnMutex);
    // Set under turnMutex so that the worker cannot miss it between testing its condition and
    // going to sleep.
    stop = true;
  }
  turnCv.notify_all();
  // Brings the worker out of event handling without waiting for the time-out.
  libusb_interrupt_event_handler(ctx);
  worker.join();
  if (hotplugRegistered) libusb_hotplug_deregister_callback(ctx, hotplugHandle);
  hotplugRegistered = false;
  std::lock_guard lock(pendingMutex);
  // Items the worker did not reach still hold device references, which must go before the context
  // is closed.
  for (auto& item : pending)
    if (item.dev) libusb_unref_device(item.dev);
  pending.clear();
}

void LibusbBackend::setArrivalSettleMs(unsigned ms) { d->settleMs = ms; }

void LibusbBackend::setNoticeCallback(std::function<void(const DeviceNotice&)> callback) {
  const bool start = static_cast<bool>(callback);
  {
    // Waits for a notice being delivered on another thread, so the old callback is not running
    // there once this returns.
    std::lock_guard lock(d->noticeMutex);
    d->notice = std::move(callback);
  }
  if (start) {
    d->startWatching();
  } else if (d->worker.joinable() && std::this_thread::get_id() != d->worker.get_id()) {
    d->stopWatching();
  }
}

}  // namespace velmora

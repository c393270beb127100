// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers: taking turns at libusb's event handling, and the bulk pipes.
#include <cerrno>
#include <chrono>

#include "usb/LibusbBackendImpl.h"

namespace velmora {

// Runs bulk transfers on libusb's asynchronous API and keeps order among the threads that want its
// event handling. writePipe() and readPipe() look up the device handle, transfer() submits and
// handles events until transferDone() fills its Waiting record, and setPipeStatus() stores the
// outcome for lastPipeStatus(). A Turn admits callers by ticket: transfers may be inside together,
// the other kind enters alone, and neither enters while the worker is inside. turnMutex guards the
// turn counters, mutex guards pipeStatus.
LibusbBackend::Impl::Turn::Turn(Impl& d, Kind kind) : d_(d), kind_(kind) {
  std::unique_lock lock(d_.turnMutex);
  const uint64_t ticket = d_.nextTicket++;
  ++d_.callersWaiting;
  auto mayEnter = [&] {
    if (d_.workerInside || d_.callerInside || d_.nowServing != ticket) return false;
    // A transfer needs only its number to come up; the other kind also waits for the transfers
    // inside to end. With tickets 4 and 5 as transfers, 6 exclusive and 7 a transfer, 4 and 5 run
    // together, 6 waits for both, and 7 waits behind 6.
    return kind_ == kTransfer || d_.transfersInside == 0;
  };
  while (!mayEnter()) {
    // An interrupt raised before the worker enters libusb still ends its
    // next wait at once; the time-out only guards against a lost wake-up.
    if (d_.workerInside && d_.ctx) libusb_interrupt_event_handler(d_.ctx);
    d_.turnCv.wait_for(lock, std::chrono::milliseconds(20));
  }
  --d_.callersWaiting;
  if (kind_ == kTransfer) {
    // The next caller may come in beside this transfer.
    ++d_.transfersInside;
    ++d_.nowServing;
  } else {
    d_.callerInside = true;
  }
  if (kind_ == kTransfer) d_.turnCv.notify_all();
}

LibusbBackend::Impl::Turn::~Turn() {
  {
    std::lock_guard lock(d_.turnMutex);
    if (kind_ == kTransfer) {
      --d_.transfersInside;
    } else {
      d_.callerInside = false;
      // An exclusive turn moves nowServing on only here, so later tickets stay out for its whole
      // life.
      ++d_.nowServing;
    }
  }
  d_.turnCv.notify_all();
}

void LIBUSB_CALL LibusbBackend::Impl::transferDone(libusb_transfer* t) {
  auto* w = static_cast<Waiting*>(t->user_data);
  libusb_lock_event_waiters(w->ctx);
  // Written under the event-waiters lock, which finished() takes too, so it cannot see done set
  // with a stale status or count.
  w->status = t->status;
  w->moved = t->actual_length;
  w->done = 1;
  libusb_unlock_event_waiters(w->ctx);
}

bool LibusbBackend::Impl::finished(Waiting& w) {
  libusb_lock_event_waiters(w.ctx);
  const bool done = w.done != 0;
  libusb_unlock_event_waiters(w.ctx);
  return done;
}

int LibusbBackend::Impl::transfer(libusb_device_handle* h, uint8_t endpoint, uint8_t* data,
                                  int length, unsigned timeoutMs, int& rc) {
  Turn turn(*this, Turn::kTransfer);
  libusb_transfer* t = libusb_alloc_transfer(0);
  rc = LIBUSB_ERROR_NO_MEM;
  if (!t) return -1;
  // w lives on this stack and the callback writes to it, so after a successful submit the method
  // must not return before done is set.
  Waiting w{ctx};
  libusb_fill_bulk_transfer(t, h, endpoint, data, length, &Impl::transferDone, &w, timeoutMs);
  rc = libusb_submit_transfer(t);
  if (rc != 0) {
    libusb_free_transfer(t);
    return -1;
  }
  bool cancelled = false;
  while (!finished(w)) {
    const int rc = libusb_handle_events_completed(ctx, &w.done);
    if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
      // The completion still comes (cancelled); the transfer is freed only after it.
      libusb_cancel_transfer(t);
      cancelled = true;
    }
  }
  libusb_free_transfer(t);
  switch (w.status) {
    case LIBUSB_TRANSFER_COMPLETED: rc = 0; break;
    case LIBUSB_TRANSFER_TIMED_OUT: rc = LIBUSB_ERROR_TIMEOUT; break;
    case LIBUSB_TRANSFER_STALL: rc = LIBUSB_ERROR_PIPE; break;
    case LIBUSB_TRANSFER_NO_DEVICE: rc = LIBUSB_ERROR_NO_DEVICE; break;
    case LIBUSB_TRANSFER_OVERFLOW: rc = LIBUSB_ERROR_OVERFLOW; break;
    // A cancelled transfer ends here too.
    default: rc = LIBUSB_ERROR_IO; break;
  }
  // Bytes that moved count even when the transfer failed: 20 bytes before a time-out return 20,
  // with rc still LIBUSB_ERROR_TIMEOUT.
  if (w.moved > 0) return w.moved;
  return rc == 0 ? 0 : -1;
}

void LibusbBackend::Impl::setPipeStatus(Handle iface, int rc) {
  int status = 0;
  switch (rc) {
    case LIBUSB_SUCCESS: status = 0; break;
    case LIBUSB_ERROR_TIMEOUT: status = -ETIMEDOUT; break;
    case LIBUSB_ERROR_PIPE: status = -EPIPE; break;
    case LIBUSB_ERROR_NO_DEVICE: status = -ENODEV; break;
    case LIBUSB_ERROR_OVERFLOW: status = -EOVERFLOW; break;
    case LIBUSB_ERROR_INTERRUPTED: status = -EINTR; break;
    case LIBUSB_ERROR_NO_MEM: status = -ENOMEM; break;
    case LIBUSB_ERROR_ACCESS: status = -EACCES; break;
    default: status = -EPROTO; break;
  }
  std::lock_guard lock(mutex);
  pipeStatus[iface] = status;
}

int LibusbBackend::writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                             unsigned timeoutMs) {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) {
    d->setPipeStatus(iface, LIBUSB_ERROR_NO_DEVICE);
    return -1;
  }
  int rc = 0;
  // libusb takes one non-const buffer type for both directions; an OUT transfer only reads it.
  const int moved = d->transfer(h, pipe, const_cast<uint8_t*>(data), length, timeoutMs, rc);
  d->setPipeStatus(iface, rc);
  return moved;
}

int LibusbBackend::readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length,
                            unsigned timeoutMs) {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) {
    d->setPipeStatus(iface, LIBUSB_ERROR_NO_DEVICE);
    return -1;
  }
  int rc = 0;
  const int moved = d->transfer(h, pipe, data, length, timeoutMs, rc);
  d->setPipeStatus(iface, rc);
  return moved;
}

int LibusbBackend::lastPipeStatus(Handle iface) const {
  std::lock_guard lock(d->mutex);
  const auto it = d->pipeStatus.find(iface);
  // An interface without a recorded transfer reads as 0, like a success.
  return it == d->pipeStatus.end() ? 0 : it->second;
}

}  // namespace velmora

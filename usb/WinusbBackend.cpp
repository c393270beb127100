// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/WinusbBackend.h"

#include <cerrno>

#include "common/UnitIdentity.h"

namespace velmora {

namespace {

// Carries the backend interface out on Windows by passing each step to a table of system calls and
// turning the results into the interface's terms. A unit is found through the enumeration calls,
// opened with createFile and then initialize, and used through its pipes until freeInterface and
// closeFile. Each pipe call first makes sure of its time-out and leaves an errno per interface for
// lastPipeStatus. The status and time-out maps share one mutex, while the notice receiver has its
// own, because notices arrive on a system thread.
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint16_t kLanguageEnglishUs = 0x0409;

}  // namespace

// The receiver of the system's notices, shared with the registration's
// callback, which may still run on a system thread while the backend goes.
struct WinusbBackend::Notices {
  std::mutex mutex;
  std::function<void(const DeviceNotice&)> callback;
  // Differs from kNoWinHandle only while notices are registered, which keeps setNoticeCallback
  // from registering twice.
  platform::WinHandle registration = platform::kNoWinHandle;
};

WinusbBackend::WinusbBackend(platform::WinusbApi api)
    : api_(std::move(api)), notices_(std::make_shared<Notices>()) {}

// An empty callback makes setNoticeCallback give the registration back before the members go.
WinusbBackend::~WinusbBackend() { setNoticeCallback({}); }

// A table that lacks this entry counts as a failed load.
bool WinusbBackend::loadEnumerationModule() { return api_.loadSetupApi && api_.loadSetupApi(); }

bool WinusbBackend::resolveEntryPoint(const std::string& name) {
  return api_.findSetupApiEntry && api_.findSetupApiEntry(name);
}

Handle WinusbBackend::getClassDevs() {
  return api_.getClassDevs(kDeviceInterfaceGuid, platform::kDigcfPresent | platform::kDigcfDeviceInterface);
}

bool WinusbBackend::enumDeviceInterface(Handle set, uint32_t memberIndex) {
  return api_.enumDeviceInterfaces(set, kDeviceInterfaceGuid, memberIndex);
}

std::string WinusbBackend::getDeviceInterfacePath(Handle set, uint32_t memberIndex) {
  return api_.deviceInterfacePath(set, kDeviceInterfaceGuid, memberIndex);
}

void WinusbBackend::destroyDeviceInfoList(Handle set) { api_.destroyDeviceInfoList(set); }

Handle WinusbBackend::createFile(const std::string& path) {
  // Cleared on every attempt, so that accessDeniedDevice never reports an earlier refusal.
  deniedDevice_.clear();
  uint32_t error = 0;
  const Handle file = api_.createFile(path, error);
  // Another program holding the unit shows as a refusal too; the path names it.
  if (file == kInvalidHandle && error == platform::kErrorAccessDenied) deniedDevice_ = path;
  return file;
}

Handle WinusbBackend::initialize(Handle file) {
  if (file == kInvalidHandle) return kInvalidHandle;
  return api_.initialize(file);
}

bool WinusbBackend::getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& descriptor) {
  // Read into a local array, so the caller's descriptor stays unchanged on failure.
  std::array<uint8_t, 18> d{};
  const int got = api_.getDescriptor(iface, kDeviceDescriptorType, 0, kLanguageEnglishUs, d.data(),
                                     static_cast<uint32_t>(d.size()));
  // A short descriptor would leave the product id half read: none is taken.
  if (got != static_cast<int>(d.size())) return false;
  descriptor = d;
  return true;
}

void WinusbBackend::freeInterface(Handle iface) {
  api_.freeInterface(iface);
  std::lock_guard lock(mutex_);
  // What is remembered goes with the interface: a later one given the same handle value would
  // otherwise inherit its status, and pipeTimeout would skip setting a time-out it never had.
  status_.erase(iface);
  for (auto it = timeouts_.begin(); it != timeouts_.end();)
    it = it->first.first == iface ? timeouts_.erase(it) : std::next(it);
}

void WinusbBackend::closeFile(Handle file) { api_.closeHandle(file); }

int WinusbBackend::statusOfError(uint32_t error) {
  switch (error) {
    case 0:
      return 0;
    case platform::kErrorSemTimeout:
      return -ETIMEDOUT;
    case platform::kErrorFileNotFound:
    case platform::kErrorInvalidHandle:
    case platform::kErrorBadCommand:
    case platform::kErrorGenFailure:
    case platform::kErrorOperationAborted:
    case platform::kErrorDeviceNotConnected:
      return -ENODEV;
    default:
      return -EIO;
  }
}

void WinusbBackend::setStatus(Handle iface, int status) {
  std::lock_guard lock(mutex_);
  status_[iface] = status;
}

// Sets the time-out only when it differs from the one last set: 500, 500, 200 on one pipe makes
// two system calls. The lock is not held during the system call, so other units' pipes are not
// held up.
bool WinusbBackend::pipeTimeout(Handle iface, uint8_t pipe, unsigned timeoutMs) {
  {
    std::lock_guard lock(mutex_);
    const auto it = timeouts_.find({iface, pipe});
    if (it != timeouts_.end() && it->second == timeoutMs) return true;
  }
  // WinUSB's default is no time-out at all: a pipe without one is not used.
  if (!api_.setPipeTimeout(iface, pipe, timeoutMs)) return false;
  std::lock_guard lock(mutex_);
  // Noted only after success, so a refused time-out is tried again at the next transfer.
  timeouts_[{iface, pipe}] = timeoutMs;
  return true;
}

int WinusbBackend::writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                             unsigned timeoutMs) {
  // A negative length must stop here: cast to uint32_t, -1 would ask for 4294967295 bytes.
  if (iface == kInvalidHandle || length < 0) {
    setStatus(iface, -EINVAL);
    return -1;
  }
  if (!pipeTimeout(iface, pipe, timeoutMs)) {
    setStatus(iface, -EIO);
    return -1;
  }
  uint32_t moved = 0;
  const uint32_t error = api_.writePipe(iface, pipe, data, static_cast<uint32_t>(length), moved);
  setStatus(iface, statusOfError(error));
  // Any error gives -1, even if some bytes were moved; the cause stays readable through
  // lastPipeStatus.
  return error ? -1 : static_cast<int>(moved);
}

int WinusbBackend::readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length, unsigned timeoutMs) {
  if (iface == kInvalidHandle || length < 0) {
    setStatus(iface, -EINVAL);
    return -1;
  }
  if (!pipeTimeout(iface, pipe, timeoutMs)) {
    setStatus(iface, -EIO);
    return -1;
  }
  uint32_t moved = 0;
  const uint32_t error = api_.readPipe(iface, pipe, data, static_cast<uint32_t>(length), moved);
  setStatus(iface, statusOfError(error));
  if (error) return -1;
  // The count never exceeds the caller's buffer: with length 64, a reported 70 returns 64.
  return static_cast<int>(moved > static_cast<uint32_t>(length) ? length : moved);
}

int WinusbBackend::lastPipeStatus(Handle iface) const {
  std::lock_guard lock(mutex_);
  const auto it = status_.find(iface);
  // An interface with no pipe call yet reads as 0, the same as success.
  return it == status_.end() ? 0 : it->second;
}

// Replacing one receiver by another keeps the existing registration; only an empty callback ends
// it.
void WinusbBackend::setNoticeCallback(std::function<void(const DeviceNotice&)> callback) {
  platform::WinHandle stale = platform::kNoWinHandle;
  {
    std::lock_guard lock(notices_->mutex);
    notices_->callback = std::move(callback);
    if (!notices_->callback) std::swap(stale, notices_->registration);
  }
  if (stale != platform::kNoWinHandle) {
    // Called without the lock, since the notice callback takes the same mutex and unregistering
    // may wait for a callback still running.
    api_.unregisterNotices(stale);
    return;
  }
  std::lock_guard lock(notices_->mutex);
  if (!notices_->callback || notices_->registration != platform::kNoWinHandle || !api_.registerNotices) return;
  // The system thread reaches the receiver through a weak reference only.
  std::weak_ptr<Notices> receiver = notices_;
  notices_->registration = api_.registerNotices(kDeviceInterfaceGuid, [receiver](bool arrival) {
    const std::shared_ptr<Notices> n = receiver.lock();
    if (!n) return;
    std::function<void(const DeviceNotice&)> deliver;
    {
      std::lock_guard lock(n->mutex);
      // Copied under the lock and called outside it, so the receiver does not run with the mutex
      // held.
      deliver = n->callback;
    }
    if (deliver)
      deliver({arrival ? kDbtDeviceArrival : kDbtDeviceRemoveComplete, kDbtDevtypDeviceInterface,
               kDeviceInterfaceGuid});
  });
}

}  // namespace velmora

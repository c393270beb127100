// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimBackend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace velmora::sim {

// Plays the USB side of simulated units in memory. plug files a unit under a path, getClassDevs
// snapshots the plugged units, createFile turns a path into a file handle and initialize derives
// an interface handle from it. writePipe has the unit compute its reply at once and queues it on
// that interface handle, where readPipe collects it. mutex_ guards units, sets and handles; where
// a unit's own mutex is needed as well, mutex_ is taken first.
std::shared_ptr<SimUnit> SimBackend::plug(bool notify) {
  auto unit = std::make_shared<SimUnit>();
  plug(unit, notify);
  return unit;
}

void SimBackend::plug(std::shared_ptr<SimUnit> unit, bool notify) {
  {
    std::lock_guard lock(mutex_);
    plugged_.push_back(unit);
    // Path numbers are not reused, so a unit plugged in again appears under a new path.
    byPath_["sim:" + std::to_string(nextPath_++)] = unit;
  }
  if (notify) sendNotice({kDbtDeviceArrival, kDbtDevtypDeviceInterface, kDeviceInterfaceGuid});
}

void SimBackend::unplug(const std::shared_ptr<SimUnit>& unit, bool notify) {
  {
    std::lock_guard lock(mutex_);
    // Handles in open_ stay until their owner closes them; unitOf refuses them from here on
    // because the unit has left plugged_.
    plugged_.erase(std::remove(plugged_.begin(), plugged_.end(), unit), plugged_.end());
    for (auto it = byPath_.begin(); it != byPath_.end();)
      it = it->second == unit ? byPath_.erase(it) : std::next(it);
  }
  if (notify) sendNotice({kDbtDeviceRemoveComplete, kDbtDevtypDeviceInterface, kDeviceInterfaceGuid});
}

void SimBackend::sendNotice(const DeviceNotice& notice) {
  std::function<void(const DeviceNotice&)> cb;
  {
    std::lock_guard lock(mutex_);
    cb = notice_;
  }
  // Called on a copy after mutex_ is released: the mutex is not recursive, so a callback that
  // enumerates or opens units would otherwise deadlock.
  if (cb) cb(notice);
}

std::vector<std::shared_ptr<SimUnit>> SimBackend::units() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

bool SimBackend::loadEnumerationModule() {
  ++moduleLoads;
  return moduleAvailable;
}

bool SimBackend::resolveEntryPoint(const std::string&) {
  ++entryPointLookups;
  return entryPointsAvailable;
}

Handle SimBackend::getClassDevs() {
  std::lock_guard lock(mutex_);
  // The set is a copy, so member indexes stay stable while units come and go. Its handle is its
  // position in sets_.
  sets_.push_back(plugged_);
  return static_cast<Handle>(sets_.size() - 1);
}

bool SimBackend::enumDeviceInterface(Handle set, uint32_t memberIndex) {
  std::lock_guard lock(mutex_);
  if (set < 0 || static_cast<size_t>(set) >= sets_.size()) return false;
  return memberIndex < sets_[static_cast<size_t>(set)].size();
}

std::string SimBackend::getDeviceInterfacePath(Handle set, uint32_t memberIndex) {
  std::lock_guard lock(mutex_);
  if (set < 0 || static_cast<size_t>(set) >= sets_.size()) return {};
  const auto& members = sets_[static_cast<size_t>(set)];
  if (memberIndex >= members.size()) return {};
  // A unit unplugged since the snapshot has no path any more and yields an empty string.
  for (const auto& [path, unit] : byPath_)
    if (unit == members[memberIndex]) return path;
  return {};
}

void SimBackend::destroyDeviceInfoList(Handle set) {
  std::lock_guard lock(mutex_);
  // Emptied but not erased, since erasing would shift the positions that serve as handles of later
  // sets.
  if (set >= 0 && static_cast<size_t>(set) < sets_.size()) sets_[static_cast<size_t>(set)].clear();
}

Handle SimBackend::createFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Cleared on each call, so accessDeniedDevice speaks only of the latest attempt.
  accessDenied_.clear();
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return kInvalidHandle;
  bool denied = false;
  uint16_t productId = 0;
  {
    // mutex_ is already held here, so code that holds a unit's mutex must not call into the
    // backend.
    std::lock_guard unitLock(it->second->mutex);
    denied = it->second->accessDenied;
    productId = it->second->productId;
  }
  if (denied) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "1234:%04x", productId);
    accessDenied_ = path + " (" + ids + ")";
    return kInvalidHandle;
  }
  const Handle h = nextHandle_++;
  open_[h] = Open{it->second, true, {}, {}};
  return h;
}

std::string SimBackend::accessDeniedDevice() const {
  std::lock_guard lock(mutex_);
  return accessDenied_;
}

Handle SimBackend::initialize(Handle file) {
  std::lock_guard lock(mutex_);
  if (openFails) return kInvalidHandle;
  auto it = open_.find(file);
  if (it == open_.end() || !it->second.file) return kInvalidHandle;
  const Handle h = nextHandle_++;
  // The interface gets a handle and reply queues of its own. It also outlives closeFile on the
  // file handle, so each of the two needs its own release.
  open_[h] = Open{it->second.unit, false, {}, {}};
  return h;
}

bool SimBackend::getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& d) {
  auto unit = unitOf(iface);
  if (!unit) return false;
  std::lock_guard lock(unit->mutex);
  d = {18, 1, 0x00, 0x02, 0xFF, 0x00, 0x00, 64, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
  d[8] = 0x34;  // idVendor, a placeholder
  d[9] = 0x12;
  // Words go low byte first: release number 261 (0x0105) becomes 0x05, 0x01.
  d[10] = static_cast<uint8_t>(unit->productId & 0xFF);
  d[11] = static_cast<uint8_t>(unit->productId >> 8);
  d[12] = static_cast<uint8_t>(unit->releaseNumber & 0xFF);
  d[13] = static_cast<uint8_t>(unit->releaseNumber >> 8);
  return true;
}

void SimBackend::freeInterface(Handle iface) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(iface);
  if (it != open_.end() && !it->second.file) open_.erase(it);
}

void SimBackend::closeFile(Handle file) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(file);
  if (it != open_.end() && it->second.file) open_.erase(it);
}

std::shared_ptr<SimUnit> SimBackend::unitOf(Handle h) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(h);
  if (it == open_.end()) return nullptr;
  // An unplugged unit no longer answers through handles still open on it.
  if (std::find(plugged_.begin(), plugged_.end(), it->second.unit) == plugged_.end())
    return nullptr;
  return it->second.unit;
}

int SimBackend::writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                          unsigned timeoutMs) {
  lastWriteTimeoutMs = timeoutMs;
  auto unit = unitOf(iface);
  if (!unit || pipe != kOutPipe || length <= 0) {
    setStatus(iface, unit ? -EINVAL : -ENODEV);
    return -1;
  }
  std::array<uint8_t, 64> reply;
  // Runs without mutex_, because the unit's onRequest hook may call back into this backend.
  const int n = unit->handleRequest(data, static_cast<size_t>(length), reply);
  const bool late = n > 0 && unit->answersLate(data);
  int latencyMs = 0;
  {
    std::lock_guard unitLock(unit->mutex);
    latencyMs = unit->replyLatencyMs;
  }
  const auto readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(latencyMs);
  std::lock_guard lock(mutex_);
  // Looked up afresh, as the handle may have been freed while the unit worked.
  auto it = open_.find(iface);
  if (it == open_.end()) return -1;
  if (n > 0)
    (late ? it->second.late : it->second.in)
        .push_back(Reply{std::vector<uint8_t>(reply.begin(), reply.begin() + n), readyAt});
  it->second.status = 0;
  // The write succeeds even when the unit stays silent; the caller learns of that from the read.
  return length;
}

int SimBackend::readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length,
                         unsigned timeoutMs) {
  lastReadTimeoutMs = timeoutMs;
  if (!unitOf(iface) || pipe != kInPipe) {
    setStatus(iface, -ENODEV);
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  int latencyMs = 0;
  if (auto unit = unitOf(iface)) {
    std::lock_guard unitLock(unit->mutex);
    latencyMs = unit->replyLatencyMs;
  }
  // With no reply coming, the read waits as long as the unit takes to answer.
  const auto silentUntil = std::min(start + std::chrono::milliseconds(latencyMs), deadline);
  for (;;) {
    std::unique_lock lock(mutex_);
    // Each turn looks the handle up again, because the lock is dropped while sleeping and the
    // handle may be freed meanwhile.
    auto it = open_.find(iface);
    if (it == open_.end()) return -1;
    Open& o = it->second;
    if (o.in.empty() && std::chrono::steady_clock::now() < silentUntil) {
      // Sleeping with mutex_ held would block every other pipe call, including a write that could
      // still bring the reply.
      lock.unlock();
      std::this_thread::sleep_until(silentUntil);
      continue;
    }
    if (o.in.empty()) {
      o.status = -ETIMEDOUT;
      // Nothing to read: the real unit would keep the caller waiting until the
      // time-out; a late reply arrives just after the caller gave up.
      while (!o.late.empty()) {
        o.in.push_back(std::move(o.late.front()));
        o.late.pop_front();
      }
      return -1;
    }
    // A reply still on its way keeps this caller (only) waiting; one that
    // takes longer than the caller waits stays for the next read.
    const auto now = std::chrono::steady_clock::now();
    const auto readyAt = o.in.front().readyAt;
    if (readyAt > now) {
      // With 300 ms latency and a 100 ms time-out, the read gives up at 100 ms and the reply stays
      // queued.
      if (now >= deadline) {
        o.status = -ETIMEDOUT;
        return -1;
      }
      lock.unlock();
      std::this_thread::sleep_for(std::min(readyAt, deadline) - now);
      continue;
    }
    // One reply per read; what does not fit the buffer is lost.
    const std::vector<uint8_t>& r = o.in.front().bytes;
    // A 64-byte reply read into 33 bytes loses its last 31. r refers into the queue, so the copy
    // has to precede pop_front.
    const int n = std::min(length, static_cast<int>(r.size()));
    std::memcpy(data, r.data(), static_cast<size_t>(n));
    o.in.pop_front();
    o.status = 0;
    return n;
  }
}

void SimBackend::setStatus(Handle iface, int status) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(iface);
  if (it != open_.end()) it->second.status = status;
}

int SimBackend::lastPipeStatus(Handle iface) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(iface);
  // An unknown or closed handle reads as a missing device.
  return it == open_.end() ? -ENODEV : it->second.status;
}

UsbLocation SimBackend::location(Handle iface) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(iface);
  if (it == open_.end()) return {};
  // A simulated bus 1, with the units on the ports of its root hub in the
  // order they were plugged in.
  for (const auto& [path, unit] : byPath_)
    if (unit == it->second.unit) {
      // "sim:3" gives 5 and port "4"; the modulo keeps the second value within 2 to 127. An
      // unplugged unit has no path left and gets the empty location.
      const int n = std::stoi(path.substr(path.find(':') + 1));
      return {1, static_cast<uint8_t>(2 + n % 126), std::to_string(1 + n)};
    }
  return {};
}

void SimBackend::setNoticeCallback(std::function<void(const DeviceNotice&)> callback) {
  std::lock_guard lock(mutex_);
  // A notice already being delivered uses its own copy, so the old callback may still run after
  // this returns.
  notice_ = std::move(callback);
}

int SimBackend::openHandles() const {
  std::lock_guard lock(mutex_);
  // File and interface handles both count, so one fully opened unit adds two.
  return static_cast<int>(open_.size());
}

}  // namespace velmora::sim

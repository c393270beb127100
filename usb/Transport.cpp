// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/Transport.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

#include "common/RuntimeError.h"
#include "usb/DeviceLabel.h"

namespace velmora {

// Discovers units, keeps them in a table of slots and exchanges fixed-size frames with the
// selected one. USBEnumerate() binds the entry points, then repeats USBOpen() until it leaves no
// pending interface; a pass opens one member, reads its descriptor, and enters or releases it. The
// exchange methods send RequestFrame and take the reply through exchange(), which first drains
// what an earlier failure left and obeys the open Sequence. USBClose() releases the handles, or
// merely forgets them when borrowed. UsbState s carries the pending handles and buffers between
// these steps, so their order matters.
bool Transport::LoadSetupApi() {
  s.SetupApiLoadCount += 1;
  if (s.SetupApiLoadCount > 1) return true;
  if (!s.SetupApiModule) s.SetupApiModule = backend_.loadEnumerationModule();
  if (!s.SetupApiModule) {
    UnloadSetupApi();
    return false;
  }
  // Every lookup is made, even after one has failed.
  s.SetupDiDestroyDeviceInfoList = backend_.resolveEntryPoint("SetupDiDestroyDeviceInfoList");
  s.SetupDiEnumDeviceInterfaces = backend_.resolveEntryPoint("SetupDiEnumDeviceInterfaces");
  s.SetupDiGetDeviceInterfaceDetailW = backend_.resolveEntryPoint("SetupDiGetDeviceInterfaceDetailW");
  s.SetupDiGetClassDevsW = backend_.resolveEntryPoint("SetupDiGetClassDevsW");
  const bool ok = s.SetupDiDestroyDeviceInfoList && s.SetupDiEnumDeviceInterfaces &&
                  s.SetupDiGetDeviceInterfaceDetailW && s.SetupDiGetClassDevsW;
  if (!ok) UnloadSetupApi();
  return ok;
}

void Transport::UnloadSetupApi() {
  // The module stays loaded; only the entry points are forgotten.
  s.SetupDiDestroyDeviceInfoList = false;
  s.SetupDiEnumDeviceInterfaces = false;
  s.SetupDiGetDeviceInterfaceDetailW = false;
  s.SetupDiGetClassDevsW = false;
  // One unload undoes all loads: after three calls of LoadSetupApi() the count falls from 3
  // straight to 0, and the next load makes the lookups again.
  s.SetupApiLoadCount = 0;
}

Handle Transport::OpenDeviceHandle() {
  pendingPath_.clear();
  if (!s.SetupDiGetClassDevsW || !s.SetupDiEnumDeviceInterfaces ||
      !s.SetupDiGetDeviceInterfaceDetailW || !s.SetupDiDestroyDeviceInfoList)
    return kInvalidHandle;
  // One list of the class's members serves a whole discovery: asking for it
  // again per member index would list (and probe) every device again.
  const bool ownSet = !discovering_;
  Handle set = discoverySet_;
  if (set == kInvalidHandle) {
    set = backend_.getClassDevs();
    if (set == kInvalidHandle) return kInvalidHandle;
    if (discovering_) discoverySet_ = set;
  }
  Handle result = kInvalidHandle;
  if (backend_.enumDeviceInterface(set, nextMemberIndex_)) {
    std::string path = backend_.getDeviceInterfacePath(set, nextMemberIndex_);
    if (!path.empty()) {
      result = backend_.createFile(path);
      if (result == kInvalidHandle) {
        const std::string device = backend_.accessDeniedDevice();
        if (!device.empty()) deniedNow_.insert(device);
      }
      pendingPath_ = std::move(path);
    }
  }
  // Within a discovery the list stays open for the next member; EndDiscovery in USBEnumerate()
  // destroys it.
  if (ownSet) backend_.destroyDeviceInfoList(set);
  return result;
}

void Transport::ReadDeviceDescriptor() {
  if (s.PendingInterfaceHandle == kInvalidHandle) return;
  std::array<uint8_t, 18> d{};
  backend_.getDeviceDescriptor(s.PendingInterfaceHandle, d);
  DeviceSlot& slot = s.DeviceTable.at(s.DeviceCount);
  // Descriptor fields are little-endian: bytes 0x34, 0x12 give 0x1234, or 4660.
  slot.ProductId = d[10] | (d[11] << 8);
  slot.ReleaseNumber = d[12] | (d[13] << 8);
}

void Transport::USBOpen() {
  if (s.DeviceCount >= kSlotCount) {
    // The table is full: a 65th unit is not entered, and discovery ends.
    s.PendingInterfaceHandle = kInvalidHandle;
    return;
  }
  s.PendingFileHandle = OpenDeviceHandle();
  s.PendingInterfaceHandle = backend_.initialize(s.PendingFileHandle);
  if (s.PendingInterfaceHandle == kInvalidHandle) {
    if (s.PendingFileHandle != kInvalidHandle) backend_.closeFile(s.PendingFileHandle);
    s.PendingFileHandle = kInvalidHandle;
    return;
  }
  ReadDeviceDescriptor();
  DeviceSlot& slot = s.DeviceTable[s.DeviceCount];
  if (slot.ProductId != kAcceptedProductId) {
    // Not one of ours: release it and move on to the next member, so that
    // discovery neither stops early nor asks for the same member again.
    backend_.freeInterface(s.PendingInterfaceHandle);
    backend_.closeFile(s.PendingFileHandle);
    // PendingInterfaceHandle keeps its old value, now freed, because USBEnumerate() goes on only
    // while it is not kInvalidHandle.
    ++nextMemberIndex_;
  } else {
    slot.FileHandle = s.PendingFileHandle;
    slot.InterfaceHandle = s.PendingInterfaceHandle;
    paths_[s.DeviceCount] = pendingPath_;
    // Raised before DeviceCount grows, so the hook gets the new slot's number while unitCount()
    // does not include it yet.
    if (unitEntered) unitEntered(s.DeviceCount);
    s.DeviceCount += 1;
    ++nextMemberIndex_;
  }
  s.PendingFileHandle = kInvalidHandle;
}

bool Transport::USBEnumerate() {
  s.PendingInterfaceHandle = kInvalidHandle;
  nextMemberIndex_ = static_cast<uint32_t>(s.DeviceCount);
  LoadSetupApi();
  deniedNow_.clear();
  discovering_ = true;
  // A destructor does the clean-up so that the member list is also released when a hook throws
  // during discovery.
  struct EndDiscovery {
    Transport& t;
    ~EndDiscovery() {
      t.discovering_ = false;
      if (t.discoverySet_ != kInvalidHandle) t.backend_.destroyDeviceInfoList(t.discoverySet_);
      t.discoverySet_ = kInvalidHandle;
    }
  } endDiscovery{*this};
  do {
    USBOpen();
  } while (s.PendingInterfaceHandle != kInvalidHandle);
  // A refused unit is reported when first met; one no longer met has left
  // (or may be opened now) and is reported again when it comes back refused.
  std::set<std::string> fresh;
  // With A refused last time and A and B refused now, only B is reported; if A is then missing
  // from one discovery, it counts as new on its return.
  for (const std::string& device : deniedNow_)
    if (!deniedSeen_.count(device)) fresh.insert(device);
  deniedSeen_ = std::move(deniedNow_);
  deniedNow_.clear();
  if (accessDenied)
    for (const std::string& device : fresh) accessDenied(device);
  checkSelectedIndex();
  return s.DeviceTable[s.SelectedIndex].ProductId == kAcceptedProductId;
}

void Transport::borrowUnit(const Transport& from, int slot) {
  if (slot < 0 || slot >= from.unitCount()) throw ERangeError();
  // Slot 0 is overwritten without closing what it held, so this transport must have no open unit
  // of its own.
  s.DeviceTable[0] = from.s.DeviceTable[slot];
  s.DeviceCount = 1;
  s.SelectedIndex = 0;
  s.ModelName = from.s.ModelName;
  paths_[0] = from.paths_[slot];
  timeouts = from.timeouts;
  trace_ = from.trace_;  // the trace takes transfers from several threads
  borrowed_ = true;
}

void Transport::USBClose() {
  UnloadSetupApi();
  const int n = s.DeviceCount < kSlotCount ? s.DeviceCount : kSlotCount;
  if (borrowed_) {
    // The lender still owns these handles, so they are dropped and not closed.
    for (int i = 0; i < n; ++i) s.DeviceTable[i] = DeviceSlot{kInvalidHandle, kInvalidHandle, kClosedProductId, 0};
    s.DeviceCount = 0;
    paths_[0].clear();
    needsDrain_.clear();
    borrowed_ = false;
    return;
  }
  // Every interface is freed before any file is closed.
  for (int i = n - 1; i >= 0; --i) {
    DeviceSlot& slot = s.DeviceTable[i];
    if (slot.InterfaceHandle != kInvalidHandle) {
      backend_.freeInterface(slot.InterfaceHandle);
      slot.InterfaceHandle = kInvalidHandle;
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    DeviceSlot& slot = s.DeviceTable[i];
    if (slot.FileHandle != kInvalidHandle) {
      backend_.closeFile(slot.FileHandle);
      slot.FileHandle = kInvalidHandle;
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    // DeviceCount is left alone here; forgetUnits() resets it. The closed ID lies beyond the 65535
    // that two descriptor bytes can give.
    s.DeviceTable[i].ProductId = kClosedProductId;
    paths_[i].clear();
  }
  needsDrain_.clear();
}

void Transport::checkSelectedIndex() const {
  if (s.SelectedIndex < 0 || s.SelectedIndex >= kSlotCount) throw ERangeError();
}

void Transport::drain(const std::shared_ptr<UsbTrace>& trace, Handle iface) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainBudgetMs);
  uint8_t scrap[64];
  // The deadline is checked only before a read, so one begun at 29 ms may still run its 10 ms and
  // end near 39.
  for (int i = 0; i < kDrainMaxReads && Clock::now() < deadline; ++i)
    if (readPipe(trace, iface, scrap, static_cast<int>(sizeof scrap), kDrainReadMs) <= 0)
      break;
}

Transport::Sequence::Sequence(Transport& t) : t_(t) {
  // Only the outermost sequence finds depth 0 and clears the flags; an inner one inherits a
  // silence already noted and skips its exchanges too.
  if (t_.sequenceDepth_++ == 0) t_.sequenceSilent_ = t_.sequenceFailed_ = false;
}

Transport::Sequence::~Sequence() { --t_.sequenceDepth_; }

// Settles first whether the unit may be asked at all, then runs the pipe calls on local variables,
// and copies the reply only after they have returned. length must not exceed the 64 bytes of
// incoming; the callers pass 33 and 64.
bool Transport::exchange(uint8_t* reply, int length) {
  checkSelectedIndex();
  const Handle iface = s.DeviceTable[s.SelectedIndex].InterfaceHandle;
  const bool poll = s.RequestFrame[0] == kSensorCommand;
  const bool inSequence = sequenceDepth_ > 0 && !poll;
  // Marks the interface for draining, since a late reply may still come. answered separates a
  // short reply, which lets the sequence go on, from silence, which ends it.
  const auto fail = [&](bool answered) {
    if (iface != kInvalidHandle) needsDrain_.insert(iface);
    if (inSequence) {
      sequenceFailed_ = true;
      if (!answered) sequenceSilent_ = true;
    }
    return false;
  };
  if (iface == kInvalidHandle) {
    if (!s.NotConnectedShown) {
      s.NotConnectedShown = true;
      if (showMessage) showMessage("Device nicht verbunden");
    }
    return fail(false);
  }
  // Skips fail(), since no request went out and the sequence is already marked.
  if (inSequence && sequenceSilent_) return false;
  // One time-out covers the drain, the request and the reply together.
  using Clock = std::chrono::steady_clock;
  const unsigned budgetMs = poll ? timeouts.pollMs : timeouts.requestMs;
  const auto start = Clock::now();
  // The mark is taken off before the drain; if this exchange fails too, fail() puts it back.
  const bool drainFirst = needsDrain_.erase(iface) > 0;
  const auto left = [&] {
    const auto spentMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Never 0, which libusb takes as no time limit. With a budget of 1000 ms, 250 spent leave 750
    // and 1200 spent leave 1.
    return spentMs >= static_cast<long long>(budgetMs) ? 1u
                                                      : budgetMs - static_cast<unsigned>(spentMs);
  };
  // Taken here: the pipe calls may run on another thread while the trace is ended.
  const std::shared_ptr<UsbTrace> trace = trace_;
  constexpr int kRequestLength = static_cast<int>(std::tuple_size_v<Frame64>);
  int written = -1, got = -1;
  uint8_t incoming[64];
  const auto pipes = [&] {
    if (drainFirst) drain(trace, iface);
    written = writePipe(trace, iface, s.RequestFrame.data(), kRequestLength, left());
    if (written == kRequestLength) got = readPipe(trace, iface, incoming, length, left());
  };
  // The lambda refers to locals of this call, so waitForUnit must not return before it has run.
  if (poll || !waitForUnit) pipes();
  else waitForUnit(pipes);
  lastExchange = {s.RequestFrame[0], written, got, budgetMs,
                  std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)};
  if (exchanged) exchanged(s.RequestFrame, lastExchange);
  if (written != kRequestLength) return fail(false);
  // A reply of 20 bytes out of 33 fills reply[0] to reply[19]; the rest keeps its earlier content,
  // and the exchange still fails, as answered.
  if (got > 0) std::memcpy(reply, incoming, static_cast<size_t>(got > length ? length : got));
  if (got < length) return fail(got > 0);
  return true;
}

int Transport::writePipe(const std::shared_ptr<UsbTrace>& trace, Handle iface, const uint8_t* data,
                         int length, unsigned timeoutMs) const {
  if (!trace) return backend_.writePipe(iface, kOutPipe, data, length, timeoutMs);
  const UsbLocation at = backend_.location(iface);
  const uint64_t id = trace->submit(at, kOutPipe, data, length);
  const int moved = backend_.writePipe(iface, kOutPipe, data, length, timeoutMs);
  trace->complete(id, at, kOutPipe, pipeStatus(iface, moved), nullptr, moved);
  return moved;
}

int Transport::readPipe(const std::shared_ptr<UsbTrace>& trace, Handle iface, uint8_t* data,
                        int length, unsigned timeoutMs) const {
  if (!trace) return backend_.readPipe(iface, kInPipe, data, length, timeoutMs);
  const UsbLocation at = backend_.location(iface);
  // Nothing has been read yet, so the submission carries only the length; the data follows with
  // complete().
  const uint64_t id = trace->submit(at, kInPipe, nullptr, length);
  const int moved = backend_.readPipe(iface, kInPipe, data, length, timeoutMs);
  trace->complete(id, at, kInPipe, pipeStatus(iface, moved), data, moved);
  return moved;
}

int Transport::pipeStatus(Handle iface, int moved) const {
  const int status = backend_.lastPipeStatus(iface);
  // A failed call whose backend cannot say why is an I/O error.
  return moved < 0 && status == 0 ? -EIO : status;
}

UsbLocation Transport::slotLocation(int slot) const {
  if (slot < 0 || slot >= kSlotCount) throw ERangeError();
  const Handle iface = s.DeviceTable[slot].InterfaceHandle;
  return iface == kInvalidHandle ? UsbLocation{} : backend_.location(iface);
}

bool Transport::USB_Anforderung() {
  return exchange(s.RegisterImage.data(), static_cast<int>(s.RegisterImage.size()));
}

// Takes a 64-byte reply into ReplyFrame, while USB_Anforderung() takes 33 bytes into
// RegisterImage; the request is RequestFrame in both.
bool Transport::USB_Anforderung_Sensormode() {
  return exchange(s.ReplyFrame.data(), static_cast<int>(s.ReplyFrame.size()));
}

void Transport::SetModelName(double productId) { s.ModelName = modelNameFor(productId); }

std::string Transport::USBVersionText() const { return slotLabel(s.SelectedIndex); }

std::string Transport::slotLabel(int slot) const {
  if (slot < 0 || slot >= kSlotCount) throw ERangeError();
  const DeviceSlot& entry = s.DeviceTable[slot];
  // The model name is shared by all slots; only release number and product ID come from the slot.
  return deviceLabel(s.ModelName, entry.ReleaseNumber, entry.ProductId);
}

}  // namespace velmora

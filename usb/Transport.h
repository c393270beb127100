// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Device table, discovery, opening and closing, and the request exchange.
// Knows nothing of the window: it reports to it through the hooks below.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/Frame.h"
#include "common/UnitIdentity.h"
#include "usb/UsbBackend.h"
#include "usb/UsbTrace.h"

namespace velmora {

constexpr int kSlotCount = 64;
constexpr double kAcceptedProductId = kUnitProductId;
constexpr double kClosedProductId = 4294967295.0;
constexpr unsigned kTransferTimeoutMs = 1000;
constexpr uint8_t kSensorCommand = 6;

// How long one exchange (request out, reply in) may keep its caller waiting.
// The defaults are patient; the window shortens both so that a unit that
// stops answering cannot freeze it.
struct ExchangeTimeouts {
  unsigned requestMs = kTransferTimeoutMs;
  unsigned pollMs = kTransferTimeoutMs;  // the sensor poll (command 6)
};

// What is read off the IN pipe before the next request after a failed
// exchange: short reads until one brings nothing, within a small budget.
constexpr unsigned kDrainReadMs = 10;
constexpr unsigned kDrainBudgetMs = 30;
constexpr int kDrainMaxReads = 8;

struct DeviceSlot {
  Handle InterfaceHandle = kInvalidHandle;
  Handle FileHandle = kInvalidHandle;
  double ProductId = 0;
  double ReleaseNumber = 0;
};

struct UsbState {
  std::array<DeviceSlot, kSlotCount> DeviceTable{};
  int DeviceCount = 0;
  int SelectedIndex = 0;
  Handle PendingFileHandle = kInvalidHandle;
  Handle PendingInterfaceHandle = kInvalidHandle;

  // Binding of the enumeration module's four entry points.
  bool SetupApiModule = false;
  int SetupApiLoadCount = 0;
  bool SetupDiDestroyDeviceInfoList = false;
  bool SetupDiEnumDeviceInterfaces = false;
  bool SetupDiGetDeviceInterfaceDetailW = false;
  bool SetupDiGetClassDevsW = false;

  Frame64 RequestFrame{};
  RegisterImage33 RegisterImage{};
  Frame64 ReplyFrame{};
  bool NotConnectedShown = false;

  std::string ModelName;
};

class Transport {
 public:
  explicit Transport(UsbBackend& backend) : backend_(backend) {}
  UsbBackend& backend() const { return backend_; }

  // Read it freely; outside usb/ change it only through the operations below.
  UsbState s;

  // The unit the exchanges go to (a slot of the device table).
  void select(int slot) { s.SelectedIndex = slot; }
  int selected() const { return s.SelectedIndex; }
  int unitCount() const { return s.DeviceCount; }
  // Forgets the entered units (after they were closed), so that discovery
  // fills the table from slot 0 again.
  void forgetUnits() {
    s.DeviceCount = 0;
    s.SelectedIndex = 0;
  }

  // A second exchange path to the unit that `from` has opened in `slot`: its
  // own selection, buffers and sequences over the same handles, so that
  // several units can be served at once, one thread each. It becomes this
  // transport's only unit (slot 0). The handles stay `from`'s: closing this
  // transport forgets them without closing them.
  void borrowUnit(const Transport& from, int slot);

  // The exchange buffers. A request keeps whatever earlier requests left in
  // the bytes its header and composition do not write; a reply buffer keeps
  // what a short or missing reply did not overwrite.
  Frame64& request() { return s.RequestFrame; }
  const Frame64& request() const { return s.RequestFrame; }
  RegisterImage33& registerReply() { return s.RegisterImage; }
  const RegisterImage33& registerReply() const { return s.RegisterImage; }
  Frame64& reply() { return s.ReplyFrame; }
  const Frame64& reply() const { return s.ReplyFrame; }

  // Shows a modal message ("Device nicht verbunden").
  std::function<void(const std::string&)> showMessage;
  // Discovery entered a unit: insert "USB_Device <slot>" at list position slot
  // and select entry 0.
  std::function<void(int slot)> unitEntered;
  // Discovery met a unit the user may not open (the backend's description of
  // the device). Raised once for each arrival of such a unit: not again while
  // it stays present, again after it has left and come back.
  std::function<void(const std::string& device)> accessDenied;

  ExchangeTimeouts timeouts;
  // An exchange that reached the pipes: what went out and came back (-1: the
  // request did not go out), how long it took and its time-out.
  struct ExchangeRecord {
    uint8_t command = 0;
    int written = -1, got = -1;
    unsigned timeoutMs = 0;
    std::chrono::microseconds took{0};
  };
  // The last one, for a message about a unit that did not answer.
  ExchangeRecord lastExchange;
  // Told of each one when it has ended (on the caller's thread).
  std::function<void(const Frame64& request, const ExchangeRecord& done)> exchanged;
  // Runs the pipe calls of an exchange that a user's operation waits for
  // (every exchange but the sensor poll) and returns when they are done. The
  // window runs them off its thread so that it keeps painting while a unit
  // takes its time; they touch nothing of the transport. Unset: in place.
  std::function<void(const std::function<void()>& pipes)> waitForUnit;

  bool LoadSetupApi();
  void UnloadSetupApi();
  Handle OpenDeviceHandle();
  void ReadDeviceDescriptor();
  void USBOpen();
  bool USBEnumerate();
  void USBClose();

  // Exchanges. Each returns true only when the request went out whole and a
  // whole reply (33 or 64 bytes) came back. A missing or short reply leaves the
  // rest of the buffer as it was. After a failed exchange, whatever the unit
  // still sends (a reply that came too late) is read off and dropped before
  // the next request, so that no later exchange takes it for its own.
  bool USB_Anforderung();
  bool USB_Anforderung_Sensormode();

  // One user action, or the start-up sequence, with all its exchanges. Once
  // one of them got no answer at all (nothing came back, or the request did
  // not go out), the rest fail at once without touching the unit, so that a
  // silent unit holds the window up for one time-out, not one per exchange.
  // Sequences nest: an inner one belongs to the outermost. Sensor polls
  // (command 6) stand apart: they run anyway and break nothing.
  class Sequence {
   public:
    explicit Sequence(Transport& t);
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    // Some exchange of the sequence failed, answered or not.
    bool anyFailed() const { return t_.sequenceFailed_; }

   private:
    Transport& t_;
  };

  void SetModelName(double productId);
  // Text of the device label for slot SelectedIndex.
  std::string USBVersionText() const;
  // The same for any slot, leaving the selection as it is.
  std::string slotLabel(int slot) const;

  // Location of the member behind a slot, as the backend names it (bus and
  // port path on the libusb backend).
  const std::string& slotPath(int slot) const { return paths_.at(slot); }
  // Bus, address and ports of the unit in a slot; empty for a slot without one.
  UsbLocation slotLocation(int slot) const;

  // Records every transfer on the pipes into the trace while one is set
  // (nullptr ends it). Several transports may share one trace.
  void setTrace(std::shared_ptr<UsbTrace> trace) { trace_ = std::move(trace); }
  const std::shared_ptr<UsbTrace>& trace() const { return trace_; }

 private:
  bool exchange(uint8_t* reply, int length);
  // The pipe calls, recorded into the trace when there is one. They touch
  // nothing of the transport: they may run off the caller's thread. The trace
  // is the caller's copy, since whoever hears of a failed trace may end it
  // during the call.
  int writePipe(const std::shared_ptr<UsbTrace>& trace, Handle iface, const uint8_t* data,
                int length, unsigned timeoutMs) const;
  int readPipe(const std::shared_ptr<UsbTrace>& trace, Handle iface, uint8_t* data, int length,
               unsigned timeoutMs) const;
  int pipeStatus(Handle iface, int moved) const;
  void drain(const std::shared_ptr<UsbTrace>& trace, Handle iface) const;
  void checkSelectedIndex() const;

  UsbBackend& backend_;
  uint32_t nextMemberIndex_ = 0;
  bool discovering_ = false;             // inside USBEnumerate
  Handle discoverySet_ = kInvalidHandle;  // the member list of this discovery
  std::string pendingPath_;
  std::array<std::string, kSlotCount> paths_{};
  std::set<Handle> needsDrain_;
  int sequenceDepth_ = 0;
  bool sequenceSilent_ = false;  // an exchange of the open sequence got no answer
  bool sequenceFailed_ = false;
  std::set<std::string> deniedSeen_;  // refused devices already reported
  std::set<std::string> deniedNow_;   // refused devices met by this discovery
  bool borrowed_ = false;  // the handles belong to another transport
  std::shared_ptr<UsbTrace> trace_;
};

}  // namespace velmora

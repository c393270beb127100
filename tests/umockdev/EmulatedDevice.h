// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A USB device emulated by umockdev whose bulk replies come from the simulated
// unit's firmware model, so libusb's real code path runs against it.
#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimUnit.h"

namespace velmora::testing {

struct DeviceLayout {
  int bus = 1;
  int address = 5;
  std::string port = "4";  // sysfs name below the root hub minus "<bus>-": "4", "4/1-4.2"
  uint16_t vendorId = 0x4242;
  uint8_t interfaceClass = 0xFF;
  uint8_t outEndpoint = 0x01;
  uint8_t inEndpoint = 0x81;
  uint16_t bcdUsb = 0x0200;
  bool declareClassGuid = false;  // BOS + Microsoft OS 2.0 set naming the class GUID
};

class EmulatedDevice {
 public:
  // Attaches the ioctl handler and adds the device (sending "add").
  EmulatedDevice(UMockdevTestbed* testbed, const DeviceLayout& layout,
                 std::shared_ptr<sim::SimUnit> unit);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  // Sends "remove" and takes the device away; further I/O fails with ENODEV.
  void unplug();
  // Access mode of the emulated /dev node (0 refuses a caller without
  // CAP_DAC_OVERRIDE), and the node's real path.
  void setNodeMode(unsigned mode);
  std::string nodePath() const;

  const std::string& sysPath() const { return sysPath_; }
  const std::string& devNode() const { return devNode_; }
  sim::SimUnit& unit() { return *unit_; }

 private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
  };
  static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  gboolean handle(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void control(Urb& u);
  void finish(Urb& u, const std::vector<uint8_t>& data, size_t offset, int status);
  static void release(Urb& u);

  UMockdevTestbed* testbed_;
  DeviceLayout layout_;
  std::shared_ptr<sim::SimUnit> unit_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::string sysPath_;
  std::string devNode_;
  std::vector<uint8_t> deviceDescriptor_;
  std::vector<uint8_t> configDescriptor_;
  std::vector<uint8_t> bos_;
  std::vector<uint8_t> msOs20Set_;

  std::mutex mutex_;  // the handler runs on umockdev's thread
  std::deque<Urb> reapable_;
  std::deque<Urb> waitingIn_;
  std::deque<std::vector<uint8_t>> replies_;
  std::deque<std::vector<uint8_t>> lateReplies_;  // sent once the host gives up a read
  bool unplugged_ = false;
  bool removed_ = false;
};

}  // namespace velmora::testing

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// In-process backend over simulated units: the demo mode and the fixture of
// the transport and window tests.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "sim/SimUnit.h"
#include "usb/UsbBackend.h"

namespace velmora::sim {

class SimBackend : public UsbBackend {
 public:
  // Plugs a unit in; sends an arrival notice when notify is true.
  std::shared_ptr<SimUnit> plug(bool notify = true);
  void plug(std::shared_ptr<SimUnit> unit, bool notify = true);
  // Unplugs a unit; its open handles stop working. Sends a removal notice.
  void unplug(const std::shared_ptr<SimUnit>& unit, bool notify = true);
  // Delivers any notice, for example one of another device class.
  void sendNotice(const DeviceNotice& notice);

  std::vector<std::shared_ptr<SimUnit>> units() const;

  // Knobs and counters for tests.
  bool moduleAvailable = true;
  bool entryPointsAvailable = true;
  int moduleLoads = 0;
  int entryPointLookups = 0;
  bool openFails = false;  // every member refuses to open (held elsewhere)
  // Time-outs the last pipe calls were given.
  std::atomic<unsigned> lastWriteTimeoutMs{0};
  std::atomic<unsigned> lastReadTimeoutMs{0};

  bool loadEnumerationModule() override;
  bool resolveEntryPoint(const std::string& name) override;
  Handle getClassDevs() override;
  bool enumDeviceInterface(Handle set, uint32_t memberIndex) override;
  std::string getDeviceInterfacePath(Handle set, uint32_t memberIndex) override;
  void destroyDeviceInfoList(Handle set) override;
  Handle createFile(const std::string& path) override;
  std::string accessDeniedDevice() const override;
  Handle initialize(Handle file) override;
  bool getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& descriptor) override;
  void freeInterface(Handle iface) override;
  void closeFile(Handle file) override;
  int writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                unsigned timeoutMs) override;
  int readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length,
               unsigned timeoutMs) override;
  void setNoticeCallback(std::function<void(const DeviceNotice&)> callback) override;
  int lastPipeStatus(Handle iface) const override;
  UsbLocation location(Handle iface) const override;

  int openHandles() const;

 private:
  struct Reply {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point readyAt;  // the unit's latency
  };
  struct Open {
    std::shared_ptr<SimUnit> unit;
    bool file = true;
    std::deque<Reply> in;    // replies waiting on the IN pipe
    std::deque<Reply> late;  // replies still on their way
    int status = 0;  // of the last pipe call
  };
  void setStatus(Handle iface, int status);
  std::shared_ptr<SimUnit> unitOf(Handle h);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimUnit>> plugged_;
  std::vector<std::vector<std::shared_ptr<SimUnit>>> sets_;
  std::map<Handle, Open> open_;
  std::map<std::string, std::shared_ptr<SimUnit>> byPath_;
  int nextPath_ = 0;
  Handle nextHandle_ = 100;
  std::function<void(const DeviceNotice&)> notice_;
  std::string accessDenied_;
};

}  // namespace velmora::sim

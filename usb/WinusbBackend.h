// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real units on Windows: SetupAPI lists the present interfaces of the units'
// class, each is opened by its device path (CreateFileW, overlapped) and
// WinUsb_Initialize, its device descriptor read with WinUsb_GetDescriptor,
// and the exchange runs over WinUsb_WritePipe and WinUsb_ReadPipe with a
// pipe time-out, so that a silent unit cannot block for ever. Arrival and
// removal come from the configuration manager's device-interface notices.
// Every system call goes through the table (platform/WinusbApi.h).
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/WinusbApi.h"
#include "usb/UsbBackend.h"

namespace velmora {

class WinusbBackend : public UsbBackend {
 public:
  explicit WinusbBackend(platform::WinusbApi api);
  ~WinusbBackend() override;

  bool loadEnumerationModule() override;
  bool resolveEntryPoint(const std::string& name) override;
  Handle getClassDevs() override;
  bool enumDeviceInterface(Handle set, uint32_t memberIndex) override;
  std::string getDeviceInterfacePath(Handle set, uint32_t memberIndex) override;
  void destroyDeviceInfoList(Handle set) override;
  Handle createFile(const std::string& path) override;
  std::string accessDeniedDevice() const override { return deniedDevice_; }
  Handle initialize(Handle file) override;
  bool getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& descriptor) override;
  void freeInterface(Handle iface) override;
  void closeFile(Handle file) override;
  int writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                unsigned timeoutMs) override;
  int readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length, unsigned timeoutMs) override;
  int lastPipeStatus(Handle iface) const override;
  void setNoticeCallback(std::function<void(const DeviceNotice&)> callback) override;

  // A pipe failure as the transport counts it: -ETIMEDOUT for a time-out,
  // -ENODEV for a unit that has gone, -EIO for anything else.
  static int statusOfError(uint32_t error);

 private:
  bool pipeTimeout(Handle iface, uint8_t pipe, unsigned timeoutMs);
  void setStatus(Handle iface, int status);

  platform::WinusbApi api_;
  std::string deniedDevice_;
  mutable std::mutex mutex_;  // the maps below; pipes of several units run at once
  std::map<Handle, int> status_;
  std::map<std::pair<Handle, uint8_t>, unsigned> timeouts_;  // the pipe time-out last set
  struct Notices;
  std::shared_ptr<Notices> notices_;
};

}  // namespace velmora

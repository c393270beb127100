// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real units through libusb: members of the device-interface class are found
// by their vendor-specific interface with bulk endpoints 0x01/0x81 and either
// the class GUID in their Microsoft OS 2.0 descriptors or one of the family's
// product ids.
#include <memory>

#include "usb/UsbBackend.h"

namespace velmora {

class LibusbBackend : public UsbBackend {
 public:
  LibusbBackend();
  ~LibusbBackend() override;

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
  int lastPipeStatus(Handle iface) const override;
  UsbLocation location(Handle iface) const override;
  // Starts libusb's event handling on a worker thread while a callback is
  // set; an empty callback stops it (unless called from that thread).
  void setNoticeCallback(std::function<void(const DeviceNotice&)> callback) override;

  // How long an arriving unit may refuse to open (device node not ready, or
  // permissions not applied yet) before its arrival is announced anyway.
  void setArrivalSettleMs(unsigned ms);

  // Bus listings and device opens made so far (discovery, opening, probing
  // devices for the class GUID).
  struct DiscoveryCounts {
    unsigned deviceLists = 0;
    unsigned opens = 0;
  };
  DiscoveryCounts discoveryCounts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The libusb library's version, "1.0.26.11724".
std::string libusbVersionText();

// The class GUID as text, "{BF1725FF-FF23-44BC-9E2C-BC26C41B5088}".
std::string deviceInterfaceGuidText();

// True when a Microsoft OS 2.0 descriptor set holds a DeviceInterfaceGUID(s)
// registry property naming the units' class GUID.
bool msOs20SetDeclaresClassGuid(const uint8_t* set, size_t length);

}  // namespace velmora

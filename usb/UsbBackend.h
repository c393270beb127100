// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The narrow interface through which the transport reaches the units. It stands
// in for the platform's setup library (enumeration of the device-interface
// class), the unit driver (open, descriptor, pipes) and device notices.
//
// The calls keep the platform's names. What each does:
//   call                    libusb (LibusbBackend)             Windows (WinusbBackend)
//   loadEnumerationModule   libusb_init, once                  LoadLibraryExW SetupApi.dll
//   resolveEntryPoint       true for the four SetupDi names    GetProcAddress
//   getClassDevs            lists the bus, keeps the units     SetupDiGetClassDevsW
//                           (family product id, or the class
//                           GUID in MS OS 2.0 descriptors)
//   enumDeviceInterface     member n of that list exists       SetupDiEnumDeviceInterfaces
//   getDeviceInterfacePath  "usb:<bus>-<ports>"                SetupDiGetDeviceInterfaceDetailW
//   destroyDeviceInfoList   drops the list's references        SetupDiDestroyDeviceInfoList
//   createFile              libusb_open                        CreateFileW, overlapped
//   initialize              detaches a kernel driver,          WinUsb_Initialize
//                           libusb_claim_interface
//   getDeviceDescriptor     libusb_get_device_descriptor       WinUsb_GetDescriptor
//   freeInterface           libusb_release_interface           WinUsb_Free
//   closeFile               libusb_close                       CloseHandle
//   writePipe / readPipe    asynchronous bulk transfer,        WinUsb_SetPipePolicy (time-out),
//                           waited for                         WinUsb_WritePipe / ReadPipe
//   lastPipeStatus          libusb's error as an errno         the system error as an errno
//   location                bus, address, ports                not known ({})
//   setNoticeCallback       hot-plug callback, worker thread   CM_Register_Notification
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/UnitIdentity.h"

namespace velmora {

using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1;

constexpr uint32_t kDbtDeviceArrival = 0x8000;
constexpr uint32_t kDbtDeviceQueryRemove = 0x8001;
constexpr uint32_t kDbtDeviceRemovePending = 0x8003;
constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDbtDevtypVolume = 2;
constexpr uint32_t kDbtDevtypDeviceInterface = 5;

// A device-change notice as the system broadcasts it.
struct DeviceNotice {
  uint32_t eventType = 0;
  uint32_t deviceType = 0;
  std::array<uint8_t, 16> classGuid{};
};

// Where a unit sits on the bus: its bus number, the address the bus gave it,
// and the ports from the root hub down ("4.2").
struct UsbLocation {
  uint16_t bus = 0;
  uint8_t address = 0;
  std::string ports;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;

  // Enumeration module and its four entry points.
  virtual bool loadEnumerationModule() = 0;
  virtual bool resolveEntryPoint(const std::string& name) = 0;
  virtual Handle getClassDevs() = 0;  // present members of the class; -1 on failure
  virtual bool enumDeviceInterface(Handle set, uint32_t memberIndex) = 0;
  virtual std::string getDeviceInterfacePath(Handle set, uint32_t memberIndex) = 0;  // "" on failure
  virtual void destroyDeviceInfoList(Handle set) = 0;

  // Opening and closing one member.
  virtual Handle createFile(const std::string& path) = 0;  // -1 on failure
  // After a createFile that failed because the user may not open the member
  // (on Linux: no udev rule grants access): how the user recognises the
  // device, for example "1-4 (4242:f2d6)". Empty after any other outcome.
  virtual std::string accessDeniedDevice() const { return {}; }
  virtual Handle initialize(Handle file) = 0;              // -1 on failure, also for file -1
  virtual bool getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& descriptor) = 0;
  virtual void freeInterface(Handle iface) = 0;
  virtual void closeFile(Handle file) = 0;

  // Bulk pipes. Return the number of bytes moved, or -1 on error or time-out.
  virtual int writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                        unsigned timeoutMs) = 0;
  virtual int readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length,
                       unsigned timeoutMs) = 0;

  // The outcome of the last pipe call on iface: 0, or a negative errno
  // (-ETIMEDOUT, -EPIPE, -ENODEV, ...). 0 also where the backend cannot tell.
  virtual int lastPipeStatus(Handle /*iface*/) const { return 0; }
  virtual UsbLocation location(Handle /*iface*/) const { return {}; }

  // Device notices. The callback may run on any thread; the receiver hands
  // the notice on to the UI thread. Passing an empty function stops delivery.
  virtual void setNoticeCallback(std::function<void(const DeviceNotice&)> callback) = 0;
};

}  // namespace velmora

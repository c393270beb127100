// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Windows calls that reach the units, as a table: SetupAPI (loaded at
// run time from the system folder), the kernel's CreateFileW, WinUSB and the
// configuration manager's device-interface notices. The backend calls only
// through the table, so that tests put a scripted system behind it.
// Portable types only: handles as integers (-1 for none), paths as UTF-8,
// errors as the system's error codes.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora::platform {

using WinHandle = std::intptr_t;
constexpr WinHandle kNoWinHandle = -1;
using Guid = std::array<uint8_t, 16>;  // in the byte order Windows keeps it in memory

// System error codes the backend tells apart.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorBadCommand = 22;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

// SetupDiGetClassDevsW's flags.
constexpr uint32_t kDigcfPresent = 0x02;
constexpr uint32_t kDigcfDeviceInterface = 0x10;

struct WinusbApi {
  // LoadLibraryExW("SetupApi.dll") from the system folder, with
  // SEM_NOOPENFILEERRORBOX in force during the load; false when it failed.
  std::function<bool()> loadSetupApi;
  // GetProcAddress of one of the four entry points.
  std::function<bool(const std::string& name)> findSetupApiEntry;
  // SetupDiGetClassDevsW(class, no enumerator, no window, flags); -1 on failure.
  std::function<WinHandle(const Guid& interfaceClass, uint32_t flags)> getClassDevs;
  // SetupDiEnumDeviceInterfaces of member n; false when there is none.
  std::function<bool(WinHandle set, const Guid& interfaceClass, uint32_t member)> enumDeviceInterfaces;
  // SetupDiGetDeviceInterfaceDetailW for member n (the size query, then the
  // detail record): the device path, "" on failure.
  std::function<std::string(WinHandle set, const Guid& interfaceClass, uint32_t member)> deviceInterfacePath;
  std::function<void(WinHandle set)> destroyDeviceInfoList;

  // CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ |
  // FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL |
  // FILE_FLAG_OVERLAPPED): the handle, or -1 with the error in `error`.
  std::function<WinHandle(const std::string& path, uint32_t& error)> createFile;
  std::function<void(WinHandle file)> closeHandle;

  // WinUsb_Initialize; -1 on failure.
  std::function<WinHandle(WinHandle file)> initialize;
  // WinUsb_GetDescriptor(type, index, language) into the buffer; the bytes
  // it gave, or -1.
  std::function<int(WinHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                    uint32_t length)>
      getDescriptor;
  // WinUsb_SetPipePolicy(PIPE_TRANSFER_TIMEOUT) in milliseconds.
  std::function<bool(WinHandle iface, uint8_t pipe, uint32_t timeoutMs)> setPipeTimeout;
  // WinUsb_WritePipe / WinUsb_ReadPipe, synchronous: 0 or the system's error;
  // `moved` the bytes transferred.
  std::function<uint32_t(WinHandle iface, uint8_t pipe, const uint8_t* data, uint32_t length,
                         uint32_t& moved)>
      writePipe;
  std::function<uint32_t(WinHandle iface, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& moved)>
      readPipe;
  std::function<void(WinHandle iface)> freeInterface;

  // CM_Register_Notification for the interfaces of the class: `notice`
  // receives true for an arrival, false for a removal, on a system thread.
  // The registration, or -1 when the system gives none.
  std::function<WinHandle(const Guid& interfaceClass, std::function<void(bool arrival)> notice)>
      registerNotices;
  // CM_Unregister_Notification; never called from inside `notice`.
  std::function<void(WinHandle registration)> unregisterNotices;
};

// The table over the real system (Windows builds only).
WinusbApi systemWinusbApi();

}  // namespace velmora::platform

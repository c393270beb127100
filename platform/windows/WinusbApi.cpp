// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WinusbApi.h"

// clang-format off
#include "platform/windows/Wide.h"
#include <cfgmgr32.h>
#include <setupapi.h>
#include <winusb.h>
// clang-format on

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/SharedLibrary.h"

namespace velmora::platform {

namespace {

// Fills a table of callables with the Windows calls that find USB units, open them, move data
// through their pipes and report arrivals and removals. Discovery needs loadSetupApi first, then
// findSetupApiEntry for each entry point, before a device set can be listed. A path found there
// goes to createFile, its handle to initialize, and the resulting interface to the descriptor and
// pipe calls. The loaded libraries and the notice receivers are shared by the whole process,
// whichever table a call comes through.
GUID toGuid(const Guid& g) {
  GUID out;
  static_assert(sizeof out == 16);
  std::memcpy(&out, g.data(), sizeof out);
  return out;
}

HANDLE toHandle(WinHandle h) { return reinterpret_cast<HANDLE>(h); }
// Windows reports failure as INVALID_HANDLE_VALUE from some calls and as null from others; both
// become kNoWinHandle, so callers have one value to test.
WinHandle fromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? kNoWinHandle : reinterpret_cast<WinHandle>(h);
}

// SetupAPI, loaded when discovery first runs; the module stays for the
// process, the entry points are looked up by name.
struct SetupApi {
  std::unique_ptr<SharedLibrary> lib;
  decltype(&::SetupDiGetClassDevsW) getClassDevs = nullptr;
  decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces = nullptr;
  decltype(&::SetupDiGetDeviceInterfaceDetailW) getDeviceInterfaceDetail = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
};

// Handed out mutable because loadSetupApi and findSetupApiEntry fill it step by step; until then
// its pointers are null, and each user checks the one it needs.
SetupApi& setupApi() {
  static SetupApi api;
  return api;
}

// WinUSB, loaded when the first unit is opened.
struct WinUsb {
  // Members are initialised before this body runs, so the library is loaded and the pointers are
  // null by the time they are bound.
  WinUsb() {
    lib.bind(initialize, "WinUsb_Initialize");
    lib.bind(getDescriptor, "WinUsb_GetDescriptor");
    lib.bind(setPipePolicy, "WinUsb_SetPipePolicy");
    lib.bind(writePipe, "WinUsb_WritePipe");
    lib.bind(readPipe, "WinUsb_ReadPipe");
    lib.bind(free, "WinUsb_Free");
  }
  bool ready() const { return lib.error().empty(); }
  SharedLibrary lib{"winusb.dll"};
  decltype(&::WinUsb_Initialize) initialize = nullptr;
  decltype(&::WinUsb_GetDescriptor) getDescriptor = nullptr;
  decltype(&::WinUsb_SetPipePolicy) setPipePolicy = nullptr;
  decltype(&::WinUsb_WritePipe) writePipe = nullptr;
  decltype(&::WinUsb_ReadPipe) readPipe = nullptr;
  decltype(&::WinUsb_Free) free = nullptr;
};

// Built once, on the first call. A failed load is therefore kept for the life of the process, and
// ready() goes on returning false.
const WinUsb& winUsb() {
  static const WinUsb api;
  return api;
}

// The configuration manager's notices.
struct ConfigManager {
  ConfigManager() {
    lib.bind(registerNotification, "CM_Register_Notification");
    lib.bind(unregisterNotification, "CM_Unregister_Notification");
  }
  bool ready() const { return lib.error().empty(); }
  SharedLibrary lib{"cfgmgr32.dll"};
  // Not declared by mingw-w64's headers; the signatures of cfgmgr32.dll.
  CONFIGRET(WINAPI* registerNotification)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION) = nullptr;
  CONFIGRET(WINAPI* unregisterNotification)(HCMNOTIFICATION) = nullptr;
};

const ConfigManager& configManager() {
  static const ConfigManager api;
  return api;
}

// The context is the address of the std::function that registerNotices handed over, so that object
// must outlive the registration. Actions other than arrival and removal are ignored but still
// answered with success.
DWORD CALLBACK onNotice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                        DWORD) {
  const auto& notice = *static_cast<std::function<void(bool)>*>(context);
  if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) notice(true);
  if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) notice(false);
  return ERROR_SUCCESS;
}

std::mutex noticesMutex;
// Owns the receivers by registration handle. Each sits in its own heap block because the system
// keeps its raw address, which must not change when ownership moves into the map.
std::map<WinHandle, std::unique_ptr<std::function<void(bool)>>> noticeReceivers;

// Members count from 0, and a false result also marks the end of the list. The system checks
// cbSize, so it is set anew before each call.
bool interfaceData(SetupApi& s, HDEVINFO set, const GUID& g, uint32_t member, SP_DEVICE_INTERFACE_DATA& data) {
  data = {};
  data.cbSize = sizeof data;
  return s.enumDeviceInterfaces && s.enumDeviceInterfaces(set, nullptr, &g, member, &data);
}

}  // namespace

namespace {

// The device set: finding the units of an interface class.
void addSetupApiCalls(WinusbApi& api) {
  api.loadSetupApi = [] {
    SetupApi& s = setupApi();
    // The object is kept even when loading fails, so later calls repeat the first outcome without
    // trying again.
    if (!s.lib) s.lib = std::make_unique<SharedLibrary>("setupapi.dll");
    return s.lib->loaded();
  };
  api.findSetupApiEntry = [](const std::string& name) {
    SetupApi& s = setupApi();
    if (!s.lib) return false;
    if (name == "SetupDiGetClassDevsW") s.lib->bind(s.getClassDevs, "SetupDiGetClassDevsW");
    if (name == "SetupDiEnumDeviceInterfaces") s.lib->bind(s.enumDeviceInterfaces, "SetupDiEnumDeviceInterfaces");
    if (name == "SetupDiGetDeviceInterfaceDetailW")
      s.lib->bind(s.getDeviceInterfaceDetail, "SetupDiGetDeviceInterfaceDetailW");
    if (name == "SetupDiDestroyDeviceInfoList")
      s.lib->bind(s.destroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
    // The answer comes from the stored pointer, not from the binding just made. A name outside
    // these four gives false.
    return name == "SetupDiGetClassDevsW"               ? s.getClassDevs != nullptr
           : name == "SetupDiEnumDeviceInterfaces"      ? s.enumDeviceInterfaces != nullptr
           : name == "SetupDiGetDeviceInterfaceDetailW" ? s.getDeviceInterfaceDetail != nullptr
           : name == "SetupDiDestroyDeviceInfoList"     ? s.destroyDeviceInfoList != nullptr
                                                        : false;
  };
  api.getClassDevs = [](const Guid& interfaceClass, uint32_t flags) {
    SetupApi& s = setupApi();
    if (!s.getClassDevs) return kNoWinHandle;
    const GUID g = toGuid(interfaceClass);
    return fromHandle(s.getClassDevs(&g, nullptr, nullptr, flags));
  };
  api.enumDeviceInterfaces = [](WinHandle set, const Guid& interfaceClass, uint32_t member) {
    SP_DEVICE_INTERFACE_DATA data;
    return interfaceData(setupApi(), toHandle(set), toGuid(interfaceClass), member, data);
  };
  // Looks the member up again by its index instead of keeping a record from enumDeviceInterfaces,
  // so set, class and index must be the same as there. Every failure gives an empty path.
  api.deviceInterfacePath = [](WinHandle set, const Guid& interfaceClass, uint32_t member) -> std::string {
    SetupApi& s = setupApi();
    SP_DEVICE_INTERFACE_DATA data;
    if (!s.getDeviceInterfaceDetail || !interfaceData(s, toHandle(set), toGuid(interfaceClass), member, data))
      return "";
    // The size query fails and says how large the record must be.
    DWORD required = 0;
    // Success without a buffer would be unexpected and counts as failure, as does a size too small
    // for the fixed part of the record.
    if (s.getDeviceInterfaceDetail(toHandle(set), &data, nullptr, 0, &required, nullptr) ||
        required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
      return "";
    std::vector<uint8_t> buffer(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // This is the size of the fixed structure, not of the buffer; the system refuses the call
    // otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!s.getDeviceInterfaceDetail(toHandle(set), &data, detail, required, nullptr, nullptr)) return "";
    // Characters that fit behind the record's head: with 204 bytes required and the path at offset
    // 4, (204 - 4) / 2 = 100. The search for the terminator stops there, inside the buffer.
    const size_t chars = (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    return utf8(std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, chars)));
  };
  api.destroyDeviceInfoList = [](WinHandle set) {
    SetupApi& s = setupApi();
    if (s.destroyDeviceInfoList && set != kNoWinHandle) s.destroyDeviceInfoList(toHandle(set));
  };
}

// Opening a unit and its pipes.
void addWinusbCalls(WinusbApi& api) {
  api.createFile = [](const std::string& path, uint32_t& error) {
    // WinUSB requires a handle opened with FILE_FLAG_OVERLAPPED, even though the pipe calls below
    // wait for their result.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return fromHandle(h);
  };
  api.closeHandle = [](WinHandle file) {
    if (file != kNoWinHandle) CloseHandle(toHandle(file));
  };
  // The interface works through the file handle, so the file has to stay open until freeInterface
  // has run.
  api.initialize = [](WinHandle file) {
    const WinUsb& w = winUsb();
    WINUSB_INTERFACE_HANDLE iface = nullptr;
    if (!w.ready() || !w.initialize(toHandle(file), &iface)) return kNoWinHandle;
    return fromHandle(iface);
  };
  // Gives the number of bytes received, which may be less than length, or -1 on failure.
  api.getDescriptor = [](WinHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                         uint32_t length) {
    const WinUsb& w = winUsb();
    ULONG got = 0;
    if (!w.ready() || !w.getDescriptor(toHandle(iface), type, index, language, buffer, length, &got)) return -1;
    return static_cast<int>(got);
  };
  api.setPipeTimeout = [](WinHandle iface, uint8_t pipe, uint32_t timeoutMs) {
    const WinUsb& w = winUsb();
    ULONG value = timeoutMs;
    return w.ready() && w.setPipePolicy(toHandle(iface), pipe, PIPE_TRANSFER_TIMEOUT, sizeof value, &value);
  };
  // Without an OVERLAPPED structure the call blocks until the transfer ends or the pipe's timeout
  // expires. The result is 0 or a Windows error code.
  api.writePipe = [](WinHandle iface, uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t& moved) {
    const WinUsb& w = winUsb();
    ULONG n = 0;
    if (!w.ready()) return static_cast<uint32_t>(ERROR_INVALID_FUNCTION);
    const BOOL ok = w.writePipe(toHandle(iface), pipe, const_cast<PUCHAR>(data), length, &n, nullptr);
    // Set on failure too, so a transfer that broke off still reports the bytes that went through.
    moved = n;
    return ok ? 0u : static_cast<uint32_t>(GetLastError());
  };
  api.readPipe = [](WinHandle iface, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& moved) {
    const WinUsb& w = winUsb();
    ULONG n = 0;
    if (!w.ready()) return static_cast<uint32_t>(ERROR_INVALID_FUNCTION);
    const BOOL ok = w.readPipe(toHandle(iface), pipe, data, length, &n, nullptr);
    moved = n;
    return ok ? 0u : static_cast<uint32_t>(GetLastError());
  };
  api.freeInterface = [](WinHandle iface) {
    const WinUsb& w = winUsb();
    if (w.ready() && iface != kNoWinHandle) w.free(toHandle(iface));
  };
}

// Arrival and removal notices.
void addNoticeCalls(WinusbApi& api) {
  // The receiver is created before registering because a notice can arrive before the call
  // returns. If registration fails, the unique_ptr frees it.
  api.registerNotices = [](const Guid& interfaceClass, std::function<void(bool)> notice) {
    const ConfigManager& cm = configManager();
    if (!cm.ready()) return kNoWinHandle;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = toGuid(interfaceClass);
    auto receiver = std::make_unique<std::function<void(bool)>>(std::move(notice));
    HCMNOTIFICATION registration = nullptr;
    if (cm.registerNotification(&filter, receiver.get(), onNotice, &registration) != CR_SUCCESS || !registration)
      return kNoWinHandle;
    const WinHandle key = reinterpret_cast<WinHandle>(registration);
    // The lock covers just the map. onNotice reaches its receiver through the context, so a notice
    // that comes before this insertion still works.
    std::lock_guard lock(noticesMutex);
    noticeReceivers[key] = std::move(receiver);
    return key;
  };
  // Waits for running notices, so calling it from inside the notice being removed would wait for
  // itself.
  api.unregisterNotices = [](WinHandle registration) {
    const ConfigManager& cm = configManager();
    if (!cm.ready() || registration == kNoWinHandle) return;
    // Returns once no notice of it runs any more; then its receiver may go.
    cm.unregisterNotification(reinterpret_cast<HCMNOTIFICATION>(registration));
    // Taken after the wait, not before: a notice still running may itself register another
    // receiver and need this mutex.
    std::lock_guard lock(noticesMutex);
    noticeReceivers.erase(registration);
  };
}

}  // namespace

// Loads no library itself; that happens when the calls are first used.
WinusbApi systemWinusbApi() {
  WinusbApi api;
  addSetupApiCalls(api);
  addWinusbCalls(api);
  addNoticeCalls(api);
  return api;
}

}  // namespace velmora::platform

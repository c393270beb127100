// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted Windows behind the WinUSB backend's table of system calls: the
// members of the units' class as SetupAPI would list them, their device
// paths, the handles CreateFileW and WinUsb_Initialize hand out, simulated
// units answering on the pipes, and the configuration manager's notices.
// Every call is written down, so that tests see what the backend asked for.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinusbApi.h"
#include "sim/SimUnit.h"

namespace velmora::testing {

// Answers the backend's system calls from members held in memory. api() builds a table of lambdas
// that all capture this object, so it must outlive the table and stay at its address. createFile
// turns a path into a file handle and initialize turns that into an interface handle; both stand
// for an index into members. writePipe lets the simulated unit answer at once and keeps the reply
// under the interface handle until readPipe fetches it. Tests may change the script between calls,
// since the lambdas read it when they run.
struct ScriptedMember {
  std::string path;
  std::shared_ptr<sim::SimUnit> unit = std::make_shared<sim::SimUnit>();
  // Zero lets the open succeed; another value is handed to the caller unchanged.
  uint32_t createError = 0;      // CreateFileW fails with this
  bool initializeFails = false;  // not a WinUSB device
  // Keep this between 0 and 18: getDescriptor copies that many bytes out of an 18-byte array.
  int descriptorLength = 18;     // what WinUsb_GetDescriptor gives
  // Clearing this also takes the member out of the enumeration and makes createFile report it as
  // not found. Handles already open stay in the maps until they are closed.
  bool present = true;           // unplugged: its handles fail with ERROR_DEVICE_NOT_CONNECTED
};

class ScriptedWindows {
 public:
  bool setupApiLoads = true;
  std::vector<std::string> missingEntries;  // entry points SetupApi.dll lacks
  // Open handles hold indexes into this vector. Removing or reordering members would turn them to
  // another member, so unplug with present instead.
  std::vector<ScriptedMember> members;
  // Read once, when api() runs; a later change does not alter a table already built.
  bool noticesAvailable = true;

  // The calls, in order ("createFile \\?\usb#1", "setPipeTimeout 81 1000", ...).
  std::vector<std::string> calls;
  std::vector<platform::Guid> classesAsked;  // by getClassDevs and the enumeration
  std::vector<uint32_t> classDevsFlags;
  std::vector<std::string> descriptorRequests;  // "type index language length"
  std::map<platform::WinHandle, uint32_t> pipeTimeoutMs;  // by interface, for pipe 0x81
  // Tests call this to play an arrival or a removal. It is empty before registration and after
  // unregisterNotices, and calling an empty std::function throws.
  std::function<void(bool arrival)> notice;  // the registered receiver, if any
  // Back at 0 when as many lists were destroyed as were asked for.
  int openSets = 0;

  // rfind from position 0 can match only at the start of a call. "path 1" therefore also finds
  // "path 10".
  std::vector<std::string> callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) found.push_back(c);
    return found;
  }

  platform::WinusbApi api() {
    platform::WinusbApi a;
    a.loadSetupApi = [this] {
      calls.push_back("loadSetupApi");
      return setupApiLoads;
    };
    a.findSetupApiEntry = [this](const std::string& name) {
      calls.push_back("find " + name);
      for (const std::string& m : missingEntries)
        if (m == name) return false;
      return true;
    };
    a.getClassDevs = [this](const platform::Guid& g, uint32_t flags) {
      calls.push_back("getClassDevs");
      classesAsked.push_back(g);
      classDevsFlags.push_back(flags);
      ++openSets;
      return platform::WinHandle{0x5e7};
    };
    // n counts the members plugged in, not all of them. With A, B and C scripted and B unplugged,
    // n = 1 is C and n = 2 ends the list.
    a.enumDeviceInterfaces = [this](platform::WinHandle set, const platform::Guid& g, uint32_t n) {
      calls.push_back("enum " + std::to_string(n));
      classesAsked.push_back(g);
      return set == 0x5e7 && n < visible().size();
    };
    // The visible members are gathered afresh, so one unplugged after the enumeration can leave n
    // out of range, which gives an empty path.
    a.deviceInterfacePath = [this](platform::WinHandle set, const platform::Guid&, uint32_t n) {
      calls.push_back("path " + std::to_string(n));
      const auto v = visible();
      return set == 0x5e7 && n < v.size() ? v[n]->path : std::string();
    };
    a.destroyDeviceInfoList = [this](platform::WinHandle) {
      calls.push_back("destroyDeviceInfoList");
      --openSets;
    };
    a.createFile = [this](const std::string& path, uint32_t& error) -> platform::WinHandle {
      calls.push_back("createFile " + path);
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].path != path || !members[i].present) continue;
        error = members[i].createError;
        if (error) return platform::kNoWinHandle;
        // Files and interfaces draw on one counter and numbers are not reused: the first file is
        // 100 and its interface 101. A file handle passed as an interface is thus not found.
        const platform::WinHandle h = nextHandle_++;
        files_[h] = i;
        return h;
      }
      error = platform::kErrorFileNotFound;
      return platform::kNoWinHandle;
    };
    // Only the file entry goes. An interface made from it stays counted until freeInterface, so a
    // forgotten one shows in openInterfaces().
    a.closeHandle = [this](platform::WinHandle h) {
      calls.push_back("closeHandle " + std::to_string(h));
      files_.erase(h);
    };
    a.initialize = [this](platform::WinHandle file) -> platform::WinHandle {
      calls.push_back("initialize " + std::to_string(file));
      const auto it = files_.find(file);
      if (it == files_.end() || members[it->second].initializeFails) return platform::kNoWinHandle;
      const platform::WinHandle h = nextHandle_++;
      interfaces_[h] = it->second;
      return h;
    };
    a.getDescriptor = [this](platform::WinHandle iface, uint8_t type, uint8_t index, uint16_t language,
                             uint8_t* buffer, uint32_t length) {
      descriptorRequests.push_back(std::to_string(type) + " " + std::to_string(index) + " " +
                                   std::to_string(language) + " " + std::to_string(length));
      ScriptedMember* m = memberOf(iface);
      if (!m) return -1;
      uint8_t d[18] = {18, 1, 0, 2, 0xff, 0, 0, 64, 0x42, 0x42};
      // The descriptor holds 16-bit numbers low byte first: product id 0xF2D6 puts D6 in byte 10
      // and F2 in byte 11.
      d[10] = static_cast<uint8_t>(m->unit->productId);
      d[11] = static_cast<uint8_t>(m->unit->productId >> 8);
      d[12] = static_cast<uint8_t>(m->unit->releaseNumber);
      d[13] = static_cast<uint8_t>(m->unit->releaseNumber >> 8);
      const int n = std::min<int>(m->descriptorLength, static_cast<int>(length));
      std::copy(d, d + n, buffer);
      return n;
    };
    a.setPipeTimeout = [this](platform::WinHandle iface, uint8_t pipe, uint32_t ms) {
      // The pipe is written in decimal, so 0x81 with 1000 ms reads "setPipeTimeout 129 1000".
      calls.push_back("setPipeTimeout " + std::to_string(pipe) + " " + std::to_string(ms));
      if (pipe == 0x81) pipeTimeoutMs[iface] = ms;
      return memberOf(iface) != nullptr;
    };
    a.writePipe = [this](platform::WinHandle iface, uint8_t pipe, const uint8_t* data, uint32_t length,
                         uint32_t& moved) -> uint32_t {
      calls.push_back("writePipe " + std::to_string(pipe) + " " + std::to_string(length));
      moved = 0;
      ScriptedMember* m = memberOf(iface);
      if (!m) return platform::kErrorInvalidHandle;
      if (!m->present) return platform::kErrorDeviceNotConnected;
      // The unit gets 64 bytes in any case: a shorter request is filled up with zeros, a longer
      // one is cut.
      const std::array<uint8_t, 64> request = [&] {
        std::array<uint8_t, 64> r{};
        std::copy(data, data + std::min<uint32_t>(length, 64), r.begin());
        return r;
      }();
      // The unit takes the request in as it comes; it may be pulled out meanwhile.
      std::array<uint8_t, 64> reply{};
      const int n = m->unit->handleRequest(request.data(), request.size(), reply);
      // An unread reply is replaced, not queued. A reply of length 0 leaves an empty entry, which
      // readPipe treats as a time-out.
      pending_[iface] = std::vector<uint8_t>(reply.begin(), reply.begin() + n);
      moved = length;
      return 0;
    };
    a.readPipe = [this](platform::WinHandle iface, uint8_t pipe, uint8_t* data, uint32_t length,
                        uint32_t& moved) -> uint32_t {
      calls.push_back("readPipe " + std::to_string(pipe) + " " + std::to_string(length));
      moved = 0;
      ScriptedMember* m = memberOf(iface);
      if (!m) return platform::kErrorInvalidHandle;
      if (!m->present) return platform::kErrorDeviceNotConnected;
      const auto it = pending_.find(iface);
      // Nothing comes within the pipe's time-out: WinUSB cancels the read.
      if (it == pending_.end() || it->second.empty()) return platform::kErrorSemTimeout;
      moved = std::min<uint32_t>(length, static_cast<uint32_t>(it->second.size()));
      std::copy(it->second.begin(), it->second.begin() + moved, data);
      // The whole reply goes, even if the buffer was smaller: reading 33 bytes of a 64-byte reply
      // drops the other 31.
      pending_.erase(it);
      return 0;
    };
    a.freeInterface = [this](platform::WinHandle iface) {
      calls.push_back("freeInterface " + std::to_string(iface));
      interfaces_.erase(iface);
    };
    if (noticesAvailable) {
      a.registerNotices = [this](const platform::Guid& g, std::function<void(bool)> receiver) {
        calls.push_back("registerNotices");
        classesAsked.push_back(g);
        notice = std::move(receiver);
        return platform::WinHandle{0xc0de};
      };
      a.unregisterNotices = [this](platform::WinHandle registration) {
        calls.push_back("unregisterNotices " + std::to_string(registration));
        notice = nullptr;
      };
    }
    return a;
  }

  size_t openInterfaces() const { return interfaces_.size(); }
  size_t openFiles() const { return files_.size(); }

 private:
  // The members SetupAPI lists: those plugged in.
  std::vector<ScriptedMember*> visible() {
    std::vector<ScriptedMember*> v;
    for (ScriptedMember& m : members)
      if (m.present) v.push_back(&m);
    return v;
  }
  // Null for an interface not handed out or already freed. An unplugged member is still returned,
  // so the pipe calls test present themselves.
  ScriptedMember* memberOf(platform::WinHandle iface) {
    const auto it = interfaces_.find(iface);
    return it == interfaces_.end() ? nullptr : &members[it->second];
  }
  platform::WinHandle nextHandle_ = 100;
  std::map<platform::WinHandle, size_t> files_;
  std::map<platform::WinHandle, size_t> interfaces_;
  std::map<platform::WinHandle, std::vector<uint8_t>> pending_;
};

}  // namespace velmora::testing

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The libusb backend's inside, shared by its parts: discovery
// (LibusbDiscovery.cpp), opening (LibusbBackend.cpp), transfers
// (LibusbTransfers.cpp) and device notices (LibusbHotplug.cpp).
#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "usb/LibusbBackend.h"

namespace velmora {

namespace libusb_parts {

bool isFamilyProduct(uint16_t productId);

// Number of the vendor-specific interface with bulk OUT 0x01 and bulk IN 0x81,
// or -1. Reads only the descriptors libusb keeps, so it works on a device that
// is not open or has already left.
int unitInterface(libusb_device* dev);

std::vector<uint8_t> portsOf(libusb_device* dev);

// "usb:<bus>-<port>.<port>...": stays the same while the unit stays in its socket.
std::string pathOf(libusb_device* dev);

// Reads the BOS descriptor and, for every Microsoft OS 2.0 descriptor set it
// announces, fetches the set and looks for the class GUID.
bool declaresClassGuid(libusb_device_handle* h);

struct Member {
  std::string path;
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  libusb_device* device = nullptr;  // referenced while the member list lives
};

struct OpenFile {
  libusb_device_handle* handle = nullptr;
  int interfaceNumber = -1;
};

}  // namespace libusb_parts

struct LibusbBackend::Impl {
  libusb_context* ctx = nullptr;

  // Handles and sets; the UI thread uses them, the worker reads guidMembers.
  std::mutex mutex;
  std::map<Handle, std::vector<libusb_parts::Member>> sets;
  std::map<Handle, libusb_parts::OpenFile> files;
  std::map<Handle, Handle> interfaces;  // interface handle -> file handle
  Handle nextHandle = 0x100;
  std::set<std::string> guidMembers;  // members by GUID only, so their removal is recognised
  std::atomic<unsigned> deviceLists{0}, opens{0};

  // libusb's event handling runs on one thread at a time. The worker handles
  // events while nobody else needs libusb; a call that may handle events
  // itself (a transfer, opening, closing) first takes its turn, which brings
  // the worker out of libusb and keeps it out until the call is done.
  // Transfers of several units share their turn: each waits for its own
  // completion (see transfer()), so they run at once; the other calls have
  // libusb to themselves.
  std::mutex turnMutex;
  std::condition_variable turnCv;
  int callersWaiting = 0;
  uint64_t nextTicket = 0;  // callers take their turns in the order they came
  uint64_t nowServing = 0;
  int transfersInside = 0;
  bool callerInside = false;
  bool workerInside = false;
  std::string accessDenied;  // device refused by the last createFile
  std::map<Handle, int> pipeStatus;  // the last transfer's outcome per interface, as an errno

  void setPipeStatus(Handle iface, int rc);

  // Notices.
  std::recursive_mutex noticeMutex;  // held while the callback runs
  std::function<void(const DeviceNotice&)> notice;
  std::thread worker;
  std::atomic<bool> stop{false};
  bool hotplugRegistered = false;
  libusb_hotplug_callback_handle hotplugHandle{};
  std::mutex pendingMutex;
  // What a notice needs of a device, read while libusb hands it over: a device
  // that has left may be freed by libusb's own thread as soon as the last
  // reference goes, so nothing of it is read later.
  struct Seen {
    libusb_device* dev = nullptr;  // referenced until handled
    libusb_hotplug_event event{};
    bool unitInterface = false;
    bool family = false;
    uint16_t bcdUsb = 0;
    std::string path;
  };
  std::deque<Seen> pending;
  std::atomic<unsigned> settleMs{1000};

  bool ensureContext() {
    if (!ctx && libusb_init(&ctx) != 0) ctx = nullptr;
    return ctx != nullptr;
  }

  class Turn {
   public:
    enum Kind { kAlone, kTransfer };
    explicit Turn(Impl& d, Kind kind = kAlone);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Impl& d_;
    Kind kind_;
  };

  // One bulk transfer, waited for on the calling thread while others may wait
  // for theirs. libusb's own synchronous transfer cannot be used from several
  // threads at once here: in the libusb of Debian 12 its completion touches
  // the transfer after the waiting thread may have freed it. This completion
  // touches nothing once it has said so, under the lock the waiters read it.
  struct Waiting {
    libusb_context* ctx;
    int done = 0;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    int moved = 0;
  };
  static void LIBUSB_CALL transferDone(libusb_transfer* t);
  static bool finished(Waiting& w);
  // Bytes moved, or -1 on error or time-out with nothing moved; rc as
  // libusb's synchronous transfer would return it.
  int transfer(libusb_device_handle* h, uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs,
               int& rc);

  libusb_device_handle* handleOfInterface(Handle iface, int* interfaceNumber = nullptr) {
    std::lock_guard lock(mutex);
    const auto it = interfaces.find(iface);
    if (it == interfaces.end()) return nullptr;
    const auto f = files.find(it->second);
    if (f == files.end()) return nullptr;
    if (interfaceNumber) *interfaceNumber = f->second.interfaceNumber;
    return f->second.handle;
  }

  // Discovery: a unit's interface and either a family product id or the
  // class GUID.
  bool isMember(libusb_device* dev, const std::string& path);

  // Device notices, handled on the worker thread.
  void deliver(uint32_t eventType);
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev,
                                   libusb_hotplug_event event, void* user);
  void arrived(const Seen& seen);
  void left(const Seen& seen);
  void run();
  void startWatching();
  void stopWatching();
};

}  // namespace velmora

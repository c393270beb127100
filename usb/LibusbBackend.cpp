// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/LibusbBackend.h"

#include <libusb.h>
#ifdef __linux__
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace velmora {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;

// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} in its in-memory byte order.
constexpr uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                             0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint16_t kMsOs20DescriptorIndex = 7;
constexpr uint16_t kMsOs20FeatureRegProperty = 4;
constexpr uint8_t kVendorDeviceIn = 0xC0;  // device-to-host, vendor, device

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool isFamilyProduct(uint16_t productId) {
  return std::find(std::begin(kFamilyProductIds), std::end(kFamilyProductIds), productId) !=
         std::end(kFamilyProductIds);
}

// UTF-16LE to ASCII; anything else cannot be part of a GUID text anyway.
std::string narrow(const uint8_t* p, size_t bytes) {
  std::string s;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t c = le16(p + i);
    s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Number of the vendor-specific interface with bulk OUT 0x01 and bulk IN 0x81,
// or -1. Reads only the descriptors libusb keeps, so it works on a device that
// is not open or has already left.
int unitInterface(libusb_device* dev) {
  libusb_device_descriptor dd{};
  if (libusb_get_device_descriptor(dev, &dd) != 0) return -1;
  for (uint8_t c = 0; c < dd.bNumConfigurations; ++c) {
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_config_descriptor(dev, c, &cfg) != 0 || !cfg) continue;
    int found = -1;
    for (int i = 0; i < cfg->bNumInterfaces && found < 0; ++i) {
      const libusb_interface& itf = cfg->interface[i];
      for (int a = 0; a < itf.num_altsetting && found < 0; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        if (alt.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC) continue;
        bool out = false, in = false;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
          if (ep.bEndpointAddress == kOutPipe) out = true;
          if (ep.bEndpointAddress == kInPipe) in = true;
        }
        if (out && in) found = alt.bInterfaceNumber;
      }
    }
    libusb_free_config_descriptor(cfg);
    if (found >= 0) return found;
  }
  return -1;
}

std::vector<uint8_t> portsOf(libusb_device* dev) {
  uint8_t ports[16];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  return n > 0 ? std::vector<uint8_t>(ports, ports + n) : std::vector<uint8_t>{};
}

// "usb:<bus>-<port>.<port>...": stays the same while the unit stays in its socket.
std::string pathOf(libusb_device* dev) {
  std::string s = "usb:" + std::to_string(libusb_get_bus_number(dev));
  const auto ports = portsOf(dev);
  if (ports.empty()) return s + "@" + std::to_string(libusb_get_device_address(dev));
  for (size_t i = 0; i < ports.size(); ++i) s += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return s;
}

// Reads the BOS descriptor and, for every Microsoft OS 2.0 descriptor set it
// announces, fetches the set and looks for the class GUID.
bool declaresClassGuid(libusb_device_handle* h) {
  uint8_t head[5];
  if (libusb_get_descriptor(h, LIBUSB_DT_BOS, 0, head, sizeof head) < 5) return false;
  const uint16_t total = std::min<uint16_t>(le16(head + 2), 1024);
  std::vector<uint8_t> bos(total);
  const int got = libusb_get_descriptor(h, LIBUSB_DT_BOS, 0, bos.data(), total);
  if (got < 5) return false;
  for (size_t o = head[0]; o + 3 <= static_cast<size_t>(got);) {
    const uint8_t len = bos[o];
    if (len < 3 || o + len > static_cast<size_t>(got)) break;
    // Platform capability: bReserved, 16-byte UUID, then 8-byte set-info records.
    if (bos[o + 1] == LIBUSB_DT_DEVICE_CAPABILITY && bos[o + 2] == 0x05 && len >= 20 &&
        std::equal(std::begin(kMsOs20PlatformUuid), std::end(kMsOs20PlatformUuid), &bos[o + 4])) {
      for (size_t r = o + 20; r + 8 <= o + len; r += 8) {
        const uint16_t setLength = le16(&bos[r + 4]);
        const uint8_t vendorCode = bos[r + 6];
        if (setLength < 10) continue;
        std::vector<uint8_t> set(setLength);
        const int n = libusb_control_transfer(
            h, kVendorDeviceIn,
            vendorCode, 0, kMsOs20DescriptorIndex, set.data(), setLength, kControlTimeoutMs);
        if (n > 0 && msOs20SetDeclaresClassGuid(set.data(), static_cast<size_t>(n))) return true;
      }
    }
    o += len;
  }
  return false;
}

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

}  // namespace

std::string deviceInterfaceGuidText() {
  const auto& g = kDeviceInterfaceGuid;
  char s[40];
  std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                g[13], g[14], g[15]);
  return s;
}

bool msOs20SetDeclaresClassGuid(const uint8_t* set, size_t length) {
  const std::string wanted = deviceInterfaceGuidText();
  // Headers and features follow one another; each wLength covers only itself.
  for (size_t o = 0; o + 4 <= length;) {
    const uint16_t len = le16(set + o);
    if (len < 4 || o + len > length) break;
    if (le16(set + o + 2) == kMsOs20FeatureRegProperty && len >= 10) {
      const uint8_t* p = set + o;
      const uint16_t nameLen = le16(p + 6);
      if (8u + nameLen + 2u <= len) {
        std::string name = narrow(p + 8, nameLen);
        name = name.substr(0, name.find('\0'));
        const uint16_t dataLen = le16(p + 8 + nameLen);
        if (8u + nameLen + 2u + dataLen <= len &&
            (name == "DeviceInterfaceGUID" || name == "DeviceInterfaceGUIDs")) {
          // REG_SZ or REG_MULTI_SZ: one or more NUL-terminated strings.
          const std::string data = narrow(p + 10 + nameLen, dataLen);
          size_t start = 0;
          while (start < data.size()) {
            size_t end = data.find('\0', start);
            if (end == std::string::npos) end = data.size();
            if (equalsNoCase(data.substr(start, end - start), wanted)) return true;
            start = end + 1;
          }
        }
      }
    }
    o += len;
  }
  return false;
}

struct LibusbBackend::Impl {
  libusb_context* ctx = nullptr;

  // Handles and sets; the UI thread uses them, the worker reads guidMembers.
  std::mutex mutex;
  std::map<Handle, std::vector<Member>> sets;
  std::map<Handle, OpenFile> files;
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

  void setPipeStatus(Handle iface, int rc) {
    int status = 0;
    switch (rc) {
      case LIBUSB_SUCCESS: status = 0; break;
      case LIBUSB_ERROR_TIMEOUT: status = -ETIMEDOUT; break;
      case LIBUSB_ERROR_PIPE: status = -EPIPE; break;
      case LIBUSB_ERROR_NO_DEVICE: status = -ENODEV; break;
      case LIBUSB_ERROR_OVERFLOW: status = -EOVERFLOW; break;
      case LIBUSB_ERROR_INTERRUPTED: status = -EINTR; break;
      case LIBUSB_ERROR_NO_MEM: status = -ENOMEM; break;
      case LIBUSB_ERROR_ACCESS: status = -EACCES; break;
      default: status = -EPROTO; break;
    }
    std::lock_guard lock(mutex);
    pipeStatus[iface] = status;
  }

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
    explicit Turn(Impl& d, Kind kind = kAlone) : d_(d), kind_(kind) {
      std::unique_lock lock(d_.turnMutex);
      const uint64_t ticket = d_.nextTicket++;
      ++d_.callersWaiting;
      auto mayEnter = [&] {
        if (d_.workerInside || d_.callerInside || d_.nowServing != ticket) return false;
        return kind_ == kTransfer || d_.transfersInside == 0;
      };
      while (!mayEnter()) {
        // An interrupt raised before the worker enters libusb still ends its
        // next wait at once; the time-out only guards against a lost wake-up.
        if (d_.workerInside && d_.ctx) libusb_interrupt_event_handler(d_.ctx);
        d_.turnCv.wait_for(lock, std::chrono::milliseconds(20));
      }
      --d_.callersWaiting;
      if (kind_ == kTransfer) {
        // The next caller may come in beside this transfer.
        ++d_.transfersInside;
        ++d_.nowServing;
      } else {
        d_.callerInside = true;
      }
      if (kind_ == kTransfer) d_.turnCv.notify_all();
    }
    ~Turn() {
      {
        std::lock_guard lock(d_.turnMutex);
        if (kind_ == kTransfer) {
          --d_.transfersInside;
        } else {
          d_.callerInside = false;
          ++d_.nowServing;
        }
      }
      d_.turnCv.notify_all();
    }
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
  static void LIBUSB_CALL transferDone(libusb_transfer* t) {
    auto* w = static_cast<Waiting*>(t->user_data);
    libusb_lock_event_waiters(w->ctx);
    w->status = t->status;
    w->moved = t->actual_length;
    w->done = 1;
    libusb_unlock_event_waiters(w->ctx);
  }
  static bool finished(Waiting& w) {
    libusb_lock_event_waiters(w.ctx);
    const bool done = w.done != 0;
    libusb_unlock_event_waiters(w.ctx);
    return done;
  }
  // Bytes moved, or -1 on error or time-out with nothing moved; rc as
  // libusb's synchronous transfer would return it.
  int transfer(libusb_device_handle* h, uint8_t endpoint, uint8_t* data, int length, unsigned timeoutMs,
               int& rc) {
    Turn turn(*this, Turn::kTransfer);
    libusb_transfer* t = libusb_alloc_transfer(0);
    rc = LIBUSB_ERROR_NO_MEM;
    if (!t) return -1;
    Waiting w{ctx};
    libusb_fill_bulk_transfer(t, h, endpoint, data, length, &Impl::transferDone, &w, timeoutMs);
    rc = libusb_submit_transfer(t);
    if (rc != 0) {
      libusb_free_transfer(t);
      return -1;
    }
    bool cancelled = false;
    while (!finished(w)) {
      const int rc = libusb_handle_events_completed(ctx, &w.done);
      if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED && !cancelled) {
        // The completion still comes (cancelled); the transfer is freed only after it.
        libusb_cancel_transfer(t);
        cancelled = true;
      }
    }
    libusb_free_transfer(t);
    switch (w.status) {
      case LIBUSB_TRANSFER_COMPLETED: rc = 0; break;
      case LIBUSB_TRANSFER_TIMED_OUT: rc = LIBUSB_ERROR_TIMEOUT; break;
      case LIBUSB_TRANSFER_STALL: rc = LIBUSB_ERROR_PIPE; break;
      case LIBUSB_TRANSFER_NO_DEVICE: rc = LIBUSB_ERROR_NO_DEVICE; break;
      case LIBUSB_TRANSFER_OVERFLOW: rc = LIBUSB_ERROR_OVERFLOW; break;
      default: rc = LIBUSB_ERROR_IO; break;
    }
    if (w.moved > 0) return w.moved;
    return rc == 0 ? 0 : -1;
  }

  libusb_device_handle* handleOfInterface(Handle iface, int* interfaceNumber = nullptr) {
    std::lock_guard lock(mutex);
    const auto it = interfaces.find(iface);
    if (it == interfaces.end()) return nullptr;
    const auto f = files.find(it->second);
    if (f == files.end()) return nullptr;
    if (interfaceNumber) *interfaceNumber = f->second.interfaceNumber;
    return f->second.handle;
  }

  bool isMember(libusb_device* dev, const std::string& path) {
    if (unitInterface(dev) < 0) return false;
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(dev, &dd);
    if (isFamilyProduct(dd.idProduct)) return true;
    // Only a device of another product id needs opening, for its MS OS 2.0 set.
    if (dd.bcdUSB < 0x0201) return false;
    bool declared = false;
    {
      Turn turn(*this);
      libusb_device_handle* h = nullptr;
      ++opens;
      if (libusb_open(dev, &h) != 0) return false;
      declared = declaresClassGuid(h);
      libusb_close(h);
    }
    if (declared) {
      std::lock_guard lock(mutex);
      guidMembers.insert(path);
    }
    return declared;
  }

  void deliver(uint32_t eventType) {
    std::lock_guard lock(noticeMutex);
    if (notice) notice(DeviceNotice{eventType, kDbtDevtypDeviceInterface, kDeviceInterfaceGuid});
  }

  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev,
                                   libusb_hotplug_event event, void* user) {
    // Never work inside libusb: note the device and let the worker look at it.
    auto* self = static_cast<Impl*>(user);
    Seen seen;
    seen.event = event;
    seen.unitInterface = unitInterface(dev) >= 0;
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(dev, &dd);
    seen.family = isFamilyProduct(dd.idProduct);
    seen.bcdUsb = dd.bcdUSB;
    seen.path = pathOf(dev);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) seen.dev = libusb_ref_device(dev);
    std::lock_guard lock(self->pendingMutex);
    self->pending.push_back(std::move(seen));
    return 0;
  }

  void arrived(const Seen& seen) {
    if (!seen.unitInterface) return;
    // Access may be granted a moment after the arrival: announce the unit
    // once it opens, or when the settle time is over.
    bool member = seen.family;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs.load());
    while (!stop) {
      int rc = 0;
      {
        Turn turn(*this);
        libusb_device_handle* h = nullptr;
        ++opens;
        rc = libusb_open(seen.dev, &h);
        if (rc == 0) {
          if (!seen.family) member = seen.bcdUsb >= 0x0201 && declaresClassGuid(h);
          libusb_close(h);
        }
      }
      if (rc == 0) break;
      // Gone again (libusb then reports its removal itself).
      if (rc == LIBUSB_ERROR_NO_DEVICE) return;
      if (rc != LIBUSB_ERROR_ACCESS || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!member || stop) return;
    if (!seen.family) {
      std::lock_guard lock(mutex);
      guidMembers.insert(seen.path);
    }
    deliver(kDbtDeviceArrival);
  }

  void left(const Seen& seen) {
    if (!seen.unitInterface) return;
    bool member = seen.family;
    {
      std::lock_guard lock(mutex);
      if (guidMembers.erase(seen.path) > 0) member = true;
    }
    if (member) deliver(kDbtDeviceRemoveComplete);
  }

  void run() {
    while (!stop) {
      {
        std::unique_lock lock(turnMutex);
        turnCv.wait(lock, [this] {
          return stop || (callersWaiting == 0 && !callerInside && transfersInside == 0);
        });
        if (stop) break;
        workerInside = true;
      }
      timeval tv{0, 200000};
      libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
      {
        std::lock_guard lock(turnMutex);
        workerInside = false;
      }
      turnCv.notify_all();
      for (;;) {
        Seen item;
        {
          std::lock_guard lock(pendingMutex);
          if (pending.empty()) break;
          item = std::move(pending.front());
          pending.pop_front();
        }
        if (!stop) {
          if (item.event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) arrived(item);
          else left(item);
        }
        if (item.dev) libusb_unref_device(item.dev);
      }
    }
  }

  void startWatching() {
    if (worker.joinable() || !ensureContext()) return;
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      hotplugRegistered =
          libusb_hotplug_register_callback(
              ctx,
              static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
              static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
              LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Impl::onHotplug, this,
              &hotplugHandle) == LIBUSB_SUCCESS;
    }
    stop = false;
    worker = std::thread([this] {
      // Named, so that it can be told apart in a debugger and by the tests.
#ifdef __linux__
      pthread_setname_np(pthread_self(), "velmora-usb");
#endif
      run();
    });
  }

  void stopWatching() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(turnMutex);
      stop = true;
    }
    turnCv.notify_all();
    libusb_interrupt_event_handler(ctx);
    worker.join();
    if (hotplugRegistered) libusb_hotplug_deregister_callback(ctx, hotplugHandle);
    hotplugRegistered = false;
    std::lock_guard lock(pendingMutex);
    for (auto& item : pending)
      if (item.dev) libusb_unref_device(item.dev);
    pending.clear();
  }
};

LibusbBackend::LibusbBackend() : d(std::make_unique<Impl>()) {}

LibusbBackend::~LibusbBackend() {
  d->stopWatching();
  for (auto& [set, members] : d->sets)
    for (Member& m : members) libusb_unref_device(m.device);
  for (auto& [iface, file] : d->interfaces) {
    const auto f = d->files.find(file);
    if (f != d->files.end()) libusb_release_interface(f->second.handle, f->second.interfaceNumber);
  }
  for (auto& [h, file] : d->files) libusb_close(file.handle);
  if (d->ctx) libusb_exit(d->ctx);
}

void LibusbBackend::setArrivalSettleMs(unsigned ms) { d->settleMs = ms; }

bool LibusbBackend::loadEnumerationModule() { return d->ensureContext(); }

bool LibusbBackend::resolveEntryPoint(const std::string& name) {
  return d->ctx && (name == "SetupDiDestroyDeviceInfoList" || name == "SetupDiEnumDeviceInterfaces" ||
                    name == "SetupDiGetDeviceInterfaceDetailW" || name == "SetupDiGetClassDevsW");
}

Handle LibusbBackend::getClassDevs() {
  if (!d->ctx) return kInvalidHandle;
  libusb_device** list = nullptr;
  ++d->deviceLists;
  const ssize_t n = libusb_get_device_list(d->ctx, &list);
  if (n < 0) return kInvalidHandle;
  std::vector<Member> members;
  for (ssize_t i = 0; i < n; ++i) {
    const std::string path = pathOf(list[i]);
    if (d->isMember(list[i], path))
      members.push_back({path, libusb_get_bus_number(list[i]), portsOf(list[i]),
                         libusb_ref_device(list[i])});
  }
  libusb_free_device_list(list, 1);
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
  });
  std::lock_guard lock(d->mutex);
  const Handle set = d->nextHandle++;
  d->sets[set] = std::move(members);
  return set;
}

bool LibusbBackend::enumDeviceInterface(Handle set, uint32_t memberIndex) {
  std::lock_guard lock(d->mutex);
  const auto it = d->sets.find(set);
  return it != d->sets.end() && memberIndex < it->second.size();
}

std::string LibusbBackend::getDeviceInterfacePath(Handle set, uint32_t memberIndex) {
  std::lock_guard lock(d->mutex);
  const auto it = d->sets.find(set);
  if (it == d->sets.end() || memberIndex >= it->second.size()) return {};
  return it->second[memberIndex].path;
}

void LibusbBackend::destroyDeviceInfoList(Handle set) {
  std::vector<Member> members;
  {
    std::lock_guard lock(d->mutex);
    const auto it = d->sets.find(set);
    if (it == d->sets.end()) return;
    members = std::move(it->second);
    d->sets.erase(it);
  }
  for (Member& m : members) libusb_unref_device(m.device);
}

LibusbBackend::DiscoveryCounts LibusbBackend::discoveryCounts() const {
  return {d->deviceLists.load(), d->opens.load()};
}

Handle LibusbBackend::createFile(const std::string& path) {
  d->accessDenied.clear();
  if (!d->ctx) return kInvalidHandle;
  // A member of a list that is still open is opened from that list; only
  // another path takes a fresh list of the bus.
  libusb_device* known = nullptr;
  {
    std::lock_guard lock(d->mutex);
    for (const auto& [handle, members] : d->sets)
      for (const Member& m : members)
        if (!known && m.path == path) known = libusb_ref_device(m.device);
  }
  libusb_device** list = nullptr;
  ssize_t n = 0;
  if (known) {
    list = &known;
    n = 1;
  } else {
    ++d->deviceLists;
    n = libusb_get_device_list(d->ctx, &list);
    if (n < 0) return kInvalidHandle;
  }
  Handle result = kInvalidHandle;
  for (ssize_t i = 0; i < n; ++i) {
    if (pathOf(list[i]) != path) continue;
    const int ifnum = unitInterface(list[i]);
    if (ifnum < 0) break;
    libusb_device_handle* h = nullptr;
    int rc = 0;
    {
      Impl::Turn turn(*d);
      ++d->opens;
      rc = libusb_open(list[i], &h);
    }
    if (rc == LIBUSB_ERROR_ACCESS) {
      libusb_device_descriptor dd{};
      libusb_get_device_descriptor(list[i], &dd);
      char device[64];
      std::snprintf(device, sizeof device, "%s (%04x:%04x)", path.c_str() + 4, dd.idVendor,
                    dd.idProduct);
      d->accessDenied = device;
      std::fprintf(stderr,
                   "velmora: no permission to open USB device %s; see the README, "
                   "section \"USB permissions on Linux\".\n",
                   device);
    } else if (rc == 0) {
      std::lock_guard lock(d->mutex);
      result = d->nextHandle++;
      d->files[result] = OpenFile{h, ifnum};
    }
    break;
  }
  if (known) libusb_unref_device(known);
  else libusb_free_device_list(list, 1);
  return result;
}

std::string LibusbBackend::accessDeniedDevice() const { return d->accessDenied; }

Handle LibusbBackend::initialize(Handle file) {
  libusb_device_handle* h = nullptr;
  int ifnum = -1;
  {
    std::lock_guard lock(d->mutex);
    const auto f = d->files.find(file);
    if (f == d->files.end()) return kInvalidHandle;
    h = f->second.handle;
    ifnum = f->second.interfaceNumber;
  }
  {
    Impl::Turn turn(*d);
    if (libusb_kernel_driver_active(h, ifnum) == 1) libusb_detach_kernel_driver(h, ifnum);
    if (libusb_claim_interface(h, ifnum) != 0) return kInvalidHandle;
  }
  std::lock_guard lock(d->mutex);
  const Handle iface = d->nextHandle++;
  d->interfaces[iface] = file;
  return iface;
}

bool LibusbBackend::getDeviceDescriptor(Handle iface, std::array<uint8_t, 18>& out) {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) return false;
  libusb_device_descriptor dd{};
  if (libusb_get_device_descriptor(libusb_get_device(h), &dd) != 0) return false;
  out = {dd.bLength,
         dd.bDescriptorType,
         static_cast<uint8_t>(dd.bcdUSB),
         static_cast<uint8_t>(dd.bcdUSB >> 8),
         dd.bDeviceClass,
         dd.bDeviceSubClass,
         dd.bDeviceProtocol,
         dd.bMaxPacketSize0,
         static_cast<uint8_t>(dd.idVendor),
         static_cast<uint8_t>(dd.idVendor >> 8),
         static_cast<uint8_t>(dd.idProduct),
         static_cast<uint8_t>(dd.idProduct >> 8),
         static_cast<uint8_t>(dd.bcdDevice),
         static_cast<uint8_t>(dd.bcdDevice >> 8),
         dd.iManufacturer,
         dd.iProduct,
         dd.iSerialNumber,
         dd.bNumConfigurations};
  return true;
}

void LibusbBackend::freeInterface(Handle iface) {
  int ifnum = -1;
  libusb_device_handle* h = d->handleOfInterface(iface, &ifnum);
  {
    std::lock_guard lock(d->mutex);
    d->interfaces.erase(iface);
    d->pipeStatus.erase(iface);
  }
  if (h) {
    Impl::Turn turn(*d);
    libusb_release_interface(h, ifnum);
  }
}

void LibusbBackend::closeFile(Handle file) {
  OpenFile f;
  {
    std::lock_guard lock(d->mutex);
    const auto it = d->files.find(file);
    if (it == d->files.end()) return;
    f = it->second;
    d->files.erase(it);
    // An interface left claimed goes with its file.
    for (auto i = d->interfaces.begin(); i != d->interfaces.end();)
      i = i->second == file ? d->interfaces.erase(i) : std::next(i);
  }
  Impl::Turn turn(*d);
  libusb_close(f.handle);
}

int LibusbBackend::writePipe(Handle iface, uint8_t pipe, const uint8_t* data, int length,
                             unsigned timeoutMs) {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) {
    d->setPipeStatus(iface, LIBUSB_ERROR_NO_DEVICE);
    return -1;
  }
  int rc = 0;
  const int moved = d->transfer(h, pipe, const_cast<uint8_t*>(data), length, timeoutMs, rc);
  d->setPipeStatus(iface, rc);
  return moved;
}

int LibusbBackend::readPipe(Handle iface, uint8_t pipe, uint8_t* data, int length,
                            unsigned timeoutMs) {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) {
    d->setPipeStatus(iface, LIBUSB_ERROR_NO_DEVICE);
    return -1;
  }
  int rc = 0;
  const int moved = d->transfer(h, pipe, data, length, timeoutMs, rc);
  d->setPipeStatus(iface, rc);
  return moved;
}

int LibusbBackend::lastPipeStatus(Handle iface) const {
  std::lock_guard lock(d->mutex);
  const auto it = d->pipeStatus.find(iface);
  return it == d->pipeStatus.end() ? 0 : it->second;
}

UsbLocation LibusbBackend::location(Handle iface) const {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) return {};
  libusb_device* dev = libusb_get_device(h);
  UsbLocation at;
  at.bus = libusb_get_bus_number(dev);
  at.address = libusb_get_device_address(dev);
  const auto ports = portsOf(dev);
  for (size_t i = 0; i < ports.size(); ++i) at.ports += (i ? "." : "") + std::to_string(ports[i]);
  return at;
}

std::string libusbVersionText() {
  const libusb_version* v = libusb_get_version();
  std::string text = std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                     std::to_string(v->micro);
  if (v->nano) text += "." + std::to_string(v->nano);
  if (v->rc && *v->rc) text += v->rc;
  return text;
}

void LibusbBackend::setNoticeCallback(std::function<void(const DeviceNotice&)> callback) {
  const bool start = static_cast<bool>(callback);
  {
    std::lock_guard lock(d->noticeMutex);
    d->notice = std::move(callback);
  }
  if (start) {
    d->startWatching();
  } else if (d->worker.joinable() && std::this_thread::get_id() != d->worker.get_id()) {
    d->stopWatching();
  }
}

}  // namespace velmora

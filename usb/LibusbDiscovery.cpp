// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery: which devices on the bus are units, and the lists of them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "usb/LibusbBackendImpl.h"

namespace velmora {

namespace {

// Decides which devices on the bus are units and keeps the resulting lists behind set handles.
// getClassDevs passes each listed device to isMember, which checks the interface layout first,
// then the product id, and opens the device to search its descriptors for the class GUID only if
// those leave the question open. Accepted devices are stored sorted and referenced until
// destroyDeviceInfoList or the backend's destructor drops them. The descriptor parsers check each
// length against the bytes received before reading on.
constexpr unsigned kControlTimeoutMs = 1000;

// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} in its in-memory byte order.
constexpr uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                             0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint16_t kMsOs20DescriptorIndex = 7;
constexpr uint16_t kMsOs20FeatureRegProperty = 4;
constexpr uint8_t kVendorDeviceIn = 0xC0;  // device-to-host, vendor, device

// Low byte first: 0x34, 0x12 gives 0x1234. The caller makes sure that two bytes are there.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// UTF-16LE to ASCII; anything else cannot be part of a GUID text anyway.
std::string narrow(const uint8_t* p, size_t bytes) {
  std::string s;
  // Takes whole 16-bit units only, so an odd last byte is ignored. NUL characters are kept,
  // because callers split the text at them.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t c = le16(p + i);
    s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char is needed because toupper is undefined for negative char
           // values other than EOF.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

namespace libusb_parts {

bool isFamilyProduct(uint16_t productId) {
  return std::find(std::begin(kFamilyProductIds), std::end(kFamilyProductIds), productId) !=
         std::end(kFamilyProductIds);
}

// Both endpoints must belong to the same alternate setting. The first match wins, in configuration
// order, and a configuration that cannot be read is skipped.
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
          // The low two bits of bmAttributes hold the transfer type.
          if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
          if (ep.bEndpointAddress == kOutPipe) out = true;
          if (ep.bEndpointAddress == kInPipe) in = true;
        }
        if (out && in) found = alt.bInterfaceNumber;
      }
    }
    // Freed before either outcome is acted on; found is a plain copy and stays valid.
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

std::string pathOf(libusb_device* dev) {
  std::string s = "usb:" + std::to_string(libusb_get_bus_number(dev));
  const auto ports = portsOf(dev);
  // With no port numbers the bus address stands in, as in "usb:1@5"; with ports 2 and 4 the result
  // is "usb:1-2.4". Unlike a port chain, an address can change when the device is plugged in
  // again.
  if (ports.empty()) return s + "@" + std::to_string(libusb_get_device_address(dev));
  for (size_t i = 0; i < ports.size(); ++i) s += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return s;
}

// Sends control transfers, so the callers hold a Turn around it. Any failed read counts as not
// declared.
bool declaresClassGuid(libusb_device_handle* h) {
  uint8_t head[5];
  if (libusb_get_descriptor(h, LIBUSB_DT_BOS, 0, head, sizeof head) < 5) return false;
  // Bytes 2 and 3 of the header hold the total length. At most 1024 bytes are fetched, and
  // capabilities beyond that are not looked at.
  const uint16_t total = std::min<uint16_t>(le16(head + 2), 1024);
  std::vector<uint8_t> bos(total);
  const int got = libusb_get_descriptor(h, LIBUSB_DT_BOS, 0, bos.data(), total);
  if (got < 5) return false;
  for (size_t o = head[0]; o + 3 <= static_cast<size_t>(got);) {
    const uint8_t len = bos[o];
    // A length below 3 would leave the type bytes outside the entry, and a length of 0 would keep
    // the loop in place for ever.
    if (len < 3 || o + len > static_cast<size_t>(got)) break;
    // Platform capability: bReserved, 16-byte UUID, then 8-byte set-info records.
    if (bos[o + 1] == LIBUSB_DT_DEVICE_CAPABILITY && bos[o + 2] == 0x05 && len >= 20 &&
        std::equal(std::begin(kMsOs20PlatformUuid), std::end(kMsOs20PlatformUuid), &bos[o + 4])) {
      // Records start after the 20 bytes of header and UUID, so a capability of 28 bytes holds one
      // and one of 36 holds two.
      for (size_t r = o + 20; r + 8 <= o + len; r += 8) {
        const uint16_t setLength = le16(&bos[r + 4]);
        const uint8_t vendorCode = bos[r + 6];
        // A set begins with a 10-byte header, so anything shorter cannot hold a property.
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

}  // namespace libusb_parts

using namespace libusb_parts;

std::string deviceInterfaceGuidText() {
  const auto& g = kDeviceInterfaceGuid;
  char s[40];
  // The first three GUID fields are stored low byte first and are printed reversed, so stored
  // bytes FF 25 17 BF read BF1725FF. The text has 38 characters and fits the buffer with its NUL.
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
    // A length below 4 cannot cover its own header, and 0 would stop the walk from advancing.
    if (len < 4 || o + len > length) break;
    if (le16(set + o + 2) == kMsOs20FeatureRegProperty && len >= 10) {
      const uint8_t* p = set + o;
      const uint16_t nameLen = le16(p + 6);
      // Layout: 8 bytes up to the name, the name, 2 bytes of data length, then the data. A 42-byte
      // name and 80 bytes of data need 8 + 42 + 2 + 80 = 132 bytes, which the check here and the
      // one on dataLen compare with len.
      if (8u + nameLen + 2u <= len) {
        std::string name = narrow(p + 8, nameLen);
        // The stored name may include its terminating NUL, which would defeat the comparison
        // below.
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

bool LibusbBackend::Impl::isMember(libusb_device* dev, const std::string& path) {
  // Uses only descriptors libusb already keeps, so unrelated devices are turned away without being
  // opened.
  if (unitInterface(dev) < 0) return false;
  libusb_device_descriptor dd{};
  libusb_get_device_descriptor(dev, &dd);
  if (isFamilyProduct(dd.idProduct)) return true;
  // Only a device of another product id needs opening, for its MS OS 2.0 set.
  if (dd.bcdUSB < 0x0201) return false;
  bool declared = false;
  {
    // Held from open to close, since the descriptor reads in between also handle libusb events.
    Turn turn(*this);
    libusb_device_handle* h = nullptr;
    ++opens;
    if (libusb_open(dev, &h) != 0) return false;
    declared = declaresClassGuid(h);
    libusb_close(h);
  }
  if (declared) {
    std::lock_guard lock(mutex);
    // Remembered because a device that has left can no longer be asked for its GUID; left() looks
    // the path up here.
    guidMembers.insert(path);
  }
  return declared;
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
    // isMember may take a turn and lock the mutex, so the mutex must not be held during this scan.
    if (d->isMember(list[i], path))
      members.push_back({path, libusb_get_bus_number(list[i]), portsOf(list[i]),
                         libusb_ref_device(list[i])});
  }
  // Drops the list's own references; members took theirs above.
  libusb_free_device_list(list, 1);
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    // Ports compare element by element, so on one bus 1 comes before 1.3, and 1.3 before 2.
    // Indexes therefore follow the sockets rather than libusb's listing order.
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
  // An index equal to the member count gives false, which ends a caller's enumeration from 0
  // upwards.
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
    // Moved out so that the references are dropped without the mutex. An unknown or already
    // destroyed set is ignored.
    members = std::move(it->second);
    d->sets.erase(it);
  }
  for (Member& m : members) libusb_unref_device(m.device);
}

LibusbBackend::DiscoveryCounts LibusbBackend::discoveryCounts() const {
  return {d->deviceLists.load(), d->opens.load()};
}

}  // namespace velmora

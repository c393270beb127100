// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and closing units; the parts live beside it (LibusbBackendImpl.h).
#include <cstdio>

#include "usb/LibusbBackendImpl.h"

namespace velmora {

using namespace libusb_parts;

// Opens, claims, describes and closes units over libusb behind integer handles. A path from a
// device list goes through createFile to a file handle, initialize turns that into an interface
// handle, and the remaining calls look the libusb handle up from it. The maps from these integers
// to libusb objects are shared and guarded by the mutex, while calls that may handle libusb events
// take a Turn first. The context must exist before anything can be opened.
LibusbBackend::LibusbBackend() : d(std::make_unique<Impl>()) {}

// The order matters: the worker uses the context and so is joined first, then device references,
// claimed interfaces and open handles are given up, and the context goes last.
LibusbBackend::~LibusbBackend() {
  d->stopWatching();
  for (auto& [set, members] : d->sets)
    for (Member& m : members) libusb_unref_device(m.device);
  // Releasing needs an open device handle, so this runs before the files are closed.
  for (auto& [iface, file] : d->interfaces) {
    const auto f = d->files.find(file);
    if (f != d->files.end()) libusb_release_interface(f->second.handle, f->second.interfaceNumber);
  }
  for (auto& [h, file] : d->files) libusb_close(file.handle);
  if (d->ctx) libusb_exit(d->ctx);
}

bool LibusbBackend::loadEnumerationModule() { return d->ensureContext(); }

// Answers by name only and loads nothing; without a context even the four known names give false.
bool LibusbBackend::resolveEntryPoint(const std::string& name) {
  return d->ctx && (name == "SetupDiDestroyDeviceInfoList" || name == "SetupDiEnumDeviceInterfaces" ||
                    name == "SetupDiGetDeviceInterfaceDetailW" || name == "SetupDiGetClassDevsW");
}

Handle LibusbBackend::createFile(const std::string& path) {
  d->accessDenied.clear();
  if (!d->ctx) return kInvalidHandle;
  // A member of a list that is still open is opened from that list; only
  // another path takes a fresh list of the bus.
  libusb_device* known = nullptr;
  {
    // The extra reference keeps the device alive after the lock is dropped, even if its list is
    // destroyed meanwhile.
    std::lock_guard lock(d->mutex);
    for (const auto& [handle, members] : d->sets)
      for (const Member& m : members)
        if (!known && m.path == path) known = libusb_ref_device(m.device);
  }
  libusb_device** list = nullptr;
  ssize_t n = 0;
  if (known) {
    // Presents the one known device as a list of length 1, so both cases share the loop below.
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
      // The turn ends with this block, before the mutex is taken to store the handle.
      Impl::Turn turn(*d);
      ++d->opens;
      rc = libusb_open(list[i], &h);
    }
    if (rc == LIBUSB_ERROR_ACCESS) {
      libusb_device_descriptor dd{};
      libusb_get_device_descriptor(list[i], &dd);
      char device[64];
      // Adding 4 skips the "usb:" prefix, so "usb:1-2.4" is reported as "1-2.4".
      std::snprintf(device, sizeof device, "%s (%04x:%04x)", path.c_str() + 4, dd.idVendor,
                    dd.idProduct);
      d->accessDenied = device;
      std::fprintf(stderr,
                   "velmora: no permission to open USB device %s; see the README, "
                   "section \"USB permissions on Linux\".\n",
                   device);
    } else if (rc == 0) {
      std::lock_guard lock(d->mutex);
      // Sets, files and interfaces draw from the same counter, so a number given to one is not
      // also given to another.
      result = d->nextHandle++;
      d->files[result] = OpenFile{h, ifnum};
    }
    break;
  }
  // A known device was never in a libusb list, so only its own reference is dropped. An opened
  // handle holds its own reference to the device.
  if (known) libusb_unref_device(known);
  else libusb_free_device_list(list, 1);
  return result;
}

std::string LibusbBackend::accessDeniedDevice() const { return d->accessDenied; }

Handle LibusbBackend::initialize(Handle file) {
  libusb_device_handle* h = nullptr;
  int ifnum = -1;
  {
    // The handle is copied out so that the mutex is not held while waiting for the turn.
    std::lock_guard lock(d->mutex);
    const auto f = d->files.find(file);
    if (f == d->files.end()) return kInvalidHandle;
    h = f->second.handle;
    ifnum = f->second.interfaceNumber;
  }
  {
    Impl::Turn turn(*d);
    // A kernel driver bound to the interface would make the claim fail, so it is detached first.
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
  // libusb gives the 16-bit fields in host order; they are split low byte first, as on the wire:
  // bcdDevice 0x0123 becomes 0x23, 0x01.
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
  // Looked up before the erase below, after which the interface number could no longer be found.
  // The file itself stays open.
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
    // Removed from the map before closing, so no later lookup returns a handle that is being
    // closed.
    d->files.erase(it);
    // An interface left claimed goes with its file.
    for (auto i = d->interfaces.begin(); i != d->interfaces.end();)
      i = i->second == file ? d->interfaces.erase(i) : std::next(i);
  }
  Impl::Turn turn(*d);
  libusb_close(f.handle);
}

UsbLocation LibusbBackend::location(Handle iface) const {
  libusb_device_handle* h = d->handleOfInterface(iface);
  if (!h) return {};
  libusb_device* dev = libusb_get_device(h);
  UsbLocation at;
  at.bus = libusb_get_bus_number(dev);
  at.address = libusb_get_device_address(dev);
  const auto ports = portsOf(dev);
  // Ports 2 and 4 give "2.4"; a device without port numbers leaves the text empty.
  for (size_t i = 0; i < ports.size(); ++i) at.ports += (i ? "." : "") + std::to_string(ports[i]);
  return at;
}

std::string libusbVersionText() {
  const libusb_version* v = libusb_get_version();
  std::string text = std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                     std::to_string(v->micro);
  if (v->nano) text += "." + std::to_string(v->nano);
  // The release candidate suffix brings its own separator, so none is added.
  if (v->rc && *v->rc) text += v->rc;
  return text;
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmulatedDevice.h"

#include <linux/ioctl.h>
#include <sys/stat.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "usb/LibusbBackend.h"

namespace velmora::testing {

namespace {

// Plays the kernel's side of usbfs for one device: libusb's ioctls arrive through umockdev and are
// answered from prepared descriptors and the simulated unit. The constructor builds the
// descriptors, attaches the handler and only then adds the device to the testbed. handle() takes
// the lock and dispatches; submit() finishes control and OUT transfers at once but parks IN
// transfers until a reply exists. Finished transfers move to the reap queue, from which the host
// collects them. The mutex guards the queues and the unplugged flag, which the test's thread and
// umockdev's thread share.
constexpr uint8_t kMsOs20VendorCode = 0x20;

// Appends the low byte first, as USB descriptors require: 0x0210 becomes 10 02.
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Widens each byte to a 16-bit unit with a zero high byte, which is right for ASCII text only. NUL
// characters inside the string are written too, so the caller decides on the terminators.
void putUtf16(std::vector<uint8_t>& v, const std::string& s) {
  for (char c : s) put16(v, static_cast<uint8_t>(c));
}

// Builds the Microsoft OS 2.0 descriptor set that names WINUSB as the compatible ID and publishes
// the interface GUID as a registry property. Lengths that depend on the text are written as zero
// first and patched once the bytes are in place.
std::vector<uint8_t> msOs20Set() {
  // The NULs are added by hand because a std::string built from a literal stops before its
  // terminator. The name is 21 characters, so 42 bytes. The data ends in two NULs: one closes the
  // string, the other closes the REG_MULTI_SZ list.
  const std::string name = std::string("DeviceInterfaceGUIDs") + '\0';
  const std::string data = deviceInterfaceGuidText() + '\0' + '\0';
  std::vector<uint8_t> v = {10, 0, 0, 0, 0x00, 0x00, 0x03, 0x06, 0, 0};  // set header
  const std::vector<uint8_t> subsets = {8, 0, 1, 0, 0, 0, 0, 0,          // configuration
                                        8, 0, 2, 0, 0, 0, 0, 0};         // function 0
  v.insert(v.end(), subsets.begin(), subsets.end());
  // Only ten bytes are given; the language sets the rest to zero. That pads the ID to its eight
  // bytes and leaves the eight-byte sub-compatible ID empty.
  const uint8_t compatibleId[20] = {20, 0, 3, 0, 'W', 'I', 'N', 'U', 'S', 'B'};
  v.insert(v.end(), compatibleId, compatibleId + 20);
  // Remembers where the property starts, here at 10 + 16 + 20 = 46, so that its length can be
  // written back.
  const size_t prop = v.size();
  put16(v, 0);  // wLength, below
  put16(v, 4);  // registry property
  put16(v, 7);  // REG_MULTI_SZ
  put16(v, static_cast<uint16_t>(name.size() * 2));
  putUtf16(v, name);
  put16(v, static_cast<uint16_t>(data.size() * 2));
  putUtf16(v, data);
  const uint16_t propLength = static_cast<uint16_t>(v.size() - prop);
  v[prop] = static_cast<uint8_t>(propLength);
  v[prop + 1] = static_cast<uint8_t>(propLength >> 8);
  // The total length of the set goes into the last two bytes of the ten-byte header. The BOS
  // descriptor must announce the same number.
  v[8] = static_cast<uint8_t>(v.size());
  v[9] = static_cast<uint8_t>(v.size() >> 8);
  return v;
}

// Builds a BOS descriptor with one capability: 5 header bytes and 28 capability bytes give the
// total of 33. It tells the host how long the descriptor set is and which vendor request fetches
// it, the one control() answers.
std::vector<uint8_t> bos(uint16_t setLength) {
  std::vector<uint8_t> v = {5, 0x0F, 33, 0, 1, 28, 0x10, 0x05, 0,
                            // MS OS 2.0 platform capability UUID
                            0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65,
                            0x9D, 0x9E, 0x64, 0x8A, 0x9F,
                            0x00, 0x00, 0x03, 0x06};
  put16(v, setLength);
  v.push_back(kMsOs20VendorCode);
  v.push_back(0);
  return v;
}

// Joins both byte lists into one string of lowercase digits, two per byte, for the "H:" line of
// the device record. The 18 and 32 descriptor bytes give 100 digits.
std::string hex(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::string s;
  char t[3];
  for (const auto* v : {&a, &b})
    for (uint8_t x : *v) {
      std::snprintf(t, sizeof t, "%02x", x);
      s += t;
    }
  return s;
}

// Never returns. It takes over the error and frees it before throwing, after the message has been
// copied; a null error gives a general text.
void fail(GError* err, const char* what) {
  std::string msg = std::string(what) + ": " + (err ? err->message : "failed");
  if (err) g_error_free(err);
  throw std::runtime_error(msg);
}

}  // namespace

EmulatedDevice::EmulatedDevice(UMockdevTestbed* testbed, const DeviceLayout& layout,
                               std::shared_ptr<sim::SimUnit> unit)
    : testbed_(testbed), layout_(layout), unit_(std::move(unit)) {
  // The parts add up to the announced 18 bytes. Product id and release number are copied from the
  // unit now, so changing them on the unit later does not alter what the host reads.
  deviceDescriptor_ = {18, 1};
  put16(deviceDescriptor_, layout.bcdUsb);
  deviceDescriptor_.insert(deviceDescriptor_.end(), {0, 0, 0, 64});
  put16(deviceDescriptor_, layout.vendorId);
  put16(deviceDescriptor_, unit_->productId);
  put16(deviceDescriptor_, unit_->releaseNumber);
  deviceDescriptor_.insert(deviceDescriptor_.end(), {0, 0, 0, 1});
  // The total of 32 is 9 for the configuration, 9 for the interface and 7 for each of the two bulk
  // endpoints; adding a descriptor means changing it.
  configDescriptor_ = {9, 2, 32, 0, 1, 1, 0, 0x80, 50,
                       9, 4, 0, 0, 2, layout.interfaceClass, 0, 0, 0,
                       7, 5, layout.outEndpoint, 2, 64, 0, 0,
                       7, 5, layout.inEndpoint, 2, 64, 0, 0};
  // The set comes first because the BOS descriptor carries its size. Without the class GUID both
  // stay empty, and control() stalls the requests for them.
  if (layout.declareClassGuid) {
    msOs20Set_ = msOs20Set();
    bos_ = bos(static_cast<uint16_t>(msOs20Set_.size()));
  }

  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", layout.bus, layout.address);
  devNode_ = node;
  // Bus 1 with port "4" ends in usb1/1-4, and port "4/1-4.2" ends in usb1/1-4/1-4.2, a device
  // behind a hub.
  sysPath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(layout.bus) + "/" +
             std::to_string(layout.bus) + "-" + layout.port;

  handler_ = umockdev_ioctl_base_new();
  // The handler keeps this raw pointer, so the object must stay at its address until the
  // destructor detaches the handler.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::onIoctl), this);
  GError* err = nullptr;
  // The handler first, so that libusb can open the device as soon as "add" is seen.
  if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, &err))
    fail(err, "attach_ioctl");

  // Numbered as the kernel does, with 128 minors for each bus: bus 1, address 5 gives 4, and bus
  // 2, address 3 gives 130.
  const int minor = (layout.bus - 1) * 128 + layout.address - 1;
  // The record takes paths without "/sys" and "/dev/", hence the cuts of 4 and 5 characters. The
  // doubled backslash puts a literal \n into the record, which umockdev turns into the newline
  // that ends a sysfs attribute.
  const std::string record =
      "P: " + sysPath_.substr(4) + "\n" +
      "N: " + devNode_.substr(5) + "\n"
      "E: SUBSYSTEM=usb\n"
      "E: DEVTYPE=usb_device\n"
      "E: DEVNAME=" + devNode_ + "\n"
      "A: busnum=" + std::to_string(layout.bus) + "\\n\n"
      "A: devnum=" + std::to_string(layout.address) + "\\n\n"
      "A: speed=12\\n\n"
      "A: bConfigurationValue=1\\n\n"
      "A: dev=189:" + std::to_string(minor) + "\\n\n"
      "H: descriptors=" + hex(deviceDescriptor_, configDescriptor_) + "\n";
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &err)) fail(err, "add_from_string");
}

EmulatedDevice::~EmulatedDevice() {
  // Detaches before the queues are emptied, so that no new ioctl is routed here while their
  // references are dropped. The device is not taken out of the testbed here; unplug() does that.
  umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
  g_object_unref(handler_);
  std::lock_guard lock(mutex_);
  for (auto& u : reapable_) release(u);
  for (auto& u : waitingIn_) release(u);
}

void EmulatedDevice::unplug() {
  {
    // The lock covers only the flag and the queues. It is given up before the "remove" event goes
    // out, since the host may react with ioctls that need it in handle().
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    // As the kernel does: transfers in flight end with -ESHUTDOWN.
    while (!waitingIn_.empty()) {
      finish(waitingIn_.front(), {}, 0, -ESHUTDOWN);
      // Copying an Urb copies its two pointers, and popping it from the old queue releases
      // nothing, so the references simply move on to the reap queue.
      reapable_.push_back(waitingIn_.front());
      waitingIn_.pop_front();
    }
  }
  // Makes a second call harmless: the event and the removal happen once.
  if (removed_) return;
  removed_ = true;
  umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
}

std::string EmulatedDevice::nodePath() const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string path = std::string(root) + devNode_;
  g_free(root);
  return path;
}

void EmulatedDevice::setNodeMode(unsigned mode) {
  if (chmod(nodePath().c_str(), mode) != 0) throw std::runtime_error("chmod " + nodePath());
}

gboolean EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  return static_cast<EmulatedDevice*>(self)->handle(client);
}

// Drops both references and clears the pointers, so releasing the same Urb again does nothing.
void EmulatedDevice::release(Urb& u) {
  if (u.buffer) g_object_unref(u.buffer);
  if (u.urb) g_object_unref(u.urb);
  u = {};
}

// Writes a transfer's result into its URB without queueing it. The offset is 8 for control
// transfers, whose buffer begins with the setup packet, and 0 for bulk. Data beyond the buffer is
// cut off: a buffer of 26 bytes at offset 8 has room for 18. The length reported leaves the setup
// bytes out.
void EmulatedDevice::finish(Urb& u, const std::vector<uint8_t>& data, size_t offset, int status) {
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  const size_t room = u.buffer && static_cast<size_t>(u.buffer->data_len) > offset
                          ? static_cast<size_t>(u.buffer->data_len) - offset
                          : 0;
  const size_t n = std::min(data.size(), room);
  if (n > 0) std::memcpy(u.buffer->data + offset, data.data(), n);
  urb->actual_length = static_cast<int>(n);
  urb->status = status;
}

// Answers a control transfer by decoding its setup packet, so the buffer must be present and begin
// with those eight bytes. A request with no reply chosen ends as a stall.
void EmulatedDevice::control(Urb& u) {
  const uint8_t* setup = u.buffer->data;
  const uint16_t value = setup[2] | (setup[3] << 8);
  const uint16_t index = setup[4] | (setup[5] << 8);
  const std::vector<uint8_t>* reply = nullptr;
  std::vector<uint8_t> empty;
  if (setup[0] == 0x80 && setup[1] == 6) {  // GET_DESCRIPTOR
    switch (value >> 8) {
      case 1: reply = &deviceDescriptor_; break;
      case 2: reply = &configDescriptor_; break;
      case 0x0F: if (!bos_.empty()) reply = &bos_; break;
    }
  } else if (setup[0] == 0xC0 && setup[1] == kMsOs20VendorCode && index == 7 && !msOs20Set_.empty()) {
    reply = &msOs20Set_;
  } else if (setup[0] == 0x00 && setup[1] == 9) {  // SET_CONFIGURATION
    // Points to an empty reply rather than to null, because null means a stall while this request
    // succeeds without data.
    reply = &empty;
  }
  if (!reply) {
    finish(u, {}, 8, -EPIPE);  // stall
    return;
  }
  // The host may ask for less than the whole: a request for the first 9 bytes of the configuration
  // returns 9 of its 32, and a larger request returns just what exists.
  const size_t wanted = setup[6] | (setup[7] << 8);
  std::vector<uint8_t> data(reply->begin(), reply->begin() + std::min(wanted, reply->size()));
  finish(u, data, 8, 0);
}

// Runs with the lock held by handle(). A refused submission releases its references here; an
// accepted one passes them to a queue, and its outcome is seen only when the URB is reaped.
void EmulatedDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  Urb u;
  u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  if (urb->buffer_length > 0)
    u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer),
                                           static_cast<gsize>(urb->buffer_length), nullptr);
  if (unplugged_) {
    release(u);
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && u.buffer) {
    control(u);
    reapable_.push_back(u);
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == layout_.outEndpoint) {
    const uint8_t* request = u.buffer ? u.buffer->data : nullptr;
    auto reply = unit_->handleRequest(request, static_cast<size_t>(urb->buffer_length));
    const bool late = !reply.empty() && request && unit_->answersLate(request);
    finish(u, {}, 0, 0);
    // finish() has set the length to zero because it copied no data; an OUT transfer has to report
    // the bytes taken from the host.
    urb->actual_length = urb->buffer_length;
    reapable_.push_back(u);
    if (!reply.empty()) (late ? lateReplies_ : replies_).push_back(std::move(reply));
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == layout_.inEndpoint) {
    // Stays unfinished until a reply, a discard or unplug() ends it. A unit that gives no reply
    // therefore makes the host time out.
    waitingIn_.push_back(u);
  } else {
    release(u);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  // A reply meets the oldest IN transfer waiting for one.
  while (!replies_.empty() && !waitingIn_.empty()) {
    finish(waitingIn_.front(), replies_.front(), 0, 0);
    reapable_.push_back(waitingIn_.front());
    waitingIn_.pop_front();
    replies_.pop_front();
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

gboolean EmulatedDevice::handle(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // Held for the whole ioctl, so submit(), control() and finish() must not lock again.
  std::lock_guard lock(mutex_);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(caps->data, &value, sizeof value);
      g_object_unref(caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER:
      umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound
      return TRUE;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
      if (unplugged_) umockdev_ioctl_client_complete(client, -1, ENODEV);
      else umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_SUBMITURB:
      submit(client, arg);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      if (reapable_.empty()) {
        // Transfers finished before or by the unplugging can still be collected; ENODEV appears
        // only once the queue is empty.
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return TRUE;
      }
      Urb u = reapable_.front();
      reapable_.pop_front();
      UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
      // Hands the host its own URB address back, so this must come before release() drops the
      // reference.
      umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
      g_object_unref(slot);
      release(u);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
      gulong address = 0;
      // The ioctl's argument is itself the address of the URB in the client, so it is compared
      // with the recorded client address rather than followed.
      std::memcpy(&address, arg->data, sizeof address);
      for (auto it = waitingIn_.begin(); it != waitingIn_.end(); ++it) {
        if (it->urb->client_addr != address) continue;
        // A discarded transfer still has to be reaped; -ENOENT tells the host that it was
        // cancelled. One that is no longer waiting gets EINVAL below.
        finish(*it, {}, 0, -ENOENT);
        reapable_.push_back(*it);
        waitingIn_.erase(it);
        // A late reply comes right after the read that waited for it was given up.
        while (!lateReplies_.empty()) {
          replies_.push_back(std::move(lateReplies_.front()));
          lateReplies_.pop_front();
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    default:
      // Tells umockdev that the request was not handled here.
      return FALSE;
  }
}

}  // namespace velmora::testing

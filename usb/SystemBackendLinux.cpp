// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/LibusbBackend.h"
#include "usb/SystemBackend.h"

namespace velmora {

// Supplies the Linux system backend, a new LibusbBackend per call, and the libusb version text.
std::unique_ptr<UsbBackend> makeSystemBackend() { return std::make_unique<LibusbBackend>(); }

std::string systemUsbLibraryText() { return "libusb " + libusbVersionText(); }

}  // namespace velmora

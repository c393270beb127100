// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WinusbApi.h"
#include "usb/SystemBackend.h"
#include "usb/WinusbBackend.h"

namespace velmora {

// Supplies the Windows system backend, a new WinusbBackend over the system's WinUSB API, and its
// library name.
std::unique_ptr<UsbBackend> makeSystemBackend() {
  return std::make_unique<WinusbBackend>(platform::systemWinusbApi());
}

std::string systemUsbLibraryText() { return "WinUSB"; }

}  // namespace velmora

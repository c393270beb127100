// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The backend that reaches real units on the system the program runs on:
// libusb on Linux, SetupAPI and WinUSB on Windows.
#include <memory>
#include <string>

#include "usb/UsbBackend.h"

namespace velmora {

std::unique_ptr<UsbBackend> makeSystemBackend();

// The USB library and its version, for the device information and --version
// ("libusb 1.0.26.11724", "WinUSB").
std::string systemUsbLibraryText();

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
// A build without a capture library (the Windows build has no libpcap yet):
// every trace is refused before it starts, with one line saying so. No
// trace object is ever made, so its recording calls are never reached.
#include "usb/UsbTrace.h"

namespace velmora {

std::string UsbTrace::absentReason() {
  return "this Windows build has no USB trace (no capture library)";
}

std::unique_ptr<UsbTrace> UsbTrace::open(const std::string& /*path*/, uint64_t /*limitBytes*/,
                                         std::string& error, std::vector<KeptFile> /*kept*/) {
  error = absentReason();
  return nullptr;
}

struct UsbTrace::Pcap {};

UsbTrace::~UsbTrace() = default;

uint64_t UsbTrace::submit(const UsbLocation&, uint8_t, const uint8_t*, int) { return 0; }

void UsbTrace::complete(uint64_t, const UsbLocation&, uint8_t, int, const uint8_t*, int) {}

std::string UsbTrace::failure() const { return absentReason(); }

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who the units are and how they are reached: the one place for the product
// ids, the pipes, the interface class, the polling interval and the help file.
#include <array>
#include <cstdint>

namespace velmora {

// The family's product ids; only units with kUnitProductId are connected.
constexpr uint16_t kUnitProductId = 62166;  // 0xF2D6, "Velmora 2016"
constexpr uint16_t kProductId2012 = 63623;
constexpr uint16_t kProductId2011 = 65282;
constexpr std::array<uint16_t, 3> kFamilyProductIds = {kUnitProductId, kProductId2012,
                                                       kProductId2011};

// Bulk endpoints of the unit's vendor-specific interface.
constexpr uint8_t kOutPipe = 0x01;
constexpr uint8_t kInPipe = 0x81;

// The device-interface class {BF1725FF-FF23-44BC-9E2C-BC26C41B5088} in its
// in-memory byte order.
constexpr std::array<uint8_t, 16> kDeviceInterfaceGuid = {
    0xFF, 0x25, 0x17, 0xBF, 0x23, 0xFF, 0xBC, 0x44,
    0x9E, 0x2C, 0xBC, 0x26, 0xC4, 0x1B, 0x50, 0x88};

// One polling cycle of the live position.
constexpr int kPollingIntervalMs = 10;

// The help file beside the program; the build reads its name from this line.
constexpr char kHelpFile[] = "Velmora 2016 Hilfe Version 1.chm";

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The unit's side of a sensor frame: what the simulated unit sends when polled.
#include <cstdint>

#include "common/Frame.h"

namespace velmora {

// Writes counter, fine value, two status bits and the check code one bit per
// byte from byte 0. Throws ERangeError when the layout does not fit into the
// frame.
void encodeSensorFrame(Frame64& frame, uint8_t countBits, uint8_t fineBits, int64_t signedCounter,
                       uint32_t fine, uint8_t status1, uint8_t status2);

// Check code over `nbits` one-bit-per-byte values: 5 bits (x^5 + x^2 + 1)
// when countBits is 7, else 6 bits (x^6 + x + 1); start 0, result inverted.
uint8_t sensorCheckCode(const uint8_t* bits, int nbits, uint8_t countBits);

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SensorEncoding.h"

#include "common/RuntimeError.h"

namespace velmora {

namespace {

// Lays out a sensor frame with one bit per byte, most significant bit first. encodeSensorFrame
// writes counter, fine value and status bits, then runs sensorCheckCode over those frame bytes, so
// the check code has to come last.
void writeBits(Frame64& frame, int first, int count, uint64_t value) {
  for (int i = 0; i < count; ++i) {
    frame[static_cast<std::size_t>(first + i)] = static_cast<uint8_t>((value >> (count - 1 - i)) & 1u);
  }
}

int checkCodeWidth(uint8_t countBits) { return countBits == 7 ? 5 : 6; }

}  // namespace

uint8_t sensorCheckCode(const uint8_t* bits, int nbits, uint8_t countBits) {
  const int width = checkCodeWidth(countBits);
  const unsigned mask = (1u << width) - 1;
  const unsigned taps = width == 5 ? 0x05u : 0x03u;  // x^2 + 1, or x + 1
  unsigned reg = 0;
  for (int i = 0; i < nbits; ++i) {
    const unsigned feedback = (bits[i] & 1u) ^ ((reg >> (width - 1)) & 1u);
    reg = (reg << 1) & mask;
    if (feedback) reg ^= taps;
  }
  return static_cast<uint8_t>(reg ^ mask);
}

void encodeSensorFrame(Frame64& frame, uint8_t countBits, uint8_t fineBits, int64_t signedCounter,
                       uint32_t fine, uint8_t status1, uint8_t status2) {
  const int counterWidth = countBits + 1;
  const int covered = counterWidth + fineBits + 2;
  const int codeWidth = checkCodeWidth(countBits);
  // With countBits 23 and fineBits 10, 36 bits are covered and the code takes bytes 36 to 41.
  // Checking before the first write leaves the frame untouched on a throw.
  if (fineBits > 32 || covered + codeWidth > static_cast<int>(frame.size())) {
    throw ERangeError();
  }

  // The cast keeps two's complement, of which writeBits takes the low bits: -1 at width 8 becomes
  // eight ones.
  writeBits(frame, 0, counterWidth, static_cast<uint64_t>(signedCounter));
  writeBits(frame, counterWidth, fineBits, fine);
  frame[static_cast<std::size_t>(counterWidth + fineBits)] = status1 ? 1 : 0;
  frame[static_cast<std::size_t>(counterWidth + fineBits + 1)] = status2 ? 1 : 0;
  writeBits(frame, covered, codeWidth, sensorCheckCode(frame.data(), covered, countBits));
}

}  // namespace velmora

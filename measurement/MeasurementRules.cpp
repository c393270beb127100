// SPDX-License-Identifier: GPL-3.0-or-later
#include "measurement/MeasurementRules.h"

#include <limits>


namespace velmora {

namespace {

// Builds the number from the most significant byte down: bytes 1, 0, 1 give 5. Nothing is masked,
// so a byte of 2 adds 2 at its place. The caller must keep first + count within the frame.
int64_t readBits(const Frame64& frame, int first, int count) {
  int64_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 2 + frame[static_cast<std::size_t>(first + i)];
  return value;
}

// Clears the colour but keeps the count when the error is gone. The flag any is only ever set
// here, so one variable can be passed through several calls.
void applyMonitor(bool present, ErrorMonitor& mon, bool& any) {
  if (!present) {
    mon.colour = PanelColour::Green;
    return;
  }
  // Only the change from green to red starts a new episode.
  if (mon.colour == PanelColour::Green && mon.count < std::numeric_limits<int32_t>::max()) ++mon.count;
  any = true;
  mon.colour = PanelColour::Red;
  // A panel still at Face fails the green test above, so its first error is counted here: Face
  // with 0 becomes Red with 1, while Green with 1 has already become 2.
  if (mon.count == 0) mon.count = 1;
}

}  // namespace

void writeSensorHeader(Frame64& request) { request[0] = 6; }
void writeReferenceHeader(Frame64& request) { request[0] = 16; }

PositionResult decodePosition(const Frame64& sensorFrame, uint8_t countBits, uint8_t fineBits,
                              int32_t stepsPerPeriod, double incrementMm) {
  PositionResult result{false, 0, 0.0};

  // The fine field can hold at most 13 bits; the bound keeps every sum
  // below within int64 even for byte values other than 0 and 1.
  constexpr int kMaxFineBits = 32;
  // Any other width leaves steps at 0 and decoded false, but the corrections further down still
  // change positionMm.
  const bool knownWidth = countBits == 7 || countBits == 11 || countBits == 23;
  if (knownWidth && fineBits <= kMaxFineBits) {
    const int width = countBits + 1;
    const int64_t raw = readBits(sensorFrame, 0, width);
    const int64_t fine = readBits(sensorFrame, width, fineBits);
    const int64_t half = int64_t{1} << countBits;
    // Values from half upwards are negative: with countBits 7, half is 128 and a raw value of 200
    // becomes 200 - 256 = -56.
    const int64_t signedCounter = raw >= half ? raw - 2 * half : raw;
    // 64-bit: a 24-bit counter times 8192 steps leaves the 32-bit range.
    result.steps = signedCounter * stepsPerPeriod + fine;
    result.decoded = true;
    result.positionMm = static_cast<double>(result.steps) * incrementMm;
  }

  // The signed cast makes a byte of 255 count as -1, which moves the position up by one increment.
  // Only positionMm takes the corrections; steps stays without them.
  const auto b60 = static_cast<int8_t>(sensorFrame[kSensorCorrection60]);
  const auto b50 = static_cast<int8_t>(sensorFrame[kSensorCorrection50]);
  result.positionMm = result.positionMm - (b60 * incrementMm + b50 * incrementMm);
  return result;
}

bool monitorStep(uint8_t errorFlags, ErrorMonitors& m) {
  bool any = false;
  // All four calls must run in every cycle, because a call without its error is what turns that
  // panel green again.
  applyMonitor((errorFlags & 0x04) != 0, m.voltage, any);
  applyMonitor((errorFlags & 0x08) != 0, m.speed, any);
  applyMonitor((errorFlags & 0x01) != 0, m.timeout, any);
  applyMonitor((errorFlags & 0x02) != 0, m.checksum, any);
  return any;
}

bool rampAtEnd(const RefRamp& r) { return r.value >= 1.0 || r.value < 0.0; }

RampStep rampStep(RefRamp& r, uint8_t& referenceStatus) {
  // The step is held in extended precision; each result is stored as double.
  constexpr long double kStep = 0.01L;
  // Taken before the value moves, since the step below leaves the end again and the pause would go
  // unreported.
  RampStep step{rampAtEnd(r)};
  if (r.value >= 1.0) {
    r.falling = 1;
    r.rising = 0;
  }
  if (r.value < 0.0) {
    r.rising = 1;
    r.falling = 0;
  }
  // The direction was settled above, so a ramp at 1.0 turns and falls to about 0.99 in the same
  // call. With a status of 2 the direction can still turn, but the value stays.
  if (r.rising == 1 && referenceStatus != 2) {
    r.value = static_cast<double>(static_cast<long double>(r.value) + kStep);
    referenceStatus = 1;
  }
  if (r.falling == 1 && referenceStatus != 2) {
    r.value = static_cast<double>(static_cast<long double>(r.value) - kStep);
    referenceStatus = 0;
  }
  return step;
}

RefCaption referenceButtonStep(bool withReferenceRun, uint8_t referenceStatus, uint8_t& refOkShown,
                               int32_t& refRunActive) {
  if (!withReferenceRun) {
    refOkShown = 0;
    return RefCaption::RefQ;
  }
  // Bit 0 is tested first and wins over bit 1, so a status of 3 gives RefAnfahren and releases the
  // latch.
  if (referenceStatus & 0x01) {
    refOkShown = 0;
    return RefCaption::RefAnfahren;
  }
  if (referenceStatus & 0x02) {
    // While the latch holds, refRunActive is left alone; it is zeroed only on the first frame that
    // reports the reference found.
    if (refOkShown == 1) return RefCaption::Unchanged;
    refOkShown = 1;
    refRunActive = 0;
    return RefCaption::RefOk;
  }
  refOkShown = 0;
  return RefCaption::RefQ;
}

bool referenceConditionLost(const Frame64& sensorFrame) {
  return sensorFrame[kSensorReferenceCondition1] == 0 || sensorFrame[kSensorReferenceCondition2] == 0;
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sensor frame decoding, the error monitors and the reference display.
#include <cstdint>

#include "common/Frame.h"

namespace velmora {

constexpr int kSensorErrorFlags = 47;
constexpr int kSensorCorrection50 = 50;
constexpr int kSensorCorrection60 = 60;
constexpr int kSensorReferenceStatus = 61;
constexpr int kSensorReferenceCondition1 = 62;
constexpr int kSensorReferenceCondition2 = 63;

// Request headers of the sensor poll and the reference start; every other
// byte keeps what earlier requests left there.
void writeSensorHeader(Frame64& request);     // 6
void writeReferenceHeader(Frame64& request);  // 16

struct PositionResult {
  bool decoded;        // false while no counter width is known
  int64_t steps;       // S, 0 when not decoded
  double positionMm;   // corrections included
};

// Counter of countBits + 1 bits (one bit per byte, byte values used as they
// are), two's complement over its width, then the unsigned fine value;
// S = signed counter * stepsPerPeriod + fine. Bytes 60 and 50 (signed) are
// corrections in steps subtracted from the position.
PositionResult decodePosition(const Frame64& sensorFrame, uint8_t countBits, uint8_t fineBits,
                              int32_t stepsPerPeriod, double incrementMm);

enum class PanelColour : uint8_t { Face, Green, Red };

struct ErrorMonitor {
  PanelColour colour = PanelColour::Face;
  int32_t count = 0;  // the panel's caption
};

struct ErrorMonitors {
  ErrorMonitor timeout, checksum, voltage, speed;
};

// One cycle of the four monitors (bits 0 timeout, 1 checksum, 2 voltage,
// 3 speed). Returns true when any of them saw its error in this frame.
bool monitorStep(uint8_t errorFlags, ErrorMonitors& m);

struct RefRamp {
  double value = 0.0;
  uint8_t rising = 1;
  uint8_t falling = 0;
};

struct RampStep {
  bool pause;  // the caller waits 500 ms before showing the value
};

// The ramp stands at one of its ends (at or above 1, below 0): its next step
// turns it, after a pause.
bool rampAtEnd(const RefRamp& r);

// Moves the reference ramp one step and writes 1 (rising) or 0 (falling)
// into referenceStatus; a status of 2 holds the ramp.
RampStep rampStep(RefRamp& r, uint8_t& referenceStatus);

enum class RefCaption { Unchanged, RefQ, RefAnfahren, RefOk };

// Caption of the reference button for this frame; updates the "Ref OK" latch
// and ends the followed run when the reference has just been found.
RefCaption referenceButtonStep(bool withReferenceRun, uint8_t referenceStatus, uint8_t& refOkShown,
                               int32_t& refRunActive);

// True when byte 62 or 63 of the frame is 0, which ends a followed run.
bool referenceConditionLost(const Frame64& sensorFrame);

}  // namespace velmora

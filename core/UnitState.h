// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The unit session's working state, grouped by subsystem. One instance per
// session, so every test starts from a fresh one.
#include <array>
#include <cstdint>

#include "measurement/MeasurementRules.h"
#include "registers/RegisterRules.h"

namespace velmora {

// Per-unit flags: one entry per slot of the device table.
using UnitFlags = std::array<int32_t, 64>;

struct RegisterState {
  RegisterImage33 RegisterCheckImage{};
  RegisterImage33 RegisterShadow{};
  ResolutionState Resolution;
  bool VerifyFailed = false;
  uint8_t ParameterFrameMode = 0;
  int32_t TtlVariantFlag = 0;
};

struct ParameterState {
  Frame64 ParameterImage{};
  bool FirstParameterRead = false;
  bool WithReferenceRun = false;
  double IncrementMm = 0.0;
};

struct MeasurementState {
  UnitFlags FirstFrameSeen{};
  UnitFlags RefRunActive{};
  RefRamp Ramp;
  uint8_t RefOkShown = 0;
  ErrorMonitors Monitors;
  bool AnyErrorInFrame = false;
};

}  // namespace velmora

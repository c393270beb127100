// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated units a program runs on when no real unit is asked for: the
// window's demo and velmora-cli --simulate set them up here, alike.
#include <memory>
#include <string>

#include "sim/SimBackend.h"

namespace velmora::sim {

struct SimulatedUnitsSetup {
  int units = 1;
  int referenceFramesToFind = 150;  // sensor frames a reference run lasts
  int replyLatencyMs = 0;
  // "", "check", "status", "echo", "marker" or "silent".
  std::string fault;
  int faultUnit = -1;  // the unit with the fault; every unit when negative
};

// Plugs in simulated unit number `index`: a scale that moves a little with
// every frame, recording nothing (a demo may run for days). Each index gives
// the unit its own serial number; index 0 keeps a fresh unit's.
std::shared_ptr<SimUnit> plugSimulatedUnit(SimBackend& backend, int index, const SimulatedUnitsSetup& setup,
                                           bool notify);

// A backend with setup.units simulated units plugged in.
std::unique_ptr<SimBackend> makeSimulatedUnits(const SimulatedUnitsSetup& setup);

}  // namespace velmora::sim

// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimulatedUnits.h"

#include <cstdint>
#include <initializer_list>

#include "parameters/ParameterRules.h"

namespace velmora::sim {

namespace {

// Builds simulated units from a setup and plugs them into a backend. plugSimulatedUnit configures
// a unit completely, applyFault included, before plugging it in; makeSimulatedUnits repeats this
// for a new backend. An unknown fault name changes nothing.
void applyFault(SimUnit& unit, const std::string& fault) {
  if (fault == "check") unit.wrongCheckValue = true;
  if (fault == "status") unit.statusByte = 1;
  if (fault == "echo") unit.wrongEcho = true;
  if (fault == "marker") unit.markerOverride = 0;
  if (fault == "silent")
    for (uint8_t command : {2, 3, 4, 5, 6, 16}) unit.faults[command].noReply = true;
}

}  // namespace

std::shared_ptr<SimUnit> plugSimulatedUnit(SimBackend& backend, int index, const SimulatedUnitsSetup& setup,
                                           bool notify) {
  auto unit = std::make_shared<SimUnit>();
  unit->moving = true;
  unit->recordRequests = false;
  unit->referenceFramesToFind = setup.referenceFramesToFind;
  unit->replyLatencyMs = setup.replyLatencyMs;
  // Only this byte tells the units apart by serial number, and it wraps modulo 256.
  unit->parameterMemory[kParamSerialFirst + kParamSerialCount - 1] += static_cast<uint8_t>(index);
  // A negative faultUnit gives the fault to every unit; 1 gives it only to index 1.
  if (setup.faultUnit < 0 || setup.faultUnit == index) applyFault(*unit, setup.fault);
  backend.plug(unit, notify);
  return unit;
}

std::unique_ptr<SimBackend> makeSimulatedUnits(const SimulatedUnitsSetup& setup) {
  auto backend = std::make_unique<SimBackend>();
  // No notice is needed, as nobody can have registered a callback on this backend yet.
  for (int i = 0; i < setup.units; ++i) plugSimulatedUnit(*backend, i, setup, false);
  return backend;
}

}  // namespace velmora::sim

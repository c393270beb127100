// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/Fields.h"

#include <array>

#include "parameters/ParameterRules.h"

namespace velmora {

namespace {

using enum FieldId;
using enum FieldHome;
using enum FieldKind;

// The memory's switch bytes belong to their switch alone: a write clears
// the other bits. Register 2 carries more than the counting direction.
constexpr std::array kFields{
    FieldRow{Resolution, "resolution", Register, 0, 1, 0x1F, 0, 0xE0, ListEntry,
             "Auflösung", "resolution", "resolution", nullptr, nullptr, true},
    FieldRow{CounterWidth, "counterWidth", Register, 0, 1, 0x60, 0, 0x9F, Width,
             nullptr, "counter width", "counterBits", nullptr, nullptr, true},
    FieldRow{CountingDirection, "rot1", Register, 2, 1, 0x20, 0x20, 0xDF, Digit,
             "Drehrichtung", "counting direction", "countingDirection", nullptr,
             &CompositionInputs::rot1, true},
    FieldRow{AxisNumber, "axisNumber", ParameterMemory, kParamAxisNumber, 1, 0xFF, 0, 0, Number,
             "Achsnummer", "axis number", "axisNumber", nullptr, nullptr, true},
    FieldRow{PeriodSpacing, "periodSpacing", ParameterMemory, kParamSpacingLow, 2, 0xFF, 0, 0, Spacing,
             "Perioden Abstand in mm", "period spacing", "periodSpacingUm", "periodSpacingMm", nullptr, true},
    FieldRow{Increment, "increment", Derived, 0, 0, 0, 0, 0, Step,
             "Inkrementwert in mm", "increment", "incrementMm", nullptr, nullptr, true},
    FieldRow{ErrorStorage, "fehlerSpeichern", ParameterMemory, kParamErrorStorage, 1, 0x01, 0x01, 0, Switch,
             "Fehler speichern", "error storage", "errorStorage", nullptr,
             &CompositionInputs::fehlerSpeichern, true},
    FieldRow{AbzOutputs, "abz", ParameterMemory, kParamAbzOutput, 1, 0x01, 0x01, 0, Switch,
             "ABZ einschalten", "ABZ outputs", "abzOutputs", nullptr, &CompositionInputs::abz, true},
    // Only exactly 1 is on; the first read of a start-up leaves the box.
    FieldRow{ReferenceRun, "ref1", ParameterMemory, kParamReferenceRun, 1, 0xFF, 0x01, 0, Switch,
             "mit Referenzfahrt", "reference run", "referenceRun", nullptr, &CompositionInputs::ref1, false},
    FieldRow{SerialNumber, "serialNumber", ParameterMemory, kParamSerialFirst, kParamSerialCount, 0xFF, 0, 0,
             Bytes, "Seriennummer", "serial number", "serialNumber", nullptr, nullptr, true},
    FieldRow{MemorySize, "memory2Mb", ParameterMemory, kParamMemory2Mb, 1, 0xFF, 0x01, 0, Size,
             "2MB Speicher", "memory size", "memory2Mb", nullptr, nullptr, true},
    FieldRow{TtlVariant, "ttlVariant", ParameterMemory, kParamTtlVariant, 1, 0xFF, 0x01, 0, Hidden,
             nullptr, "TTL variant", nullptr, nullptr, nullptr, true},
};

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole run.
std::span<const FieldRow> fieldTable() { return kFields; }

// A linear search by id, so the order of the rows may differ from the enum. An id without a row
// yields the resolution row and raises no error, so a new FieldId needs its row at once.
const FieldRow& fieldRow(FieldId id) {
  for (const FieldRow& f : kFields)
    if (f.id == id) return f;
  return kFields.front();  // every id has its row (the table's tests see to it)
}

// All masked bits must equal the on pattern, so the mask decides how strict a switch is. Byte 0x03
// is on for error storage (mask 0x01 leaves 0x01) but off for the reference run (mask 0xFF leaves
// 0x03).
bool decodeSwitch(const FieldRow& f, uint8_t byte) { return (byte & f.mask) == f.on; }

// The on bits must lie outside keep, or switching off could not clear them. For rot1, old 0x67
// switched off gives 0x67 & 0xDF = 0x47, and switching on adds 0x20 again. The memory switches
// keep nothing, so old has no effect there.
uint8_t encodeSwitch(const FieldRow& f, bool on, uint8_t old) {
  return static_cast<uint8_t>((old & f.keep) | (on ? f.on : 0));
}

// Resolution and counter width both begin at register 0, and the earlier row wins, so 0 gives
// resolution. Only a first byte matches: 25 finds the period spacing, 26 gives nullptr.
const FieldRow* fieldAtFrameByte(int k) {
  for (const FieldRow& f : kFields) {
    // The increment row holds byte 0 but lives nowhere, and would otherwise pass the test below as
    // register 0.
    if (f.home == Derived) continue;
    // The home must agree with the side of kRegisterCount that k lies on, so a register row never
    // answers for a memory byte.
    if (f.byte == k && (f.home == ParameterMemory) == (k >= kRegisterCount)) return &f;
  }
  return nullptr;
}

}  // namespace velmora

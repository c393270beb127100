// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The unit's setting fields, one row each: where the field lives, what the
// window and velmora-cli call it, and how its bits read and write. read,
// verify, the device information and the setting displays walk this table,
// so a new field is a row here plus its rule in Composition.cpp.
#include <cstdint>
#include <span>

#include "parameters/Composition.h"

namespace velmora {

enum class FieldId : uint8_t {
  Resolution,
  CounterWidth,
  CountingDirection,
  AxisNumber,
  PeriodSpacing,
  Increment,
  ErrorStorage,
  AbzOutputs,
  ReferenceRun,
  SerialNumber,
  MemorySize,
  TtlVariant,
};

enum class FieldHome : uint8_t {
  Register,         // register `byte` (0..15)
  ParameterMemory,  // parameter memory bytes `byte` .. `byte + count - 1`
  Derived,          // computed from other fields, kept nowhere in the unit
};

// How a field is shown; the front ends print each kind one way.
enum class FieldKind : uint8_t {
  Switch,        // a check box: on or off, in `setting`
  Digit,         // a check box shown as 1 or 0, in `setting`
  Number,        // one byte, decimal
  Spacing,       // micrometres, little-endian, shown in millimetres
  Step,          // millimetres per counting step
  ListEntry,     // the code bits, shown as the entry of the resolution list
  Width,         // the width bits, shown as counter bits
  Bytes,         // decimal bytes with a blank between
  Size,          // `on`: 2 MB, else standard
  Hidden,        // compared by verify, shown nowhere
};

struct FieldRow {
  FieldId id;
  const char* name;  // as the code names it
  FieldHome home;
  int byte;
  int count;
  uint8_t mask;  // the field's bits in `byte` (single-byte fields)
  uint8_t on;    // those bits for "on" (switches, digits, the memory size)
  uint8_t keep;  // the bits of `byte` a write of the field leaves as they were
  FieldKind kind;
  const char* caption;       // the window's text; nullptr: no control
  const char* label;         // velmora-cli's name (read, verify)
  const char* jsonKey;       // read --json; nullptr: not in read
  const char* jsonKeyShown;  // a second key, for the value as the window shows it
  bool CompositionInputs::*setting;  // the control's state (switches, digits)
  bool firstReadSets;  // the first parameter read of a start-up shows it too
};

// In the order read prints them.
std::span<const FieldRow> fieldTable();
const FieldRow& fieldRow(FieldId id);

// The switch or digit from its byte, and the byte that carries it: the kept
// bits of `old` with the field's bits.
bool decodeSwitch(const FieldRow& f, uint8_t byte);
uint8_t encodeSwitch(const FieldRow& f, bool on, uint8_t old);

// The row that names parameter frame byte `k` (a register for k < 16):
// the row whose bytes begin there, nullptr when none does.
const FieldRow* fieldAtFrameByte(int k);

}  // namespace velmora

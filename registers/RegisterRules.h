// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The register image with its check values, the resolution table and the
// decoding of registers 0 and 2.
#include <array>
#include <cstdint>
#include <optional>

#include "common/Frame.h"

namespace velmora {

constexpr int kRegisterCount = 16;
constexpr int kRegisterStatusByte = 16;
constexpr int kRegisterCheckOffset = 17;

// 4-bit check value of one register byte (CRC-4, x^4 + x + 1, start 0, MSB
// first, result inverted).
uint8_t registerCheckValue(uint8_t registerByte);

// Writes the check values of bytes 0..15 of `image` into bytes 17..32 of
// `checkImage`; nothing else of `checkImage` changes.
void Register_CRC_berechnen(const RegisterImage33& image, RegisterImage33& checkImage);

struct ResolutionEntry {
  int32_t steps;
  uint8_t fineBits;
  int listEntry;  // entry the decode selects in the resolution list, -1 none
};

// nullopt for the codes without an entry (0, 1, 2, 14, 15) and outside 0..31.
std::optional<ResolutionEntry> lookupResolution(int code);

struct ResolutionState {
  int32_t ResolutionCode = 0;
  int32_t StepsPerPeriod = 0;
  uint8_t FineBits = 0;
  uint8_t CountBits = 0;
  bool FineVariant = false;
  int32_t PeriodCounterMax = 0;
};

// The resolution list; "µ" is U+00B5 in UTF-8.
extern const std::array<const char*, 4> kFourEntryList;
extern const std::array<const char*, 3> kThreeEntryList;

struct RegisterDecode {
  bool fineVariant;      // true: three-entry list, else four-entry list
  int selectEntry;       // -1: no selection
  bool directionTicked;  // counting direction box
};

// Decodes registers 0 and 2. Sets CountBits, FineVariant, StepsPerPeriod and
// FineBits; never ResolutionCode or PeriodCounterMax.
RegisterDecode decodeRegisters(uint8_t reg0, uint8_t reg2, ResolutionState& st);

// Resolution code for a list entry; any entry outside 0..3 keeps currentCode.
int selectionToCode(int selectedEntry, bool fineVariant, int currentCode);

// Sets ResolutionCode from the selection, then PeriodCounterMax from the
// table (unchanged for codes without an entry).
void selresTabelle2_auswerten(int selectedEntry, ResolutionState& st);

}  // namespace velmora

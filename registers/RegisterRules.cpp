// SPDX-License-Identifier: GPL-3.0-or-later
#include "registers/RegisterRules.h"

namespace velmora {

// Computes the 4-bit check values of a register image, decodes registers 0 and 2, and maps a list
// selection back to a resolution code. Both directions read one table, and ResolutionState carries
// the outcome between calls. decodeRegisters sets the FineVariant that selresTabelle2_auswerten
// uses to pick a code, so the decode has to run first.
const std::array<const char*, 4> kFourEntryList = {"0,5\u00B5m", "1\u00B5m", "5\u00B5m", "10\u00B5m"};
const std::array<const char*, 3> kThreeEntryList = {"0,5\u00B5m", "1\u00B5m", "5\u00B5m TTL/1\u00B5m USB"};

uint8_t registerCheckValue(uint8_t registerByte) {
  // Four stages; bit 3 of `crc` is s0 (the x^3 coefficient).
  uint8_t crc = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const uint8_t in = (registerByte >> bit) & 1u;
    // The top bit has to be read before the shift below drops it. Byte 0x01 feeds back only at its
    // last bit, leaving 3, and returns 0x0C after the inversion.
    const uint8_t feedback = in ^ ((crc >> 3) & 1u);
    crc = static_cast<uint8_t>((crc << 1) & 0x0F);
    if (feedback) crc ^= 0x03;  // x + 1
  }
  return crc ^ 0x0F;
}

void Register_CRC_berechnen(const RegisterImage33& image, RegisterImage33& checkImage) {
  for (int k = 0; k < kRegisterCount; ++k) {
    checkImage[kRegisterCheckOffset + k] = registerCheckValue(image[k]);
  }
}

std::optional<ResolutionEntry> lookupResolution(int code) {
  static constexpr std::array<ResolutionEntry, 32> kTable = {{
      {0, 0, -1},     {0, 0, -1},     {0, 0, -1},     {8192, 13, -1},  // 0..3
      {4096, 12, -1}, {2048, 11, -1}, {1024, 10, -1}, {512, 9, 0},     // 4..7
      {256, 8, 1},    {128, 7, -1},   {64, 6, -1},    {32, 5, -1},     // 8..11
      {16, 4, -1},    {8, 3, -1},     {0, 0, -1},     {0, 0, -1},      // 12..15
      {2000, 11, 0},  {1600, 11, -1}, {1000, 10, 1},  {800, 10, -1},   // 16..19
      {500, 9, -1},   {400, 9, -1},   {250, 8, -1},   {125, 7, -1},    // 20..23
      {320, 9, -1},   {160, 8, -1},   {80, 7, -1},    {40, 6, -1},     // 24..27
      {200, 8, 2},    {100, 7, 3},    {50, 6, -1},    {25, 5, -1},     // 28..31
  }};
  if (code < 0 || code >= static_cast<int>(kTable.size())) return std::nullopt;
  const ResolutionEntry& e = kTable[static_cast<std::size_t>(code)];
  // Zero steps marks a hole in the table; nullopt keeps a zero divisor from callers that divide by
  // steps.
  if (e.steps == 0) return std::nullopt;
  return e;
}

RegisterDecode decodeRegisters(uint8_t reg0, uint8_t reg2, ResolutionState& st) {
  // For 0x72, width code 3 sets 23 here, and code 18 below gives 1000 steps, 10 fine bits and list
  // entry 1.
  switch ((reg0 >> 5) & 3) {
    case 1: st.CountBits = 7; break;
    case 2: st.CountBits = 11; break;
    case 3: st.CountBits = 23; break;
    default: break;  // width code 0 keeps the previous width
  }

  const int code = reg0 & 0x1F;
  st.FineVariant = code == 7 || code == 8;

  int select = -1;
  // A code without an entry keeps the previous steps and fine bits and selects nothing.
  if (const auto entry = lookupResolution(code)) {
    st.StepsPerPeriod = entry->steps;
    st.FineBits = entry->fineBits;
    select = entry->listEntry;
  }
  return RegisterDecode{st.FineVariant, select, (reg2 & 0x20) != 0};
}

int selectionToCode(int selectedEntry, bool fineVariant, int currentCode) {
  switch (selectedEntry) {
    case 0: return fineVariant ? 7 : 16;
    case 1: return fineVariant ? 8 : 18;
    // Shares code 8 with entry 1 in the fine variant, so decoding that code later selects entry 1.
    case 2: return fineVariant ? 8 : 28;
    case 3: return 29;
    default: return currentCode;
  }
}

void selresTabelle2_auswerten(int selectedEntry, ResolutionState& st) {
  st.ResolutionCode = selectionToCode(selectedEntry, st.FineVariant, st.ResolutionCode);
  if (const auto entry = lookupResolution(st.ResolutionCode)) st.PeriodCounterMax = entry->steps;
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/Composition.h"

#include <cmath>

#include "common/NumberConversion.h"
#include "common/RuntimeError.h"
#include "parameters/Fields.h"
#include "parameters/NumberText.h"
#include "parameters/ParameterRules.h"

namespace velmora {

namespace {

constexpr uint8_t kRegister13 = 0x0E;
constexpr uint8_t kRegister14 = 0x0F;
constexpr uint8_t kRegister15 = 0x10;

uint8_t composeRegister0(uint8_t shadow0, int32_t code) {
  return static_cast<uint8_t>((shadow0 & 0xE0) | (code & 0x1F));
}

// Rounds to the nearest integer, ties to even, independent of the FPU mode.
double roundHalfEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;
  if (diff < 0.5) return lower;
  if (diff > 0.5) return lower + 1.0;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace

uint16_t spacingTextToUm(const std::string& spacingText, char decimalSeparator) {
  const double mm = parseFloat(spacingText, decimalSeparator);
  const double um = roundHalfEven(mm * 1000.0);
  if (!std::isfinite(um)) throw ERangeError();
  // fmod is exact, so this is the low 16 bits of the two's complement value
  // for any magnitude, without converting an out-of-range double to integer.
  double low = std::fmod(um, 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<uint16_t>(low);
}

uint8_t axisNumberFromText(const std::string& axisText) {
  const int32_t axis = strToInt(axisText);
  if (axis < 0 || axis > 255) throw ERangeError();
  return static_cast<uint8_t>(axis);
}

void checkParameterInputs(const CompositionInputs& in) {
  axisNumberFromText(in.axisText);
  spacingTextToUm(in.spacingText, in.decimalSeparator);
}

void Einstellung_auswerten(const CompositionInputs& in, CompositionState& s) {
  s.ttlVariantFlag = 0;

  ResolutionState& res = s.res;
  res.ResolutionCode = selectionToCode(in.selectedEntry, res.FineVariant, res.ResolutionCode);
  // Entries 1 and 2 of the three-entry list share a code; only this flag,
  // stored in the parameter memory, tells them apart.
  if (in.selectedEntry == 2 && res.FineVariant) s.ttlVariantFlag = 1;

  RegisterImage33& shadow = s.registerShadow;
  shadow[0] = composeRegister0(shadow[0], res.ResolutionCode);
  // Bit 4 of register 2 is always set with the counting direction.
  shadow[2] = static_cast<uint8_t>(
      (encodeSwitch(fieldRow(FieldId::CountingDirection), in.rot1, shadow[2]) & 0xEF) | 0x10);

  if (const auto entry = lookupResolution(res.ResolutionCode)) res.FineBits = entry->fineBits;

  Frame64& req = s.requestFrame;
  if (s.parameterFrameMode != 1) {
    req[12] = shadow[1];
    req[13] = shadow[2];
    for (int r = 3; r <= 12; ++r) req[11 + r] = shadow[r];
    req[24] = kRegister13;
    req[25] = kRegister14;
    req[26] = kRegister15;
    return;
  }

  // Parameter frame: request byte 1 + k carries parameter byte k, filled in
  // ascending order so a failure leaves exactly the bytes before it.
  Frame64& image = s.parameterImage;
  for (int r = 0; r <= 12; ++r) req[1 + r] = shadow[r];
  req[14] = kRegister13;
  req[15] = kRegister14;
  req[16] = kRegister15;
  req[17] = image[16];
  req[18] = image[17];

  req[1 + kParamAxisNumber] = axisNumberFromText(in.axisText);

  for (int k = 19; k <= 24; ++k) req[1 + k] = image[k];

  const uint16_t spacing = spacingTextToUm(in.spacingText, in.decimalSeparator);
  image[kParamSpacingLow] = static_cast<uint8_t>(spacing & 0xFF);
  image[kParamSpacingHigh] = static_cast<uint8_t>(spacing >> 8);
  req[1 + kParamSpacingLow] = image[kParamSpacingLow];
  req[1 + kParamSpacingHigh] = image[kParamSpacingHigh];

  // Nothing below throws: the image's bytes, then the switches over them.
  for (int k = kParamErrorStorage; k < kParamTtlVariant; ++k) req[1 + k] = image[k];
  for (const FieldRow& f : fieldTable())
    if (f.kind == FieldKind::Switch && f.home == FieldHome::ParameterMemory)
      req[1 + f.byte] = encodeSwitch(f, in.*f.setting, image[f.byte]);
  req[1 + kParamTtlVariant] = static_cast<uint8_t>(s.ttlVariantFlag);
}

void Einstellung_auswerten_Reset_Register0(ResolutionState& res, const RegisterImage33& registerShadow, Frame64& requestFrame) {
  requestFrame[12] = composeRegister0(registerShadow[0], res.ResolutionCode);
  if (const auto entry = lookupResolution(res.ResolutionCode & 0x1F)) {
    res.StepsPerPeriod = entry->steps;
    res.FineBits = entry->fineBits;
  }
}

}  // namespace velmora

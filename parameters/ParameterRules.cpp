// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/ParameterRules.h"

#include "parameters/NumberText.h"

namespace velmora {

// Bytes 0x00 and 0x50 give 0 + 256 * 80 = 20480 µm; the largest result is 65535.
uint32_t periodSpacingUm(const Frame64& image) {
  return image[kParamSpacingLow] + 256u * image[kParamSpacingHigh];
}

std::array<uint8_t, kParamSerialCount> serialBytes(const Frame64& image) {
  std::array<uint8_t, kParamSerialCount> s{};
  for (int k = 0; k < kParamSerialCount; ++k) s[k] = image[kParamSerialFirst + k];
  return s;
}

std::string serialNumberText(const Frame64& image) {
  std::string text = "Seriennummer : ";
  for (int i = 0; i < kParamSerialCount; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(image[kParamSerialFirst + i]);
  }
  return text;
}

double incrementForSelection(const std::string& spacingText, char decimalSeparator,
                             int32_t periodCounterMax) {
  // Tested before parsing because parseFloat throws on empty text; other malformed text still
  // throws EConvertError. With "20,48", a comma and 4096 steps the result is 0.005 mm.
  if (spacingText.empty() || periodCounterMax <= 0) return 0.0;
  return parseFloat(spacingText, decimalSeparator) / periodCounterMax;
}

// On false incrementMm is not touched, so the caller's earlier value survives.
bool incrementForImage(const Frame64& image, int32_t stepsPerPeriod, double& incrementMm) {
  if (stepsPerPeriod <= 0) return false;
  incrementMm = periodSpacingUm(image) / 1000.0 / stepsPerPeriod;
  return true;
}

}  // namespace velmora

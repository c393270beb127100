#include "parameters/ParameterRules.h"

namespace velmora {

uint32_t periodSpacingUm(const Frame64& image) {
  return image[kParamSpacingLow] + 256u * image[kParamSpacingHigh];
}

std::string serialNumberText(const Frame64& image) {
  std::string text = "Seriennummer : ";
  for (int i = 0; i < kParamSerialCount; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(image[kParamSerialFirst + i]);
  }
  return text;
}

}  // namespace velmora

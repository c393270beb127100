#include "parameters/ParameterRules.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PeriodSpacing, LittleEndianMicrometres) {
  struct Case { uint8_t low, high; uint32_t um; };
  for (const Case& c : {Case{232, 3, 1000}, Case{0, 0, 0}, Case{200, 0, 200}, Case{0x70, 0x11, 4464},
                        Case{255, 255, 65535}}) {
    Frame64 image{};
    image[25] = c.low;
    image[26] = c.high;
    EXPECT_EQ(periodSpacingUm(image), c.um);
  }
}

TEST(SerialNumber, EightDecimalsSingleBlanks) {
  Frame64 image{};
  for (int i = 0; i < 8; ++i) image[30 + i] = static_cast<uint8_t>(i + 1);
  image[29] = 99;
  image[38] = 99;
  EXPECT_EQ(serialNumberText(image), "Seriennummer : 1 2 3 4 5 6 7 8");

  for (int i = 0; i < 8; ++i) image[30 + i] = 255;
  EXPECT_EQ(serialNumberText(image), "Seriennummer : 255 255 255 255 255 255 255 255");

  EXPECT_EQ(serialNumberText(Frame64{}), "Seriennummer : 0 0 0 0 0 0 0 0");
}

}  // namespace
}  // namespace velmora

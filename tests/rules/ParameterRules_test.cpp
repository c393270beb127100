// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/ParameterRules.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Byte 25 counts ones and byte 26 counts 256s: 232 + 3 * 256 = 1000, and 0x70 + 0x11 * 256 = 4464.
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
  // The neighbours of bytes 30 to 37 get a value of their own, so a read shifted by one byte would
  // show 99 in the text.
  image[29] = 99;
  image[38] = 99;
  EXPECT_EQ(serialNumberText(image), "Seriennummer : 1 2 3 4 5 6 7 8");

  for (int i = 0; i < 8; ++i) image[30 + i] = 255;
  EXPECT_EQ(serialNumberText(image), "Seriennummer : 255 255 255 255 255 255 255 255");

  EXPECT_EQ(serialNumberText(Frame64{}), "Seriennummer : 0 0 0 0 0 0 0 0");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The increment is the spacing in millimetres divided by the steps: 0,2 / 8192 = 0.0000244140625.
// An empty text or zero steps yields 0, so callers get no division by zero.
TEST(Increment, FromSelectionTable) {
  struct Case { const char* text; char sep; int32_t steps; double expected; };
  const Case cases[] = {
      {"1", ',', 1000, 0.001},        // "1µm" of the four-entry list
      {"1", ',', 512, 0.001953125},   // "0,5µm" of the three-entry list
      {"0,2", ',', 8192, 0.0000244140625},
      {"", ',', 1000, 0.0},           // no spacing yet
      {"1", ',', 0, 0.0},             // nothing selected
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(incrementForSelection(c.text, c.sep, c.steps), c.expected) << c.text;
}

TEST(Increment, FromImageKeepsTheValueWhileStepsAreUnknown) {
  Frame64 image{};
  image[25] = 232;
  image[26] = 3;  // 1000 µm
  double increment = 7.0;
  // With zero steps the call reports false and leaves the caller's variable alone, where
  // incrementForSelection returns 0. With 1000 steps, 1000 µm is 1 mm and gives 0.001.
  EXPECT_FALSE(incrementForImage(image, 0, increment));
  EXPECT_EQ(increment, 7.0);
  EXPECT_TRUE(incrementForImage(image, 1000, increment));
  EXPECT_DOUBLE_EQ(increment, 0.001);
}

}  // namespace
}  // namespace velmora

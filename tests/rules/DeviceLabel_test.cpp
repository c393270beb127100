// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/DeviceLabel.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ModelName, ByProductId) {
  struct Case { double pid; const char* name; };
  // The lookup is exact: 62166 has a name, while its neighbour 62167 falls back to "Velmora ?", as
  // do 0 and the largest 32-bit value.
  const Case cases[] = {{63623, "Velmora 2012"}, {65282, "Velmora 2011"}, {62166, "Velmora 2016"},
                        {0, "Velmora ?"},        {4294967295.0, "Velmora ?"}, {62167, "Velmora ?"}};
  for (const Case& c : cases) EXPECT_EQ(modelNameFor(c.pid), c.name) << c.pid;
}

TEST(DeviceLabelText, VersionAndProductId) {
  struct Case { double release; double pid; const char* label; };
  // The release is printed as hundredths with two decimals, so 209 gives 2.09 and 5 gives 0.05.
  // The product id is cut to its low 16 bits and padded to four hex digits: 0x12345 gives 2345,
  // 0x12 gives 0012.
  const Case cases[] = {
      {261, 62166, "Velmora 2016: USB Version 2.61 PID F2D6"},
      {209, 62166, "Velmora 2016: USB Version 2.09 PID F2D6"},
      {210, 62166, "Velmora 2016: USB Version 2.10 PID F2D6"},
      {205, 62166, "Velmora 2016: USB Version 2.05 PID F2D6"},
      {1000, 62166, "Velmora 2016: USB Version 10.00 PID F2D6"},
      {0, 0, "Velmora 2016: USB Version 0.00 PID 0000"},
      {65535, 4294967295.0, "Velmora 2016: USB Version 655.35 PID FFFF"},
      {109, 0x12, "Velmora 2016: USB Version 1.09 PID 0012"},
      {5, 0x12345, "Velmora 2016: USB Version 0.05 PID 2345"},
  };
  for (const Case& c : cases) EXPECT_EQ(deviceLabel("Velmora 2016", c.release, c.pid), c.label);
}

TEST(DeviceLabelText, UsesTheGivenModelName) {
  // 63623 is a number that modelNameFor knows, yet the label keeps "Velmora ?", so deviceLabel
  // must not look the name up itself.
  EXPECT_EQ(deviceLabel("Velmora ?", 261, 63623), "Velmora ?: USB Version 2.61 PID F887");
}

}  // namespace
}  // namespace velmora

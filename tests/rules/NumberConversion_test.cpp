// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NumberConversion.h"
#include "common/QuotedText.h"

#include <gtest/gtest.h>

#include "common/RuntimeError.h"

namespace velmora {
namespace {

// Leading blanks, one sign and then decimal digits or hex digits after $, 0x or 0X are taken. The
// sign counts in the range check: a magnitude of 2147483648 fits with a minus in front, so
// "-$80000000" gives INT32_MIN.
TEST(StrToInt, AcceptedTexts) {
  struct Case { const char* text; int32_t value; };
  const Case cases[] = {
      {"0", 0},           {"255", 255},         {" 12", 12},          {"   7", 7},
      {"+5", 5},          {"-1", -1},           {"007", 7},           {"$FF", 255},
      {"$ff", 255},       {"0x10", 16},         {"0X1f", 31},         {"-$10", -16},
      {"+0x10", 16},      {" -0x7FFFFFFF", -2147483647},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"-$80000000", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strToInt(c.text), c.value) << '"' << c.text << '"';
  }
}

// Hex gets no wrap to negative numbers: "$80000000" is 2147483648, one above INT32_MAX, and must
// throw like its decimal twin.
TEST(StrToInt, RejectedTextsNameTheText) {
  const char* cases[] = {"",   " ",    "12 ", "1a",  "$",   "0x",  "+",          "-",
                         "1.0", "1,0", "\t1", "$G",  "0x1g", "2147483648", "$80000000",
                         "99999999999999999999", "- 1", "+-1", "x10"};
  for (const char* text : cases) {
    try {
      strToInt(text);
      // Records the failure without leaving the test, so the remaining texts still run.
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const EConvertError& e) {
      // Quoted as messages quote outside text: "\t1" shows as "\x091".
      EXPECT_EQ(std::string(e.what()),
                std::string("''") + quotedText(text) + "'' ist kein gültiger Integer-Wert");
    }
  }
}

}  // namespace
}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/RuntimeError.h"

namespace velmora {
namespace {

// Up to 15 significant digits are written, with trailing zeros dropped. Plain notation reaches
// down to 0.0001 and up to 15 digits before the separator; beyond that an exponent follows, so
// 0.00009 becomes "9E-5" and 1e15 becomes "1E15". Negative zero loses its sign.
TEST(FormatGeneral, Examples) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {1, "1"},
      {0.02, "0,02"},
      {0.001953125, "0,001953125"},
      {0.0000244140625, "2,44140625E-5"},
      {0, "0"},
      {-0.0, "0"},
      {0.001, "0,001"},
      {0.0001, "0,0001"},
      {0.00009, "9E-5"},
      {70, "70"},
      {65.535, "65,535"},
      {-0.25, "-0,25"},
      {1.0 / 3.0, "0,333333333333333"},
      {2.0 / 3.0, "0,666666666666667"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456789.0, "1,23456789012346E18"},
      {-1.5e-7, "-1,5E-7"},
      {1e100, "1E100"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatGeneral(c.v, ','), c.text) << c.v;
}

TEST(FormatGeneral, UsesTheGivenSeparator) {
  EXPECT_EQ(formatGeneral(0.001953125, '.'), "0.001953125");
  EXPECT_EQ(formatGeneral(0.0000244140625, '.'), "2.44140625E-5");
}

// Four decimals are written even for whole numbers, without an exponent or thousands separators.
// The sign depends on the rounded result: -0.00004 rounds to zero and shows no minus, while
// -0.00005001 rounds to -0,0001 and keeps it.
TEST(FormatFixed4, Examples) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {6.144, "6,1440"},
      {-0.25, "-0,2500"},
      {12.5, "12,5000"},
      {1.0000000000000007, "1,0000"},
      {-8e-17, "0,0000"},
      {-0.00004, "0,0000"},
      {-0.00005001, "-0,0001"},
      {0, "0,0000"},
      {0.37, "0,3700"},
      {-1234567.891, "-1234567,8910"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFixed4(c.v, ','), c.text) << c.v;
}

// A value exactly halfway between two four-decimal texts (an odd multiple of
// 1/32) rounds away from zero; anything off the tie rounds to the nearer text.
TEST(FormatFixed4, ExactTiesRoundAwayFromZero) {
  // 0.03125 times 10000 is 312.5, which rounding half to even would turn into 312 instead of the
  // expected 313. The row at 2^40 needs more care: its value is exact in a double, but scaled by
  // 10000 it passes 2^53, where the half no longer fits.
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {0.03125, "0,0313"},
      {-0.03125, "-0,0313"},
      {0.09375, "0,0938"},
      {-0.15625, "-0,1563"},
      {0.21875, "0,2188"},
      {1.96875, "1,9688"},
      {-3.46875, "-3,4688"},
      {9999.96875, "9999,9688"},
      {-9999.96875, "-9999,9688"},
      {0.96875, "0,9688"},
      {std::ldexp(1.0, 40) + 0.03125, "1099511627776,0313"},
      {0.03125 - 1.0 / 1024.0 / 1024.0, "0,0312"},  // just below the tie
      {0.03125 + 1.0 / 1024.0 / 1024.0, "0,0313"},
      {0.00005, "0,0001"},   // not exact in binary: lies just above
      {-0.00015, "-0,0001"},  // lies just below the tie in magnitude
  };
  for (const Case& c : cases) EXPECT_EQ(formatFixed4(c.v, ','), c.text) << c.v;
  EXPECT_EQ(formatFixed4(-0.03125, '.'), "-0.0313");
}

TEST(ParseFloat, FormattedValuesRoundTrip) {
  const double values[] = {1,     0.02,  0.001953125, 0.0000244140625, 0,       0.001, 1.0 / 3.0,
                           65.535, 70,   -0.25,       1e15,            1e-300,  123456789012345.0};
  // The allowed error scales with the value. 1/3 cut to 15 digits is off by about 3.3E-16, well
  // inside the 3.3E-15 allowed, while 0 gets no tolerance and must come back exactly.
  for (double v : values) {
    for (char sep : {',', '.'}) {
      const std::string text = formatGeneral(v, sep);
      // 15 digits: the text gives back the value to that precision.
      EXPECT_NEAR(parseFloat(text, sep), v, std::fabs(v) * 1e-14) << text;
    }
  }
  // The text carries all nine digits of the literal, so the nearest double is the same one and an
  // exact comparison holds.
  EXPECT_EQ(parseFloat("2,44140625E-5", ','), 0.0000244140625);
}

// Digits may be missing on one side of the separator, leading zeros carry no meaning, and the
// exponent letter may be in either case.
TEST(ParseFloat, AcceptedForms) {
  struct Case { const char* text; double value; };
  const Case cases[] = {{"1", 1},       {"+1,5", 1.5},   {"-0,25", -0.25}, {",5", 0.5},
                        {"5,", 5},      {"1e3", 1000},   {"1E+3", 1000},   {"1,5E-2", 0.015},
                        {"0070", 70}};
  for (const Case& c : cases) EXPECT_EQ(parseFloat(c.text, ','), c.value) << c.text;
}

// Unlike strToInt, a leading blank is refused here. A point is refused while the comma is the
// separator, and "1E999" throws because it overflows a double instead of turning into infinity.
TEST(ParseFloat, RejectedTexts) {
  const char* cases[] = {"", " 1", "1 ", "1.5", "1,5,5", ",", "E5", "1E", "1E+", "abc", "1x",
                         "INF", "NAN", "1E999", "--1", "+"};
  for (const char* text : cases) {
    try {
      parseFloat(text, ',');
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const EConvertError& e) {
      // These texts are short and printable, so quoting leaves them unchanged and the raw text can
      // be compared.
      EXPECT_EQ(std::string(e.what()), std::string("''") + text + "'' ist kein gültiger Gleitkommawert");
    }
  }
}

}  // namespace
}  // namespace velmora

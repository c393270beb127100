// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/Composition.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/RuntimeError.h"

namespace velmora {
namespace {

// The request is filled with this value so that a byte nobody wrote can be recognised. It lies
// outside the image's values, 100 to 163, and the shadow's, so a copied byte cannot be mistaken
// for an untouched one.
constexpr uint8_t kUntouched = 0xA5;

// Holds one set of inputs and buffers for Einstellung_auswerten. state is built over the members
// above it, so a test changes those directly and reads the results back from the same members.
class CompositionTest : public testing::Test {
 protected:
  CompositionTest() {
    // Every register gets a value of its own, so a byte copied from the wrong place shows up.
    // Registers 0 and 2 are set apart because the function changes single bits in them.
    for (int k = 0; k < 16; ++k) shadow[k] = static_cast<uint8_t>(0x40 + k);
    shadow[0] = 0x30;
    shadow[2] = 0x00;
    for (int k = 0; k < 64; ++k) image[k] = static_cast<uint8_t>(100 + k);
    request.fill(kUntouched);
    in.rot1 = false;
    in.ref1 = false;
    in.fehlerSpeichern = false;
    in.abz = false;
    in.selectedEntry = 0;
    in.axisText = "7";
    in.spacingText = "1";
    in.decimalSeparator = ',';
  }

  // Mode 0 writes the registers to bytes 12 to 26 of the request, mode 1 the whole parameter block
  // to bytes 1 to 41.
  void compose(uint8_t mode) {
    frameMode = mode;
    Einstellung_auswerten(in, state);
  }

  ResolutionState res;
  uint8_t frameMode = 0;
  int32_t ttl = 0;
  RegisterImage33 shadow{};
  Frame64 image{};
  Frame64 request{};
  CompositionInputs in;
  CompositionState state{res, frameMode, ttl, shadow, image, request};
};

TEST_F(CompositionTest, Register2FromDirection) {
  struct Case { bool rot; uint8_t shadow2; uint8_t expected; };
  // Only bits 4 and 5 belong to the direction: both are set when rot1 is on, only bit 4 when it is
  // off. So 0xFF becomes 0xDF and 0x20 becomes 0x10, while the other bits stay.
  for (const Case& c : {Case{true, 0x00, 0x30}, Case{false, 0xFF, 0xDF}, Case{false, 0x20, 0x10},
                        Case{true, 0xCF, 0xFF}}) {
    shadow[2] = c.shadow2;
    in.rot1 = c.rot;
    compose(0);
    EXPECT_EQ(request[13], c.expected) << "rot " << c.rot << " shadow " << int(c.shadow2);
    EXPECT_EQ(shadow[2], c.expected) << "stored back";
  }
}

TEST_F(CompositionTest, Register0FromSelection) {
  struct Case { bool fineVariant; uint8_t shadow0; int entry; uint8_t reg0; int32_t ttl; uint8_t fineBits; };
  // The upper three bits of register 0 are kept and the lower five take the code of the entry:
  // 0x30 keeps 0x20, and code 28 makes it 0x3C. The same entry 2 gives code 8 and ttl 1 with
  // FineVariant on.
  const Case cases[] = {
      {true, 0x47, 1, 0x48, 0, 8},
      {true, 0x47, 2, 0x48, 1, 8},
      {false, 0x30, 2, 0x3C, 0, 8},
      {false, 0xF0, 3, 0xFD, 0, 7},
      {true, 0x47, 0, 0x47, 0, 9},
  };
  for (const Case& c : cases) {
    res = ResolutionState{};
    res.FineVariant = c.fineVariant;
    shadow[0] = c.shadow0;
    in.selectedEntry = c.entry;
    // None of the cases expects 5, so a ttl that was not written is noticed, also where 0 is the
    // right result.
    ttl = 5;
    compose(1);
    EXPECT_EQ(request[1], c.reg0) << "entry " << c.entry;
    EXPECT_EQ(shadow[0], c.reg0) << "stored back";
    EXPECT_EQ(ttl, c.ttl);
    EXPECT_EQ(request[41], c.ttl) << "parameter byte 40";
    EXPECT_EQ(res.FineBits, c.fineBits);
  }
}

TEST_F(CompositionTest, NoSelectionKeepsCodeAndFineBits) {
  res.ResolutionCode = 0;
  res.FineBits = 11;
  res.StepsPerPeriod = 2000;
  // With no entry selected, the resolution set before is used: 0x70 keeps 0x60 and code 0 adds
  // nothing.
  in.selectedEntry = -1;
  shadow[0] = 0x70;
  compose(1);
  EXPECT_EQ(request[1], 0x60) << "code 0 goes out unchecked";
  EXPECT_EQ(res.FineBits, 11);
  EXPECT_EQ(res.StepsPerPeriod, 2000);
}

TEST_F(CompositionTest, RegisterFrameLayout) {
  // Registers 13 to 15 are not sent from the shadow. These values must not appear in the request,
  // where the fixed bytes 0x0E, 0x0F and 0x10 stand in their place.
  shadow[13] = 0x99;
  shadow[14] = 0x98;
  shadow[15] = 0x97;
  compose(0);
  for (int b = 0; b < 12; ++b) EXPECT_EQ(request[b], kUntouched) << "byte " << b;
  EXPECT_EQ(request[12], shadow[1]);
  EXPECT_EQ(request[13], 0x10);
  // Register r goes to byte 11 + r. Register 0 would be byte 11, which this frame leaves alone.
  for (int r = 3; r <= 12; ++r) EXPECT_EQ(request[11 + r], shadow[r]) << "register " << r;
  EXPECT_EQ(request[24], 0x0E);
  EXPECT_EQ(request[25], 0x0F);
  EXPECT_EQ(request[26], 0x10);
  for (int b = 27; b < 64; ++b) EXPECT_EQ(request[b], kUntouched) << "byte " << b;
}

TEST_F(CompositionTest, ParameterFrameLayout) {
  shadow[13] = 0x99;
  shadow[14] = 0x98;
  shadow[15] = 0x97;
  in.rot1 = true;
  in.ref1 = true;
  in.fehlerSpeichern = true;
  // The one flag left off while the other three are on; bytes 28, 30 and 40 must then read 1, 0
  // and 1.
  in.abz = false;
  in.axisText = "42";
  compose(1);

  EXPECT_EQ(request[0], kUntouched) << "the command is the caller's";
  EXPECT_EQ(request[1], 0x30);
  EXPECT_EQ(request[2], shadow[1]);
  EXPECT_EQ(request[3], 0x30);
  // Parameter byte k goes to request byte 1 + k, and the registers take up parameter bytes 0 to
  // 15.
  for (int r = 3; r <= 12; ++r) EXPECT_EQ(request[1 + r], shadow[r]) << "register " << r;
  EXPECT_EQ(request[14], 0x0E);
  EXPECT_EQ(request[15], 0x0F);
  EXPECT_EQ(request[16], 0x10);
  EXPECT_EQ(request[17], image[16]);
  EXPECT_EQ(request[18], image[17]);
  EXPECT_EQ(request[19], 42);
  for (int k = 19; k <= 24; ++k) EXPECT_EQ(request[1 + k], image[k]) << "parameter byte " << k;
  // A spacing of 1 is 1000 micrometres, 0x03E8, sent with the low byte first.
  EXPECT_EQ(request[26], 0xE8);
  EXPECT_EQ(request[27], 0x03);
  EXPECT_EQ(request[28], 1);
  EXPECT_EQ(request[29], image[28]);
  EXPECT_EQ(request[30], 0);
  for (int k = 30; k <= 38; ++k) EXPECT_EQ(request[1 + k], image[k]) << "parameter byte " << k;
  EXPECT_EQ(request[40], 1);
  EXPECT_EQ(request[41], 0);
  for (int b = 42; b < 64; ++b) EXPECT_EQ(request[b], kUntouched) << "byte " << b;
}

TEST_F(CompositionTest, PeriodSpacingToMicrometres) {
  struct Case { const char* text; uint8_t low; uint8_t high; };
  // The value times 1000 is rounded with halves going to the even number: 62.5 gives 62, 187.5
  // gives 188, 2.5 gives 2. Only the low 16 bits are kept, so 70000 (0x11170) is sent as 0x1170
  // and -1000 as 0xFC18.
  const Case cases[] = {
      {"1", 0xE8, 0x03},      {"0,0625", 0x3E, 0x00}, {"0,1875", 0xBC, 0x00},
      {"70", 0x70, 0x11},     {"0", 0x00, 0x00},      {"65,535", 0xFF, 0xFF},
      {"0,0005", 0x00, 0x00}, {"0,0015", 0x02, 0x00}, {"0,0025", 0x02, 0x00},
      {"-1", 0x18, 0xFC},
      {"1E300", 0x00, 0x00},
  };
  for (const Case& c : cases) {
    in.spacingText = c.text;
    compose(1);
    EXPECT_EQ(request[26], c.low) << c.text;
    EXPECT_EQ(request[27], c.high) << c.text;
    // The spacing is stored back into the image too, at parameter bytes 25 and 26, one below their
    // places in the request.
    EXPECT_EQ(image[25], c.low) << c.text;
    EXPECT_EQ(image[26], c.high) << c.text;
  }
}

TEST_F(CompositionTest, AxisNumberLimits) {
  in.axisText = "255";
  compose(1);
  EXPECT_EQ(request[19], 255);
  in.axisText = "0";
  compose(1);
  EXPECT_EQ(request[19], 0);
}

struct AxisFailure {
  const char* text;
  bool rangeError;
  const char* message;
};

// Test names and failure output show the case, not its bytes.
void PrintTo(const AxisFailure& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Looked up by index, so the order must follow the values given to INSTANTIATE_TEST_SUITE_P.
// googletest allows no blanks or punctuation in these names, so the texts themselves cannot serve.
const char* const kAxisCaseNames[] = {"Above255", "Negative", "Empty", "InnerBlank"};

class AxisNumberFailure : public CompositionTest, public testing::WithParamInterface<AxisFailure> {};

// The frame is built from front to back, so an axis text that fails leaves a half-written request:
// registers and parameter bytes 16 and 17 are in place and nothing after them. Registers 0 and 2
// are already stored back in the shadow by then.
TEST_P(AxisNumberFailure, StopsAtTheAxisByte) {
  const AxisFailure& c = GetParam();
  in.axisText = c.text;
  in.rot1 = true;
  in.selectedEntry = 2;
  const Frame64 imageBefore = image;
  frameMode = 1;
  try {
    Einstellung_auswerten(in, state);
    FAIL() << "no error for " << c.text;
  } catch (const ERangeError& e) {
    EXPECT_TRUE(c.rangeError);
    EXPECT_STREQ(e.what(), c.message);
  } catch (const EConvertError& e) {
    EXPECT_FALSE(c.rangeError);
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_EQ(request[1], 0x3C);
  EXPECT_EQ(request[16], 0x10);
  EXPECT_EQ(request[18], image[17]);
  for (int b = 19; b < 64; ++b) EXPECT_EQ(request[b], kUntouched) << "byte " << b;
  EXPECT_EQ(shadow[0], 0x3C);
  EXPECT_EQ(shadow[2], 0x30);
  // The image is changed only by the spacing, which comes after the axis byte.
  EXPECT_EQ(image, imageBefore);
}

// 256 and -1 are whole numbers that do not fit into a byte and give ERangeError. An empty text and
// "1 2" are no numbers at all and give EConvertError.
INSTANTIATE_TEST_SUITE_P(
    Cases, AxisNumberFailure,
    testing::Values(AxisFailure{"256", true, "Fehler bei Bereichsprüfung"},
                    AxisFailure{"-1", true, "Fehler bei Bereichsprüfung"},
                    AxisFailure{"", false, "'''' ist kein gültiger Integer-Wert"},
                    AxisFailure{"1 2", false, "''1 2'' ist kein gültiger Integer-Wert"}),
    [](const testing::TestParamInfo<AxisFailure>& info) { return std::string(kAxisCaseNames[info.index]); });

TEST_F(CompositionTest, BadSpacingStopsAfterByte25) {
  in.spacingText = "1.5";  // the separator is ','
  const Frame64 imageBefore = image;
  frameMode = 1;
  try {
    Einstellung_auswerten(in, state);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "''1.5'' ist kein gültiger Gleitkommawert");
  }
  for (int k = 19; k <= 24; ++k) EXPECT_EQ(request[1 + k], image[k]) << "parameter byte " << k;
  for (int b = 26; b < 64; ++b) EXPECT_EQ(request[b], kUntouched) << "byte " << b;
  EXPECT_EQ(image, imageBefore);
}

TEST_F(CompositionTest, CheckRefusesExactlyWhatTheParameterFrameRefuses) {
  // The last pair is wrong in both fields, so the check must also report the axis before the
  // spacing, as the composition does.
  const std::pair<const char*, const char*> cases[] = {
      {"7", "1"},     {"0", "0,0625"}, {"255", "70"}, {"256", "1"}, {"-1", "1"},
      {"", "1"},      {"1 2", "1"},    {"7", "1.5"},  {"7", ""},    {"x", "y"},
  };
  for (const auto& [axis, spacing] : cases) {
    SCOPED_TRACE(std::string(axis) + " / " + spacing);
    in.axisText = axis;
    in.spacingText = spacing;
    std::string checked, composed;
    try {
      checkParameterInputs(in);
    } catch (const std::exception& e) {
      checked = e.what();
    }
    try {
      compose(1);
    } catch (const std::exception& e) {
      composed = e.what();
    }
    // Two empty texts mean that both accepted the input. Otherwise the messages must match word
    // for word.
    EXPECT_EQ(checked, composed);
  }
}

TEST_F(CompositionTest, RegisterFrameAfterParameterFrameKeepsItsTail) {
  in.ref1 = true;
  in.fehlerSpeichern = true;
  in.abz = true;
  compose(1);
  const Frame64 parameterFrame = request;
  compose(0);
  for (int b = 27; b <= 41; ++b) EXPECT_EQ(request[b], parameterFrame[b]) << "byte " << b;
  EXPECT_EQ(request[12], shadow[1]);
  // Held 0xE8, the low byte of the spacing, after the parameter frame. The register frame ends
  // here and overwrites it, so only bytes 27 to 41 survive.
  EXPECT_EQ(request[26], 0x10);
}

TEST_F(CompositionTest, StepsPerPeriodUntouched) {
  res.StepsPerPeriod = 4096;
  in.selectedEntry = 3;
  compose(1);
  // Composing takes over the entry's code but not its steps; the reset function below does set the
  // steps for code 29, to 100.
  EXPECT_EQ(res.StepsPerPeriod, 4096);
  EXPECT_EQ(res.ResolutionCode, 29);
}

TEST(ResetRegister0, ByteAndResolution) {
  struct Case { int32_t code; uint8_t shadow0; uint8_t byte12; int32_t steps; uint8_t fineBits; };
  // Byte 12 joins the shadow's upper three bits with the code: 0xE7 keeps 0xE0, and code 8 makes
  // it 0xE8. Steps and fine bits follow from the code.
  const Case cases[] = {
      {16, 0x3F, 0x30, 2000, 11},
      {8, 0xE7, 0xE8, 256, 8},
      {29, 0x00, 0x1D, 100, 7},
      {0, 0x47, 0x40, 1234, 9},  // no entry: steps and fine bits kept
  };
  for (const Case& c : cases) {
    ResolutionState res;
    res.ResolutionCode = c.code;
    // None of the known codes gives 1234 steps or 9 fine bits, so it is plain whether the function
    // replaced them or kept them.
    res.StepsPerPeriod = 1234;
    res.FineBits = 9;
    RegisterImage33 shadow{};
    shadow[0] = c.shadow0;
    Frame64 request;
    request.fill(kUntouched);
    Einstellung_auswerten_Reset_Register0(res, shadow, request);
    EXPECT_EQ(request[12], c.byte12) << "code " << c.code;
    EXPECT_EQ(res.StepsPerPeriod, c.steps) << "code " << c.code;
    EXPECT_EQ(res.FineBits, c.fineBits) << "code " << c.code;
    for (int b = 0; b < 64; ++b) {
      if (b != 12) EXPECT_EQ(request[b], kUntouched) << "byte " << b;
    }
  }
}

}  // namespace
}  // namespace velmora

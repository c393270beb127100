// SPDX-License-Identifier: GPL-3.0-or-later
#include "registers/RegisterRules.h"

#include "registers/Frames.h"

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <string>

namespace velmora {
namespace {

// The acceptance a register read applies to its reply.
bool registerReplyAccepted(const RegisterImage33& reply) {
  // Both images are scratch space that the check needs as arguments; the verdict alone is passed
  // on.
  RegisterImage33 shadow{}, check{};
  return checkRegisterRead(reply, shadow, check).accepted;
}

TEST(RegisterCheckValue, KnownValues) {
  const uint8_t lowNibbleChecks[16] = {15, 12, 9, 10, 3, 0, 5, 6, 4, 7, 2, 1, 8, 11, 14, 13};
  for (int b = 0; b < 16; ++b) {
    EXPECT_EQ(registerCheckValue(static_cast<uint8_t>(b)), lowNibbleChecks[b]) << "byte " << b;
  }
  // The high nibble takes part too: 0x30 and 0x80 share the low nibble 0 with byte 0, yet give 0
  // and 1 instead of 15.
  struct Case { uint8_t byte; uint8_t check; };
  for (const Case& c : {Case{0x30, 0}, Case{0x80, 1}, Case{0xFF, 11}, Case{0x13, 15}}) {
    EXPECT_EQ(registerCheckValue(c.byte), c.check) << "byte " << int(c.byte);
  }
}

// The 256 bytes spread evenly over the values 0 to 15. A check value therefore narrows a register
// down to 16 candidates, and a random wrong byte still matches with a chance of 1 in 16.
TEST(RegisterCheckValue, EveryCheckValueIsSharedBySixteenBytes) {
  std::map<int, int> histogram;
  for (int b = 0; b < 256; ++b) {
    const int check = registerCheckValue(static_cast<uint8_t>(b));
    ASSERT_LE(check, 15);
    ++histogram[check];
  }
  EXPECT_EQ(histogram.size(), 16u);
  for (const auto& [check, count] : histogram) EXPECT_EQ(count, 16) << "check " << check;
}

// Builds a reply that passes the check: registers in bytes 0 to 15, the status in byte 16, and the
// check value of register k in byte 17 + k. The status stays 0 until a test sets it.
RegisterImage33 imageWithRightChecks(const std::array<uint8_t, 16>& registers) {
  RegisterImage33 image{};
  for (int k = 0; k < 16; ++k) {
    image[k] = registers[k];
    image[17 + k] = registerCheckValue(registers[k]);
  }
  return image;
}

TEST(RegisterCheckImage, WritesOnlyTheCheckBytes) {
  RegisterImage33 image{};
  // Multiples of 17 run from 0x00 over 0x11 to 0xFF, so both nibbles change from register to
  // register.
  for (int k = 0; k < 16; ++k) image[k] = static_cast<uint8_t>(k * 17);
  RegisterImage33 check;
  // The filler makes stray writes visible: bytes 0 to 16 must still hold 0xAA after the
  // calculation, while the sixteen bytes behind them are replaced.
  check.fill(0xAA);
  Register_CRC_berechnen(image, check);
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(check[k], 0xAA) << "byte " << k;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(check[17 + k], registerCheckValue(image[k])) << "register " << k;
}

// A register of 0 has the check value 15, so a reply of nothing but zeros is refused. Filling
// bytes 17 to 32 with 0x0F makes the same registers acceptable.
TEST(RegisterReply, AcceptedOnlyWithEveryCheckValueRight) {
  RegisterImage33 zeros{};
  EXPECT_FALSE(registerReplyAccepted(zeros)) << "zero check values are wrong for zero registers";

  RegisterImage33 zeroRegisters{};
  for (int k = 17; k < 33; ++k) zeroRegisters[k] = 0x0F;
  EXPECT_TRUE(registerReplyAccepted(zeroRegisters));

  RegisterImage33 reg1 = zeroRegisters;
  reg1[1] = 0x01;
  // Register 1 has its check value in byte 18, and the byte 0x01 checks to 12, which is 0x0C.
  reg1[18] = 0x0C;
  EXPECT_TRUE(registerReplyAccepted(reg1));
  reg1[18] = 0x1C;  // right low nibble, wrong high nibble
  EXPECT_FALSE(registerReplyAccepted(reg1));
}

TEST(RegisterReply, StatusByteTakesNoPart) {
  RegisterImage33 image = imageWithRightChecks({0x47, 1, 0x20, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16});
  image[16] = 1;
  EXPECT_TRUE(registerReplyAccepted(image));
  // Byte 32 checks register 15, the last one. One flipped bit there is enough for a refusal, which
  // also shows that the loop over the checks reaches the end of the image.
  image[32] ^= 0x01;
  EXPECT_FALSE(registerReplyAccepted(image));
}

// The gaps at 0 to 2 and 14 to 15 give an empty result, as do numbers outside the table such as -1
// and 32, so callers may pass a code without checking its range first.
TEST(ResolutionTable, CodesWithoutEntry) {
  for (int code : {-1, 0, 1, 2, 14, 15, 32, 255}) EXPECT_FALSE(lookupResolution(code)) << "code " << code;
}

TEST(ResolutionTable, EntriesFollowTheirConstructionRules) {
  for (int code = 3; code <= 31; ++code) {
    if (code == 14 || code == 15) continue;
    const auto e = lookupResolution(code);
    // Leaves the test on a missing entry, since the lines below dereference it.
    ASSERT_TRUE(e) << "code " << code;
    // FineBits is the smallest n with 2^n >= steps.
    EXPECT_GE(int64_t{1} << e->fineBits, e->steps) << "code " << code;
    // 2000 steps need 11 bits because 1024 < 2000 <= 2048. For a power of two equality is enough:
    // 512 steps need 9 bits, not 10.
    EXPECT_LT(int64_t{1} << (e->fineBits - 1), e->steps) << "code " << code;
    // Codes 3 to 13 halve the steps each time, from 8192 at code 3 to 8 at code 13. Codes from 16
    // on follow no such formula, so the next test lists them one by one.
    if (code <= 13) EXPECT_EQ(e->steps, 1 << (16 - code)) << "code " << code;
  }
}

// An entry of -1 marks a valid code that has no line in a selection list. The index alone does not
// tell the list: codes 7 and 16 both have entry 0, one in the three-entry list and one in the
// four-entry list.
TEST(ResolutionTable, DecimalCodesAndListEntries) {
  struct Case { int code; int32_t steps; uint8_t fineBits; int entry; };
  const Case cases[] = {
      {7, 512, 9, 0},    {8, 256, 8, 1},    {16, 2000, 11, 0}, {17, 1600, 11, -1}, {18, 1000, 10, 1},
      {19, 800, 10, -1}, {20, 500, 9, -1},  {21, 400, 9, -1},  {22, 250, 8, -1},   {23, 125, 7, -1},
      {24, 320, 9, -1},  {25, 160, 8, -1},  {26, 80, 7, -1},   {27, 40, 6, -1},    {28, 200, 8, 2},
      {29, 100, 7, 3},   {30, 50, 6, -1},   {31, 25, 5, -1},   {3, 8192, 13, -1},  {13, 8, 3, -1},
  };
  for (const Case& c : cases) {
    const auto e = lookupResolution(c.code);
    ASSERT_TRUE(e) << "code " << c.code;
    EXPECT_EQ(e->steps, c.steps) << "code " << c.code;
    EXPECT_EQ(e->fineBits, c.fineBits) << "code " << c.code;
    EXPECT_EQ(e->listEntry, c.entry) << "code " << c.code;
  }
}

// The position of a text is its meaning, as lookupResolution and selectionToCode work with the
// index. Reordering a list means changing both of them too. The bytes C2 B5 are the UTF-8 form of
// µ.
TEST(ResolutionLists, Texts) {
  EXPECT_STREQ(kFourEntryList[0], "0,5\xC2\xB5m");
  EXPECT_STREQ(kFourEntryList[1], "1\xC2\xB5m");
  EXPECT_STREQ(kFourEntryList[2], "5\xC2\xB5m");
  EXPECT_STREQ(kFourEntryList[3], "10\xC2\xB5m");
  EXPECT_STREQ(kThreeEntryList[0], "0,5\xC2\xB5m");
  EXPECT_STREQ(kThreeEntryList[1], "1\xC2\xB5m");
  EXPECT_STREQ(kThreeEntryList[2], "5\xC2\xB5m TTL/1\xC2\xB5m USB");
}

// One byte for register 0 and the state expected after decoding it; select is -1 where no list
// line fits. The name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
struct DecodeCase {
  const char* name;
  uint8_t reg0;
  uint8_t countBits;
  int32_t steps;
  uint8_t fineBits;
  bool fineVariant;
  int select;
};

// Test names and failure output show the case, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeRegister0 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRegister0, SetsStateAndSelection) {
  const DecodeCase& c = GetParam();
  // A state left by an earlier decode; codes without entry must keep it.
  ResolutionState st;
  st.ResolutionCode = 18;
  st.PeriodCounterMax = 1000;
  st.CountBits = 11;
  // 4096 steps and 12 bits belong to code 4, which none of the cases decode, so finding them
  // afterwards proves that they were kept.
  st.StepsPerPeriod = 4096;
  st.FineBits = 12;
  st.FineVariant = true;

  const RegisterDecode d = decodeRegisters(c.reg0, 0x00, st);
  EXPECT_EQ(st.CountBits, c.countBits);
  EXPECT_EQ(st.StepsPerPeriod, c.steps);
  EXPECT_EQ(st.FineBits, c.fineBits);
  EXPECT_EQ(st.FineVariant, c.fineVariant);
  EXPECT_EQ(d.fineVariant, c.fineVariant);
  EXPECT_EQ(d.selectEntry, c.select);
  EXPECT_EQ(st.ResolutionCode, 18) << "a decode never sets the code";
  EXPECT_EQ(st.PeriodCounterMax, 1000) << "a decode never sets the divisor";
}

// The low five bits are the code and bits 5 and 6 the width; widths 0 to 3 end in 11, 7, 11 and 23
// count bits. 0x47 splits into width 2 and code 7, giving 11 count bits, 512 steps and the fine
// variant. Code 5 has steps but no list line, and code 14 has no table entry, yet both clear the
// fine variant.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRegister0,
    testing::Values(DecodeCase{"Code16Width1", 0x30, 7, 2000, 11, false, 0},
                    DecodeCase{"Code7Width2", 0x47, 11, 512, 9, true, 0},
                    DecodeCase{"Code8Width3", 0x68, 23, 256, 8, true, 1},
                    DecodeCase{"Code5Width3NoEntry", 0x65, 23, 2048, 11, false, -1},
                    DecodeCase{"Code14Width0KeepsValues", 0x0E, 11, 4096, 12, false, -1},
                    DecodeCase{"Code29", 0x3D, 7, 100, 7, false, 3},
                    DecodeCase{"Bit7Ignored0x90", 0x90, 11, 2000, 11, false, 0},
                    DecodeCase{"Plain0x10", 0x10, 11, 2000, 11, false, 0}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Bit 5 of register 2 decides alone: 0xDF has all the other bits set and still reads as not
// ticked.
TEST(DecodeRegister2, DirectionBit) {
  ResolutionState st;
  EXPECT_TRUE(decodeRegisters(0x30, 0x20, st).directionTicked);
  EXPECT_FALSE(decodeRegisters(0x30, 0x10, st).directionTicked);
  EXPECT_TRUE(decodeRegisters(0x30, 0xFF, st).directionTicked);
  EXPECT_FALSE(decodeRegisters(0x30, 0xDF, st).directionTicked);
}

TEST(SelectionToCode, Table) {
  struct Case { int entry; int fourEntryCode; int threeEntryCode; };
  // The third argument is the code to fall back on, here 21, for entries outside 0 to 3. In the
  // three-entry variant, entries 1 and 2 share code 8, and entry 3 still maps to 29 although that
  // list ends at 2.
  const Case cases[] = {{0, 16, 7}, {1, 18, 8}, {2, 28, 8}, {3, 29, 29}, {-1, 21, 21}, {4, 21, 21}};
  for (const Case& c : cases) {
    EXPECT_EQ(selectionToCode(c.entry, false, 21), c.fourEntryCode) << "entry " << c.entry;
    EXPECT_EQ(selectionToCode(c.entry, true, 21), c.threeEntryCode) << "entry " << c.entry;
  }
}

TEST(EvaluateSelection, SetsCodeAndDivisor) {
  struct Case { bool fineVariant; int entry; int32_t code; int32_t max; };
  const Case cases[] = {{true, 0, 7, 512}, {true, 1, 8, 256},  {true, 2, 8, 256},
                        {false, 0, 16, 2000}, {false, 1, 18, 1000}, {false, 2, 28, 200}, {false, 3, 29, 100}};
  for (const Case& c : cases) {
    ResolutionState st;
    st.FineVariant = c.fineVariant;
    // Evaluating a selection writes the code and the divisor, which is the table's step count for
    // that code. StepsPerPeriod belongs to the decode, so the odd 77 must survive.
    st.StepsPerPeriod = 77;
    selresTabelle2_auswerten(c.entry, st);
    EXPECT_EQ(st.ResolutionCode, c.code) << "entry " << c.entry << " fine " << c.fineVariant;
    EXPECT_EQ(st.PeriodCounterMax, c.max) << "entry " << c.entry << " fine " << c.fineVariant;
    EXPECT_EQ(st.StepsPerPeriod, 77);
  }
}

TEST(EvaluateSelection, NoSelectionKeepsCodeAndDivisor) {
  ResolutionState fresh;
  selresTabelle2_auswerten(-1, fresh);
  EXPECT_EQ(fresh.ResolutionCode, 0);
  EXPECT_EQ(fresh.PeriodCounterMax, 0);

  ResolutionState earlier;
  earlier.ResolutionCode = 28;
  earlier.PeriodCounterMax = 200;
  // An entry past the end is treated like -1: nothing is written, and the code and divisor of the
  // last valid selection stay in force.
  selresTabelle2_auswerten(7, earlier);
  EXPECT_EQ(earlier.ResolutionCode, 28);
  EXPECT_EQ(earlier.PeriodCounterMax, 200);
}

}  // namespace
}  // namespace velmora

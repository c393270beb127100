// SPDX-License-Identifier: GPL-3.0-or-later
#include "measurement/MeasurementRules.h"

#include "sim/SensorEncoding.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "common/RuntimeError.h"
#include "parameters/NumberText.h"

namespace velmora {
namespace {

// Writes `count` bits of `value`, most significant first, one per byte.
void putBits(Frame64& frame, int first, int count, uint64_t value) {
  // With value 6 and count 3 the bytes become 1, 1, 0. A count of 0 writes nothing, which the case
  // without fine bits relies on.
  for (int i = 0; i < count; ++i) frame[first + i] = (value >> (count - 1 - i)) & 1u;
}

struct PositionCase {
  const char* name;
  // One less than the width of the counter: the counter takes countBits + 1 bytes, the first of
  // them its sign bit.
  uint8_t countBits;
  uint8_t fineBits;
  int32_t stepsPerPeriod;
  // The raw bit pattern of the counter, in two's complement. For a 12-bit counter 0xFFF means -1
  // and 0x800 means -2048.
  uint64_t counterBits;
  uint64_t fineValue;
  int64_t expectedSteps;
};

// Test names and failure output show the case, not its bytes.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class DecodePosition : public testing::TestWithParam<PositionCase> {};

TEST_P(DecodePosition, StepCount) {
  const PositionCase& c = GetParam();
  Frame64 frame{};
  putBits(frame, 0, c.countBits + 1, c.counterBits);
  // The fine value follows directly behind the counter, so its start depends on countBits.
  putBits(frame, c.countBits + 1, c.fineBits, c.fineValue);
  frame[47] = 0x0F;  // error flags do not matter
  const PositionResult r = decodePosition(frame, c.countBits, c.fineBits, c.stepsPerPeriod, 0.5);
  EXPECT_TRUE(r.decoded);
  EXPECT_EQ(r.steps, c.expectedSteps);
  // The factor 0.5 is a power of two and the products stay exact in a double, so plain equality is
  // allowed here.
  EXPECT_EQ(r.positionMm, static_cast<double>(c.expectedSteps) * 0.5);
}

// The step count is counter * stepsPerPeriod + fine: 1 * 4096 + 2048 gives 6144. The fine part is
// added for negative counters too, so -1 * 4096 + 100 gives -3996. The two cases beyond 32 bits
// reach about 2^36 and fail if the product is formed in a 32-bit type.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePosition,
    testing::Values(
        PositionCase{"WorkedExample", 11, 12, 4096, 1, 2048, 6144},
        PositionCase{"Counter24AllOnes", 23, 11, 2000, 0xFFFFFF, 0, -2000},
        PositionCase{"Counter24TopBitOnly", 23, 11, 1, 0x800000, 0, -8388608},
        PositionCase{"Counter24AllButTop", 23, 11, 1, 0x7FFFFF, 0, 8388607},
        PositionCase{"Counter12Min", 11, 12, 1, 0x800, 0, -2048},
        PositionCase{"Counter12Max", 11, 12, 1, 0x7FF, 0, 2047},
        PositionCase{"Counter8Min", 7, 8, 1, 0x80, 0, -128},
        PositionCase{"Counter8MinusOne", 7, 8, 1, 0xFF, 0, -1},
        PositionCase{"NegativeCounterAddsFine", 11, 12, 4096, 0xFFF, 100, -3996},
        PositionCase{"Beyond32BitPositive", 23, 13, 8192, 8388607, 8191, 8388607LL * 8192 + 8191},
        PositionCase{"Beyond32BitNegative", 23, 13, 8192, 0x800000, 0, -8388608LL * 8192},
        PositionCase{"NoFineBits", 7, 0, 100, 3, 0, 300}),
    [](const testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

TEST(DecodePositionText, WorkedExampleShows6Comma1440) {
  Frame64 frame{};
  // Byte 11 is the lowest counter bit, worth 4096 steps, and byte 12 the top fine bit, worth 2048.
  // The sum of 6144 steps at 0.001 mm is 6.144 mm, padded to four decimals.
  frame[11] = 1;
  frame[12] = 1;
  const PositionResult r = decodePosition(frame, 11, 12, 4096, 0.001);
  EXPECT_EQ(r.steps, 6144);
  EXPECT_EQ(formatFixed4(r.positionMm, ','), "6,1440");
}

TEST(DecodePositionBytes, ValuesAreUsedUnmasked) {
  Frame64 frame{};
  // Byte 7 is the lowest counter place, so the 2 is taken as two periods of 10 steps. A decoder
  // that masked each byte to one bit would give 0.
  frame[7] = 2;  // counts twice the weight of its place
  EXPECT_EQ(decodePosition(frame, 7, 3, 10, 1.0).steps, 20);
  frame[7] = 0;
  frame[10] = 3;  // lowest fine byte
  EXPECT_EQ(decodePosition(frame, 7, 3, 10, 1.0).steps, 3);
}

TEST(DecodePositionCorrections, Bytes60And50) {
  struct Case { uint8_t b60; uint8_t b50; int deltaSteps; };
  // Both bytes are signed, and their sum is subtracted from the position in steps. 0xFF is -1 and
  // adds one step; 0x80 and 0x7F are -128 and 127, together -1, and again add one; 5 and 5 take
  // away ten.
  const Case cases[] = {{0xFF, 0x00, 1}, {0x00, 0x01, -1}, {0xFF, 0x01, 0}, {0x80, 0x7F, 1}, {0x05, 0x05, -10}};
  const double inc = 0.001;
  for (const Case& c : cases) {
    Frame64 frame{};
    frame[11] = 1;
    frame[12] = 1;
    frame[60] = c.b60;
    frame[50] = c.b50;
    const PositionResult r = decodePosition(frame, 11, 12, 4096, inc);
    EXPECT_EQ(r.steps, 6144) << "corrections do not change the step count";
    // Compared with a tolerance because 0.001 has no exact binary form.
    EXPECT_NEAR(r.positionMm, (6144 + c.deltaSteps) * inc, 1e-12) << int(c.b60) << ' ' << int(c.b50);
  }
}

TEST(DecodePositionCorrections, UndecodedShowsOnlyCorrections) {
  // None of these is one of the counter sizes 7, 11 and 23 that the other tests decode. 8, 12 and
  // 24 are the full widths, an easy mix-up with countBits.
  for (uint8_t countBits : {0, 8, 12, 24, 255}) {
    Frame64 frame;
    // All position bytes are 1, so a decode that went ahead anyway would give a step count other
    // than 0.
    frame.fill(1);
    frame[60] = 3;
    frame[50] = 0xFE;  // -2
    const PositionResult r = decodePosition(frame, countBits, 12, 4096, 0.5);
    EXPECT_FALSE(r.decoded) << int(countBits);
    EXPECT_EQ(r.steps, 0);
    EXPECT_DOUBLE_EQ(r.positionMm, -(3 - 2) * 0.5);
  }
}

TEST(ErrorMonitor, FirstFrameWithErrorCountsOne) {
  ErrorMonitors m;
  EXPECT_TRUE(monitorStep(0x01, m));
  EXPECT_EQ(m.timeout.colour, PanelColour::Red);
  // The monitors start without an error, so an error already present in the first frame counts as
  // a new one.
  EXPECT_EQ(m.timeout.count, 1);
  EXPECT_EQ(m.checksum.colour, PanelColour::Green);
  EXPECT_EQ(m.checksum.count, 0);
}

TEST(ErrorMonitor, EpisodesAreCountedOnce) {
  ErrorMonitors m;
  monitorStep(0x00, m);
  // The count goes up on the change from green to red, not per frame: 100 frames in a row with the
  // error are one episode.
  for (int i = 0; i < 100; ++i) monitorStep(0x04, m);
  EXPECT_EQ(m.voltage.count, 1);
  EXPECT_FALSE(monitorStep(0x00, m));
  EXPECT_EQ(m.voltage.colour, PanelColour::Green);
  EXPECT_EQ(m.voltage.count, 1) << "the count stays when the error goes";
  monitorStep(0x04, m);
  EXPECT_EQ(m.voltage.count, 2);
}

TEST(ErrorMonitor, ClearedCountStartsAgainAtOne) {
  ErrorMonitors m;
  monitorStep(0x08, m);
  monitorStep(0x08, m);
  m.speed.count = 0;  // CE while red
  // Red with a count of 0 would hide an error that is still there, so the next frame with the flag
  // counts it as 1 although the colour does not change.
  monitorStep(0x08, m);
  EXPECT_EQ(m.speed.count, 1);

  monitorStep(0x00, m);
  m.speed.count = 0;  // CE while green
  monitorStep(0x00, m);
  EXPECT_EQ(m.speed.count, 0);
  monitorStep(0x08, m);
  EXPECT_EQ(m.speed.count, 1);
}

TEST(ErrorMonitor, EachBitHasItsMonitor) {
  struct Case { uint8_t flags; ErrorMonitor ErrorMonitors::*monitor; };
  const Case cases[] = {{0x01, &ErrorMonitors::timeout}, {0x02, &ErrorMonitors::checksum},
                        {0x04, &ErrorMonitors::voltage}, {0x08, &ErrorMonitors::speed}};
  for (const Case& c : cases) {
    ErrorMonitors m;
    EXPECT_TRUE(monitorStep(c.flags, m));
    // Checks the other three monitors as well, so a flag that reaches two monitors is found.
    for (auto member : {&ErrorMonitors::timeout, &ErrorMonitors::checksum, &ErrorMonitors::voltage,
                        &ErrorMonitors::speed}) {
      const bool mine = member == c.monitor;
      EXPECT_EQ((m.*member).colour, mine ? PanelColour::Red : PanelColour::Green) << int(c.flags);
      EXPECT_EQ((m.*member).count, mine ? 1 : 0) << int(c.flags);
    }
  }
}

TEST(ErrorMonitor, AllOrNoneAndHighBitsIgnored) {
  ErrorMonitors m;
  // Only the low four bits are error flags. With just the high bits set, no monitor may change and
  // the result is false.
  monitorStep(0xF0, m);
  EXPECT_FALSE(monitorStep(0xF0, m));
  for (const ErrorMonitor* mon : {&m.timeout, &m.checksum, &m.voltage, &m.speed}) {
    EXPECT_EQ(mon->colour, PanelColour::Green);
    EXPECT_EQ(mon->count, 0);
  }
  EXPECT_TRUE(monitorStep(0x0F, m));
  for (const ErrorMonitor* mon : {&m.timeout, &m.checksum, &m.voltage, &m.speed}) {
    EXPECT_EQ(mon->colour, PanelColour::Red);
    EXPECT_EQ(mon->count, 1);
  }
}

TEST(RefRampTest, RisesInHundredStepsThenTurns) {
  RefRamp r;
  uint8_t status = 0;
  EXPECT_FALSE(rampStep(r, status).pause);
  EXPECT_EQ(r.value, 0.01);
  EXPECT_EQ(status, 1);
  for (int i = 2; i <= 100; ++i) ASSERT_FALSE(rampStep(r, status).pause) << "step " << i;
  // The exact value comes from adding 0.01 a hundred times. A ramp computed as step number times
  // 0.01 would end at 1 and fail this comparison.
  EXPECT_EQ(r.value, 1.0000000000000007);
  EXPECT_EQ(formatFixed4(r.value, ','), "1,0000");

  status = 0;
  // The step that finds the value at the top turns and moves in one go: it asks for a pause, swaps
  // the direction and already goes down to 0.99.
  EXPECT_TRUE(rampStep(r, status).pause);
  EXPECT_EQ(r.falling, 1);
  EXPECT_EQ(r.rising, 0);
  EXPECT_NEAR(r.value, 0.99, 1e-12);
  EXPECT_EQ(status, 0);
}

TEST(RefRampTest, FallsBelowZeroShownAsZeroThenTurns) {
  RefRamp r;
  uint8_t status = 0;
  // These are 100 rising steps and the one that turns, which is also the first falling step. The
  // next loop therefore starts counting at 2.
  for (int i = 0; i < 101; ++i) rampStep(r, status);
  for (int i = 2; i <= 100; ++i) ASSERT_FALSE(rampStep(r, status).pause) << "falling step " << i;
  // Rounding errors leave the value a tiny bit below zero after the last step. The text must still
  // be "0,0000", without a minus sign.
  EXPECT_LT(r.value, 0.0);
  EXPECT_GT(r.value, -1e-15);
  EXPECT_EQ(formatFixed4(r.value, ','), "0,0000");

  EXPECT_TRUE(rampStep(r, status).pause);
  EXPECT_EQ(r.rising, 1);
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(r.value, 0.01, 1e-12);
}

TEST(RefRampTest, StatusTwoHoldsTheRamp) {
  RefRamp r;
  r.value = 0.37;
  uint8_t status = 2;
  // Status 2 freezes the value and is itself left unchanged, while the steps at other statuses
  // write 0 or 1 to it depending on the direction.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(rampStep(r, status).pause);
  EXPECT_EQ(r.value, 0.37);
  EXPECT_EQ(status, 2);

  r.value = 1.5;  // at an end the direction still turns
  // The end check runs even while the ramp is held: direction and pause change, but the value
  // stays at 1.5.
  EXPECT_TRUE(rampStep(r, status).pause);
  EXPECT_EQ(r.value, 1.5);
  EXPECT_EQ(r.falling, 1);
}

TEST(ReferenceButton, TableRows) {
  struct Case {
    bool withRef;
    uint8_t status;
    uint8_t latchBefore;
    RefCaption caption;
    uint8_t latchAfter;
    int32_t activeAfter;  // starts at 1
  };
  // Bit 0 of the status goes before bit 1, so 3 still gives RefAnfahren. With bit 1 alone the
  // first step gives RefOk, sets the latch and clears the active value. While the latch is set,
  // status 2 changes nothing more, so the active value is not cleared again. The other rows
  // release the latch, and without a reference the status plays no part.
  const Case cases[] = {
      {false, 2, 1, RefCaption::RefQ, 0, 1},         {false, 1, 0, RefCaption::RefQ, 0, 1},
      {true, 1, 1, RefCaption::RefAnfahren, 0, 1},   {true, 3, 0, RefCaption::RefAnfahren, 0, 1},
      {true, 2, 0, RefCaption::RefOk, 1, 0},         {true, 6, 0, RefCaption::RefOk, 1, 0},
      {true, 2, 1, RefCaption::Unchanged, 1, 1},     {true, 0, 1, RefCaption::RefQ, 0, 1},
      {true, 4, 0, RefCaption::RefQ, 0, 1},
  };
  for (const Case& c : cases) {
    uint8_t latch = c.latchBefore;
    int32_t active = 1;
    EXPECT_EQ(referenceButtonStep(c.withRef, c.status, latch, active), c.caption)
        << "withRef " << c.withRef << " status " << int(c.status) << " latch " << int(c.latchBefore);
    EXPECT_EQ(latch, c.latchAfter);
    EXPECT_EQ(active, c.activeAfter);
  }
}

TEST(ReferenceButton, ConditionBytes) {
  Frame64 frame;
  frame.fill(1);
  EXPECT_FALSE(referenceConditionLost(frame));
  // A zero in either of the two bytes is enough. Each is cleared alone, with the other back at 1.
  frame[62] = 0;
  EXPECT_TRUE(referenceConditionLost(frame));
  frame[62] = 1;
  frame[63] = 0;
  EXPECT_TRUE(referenceConditionLost(frame));
}

TEST(SensorFrame, WorkedExample) {
  Frame64 frame{};
  encodeSensorFrame(frame, 11, 12, 1, 2048, 1, 1);
  // Twelve counter bits with value 1, twelve fine bits with value 2048 and the two flag bits make
  // up the 26 bits that the check code covers.
  const std::string covered = "00000000000110000000000011";
  for (int i = 0; i < 26; ++i) EXPECT_EQ(frame[i], covered[i] - '0') << "byte " << i;
  const uint8_t code[6] = {0, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(frame[26 + i], code[i]) << "byte " << 26 + i;
  // The function returns the code as it is sent, already inverted: 0x18 is 011000, the six bytes
  // above with the most significant bit first.
  EXPECT_EQ(sensorCheckCode(frame.data(), 26, 11), 0x18);
}

TEST(SensorFrame, CheckCodeDividesTheMessage) {
  // Appending the uninverted code to the covered bits leaves no remainder,
  // so the code over message plus code is the inversion mask itself.
  struct Case { uint8_t countBits; uint8_t fineBits; int64_t counter; uint32_t fine; };
  const Case cases[] = {{7, 3, -5, 6}, {7, 11, 100, 1999}, {11, 9, -2048, 511}, {23, 13, 8388607, 8191},
                        {23, 5, -1, 0}};
  for (const Case& c : cases) {
    Frame64 frame{};
    encodeSensorFrame(frame, c.countBits, c.fineBits, c.counter, c.fine, 0, 1);
    // One more than countBits for the counter, plus the fine bits and the two flags. The check
    // code starts at this index.
    const int covered = c.countBits + c.fineBits + 3;
    // The code has 5 bits with the small counter and 6 bits with the other two.
    const int width = c.countBits == 7 ? 5 : 6;
    const uint8_t mask = static_cast<uint8_t>((1 << width) - 1);
    Frame64 withRaw = frame;
    // Undoes the inversion in the frame, so that message and code together divide evenly. The
    // remainder 0 is then inverted by the function and appears as 0x1F or 0x3F.
    for (int i = 0; i < width; ++i) withRaw[covered + i] ^= 1;
    EXPECT_EQ(sensorCheckCode(withRaw.data(), covered + width, c.countBits), mask) << int(c.countBits);
  }
}

TEST(SensorFrame, EncodedFramesDecode) {
  struct Case { uint8_t countBits; uint8_t fineBits; int32_t steps; int64_t counter; uint32_t fine; };
  // Takes each counter size to its limits. For example, -128 periods of 8 steps plus 7 must decode
  // to -1017.
  const Case cases[] = {{7, 3, 8, -128, 7},       {7, 11, 2000, 127, 1999},    {11, 12, 4096, -1, 100},
                        {11, 9, 512, 2047, 511},  {23, 13, 8192, -8388608, 1}, {23, 13, 8192, 8388607, 8191}};
  for (const Case& c : cases) {
    Frame64 frame{};
    encodeSensorFrame(frame, c.countBits, c.fineBits, c.counter, c.fine, 1, 0);
    const PositionResult r = decodePosition(frame, c.countBits, c.fineBits, c.steps, 1.0);
    // The 64-bit counter makes this a 64-bit product, which the 24-bit counter cases need.
    EXPECT_EQ(r.steps, c.counter * c.steps + c.fine) << int(c.countBits) << ' ' << c.counter;
  }
}

TEST(SensorFrame, FiveBitCodeLeavesTheSixthByte) {
  Frame64 frame;
  frame.fill(7);
  encodeSensorFrame(frame, 7, 3, 1, 1, 0, 0);
  // Here 8 counter bits, 3 fine bits and 2 flags fill bytes 0 to 12 and the code bytes 13 to 17.
  // Byte 18 would be the sixth code byte and must keep its 7.
  EXPECT_EQ(frame[18], 7);
  // The frame was filled with 7, so a value of at most 1 proves that the code byte was written.
  for (int i = 13; i < 18; ++i) EXPECT_LE(frame[i], 1) << "byte " << i;
}

TEST(SensorFrame, LayoutBeyondTheFrameIsRefused) {
  Frame64 frame{};
  // Counter and fine value alone would fill all 64 bytes, leaving no room for the flags and the
  // check code. The encoder has to throw instead of writing past the frame.
  EXPECT_THROW(encodeSensorFrame(frame, 23, 40, 0, 0, 0, 0), ERangeError);
}

}  // namespace
}  // namespace velmora

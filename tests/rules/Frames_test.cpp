// SPDX-License-Identifier: GPL-3.0-or-later
#include "registers/Frames.h"

#include "measurement/MeasurementRules.h"
#include "parameters/ParameterFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace velmora {
namespace {

// A value that none of the expected header bytes has, so a byte that was written can be told from
// one that was skipped.
constexpr uint8_t kUntouched = 0xA5;

TEST(FramesTest, HeadersWriteOnlyTheirBytes) {
  struct Case {
    const char* name;
    std::function<void(Frame64&)> write;
    std::map<int, uint8_t> bytes;  // every byte written; the rest stays untouched
  };
  // Adds a zero for each index in the range to the bytes given. emplace does not replace an
  // existing key, so a byte listed explicitly would keep its value even inside the range.
  auto zeros = [](int first, int last, std::map<int, uint8_t> m) {
    for (int i = first; i <= last; ++i) m.emplace(i, 0);
    return m;
  };
  // Reading and writing registers share command byte 2 and differ in bytes 10 and 11. The last
  // three headers set only the command byte, so the caller's other bytes have to survive.
  const Case cases[] = {
      {"register read", writeRegisterReadHeader, zeros(1, 11, {{0, 2}})},
      {"register write", writeRegisterWriteHeader, zeros(1, 9, {{0, 2}, {10, 1}, {11, 1}})},
      {"reset", writeResetHeader, zeros(1, 10, {{0, 5}, {11, 1}})},
      {"parameter read", writeParameterReadHeader, zeros(1, 10, {{0, 4}, {11, 1}})},
      {"parameter write", writeParameterWriteHeader, {{0, 3}}},
      {"sensor", writeSensorHeader, {{0, 6}}},
      {"reference", writeReferenceHeader, {{0, 16}}},
  };
  for (const Case& c : cases) {
    Frame64 f;
    f.fill(kUntouched);
    c.write(f);
    for (int i = 0; i < 64; ++i) {
      const auto it = c.bytes.find(i);
      EXPECT_EQ(f[i], it == c.bytes.end() ? kUntouched : it->second) << c.name << " byte " << i;
    }
  }
}

// Builds a reply as the verdict expects it: registers in bytes 0 to 15, the status in byte 16, and
// in bytes 17 to 32 one check value per register, in the same order.
RegisterImage33 replyWith(const std::array<uint8_t, 16>& regs, uint8_t status) {
  RegisterImage33 r{};
  for (int k = 0; k < 16; ++k) {
    r[k] = regs[k];
    r[17 + k] = registerCheckValue(regs[k]);
  }
  r[16] = status;
  return r;
}

TEST(FramesTest, RegisterReadVerdict) {
  const std::array<uint8_t, 16> regs = {0x72, 0x01, 0x10, 0x21, 0x40, 0x08, 0, 0x7F,
                                        0x80, 0,    3,    0,    0,    0x0E, 0x0F, 0x10};
  struct Case { const char* name; RegisterImage33 reply; bool accepted; bool statusError; bool good; };
  RegisterImage33 wrongCheck = replyWith(regs, 0);
  // Byte 18 is the check value of register 1. A comparison of the low bits alone would let this
  // reply through.
  wrongCheck[18] |= 0x10;  // right low bits, wrong high bits
  // Zero registers with zero check values must be refused, so an empty buffer cannot pass for
  // sixteen registers that are really zero.
  RegisterImage33 allZero{};
  const Case cases[] = {
      {"right", replyWith(regs, 0), true, false, true},
      {"status 1", replyWith(regs, 1), true, true, false},
      {"status 2 is no error", replyWith(regs, 2), true, false, true},
      {"wrong check value", wrongCheck, false, false, false},
      {"all zero", allZero, false, false, false},
  };
  for (const Case& c : cases) {
    RegisterImage33 shadow;
    // Filled with a foreign value to show that the shadow is really overwritten by the call.
    shadow.fill(kUntouched);
    RegisterImage33 check{};
    const RegisterReadVerdict v = checkRegisterRead(c.reply, shadow, check);
    EXPECT_EQ(v.accepted, c.accepted) << c.name;
    EXPECT_EQ(v.statusError, c.statusError) << c.name;
    EXPECT_EQ(v.good(), c.good) << c.name;
    // Holds for refused replies too, so a caller has to look at the verdict and cannot take the
    // shadow's content as proof of a good read.
    EXPECT_EQ(shadow, c.reply) << c.name << ": the shadow takes every reply";
  }
}

TEST(FramesTest, RegisterWriteAndResetEchoes) {
  Frame64 request{};
  // Consecutive values make each byte unique, so an echo compared at a shifted position would not
  // match.
  for (int i = 0; i < 64; ++i) request[i] = static_cast<uint8_t>(0x40 + i);
  RegisterImage33 echo{};
  // The echo starts at request byte 12, behind the header: reply bytes 0 to 14 repeat request
  // bytes 12 to 26.
  for (int i = 0; i <= 14; ++i) echo[i] = request[12 + i];

  struct Case { const char* name; int spoil; uint8_t status; bool writeMatches; bool resetMatches; bool statusError; };
  // Byte 14 counts for a register write but not for a reset. The status is judged apart from the
  // echo: status 1 is reported even when all echoed bytes match.
  const Case cases[] = {
      {"whole echo", -1, 0, true, true, false},
      {"byte 0 differs", 0, 0, false, false, false},
      {"byte 14 differs", 14, 0, false, true, false},
      {"byte 15 is not compared", 15, 0, true, true, false},
      {"status 1", -1, 1, true, true, true},
  };
  for (const Case& c : cases) {
    RegisterImage33 reply = echo;
    // Flipping all bits guarantees a difference whatever the byte held before.
    if (c.spoil >= 0) reply[c.spoil] ^= 0xFF;
    reply[16] = c.status;
    const EchoVerdict w = checkRegisterWriteEcho(reply, request);
    const EchoVerdict r = checkResetEcho(reply, request);
    EXPECT_EQ(w.echoMatches, c.writeMatches) << c.name;
    EXPECT_EQ(r.echoMatches, c.resetMatches) << c.name;
    EXPECT_EQ(w.statusError, c.statusError) << c.name;
    EXPECT_EQ(r.statusError, c.statusError) << c.name;
  }
}

TEST(FramesTest, EchoLamp) {
  struct Case { bool matches; bool status; bool verifyBefore; bool green; };
  // Green needs a matching echo, a clear status error and a false verifyBefore. Each of the last
  // three cases breaks exactly one of these.
  for (const Case& c : {Case{true, false, false, true}, Case{false, false, false, false},
                        Case{true, true, false, false}, Case{true, false, true, false}}) {
    EXPECT_EQ(echoLampGreen({c.matches, c.status}, c.verifyBefore), c.green)
        << c.matches << c.status << c.verifyBefore;
  }
}

TEST(FramesTest, Markers) {
  struct Case { uint8_t marker; bool readGood; bool writeGood; };
  // The marker in byte 63 is different for the two directions: a comma confirms a read and a plus
  // sign a write. One must not pass for the other.
  for (const Case& c : {Case{',', true, false}, Case{'+', false, true}, Case{0, false, false}}) {
    Frame64 reply{};
    reply[63] = c.marker;
    EXPECT_EQ(parameterReadMarkerGood(reply), c.readGood) << int(c.marker);
    EXPECT_EQ(parameterWriteMarkerGood(reply), c.writeGood) << int(c.marker);
  }
}

TEST(FramesTest, RegisterDecodeSetsSelectionAndDirection) {
  CompositionInputs in{false, false, false, false, 3, "", "", '.'};
  applyRegisterDecode({true, -1, true}, in);
  EXPECT_EQ(in.selectedEntry, -1);
  EXPECT_TRUE(in.rot1);
  // Reverses all values of the first call, so a setting that is only ever switched on, or a
  // selection that is not replaced, would fail here.
  applyRegisterDecode({false, 1, false}, in);
  EXPECT_EQ(in.selectedEntry, 1);
  EXPECT_FALSE(in.rot1);
}

TEST(FramesTest, ParameterImageSetsTextsAndFlags) {
  struct Case {
    const char* name;
    // Offsets into the image as read, without a command byte. Bytes 25 and 26 are the spacing in
    // µm, low byte first: 0xE8 and 3 give 1000, shown as "1", and two FF bytes give 65535, shown
    // as "65.535".
    std::map<int, uint8_t> bytes;
    bool applyRef;
    int entryBefore;
    std::string spacing, axis;
    bool fehler, abz, ref;
    int entryAfter;
  };
  // The flags in bytes 27 and 29 go by bit 0: 254 is off and 3 is on. The reference byte 39 is off
  // for 2 as well. With value 1, byte 40 moves entry 1 to entry 2, but leaves entry 3 where it is.
  const Case cases[] = {
      {"1 mm, axis 7, flags by bit 0", {{25, 0xE8}, {26, 3}, {18, 7}, {27, 254}, {29, 3}, {39, 1}},
       true, 0, "1", "7", false, true, true, 0},
      {"0.2 mm, reference 2 is not set", {{25, 200}, {39, 2}, {27, 1}}, true, 1, "0.2", "0", true,
       false, false, 1},
      {"reference left alone in the first read", {{39, 0}}, false, 3, "0", "0", false, false, true, 3},
      {"ttl moves entry 1 to 2", {{40, 1}}, true, 1, "0", "0", false, false, false, 2},
      {"ttl leaves entry 3", {{40, 1}}, true, 3, "0", "0", false, false, false, 3},
      {"ttl 2 does not move", {{40, 2}}, true, 1, "0", "0", false, false, false, 1},
      {"65.535 mm", {{25, 0xFF}, {26, 0xFF}, {18, 255}}, true, -1, "65.535", "255", false, false,
       false, -1},
  };
  for (const Case& c : cases) {
    Frame64 image{};
    for (const auto& [k, v] : c.bytes) image[k] = v;
    // The reference switch starts on and the texts start as "x" and "y", so the cases show both
    // what is overwritten and what the first read leaves alone.
    CompositionInputs in{false, true, false, false, c.entryBefore, "x", "y", '.'};
    applyParameterImage(image, c.applyRef, in);
    EXPECT_EQ(in.spacingText, c.spacing) << c.name;
    EXPECT_EQ(in.axisText, c.axis) << c.name;
    EXPECT_EQ(in.fehlerSpeichern, c.fehler) << c.name;
    EXPECT_EQ(in.abz, c.abz) << c.name;
    EXPECT_EQ(in.ref1, c.ref) << c.name;
    EXPECT_EQ(in.selectedEntry, c.entryAfter) << c.name;
  }
}

TEST(FramesTest, SpacingTextUsesTheGivenSeparator) {
  Frame64 image{};
  image[25] = 0xBC;  // 188 µm
  CompositionInputs in{false, false, false, false, 0, "", "", ','};
  applyParameterImage(image, true, in);
  EXPECT_EQ(in.spacingText, "0,188");
}

TEST(FramesTest, ReadBackMismatch) {
  Frame64 frame{};
  for (int i = 0; i < 64; ++i) frame[i] = static_cast<uint8_t>(i * 3);
  Frame64 readBack{};
  // The image read back has no command byte and therefore lies one place below the frame that was
  // written. The marker then fills the last byte.
  for (int k = 0; k < 63; ++k) readBack[k] = frame[k + 1];
  readBack[63] = ',';
  EXPECT_EQ(parameterReadBackMismatch(readBack, frame), -1);
  // The result is the index in the image, not in the frame. Index 40 is the last one compared,
  // which is byte 41 of the frame.
  for (int k : {0, 18, 40}) {
    Frame64 spoiled = readBack;
    spoiled[k] ^= 1;
    EXPECT_EQ(parameterReadBackMismatch(spoiled, frame), k);
  }
  Frame64 beyond = readBack;
  beyond[41] ^= 1;  // not composed, not compared
  EXPECT_EQ(parameterReadBackMismatch(beyond, frame), -1);

  RegisterImage33 regs{};
  regs[0] = 0x72;
  // Registers 1 to 15 are compared with frame bytes 12 to 26. Register 0 is checked against the
  // separate argument, so it has to be passed in by the caller.
  for (int r = 1; r < 16; ++r) regs[r] = frame[11 + r];
  EXPECT_EQ(registerReadBackMismatch(regs, 0x72, frame), -1);
  EXPECT_EQ(registerReadBackMismatch(regs, 0x73, frame), 0);
  for (int r : {1, 15}) {
    RegisterImage33 spoiled = regs;
    spoiled[r] ^= 1;
    EXPECT_EQ(registerReadBackMismatch(spoiled, 0x72, frame), r);
  }
}

}  // namespace
}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/EepFile.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "common/RuntimeError.h"

namespace velmora {
namespace {

Frame64 sampleFrame() {
  Frame64 frame{};
  frame[0] = 3;  // the command byte is not stored
  // The factor is odd, so the 41 products differ modulo 256 and a byte stored in the wrong place
  // shows up. Bytes 42 to 63 stay zero.
  for (int n = 1; n <= 41; ++n) frame[n] = static_cast<uint8_t>((n * 37) % 256);
  frame[1] = 0x48;
  // Bytes 26 and 27 hold 1000, low byte first (0xE8 + 3 * 256).
  frame[26] = 0xE8;
  frame[27] = 0x03;
  return frame;
}

EepLabels sampleLabels() {
  return EepLabels{"Velmora 2016: USB Version 2.61 PID F2D6", "3", "0", "12", "1"};
}

// The ending follows each line, the last one included. A case that wants no final line end has to
// cut it off afterwards.
std::string joinLines(const std::vector<std::string>& lines, const std::string& ending) {
  std::string text;
  for (const std::string& l : lines) text += l + ending;
  return text;
}

// Gives 63 lines, one decimal number per byte. Byte 0 is left out, so line index k holds frame
// byte k + 1.
std::vector<std::string> numberLines(const Frame64& frame) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 63; ++n) lines.push_back(std::to_string(frame[n]));
  return lines;
}

TEST(EepWrite, ExactBytes) {
  const Frame64 frame = sampleFrame();
  std::vector<std::string> lines = numberLines(frame);
  lines.push_back("Device_verbunden : Velmora 2016: USB Version 2.61 PID F2D6");
  // The literal is split because a hex escape takes in all hex digits after it: the "b" of the
  // next part would otherwise become part of the escape. The "f" in the next line has the same
  // problem.
  lines.push_back("Zeit\xFC" "berschreitungsfehler : 3");
  lines.push_back("Pr\xFC" "fsummenfehler  :0");
  lines.push_back("Spannungsfehler :12");
  // The uneven blanks around the colons and the spelling in these label lines are part of the
  // expected bytes. Tidying them up here makes the comparison fail.
  lines.push_back("Geschwindigkeisfehler  :1");
  const std::string expected = joinLines(lines, "\r\n");

  const std::string written = writeEepFile(frame, sampleLabels());
  EXPECT_EQ(written, expected);
  // Byte 1 is 0x48, written as 72, and byte 2 is 74. The first five characters therefore show that
  // the file starts with byte 1 and has CR LF between the numbers.
  EXPECT_EQ(written.substr(0, 5), "72\r\n7");
  EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
}

TEST(EepWrite, LabelsAreEncodedInTheCodePage) {
  EepLabels labels = sampleLabels();
  // The label comes in as UTF-8 and leaves in the code page: ä becomes E4, the euro sign becomes
  // 80, and the snowman, which has no place there, becomes a question mark.
  labels.deviceLabel = "Ger\xC3\xA4t \xE2\x82\xAC \xE2\x98\x83";  // ä, euro sign, snowman
  const std::string written = writeEepFile(Frame64{}, labels);
  EXPECT_NE(written.find("Device_verbunden : Ger\xE4t \x80 ?\r\n"), std::string::npos);
}

TEST(EepRead, RoundTrip) {
  const Frame64 frame = sampleFrame();
  const EepContent content = readEepFile(writeEepFile(frame, sampleLabels()));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(content.registers[k], frame[1 + k]) << "register " << k;
  for (int k = 16; k <= 62; ++k) EXPECT_EQ(content.params16to62[k - 16], frame[1 + k]) << "byte " << k;
}

TEST(EepRead, AcceptedTextForms) {
  const Frame64 frame = sampleFrame();
  const std::vector<std::string> lines = numberLines(frame);
  struct Case { const char* name; std::string bytes; };
  // What follows the 63 number lines is not parsed as a number, so label lines, "garbage" and an
  // empty line are accepted there. The label lines may also be missing altogether.
  const Case cases[] = {
      {"only number lines", joinLines(lines, "\r\n")},
      {"LF ends", joinLines(lines, "\n")},
      {"CR ends", joinLines(lines, "\r")},
      {"no final line end", joinLines(lines, "\r\n").substr(0, joinLines(lines, "\r\n").size() - 2)},
      {"UTF-8 BOM", "\xEF\xBB\xBF" + joinLines(lines, "\r\n") + "Zeit\xC3\xBC" "ber : 0\r\n"},
      {"extra lines", joinLines(lines, "\n") + "garbage\n\n"},
  };
  for (const Case& c : cases) {
    const EepContent content = readEepFile(c.bytes);
    EXPECT_EQ(content.registers[0], frame[1]) << c.name;
    EXPECT_EQ(content.params16to62[46], frame[63]) << c.name;
    EXPECT_EQ(content.params16to62[25 - 16], frame[26]) << c.name;
  }
}

// Widens each character with a zero byte, placed before it for big endian and after it for little
// endian. This is right for ASCII input only, which is enough for digits and line ends.
std::string toUtf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The zero byte is appended as a character. As a string literal it would end at once and add
    // nothing.
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

TEST(EepRead, Utf16ByteOrderMarks) {
  const Frame64 frame = sampleFrame();
  const std::string text = joinLines(numberLines(frame), "\r\n");
  for (bool bigEndian : {false, true}) {
    const EepContent content = readEepFile(toUtf16(text, bigEndian));
    EXPECT_EQ(content.registers[0], frame[1]) << "big endian " << bigEndian;
    EXPECT_EQ(content.params16to62[46], frame[63]) << "big endian " << bigEndian;
  }
}

TEST(EepRead, HexLinesAndBlanksBefore) {
  // All 63 lines must be present, as a shorter file is an error of its own. The lines not replaced
  // below just read as zero.
  std::vector<std::string> lines(63, "0");
  lines[0] = "$FF";
  lines[1] = "0x10";
  lines[2] = "  9";
  lines[20] = "+3";
  const EepContent content = readEepFile(joinLines(lines, "\r\n"));
  EXPECT_EQ(content.registers[0], 255);
  EXPECT_EQ(content.registers[1], 16);
  EXPECT_EQ(content.registers[2], 9);
  EXPECT_EQ(content.params16to62[4], 3);
}

struct BadFile {
  const char* name;
  // Counts from 0 and must stay below 63, because the line is replaced before the list is cut to
  // keepLines.
  int lineIndex;           // line to replace, -1 none
  const char* lineText;    // replacement
  int keepLines;           // number of lines kept
  // Compared with the whole text of the exception, so quotes, umlauts and the number in brackets
  // all have to match.
  const char* message;
};

// Test names and failure output show the case, not its bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class EepReadFailure : public testing::TestWithParam<BadFile> {};

TEST_P(EepReadFailure, ReportsTheRuntimeMessage) {
  const BadFile& c = GetParam();
  std::vector<std::string> lines(63, "1");
  if (c.lineIndex >= 0) lines[c.lineIndex] = c.lineText;
  // Cutting after the replacement lets one case have both a bad line and missing lines, as
  // "FirstErrorWins" does.
  lines.resize(c.keepLines);
  try {
    readEepFile(joinLines(lines, "\r\n"));
    // Reached when readEepFile returns normally. Without it a file that is wrongly accepted would
    // pass the test unnoticed.
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EepReadFailure,
    testing::Values(
        BadFile{"TrailingBlank", 4, "12 ", 63, "''12 '' ist kein gültiger Integer-Wert"},
        BadFile{"EmptyLine", 30, "", 63, "'''' ist kein gültiger Integer-Wert"},
        BadFile{"Letters", 0, "abc", 63, "''abc'' ist kein gültiger Integer-Wert"},
        BadFile{"Above255", 20, "256", 63, "Fehler bei Bereichsprüfung"},
        BadFile{"Negative", 62, "-1", 63, "Fehler bei Bereichsprüfung"},
        BadFile{"FirstErrorWins", 3, "x", 10, "''x'' ist kein gültiger Integer-Wert"},
        BadFile{"SixtyTwoLines", -1, "", 62, "Listenindex überschreitet das Maximum (62)"},
        BadFile{"SixteenLines", -1, "", 16, "Listenindex überschreitet das Maximum (16)"},
        BadFile{"EmptyFile", -1, "", 0, "Listenindex überschreitet das Maximum (0)"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(EepRead, Cp1252LineInMessageBecomesUtf8) {
  std::vector<std::string> lines(63, "0");
  lines[5] = "5\xB5";  // micro sign in the code page
  try {
    readEepFile(joinLines(lines, "\r\n"));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    // The file has the single byte B5, while the message shows it as the two UTF-8 bytes C2 B5.
    // Lines are quoted in messages after decoding, not as raw bytes.
    EXPECT_EQ(std::string(e.what()), "''5\xC2\xB5'' ist kein gültiger Integer-Wert");
  }
}

TEST(Cp1252, FullTableRoundTrips) {
  std::string all;
  // Starts at 1, so the zero byte is not covered. The bytes that the code page leaves undefined,
  // such as 0x81, are included and must survive the way there and back.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
}

TEST(Cp1252, MappedCharacters) {
  struct Case { std::string cp1252; std::string utf8; };
  // Byte 0x81 has no character in the code page and maps to the control character U+0081, while
  // 0x80 maps to the euro sign U+20AC.
  const Case cases[] = {
      {"\x80", "\xE2\x82\xAC"},  {"\x8A", "\xC5\xA0"},     {"\x9F", "\xC5\xB8"},
      {"\x85", "\xE2\x80\xA6"},  {"\xFC", "\xC3\xBC"},     {"\xB5", "\xC2\xB5"},
      {"\xA0", "\xC2\xA0"},      {"\x81", "\xC2\x81"},     {"A", "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(Cp1252, UnmappableBecomesQuestionMark) {
  EXPECT_EQ(utf8ToCp1252("\xE2\x98\x83"), "?");          // snowman
  // The four bytes of this sequence give one question mark, not four, and decoding goes on
  // correctly with the "x".
  EXPECT_EQ(utf8ToCp1252("\xF0\x9F\x98\x80x"), "?x");    // outside the BMP
  // U+0080 cannot be written as byte 0x80, because that byte already stands for the euro sign. It
  // would otherwise come back as a different character.
  EXPECT_EQ(utf8ToCp1252("\xC2\x80"), "?");              // C1 control with a code-page character
  // An invalid byte costs one question mark and the text after it is kept. The literal is split
  // since "b" is a hex digit.
  EXPECT_EQ(utf8ToCp1252("a\xFF" "b"), "a?b");           // invalid byte
  EXPECT_EQ(utf8ToCp1252("\xC3"), "?");                  // cut sequence
}

}  // namespace
}  // namespace velmora

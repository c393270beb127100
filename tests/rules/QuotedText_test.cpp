// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/QuotedText.h"
#include "common/RuntimeError.h"
#include "parameters/EepFile.h"

namespace velmora {
namespace {

TEST(QuotedText, ShortTextsStayAsTheyAre) {
  for (const std::string text : {"", "abc", "12 ", "5\xC2\xB5", "C:\\Daten\\x.EEP", "\xE2\x82\xAC 1"})
    EXPECT_EQ(quotedText(text), text);
}

TEST(QuotedText, EscapesWhatWouldNotShow) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {std::string("1\0" "2", 3), "1\\x002"},
      {"a\tb", "a\\x09b"},
      {"\r\n", "\\x0D\\x0A"},
      {"\x7F", "\\x7F"},
      {"\x1B[2J", "\\x1B[2J"},                  // terminal escape
      {"\xC2\x81", "\\u0081"},                  // C1 control (byte 0x81 of the code page)
      {"a\xE2\x80\xAE" "b", "a\\u202Eb"},       // right-to-left override
      {"\xE2\x80\xA8", "\\u2028"},              // line separator
      {"\xFF" "1", "\\xFF1"},                   // no UTF-8
      {"\xC3", "\\xC3"},                        // cut sequence
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},      // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(quotedText(c.text), c.shown);
}

TEST(QuotedText, CutsAfterFortyCharactersWithAnEllipsis) {
  const std::string forty(40, '7');
  EXPECT_EQ(quotedText(forty), forty);
  EXPECT_EQ(quotedText(forty + "8"), forty + "\xE2\x80\xA6");
  EXPECT_EQ(quotedText(std::string(100'000'000, 'x')), std::string(40, 'x') + "\xE2\x80\xA6");
  // Characters, not bytes: forty umlauts stay whole.
  std::string umlauts;
  for (int i = 0; i < 41; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(quotedText(umlauts), umlauts.substr(0, 80) + "\xE2\x80\xA6");
  // Escapes count as one character each.
  EXPECT_EQ(quotedText(std::string(41, '\0')), [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\\x00";
    return s + "\xE2\x80\xA6";
  }());
}

TEST(QuotedText, MessagesOfALongOrBinaryLine) {
  // A file of one 1 MB line with a NUL after its first digit.
  const std::string file = "1" + std::string(1, '\0') + std::string(1'000'000, '9');
  try {
    readEepFile(file);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()),
              "''1\\x00" + std::string(38, '9') + "\xE2\x80\xA6'' ist kein gültiger Integer-Wert");
  }
  EXPECT_EQ(std::string(EConvertError::invalidFloat("0,5\x01").what()),
            "''0,5\\x01'' ist kein gültiger Gleitkommawert");
}

}  // namespace
}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NumberConversion.h"

#include "common/RuntimeError.h"

namespace velmora {

namespace {

// Parses text into a 32-bit integer in one pass: blanks, sign, base prefix, then digits. Each
// rejection throws with the whole original text, not the rest at the point of failure.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t strToInt(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }

  // Catches text without digits, such as "", "-", "$" or "0x".
  if (i == n) throw EConvertError::invalidInteger(text);

  // The magnitude may reach 2^31 so that the most negative value converts.
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = base == 16 ? hexDigitValue(text[i])
                                 : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) throw EConvertError::invalidInteger(text);
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    // "-2147483648" reaches the limit and passes; the same digits without the minus are refused
    // below.
    if (magnitude > kLimit) throw EConvertError::invalidInteger(text);
  }
  if (!negative && magnitude == kLimit) throw EConvertError::invalidInteger(text);
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/QuotedText.h"

#include <cstdint>
#include <cstdio>

#include "common/Utf8.h"

namespace velmora {

namespace {

// Escapes text for messages in one loop over its code points; quotedText and shownName differ just
// in the limit they pass to it.
bool shownEscaped(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string hex(const char* format, unsigned value) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// At most `limit` characters, then "…".
std::string escaped(const std::string& utf8, std::size_t limit) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t characters = 0; at < utf8.size(); ++characters) {
    // Tested only while input remains, so exactly 40 characters come out without an ellipsis and
    // the 41st brings it.
    if (characters == limit) return out + "\u2026";
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(utf8, at, cp);
    if (length == 0) {
      // The cast keeps a negative char from widening to something like FFFFFFE4. The byte counts
      // as one character towards the limit.
      out += hex("\\x%02X", static_cast<uint8_t>(utf8[at]));
      ++at;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F)
      out += hex("\\x%02X", static_cast<unsigned>(cp));
    else if (shownEscaped(cp))
      out += hex("\\u%04X", static_cast<unsigned>(cp));
    else
      out.append(utf8, at, length);
    at += length;
  }
  return out;
}

}  // namespace

std::string quotedText(const std::string& utf8) { return escaped(utf8, kQuotedCharacters); }

std::string shownName(const std::string& name) { return escaped(name, std::string::npos); }

}  // namespace velmora

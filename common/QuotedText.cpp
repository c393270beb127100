#include "common/QuotedText.h"

#include <cstdint>
#include <cstdio>

namespace velmora {

namespace {

// Length of the UTF-8 sequence at `at`, or 0 when it is none.
std::size_t sequenceLength(const std::string& s, std::size_t at, char32_t& cp) {
  const auto byte = [&s](std::size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool shownEscaped(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string hex(const char* format, unsigned value) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

std::string quotedText(const std::string& utf8) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t characters = 0; at < utf8.size(); ++characters) {
    if (characters == kQuotedCharacters) return out + "\u2026";
    char32_t cp = 0;
    const std::size_t length = sequenceLength(utf8, at, cp);
    if (length == 0) {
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

}  // namespace velmora

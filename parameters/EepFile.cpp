// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/EepFile.h"

#include <vector>

#include "common/NumberConversion.h"
#include "common/RuntimeError.h"
#include "common/Utf8.h"
#include "common/Windows1252.h"

namespace velmora {

namespace {

std::string utf16ToUtf8(const std::string& bytes, std::size_t start, bool bigEndian) {
  std::string out;
  const auto unit = [&](std::size_t k) -> char32_t {
    const auto b0 = static_cast<uint8_t>(bytes[k]);
    const auto b1 = static_cast<uint8_t>(bytes[k + 1]);
    return bigEndian ? (char32_t{b0} << 8 | b1) : (char32_t{b1} << 8 | b0);
  };
  std::size_t i = start;
  // Needs two bytes for each unit, so an odd byte at the end is dropped.
  while (i + 1 < bytes.size()) {
    char32_t cp = unit(i);
    i += 2;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate joins only with a low one right after it: D83D DE00 gives 10000 + F400 +
      // 200 = 1F600 (hex). Otherwise it becomes the replacement character and the next unit is
      // decoded on its own.
      if (i + 1 < bytes.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i) - 0xDC00);
        i += 2;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// The file as UTF-8 text, chosen by its byte-order mark.
std::string decodeText(const std::string& bytes) {
  const auto starts = [&bytes](std::initializer_list<uint8_t> bom) {
    if (bytes.size() < bom.size()) return false;
    std::size_t k = 0;
    for (uint8_t b : bom) {
      if (static_cast<uint8_t>(bytes[k++]) != b) return false;
    }
    return true;
  };
  if (starts({0xEF, 0xBB, 0xBF})) return bytes.substr(3);
  if (starts({0xFF, 0xFE})) return utf16ToUtf8(bytes, 2, false);
  if (starts({0xFE, 0xFF})) return utf16ToUtf8(bytes, 2, true);
  // Without a mark the bytes are taken as code page 1252, which is what writeEepFile produces.
  return cp1252ToUtf8(bytes);
}

// CR LF, LF and CR each end a line; a last line without an ending counts,
// an ending at the very end adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, i - start));
      // CR LF is passed in one step; taken singly, the LF would add an empty line and shift every
      // byte after it.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A missing line, text that is no number and a number out of range each end in an exception. The
// range is checked before narrowing, as 256 would otherwise turn into 0.
uint8_t lineByte(const std::vector<std::string>& lines, int index) {
  if (index >= static_cast<int>(lines.size())) throw EStringListError(index);
  const int32_t value = strToInt(lines[static_cast<std::size_t>(index)]);
  if (value < 0 || value > 255) throw ERangeError();
  return static_cast<uint8_t>(value);
}

}  // namespace

std::string cp1252ToUtf8(const std::string& cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char c : cp1252) appendUtf8(out, windows1252::codePoint(static_cast<uint8_t>(c)));
  return out;
}

std::string utf8ToCp1252(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(utf8, i, cp);
    // A byte that starts no well-formed sequence becomes one '?'.
    out += length == 0 ? '?' : windows1252::byteOf(cp);
    // A malformed byte is stepped over singly, so the loop always advances and decoding resumes at
    // the next byte.
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::string writeEepFile(const Frame64& requestFrame, const EepLabels& labels) {
  std::string text;
  const auto line = [&text](const std::string& s) {
    text += s;
    text += "\r\n";
  };
  // Line n holds request byte n. Byte 0, where the request header goes, is not written.
  for (int n = 1; n <= kEepByteLines; ++n) line(std::to_string(requestFrame[static_cast<std::size_t>(n)]));
  // The label lines follow the byte lines, and readEepFile stops before them, so their text does
  // not affect reading.
  line("Device_verbunden : " + labels.deviceLabel);
  line("Zeitüberschreitungsfehler : " + labels.timeoutCount);
  line("Prüfsummenfehler  :" + labels.checksumCount);
  line("Spannungsfehler :" + labels.voltageCount);
  line("Geschwindigkeisfehler  :" + labels.speedCount);
  return utf8ToCp1252(text);
}

EepContent readEepFile(const std::string& bytes) {
  EepPosition at;
  return readEepFile(bytes, at);
}

// Fills at as it goes, so after an exception the caller still knows the place: with 300 in the
// fifth line, at.line is 5 when ERangeError leaves.
EepContent readEepFile(const std::string& bytes, EepPosition& at) {
  const std::vector<std::string> lines = splitLines(decodeText(bytes));
  at.lines = static_cast<int>(lines.size());
  EepContent content{};
  for (int i = 0; i < kEepByteLines; ++i) {
    at.line = i + 1;
    const uint8_t b = lineByte(lines, i);
    if (i < 16)
      content.registers[static_cast<std::size_t>(i)] = b;
    else
      content.params16to62[static_cast<std::size_t>(i - 16)] = b;
  }
  return content;
}

}  // namespace velmora

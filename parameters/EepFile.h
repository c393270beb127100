// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The parameter image file (*.EEP): 63 decimal byte lines and five labelled
// lines for the reader, CR LF line ends, Windows-1252 text.
#include <array>
#include <cstdint>
#include <string>

#include "common/Frame.h"

namespace velmora {

constexpr int kEepByteLines = 63;

struct EepLabels {  // UTF-8
  std::string deviceLabel, timeoutCount, checksumCount, voltageCount, speedCount;
};

// The exact bytes of the file: lines 1..63 are request bytes 1..63.
std::string writeEepFile(const Frame64& requestFrame, const EepLabels& labels);

struct EepContent {
  std::array<uint8_t, 16> registers;      // lines 1..16
  std::array<uint8_t, 47> params16to62;   // lines 17..63
};

// Reads lines 1..63 in order. Throws EConvertError for a line that is no
// whole number, ERangeError for a value outside 0..255 and EStringListError
// with the 0-based index of the first missing line. Either the whole content
// is returned or nothing.
EepContent readEepFile(const std::string& bytes);

// Where a read of a file stopped: the line (counted from 1) and how many
// lines the file has (0: it is empty).
struct EepPosition {
  int line = 0;
  int lines = 0;
};
// The same; when it throws, at tells where.
EepContent readEepFile(const std::string& bytes, EepPosition& at);

// Windows-1252 conversions; characters without a code become '?'.
std::string utf8ToCp1252(const std::string& utf8);
std::string cp1252ToUtf8(const std::string& cp1252);

}  // namespace velmora

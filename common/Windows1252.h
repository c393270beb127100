// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// windows-1252, the code page of the parameter files and the help file.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::windows1252 {

// Code points of bytes 0x80..0x9F; the rest equals Latin-1. 0 where the code
// page leaves the byte undefined: those bytes map to the C1 control of the
// same value, as the system's own conversion does, so they round-trip.
inline constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

constexpr char32_t codePoint(uint8_t b) {
  if (b < 0x80 || b >= 0xA0) return b;
  const char32_t cp = kHighControls[b - 0x80];
  return cp != 0 ? cp : b;
}

// '?' for a code point the code page cannot hold.
constexpr char byteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t k = 0; k < kHighControls.size(); ++k) {
    const char32_t mapped = kHighControls[k] != 0 ? kHighControls[k] : static_cast<char32_t>(0x80 + k);
    if (mapped == cp) return static_cast<char>(0x80 + k);
  }
  return '?';
}

}  // namespace velmora::windows1252

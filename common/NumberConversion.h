// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whole-number conversion as the runtime does it for text typed by the user
// or read from a parameter image file.
#include <cstdint>
#include <string>

namespace velmora {

// Optional leading blanks, an optional sign, then decimal digits or hex
// digits after "$", "0x" or "0X". Nothing may follow. Throws
// EConvertError::invalidInteger(text) for anything else, including values
// beyond the 32-bit signed range.
int32_t strToInt(const std::string& text);

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The number text used for real numbers in the window, with the locale's
// decimal separator passed in by the caller.
#include <string>

namespace velmora {

// General format: up to 15 significant digits, trailing zeros dropped, no
// thousands separator. Fixed notation for 0 and for 1e-4 <= |v| < 1e15,
// otherwise mantissa, "E" and the exponent ("2,44140625E-5").
std::string formatGeneral(double v, char decimalSeparator);

// Fixed notation with exactly four decimals ("6,1440", "-0,2500"). A value
// that rounds to zero is shown without a minus sign.
std::string formatFixed4(double v, char decimalSeparator);

// Reads a real number written with the given separator: optional sign,
// digits, optional separator and digits, optional exponent. Throws
// EConvertError::invalidFloat(text) for anything else.
double parseFloat(const std::string& text, char decimalSeparator);

}  // namespace velmora

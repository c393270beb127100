// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "common/RuntimeError.h"

// std::to_chars and std::from_chars are used throughout because, unlike
// printf and strtod, they ignore the process locale, which the window may
// have switched to one with a decimal comma.

namespace velmora {

namespace {

std::string nonFiniteText(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

struct Decimal {
  bool negative = false;
  std::string digits;  // significant digits, no trailing zeros, at least one
  int exponent = 0;    // value = d.ddd x 10^exponent
};

// Rounds v (finite, non-zero) to `precision` significant digits.
Decimal toDecimal(double v, int precision) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  const std::string s(buf, res.ptr);

  Decimal d;
  std::size_t i = 0;
  if (s[i] == '-') {
    d.negative = true;
    ++i;
  }
  const std::size_t e = s.find('e');
  for (; i < e; ++i) {
    if (s[i] != '.') d.digits += s[i];
  }
  d.exponent = std::atoi(s.c_str() + e + 1);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string scientificText(const Decimal& d, char sep) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += sep;
    out.append(d.digits, 1, std::string::npos);
  }
  out += 'E';
  if (d.exponent < 0) out += '-';
  out += std::to_string(std::abs(d.exponent));
  return out;
}

std::string fixedText(const Decimal& d, char sep) {
  std::string out = d.negative ? "-" : "";
  if (d.exponent < 0) {
    out += '0';
    out += sep;
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return out;
  }
  const std::size_t intDigits = static_cast<std::size_t>(d.exponent) + 1;
  if (d.digits.size() <= intDigits) {
    out += d.digits;
    out.append(intDigits - d.digits.size(), '0');
  } else {
    out.append(d.digits, 0, intDigits);
    out += sep;
    out.append(d.digits, intDigits, std::string::npos);
  }
  return out;
}

// The general format with a given precision; fixed while the rounded value
// has its leading digit between 10^-4 and 10^(precision-1).
std::string generalText(double v, int precision, char sep) {
  if (!std::isfinite(v)) return nonFiniteText(v);
  if (v == 0.0) return "0";
  const Decimal d = toDecimal(v, precision);
  if (d.exponent >= -4 && d.exponent < precision) return fixedText(d, sep);
  return scientificText(d, sep);
}

}  // namespace

std::string formatGeneral(double v, char decimalSeparator) {
  return generalText(v, 15, decimalSeparator);
}

std::string formatFixed4(double v, char decimalSeparator) {
  constexpr int kMaxDigits = 18;
  if (!std::isfinite(v)) return nonFiniteText(v);
  // More integer digits than the precision allows switch to the general form.
  if (std::fabs(v) >= 1e18) return generalText(v, kMaxDigits, decimalSeparator);

  // An exact tie at the fifth decimal is an odd multiple of 1/32 (0,03125):
  // it rounds away from zero, as a user expects, not to the even digit.
  const double thirtySeconds = v * 32.0;
  const bool tie = std::trunc(thirtySeconds) == thirtySeconds && std::fmod(thirtySeconds, 2.0) != 0.0;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, tie ? 5 : 4);
  std::string out(buf, res.ptr);
  // Exact in five decimals, ending in 25 or 75: the fourth decimal goes up
  // and never carries.
  if (tie) {
    out.pop_back();
    ++out.back();
  }
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  const std::size_t dot = out.find('.');
  if (dot != std::string::npos) out[dot] = decimalSeparator;
  return out;
}

double parseFloat(const std::string& text, char decimalSeparator) {
  const auto fail = [&text]() { return EConvertError::invalidFloat(text); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

  std::string normal;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') normal += '-';
    ++i;
  }
  int mantissaDigits = 0;
  while (i < n && isDigit(text[i])) {
    normal += text[i++];
    ++mantissaDigits;
  }
  if (i < n && text[i] == decimalSeparator) {
    normal += '.';
    ++i;
    while (i < n && isDigit(text[i])) {
      normal += text[i++];
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) throw fail();
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    normal += 'e';
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) normal += text[i++];
    int exponentDigits = 0;
    while (i < n && isDigit(text[i])) {
      normal += text[i++];
      ++exponentDigits;
    }
    if (exponentDigits == 0) throw fail();
  }
  if (i != n) throw fail();

  double value = 0.0;
  const char* first = normal.data();
  const char* last = first + normal.size();
  const auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value)) throw fail();
  return value;
}

}  // namespace velmora

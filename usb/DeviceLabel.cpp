// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/DeviceLabel.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/UnitIdentity.h"

namespace velmora {

namespace {

// Whole part of v, clamped into the int64 range (NaN gives 0).
int64_t wholeNumber(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Low 16 bits of the whole part, as the last four hex digits show them.
unsigned low16(double v) {
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 65536.0);
  if (m < 0) m += 65536.0;
  return static_cast<unsigned>(m);
}

}  // namespace

std::string modelNameFor(double productId) {
  if (productId == kProductId2012) return "Velmora 2012";
  if (productId == kProductId2011) return "Velmora 2011";
  if (productId == kUnitProductId) return "Velmora 2016";
  return "Velmora ?";
}

std::string deviceLabel(const std::string& modelName, double releaseNumber, double productId) {
  const int64_t release = wholeNumber(releaseNumber);
  const bool negative = release < 0;
  // Magnitude as unsigned so that INT64_MIN has no overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(release) : static_cast<uint64_t>(release);

  char version[48];
  std::snprintf(version, sizeof version, "%s%llu.%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100));
  char pid[8];
  std::snprintf(pid, sizeof pid, "%04X", low16(productId));

  return modelName + ": USB Version " + version + " PID " + pid;
}

}  // namespace velmora

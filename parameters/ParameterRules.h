// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small decode helpers for the parameter image.
#include <array>
#include <cstdint>
#include <string>

#include "common/Frame.h"

namespace velmora {

constexpr int kParamAxisNumber = 18;
constexpr int kParamMemory2Mb = 24;
constexpr int kParamSpacingLow = 25;
constexpr int kParamSpacingHigh = 26;
constexpr int kParamErrorStorage = 27;
constexpr int kParamAbzOutput = 29;
constexpr int kParamSerialFirst = 30;
constexpr int kParamSerialCount = 8;
constexpr int kParamReferenceRun = 39;
constexpr int kParamTtlVariant = 40;
constexpr int kParamReplyMarker = 63;

// Period spacing in micrometres, little-endian in bytes 25 and 26.
uint32_t periodSpacingUm(const Frame64& image);

// Bytes 30..37 of the image, the serial number.
std::array<uint8_t, kParamSerialCount> serialBytes(const Frame64& image);

// "Seriennummer : " and the decimal texts of bytes 30..37, single blanks.
std::string serialNumberText(const Frame64& image);

// Millimetres per counting step from the period spacing text (millimetres)
// and the steps per period of the resolution selected; 0 when either is
// missing.
double incrementForSelection(const std::string& spacingText, char decimalSeparator,
                             int32_t periodCounterMax);

// Millimetres per counting step from a parameter image and the unit's steps
// per period; false when the steps are not known yet (the increment then
// keeps its value).
bool incrementForImage(const Frame64& image, int32_t stepsPerPeriod, double& incrementMm);

}  // namespace velmora

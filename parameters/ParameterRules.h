#pragma once
// Small decode helpers for the parameter image.
#include <cstdint>
#include <string>

#include "registers/RegisterRules.h"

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

// "Seriennummer : " and the decimal texts of bytes 30..37, single blanks.
std::string serialNumberText(const Frame64& image);

}  // namespace velmora

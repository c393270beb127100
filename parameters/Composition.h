// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Composition of the register frame and the parameter frame from the window's
// settings, the last register read and the last parameter image.
#include <cstdint>
#include <string>

#include "registers/RegisterRules.h"

namespace velmora {

struct CompositionInputs {
  bool rot1;             // counting direction
  bool ref1;             // with reference run
  bool fehlerSpeichern;  // error storage
  bool abz;              // ABZ outputs
  int selectedEntry;     // resolution list, -1 none
  std::string axisText;     // axis number field
  std::string spacingText;  // period spacing field, millimetres
  char decimalSeparator;
};

struct CompositionState {
  ResolutionState& res;
  uint8_t& parameterFrameMode;  // 1: parameter frame, else register frame
  int32_t& ttlVariantFlag;
  RegisterImage33& registerShadow;
  Frame64& parameterImage;
  Frame64& requestFrame;
};

// Builds the frame chosen by parameterFrameMode into requestFrame: bytes
// 1..41 of the parameter frame, or bytes 12..26 of the register frame.
// Throws on a bad axis number (EConvertError, ERangeError) or spacing
// (EConvertError); the bytes and state written before the failure stay.
void Einstellung_auswerten(const CompositionInputs& in, CompositionState& s);

// Writes the register-0 byte of the reset frame (request byte 12) and sets
// StepsPerPeriod and FineBits from ResolutionCode.
void Einstellung_auswerten_Reset_Register0(ResolutionState& res, const RegisterImage33& registerShadow, Frame64& requestFrame);

// The axis number text as the parameter frame carries it. Throws
// EConvertError for text that is no whole number, ERangeError outside 0..255.
uint8_t axisNumberFromText(const std::string& axisText);

// Runs the conversions of the parameter frame in the composer's order and
// changes nothing: throws what Einstellung_auswerten would throw for these
// inputs, so that a write can refuse before anything is sent.
void checkParameterInputs(const CompositionInputs& in);

// Period spacing text in millimetres to micrometres, rounded half to even
// and taken modulo 65536. Throws EConvertError for text that is no number.
uint16_t spacingTextToUm(const std::string& spacingText, char decimalSeparator);

}  // namespace velmora

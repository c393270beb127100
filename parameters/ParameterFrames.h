// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Request headers of the parameter operations, the verdicts on their replies,
// and what the window's setting controls hold after a decode. Shared by the
// window and the command-line program.
#include <cstdint>

#include "common/Frame.h"
#include "parameters/Composition.h"
#include "registers/RegisterRules.h"

namespace velmora {

// Each writes byte 0 and the header bytes of its request; every other byte
// keeps what earlier requests left there.
void writeParameterReadHeader(Frame64& request);   // 4; 1..10 = 0; 11 = 1
void writeParameterWriteHeader(Frame64& request);  // 3

constexpr uint8_t kParameterReadMarker = ',';
constexpr uint8_t kParameterWriteMarker = '+';
bool parameterReadMarkerGood(const Frame64& reply);
bool parameterWriteMarkerGood(const Frame64& reply);

// The setting controls after a decode, as composition inputs: the resolution
// selection and the counting direction from a register decode ...
void applyRegisterDecode(const RegisterDecode& d, CompositionInputs& in);

// ... and the axis and spacing texts, the three flags and the move of the
// selection from entry 1 to entry 2 from a parameter image. The reference
// run flag is applied only when applyReferenceRun is set (not during the
// first parameter read of a start-up).
void applyParameterImage(const Frame64& image, bool applyReferenceRun, CompositionInputs& in);

// First byte index (0-based) where the parameter memory read back differs
// from the parameter frame that was written (image byte k against frame byte
// k + 1, for the bytes 0..40 the frame composes); -1 when they agree.
int parameterReadBackMismatch(const Frame64& readBack, const Frame64& parameterFrame);

}  // namespace velmora

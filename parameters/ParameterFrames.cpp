// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/ParameterFrames.h"

#include <string>

#include "parameters/Fields.h"
#include "parameters/NumberText.h"
#include "parameters/ParameterRules.h"

namespace velmora {

void writeParameterReadHeader(Frame64& request) {
  request[0] = 4;
  for (int i = 1; i <= 10; ++i) request[i] = 0;
  request[11] = 1;
}

void writeParameterWriteHeader(Frame64& request) { request[0] = 3; }

bool parameterReadMarkerGood(const Frame64& reply) {
  return reply[kParamReplyMarker] == kParameterReadMarker;
}
bool parameterWriteMarkerGood(const Frame64& reply) {
  return reply[kParamReplyMarker] == kParameterWriteMarker;
}

// Belongs before applyParameterImage: that one may move the selection from entry 1 to 2, and this
// assignment would undo the move.
void applyRegisterDecode(const RegisterDecode& d, CompositionInputs& in) {
  in.selectedEntry = d.selectEntry;
  in.rot1 = d.directionTicked;
}

void applyParameterImage(const Frame64& image, bool applyReferenceRun, CompositionInputs& in) {
  in.spacingText = formatGeneral(periodSpacingUm(image) / 1000.0, in.decimalSeparator);
  in.axisText = std::to_string(image[kParamAxisNumber]);
  // The kind test also protects the dereference of setting, which is null in rows such as the
  // memory size.
  for (const FieldRow& f : fieldTable())
    if (f.kind == FieldKind::Switch && f.home == FieldHome::ParameterMemory && (f.firstReadSets || applyReferenceRun))
      in.*f.setting = decodeSwitch(f, image[f.byte]);
  // Whatever list is shown: entry 1 moves to entry 2.
  if (image[kParamTtlVariant] == 1 && in.selectedEntry == 1) in.selectedEntry = 2;
}

// The frame is shifted by one because its byte 0 holds the operation code. A differing axis number
// returns 18, found by comparing with frame byte 19.
int parameterReadBackMismatch(const Frame64& readBack, const Frame64& parameterFrame) {
  for (int k = 0; k <= kParamTtlVariant; ++k)
    if (readBack[k] != parameterFrame[k + 1]) return k;
  return -1;
}

}  // namespace velmora

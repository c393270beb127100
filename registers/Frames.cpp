#include "registers/Frames.h"

#include <string>

#include "parameters/NumberText.h"
#include "parameters/ParameterRules.h"

namespace velmora {

namespace {

void zero(Frame64& request, int first, int last) {
  for (int i = first; i <= last; ++i) request[i] = 0;
}

}  // namespace

void writeRegisterReadHeader(Frame64& request) {
  request[0] = 2;
  zero(request, 1, 11);
}

void writeRegisterWriteHeader(Frame64& request) {
  // Bytes 10 and 11 tell the unit a write from a read of the same command.
  request[0] = 2;
  zero(request, 1, 9);
  request[10] = 1;
  request[11] = 1;
}

void writeResetHeader(Frame64& request) {
  request[0] = 5;
  zero(request, 1, 10);
  request[11] = 1;
}

void writeParameterReadHeader(Frame64& request) {
  request[0] = 4;
  zero(request, 1, 10);
  request[11] = 1;
}

void writeParameterWriteHeader(Frame64& request) { request[0] = 3; }
void writeSensorHeader(Frame64& request) { request[0] = 6; }
void writeReferenceHeader(Frame64& request) { request[0] = 16; }

RegisterReadVerdict checkRegisterRead(const RegisterImage33& reply, RegisterImage33& shadow,
                                      RegisterImage33& checkImage) {
  shadow = reply;
  checkImage = reply;
  Register_CRC_berechnen(reply, checkImage);
  return {reply == checkImage, reply[kRegisterStatusByte] == 1};
}

EchoVerdict checkRegisterWriteEcho(const RegisterImage33& reply, const Frame64& request) {
  bool same = true;
  for (int i = 0; i <= 14; ++i)
    if (reply[i] != request[12 + i]) same = false;
  return {same, reply[kRegisterStatusByte] == 1};
}

EchoVerdict checkResetEcho(const RegisterImage33& reply, const Frame64& request) {
  return {reply[0] == request[12], reply[kRegisterStatusByte] == 1};
}

bool echoLampGreen(const EchoVerdict& v, bool verifyFailedBefore) {
  return v.echoMatches && !v.statusError && !verifyFailedBefore;
}

bool parameterReadMarkerGood(const Frame64& reply) { return reply[63] == kParameterReadMarker; }
bool parameterWriteMarkerGood(const Frame64& reply) { return reply[63] == kParameterWriteMarker; }

void applyRegisterDecode(const RegisterDecode& d, CompositionInputs& in) {
  in.selectedEntry = d.selectEntry;
  in.rot1 = d.directionTicked;
}

void applyParameterImage(const Frame64& image, bool applyReferenceRun, CompositionInputs& in) {
  in.spacingText = formatGeneral(periodSpacingUm(image) / 1000.0, in.decimalSeparator);
  in.axisText = std::to_string(image[kParamAxisNumber]);
  in.fehlerSpeichern = (image[kParamErrorStorage] & 1) != 0;
  in.abz = (image[kParamAbzOutput] & 1) != 0;
  if (applyReferenceRun) in.ref1 = image[kParamReferenceRun] == 1;
  // Whatever list is shown: entry 1 moves to entry 2.
  if (image[kParamTtlVariant] == 1 && in.selectedEntry == 1) in.selectedEntry = 2;
}

int parameterReadBackMismatch(const Frame64& readBack, const Frame64& parameterFrame) {
  for (int k = 0; k <= kParamTtlVariant; ++k)
    if (readBack[k] != parameterFrame[k + 1]) return k;
  return -1;
}

int registerReadBackMismatch(const RegisterImage33& readBack, uint8_t register0Sent,
                             const Frame64& registerFrame) {
  if (readBack[0] != register0Sent) return 0;
  for (int r = 1; r < kRegisterCount; ++r)
    if (readBack[r] != registerFrame[11 + r]) return r;
  return -1;
}

}  // namespace velmora

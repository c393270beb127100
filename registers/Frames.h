#pragma once
// Request headers of the unit's operations, the verdicts on their replies, and
// what the window's setting controls hold after a decode. Shared by the window
// and the command-line program, so both send the same frames and judge the
// replies alike.
#include <cstdint>

#include "registers/Composition.h"
#include "registers/RegisterRules.h"

namespace velmora {

// Each writes byte 0 and the header bytes of its request; every other byte
// keeps what earlier requests left there.
void writeRegisterReadHeader(Frame64& request);    // 2; 1..11 = 0
void writeRegisterWriteHeader(Frame64& request);   // 2; 1..9 = 0; 10, 11 = 1
void writeResetHeader(Frame64& request);           // 5; 1..10 = 0; 11 = 1
void writeParameterReadHeader(Frame64& request);   // 4; 1..10 = 0; 11 = 1
void writeParameterWriteHeader(Frame64& request);  // 3
void writeSensorHeader(Frame64& request);          // 6
void writeReferenceHeader(Frame64& request);       // 16

struct RegisterReadVerdict {
  bool accepted;     // every check value matches its register
  bool statusError;  // the status byte is 1
  bool good() const { return accepted && !statusError; }
};

// The check of a register read: the reply becomes the shadow (also when it is
// then rejected) and the check image, whose check values are computed anew
// and compared with the reply.
RegisterReadVerdict checkRegisterRead(const RegisterImage33& reply, RegisterImage33& shadow,
                                      RegisterImage33& checkImage);

struct EchoVerdict {
  bool echoMatches;
  bool statusError;  // the status byte is 1
};

// Register write: reply bytes 0..14 against request bytes 12..26.
EchoVerdict checkRegisterWriteEcho(const RegisterImage33& reply, const Frame64& request);
// Register-0 reset: reply byte 0 against request byte 12.
EchoVerdict checkResetEcho(const RegisterImage33& reply, const Frame64& request);

// The lamp of a write or reset: green only without a status error and
// without a pending verify failure (a mismatching echo, or a register read
// rejected before).
bool echoLampGreen(const EchoVerdict& v, bool verifyFailedBefore);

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

// The same for the registers read back: register 0 against the byte the
// reset sent, registers 1..15 against bytes 12..26 of the register frame.
int registerReadBackMismatch(const RegisterImage33& readBack, uint8_t register0Sent,
                             const Frame64& registerFrame);

}  // namespace velmora

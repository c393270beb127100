// SPDX-License-Identifier: GPL-3.0-or-later
#include "registers/Frames.h"

#include "registers/RegisterRules.h"

namespace velmora {

namespace {

// Writes the 12-byte headers, bytes 0 to 11, of read, write and reset requests, and judges the
// unit's replies. The payload starts at byte 12, which the header writers leave untouched.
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

// Recomputes the checksum in a copy of the reply and compares the whole images. The shadow takes
// the reply even when the check fails.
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

// Returns the first register that differs, or -1 when all agree, so 0 is a mismatch too. Register
// 0 is compared with its own value; the others start at frame byte 12, so register 5 is at byte
// 16.
int registerReadBackMismatch(const RegisterImage33& readBack, uint8_t register0Sent,
                             const Frame64& registerFrame) {
  if (readBack[0] != register0Sent) return 0;
  for (int r = 1; r < kRegisterCount; ++r)
    if (readBack[r] != registerFrame[11 + r]) return r;
  return -1;
}

}  // namespace velmora

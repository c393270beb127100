// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Request headers of the register operations and the verdicts on their
// replies. Shared by the window and the command-line program, so both send
// the same frames and judge the replies alike.
#include <cstdint>

#include "common/Frame.h"

namespace velmora {

// Each writes byte 0 and the header bytes of its request; every other byte
// keeps what earlier requests left there.
void writeRegisterReadHeader(Frame64& request);    // 2; 1..11 = 0
void writeRegisterWriteHeader(Frame64& request);   // 2; 1..9 = 0; 10, 11 = 1
void writeResetHeader(Frame64& request);           // 5; 1..10 = 0; 11 = 1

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

// First register index where the registers read back differ from what was
// written: register 0 against the byte the reset sent, registers 1..15
// against bytes 12..26 of the register frame; -1 when they agree.
int registerReadBackMismatch(const RegisterImage33& readBack, uint8_t register0Sent,
                             const Frame64& registerFrame);

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Firmware model of one unit: answers request frames the way a real unit does,
// with knobs for tests and for the demo mode.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/UnitIdentity.h"

namespace velmora::sim {

struct CommandFault {
  bool noReply = false;  // accept the request, never answer
  int replyLength = -1;  // answer with only this many bytes (-1: full reply)
  bool late = false;     // answer only after the host has stopped waiting for it
};

class SimUnit {
 public:
  SimUnit();

  // Computes the reply to one 64-byte request. An empty reply means the unit
  // does not answer. Thread-safe.
  std::vector<uint8_t> handleRequest(const uint8_t* request, size_t length);
  // The same without allocating: fills reply and returns its length (0: no reply).
  int handleRequest(const uint8_t* request, size_t length, std::array<uint8_t, 64>& reply);
  // Whether the reply to this request comes too late for the read waiting
  // for it (and then waits in the IN pipe for the next read). Thread-safe.
  bool answersLate(const uint8_t* request) const;


  mutable std::recursive_mutex mutex;

  // Identity.
  uint16_t productId = kUnitProductId;
  uint16_t releaseNumber = 261;
  // The user may not open the unit (its device node grants no access).
  bool accessDenied = false;

  // Memory.
  std::array<uint8_t, 16> registers{};
  std::array<uint8_t, 63> parameterMemory{};

  // Sensor.
  int64_t positionSteps = 0;  // scale position in counting steps
  bool moving = false;        // the scale moves a little with every sensor request
  uint8_t errorFlags = 0;     // frame byte 47
  uint8_t correction50 = 0;
  uint8_t correction60 = 0;
  uint8_t statusBits[2] = {1, 1};
  uint8_t referenceStatus = 0;  // frame byte 61
  uint8_t condition62 = 1;
  uint8_t condition63 = 1;
  int referenceFramesToFind = 150;  // sensor frames a reference run lasts

  // Faults.
  std::map<uint8_t, CommandFault> faults;  // by command code
  uint8_t statusByte = 0;                  // byte 16 of every 33-byte reply
  bool wrongCheckValue = false;            // spoil the check value of register 1
  bool wrongEcho = false;                  // spoil byte 0 of write and reset echoes
  int markerOverride = -1;                 // byte 63 of parameter replies, if >= 0
  // Each reply reaches the IN pipe this much later; a read waits for it within
  // its time-out, and a read with no reply coming (a unit that does not
  // answer) waits as long before it gives up.
  int replyLatencyMs = 0;

  // What the unit received, in order (kept only while recordRequests is set,
  // so that a long demo run does not grow without end).
  bool recordRequests = true;
  std::vector<std::array<uint8_t, 64>> received;
  // Called with each request before the unit takes it in, outside its lock
  // and on the caller's thread: lets a test look at the window while an
  // operation waits for the unit.
  std::function<void(const std::array<uint8_t, 64>&)> onRequest;

 private:
  int registerReply(std::array<uint8_t, 64>& reply, const uint8_t* first16);
  int sensorFrame(std::array<uint8_t, 64>& reply);
  void startReferenceSearch();
  int referenceFramesLeft_ = 0;
  uint64_t motionTick_ = 0;
  int64_t motionOrigin_ = 0;
};

}  // namespace velmora::sim

// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimUnit.h"

#include <cmath>
#include <cstring>

#include "parameters/ParameterRules.h"
#include "registers/RegisterRules.h"
#include "sim/SensorEncoding.h"

namespace velmora::sim {

SimUnit::SimUnit() {
  // 1 µm resolution (code 18, 1000 steps per period), 24-bit counter.
  registers = {0x72, 0x00, 0x10, 0x21, 0x40, 0x08, 0x00, 0x7F,
               0x80, 0x00, 0x03, 0x00, 0x00, 0x0E, 0x0F, 0x10};
  parameterMemory.fill(0);
  std::memcpy(parameterMemory.data(), registers.data(), 16);
  parameterMemory[18] = 1;     // axis number
  parameterMemory[24] = 0;     // no 2 MB memory
  parameterMemory[25] = 0xE8;  // period spacing 1000 µm
  parameterMemory[26] = 0x03;
  parameterMemory[27] = 1;  // error storage
  parameterMemory[29] = 1;  // ABZ outputs
  for (int i = 0; i < 8; ++i) parameterMemory[30 + i] = static_cast<uint8_t>(i + 1);
  parameterMemory[39] = 1;  // with reference run
}

int SimUnit::registerReply(std::array<uint8_t, 64>& reply, const uint8_t* first16) {
  reply.fill(0);
  std::memcpy(reply.data(), first16, 16);
  reply[16] = statusByte;
  for (int k = 0; k < 16; ++k) reply[17 + k] = registerCheckValue(reply[k]);
  if (wrongCheckValue) reply[18] ^= 0x01;
  return 33;
}

int SimUnit::sensorFrame(std::array<uint8_t, 64>& reply) {
  uint8_t countBits = 23;
  switch ((registers[0] >> 5) & 3) {
    case 1: countBits = 7; break;
    case 2: countBits = 11; break;
    default: countBits = 23; break;
  }
  int32_t steps = 1000;
  uint8_t fineBits = 10;
  if (auto entry = lookupResolution(registers[0] & 0x1F)) {
    steps = entry->steps;
    fineBits = entry->fineBits;
  }
  if (moving) {
    // A slow swing of about ±5 periods around where the motion started.
    ++motionTick_;
    positionSteps = motionOrigin_ +
        static_cast<int64_t>(std::llround(5.0 * steps * std::sin(motionTick_ / 150.0)));
  }
  const int64_t counter = positionSteps >= 0 ? positionSteps / steps
                                             : -((-positionSteps + steps - 1) / steps);
  const int64_t fine = positionSteps - counter * steps;
  reply.fill(0);
  encodeSensorFrame(reply, countBits, fineBits, counter, static_cast<uint32_t>(fine),
                    statusBits[0], statusBits[1]);
  if (referenceFramesLeft_ > 0 && --referenceFramesLeft_ == 0) referenceStatus = 2;
  reply[47] = errorFlags;
  reply[50] = correction50;
  reply[60] = correction60;
  reply[61] = referenceStatus;
  reply[62] = condition62;
  reply[63] = condition63;
  return 64;
}

void SimUnit::startReferenceSearch() {
  referenceStatus = 1;
  referenceFramesLeft_ = referenceFramesToFind > 0 ? referenceFramesToFind : 1;
}

std::vector<uint8_t> SimUnit::handleRequest(const uint8_t* request, size_t length) {
  std::array<uint8_t, 64> reply{};
  const int n = handleRequest(request, length, reply);
  return std::vector<uint8_t>(reply.begin(), reply.begin() + n);
}

int SimUnit::handleRequest(const uint8_t* request, size_t length, std::array<uint8_t, 64>& reply) {
  std::array<uint8_t, 64> req{};
  std::memcpy(req.data(), request, length < 64 ? length : 64);
  // Outside the unit's lock: the hook may call back into the program, which
  // takes the backend's lock, and that is taken before the unit's.
  if (onRequest) onRequest(req);
  std::lock_guard lock(mutex);
  if (recordRequests) received.push_back(req);
  const uint8_t command = req[0];
  int n = 0;
  switch (command) {
    case 2:
      if (req[10] == 1 && req[11] == 1) {
        // Register write: registers 1 to 15, echoed at the start of the reply.
        std::memcpy(&registers[1], &req[12], 15);
        uint8_t echo[16] = {};
        std::memcpy(echo, &req[12], 15);
        if (wrongEcho) echo[0] ^= 0xFF;
        n = registerReply(reply, echo);
      } else {
        n = registerReply(reply, registers.data());
      }
      break;
    case 5: {
      registers[0] = req[12];
      uint8_t echo[16];
      std::memcpy(echo, registers.data(), 16);
      if (wrongEcho) echo[0] ^= 0xFF;
      n = registerReply(reply, echo);
      break;
    }
    case 3:
      std::memcpy(parameterMemory.data(), &req[1], 63);
      reply.fill(0);
      std::memcpy(reply.data(), &req[12], 16);
      reply[63] = markerOverride >= 0 ? static_cast<uint8_t>(markerOverride) : '+';
      n = 64;
      // The unit starts again with its new parameters and searches its
      // reference mark, which the window follows after a write; without a
      // reference run it has no reference condition and reports none.
      if (parameterMemory[kParamReferenceRun] != 0) {
        condition62 = condition63 = 1;
        startReferenceSearch();
      } else {
        referenceStatus = 0;
        referenceFramesLeft_ = 0;
        condition62 = condition63 = 0;
      }
      break;
    case 4:
      reply.fill(0);
      std::memcpy(reply.data(), parameterMemory.data(), 63);
      reply[63] = markerOverride >= 0 ? static_cast<uint8_t>(markerOverride) : ',';
      n = 64;
      break;
    case 6:
      n = sensorFrame(reply);
      break;
    case 16:
      startReferenceSearch();
      n = registerReply(reply, registers.data());
      break;
    default:
      return 0;
  }
  if (auto it = faults.find(command); it != faults.end()) {
    if (it->second.noReply) return 0;
    if (it->second.replyLength >= 0 && it->second.replyLength < n) n = it->second.replyLength;
  }
  return n;
}

bool SimUnit::answersLate(const uint8_t* request) const {
  std::lock_guard lock(mutex);
  const auto it = faults.find(request[0]);
  return it != faults.end() && it->second.late;
}

}  // namespace velmora::sim

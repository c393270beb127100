// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: a parameter image file (*.EEP) as the window and
// velmora-cli read it. What reads must write back to the same content;
// what fails must fail with a short message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/RuntimeError.h"
#include "parameters/EepFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  velmora::EepContent content;
  try {
    content = velmora::readEepFile(bytes);
  } catch (const velmora::RuntimeError& e) {
    // A quoted line is cut to about 40 characters, each escaped to at most 6.
    if (std::strlen(e.what()) > 400) __builtin_trap();
    return 0;
  }
  velmora::Frame64 frame{};
  for (size_t i = 0; i < content.registers.size(); ++i) frame[1 + i] = content.registers[i];
  for (size_t i = 0; i < content.params16to62.size(); ++i) frame[17 + i] = content.params16to62[i];
  const velmora::EepContent again = velmora::readEepFile(velmora::writeEepFile(frame, {}));
  if (again.registers != content.registers || again.params16to62 != content.params16to62)
    __builtin_trap();
  return 0;
}

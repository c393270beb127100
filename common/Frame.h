// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two buffer shapes the unit exchanges: a 64-byte frame (requests,
// parameter and sensor replies) and a 33-byte register reply.
#include <array>
#include <cstdint>

namespace velmora {

using Frame64 = std::array<uint8_t, 64>;
// 16 register bytes, the status byte, 16 check values.
using RegisterImage33 = std::array<uint8_t, 33>;

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program asks of the terminal it runs at: the one place for the
// system's calls about it.

namespace velmora::cli {

// Standard error goes to a terminal, where a line may be drawn over.
bool standardErrorIsTerminal();

}  // namespace velmora::cli

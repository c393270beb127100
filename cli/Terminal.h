// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program asks of the terminal it runs at: the one place for the
// system's calls about it.

namespace velmora::cli {

// Standard error goes to a terminal, where a line may be drawn over.
bool standardErrorIsTerminal();
// Its width in columns, or 0 when it does not say.
int standardErrorColumns();

}  // namespace velmora::cli

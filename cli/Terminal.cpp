// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Terminal.h"

#include "platform/System.h"

namespace velmora::cli {

// Passes both questions about standard error on to the platform layer and returns its answers.
bool standardErrorIsTerminal() { return platform::standardErrorIsTerminal(); }

int standardErrorColumns() { return platform::standardErrorColumns(); }

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Terminal.h"

#include <unistd.h>

namespace velmora::cli {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace velmora::cli

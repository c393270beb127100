// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::cli {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int standardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line program: what each command does, its output and its exit
// status, independent of where the units come from.
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "usb/UsbBackend.h"

namespace velmora::cli {

// Runs one command line (without the program name). With no backend given,
// --simulate selects simulated units and otherwise real units are used. A
// FILE of "-" is read from in (standard input when none is given).
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           UsbBackend* backend = nullptr, std::istream* in = nullptr);

}  // namespace velmora::cli

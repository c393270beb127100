// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The options of the command line as the commands add them: the checks on
// their values, and the options several commands share, each defined once.
#include <CLI/CLI.hpp>

#include "cli/CommandLine.h"

namespace velmora::cli {

// Decimal digits only: no sign, no hex, no exponent.
CLI::Validator wholeNumberFrom(long min, long max);
// A serial number as the records hold it: eight byte values from 0 to 255,
// with blanks between them or without.
CLI::Validator serialNumber();
CLI::Validator secondsAboveZero();
// A date or time as history --since takes it.
CLI::Validator dateOrTime();

// What a command's row is given to add its options to its subcommand.
class CommandOptions {
 public:
  CommandOptions(CLI::App& command, Options& o) : command(command), o(o) {}

  CLI::App& command;
  Options& o;

  // FILE, required.
  void file(const char* what);
  // -u,--unit N.
  void unit();
  // --json, in the command's words.
  void json(const char* what);
  // --all, refused together with --unit.
  void all();
};

}  // namespace velmora::cli

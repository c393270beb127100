// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry of the command-line companion.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"

int main(int argc, char* argv[]) {
  // A closed pipe (watch | head) ends the output quietly instead of the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return velmora::cli::runCli(args, std::cout, std::cerr);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry of the command-line companion.
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "platform/System.h"

int main(int argc, char* argv[]) {
  velmora::platform::prepareStandardStreams();
  const std::vector<std::string> args = velmora::platform::arguments(argc, argv);
  return velmora::cli::runCli(args, std::cout, std::cerr);
}

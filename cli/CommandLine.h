// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line: the commands, their options and the checks on them.
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace velmora::cli {

struct Command;

struct Options {
  std::string command;
  const Command* row = nullptr;  // the command's row in the table
  std::string file;
  int unit = 0;
  bool all = false;
  bool json = false;
  bool quiet = false;    // on standard error only errors
  bool verbose = false;  // and each exchange, and where the settings came from
  long count = -1;  // watch until interrupted
  double timeoutS = 60.0;
  bool serialFromFile = false;
  std::string logPath;
  std::string historyStore;  // --history; else VELMORA_HISTORY, velmora.ini, the default
  std::string operatorName;
  // history: the filters.
  std::string serial, since, station;
  // history: the station's spool instead of the records; a set-aside record
  // sent again, or dropped (its number in the spool).
  bool pending = false;
  long resendSeq = -1, dropSeq = -1;
  std::string until;  // history
  long limit = 0;  // history: the newest N, 0 for all
  bool summary = false;  // history: per station and day
  std::string tracePath;  // the USB trace, none when empty
  long traceLimitMb = 100;  // FILE and FILE.1 together
  bool simulate = false;
  int simLatencyMs = 0;
  int simUnits = 1;
  int simReferenceFrames = 150;
  std::string simFault;
  int simFaultUnit = -1;  // every unit
};

// The program's version, its build type and the versions of the libraries it
// uses, one a line (the first as earlier versions printed it).
std::string versionText();

// The options of the command line (without the program name), or the exit
// status when the parse already ended the run: --help and --version are
// printed to out, a usage error to err.
std::variant<Options, int> parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                            std::ostream& err);

}  // namespace velmora::cli

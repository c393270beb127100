// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include <cstddef>
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/CommandOptions.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "common/ShellCompletion.h"
#include "history/History.h"
#include "usb/SystemBackend.h"
#include "usb/UsbTrace.h"

namespace velmora::cli {

namespace {

// Turns the program's arguments into an Options value, or into the exit status of a run that is
// already over. CommandApp declares the options and one subcommand per row of the command table,
// all bound to its single Options member. parseCommandLine first has arranged() put the words into
// an order CLI11 accepts, then parses them, and then lets options() fill in the chosen row and run
// its own check. UsageError carries the problems that arranged() and options() find, and is
// reported in the same form as CLI11's parse errors.
struct UsageError {
  std::string message;
};

constexpr const char* kFooter =
    "Exit status: 0 all verdicts good (verify: unit and file agree); 1 a verdict failed\n"
    "(verify: a field differs; --all: a unit failed); 2 usage error, a file that cannot be\n"
    "read, written or parsed, or a history store named by --history, VELMORA_HISTORY or\n"
    "velmora.ini that can take no record (then nothing is written); 3 no unit, or a transfer\n"
    "failed; 4 the unit was written or the file saved, but its outcome could not be kept\n"
    "(the record stays begun: outcome unknown).\n"
    "\n"
    "Each command has its own --help. FILE may be - for standard input (write, verify) or\n"
    "standard output (save). Options after -- are taken as file names.";

// What this build leaves out, as one line under the help; empty where it has everything.
std::string absentFeatures() {
  // With both features absent the line reads "Not in this build: A (--history, history); B
  // (--trace).", where A and B are the reasons; with one absent the separator is left out.
  std::string line;
  const std::string stores = history::storesAbsentReason();
  const std::string trace = UsbTrace::absentReason();
  if (!stores.empty()) line += stores + " (--history, history)";
  if (!trace.empty()) line += (line.empty() ? "" : "; ") + trace + " (--trace)";
  return line.empty() ? "" : "\n\nNot in this build: " + line + ".";
}

struct CommandApp {
  CLI::App app{"Configure and test linear scale evaluation units on USB, or simulated ones.",
               "velmora-cli"};
  // CLI11 keeps references to these fields and writes into them while parsing, so this object must
  // not be copied or moved once the options are declared.
  Options o;
  // commands[i] belongs to commandTable()[i]; options() relies on this to find the row.
  std::vector<CLI::App*> commands;

  CommandApp() {
    // The explicit std::function picks the overload that builds the text only when --version is
    // given.
    app.set_version_flag("--version", std::function<std::string()>([] { return versionText(); }));
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    // Exactly one command per run, which is why options() can count on finding a row.
    app.require_subcommand(1);
    // Lets the program's own options follow the command as well. Subcommands inherit the setting
    // when they are created, so it has to come before the loop below.
    app.fallthrough();
    app.footer(kFooter + absentFeatures());
    // Applies only to options added afterwards, so it precedes the functions that add them.
    app.option_defaults()->group("Options");
    outputOptions();
    simulationOptions();
    recordOptions();
    for (const Command* row : commandTable()) {
      CLI::App* c = app.add_subcommand(row->name, row->help);
      c->option_defaults()->group("Options");
      commands.push_back(c);
      CommandOptions add(*c, o);
      if (row->options) row->options(add);
    }
    addCompletionOption(app);
  }

  void outputOptions() {
    // Kept so that --verbose can exclude it; giving both is a parse error.
    CLI::Option* quiet = app.add_flag("-q,--quiet", o.quiet,
                                      "on standard error only errors: no progress, notices or warnings");
    app.add_flag("-v,--verbose", o.verbose,
                 "on standard error also each exchange with a unit and its time, and where the "
                 "settings came from")
        ->excludes(quiet);
  }

  void simulationOptions() {
    app.add_flag("--simulate", o.simulate, "use simulated units instead of real ones");
    // Zero is accepted, which allows a run without any unit to be tried.
    app.add_option("--simulate-units", o.simUnits, "number of simulated units (default 1)")
        ->check(wholeNumberFrom(0, 64))
        ->type_name("N");
    app.add_option("--simulate-reference-frames", o.simReferenceFrames,
                   "sensor frames a simulated reference run lasts (default 150)")
        ->check(wholeNumberFrom(1, 100000000))
        ->type_name("N");
    app.add_option("--simulate-fault", o.simFault, "a fault of the simulated units")
        ->check(CLI::IsMember({"check", "status", "echo", "marker", "silent"}))
        ->type_name("F");
    // Slots count from 0, so the 64 units allowed above end at slot 63.
    app.add_option("--simulate-fault-unit", o.simFaultUnit,
                   "only the simulated unit in slot N has the fault")
        ->check(wholeNumberFrom(0, 63))
        ->type_name("N");
    app.add_option("--simulate-latency", o.simLatencyMs,
                   "each reply of a simulated unit comes MS milliseconds after its request (default 0)")
        ->check(wholeNumberFrom(0, 900))
        ->type_name("MS");
  }

  // The history, the log and the trace.
  void recordOptions() {
    // No environment name is bound here, unlike --log: the field holds only what the option gave,
    // and tellSources depends on that to name the source.
    app.add_option("--history", o.historyStore,
                   "keep a record of every write, verify and save in STORE, an SQLite file or a "
                   "postgresql:// URL; history lists it (default: VELMORA_HISTORY, then [history] "
                   "store= in velmora.ini, else ~/.local/share/velmora/history.sqlite)")
        ->type_name("STORE");
    app.add_option("--operator", o.operatorName,
                   "the operator named in the records (default: VELMORA_OPERATOR)")
        ->type_name("NAME");
    // CLI11 takes VELMORA_LOG only when the option itself is not given.
    app.add_option("--log", o.logPath,
                   "append one JSON line per unit and command to FILE (write, verify)")
        ->envname("VELMORA_LOG")
        ->type_name("FILE");
    app.add_option("--trace", o.tracePath,
                   "record the USB traffic with the units into FILE (pcap, Linux USB) while the "
                   "command runs; FILE.1 holds the older half")
        ->type_name("FILE");
    // The lower bound of 1 also keeps the value valid for the unsigned conversion in startTrace.
    app.add_option("--trace-limit", o.traceLimitMb,
                   "at most this many megabytes (10^6 bytes) for FILE and FILE.1 together (default 100)")
        ->check(wholeNumberFrom(1, 1000000))
        ->type_name("MB");
  }

  // After a successful parse: the command and its options.
  Options options() {
    for (size_t i = 0; i < commands.size(); ++i)
      if (commands[i]->parsed()) o.row = commandTable()[i];
    o.command = o.row->name;
    // Giving any detail of the simulation implies --simulate. Occurrences are counted, not values,
    // so "--simulate-units 1" selects simulated units even though 1 is the default.
    for (const char* simulation :
         {"--simulate-units", "--simulate-reference-frames", "--simulate-fault", "--simulate-fault-unit",
        "--simulate-latency"})
      if (app.count(simulation)) o.simulate = true;
    // Runs last, when the row and the simulate flag are settled. An empty text means there is no
    // problem.
    if (o.row->usageProblem)
      if (std::string problem = o.row->usageProblem(o); !problem.empty()) throw UsageError{problem};
    return o;
  }

  // The option of the program or of a command that a word names, if any.
  const CLI::Option* option(const CLI::App* owner, const std::string& word) const {
    // A lone "-" is a FILE and "--" ends the options, so neither is looked up.
    if (word.size() < 2 || word[0] != '-' || word == "--") return nullptr;
    // "--log=x" is looked up as "--log"; a word without "=" is kept whole.
    std::string name = word.substr(0, word.find('='));
    if (name[1] != '-') name = name.substr(0, 2);  // -u1
    return owner->get_option_no_throw(name);
  }

  // Takes the next word as its value.
  static bool takesValue(const CLI::Option* option, const std::string& word) {
    // A flag expects no value, so the word after it is left for the caller to judge by itself.
    if (option->get_expected_min() == 0) return false;
    if (word.find('=') != std::string::npos) return false;
    // "--name" and "-u" take the next word, whereas "-u1" already carries its value. The word must
    // have at least two characters, which option() has ensured.
    return word[1] == '-' || word.size() == 2;
  }

  // The command line as CLI11 takes it. A command's options given before the
  // command, as earlier versions accepted them, go after it; a word where the
  // command belongs that names none is refused by its name; a flag given a
  // value is refused. After "--" every word is left as it is.
  std::vector<std::string> arranged(const std::vector<std::string>& args) const {
    // Where --unit is a command's option, "--unit 1 -q verify FILE" puts -q into before and
    // "--unit 1" into moved, giving "-q verify --unit 1 FILE".
    std::vector<std::string> before, moved;
    size_t i = 0;
    CLI::App* found = nullptr;
    for (; i < args.size(); ++i) {
      const std::string& word = args[i];
      if (word == "--") break;
      // The first word that is not an option has to be the command. An empty word lands here too
      // and is refused.
      if (word.empty() || word[0] != '-') {
        for (CLI::App* c : commands)
          if (c->get_name() == word) found = c;
        if (!found) throw UsageError{"unknown command '" + word + "'; the commands are " + commandNames()};
        break;
      }
      if (const CLI::Option* top = option(&app, word)) {
        before.push_back(word);
        // The value is taken along with its option so that it is not mistaken for the command. If
        // it is missing, the option stands alone and CLI11 reports it.
        if (takesValue(top, word) && i + 1 < args.size()) before.push_back(args[++i]);
        continue;
      }
      // Not the program's: perhaps the command's, which is not known yet.
      const CLI::Option* ofCommand = nullptr;
      // The first command that knows the option decides whether a value follows, so commands that
      // share an option name must agree on that.
      for (CLI::App* c : commands)
        if (!ofCommand) ofCommand = option(c, word);
      // Words that no command knows are moved as well, which leaves their refusal to CLI11.
      moved.push_back(word);
      if (ofCommand && takesValue(ofCommand, word) && i + 1 < args.size()) moved.push_back(args[++i]);
    }
    std::vector<std::string> all = before;
    // Steps past the command so that the copy of the remaining words does not repeat it. Without a
    // command, i still points at "--" or at the end.
    if (found) all.push_back(args[i++]);
    all.insert(all.end(), moved.begin(), moved.end());
    all.insert(all.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // A flag takes no value, not even true.
    for (const std::string& word : all) {
      // What follows "--" is a file name, even if it looks like "--quiet=true".
      if (word == "--") break;
      if (word.rfind("--", 0) != 0 || word.find('=') == std::string::npos) continue;
      const CLI::Option* named = option(&app, word);
      for (CLI::App* c : commands)
        if (!named) named = option(c, word);
      if (named && named->get_expected_min() == 0)
        throw UsageError{named->get_name() + " takes no value: " + word};
    }
    return all;
  }

  std::string commandNames() const {
    std::string names;
    for (CLI::App* c : commands) names += (names.empty() ? "" : ", ") + c->get_name();
    return names;
  }
};

// Keeps a message of several lines from CLI11 on one line of standard error.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::string versionText() {
#ifndef VELMORA_BUILD_TYPE
// Lets the file compile when the build defines no type.
#define VELMORA_BUILD_TYPE "unknown"
#endif
  return std::string("velmora-cli ") + VELMORA_VERSION + "\nbuild type: " + VELMORA_BUILD_TYPE +
         "\n" + systemUsbLibraryText() + "\nSQLite " + history::sqliteVersionText();
}

std::variant<Options, int> parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                            std::ostream& err) {
  // Lives outside the try because the handler for --help still needs the app to print from.
  CommandApp command;
  try {
    const std::vector<std::string> arranged = command.arranged(args);
    std::vector<std::string> reversed(arranged.rbegin(), arranged.rend());  // as CLI11 takes them
    command.app.parse(reversed);
    // Inside the try, so that a UsageError from the row's own check is reported below. The options
    // are returned by value and outlive the CommandApp.
    return command.options();
  } catch (const CLI::Success& e) {
    // CLI::Success derives from CLI::ParseError, so it has to be caught first; otherwise --help
    // would be reported as a usage error.
    return command.app.exit(e, out, err);  // --help, a command's --help, --version
  } catch (const CLI::ParseError& e) {
    err << kProgram << oneLine(e.what()) << " (see velmora-cli --help)\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    err << kProgram << e.message << " (see velmora-cli --help)\n";
    return kExitUsage;
  }
}

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "history/History.h"

namespace velmora::cli {

namespace {

struct UsageError {
  std::string message;
};

// Decimal digits only: no sign, no hex, no exponent. The text is handed on
// without leading zeros, which the conversion would take for octal.
CLI::Validator wholeNumberFrom(long min, long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const std::string problem = "'" + text + "' is not a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max);
        const size_t digits = text.find_first_not_of('0');
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            (digits != std::string::npos && text.size() - digits > 9))
          return problem;
        const long v = digits == std::string::npos ? 0 : std::stol(text.substr(digits));
        if (v < min || v > max) return problem;
        text = std::to_string(v);
        return "";
      },
      "");
}

CLI::Validator secondsAboveZero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double s = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0)
          return "'" + text + "' is not a number of seconds above 0";
        return "";
      },
      "");
}

constexpr const char* kFooter =
    "Exit status: 0 all verdicts good (verify: unit and file agree); 1 a verdict failed\n"
    "(verify: a field differs; --all: a unit failed); 2 usage error, a file that cannot be\n"
    "read, written or parsed, or a history store named by --history, VELMORA_HISTORY or\n"
    "velmora.ini that can take no record (then nothing is written); 3 no unit, or a transfer\n"
    "failed.\n"
    "\n"
    "Each command has its own --help. FILE may be - for standard input (write, verify) or\n"
    "standard output (save). Options after -- are taken as file names.";

struct CommandApp {
  CLI::App app{"Configure and test linear scale evaluation units on USB, or simulated ones.",
               "velmora-cli"};
  Options o;
  std::vector<CLI::App*> commands;

  CommandApp() {
    app.set_version_flag("--version", std::string("velmora-cli ") + VELMORA_VERSION);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(kFooter);
    app.option_defaults()->group("Options");
    app.add_flag("--simulate", o.simulate, "use simulated units instead of real ones");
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
    app.add_option("--simulate-fault-unit", o.simFaultUnit,
                   "only the simulated unit in slot N has the fault")
        ->check(wholeNumberFrom(0, 63))
        ->type_name("N");
    app.add_option("--simulate-latency", o.simLatencyMs,
                   "each reply of a simulated unit comes MS milliseconds after its request (default 0)")
        ->check(wholeNumberFrom(0, 900))
        ->type_name("MS");
    app.add_option("--history", o.historyStore,
                   "keep a record of every write, verify and save in STORE, an SQLite file or a "
                   "postgresql:// URL; history lists it (default: VELMORA_HISTORY, then [history] "
                   "store= in velmora.ini, else ~/.local/share/velmora/history.sqlite)")
        ->type_name("STORE");
    app.add_option("--operator", o.operatorName,
                   "the operator named in the records (default: VELMORA_OPERATOR)")
        ->type_name("NAME");
    app.add_option("--log", o.logPath,
                   "append one JSON line per unit and command to FILE (write, verify)")
        ->envname("VELMORA_LOG")
        ->type_name("FILE");
    app.add_option("--trace", o.tracePath,
                   "record the USB traffic with the units into FILE (pcap, Linux USB) while the "
                   "command runs; FILE.1 holds the older half")
        ->type_name("FILE");
    app.add_option("--trace-limit", o.traceLimitMb,
                   "at most this many megabytes (10^6 bytes) for FILE and FILE.1 together (default 100)")
        ->check(wholeNumberFrom(1, 1000000))
        ->type_name("MB");

    auto command = [this](const char* name, const char* what) {
      CLI::App* c = app.add_subcommand(name, what);
      c->option_defaults()->group("Options");
      commands.push_back(c);
      return c;
    };
    auto unitOption = [this](CLI::App* c) {
      c->add_option("-u,--unit", o.unit, "the unit in slot N (default 0, see list)")
          ->check(wholeNumberFrom(0, 63))
          ->type_name("N");
    };
    auto fileArgument = [this](CLI::App* c, const char* what) {
      c->add_option("FILE", o.file, what)->required()->type_name("FILE");
    };

    command("list", "the units: slot, device label, USB bus and port path (tab-separated)");

    CLI::App* read = command("read", "read registers and parameter memory and show them decoded");
    unitOption(read);
    read->add_flag("--json", o.json, "as one JSON object, with the raw bytes");

    CLI::App* save = command("save", "read the unit and save its parameter image file");
    fileArgument(save, "the .EEP file to save, or - for standard output");
    unitOption(save);

    CLI::App* write = command(
        "write", "write a parameter image file to the unit, read back and compare; one line per verdict");
    fileArgument(write, "the .EEP file to write, or - for standard input");
    unitOption(write);
    write->add_flag("--all", o.all, "every unit, all at once; one line per unit in slot order and a summary");
    write->add_flag("--serial-from-file", o.serialFromFile,
                    "write the file's serial number (by default the unit keeps its own)");

    CLI::App* verify = command(
        "verify", "read the unit and compare it with the file field by field, writing nothing; "
                  "one line per field that differs");
    fileArgument(verify, "the .EEP file to compare with, or - for standard input");
    unitOption(verify);
    verify->add_flag("--all", o.all, "every unit, all at once; one line per unit in slot order and a summary");
    verify->add_flag("--serial-from-file", o.serialFromFile,
                     "compare the serial number too (by default it is not compared, as write keeps it)");

    CLI::App* watch = command(
        "watch", "poll every 10 ms; a header row, then one CSV line per cycle: elapsed_ms, "
                 "position_mm, timeout, checksum, voltage, speed, reference, time, serial. The error "
                 "flags are 0 or 1; reference is 0 with no reference run under way, 1 while one is "
                 "under way, 2 when the reference is found");
    unitOption(watch);
    watch->add_option("--count", o.count, "stop after K lines (default: at Ctrl+C)")
        ->check(wholeNumberFrom(1, 100000000))
        ->type_name("K");
    watch->add_flag("--json", o.json, "one JSON object per line instead of CSV");

    CLI::App* reference =
        command("reference", "start a reference run and wait until the unit reports it found");
    unitOption(reference);
    reference->add_option("--timeout", o.timeoutS, "seconds to wait (default 60)")
        ->check(secondsAboveZero())
        ->type_name("S");

    CLI::App* history = command(
        "history", "the records of writes, verifies and saves, newest first; one tab-separated line "
                   "each: time, station, operator, command, USB path, serial before, serial after, "
                   "file, outcome");
    history->add_option("--serial", o.serial, "only records of the unit with serial number S "
                                              "(before or after; blanks between the bytes optional)")
        ->type_name("S");
    history->add_option("--since", o.since, "only records from T on: 2026-12-15, 2026-12-15T08:00 "
                                            "(local time), or with Z or +01:00")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              return history::parseTime(text) ? "" : "'" + text + "' is not a date or time";
            },
            ""))
        ->type_name("T");
    history->add_option("--until", o.until, "only records up to T (at or before), written as for --since")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              return history::parseTime(text) ? "" : "'" + text + "' is not a date or time";
            },
            ""))
        ->type_name("T");
    history->add_option("--station", o.station, "only records of the station (host name) H")
        ->type_name("H");
    history->add_option("--limit", o.limit, "only the newest N records (with --summary: the newest N days)")
        ->check(wholeNumberFrom(1, 999999999))
        ->type_name("N");
    history->add_flag("--summary", o.summary,
                      "per station and day instead of the records: units written, good, failed, "
                      "first-pass yield and the failing verdict met most often (writes only)");
    history->add_flag("--json", o.json, "one JSON object per line, with the bytes");

    for (CLI::App* c : {write, verify}) c->get_option("--unit")->excludes(c->get_option("--all"));
  }

  CLI::App* chosen() const {
    for (CLI::App* c : commands)
      if (c->parsed()) return c;
    return nullptr;
  }

  // After a successful parse: the command and its options.
  Options options() {
    o.command = chosen()->get_name();
    for (const char* simulation :
         {"--simulate-units", "--simulate-reference-frames", "--simulate-fault", "--simulate-fault-unit",
        "--simulate-latency"})
      if (app.count(simulation)) o.simulate = true;
    return o;
  }

  // The option of the program or of a command that a word names, if any.
  const CLI::Option* option(const CLI::App* owner, const std::string& word) const {
    if (word.size() < 2 || word[0] != '-' || word == "--") return nullptr;
    std::string name = word.substr(0, word.find('='));
    if (name[1] != '-') name = name.substr(0, 2);  // -u1
    return owner->get_option_no_throw(name);
  }

  // Takes the next word as its value.
  static bool takesValue(const CLI::Option* option, const std::string& word) {
    if (option->get_expected_min() == 0) return false;
    if (word.find('=') != std::string::npos) return false;
    return word[1] == '-' || word.size() == 2;
  }

  // The command line as CLI11 takes it. A command's options given before the
  // command, as earlier versions accepted them, go after it; a word where the
  // command belongs that names none is refused by its name; a flag given a
  // value is refused. After "--" every word is left as it is.
  std::vector<std::string> arranged(const std::vector<std::string>& args) const {
    std::vector<std::string> before, moved;
    size_t i = 0;
    CLI::App* found = nullptr;
    for (; i < args.size(); ++i) {
      const std::string& word = args[i];
      if (word == "--") break;
      if (word.empty() || word[0] != '-') {
        for (CLI::App* c : commands)
          if (c->get_name() == word) found = c;
        if (!found) throw UsageError{"unknown command '" + word + "'; the commands are " + commandNames()};
        break;
      }
      if (const CLI::Option* top = option(&app, word)) {
        before.push_back(word);
        if (takesValue(top, word) && i + 1 < args.size()) before.push_back(args[++i]);
        continue;
      }
      // Not the program's: perhaps the command's, which is not known yet.
      const CLI::Option* ofCommand = nullptr;
      for (CLI::App* c : commands)
        if (!ofCommand) ofCommand = option(c, word);
      moved.push_back(word);
      if (ofCommand && takesValue(ofCommand, word) && i + 1 < args.size()) moved.push_back(args[++i]);
    }
    std::vector<std::string> all = before;
    if (found) all.push_back(args[i++]);
    all.insert(all.end(), moved.begin(), moved.end());
    all.insert(all.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // A flag takes no value, not even true.
    for (const std::string& word : all) {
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

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::variant<Options, int> parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                            std::ostream& err) {
  CommandApp command;
  try {
    const std::vector<std::string> arranged = command.arranged(args);
    std::vector<std::string> reversed(arranged.rbegin(), arranged.rend());  // as CLI11 takes them
    command.app.parse(reversed);
    return command.options();
  } catch (const CLI::Success& e) {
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

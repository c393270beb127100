// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/CliCommands.h"
#include "cli/Output.h"

namespace velmora::cli {

namespace {

struct UsageError {
  std::string message;
};

std::optional<long> wholeNumber(const std::string& text, long max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// Decimal digits only: no sign, no hex, no exponent.
CLI::Validator wholeNumberFrom(long min, long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const auto v = wholeNumber(text, max);
        if (v && *v >= min) return "";
        return "'" + text + "' is not a whole number from " + std::to_string(min) + " to " +
               std::to_string(max);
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
    "(verify: a field differs; --all: a unit failed); 2 usage error, or a file that cannot be\n"
    "read, written or parsed; 3 no unit, or a transfer failed.\n"
    "\n"
    "Each command has its own --help. FILE may be - for standard input (write, verify) or\n"
    "standard output (save). Options after -- are taken as file names.";

// Holds what CLI11 fills in; turned into Options after the parse.
struct Parsed {
  std::string unit, count, timeout, simUnits, simReferenceFrames, simFaultUnit, traceLimit;
  std::string topUnit, topCount, topTimeout;
  bool topJson = false;
  Options o;
};

struct CommandApp {
  CLI::App app{"Configure and test linear scale evaluation units on USB, or simulated ones.",
               "velmora-cli"};
  Parsed p;
  std::vector<CLI::App*> commands;

  CommandApp() {
    Options& o = p.o;
    app.set_version_flag("--version", std::string("velmora-cli ") + VELMORA_VERSION);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(kFooter);
    app.option_defaults()->group("Options");
    app.add_flag("--simulate", o.simulate, "use simulated units instead of real ones");
    app.add_option("--simulate-units", p.simUnits, "number of simulated units (default 1)")
        ->check(wholeNumberFrom(0, 64))
        ->type_name("N");
    app.add_option("--simulate-reference-frames", p.simReferenceFrames,
                   "sensor frames a simulated reference run lasts (default 150)")
        ->check(wholeNumberFrom(1, 100000000))
        ->type_name("N");
    app.add_option("--simulate-fault", o.simFault, "a fault of the simulated units")
        ->check(CLI::IsMember({"check", "status", "echo", "marker", "silent"}))
        ->type_name("F");
    app.add_option("--simulate-fault-unit", p.simFaultUnit,
                   "only the simulated unit in slot N has the fault")
        ->check(wholeNumberFrom(0, 63))
        ->type_name("N");
    app.add_option("--log", o.logPath,
                   "append one JSON line per unit and command to FILE (write, verify)")
        ->envname("VELMORA_LOG")
        ->type_name("FILE");
    app.add_option("--trace", o.tracePath,
                   "record the USB traffic with the units into FILE (pcap, Linux USB) while the "
                   "command runs; FILE.1 holds the older half")
        ->type_name("FILE");
    app.add_option("--trace-limit", p.traceLimit,
                   "at most this many megabytes (10^6 bytes) for FILE and FILE.1 together (default 100)")
        ->check(wholeNumberFrom(1, 1000000))
        ->type_name("MB");
    // Accepted before the command too, as earlier versions did.
    app.add_option("-u,--unit", p.topUnit)->group("");
    app.add_option("--count", p.topCount)->group("");
    app.add_option("--timeout", p.topTimeout)->group("");
    app.add_flag("--json", p.topJson)->group("");

    auto command = [this](const char* name, const char* what) {
      CLI::App* c = app.add_subcommand(name, what);
      c->option_defaults()->group("Options");
      commands.push_back(c);
      return c;
    };
    auto unitOption = [this](CLI::App* c) {
      c->add_option("-u,--unit", p.unit, "the unit in slot N (default 0, see list)")
          ->check(wholeNumberFrom(0, 63))
          ->type_name("N");
    };
    auto fileArgument = [&o](CLI::App* c, const char* what) {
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
    write->add_flag("--all", o.all, "every unit, one after the other; one line per unit and a summary");
    write->add_flag("--serial-from-file", o.serialFromFile,
                    "write the file's serial number (by default the unit keeps its own)");

    CLI::App* verify = command(
        "verify", "read the unit and compare it with the file field by field, writing nothing; "
                  "one line per field that differs");
    fileArgument(verify, "the .EEP file to compare with, or - for standard input");
    unitOption(verify);
    verify->add_flag("--all", o.all, "every unit, one after the other; one line per unit and a summary");
    verify->add_flag("--serial-from-file", o.serialFromFile,
                     "compare the serial number too (by default it is not compared, as write keeps it)");

    CLI::App* watch = command(
        "watch", "poll every 10 ms; a header row, then one CSV line per cycle: elapsed_ms, "
                 "position_mm, timeout, checksum, voltage, speed, reference, time, serial");
    unitOption(watch);
    watch->add_option("--count", p.count, "stop after K lines (default: at Ctrl+C)")
        ->check(wholeNumberFrom(1, 100000000))
        ->type_name("K");
    watch->add_flag("--json", o.json, "one JSON object per line instead of CSV");

    CLI::App* reference =
        command("reference", "start a reference run and wait until the unit reports it found");
    unitOption(reference);
    reference->add_option("--timeout", p.timeout, "seconds to wait (default 60)")
        ->check(secondsAboveZero())
        ->type_name("S");

    for (CLI::App* c : {write, verify}) c->get_option("--unit")->excludes(c->get_option("--all"));
  }

  CLI::App* chosen() const {
    for (CLI::App* c : commands)
      if (c->parsed()) return c;
    return nullptr;
  }

  // After a successful parse: the command and its options.
  Options options() {
    Options& o = p.o;
    CLI::App* c = chosen();
    o.command = c->get_name();
    auto has = [c](const char* name) { return c->get_option_no_throw(name) != nullptr; };
    auto belongs = [&](const char* name) {
      if (!has(name)) throw UsageError{std::string(name) + " is not an option of " + o.command};
    };
    std::string unit = p.unit, count = p.count, timeout = p.timeout;
    if (!p.topUnit.empty()) {
      belongs("--unit");
      if (unit.empty()) unit = p.topUnit;
    }
    if (!p.topCount.empty()) {
      belongs("--count");
      if (count.empty()) count = p.topCount;
    }
    if (!p.topTimeout.empty()) {
      belongs("--timeout");
      if (timeout.empty()) timeout = p.topTimeout;
    }
    if (p.topJson) {
      belongs("--json");
      o.json = true;
    }
    // Values given before the command have not met the command's checks yet.
    auto check = [](const std::string& name, std::string text, const CLI::Validator& v) {
      const std::string problem = v(text);
      if (!problem.empty()) throw UsageError{name + ": " + problem};
      return text;
    };
    if (!unit.empty()) {
      o.unit = static_cast<int>(std::stol(check("--unit", unit, wholeNumberFrom(0, 63))));
      if (o.all) throw UsageError{"--unit excludes --all"};
    }
    if (!count.empty()) o.count = std::stol(check("--count", count, wholeNumberFrom(1, 100000000)));
    if (!timeout.empty()) o.timeoutS = std::stod(check("--timeout", timeout, secondsAboveZero()));
    if (!p.traceLimit.empty()) o.traceLimitMb = std::stol(p.traceLimit);
    if (!p.simUnits.empty()) o.simUnits = static_cast<int>(std::stol(p.simUnits));
    if (!p.simReferenceFrames.empty()) o.simReferenceFrames = static_cast<int>(std::stol(p.simReferenceFrames));
    if (!p.simFaultUnit.empty()) o.simFaultUnit = static_cast<int>(std::stol(p.simFaultUnit));
    if (!p.simUnits.empty() || !p.simReferenceFrames.empty() || !o.simFault.empty() ||
        !p.simFaultUnit.empty())
      o.simulate = true;
    return o;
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
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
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

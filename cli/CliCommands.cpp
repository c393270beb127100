// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli: the command line parsed, the units found and the command run.
#include "cli/CliCommands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/Terminal.h"
#include "common/FileChecks.h"
#include "common/RuntimeError.h"
#include "common/Settings.h"
#include "core/ParameterFile.h"
#include "sim/SimulatedUnits.h"
#include "usb/SystemBackend.h"

namespace velmora::cli {

namespace {

// Takes one command line from parsed options to an exit status. runCli picks the backend, builds
// the Context that the other functions share and hands it to dispatch, which puts in place what
// the command's table row asks for and then calls the row's run function. The order there is
// fixed: input file and log, history recorder, trace, and only then the units, so a refusal by an
// earlier step leaves the units alone. Refusals travel back as statuses, while exceptions that
// escape a command become statuses in runCli. Context's message methods write to standard error
// around the progress line, and followExchanges records the pending request that waitText later
// puts into words.
std::unique_ptr<sim::SimBackend> simulatedUnits(const Options& o) {
  return sim::makeSimulatedUnits({.units = o.simUnits,
                                  .referenceFramesToFind = o.simReferenceFrames,
                                  .replyLatencyMs = o.simLatencyMs,
                                  .fault = o.simFault,
                                  .faultUnit = o.simFaultUnit});
}

// A parameter file, or standard input for "-", with the same bound.
std::string readInput(const std::string& path, std::istream& in) {
  if (path != kStandardStream) return readParameterFile(path);
  // One byte more than the bound is requested, so an input of exactly kMaxParameterFileBytes
  // passes and a longer one is noticed without reading it to its end.
  std::string bytes(kMaxParameterFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read is normal here; gcount gives what really arrived, and the resize drops the zero
  // padding that would otherwise be parsed and hashed as content.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxParameterFileBytes) throw fileTooLargeError(path);
  return bytes;
}

// What is wrong with the parameter file, with its name and the line.
std::string fileProblem(const Context& c, const RuntimeError& e, const EepPosition& at) {
  const std::string name = c.o.file == kStandardStream ? c.say("standard input", "Standardeingabe") : c.o.file;
  // Tested first, because with no lines at all the test for a missing line below would match too
  // and give a less helpful message.
  if (at.lines == 0)
    return c.say(name + " is empty; a parameter file has " + std::to_string(kEepByteLines) + " number lines",
                 name + " ist leer; eine Parameterdatei hat " + std::to_string(kEepByteLines) + " Zahlenzeilen");
  const std::string line = std::to_string(at.line);
  if (at.line > at.lines)
    return c.say(name + ", line " + line + ": missing; the file has " + std::to_string(at.lines) +
                     " lines, a parameter file " + std::to_string(kEepByteLines) + " number lines",
                 name + ", Zeile " + line + ": fehlt; die Datei hat " + std::to_string(at.lines) +
                     " Zeilen, eine Parameterdatei " + std::to_string(kEepByteLines) + " Zahlenzeilen");
  return c.say(name + ", line " + line + ": " + e.english(), name + ", Zeile " + line + ": " + e.what());
}

// The files this run reads or keeps: none may be written by another's name.
std::vector<KeptFile> keptFiles(const Options& o) {
  std::vector<KeptFile> kept;
  // "-" is a stream and has no path that another output could overwrite, so it gets no entry.
  if (o.file != kStandardStream) {
    if (o.row->file == FileUse::Read) kept.push_back({FileRole::Input, o.file});
    if (o.row->file == FileUse::Save) kept.push_back({FileRole::Output, o.file});
  }
  if (!o.logPath.empty()) kept.push_back({FileRole::Log, o.logPath});
  if (!o.tracePath.empty()) kept.push_back({FileRole::Trace, o.tracePath});
  // The store's files are listed whether or not the command records anything, so a log or trace is
  // compared with them in each run.
  for (const KeptFile& f : history::storeFiles(o.historyStore)) kept.push_back(f);
  return kept;
}

// Works on its own copy, so the caller's list stays complete. The file about to be opened is left
// out because it would otherwise collide with its own entry; the log, for instance, is still
// compared with the input, the trace and the store.
std::vector<KeptFile> without(std::vector<KeptFile> kept, FileRole role) {
  std::erase_if(kept, [role](const KeptFile& k) { return k.role == role; });
  return kept;
}

// Refused before any unit is touched: a trace that is not written is no trace.
bool startTrace(Context& c, const std::vector<KeptFile>& kept) {
  std::string message;
  std::shared_ptr<UsbTrace> trace = startTraceOfRun(c.o.tracePath, static_cast<uint64_t>(c.o.traceLimitMb),
                                                    without(kept, FileRole::Trace), message,
                                                    c.language == Language::German);
  // A null trace means refusal, and message then holds the reason.
  if (!trace) {
    c.err << kProgram << message << '\n';
    return false;
  }
  // Set before the move below, after which the local pointer is empty. The callback refers to the
  // context, so it must not be called once the context is gone.
  trace->failed = [&c](const std::string& reason) {
    c.err << kProgram << c.say("the trace stopped: ", "Der USB-Mitschnitt wurde beendet: ") << reason << '\n';
  };
  c.unit.session().usb.setTrace(std::move(trace));
  return true;
}

// FILE read and checked, and the --log opened: both refused before the unit
// is touched. The status when refused.
std::optional<int> readFile(Context& c, const std::vector<KeptFile>& kept) {
  const Options& o = c.o;
  // A failure to read is not caught here; it passes up to runCli, which reports it and returns
  // kExitUsage.
  const std::string bytes = readInput(o.file, c.in);
  // Declared outside the try so that the position reached is still there for fileProblem after the
  // parser throws.
  EepPosition at;
  try {
    c.file = readEepFile(bytes, at);
  } catch (const RuntimeError& e) {
    return c.fail(kExitUsage, fileProblem(c, e, at));
  }
  // The hash covers the bytes as read, not the parsed content, so a change in layout alone also
  // changes it.
  c.fileSha256 = history::sha256Hex(bytes);
  // The log is opened only after the file has parsed, so a refused parameter file never gets as
  // far as the log.
  if (!o.logPath.empty()) {
    try {
      c.log = std::make_unique<RunLog>(o.logPath, without(kept, FileRole::Log));
    } catch (const RuntimeError& e) {
      throw logError(e);
    }
  }
  return std::nullopt;
}

// The history's recorder, refused before the unit is touched when its store
// can take no record.
bool startRecorder(Context& c) {
  const Options& o = c.o;
  const history::Recorder::Identity identity{"velmora-cli", VELMORA_VERSION,
                                             history::operatorName(o.operatorName)};
  try {
    c.history = std::make_unique<history::Recorder>(
        o.historyStore, identity,
        [&c](const std::string& reason) {
          // fail is used for its message only; the status it returns is dropped, so this report
          // does not itself end the run.
          c.fail(kExitUsage, c.say("history not kept: ", "Historie wird nicht geführt: ") + reason);
        },
        // Said even with --quiet: a record that waits is the plant's business.
        [&c](const std::string& line) { c.fail(kExitGood, c.say("history: ", "Historie: ") + line); });
  } catch (const history::StoreError& e) {
    c.fail(kExitUsage, c.say("history: ", "Historie: ") + e.what());
    return false;
  }
  return true;
}

// What the command's row needs, put in place; then the row runs.
int dispatch(Context& c) {
  const Options& o = c.o;
  const Command& row = *o.row;
  const std::vector<KeptFile> kept = keptFiles(o);
  if (row.file == FileUse::Read)
    if (const std::optional<int> refused = readFile(c, kept)) return *refused;
  if (row.history == HistoryUse::Records && !startRecorder(c)) return kExitUsage;
  if (!o.tracePath.empty() && !startTrace(c, kept)) return kExitUsage;
  // Commands that need no unit run without enumeration and so work with nothing connected, though
  // a requested trace has been started by now.
  if (row.unit == UnitUse::None) return row.run(c);
  if (!c.unit.enumerate()) return c.fail(kExitNoUnit, c.say("no unit found", "keine Einheit gefunden"));
  // With --all no unit is selected here; the command goes through the slots itself.
  if (row.unit == UnitUse::One && !o.all) {
    // Slots count from 0: with two units found, 0 and 1 are accepted and --unit 2 is refused.
    if (o.unit >= c.unit.count())
      return c.fail(kExitNoUnit, c.say("no unit " + std::to_string(o.unit) + " (" +
                                           std::to_string(c.unit.count()) + " found)",
                                       "keine Einheit " + std::to_string(o.unit) + " (" +
                                           std::to_string(c.unit.count()) + " gefunden)"));
    c.label = c.unit.label(o.unit);
    c.slot = o.unit;
    c.unit.select(o.unit);
    c.shown = SettingsModel();
  }
  return row.run(c);
}

}  // namespace

// Prints even with --quiet. Returning the status unchanged lets a caller report and leave in one
// statement, as dispatch does.
int Context::fail(int status, const std::string& message) {
  const Progress::Hold hold(progress);
  err << kProgram << message << '\n';
  return status;
}

void Context::notice(const std::string& message) {
  if (o.quiet) return;
  const Progress::Hold hold(progress);
  err << kProgram << message << '\n';
}

void Context::detail(const std::string& message) {
  if (!o.verbose) return;
  const Progress::Hold hold(progress);
  err << kProgram << message << '\n';
}

namespace {

// The reverse of the code that followExchanges stores, good for naming the operation only. Code
// 258 is 256 + 2, so byte 0 becomes 2 and bytes 10 and 11 become 1, which marks a register write.
Frame64 requestOf(int code) {
  Frame64 f{};
  f[0] = static_cast<uint8_t>(code & 0xFF);
  if (code & 256) f[10] = f[11] = 1;
  return f;
}

// 1234 microseconds become "1.2 ms", or "1,2 ms" when the separator is a comma.
std::string milliseconds(std::chrono::microseconds t, char decimalSeparator) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(t.count()) / 1000.0);
  std::string s = text;
  for (char& ch : s)
    if (ch == '.') ch = decimalSeparator;
  return s + " ms";
}

}  // namespace

void Context::followExchanges() {
  Transport& t = unit.session().usb;
  // The hooks capture this, so the context must stay where it is for as long as the transport can
  // call them.
  t.waitForUnit = [this, &t](const std::function<void()>& pipes) {
    const Frame64& r = t.request();
    // Packs the request into one integer that can be stored atomically. Command 2 with bytes 10
    // and 11 both 1 gives 258; any other command 2 stays 2.
    waitingFor = r[0] | (r[0] == 2 && r[10] == 1 && r[11] == 1 ? 256 : 0);
    pipes();
    waitingFor = -1;
  };
  // The hook above is needed in any case, since the progress line depends on it; only the report
  // of each exchange is tied to --verbose.
  if (!o.verbose) return;
  t.exchanged = [this](const Frame64& request, const Transport::ExchangeRecord& done) {
    const char point = language == Language::German ? ',' : '.';
    std::string line = say("unit ", "Einheit ") + std::to_string(slot) + ": " +
                       operationName(request, language) + ": ";
    // A negative count marks a request that did not go out. A negative count of received bytes is
    // shown as 0 instead.
    if (done.written < 0)
      line += say("request not sent", "Anfrage nicht gesendet");
    else
      line += std::to_string(done.written) + say(" bytes out, ", " Bytes hinaus, ") +
              std::to_string(done.got < 0 ? 0 : done.got) + say(" back", " zurück");
    line += say(" in ", " in ") + milliseconds(done.took, point) + " (" +
            say("time-out ", "Zeitlimit ") + std::to_string(done.timeoutMs) + " ms)";
    detail(line);
  };
}

std::string Context::waitText(double elapsedS) const {
  const char point = language == Language::German ? ',' : '.';
  // Read once, so that the test and the name below use the same value even if the exchange ends in
  // between.
  const int code = waitingFor;
  const std::string what = code < 0 ? say("the unit", "die Einheit")
                                    : say("the ", "") + operationName(requestOf(code), language);
  const std::string timeout = std::to_string(unit.session().usb.timeouts.requestMs);
  return say("unit ", "Einheit ") + std::to_string(slot) + ": " + say("waiting for ", "warte auf: ") + what +
         ", " + seconds(elapsedS, point) + " s (" +
         say("time-out " + timeout + " ms per exchange)", "Zeitlimit " + timeout + " ms je Austausch)");
}

bool Context::readBefore(Session& session, const std::string& what) {
  // Fills shown as well as giving the verdicts. On false the message is already out, and the
  // caller has to stop and return its own status.
  const ReadVerdicts v = readUnit(session, shown);
  if (v.good()) return true;
  fail(kExitVerdict, what + ": " + v.causes(language));
  return false;
}

namespace {

// With --verbose: where the settings of the run came from.
void tellSources(Context& c) {
  const Options& o = c.o;
  if (!o.verbose) return;
  // An unset variable gives a null pointer, from which no string may be built, so unset and empty
  // look the same here.
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  if (o.row->history != HistoryUse::None) {
    std::string named;
    try {
      named = history::namedStore(o.historyStore);
    } catch (const history::StoreError&) {
      return;  // the command itself says why
    }
    // Checked in order of precedence. A store that is named although neither the option nor the
    // variable gives one must come from the settings file.
    std::string from;
    if (!o.historyStore.empty())
      from = "--history";
    else if (!env("VELMORA_HISTORY").empty())
      from = "VELMORA_HISTORY";
    else if (!named.empty())
      from = settingsFilePath();
    else
      from = c.say("the default", "Vorgabe");
    c.detail(c.say("history store: ", "Historie: ") + (named.empty() ? history::defaultStorePath() : named) +
             c.say(" (from ", " (aus ") + from + ")");
    const std::string op = history::operatorName(o.operatorName);
    c.detail(c.say("operator: ", "Bediener: ") + (op.empty() ? "-" : op) + c.say(" (from ", " (aus ") +
             (!o.operatorName.empty() ? "--operator" : op.empty() ? c.say("nowhere", "nirgends") : "VELMORA_OPERATOR") +
             ")");
  }
  // Option and variable both end up in logPath, so the origin is found by comparing; when both
  // give the same path, VELMORA_LOG is shown.
  if (!o.logPath.empty())
    c.detail(c.say("log: ", "Protokoll: ") + o.logPath + c.say(" (from ", " (aus ") +
             (env("VELMORA_LOG") == o.logPath ? "VELMORA_LOG" : "--log") + ")");
  c.detail(c.say("units: ", "Einheiten: ") +
           (o.simulate ? c.say("simulated", "simuliert") : c.say("USB (libusb)", "USB (libusb)")));
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           UsbBackend* backend, std::istream* in) {
  const std::variant<Options, int> parsed = parseCommandLine(args, out, err);
  // A plain status means the run is already over: help or version was printed, or a usage error
  // reported.
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& o = std::get<Options>(parsed);
  // Declared before the context so that it outlives it. A backend passed in stays the caller's and
  // is not owned here.
  std::unique_ptr<UsbBackend> owned;
  if (!backend) {
    if (o.simulate)
      owned = simulatedUnits(o);
    else
      owned = makeSystemBackend();
    backend = owned.get();
  }
  const Language language = messageLanguage();
  try {
    Context context(o, *backend, in ? *in : std::cin, out, err, language);
    context.followExchanges();
    // Progress only where a person watches: at a terminal, and not when told to be quiet.
    Progress progress(err, !o.quiet && &err == &std::cerr && standardErrorIsTerminal(), standardErrorColumns);
    // A disabled progress line is passed on as null, the same state that the units of --all have.
    context.progress = progress.enabled() ? &progress : nullptr;
    // Told before dispatch, so the sources are shown even when the command is then refused.
    tellSources(context);
    return dispatch(context);
  } catch (const TransferFailed& e) {
    // A failed transfer shares its status with a missing unit, as the help's footer says.
    err << kProgram << e.message(language) << '\n';
    return kExitNoUnit;
  } catch (const RuntimeError& e) {
    // Bad files and the window's other runtime errors, in the window's words.
    err << kProgram << say(language, e.english(), e.what()) << '\n';
    return kExitUsage;
  }
}

}  // namespace velmora::cli

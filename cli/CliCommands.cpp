// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli: the command line parsed, the units found and the command run.
#include "cli/CliCommands.h"

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "common/FileChecks.h"
#include "common/RuntimeError.h"
#include "core/ParameterFile.h"
#include "sim/SimBackend.h"
#include "usb/LibusbBackend.h"

namespace velmora::cli {

namespace {

std::unique_ptr<sim::SimBackend> simulatedUnits(const Options& o) {
  auto backend = std::make_unique<sim::SimBackend>();
  for (int i = 0; i < o.simUnits; ++i) {
    auto unit = backend->plug(false);
    unit->moving = true;
    unit->recordRequests = false;
    unit->referenceFramesToFind = o.simReferenceFrames;
    unit->replyLatencyMs = o.simLatencyMs;
    // Each unit its own serial number; the first keeps a fresh unit's.
    unit->parameterMemory[kParamSerialFirst + kParamSerialCount - 1] += static_cast<uint8_t>(i);
    if (o.simFaultUnit >= 0 && o.simFaultUnit != i) continue;
    if (o.simFault == "check") unit->wrongCheckValue = true;
    if (o.simFault == "status") unit->statusByte = 1;
    if (o.simFault == "echo") unit->wrongEcho = true;
    if (o.simFault == "marker") unit->markerOverride = 0;
    if (o.simFault == "silent")
      for (uint8_t command : {2, 3, 4, 5, 6, 16}) unit->faults[command].noReply = true;
  }
  return backend;
}

// A parameter file, or standard input for "-", with the same bound.
std::string readInput(const std::string& path, std::istream& in) {
  if (path != kStandardStream) return readParameterFile(path);
  std::string bytes(kMaxParameterFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxParameterFileBytes) throw fileTooLargeError(path);
  return bytes;
}

// The files this run reads or keeps: none may be written by another's name.
std::vector<KeptFile> keptFiles(const Options& o) {
  std::vector<KeptFile> kept;
  if (o.file != kStandardStream) {
    if (o.command == "write" || o.command == "verify") kept.push_back({FileRole::Input, o.file});
    if (o.command == "save") kept.push_back({FileRole::Output, o.file});
  }
  if (!o.logPath.empty()) kept.push_back({FileRole::Log, o.logPath});
  if (!o.tracePath.empty()) kept.push_back({FileRole::Trace, o.tracePath});
  for (const KeptFile& f : history::storeFiles(o.historyStore)) kept.push_back(f);
  return kept;
}

std::vector<KeptFile> without(std::vector<KeptFile> kept, FileRole role) {
  std::erase_if(kept, [role](const KeptFile& k) { return k.role == role; });
  return kept;
}

// Refused before any unit is touched: a trace that is not written is no trace.
bool startTrace(Context& c, const std::vector<KeptFile>& kept) {
  std::string error;
  std::shared_ptr<UsbTrace> trace = UsbTrace::open(
      c.o.tracePath, static_cast<uint64_t>(c.o.traceLimitMb) * kTraceMegabyte, error, without(kept, FileRole::Trace));
  if (!trace) {
    c.err << kProgram << c.say("cannot write the trace: ", "Der USB-Mitschnitt kann nicht geschrieben werden: ")
          << error << '\n';
    return false;
  }
  trace->failed = [&c](const std::string& reason) {
    c.err << kProgram << c.say("the trace stopped: ", "Der USB-Mitschnitt wurde beendet: ") << reason << '\n';
  };
  c.unit.session().usb.setTrace(std::move(trace));
  return true;
}

int dispatch(Context& c) {
  const Options& o = c.o;
  const std::vector<KeptFile> kept = keptFiles(o);
  std::optional<EepContent> file;
  // A bad file is refused before the unit is touched.
  if (o.command == "write" || o.command == "verify") {
    const std::string bytes = readInput(o.file, c.in);
    file = readEepFile(bytes);
    c.fileSha256 = history::sha256Hex(bytes);
    // And a record that cannot be kept, too.
    if (!o.logPath.empty()) c.log = std::make_unique<RunLog>(o.logPath, without(kept, FileRole::Log));
  }
  if (o.command == "write" || o.command == "verify" || o.command == "save") {
    const history::Recorder::Identity identity{"velmora-cli", VELMORA_VERSION,
                                               history::operatorName(o.operatorName)};
    try {
      c.history = std::make_unique<history::Recorder>(
          o.historyStore, identity, [&c](const std::string& reason) {
            c.err << kProgram << c.say("history not kept: ", "Historie wird nicht geführt: ") << reason
                  << '\n';
          });
    } catch (const history::StoreError& e) {
      return c.fail(kExitUsage, c.say("history: ", "Historie: ") + e.what());
    }
  }
  if (!o.tracePath.empty() && !startTrace(c, kept)) return kExitUsage;
  if (o.command == "history") return runHistory(c);
  if (!c.unit.enumerate()) return c.fail(kExitNoUnit, c.say("no unit found", "keine Einheit gefunden"));
  if (o.command == "list") return runList(c);
  if (o.all) {
    const int status = everyUnit(c, *file);
    return c.historyFailed ? kExitUsage : status;
  }
  if (o.unit >= c.unit.count())
    return c.fail(kExitNoUnit, c.say("no unit " + std::to_string(o.unit) + " (" +
                                         std::to_string(c.unit.count()) + " found)",
                                     "keine Einheit " + std::to_string(o.unit) + " (" +
                                         std::to_string(c.unit.count()) + " gefunden)"));
  c.label = c.unit.label(o.unit);
  c.unit.select(o.unit);
  Session& session = c.unit.session();
  c.shown = HeadlessSettings();
  if (o.command == "read") return runRead(c, session);
  if (o.command == "save") return runSave(c, session);
  if (o.command == "watch") return runWatch(c, session);
  if (o.command == "reference") return runReference(c, session);
  const Outcome r = onUnit(c, o.unit, session, *file, true);
  if (!r.error.empty()) c.err << kProgram << c.say(r.error, r.errorGerman) << '\n';
  return c.historyFailed ? kExitUsage : r.status;
}

}  // namespace

int Context::fail(int status, const std::string& message) {
  err << kProgram << message << '\n';
  return status;
}

bool Context::readBefore(Session& session, const std::string& what) {
  const ReadVerdicts v = readUnit(session, shown);
  if (v.good()) return true;
  err << kProgram << what << ": " << v.causes(language) << '\n';
  return false;
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           UsbBackend* backend, std::istream* in) {
  const std::variant<Options, int> parsed = parseCommandLine(args, out, err);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& o = std::get<Options>(parsed);
  std::unique_ptr<UsbBackend> owned;
  if (!backend) {
    if (o.simulate)
      owned = simulatedUnits(o);
    else
      owned = std::make_unique<LibusbBackend>();
    backend = owned.get();
  }
  const Language language = messageLanguage();
  try {
    Context context(o, *backend, in ? *in : std::cin, out, err, language);
    return dispatch(context);
  } catch (const TransferFailed& e) {
    err << kProgram << e.message(language) << '\n';
    return kExitNoUnit;
  } catch (const RuntimeError& e) {
    // Bad files and the window's other runtime errors, in the window's words.
    err << kProgram << say(language, e.english(), e.what()) << '\n';
    return kExitUsage;
  }
}

}  // namespace velmora::cli

#include "cli/CliCommands.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/Session.h"
#include "common/RuntimeError.h"
#include "core/ParameterFile.h"
#include "common/UnitIdentity.h"
#include "measurement/MeasurementRules.h"
#include "parameters/NumberText.h"
#include "parameters/ParameterRules.h"
#include "sim/SimBackend.h"
#include "usb/LibusbBackend.h"

namespace velmora::cli {

const char* const kUsage =
    "Usage: velmora-cli [--simulate] COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  list                          the units: slot, device label, USB bus and port path\n"
    "  read [--unit N] [--json]      read registers and parameter memory and show them\n"
    "  save FILE.EEP [--unit N]      read the unit and save its parameter image file\n"
    "  write FILE.EEP [--unit N]     write a parameter image file to the unit, read back, compare\n"
    "  watch [--unit N] [--count K]  poll every 10 ms; one CSV line per cycle:\n"
    "                                elapsed ms, position mm, timeout, checksum, voltage,\n"
    "                                speed error flags (0/1), reference status\n"
    "  reference [--unit N] [--timeout S]\n"
    "                                start a reference run, wait until it is found (default 60 s)\n"
    "\n"
    "Options:\n"
    "  --unit N       the unit in slot N (default 0, see list)\n"
    "  --simulate     use a simulated unit instead of real ones\n"
    "  --simulate-units N             number of simulated units (default 1)\n"
    "  --simulate-reference-frames N  sensor frames a simulated reference run lasts (default 150)\n"
    "  --simulate-fault F             check, status, echo, marker or silent\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 all verdicts good; 1 a verdict failed; 2 usage error or bad file;\n"
    "3 no unit, or a transfer failed.\n";

namespace {

constexpr const char* kProgram = "velmora-cli: ";

struct UsageError {
  std::string message;
};

struct Options {
  bool help = false;
  std::string command;
  std::string file;
  int unit = 0;
  bool json = false;
  long count = -1;  // watch until interrupted
  double timeoutS = 60.0;
  bool simulate = false;
  int simUnits = 1;
  int simReferenceFrames = 150;
  std::string simFault;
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

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> positional;
  bool unitGiven = false, countGiven = false, timeoutGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
      return args[++i];
    };
    auto number = [&](long max) {
      const std::string text = value();
      const auto v = wholeNumber(text, max);
      if (!v) throw UsageError{arg + ": '" + text + "' is not a whole number from 0 to " + std::to_string(max)};
      return *v;
    };
    auto flag = [&] {
      if (inlineValue) throw UsageError{arg + " takes no value"};
    };
    if (arg == "--json") {
      flag();
      o.json = true;
    } else if (arg == "--simulate") {
      flag();
      o.simulate = true;
    } else if (arg == "--unit") {
      o.unit = static_cast<int>(number(63));
      unitGiven = true;
    } else if (arg == "--count") {
      o.count = number(100000000);
      if (o.count == 0) throw UsageError{"--count must be at least 1"};
      countGiven = true;
    } else if (arg == "--timeout") {
      const std::string text = value();
      char* end = nullptr;
      errno = 0;
      const double s = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0)
        throw UsageError{"--timeout: '" + text + "' is not a number of seconds above 0"};
      o.timeoutS = s;
      timeoutGiven = true;
    } else if (arg == "--simulate-units") {
      o.simUnits = static_cast<int>(number(64));
      o.simulate = true;
    } else if (arg == "--simulate-reference-frames") {
      o.simReferenceFrames = static_cast<int>(number(100000000));
      if (o.simReferenceFrames == 0) throw UsageError{"--simulate-reference-frames must be at least 1"};
      o.simulate = true;
    } else if (arg == "--simulate-fault") {
      o.simFault = value();
      if (o.simFault != "check" && o.simFault != "status" && o.simFault != "echo" &&
          o.simFault != "marker" && o.simFault != "silent")
        throw UsageError{"unknown --simulate-fault '" + o.simFault + "'"};
      o.simulate = true;
    } else {
      throw UsageError{"unknown option " + arg};
    }
  }
  if (o.help) return o;
  if (positional.empty()) throw UsageError{"no command given"};
  o.command = positional[0];
  const bool withFile = o.command == "save" || o.command == "write";
  if (o.command != "list" && o.command != "read" && !withFile && o.command != "watch" &&
      o.command != "reference")
    throw UsageError{"unknown command '" + o.command + "'"};
  if (withFile) {
    if (positional.size() < 2) throw UsageError{o.command + " needs a FILE.EEP"};
    o.file = positional[1];
  }
  if (positional.size() > (withFile ? 2u : 1u))
    throw UsageError{"unexpected argument '" + positional[withFile ? 2 : 1] + "'"};
  if (o.command == "list" && unitGiven) throw UsageError{"list takes no --unit"};
  if (o.json && o.command != "read") throw UsageError{"--json belongs to read"};
  if (countGiven && o.command != "watch") throw UsageError{"--count belongs to watch"};
  if (timeoutGiven && o.command != "reference") throw UsageError{"--timeout belongs to reference"};
  return o;
}

std::unique_ptr<sim::SimBackend> simulatedUnits(const Options& o) {
  auto backend = std::make_unique<sim::SimBackend>();
  for (int i = 0; i < o.simUnits; ++i) {
    auto unit = backend->plug(false);
    unit->moving = true;
    unit->recordRequests = false;
    unit->referenceFramesToFind = o.simReferenceFrames;
    if (o.simFault == "check") unit->wrongCheckValue = true;
    if (o.simFault == "status") unit->statusByte = 1;
    if (o.simFault == "echo") unit->wrongEcho = true;
    if (o.simFault == "marker") unit->markerOverride = 0;
    if (o.simFault == "silent")
      for (uint8_t command : {2, 3, 4, 5, 6, 16}) unit->faults[command].noReply = true;
  }
  return backend;
}

// --- output helpers ---

std::string onOff(bool b) { return b ? "on" : "off"; }

template <typename Bytes>
std::string jsonBytes(const Bytes& bytes) {
  std::string s = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(bytes[i]);
  }
  return s + "]";
}

std::string jsonString(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string serialText(const Frame64& image) {
  std::string s;
  for (int k = kParamSerialFirst; k < kParamSerialFirst + kParamSerialCount; ++k) {
    if (k > kParamSerialFirst) s += ' ';
    s += std::to_string(image[k]);
  }
  return s;
}

const char* entryText(const HeadlessSettings& h) {
  const int e = h.settings.selectedEntry;
  if (h.fineVariantList) return e >= 0 && e < 3 ? kThreeEntryList[e] : nullptr;
  return e >= 0 && e < 4 ? kFourEntryList[e] : nullptr;
}

// --- the unit ---

class TransferFailed : public std::runtime_error {
 public:
  explicit TransferFailed(const std::string& operation)
      : std::runtime_error("transfer failed: " + operation) {}
};

class Unit {
 public:
  Unit(UsbBackend& backend, std::ostream& err) : session_(backend) {
    // The transport's one-time message goes to standard error.
    session_.usb.showMessage = [&err](const std::string& text) { err << kProgram << text << '\n'; };
  }
  ~Unit() { session_.usb.USBClose(); }

  // Enumerates the units; false when there is none at all.
  bool enumerate() {
    Transport& t = session_.usb;
    t.select(0);
    t.USBEnumerate();
    t.SetModelName(t.s.DeviceTable[0].ProductId);
    return t.unitCount() > 0;
  }
  int count() const { return session_.usb.unitCount(); }
  std::string label(int slot) const { return session_.usb.slotLabel(slot); }
  std::string path(int slot) const { return session_.usb.slotPath(slot); }
  void select(int slot) { session_.usb.select(slot); }
  Session& session() { return session_; }

 private:
  Session session_;
};

struct ReadVerdicts {
  RegisterReadVerdict registers{};
  bool markerGood = false;
  bool good() const { return registers.good() && markerGood; }
  // One line naming every cause, for standard error.
  std::string causes() const {
    std::string s;
    auto add = [&s](const std::string& c) { s += (s.empty() ? "" : "; ") + c; };
    if (!registers.accepted) add("register check values wrong");
    if (registers.statusError) add("register status byte 1");
    if (!markerGood) add("parameter memory marker not ','");
    return s;
  }
};

ReadVerdicts readUnit(Session& s, HeadlessSettings& h) {
  ReadVerdicts v;
  const RegisterReadResult registers = h.showRegisterRead(s);
  if (!registers.exchanged) throw TransferFailed("register read");
  v.registers = registers.verdict;
  const ParameterReadResult parameters = h.showParameterRead(s);
  if (!parameters.exchanged) throw TransferFailed("parameter read");
  v.markerGood = parameters.markerGood;
  return v;
}

std::string registerVerdictText(const RegisterReadVerdict& v) {
  if (v.good()) return "good (check values right, status 0)";
  std::string s = "FAILED (";
  s += v.accepted ? "check values right" : "check values wrong";
  s += v.statusError ? ", status 1)" : ", status 0)";
  return s;
}

std::string markerVerdictText(bool good, uint8_t marker) {
  return good ? "good (marker ',')" : "FAILED (marker " + std::to_string(marker) + ", not ',')";
}

void printReadText(std::ostream& out, const Session& s, const HeadlessSettings& h,
                   const ReadVerdicts& v) {
  const Frame64& image = s.par.ParameterImage;
  const RegisterImage33& regs = s.usb.registerReply();
  out << "registers: " << registerVerdictText(v.registers) << '\n';
  out << "parameter memory: " << markerVerdictText(v.markerGood, s.usb.reply()[kParamReplyMarker]) << '\n';
  if (v.registers.accepted) {
    const int code = regs[0] & 0x1F;
    out << "resolution: code " << code;
    if (const auto e = lookupResolution(code)) out << ", " << e->steps << " steps per period";
    if (const char* text = entryText(h))
      out << ", entry " << h.settings.selectedEntry << " \"" << text << '"';
    else
      out << ", no list entry";
    out << '\n';
    if (s.reg.Resolution.CountBits != 0)
      out << "counter width: " << s.reg.Resolution.CountBits + 1 << " bits\n";
    else
      out << "counter width: not set\n";
    out << "counting direction: " << (h.settings.rot1 ? 1 : 0) << '\n';
  } else {
    out << "resolution: not decoded\n";
  }
  out << "axis number: " << int(image[kParamAxisNumber]) << '\n';
  out << "period spacing: " << h.settings.spacingText << " mm\n";
  out << "increment: " << formatGeneral(s.par.IncrementMm, '.') << " mm\n";
  out << "error storage: " << onOff(h.settings.fehlerSpeichern) << '\n';
  out << "ABZ outputs: " << onOff(h.settings.abz) << '\n';
  out << "reference run: " << onOff(h.settings.ref1) << '\n';
  out << "serial number: " << serialText(image) << '\n';
  out << "memory size: " << (image[kParamMemory2Mb] == 1 ? "2 MB" : "standard") << '\n';
}

void printReadJson(std::ostream& out, const Session& s, const HeadlessSettings& h,
                   const ReadVerdicts& v, int slot, const std::string& label) {
  const Frame64& image = s.par.ParameterImage;
  const RegisterImage33& regs = s.usb.registerReply();
  out << "{\n";
  out << "  \"unit\": " << slot << ",\n";
  out << "  \"label\": " << jsonString(label) << ",\n";
  out << "  \"path\": " << jsonString(s.usb.slotPath(slot)) << ",\n";
  out << "  \"good\": " << (v.good() ? "true" : "false") << ",\n";
  out << "  \"registersAccepted\": " << (v.registers.accepted ? "true" : "false") << ",\n";
  out << "  \"registerStatus\": " << int(regs[kRegisterStatusByte]) << ",\n";
  out << "  \"parameterMarker\": " << int(s.usb.reply()[kParamReplyMarker]) << ",\n";
  if (v.registers.accepted) {
    const int code = regs[0] & 0x1F;
    const auto e = lookupResolution(code);
    const char* text = entryText(h);
    out << "  \"resolution\": {\"code\": " << code << ", \"stepsPerPeriod\": "
        << (e ? std::to_string(e->steps) : "null") << ", \"entry\": "
        << (text ? std::to_string(h.settings.selectedEntry) : "null") << ", \"entryText\": "
        << (text ? jsonString(text) : "null") << "},\n";
    out << "  \"counterBits\": " << (s.reg.Resolution.CountBits ? std::to_string(s.reg.Resolution.CountBits + 1) : "null")
        << ",\n";
    out << "  \"countingDirection\": " << (h.settings.rot1 ? 1 : 0) << ",\n";
  } else {
    out << "  \"resolution\": null,\n  \"counterBits\": null,\n  \"countingDirection\": null,\n";
  }
  out << "  \"axisNumber\": " << int(image[kParamAxisNumber]) << ",\n";
  out << "  \"periodSpacingUm\": " << periodSpacingUm(image) << ",\n";
  out << "  \"periodSpacingMm\": " << h.settings.spacingText << ",\n";
  out << "  \"incrementMm\": " << formatGeneral(s.par.IncrementMm, '.') << ",\n";
  out << "  \"errorStorage\": " << (h.settings.fehlerSpeichern ? "true" : "false") << ",\n";
  out << "  \"abzOutputs\": " << (h.settings.abz ? "true" : "false") << ",\n";
  out << "  \"referenceRun\": " << (h.settings.ref1 ? "true" : "false") << ",\n";
  out << "  \"serialNumber\": "
      << jsonBytes(std::array<uint8_t, 8>{image[30], image[31], image[32], image[33], image[34],
                                          image[35], image[36], image[37]})
      << ",\n";
  out << "  \"memory2Mb\": " << (image[kParamMemory2Mb] == 1 ? "true" : "false") << ",\n";
  out << "  \"registerBytes\": " << jsonBytes(regs) << ",\n";
  out << "  \"parameterBytes\": " << jsonBytes(image) << "\n";
  out << "}\n";
}

// --- commands ---

volatile std::sig_atomic_t interrupted = 0;
extern "C" void onInterrupt(int) { interrupted = 1; }

class InterruptScope {
 public:
  InterruptScope() {
    interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_);
  }
  ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

constexpr auto kPollingInterval = std::chrono::milliseconds(kPollingIntervalMs);

class Runner {
 public:
  Runner(const Options& o, UsbBackend& backend, std::ostream& out, std::ostream& err)
      : o_(o), unit_(backend, err), session_(unit_.session()), out_(out), err_(err) {}

  int run() {
    std::optional<EepContent> file;
    // A bad file is refused before the unit is touched.
    if (o_.command == "write") file = readEepFile(readParameterFile(o_.file));
    if (!unit_.enumerate()) return fail(kExitNoUnit, "no unit found");
    if (o_.command == "list") return list();
    if (o_.unit >= unit_.count())
      return fail(kExitNoUnit, "no unit " + std::to_string(o_.unit) + " (" +
                                   std::to_string(unit_.count()) + " found)");
    label_ = unit_.label(o_.unit);
    unit_.select(o_.unit);
    if (o_.command == "read") return read();
    if (o_.command == "save") return save();
    if (o_.command == "write") return write(*file);
    if (o_.command == "watch") return watch();
    return reference();
  }

 private:
  int fail(int status, const std::string& message) {
    err_ << kProgram << message << '\n';
    return status;
  }

  int list() {
    for (int slot = 0; slot < unit_.count(); ++slot)
      out_ << slot << '\t' << unit_.label(slot) << '\t' << unit_.path(slot) << '\n';
    return kExitGood;
  }

  int read() {
    const ReadVerdicts v = readUnit(session_, shown_);
    if (o_.json) {
      printReadJson(out_, session_, shown_, v, o_.unit, label_);
    } else {
      out_ << "unit " << o_.unit << ": " << label_ << " at " << unit_.path(o_.unit) << '\n';
      printReadText(out_, session_, shown_, v);
    }
    return v.good() ? kExitGood : fail(kExitVerdict, "read: " + v.causes());
  }

  // The window's read before an operation; a unit that fails it is left alone.
  bool readBefore(const char* what) {
    const ReadVerdicts v = readUnit(session_, shown_);
    if (v.good()) return true;
    err_ << kProgram << what << ": " << v.causes() << '\n';
    return false;
  }

  int save() {
    if (!readBefore("save: nothing saved")) return kExitVerdict;
    const Frame64& frame = session_.composeFileFrame(shown_.settings);
    // Right after a read the counters of the window still show 0.
    const EepLabels labels{label_, "0", "0", "0", "0"};
    saveParameterFile(o_.file, writeEepFile(frame, labels));
    out_ << "saved " << o_.file << '\n';
    return kExitGood;
  }

  int write(const EepContent& content) {
    if (!readBefore("write: nothing written")) return kExitVerdict;
    shown_.showFile(session_, content);
    const WriteReport r = shown_.write(session_);
    if (r.failedStep) throw TransferFailed(r.failedStep);
    auto echo = [](bool good, const EchoVerdict& e) {
      if (good) return std::string("good");
      std::string s = "FAILED (";
      s += e.echoMatches ? "echo matches" : "echo differs";
      s += e.statusError ? ", status 1)" : ")";
      return s;
    };
    out_ << "register write echo: " << echo(r.registerWrite.lampGreen, r.registerWrite.echo) << '\n';
    out_ << "register-0 reset echo: " << echo(r.reset.lampGreen, r.reset.echo) << '\n';
    out_ << "parameter write: sent"
         << (r.parameterWrite.acknowledged ? " (acknowledged)" : " (no acknowledgement)") << '\n';
    out_ << "read-back registers: " << registerVerdictText(r.readBackRegisters.verdict) << '\n';
    out_ << "read-back parameter memory: "
         << markerVerdictText(r.readBackParameters.markerGood,
                              session_.usb.reply()[kParamReplyMarker])
         << '\n';
    if (r.registerMismatch < 0) {
      out_ << "registers compared: good\n";
    } else {
      const int k = r.registerMismatch;
      const int sent = k == 0 ? r.register0Sent : r.registerFrame[11 + k];
      out_ << "registers compared: FAILED (register " << k << " written " << sent << ", read "
           << int(session_.reg.RegisterShadow[k]) << ")\n";
    }
    if (r.parameterMismatch < 0) {
      out_ << "parameter memory compared: good\n";
    } else {
      const int k = r.parameterMismatch;
      out_ << "parameter memory compared: FAILED (byte " << k << " written "
           << int(r.parameterFrame[k + 1]) << ", read " << int(session_.par.ParameterImage[k]) << ")\n";
    }
    if (r.good()) return kExitGood;
    return fail(kExitVerdict, "write: a verdict failed");
  }

  // One polling cycle of the window.
  SensorResult poll() {
    const SensorResult r = session_.pollSensor();
    if (!r.exchanged) throw TransferFailed("sensor frame");
    return r;
  }

  int watch() {
    if (!readBefore("watch: not started")) return kExitVerdict;
    InterruptScope onCtrlC;
    const auto start = std::chrono::steady_clock::now();
    for (long lines = 0; (o_.count < 0 || lines < o_.count) && !interrupted; ++lines) {
      if (lines > 0) std::this_thread::sleep_for(kPollingInterval);
      if (interrupted) break;
      const SensorResult p = poll();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      const uint8_t flags = p.errorFlags;
      out_ << ms << ',' << formatFixed4(p.positionMm, '.') << ',' << (flags & 1) << ','
           << ((flags >> 1) & 1) << ',' << ((flags >> 2) & 1) << ',' << ((flags >> 3) & 1) << ','
           << int(p.referenceStatus) << '\n'
           << std::flush;
      if (!out_) break;  // the reader went away
    }
    return kExitGood;
  }

  int reference() {
    if (!readBefore("reference: not started")) return kExitVerdict;
    // The window warns and starts the run all the same.
    if (!shown_.settings.ref1) err_ << kProgram << "\"mit Referenzfahrt\" nicht ausgewählt!\n";
    if (!session_.referenceStart()) throw TransferFailed("reference run request");
    InterruptScope onCtrlC;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(o_.timeoutS);
    uint8_t status = 0;
    while (!interrupted && std::chrono::steady_clock::now() - start < limit) {
      std::this_thread::sleep_for(kPollingInterval);
      status = poll().referenceStatus;
      if (status & 2) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        out_ << "reference found after " << ms << " ms\n";
        return kExitGood;
      }
    }
    const std::string last = " (reference status " + std::to_string(status) + ")";
    if (interrupted) return fail(kExitVerdict, "reference: interrupted before it was found" + last);
    return fail(kExitVerdict,
                "reference: not found within " + formatGeneral(o_.timeoutS, '.') + " s" + last);
  }

  const Options& o_;
  Unit unit_;
  Session& session_;
  HeadlessSettings shown_;  // the window's setting controls, without a window
  std::ostream& out_;
  std::ostream& err_;
  std::string label_;
};

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           UsbBackend* backend) {
  Options o;
  try {
    o = parseOptions(args);
  } catch (const UsageError& e) {
    err << kProgram << e.message << " (see velmora-cli --help)\n";
    return kExitUsage;
  }
  if (o.help) {
    out << kUsage;
    return kExitGood;
  }
  std::unique_ptr<UsbBackend> owned;
  if (!backend) {
    if (o.simulate)
      owned = simulatedUnits(o);
    else
      owned = std::make_unique<LibusbBackend>();
    backend = owned.get();
  }
  try {
    Runner runner(o, *backend, out, err);
    return runner.run();
  } catch (const TransferFailed& e) {
    err << kProgram << e.what() << '\n';
    return kExitNoUnit;
  } catch (const RuntimeError& e) {
    // Bad files and the window's other runtime errors, in the window's words.
    err << kProgram << e.what() << '\n';
    return kExitUsage;
  }
}

}  // namespace velmora::cli

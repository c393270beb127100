#include "cli/CliCommands.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/RunLog.h"
#include "core/ParameterFile.h"
#include "core/Session.h"
#include "common/RuntimeError.h"
#include "common/UnitIdentity.h"
#include "measurement/MeasurementRules.h"
#include "measurement/TrendRules.h"
#include "parameters/NumberText.h"
#include "parameters/ParameterRules.h"
#include "sim/SimBackend.h"
#include "usb/LibusbBackend.h"

namespace velmora::cli {

namespace {

constexpr const char* kProgram = "velmora-cli: ";

struct UsageError {
  std::string message;
};

struct Options {
  std::string command;
  std::string file;
  int unit = 0;
  bool all = false;
  bool json = false;
  long count = -1;  // watch until interrupted
  double timeoutS = 60.0;
  bool serialFromFile = false;
  std::string logPath;
  bool simulate = false;
  int simUnits = 1;
  int simReferenceFrames = 150;
  std::string simFault;
  int simFaultUnit = -1;  // every unit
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
  std::string unit, count, timeout, simUnits, simReferenceFrames, simFaultUnit;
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
    if (!p.simUnits.empty()) o.simUnits = static_cast<int>(std::stol(p.simUnits));
    if (!p.simReferenceFrames.empty()) o.simReferenceFrames = static_cast<int>(std::stol(p.simReferenceFrames));
    if (!p.simFaultUnit.empty()) o.simFaultUnit = static_cast<int>(std::stol(p.simFaultUnit));
    if (!p.simUnits.empty() || !p.simReferenceFrames.empty() || !o.simFault.empty() ||
        !p.simFaultUnit.empty())
      o.simulate = true;
    return o;
  }
};

std::unique_ptr<sim::SimBackend> simulatedUnits(const Options& o) {
  auto backend = std::make_unique<sim::SimBackend>();
  for (int i = 0; i < o.simUnits; ++i) {
    auto unit = backend->plug(false);
    unit->moving = true;
    unit->recordRequests = false;
    unit->referenceFramesToFind = o.simReferenceFrames;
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

// --- output helpers ---

using Json = nlohmann::ordered_json;
using Serial = std::array<uint8_t, kParamSerialCount>;

std::string onOff(bool b) { return b ? "on" : "off"; }

// Nested values on one line with ", " and ": ", as scripts have always seen them.
std::string jsonText(const Json& v) {
  if (v.is_object()) {
    std::string s = "{";
    for (auto it = v.begin(); it != v.end(); ++it)
      s += (it == v.begin() ? "" : ", ") + Json(it.key()).dump() + ": " + jsonText(it.value());
    return s + "}";
  }
  if (v.is_array()) {
    std::string s = "[";
    for (auto it = v.begin(); it != v.end(); ++it) s += (it == v.begin() ? "" : ", ") + jsonText(*it);
    return s + "]";
  }
  // A device label is not ours to trust: bytes that are not UTF-8 become U+FFFD.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One member per line.
std::string jsonDocument(const Json& v) {
  std::string s = "{\n";
  for (auto it = v.begin(); it != v.end(); ++it)
    s += (it == v.begin() ? "  " : ",\n  ") + Json(it.key()).dump() + ": " + jsonText(it.value());
  return s + "\n}\n";
}

// A number the rules wrote as text; null where the text is none JSON knows.
Json jsonNumber(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  return !v.is_discarded() && v.is_number() ? v : Json(nullptr);
}

template <typename Bytes>
Json jsonBytes(const Bytes& bytes) {
  Json a = Json::array();
  for (auto b : bytes) a.push_back(int(b));
  return a;
}

Serial serialOf(const Frame64& image) {
  Serial s{};
  for (int k = 0; k < kParamSerialCount; ++k) s[k] = image[kParamSerialFirst + k];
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
  // The unit in the slot, met as if the program had just started on it.
  void select(int slot) {
    session_.usb.select(slot);
    session_.reg = RegisterState{};
    session_.par = ParameterState{};
    session_.meas = MeasurementState{};
  }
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
  out << "serial number: " << serialDigits(serialOf(image)) << '\n';
  out << "memory size: " << (image[kParamMemory2Mb] == 1 ? "2 MB" : "standard") << '\n';
}

Json readJson(const Session& s, const HeadlessSettings& h, const ReadVerdicts& v, int slot,
              const std::string& label) {
  const Frame64& image = s.par.ParameterImage;
  const RegisterImage33& regs = s.usb.registerReply();
  Json j;
  j["unit"] = slot;
  j["label"] = label;
  j["path"] = s.usb.slotPath(slot);
  j["good"] = v.good();
  j["registersAccepted"] = v.registers.accepted;
  j["registerStatus"] = int(regs[kRegisterStatusByte]);
  j["parameterMarker"] = int(s.usb.reply()[kParamReplyMarker]);
  if (v.registers.accepted) {
    const int code = regs[0] & 0x1F;
    const auto e = lookupResolution(code);
    const char* text = entryText(h);
    Json r;
    r["code"] = code;
    r["stepsPerPeriod"] = e ? Json(e->steps) : Json(nullptr);
    r["entry"] = text ? Json(h.settings.selectedEntry) : Json(nullptr);
    r["entryText"] = text ? Json(text) : Json(nullptr);
    j["resolution"] = r;
    const int bits = s.reg.Resolution.CountBits;
    j["counterBits"] = bits ? Json(bits + 1) : Json(nullptr);
    j["countingDirection"] = h.settings.rot1 ? 1 : 0;
  } else {
    j["resolution"] = nullptr;
    j["counterBits"] = nullptr;
    j["countingDirection"] = nullptr;
  }
  j["axisNumber"] = int(image[kParamAxisNumber]);
  j["periodSpacingUm"] = periodSpacingUm(image);
  j["periodSpacingMm"] = jsonNumber(h.settings.spacingText);
  j["incrementMm"] = jsonNumber(formatGeneral(s.par.IncrementMm, '.'));
  j["errorStorage"] = h.settings.fehlerSpeichern;
  j["abzOutputs"] = h.settings.abz;
  j["referenceRun"] = h.settings.ref1;
  j["serialNumber"] = jsonBytes(serialOf(image));
  j["memory2Mb"] = image[kParamMemory2Mb] == 1;
  j["registerBytes"] = jsonBytes(regs);
  j["parameterBytes"] = jsonBytes(image);
  return j;
}

// --- files ---

constexpr const char* kStandardStream = "-";

// A parameter file, or standard input for "-", with the same bound.
std::string readInput(const std::string& path, std::istream& in) {
  if (path != kStandardStream) return readParameterFile(path);
  std::string bytes(kMaxParameterFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxParameterFileBytes) throw EFOpenError(fileTooLargeMessage(path));
  return bytes;
}

// --- comparing a unit with a file ---

// The fields of the parameter frame (index 1..63 = file line = memory byte + 1).
struct Field {
  const char* name;
  int first;  // memory byte
  int count;
};

constexpr Field kNamedFields[] = {
    {"axis number", kParamAxisNumber, 1},
    {"memory size", kParamMemory2Mb, 1},
    {"period spacing", kParamSpacingLow, 2},
    {"error storage", kParamErrorStorage, 1},
    {"ABZ outputs", kParamAbzOutput, 1},
    {"serial number", kParamSerialFirst, kParamSerialCount},
    {"reference run", kParamReferenceRun, 1},
    {"TTL variant", kParamTtlVariant, 1},
};

struct Difference {
  std::string field;
  std::vector<int> unit, file;
  std::string text;  // the line shown
};

std::vector<Difference> differences(const Frame64& unitFrame, const Frame64& fileFrame) {
  std::vector<Difference> out;
  auto bytes = [](const Frame64& f, int first, int count) {
    std::vector<int> v;
    for (int k = first; k < first + count; ++k) v.push_back(f[k + 1]);
    return v;
  };
  auto shown = [](const std::vector<int>& v, bool spacing) {
    if (spacing) return std::to_string(v[0] + 256 * v[1]) + " \xC2\xB5m";
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
    return s;
  };
  for (int k = 0; k < 63;) {
    Field f{nullptr, k, 1};
    for (const Field& named : kNamedFields)
      if (named.first == k) f = named;
    std::string name = f.name ? f.name
                       : k < 16 ? "register " + std::to_string(k)
                                : "parameter byte " + std::to_string(k);
    const auto u = bytes(unitFrame, f.first, f.count);
    const auto fl = bytes(fileFrame, f.first, f.count);
    if (u != fl) {
      const bool spacing = f.first == kParamSpacingLow;
      out.push_back({name, u, fl, name + ": unit " + shown(u, spacing) + ", file " + shown(fl, spacing)});
    }
    k += f.count;
  }
  return out;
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

int utcOffsetMinutes(int64_t wallMs) {
  const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

// What one command did to one unit: for the line of --all and the log.
struct Outcome {
  int status = kExitGood;
  std::string summary = "good";  // or FAILED (...)
  std::string error;             // the one line for standard error
  Json verdicts = Json::object();
  std::vector<Difference> differences;
  std::optional<Serial> serialBefore, serialAfter;

  void failed(int s, const std::string& cause, const std::string& message) {
    status = s;
    summary = "FAILED (" + cause + ")";
    error = message;
  }
};

class Runner {
 public:
  Runner(const Options& o, UsbBackend& backend, std::istream& in, std::ostream& out, std::ostream& err)
      : o_(o), unit_(backend, err), in_(in), out_(out), err_(err) {}

  int run() {
    std::optional<EepContent> file;
    // A bad file is refused before the unit is touched.
    if (o_.command == "write" || o_.command == "verify") {
      const std::string bytes = readInput(o_.file, in_);
      file = readEepFile(bytes);
      fileSha256_ = sha256Hex(bytes);
      // And a record that cannot be kept, too.
      if (!o_.logPath.empty()) log_ = std::make_unique<RunLog>(o_.logPath);
    }
    if (!unit_.enumerate()) return fail(kExitNoUnit, "no unit found");
    if (o_.command == "list") return list();
    if (o_.all) return everyUnit(*file);
    if (o_.unit >= unit_.count())
      return fail(kExitNoUnit, "no unit " + std::to_string(o_.unit) + " (" +
                                   std::to_string(unit_.count()) + " found)");
    label_ = unit_.label(o_.unit);
    unit_.select(o_.unit);
    Session& session = unit_.session();
    shown_ = HeadlessSettings();
    if (o_.command == "read") return read(session);
    if (o_.command == "save") return save(session);
    if (o_.command == "watch") return watch(session);
    if (o_.command == "reference") return reference(session);
    const Outcome r = onUnit(o_.unit, session, *file, true);
    if (!r.error.empty()) err_ << kProgram << r.error << '\n';
    return r.status;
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

  int read(Session& session) {
    const ReadVerdicts v = readUnit(session, shown_);
    if (o_.json) {
      out_ << jsonDocument(readJson(session, shown_, v, o_.unit, label_));
    } else {
      out_ << "unit " << o_.unit << ": " << label_ << " at " << unit_.path(o_.unit) << '\n';
      printReadText(out_, session, shown_, v);
    }
    return v.good() ? kExitGood : fail(kExitVerdict, "read: " + v.causes());
  }

  // The window's read before an operation; a unit that fails it is left alone.
  bool readBefore(Session& session, const char* what) {
    const ReadVerdicts v = readUnit(session, shown_);
    if (v.good()) return true;
    err_ << kProgram << what << ": " << v.causes() << '\n';
    return false;
  }

  int save(Session& session) {
    if (!readBefore(session, "save: nothing saved")) return kExitVerdict;
    const Frame64& frame = session.composeFileFrame(shown_.settings);
    // Right after a read the counters of the window still show 0.
    const EepLabels labels{label_, "0", "0", "0", "0"};
    const std::string bytes = writeEepFile(frame, labels);
    if (o_.file == kStandardStream) {
      out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out_.flush();
      return out_ ? kExitGood : fail(kExitUsage, "save: standard output cannot be written");
    }
    saveParameterFile(o_.file, bytes);
    out_ << "saved " << o_.file << '\n';
    return kExitGood;
  }

  // Write or verify on one unit, judged and logged. A transfer that fails
  // ends the unit's part, not the program.
  Outcome onUnit(int slot, Session& session, const EepContent& content, bool detailed) {
    Outcome r;
    try {
      if (o_.command == "write")
        writeUnit(session, content, detailed, r);
      else
        verifyUnit(session, content, detailed, r);
    } catch (const TransferFailed& e) {
      r.failed(kExitNoUnit, e.what(), e.what());
    } catch (const RuntimeError& e) {
      r.failed(kExitUsage, e.what(), e.what());
    }
    if (log_) logUnit(slot, r);
    return r;
  }

  // The read before; false (and the outcome says why) when it fails.
  bool readFirst(Session& session, Outcome& r, const char* what) {
    const ReadVerdicts v = readUnit(session, shown_);
    r.verdicts["read"] = v.good();
    r.serialBefore = serialOf(session.par.ParameterImage);
    if (v.good()) return true;
    r.failed(kExitVerdict, "read: " + v.causes(), std::string(what) + ": " + v.causes());
    return false;
  }

  // The file as this unit gets it: its own serial number unless told otherwise.
  EepContent forUnit(const EepContent& content, const Outcome& r) const {
    EepContent c = content;
    if (!o_.serialFromFile)
      for (int k = 0; k < kParamSerialCount; ++k)
        c.params16to62[kParamSerialFirst - 16 + k] = (*r.serialBefore)[k];
    return c;
  }

  void writeUnit(Session& session, const EepContent& content, bool detailed, Outcome& r) {
    if (!readFirst(session, r, "write: nothing written")) return;
    if (!o_.serialFromFile) {
      Serial inFile{};
      for (int k = 0; k < kParamSerialCount; ++k) inFile[k] = content.params16to62[kParamSerialFirst - 16 + k];
      if (inFile != *r.serialBefore && !serialNoticeGiven_) {
        if (detailed)
          err_ << kProgram << "write: the unit keeps its serial number " << serialDigits(*r.serialBefore)
               << "; the file's is " << serialDigits(inFile) << " (--serial-from-file writes it)\n";
        else
          err_ << kProgram << "write: each unit keeps its serial number; the file's is "
               << serialDigits(inFile) << " (--serial-from-file writes it)\n";
        serialNoticeGiven_ = true;
      }
    }
    shown_.showFile(session, forUnit(content, r));
    const WriteReport w = shown_.write(session);
    if (w.failedStep) throw TransferFailed(w.failedStep);
    r.serialAfter = serialOf(session.par.ParameterImage);
    const bool registersCompared = w.registerMismatch < 0;
    const bool parameterCompared = w.parameterMismatch < 0;
    std::vector<std::pair<const char*, bool>> verdicts = {
        {"registerWriteEcho", w.registerWrite.lampGreen},
        {"resetEcho", w.reset.lampGreen},
        {"parameterAcknowledged", w.parameterWrite.acknowledged},
        {"readBackRegisters", w.readBackRegisters.verdict.good()},
        {"readBackParameterMemory", w.readBackParameters.markerGood},
        {"registersCompared", registersCompared},
        {"parameterMemoryCompared", parameterCompared},
    };
    std::string failedNames;
    for (const auto& [name, good] : verdicts) {
      r.verdicts[name] = good;
      if (!good && std::string(name) != "parameterAcknowledged")
        failedNames += (failedNames.empty() ? "" : ", ") + std::string(name);
    }
    if (!w.good()) r.failed(kExitVerdict, failedNames, "write: a verdict failed");
    if (!detailed) return;

    auto echo = [](bool good, const EchoVerdict& e) {
      if (good) return std::string("good");
      std::string s = "FAILED (";
      s += e.echoMatches ? "echo matches" : "echo differs";
      s += e.statusError ? ", status 1)" : ")";
      return s;
    };
    out_ << "register write echo: " << echo(w.registerWrite.lampGreen, w.registerWrite.echo) << '\n';
    out_ << "register-0 reset echo: " << echo(w.reset.lampGreen, w.reset.echo) << '\n';
    out_ << "parameter write: sent"
         << (w.parameterWrite.acknowledged ? " (acknowledged)" : " (no acknowledgement)") << '\n';
    out_ << "read-back registers: " << registerVerdictText(w.readBackRegisters.verdict) << '\n';
    out_ << "read-back parameter memory: "
         << markerVerdictText(w.readBackParameters.markerGood, session.usb.reply()[kParamReplyMarker]) << '\n';
    if (registersCompared) {
      out_ << "registers compared: good\n";
    } else {
      const int k = w.registerMismatch;
      const int sent = k == 0 ? w.register0Sent : w.registerFrame[11 + k];
      out_ << "registers compared: FAILED (register " << k << " written " << sent << ", read "
           << int(session.reg.RegisterShadow[k]) << ")\n";
    }
    if (parameterCompared) {
      out_ << "parameter memory compared: good\n";
    } else {
      const int k = w.parameterMismatch;
      out_ << "parameter memory compared: FAILED (byte " << k << " written "
           << int(w.parameterFrame[k + 1]) << ", read " << int(session.par.ParameterImage[k]) << ")\n";
    }
  }

  // What the window would save from the unit against what a write of the
  // file would send it: the same composition on both sides, so a unit that
  // was just written with the file shows no difference.
  void verifyUnit(Session& session, const EepContent& content, bool detailed, Outcome& r) {
    if (!readFirst(session, r, "verify: nothing compared")) return;
    r.serialAfter = r.serialBefore;
    const Frame64 unitFrame = session.composeFileFrame(shown_.settings);
    shown_.showFile(session, forUnit(content, r));
    const Frame64 fileFrame = session.composeFileFrame(shown_.settings);
    r.differences = differences(unitFrame, fileFrame);
    r.verdicts["same"] = r.differences.empty();
    if (detailed)
      for (const Difference& d : r.differences) out_ << d.text << '\n';
    if (r.differences.empty()) return;
    std::string names;
    for (const Difference& d : r.differences) names += (names.empty() ? "" : ", ") + d.field;
    const std::string count = std::to_string(r.differences.size());
    r.failed(kExitVerdict, "differs: " + names,
             "verify: " + count + (r.differences.size() == 1 ? " field differs" : " fields differ"));
  }

  int everyUnit(const EepContent& content) {
    int failed = 0;
    const int units = unit_.count();
    for (int slot = 0; slot < units; ++slot) {
      label_ = unit_.label(slot);
      unit_.select(slot);
      Session& session = unit_.session();
    shown_ = HeadlessSettings();
      const Outcome r = onUnit(slot, session, content, false);
      const auto& serial = r.serialAfter ? r.serialAfter : r.serialBefore;
      out_ << slot << '\t' << unit_.path(slot) << '\t' << (serial ? serialDigits(*serial) : "-") << '\t'
           << r.summary << '\n'
           << std::flush;
      if (r.status != kExitGood) ++failed;
    }
    out_ << o_.command << ": " << units << (units == 1 ? " unit, " : " units, ") << units - failed
         << " good, " << failed << " failed\n";
    return failed ? kExitVerdict : kExitGood;
  }

  void logUnit(int slot, const Outcome& r) {
    auto serial = [](const std::optional<Serial>& s) { return s ? jsonBytes(*s) : Json(nullptr); };
    Json line;
    line["time"] = isoTimeNow();
    line["host"] = hostName();
    line["command"] = o_.command;
    line["unit"] = slot;
    line["path"] = unit_.path(slot);
    line["label"] = label_;
    line["serialBefore"] = serial(r.serialBefore);
    line["serialAfter"] = serial(r.serialAfter);
    line["serialFromFile"] = o_.serialFromFile;
    line["file"] = o_.file;
    line["sha256"] = fileSha256_;
    line["verdicts"] = r.verdicts;
    if (o_.command == "verify") {
      Json d = Json::array();
      for (const Difference& x : r.differences) d.push_back({{"field", x.field}, {"unit", x.unit}, {"file", x.file}});
      line["differences"] = d;
    }
    if (!r.error.empty()) line["error"] = r.error;
    line["exit"] = r.status;
    log_->append(jsonText(line));
  }

  // One polling cycle of the window.
  SensorResult poll(Session& session) {
    const SensorResult r = session.pollSensor();
    if (!r.exchanged) throw TransferFailed("sensor frame");
    return r;
  }

  int watch(Session& session) {
    if (!readBefore(session, "watch: not started")) return kExitVerdict;
    const Serial serial = serialOf(session.par.ParameterImage);
    const std::string serialCsv = serialDigits(serial);
    if (!o_.json) out_ << kRecordHeader << '\n' << std::flush;
    InterruptScope onCtrlC;
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    for (long lines = 0; (o_.count < 0 || lines < o_.count) && !interrupted; ++lines) {
      if (lines > 0) std::this_thread::sleep_for(kPollingInterval);
      if (interrupted) break;
      const SensorResult p = poll(session);
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
      const uint8_t flags = p.errorFlags;
      const uint8_t reference = p.referenceStatus;
      const int offset = utcOffsetMinutes(wallMs);
      line.clear();
      if (o_.json) {
        char time[32];
        const int n = formatIsoTime(time, wallMs, offset);
        const Json j = {{"elapsed_ms", ms},
                        {"position_mm", jsonNumber(formatFixed4(p.positionMm, '.'))},
                        {"timeout", flags & 1},
                        {"checksum", (flags >> 1) & 1},
                        {"voltage", (flags >> 2) & 1},
                        {"speed", (flags >> 3) & 1},
                        {"reference", int(reference)},
                        {"time", std::string(time, static_cast<size_t>(n))},
                        {"serial", jsonBytes(serial)}};
        line = jsonText(j) + '\n';
      } else {
        appendRecordLine(line, ms, p.positionMm, flags, reference, wallMs, offset, serialCsv);
      }
      out_ << line << std::flush;
      if (!out_) break;  // the reader went away
    }
    return kExitGood;
  }

  int reference(Session& session) {
    if (!readBefore(session, "reference: not started")) return kExitVerdict;
    // The window warns and starts the run all the same.
    if (!shown_.settings.ref1) err_ << kProgram << "\"mit Referenzfahrt\" nicht ausgewählt!\n";
    if (!session.referenceStart()) throw TransferFailed("reference run request");
    InterruptScope onCtrlC;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(o_.timeoutS);
    uint8_t status = 0;
    while (!interrupted && std::chrono::steady_clock::now() - start < limit) {
      std::this_thread::sleep_for(kPollingInterval);
      status = poll(session).referenceStatus;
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
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  std::string label_;
  std::string fileSha256_;
  std::unique_ptr<RunLog> log_;
  HeadlessSettings shown_;  // the window's setting controls, without a window
  bool serialNoticeGiven_ = false;  // once per run
};

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           UsbBackend* backend, std::istream* in) {
  CommandApp command;
  Options o;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    command.app.parse(reversed);
    o = command.options();
  } catch (const CLI::Success& e) {
    return command.app.exit(e, out, err);  // --help, a command's --help, --version
  } catch (const CLI::ParseError& e) {
    err << kProgram << oneLine(e.what()) << " (see velmora-cli --help)\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    err << kProgram << e.message << " (see velmora-cli --help)\n";
    return kExitUsage;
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
    Runner runner(o, *backend, in ? *in : std::cin, out, err);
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

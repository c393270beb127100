// SPDX-License-Identifier: GPL-3.0-or-later
// What write and verify share: the read before, the file as each unit gets
// it, the line of --all and the station's log.
#include <atomic>
#include <exception>
#include <ostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "cli/Command.h"
#include "common/RuntimeError.h"
#include "measurement/TrendRules.h"

namespace velmora::cli {

namespace {

void logUnit(Context& c, int slot, const Outcome& r) {
  auto serial = [](const std::optional<Serial>& s) { return s ? jsonBytes(*s) : Json(nullptr); };
  Json line;
  line["time"] = history::timeNow().first;
  line["host"] = history::stationName();
  line["command"] = c.o.command;
  line["unit"] = slot;
  line["path"] = c.unit.path(slot);
  line["label"] = c.label;
  line["serialBefore"] = serial(r.serialBefore);
  line["serialAfter"] = serial(r.serialAfter);
  line["serialFromFile"] = c.o.serialFromFile;
  line["file"] = c.o.file;
  line["sha256"] = c.fileSha256;
  line["verdicts"] = r.verdicts;
  if (c.o.command == "verify") {
    Json d = Json::array();
    for (const Difference& x : r.differences) d.push_back({{"field", x.field}, {"unit", x.unit}, {"file", x.file}});
    line["differences"] = d;
  }
  if (!r.error.empty()) line["error"] = r.error;
  line["exit"] = r.status;
  line["version"] = VELMORA_VERSION;
  try {
    c.log->append(jsonLine(line));
  } catch (const RuntimeError& e) {
    throw logError(e);
  }
}

// The log line and the history record of what was done to the unit in the slot.
void keepUnit(Context& c, int slot, Outcome& r) {
  if (c.log) logUnit(c, slot, r);
  history::Record record;
  record.command = c.o.command;
  if (r.serialBefore) record.serialBefore = serialDigits(*r.serialBefore);
  if (r.serialAfter) record.serialAfter = serialDigits(*r.serialAfter);
  record.registerImage = r.registerImage;
  record.parameterImage = r.parameterImage;
  record.fileName = c.o.file;
  record.fileSha256 = c.fileSha256;
  for (auto it = r.verdicts.begin(); it != r.verdicts.end(); ++it)
    record.verdicts.emplace_back(it.key(), it.value().get<bool>());
  record.outcome = r.summary;
  record.exitStatus = r.status;
  r.json = recordObject(c, slot, keepRecord(c, slot, std::move(record)));
  if (c.o.command == "verify") {
    Json d = Json::array();
    for (const Difference& x : r.differences) d.push_back({{"field", x.field}, {"unit", x.unit}, {"file", x.file}});
    r.json["differences"] = d;
  }
  if (!r.error.empty()) r.json["error"] = r.error;
}

// Write or verify on one unit, judged. A transfer that fails ends the unit's
// part, not the program.
Outcome runUnit(Context& c, Session& session, const EepContent& content, bool detailed) {
  Outcome r;
  try {
    if (c.o.command == "write")
      writeUnit(c, session, content, detailed, r);
    else
      verifyUnit(c, session, content, detailed, r);
  } catch (const TransferFailed& e) {
    r.failed(kExitNoUnit, e.what(), e.message(Language::English), e.message(Language::German));
  } catch (const RuntimeError& e) {
    r.failed(kExitUsage, e.english(), e.english(), e.what());
  }
  return r;
}

}  // namespace

RuntimeError logError(const RuntimeError& e) {
  return RuntimeError(std::string("Protokoll (--log): ") + e.what(), std::string("log (--log): ") + e.english());
}

Json recordObject(const Context& c, int slot, const history::Record& record) {
  Json j = Json::parse(history::recordJson(record));
  j["unit"] = slot;
  j["label"] = c.unit.label(slot);
  return j;
}

history::Record keepRecord(Context& c, int slot, history::Record record) {
  record.usbPath = c.unit.path(slot);
  // Filled here as the store fills them, so that --json shows the record kept.
  if (record.id.empty()) record.id = history::newRecordId();
  if (record.time.empty()) std::tie(record.time, record.timeMs) = history::timeNow();
  record.station = history::stationName();
  record.program = "velmora-cli";
  record.toolVersion = VELMORA_VERSION;
  record.operatorName = history::operatorName(c.o.operatorName);
  if (!c.history) return record;
  try {
    c.history->add(record);
  } catch (const history::StoreError& e) {
    c.fail(kExitUsage, c.say("history: record not kept: ", "Historie: Eintrag nicht aufgenommen: ") + e.what());
    c.historyFailed = true;
  }
  return record;
}

bool readFirst(Context& c, Session& session, Outcome& r, const std::string& what,
               const std::string& whatGerman) {
  const ReadVerdicts v = readUnit(session, c.shown);
  r.verdicts["read"] = v.good();
  r.serialBefore = serialOf(session.par.ParameterImage);
  if (v.good()) return true;
  r.failed(kExitVerdict, "read: " + v.causes(), what + ": " + v.causes(),
           whatGerman + ": " + v.causes(Language::German));
  return false;
}

EepContent forUnit(const Context& c, const EepContent& content, const Outcome& r) {
  EepContent e = content;
  if (!c.o.serialFromFile)
    for (int k = 0; k < kParamSerialCount; ++k)
      e.params16to62[kParamSerialFirst - 16 + k] = (*r.serialBefore)[k];
  return e;
}

Outcome onUnit(Context& c, int slot, Session& session, const EepContent& content, bool detailed) {
  Outcome r = runUnit(c, session, content, detailed);
  keepUnit(c, slot, r);
  return r;
}

int everyUnit(Context& c, const EepContent& content) {
  const int units = c.unit.count();
  // One thread per unit, each over its own exchange path; what each prints
  // waits in its buffers and comes out in slot order, as each unit is done.
  struct Work {
    std::ostringstream out, err;
    Outcome outcome;
    std::exception_ptr error;
    std::thread thread;
  };
  std::vector<Work> work(static_cast<size_t>(units));
  std::atomic<int> done{0};
  const Progress::Scope waiting(c.progress, [&c, &done, units](double s) {
    const char point = c.language == Language::German ? ',' : '.';
    const std::string timeout = std::to_string(c.unit.session().usb.timeouts.requestMs);
    return c.o.command + ": " + std::to_string(done.load()) + c.say(" of ", " von ") + std::to_string(units) +
           c.say(" units done, ", " Einheiten fertig, ") + seconds(s, point) + " s (" +
           c.say("time-out " + timeout + " ms per exchange)", "Zeitlimit " + timeout + " ms je Austausch)");
  });
  for (int slot = 0; slot < units; ++slot) {
    Work& w = work[static_cast<size_t>(slot)];
    w.thread = std::thread([&c, &w, &content, &done, slot] {
      try {
        Context own(c, c.unit.session().usb.backend(), slot, w.out, w.err);
        w.outcome = runUnit(own, own.unit.session(), content, false);
      } catch (...) {
        w.error = std::current_exception();
      }
      ++done;
    });
  }
  int failed = 0;
  std::exception_ptr error;
  for (int slot = 0; slot < units; ++slot) {
    Work& w = work[static_cast<size_t>(slot)];
    w.thread.join();
    if (error) continue;  // every thread is joined before the error ends the run
    if (w.error) {
      error = w.error;
      continue;
    }
    {
      const Progress::Hold hold(c.progress);
      c.err << w.err.str() << std::flush;
    }
    Outcome& r = w.outcome;
    c.label = c.unit.label(slot);
    keepUnit(c, slot, r);
    const auto& serial = r.serialAfter ? r.serialAfter : r.serialBefore;
    if (c.o.json)
      c.out << jsonLine(r.json) << '\n' << std::flush;
    else
      c.out << slot << '\t' << c.unit.path(slot) << '\t' << (serial ? serialDigits(*serial) : "-") << '\t'
            << r.summary << '\n'
            << std::flush;
    if (r.status != kExitGood) ++failed;
  }
  if (error) std::rethrow_exception(error);
  const int status = failed ? kExitVerdict : kExitGood;
  if (c.o.json) {
    Json summary;
    summary["command"] = c.o.command;
    summary["units"] = units;
    summary["good"] = units - failed;
    summary["failed"] = failed;
    summary["exit"] = c.historyFailed ? kExitUsage : status;
    c.out << jsonLine(Json{{"summary", summary}}) << '\n';
    return status;
  }
  c.out << c.o.command << ": " << units << (units == 1 ? " unit, " : " units, ") << units - failed
        << " good, " << failed << " failed\n";
  return status;
}

}  // namespace velmora::cli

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
#include "core/HistoryRecord.h"
#include "measurement/TrendRules.h"

namespace velmora::cli {

namespace {

void logUnit(Context& c, int slot, const Outcome& r, const history::Record& record) {
  auto serial = [](const std::optional<Serial>& s) { return s ? jsonBytes(*s) : Json(nullptr); };
  // The record's form, as history --json has it, and what the log had
  // before that form under its old keys.
  Json line = Json::parse(history::recordJson(record, false));
  line["host"] = record.station;
  line["version"] = record.toolVersion;
  line["unit"] = slot;
  line["label"] = c.label;
  line["serialBefore"] = serial(r.serialBefore);
  line["serialAfter"] = serial(r.serialAfter);
  line["serialFromFile"] = c.o.serialFromFile;
  if (c.o.command == "verify") {
    Json d = Json::array();
    for (const Difference& x : r.differences) d.push_back({{"field", x.field}, {"unit", x.unit}, {"file", x.file}});
    line["differences"] = d;
  }
  if (!r.error.empty()) line["error"] = r.error;
  line["exit"] = r.status;
  try {
    c.log->append(jsonLine(line));
  } catch (const RuntimeError& e) {
    throw logError(e);
  }
}

// The log line, and the outcome of the record begun for the unit in the
// slot; r.json becomes the unit's object for --json.
void keepUnit(Context& c, int slot, Outcome& r, history::Record record) {
  if (r.serialBefore) record.serialBefore = serialDigits(*r.serialBefore);
  if (r.serialAfter) record.serialAfter = serialDigits(*r.serialAfter);
  records::setImages(record, r.registerImage, r.imagesHold, r.parameterImage, r.imagesHold);
  record.verdicts.clear();
  for (auto it = r.verdicts.begin(); it != r.verdicts.end(); ++it)
    record.verdicts.emplace_back(it.key(), it.value().get<bool>());
  if (r.status == kExitGood || r.status == kExitVerdict)
    records::judged(record, kExitVerdict);
  else
    records::failed(record, r.status,
                    r.summary.rfind("FAILED (", 0) == 0 ? r.summary.substr(8, r.summary.size() - 9) : r.summary);
  fillIdentity(c, record);
  if (c.log) logUnit(c, slot, r, record);
  r.json = recordObject(c, slot, record);
  if (c.o.command == "verify") {
    Json d = Json::array();
    for (const Difference& x : r.differences) d.push_back({{"field", x.field}, {"unit", x.unit}, {"file", x.file}});
    r.json["differences"] = d;
  }
  if (!r.error.empty()) r.json["error"] = r.error;
  keepRecord(c, std::move(record));
}

// The record of write or verify on the unit in the slot, as begun.
history::Record unitRecord(const Context& c, int slot) {
  history::Record record = records::begin(c.o.command, c.o.simulate);
  record.usbPath = c.unit.path(slot);
  record.fileName = c.o.file;
  record.fileSha256 = c.fileSha256;
  return record;
}

// Write or verify on one unit, judged. A transfer that fails ends the unit's
// part, not the program.
Outcome runUnit(Context& c, Session& session, const EepContent& content, bool detailed) {
  Outcome r;
  try {
    c.o.row->onEachUnit(c, session, content, detailed, r);
  } catch (const TransferFailed& e) {
    r.failed(kExitNoUnit, e.what(), e.message(Language::English), e.message(Language::German));
  } catch (const RuntimeError& e) {
    r.failed(kExitUsage, e.english(), e.english(), e.what());
  }
  return r;
}

}  // namespace

bool beginRecord(Context& c, int slot, history::Record& record, const std::string& nothingDone,
                 const std::string& nothingDoneGerman) {
  record.usbPath = c.unit.path(slot);
  if (!c.history) return true;
  try {
    c.history->begin(record);
    return true;
  } catch (const history::StoreError& e) {
    c.fail(kExitUsage, c.say("history: record not kept, " + nothingDone + ": ",
                             "Historie: Eintrag nicht aufgenommen, " + nothingDoneGerman + ": ") +
                           e.what());
    return false;
  }
}

void fillIdentity(const Context& c, history::Record& record) {
  // Filled here as the store fills them, so that --json and the log show the
  // record kept even without a store.
  if (record.id.empty()) record.id = history::newRecordId();
  if (record.time.empty()) std::tie(record.time, record.timeMs) = history::timeNow();
  if (record.station.empty()) record.station = history::stationName();
  if (record.program.empty()) record.program = "velmora-cli";
  if (record.toolVersion.empty()) record.toolVersion = VELMORA_VERSION;
  if (record.operatorName.empty()) record.operatorName = history::operatorName(c.o.operatorName);
}

void keepRecord(Context& c, history::Record record) {
  if (!c.history) return;
  try {
    c.history->complete(std::move(record));
  } catch (const history::StoreError& e) {
    c.fail(kExitOutcomeNotKept,
           c.say("history: outcome not kept, the record shows the unit touched and its outcome unknown: ",
                 "Historie: Ergebnis nicht aufgenommen, der Eintrag zeigt die Einheit berührt, Ergebnis "
                 "unbekannt: ") +
               e.what());
    c.historyFailed = true;
  }
  c.history->forwardSpool();
}

RuntimeError logError(const RuntimeError& e) {
  return RuntimeError(std::string("Protokoll (--log): ") + e.what(), std::string("log (--log): ") + e.english());
}

Json recordObject(const Context& c, int slot, const history::Record& record) {
  Json j = Json::parse(history::recordJson(record));
  j["unit"] = slot;
  j["label"] = c.unit.label(slot);
  return j;
}

int withHistory(const Context& c, int status) { return c.historyFailed ? kExitOutcomeNotKept : status; }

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

namespace {

// Write or verify on one unit, judged and logged. A transfer that fails ends
// the unit's part, not the program. Detailed prints a line per verdict.
// Nullopt when the record could not be begun: the unit was left alone.
std::optional<Outcome> onUnit(Context& c, int slot, Session& session, const EepContent& content,
                              bool detailed) {
  history::Record record = unitRecord(c, slot);
  if (!beginRecord(c, slot, record, "unit left alone", "Einheit nicht berührt"))
    return std::nullopt;
  Outcome r = runUnit(c, session, content, detailed);
  keepUnit(c, slot, r, std::move(record));
  return r;
}

// Every unit's record begun before any unit is touched. When one is not
// kept, those begun already are closed as never started, and none is given.
std::optional<std::vector<history::Record>> beginEvery(Context& c) {
  std::vector<history::Record> begun;
  for (int slot = 0; slot < c.unit.count(); ++slot) {
    begun.push_back(unitRecord(c, slot));
    if (beginRecord(c, slot, begun.back(), "no unit touched", "keine Einheit berührt")) continue;
    begun.pop_back();
    for (history::Record& r : begun) {
      records::failed(r, kExitUsage, "not started: the history did not keep another unit's record");
      keepRecord(c, std::move(r));
    }
    return std::nullopt;
  }
  return begun;
}

// One unit of --all on a thread of its own, over its own exchange path; what
// it prints waits in its buffers.
struct Work {
  std::ostringstream out, err;
  Outcome outcome;
  std::exception_ptr error;
  std::thread thread;
};

void startEvery(Context& c, std::vector<Work>& work, const EepContent& content, std::atomic<int>& done) {
  for (int slot = 0; slot < static_cast<int>(work.size()); ++slot) {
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
}

// Each unit's outcome in slot order, as each is done: its messages, its
// record and its line. Returns the number that failed.
int reportEvery(Context& c, std::vector<Work>& work, std::vector<history::Record>& begun) {
  int failed = 0;
  std::exception_ptr error;
  for (int slot = 0; slot < static_cast<int>(work.size()); ++slot) {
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
    keepUnit(c, slot, r, std::move(begun[static_cast<size_t>(slot)]));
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
  return failed;
}

// Write or verify on every unit, one line each and a summary.
int everyUnit(Context& c, const EepContent& content) {
  const int units = c.unit.count();
  std::optional<std::vector<history::Record>> begun = beginEvery(c);
  if (!begun) return kExitUsage;
  std::vector<Work> work(static_cast<size_t>(units));
  std::atomic<int> done{0};
  const Progress::Scope waiting(c.progress, [&c, &done, units](double s) {
    const char point = c.language == Language::German ? ',' : '.';
    const std::string timeout = std::to_string(c.unit.session().usb.timeouts.requestMs);
    return c.o.command + ": " + std::to_string(done.load()) + c.say(" of ", " von ") + std::to_string(units) +
           c.say(" units done, ", " Einheiten fertig, ") + seconds(s, point) + " s (" +
           c.say("time-out " + timeout + " ms per exchange)", "Zeitlimit " + timeout + " ms je Austausch)");
  });
  startEvery(c, work, content, done);
  const int failed = reportEvery(c, work, *begun);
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

}  // namespace

int judgeUnits(Context& c) {
  if (c.o.all) return withHistory(c, everyUnit(c, *c.file));
  const std::optional<Outcome> r = onUnit(c, c.o.unit, c.unit.session(), *c.file, !c.o.json);
  if (!r) return kExitUsage;
  if (c.o.json) c.out << jsonLine(r->json) << '\n';
  if (!r->error.empty()) c.fail(r->status, c.say(r->error, r->errorGerman));
  return withHistory(c, r->status);
}

}  // namespace velmora::cli

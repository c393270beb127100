// SPDX-License-Identifier: GPL-3.0-or-later
// What write and verify share: the read before, the file as each unit gets
// it, the line of --all and the station's log.
#include <ostream>

#include "cli/Command.h"
#include "common/RuntimeError.h"
#include "measurement/TrendRules.h"

namespace velmora::cli {

namespace {

void logUnit(Context& c, int slot, const Outcome& r) {
  auto serial = [](const std::optional<Serial>& s) { return s ? jsonBytes(*s) : Json(nullptr); };
  Json line;
  line["time"] = isoTimeNow();
  line["host"] = hostName();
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
  c.log->append(jsonLine(line));
}

}  // namespace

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
  Outcome r;
  try {
    if (c.o.command == "write")
      writeUnit(c, session, content, detailed, r);
    else
      verifyUnit(c, session, content, detailed, r);
  } catch (const TransferFailed& e) {
    r.failed(kExitNoUnit, e.what(), e.what(), e.message(Language::German));
  } catch (const RuntimeError& e) {
    r.failed(kExitUsage, e.english(), e.english(), e.what());
  }
  if (c.log) logUnit(c, slot, r);
  return r;
}

int everyUnit(Context& c, const EepContent& content) {
  int failed = 0;
  const int units = c.unit.count();
  for (int slot = 0; slot < units; ++slot) {
    c.label = c.unit.label(slot);
    c.unit.select(slot);
    Session& session = c.unit.session();
    c.shown = HeadlessSettings();
    const Outcome r = onUnit(c, slot, session, content, false);
    const auto& serial = r.serialAfter ? r.serialAfter : r.serialBefore;
    c.out << slot << '\t' << c.unit.path(slot) << '\t' << (serial ? serialDigits(*serial) : "-") << '\t'
          << r.summary << '\n'
          << std::flush;
    if (r.status != kExitGood) ++failed;
  }
  c.out << c.o.command << ": " << units << (units == 1 ? " unit, " : " units, ") << units - failed
        << " good, " << failed << " failed\n";
  return failed ? kExitVerdict : kExitGood;
}

}  // namespace velmora::cli

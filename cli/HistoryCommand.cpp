// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli history: the records of the configured store, newest first;
// or the station's spool of records waiting for their server.
#include <ostream>

#include "cli/Command.h"
#include "common/QuotedText.h"
#include "history/History.h"

namespace velmora::cli {

namespace {

// A field of a tab-separated line: its control characters escaped, so that
// no tab, line break or terminal control of a name or path reaches it raw.
std::string field(const std::string& text) { return text.empty() ? "-" : shownName(text); }

int runPending(Context& c) {
  const Options& o = c.o;
  const std::string spool = history::defaultStorePath();
  try {
    if (o.resendSeq >= 0 || o.dropSeq >= 0) {
      const bool drop = o.dropSeq >= 0;
      const long seq = drop ? o.dropSeq : o.resendSeq;
      const std::string named = history::namedStore(o.historyStore);
      if (!drop && !history::isServerSpec(named))
        return c.fail(kExitUsage, c.say("history: --resend sends to the server named by --history, "
                                        "VELMORA_HISTORY or velmora.ini; none is named",
                                        "Historie: --resend sendet an den mit --history, VELMORA_HISTORY "
                                        "oder velmora.ini genannten Server; keiner ist genannt"));
      const bool done = drop ? history::dropPending(spool, seq)
                             : history::resendPending(spool, seq, history::shownStore(named));
      if (!done)
        return c.fail(kExitUsage, c.say("history: no record " + std::to_string(seq) + " in " + spool,
                                        "Historie: kein Eintrag " + std::to_string(seq) + " in " + spool));
      c.out << (drop ? "dropped " : "waiting again ") << seq << '\n';
      return kExitGood;
    }
    for (const history::Pending& p : history::pendingRecords(spool)) {
      if (o.json) {
        std::string record = history::recordJson(p.record, false);
        record.pop_back();  // the record's own keys, then where it waits
        Json where = {{"seq", p.seq}, {"server", p.server}, {"setAside", p.setAside.empty() ? Json(nullptr) : Json(p.setAside)}};
        std::string extra = where.dump(-1, ' ', false, Json::error_handler_t::replace);
        c.out << record << ',' << extra.substr(1) << '\n';
        continue;
      }
      c.out << p.seq << '\t' << field(p.server) << '\t'
            << (p.setAside.empty() ? std::string("waiting") : "set aside (" + shownName(p.setAside) + ")") << '\t'
            << field(p.record.time) << '\t' << field(p.record.command) << '\t' << field(p.record.usbPath) << '\t'
            << field(p.record.outcome) << '\n';
    }
  } catch (const history::StoreError& e) {
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + e.what());
  }
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

}  // namespace

int runHistory(Context& c) {
  const Options& o = c.o;
  if (o.pending || o.resendSeq >= 0 || o.dropSeq >= 0) return runPending(c);
  const std::string named = history::namedStore(o.historyStore);
  const std::string spec = named.empty() ? history::defaultStorePath() : named;
  history::Filter filter;
  filter.serial = o.serial;
  filter.station = o.station;
  if (!o.since.empty()) filter.sinceMs = history::parseTime(o.since);
  std::vector<history::Record> records;
  try {
    records = history::openStoreForReading(spec, history::defaultStorePath())->query(filter);
  } catch (const history::StoreError& e) {
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + shownName(e.what()));
  }
  for (const history::Record& r : records) {
    if (o.json) {
      c.out << history::recordJson(r) << '\n';
      continue;
    }
    // A record begun whose outcome never came: the unit or file was touched.
    const std::string outcome = r.state == history::kBegun ? std::string("unknown (begun)") : r.outcome;
    c.out << field(r.time) << '\t' << field(r.station) << '\t' << field(r.operatorName) << '\t'
          << field(r.command) << '\t' << field(r.usbPath) << '\t' << field(r.serialBefore) << '\t'
          << field(r.serialAfter) << '\t' << field(r.fileName) << '\t' << field(outcome) << '\t'
          << (r.simulated ? "simulated" : "-") << '\n';
  }
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

}  // namespace velmora::cli

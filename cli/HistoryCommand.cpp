// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli history: the records of the configured store, newest first,
// printed as the store hands them over; or per station and day; or the
// station's spool of records waiting for their server.
#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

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

// 95.0%, worked out in whole numbers (no locale's decimal comma).
std::string percent(int64_t part, int64_t whole) {
  if (whole <= 0) return "-";
  const int64_t tenths = (part * 1000 + whole / 2) / whole;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

void printSummary(Context& c, const std::vector<history::DaySummary>& days) {
  if (!c.o.json)
    c.out << "day\tstation\tunits\tgood\tfailed\tfirst_pass_yield\ttop_failure\n";
  for (const history::DaySummary& d : days) {
    if (c.o.json) {
      nlohmann::ordered_json j;
      j["day"] = d.day;
      j["station"] = d.station;
      j["units"] = d.units;
      j["good"] = d.good;
      j["failed"] = d.failed;
      j["firstPassGood"] = d.firstPassGood;
      j["firstPassYield"] = d.units ? static_cast<double>(d.firstPassGood) / static_cast<double>(d.units) : 0.0;
      j["topFailure"] = d.topFailure.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.topFailure);
      j["topFailureCount"] = d.topFailureCount;
      c.out << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
      continue;
    }
    c.out << field(d.day) << '\t' << field(d.station) << '\t' << d.units << '\t' << d.good << '\t' << d.failed
          << '\t' << percent(d.firstPassGood, d.units) << '\t'
          << (d.topFailure.empty() ? "-" : field(d.topFailure) + " (" + std::to_string(d.topFailureCount) + ")")
          << '\n';
  }
}

}  // namespace

static const std::string kBegunOutcome = "unknown (begun)";

int runHistory(Context& c) {
  const Options& o = c.o;
  if (o.pending || o.resendSeq >= 0 || o.dropSeq >= 0) return runPending(c);
  const std::string named = history::namedStore(o.historyStore);
  const std::string spec = named.empty() ? history::defaultStorePath() : named;
  history::Filter filter;
  filter.serial = o.serial;
  filter.station = o.station;
  if (!o.since.empty()) filter.sinceMs = history::parseTime(o.since);
  if (!o.until.empty()) filter.untilMs = history::parseTime(o.until);
  filter.limit = o.limit;
  try {
    auto store = history::openStoreForReading(spec, history::defaultStorePath());
    if (o.summary) {
      printSummary(c, store->summary(filter));
    } else {
      // Each line goes out as the store hands the record over: a listing of
      // millions of records needs no more memory than one.
      store->each(filter, o.json ? history::Fields::all : history::Fields::listed,
                  [&](const history::Record& r) {
                    if (o.json) {
                      c.out << history::recordJson(r) << '\n';
                    } else {
                      // A record begun whose outcome never came: the unit or file was touched.
                      const std::string& outcome = r.state == history::kBegun ? kBegunOutcome : r.outcome;
                      c.out << field(r.time) << '\t' << field(r.station) << '\t' << field(r.operatorName) << '\t'
                            << field(r.command) << '\t' << field(r.usbPath) << '\t' << field(r.serialBefore) << '\t'
                            << field(r.serialAfter) << '\t' << field(r.fileName) << '\t' << field(outcome) << '\t'
                            << (r.simulated ? "simulated" : "-") << '\n';
                    }
                    return static_cast<bool>(c.out);
                  });
    }
  } catch (const history::StoreError& e) {
    c.out << std::flush;
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + shownName(e.what()));
  }
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli history: the records of the configured store, newest first,
// printed as the store hands them over; or per station and day.
#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "history/History.h"

namespace velmora::cli {

namespace {

// A field of a tab-separated line: no tab or line break of a name or path
// may split it.
std::string field(std::string text) {
  for (char& ch : text)
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  return text.empty() ? "-" : text;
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

int runHistory(Context& c) {
  const Options& o = c.o;
  const std::string named = history::namedStore(o.historyStore);
  const std::string spec = named.empty() ? history::defaultStorePath() : named;
  history::Filter filter;
  filter.serial = o.serial;
  filter.station = o.station;
  if (!o.since.empty()) filter.sinceMs = history::parseTime(o.since);
  if (!o.until.empty()) filter.untilMs = history::parseTime(o.until);
  filter.limit = o.limit;
  try {
    auto store = history::openStore(spec, history::defaultStorePath());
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
                      c.out << field(r.time) << '\t' << field(r.station) << '\t' << field(r.operatorName) << '\t'
                            << field(r.command) << '\t' << field(r.usbPath) << '\t' << field(r.serialBefore) << '\t'
                            << field(r.serialAfter) << '\t' << field(r.fileName) << '\t' << field(r.outcome)
                            << '\n';
                    }
                    return static_cast<bool>(c.out);
                  });
    }
  } catch (const history::StoreError& e) {
    c.out << std::flush;
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + e.what());
  }
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

}  // namespace velmora::cli

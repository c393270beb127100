// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli history: the records of the configured store, newest first.
#include <ostream>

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

}  // namespace

int runHistory(Context& c) {
  const Options& o = c.o;
  history::Filter filter;
  filter.serial = o.serial;
  filter.station = o.station;
  if (!o.since.empty()) filter.sinceMs = history::parseTime(o.since);
  std::vector<history::Record> records;
  try {
    const std::string named = history::namedStore(o.historyStore);
    const std::string spec = named.empty() ? history::defaultStorePath() : named;
    records = history::openStore(spec, history::defaultStorePath())->query(filter);
  } catch (const history::StoreError& e) {
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + e.what());
  }
  for (const history::Record& r : records) {
    if (o.json) {
      c.out << history::recordJson(r) << '\n';
      continue;
    }
    c.out << field(r.time) << '\t' << field(r.station) << '\t' << field(r.operatorName) << '\t'
          << field(r.command) << '\t' << field(r.usbPath) << '\t' << field(r.serialBefore) << '\t'
          << field(r.serialAfter) << '\t' << field(r.fileName) << '\t' << field(r.outcome) << '\n';
  }
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli history: the records of the configured store, newest first,
// printed as the store hands them over; or per station and day; or the
// station's spool of records waiting for their server.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "common/QuotedText.h"
#include "history/History.h"

namespace velmora::cli {

namespace {

// A field of a tab-separated line: its control characters escaped, so that
// no tab, line break or terminal control of a name or path reaches it raw.
std::string field(const std::string& text) { return text.empty() ? "-" : shownName(text); }

// Works on the spool at the default store path, whatever store is named. A number given with
// --resend or --drop is handled alone and ends the run; otherwise the whole spool is listed.
int runPending(Context& c) {
  const Options& o = c.o;
  const std::string spool = history::defaultStorePath();
  try {
    // Both numbers start at -1 for not given, so 0 counts as a record number.
    if (o.resendSeq >= 0 || o.dropSeq >= 0) {
      const bool drop = o.dropSeq >= 0;
      const long seq = drop ? o.dropSeq : o.resendSeq;
      const std::string named = history::namedStore(o.historyStore);
      // Only a resend needs a server: the record is to wait for the one named now. A drop needs
      // nothing but the spool and the number.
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
        // Text that is not valid UTF-8 gets replacement characters; by default dump would throw,
        // and the catch below takes only StoreError.
        std::string extra = where.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Two objects are joined as text: the record lost its closing brace above, and the second
        // loses its opening one here. {"a":1} and {"seq":3} become {"a":1,"seq":3}.
        c.out << record << ',' << extra.substr(1) << '\n';
        continue;
      }
      // An empty setAside means the record still waits for its server; otherwise it holds the
      // reason shown in brackets.
      c.out << p.seq << '\t' << field(p.server) << '\t'
            << (p.setAside.empty() ? std::string("waiting") : "set aside (" + shownName(p.setAside) + ")") << '\t'
            << field(p.record.time) << '\t' << field(p.record.command) << '\t' << field(p.record.usbPath) << '\t'
            << field(p.record.outcome) << '\n';
    }
  } catch (const history::StoreError& e) {
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + e.what());
  }
  // Flushed before the stream is tested, so that a write that fails only now still changes the
  // exit status.
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

// The same, appended to the line being made; a field of printable ASCII
// (nearly all) is copied as it is.
void appendField(std::string& line, const std::string& text, char after) {
  // An empty field becomes a dash, so no column is blank. Control characters, DEL and every byte
  // of a non-ASCII UTF-8 character send the text through shownName; the separator is added
  // afterwards, unescaped.
  if (text.empty())
    line += '-';
  else if (std::any_of(text.begin(), text.end(), [](unsigned char ch) { return ch < 0x20 || ch >= 0x7f; }))
    line += shownName(text);
  else
    line += text;
  line += after;
}

// Lines gathered into blocks of about 64 kB before they are written: a
// listing of millions of records is not written a field at a time.
class Lines {
 public:
  // The spare 4096 bytes take the line that crosses the block size, as a flush comes only between
  // lines; a longer line just makes the string grow.
  explicit Lines(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }
  // The caller appends one whole line here, then calls lineDone.
  std::string& buffer() { return buffer_; }
  // False once the output is gone (a closed pipe).
  bool lineDone() {
    // The stream is written to only when a block is full, so a closed pipe is noticed some lines
    // late, not at the line that met it.
    if (buffer_.size() >= kBlock) flush();
    return static_cast<bool>(out_);
  }
  // To be called once more after the last line: there is no destructor to write out a block that
  // is only partly filled.
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::ostream& out_;
  std::string buffer_;
};

// 95.0%, worked out in whole numbers (no locale's decimal comma).
std::string percent(int64_t part, int64_t whole) {
  if (whole <= 0) return "-";
  // Tenths of a percent, with half of the divisor added to round to the nearest: 19 of 20 gives
  // (19000 + 10) / 20 = 950, shown as 95.0%. 1999 of 2000 rounds up to 100.0%, so that figure does
  // not prove that none failed.
  const int64_t tenths = (part * 1000 + whole / 2) / whole;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

void printSummary(Context& c, const std::vector<history::DaySummary>& days) {
  // The column names come even when no day matches; JSON lines carry their own keys and get no
  // heading.
  if (!c.o.json)
    c.out << "day\tstation\tunits\tgood\tfailed\tfirst_pass_yield\ttop_failure\n";
  for (const history::DaySummary& d : days) {
    if (c.o.json) {
      // ordered_json keeps the keys in the order they are set here, where the plain json type
      // would sort them.
      nlohmann::ordered_json j;
      j["day"] = d.day;
      j["station"] = d.station;
      j["units"] = d.units;
      j["good"] = d.good;
      j["failed"] = d.failed;
      j["firstPassGood"] = d.firstPassGood;
      // A fraction from the counts, not rounded: 19 of 20 is 0.95 here and 95.0% in the text form.
      // A day without units gives 0.0 here and a dash there.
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

// A string object rather than a literal, so that the choice between it and a record's outcome
// binds by reference and copies no text for each record.
static const std::string kBegunOutcome = "unknown (begun)";

// The spool options go to runPending, which uses none of the filters. Otherwise the filter is
// built, the store opened for reading, and either the summary or the records are printed.
int runHistory(Context& c) {
  const Options& o = c.o;
  if (o.pending || o.resendSeq >= 0 || o.dropSeq >= 0) return runPending(c);
  history::Filter filter;
  filter.serial = o.serial;
  filter.station = o.station;
  // The parse has already checked both times with the same function. One that was not given leaves
  // its end of the filter as it was.
  if (!o.since.empty()) filter.sinceMs = history::parseTime(o.since);
  if (!o.until.empty()) filter.untilMs = history::parseTime(o.until);
  filter.limit = o.limit;
  try {
    const std::string named = history::namedStore(o.historyStore);
    // With no store named by the option, the environment or the settings file, the local default
    // is read.
    const std::string spec = named.empty() ? history::defaultStorePath() : named;
    auto store = history::openStoreForReading(spec, history::defaultStorePath());
    if (o.summary) {
      printSummary(c, store->summary(filter));
    } else {
      // Each line goes out as the store hands the record over: a listing of
      // millions of records needs no more memory than one.
      Lines lines(c.out);
      // The inner try is there for the lines still in the buffer, which is gone once the outer
      // catch runs. It writes them out and passes the error on.
      try {
        // The text form asks for the listed fields only; a column added below must be among them.
        store->each(filter, o.json ? history::Fields::all : history::Fields::listed,
                    [&](const history::Record& r) {
                      std::string& line = lines.buffer();
                      if (o.json) {
                        history::appendRecordJson(line, r);
                        line += '\n';
                      } else {
                        // A record begun whose outcome never came: the unit or file was touched.
                        const std::string& outcome = r.state == history::kBegun ? kBegunOutcome : r.outcome;
                        // The columns follow the order given in the help of historyCommand, and
                        // scripts may split on it, so change both together.
                        appendField(line, r.time, '\t');
                        appendField(line, r.station, '\t');
                        appendField(line, r.operatorName, '\t');
                        appendField(line, r.command, '\t');
                        appendField(line, r.usbPath, '\t');
                        appendField(line, r.serialBefore, '\t');
                        appendField(line, r.serialAfter, '\t');
                        appendField(line, r.fileName, '\t');
                        appendField(line, outcome, '\t');
                        // The last column brings its own line end; both texts are fixed and need
                        // no escaping.
                        line += r.simulated ? "simulated\n" : "-\n";
                      }
                      // Hands the state of the output back to the store after each record.
                      return lines.lineDone();
                    });
      } catch (const history::StoreError&) {
        lines.flush();  // what was listed before the store failed
        throw;
      }
      lines.flush();
    }
  } catch (const history::StoreError& e) {
    // Rows already printed go out before the error is reported.
    c.out << std::flush;
    return c.fail(kExitUsage, c.say("history: ", "Historie: ") + shownName(e.what()));
  }
  c.out << std::flush;
  return c.out ? kExitGood : kExitUsage;
}

namespace {

void historyOptions(CommandOptions& add) {
  CLI::App& history = add.command;
  Options& o = add.o;
  history.add_option("--serial", o.serial, "only records of the unit with serial number S "
                                           "(before or after; blanks between the bytes optional)")
      ->check(serialNumber())
      ->type_name("S");
  history.add_option("--since", o.since, "only records from T on: 2026-12-15, 2026-12-15T08:00 "
                                         "(local time), or with Z or +01:00")
      ->check(dateOrTime())
      ->type_name("T");
  history.add_option("--until", o.until, "only records up to T (at or before), written as for --since")
      ->check(dateOrTime())
      ->type_name("T");
  history.add_option("--station", o.station, "only records of the station (host name) H")->type_name("H");
  // Starts at 1 because a limit of 0 stands for all records in the filter.
  history.add_option("--limit", o.limit, "only the newest N records (with --summary: the newest N days)")
      ->check(wholeNumberFrom(1, 999999999))
      ->type_name("N");
  history.add_flag("--summary", o.summary,
                   "per station and day instead of the records: units written, good, failed, "
                   "first-pass yield and the failing verdict met most often (writes only)");
  add.json("one JSON object per line, with the bytes");
  auto* pending = history.add_flag("--pending", o.pending,
                                   "the station's spool instead: records waiting for their server, "
                                   "and those it refused (set aside); one line each: number, server, "
                                   "waiting or set aside (why), time, command, USB path, outcome");
  // A negative number would look like the -1 that means not given, and the command would list
  // records instead; so it is refused here, as for --drop.
  auto* resend = history.add_option("--resend", o.resendSeq,
                                    "make the set-aside record number N wait for the named server again")
                     ->type_name("N")
                     ->check(CLI::NonNegativeNumber);
  auto* drop = history.add_option("--drop", o.dropSeq, "drop record number N from the spool for good")
                   ->type_name("N")
                   ->check(CLI::NonNegativeNumber);
  // excludes works in both directions, so these two lines cover all three pairs of --pending,
  // --resend and --drop.
  resend->excludes(drop);
  pending->excludes(resend)->excludes(drop);
}

}  // namespace

// A const object at namespace scope is local to its file unless declared extern, and commandTable
// takes this one's address from another file. The members left out keep their defaults: no FILE
// and no unit.
extern const Command historyCommand{
    .name = "history",
    .help = "the records of writes, verifies and saves, newest first; one tab-separated line "
            "each: time, station, operator, command, USB path, serial before, serial after, "
            "file, outcome, simulated or -",
    .history = HistoryUse::Store,
    .options = historyOptions,
    .run = runHistory,
};

}  // namespace velmora::cli

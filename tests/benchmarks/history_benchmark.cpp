// SPDX-License-Identifier: GPL-3.0-or-later
// A line's history at plant scale: fills a station's SQLite store and a
// PostgreSQL server of its own with many records (one real record, written
// by velmora-cli on a simulated unit, copied in bulk with other times,
// stations, serial numbers and outcomes), then times velmora-cli's questions
// beside the database's own shell (sqlite3, psql) asking the same in the same
// run. Prints one table.
//
//   history_benchmark --cli PATH [--records N] [--pg-records M] [--dir D] [--runs K]
//
// N defaults to 10,000,000 and M to 1,000,000; --pg-records 0 leaves the
// server out. D (default: a new folder in /tmp) must have room for about
// 700 bytes per record.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "PostgresServer.h"
#include "history/History.h"
#include "history/Stores.h"

namespace {

namespace h = velmora::history;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// runProgram fills one of these for a single run. best merges several: wallMs becomes their
// median, maxRssKb the largest. A maxRssKb of 0 means the peak was not measured, and mbText then
// says so.
struct Run {
  double wallMs = 0;
  long maxRssKb = 0;
  int status = -1;
};

// Where GNU time leaves the peak memory of the program it ran. A child's
// own peak (wait4) would start at the size of this process when it forked,
// which the filling made large; time forks the program from a small process.
std::string memoryFile;

// A program with its output into outFile; its wall time and peak memory.
Run runProgram(std::vector<std::string> args, const std::string& outFile = "/dev/null",
               const std::vector<std::string>& env = {}) {
  Run r;
  // Without GNU time the program is started directly and its peak stays 0; the wall time is taken
  // either way.
  const bool gnuTime = !memoryFile.empty() && access("/usr/bin/time", X_OK) == 0;
  // %M is the peak resident size in kilobytes. -o sends it to the memory file, so it does not mix
  // with the program's own output.
  if (gnuTime) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", memoryFile});
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Only standard output is redirected, so the program's error messages still reach the
    // benchmark's own standard error.
    dup2(fd, 1);
    close(fd);
    // putenv keeps the pointer instead of copying the text, so env must stay unchanged until
    // execvp. This is the child, so the benchmark's own environment is not touched.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    // argv points into the strings of args, which must not change before execvp. The list has to
    // end with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  r.wallMs = ms(Clock::now() - start);
  r.maxRssKb = 0;
  if (gnuTime) std::ifstream(memoryFile) >> r.maxRssKb;
  // A signal is reported as a shell does it: a child killed by signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A failed run ends the whole benchmark, so callers never get a time for a command that did not
  // do its work. Arguments are cut to 200 characters because some are long SQL statements.
  if (r.status != 0) {
    std::fprintf(stderr, "history_benchmark: exit %d:", r.status);
    for (const std::string& a : args) std::fprintf(stderr, " %s", a.substr(0, 200).c_str());
    std::fprintf(stderr, "\n");
    std::exit(1);
  }
  return r;
}

// The median wall time of K runs, and the largest peak memory.
Run best(int runs, const std::vector<std::string>& args, const std::string& outFile = "/dev/null",
         const std::vector<std::string>& env = {}) {
  // Every run truncates outFile again, so afterwards it holds the last run's output alone, and
  // that is what linesIn counts.
  std::vector<double> walls;
  Run out;
  for (int i = 0; i < runs; ++i) {
    const Run r = runProgram(args, outFile, env);
    walls.push_back(r.wallMs);
    out.maxRssKb = std::max(out.maxRssKb, r.maxRssKb);
  }
  std::sort(walls.begin(), walls.end());
  // Needs at least one run, which main checks. Of 3 runs this takes the second fastest; of an even
  // number, such as 4, the slower of the two middle ones.
  out.wallMs = walls[walls.size() / 2];
  out.status = 0;
  return out;
}

// Counts a last line without a line break too. A file that cannot be opened counts as 0 lines.
size_t linesIn(const std::string& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Stops the program on any error, so no question is timed on a half-filled store. SQLite may leave
// the message null, hence the fallback text.
void sqliteExec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "history_benchmark: %s\n", error ? error : "sqlite3_exec failed");
    std::exit(1);
  }
}

// Record i of the copies: unit i / 2, at one of 8 stations, 9.5 s after the
// one before. Every 20th unit fails its first write and is written again
// (every 40th fails that too); the others are written, then verified.
constexpr int64_t kStartMs = 1704067200000;  // 2024-01-01T00:00:00Z
// At 10,000,000 records this spreads the line's history over 95,000,000 s, about 1,100 days.
constexpr int64_t kStepMs = 9500;
constexpr int kStations = 8;

// The serial number is "1 2" and then the six low bytes of u, highest first: unit 2,500,000 gives
// "1 2 0 0 0 38 37 160". Both SQL texts below build the same form; if one differed, the lookup by
// serial number would miss the bulk copies.
std::string unitSerial(int64_t u) {
  std::string s = "1 2";
  for (int shift = 40; shift >= 0; shift -= 8) s += " " + std::to_string((u >> shift) & 255);
  return s;
}

// fails is the number of a unit's two records that fail. Unit 7 has 2, so both fail; unit 27 has
// 1, so the first fails and the second is good; unit 8 has 0. The text is put between CASE WHEN
// and THEN, which is why its OR needs no outer brackets.
const char* const kFailed = "(second = 0 AND fails > 0) OR (second = 1 AND fails = 2)";

// Copies for i from `from` to `to`, both included. n counts, g derives unit, outcome and time, s
// adds the serial number, and t is the first written record by seq, which supplies the remaining
// columns. The selected values must stay in the order of h::kColumns. The id carries i in its
// first eight hex digits, so batches that do not overlap get different ids.
std::string sqliteCopies(int64_t from, int64_t to) {
  return std::string("INSERT INTO records(") + h::kColumns +
         ") WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(to) +
         "), g AS (SELECT i, i / 2 AS u, i % 2 AS second,"
         " CASE WHEN (i / 2) % 40 = 7 THEN 2 WHEN (i / 2) % 20 = 7 THEN 1 ELSE 0 END AS fails,"
         " " + std::to_string(kStartMs) + " + i * " + std::to_string(kStepMs) + " AS ms FROM n),"
         " s AS (SELECT *, printf('1 2 %d %d %d %d %d %d', (u >> 40) & 255, (u >> 32) & 255, (u >> 24) & 255,"
         " (u >> 16) & 255, (u >> 8) & 255, u & 255) AS serial FROM g)"
         " SELECT printf('%08x-0000-4000-8000-%012x', i, 0),"
         " strftime('%Y-%m-%dT%H:%M:%S', ms / 1000, 'unixepoch') || '.000+00:00', ms,"
         " 'bench-' || (u % " + std::to_string(kStations) + "), t.tool_version, t.operator, t.program,"
         " CASE WHEN second = 1 AND fails = 0 THEN 'verify' ELSE 'write' END, t.usb_path, serial, serial,"
         " t.register_image, t.parameter_image, t.file_name, t.file_sha256,"
         " CASE WHEN " + kFailed + " THEN replace(t.verdicts, '\"registerWriteEcho\":true',"
         " '\"registerWriteEcho\":false') ELSE t.verdicts END,"
         " CASE WHEN " + kFailed + " THEN 'FAILED (registerWriteEcho)' ELSE 'good' END,"
         " CASE WHEN " + kFailed + " THEN 1 ELSE 0 END"
         " FROM s, (SELECT * FROM records WHERE command = 'write' ORDER BY seq LIMIT 1) AS t";
}

// The same copies as sqliteCopies, for 1 to count in one statement. The nested selects are needed
// because a column alias cannot be used beside its own definition. 1::bigint keeps i and u at 64
// bits: in 32 bits, i * 9500 would overflow beyond record 226,050, and a shift by 40 would not
// give the high byte.
std::string postgresCopies(int64_t count) {
  return std::string("INSERT INTO records(") + h::kColumns +
         ") SELECT (lpad(to_hex(i), 8, '0') || '-0000-4000-8000-000000000000')::uuid,"
         " to_char(to_timestamp(ms / 1000.0) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS') || '+00:00', ms,"
         " 'bench-' || (u % " + std::to_string(kStations) + "), t.tool_version, t.operator, t.program,"
         " CASE WHEN second = 1 AND fails = 0 THEN 'verify' ELSE 'write' END, t.usb_path, serial, serial,"
         " t.register_image, t.parameter_image, t.file_name, t.file_sha256,"
         " CASE WHEN " + kFailed + " THEN replace(t.verdicts, '\"registerWriteEcho\":true',"
         " '\"registerWriteEcho\":false') ELSE t.verdicts END,"
         " CASE WHEN " + kFailed + " THEN 'FAILED (registerWriteEcho)' ELSE 'good' END,"
         " CASE WHEN " + kFailed + " THEN 1 ELSE 0 END"
         " FROM (SELECT i, u, second, fails, ms, concat_ws(' ', 1, 2, (u >> 40) & 255, (u >> 32) & 255,"
         " (u >> 24) & 255, (u >> 16) & 255, (u >> 8) & 255, u & 255) AS serial FROM (SELECT i, i / 2 AS u,"
         " i % 2 AS second, CASE WHEN (i / 2) % 40 = 7 THEN 2 WHEN (i / 2) % 20 = 7 THEN 1 ELSE 0 END AS fails,"
         " " + std::to_string(kStartMs) + " + i * " + std::to_string(kStepMs) +
         " AS ms FROM generate_series(1::bigint, " + std::to_string(count) + ") AS i) g) s,"
         " (SELECT * FROM records WHERE command = 'write' ORDER BY seq LIMIT 1) AS t";
}

// Twenty records of the unit looked up, through the store's own write path.
void addLookedUp(h::Store& store, const std::string& serial, int64_t records) {
  // The store must already hold a record, since front() needs one; main writes one and copies it
  // before calling this.
  const h::Record real = store.query({"", {}, "", {}, 1}).front();
  // Eighteen records here and the two bulk copies of the same unit make the twenty.
  for (int k = 0; k < 18; ++k) {
    h::Record r = real;
    r.id = h::newRecordId();
    // Spreads them evenly over the whole history: with 10,000,000 records they lie 555,555 steps,
    // about 61 days, apart. The lookup therefore has to gather rows from all over the table.
    r.timeMs = kStartMs + (records / 18) * k * kStepMs;
    char text[40];
    const time_t seconds = static_cast<time_t>(r.timeMs / 1000);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000+00:00", gmtime(&seconds));
    r.time = text;
    r.serialBefore = r.serialAfter = serial;
    r.command = k % 2 ? "verify" : "write";
    store.add(r);
  }
}

// One table line, its cells already formatted. measure also adds a line per store that repeats the
// headings, and leaves cells empty where there is nothing to compare.
struct Row {
  std::string question, ours, theirs, ratio, goal;
};

// Below 100 ms the text is in milliseconds, from there on in seconds: 42 gives "42.0 ms", 250
// gives "0.25 s".
std::string msText(double v) {
  char b[32];
  std::snprintf(b, sizeof b, v < 100 ? "%.1f ms" : "%.2f s", v < 100 ? v : v / 1000);
  return b;
}
std::string mbText(long kb) {
  if (kb <= 0) return "- (no /usr/bin/time)";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(kb) / 1024);
  return b;
}
// A ratio over 1 means velmora-cli took longer than the shell. A divisor of 0 gives 0.00 instead
// of a division by zero.
std::string ratioText(double a, double b) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", b > 0 ? a / b : 0.0);
  return t;
}

// The query time inside the program: the median of K lookups on one open store.
double queryMs(h::Store& store, const h::Filter& f, int runs, size_t& found) {
  // The caller opens the store once, so neither opening it nor starting a process is in these
  // times. found restarts at 0 on each lookup and ends as the count of one lookup, not the sum.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    found = 0;
    const auto start = Clock::now();
    store.each(f, h::Fields::listed, [&](const h::Record&) {
      ++found;
      return true;
    });
    t.push_back(ms(Clock::now() - start));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The questions on one store, beside the database's shell.
void measure(const std::string& what, const std::string& spec, h::Dialect dialect,
             const std::vector<std::string>& shell, const std::string& cli, const std::string& dir,
             const std::vector<std::string>& env, const std::string& serial, int64_t records, int runs,
             std::vector<Row>& rows) {
  // Shared by the questions below, so its lines must be counted before the next command writes to
  // it.
  const std::string out = dir + "/out.txt";
  const std::string shellName = dialect == h::Dialect::sqlite ? "sqlite3" : "psql";
  // The statement goes last on the shell's command line: after the file for sqlite3, after -c for
  // psql.
  auto sql = [&](const std::string& text) {
    std::vector<std::string> a = shell;
    a.push_back(text);
    return a;
  };
  auto ours = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {cli, "--history", spec, "history"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  rows.push_back({"**" + what + "**", "velmora-cli", shellName, "ratio", "goal"});

  // A unit's history.
  const std::string key = h::serialKey(serial);
  {
    // The block closes this store again before the separate commands are timed.
    auto store = h::openStore(spec, dir + "/spool.sqlite");
    size_t found = 0;
    const double q = queryMs(*store, {key, {}, ""}, 11, found);
    rows.push_back({"`--serial` query time in the program (" + std::to_string(found) + " records)", msText(q), "",
                    "", "<= 10 ms"});
  }
  // The short commands run three times as often as the long listings: with the default of 3 that
  // is 9 runs, and the median is the fifth.
  const Run serialOurs = best(runs * 3, ours({"--serial", key}), out, env);
  // Has to come before the shell's run, which writes to the same file.
  const size_t ourLines = linesIn(out);
  const Run serialTheirs =
      best(runs * 3, sql(h::listingSql({key, {}, ""}, h::Fields::all, dialect, h::quoted)), out, env);
  rows.push_back({"`history --serial S`, whole command (" + std::to_string(ourLines) + " lines)",
                  msText(serialOurs.wallMs), msText(serialTheirs.wallMs),
                  ratioText(serialOurs.wallMs, serialTheirs.wallMs), "<= ~50 ms"});

  // Whole listings: time and peak memory.
  const Run all = best(runs, ours({}), out, env);
  const size_t allLines = linesIn(out);
  const Run json = best(runs, ours({"--json"}), "/dev/null", env);
  // Timed once and used as the yardstick for both the plain and the JSON listing.
  const Run star = best(runs, sql("SELECT * FROM records"), "/dev/null", env);
  rows.push_back({"`history`, every record (" + std::to_string(allLines) + " lines)", msText(all.wallMs),
                  msText(star.wallMs) + " (`select *`)", ratioText(all.wallMs, star.wallMs), "<= 2"});
  rows.push_back({"`history --json`, every record", msText(json.wallMs), msText(star.wallMs) + " (`select *`)",
                  ratioText(json.wallMs, star.wallMs), ""});
  rows.push_back({"peak memory, `history`", mbText(all.maxRssKb), mbText(star.maxRssKb), "", "a few MB"});
  rows.push_back({"peak memory, `history --json`", mbText(json.maxRssKb), "", "", "a few MB"});

  // The last thirtieth of the records, and the newest hundred.
  const int64_t sinceMs = kStartMs + (records - records / 30) * kStepMs;
  const std::string since = std::to_string(sinceMs / 1000);
  char sinceText[32];
  const time_t seconds = static_cast<time_t>(sinceMs / 1000);
  // The command line gets whole seconds, while sinceFilter keeps the milliseconds. The two limits
  // can be 500 ms apart, but the bulk copies lie 9.5 s apart, so none falls between them.
  std::strftime(sinceText, sizeof sinceText, "%Y-%m-%dT%H:%M:%SZ", gmtime(&seconds));
  h::Filter sinceFilter;
  sinceFilter.sinceMs = sinceMs;
  const Run sinceOurs = best(runs, ours({"--since", sinceText}), out, env);
  const size_t sinceLines = linesIn(out);
  const Run sinceTheirs = best(runs, sql(h::listingSql(sinceFilter, h::Fields::all, dialect, h::quoted)), "/dev/null", env);
  rows.push_back({"`history --since T` (" + std::to_string(sinceLines) + " lines)", msText(sinceOurs.wallMs),
                  msText(sinceTheirs.wallMs), ratioText(sinceOurs.wallMs, sinceTheirs.wallMs), ""});
  h::Filter newest;
  newest.limit = 100;
  const Run limitOurs = best(runs * 3, ours({"--limit", "100"}), out, env);
  const Run limitTheirs = best(runs * 3, sql(h::listingSql(newest, h::Fields::all, dialect, h::quoted)), "/dev/null", env);
  rows.push_back({"`history --limit 100`", msText(limitOurs.wallMs), msText(limitTheirs.wallMs),
                  ratioText(limitOurs.wallMs, limitTheirs.wallMs), ""});

  // The yield report, every day and the last thirtieth.
  const Run sumOurs = best(runs, ours({"--summary"}), out, env);
  // The summary's first line is its heading and not a station-day.
  const size_t days = linesIn(out) - 1;
  const Run sumTheirs = best(runs, sql(h::summarySql({}, dialect, h::quoted)), "/dev/null", env);
  rows.push_back({"`history --summary`, every day (" + std::to_string(days) + " station-days)",
                  msText(sumOurs.wallMs), msText(sumTheirs.wallMs), ratioText(sumOurs.wallMs, sumTheirs.wallMs),
                  "<= 2"});
  const Run sumSinceOurs = best(runs, ours({"--summary", "--since", sinceText}), out, env);
  const Run sumSinceTheirs = best(runs, sql(h::summarySql(sinceFilter, dialect, h::quoted)), "/dev/null", env);
  rows.push_back({"`history --summary --since T`", msText(sumSinceOurs.wallMs), msText(sumSinceTheirs.wallMs),
                  ratioText(sumSinceOurs.wallMs, sumSinceTheirs.wallMs), "<= 2"});
  (void)since;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli, dir;
  int64_t records = 10000000, pgRecords = 1000000;
  int runs = 3;
  // Options are read in pairs of name and value. An unknown name is skipped with its value, and a
  // last argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--cli") cli = v;
    else if (a == "--records") records = std::atoll(v.c_str());
    else if (a == "--pg-records") pgRecords = std::atoll(v.c_str());
    else if (a == "--dir") dir = v;
    else if (a == "--runs") runs = std::atoi(v.c_str());
  }
  // With at least 100 records, the divisions by 18 and 30 further on give 5 and 3 or more, never
  // 0. best needs at least one run for its median.
  if (cli.empty() || records < 100 || runs < 1) {
    std::fprintf(stderr,
                 "usage: history_benchmark --cli PATH [--records N >= 100] [--pg-records M] [--dir D] [--runs K]\n");
    return 2;
  }
  // Only a folder made here is removed at the end; one given with --dir stays, with the filled
  // store in it.
  bool ownDir = false;
  if (dir.empty()) {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char name[] = "/tmp/velmora-history-benchmark-XXXXXX";
    dir = mkdtemp(name);
    ownDir = true;
  }
  // Points the programs' data and configuration folders into the benchmark's folder, away from the
  // user's own, and fixes the locale for them.
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config",
                                        "LC_ALL=C.UTF-8"};
  // Has to be set before the first runProgram, which measures no memory while this is empty.
  memoryFile = dir + "/memory.txt";
  const std::string eep = dir + "/unit.EEP";
  runProgram({cli, "--simulate", "save", eep}, "/dev/null", env);
  std::vector<Row> rows;
  // Two records per unit make records / 2 units, so records / 4 is the middle one. With 10,000,000
  // records that is unit 2,500,000, whose bulk copies are records 5,000,000 and 5,000,001.
  const std::string serial = unitSerial(records / 4);  // a unit in the middle of the line's years

  // The station's SQLite file.
  {
    const std::string file = dir + "/history.sqlite";
    // A folder given with --dir may still hold the store of an earlier run, whose records would
    // add to this one's.
    std::filesystem::remove(file);
    // Creates the store and writes the one real record that sqliteCopies takes as its pattern.
    runProgram({cli, "--simulate", "--history", file, "write", eep}, "/dev/null", env);
    std::fprintf(stderr, "history_benchmark: copying the record %lld times into %s ...\n",
                 static_cast<long long>(records), file.c_str());
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // A negative cache_size is in KiB, so this connection may use about 1 GB of page cache while
    // filling.
    sqliteExec(db, "PRAGMA cache_size = -1000000");
    constexpr int64_t kBatch = 500000;
    // 10,000,000 records make 20 batches, the last from 9,500,001. std::min shortens the last
    // batch when the count is no multiple of 500,000.
    for (int64_t from = 1; from <= records; from += kBatch) {
      sqliteExec(db, "BEGIN");
      sqliteExec(db, sqliteCopies(from, std::min(records, from + kBatch - 1)));
      sqliteExec(db, "COMMIT");
      // Moves the write-ahead log into the database file and empties it, so that it does not grow
      // over all batches. It has to follow COMMIT, as a checkpoint cannot run inside the
      // transaction.
      sqliteExec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    sqlite3_close(db);
    {
      auto store = h::openStore(file, "");
      addLookedUp(*store, serial, records);
    }
    std::fprintf(stderr, "history_benchmark: filled in %.0f s, %.2f GB\n", ms(Clock::now() - start) / 1000,
                 static_cast<double>(std::filesystem::file_size(file)) / 1e9);
    measure("SQLite, " + std::to_string(records) + " records", file, h::Dialect::sqlite, {"sqlite3", file}, cli,
            dir, env, serial, records, runs, rows);
  }

  // The line's PostgreSQL server.
  if (pgRecords > 0) {
    // Lives until the end of this block, so the server is there for everything measure asks of it.
    velmora::testing::PostgresServer server;
    if (!server.ok() || !server.createDatabase("line")) {
      std::fprintf(stderr, "history_benchmark: the PostgreSQL server did not start\n");
      return 1;
    }
    const std::string url = server.url("line");
    runProgram({cli, "--simulate", "--history", url, "write", eep}, "/dev/null", env);
    std::fprintf(stderr, "history_benchmark: copying the record %lld times onto the server ...\n",
                 static_cast<long long>(pgRecords));
    const auto start = Clock::now();
    // ANALYZE gives the query planner statistics for the filled table; without it, plans could
    // still rest on the state before the bulk insert.
    if (!server.exec(postgresCopies(pgRecords), "line") || !server.exec("ANALYZE records", "line")) {
      std::fprintf(stderr, "history_benchmark: the copies were refused\n");
      return 1;
    }
    // This store has its own record count and so its own middle unit: with 1,000,000 records, unit
    // 250,000, "1 2 0 0 0 3 208 144".
    const std::string pgSerial = unitSerial(pgRecords / 4);
    {
      auto store = h::openStore(url, dir + "/spool.sqlite");
      addLookedUp(*store, pgSerial, pgRecords);
    }
    std::fprintf(stderr, "history_benchmark: filled in %.0f s\n", ms(Clock::now() - start) / 1000);
    // -X skips the user's psqlrc, and -q, -A and -t leave bare rows. -c must stay last, because
    // the statement is appended right after it.
    measure("PostgreSQL, " + std::to_string(pgRecords) + " records", url, h::Dialect::postgres,
            {VELMORA_PG_BINDIR "/psql", "-X", "-q", "-A", "-t", "-d", url, "-c"}, cli, dir, env, pgSerial,
            pgRecords, runs, rows);
  }

  // The table is the only thing printed to standard output here; progress and errors go to
  // standard error, so the output can be redirected into a document.
  std::printf("| question | velmora-cli | database shell | ratio | goal |\n|---|---|---|---|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %s | %s | %s | %s |\n", r.question.c_str(), r.ours.c_str(), r.theirs.c_str(),
                r.ratio.c_str(), r.goal.c_str());
  if (ownDir) std::filesystem::remove_all(dir);
  return 0;
}

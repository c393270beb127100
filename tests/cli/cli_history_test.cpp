// SPDX-License-Identifier: GPL-3.0-or-later
// The history of velmora-cli: what write, verify and save record, where, the
// history command's filters, a named store that cannot take a record, and
// every unit of --all served at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliTestSupport.h"
#include "PostgresServer.h"
#include "RunProgram.h"
#include "cli/CliCommands.h"
#include "history/History.h"
#include "history/Recorder.h"
#include "history/Stores.h"
#include "parameters/ParameterRules.h"
#include "sim/SimBackend.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Child;
using testing::EnvironmentWithout;
using testing::linesOf;
using testing::ProgramRun;
using testing::runProgramIn;
using testing::slurp;
using testing::withLine;
using testing::writeText;

// A folder of the test's own for the stores, the settings file and the files;
// the environment of the programs it runs points there.
class HistoryFixture : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so it needs an array that can be changed. The
  // variables are set in the test's own process because some tests call runCli directly and the
  // others start programs that inherit them. Values a developer has exported would redirect or
  // alter the records, so they are removed. Nothing is restored at the end: the next SetUp sets
  // all of them again.
  void SetUp() override {
    char name[] = "/tmp/velmora-cli-history-XXXXXX";
    dir = mkdtemp(name);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    unsetenv("VELMORA_HISTORY");
    unsetenv("VELMORA_OPERATOR");
    unsetenv("VELMORA_LOG");
  }
  // With an error_code remove_all reports a failure instead of throwing, so leftovers do not fail
  // a test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Each entry has the form NAME=value. The name is cut out first, VELMORA_OPERATOR from
  // VELMORA_OPERATOR=Anna, and removed from the inherited environment, so that the program finds
  // one value for it and not two.
  ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> replaced;
    for (const std::string& entry : env) replaced.push_back(entry.substr(0, entry.find('=')));
    EnvironmentWithout e(replaced);
    for (const std::string& entry : env) e.add(entry);
    return runProgramIn(e.get(), args);
  }
  // Asks the program itself for the records, newest first, one JSON object a line. No --history is
  // passed: the store is the one named by the process's VELMORA_HISTORY, or else the default. A
  // line that is not JSON throws and so fails the test.
  std::vector<json> history(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"history", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> out;
    for (const std::string& line : linesOf(r.out)) out.push_back(json::parse(line));
    return out;
  }
  std::string dir;
};

TEST_F(HistoryFixture, WriteVerifyAndSaveEachKeepARecord) {
  const std::string store = path("line.sqlite"), file = path("unit.EEP");
  const std::vector<std::string> env = {"VELMORA_HISTORY=" + store, "VELMORA_OPERATOR=Anna"};
  ASSERT_EQ(run({"--simulate", "save", file}, env).status, 0);
  writeText(file, withLine(slurp(file), 19, "7"));  // axis number 7
  ProgramRun r = run({"--simulate", "--operator", "Ben", "write", file}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--simulate", "verify", file}, env);
  ASSERT_EQ(r.status, 1) << r.err;  // the fresh simulated unit is not the file

  // The runs above got the store through env, for themselves alone. history() passes no
  // environment, so the name has to be in the process's own now; the next SetUp removes it.
  setenv("VELMORA_HISTORY", store.c_str(), 1);
  const auto records = history();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["command"], "verify");
  EXPECT_EQ(records[1]["command"], "write");
  EXPECT_EQ(records[2]["command"], "save");
  const std::string sha = history::sha256Hex(slurp(file));
  for (const json& rec : records) {
    EXPECT_EQ(rec["toolVersion"], VELMORA_VERSION);
    EXPECT_EQ(rec["station"], history::stationName());
    EXPECT_EQ(rec["program"], "velmora-cli");
    EXPECT_EQ(rec["path"], "sim:0");
    EXPECT_EQ(rec["file"], file);
    // The text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(rec["id"].get<std::string>().size(), 36u);
  }
  EXPECT_EQ(records[0]["operator"], "Anna");
  EXPECT_EQ(records[1]["operator"], "Ben");  // the option wins over the environment
  // The write: the file as sent, its hash, each step's verdict.
  const json& w = records[1];
  EXPECT_EQ(w["sha256"], sha);
  EXPECT_EQ(w["serialBefore"], "1 2 3 4 5 6 7 8");
  EXPECT_EQ(w["serialAfter"], "1 2 3 4 5 6 7 8");
  EXPECT_EQ(w["outcome"], "good");
  EXPECT_EQ(w["exit"], 0);
  EXPECT_EQ(w["verdicts"]["registerWriteEcho"], true);
  EXPECT_EQ(w["verdicts"]["parameterMemoryCompared"], true);
  // For a write the record holds the whole frame as sent: the command in byte 0, then the memory.
  // Byte 18 of the memory is therefore found at 1 + 18 = 19.
  ASSERT_EQ(w["parameterBytes"].size(), 64u);
  EXPECT_EQ(w["parameterBytes"][0], 3);        // the parameter write command
  EXPECT_EQ(w["parameterBytes"][1 + 18], 7);   // with the file's axis number
  EXPECT_EQ(w["registerBytes"][0], 2);         // the register write command
  // The verify: what the unit held, and that it differs.
  EXPECT_EQ(records[0]["verdicts"]["same"], false);
  EXPECT_EQ(records[0]["exit"], 1);
  // For a verify the record holds the memory as read, without a command byte in front, so the same
  // setting is at 18 here and not at 19.
  EXPECT_EQ(records[0]["parameterBytes"][18], 1);  // the unit's axis number, not the file's
  // The save: the file's bytes hash to what it recorded (before the edit).
  EXPECT_NE(records[2]["sha256"], sha);
  // Comparing the whole object also fails if a step that a save does not have is recorded.
  EXPECT_EQ(records[2]["verdicts"], json({{"read", true}, {"saved", true}}));
}

TEST_F(HistoryFixture, HistoryFiltersBySerialTimeAndStation) {
  const std::string store = path("h.sqlite");
  {
    // The records go in through the library, which allows fixed times, stations and serial
    // numbers. The inner block ends the store's life before the program opens the same file.
    auto s = history::openStore(store, "");
    auto add = [&](const char* station, const char* serial, const char* time, const char* op) {
      history::Record r;
      r.id = history::newRecordId();
      r.time = time;
      // Text and milliseconds come from one literal, so what is listed and what is filtered are
      // the same instant. The result is used unchecked: a time added here must be one that
      // parseTime accepts.
      r.timeMs = *history::parseTime(time);
      r.station = station;
      r.operatorName = op;
      r.command = "write";
      r.usbPath = "1-4";
      r.serialBefore = r.serialAfter = serial;
      r.fileName = "a\tb.EEP";  // a tab in a name does not split the line
      r.outcome = "good";
      s->add(r);
    };
    add("bench-1", "1 2 3 4 5 6 7 8", "2026-12-14T09:00:00.000+01:00", "A");
    add("eol-2", "1 2 3 4 5 6 7 9", "2026-12-15T09:00:00.000+01:00", "B");
    add("bench-1", "1 2 3 4 5 6 7 9", "2026-12-15T10:00:00.000+01:00", "C");
  }
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> operators;
  };
  // The operator's letter identifies a record, and the lists are newest first. A serial number
  // matches with or without its spaces. Times are compared as instants: 09:30+01:00 is 08:30 UTC,
  // so B at 08:00 UTC drops out and C at 09:00 UTC stays. Several filters must all hold, which
  // leaves B alone in the row with three.
  const Case cases[] = {
      {{}, {"C", "B", "A"}},
      {{"--serial", "12345679"}, {"C", "B"}},
      {{"--serial", "1 2 3 4 5 6 7 8"}, {"A"}},
      {{"--station", "bench-1"}, {"C", "A"}},
      {{"--since", "2026-12-15T09:30+01:00"}, {"C"}},
      {{"--since", "2026-12-15T00:00:00Z", "--station", "eol-2", "--serial", "12345679"}, {"B"}},
      {{"--station", "nobody"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--history", store, "history"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    const ProgramRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> operators;
    for (const std::string& line : linesOf(r.out)) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
      // A tab printed raw from the file name would make eleven fields. The check must stop the
      // test here, since the lines below index up to field 9.
      ASSERT_EQ(fields.size(), 10u) << line;
      EXPECT_EQ(fields[7], "a\\x09b.EEP");  // escaped as every message shows a name
      EXPECT_EQ(fields[9], "-");              // no simulated unit
      operators.push_back(fields[2]);
    }
    EXPECT_EQ(operators, c.operators) << ::testing::PrintToString(c.filters);
  }
  const ProgramRun bad = run({"--history", store, "history", "--since", "last week"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("'last week' is not a date or time"), std::string::npos) << bad.err;
}

TEST_F(HistoryFixture, UntilLimitAndTheYieldReport) {
  const std::string store = path("h.sqlite");
  {
    auto s = history::openStore(store, "");
    auto add = [&](const char* station, const char* serial, const char* time, const char* op, const char* outcome) {
      history::Record r;
      r.id = history::newRecordId();
      r.time = time;
      r.timeMs = *history::parseTime(time);
      r.station = station;
      r.operatorName = op;
      r.command = "write";
      r.serialBefore = r.serialAfter = serial;
      r.outcome = outcome;
      // The verdict follows from the outcome, so a failed record also names the step that failed.
      // The yield report below counts that step as the top failure.
      r.verdicts = {{"read", true}, {"registerWriteEcho", std::string(outcome) == "good"}};
      s->add(r);
    };
    // Unit 1 1 fails on the 14th and passes five minutes later, unit 2 2 passes at once, and on
    // the 15th unit 1 1 fails at another station. That gives one day with a repeated unit and one
    // with nothing but a failure.
    add("bench-1", "0 0 0 0 0 0 1 1", "2026-12-14T09:00:00.000+01:00", "A", "FAILED (registerWriteEcho)");
    add("bench-1", "0 0 0 0 0 0 1 1", "2026-12-14T09:05:00.000+01:00", "B", "good");
    add("bench-1", "0 0 0 0 0 0 2 2", "2026-12-14T09:10:00.000+01:00", "C", "good");
    add("eol\t2", "0 0 0 0 0 0 1 1", "2026-12-15T09:00:00.000+01:00", "D", "FAILED (registerWriteEcho)");
  }
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> operators;
  };
  // The limit counts after the other filters and from the newest end. Serial 1 1 leaves D, B and
  // A, of which two are D and B; C, which lies between them in time, does not use up a place.
  const Case cases[] = {
      {{"--until", "2026-12-14T09:05+01:00"}, {"B", "A"}},  // at T is still in
      {{"--until", "2026-12-13"}, {}},  // midnight, local time: before every record in any zone
      {{"--limit", "2"}, {"D", "C"}},  // the newest
      {{"--since", "2026-12-14T09:01+01:00", "--until", "2026-12-14T12:00+01:00", "--limit", "1"}, {"C"}},
      {{"--serial", "0 0 0 0 0 0 1 1", "--limit", "2"}, {"D", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--history", store, "history"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> operators;
    for (const std::string& line : linesOf(r.out)) operators.push_back(line.substr(0, line.find('\n')));
    for (std::string& line : operators) {
      std::istringstream in(line);
      std::string f;
      // Three reads leave the third field in f, the operator.
      for (int i = 0; i < 3; ++i) std::getline(in, f, '\t');
      line = f;
    }
    EXPECT_EQ(operators, c.operators) << ::testing::PrintToString(c.options);
  }

  ProgramRun r = run({"--history", store, "history", "--summary"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Units are counted once a day, by how they ended. On the 14th both ended good, so 2 good and 0
  // failed, but just one of the two passed at its first try: 50.0%. The failed first try still
  // counts for the top failure. The tab in the station's name is escaped, or it would shift the
  // columns.
  EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                "day\tstation\tunits\tgood\tfailed\tfirst_pass_yield\ttop_failure",
                                "2026-12-15\teol\\x092\t1\t0\t1\t0.0%\tregisterWriteEcho (1)",
                                "2026-12-14\tbench-1\t2\t2\t0\t50.0%\tregisterWriteEcho (1)",
                            }));
  // As JSON the report has no header line and gives the yield as a fraction, 0.5 where the text
  // says 50.0%. The station filter leaves out the 15th.
  r = run({"--history", store, "history", "--summary", "--json", "--station", "bench-1", "--since", "2026-12-14"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(linesOf(r.out).size(), 1u) << r.out;
  EXPECT_EQ(json::parse(linesOf(r.out)[0]),
            json::parse(R"({"day":"2026-12-14","station":"bench-1","units":2,"good":2,"failed":0,)"
                        R"("firstPassGood":1,"firstPassYield":0.5,"topFailure":"registerWriteEcho",)"
                        R"("topFailureCount":1})"));
  r = run({"--history", store, "history", "--summary", "--until", "2026-12-01"});
  EXPECT_EQ(linesOf(r.out).size(), 1u) << r.out;  // the header alone

  struct Bad {
    std::vector<std::string> options;
    const char* says;
  };
  const Bad bad[] = {
      {{"--limit", "0"}, "'0' is not a whole number from 1"},
      {{"--limit", "-3"}, "-3"},
      {{"--until", "soon"}, "'soon' is not a date or time"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"--history", store, "history"};
    args.insert(args.end(), b.options.begin(), b.options.end());
    const ProgramRun refused = run(args);
    EXPECT_EQ(refused.status, 2) << ::testing::PrintToString(b.options);
    EXPECT_NE(refused.err.find(b.says), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

// The peak memory (kB) of velmora-cli with the arguments, its output in outFile.
long peakKb(const std::vector<std::string>& args, const std::string& outFile, int& status) {
  // Forked by hand so that wait4 can report the usage of this one child. The usage of all children
  // together would carry over the peak of the largest one run before.
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    std::vector<std::string> all = {VELMORA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    // execv takes plain pointers ended by a null one. They point into the strings of all, which
    // must not change once the pointers are taken.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VELMORA_CLI, argv.data());
    // Reached only if execv fails. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the test process; 127 is what a shell reports for a program it cannot
    // find.
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(child, &wstatus, 0, &usage);
  // A program ended by a signal gives 128 plus its number, 137 for signal 9, so it cannot pass for
  // status 0.
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return usage.ru_maxrss;
}

// Many records with large images: a listing that held them all would need
// over 60 MB.
constexpr int kManyRecords = 20000;
constexpr size_t kLargeImage = 3000;
// In kB, the unit of ru_maxrss on Linux. The parameter images alone come to 20000 x 3000 bytes, 60
// MB, nearly twice this bound, so a listing that collects them cannot stay below it.
constexpr long kBoundKb = 32 * 1024;

// The pattern that both tests of large stores copy in SQL. It is added through the library once,
// so the copies start from a row in the form the program itself stores.
history::Record largeRecord() {
  history::Record r;
  r.id = history::newRecordId();
  std::tie(r.time, r.timeMs) = history::timeNow();
  r.station = "bench-1";
  r.command = "write";
  r.serialBefore = r.serialAfter = "1 2 3 4 5 6 7 8";
  r.parameterImage.assign(kLargeImage, 0xA5);
  r.registerImage.assign(33, 7);
  r.verdicts = {{"read", true}};
  r.outcome = "good";
  return r;
}

// Serves a SQLite file and a server's address alike. The store must hold exactly kManyRecords
// records when this is called, as the text lines are counted against that number.
void expectBoundedListings(const std::string& store, const std::string& outFile) {
  for (const char* format : {"text", "json"}) {
    std::vector<std::string> args = {"--history", store, "history"};
    if (format == std::string("json")) args.push_back("--json");
    int status = -1;
    // The JSON lines (12 kB each) are not kept: only the text lines are counted.
    const bool text = format == std::string("text");
    const long kb = peakKb(args, text ? outFile : "/dev/null", status);
    EXPECT_EQ(status, 0) << format;
    // A listing that broke off early would also need little memory, so the full count has to be
    // shown along with the peak.
    if (text) EXPECT_EQ(linesOf(slurp(outFile)).size(), static_cast<size_t>(kManyRecords));
    EXPECT_LT(kb, kBoundKb) << format << ": peak " << kb << " kB";
  }
}

TEST_F(HistoryFixture, AListingOfManyRecordsStaysInBoundedMemory) {
  const std::string store = path("many.sqlite");
  // Besides the first row this creates the tables. The store is closed again at the end of the
  // statement, before SQLite is opened directly.
  history::openStore(store, "")->add(largeRecord());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  // The numbers 2 to 20000 make 19999 copies, which with the first record gives kManyRecords. Each
  // copy gets its own id, 00000002-0000-... for i = 2, and its own time. The selected columns have
  // to stand in the order of history::kColumns: a column added there must be added here too.
  const std::string copies =
      std::string("INSERT INTO records(") + history::kColumns + ") WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < " + std::to_string(kManyRecords) + ") SELECT printf('%08x-0000-4000-8000-"
      "000000000000', i), time, time_ms + i, station, tool_version, operator, program, command, usb_path,"
      " serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, verdicts, outcome,"
      " exit_status, state, simulated, register_holds, parameter_holds FROM n, (SELECT * FROM records LIMIT 1)";
  ASSERT_EQ(sqlite3_exec(db, copies.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  expectBoundedListings(store, path("out.txt"));
}

// In process, for the frames the unit receives.
struct Ways {
  const char* what;
  std::vector<std::string> args;
  // This field and the next are only tested for null. The path of the bad store is filled in by
  // the loop, whatever text stands here.
  const char* env;       // VELMORA_HISTORY
  const char* settings;  // velmora.ini
};

TEST_F(HistoryFixture, ANamedStoreThatCannotTakeARecordStopsTheWriteBeforeTheUnit) {
  const std::string file = path("unit.EEP");
  ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  // SQLite cannot open a folder as a database, and unlike a removed write permission this also
  // holds for root.
  fs::create_directory(path("folder.sqlite"));  // a folder where the file should be
  const std::string bad = path("folder.sqlite");
  const Ways ways[] = {
      {"option", {"--history", bad}, nullptr, nullptr},
      {"environment", {}, "1", nullptr},
      {"settings file", {}, nullptr, "1"},
      {"server without a spool", {"--history", "postgresql:///x?host=" + dir + "&connect_timeout=1"}, nullptr, nullptr},
  };
  for (const Ways& w : ways) {
    if (w.env) setenv("VELMORA_HISTORY", bad.c_str(), 1);
    if (w.settings) {
      fs::create_directories(path("config/velmora"));
      writeText(path("config/velmora/velmora.ini"), "[history]\nstore=" + bad + "\n");
    }
    // The spool of a server is the default store: make that a folder too.
    fs::remove_all(path("data"));
    // Makes history.sqlite itself a folder. What was there has to go first: the save at the top
    // left a real store under this name, and a folder cannot be created over a file.
    fs::create_directories(path("data/velmora/history.sqlite"));
    for (const char* command : {"write", "verify", "save"}) {
      // A new backend for each command, so that the list of received frames starts empty and any
      // frame in it belongs to this run.
      sim::SimBackend backend;
      auto unit = backend.plug(false);
      std::ostringstream out, err;
      std::vector<std::string> args = w.args;
      args.insert(args.end(), {command, command == std::string("save") ? path("out.EEP") : file});
      EXPECT_EQ(cli::runCli(args, out, err, &backend), 2) << w.what << " " << command;
      // Status 2 alone would not show when the run stopped. An empty list does: the unit was not
      // asked anything, not even for its serial number.
      EXPECT_TRUE(unit->received.empty()) << w.what << " " << command;
      EXPECT_NE(err.str().find("velmora-cli: history: "), std::string::npos) << err.str();
    }
    EXPECT_FALSE(fs::exists(path("out.EEP")));
    // Each way must be the only one in force. A variable left over from the environment row would
    // make the settings file row pass without its file being read.
    unsetenv("VELMORA_HISTORY");
    fs::remove_all(path("config"));
    fs::remove_all(path("data"));
  }
}

// The settings file as editors on any system save it; one that cannot be
// read stops the run before the unit, as the store it may name would.
TEST_F(HistoryFixture, TheSettingsFileNamesTheStoreInAnyFormOrStopsTheRun) {
  const std::string file = path("unit.EEP"), named = path("named.sqlite");
  ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  fs::remove_all(path("data"));  // the save's record
  fs::create_directories(path("config/velmora"));
  const std::string ini = path("config/velmora/velmora.ini");
  // Both texts begin with the UTF-8 byte order mark. The first has plain line ends and a bare
  // value, the second a comment, CRLF line ends and quotes. A mark not skipped would spoil the
  // first line, and a carriage return or quote kept would become part of the store's name.
  for (const std::string& text : {"\xEF\xBB\xBF[history]\nstore=" + named + "\n",
                                  "\xEF\xBB\xBF; line 3\r\n[history]\r\nstore=\"" + named + "\"\r\n"}) {
    writeText(ini, text);
    const ProgramRun r = run({"--simulate", "write", file});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // One record from each of the two forms, both in the named store.
  EXPECT_EQ(history::openStore(named, "")->query({}).size(), 2u);
  EXPECT_FALSE(fs::exists(path("data/velmora/history.sqlite")));

  // A pipe: refused at once (a wait would fail the test by its time-out).
  fs::remove(ini);
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  // The history command touches no unit, but it looks for the store in the same settings and must
  // refuse as well.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"write", file}, {"history"}}) {
    sim::SimBackend backend;
    auto unit = backend.plug(false);
    std::ostringstream out, err;
    EXPECT_EQ(cli::runCli(args, out, err, &backend), 2) << args[0];
    EXPECT_TRUE(unit->received.empty());
    EXPECT_NE(err.str().find("velmora.ini: Not a regular file."), std::string::npos) << err.str();
  }
  // The refused runs did not fall back to the default store.
  EXPECT_FALSE(fs::exists(path("data/velmora/history.sqlite")));
}

TEST_F(HistoryFixture, WithoutAWritableDefaultStoreTheRunGoesOnWithOneWarning) {
  const std::string file = path("unit.EEP");
  ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  // A plain file stands where a folder is expected, so no store can be created below it. HOME
  // points there too, which leaves no other default to fall back to. Nobody named this store, so
  // the run continues, unlike with a named one.
  writeText(path("not-a-folder"), "");
  const ProgramRun r = run({"--simulate-units", "3", "write", "--all", file},
                           {"XDG_DATA_HOME=" + path("not-a-folder"), "HOME=" + path("not-a-folder")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("write: 3 units, 3 good, 0 failed"), std::string::npos) << r.out;
  size_t warnings = 0;
  // The comparison adds 1 for a matching line and 0 for another. Three units are written, yet the
  // warning must come once for the run and not once for each unit.
  for (const std::string& line : linesOf(r.err)) warnings += line.find("history not kept") != std::string::npos;
  EXPECT_EQ(warnings, 1u) << r.err;
}

TEST_F(HistoryFixture, TwoStationsWriteIntoOneStoreAtOnce) {
  const std::string store = path("shared.sqlite"), file = path("unit.EEP");
  ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  EnvironmentWithout env({});
  // Both programs are started before either is waited for, so that they can use the file together.
  // The verify ends with 0 because the file was saved from a simulated unit and not edited.
  Child a(VELMORA_CLI, {"--history", store, "--simulate-units", "6", "write", "--all", file}, env.get());
  Child b(VELMORA_CLI, {"--history", store, "--simulate-units", "6", "verify", "--all", file}, env.get());
  EXPECT_EQ(a.finish().status, 0);
  EXPECT_EQ(b.finish().status, 0);
  const auto records = history::openStore(store, "")->query({});
  // Six units each from two programs. A record dropped because the other program held the database
  // would be missing here.
  EXPECT_EQ(records.size(), 12u);
}

// --- every unit at once ---

TEST(CliGang, UnitsOfAllAreServedAtOnce) {
  // Unit 0 holds its first reply back until unit 1 has been asked: one
  // after the other, unit 1 would never be asked in time.
  sim::SimBackend backend;
  auto first = backend.plug(false), second = backend.plug(false);
  const std::string file = testing::tempPath("gang.EEP");
  std::ostringstream out, err;
  // These tests have no fixture, so the default store has to be moved to the temporary folder
  // here.
  setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), 1);
  ASSERT_EQ(cli::runCli({"save", file}, out, err, &backend), 0) << err.str();
  // The save has already asked for frames. Without clearing them they would stand in front of the
  // write's in the lists compared below.
  first->received.clear();
  second->received.clear();
  std::mutex m;
  std::condition_variable cv;
  bool secondAsked = false, waited = false, overlapped = false;
  // Only the first request is held back; waited lets the later ones pass. Waiting releases the
  // mutex, so the other unit's callback can take it and set secondAsked. The condition also covers
  // a second unit that was asked earlier. If units were served one by one, the wait would end
  // after 10 seconds with false, and the test would fail instead of hanging.
  first->onRequest = [&](const std::array<uint8_t, 64>&) {
    std::unique_lock lock(m);
    if (waited) return;
    waited = true;
    overlapped = cv.wait_for(lock, std::chrono::seconds(10), [&] { return secondAsked; });
  };
  second->onRequest = [&](const std::array<uint8_t, 64>&) {
    std::lock_guard lock(m);
    secondAsked = true;
    cv.notify_all();
  };
  out.str("");
  ASSERT_EQ(cli::runCli({"write", "--all", file}, out, err, &backend), 0) << err.str();
  EXPECT_TRUE(overlapped);
  // Each unit got the frames of a write, in their order.
  for (const auto& u : {first, second}) {
    std::vector<int> commands;
    for (const auto& f : u->received) commands.push_back(f[0]);
    // Both units get the same sequence although their frames overlap in time: the order holds
    // within a unit, not between units.
    EXPECT_EQ(commands, (std::vector<int>{2, 4, 2, 5, 3, 2, 4}));
  }
}

TEST(CliGang, LinesComeInSlotOrderWhateverUnitIsDoneFirst) {
  setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), 1);
  sim::SimBackend backend;
  std::vector<std::shared_ptr<sim::SimUnit>> units;
  // The last serial byte runs from 10 to 13, so a line shows which unit it is about. The delays
  // are 30, 20, 10 and 0 ms, which lets the last slot finish first: lines printed as units finish
  // would come out reversed.
  for (int i = 0; i < 4; ++i) {
    units.push_back(backend.plug(false));
    units.back()->parameterMemory[kParamSerialFirst + kParamSerialCount - 1] = static_cast<uint8_t>(10 + i);
    units.back()->replyLatencyMs = 30 - 10 * i;  // the first slot is the slowest
  }
  // One failure in the middle must neither stop the other units nor shift their lines. It turns
  // the exit status of the whole run into 1.
  units[2]->wrongEcho = true;
  const std::string file = testing::tempPath("order.EEP");
  std::ostringstream out, err;
  ASSERT_EQ(cli::runCli({"-u", "3", "save", file}, out, err, &backend), 0) << err.str();
  out.str("");
  EXPECT_EQ(cli::runCli({"write", "--all", file}, out, err, &backend), 1);
  const auto lines = linesOf(out.str());
  ASSERT_EQ(lines.size(), 5u) << out.str();
  // Each line carries the unit's own serial number: 10 here, although the file was saved from unit
  // 3, whose number ends in 13.
  EXPECT_EQ(lines[0], "0\tsim:0\t1 2 3 4 5 6 7 10\tgood");
  EXPECT_EQ(lines[1], "1\tsim:1\t1 2 3 4 5 6 7 11\tgood");
  EXPECT_EQ(lines[2].rfind("2\tsim:2\t1 2 3 4 5 6 7 12\tFAILED (registerWriteEcho", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "3\tsim:3\t1 2 3 4 5 6 7 13\tgood");
  EXPECT_EQ(lines[4], "write: 4 units, 3 good, 1 failed");
}

// --- the line's server ---

testing::PostgresServer* server = nullptr;

// One server is shared by all tests of the suite, as starting it for each would be slow. Each test
// creates a database of its own on it, so counts of records are not disturbed by another test.
class ServerHistory : public HistoryFixture {
 protected:
  static void SetUpTestSuite() {
    if (!server) server = new testing::PostgresServer;
  }
  static void TearDownTestSuite() {
    delete server;
    // With the pointer back at null a repeated run of the suite starts a new server.
    server = nullptr;
  }
  void SetUp() override {
    HistoryFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server
    // without checking it.
    ASSERT_TRUE(server && server->ok());
  }
};

TEST_F(ServerHistory, ServerStoppedMidRunThenTheSpoolArrivesOnceAfterTheRestart) {
  ASSERT_TRUE(server->createDatabase("midrun"));
  const std::string url = server->url("midrun");
  const std::string file = path("unit.EEP");
  ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  sim::SimBackend backend;
  std::vector<std::shared_ptr<sim::SimUnit>> units;
  for (int i = 0; i < 3; ++i) units.push_back(backend.plug(false));
  // The last unit is slow; the server goes down while it is being written.
  units[2]->replyLatencyMs = 150;
  // A plain int is enough, since just this unit's callback counts with it. The fourth of a write's
  // seven requests lies in the middle of the unit's work: its record has been begun on the server,
  // its outcome is still to come.
  int asked = 0;
  units[2]->onRequest = [&](const std::array<uint8_t, 64>&) {
    if (++asked == 4) server->stop();
  };
  std::ostringstream out, err;
  EXPECT_EQ(cli::runCli({"--history", url, "write", "--all", file}, out, err, &backend), 0) << err.str();
  EXPECT_NE(out.str().find("write: 3 units, 3 good, 0 failed"), std::string::npos) << out.str();
  // With a server as the history, outcomes that cannot be sent are kept in the default store's
  // file, in the table spool.
  const std::string spool = history::defaultStorePath();
  const auto waiting = [&] {
    return std::stoi(testing::PostgresServer::sqliteValue(spool, "SELECT count(*) FROM spool"));
  };
  // The last unit's outcome is sure to wait here. Whether the other two were delivered before the
  // stop depends on timing, so the number is taken as found: with 1 waiting, before is 2.
  EXPECT_GE(waiting(), 1);
  const int before = 3 - waiting();
  // The history cannot be asked while the server is down.
  EXPECT_EQ(run({"--history", url, "history"}).status, 2);

  ASSERT_TRUE(server->start());
  // Every record was begun on the server before the units were touched; the
  // outcomes that came after the stop wait in the spool.
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "midrun"), "3");
  EXPECT_EQ(server->value("SELECT count(*) FROM records WHERE state = 'done'", "midrun"), std::to_string(before));
  // The next program that meets the server sends what waits, once.
  const ProgramRun listed = run({"--history", url, "history", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(linesOf(listed.out).size(), 3u);
  EXPECT_EQ(waiting(), 0);
  // A further run with an empty spool. The counts after it stay at 3, which shows that nothing is
  // sent twice.
  ASSERT_EQ(run({"--history", url, "history"}).status, 0);
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "midrun"), "3");
  EXPECT_EQ(server->value("SELECT count(DISTINCT id) FROM records", "midrun"), "3");
  // In the order they were made: slot order.
  EXPECT_EQ(server->value("SELECT string_agg(usb_path, ',' ORDER BY seq) FROM records", "midrun"),
            "sim:0,sim:1,sim:2");
}

TEST_F(ServerHistory, AListingOfManyRecordsStaysInBoundedMemory) {
  ASSERT_TRUE(server->createDatabase("many"));
  const std::string url = server->url("many");
  // The store gets a spool file of its own in the test's folder. As with SQLite, this first add
  // also creates the tables that the statement below fills.
  history::openStore(url, path("spool.sqlite"))->add(largeRecord());
  // The server's counterpart of the SQLite copy: numbers 2 to 20000, padded to eight hex digits,
  // so that 20000 becomes 00004e20. The column order has to follow history::kColumns here as well.
  ASSERT_TRUE(server->exec(std::string("INSERT INTO records(") + history::kColumns +
                               ") SELECT (lpad(to_hex(i), 8, '0') || '-0000-4000-8000-000000000000')::uuid, time,"
                               " time_ms + i, station, tool_version, operator, program, command, usb_path,"
                               " serial_before, serial_after, register_image, parameter_image, file_name,"
                               " file_sha256, verdicts, outcome, exit_status, state, simulated, register_holds,"
                               " parameter_holds FROM generate_series(2, " +
                               std::to_string(kManyRecords) + ") AS i, (SELECT * FROM records LIMIT 1) AS t",
                           "many"));
  expectBoundedListings(url, path("out.txt"));
}

TEST_F(ServerHistory, TwoStationsWriteToTheServerAtOnce) {
  ASSERT_TRUE(server->createDatabase("together"));
  const std::string url = server->url("together");
  const std::string file = path("unit.EEP");
  ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  // Two stations of five units each (simulated units never reach a line's
  // server: these are the test's own, which the program takes as real).
  auto station = [&](int& status) {
    // Each station has its own units and streams, so the two threads share nothing but the file
    // they read and the server.
    sim::SimBackend backend;
    for (int i = 0; i < 5; ++i) backend.plug(false);
    std::ostringstream out, err;
    status = cli::runCli({"--history", url, "write", "--all", file}, out, err, &backend);
  };
  int a = -1, b = -1;
  // std::thread copies its arguments, so std::ref is needed for each station to set its own
  // status. The values are read after both joins.
  std::thread first(station, std::ref(a)), second(station, std::ref(b));
  first.join();
  second.join();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // Two stations of five units make ten records. Distinct ids show that the stations did not
  // overwrite each other; the save's record is not among them, as it went to the default store.
  EXPECT_EQ(server->value("SELECT count(DISTINCT id) FROM records", "together"), "10");
  EXPECT_EQ(server->value("SELECT count(*) FROM records WHERE command = 'write' AND outcome = 'good'",
                          "together"),
            "10");
}

}  // namespace
}  // namespace velmora

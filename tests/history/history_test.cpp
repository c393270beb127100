// SPDX-License-Identifier: GPL-3.0-or-later
// The history stores on a real SQLite file and a real PostgreSQL server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "OtherUser.h"
#include "PostgresServer.h"
#include "common/FileChecks.h"
#include "history/History.h"
#include "history/Stores.h"
#include <nlohmann/json.hpp>

namespace velmora::history {
namespace {

namespace fs = std::filesystem;
using testing::PostgresServer;

// Owns a folder under /tmp and deletes it with all its content at the end. Tests declare it before
// the stores they open in it: locals are destroyed in reverse order, so the stores are closed
// before their files go.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/velmora-history-XXXXXX";
    // mkdtemp() writes the final name over the six X, so it needs a writable array and not a
    // literal. The folder gets mode 0700, which tests working as another user have to widen first.
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Record sample(const std::string& station, int n, const std::string& serial = "1 2 3 4 5 6 7 8",
              int64_t timeMs = 0) {
  // The fields vary with n so that mixed-up records are noticed: an even n gives a good run with
  // exit status 0, an odd n a failed one whose registerWriteEcho is false. A timeMs of 0 means
  // now. Any other value replaces only the milliseconds, and the time text stays that of now, so
  // the two need not agree.
  Record r;
  r.id = newRecordId();
  auto [text, ms] = timeNow();
  r.time = text;
  r.timeMs = timeMs ? timeMs : ms;
  r.station = station;
  r.toolVersion = "1.0.0";
  r.operatorName = "op" + std::to_string(n);
  r.program = "velmora-cli";
  r.command = "write";
  r.usbPath = "1-" + std::to_string(n);
  r.serialBefore = serial;
  r.serialAfter = serial;
  // For n = 4 this becomes a zero followed by 32 bytes of 4. Code that took the image for a C
  // string would lose all of it at that leading zero.
  r.registerImage.assign(33, static_cast<uint8_t>(n));
  r.registerImage[0] = 0;  // a zero byte inside the bytes
  r.parameterImage.assign(64, static_cast<uint8_t>(n + 1));
  r.fileName = "file" + std::to_string(n) + ".EEP";
  r.fileSha256 = std::string(64, 'a');
  r.verdicts = {{"read", true}, {"registerWriteEcho", n % 2 == 0}, {"resetEcho", true}};
  r.outcome = n % 2 == 0 ? "good" : "FAILED (registerWriteEcho)";
  r.exitStatus = n % 2 == 0 ? 0 : 1;
  return r;
}

// Compares exactly the fields that sample() fills, one by one, so that a failure names the field.
// A field added to sample() needs its comparison here, or a store could lose it unnoticed.
void expectSame(const Record& a, const Record& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.timeMs, b.timeMs);
  EXPECT_EQ(a.station, b.station);
  EXPECT_EQ(a.toolVersion, b.toolVersion);
  EXPECT_EQ(a.operatorName, b.operatorName);
  EXPECT_EQ(a.program, b.program);
  EXPECT_EQ(a.command, b.command);
  EXPECT_EQ(a.usbPath, b.usbPath);
  EXPECT_EQ(a.serialBefore, b.serialBefore);
  EXPECT_EQ(a.serialAfter, b.serialAfter);
  EXPECT_EQ(a.registerImage, b.registerImage);
  EXPECT_EQ(a.parameterImage, b.parameterImage);
  EXPECT_EQ(a.fileName, b.fileName);
  EXPECT_EQ(a.fileSha256, b.fileSha256);
  EXPECT_EQ(a.verdicts, b.verdicts);
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.exitStatus, b.exitStatus);
}

// --- the questions: filters and the yield report against plain SQL ---

Record made(const std::string& station, const std::string& time, const std::string& before,
            const std::string& after, const std::string& command, const std::string& outcome,
            std::vector<std::pair<std::string, bool>> verdicts = {{"read", true}}) {
  // Starts from n = 0, a good run, and takes the milliseconds from the same text as the time, so
  // that both agree. The optional is dereferenced unchecked: the time must be one that parseTime()
  // accepts.
  Record r = sample(station, 0, before, *parseTime(time));
  r.time = time;
  r.serialAfter = after;
  r.command = command;
  r.outcome = outcome;
  r.verdicts = std::move(verdicts);
  return r;
}

// Two stations, three days; serial numbers with and without blanks, one that
// runs together with another when its blanks are left out, one unknown.
std::vector<Record> filterFixture() {
  // The second and third serial both become "123456710" without blanks, and the first becomes the
  // fourth, "12345678". A search without blanks therefore finds two different spellings, while one
  // with blanks finds only its own.
  const char* serials[] = {"1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 10", "1 2 3 4 5 6 71 0", "12345678", ""};
  const char* stations[] = {"bench-1", "eol-2"};
  std::vector<Record> out;
  // The minute is n itself, so no two of the 60 records share a time. For n = 7 the record comes
  // from eol-2 at 2026-12-15T08:07, with the third serial before (7 % 5 = 2) and the second after
  // (7 / 5 = 1). The first 25 records go through every pair of before and after.
  for (int n = 0; n < 60; ++n) {
    char time[40];
    std::snprintf(time, sizeof time, "2026-12-%02dT%02d:%02d:00.000+01:00", 14 + n % 3, 8 + n % 7, n);
    Record r = sample(stations[n % 2], n, serials[n % 5], *parseTime(time));
    r.time = time;
    r.serialAfter = serials[(n / 5) % 5];
    out.push_back(r);
  }
  // Two records of the same moment: the later one first.
  out.push_back(out.back());
  // The copy needs an id of its own because ids are unique in the store. Its time is equal to the
  // last one's, so only the order of insertion can decide between the two.
  out.back().id = newRecordId();
  return out;
}

// One question in plain form, from which both filterOf() and plainFilterSql() are built, so that
// the store and the reference answer the same thing. An empty text, a null time and a limit of 0
// each mean no restriction.
struct FilterCase {
  std::string serial;
  const char* since;  // nullptr: none
  const char* until;
  std::string station;
  int64_t limit;
};

// Tests pick the entry at index 3 directly to make sure the fixture has matches for it, so new
// cases belong at the end.
const FilterCase kFilterCases[] = {
    {"", nullptr, nullptr, "", 0},
    {"12345678", nullptr, nullptr, "", 0},
    {"1 2 3 4 5 6 7 8", nullptr, nullptr, "", 0},
    {"123456710", nullptr, nullptr, "", 0},  // both units whose blanks run together
    {"1 2 3 4 5 6 71 0", nullptr, nullptr, "", 0},  // as it stands: one of them
    {"1 2 3 4  5 6 7 8", nullptr, nullptr, "", 0},  // blanks nobody wrote
    {"99999999", nullptr, nullptr, "", 0},
    {"", "2026-12-15T00:00:00+01:00", nullptr, "", 0},
    {"", nullptr, "2026-12-15T10:30:00+01:00", "", 0},
    {"", "2026-12-15T09:00:00+01:00", "2026-12-15T09:00:00+01:00", "", 0},  // both ends kept
    {"", nullptr, nullptr, "eol-2", 0},
    {"", nullptr, nullptr, "", 7},
    {"12345678", "2026-12-14T09:00:00+01:00", "2026-12-16T12:00:00+01:00", "bench-1", 3},
};

Filter filterOf(const FilterCase& c) {
  // A null time leaves the optional empty, which means no bound on that side.
  Filter f;
  f.serial = c.serial;
  if (c.since) f.sinceMs = parseTime(c.since);
  if (c.until) f.untilMs = parseTime(c.until);
  f.station = c.station;
  f.limit = c.limit;
  return f;
}

// The ids the filter should give, by the plain statement (the serial compared
// as it stands and without blanks, as earlier versions did).
std::string plainFilterSql(const FilterCase& c, bool postgres) {
  // Puts quotes round the text without escaping anything, so the values in the cases must not
  // contain a quote themselves.
  auto q = [](const std::string& t) { return "'" + t + "'"; };
  // The condition that is always true lets each further one be added with AND, whichever of them
  // comes first.
  std::string sql = "SELECT id FROM records WHERE 1 = 1";
  if (!c.station.empty()) sql += " AND station = " + q(c.station);
  if (c.since) sql += " AND time_ms >= " + std::to_string(*parseTime(c.since));
  if (c.until) sql += " AND time_ms <= " + std::to_string(*parseTime(c.until));
  if (!c.serial.empty())
    sql += " AND (serial_before = " + q(c.serial) + " OR serial_after = " + q(c.serial) +
           " OR replace(serial_before, ' ', '') = " + q(c.serial) + " OR replace(serial_after, ' ', '') = " +
           q(c.serial) + ")";
  // Newest first; records of the same millisecond are ordered by seq, the later insertion first.
  // The limit is added after this, so it keeps the newest ones.
  sql += " ORDER BY time_ms DESC, seq DESC";
  if (c.limit) sql += " LIMIT " + std::to_string(c.limit);
  // Folds the ids into one text joined by commas, as the helpers that run this read a single
  // value. In PostgreSQL the row number carries the order into string_agg(). Over no rows both
  // aggregates give NULL, which coalesce() turns into an empty text; SQLite would otherwise hand
  // back a null pointer.
  return postgres ? "SELECT coalesce(string_agg(id::text, ',' ORDER BY o), '') FROM (SELECT id, row_number() "
                    "OVER () AS o FROM (" + sql + ") s) t"
                  : "SELECT coalesce(group_concat(id, ','), '') FROM (" + sql + ")";
}

// Joins the ids in the order the store delivers them, in the same form as plainFilterSql(), so
// that one comparison checks both the choice and the order.
std::string idsOf(Store& store, const Filter& f, Fields fields) {
  std::string ids;
  store.each(f, fields, [&](const Record& r) {
    ids += (ids.empty() ? "" : ",") + r.id;
    return true;
  });
  return ids;
}

// The yield report's fixture, and what it must say.
std::vector<Record> summaryFixture() {
  // The report names a failed write by its first false verdict. In resetFailed both resetEcho and
  // readBack are false, and the write is expected to count under resetEcho.
  const std::vector<std::pair<std::string, bool>> echoFailed = {{"read", true}, {"registerWriteEcho", false}};
  const std::vector<std::pair<std::string, bool>> resetFailed = {
      {"read", true}, {"registerWriteEcho", true}, {"resetEcho", false}, {"readBack", false}};
  // The parts make times such as 2026-12-14T08:00:00.000+01:00. The offset matters for the record
  // of the 15th at 00:30: in UTC it is still 23:30 on the 14th, yet the report has to count it on
  // the 15th.
  const std::string d14 = "2026-12-14T", d15 = "2026-12-15T", z = ":00.000+01:00";
  return {
      // bench-1 on the 14th: A fails, then good; B good at once (and verified);
      // C fails twice; D's serial is unknown; E gets the file's serial number
      // (5 5 -> 6 6), fails, then is good; F fails, then good.
      made("bench-1", d14 + "08:00" + z, "1 1", "1 1", "write", "FAILED (registerWriteEcho)", echoFailed),
      made("bench-1", d14 + "08:01" + z, "2 2", "2 2", "write", "good"),
      made("bench-1", d14 + "08:02" + z, "1 1", "1 1", "write", "good"),
      made("bench-1", d14 + "08:03" + z, "2 2", "2 2", "verify", "FAILED (differs: x)", echoFailed),
      made("bench-1", d14 + "08:04" + z, "3 3", "3 3", "write", "FAILED (resetEcho, readBack)", resetFailed),
      made("bench-1", d14 + "08:05" + z, "3 3", "3 3", "write", "FAILED (resetEcho, readBack)", resetFailed),
      made("bench-1", d14 + "08:06" + z, "", "", "write", "good"),
      made("bench-1", d14 + "08:07" + z, "5 5", "6 6", "write", "FAILED (registerWriteEcho)", echoFailed),
      made("bench-1", d14 + "08:08" + z, "6 6", "6 6", "write", "good"),
      made("bench-1", d14 + "08:09" + z, "7 7", "7 7", "write", "FAILED", resetFailed),
      made("bench-1", d14 + "08:10" + z, "7 7", "7 7", "write", "good"),
      made("bench-1", d14 + "08:11" + z, "8 8", "8 8", "save", "good"),
      // bench-1 on the 15th: A again, good. The day is the station's own.
      made("bench-1", d15 + "00:30" + z, "1 1", "1 1", "write", "good"),
      // eol-2 on the 14th: a write that failed with no verdict false.
      made("eol-2", d14 + "23:59" + z, "1 1", "1 1", "write", "FAILED (transfer failed)",
           {{"read", true}}),
  };
}

void expectSummary(Store& store) {
  // Turns a day into one line of text, so that a mismatch prints readable lines. A day without
  // failures gives "top  x0" with two blanks, as the name of the failure is empty.
  auto text = [](const DaySummary& d) {
    return d.day + " " + d.station + " units " + std::to_string(d.units) + " good " + std::to_string(d.good) +
           " failed " + std::to_string(d.failed) + " first " + std::to_string(d.firstPassGood) + " top " +
           d.topFailure + " x" + std::to_string(d.topFailureCount);
  };
  struct Case {
    const char* what;
    Filter filter;
    std::vector<std::string> days;
  };
  Filter onlyEol;
  onlyEol.station = "eol-2";
  Filter since15;
  since15.sinceMs = parseTime("2026-12-15T00:00:00+01:00");
  Filter newest;
  // The limit counts lines of the report, not records. The two newest records are from bench-1 on
  // the 15th and eol-2 on the 14th, so a limit on records would bring up an eol-2 line, which must
  // not appear here.
  newest.limit = 2;
  // On the 14th bench-1 writes six units, A to F, with the unknown serial D as one. Only C never
  // gets good, which leaves 5 good and 1 failed; B and D are good at the first try. resetEcho
  // fails three writes, two of C and one of F, against two for registerWriteEcho. The failed
  // verify of B and the save of "8 8" do not count. Without a false verdict, as at eol-2, the
  // outcome text stands for the failure.
  const Case cases[] = {
      {"every day",
       {},
       {"2026-12-15 bench-1 units 1 good 1 failed 0 first 1 top  x0",
        "2026-12-14 bench-1 units 6 good 5 failed 1 first 2 top resetEcho x3",
        "2026-12-14 eol-2 units 1 good 0 failed 1 first 0 top FAILED (transfer failed) x1"}},
      {"station", onlyEol, {"2026-12-14 eol-2 units 1 good 0 failed 1 first 0 top FAILED (transfer failed) x1"}},
      {"since", since15, {"2026-12-15 bench-1 units 1 good 1 failed 0 first 1 top  x0"}},
      {"the newest two", newest,
       {"2026-12-15 bench-1 units 1 good 1 failed 0 first 1 top  x0",
        "2026-12-14 bench-1 units 6 good 5 failed 1 first 2 top resetEcho x3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const DaySummary& d : store.summary(c.filter)) got.push_back(text(d));
    EXPECT_EQ(got, c.days) << c.what;
  }
}

// The first schema, as the program before the indexes made it.
const char* const kFirstSqliteSchema =
    "CREATE TABLE velmora_schema(version INTEGER NOT NULL); INSERT INTO velmora_schema VALUES(1);"
    "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, time TEXT NOT NULL,"
    " time_ms INTEGER NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"
    " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL, usb_path TEXT NOT NULL,"
    " serial_before TEXT NOT NULL, serial_after TEXT NOT NULL, register_image BLOB NOT NULL,"
    " parameter_image BLOB NOT NULL, file_name TEXT NOT NULL, file_sha256 TEXT NOT NULL,"
    " verdicts TEXT NOT NULL, outcome TEXT NOT NULL, exit_status INTEGER NOT NULL);"
    "CREATE INDEX records_time ON records(time_ms);"
    "CREATE TABLE spool(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, time TEXT NOT NULL,"
    " time_ms INTEGER NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"
    " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL, usb_path TEXT NOT NULL,"
    " serial_before TEXT NOT NULL, serial_after TEXT NOT NULL, register_image BLOB NOT NULL,"
    " parameter_image BLOB NOT NULL, file_name TEXT NOT NULL, file_sha256 TEXT NOT NULL,"
    " verdicts TEXT NOT NULL, outcome TEXT NOT NULL, exit_status INTEGER NOT NULL);";

// Stays as it is when the schema grows, because the migration tests must start from version 1.
// Unlike the SQLite text it already has indexes on both serial columns, which the migration
// replaces by the ones ending in _key, and it has no spool table.
const char* const kFirstPostgresSchema =
    "CREATE TABLE velmora_schema(version INTEGER NOT NULL); INSERT INTO velmora_schema VALUES(1);"
    "CREATE TABLE records(seq BIGSERIAL NOT NULL, id UUID PRIMARY KEY, time TEXT NOT NULL,"
    " time_ms BIGINT NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"
    " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL,"
    " usb_path TEXT NOT NULL, serial_before TEXT NOT NULL, serial_after TEXT NOT NULL,"
    " register_image BYTEA NOT NULL, parameter_image BYTEA NOT NULL, file_name TEXT NOT NULL,"
    " file_sha256 TEXT NOT NULL, verdicts TEXT NOT NULL, outcome TEXT NOT NULL,"
    " exit_status INTEGER NOT NULL);"
    "CREATE INDEX records_time ON records(time_ms);"
    "CREATE INDEX records_serial_before ON records(serial_before);"
    "CREATE INDEX records_serial_after ON records(serial_after);";

// Gives an empty text on a failed query as well as for an empty value. Where an empty answer would
// be believable, a test has to make sure separately that something was found.
std::string sqliteText(const std::string& path, const std::string& sql) {
  return testing::PostgresServer::sqliteValue(path, sql);
}

void sqliteRun(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT leaves only this function, and the calling test goes on; the checks that
  // follow there then fail on the missing data.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // The message is allocated by SQLite and has to go back through its own free function, which
  // accepts null when there was no error.
  sqlite3_free(error);
  sqlite3_close(db);
}

// The records of a store of the first schema, written as that program wrote
// them: every column, through plain INSERTs.
std::string insertsOf(const std::vector<Record>& records, bool postgres) {
  auto q = [](const std::string& t) { return "'" + t + "'"; };
  // Writes the bytes as a hexadecimal literal of the database in question: the single byte 0x5A
  // becomes '\x5a'::bytea for PostgreSQL and X'5a' for SQLite.
  auto bytes = [&](const std::vector<uint8_t>& b) {
    static const char hex[] = "0123456789abcdef";
    std::string h;
    for (uint8_t v : b) {
      h += hex[v >> 4];
      h += hex[v & 15];
    }
    return postgres ? "'\\x" + h + "'::bytea" : "X'" + h + "'";
  };
  // The statements leave out seq, so the database numbers the rows in the order of the vector. The
  // two records of the same moment keep their order that way.
  std::string sql;
  for (const Record& r : records)
    sql += std::string("INSERT INTO records(") +
           "id, time, time_ms, station, tool_version, operator, program, command, usb_path, serial_before,"
           " serial_after, register_image, parameter_image, file_name, file_sha256, verdicts, outcome,"
           " exit_status) VALUES(" + q(r.id) + "," + q(r.time) + "," + std::to_string(r.timeMs) + "," +
           q(r.station) + "," + q(r.toolVersion) + "," + q(r.operatorName) + "," + q(r.program) + "," +
           q(r.command) + "," + q(r.usbPath) + "," + q(r.serialBefore) + "," + q(r.serialAfter) + "," +
           bytes(r.registerImage) + "," + bytes(r.parameterImage) + "," + q(r.fileName) + "," +
           q(r.fileSha256) + "," + q(verdictsJson(r.verdicts)) + "," + q(r.outcome) + "," +
           std::to_string(r.exitStatus) + ");";
  return sql;
}

void expectAllKept(Store& store, const std::vector<Record>& written) {
  // The store lists newest first while the vector is in the order of insertion, so the records are
  // matched by id. The equal count rules out extra records, which the loop alone would not notice.
  const auto got = store.query({});
  ASSERT_EQ(got.size(), written.size());
  for (const Record& w : written) {
    const auto it = std::find_if(got.begin(), got.end(), [&](const Record& g) { return g.id == w.id; });
    ASSERT_NE(it, got.end()) << w.id;
    expectSame(*it, w);
  }
}

// --- one server for every test of this program; a database per test ---

PostgresServer* server = nullptr;

// Takes the server down after the last test of the program, with its folder. When no test needed
// it the pointer is still null, and deleting that does nothing.
class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
// Initialising this constant registers the environment before main() runs the tests. GoogleTest
// owns the object from then on and deletes it, so nothing else may.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Every test gets a new database, t1, t2 and so on, because the counter is shared by all fixture
// objects. Starting a cluster is slow, so the server itself is shared.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started only when a suite using this fixture runs, so a run limited to the SQLite tests
    // needs no PostgreSQL.
    if (!server) server = new PostgresServer;
  }
  void SetUp() override {
    ASSERT_TRUE(server && server->ok()) << "the test server did not start";
    db_ = "t" + std::to_string(++databases_);
    ASSERT_TRUE(server->createDatabase(db_));
  }
  // The result is not checked: when the server still runs, as after most tests, a second start
  // cannot succeed, and that is fine here.
  void TearDown() override { server->start(); }  // a test that stopped it leaves it running
  std::string url() const { return server->url(db_); }
  std::string value(const std::string& sql) const { return server->value(sql, db_); }
  std::string db_;
  TempFolder tmp_;
  static inline int databases_ = 0;
};

// --- the station's SQLite file ---

TEST(SqliteHistory, KeepsEveryFieldAndListsNewestFirst) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  std::vector<Record> written;
  {
    // The inner block closes this store before the next one opens the same path, so that the
    // records compared below come from the file and not from memory.
    auto store = openStore(path, "");
    for (int n = 0; n < 3; ++n) {
      written.push_back(sample("bench-1", n, "1 2 3 4 5 6 7 8", 1000 + n));
      store->add(written.back());
    }
  }
  auto store = openStore(path, "");
  const auto got = store->query({});
  ASSERT_EQ(got.size(), 3u);
  // The times rise with n, so the newest is the last one written: got[0] has to be written[2].
  for (int i = 0; i < 3; ++i) expectSame(got[i], written[2 - i]);
  EXPECT_EQ(storedSchemaVersion(path), schemaVersion());
  // Another program on the station reads it while it is open (WAL).
  sqlite3* db = nullptr;
  // The journal mode is kept in the file itself, so a separate plain connection sees what the
  // store has set.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST(SqliteHistory, FiltersBySerialTimeAndStation) {
  TempFolder tmp;
  auto store = openStore(tmp.file("h.sqlite"), "");
  store->add(sample("bench-1", 1, "1 2 3 4 5 6 7 8", *parseTime("2026-12-14T10:00:00Z")));
  store->add(sample("bench-2", 2, "1 2 3 4 5 6 7 9", *parseTime("2026-12-15T10:00:00Z")));
  // The serial changes during this write. A filter has to look at both columns: the record is
  // found under "99999999" as well as under "12345679".
  Record changed = sample("eol-1", 3, "1 2 3 4 5 6 7 9", *parseTime("2026-12-15T12:00:00Z"));
  changed.serialAfter = "9 9 9 9 9 9 9 9";
  store->add(changed);
  struct Case {
    const char* what;
    Filter filter;
    std::vector<std::string> operators;  // newest first
  };
  // The filters are filled by position: serial, since, station, then until and limit. In "since
  // with offset", 12:30 at +01:00 is 11:30 UTC, so the record of 10:00 drops out and the one of
  // 12:00 stays.
  const Case cases[] = {
      {"all", {}, {"op3", "op2", "op1"}},
      {"serial with blanks", {"1 2 3 4 5 6 7 9", {}, ""}, {"op3", "op2"}},
      {"serial without blanks", {"12345679", {}, ""}, {"op3", "op2"}},
      {"serial after the write", {"99999999", {}, ""}, {"op3"}},
      {"serial nobody has", {"00000000", {}, ""}, {}},
      {"since", {"", parseTime("2026-12-15T00:00:00Z"), ""}, {"op3", "op2"}},
      {"since with offset", {"", parseTime("2026-12-15T12:30:00+01:00"), ""}, {"op3"}},
      {"station", {"", {}, "bench-2"}, {"op2"}},
      {"all three", {"12345679", parseTime("2026-12-15T11:00:00Z"), "eol-1"}, {"op3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Record& r : store->query(c.filter)) got.push_back(r.operatorName);
    EXPECT_EQ(got, c.operators) << c.what;
  }
}

TEST(SqliteHistory, TimesTheFilterUnderstands) {
  // Three spellings of one moment: 11:00 at +01:00 and 09:00 at -01:00 are both 10:00 UTC.
  EXPECT_EQ(parseTime("2026-12-15T10:00:00Z"), 1797328800000);
  EXPECT_EQ(parseTime("2026-12-15T11:00:00+01:00"), 1797328800000);
  EXPECT_EQ(parseTime("2026-12-15T09:00-01:00"), 1797328800000);
  EXPECT_EQ(parseTime("2026-12-15T11:00:00.250+01:00"), 1797328800250);  // as a record shows it
  // A time without a zone is taken as local, so the zone has to be fixed for the next two checks,
  // and tzset() makes the C library read it again. A date alone means midnight, 36,000,000 ms or
  // ten hours before the other value.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(parseTime("2026-12-15"), 1797292800000);
  EXPECT_EQ(parseTime("2026-12-15 10:00"), 1797328800000);
  // Each text breaks a single rule, such as month 13, hour 25 or characters after the zone. A
  // fraction needs three digits, so ".5" is refused where ".250" above is accepted, and it needs
  // seconds in front of it.
  for (const char* bad : {"", "yesterday", "2026-13-01", "2026-12-15T25:00", "2026-12-15T10:00+1",
                          "2026-12-15Z10", "2026-12-15T10:00:00Zjunk", "12/15/2026",
                          "2026-12-15T10:00:00.5Z", "2026-12-15T10:00.000Z"})
    EXPECT_FALSE(parseTime(bad)) << bad;
}

TEST(SqliteHistory, MigratesAnOlderFileAndRefusesANewerOne) {
  TempFolder tmp;
  const std::string older = tmp.file("older.sqlite"), newer = tmp.file("newer.sqlite");
  // Both files hold nothing but the version table. For version 0 the steps therefore have to
  // create the records table too, which the add() below relies on.
  for (const auto& [path, version] : {std::pair{older, 0}, std::pair{newer, 99}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE velmora_schema(version INTEGER NOT NULL);"
                            "INSERT INTO velmora_schema VALUES(" + std::to_string(version) + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  openStore(older, "")->add(sample("s", 1));
  EXPECT_EQ(storedSchemaVersion(older), schemaVersion());
  EXPECT_THROW(openStore(newer, ""), StoreError);
  // The refusal must leave the newer file alone, version number included, so that the newer
  // program can still use it.
  EXPECT_EQ(storedSchemaVersion(newer), 99);
}

TEST(SqliteHistory, AFileThatCannotBeWrittenIsRefusedWhenOpened) {
  TempFolder tmp;
  EXPECT_THROW(openStore(tmp.file("no/such/folder/h.sqlite"), ""), StoreError);
  const std::string path = tmp.file("h.sqlite");
  openStore(path, "");
  // The store above was a temporary and is closed by now, so this hits a complete file at rest.
  chmod(path.c_str(), 0444);
  // Root may write anyway: as root, the store is opened as "nobody", in a folder nobody may write to.
  std::string why;
  if (const auto nobody = velmora::testing::nobodyForRoot(why)) {
    // Opens the folder to the other user. With its mode of 0700 the attempt would fail at the
    // folder already and say nothing about the read-only file.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
    EXPECT_EQ(velmora::testing::runAs(*nobody, [&] {
                try {
                  openStore(path, "");
                  // The function runs as the other user and reports through its return value: 0
                  // for the expected refusal, 1 when the store opened.
                  return 1;
                } catch (const StoreError&) {
                  return 0;
                }
              }),
              0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
  } else {
    EXPECT_THROW(openStore(path, ""), StoreError);
  }
  // A folder in the way of the file.
  fs::create_directory(tmp.file("folder.sqlite"));
  EXPECT_THROW(openStore(tmp.file("folder.sqlite"), ""), StoreError);
}

// Programs killed in the middle of their records leave whole records only.
TEST(SqliteHistory, AProgramKilledDuringARecordLeavesNoTornRecord) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  // Sets up the schema before the first fork, so that the kills hit a program that writes records
  // and not one that still creates the tables.
  openStore(path, "");
  for (int round = 0; round < 6; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      // The child opens a store of its own, because an SQLite connection must not be carried
      // across fork(). Its loop has no end, so the child never returns into the test code.
      auto store = openStore(path, "");
      for (int n = 0;; ++n) {
        Record r = sample("killed", n);
        r.parameterImage.assign(200000, 0x5A);  // long enough to be cut in the middle
        store->add(r);
      }
    }
    // Waits 40, 57, 74 and so on up to 125 ms, so that the six kills fall at different points of
    // the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 17 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The child has to have died by the signal. A normal exit would mean that it had stopped
    // writing before the kill.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(db);
  const auto records = openStore(path, "")->query({});
  // Fewer records would mean that the children hardly got to write, and then the checks below
  // would prove little.
  EXPECT_GT(records.size(), 6u);
  for (const Record& r : records) {
    EXPECT_EQ(r.parameterImage, std::vector<uint8_t>(200000, 0x5A));
    EXPECT_EQ(r.registerImage.size(), 33u);
    EXPECT_EQ(r.verdicts.size(), 3u);
  }
}

// Runs body(station) in two processes at once; true when both ended well.
template <typename Body>
bool twoStations(Body body) {
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    // Both children are started before either is waited for, so that their work overlaps. Only the
    // exit status gets back to the parent: body has to throw on a failure, as a failed EXPECT in
    // the child would not reach the parent's result.
    children[i] = fork();
    if (children[i] == 0) {
      try {
        body(i == 0 ? "station-a" : "station-b");
        // Leaves without running the parent's destructors or exit handlers. An ordinary return
        // would carry the child on through the rest of the test, where it would delete the shared
        // folder or stop the server.
        _exit(0);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        _exit(1);
      }
    }
  }
  bool good = true;
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    // The status is read before the results are joined, so the second child is waited for even
    // when the first has failed.
    good = good && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return good;
}

TEST(SqliteHistory, TwoProgramsWriteAtOnce) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  // The file does not exist yet, so the two processes may also meet while creating the schema, not
  // only while adding records.
  ASSERT_TRUE(twoStations([&](const std::string& station) {
    auto store = openStore(path, "");
    for (int n = 0; n < 150; ++n) store->add(sample(station, n));
  }));
  const auto records = openStore(path, "")->query({});
  ASSERT_EQ(records.size(), 300u);
  std::set<std::string> ids;
  for (const Record& r : records) ids.insert(r.id);
  // A set keeps each id once, so 300 entries show that the two processes made no id twice.
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_EQ(openStore(path, "")->query({"", {}, "station-a"}).size(), 150u);
}

TEST(SqliteHistory, FiltersGiveWhatPlainSqlGives) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  auto store = openStore(path, "");
  for (const Record& r : filterFixture()) store->add(r);
  for (const FilterCase& c : kFilterCases) {
    // Asks the file through a separate connection while the store is still open, with a statement
    // that shares no code with the store's own.
    const std::string expected = sqliteText(path, plainFilterSql(c, false));
    const std::string what = c.serial + "|" + (c.since ? c.since : "") + "|" + (c.until ? c.until : "") + "|" +
                             c.station + "|" + std::to_string(c.limit);
    EXPECT_EQ(idsOf(*store, filterOf(c), Fields::all), expected) << what;
    EXPECT_EQ(idsOf(*store, filterOf(c), Fields::listed), expected) << what;
  }
  // A failed query gives an empty text too, and two empty texts would compare equal. This makes
  // sure that there are real matches.
  EXPECT_FALSE(sqliteText(path, plainFilterSql(kFilterCases[3], false)).empty());  // the fixture has them
  // The listing's fields leave the images and verdicts out, nothing else.
  const Record whole = store->query({"", {}, "", {}, 1}).front();
  Record listed;
  store->each({"", {}, "", {}, 1}, Fields::listed, [&](const Record& r) {
    listed = r;
    return true;
  });
  EXPECT_TRUE(listed.registerImage.empty() && listed.parameterImage.empty() && listed.verdicts.empty());
  // Puts the three fields that the listing leaves out back in from the full record, so that
  // expectSame() then checks all the others.
  listed.registerImage = whole.registerImage;
  listed.parameterImage = whole.parameterImage;
  listed.verdicts = whole.verdicts;
  expectSame(listed, whole);
  // A listing ends when the reader has had enough.
  int rows = 0;
  // The callback returns true, true and then false, so exactly three of the 61 records are
  // delivered.
  store->each({}, Fields::all, [&](const Record&) { return ++rows < 3; });
  EXPECT_EQ(rows, 3);
}

// The questions a plant asks most are answered from an index, not by reading
// every record.
TEST(SqliteHistory, SerialStationAndTimeQuestionsUseTheirIndexes) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  // Only the schema is needed. The store stays empty, and the query plan is read through a plain
  // connection.
  openStore(path, "");
  struct Case {
    Filter filter;
    std::vector<std::string> indexes;
  };
  Filter station;
  station.station = "bench-1";
  station.sinceMs = 5;
  Filter since;
  since.sinceMs = 5;
  since.untilMs = 9;
  // A serial can match in either of two columns, so its plan has to name both indexes. If one were
  // missing, that half of the condition would mean reading the whole table.
  const Case cases[] = {
      {{"12345678", {}, ""}, {"records_serial_before_key", "records_serial_after_key"}},
      {{"1 2 3 4 5 6 7 8", {}, "bench-1"}, {"records_serial_before_key", "records_serial_after_key"}},
      {station, {"records_station_time"}},
      {since, {"records_time"}},
  };
  for (const Case& c : cases) {
    // Takes the statement from listingSql() and only has it explained, not run.
    const std::string sql = listingSql(c.filter, Fields::all, Dialect::sqlite, quoted);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr), SQLITE_OK);
    std::string plan;
    while (sqlite3_step(s) == SQLITE_ROW) plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 3))) + "\n";
    sqlite3_finalize(s);
    sqlite3_close(db);
    // The blank after the name matters: it keeps an index from being accepted when the plan really
    // names another one that merely begins the same way.
    for (const std::string& index : c.indexes)
      EXPECT_NE(plan.find("USING INDEX " + index + " "), std::string::npos) << sql << "\n" << plan;
    // With the line break right after it, this matches only a scan of the table itself and not one
    // that goes along an index.
    EXPECT_EQ(plan.find("SCAN records\n"), std::string::npos) << plan;
  }
}

TEST(SqliteHistory, SummaryPerStationAndDay) {
  TempFolder tmp;
  auto store = openStore(tmp.file("h.sqlite"), "");
  for (const Record& r : summaryFixture()) store->add(r);
  expectSummary(*store);
}

TEST(SqliteHistory, MigratesAStoreOfTheFirstSchemaKeepingEveryRecord) {
  TempFolder tmp;
  const std::string path = tmp.file("first.sqlite");
  // Each call of filterFixture() makes new ids, so the records are kept in one vector to be found
  // again after the migration.
  const std::vector<Record> written = filterFixture();
  // The spool has the same columns in the same order as the records table, which is why SELECT *
  // fits. One waiting record is put there to show that the migration keeps it as well.
  sqliteRun(path, kFirstSqliteSchema + insertsOf(written, false) +
                      "INSERT INTO spool SELECT * FROM records WHERE seq = 1;");
  ASSERT_EQ(storedSchemaVersion(path), 1);
  auto store = openStore(path, "");
  EXPECT_EQ(storedSchemaVersion(path), schemaVersion());
  expectAllKept(*store, written);
  EXPECT_EQ(sqliteText(path, "SELECT count(*) FROM spool"), "1");
  // The index that SQLite makes for the unique id has a name beginning with sqlite_autoindex, so
  // it does not appear in this list.
  EXPECT_EQ(sqliteText(path, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index'"
                             " AND name LIKE 'records_%' ORDER BY name)"),
            "records_serial_after_key,records_serial_before_key,records_station_time,records_time");
  EXPECT_EQ(sqliteText(path, "PRAGMA integrity_check"), "ok");
  // The filters answer from the new indexes as from the old scan.
  for (const FilterCase& c : kFilterCases)
    EXPECT_EQ(idsOf(*store, filterOf(c), Fields::all), sqliteText(path, plainFilterSql(c, false))) << c.serial;
}

TEST(SqliteHistory, AStepThatFailsLeavesTheStoreWholeAtTheVersionBefore) {
  TempFolder tmp;
  const std::string path = tmp.file("first.sqlite");
  const std::vector<Record> written = filterFixture();
  // A table in the way of the step's last index.
  sqliteRun(path, kFirstSqliteSchema + insertsOf(written, false) + "CREATE TABLE records_station_time(x);");
  // Tables and indexes share one namespace in SQLite, so creating the index fails on the table of
  // that name. The serial indexes made earlier in the same step have to be undone along with it.
  EXPECT_THROW(openStore(path, ""), StoreError);
  EXPECT_EQ(storedSchemaVersion(path), 1);
  // Nothing of the step stayed.
  EXPECT_EQ(sqliteText(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'records_serial_%'"), "0");
  EXPECT_EQ(sqliteText(path, "SELECT count(*) FROM records"), std::to_string(written.size()));
  // With the obstacle gone the same file has to migrate as if the failed attempt had not happened,
  // and with all its records.
  sqliteRun(path, "DROP TABLE records_station_time");
  auto store = openStore(path, "");
  EXPECT_EQ(storedSchemaVersion(path), schemaVersion());
  expectAllKept(*store, written);
}

// Every record as one JSON line, as the listing has always written it:
// the fields in their order, bytes that are not UTF-8 replaced.
TEST(SqliteHistory, RecordJsonIsTheDocumentedObject) {
  // A second way to build the object, with the JSON library, to compare recordJson() against. The
  // ordered type keeps the keys as they are inserted, so the order of these assignments is part of
  // what is checked.
  auto reference = [](const Record& r, bool aliases) {
    using J = nlohmann::ordered_json;
    auto orNull = [](const std::string& s) { return s.empty() ? J(nullptr) : J(s); };
    J j;
    j["schema"] = kRecordSchema;
    j["id"] = r.id;
    j["time"] = r.time;
    j["station"] = r.station;
    j["toolVersion"] = r.toolVersion;
    j["operator"] = r.operatorName;
    j["program"] = r.program;
    j["command"] = r.command;
    j["simulated"] = r.simulated;
    j["state"] = r.state;
    j["path"] = r.usbPath;
    j["serial"] = {{"before", orNull(r.serialBefore)}, {"after", orNull(r.serialAfter)}};
    j["file"] = r.fileName;
    j["sha256"] = r.fileSha256;
    // Set before the loop so that a record without verdicts shows an empty object and not null.
    j["verdicts"] = J::object();
    // A name that comes twice keeps its first place and takes its last value: "read" true, another
    // verdict, then "read" false gives "read": false at the front.
    for (const auto& [name, good] : r.verdicts) j["verdicts"][name] = good;
    j["outcome"] = r.outcome;
    j["exit"] = r.exitStatus;
    j["registerImage"] = {{"holds", orNull(r.registerHolds)}, {"bytes", r.registerImage}};
    j["parameterImage"] = {{"holds", orNull(r.parameterHolds)}, {"bytes", r.parameterImage}};
    if (aliases) {
      j["serialBefore"] = orNull(r.serialBefore);
      j["serialAfter"] = orNull(r.serialAfter);
      j["registerBytes"] = r.registerImage;
      j["parameterBytes"] = r.parameterImage;
    }
    // An indent of -1 puts everything on one line. With the replace handler, bytes that are not
    // UTF-8 become the replacement character; the default would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  // The second record has an empty station and an empty serial, which differ in the output: the
  // station stays an empty text and the serials become null.
  std::vector<Record> cases = {sample("bench-1", 2), sample("", 3, "")};
  Record odd = sample("st\"at\\ion", 4);
  odd.operatorName = "Jürgen\t\x01";
  odd.fileName = std::string("bad\xff\xfe utf8.EEP");
  odd.verdicts = {{"read", true}, {"say \"no\"", false}, {"read", false}};
  // Values on both sides of each change in the number of digits, 9 and 10, 99 and 100, plus the
  // smallest and largest byte.
  odd.registerImage = {0, 9, 10, 99, 100, 255};
  odd.parameterImage.clear();
  odd.exitStatus = -1;
  odd.simulated = true;
  odd.state = kBegun;
  odd.registerHolds = "read\x01";
  cases.push_back(odd);
  for (const Record& r : cases)
    for (const bool aliases : {true, false}) EXPECT_EQ(recordJson(r, aliases), reference(r, aliases));
}

TEST(StoreChoice, OptionThenEnvironmentThenSettingsFile) {
  TempFolder tmp;
  // Points both folders into the temporary one, so that the settings and store of the user running
  // the tests are not touched.
  setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path() + "/data").c_str(), 1);
  unsetenv("VELMORA_HISTORY");
  // With no source naming a store the answer is empty; the default path is a separate question.
  EXPECT_EQ(namedStore(""), "");
  EXPECT_EQ(defaultStorePath(), tmp.path() + "/data/velmora/history.sqlite");
  fs::create_directory(tmp.file("velmora"));
  // The store under [General] is a trap: only the one in [history] counts, and it comes back
  // without its quotes. The stream is a temporary and is closed at the end of the statement, so
  // the file is complete before it is read.
  std::ofstream(tmp.file("velmora/velmora.ini"))
      << "[General]\nstore=wrong\n[history]\nstore=\"postgresql:///line?host=/run/x\"\n";
  EXPECT_EQ(namedStore(""), "postgresql:///line?host=/run/x");
  // From here each stronger source is added while the weaker ones are still set: the environment
  // wins over the file, and the option wins over both.
  setenv("VELMORA_HISTORY", "/from/env.sqlite", 1);
  EXPECT_EQ(namedStore(""), "/from/env.sqlite");
  EXPECT_EQ(namedStore("/from/option.sqlite"), "/from/option.sqlite");
  unsetenv("VELMORA_HISTORY");
  setenv("VELMORA_OPERATOR", "Anna", 1);
  EXPECT_EQ(operatorName(""), "Anna");
  EXPECT_EQ(operatorName("Ben"), "Ben");
  unsetenv("VELMORA_OPERATOR");
  // A relative XDG folder is ignored.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/someone", 1);
  // The XDG rules accept absolute paths only, so the default falls back to the folder under HOME.
  EXPECT_EQ(defaultStorePath(), "/home/someone/.local/share/velmora/history.sqlite");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

// The settings file names the store in any of its forms; one it cannot
// read may name one too, so that is an error, not the default store.
TEST(StoreChoice, ASettingsFileThatCannotBeReadIsAnErrorNotTheDefault) {
  TempFolder tmp;
  setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  unsetenv("VELMORA_HISTORY");
  fs::create_directory(tmp.file("velmora"));
  const std::string ini = tmp.file("velmora/velmora.ini");
  // Each text starts with the three bytes of a UTF-8 byte order mark. Left in place, they would
  // stand before "[history]" and hide the section. The second text has Windows line ends as well,
  // whose \r must not end up in the path.
  for (const std::string& text : {std::string("\xEF\xBB\xBF[history]\nstore=/named.sqlite\n"),
                                  std::string("\xEF\xBB\xBF[history]\r\nstore=/named.sqlite\r\n")}) {
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(namedStore(""), "/named.sqlite");
  }
  // A pipe: refused at once (a wait would fail the test by its time-out).
  fs::remove(ini);
  // An ordinary open for reading would wait on a pipe until somebody writes to it.
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  EXPECT_THROW(namedStore(""), StoreError);
  EXPECT_EQ(namedStore("/option.sqlite"), "/option.sqlite");  // the option needs no settings
  fs::remove(ini);

  std::string why;
  const auto nobody = velmora::testing::nobodyForRoot(why);
  if (nobody) {
    std::ofstream(ini) << "[history]\nstore=/named.sqlite\n";
    // Only root may read the file now, while the folder is opened so that the other user can reach
    // it. The EACCES expected below then comes from the file itself.
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string expected = "velmora.ini: " + velmora::systemReason(EACCES);
    EXPECT_EQ(velmora::testing::runAs(*nobody, [&] {
                try {
                  namedStore("");
                  // 0 is the expected refusal, 1 means that nothing was thrown, and 2 that the
                  // message was a different one.
                  return 1;
                } catch (const StoreError& e) {
                  return e.what() == expected ? 0 : 2;
                }
              }),
              0);
  }
  unsetenv("XDG_CONFIG_HOME");
}

// SQLite opens its files by name: the store's path is checked first.
TEST(StoreFile, APipeOrAnotherUsersLinkIsRefusedAtOnce) {
  TempFolder tmp;
  const std::string fifo = tmp.file("fifo.sqlite");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    openStore(fifo, "");
    ADD_FAILURE() << "a pipe taken as the store";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), fifo + ": Not a regular file.");
  }
  // The same pipe written as an SQLite URI must be refused too.
  EXPECT_THROW(openStore("file:" + fifo + "?mode=rwc", ""), StoreError);

  std::string why;
  const auto nobody = velmora::testing::nobodyForRoot(why);
  // The remaining steps need root, to create links that belong to somebody else. What was checked
  // above still counts.
  if (!nobody) GTEST_SKIP() << why;
  const std::string secret = tmp.file("secret");
  std::ofstream(secret) << "root's";
  const std::string shared = tmp.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // mkdir() has its mode cut by the umask and chmod() does not, hence the two steps. The result is
  // a folder like /tmp, where everybody may write and the sticky bit is set.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The first link stands where the store itself would be, the second where SQLite would put the
  // write-ahead log of w.sqlite.
  for (const std::string name : {"h.sqlite", "w.sqlite-wal"}) {
    ASSERT_EQ(::symlink(secret.c_str(), (shared + "/" + name).c_str()), 0);
    // Changes the owner of the link itself. A plain chown() would follow it and give away the file
    // it points to.
    ASSERT_EQ(::lchown((shared + "/" + name).c_str(), nobody->uid, nobody->gid), 0);
  }
  for (const std::string store : {shared + "/h.sqlite", shared + "/w.sqlite"}) {
    SCOPED_TRACE(store);
    EXPECT_THROW(openStore(store, ""), StoreError);
  }
  std::ifstream in(secret);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's");
  // For the second store the refusal has to come before SQLite creates the main file next to the
  // linked log.
  EXPECT_FALSE(fs::exists(shared + "/w.sqlite"));
}

// --- the line's server ---

TEST_F(ServerTest, KeepsEveryFieldAndTheSchemaVersion) {
  auto store = openStore(url(), tmp_.file("spool.sqlite"));
  std::vector<Record> written;
  for (int n = 0; n < 3; ++n) {
    // The times fall from 5000 to 4998 while the records are added, so newest first is the order
    // of writing here. A listing ordered by insertion would come out the other way round.
    written.push_back(sample("bench-1", n, "1 2 3 4 5 6 7 8", 5000 - n));
    store->add(written.back());
  }
  const auto got = store->query({});
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) expectSame(got[i], written[i]);
  EXPECT_EQ(value("SELECT version FROM velmora_schema"), std::to_string(schemaVersion()));
  EXPECT_EQ(store->query({"12345678", {}, "bench-1"}).size(), 3u);
  // The bound itself is included: 5000 and 4999 stay, 4998 drops out.
  EXPECT_EQ(store->query({"", 4999, ""}).size(), 2u);
  EXPECT_EQ(store->query({"", {}, "bench-2"}).size(), 0u);
}

TEST_F(ServerTest, RecordsWaitWhileTheServerIsDownAndArriveOnceInOrder) {
  const std::string spool = tmp_.file("spool.sqlite");
  std::vector<std::string> ids;
  auto store = openStore(url(), spool);
  for (int n = 0; n < 2; ++n) {
    Record r = sample("s", n);
    ids.push_back(r.id);
    store->add(r);
  }
  // The store opened above keeps its object while the server goes away, so its next add() has to
  // notice the lost connection by itself.
  ASSERT_TRUE(server->stop());
  // The run goes on: the records wait in the spool.
  for (int n = 2; n < 5; ++n) {
    Record r = sample("s", n);
    ids.push_back(r.id);
    store->add(r);
  }
  // A program started while the server is down still opens its store.
  auto later = openStore(url(), spool);
  Record r = sample("s", 5);
  ids.push_back(r.id);
  later->add(r);
  // A listing needs the server. The records in the spool are only part of the history, so the
  // store must not pass them off as an answer.
  EXPECT_THROW(later->query({}), StoreError);
  // The first record waiting also reached the server already once (sent, but
  // the program died before it could drop it from the spool).
  ASSERT_TRUE(server->start());
  // Copies some existing row under the id of the first waiting record, with the next seq of the
  // table. This makes the server know an id that the spool is still going to send.
  ASSERT_TRUE(server->exec("INSERT INTO records SELECT nextval('records_seq_seq'), '" + ids[2] +
                               "'::uuid, time, time_ms, station, tool_version, operator, program, command,"
                               " usb_path, serial_before, serial_after, register_image, parameter_image,"
                               " file_name, file_sha256, verdicts, outcome, exit_status FROM records LIMIT 1",
                           db_));
  // A program connects once: the next one's record goes straight to the
  // server, and what waits follows after its work.
  Record next = sample("s", 6);
  ids.push_back(next.id);
  auto third = openStore(url(), spool);
  third->add(next);
  // Two records from before the stop, the copied one and this new one. The four in the spool,
  // ids[2] to ids[5], have not been sent yet.
  EXPECT_EQ(value("SELECT count(*) FROM records"), "4");
  // Sends the four that wait. The server already has ids[2], so only three rows are added and 4
  // becomes 7.
  third->forward(1000);
  EXPECT_EQ(value("SELECT count(*) FROM records"), "7");
  EXPECT_EQ(value("SELECT count(DISTINCT id) FROM records"), "7");
  // The spooled ones in the order they were made (the one sent early keeps its place).
  EXPECT_EQ(value("SELECT string_agg(id::text, ',' ORDER BY seq) FROM records"),
            ids[0] + "," + ids[1] + "," + ids[2] + "," + ids[6] + "," + ids[3] + "," + ids[4] + "," + ids[5]);
  // Nothing waits any more; a second program finds nothing to send.
  openStore(url(), spool);
  EXPECT_EQ(value("SELECT count(*) FROM records"), "7");
}

TEST_F(ServerTest, ANamedServerWithoutAWritableSpoolIsRefused) {
  // With the server down a record could go nowhere but the spool, so a spool that cannot be
  // written has to stop the opening right away.
  ASSERT_TRUE(server->stop());
  EXPECT_THROW(openStore(url(), tmp_.file("no/such/folder/spool.sqlite")), StoreError);
  fs::create_directory(tmp_.file("folder.sqlite"));
  EXPECT_THROW(openStore(url(), tmp_.file("folder.sqlite")), StoreError);
  // With a spool it opens, and the message of a refusal names no password.
  EXPECT_NO_THROW(openStore(url(), tmp_.file("spool.sqlite")));
  try {
    // The folder in place of the spool file forces an error while the address holds a password,
    // and the text of that error is then searched for it.
    openStore("postgresql://line:secret@/" + db_ + "?host=" + server->folder(), tmp_.file("folder.sqlite"));
    ADD_FAILURE() << "opened";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

TEST_F(ServerTest, TwoStationsWriteAtOnce) {
  // Nothing has opened this database before, so both processes may also set up the schema at the
  // same moment. Each opens its own connection after the fork, since one must not be shared across
  // it.
  ASSERT_TRUE(twoStations([&](const std::string& station) {
    TempFolder own;  // each station its own spool
    auto store = openStore(url(), own.file("spool.sqlite"));
    for (int n = 0; n < 100; ++n) store->add(sample(station, n));
  }));
  EXPECT_EQ(value("SELECT count(*) FROM records"), "200");
  EXPECT_EQ(value("SELECT count(*) FROM records WHERE station = 'station-b'"), "100");
}

TEST_F(ServerTest, FiltersGiveWhatPlainSqlGives) {
  auto store = openStore(url(), tmp_.file("spool.sqlite"));
  for (const Record& r : filterFixture()) store->add(r);
  for (const FilterCase& c : kFilterCases) {
    const std::string expected = value(plainFilterSql(c, true));
    EXPECT_EQ(idsOf(*store, filterOf(c), Fields::all), expected) << c.serial;
    EXPECT_EQ(idsOf(*store, filterOf(c), Fields::listed), expected) << c.serial;
  }
  // Guards against a reference query that fails: value() gives an empty text then, which would
  // match a store that finds nothing.
  EXPECT_FALSE(value(plainFilterSql(kFilterCases[3], true)).empty());
  // A listing left midway: the next question is answered all the same.
  int rows = 0;
  // Stopping after three records must leave the connection usable, so the query below has to bring
  // all 61 again.
  store->each({}, Fields::all, [&](const Record&) { return ++rows < 3; });
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(store->query({}).size(), filterFixture().size());
}

TEST_F(ServerTest, SummaryPerStationAndDay) {
  auto store = openStore(url(), tmp_.file("spool.sqlite"));
  for (const Record& r : summaryFixture()) store->add(r);
  expectSummary(*store);
}

TEST_F(ServerTest, MigratesADatabaseOfTheFirstSchemaKeepingEveryRecord) {
  const std::vector<Record> written = filterFixture();
  // PQexec() runs a text of several statements as one transaction, so a mistake in one of them
  // leaves no half-filled database behind.
  ASSERT_TRUE(server->exec(kFirstPostgresSchema + insertsOf(written, true), db_));
  auto store = openStore(url(), tmp_.file("spool.sqlite"));
  EXPECT_EQ(value("SELECT version FROM velmora_schema"), std::to_string(schemaVersion()));
  expectAllKept(*store, written);
  // The primary key brings records_pkey. The two serial indexes of the first schema must be gone,
  // replaced by the ones ending in _key.
  EXPECT_EQ(value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE tablename = "
                  "'records'"),
            "records_pkey,records_serial_after_key,records_serial_before_key,records_station_time,records_time");
  // The same questions as on a new database, to show that the columns or indexes added by the
  // migration were filled for the old rows too.
  for (const FilterCase& c : kFilterCases)
    EXPECT_EQ(idsOf(*store, filterOf(c), Fields::all), value(plainFilterSql(c, true))) << c.serial;
}

}  // namespace
}  // namespace velmora::history

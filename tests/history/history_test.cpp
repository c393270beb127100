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

namespace velmora::history {
namespace {

namespace fs = std::filesystem;
using testing::PostgresServer;

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/velmora-history-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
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

// --- one server for every test of this program; a database per test ---

PostgresServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!server) server = new PostgresServer;
  }
  void SetUp() override {
    ASSERT_TRUE(server && server->ok()) << "the test server did not start";
    db_ = "t" + std::to_string(++databases_);
    ASSERT_TRUE(server->createDatabase(db_));
  }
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
    auto store = openStore(path, "");
    for (int n = 0; n < 3; ++n) {
      written.push_back(sample("bench-1", n, "1 2 3 4 5 6 7 8", 1000 + n));
      store->add(written.back());
    }
  }
  auto store = openStore(path, "");
  const auto got = store->query({});
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) expectSame(got[i], written[2 - i]);
  EXPECT_EQ(storedSchemaVersion(path), schemaVersion());
  // Another program on the station reads it while it is open (WAL).
  sqlite3* db = nullptr;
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
  Record changed = sample("eol-1", 3, "1 2 3 4 5 6 7 9", *parseTime("2026-12-15T12:00:00Z"));
  changed.serialAfter = "9 9 9 9 9 9 9 9";
  store->add(changed);
  struct Case {
    const char* what;
    Filter filter;
    std::vector<std::string> operators;  // newest first
  };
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
  EXPECT_EQ(parseTime("2026-12-15T10:00:00Z"), 1797328800000);
  EXPECT_EQ(parseTime("2026-12-15T11:00:00+01:00"), 1797328800000);
  EXPECT_EQ(parseTime("2026-12-15T09:00-01:00"), 1797328800000);
  EXPECT_EQ(parseTime("2026-12-15T11:00:00.250+01:00"), 1797328800250);  // as a record shows it
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(parseTime("2026-12-15"), 1797292800000);
  EXPECT_EQ(parseTime("2026-12-15 10:00"), 1797328800000);
  for (const char* bad : {"", "yesterday", "2026-13-01", "2026-12-15T25:00", "2026-12-15T10:00+1",
                          "2026-12-15Z10", "2026-12-15T10:00:00Zjunk", "12/15/2026",
                          "2026-12-15T10:00:00.5Z", "2026-12-15T10:00.000Z"})
    EXPECT_FALSE(parseTime(bad)) << bad;
}

TEST(SqliteHistory, MigratesAnOlderFileAndRefusesANewerOne) {
  TempFolder tmp;
  const std::string older = tmp.file("older.sqlite"), newer = tmp.file("newer.sqlite");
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
  EXPECT_EQ(storedSchemaVersion(newer), 99);
}

TEST(SqliteHistory, AFileThatCannotBeWrittenIsRefusedWhenOpened) {
  TempFolder tmp;
  EXPECT_THROW(openStore(tmp.file("no/such/folder/h.sqlite"), ""), StoreError);
  const std::string path = tmp.file("h.sqlite");
  openStore(path, "");
  chmod(path.c_str(), 0444);
  if (geteuid() != 0) EXPECT_THROW(openStore(path, ""), StoreError);  // root may write anyway
  // A folder in the way of the file.
  fs::create_directory(tmp.file("folder.sqlite"));
  EXPECT_THROW(openStore(tmp.file("folder.sqlite"), ""), StoreError);
}

// Programs killed in the middle of their records leave whole records only.
TEST(SqliteHistory, AProgramKilledDuringARecordLeavesNoTornRecord) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  openStore(path, "");
  for (int round = 0; round < 6; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      auto store = openStore(path, "");
      for (int n = 0;; ++n) {
        Record r = sample("killed", n);
        r.parameterImage.assign(200000, 0x5A);  // long enough to be cut in the middle
        store->add(r);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 17 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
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
    children[i] = fork();
    if (children[i] == 0) {
      try {
        body(i == 0 ? "station-a" : "station-b");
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
    good = good && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return good;
}

TEST(SqliteHistory, TwoProgramsWriteAtOnce) {
  TempFolder tmp;
  const std::string path = tmp.file("h.sqlite");
  ASSERT_TRUE(twoStations([&](const std::string& station) {
    auto store = openStore(path, "");
    for (int n = 0; n < 150; ++n) store->add(sample(station, n));
  }));
  const auto records = openStore(path, "")->query({});
  ASSERT_EQ(records.size(), 300u);
  std::set<std::string> ids;
  for (const Record& r : records) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_EQ(openStore(path, "")->query({"", {}, "station-a"}).size(), 150u);
}

TEST(StoreChoice, OptionThenEnvironmentThenSettingsFile) {
  TempFolder tmp;
  setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path() + "/data").c_str(), 1);
  unsetenv("VELMORA_HISTORY");
  EXPECT_EQ(namedStore(""), "");
  EXPECT_EQ(defaultStorePath(), tmp.path() + "/data/velmora/history.sqlite");
  fs::create_directory(tmp.file("velmora"));
  std::ofstream(tmp.file("velmora/velmora.ini"))
      << "[General]\nstore=wrong\n[history]\nstore=\"postgresql:///line?host=/run/x\"\n";
  EXPECT_EQ(namedStore(""), "postgresql:///line?host=/run/x");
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
  for (const std::string& text : {std::string("\xEF\xBB\xBF[history]\nstore=/named.sqlite\n"),
                                  std::string("\xEF\xBB\xBF[history]\r\nstore=/named.sqlite\r\n")}) {
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(namedStore(""), "/named.sqlite");
  }
  // A pipe: refused at once (a wait would fail the test by its time-out).
  fs::remove(ini);
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  EXPECT_THROW(namedStore(""), StoreError);
  EXPECT_EQ(namedStore("/option.sqlite"), "/option.sqlite");  // the option needs no settings
  fs::remove(ini);

  std::string why;
  const auto nobody = velmora::testing::nobodyForRoot(why);
  if (nobody) {
    std::ofstream(ini) << "[history]\nstore=/named.sqlite\n";
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string expected = "velmora.ini: " + velmora::systemReason(EACCES);
    EXPECT_EQ(velmora::testing::runAs(*nobody, [&] {
                try {
                  namedStore("");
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
  EXPECT_THROW(openStore("file:" + fifo + "?mode=rwc", ""), StoreError);

  std::string why;
  const auto nobody = velmora::testing::nobodyForRoot(why);
  if (!nobody) GTEST_SKIP() << why;
  const std::string secret = tmp.file("secret");
  std::ofstream(secret) << "root's";
  const std::string shared = tmp.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const std::string name : {"h.sqlite", "w.sqlite-wal"}) {
    ASSERT_EQ(::symlink(secret.c_str(), (shared + "/" + name).c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/" + name).c_str(), nobody->uid, nobody->gid), 0);
  }
  for (const std::string store : {shared + "/h.sqlite", shared + "/w.sqlite"}) {
    SCOPED_TRACE(store);
    EXPECT_THROW(openStore(store, ""), StoreError);
  }
  std::ifstream in(secret);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's");
  EXPECT_FALSE(fs::exists(shared + "/w.sqlite"));
}

// --- the line's server ---

TEST_F(ServerTest, KeepsEveryFieldAndTheSchemaVersion) {
  auto store = openStore(url(), tmp_.file("spool.sqlite"));
  std::vector<Record> written;
  for (int n = 0; n < 3; ++n) {
    written.push_back(sample("bench-1", n, "1 2 3 4 5 6 7 8", 5000 - n));
    store->add(written.back());
  }
  const auto got = store->query({});
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) expectSame(got[i], written[i]);
  EXPECT_EQ(value("SELECT version FROM velmora_schema"), std::to_string(schemaVersion()));
  EXPECT_EQ(store->query({"12345678", {}, "bench-1"}).size(), 3u);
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
  EXPECT_THROW(later->query({}), StoreError);
  // The first record waiting also reached the server already once (sent, but
  // the program died before it could drop it from the spool).
  ASSERT_TRUE(server->start());
  ASSERT_TRUE(server->exec("INSERT INTO records SELECT nextval('records_seq_seq'), '" + ids[2] +
                               "'::uuid, time, time_ms, station, tool_version, operator, program, command,"
                               " usb_path, serial_before, serial_after, register_image, parameter_image,"
                               " file_name, file_sha256, verdicts, outcome, exit_status FROM records LIMIT 1",
                           db_));
  Record next = sample("s", 6);
  ids.push_back(next.id);
  store->add(next);  // the spool goes first, then this one
  EXPECT_EQ(value("SELECT count(*) FROM records"), "7");
  EXPECT_EQ(value("SELECT count(DISTINCT id) FROM records"), "7");
  // In the order they were made (the one sent early keeps its place).
  EXPECT_EQ(value("SELECT string_agg(id::text, ',' ORDER BY seq) FROM records"),
            ids[0] + "," + ids[1] + "," + ids[2] + "," + ids[3] + "," + ids[4] + "," + ids[5] + "," + ids[6]);
  // Nothing waits any more; a second program finds nothing to send.
  openStore(url(), spool);
  EXPECT_EQ(value("SELECT count(*) FROM records"), "7");
}

TEST_F(ServerTest, ANamedServerWithoutAWritableSpoolIsRefused) {
  ASSERT_TRUE(server->stop());
  EXPECT_THROW(openStore(url(), tmp_.file("no/such/folder/spool.sqlite")), StoreError);
  fs::create_directory(tmp_.file("folder.sqlite"));
  EXPECT_THROW(openStore(url(), tmp_.file("folder.sqlite")), StoreError);
  // With a spool it opens, and the message of a refusal names no password.
  EXPECT_NO_THROW(openStore(url(), tmp_.file("spool.sqlite")));
  try {
    openStore("postgresql://line:secret@/" + db_ + "?host=" + server->folder(), tmp_.file("folder.sqlite"));
    ADD_FAILURE() << "opened";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

TEST_F(ServerTest, TwoStationsWriteAtOnce) {
  ASSERT_TRUE(twoStations([&](const std::string& station) {
    TempFolder own;  // each station its own spool
    auto store = openStore(url(), own.file("spool.sqlite"));
    for (int n = 0; n < 100; ++n) store->add(sample(station, n));
  }));
  EXPECT_EQ(value("SELECT count(*) FROM records"), "200");
  EXPECT_EQ(value("SELECT count(*) FROM records WHERE station = 'station-b'"), "100");
}

}  // namespace
}  // namespace velmora::history

// SPDX-License-Identifier: GPL-3.0-or-later
// What the stores do with a record: begun, then done, never back; what no
// store takes; a file of the first schema brought up step by step; a server
// that never answers costs one wait; the spool per server, with records set
// aside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "PostgresServer.h"
#include "history/History.h"
#include "history/Stores.h"

namespace velmora::history {
namespace {

namespace fs = std::filesystem;
using testing::PostgresServer;

struct Folder {
  Folder() {
    char name[] = "/tmp/velmora-records-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

Record begun(const std::string& path = "1-1") {
  Record r;
  r.id = newRecordId();
  std::tie(r.time, r.timeMs) = timeNow();
  r.station = "bench";
  r.toolVersion = "1.0.0";
  r.program = "velmora-cli";
  r.command = "write";
  r.usbPath = path;
  r.state = kBegun;
  r.outcome = kUnknownOutcome;
  return r;
}

Record done(Record r, const std::string& outcome = "good") {
  r.state = kDone;
  r.outcome = outcome;
  r.verdicts = {{"registerWriteEcho", outcome == "good"}};
  r.registerImage = {2, 0, 1};
  r.registerHolds = kImageSent;
  return r;
}

TEST(RecordStore, ABegunRecordIsCompletedOnceAndNeverGoesBack) {
  Folder tmp;
  auto store = openStore(tmp.file("h.sqlite"), "");
  const Record first = begun();
  store->add(first);
  auto listed = store->query({});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, kBegun);
  EXPECT_EQ(listed[0].outcome, kUnknownOutcome);
  store->add(done(first));
  store->add(first);                              // a begun record sent again
  store->add(done(first, "FAILED (resetEcho)"));  // and another outcome
  listed = store->query({});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, kDone);
  EXPECT_EQ(listed[0].outcome, "good");
  EXPECT_EQ(listed[0].registerHolds, kImageSent);
  EXPECT_EQ(listed[0].registerImage, (std::vector<uint8_t>{2, 0, 1}));
}

TEST(RecordStore, StoresThatKeepNothingAreRefused) {
  Folder tmp;
  const std::string file = tmp.file("h.sqlite");
  openStore(file, "");
  for (const std::string& spec : {std::string(":memory:"), "file:" + tmp.file("m.sqlite") + "?mode=memory",
                                   std::string("file::memory:?cache=shared"), "file:" + file + "?mode=ro"}) {
    EXPECT_THROW(openStore(spec, ""), StoreError) << spec;
  }
}

TEST(RecordStore, FieldsAreMadeStorableBeforeAnythingIsTouched) {
  Record r = begun();
  r.operatorName = "M\xfcller\x1b[2J";
  r.fileName = "a\tb.EEP";
  const Record s = storable(r);
  EXPECT_EQ(s.operatorName, "M\\xFCller\\x1B[2J");
  EXPECT_EQ(s.fileName, "a\\x09b.EEP");
  r.fileName = std::string(kMaxFieldBytes + 1, 'a');
  EXPECT_THROW(storable(r), StoreError);
}

// The first schema, as the first program made it.
constexpr const char* kFirstSchema =
    "CREATE TABLE velmora_schema(version INTEGER NOT NULL); INSERT INTO velmora_schema VALUES(1);"
    "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, time TEXT NOT NULL,"
    " time_ms INTEGER NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"
    " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL, usb_path TEXT NOT NULL,"
    " serial_before TEXT NOT NULL, serial_after TEXT NOT NULL, register_image BLOB NOT NULL,"
    " parameter_image BLOB NOT NULL, file_name TEXT NOT NULL, file_sha256 TEXT NOT NULL,"
    " verdicts TEXT NOT NULL, outcome TEXT NOT NULL, exit_status INTEGER NOT NULL);"
    "CREATE INDEX records_time ON records(time_ms);"
    "CREATE TABLE spool AS SELECT * FROM records WHERE 0;"
    "INSERT INTO records(id, time, time_ms, station, tool_version, operator, program, command, usb_path,"
    " serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, verdicts,"
    " outcome, exit_status) VALUES('a', '2026-12-01T08:00:00.000+01:00', 1764572400000, 'bench', '0.9',"
    " 'Anna', 'velmora', 'save', '1-1', '1 2', '1 2', x'0102', x'0304', 'u.EEP', '', '{\"saved\":true}',"
    " 'good', 0);"
    "INSERT INTO spool SELECT * FROM records;";

TEST(RecordStore, AFileOfTheFirstSchemaIsMigratedAndStillListed) {
  Folder tmp;
  const std::string file = tmp.file("old.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kFirstSchema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  // Read as it is, without a change.
  auto old = openStoreForReading(file, "")->query({});
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].parameterHolds, kImageSaved);
  EXPECT_EQ(storedSchemaVersion(file), 1);
  // Brought up to this program's schema.
  openStore(file, "")->add(done(begun()));
  EXPECT_EQ(storedSchemaVersion(file), schemaVersion());
  const auto listed = openStoreForReading(file, "")->query({});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].id, "a");
  EXPECT_EQ(listed[1].state, kDone);
  EXPECT_EQ(listed[1].registerHolds, kImageRead);
  EXPECT_EQ(listed[1].parameterHolds, kImageSaved);
  // The spooled record without its server's name waits for none: set aside.
  const auto waiting = pendingRecords(file);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_FALSE(waiting[0].setAside.empty());
  EXPECT_EQ(waiting[0].record.id, "a");
}

TEST(RecordStore, ReadingCreatesNothing) {
  Folder tmp;
  const std::string missing = tmp.file("none.sqlite");
  try {
    openStoreForReading(missing, "");
    ADD_FAILURE() << "a missing store was opened";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(pendingRecords(missing).empty());
  EXPECT_FALSE(fs::exists(missing));
}

TEST(RecordStore, PasswordsAreNeverShown) {
  const struct {
    std::string spec, shown;
  } cases[] = {
      {"postgresql://op:hunter2@db.line/rec", "postgresql://op@db.line/rec"},
      {"postgres://op:hunter2@/rec?host=/run&password=x", "postgres://op@/rec?host=/run"},
      {"postgresql:///rec?password=hunter2&host=/run", "postgresql:///rec?host=/run"},
      {"host=/run password=hunter2 dbname=rec", "host=/run dbname=rec"},
      {"host=/run password = 'hun ter\\'2' dbname=rec", "host=/run dbname=rec"},
      {"/var/lib/h.sqlite", "/var/lib/h.sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownStore(c.spec), c.shown) << c.spec;
  EXPECT_TRUE(isServerSpec("host=/run dbname=rec"));
  EXPECT_TRUE(isServerSpec("  dbname = rec"));
  EXPECT_FALSE(isServerSpec("./a=b.sqlite"));
  EXPECT_FALSE(isServerSpec("/var/h=1.sqlite"));
}

// Takes connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      std::vector<int> held;
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          held.push_back(::accept(fd_, nullptr, nullptr));
          ++accepted;
        }
      }
      for (int c : held) ::close(c);
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RecordStore, AServerThatNeverAnswersIsAskedOncePerRun) {
  Folder tmp;
  SilentServer silent;
  const std::string url =
      "postgresql://op@127.0.0.1:" + std::to_string(silent.port()) + "/line?connect_timeout=2&sslmode=disable";
  std::vector<std::string> said;
  auto store = openStore(url, tmp.file("spool.sqlite"));
  store->setNotice([&](const std::string& line) { said.push_back(line); });
  for (int unit = 0; unit < 8; ++unit) {
    const Record r = begun("1-" + std::to_string(unit));
    store->add(r);
    store->add(done(r));
    store->forward(1000);
  }
  EXPECT_EQ(silent.accepted, 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("cannot be reached"), std::string::npos) << said[0];
  const auto waiting = pendingRecords(tmp.file("spool.sqlite"));
  ASSERT_EQ(waiting.size(), 8u);  // each outcome completed its begun record in the spool
  for (const Pending& p : waiting) {
    EXPECT_EQ(p.record.state, kDone);
    EXPECT_EQ(p.server, shownStore(url));
    EXPECT_TRUE(p.setAside.empty());
  }
}

// --- a real server ---

PostgresServer* server = nullptr;

class ServerRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!server) server = new PostgresServer;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server && server->ok());
    server->start();
  }
  std::string database(const std::string& name) {
    EXPECT_TRUE(server->createDatabase(name));
    return server->url(name);
  }
  Folder tmp;
};

TEST_F(ServerRecords, SpooledRecordsGoOnlyToTheirServerAndARefusedOneIsSetAside) {
  const std::string a = database("linea"), b = database("lineb");
  const std::string spool = tmp.file("spool.sqlite");
  openStore(a, spool);  // the schema on both
  openStore(b, spool);
  server->stop();
  {
    auto store = openStore(a, spool);
    Record bad = done(begun());
    bad.id = "not a uuid";  // the server refuses it for good
    store->add(bad);
    for (int i = 0; i < 3; ++i) store->add(done(begun()));
  }
  ASSERT_TRUE(server->start());
  std::vector<std::string> said;
  {
    auto other = openStore(b, spool);
    other->forward(1000);
  }
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "lineb"), "0");
  {
    auto own = openStore(a, spool);
    own->setNotice([&](const std::string& line) { said.push_back(line); });
    own->forward(1000);
  }
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "linea"), "3");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("set aside"), std::string::npos) << said[0];
  const auto left = pendingRecords(spool);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].record.id, "not a uuid");
  EXPECT_FALSE(left[0].setAside.empty());
  EXPECT_TRUE(dropPending(spool, left[0].seq));
  EXPECT_TRUE(pendingRecords(spool).empty());
}

TEST_F(ServerRecords, SimulatedRecordsStayOnTheStation) {
  const std::string url = database("simulated");
  const std::string station = tmp.file("station.sqlite");
  Record r = done(begun("sim:0"));
  r.simulated = true;
  openStore(url, station)->add(r);
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "simulated"), "0");
  const auto kept = openStoreForReading(station, "")->query({});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].simulated);
  EXPECT_TRUE(pendingRecords(station).empty());
}

TEST_F(ServerRecords, AServerOfTheFirstSchemaIsMigrated) {
  const std::string url = database("firstschema");
  ASSERT_TRUE(server->exec(
      "CREATE TABLE velmora_schema(version INTEGER NOT NULL); INSERT INTO velmora_schema VALUES(1);"
      "CREATE TABLE records(seq BIGSERIAL NOT NULL, id UUID PRIMARY KEY, time TEXT NOT NULL,"
      " time_ms BIGINT NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"
      " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL,"
      " usb_path TEXT NOT NULL, serial_before TEXT NOT NULL, serial_after TEXT NOT NULL,"
      " register_image BYTEA NOT NULL, parameter_image BYTEA NOT NULL, file_name TEXT NOT NULL,"
      " file_sha256 TEXT NOT NULL, verdicts TEXT NOT NULL, outcome TEXT NOT NULL,"
      " exit_status INTEGER NOT NULL);"
      "INSERT INTO records(id, time, time_ms, station, tool_version, operator, program, command, usb_path,"
      " serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, verdicts,"
      " outcome, exit_status) VALUES('6a0f1d9e-0000-4000-8000-000000000001', 't', 1, 's', 'v', 'o', 'p',"
      " 'write', '1-1', '', '', '\\x02'::bytea, '\\x03'::bytea, '', '', '{}', 'good', 0)",
      "firstschema"));
  auto old = openStoreForReading(url, "")->query({});
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(server->value("SELECT version FROM velmora_schema", "firstschema"), "1");
  openStore(url, tmp.file("spool.sqlite"))->add(done(begun()));
  EXPECT_EQ(server->value("SELECT version FROM velmora_schema", "firstschema"), std::to_string(schemaVersion()));
  const auto listed = openStoreForReading(url, "")->query({});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].registerHolds, kImageSent);
  EXPECT_EQ(listed[1].state, kDone);
}

}  // namespace
}  // namespace velmora::history

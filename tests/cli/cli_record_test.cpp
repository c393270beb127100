// SPDX-License-Identifier: GPL-3.0-or-later
// The record of each command: begun before the unit or the file is touched,
// completed with the outcome, in one form for --log and history --json; what
// history shows and refuses; simulated units; the spool of a line's server.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "OtherUser.h"
#include "PostgresServer.h"
#include "RunProgram.h"
#include "cli/CliCommands.h"
#include "history/History.h"
#include "sim/SimBackend.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EnvironmentWithout;
using testing::linesOf;
using testing::ProgramRun;
using testing::runProgramIn;
using testing::slurp;
using testing::writeText;

// Gives each test a private directory with its own data and configuration homes and a saved unit
// file. Commands run either as a separate program (run) or inside the test (inProcess), where the
// frames a unit received can be counted.
class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/velmora-cli-record-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable array and not a literal.
    // It creates the directory for its owner alone, hence the chmod after it.
    dir = mkdtemp(name);
    ::chmod(dir.c_str(), 0755);  // for the cases run as another user
    // The last argument replaces a value already set, so a developer's own data and configuration
    // folders stay out of the tests.
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    unsetenv("VELMORA_HISTORY");
    unsetenv("VELMORA_OPERATOR");
    file = path("unit.EEP");
    // The unit file that the tests write and verify comes from a simulated save. This run names no
    // store, so tests that count records name one with --history or filter by command.
    ASSERT_EQ(run({"--simulate", "save", file}).status, 0);
  }
  void TearDown() override {
    // The overload with an error code reports failure without throwing, so a clean-up problem
    // cannot escape from TearDown as an exception.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  ProgramRun run(const std::vector<std::string>& args) {
    EnvironmentWithout e({});
    return runProgramIn(e.get(), args);
  }
  // In this process, on a simulated unit that records what it received.
  struct InProcess {
    int status;
    std::string out, err;
    size_t received;
  };
  // Each call has a new backend with one unit, so received counts this command's frames alone.
  // Zero is the proof that a refused command left the unit untouched.
  InProcess inProcess(const std::vector<std::string>& args) {
    sim::SimBackend backend;
    auto unit = backend.plug(false);
    std::ostringstream out, err;
    const int status = cli::runCli(args, out, err, &backend);
    return {status, out.str(), err.str(), unit->received.size()};
  }
  // Expects one JSON object per line and keeps the order in which history prints them, newest
  // first. The status check is EXPECT because a fatal ASSERT cannot be used in a function that
  // returns a value.
  std::vector<json> listed(const std::string& store) {
    const ProgramRun r = run({"--history", store, "history", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> out;
    for (const std::string& line : linesOf(r.out)) out.push_back(json::parse(line));
    return out;
  }
  std::string dir, file;
};

// --- begun before the unit or file is touched ---

TEST_F(RecordFixture, AStoreThatKeepsNothingOrCannotBeWrittenLeavesUnitAndFileAlone) {
  // A normal run first creates this store, so that the read-only URI below opens an existing
  // database and is refused for its mode, not because the file is absent.
  const std::string readOnly = path("ro.sqlite");
  ASSERT_EQ(run({"--history", readOnly, "--simulate", "verify", file}).status, 0);
  const struct {
    const char* what;
    std::string store;
  } stores[] = {
      {"in memory", ":memory:"},
      {"URI in memory", "file:" + path("m.sqlite") + "?mode=memory"},
      {"URI read-only", "file:" + readOnly + "?mode=ro"},
  };
  for (const auto& s : stores) {
    for (const char* command : {"write", "verify", "save"}) {
      // The comparison goes through std::string so that text is compared, not pointers. Save gets
      // a target that does not exist yet, so its absence afterwards shows that nothing was
      // written; write and verify need the existing file.
      const std::string target = command == std::string("save") ? path("out.EEP") : file;
      const InProcess r = inProcess({"--history", s.store, command, target});
      EXPECT_EQ(r.status, 2) << s.what << " " << command;
      EXPECT_EQ(r.received, 0u) << s.what << " " << command;
      EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
      EXPECT_NE(r.err.find("velmora-cli: history: "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(path("out.EEP"))) << s.what;
  }
}

TEST_F(RecordFixture, AReadOnlyStoreStopsTheWriteForAnUnprivilegedUser) {
  const std::string store = path("line.sqlite");
  ASSERT_EQ(run({"--history", store, "--simulate", "verify", file}).status, 0);
  ::chmod(store.c_str(), 0644);
  ::chmod(file.c_str(), 0644);
  // The body may run as another user, so it reports through its int result instead of through test
  // assertions. The bits add up: 1 for a status other than 2, 2 for frames received, 4 for a file
  // left behind. A write that went through would give 3.
  auto body = [&] {
    int bad = 0;
    for (const char* command : {"write", "save"}) {
      const std::string target = command == std::string("save") ? path("out.EEP") : file;
      const InProcess r = inProcess({"--history", store, command, target});
      if (r.status != 2) bad |= 1;
      if (r.received != 0) bad |= 2;
    }
    if (fs::exists(path("out.EEP"))) bad |= 4;
    return bad;
  };
  std::string why;
  // Permission bits do not hold root back, so as root the body runs under another user, for whom
  // mode 0644 on root's file means read only. Without that user the test must not be root, and
  // 0444 then takes the write permission from the owner too.
  if (const auto nobody = testing::nobodyForRoot(why)) {
    EXPECT_EQ(testing::runAs(*nobody, body), 0);
  } else {
    ASSERT_NE(::geteuid(), 0u) << why;
    ::chmod(store.c_str(), 0444);
    EXPECT_EQ(body(), 0);
  }
}

// A small file system of its own, filled up: no record can be begun.
class FullDisk {
 public:
  explicit FullDisk(const std::string& at) : at_(at) {
    fs::create_directories(at);
    // Mounting needs privileges that a normal user lacks. The constructor keeps the reason instead
    // of failing, so that the test can skip itself with it.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
      why_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + "); run as root";
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    // A detached unmount succeeds even while a file on it is still open. The object is local to
    // the test body, so this happens before TearDown removes the directory underneath.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  void fill() {
    std::FILE* f = std::fopen((at_ + "/filler").c_str(), "wb");
    const std::string block(4096, 'x');
    // The flush after each block pushes it to the file system, so a full disk ends the loop at
    // once instead of staying hidden in the stream's buffer. With 256 KiB and blocks of 4 KiB that
    // takes at most 64 rounds. A file that could not be opened ends it before the first.
    while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    if (f) std::fclose(f);
  }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};

TEST_F(RecordFixture, ANearlyFullDiskWritesNoUnitWithoutItsRecord) {
  FullDisk disk(path("small"));
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string store = path("small/line.sqlite");
  // The store is created while there is still room, so the later refusal concerns adding records
  // to an existing store, not setting one up.
  ASSERT_EQ(run({"--history", store, "--simulate", "verify", file}).status, 0);
  disk.fill();
  sim::SimBackend backend;
  std::vector<std::shared_ptr<sim::SimUnit>> units;
  // The shared pointers are kept so that each unit can be inspected after the run.
  for (int i = 0; i < 8; ++i) units.push_back(backend.plug(false));
  std::ostringstream out, err;
  EXPECT_EQ(cli::runCli({"--history", store, "write", "--all", file}, out, err, &backend), 2) << err.str();
  // Not one of the eight units may have received a frame, even if room had remained for some of
  // the records. The failure is also told once, not once per unit.
  for (const auto& u : units) EXPECT_TRUE(u->received.empty());
  EXPECT_EQ(testing::lineCount(err.str()), 1) << err.str();
}

// --- one form for --log and history --json ---

TEST_F(RecordFixture, LogLineAndHistoryRecordShareOneForm) {
  const std::string store = path("line.sqlite"), log = path("station.log");
  ASSERT_EQ(run({"--history", store, "--simulate", "write", "--log", log, file}).status, 0);
  ASSERT_EQ(run({"--history", store, "--simulate", "verify", "--log", log, file}).status, 0);
  const auto lines = linesOf(slurp(log));
  ASSERT_EQ(lines.size(), 2u);
  const auto records = listed(store);
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const json logged = json::parse(lines[i]);
    const json& kept = records[1 - i];  // newest first
    EXPECT_EQ(logged["schema"], history::kRecordSchema);
    EXPECT_EQ(kept["schema"], history::kRecordSchema);
    for (const char* key : {"id", "time", "station", "toolVersion", "command", "path", "serial", "file",
                            "sha256", "verdicts", "outcome", "exit", "registerImage", "parameterImage",
                            "simulated", "state"})
      EXPECT_EQ(logged[key], kept[key]) << key;
    // The log's keys of before, beside.
    EXPECT_EQ(logged["host"], kept["station"]);
    EXPECT_EQ(logged["version"], kept["toolVersion"]);
    EXPECT_TRUE(logged["serialBefore"].is_array());
    // The record carries the earlier serial number twice, as a flat key and inside the serial
    // object, and the two must agree.
    EXPECT_EQ(kept["serialBefore"], kept["serial"]["before"]);
    EXPECT_EQ(kept["state"], "done");
  }
  // What each image holds.
  const json& write = records[1];
  EXPECT_EQ(write["registerImage"]["holds"], "sent");
  EXPECT_EQ(write["parameterImage"]["holds"], "sent");
  EXPECT_EQ(write["parameterImage"]["bytes"][0], 3);  // the parameter write command
  EXPECT_EQ(records[0]["parameterImage"]["holds"], "read");
  EXPECT_EQ(records[0]["parameterImage"]["bytes"].size(), 64u);
}

// --- simulated units ---

TEST_F(RecordFixture, SimulatedRunsAreMarked) {
  const std::string store = path("line.sqlite");
  ASSERT_EQ(run({"--history", store, "--simulate", "write", file}).status, 0);
  // This run gets a simulated backend handed in but no --simulate option. It must count as a real
  // one: the mark follows the option, not the kind of backend.
  sim::SimBackend backend;
  backend.plug(false);
  std::ostringstream out, err;
  ASSERT_EQ(cli::runCli({"--history", store, "write", file}, out, err, &backend), 0) << err.str();
  const auto records = listed(store);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["simulated"], false);
  EXPECT_EQ(records[1]["simulated"], true);
  const ProgramRun text = run({"--history", store, "history"});
  const auto lines = linesOf(text.out);
  ASSERT_EQ(lines.size(), 2u);
  // The mark is the last tab-separated column, so the text after the final tab is compared. A run
  // that was not simulated shows a dash there.
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t') + 1), "-");
  EXPECT_EQ(lines[1].substr(lines[1].rfind('\t') + 1), "simulated");
}

// --- history reads ---

TEST_F(RecordFixture, HistoryOfAMissingStoreIsAnErrorAndCreatesNothing) {
  const std::string missing = path("none/h.sqlite"), here = path("h.sqlite");
  // The folder exists and only the store in it is missing, so a store created by mistake would not
  // be held back by a missing folder.
  fs::create_directories(path("none"));
  for (const std::string& store : {missing, here}) {
    const ProgramRun r = run({"--history", store, "history"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
    // The expected text is taken from strerror, so it is the system's own wording for a missing
    // file.
    EXPECT_NE(r.err.find(std::strerror(ENOENT)), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(store));
  }
}

TEST_F(RecordFixture, HistoryListsAStoreTheUserMayOnlyRead) {
  const std::string store = path("line.sqlite");
  ASSERT_EQ(run({"--history", store, "--simulate", "verify", file}).status, 0);
  ::chmod(store.c_str(), 0644);
  std::string why;
  const auto nobody = testing::nobodyForRoot(why);
  if (!nobody) ::chmod(store.c_str(), 0444);
  // Returns 0 only if history succeeds and lists exactly the one record of the verify above; as an
  // int, the result can also come back from a run as another user.
  auto body = [&] {
    std::ostringstream out, err;
    sim::SimBackend backend;
    const int status = cli::runCli({"--history", store, "history"}, out, err, &backend);
    return status == 0 && linesOf(out.str()).size() == 1 ? 0 : 1;
  };
  EXPECT_EQ(nobody ? testing::runAs(*nobody, body) : body(), 0);
}

TEST_F(RecordFixture, HistoryEscapesControlCharacters) {
  const std::string store = path("line.sqlite");
  // The name holds an escape sequence that clears a terminal, followed by a bell. Only the two
  // control bytes are to be replaced, each by a backslash, an x and two upper-case hex digits; the
  // printable [2J between them stays as it is.
  ASSERT_EQ(run({"--history", store, "--operator", "Eve\x1b[2J\x07", "--simulate", "verify", file}).status, 0);
  const ProgramRun r = run({"--history", store, "history"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Eve\\x1B[2J\\x07"), std::string::npos) << r.out;
}

TEST_F(RecordFixture, KeywordStringsAreServersOrRefusedNeverFiles) {
  // The first string has a keyword that does not exist, the second ends in a keyword without a
  // value. Neither may fall back to being a file name, which would put the password into a
  // directory listing.
  for (const char* spec : {"nokeyword=1 password=hunter2", "host=/nowhere password=hunter2 dbname"}) {
    const ProgramRun r = run({"--history", spec, "--simulate", "write", file});
    EXPECT_EQ(r.status, 2) << spec;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
  }
  // No file named after any of it.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename().string().find("password"), std::string::npos);
  // A relative file name would be created in the working directory and not in the test's own, so
  // that is searched as well.
  for (const auto& entry : fs::directory_iterator(fs::current_path()))
    EXPECT_EQ(entry.path().filename().string().find("hunter2"), std::string::npos);
}

// --- a line's server ---

testing::PostgresServer* server = nullptr;

// One PostgreSQL server serves the whole suite, while each test has its own directory and thereby
// its own local store and spool. Tests may stop the server, since SetUp starts it again.
class ServerRecords : public RecordFixture {
 protected:
  static void SetUpTestSuite() {
    if (!server) server = new testing::PostgresServer;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Stops the set-up before the pointer is used if the server is absent or did not come up.
    ASSERT_TRUE(server && server->ok());
    server->start();
    RecordFixture::SetUp();
  }
  // The server outlives the single test, so each test takes database names of its own; otherwise
  // the counts of records would mix.
  std::string database(const std::string& name) {
    EXPECT_TRUE(server->createDatabase(name));
    return server->url(name);
  }
  // The spool is a table in the local default store, so it is queried there with SQLite and not on
  // the server.
  std::string spoolValue(const std::string& sql) {
    return testing::PostgresServer::sqliteValue(history::defaultStorePath(), sql);
  }
};

TEST_F(ServerRecords, NoNoticesAndKeywordStringsReachTheServer) {
  database("kw");
  const std::string keywords = "host=" + server->folder() + " user=postgres dbname=kw";
  // The second run finds the tables that the first one left, the case in which PostgreSQL can send
  // "already exists" notices. Stderr must stay empty both times.
  for (int i = 0; i < 2; ++i) {
    sim::SimBackend backend;
    backend.plug(false);
    std::ostringstream out, err;
    EXPECT_EQ(cli::runCli({"--history", keywords, "write", file}, out, err, &backend), 0) << err.str();
    EXPECT_EQ(err.str(), "");
  }
  const ProgramRun r = run({"--history", keywords, "history"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server->value("SELECT count(*) FROM records WHERE state = 'done'", "kw"), "2");
}

TEST_F(ServerRecords, ErrorsNeverShowThePasswordAndTakeOneLine) {
  const std::string host = server->folder();
  // The password is given in three places: the user part of a URL, a query parameter and a quoted
  // keyword value. The database does not exist, so each attempt has to produce an error message
  // that could repeat it.
  for (const std::string& spec :
       {"postgresql://postgres:hunter2@/nosuchdb?host=" + host,
        "postgresql:///nosuchdb?host=" + host + "&password=hunter2&user=postgres",
        "host=" + host + " password='hunter2' dbname=nosuchdb user=postgres"}) {
    // A write and a history listing are both tried, as each has to report the failed connection
    // without the password.
    for (const bool write : {true, false}) {
      const InProcess r = write ? inProcess({"--history", spec, "write", file}) : inProcess({"--history", spec, "history"});
      const char* command = write ? "write" : "history";
      EXPECT_EQ(r.status, 2) << spec << " " << command;
      EXPECT_EQ(r.received, 0u);
      EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
      EXPECT_EQ(testing::lineCount(r.err), 1) << r.err;
    }
  }
  // A misconfiguration is no outage: nothing was spooled.
  EXPECT_NE(spoolValue("SELECT count(*) FROM spool"), "1");
}

TEST_F(ServerRecords, BadOptionsAndMissingDatabasesAreErrorsNotOutages) {
  const std::string host = server->folder();
  // The last two name the postgres database, which a new server normally has, so the refusal comes
  // from the option and not from a missing database.
  for (const std::string& spec : {"postgresql:///nosuchdb?host=" + host + "&user=postgres",
                                  "postgresql:///postgres?host=" + host + "&sslmode=bogus",
                                  "postgresql:///postgres?host=" + host + "&nosuchoption=1"}) {
    const InProcess r = inProcess({"--history", spec, "write", file});
    EXPECT_EQ(r.status, 2) << spec << r.err;
    EXPECT_EQ(r.received, 0u) << spec;
  }
  EXPECT_TRUE(spoolValue("SELECT count(*) FROM spool") == "" || spoolValue("SELECT count(*) FROM spool") == "0");
}

TEST_F(ServerRecords, ADroppedRecordsTableStopsTheWriteBeforeTheUnit) {
  const std::string url = database("dropped");
  // This run creates the table that is then dropped. The next write meets a database that was in
  // use before and must still stop before the first frame.
  ASSERT_EQ(inProcess({"--history", url, "verify", file}).status, 0);
  ASSERT_TRUE(server->exec("DROP TABLE records", "dropped"));
  const InProcess r = inProcess({"--history", url, "write", file});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.received, 0u);
}

TEST_F(ServerRecords, NamesOfOtherBytesAreKeptOnTheServer) {
  const std::string url = database("bytes");
  // The byte FC followed by l is not valid UTF-8, so a UTF-8 database would refuse it as text. It
  // is kept as a visible escape: the six bytes of the name become nine characters.
  const InProcess r = inProcess({"--history", url, "--operator", "M\xfcller", "write", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(r.received, 0u);
  EXPECT_EQ(server->value("SELECT operator FROM records", "bytes"), "M\\xFCller");
}

TEST_F(ServerRecords, SimulatedRunsNeverReachTheServer) {
  const std::string url = database("sim");
  // Both units are simulated, so two write records are expected in the local store and none on the
  // server.
  ASSERT_EQ(run({"--history", url, "--simulate-units", "2", "write", "--all", file}).status, 0);
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "sim"), "0");
  // The filter on the command keeps the save made by SetUp out of the count.
  EXPECT_EQ(spoolValue("SELECT count(*) FROM records WHERE simulated = 1 AND command = 'write'"), "2");
  // Simulated records do not wait for the server either; a row here would be sent on by a later
  // run.
  EXPECT_EQ(spoolValue("SELECT count(*) FROM spool"), "0");
}

TEST_F(ServerRecords, TheOutcomeNotKeptAfterTheWriteLeavesTheBegunRecordAndSaysSo) {
  const std::string url = database("midwrite");
  // The spool cannot be opened: a file where its folder should be.
  fs::remove_all(path("data"));
  writeText(path("data"), "");
  sim::SimBackend backend;
  auto unit = backend.plug(false);
  int asked = 0;
  unit->onRequest = [&](const std::array<uint8_t, 64>&) {
    // The server goes down when the unit gets its third request: after the record was begun on the
    // server, but before the outcome can be stored. The test for exactly 3 makes this happen once,
    // however many requests follow.
    if (++asked == 3) server->stop();
  };
  std::ostringstream out, err;
  // Exit status 4 sets this case apart from the refusals with 2: the unit has already been written
  // and only the outcome is lost.
  EXPECT_EQ(cli::runCli({"--history", url, "write", file}, out, err, &backend), 4) << err.str();
  EXPECT_NE(err.str().find("outcome not kept"), std::string::npos) << err.str();
  ASSERT_TRUE(server->start());
  // The row begun before the first frame is what remains, and it still says unknown instead of
  // claiming success or failure.
  EXPECT_EQ(server->value("SELECT state || ' ' || outcome FROM records", "midwrite"), "begun unknown");
  const ProgramRun listed = run({"--history", url, "history"});
  EXPECT_NE(listed.out.find("unknown (begun)"), std::string::npos) << listed.out << listed.err;
}

TEST_F(ServerRecords, SpoolingIsSaidAndTheSpoolCanBeListedResentAndDropped) {
  // Both databases are created first, because that needs the running server which the next step
  // stops.
  const std::string url = database("spooled"), other = database("otherline");
  server->stop();
  sim::SimBackend backend;
  backend.plug(false);
  std::ostringstream out, err;
  // Unlike a wrong configuration, an outage does not hold up the write: it succeeds, with one line
  // on stderr to say so.
  EXPECT_EQ(cli::runCli({"--history", url, "write", file}, out, err, &backend), 0) << err.str();
  EXPECT_EQ(testing::lineCount(err.str()), 1) << err.str();
  EXPECT_NE(err.str().find("cannot be reached"), std::string::npos) << err.str();
  ProgramRun pending = run({"history", "--pending"});
  ASSERT_EQ(pending.status, 0) << pending.err;
  ASSERT_EQ(linesOf(pending.out).size(), 1u) << pending.out;  // begun, and completed where it waits
  EXPECT_NE(pending.out.find("\twaiting\t"), std::string::npos) << pending.out;
  EXPECT_NE(pending.out.find(history::shownStore(url)), std::string::npos) << pending.out;
  ASSERT_TRUE(server->start());
  // Another line's server gets none of it.
  ASSERT_EQ(inProcess({"--history", other, "write", file}).status, 0);
  // Exactly one record, its own. The one spooled for the first server still waits, as the next
  // check shows.
  EXPECT_EQ(server->value("SELECT count(*) FROM records", "otherline"), "1");
  EXPECT_EQ(linesOf(run({"history", "--pending"}).out).size(), 1u);
  // Its own does, once.
  ASSERT_EQ(inProcess({"--history", url, "write", file}).status, 0);
  // The waiting record plus the one of this write make 2; a record sent twice would make 3.
  EXPECT_EQ(server->value("SELECT count(*) FROM records WHERE state = 'done'", "spooled"), "2");
  EXPECT_EQ(run({"history", "--pending"}).out, "");

  // A record the server refuses for good is set aside, and the rest goes on.
  server->stop();
  ASSERT_EQ(inProcess({"--history", url, "write", file}).status, 0);
  ASSERT_TRUE(server->start());
  // NOT VALID leaves existing rows unchecked, and without it the constraint could not be added, as
  // the table already holds rows from sim:0. New rows are checked, so the spooled record is
  // refused.
  ASSERT_TRUE(server->exec("ALTER TABLE records ADD CONSTRAINT no_sim CHECK (usb_path <> 'sim:0') NOT VALID",
                           "spooled"));
  // Two units are needed so that the write can go to the second, whose path sim:1 passes the
  // constraint. Its record must arrive although the spooled one before it was refused.
  sim::SimBackend two;
  two.plug(false);
  two.plug(false);
  std::ostringstream out2, err2;
  EXPECT_EQ(cli::runCli({"--history", url, "-u", "1", "write", file}, out2, err2, &two), 0) << err2.str();
  EXPECT_NE(err2.str().find("set aside"), std::string::npos) << err2.str();
  pending = run({"history", "--pending"});
  const auto lines = linesOf(pending.out);
  ASSERT_EQ(lines.size(), 1u) << pending.out;
  EXPECT_NE(lines[0].find("set aside ("), std::string::npos) << lines[0];
  EXPECT_EQ(server->value("SELECT count(*) FROM records WHERE usb_path = 'sim:1'", "spooled"), "1");
  // The first column is the number by which --resend takes a spooled record.
  const std::string seq = lines[0].substr(0, lines[0].find('\t'));
  // Sent again once the server takes it.
  ASSERT_TRUE(server->exec("ALTER TABLE records DROP CONSTRAINT no_sim", "spooled"));
  const ProgramRun resent = run({"--history", url, "history", "--resend", seq});
  EXPECT_EQ(resent.status, 0) << resent.err;
  ASSERT_EQ(inProcess({"--history", url, "verify", file}).status, 0);
  EXPECT_EQ(run({"history", "--pending"}).out, "");
  // The five are the 2 from before, the record that was set aside and resent, the write to sim:1
  // and the verify just now.
  EXPECT_EQ(server->value("SELECT count(*) FROM records WHERE state = 'done'", "spooled"), "5");
  // Dropping a number that is not in the spool is an error, not a silent success.
  EXPECT_EQ(run({"history", "--drop", "999999"}).status, 2);
}

}  // namespace
}  // namespace velmora

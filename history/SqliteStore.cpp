// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/FileChecks.h"
#include "history/SqliteStatement.h"

namespace velmora::history {

const char* const kColumns =
    "id, time, time_ms, station, tool_version, operator, program, command, usb_path, "
    "serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, "
    "verdicts, outcome, exit_status, state, simulated, register_holds, parameter_holds";

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kJournalRetryMs = 5;

// Each step takes the schema from the version before it to its own.
#define VELMORA_RECORD_COLUMNS                                                                   \
  "(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, time TEXT NOT NULL,"          \
  " time_ms INTEGER NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"                 \
  " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL, usb_path TEXT NOT NULL," \
  " serial_before TEXT NOT NULL, serial_after TEXT NOT NULL, register_image BLOB NOT NULL,"        \
  " parameter_image BLOB NOT NULL, file_name TEXT NOT NULL, file_sha256 TEXT NOT NULL,"           \
  " verdicts TEXT NOT NULL, outcome TEXT NOT NULL, exit_status INTEGER NOT NULL)"

#define VELMORA_ADD_COLUMNS(table)                                                  \
  "ALTER TABLE " table " ADD COLUMN state TEXT NOT NULL DEFAULT 'done';"           \
  "ALTER TABLE " table " ADD COLUMN simulated INTEGER NOT NULL DEFAULT 0;"         \
  "ALTER TABLE " table " ADD COLUMN register_holds TEXT NOT NULL DEFAULT '';"      \
  "ALTER TABLE " table " ADD COLUMN parameter_holds TEXT NOT NULL DEFAULT '';"     \
  "UPDATE " table " SET register_holds = CASE WHEN length(register_image) = 0 THEN ''" \
  " WHEN command = 'write' THEN 'sent' ELSE 'read' END,"                          \
  " parameter_holds = CASE WHEN length(parameter_image) = 0 THEN ''"               \
  " WHEN command = 'write' THEN 'sent' WHEN command = 'save' THEN 'saved' ELSE 'read' END;"

// Each step takes the schema from the version before it to its own, in a
// transaction of its own.
const char* const kMigrations[] = {
    // 1: the station's records, and the spool of records waiting for a server.
    "CREATE TABLE records" VELMORA_RECORD_COLUMNS ";"
    "CREATE INDEX records_time ON records(time_ms);"
    "CREATE TABLE spool" VELMORA_RECORD_COLUMNS ";",
    // 2: a unit's records by its serial number as the filter compares it,
    // a station's by time.
    "CREATE INDEX records_serial_before_key ON records(replace(serial_before, ' ', ''));"
    "CREATE INDEX records_serial_after_key ON records(replace(serial_after, ' ', ''));"
    "CREATE INDEX records_station_time ON records(station, time_ms);",
    // 3: records begun before the unit is touched, simulated units, what
    // each image holds; the spool names each record's server and keeps
    // those the server refused for good apart.
    VELMORA_ADD_COLUMNS("records")
    VELMORA_ADD_COLUMNS("spool")
    "ALTER TABLE spool ADD COLUMN server TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE spool ADD COLUMN set_aside TEXT NOT NULL DEFAULT '';"
    // Spooled before records named their server: no server to send them to.
    "UPDATE spool SET set_aside = 'spooled without the name of its server';",
};


}  // namespace

// The columns as a file of an older version has them, for reading it
// without changing it.
std::string sqlite_parts::columnsOf(int version) {
  if (version >= 3) return kColumns;
  return "id, time, time_ms, station, tool_version, operator, program, command, usb_path, "
         "serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, "
         "verdicts, outcome, exit_status, 'done', 0, "
         "CASE WHEN length(register_image) = 0 THEN '' WHEN command = 'write' THEN 'sent' ELSE 'read' END, "
         "CASE WHEN length(parameter_image) = 0 THEN '' WHEN command = 'write' THEN 'sent' "
         "WHEN command = 'save' THEN 'saved' ELSE 'read' END";
}

using sqlite_parts::Statement;
using sqlite_parts::columnsOf;

namespace {

// Refuses a store before SQLite opens anything by its name.
void checkStoreNames(const std::string& path, bool write, bool makeFolder) {
  if (path.empty()) throw StoreError("no history file (neither XDG_DATA_HOME nor HOME is set)");
  // Stores that keep nothing are no place for records.
  if (path == ":memory:") throw StoreError(path + ": keeps nothing");
  // SQLite opens these by name: never through another user's link, never a pipe.
  for (const std::string& file : sqliteFiles(path)) {
    const FileCheck check = checkFileName(file);
    if (!check.ok()) throw StoreError(file + ": " + check.reason());
  }
  if (!write) {
    // Listing creates nothing: a store that is not there is an error.
    if (const int e = platform::findFile(sqliteFileOf(path))) throw StoreError(path + ": " + systemReason(e));
  }
  if (write && makeFolder) {
    if (const int e = platform::makeFolderOf(path)) throw StoreError("cannot create the folder of " + path + ": " + systemReason(e));
  }
}

// The file by itself, as a URI that SQLite reads without its shared memory.
std::string immutableUri(const std::string& path) {
  std::string uri = "file:";
  for (const char ch : path) {
    if (ch == '?' || ch == '#' || ch == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      uri += hex;
    } else {
      uri += ch;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, bool makeFolder, Access access) : path_(path) {
  const bool write = access == Access::Write;
  checkStoreNames(path, write, makeFolder);
  const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(path + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    if (write) prepareForWriting();
    else prepareForReading();
  } catch (const StoreError& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(path + ": " + e.what());
  }
}

void SqliteStore::prepareForReading() {
  // A WAL file that no program writes now, in a folder this user may not
  // write: SQLite cannot make the shared-memory file it reads through.
  // With no log waiting beside it, the file alone is the whole store.
  if (sqlite3_exec(db_, "SELECT 1 FROM velmora_schema LIMIT 0", nullptr, nullptr, nullptr) != SQLITE_OK &&
      (sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_READONLY && platform::findFile(path_ + "-wal") != 0) {
    sqlite3_close(db_);
    db_ = nullptr;
    if (sqlite3_open_v2(immutableUri(path_).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
      throw StoreError(db_ ? sqlite3_errmsg(db_) : "out of memory");
  }
  Statement s(db_, "SELECT version FROM velmora_schema");
  if (s.step()) version_ = static_cast<int>(s.number(0));
  if (version_ > schemaVersion())
    throw StoreError("schema version " + std::to_string(version_) + " is newer than this program's (" +
                     std::to_string(schemaVersion()) + ")");
}

void SqliteStore::prepareForWriting() {
  const char* file = sqlite3_db_filename(db_, "main");
  if (!file || !*file) throw StoreError("keeps nothing (in memory)");
  if (sqlite3_db_readonly(db_, "main") == 1) throw StoreError("opened read-only: keeps no record");
  // The window and the command line write at the same time; readers never
  // wait for a writer. A commit survives the program being killed at once;
  // the log reaches the disk at checkpoints, not at each record, so that a
  // tray of units is not kept waiting for one disk flush per unit (a power
  // cut may lose the last records, never tear one).
  // Switching a new file to WAL takes its exclusive lock without the busy
  // handler: a second program opening the file at that moment is told
  // "database is locked" at once. It tries again, as long as it would wait.
  for (int waited = 0;; waited += kJournalRetryMs) {
    const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc & 0xFF) != SQLITE_BUSY || waited >= kBusyTimeoutMs) throw StoreError(sqlite3_errmsg(db_));
    sqlite3_sleep(kJournalRetryMs);
  }
  exec("PRAGMA synchronous=NORMAL");
  migrate();
  version_ = schemaVersion();
}

void SqliteStore::migrate() {
  // One transaction per step: a step that fails leaves the file at the step before.
  for (;;) {
    exec("BEGIN IMMEDIATE");
    try {
      exec("CREATE TABLE IF NOT EXISTS velmora_schema(version INTEGER NOT NULL)");
      int version = 0;
      {
        Statement s(db_, "SELECT version FROM velmora_schema");
        if (s.step()) version = static_cast<int>(s.number(0));
        else exec("INSERT INTO velmora_schema VALUES(0)");
      }
      if (version > schemaVersion())
        throw StoreError("schema version " + std::to_string(version) + " is newer than this program's (" +
                         std::to_string(schemaVersion()) + ")");
      if (version == schemaVersion()) {
        exec("COMMIT");
        return;
      }
      exec(kMigrations[version]);
      exec(("UPDATE velmora_schema SET version = " + std::to_string(version + 1)).c_str());
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

SqliteStore::~SqliteStore() { sqlite3_close(db_); }

int schemaVersion() { return static_cast<int>(std::size(kMigrations)); }

int storedSchemaVersion(const std::string& path) {
  sqlite3* db = nullptr;
  int version = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT version FROM velmora_schema", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return version;
}

void SqliteStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw StoreError(why);
  }
}

void SqliteStore::checkWritable() {
  // Takes the write lock: a read-only file or folder fails here, not after
  // the unit was written.
  try {
    exec("BEGIN IMMEDIATE");
    exec("ROLLBACK");
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

void SqliteStore::insert(const char* table, const Record& r, const std::string* server) {
  std::string sql = std::string("INSERT INTO ") + table + "(" + kColumns + (server ? ", server" : "") +
                    ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?" + (server ? ",?" : "") + ")";
  // The outcome completes a begun record (in the spool too, while it waits there).
  sql += completingBegun(table, kColumns);
  Statement s(db_, sql);
  s.text(1, r.id);
  s.text(2, r.time);
  s.integer(3, r.timeMs);
  s.text(4, r.station);
  s.text(5, r.toolVersion);
  s.text(6, r.operatorName);
  s.text(7, r.program);
  s.text(8, r.command);
  s.text(9, r.usbPath);
  s.text(10, r.serialBefore);
  s.text(11, r.serialAfter);
  s.blob(12, r.registerImage);
  s.blob(13, r.parameterImage);
  s.text(14, r.fileName);
  s.text(15, r.fileSha256);
  s.text(16, verdictsJson(r.verdicts));
  s.text(17, r.outcome);
  s.integer(18, r.exitStatus);
  s.text(19, r.state);
  s.integer(20, r.simulated ? 1 : 0);
  s.text(21, r.registerHolds);
  s.text(22, r.parameterHolds);
  if (server) s.text(23, *server);
  s.step();
}

void SqliteStore::add(const Record& record) {
  try {
    insert("records", record, nullptr);  // one statement: one transaction
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

void SqliteStore::spool(const Record& record, const std::string& server) {
  try {
    insert("spool", record, &server);
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

int SqliteStore::spooled(const std::string& server) {
  Statement s(db_, "SELECT count(*) FROM spool WHERE server = ? AND set_aside = ''");
  s.text(1, server);
  s.step();
  return static_cast<int>(s.number(0));
}

int SqliteStore::forward(const std::string& server, const std::function<bool(const Record&)>& send,
                         const std::function<void(const Record&, const std::string&)>& setAside,
                         const std::function<bool()>& keepGoing, int batch) {
  for (;;) {
    if (!keepGoing()) return spooled(server);
    exec("BEGIN IMMEDIATE");
    bool reachable = true;
    size_t taken = 0;
    try {
      std::vector<std::pair<int64_t, Record>> waiting;
      {
        Statement s(db_, std::string("SELECT seq, ") + kColumns +
                             " FROM spool WHERE server = ? AND set_aside = '' ORDER BY seq LIMIT ?");
        s.text(1, server);
        s.integer(2, batch);
        while (s.step()) waiting.emplace_back(s.number(0), s.record(1));
      }
      taken = waiting.size();
      for (const auto& [seq, record] : waiting) {
        std::string refused;
        try {
          reachable = send(record);
        } catch (const StoreError& e) {
          refused = e.what();
        }
        if (!reachable) break;
        Statement d(db_, refused.empty() ? "DELETE FROM spool WHERE seq = ?1"
                                         : "UPDATE spool SET set_aside = ?2 WHERE seq = ?1");
        d.integer(1, seq);
        if (!refused.empty()) d.text(2, refused);
        d.step();
        if (!refused.empty()) setAside(record, refused);
        if (!keepGoing()) break;
      }
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    if (!reachable || taken < static_cast<size_t>(batch)) return spooled(server);
  }
}

std::vector<Pending> SqliteStore::pending() {
  std::vector<Pending> out;
  Statement s(db_, std::string("SELECT seq, server, set_aside, ") + kColumns + " FROM spool ORDER BY seq");
  while (s.step()) out.push_back({s.number(0), s.column(1), s.column(2), s.record(3)});
  return out;
}

bool SqliteStore::resend(int64_t seq, const std::string& server) {
  Statement s(db_, "UPDATE spool SET set_aside = '', server = ?2 WHERE seq = ?1");
  s.integer(1, seq);
  s.text(2, server);
  s.step();
  return sqlite3_changes(db_) > 0;
}

bool SqliteStore::drop(int64_t seq) {
  Statement s(db_, "DELETE FROM spool WHERE seq = ?");
  s.integer(1, seq);
  s.step();
  return sqlite3_changes(db_) > 0;
}

}  // namespace velmora::history

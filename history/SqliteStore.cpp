// SPDX-License-Identifier: GPL-3.0-or-later
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/FileChecks.h"
#include "history/Stores.h"

namespace velmora::history {

const char* const kColumns =
    "id, time, time_ms, station, tool_version, operator, program, command, usb_path, "
    "serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, "
    "verdicts, outcome, exit_status";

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

// Each step takes the schema from the version before it to its own.
const char* const kMigrations[] = {
    // 1: the station's records, and the spool of records waiting for a server.
    "CREATE TABLE records" VELMORA_RECORD_COLUMNS ";"
    "CREATE INDEX records_time ON records(time_ms);"
    "CREATE TABLE spool" VELMORA_RECORD_COLUMNS ";",
};

}  // namespace

std::vector<std::pair<std::string, bool>> parseVerdicts(const std::string& text) {
  std::vector<std::pair<std::string, bool>> v;
  const auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!j.is_object()) return v;
  for (auto it = j.begin(); it != j.end(); ++it) v.emplace_back(it.key(), it.value().is_boolean() && it.value().get<bool>());
  return v;
}

namespace {

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      throw StoreError(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  void text(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, const std::vector<uint8_t>& b) {
    // No bytes are still a value, not NULL.
    if (b.empty()) sqlite3_bind_zeroblob(stmt_, i, 0);
    else sqlite3_bind_blob(stmt_, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  void integer(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(sqlite3_errmsg(db_));
  }
  std::string column(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : "";
  }
  std::vector<uint8_t> bytes(int i) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, i)) : std::vector<uint8_t>{};
  }
  int64_t number(int i) const { return sqlite3_column_int64(stmt_, i); }
  Record record(int first) const {
    Record r;
    r.id = column(first + 0);
    r.time = column(first + 1);
    r.timeMs = number(first + 2);
    r.station = column(first + 3);
    r.toolVersion = column(first + 4);
    r.operatorName = column(first + 5);
    r.program = column(first + 6);
    r.command = column(first + 7);
    r.usbPath = column(first + 8);
    r.serialBefore = column(first + 9);
    r.serialAfter = column(first + 10);
    r.registerImage = bytes(first + 11);
    r.parameterImage = bytes(first + 12);
    r.fileName = column(first + 13);
    r.fileSha256 = column(first + 14);
    r.verdicts = parseVerdicts(column(first + 15));
    r.outcome = column(first + 16);
    r.exitStatus = static_cast<int>(number(first + 17));
    return r;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

SqliteStore::SqliteStore(const std::string& path, bool makeFolder) : path_(path) {
  if (path.empty()) throw StoreError("no history file (neither XDG_DATA_HOME nor HOME is set)");
  // SQLite opens these by name: never through another user's link, never a pipe.
  for (const std::string& file : sqliteFiles(path)) {
    const FileCheck check = checkFileName(file);
    if (!check.ok()) throw StoreError(file + ": " + check.reason());
  }
  if (makeFolder) {
    if (const int e = makeFolders(folderOf(path)))
      throw StoreError("cannot create " + folderOf(path) + ": " + std::strerror(e));
  }
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(path + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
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
      if (version < schemaVersion()) {
        for (; version < schemaVersion(); ++version) exec(kMigrations[version]);
        exec(("UPDATE velmora_schema SET version = " + std::to_string(version)).c_str());
      }
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const StoreError& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(path + ": " + e.what());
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

void SqliteStore::insert(const char* table, const Record& r) {
  Statement s(db_, std::string("INSERT INTO ") + table + "(" + kColumns +
                       ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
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
  s.step();
}

void SqliteStore::add(const Record& record) {
  try {
    insert("records", record);  // one statement: one transaction
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

void SqliteStore::spool(const Record& record) {
  try {
    insert("spool", record);
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

int SqliteStore::spooled() {
  Statement s(db_, "SELECT count(*) FROM spool");
  s.step();
  return static_cast<int>(s.number(0));
}

int SqliteStore::forward(const std::function<bool(const Record&)>& send) {
  exec("BEGIN IMMEDIATE");
  try {
    std::vector<std::pair<int64_t, Record>> waiting;
    {
      Statement s(db_, std::string("SELECT seq, ") + kColumns + " FROM spool ORDER BY seq");
      while (s.step()) waiting.emplace_back(s.number(0), s.record(1));
    }
    size_t sent = 0;
    for (; sent < waiting.size() && send(waiting[sent].second); ++sent) {
      Statement d(db_, "DELETE FROM spool WHERE seq = ?");
      d.integer(1, waiting[sent].first);
      d.step();
    }
    exec("COMMIT");
    return static_cast<int>(waiting.size() - sent);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<Record> SqliteStore::query(const Filter& f) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM records WHERE 1";
  if (!f.station.empty()) sql += " AND station = ?1";
  if (f.sinceMs) sql += " AND time_ms >= ?2";
  if (!f.serial.empty())
    sql += " AND (serial_before = ?3 OR serial_after = ?3 OR replace(serial_before, ' ', '') = ?3"
           " OR replace(serial_after, ' ', '') = ?3)";
  sql += " ORDER BY time_ms DESC, seq DESC";
  try {
    Statement s(db_, sql);
    if (!f.station.empty()) s.text(1, f.station);
    if (f.sinceMs) s.integer(2, *f.sinceMs);
    if (!f.serial.empty()) s.text(3, f.serial);
    std::vector<Record> out;
    while (s.step()) out.push_back(s.record(0));
    return out;
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

}  // namespace velmora::history

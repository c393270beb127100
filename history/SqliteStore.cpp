// SPDX-License-Identifier: GPL-3.0-or-later
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/FileChecks.h"
#include "history/Stores.h"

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

// The columns as a file of an older version has them, for reading it
// without changing it.
std::string columnsOf(int version) {
  if (version >= 3) return kColumns;
  return "id, time, time_ms, station, tool_version, operator, program, command, usb_path, "
         "serial_before, serial_after, register_image, parameter_image, file_name, file_sha256, "
         "verdicts, outcome, exit_status, 'done', 0, "
         "CASE WHEN length(register_image) = 0 THEN '' WHEN command = 'write' THEN 'sent' ELSE 'read' END, "
         "CASE WHEN length(parameter_image) = 0 THEN '' WHEN command = 'write' THEN 'sent' "
         "WHEN command = 'save' THEN 'saved' ELSE 'read' END";
}

}  // namespace

namespace {

// The verdicts as verdictsJson writes them, {"name":true,...} with plain
// names, read without a JSON parser (a listing reads millions); false for
// any other text.
bool parsePlainVerdicts(const std::string& text, std::vector<std::pair<std::string, bool>>& v) {
  size_t at = 0;
  auto take = [&](const char* word) {
    const size_t n = std::strlen(word);
    if (text.compare(at, n, word) != 0) return false;
    at += n;
    return true;
  };
  if (!take("{")) return false;
  if (take("}")) return at == text.size();
  for (;;) {
    if (!take("\"")) return false;
    const size_t end = text.find('"', at);
    if (end == std::string::npos || text.find('\\', at) < end) return false;
    std::string name = text.substr(at, end - at);
    at = end + 1;
    if (!take(":")) return false;
    bool good;
    if (take("true")) good = true;
    else if (take("false")) good = false;
    else return false;
    // A name given twice keeps its first place and its last value, as an object would.
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.first == name; });
    if (it == v.end()) v.emplace_back(std::move(name), good);
    else it->second = good;
    if (take("}")) return at == text.size();
    if (!take(",")) return false;
  }
}

}  // namespace

std::vector<std::pair<std::string, bool>> parseVerdicts(const std::string& text) {
  std::vector<std::pair<std::string, bool>> v;
  if (parsePlainVerdicts(text, v)) return v;
  v.clear();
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
    record(first, r);
    return r;
  }
  // Into a record kept from row to row: its strings keep their memory.
  void record(int first, Record& r) const {
    assign(r.id, first + 0);
    assign(r.time, first + 1);
    r.timeMs = number(first + 2);
    assign(r.station, first + 3);
    assign(r.toolVersion, first + 4);
    assign(r.operatorName, first + 5);
    assign(r.program, first + 6);
    assign(r.command, first + 7);
    assign(r.usbPath, first + 8);
    assign(r.serialBefore, first + 9);
    assign(r.serialAfter, first + 10);
    assignBytes(r.registerImage, first + 11);
    assignBytes(r.parameterImage, first + 12);
    assign(r.fileName, first + 13);
    assign(r.fileSha256, first + 14);
    if (sqlite3_column_type(stmt_, first + 15) == SQLITE_NULL) r.verdicts.clear();
    else r.verdicts = parseVerdicts(column(first + 15));
    assign(r.outcome, first + 16);
    r.exitStatus = static_cast<int>(number(first + 17));
    assign(r.state, first + 18);
    r.simulated = number(first + 19) != 0;
    assign(r.registerHolds, first + 20);
    assign(r.parameterHolds, first + 21);
  }
  void assign(std::string& to, int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    if (p) to.assign(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
    else to.clear();
  }
  void assignBytes(std::vector<uint8_t>& to, int i) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    if (p) to.assign(p, p + sqlite3_column_bytes(stmt_, i));
    else to.clear();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

SqliteStore::SqliteStore(const std::string& path, bool makeFolder, Access access) : path_(path) {
  if (path.empty()) throw StoreError("no history file (neither XDG_DATA_HOME nor HOME is set)");
  const bool write = access == Access::Write;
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
    if (!write) {
      // A WAL file that no program writes now, in a folder this user may not
      // write: SQLite cannot make the shared-memory file it reads through.
      // With no log waiting beside it, the file alone is the whole store.
      if (sqlite3_exec(db_, "SELECT 1 FROM velmora_schema LIMIT 0", nullptr, nullptr, nullptr) != SQLITE_OK &&
          (sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_READONLY && platform::findFile(path + "-wal") != 0) {
        sqlite3_close(db_);
        db_ = nullptr;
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
        uri += "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK)
          throw StoreError(db_ ? sqlite3_errmsg(db_) : "out of memory");
      }
      Statement s(db_, "SELECT version FROM velmora_schema");
      if (s.step()) version_ = static_cast<int>(s.number(0));
      if (version_ > schemaVersion())
        throw StoreError("schema version " + std::to_string(version_) + " is newer than this program's (" +
                         std::to_string(schemaVersion()) + ")");
      return;
    }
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
  } catch (const StoreError& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(path + ": " + e.what());
  }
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

namespace {

// Binds the values in their order as ?1, ?2, ...
struct SqliteValues {
  std::vector<SqlValue> values;
  Bind bind() {
    return [this](const SqlValue& v) {
      values.push_back(v);
      return "?" + std::to_string(values.size());
    };
  }
  void into(Statement& s) const {
    for (size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (values[i].number) s.integer(at, std::stoll(values[i].text));
      else s.text(at, values[i].text);
    }
  }
};

}  // namespace

void SqliteStore::each(const Filter& f, Fields fields, const std::function<bool(const Record&)>& row) {
  try {
    SqliteValues v;
    std::string sql = listingSql(f, fields, Dialect::sqlite, v.bind());
    // A file of an older schema, read as it is.
    if (version_ < 3) {
      const std::string added = ", state, simulated, register_holds, parameter_holds";
      const size_t at = sql.find(added);
      if (at != std::string::npos) sql.replace(at, added.size(), columnsOf(version_).substr(std::string(columnsOf(version_)).find(", 'done'")));
    }
    Statement s(db_, sql);
    v.into(s);
    Record r;
    while (s.step()) {
      s.record(0, r);
      if (!row(r)) break;
    }
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

std::vector<DaySummary> SqliteStore::summary(const Filter& f) {
  try {
    SqliteValues v;
    Statement s(db_, summarySql(f, Dialect::sqlite, v.bind()));
    v.into(s);
    std::vector<DaySummary> out;
    while (s.step())
      out.push_back({s.column(0), s.column(1), s.number(2), s.number(3), s.number(4), s.number(5), s.column(6),
                     s.number(7)});
    return out;
  } catch (const StoreError& e) {
    throw StoreError(path_ + ": " + e.what());
  }
}

std::string sqliteVersionText() { return sqlite3_libversion(); }

}  // namespace velmora::history

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The SQLite store's statements, shared by its files (not an interface).
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "history/Stores.h"

namespace velmora::history::sqlite_parts {

// Holds one prepared SQLite statement from compiling to finalizing, and turns failures to prepare
// or step into StoreError. A caller binds its values, calls step(), and reads the current row
// while step() returns true. Bound positions count from 1, columns from 0. The connection is
// borrowed and must outlive the object; values read are copied out, so they survive the next
// step().
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    // SQLite leaves stmt_ null on failure, so nothing is lost although a throwing constructor
    // skips the destructor.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      throw StoreError(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  void text(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so s may be a temporary.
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
    // A database still busy after the timeout ends here too. An INSERT or UPDATE without rows to
    // return ends in SQLITE_DONE above, giving false.
    throw StoreError(sqlite3_errmsg(db_));
  }
  std::string column(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // The length is asked for after the text, since fetching the text may convert the value and
    // change its size.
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
    // Offsets follow the order of kColumns, and first skips what a query selects ahead of them:
    // pending() passes 3, so id is column 3 and verdicts column 18.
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
    // A listing may leave the verdicts out as NULL; a reused record must then lose those of the
    // row before.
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
    // SQLite returns a null pointer for a blob of no bytes as well as for NULL, so both end as an
    // empty vector.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    if (p) to.assign(p, p + sqlite3_column_bytes(stmt_, i));
    else to.clear();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The columns as a file of an older version has them, for reading it
// without changing it.
std::string columnsOf(int version);

}  // namespace velmora::history::sqlite_parts

// SPDX-License-Identifier: GPL-3.0-or-later
// What the SQLite store answers: listings and summaries.
#include <string>
#include <vector>

#include "history/SqliteStatement.h"

namespace velmora::history {

using sqlite_parts::Statement;
using sqlite_parts::columnsOf;

namespace {

// Binds the values in their order as ?1, ?2, ...
struct SqliteValues {
  std::vector<SqlValue> values;
  Bind bind() {
    // The returned function points at this object, which must stay in place while the statement
    // text is built. The size after the push is the placeholder's number: the first value gets ?1,
    // the second ?2.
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
      // The older file lacks these four columns. The tail of columnsOf() from 'done' on puts four
      // expressions in their place, so record() finds each value at its usual position.
      if (at != std::string::npos) sql.replace(at, added.size(), columnsOf(version_).substr(std::string(columnsOf(version_)).find(", 'done'")));
    }
    Statement s(db_, sql);
    v.into(s);
    // One record serves all rows: the next row overwrites it, so the callback must copy what it
    // wants to keep.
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
    // Building the text is what fills v, so into() can bind only afterwards.
    Statement s(db_, summarySql(f, Dialect::sqlite, v.bind()));
    v.into(s);
    std::vector<DaySummary> out;
    while (s.step())
      out.push_back({s.column(0), s.column(1), s.number(2), s.number(3), s.number(4), s.number(5), s.column(6),
                     s.number(7)});
    return out;
  } catch (const StoreError& e) {
    // Statement throws SQLite's message alone; the path tells which store failed.
    throw StoreError(path_ + ": " + e.what());
  }
}

std::string sqliteVersionText() { return sqlite3_libversion(); }

}  // namespace velmora::history

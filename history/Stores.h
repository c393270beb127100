// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two kinds of store behind openStore().
#include <functional>
#include <mutex>
#include <string>

#include "history/History.h"

struct sqlite3;
struct pg_conn;

namespace velmora::history {

struct LibPq;

// The record's columns, in the order every statement lists them.
extern const char* const kColumns;
constexpr int kColumnCount = 18;

// The column list of a listing: the images and verdicts left out (NULL)
// when the listing does not show them.
std::string columns(Fields fields);

// The statements of the questions asked of a store, the same for both kinds
// but for their placeholders and a few functions.
enum class Dialect { sqlite, postgres };
struct SqlValue {
  std::string text;
  bool number = false;
};
// Takes a value into the statement: returns its placeholder (or the value
// itself, quoted, for a statement typed into a database's own shell).
using Bind = std::function<std::string(const SqlValue&)>;
std::string listingSql(const Filter& filter, Fields fields, Dialect dialect, const Bind& bind);
// Rows: station, day, units, good, failed, first-pass good, top failure, its count.
std::string summarySql(const Filter& filter, Dialect dialect, const Bind& bind);
// A value as a literal of the statement.
std::string quoted(const SqlValue& value);

// The verdicts from their JSON text.
std::vector<std::pair<std::string, bool>> parseVerdicts(const std::string& text);

// An SQLite file: the station's own history, and the spool of a server.
class SqliteStore : public Store {
 public:
  // Creates the file (and, when makeFolder is set, its folder) and migrates.
  SqliteStore(const std::string& path, bool makeFolder);
  ~SqliteStore() override;

  void checkWritable() override;
  void add(const Record& record) override;
  void each(const Filter& filter, Fields fields, const std::function<bool(const Record&)>& row) override;
  std::vector<DaySummary> summary(const Filter& filter) override;
  std::string name() const override { return path_; }

  // The spool: records waiting for the server, in the order they came.
  void spool(const Record& record);
  // Hands each waiting record to send, oldest first, inside one write
  // transaction so that two programs on the station do not send the same
  // records in two orders; a record is dropped from the spool once send
  // returns true. Stops at the first false. Returns the records left.
  int forward(const std::function<bool(const Record&)>& send);
  int spooled();

 private:
  void exec(const char* sql);
  void insert(const char* table, const Record& r);
  std::string path_;
  sqlite3* db_ = nullptr;
};

// A PostgreSQL server that the line shares, with a local spool.
class PostgresStore : public Store {
 public:
  PostgresStore(const std::string& url, const std::string& spoolPath);
  ~PostgresStore() override;

  void checkWritable() override;
  void add(const Record& record) override;
  void each(const Filter& filter, Fields fields, const std::function<bool(const Record&)>& row) override;
  std::vector<DaySummary> summary(const Filter& filter) override;
  std::string name() const override;

 private:
  bool connect();
  // Connected, the spool sent on; throws when the server cannot be reached.
  void readyToRead();
  void disconnect();
  bool insert(const Record& r);
  SqliteStore* spoolStore();
  void forwardSpool();
  std::string url_;
  std::string spoolPath_;
  std::string spoolError_;
  std::string lastError_;  // why the server could not be reached
  std::unique_ptr<SqliteStore> spool_;
  const LibPq& pq_;
  pg_conn* conn_ = nullptr;
  bool spoolLeft_ = true;  // records may wait in the spool
};

}  // namespace velmora::history

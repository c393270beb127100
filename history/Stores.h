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
  std::vector<Record> query(const Filter& filter) override;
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
  std::vector<Record> query(const Filter& filter) override;
  std::string name() const override;

 private:
  bool connect();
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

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
constexpr int kColumnCount = 22;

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
// The end of a record's INSERT: the same id again replaces a begun record
// with its outcome, every one of the columns but the id; nothing else is
// taken twice.
std::string completingBegun(const std::string& table, const std::string& columns);

// The verdicts from their JSON text.
std::vector<std::pair<std::string, bool>> parseVerdicts(const std::string& text);

// Longest text of a record's field: a record that the store would refuse
// is refused before anything is touched.
constexpr size_t kMaxFieldBytes = 4096;
// The record as every store takes it: text that is no UTF-8 (a name or a
// path of other bytes) and control characters escaped; throws StoreError
// for a field longer than kMaxFieldBytes.
Record storable(Record r);

// An SQLite file: the station's own history, and the spool of a server.
class SqliteStore : public Store {
 public:
  enum class Access { Write, Read };
  // Write: creates the file (and, when makeFolder is set, its folder) and
  // migrates. Read: the file must exist and is neither created nor changed.
  SqliteStore(const std::string& path, bool makeFolder, Access access = Access::Write);
  ~SqliteStore() override;

  void checkWritable() override;
  void add(const Record& record) override;
  void each(const Filter& filter, Fields fields, const std::function<bool(const Record&)>& row) override;
  std::vector<DaySummary> summary(const Filter& filter) override;
  std::string name() const override { return path_; }

  // The spool: records waiting for server, in the order they came.
  void spool(const Record& record, const std::string& server);
  // Hands the records waiting for server to send, oldest first, in batches
  // of at most batch records, each batch one short write transaction so that
  // no other program on the station waits long for its record. send returns
  // true once the server has the record (dropped from the spool), false when
  // the server cannot be reached (forwarding stops), or throws StoreError
  // when it refuses the record for good (set aside, with setAside called).
  // Stops when keepGoing() is false. Returns the records left for server.
  int forward(const std::string& server, const std::function<bool(const Record&)>& send,
              const std::function<void(const Record&, const std::string&)>& setAside,
              const std::function<bool()>& keepGoing, int batch = 100);
  int spooled(const std::string& server);
  std::vector<Pending> pending();
  bool resend(int64_t seq, const std::string& server);
  bool drop(int64_t seq);

 private:
  void prepareForReading();
  void prepareForWriting();
  void exec(const char* sql);
  void migrate();
  void insert(const char* table, const Record& r, const std::string* server);
  std::string path_;
  sqlite3* db_ = nullptr;
  int version_ = 0;  // of the file, when read
};

// A PostgreSQL server that the line shares, with a local spool.
class PostgresStore : public Store {
 public:
  // spec: a URL or a connection string of keywords. Throws StoreError for
  // one that libpq does not take.
  PostgresStore(const std::string& spec, const std::string& spoolPath, bool readOnly = false);
  ~PostgresStore() override;

  void checkWritable() override;
  void add(const Record& record) override;
  void forward(int budgetMs) override;
  void setNotice(std::function<void(const std::string&)> notice) override { notice_ = std::move(notice); }
  void each(const Filter& filter, Fields fields, const std::function<bool(const Record&)>& row) override;
  std::vector<DaySummary> summary(const Filter& filter) override;
  std::string name() const override;

 private:
  bool connect();
  // Brings the server's schema up to this program's version (a listing
  // only reads it); throws StoreError, disconnected, when it cannot.
  void migrate();
  // Connected, the spool sent on; throws when the server cannot be reached.
  void readyToRead();
  void disconnect();
  bool insert(const Record& r);
  SqliteStore* spoolStore();
  void spool(const Record& r);
  std::string clean(std::string message) const;
  std::string url_;
  std::string password_;  // never in a message
  std::string spoolPath_;
  std::string spoolError_;
  std::string lastError_;  // why the server could not be reached
  std::unique_ptr<SqliteStore> spool_;
  std::function<void(const std::string&)> notice_;
  const LibPq& pq_;
  pg_conn* conn_ = nullptr;
  bool readOnly_ = false;
  bool tried_ = false;  // one connection per program run: a silent server costs one wait
  bool spoolSaid_ = false;
  int connectTimeoutS_ = 5;
  int version_ = 0;  // of the server's schema
};

}  // namespace velmora::history

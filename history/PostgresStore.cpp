// SPDX-License-Identifier: GPL-3.0-or-later
#include <libpq-fe.h>

#include <cstdlib>

#include "common/SharedLibrary.h"
#include "history/Stores.h"

namespace velmora::history {

// The functions of the PostgreSQL client library that the store uses.
struct LibPq {
  // Loaded once; throws StoreError when the library is missing.
  static const LibPq& get();
  LibPq();
  SharedLibrary lib{"libpq.so.5"};
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQconnectdbParams) PQconnectdbParams = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQexec) PQexec = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQgetResult) PQgetResult = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQsendQueryParams) PQsendQueryParams = nullptr;
  decltype(&::PQsetSingleRowMode) PQsetSingleRowMode = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
};

namespace {

// How long a station waits for a server that does not answer before the
// record goes to the spool (unless the URL says otherwise).
constexpr const char* kConnectTimeoutS = "5";

// Taken by whoever creates or migrates the schema, so that two stations
// starting at once do not both do it.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7627013459381221)";

const char* const kMigrations[] = {
    // 1: the line's records.
    "CREATE TABLE records(seq BIGSERIAL NOT NULL, id UUID PRIMARY KEY, time TEXT NOT NULL,"
    " time_ms BIGINT NOT NULL, station TEXT NOT NULL, tool_version TEXT NOT NULL,"
    " operator TEXT NOT NULL, program TEXT NOT NULL, command TEXT NOT NULL,"
    " usb_path TEXT NOT NULL, serial_before TEXT NOT NULL, serial_after TEXT NOT NULL,"
    " register_image BYTEA NOT NULL, parameter_image BYTEA NOT NULL, file_name TEXT NOT NULL,"
    " file_sha256 TEXT NOT NULL, verdicts TEXT NOT NULL, outcome TEXT NOT NULL,"
    " exit_status INTEGER NOT NULL);"
    "CREATE INDEX records_time ON records(time_ms);"
    "CREATE INDEX records_serial_before ON records(serial_before);"
    "CREATE INDEX records_serial_after ON records(serial_after);",
    // 2: a unit's records by its serial number as the filter compares it
    // (the plain serial indexes served no question), a station's by time.
    "CREATE INDEX records_serial_before_key ON records((replace(serial_before, ' ', '')));"
    "CREATE INDEX records_serial_after_key ON records((replace(serial_after, ' ', '')));"
    "CREATE INDEX records_station_time ON records(station, time_ms);"
    "DROP INDEX records_serial_before;"
    "DROP INDEX records_serial_after;",
};
static_assert(std::size(kMigrations) == 2, "both stores carry the same schema version");

class Result {
 public:
  Result(const LibPq& pq, PGresult* r) : pq_(pq), r_(r) {}
  ~Result() { pq_.PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    const auto s = pq_.PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  PGresult* get() const { return r_; }
  std::string text(int row, int col) const { return pq_.PQgetvalue(r_, row, col); }

 private:
  const LibPq& pq_;
  PGresult* r_;
};

std::vector<uint8_t> fromHex(const std::string& text) {
  // bytea as the server sends it in text form: \x0a1b...
  std::vector<uint8_t> out;
  auto nibble = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  for (size_t i = 2; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return out;
}

}  // namespace

// The client library is loaded when a server is first named, not linked: it
// brings the whole security stack with it, whose relocations every start of
// the window and of the command line would pay for.
LibPq::LibPq() {
  lib.bind(PQclear, "PQclear");
  lib.bind(PQconnectdbParams, "PQconnectdbParams");
  lib.bind(PQerrorMessage, "PQerrorMessage");
  lib.bind(PQexec, "PQexec");
  lib.bind(PQexecParams, "PQexecParams");
  lib.bind(PQfinish, "PQfinish");
  lib.bind(PQgetResult, "PQgetResult");
  lib.bind(PQgetvalue, "PQgetvalue");
  lib.bind(PQntuples, "PQntuples");
  lib.bind(PQresultStatus, "PQresultStatus");
  lib.bind(PQsendQueryParams, "PQsendQueryParams");
  lib.bind(PQsetSingleRowMode, "PQsetSingleRowMode");
  lib.bind(PQstatus, "PQstatus");
}

const LibPq& LibPq::get() {
  static const LibPq pq;
  if (!pq.lib.error().empty())
    throw StoreError("the PostgreSQL client library cannot be loaded: " + pq.lib.error());
  return pq;
}

PostgresStore::PostgresStore(const std::string& url, const std::string& spoolPath)
    : url_(url), spoolPath_(spoolPath), pq_(LibPq::get()) {}

PostgresStore::~PostgresStore() { disconnect(); }

std::string PostgresStore::name() const {
  // Without a password that the URL may carry.
  std::string s = url_;
  const size_t scheme = s.find("://");
  const size_t at = s.find('@', scheme);
  const size_t slash = s.find('/', scheme + 3);
  if (scheme != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const size_t colon = s.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
  }
  return s;
}

void PostgresStore::disconnect() {
  if (conn_) pq_.PQfinish(conn_);
  conn_ = nullptr;
}

bool PostgresStore::connect() {
  if (conn_ && pq_.PQstatus(conn_) == CONNECTION_OK) return true;
  disconnect();
  // The URL's own settings come last and win.
  // The server's notices ("... already exists, skipping") are not the
  // technician's business.
  const char* keys[] = {"connect_timeout", "application_name", "options", "dbname", nullptr};
  const char* values[] = {kConnectTimeoutS, "velmora", "-c client_min_messages=warning", url_.c_str(), nullptr};
  conn_ = pq_.PQconnectdbParams(keys, values, 1);
  if (!conn_ || pq_.PQstatus(conn_) != CONNECTION_OK) {
    lastError_ = conn_ ? pq_.PQerrorMessage(conn_) : "out of memory";
    while (!lastError_.empty() && (lastError_.back() == '\n' || lastError_.back() == ' ')) lastError_.pop_back();
    disconnect();
    return false;
  }
  // A schema already up to date (the usual case) costs one question, no
  // transaction and no lock; a missing table only fails this question.
  {
    Result r(pq_, pq_.PQexec(conn_, "SELECT version FROM velmora_schema"));
    if (r.ok() && pq_.PQntuples(r.get()) == 1 && std::atoi(pq_.PQgetvalue(r.get(), 0, 0)) == schemaVersion())
      return true;
  }
  auto run = [this](const char* sql) {
    Result r(pq_, pq_.PQexec(conn_, sql));
    if (!r.ok()) throw StoreError(name() + ": " + pq_.PQerrorMessage(conn_));
  };
  // One transaction per step, each reading the version again under the lock.
  try {
    for (;;) {
      run("BEGIN");
      run(kSchemaLock);
      run("CREATE TABLE IF NOT EXISTS velmora_schema(version INTEGER NOT NULL)");
      int version = 0;
      {
        Result r(pq_, pq_.PQexec(conn_, "SELECT version FROM velmora_schema"));
        if (!r.ok()) throw StoreError(name() + ": " + pq_.PQerrorMessage(conn_));
        if (pq_.PQntuples(r.get()) > 0) version = std::atoi(pq_.PQgetvalue(r.get(), 0, 0));
        else run("INSERT INTO velmora_schema VALUES(0)");
      }
      if (version > schemaVersion())
        throw StoreError(name() + ": schema version " + std::to_string(version) +
                         " is newer than this program's (" + std::to_string(schemaVersion()) + ")");
      if (version == schemaVersion()) {
        run("COMMIT");
        break;
      }
      run(kMigrations[version]);
      run(("UPDATE velmora_schema SET version = " + std::to_string(version + 1)).c_str());
      run("COMMIT");
    }
  } catch (const StoreError&) {
    // A server that is reachable but refuses the schema is no place for records.
    disconnect();
    throw;
  }
  return true;
}

SqliteStore* PostgresStore::spoolStore() {
  if (!spool_) {
    try {
      spool_ = std::make_unique<SqliteStore>(spoolPath_, spoolPath_ == defaultStorePath());
    } catch (const StoreError& e) {
      spoolError_ = e.what();
    }
  }
  return spool_.get();
}

bool PostgresStore::insert(const Record& r) {
  // No bytes are still a value, not NULL.
  auto bytes = [](const std::vector<uint8_t>& b) {
    return b.empty() ? "" : reinterpret_cast<const char*>(b.data());
  };
  const std::string verdicts = verdictsJson(r.verdicts);
  const std::string timeMs = std::to_string(r.timeMs);
  const std::string exitStatus = std::to_string(r.exitStatus);
  const char* values[kColumnCount] = {
      r.id.c_str(), r.time.c_str(), timeMs.c_str(), r.station.c_str(), r.toolVersion.c_str(),
      r.operatorName.c_str(), r.program.c_str(), r.command.c_str(), r.usbPath.c_str(),
      r.serialBefore.c_str(), r.serialAfter.c_str(),
      bytes(r.registerImage), bytes(r.parameterImage), r.fileName.c_str(),
      r.fileSha256.c_str(), verdicts.c_str(), r.outcome.c_str(), exitStatus.c_str()};
  int lengths[kColumnCount] = {};
  int formats[kColumnCount] = {};
  lengths[11] = static_cast<int>(r.registerImage.size());
  lengths[12] = static_cast<int>(r.parameterImage.size());
  formats[11] = formats[12] = 1;  // the images as bytes
  // A record the server already has (sent before the spool could drop it) is
  // not taken twice.
  const std::string sql = std::string("INSERT INTO records(") + kColumns +
                          ") VALUES($1::uuid,$2,$3::bigint,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,"
                          "$16,$17,$18::integer) ON CONFLICT (id) DO NOTHING";
  Result res(pq_, pq_.PQexecParams(conn_, sql.c_str(), kColumnCount, nullptr, values, lengths, formats, 0));
  if (res.ok()) return true;
  if (pq_.PQstatus(conn_) != CONNECTION_OK) {
    lastError_ = pq_.PQerrorMessage(conn_);
    disconnect();
    return false;
  }
  throw StoreError(name() + ": " + pq_.PQerrorMessage(conn_));
}

void PostgresStore::forwardSpool() {
  SqliteStore* spool = spoolStore();
  if (!spool) {
    spoolLeft_ = false;
    return;
  }
  spoolLeft_ = spool->forward([this](const Record& r) { return conn_ && insert(r); }) > 0;
}

void PostgresStore::checkWritable() {
  if (connect()) {
    forwardSpool();
    return;
  }
  SqliteStore* spool = spoolStore();
  if (!spool)
    throw StoreError(name() + " cannot be reached (" + lastError_ + ") and its spool cannot be opened: " +
                     spoolError_);
  try {
    spool->checkWritable();
  } catch (const StoreError& e) {
    throw StoreError(name() + " cannot be reached (" + lastError_ + ") and its spool cannot be written: " +
                     e.what());
  }
}

void PostgresStore::add(const Record& record) {
  if (connect()) {
    forwardSpool();
    // Behind the records that still wait, so that the server gets them in order.
    if (!spoolLeft_ && insert(record)) return;
  }
  SqliteStore* spool = spoolStore();
  if (!spool) throw StoreError(name() + " cannot be reached and its spool cannot be opened: " + spoolError_);
  spool->spool(record);
}

void PostgresStore::readyToRead() {
  if (!connect()) throw StoreError(name() + " cannot be reached (" + lastError_ + ")");
  forwardSpool();
  // Sending the spool may have lost the server.
  if (!conn_) throw StoreError(name() + " cannot be reached (" + lastError_ + ")");
}

namespace {

// Binds the values in their order as $1, $2, ...
struct PgValues {
  std::vector<std::string> texts;
  Bind bind() {
    return [this](const SqlValue& v) {
      texts.push_back(v.text);
      return "$" + std::to_string(texts.size()) + (v.number ? "::bigint" : "");
    };
  }
  std::vector<const char*> pointers() const {
    std::vector<const char*> p;
    for (const auto& t : texts) p.push_back(t.c_str());
    return p;
  }
};

void fill(const LibPq& pq, PGresult* res, int row, Record& r) {
  auto text = [&](int col, std::string& to) { to.assign(pq.PQgetvalue(res, row, col)); };
  text(0, r.id);
  text(1, r.time);
  r.timeMs = std::atoll(pq.PQgetvalue(res, row, 2));
  text(3, r.station);
  text(4, r.toolVersion);
  text(5, r.operatorName);
  text(6, r.program);
  text(7, r.command);
  text(8, r.usbPath);
  text(9, r.serialBefore);
  text(10, r.serialAfter);
  r.registerImage = fromHex(pq.PQgetvalue(res, row, 11));
  r.parameterImage = fromHex(pq.PQgetvalue(res, row, 12));
  text(13, r.fileName);
  text(14, r.fileSha256);
  r.verdicts = parseVerdicts(pq.PQgetvalue(res, row, 15));
  text(16, r.outcome);
  r.exitStatus = std::atoi(pq.PQgetvalue(res, row, 17));
}

}  // namespace

void PostgresStore::each(const Filter& f, Fields fields, const std::function<bool(const Record&)>& row) {
  readyToRead();
  PgValues v;
  const std::string sql = listingSql(f, fields, Dialect::postgres, v.bind());
  const auto values = v.pointers();
  // Row by row as the server sends them: the client never holds the whole
  // result.
  if (!pq_.PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0) ||
      !pq_.PQsetSingleRowMode(conn_)) {
    const std::string why = pq_.PQerrorMessage(conn_);
    disconnect();
    throw StoreError(name() + ": " + why);
  }
  Record r;
  std::string error;
  bool stopped = false;
  while (PGresult* res = pq_.PQgetResult(conn_)) {
    Result owned(pq_, res);
    const auto status = pq_.PQresultStatus(res);
    if (status == PGRES_SINGLE_TUPLE) {
      fill(pq_, res, 0, r);
      if (!row(r)) {
        stopped = true;
        break;
      }
    } else if (status != PGRES_TUPLES_OK && error.empty()) {
      error = pq_.PQerrorMessage(conn_);
    }
  }
  // The rest of a listing left midway is not worth reading: the connection
  // goes, and the server stops.
  if (stopped) disconnect();
  if (!error.empty()) throw StoreError(name() + ": " + error);
}

std::vector<DaySummary> PostgresStore::summary(const Filter& f) {
  readyToRead();
  PgValues v;
  const std::string sql = summarySql(f, Dialect::postgres, v.bind());
  const auto values = v.pointers();
  Result res(pq_, pq_.PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
  if (!res.ok()) throw StoreError(name() + ": " + pq_.PQerrorMessage(conn_));
  std::vector<DaySummary> out;
  for (int row = 0; row < pq_.PQntuples(res.get()); ++row) {
    auto number = [&](int col) { return static_cast<int64_t>(std::atoll(res.text(row, col).c_str())); };
    out.push_back({res.text(row, 0), res.text(row, 1), number(2), number(3), number(4), number(5),
                   res.text(row, 6), number(7)});
  }
  return out;
}

}  // namespace velmora::history

// SPDX-License-Identifier: GPL-3.0-or-later
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/SharedLibrary.h"
#include "history/Stores.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace velmora::history {

// The functions of the PostgreSQL client library that the store uses.
struct LibPq {
  // Loaded once; throws StoreError when the library is missing.
  static const LibPq& get();
  LibPq();
  SharedLibrary lib{"libpq.so.5"};
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQconnectStartParams) PQconnectStartParams = nullptr;
  decltype(&::PQconnectPoll) PQconnectPoll = nullptr;
  decltype(&::PQsocket) PQsocket = nullptr;
  decltype(&::PQconninfoParse) PQconninfoParse = nullptr;
  decltype(&::PQconninfoFree) PQconninfoFree = nullptr;
  decltype(&::PQfreemem) PQfreemem = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQexec) PQexec = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQgetResult) PQgetResult = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
  decltype(&::PQsendQueryParams) PQsendQueryParams = nullptr;
  decltype(&::PQsetSingleRowMode) PQsetSingleRowMode = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
};

namespace {

// How long a station waits for a server that does not answer before the
// record goes to the spool (unless the store's address sets connect_timeout).
// One wait per program run: after it, the run's records go to the spool.
constexpr int kConnectTimeoutS = 5;

// Taken by whoever creates or migrates the schema, so that two stations
// starting at once do not both do it.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7627013459381221)";

#define VELMORA_PG_ADD_COLUMNS                                                              \
  "ALTER TABLE records ADD COLUMN state TEXT NOT NULL DEFAULT 'done';"                     \
  "ALTER TABLE records ADD COLUMN simulated BOOLEAN NOT NULL DEFAULT false;"               \
  "ALTER TABLE records ADD COLUMN register_holds TEXT NOT NULL DEFAULT '';"                \
  "ALTER TABLE records ADD COLUMN parameter_holds TEXT NOT NULL DEFAULT '';"               \
  "UPDATE records SET register_holds = CASE WHEN length(register_image) = 0 THEN ''"       \
  " WHEN command = 'write' THEN 'sent' ELSE 'read' END,"                                  \
  " parameter_holds = CASE WHEN length(parameter_image) = 0 THEN ''"                       \
  " WHEN command = 'write' THEN 'sent' WHEN command = 'save' THEN 'saved' ELSE 'read' END;"

// Each step takes the schema from the version before it to its own, in a
// transaction of its own.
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
    "DROP INDEX IF EXISTS records_serial_before;"
    "DROP INDEX IF EXISTS records_serial_after;",
    // 3: records begun before the unit is touched, simulated units (kept
    // off the line's server, the column keeps the schema one), what each
    // image holds.
    VELMORA_PG_ADD_COLUMNS,
};
static_assert(std::size(kMigrations) == 3, "both stores carry the same schema version");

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
  lib.bind(PQconnectStartParams, "PQconnectStartParams");
  lib.bind(PQconnectPoll, "PQconnectPoll");
  lib.bind(PQsocket, "PQsocket");
  lib.bind(PQconninfoParse, "PQconninfoParse");
  lib.bind(PQconninfoFree, "PQconninfoFree");
  lib.bind(PQfreemem, "PQfreemem");
  lib.bind(PQresultErrorField, "PQresultErrorField");
  lib.bind(PQsetNoticeProcessor, "PQsetNoticeProcessor");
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


namespace {

// The keywords of a connection string or URL, as libpq reads them.
std::vector<std::pair<std::string, std::string>> conninfo(const LibPq& pq, const std::string& spec,
                                                          std::string& error) {
  char* err = nullptr;
  PQconninfoOption* options = pq.PQconninfoParse(spec.c_str(), &err);
  std::vector<std::pair<std::string, std::string>> out;
  if (!options) {
    error = err ? err : "out of memory";
    if (err) pq.PQfreemem(err);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return out;
  }
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) out.emplace_back(o->keyword, o->val);
  pq.PQconninfoFree(options);
  return out;
}

// A failed connection that the server answered and refused (no such
// database, authentication): the store is misconfigured, not unreachable.
// A server that is starting or shutting down is as good as unreachable.
bool refusedByServer(const std::string& message) {
  if (message.find("FATAL") == std::string::npos) return false;
  for (const char* passing : {"starting up", "shutting down", "too many clients", "in recovery",
                              "not yet accepting", "57P03", "53300"})
    if (message.find(passing) != std::string::npos) return false;
  return true;
}

void ignoreNotice(void*, const char*) {}

}  // namespace

PostgresStore::PostgresStore(const std::string& spec, const std::string& spoolPath, bool readOnly)
    : url_(spec), spoolPath_(spoolPath), pq_(LibPq::get()), readOnly_(readOnly) {
  std::string error;
  const auto options = conninfo(pq_, spec, error);
  if (!error.empty()) throw StoreError(name() + ": " + clean(error));
  // The settings libpq takes any text for and refuses only when it connects:
  // refused here, as a misconfiguration, not taken for an outage later.
  const std::pair<const char*, std::vector<std::string>> choices[] = {
      {"sslmode", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
      {"gssencmode", {"disable", "prefer", "require"}},
      {"channel_binding", {"disable", "prefer", "require"}},
      {"target_session_attrs", {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
  };
  for (const auto& [key, value] : options) {
    for (const auto& [option, allowed] : choices)
      if (key == option && std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        throw StoreError(name() + ": invalid " + key + " value: \"" + value + "\"");
    if (key == "password") password_ = value;
    if (key == "connect_timeout") {
      // libpq's own reading: a number of seconds, at least 2 when set.
      char* end = nullptr;
      const long s = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end || s < 0 || s > 3600)
        throw StoreError(name() + ": connect_timeout is no number of seconds: " + value);
      connectTimeoutS_ = s == 0 ? kConnectTimeoutS : static_cast<int>(std::max<long>(s, 2));
    }
  }
}

PostgresStore::~PostgresStore() { disconnect(); }

std::string PostgresStore::name() const { return shownStore(url_); }

std::string PostgresStore::clean(std::string m) const {
  if (!password_.empty())
    for (size_t at = m.find(password_); at != std::string::npos; at = m.find(password_, at + 3))
      m.replace(at, password_.size(), "***");
  // One line per message.
  std::string out;
  for (char ch : m) {
    if (ch == '\n' || ch == '\r') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (!out.empty() && out.back() != ';') out += "; ";
      continue;
    }
    if (ch == '\t') ch = ' ';
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out += ch;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

void PostgresStore::disconnect() {
  if (conn_) pq_.PQfinish(conn_);
  conn_ = nullptr;
}

bool PostgresStore::connect() {
  if (conn_ && pq_.PQstatus(conn_) == CONNECTION_OK) return true;
  disconnect();
  if (tried_) return false;  // one wait per run for a server that does not answer
  tried_ = true;
  const std::string timeout = std::to_string(connectTimeoutS_);
  // The store's own settings come last and win.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), "velmora", url_.c_str(), nullptr};
  conn_ = pq_.PQconnectStartParams(keys, values, 1);
  if (!conn_) {
    lastError_ = "out of memory";
    return false;
  }
  if (pq_.PQstatus(conn_) == CONNECTION_BAD) {
    // Settings were checked when the store was opened: a Unix socket that is
    // not there fails here, and that is an outage.
    lastError_ = clean(pq_.PQerrorMessage(conn_));
    disconnect();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeoutS_);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      lastError_ = "no answer within " + timeout + " s";
      disconnect();
      return false;
    }
    bool ready = false;
    if (const int err = platform::waitForSocket(pq_.PQsocket(conn_), state != PGRES_POLLING_READING,
                                                static_cast<int>(left.count()), ready)) {
      lastError_ = systemReason(err);
      disconnect();
      return false;
    }
    if (ready) state = pq_.PQconnectPoll(conn_);
  }
  if (state == PGRES_POLLING_FAILED) {
    const std::string why = clean(pq_.PQerrorMessage(conn_));
    disconnect();
    if (refusedByServer(why)) throw StoreError(name() + ": " + why);
    lastError_ = why;
    return false;
  }
  pq_.PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
  // Only a server that did not answer is not asked again: a connection that
  // worked may be made again (a listing left midway drops its own).
  tried_ = false;
  // A schema already up to date (the usual case) costs one question, no
  // transaction and no lock; a missing table only fails this question.
  {
    Result r(pq_, pq_.PQexec(conn_, "SELECT version FROM velmora_schema"));
    if (r.ok() && pq_.PQntuples(r.get()) == 1 && std::atoi(pq_.PQgetvalue(r.get(), 0, 0)) == schemaVersion()) {
      version_ = schemaVersion();
      return true;
    }
  }
  auto run = [this](const char* sql) {
    Result r(pq_, pq_.PQexec(conn_, sql));
    if (!r.ok()) throw StoreError(name() + ": " + clean(pq_.PQerrorMessage(conn_)));
  };
  auto version = [this]() {
    Result r(pq_, pq_.PQexec(conn_, "SELECT version FROM velmora_schema"));
    if (!r.ok()) throw StoreError(name() + ": " + clean(pq_.PQerrorMessage(conn_)));
    return pq_.PQntuples(r.get()) > 0 ? std::atoi(pq_.PQgetvalue(r.get(), 0, 0)) : 0;
  };
  // One transaction per step, each reading the version again under the lock.
  try {
    run("SET client_min_messages TO warning");
    if (readOnly_) {
      // A listing changes nothing: a server without records is an error.
      Result has(pq_, pq_.PQexec(conn_, "SELECT to_regclass('velmora_schema') IS NOT NULL"));
      if (!has.ok() || has.text(0, 0) != "t") throw StoreError(name() + ": holds no history records");
      version_ = version();
    } else {
      // Each step in a transaction of its own, taken by one station at a time.
      for (;;) {
        run("BEGIN");
        run(kSchemaLock);
        run("CREATE TABLE IF NOT EXISTS velmora_schema(version INTEGER NOT NULL)");
        int v = 0;
        {
          Result r(pq_, pq_.PQexec(conn_, "SELECT version FROM velmora_schema"));
          if (!r.ok()) throw StoreError(name() + ": " + clean(pq_.PQerrorMessage(conn_)));
          if (pq_.PQntuples(r.get()) > 0) v = std::atoi(pq_.PQgetvalue(r.get(), 0, 0));
          else run("INSERT INTO velmora_schema VALUES(0)");
        }
        if (v >= schemaVersion()) {
          run("COMMIT");
          version_ = v;
          break;
        }
        run(kMigrations[v]);
        run(("UPDATE velmora_schema SET version = " + std::to_string(v + 1)).c_str());
        run("COMMIT");
      }
    }
    if (version_ > schemaVersion())
      throw StoreError(name() + ": schema version " + std::to_string(version_) +
                       " is newer than this program's (" + std::to_string(schemaVersion()) + ")");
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
      r.fileSha256.c_str(), verdicts.c_str(), r.outcome.c_str(), exitStatus.c_str(),
      r.state.c_str(), r.simulated ? "true" : "false", r.registerHolds.c_str(), r.parameterHolds.c_str()};
  int lengths[kColumnCount] = {};
  int formats[kColumnCount] = {};
  lengths[11] = static_cast<int>(r.registerImage.size());
  lengths[12] = static_cast<int>(r.parameterImage.size());
  formats[11] = formats[12] = 1;  // the images as bytes
  // The outcome completes a begun record; a record the server already has
  // (sent before the spool could drop it) is not taken twice.
  std::string sql = std::string("INSERT INTO records(") + kColumns +
                    ") VALUES($1::uuid,$2,$3::bigint,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,"
                    "$16,$17,$18::integer,$19,$20::boolean,$21,$22)" +
                    completingBegun("records", kColumns);
  Result res(pq_, pq_.PQexecParams(conn_, sql.c_str(), kColumnCount, nullptr, values, lengths, formats, 0));
  if (res.ok()) return true;
  if (pq_.PQstatus(conn_) != CONNECTION_OK) {
    lastError_ = clean(pq_.PQerrorMessage(conn_));
    disconnect();
    return false;
  }
  throw StoreError(name() + ": " + clean(pq_.PQerrorMessage(conn_)));
}

void PostgresStore::spool(const Record& r) {
  SqliteStore* spool = spoolStore();
  if (!spool)
    throw StoreError(name() + " cannot be reached (" + lastError_ + ") and its spool cannot be opened: " +
                     spoolError_);
  spool->spool(r, name());
  if (!spoolSaid_ && notice_) {
    spoolSaid_ = true;
    notice_(name() + " cannot be reached (" + lastError_ + "): records wait in " + spool->name() +
            " until it can");
  }
}

void PostgresStore::checkWritable() {
  if (connect()) return;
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
  if (record.simulated) {
    // A simulated unit is no unit of the line: its record stays on the station.
    SqliteStore* station = spoolStore();
    if (!station) throw StoreError("a simulated unit's record stays on the station, but " + spoolError_);
    station->add(record);
    return;
  }
  if (connect() && insert(record)) return;
  spool(record);
}

void PostgresStore::forward(int budgetMs) {
  // Nothing to send, or nowhere to: no wait.
  std::error_code missing;
  if (spoolPath_.empty() || !std::filesystem::exists(spoolPath_, missing)) return;
  SqliteStore* spool = spoolStore();
  if (!spool || spool->spooled(name()) == 0 || !connect()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  spool->forward(
      name(), [this](const Record& r) { return conn_ && insert(r); },
      [this](const Record& r, const std::string& why) {
        if (notice_)
          notice_("record " + r.id + " set aside: " + why + " (velmora-cli history --pending lists it)");
      },
      [&] { return std::chrono::steady_clock::now() < deadline; });
}
void PostgresStore::readyToRead() {
  if (!connect()) throw StoreError(name() + " cannot be reached (" + lastError_ + ")");
  // What waits for this server goes first, when the station's spool can be
  // written; a listing is not failed by it.
  try {
    forward(1000);
  } catch (const StoreError&) {
  }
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
  text(18, r.state);
  r.simulated = std::string(pq.PQgetvalue(res, row, 19)) == "t";
  text(20, r.registerHolds);
  text(21, r.parameterHolds);
}

}  // namespace

void PostgresStore::each(const Filter& f, Fields fields, const std::function<bool(const Record&)>& row) {
  readyToRead();
  PgValues v;
  std::string sql = listingSql(f, fields, Dialect::postgres, v.bind());
  // A server of an older schema, read as it is.
  if (version_ < 3) {
    const std::string added = ", state, simulated, register_holds, parameter_holds";
    const size_t at = sql.find(added);
    if (at != std::string::npos) sql.replace(at, added.size(), ", 'done', false, '', ''");
  }
  const auto values = v.pointers();
  // Row by row as the server sends them: the client never holds the whole
  // result.
  if (!pq_.PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0) ||
      !pq_.PQsetSingleRowMode(conn_)) {
    const std::string why = clean(pq_.PQerrorMessage(conn_));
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
      error = clean(pq_.PQerrorMessage(conn_));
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
  if (!res.ok()) throw StoreError(name() + ": " + clean(pq_.PQerrorMessage(conn_)));
  std::vector<DaySummary> out;
  for (int row = 0; row < pq_.PQntuples(res.get()); ++row) {
    auto number = [&](int col) { return static_cast<int64_t>(std::atoll(res.text(row, col).c_str())); };
    out.push_back({res.text(row, 0), res.text(row, 1), number(2), number(3), number(4), number(5),
                   res.text(row, 6), number(7)});
  }
  return out;
}

}  // namespace velmora::history

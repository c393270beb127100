// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the line's records: listings row by row, and the daily summary.
#include <cstdlib>

#include "history/PostgresClient.h"
#include "history/Stores.h"

namespace velmora::history {

namespace {

// Runs the listing and summary queries on the store's connection and turns the text the server
// returns into records. Both make the connection ready, let the shared SQL builders bind values
// through PgValues, and then send the query. A listing hands over row by row in one reused record;
// a summary is fetched whole.
std::vector<uint8_t> fromHex(const std::string& text) {
  // bytea as the server sends it in text form: \x0a1b...
  std::vector<uint8_t> out;
  // Setting bit 0x20 folds upper case to lower: 'A' becomes 'a' and gives 10.
  auto nibble = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  // Starts behind the \x prefix: \x0a1b yields 10 and 27. Empty text yields no bytes.
  for (size_t i = 2; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return out;
}

// Binds the values in their order as $1, $2, ...
struct PgValues {
  std::vector<std::string> texts;
  // The function returned refers to this object, which must stay in place while the SQL is built.
  // Take pointers() only after the last binding, as a further one may move the strings.
  Bind bind() {
    return [this](const SqlValue& v) {
      texts.push_back(v.text);
      // Values travel as text, so a number needs the cast: the first one becomes $1::bigint.
      return "$" + std::to_string(texts.size()) + (v.number ? "::bigint" : "");
    };
  }
  std::vector<const char*> pointers() const {
    std::vector<const char*> p;
    for (const auto& t : texts) p.push_back(t.c_str());
    return p;
  }
};

// The column numbers follow the select list of the listing SQL, so the two must change together.
// Every field is assigned, as r still holds the previous row.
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
    // Constants take the place of the missing columns, so fill still finds its columns 18 to 21.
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
  // Read until null, even after an error: libpq takes no new command before that. The first error
  // is kept and thrown after the loop.
  while (PGresult* res = pq_.PQgetResult(conn_)) {
    Result owned(pq_, res);
    const auto status = pq_.PQresultStatus(res);
    if (status == PGRES_SINGLE_TUPLE) {
      // In single-row mode each result holds one row; a final PGRES_TUPLES_OK without rows ends
      // the listing.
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
    // The columns are given in the order of DaySummary's fields.
    out.push_back({res.text(row, 0), res.text(row, 1), number(2), number(3), number(4), number(5),
                   res.text(row, 6), number(7)});
  }
  return out;
}

}  // namespace velmora::history

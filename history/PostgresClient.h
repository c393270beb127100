// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The PostgreSQL client library as the store uses it, shared by the store's
// writing (PostgresStore.cpp) and reading (PostgresQueries.cpp) parts.
#include <libpq-fe.h>

#include <string>

#include "platform/SharedLibrary.h"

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

// A result, cleared with its owner.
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

}  // namespace velmora::history

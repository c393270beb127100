// SPDX-License-Identifier: GPL-3.0-or-later
// The stores this build has: SQLite files and PostgreSQL servers.
#include <filesystem>

#include "history/History.h"
#include "history/Stores.h"

namespace velmora::history {

// Picks the store class from the form of the spec: PostgresStore with its spool for a server,
// SqliteStore for everything else. openStore proves the store writable before handing it over,
// while openStoreForReading opens it for reading only. The spool functions each open the spool as
// an SqliteStore for the length of one call.
std::string storesAbsentReason() { return ""; }

std::unique_ptr<Store> openStore(const std::string& spec, const std::string& spoolPath) {
  std::unique_ptr<Store> store;
  if (isServerSpec(spec))
    store = std::make_unique<PostgresStore>(spec, spoolPath);
  else
    store = std::make_unique<SqliteStore>(spec, spec == defaultStorePath());
  // If this throws, the unique_ptr closes the half-ready store on the way out.
  store->checkWritable();
  return store;
}

std::unique_ptr<Store> openStoreForReading(const std::string& spec, const std::string& spoolPath) {
  if (isServerSpec(spec)) return std::make_unique<PostgresStore>(spec, spoolPath, true);
  return std::make_unique<SqliteStore>(spec, false, SqliteStore::Access::Read);
}

std::vector<Pending> pendingRecords(const std::string& spoolPath) {
  std::error_code error;
  // The error_code overload does not throw: a path that cannot be examined counts as absent.
  if (spoolPath.empty() || !std::filesystem::exists(spoolPath, error)) return {};
  return SqliteStore(spoolPath, false).pending();
}

bool resendPending(const std::string& spoolPath, int64_t seq, const std::string& server) {
  return SqliteStore(spoolPath, false).resend(seq, server);
}

bool dropPending(const std::string& spoolPath, int64_t seq) { return SqliteStore(spoolPath, false).drop(seq); }

}  // namespace velmora::history

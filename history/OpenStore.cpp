// SPDX-License-Identifier: GPL-3.0-or-later
// The stores this build has: SQLite files and PostgreSQL servers.
#include "history/History.h"
#include "history/Stores.h"

namespace velmora::history {

std::string storesAbsentReason() { return ""; }

std::unique_ptr<Store> openStore(const std::string& spec, const std::string& spoolPath) {
  std::unique_ptr<Store> store;
  if (isServerSpec(spec))
    store = std::make_unique<PostgresStore>(spec, spoolPath);
  else
    store = std::make_unique<SqliteStore>(spec, spec == defaultStorePath());
  store->checkWritable();
  return store;
}

}  // namespace velmora::history

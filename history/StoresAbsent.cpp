// SPDX-License-Identifier: GPL-3.0-or-later
// A build without the stores' libraries (the Windows build has neither
// SQLite nor the PostgreSQL client yet): every store is refused with one
// line saying so, a named one as an error, the default one as the warning
// that the history is not kept.
#include "history/History.h"

namespace velmora::history {

std::string storesAbsentReason() {
  return "this Windows build keeps no history (no SQLite, no PostgreSQL client)";
}

std::string sqliteVersionText() { return "none in this build"; }

std::unique_ptr<Store> openStore(const std::string& /*spec*/, const std::string& /*spoolPath*/) {
  throw StoreError(storesAbsentReason());
}

std::unique_ptr<Store> openStoreForReading(const std::string& /*spec*/, const std::string& /*spoolPath*/) {
  throw StoreError(storesAbsentReason());
}

std::vector<Pending> pendingRecords(const std::string& /*spoolPath*/) { throw StoreError(storesAbsentReason()); }

bool resendPending(const std::string& /*spoolPath*/, int64_t /*seq*/, const std::string& /*server*/) {
  throw StoreError(storesAbsentReason());
}

bool dropPending(const std::string& /*spoolPath*/, int64_t /*seq*/) { throw StoreError(storesAbsentReason()); }

}  // namespace velmora::history

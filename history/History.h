// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The unit history: one record per write, verify and save, kept in an SQLite
// file on the station or on a PostgreSQL server that a whole line shares.
// No Qt here: the window and the command line both use it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/FileChecks.h"

namespace velmora::history {

// The store cannot be opened, migrated, written or read.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Record {
  std::string id;  // UUID; the server keeps it unique
  std::string time;  // 2026-12-15T08:17:10.123+01:00
  int64_t timeMs = 0;  // the same moment in ms since the epoch (UTC)
  std::string station;
  std::string toolVersion;
  std::string operatorName;
  std::string program;  // velmora or velmora-cli
  std::string command;  // write, verify or save
  std::string usbPath;
  std::string serialBefore;  // as the window shows it; empty when unknown
  std::string serialAfter;
  std::vector<uint8_t> registerImage;  // written, or read for verify and save
  std::vector<uint8_t> parameterImage;
  std::string fileName;
  std::string fileSha256;
  std::vector<std::pair<std::string, bool>> verdicts;  // each step, in order
  std::string outcome;  // good, or FAILED (...)
  int exitStatus = 0;
};

struct Filter {
  std::string serial;  // before or after; blanks between the bytes optional
  std::optional<int64_t> sinceMs;
  std::string station;
  std::optional<int64_t> untilMs;  // at or before
  int64_t limit = 0;  // the newest N; 0: all
};

// One station's writes of one day (the day as the station's clock showed it).
struct DaySummary {
  std::string station;
  std::string day;  // 2026-12-15
  int64_t units = 0;  // written that day (by serial number)
  int64_t good = 0;  // whose last write that day was good
  int64_t failed = 0;  // whose last write that day failed
  int64_t firstPassGood = 0;  // good at their first write that day
  std::string topFailure;  // the failing verdict met most often; empty when none failed
  int64_t topFailureCount = 0;
};

// What a listing reads of each record.
enum class Fields {
  all,
  listed,  // no images and no verdicts: the text listing's
};

class Store {
 public:
  virtual ~Store() = default;
  // Throws StoreError unless a record can be taken now (by the store itself
  // or, for a server, by its spool).
  virtual void checkWritable() = 0;
  // One record, whole or not at all. Throws StoreError when it was not kept.
  virtual void add(const Record& record) = 0;
  // Each record the filter lets through, newest first, handed over as the
  // database returns it (the record is reused: copy what is kept). Stops when
  // row returns false.
  virtual void each(const Filter& filter, Fields fields, const std::function<bool(const Record&)>& row) = 0;
  // The same, collected.
  std::vector<Record> query(const Filter& filter);
  // Per station and day, newest day first; serial, limit and until apply too.
  virtual std::vector<DaySummary> summary(const Filter& filter) = 0;
  // For messages: the file, or the server without its password.
  virtual std::string name() const = 0;
};

// Opens the store named by spec: a postgresql:// or postgres:// URL, or a
// path of an SQLite file. A server's records wait in spoolPath (SQLite) while
// the server cannot be reached. Opening creates and migrates the schema;
// throws StoreError when neither the store nor its spool can be used.
std::unique_ptr<Store> openStore(const std::string& spec, const std::string& spoolPath);

bool isServerSpec(const std::string& spec);

// A serial number as the index keeps it: without blanks.
std::string serialKey(const std::string& serial);

// The schema version this program creates and understands.
int schemaVersion();
// The schema version of an SQLite file (0 when it has none).
int storedSchemaVersion(const std::string& path);

// The file an SQLite store names: the path itself, or that of a file: URI.
std::string sqliteFileOf(const std::string& spec);
// The files SQLite keeps for an SQLite store: the file, its -wal, -shm and
// -journal.
std::vector<std::string> sqliteFiles(const std::string& spec);
// The station's files that the history named by storeOption (as for
// namedStore) keeps, and those of the default store, which is also the
// spool: no other file the program writes may be one of them. Never throws;
// a settings file that cannot be read names none.
std::vector<KeptFile> storeFiles(const std::string& storeOption);

// $XDG_DATA_HOME/velmora/history.sqlite, or ~/.local/share/...; empty when
// neither is known.
std::string defaultStorePath();

// Which store the user named, in order: option, VELMORA_HISTORY, the
// settings file's [history] store=. Empty: none, the default store serves
// (best effort). Throws StoreError when the settings file is there but
// cannot be read (it may name one).
std::string namedStore(const std::string& option);
// --operator, else VELMORA_OPERATOR, else empty.
std::string operatorName(const std::string& option);

// A random (version 4) UUID.
std::string newRecordId();
// Now, in local time with its offset, and as ms since the epoch.
std::pair<std::string, int64_t> timeNow();
// "2026-12-15", "2026-12-15T08:00[:00[.000]]" (local time), either with Z
// or +01:00; nullopt when the text is none of these.
std::optional<int64_t> parseTime(const std::string& text);
// The station's host name.
std::string stationName();

// The verdicts as one JSON object, {"read": true, ...}.
std::string verdictsJson(const std::vector<std::pair<std::string, bool>>& verdicts);

// The whole record as one JSON object on one line.
std::string recordJson(const Record& r);

}  // namespace velmora::history

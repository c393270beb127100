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

// What an image of a record holds.
inline constexpr const char* kImageSent = "sent";    // the frame sent to the unit
inline constexpr const char* kImageRead = "read";    // the unit's memory as read
inline constexpr const char* kImageSaved = "saved";  // the frame saved to the file

inline constexpr const char* kBegun = "begun";
inline constexpr const char* kDone = "done";
inline constexpr const char* kUnknownOutcome = "unknown";

// The version of the record's JSON form (history --json, --log).
inline constexpr int kRecordSchema = 1;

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
  std::vector<uint8_t> registerImage;
  std::vector<uint8_t> parameterImage;
  // What each image holds: kImageSent, kImageRead or kImageSaved.
  std::string registerHolds;
  std::string parameterHolds;
  std::string fileName;
  std::string fileSha256;
  std::vector<std::pair<std::string, bool>> verdicts;  // each step, in order
  std::string outcome;  // good, FAILED (...), or unknown while begun
  int exitStatus = 0;
  // kBegun is kept before the unit or file is touched; kDone replaces it
  // with the outcome. A begun record left alone: touched, outcome unknown.
  std::string state = kDone;
  bool simulated = false;  // a simulated unit: never sent to a line's server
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

// A record waiting in the station's spool for its server.
struct Pending {
  int64_t seq = 0;
  std::string server;   // without its password
  std::string setAside;  // why the server refused it for good; empty: waiting
  Record record;
};

class Store {
 public:
  virtual ~Store() = default;
  // Throws StoreError unless a record can be taken now (by the store itself
  // or, for a server, by its spool).
  virtual void checkWritable() = 0;
  // One record, whole or not at all. Throws StoreError when it was not kept.
  // A record whose id the store has as begun is completed by a done one;
  // anything else with a known id is not taken twice.
  virtual void add(const Record& record) = 0;
  // Sends what waits in the spool, for at most budgetMs; for a server only.
  virtual void forward(int /*budgetMs*/) {}
  // Receives, once each, the lines a user should see: records spooled, or
  // set aside.
  virtual void setNotice(std::function<void(const std::string&)> /*notice*/) {}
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

// Opens the store named by spec: a postgresql:// or postgres:// URL, a
// PostgreSQL connection string of keywords (host=... dbname=...), or a path
// of an SQLite file. A server's records wait in spoolPath (SQLite) while the
// server cannot be reached. Opening creates and migrates the schema; throws
// StoreError when neither the store nor its spool can be used, and for
// stores that keep nothing (:memory:, mode=memory, mode=ro).
std::unique_ptr<Store> openStore(const std::string& spec, const std::string& spoolPath);
// For listings: opens read-only, creates and migrates nothing; a store that
// does not exist is an error.
std::unique_ptr<Store> openStoreForReading(const std::string& spec, const std::string& spoolPath);

bool isServerSpec(const std::string& spec);
// The store as messages name it: a server without its password.
std::string shownStore(const std::string& spec);

// The station's spool (spoolPath): what waits and what was set aside, oldest
// first. A spool that does not exist holds nothing.
std::vector<Pending> pendingRecords(const std::string& spoolPath);
// A set-aside record made to wait again, for server (its name without
// password); false when no record has that sequence number.
bool resendPending(const std::string& spoolPath, int64_t seq, const std::string& server);
// A spooled record dropped for good; false when there is none with seq.
bool dropPending(const std::string& spoolPath, int64_t seq);

// Empty where this build has the stores; otherwise, in one line, why it has
// none (openStore then refuses every store with it).
std::string storesAbsentReason();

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

// history.sqlite in the program's data folder (Linux: $XDG_DATA_HOME/velmora
// or ~/.local/share/velmora; Windows: %LOCALAPPDATA%\velmora); empty when
// the system names none.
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

// The version of the SQLite library in use, "3.40.1".
std::string sqliteVersionText();

// The verdicts as one JSON object, {"read": true, ...}.
std::string verdictsJson(const std::vector<std::pair<std::string, bool>>& verdicts);

// The whole record as one JSON object on one line, in the form that
// history --json and --log share (kRecordSchema). historyAliases adds the
// keys that history --json had before that form.
std::string recordJson(const Record& r, bool historyAliases = true);
// The same, appended to out (a listing's line buffer).
void appendRecordJson(std::string& out, const Record& r, bool historyAliases = true);

}  // namespace velmora::history

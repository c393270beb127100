// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/History.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/QuotedText.h"
#include "common/Settings.h"
#include "history/Stores.h"
#include "measurement/TrendRules.h"
#include "platform/System.h"

namespace velmora::history {

namespace {

// Works out which store the user means, what it is called in messages and which files it owns, and
// shapes a record for keeping and for listing as JSON. namedStore yields a spec; isServerSpec then
// splits servers from SQLite files, and storeFiles relies on both to name the files the history
// keeps. storable renders and bounds a record's text, and appendRecordJson writes a record
// straight into the caller's string through the small JSON helpers. The functions share no
// changing state; the table of byte texts is built once and then only read.
std::string env(const char* name) { return platform::environment(name); }

}  // namespace

namespace {

// rfind with position 0 can match only at the start, so this is a prefix test; the scheme must be
// in lower case.
bool isUrl(const std::string& spec) {
  return spec.rfind("postgresql://", 0) == 0 || spec.rfind("postgres://", 0) == 0;
}

// host=... dbname=...: a keyword, then '='.
bool isKeywordString(const std::string& spec) {
  // "host = db" passes, since blanks may stand around the keyword. "data/h.sqlite" stops at the
  // slash and is a path. A relative path that starts like "a=b" counts as a keyword string;
  // "./a=b" does not, as a dot is no keyword character.
  size_t at = spec.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  const size_t start = at;
  while (at < spec.size() && (std::isalnum(static_cast<unsigned char>(spec[at])) || spec[at] == '_')) ++at;
  if (at == start) return false;
  at = spec.find_first_not_of(" \t", at);
  return at != std::string::npos && spec[at] == '=';
}

}  // namespace

bool isServerSpec(const std::string& spec) { return isUrl(spec) || isKeywordString(spec); }

// Takes the password out of both forms of server spec: from a URL's user part and query, or from
// the keyword pairs. A file path comes back unchanged.
std::string shownStore(const std::string& spec) {
  std::string s = spec;
  if (isUrl(s)) {
    const size_t scheme = s.find("://") + 3;
    const size_t hostEnd = s.find_first_of("/?", scheme);
    const size_t at = s.rfind('@', hostEnd == std::string::npos ? s.size() : hostEnd);
    if (at != std::string::npos && at >= scheme) {
      const size_t colon = s.find(':', scheme);
      // Only a colon before the @ starts a password; one after it introduces the port and stays.
      if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    }
    // password=... among the query's parameters.
    const size_t q = s.find('?');
    if (q == std::string::npos) return s;
    std::string kept;
    size_t p = q + 1;
    // The last parameter sets end to s.size(), so p becomes s.size() + 1 and the loop ends. With
    // <= a bare trailing "?" or "&" still gets its round, with an empty parameter.
    while (p <= s.size()) {
      size_t end = s.find('&', p);
      if (end == std::string::npos) end = s.size();
      const std::string param = s.substr(p, end - p);
      if (param.rfind("password=", 0) != 0 && param != "password")
        kept += (kept.empty() ? "" : "&") + param;
      p = end + 1;
    }
    // When the password was the only parameter, the question mark goes with it.
    return s.substr(0, q) + (kept.empty() ? "" : "?" + kept);
  }
  if (!isKeywordString(s)) return s;
  // keyword = value pairs; a value may be quoted, with \ escapes.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    const size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::string key = s.substr(keyStart, i - keyStart);
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '=') ++i;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const size_t valueStart = i;
    if (i < s.size() && s[i] == '\'') {
      // A backslash skips the character after it, so \' does not close the value. Without a
      // closing quote the value runs to the end of the text; i may then stand one past it, which
      // the loop tests and substr both tolerate.
      for (++i; i < s.size() && s[i] != '\''; ++i)
        if (s[i] == '\\') ++i;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Skipped only now that i stands behind the value, so the next round starts at the next
    // keyword.
    if (key == "password") continue;
    out += (out.empty() ? "" : " ") + key + "=" + s.substr(valueStart, i - valueStart);
  }
  return out;
}

// Works on its own copy, so the caller's record keeps its original text. Throws StoreError for the
// first field that is too long.
Record storable(Record r) {
  struct Field {
    const char* name;
    std::string* text;
  };
  // The pointers lead into the local copy r, so writing through them changes the record that is
  // returned; the names serve the error message.
  const Field fields[] = {{"station", &r.station},   {"toolVersion", &r.toolVersion},
                          {"operator", &r.operatorName}, {"program", &r.program},
                          {"command", &r.command},   {"path", &r.usbPath},
                          {"serialBefore", &r.serialBefore}, {"serialAfter", &r.serialAfter},
                          {"file", &r.fileName},     {"sha256", &r.fileSha256},
                          {"outcome", &r.outcome}};
  for (const Field& f : fields) {
    // Every store takes UTF-8 without control characters; a name of other
    // bytes is kept as it is shown.
    *f.text = shownName(*f.text);
    // Measured after shownName, so the limit applies to the text as it will be stored.
    if (f.text->size() > kMaxFieldBytes)
      throw StoreError(std::string("the record's ") + f.name + " is longer than " + std::to_string(kMaxFieldBytes) +
                       " bytes");
  }
  for (auto& [name, good] : r.verdicts) name = shownName(name);
  return r;
}

std::string sqliteFileOf(const std::string& spec) {
  if (spec.rfind("file:", 0) != 0) return spec;
  std::string rest = spec.substr(5);
  // Cut before decoding, so that an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // file://host/path: only an empty host or localhost is this station.
  if (rest.rfind("//", 0) == 0) {
    // The search starts behind the two slashes and so passes over the host: "//localhost/a" gives
    // "/a". With no slash after the host there is no path, and the result is empty.
    const size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two hex digits; "%4" at the end or "%zz" is copied as it stands. The check
    // also keeps std::stoi from throwing.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

// The names are formed whether or not the files exist. "file::memory:" also comes out as
// ":memory:" and so has none.
std::vector<std::string> sqliteFiles(const std::string& spec) {
  const std::string file = sqliteFileOf(spec);
  if (file.empty() || file == ":memory:") return {};
  return {file, file + "-wal", file + "-shm", file + "-journal"};
}

// The default store's files come first and are listed whatever store is named. If the named store
// is the default one, its files appear twice.
std::vector<KeptFile> storeFiles(const std::string& storeOption) {
  std::vector<KeptFile> files;
  for (const std::string& f : sqliteFiles(defaultStorePath())) files.push_back({FileRole::History, f});
  std::string named;
  try {
    named = namedStore(storeOption);
  } catch (const StoreError&) {
    // Which store the settings name is not known: that one is refused anyway.
  }
  if (!named.empty() && !isServerSpec(named))
    for (const std::string& f : sqliteFiles(named)) files.push_back({FileRole::History, f});
  return files;
}

std::string defaultStorePath() {
  const std::string folder = platform::dataFolder();
  return folder.empty() ? "" : folder + "/history.sqlite";
}

// The first source that is not empty wins, and an empty variable counts as unset. The settings
// file is read only when neither option nor variable names a store, so an unreadable one does no
// harm before that.
std::string namedStore(const std::string& option) {
  if (!option.empty()) return option;
  const std::string fromEnv = env("VELMORA_HISTORY");
  if (!fromEnv.empty()) return fromEnv;
  // Settings that cannot be read may name a store: no guess at the default.
  const Settings settings = Settings::read(settingsFilePath());
  if (!settings.error().empty()) throw StoreError(settings.error());
  return settings.value("history", "store").value_or("");
}

std::string operatorName(const std::string& option) {
  return option.empty() ? env("VELMORA_OPERATOR") : option;
}

std::string newRecordId() {
  uint8_t b[16];
  platform::randomBytes(b, sizeof b);
  // The version goes into the high four bits of byte 6 and the variant into the top two bits of
  // byte 8; the other bits stay random. 0xA7 becomes 0x47 here, and 0xF1 becomes 0xB1 in the next
  // line.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::pair<std::string, int64_t> timeNow() {
  // One reading of the clock feeds both results, so the text and the number name the same moment.
  // The offset is asked for that very second, which keeps it right across a clock change.
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  char text[32];
  const int n = formatIsoTime(text, ms, platform::utcOffsetMinutes(seconds));
  return {std::string(text, static_cast<size_t>(n)), ms};
}

std::optional<int64_t> parseTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0, ms = 0;
  // %n gives the number of characters read; requiring 10 refuses short forms such as "2026-1-5",
  // where it is 8.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10)
    return std::nullopt;
  // From here on, at is the first character not yet read. After "2026-12-15T08:00" it is 10 + 1 +
  // 5 = 16, and what remains decides the time zone.
  size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    int used = 0;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &used) != 2 || used != 5)
      return std::nullopt;
    at += 1 + static_cast<size_t>(used);
    if (at < text.size() && text[at] == ':') {
      if (std::sscanf(text.c_str() + at + 1, "%2d%n", &s, &used) != 1 || used != 2)
        return std::nullopt;
      at += 3;
      // Milliseconds, as the records show their time.
      if (at < text.size() && text[at] == '.') {
        size_t digits = 0;
        while (at + 1 + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1 + digits])))
          ++digits;
        if (digits != 3) return std::nullopt;
        ms = std::atoi(text.substr(at + 1, 3).c_str());
        at += 4;
      }
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  std::time_t seconds;
  if (at == text.size()) {
    // -1 lets mktime work out whether summer time applies at that local time.
    t.tm_isdst = -1;
    seconds = std::mktime(&t);
  } else if (text.substr(at) == "Z") {
    seconds = platform::utcSeconds(t);
  } else {
    int oh = 0, om = 0, used = 0;
    const char sign = text[at];
    if ((sign != '+' && sign != '-') ||
        std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &oh, &om, &used) != 2 || used != 5 ||
        at + 1 + static_cast<size_t>(used) != text.size() || oh > 23 || om > 59)
      return std::nullopt;
    // Local time minus its offset is UTC: 08:17+01:00 takes off 3600 s and gives 07:17, while
    // -02:30 adds 9000 s.
    seconds = platform::utcSeconds(t) - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  return static_cast<int64_t>(seconds) * 1000 + ms;
}

std::string stationName() { return platform::hostName(); }

// The ordered object keeps the steps in the order they were added; a repeated name overwrites the
// value at its first place. dump() throws on names that are not valid UTF-8.
std::string verdictsJson(const std::vector<std::pair<std::string, bool>>& verdicts) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, good] : verdicts) j[name] = good;
  return j.dump();
}

namespace {

// Names and paths are not ours to trust: bytes that are not UTF-8 become U+FFFD.
void jsonString(std::string& out, const std::string& text) {
  // Text that needs no escaping is copied in one go; a control character, quote, backslash or
  // non-ASCII byte sends the whole string through the JSON library instead.
  bool plain = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Used where empty means unknown, so that a reader gets null; the plain text fields write ""
// instead.
void jsonTextOrNull(std::string& out, const std::string& text) {
  if (text.empty())
    out += "null";
  else
    jsonString(out, text);
}

// Each byte's decimal text, made once: images are most of a listing's bytes.
struct ByteTexts {
  // Room for "255" and its terminating zero; size keeps the length, so appending needs no strlen.
  char text[256][4];
  uint8_t size[256];
  ByteTexts() {
    for (int v = 0; v < 256; ++v) size[v] = static_cast<uint8_t>(std::snprintf(text[v], sizeof text[v], "%d", v));
  }
};

void jsonBytes(std::string& out, const std::vector<uint8_t>& bytes) {
  // Built on the first call and shared by later ones; the language makes this initialization
  // thread-safe.
  static const ByteTexts texts;
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out.append(texts.text[bytes[i]], texts.size[bytes[i]]);
  }
  out += ']';
}

}  // namespace

// Written field by field rather than built as a JSON tree first: a listing
// of millions of records spends its time here.
std::string recordJson(const Record& r, bool historyAliases) {
  std::string j;
  // A byte takes up to four characters ("255,") and each image is written twice when aliases are
  // on, hence 8 per byte. This is only a first capacity; the string still grows if needed.
  j.reserve(640 + 8 * (r.registerImage.size() + r.parameterImage.size()));
  appendRecordJson(j, r, historyAliases);
  return j;
}

void appendRecordJson(std::string& j, const Record& r, bool historyAliases) {
  bool first = true;
  // Opens the object on the first call and puts a comma before later keys, so each call must be
  // followed by exactly one value. The name is not escaped and must be a plain literal.
  auto key = [&](const char* name) {
    j += first ? "{\"" : ",\"";
    first = false;
    j += name;
    j += "\":";
  };
  auto text = [&](const char* name, const std::string& value) {
    key(name);
    jsonString(j, value);
  };
  auto image = [&](const char* name, const std::string& holds, const std::vector<uint8_t>& bytes) {
    key(name);
    j += "{\"holds\":";
    jsonTextOrNull(j, holds);
    j += ",\"bytes\":";
    jsonBytes(j, bytes);
    j += '}';
  };
  key("schema");
  j += std::to_string(kRecordSchema);
  text("id", r.id);
  text("time", r.time);
  text("station", r.station);
  text("toolVersion", r.toolVersion);
  text("operator", r.operatorName);
  text("program", r.program);
  text("command", r.command);
  key("simulated");
  j += r.simulated ? "true" : "false";
  text("state", r.state);
  text("path", r.usbPath);
  key("serial");
  j += "{\"before\":";
  jsonTextOrNull(j, r.serialBefore);
  j += ",\"after\":";
  jsonTextOrNull(j, r.serialAfter);
  j += '}';
  text("file", r.fileName);
  text("sha256", r.fileSha256);
  key("verdicts");
  // A name given twice keeps its first place and its last value, as an object would.
  const auto& all = r.verdicts;
  j += '{';
  bool firstVerdict = true;
  // The steps read: true, verify: true, read: false give {"read":false,"verify":true}. The
  // pairwise search costs the square of the number of verdicts and needs no allocation.
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& name = all[i].first;
    bool seen = false;
    for (size_t k = 0; k < i && !seen; ++k) seen = all[k].first == name;
    if (seen) continue;
    bool good = all[i].second;
    for (size_t k = i + 1; k < all.size(); ++k)
      if (all[k].first == name) good = all[k].second;
    if (!firstVerdict) j += ',';
    firstVerdict = false;
    jsonString(j, name);
    j += good ? ":true" : ":false";
  }
  j += '}';
  text("outcome", r.outcome);
  key("exit");
  j += std::to_string(r.exitStatus);
  image("registerImage", r.registerHolds, r.registerImage);
  image("parameterImage", r.parameterHolds, r.parameterImage);
  // Repeats the serials and image bytes already written above, as flat keys at the top level.
  if (historyAliases) {
    // The keys of the first listings, kept for the scripts that read them.
    key("serialBefore");
    jsonTextOrNull(j, r.serialBefore);
    key("serialAfter");
    jsonTextOrNull(j, r.serialAfter);
    key("registerBytes");
    jsonBytes(j, r.registerImage);
    key("parameterBytes");
    jsonBytes(j, r.parameterImage);
  }
  j += '}';
}

}  // namespace velmora::history

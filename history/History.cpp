// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/History.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/Settings.h"
#include "history/Stores.h"
#include "measurement/TrendRules.h"

namespace velmora::history {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool isServerSpec(const std::string& spec) {
  return spec.rfind("postgresql://", 0) == 0 || spec.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& spec, const std::string& spoolPath) {
  std::unique_ptr<Store> store;
  if (isServerSpec(spec))
    store = std::make_unique<PostgresStore>(spec, spoolPath);
  else
    store = std::make_unique<SqliteStore>(spec, spec == defaultStorePath());
  store->checkWritable();
  return store;
}

std::string sqliteFileOf(const std::string& spec) {
  if (spec.rfind("file:", 0) != 0) return spec;
  std::string rest = spec.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  // file://host/path: only an empty host or localhost is this station.
  if (rest.rfind("//", 0) == 0) {
    const size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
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

std::vector<std::string> sqliteFiles(const std::string& spec) {
  const std::string file = sqliteFileOf(spec);
  if (file.empty() || file == ":memory:") return {};
  return {file, file + "-wal", file + "-shm", file + "-journal"};
}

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

std::string defaultStorePath() { return userFile("XDG_DATA_HOME", ".local/share", "history.sqlite"); }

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
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::pair<std::string, int64_t> timeNow() {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const int n = formatIsoTime(text, ms, static_cast<int>(local.tm_gmtoff / 60));
  return {std::string(text, static_cast<size_t>(n)), ms};
}

std::optional<int64_t> parseTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0, ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10)
    return std::nullopt;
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
    t.tm_isdst = -1;
    seconds = std::mktime(&t);
  } else if (text.substr(at) == "Z") {
    seconds = timegm(&t);
  } else {
    int oh = 0, om = 0, used = 0;
    const char sign = text[at];
    if ((sign != '+' && sign != '-') ||
        std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &oh, &om, &used) != 2 || used != 5 ||
        at + 1 + static_cast<size_t>(used) != text.size() || oh > 23 || om > 59)
      return std::nullopt;
    seconds = timegm(&t) - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  return static_cast<int64_t>(seconds) * 1000 + ms;
}

std::string stationName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string verdictsJson(const std::vector<std::pair<std::string, bool>>& verdicts) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, good] : verdicts) j[name] = good;
  return j.dump();
}

namespace {

// Names and paths are not ours to trust: bytes that are not UTF-8 become U+FFFD.
void jsonString(std::string& out, const std::string& text) {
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

void jsonBytes(std::string& out, const std::vector<uint8_t>& bytes) {
  out += '[';
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    unsigned v = bytes[i];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    out.append(p, end);
  }
  out += ']';
}

}  // namespace

// Written field by field rather than built as a JSON tree first: a listing
// of millions of records spends its time here.
std::string recordJson(const Record& r) {
  std::string j;
  j.reserve(512 + 4 * (r.registerImage.size() + r.parameterImage.size()));
  auto key = [&](const char* name) {
    j += j.empty() ? "{\"" : ",\"";
    j += name;
    j += "\":";
  };
  auto text = [&](const char* name, const std::string& value) {
    key(name);
    jsonString(j, value);
  };
  auto orNull = [&](const char* name, const std::string& value) {
    key(name);
    if (value.empty()) j += "null";
    else jsonString(j, value);
  };
  text("id", r.id);
  text("time", r.time);
  text("station", r.station);
  text("toolVersion", r.toolVersion);
  text("operator", r.operatorName);
  text("program", r.program);
  text("command", r.command);
  text("path", r.usbPath);
  orNull("serialBefore", r.serialBefore);
  orNull("serialAfter", r.serialAfter);
  text("file", r.fileName);
  text("sha256", r.fileSha256);
  key("verdicts");
  // A name given twice keeps its first place and its last value, as an object would.
  std::vector<std::pair<std::string, bool>> verdicts;
  for (const auto& [name, good] : r.verdicts) {
    auto it = std::find_if(verdicts.begin(), verdicts.end(), [&](const auto& v) { return v.first == name; });
    if (it == verdicts.end()) verdicts.emplace_back(name, good);
    else it->second = good;
  }
  j += '{';
  for (size_t i = 0; i < verdicts.size(); ++i) {
    if (i) j += ',';
    jsonString(j, verdicts[i].first);
    j += verdicts[i].second ? ":true" : ":false";
  }
  j += '}';
  text("outcome", r.outcome);
  key("exit");
  j += std::to_string(r.exitStatus);
  key("registerBytes");
  jsonBytes(j, r.registerImage);
  key("parameterBytes");
  jsonBytes(j, r.parameterImage);
  j += '}';
  return j;
}

}  // namespace velmora::history

// SPDX-License-Identifier: GPL-3.0-or-later
// The questions asked of a store, as SQL both kinds of store understand.
#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "history/Stores.h"

namespace velmora::history {

namespace {

// The serial number as its index keeps it (both stores index this very
// expression, so the statements must spell it the same way).
std::string keyOf(const char* column) { return std::string("replace(") + column + ", ' ', '')"; }

std::string where(const Filter& f, Dialect dialect, const Bind& bind) {
  // A serial number picks out a unit's few records; SQLite, knowing nothing
  // of how many records a station or a day has, would take their index
  // instead (the + keeps it from it).
  const std::string notIndexed = !f.serial.empty() && dialect == Dialect::sqlite ? "+" : "";
  std::string sql = " WHERE 1 = 1";
  if (!f.station.empty()) sql += " AND " + notIndexed + "station = " + bind({f.station});
  if (f.sinceMs) sql += " AND " + notIndexed + "time_ms >= " + bind({std::to_string(*f.sinceMs), true});
  if (f.untilMs) sql += " AND " + notIndexed + "time_ms <= " + bind({std::to_string(*f.untilMs), true});
  if (!f.serial.empty()) {
    // The blanks between the bytes may be left out; a serial given with
    // blanks matches only as it stands.
    const std::string key = serialKey(f.serial);
    const std::string k = bind({key});
    if (key == f.serial) {
      sql += " AND (" + keyOf("serial_before") + " = " + k + " OR " + keyOf("serial_after") + " = " + k + ")";
    } else {
      const std::string s = bind({f.serial});
      sql += " AND ((" + keyOf("serial_before") + " = " + k + " AND serial_before = " + s + ") OR (" +
             keyOf("serial_after") + " = " + k + " AND serial_after = " + s + "))";
    }
  }
  return sql;
}

std::string limit(const Filter& f, const Bind& bind) {
  return f.limit > 0 ? " LIMIT " + bind({std::to_string(f.limit), true}) : "";
}

}  // namespace

std::string serialKey(const std::string& serial) {
  std::string key = serial;
  key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
  return key;
}

std::string columns(Fields fields) {
  std::string list = kColumns;
  if (fields == Fields::all) return list;
  for (const char* left : {"register_image", "parameter_image", "verdicts"}) {
    const size_t at = list.find(left);
    list.replace(at, std::char_traits<char>::length(left), "NULL");
  }
  return list;
}

std::string listingSql(const Filter& f, Fields fields, Dialect dialect, const Bind& bind) {
  // SQLite would walk the time index for the order rather than look the
  // serial up in its two indexes: a serial's few records are sorted instead.
  const char* order = !f.serial.empty() && dialect == Dialect::sqlite ? " ORDER BY +time_ms DESC, seq DESC"
                                                                     : " ORDER BY time_ms DESC, seq DESC";
  return "SELECT " + columns(fields) + " FROM records" + where(f, dialect, bind) + order + limit(f, bind);
}

std::string summarySql(const Filter& f, Dialect dialect, const Bind& bind) {
  // A unit is known by its serial number after the write (a write of the
  // file's serial number changes it), else before; a write of a unit whose
  // serial number is unknown counts as a unit of its own. The low bit of
  // first/last carries whether the first write failed and the last was good.
  const std::string after = keyOf("serial_after"), before = keyOf("serial_before");
  const std::string failingVerdict =
      dialect == Dialect::sqlite
          ? "coalesce((SELECT key FROM json_each(verdicts) WHERE type = 'false' LIMIT 1), outcome)"
          : "coalesce((SELECT key FROM json_each_text(verdicts::json) WHERE value = 'false' LIMIT 1), outcome)";
  return "WITH w AS (SELECT station, substr(time, 1, 10) AS day,"
         " CASE WHEN " + after + " <> '' THEN " + after + " WHEN " + before + " <> '' THEN " + before +
         " ELSE CAST(id AS TEXT) END AS unit,"
         " time_ms * 2 + CASE WHEN outcome = 'good' THEN 0 ELSE 1 END AS first_key,"
         " time_ms * 2 + CASE WHEN outcome = 'good' THEN 1 ELSE 0 END AS last_key,"
         " outcome, verdicts FROM records" + where(f, dialect, bind) + " AND command = 'write'),"
         " u AS (SELECT station, day, min(first_key) % 2 AS first_failed, max(last_key) % 2 AS last_good"
         " FROM w GROUP BY station, day, unit),"
         " d AS (SELECT station, day, count(*) AS units, sum(last_good) AS good,"
         " count(*) - sum(last_good) AS failed, count(*) - sum(first_failed) AS first_good"
         " FROM u GROUP BY station, day),"
         " f AS (SELECT station, day, " + failingVerdict + " AS verdict, count(*) AS n FROM w"
         " WHERE outcome <> 'good' GROUP BY station, day, verdict),"
         " t AS (SELECT station, day, verdict, n,"
         " row_number() OVER (PARTITION BY station, day ORDER BY n DESC, verdict) AS r FROM f)"
         " SELECT d.station, d.day, d.units, d.good, d.failed, d.first_good, t.verdict, t.n"
         " FROM d LEFT JOIN t ON t.station = d.station AND t.day = d.day AND t.r = 1"
         " ORDER BY d.day DESC, d.station" + limit(f, bind);
}

std::string completingBegun(const std::string& table, const std::string& columns) {
  std::string sql = " ON CONFLICT(id) DO UPDATE SET ";
  bool first = true;
  for (size_t at = 0; at < columns.size();) {
    size_t end = columns.find(',', at);
    if (end == std::string::npos) end = columns.size();
    std::string c = columns.substr(at, end - at);
    c.erase(0, c.find_first_not_of(' '));
    if (c != "id") {
      sql += (first ? "" : ", ") + c + " = excluded." + c;
      first = false;
    }
    at = end + 1;
  }
  return sql + " WHERE " + table + ".state = 'begun' AND excluded.state = 'done'";
}

std::string quoted(const SqlValue& v) {
  if (v.number) return v.text;
  std::string s = "'";
  for (char c : v.text) {
    s += c;
    if (c == '\'') s += '\'';
  }
  return s + "'";
}

std::vector<Record> Store::query(const Filter& filter) {
  std::vector<Record> out;
  each(filter, Fields::all, [&](const Record& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

namespace {

// The verdicts as verdictsJson writes them, {"name":true,...} with plain
// names, read without a JSON parser (a listing reads millions); false for
// any other text.
bool parsePlainVerdicts(const std::string& text, std::vector<std::pair<std::string, bool>>& v) {
  size_t at = 0;
  auto take = [&](const char* word) {
    const size_t n = std::strlen(word);
    if (text.compare(at, n, word) != 0) return false;
    at += n;
    return true;
  };
  if (!take("{")) return false;
  if (take("}")) return at == text.size();
  for (;;) {
    if (!take("\"")) return false;
    const size_t end = text.find('"', at);
    if (end == std::string::npos || text.find('\\', at) < end) return false;
    std::string name = text.substr(at, end - at);
    at = end + 1;
    if (!take(":")) return false;
    bool good;
    if (take("true")) good = true;
    else if (take("false")) good = false;
    else return false;
    // A name given twice keeps its first place and its last value, as an object would.
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.first == name; });
    if (it == v.end()) v.emplace_back(std::move(name), good);
    else it->second = good;
    if (take("}")) return at == text.size();
    if (!take(",")) return false;
  }
}

}  // namespace

std::vector<std::pair<std::string, bool>> parseVerdicts(const std::string& text) {
  std::vector<std::pair<std::string, bool>> v;
  if (parsePlainVerdicts(text, v)) return v;
  v.clear();
  const auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!j.is_object()) return v;
  for (auto it = j.begin(); it != j.end(); ++it) v.emplace_back(it.key(), it.value().is_boolean() && it.value().get<bool>());
  return v;
}

}  // namespace velmora::history

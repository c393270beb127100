// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Settings.h"

#include "common/FileChecks.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace velmora {

namespace {

// Keeps settings text in two forms: the raw lines, and decoded entries that point back into those
// lines by index. Lookups read the entries, while withValue changes a copy of the lines and joins
// it again behind the stored byte-order mark. The helpers escaped and unescaped form a pair, so a
// change to one must be matched in the other. saveSetting reads the file, stops on a read error,
// makes the folder and hands the whole new text to safeSave.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The result is a view into the caller's text and must not outlive it. '\n' is not in the set
// because parse has already cut the lines there.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// "[name]" -> "name"
std::string sectionName(std::string_view header) {
  const size_t close = header.find(']');
  // In "[trend]" the ']' stands at index 6, so five characters are taken from index 1. Without a
  // ']' the rest of the line is the name.
  return std::string(trim(header.substr(1, close == std::string_view::npos ? header.npos : close - 1)));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three bytes are the longest form needed, as unescaped passes at most four hex digits (0xFFFF).
// The code 0xE9 gives the bytes 0xC3 0xA9.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A value as it stands after '=': quoted parts taken as they are, the
// blanks around unquoted ones dropped, backslash escapes resolved.
std::string unescaped(std::string_view text) {
  // Trimming must come before the quotes are dropped, or blanks held inside quotes would be lost
  // too.
  text = trim(text);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') continue;  // quotes only keep what they hold as it is
    // A backslash at the very end has nothing to escape and is kept as a character.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        unsigned code = 0;
        int digits = 0;
        while (digits < 4 && i + 1 < text.size() && hexDigit(text[i + 1]) >= 0) {
          code = code * 16 + static_cast<unsigned>(hexDigit(text[++i]));
          ++digits;
        }
        if (digits) appendUtf8(out, code);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned code = static_cast<unsigned>(e - '0');
          // At most three octal digits are taken: \101 is 64 + 1 = 65, the letter A.
          for (int digits = 1; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++digits)
            code = code * 8 + static_cast<unsigned>(text[++i] - '0');
          out += static_cast<char>(code);
        } else {
          out += e;  // \\, \", \' and anything else stand for themselves
        }
    }
  }
  return out;
}

// The value as the reader above takes it back.
std::string escaped(std::string_view value) {
  // unescaped trims blanks at the ends, so a leading or trailing space needs quotes. A tab there
  // needs none, since it is written as an escape.
  bool quote = value.empty() ? false : (value.front() == ' ' || value.back() == ' ');
  std::string out;
  static const char hex[] = "0123456789abcdef";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      // Four digits are written because the reader takes up to four: a tab followed by "a" becomes
      // \x0009a, and the "a" is not swallowed as a further digit.
      out += "\\x00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      if (c == ';' || c == ',' || c == '#' || c == '=') quote = true;
      out += c;
    }
  }
  return quote ? '"' + out + '"' : out;
}

}  // namespace

std::string settingsFilePath() { return platform::settingsFile(); }

Settings Settings::read(const std::string& path) {
  std::string text;
  const FileCheck check = readRegularFile(path, kMaxSettingsBytes, text);
  if (check.ok()) return parse(std::move(text));
  Settings s;
  // A missing file counts as empty settings. Other failures fill error_, which keeps saveSetting
  // from writing.
  if (check.refusal != FileCheck::System || !platform::isMissing(check.error))
    s.error_ = platform::nameOf(path) + ": " + check.reason();
  return s;
}

Settings Settings::parse(std::string text) {
  Settings s;
  std::string_view rest = text;
  if (rest.substr(0, kBom.size()) == kBom) {
    s.bom_ = kBom;
    rest.remove_prefix(kBom.size());
  }
  const size_t firstEnd = rest.find('\n');
  // The first line's ending decides eol_ for the whole text. The firstEnd > 0 test keeps the index
  // from wrapping when the text starts with '\n'.
  if (firstEnd != std::string_view::npos && firstEnd > 0 && rest[firstEnd - 1] == '\r') s.eol_ = "\r\n";
  std::string section;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Stored before comments and blank lines are skipped, so withValue can write them back and
    // lines_.size() - 1 is this line's index for its entry.
    s.lines_.emplace_back(line);
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    if (t.front() == '[') {
      section = sectionName(t);
      continue;
    }
    // Only the first '=' splits the line, so a value may hold more of them.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    s.entries_.push_back({section, std::string(trim(t.substr(0, eq))), unescaped(t.substr(eq + 1)),
                          s.lines_.size() - 1});
  }
  return s;
}

std::optional<std::string> Settings::value(std::string_view section, std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.section == section && e.key == key) return e.value;
  return std::nullopt;
}

std::string Settings::withValue(std::string_view section, std::string_view key, std::string_view value) const {
  std::vector<std::string> lines = lines_;
  const std::string line = std::string(key) + "=" + escaped(value);
  bool done = false;
  // Stops at the first match, the same entry that value() returns.
  for (const Entry& e : entries_) {
    if (e.section == section && e.key == key) {
      lines[e.line] = line;
      done = true;
      break;
    }
  }
  if (!done) {
    // After the section's last line, or in a new section at the end.
    std::optional<size_t> after;
    std::string current;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string_view t = trim(lines_[i]);
      if (!t.empty() && t.front() == '[') current = sectionName(t);
      else if (t.empty() || t.front() == ';' || t.front() == '#') continue;
      // Blank and comment lines do not move the mark, so a new key lands before the gap that
      // follows a section: with [a], x=1, an empty line and [b], a key for "a" goes in at index 2.
      if (current == section) after = i;
    }
    if (after) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*after) + 1, line);
    } else {
      while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
      if (!lines.empty()) lines.emplace_back();
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(line);
    }
  }
  std::string text = bom_;
  for (const std::string& l : lines) text += l + eol_;
  return text;
}

std::string saveSetting(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  if (path.empty()) return "no settings file (the system names no folder for it)";
  const Settings now = Settings::read(path);
  // What cannot be read is not overwritten with what little is known.
  if (!now.error().empty()) return now.error();
  if (const int e = platform::makeFolderOf(path)) return path + ": " + systemReason(e);
  if (const int e = safeSave(path, now.withValue(section, key, value)))
    return platform::nameOf(path) + ": " + systemReason(e);
  return "";
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files, lines and output for the command-line tests, in process or run as
// a program (RunProgram.h), on any system.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/System.h"

namespace velmora::testing {

inline std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "velmora-cli-" + std::to_string(platform::processId()) + "-" + name;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lines ended by CR LF; a trailing part without CR LF is not a line.
inline std::vector<std::string> crlfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    const size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) return lines;
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
}

// The file with line n (from 1) replaced.
inline std::string withLine(const std::string& bytes, int n, const std::string& text) {
  std::vector<std::string> lines = crlfLines(bytes);
  lines.at(static_cast<size_t>(n - 1)) = text;
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

inline long lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The lines of a program's output (LF ended).
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A parameter file of 63 zero lines: one that every unit takes.
inline std::string zeroParameterFile() {
  std::string file;
  for (int n = 1; n <= 63; ++n) file += "0\r\n";
  return file;
}

// One JSON object per line.
inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : linesOf(text)) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Bytes as read --json shows them.
template <typename Bytes>
std::string jsonBytes(const Bytes& bytes) {
  std::ostringstream s;
  s << '[';
  for (size_t i = 0; i < bytes.size(); ++i) s << (i ? ", " : "") << int(bytes[i]);
  s << ']';
  return s.str();
}

// A simulated unit's device label.
inline const std::string kLabel = "Velmora 2016: USB Version 2.61 PID F2D6";

// A record's time: local, to the millisecond, with its offset.
inline const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

}  // namespace velmora::testing

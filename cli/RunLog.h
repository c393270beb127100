// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's record of what the command line did to each unit: one JSON
// line per unit and command, appended to a file that several stations may
// share.
#include <string>

namespace velmora::cli {

class RunLog {
 public:
  // Opens (or creates) the file for appending; throws EFOpenError with the
  // window's message when it cannot.
  explicit RunLog(const std::string& path);
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Appends the line and its '\n' with a single write() on an O_APPEND file,
  // so lines of concurrent writers never interleave. Throws EFOpenError when
  // the line could not be written whole.
  void append(const std::string& line);

 private:
  std::string path_;
  int fd_ = -1;
};

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

// Now, as 2026-12-15T08:17:10.123+01:00 in the local time zone.
std::string isoTimeNow();

// This machine's host name.
std::string hostName();

}  // namespace velmora::cli

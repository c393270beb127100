// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's record of what the command line did to each unit: one JSON
// line per unit and command, appended to a file that several stations may
// share.
#include <string>
#include <vector>

#include "common/FileChecks.h"
#include "platform/Files.h"

namespace velmora::cli {

class RunLog {
 public:
  // Opens (or creates) the file for appending: a regular file only, not
  // through another user's link, and none of `kept`. Throws EFOpenError
  // with the window's message when it cannot.
  RunLog(const std::string& path, const std::vector<KeptFile>& kept);
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Appends the line and its '\n' in a single write at the file's end, so
  // lines of concurrent writers never interleave. Throws EFOpenError when
  // the line could not be written whole.
  void append(const std::string& line);

 private:
  std::string path_;
  platform::WritableFile file_;
};

}  // namespace velmora::cli

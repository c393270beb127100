// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RunLog.h"

#include "common/QuotedText.h"
#include "common/RuntimeError.h"
#include "core/ParameterFile.h"

namespace velmora::cli {

// Keeps one file open for appending for as long as the object lives. The constructor throws when
// the path is refused, so append can count on a file that passed the check.
RunLog::RunLog(const std::string& path, const std::vector<KeptFile>& kept) : path_(path) {
  const FileCheck check = openForWriting(path, WriteMode::Append, kept, file_);
  if (!check.ok())
    throw EFOpenError(fileOpenMessage(path, check.reasonGerman()),
                      "File " + shownName(path) + " cannot be opened. " + check.reason());
}

RunLog::~RunLog() = default;

void RunLog::append(const std::string& line) {
  if (const int e = file_.write(line + '\n')) throw fileCreateError(path_, e);
}

}  // namespace velmora::cli

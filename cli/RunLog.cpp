// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RunLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/QuotedText.h"
#include "common/RuntimeError.h"
#include "core/ParameterFile.h"

namespace velmora::cli {

RunLog::RunLog(const std::string& path, const std::vector<KeptFile>& kept) : path_(path) {
  const FileCheck check = openForWriting(path, WriteMode::Append, kept, fd_);
  if (!check.ok())
    throw EFOpenError(fileOpenMessage(path, check.reasonGerman()),
                      "File " + shownName(path) + " cannot be opened. " + check.reason());
}

RunLog::~RunLog() {
  if (fd_ >= 0) ::close(fd_);
}

void RunLog::append(const std::string& line) {
  const std::string whole = line + '\n';
  ssize_t n;
  do {
    n = ::write(fd_, whole.data(), whole.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(whole.size())) return;
  // A second write() for the rest could land after another station's line.
  const int error = n < 0 ? errno : ENOSPC;
  throw fileCreateError(path_, error);
}

}  // namespace velmora::cli

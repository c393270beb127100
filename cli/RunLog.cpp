// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RunLog.h"

#include "common/RuntimeError.h"
#include "core/ParameterFile.h"

namespace velmora::cli {

RunLog::RunLog(const std::string& path) : path_(path) {
  if (const int e = file_.open(path)) throw fileOpenError(path, e);
}

RunLog::~RunLog() = default;

void RunLog::append(const std::string& line) {
  if (const int e = file_.append(line + '\n')) throw fileCreateError(path_, e);
}

}  // namespace velmora::cli

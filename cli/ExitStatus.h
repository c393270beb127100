// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// velmora-cli's exit status, which scripts rely on.

namespace velmora::cli {

enum ExitStatus : int {
  kExitGood = 0,     // every verdict good
  kExitVerdict = 1,  // a verdict failed (check values, status, echo, marker, read-back, time-out)
  kExitUsage = 2,    // bad command line, or a file that cannot be read, written or parsed
  kExitNoUnit = 3,   // no unit, or a transfer failed
  kExitOutcomeNotKept = 4,  // the unit written or the file saved, its outcome not kept (record stays begun)
};

}  // namespace velmora::cli

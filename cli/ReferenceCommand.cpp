// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli reference: a reference run, waited for until the unit reports
// the reference found.
#include <chrono>
#include <ostream>
#include <thread>

#include "cli/Command.h"
#include "parameters/NumberText.h"

namespace velmora::cli {

int runReference(Context& c, Session& session) {
  if (!c.readBefore(session, "reference: not started")) return kExitVerdict;
  // The window warns and starts the run all the same.
  if (!c.shown.settings.ref1) c.err << kProgram << "\"mit Referenzfahrt\" nicht ausgewählt!\n";
  if (!session.referenceStart()) throw TransferFailed("reference run request");
  InterruptScope onCtrlC;
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(c.o.timeoutS);
  uint8_t status = 0;
  while (!interrupted && std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(kPollingInterval);
    status = poll(session).referenceStatus;
    if (status & 2) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      c.out << "reference found after " << ms << " ms\n";
      return kExitGood;
    }
  }
  const std::string last = " (reference status " + std::to_string(status) + ")";
  if (interrupted) return c.fail(kExitVerdict, "reference: interrupted before it was found" + last);
  return c.fail(kExitVerdict,
                "reference: not found within " + formatGeneral(c.o.timeoutS, '.') + " s" + last);
}

}  // namespace velmora::cli

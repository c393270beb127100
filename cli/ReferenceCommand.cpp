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
  if (!c.readBefore(session, c.say("reference: not started", "reference: nicht gestartet"))) return kExitVerdict;
  // The window warns and starts the run all the same.
  if (!c.shown.settings.ref1)
    c.err << kProgram
          << c.say("\"mit Referenzfahrt\" not selected!", "\"mit Referenzfahrt\" nicht ausgewählt!") << '\n';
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
  const std::string last = c.say(" (reference status ", " (Referenzstatus ") + std::to_string(status) + ")";
  if (interrupted)
    return c.fail(kExitVerdict, c.say("reference: interrupted before it was found",
                                      "reference: unterbrochen, bevor die Referenz gefunden war") +
                                    last);
  return c.fail(kExitVerdict, c.say("reference: not found within " + formatGeneral(c.o.timeoutS, '.'),
                                    "reference: nicht gefunden innerhalb von " +
                                        formatGeneral(c.o.timeoutS, ',')) +
                                  " s" + last);
}

}  // namespace velmora::cli

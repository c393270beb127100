// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli reference: a reference run, waited for until the unit reports
// the reference found.
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "parameters/NumberText.h"

namespace velmora::cli {

namespace {

// Starts a reference run on one unit and polls it until the reference is found, the time-out
// passes or Ctrl+C is pressed. The unit is read first, and a bad read ends the command before the
// run is requested. An exchange that fails throws TransferFailed, so the outcome object and the
// messages cover only runs whose exchanges worked. The progress line is taken down before an
// outcome is written.
Json referenceObject(const Context& c, bool found, long long ms, uint8_t status) {
  Json j;
  j["unit"] = c.slot;
  j["label"] = c.label;
  j["path"] = c.unit.path(c.slot);
  j["found"] = found;
  j["ms"] = ms;
  j["referenceStatus"] = status;
  // Being found wins: Ctrl+C pressed during the successful poll does not mark the run as
  // interrupted.
  j["interrupted"] = !found && interrupted != 0;
  j["exit"] = found ? kExitGood : kExitVerdict;
  return j;
}

}  // namespace

int runReference(Context& c, Session& session) {
  if (!c.waited([&] { return c.readBefore(session, c.say("reference: not started", "reference: nicht gestartet")); }))
    return kExitVerdict;
  // The window warns and starts the run all the same.
  if (!c.shown.settings.ref1)
    c.notice(c.say("\"mit Referenzfahrt\" not selected!", "\"mit Referenzfahrt\" nicht ausgewählt!"));
  if (!session.referenceStart()) throw TransferFailed("reference run request", session.usb.lastExchange);
  // Stays in place until the function returns, so it covers the whole polling loop.
  InterruptScope onCtrlC;
  // Taken after the request went through, so the reported time leaves out the read before it. A
  // steady clock keeps changes of the system time out of the time-out.
  const auto start = std::chrono::steady_clock::now();
  // Kept as a double so that fractions such as 0.5 seconds count.
  const auto limit = std::chrono::duration<double>(c.o.timeoutS);
  // What the user must do, while the unit searches.
  std::optional<Progress::Scope> waiting;
  // The optional lets the line be ended before the function returns. The text is built on the
  // drawing thread, so it may only use parts of c that do not change while the run is waited for.
  waiting.emplace(c.progress, [&c](double s) {
    const char point = c.language == Language::German ? ',' : '.';
    return c.say("unit ", "Einheit ") + std::to_string(c.slot) + ": " +
           c.say("move the scale over its reference mark, ", "Maßstab über die Referenzmarke fahren, ") +
           seconds(s, point) + c.say(" s of ", " s von ") + formatGeneral(c.o.timeoutS, point) + " s" +
           c.say(" (Ctrl+C ends)", " (Strg+C beendet)");
  });
  uint8_t status = 0;
  // Tested before the sleep, so the last poll can fall slightly after the limit; a reference found
  // by that poll still counts.
  while (!interrupted && std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(kPollingInterval);
    status = poll(session).referenceStatus;
    // Only bit 1 decides: status 2 and 3 mean found, 1 and 4 do not.
    if (status & 2) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      // Wipes the progress line first; otherwise the result could land on the same terminal line.
      waiting.reset();
      if (c.o.json)
        c.out << jsonLine(referenceObject(c, true, ms, status)) << '\n';
      else
        c.out << "reference found after " << ms << " ms\n";
      return kExitGood;
    }
  }
  // The status of the last poll, or 0 when Ctrl+C came before the first one.
  const std::string last = c.say(" (reference status ", " (Referenzstatus ") + std::to_string(status) + ")";
  waiting.reset();
  if (c.o.json) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    c.out << jsonLine(referenceObject(c, false, ms, status)) << '\n';
  }
  // Checked before the time-out message, so a run that was interrupted as its time ran out is
  // reported as interrupted.
  if (interrupted)
    return c.fail(kExitVerdict, c.say("reference: interrupted before it was found",
                                      "reference: unterbrochen, bevor die Referenz gefunden war") +
                                    last);
  return c.fail(kExitVerdict, c.say("reference: not found within " + formatGeneral(c.o.timeoutS, '.'),
                                    "reference: nicht gefunden innerhalb von " +
                                        formatGeneral(c.o.timeoutS, ',')) +
                                  " s" + last);
}

extern const Command referenceCommand{
    .name = "reference",
    .help = "start a reference run and wait until the unit reports it found",
    .unit = UnitUse::One,
    .options =
        [](CommandOptions& add) {
          add.unit();
          add.command.add_option("--timeout", add.o.timeoutS, "seconds to wait (default 60)")
              ->check(secondsAboveZero())
              ->type_name("S");
          add.json("the outcome as one JSON object instead of the line");
        },
    .run = [](Context& c) { return runReference(c, c.unit.session()); },
};

}  // namespace velmora::cli

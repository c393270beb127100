// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli watch: the window's polling, one CSV or JSON line per cycle.
#include <chrono>
#include <ctime>
#include <ostream>
#include <thread>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "measurement/TrendRules.h"
#include "parameters/NumberText.h"
#include "platform/System.h"

namespace velmora::cli {

namespace {

// Streams a unit's sensor results, flushing each line so a reader sees it at once. runWatch must
// pass c.readBefore first, since it takes the serial number for the output from the session's
// parameter image afterwards. Each cycle polls, takes the elapsed and the wall time, then formats
// the same values as CSV or JSON. The loop ends at the line count, at Ctrl+C or when the output
// stream fails; a TransferFailed from poll passes through to the caller.
int utcOffsetMinutes(int64_t wallMs) {
  return platform::utcOffsetMinutes(static_cast<std::time_t>(wallMs / 1000));
}

}  // namespace

int runWatch(Context& c, Session& session) {
  if (!c.readBefore(session, c.say("watch: not started", "watch: nicht gestartet"))) return kExitVerdict;
  const Serial serial = serialOf(session.par.ParameterImage);
  const std::string serialCsv = serialDigits(serial);
  // Ctrl+C is ours from the first line on: a reader that saw the header may stop us at once.
  InterruptScope onCtrlC;
  if (!c.o.json) c.out << kRecordHeader << '\n' << std::flush;
  const auto start = std::chrono::steady_clock::now();
  std::string line;
  for (long lines = 0; (c.o.count < 0 || lines < c.o.count) && !interrupted; ++lines) {
    if (lines > 0) std::this_thread::sleep_for(kPollingInterval);
    // Ctrl+C may have come during the sleep; without this second check one more poll would run and
    // print.
    if (interrupted) break;
    const SensorResult p = poll(session);
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const uint8_t flags = p.errorFlags;
    const uint8_t reference = p.referenceStatus;
    const int offset = utcOffsetMinutes(wallMs);
    line.clear();
    if (c.o.json) {
      char time[32];
      const int n = formatIsoTime(time, wallMs, offset);
      // Bits 0 to 3 of the flags become separate 0/1 values: flags 5 gives timeout 1, checksum 0,
      // voltage 1, speed 0.
      const Json j = {{"elapsed_ms", ms},
                      {"position_mm", jsonNumber(formatFixed4(p.positionMm, '.'))},
                      {"timeout", flags & 1},
                      {"checksum", (flags >> 1) & 1},
                      {"voltage", (flags >> 2) & 1},
                      {"speed", (flags >> 3) & 1},
                      {"reference", int(reference)},
                      {"time", std::string(time, static_cast<size_t>(n))},
                      {"serial", jsonBytes(serial)}};
      line = jsonLine(j) + '\n';
    } else {
      appendRecordLine(line, ms, p.positionMm, flags, reference, wallMs, offset, serialCsv);
    }
    c.out << line << std::flush;
    if (!c.out) break;  // the reader went away
  }
  return kExitGood;
}

extern const Command watchCommand{
    .name = "watch",
    .help = "poll every 10 ms; a header row, then one CSV line per cycle: elapsed_ms, "
            "position_mm, timeout, checksum, voltage, speed, reference, time, serial. The error "
            "flags are 0 or 1; reference is 0 with no reference run under way, 1 while one is "
            "under way, 2 when the reference is found",
    .unit = UnitUse::One,
    .options =
        [](CommandOptions& add) {
          add.unit();
          // The check refuses 0 and negative numbers, so the endless run is reached by leaving the
          // option out, not by typing a value.
          add.command.add_option("--count", add.o.count, "stop after K lines (default: at Ctrl+C)")
              ->check(wholeNumberFrom(1, 100000000))
              ->type_name("K");
          add.json("one JSON object per line instead of CSV");
        },
    .run = [](Context& c) { return runWatch(c, c.unit.session()); },
};

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli save: the unit's parameter image file, as the window saves it.
#include <ostream>

#include "cli/Command.h"
#include "common/RuntimeError.h"
#include "common/QuotedText.h"
#include "core/ParameterFile.h"
#include "measurement/TrendRules.h"

namespace velmora::cli {

namespace {

int save(Context& c, Session& session, history::Record& record) {
  const bool read =
      c.waited([&] { return c.readBefore(session, c.say("save: nothing saved", "save: nichts gespeichert")); });
  record.serialBefore = record.serialAfter = serialDigits(serialOf(session.par.ParameterImage));
  const RegisterImage33& registers = session.usb.registerReply();
  record.registerImage.assign(registers.begin(), registers.end());
  record.verdicts = {{"read", read}};
  if (!read) return kExitVerdict;
  const Frame64& frame = session.composeFileFrame(c.shown.settings);
  record.parameterImage.assign(frame.begin(), frame.end());
  // Right after a read the counters of the window still show 0.
  const EepLabels labels{c.label, "0", "0", "0", "0"};
  const std::string bytes = writeEepFile(frame, labels);
  record.fileSha256 = history::sha256Hex(bytes);
  if (c.o.file == kStandardStream) {
    c.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    c.out.flush();
    record.verdicts.emplace_back("saved", static_cast<bool>(c.out));
    return c.out ? kExitGood : c.fail(kExitUsage, c.say("save: standard output cannot be written",
                                                     "save: Standardausgabe kann nicht geschrieben werden"));
  }
  record.verdicts.emplace_back("saved", false);
  saveParameterFile(c.o.file, bytes);
  record.verdicts.back().second = true;
  if (!c.o.json) c.out << "saved " << shownName(c.o.file) << '\n';
  return kExitGood;
}

}  // namespace

int runSave(Context& c, Session& session) {
  history::Record record;
  record.command = "save";
  record.fileName = c.o.file;
  // Kept whatever the save comes to, a file that could not be written included.
  auto keep = [&](int status, const std::string& outcome) {
    record.outcome = outcome;
    record.exitStatus = status;
    const history::Record kept = keepRecord(c, c.o.unit, std::move(record));
    if (c.o.json) c.out << jsonLine(recordObject(c, c.o.unit, kept)) << '\n';
    return c.historyFailed ? kExitUsage : status;
  };
  try {
    const int status = save(c, session, record);
    return keep(status, status == kExitGood ? "good" : "FAILED (read)");
  } catch (const TransferFailed& e) {
    keep(kExitNoUnit, std::string("FAILED (") + e.what() + ")");
    throw;
  } catch (const RuntimeError& e) {
    keep(kExitUsage, std::string("FAILED (") + e.what() + ")");
    throw;
  }
}

}  // namespace velmora::cli

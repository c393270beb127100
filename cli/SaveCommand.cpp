// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli save: the unit's parameter image file, as the window saves it.
#include <ostream>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "common/RuntimeError.h"
#include "common/QuotedText.h"
#include "core/HistoryRecord.h"
#include "core/ParameterFile.h"
#include "measurement/TrendRules.h"

namespace velmora::cli {

namespace {

// Reads one unit, builds its parameter file and writes that to a file or to standard output,
// filling a history record on the way. runSave begins the record before the unit is touched, save
// adds to it step by step, and keep completes it on success and on the failures caught there. What
// was reached before a failure therefore stays in the record.
int save(Context& c, Session& session, history::Record& record) {
  const bool read =
      c.waited([&] { return c.readBefore(session, c.say("save: nothing saved", "save: nichts gespeichert")); });
  // A save changes nothing in the unit, so both serials are the same. They and the images are set
  // before the result of the read is tested, so a bad read is recorded with its data.
  record.serialBefore = record.serialAfter = serialDigits(serialOf(session.par.ParameterImage));
  const RegisterImage33& registers = session.usb.registerReply();
  records::setImages(record, {registers.begin(), registers.end()}, history::kImageRead, {}, "");
  record.verdicts = {{records::kRead, read}};
  if (!read) return kExitVerdict;
  const Frame64& frame = session.composeFileFrame(c.shown.settings);
  // Adds the composed frame as the saved image; the register image is taken back out of the record
  // and keeps its kind.
  records::setImages(record, std::move(record.registerImage), history::kImageRead, {frame.begin(), frame.end()},
                     history::kImageSaved);
  // Right after a read the counters of the window still show 0.
  const EepLabels labels{c.label, "0", "0", "0", "0"};
  // Built once, so the hash in the record covers exactly the bytes that are written.
  const std::string bytes = writeEepFile(frame, labels);
  record.fileSha256 = history::sha256Hex(bytes);
  if (c.o.file == kStandardStream) {
    c.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the stream is tested, so a write error that shows up only on flushing still
    // counts as not saved.
    c.out.flush();
    record.verdicts.emplace_back(records::kSaved, static_cast<bool>(c.out));
    return c.out ? kExitGood : c.fail(kExitUsage, c.say("save: standard output cannot be written",
                                                     "save: Standardausgabe kann nicht geschrieben werden"));
  }
  // Entered as false first: if saveParameterFile throws, the record already says that nothing was
  // saved. The entry is turned to true only after the call returns.
  record.verdicts.emplace_back(records::kSaved, false);
  saveParameterFile(c.o.file, bytes);
  record.verdicts.back().second = true;
  if (!c.o.json) c.out << "saved " << shownName(c.o.file) << '\n';
  return kExitGood;
}

}  // namespace

int runSave(Context& c, Session& session) {
  history::Record record = records::begin("save", c.o.simulate);
  record.fileName = c.o.file;
  // Without a record to write to, the command stops here, before the unit is read.
  if (!beginRecord(c, c.o.unit, record, "nothing saved", "nichts gespeichert")) return kExitUsage;
  // Completed whatever the save comes to, a file that could not be written included.
  auto keep = [&] {
    // The order matters: the identity must be filled in before the JSON is printed, and the record
    // is moved away in the last step.
    fillIdentity(c, record);
    if (c.o.json) c.out << jsonLine(recordObject(c, c.o.unit, record)) << '\n';
    keepRecord(c, std::move(record));
  };
  try {
    const int status = save(c, session, record);
    // A good or bad read is judged from the verdicts collected in the record. Another status comes
    // from standard output that could not be written, and is recorded as a failure.
    if (status == kExitGood || status == kExitVerdict)
      records::judged(record, kExitVerdict);
    else
      records::failed(record, status, "standard output");
    // The status save returned has the last word, so the record and the program's exit agree.
    if (record.exitStatus != status) record.exitStatus = status;
    keep();
    return withHistory(c, status);
  } catch (const TransferFailed& e) {
    // A lost transfer is recorded with kExitNoUnit, a RuntimeError below with kExitUsage. Both are
    // thrown on after the record is kept, so the caller still sees the failure.
    records::failed(record, kExitNoUnit, e.what());
    keep();
    throw;
  } catch (const RuntimeError& e) {
    records::failed(record, kExitUsage, e.what());
    keep();
    throw;
  }
}

extern const Command saveCommand{
    .name = "save",
    .help = "read the unit and save its parameter image file",
    .file = FileUse::Save,
    .history = HistoryUse::Records,
    .unit = UnitUse::One,
    .options =
        [](CommandOptions& add) {
          add.file("the .EEP file to save, or - for standard output");
          add.unit();
          add.json("the record of the save as one JSON object instead of the line");
        },
    .run = [](Context& c) { return runSave(c, c.unit.session()); },
    .usageProblem = [](const Options& o) -> std::string {
      // Both would go to the same stream, and the JSON line would follow directly on the file's
      // bytes.
      if (o.json && o.file == kStandardStream)
        return "save --json needs a FILE: with - the file itself goes to standard output";
      return "";
    },
};

}  // namespace velmora::cli

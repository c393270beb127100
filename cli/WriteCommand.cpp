// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli write: the file to the unit as the window writes it, read back
// and compared; one line per verdict.
#include <ostream>
#include <utility>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "core/HistoryRecord.h"
#include "measurement/TrendRules.h"

namespace velmora::cli {

// Carries one unit through a write and fills its Outcome. The first read supplies serialBefore,
// which the serial notice needs; showFile then loads the content into c.shown, whose write returns
// a report on every step. That report becomes the images and verdicts in the Outcome before
// anything is printed, so a run without details records the same result. The mismatch lines at the
// end combine the frames in the report with the values the session holds from the read-back.
void writeUnit(Context& c, Session& session, const EepContent& content, bool detailed, Outcome& r) {
  if (!c.waited([&] { return readFirst(c, session, r, "write: nothing written", "write: nichts geschrieben"); }))
    return;
  if (!c.o.serialFromFile) {
    Serial inFile{};
    // params16to62 begins at parameter byte 16, so byte 20, for example, would sit at index 4.
    for (int k = 0; k < kParamSerialCount; ++k) inFile[k] = content.params16to62[kParamSerialFirst - 16 + k];
    // exchange sets the flag and returns its old value in one step, so among units sharing the
    // flag the notice appears once. The comparison stands first so that a unit whose serial equals
    // the file's does not use the notice up.
    if (inFile != *r.serialBefore && !c.serialNoticeGiven->exchange(true)) {
      const std::string own = serialDigits(*r.serialBefore), file = serialDigits(inFile);
      if (detailed)
        c.notice(c.say("write: the unit keeps its serial number " + own + "; the file's is " + file +
                           " (--serial-from-file writes it)",
                       "write: die Einheit behält ihre Seriennummer " + own + "; die der Datei ist " + file +
                           " (--serial-from-file schreibt sie)"));
      else
        c.notice(c.say("write: each unit keeps its serial number; the file's is " + file +
                           " (--serial-from-file writes it)",
                       "write: jede Einheit behält ihre Seriennummer; die der Datei ist " + file +
                           " (--serial-from-file schreibt sie)"));
    }
  }
  c.shown.showFile(session, forUnit(c, content, r));
  const WriteReport w = c.waited([&] { return c.shown.write(session); });
  // A failed transfer leaves here, before the images and verdicts of this write are recorded.
  if (w.failedStep) throw TransferFailed(w.failedStep, session.usb.lastExchange);
  // Taken from the session's parameter image, which holds the values read back, not from the frame
  // that was sent.
  r.serialAfter = serialOf(session.par.ParameterImage);
  r.registerImage.assign(w.registerFrame.begin(), w.registerFrame.end());
  r.parameterImage.assign(w.parameterFrame.begin(), w.parameterFrame.end());
  r.imagesHold = history::kImageSent;
  const bool registersCompared = w.registerMismatch < 0;
  const bool parameterCompared = w.parameterMismatch < 0;
  history::Record judged;
  records::setWriteVerdicts(judged, records::writeVerdicts(w));
  for (const auto& [name, good] : judged.verdicts) r.verdicts[name] = good;
  const std::string outcome = records::outcomeOf(judged.verdicts);
  // The report and the named verdicts are judged separately, so the outcome can be "good" here;
  // the failure is then named "read-back". Otherwise the 8 characters of "FAILED (" and the
  // closing bracket are cut: "FAILED (a, b)" has 13 characters, and substr(8, 4) leaves "a, b".
  if (!w.good()) {
    // The names within FAILED (...), as the record has them.
    const std::string names = outcome == "good" ? "read-back" : outcome.substr(8, outcome.size() - 9);
    r.failed(kExitVerdict, names, "write: a verdict failed", "write: eine Prüfung ist fehlgeschlagen");
  }
  if (!detailed) return;

  auto echo = [](bool good, const EchoVerdict& e) {
    if (good) return std::string("good");
    std::string s = "FAILED (";
    s += e.echoMatches ? "echo matches" : "echo differs";
    s += e.statusError ? ", status 1)" : ")";
    return s;
  };
  c.out << "register write echo: " << echo(w.registerWrite.lampGreen, w.registerWrite.echo) << '\n';
  c.out << "register-0 reset echo: " << echo(w.reset.lampGreen, w.reset.echo) << '\n';
  c.out << "parameter write: sent"
        << (w.parameterWrite.acknowledged ? " (acknowledged)" : " (no acknowledgement)") << '\n';
  c.out << "read-back registers: " << registerVerdictText(w.readBackRegisters.verdict) << '\n';
  // The marker byte comes from the reply the session still holds, so no other exchange belongs
  // between the write and this line.
  c.out << "read-back parameter memory: "
        << markerVerdictText(w.readBackParameters.markerGood, session.usb.reply()[kParamReplyMarker]) << '\n';
  if (registersCompared) {
    c.out << "registers compared: good\n";
  } else {
    const int k = w.registerMismatch;
    // Register 0 has its own sent value in the report because it also goes through a reset step.
    // The others start at frame index 11, so register 3 is registerFrame[14].
    const int sent = k == 0 ? w.register0Sent : w.registerFrame[11 + k];
    c.out << "registers compared: FAILED (register " << k << " written " << sent << ", read "
          << int(session.reg.RegisterShadow[k]) << ")\n";
  }
  if (parameterCompared) {
    c.out << "parameter memory compared: good\n";
  } else {
    // The frame is shifted by one against the memory image: byte 20 was sent as parameterFrame[21]
    // and read as ParameterImage[20]. The int casts print numbers instead of characters.
    const int k = w.parameterMismatch;
    c.out << "parameter memory compared: FAILED (byte " << k << " written "
          << int(w.parameterFrame[k + 1]) << ", read " << int(session.par.ParameterImage[k]) << ")\n";
  }
}

extern const Command writeCommand{
    .name = "write",
    .help = "write a parameter image file to the unit, read back and compare; one line per verdict",
    .file = FileUse::Read,
    .history = HistoryUse::Records,
    .unit = UnitUse::One,
    .options =
        [](CommandOptions& add) {
          add.file("the .EEP file to write, or - for standard input");
          add.unit();
          add.all();
          add.command.add_flag("--serial-from-file", add.o.serialFromFile,
                               "write the file's serial number (by default the unit keeps its own)");
          add.json("one JSON object per unit, its record, instead of the lines; with --all a summary "
                   "object last");
        },
    .run = judgeUnits,
    .onEachUnit = writeUnit,
};

}  // namespace velmora::cli

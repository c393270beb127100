// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the commands share: the run's context, and what write and verify did
// to each unit. Each command lives in its own file, its row in the table
// (CommandTable.h).
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/RunLog.h"
#include "cli/Unit.h"
#include "common/RuntimeError.h"
#include "core/Session.h"
#include "history/Recorder.h"
#include "parameters/EepFile.h"

namespace velmora::cli {

// A FILE of "-": standard input or output.
inline constexpr const char* kStandardStream = "-";

struct Context {
  Context(const Options& options, UsbBackend& backend, std::istream& in, std::ostream& out,
          std::ostream& err, Language language)
      : o(options), language(language), unit(backend, err, language), in(in), out(out), err(err) {}
  // For one unit of --all on a thread of its own: the unit in the parent's
  // slot, over its own exchange path, printing into out and err.
  Context(const Context& parent, UsbBackend& backend, int slot, std::ostream& out, std::ostream& err)
      : o(parent.o), language(parent.language), unit(backend, err, parent.language), in(parent.in),
        out(out), err(err), label(parent.unit.label(slot)), slot(slot),
        serialNoticeGiven(parent.serialNoticeGiven) {
    unit.borrow(parent.unit, slot);
    followExchanges();
  }

  // The text in the language of the messages.
  std::string say(const std::string& english, const std::string& german) const {
    return cli::say(language, english, german);
  }
  // The message on standard error; returns the status.
  int fail(int status, const std::string& message);
  // A notice or warning on standard error, unless --quiet.
  void notice(const std::string& message);
  // A line on standard error with --verbose only.
  void detail(const std::string& message);
  // Tells detail() of each exchange with the unit, and names the exchange
  // waited for in step.
  void followExchanges();
  // The window's read before an operation; a unit that fails it is left alone,
  // and the message starts with what (in the language of the messages).
  bool readBefore(Session& session, const std::string& what);

  const Options& o;
  const Language language;
  Unit unit;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::string label;
  std::optional<EepContent> file;  // FILE as read (FileUse::Read)
  std::string fileSha256;
  std::unique_ptr<RunLog> log;
  std::unique_ptr<history::Recorder> history;
  bool historyFailed = false;  // an outcome the named store did not take (the record stays begun)
  SettingsModel shown;  // the window's setting controls, without a window
  // The line shown while the program waits, at a terminal; none for the
  // units of --all, whose progress their parent shows.
  Progress* progress = nullptr;
  int slot = 0;  // of the unit, as list shows it
  std::atomic<int> waitingFor{-1};  // the request's command (+256: a register write)
  // What the progress line says while this unit is waited for: "unit 0:
  // waiting for the parameter write, 1.2 s (time-out 1000 ms per exchange)".
  std::string waitText(double elapsedS) const;
  // Runs f, with the progress line while it waits for the unit.
  template <typename F>
  auto waited(F&& f) {
    const Progress::Scope scope(progress, [this](double s) { return waitText(s); });
    return f();
  }
  // Once per run, whichever unit meets it first.
  std::shared_ptr<std::atomic<bool>> serialNoticeGiven = std::make_shared<std::atomic<bool>>(false);
};

// The record of a command begun on the unit in the slot, kept before the
// unit or file is touched. False (reported in one line) when a named store
// does not keep it: then nothing may be touched.
bool beginRecord(Context& c, int slot, history::Record& record, const std::string& nothingDone,
                 const std::string& nothingDoneGerman);
// The record's id, time, station, program, version and operator, where the
// store has not filled them yet.
void fillIdentity(const Context& c, history::Record& record);
// Completes a begun record with its outcome; a named store that does not
// take it is reported and makes the run end with kExitOutcomeNotKept.
void keepRecord(Context& c, history::Record record);
// The run's status, unless an outcome was not kept.
int withHistory(const Context& c, int status);

// A failure of the log (--log), named as the log's.
RuntimeError logError(const RuntimeError& e);

// A kept record as --json prints it: the history's record object, with the
// unit's slot and device label.
Json recordObject(const Context& c, int slot, const history::Record& record);

// A field of the unit that differs from the file.
struct Difference {
  std::string field;  // for the log: the field's name, or the register's
  std::vector<int> unit, file;
  std::string name;  // as the window names it
  std::string text;  // the line shown
};

// What write or verify did to one unit: for the line of --all and the log.
struct Outcome {
  int status = kExitGood;
  std::string summary = "good";  // or FAILED (...)
  std::string error;             // the one line for standard error and the log
  std::string errorGerman;       // the same under a German locale
  Json verdicts = Json::object();
  std::vector<Difference> differences;
  std::optional<Serial> serialBefore, serialAfter;
  // For the history: the images written, or read (verify).
  std::vector<uint8_t> registerImage, parameterImage;
  const char* imagesHold = history::kImageSent;
  Json json;  // the unit's object for --json, once kept

  void failed(int s, const std::string& cause, const std::string& message,
              const std::string& messageGerman) {
    status = s;
    summary = "FAILED (" + cause + ")";
    error = message;
    errorGerman = messageGerman;
  }
};

// Write or verify (the row's onEachUnit) on the unit of --unit, a line per
// verdict; or on every unit of --all, one line each and a summary.
int judgeUnits(Context& c);

// The read before write or verify; false (and the outcome says why) when it fails.
bool readFirst(Context& c, Session& session, Outcome& r, const std::string& what,
               const std::string& whatGerman);
// The file as this unit gets it: its own serial number unless told otherwise.
EepContent forUnit(const Context& c, const EepContent& content, const Outcome& r);

}  // namespace velmora::cli

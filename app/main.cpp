// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the window on real units, or on a simulated unit with --demo.
#include <QApplication>
#include <QKeySequence>
#include <QLocale>
#include <QShortcut>
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Desktop.h"
#include "app/FirstPaint.h"
#include "app/form/TForm1.h"
#include "common/ShellCompletion.h"
#include "history/History.h"
#include "sim/SimulatedUnits.h"
#include "usb/LibusbBackend.h"

namespace {

struct Options {
  bool demo = false;
  bool exitAfterStart = false;
  bool openTrend = false;
  std::string historyStore, operatorName;
  std::string traceFile;
  uint64_t traceLimitMb = velmora::kDefaultTraceLimit / velmora::kTraceMegabyte;
};

// Reads the command line into o; an exit status when the program ends here
// (--help, --version, a usage error). Needs no display.
std::optional<int> parseOptions(int argc, char* argv[], Options& o) {
  CLI::App options{"Configure and test linear scale evaluation units on USB: the window.",
                   "velmora"};
  options.set_version_flag("--version", std::function<std::string()>([] {
                             return std::string("velmora ") + VELMORA_VERSION +
                                    "\nbuild type: " VELMORA_BUILD_TYPE "\nQt " + qVersion() +
                                    "\nlibusb " + velmora::libusbVersionText() + "\nSQLite " +
                                    velmora::history::sqliteVersionText();
                           }));
  options.add_flag("--demo", o.demo, "run on a simulated unit instead of real units");
  options.add_flag("--exit-after-start", o.exitAfterStart,
                   "quit once the window has been shown and painted (for start-up measurements)");
  options.add_flag("--trend", o.openTrend, "open the trend window (Extras, Verlauf...) at start");
  options.add_option("--history", o.historyStore,
                     "keep the history of writes and saves in STORE, an SQLite file or a "
                     "postgresql:// URL (default: VELMORA_HISTORY, then velmora.ini [history] store=, "
                     "else ~/.local/share/velmora/history.sqlite)")
      ->type_name("STORE");
  options.add_option("--operator", o.operatorName,
                     "the operator named in the history (default: VELMORA_OPERATOR)")
      ->type_name("NAME");
  options.add_option("--trace", o.traceFile,
                     "record the USB traffic with the units into FILE (pcap, Linux USB) while the "
                     "program runs; FILE.1 holds the older half")
      ->type_name("FILE");
  options.add_option("--trace-limit", o.traceLimitMb,
                     "at most this many megabytes (10^6 bytes) for FILE and FILE.1 together (default 100; "
                     "also for a trace started from the menu)")
      ->type_name("MB")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}));
  velmora::addCompletionOption(options);
  options.footer(
      "In the demo, Ctrl+Alt+P plugs in another simulated unit, Ctrl+Alt+U unplugs the last\n"
      "one, and Ctrl+Alt+E switches the error flags of the simulated units on and off.\n"
      "\n"
      "Exit status: 0 the window was closed, or --help or --version; 1 with --exit-after-start:\n"
      "an error was shown (on the error output) or --trend could not open the trend window;\n"
      "2 usage error, or the trace file cannot be written.");
  try {
    options.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return options.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "velmora: %s (see velmora --help)\n", message.c_str());
    return 2;
  }
  return std::nullopt;
}

// The trace asked for with --trace (nullptr: none). Refused before any
// window: a trace that is not written is no trace.
std::optional<int> openTrace(const Options& o, std::shared_ptr<velmora::UsbTrace>& trace) {
  if (o.traceFile.empty()) return std::nullopt;
  std::string message;
  trace = velmora::startTraceOfRun(o.traceFile, o.traceLimitMb, velmora::history::storeFiles(o.historyStore),
                                   message);
  if (!trace) {
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    return 2;
  }
  return std::nullopt;
}

void setUpApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("Trelvik DLL"));
  velmora::installProgramStyle();
  velmora::installQtTranslations(app, QLocale::system());
  // Ties the window to the installed desktop entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
}

// Real units, or with --demo one simulated unit (sim then points to its backend).
std::unique_ptr<velmora::UsbBackend> makeBackend(bool demo, velmora::sim::SimBackend*& sim) {
  if (!demo) return std::make_unique<velmora::LibusbBackend>();
  auto owned = velmora::sim::makeSimulatedUnits({});
  sim = owned.get();
  return owned;
}

// Simulated plugging and faults, for trying out the window without hardware.
void addDemoKeys(velmora::TForm1& form, velmora::sim::SimBackend* sim) {
  auto key = [&form](const char* keys, auto action) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), &form);
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &form, action);
  };
  key("Ctrl+Alt+P", [sim] { velmora::sim::plugSimulatedUnit(*sim, 0, {}, true); });
  key("Ctrl+Alt+U", [sim] {
    const auto units = sim->units();
    if (!units.empty()) sim->unplug(units.back());
  });
  key("Ctrl+Alt+E", [sim] {
    for (const auto& u : sim->units()) {
      std::lock_guard lock(u->mutex);
      u->errorFlags = u->errorFlags ? 0 : 0x0F;
    }
  });
}

// Nobody is there to close a message box: it goes to the error output, and
// an error marks the start as failed.
void reportBoxesOnErrorOutput(velmora::TForm1& form, bool& failed) {
  form.dialogs.showMessage = [](const QString& text) {
    std::fprintf(stderr, "velmora: %s\n", text.toLocal8Bit().constData());
  };
  form.dialogs.showError = [&failed](const QString& text) {
    std::fprintf(stderr, "velmora: %s\n", text.toLocal8Bit().constData());
    failed = true;
  };
}

// Shows the window and, for start-up measurements, ends once it has been
// painted; else runs until it is closed.
int run(QApplication& app, velmora::TForm1& form, const Options& o, const bool& failed) {
  std::optional<velmora::FirstPaint> firstPaint;
  if (o.exitAfterStart) firstPaint.emplace(&form);
  velmora::setProgramIconAfterFirstPaint(&form);
  form.show();
  if (o.openTrend) form.Verlauf1->trigger();
  if (!o.exitAfterStart) return app.exec();
  firstPaint->wait();
  firstPaint.reset();
  form.guarded([&form] { form.FormClose(&form); });
  // Asked for and not shown: the installation lacks the trend window.
  if (o.openTrend && !(form.trendWindow() && form.trendWindow()->isVisible())) return 1;
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Options come first, so --help and --version answer without a display.
  Options o;
  if (const auto status = parseOptions(argc, argv, o)) return *status;
  std::shared_ptr<velmora::UsbTrace> trace;
  if (const auto status = openTrace(o, trace)) return *status;

  QApplication app(argc, argv);
  setUpApplication(app);
  velmora::sim::SimBackend* sim = nullptr;
  const std::unique_ptr<velmora::UsbBackend> backend = makeBackend(o.demo, sim);

  velmora::TForm1 form(*backend);
  form.historyOption = o.historyStore;
  form.simulatedUnits = sim != nullptr;
  form.operatorOption = o.operatorName;
  form.traceLimit = o.traceLimitMb * velmora::kTraceMegabyte;
  if (trace) form.setTrace(std::move(trace));
  bool failed = false;
  if (o.exitAfterStart) reportBoxesOnErrorOutput(form, failed);
  form.guarded([&form] { form.FormCreate(&form); });
  if (sim) addDemoKeys(form, sim);
  return run(app, form, o, failed);
}

// Program entry: the window on real units, or on a simulated unit with --demo.
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLocale>
#include <QShortcut>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "app/Desktop.h"
#include "app/TForm1.h"
#include "sim/SimBackend.h"
#include "usb/LibusbBackend.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Trelvik DLL"));
  velmora::installQtTranslations(app, QLocale::system());
  // Ties the window to the installed desktop entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.velmora.Velmora")));

  const QStringList args = QApplication::arguments();
  if (args.contains("--help") || args.contains("-h")) {
    std::printf("Usage: velmora [--demo]\n"
                "  --demo   run on a simulated unit instead of real units;\n"
                "           Ctrl+Alt+P plugs in another simulated unit, Ctrl+Alt+U unplugs\n"
                "           the last one, Ctrl+Alt+E switches its error flags on and off\n");
    return 0;
  }
  std::unique_ptr<velmora::UsbBackend> backend;
  velmora::sim::SimBackend* sim = nullptr;
  if (args.contains("--demo")) {
    auto owned = std::make_unique<velmora::sim::SimBackend>();
    auto unit = owned->plug(false);
    unit->moving = true;
    unit->recordRequests = false;
    sim = owned.get();
    backend = std::move(owned);
  } else {
    backend = std::make_unique<velmora::LibusbBackend>();
  }

  velmora::TForm1 form(*backend);
  form.guarded([&form] { form.FormCreate(&form); });
  if (sim) {
    // Simulated plugging and faults, for trying out the window without hardware.
    auto key = [&form](const char* keys, auto action) {
      auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), &form);
      shortcut->setContext(Qt::ApplicationShortcut);
      QObject::connect(shortcut, &QShortcut::activated, &form, action);
    };
    key("Ctrl+Alt+P", [sim] {
      auto unit = std::make_shared<velmora::sim::SimUnit>();
      unit->moving = true;
      unit->recordRequests = false;
      sim->plug(unit);
    });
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
  form.show();
  return app.exec();
}

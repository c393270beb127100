// Program entry: the window on real units, or on a simulated unit with --demo.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "app/TForm1.h"
#include "sim/SimBackend.h"
#include "usb/LibusbBackend.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Trelvik DLL"));

  const QStringList args = QApplication::arguments();
  if (args.contains("--help") || args.contains("-h")) {
    std::printf("Usage: velmora [--demo]\n"
                "  --demo   run on a simulated unit instead of real units\n");
    return 0;
  }
  std::unique_ptr<velmora::UsbBackend> backend;
  if (args.contains("--demo")) {
    auto sim = std::make_unique<velmora::sim::SimBackend>();
    sim->plug(false)->moving = true;
    backend = std::move(sim);
  } else {
    backend = std::make_unique<velmora::LibusbBackend>();
  }

  velmora::TForm1 form(*backend);
  form.guarded([&form] { form.FormCreate(&form); });
  form.show();
  return app.exec();
}

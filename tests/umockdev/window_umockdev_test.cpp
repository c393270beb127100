// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher and the window on the real libusb path: units emulated by
// umockdev arrive and leave while the window runs on the offscreen platform.
// glib's headers go before Qt's, whose "signals" keyword they would trip over.
#include "EmulatedDevice.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Preload.h"
#include "app/form/TForm1.h"
#include "usb/LibusbBackend.h"
#include "usb/TComponentUSB.h"

namespace velmora {
namespace {

using testing::DeviceLayout;
using testing::EmulatedDevice;

const QString kConnected = QStringLiteral("USB Gerät Verbunden");
const QString kDisconnected = QStringLiteral("Kein USB Gerät Verbunden");

DeviceLayout at(int address, const char* port, uint8_t interfaceClass = 0xFF) {
  DeviceLayout s;
  s.address = address;
  s.port = port;
  s.interfaceClass = interfaceClass;
  return s;
}

// Lets queued notices and timer ticks run until done() holds; the deadline
// only guards against a hang.
bool processUntil(const std::function<bool()>& done, int deadlineMs = 20000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Threads of this process carrying the backend's event-handling worker's name.
int hotplugWorkers() {
  int n = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "velmora-usb") ++n;
  }
  closedir(tasks);
  return n;
}

class WindowUmockdev : public ::testing::Test {
 protected:
  // The testbed must exist before libusb starts.
  void SetUp() override {
    testbed = umockdev_testbed_new();
    backend = std::make_unique<LibusbBackend>();
  }
  void TearDown() override {
    form.reset();
    backend.reset();
    devices.clear();
    g_object_unref(testbed);
  }

  EmulatedDevice& add(const DeviceLayout& layout, std::shared_ptr<sim::SimUnit> unit = nullptr) {
    if (!unit) unit = std::make_shared<sim::SimUnit>();
    devices.push_back(std::make_unique<EmulatedDevice>(testbed, layout, std::move(unit)));
    return *devices.back();
  }

  // A window on the libusb backend whose dialogs are recorded, not shown.
  void createForm() {
    form = std::make_unique<TForm1>(*backend);
    form->dialogs.showMessage = [this](const QString& t) { messages.push_back(t); };
    form->dialogs.showError = [this](const QString& t) { errors.push_back(t); };
    form->guarded([this] { form->FormCreate(form.get()); });
  }

  static size_t requests(const sim::SimUnit& u, int command) {
    std::lock_guard lock(u.mutex);
    size_t n = 0;
    for (const auto& r : u.received) n += r[0] == command;
    return n;
  }

  QList<QWidget*> deviceControls() const {
    return {form->Senden, form->SgLaden, form->SgSpeichern, form->Register_Lesen_Button,
            form->Ref_anfahren, form->USB_Device};
  }

  UMockdevTestbed* testbed = nullptr;
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  std::unique_ptr<LibusbBackend> backend;
  std::unique_ptr<TForm1> form;
  std::vector<QString> messages, errors;
};

TEST_F(WindowUmockdev, WatcherRaisesItsHandlersOnlyForUnits) {
  NoticeHub hub(*backend);
  TComponentUSB watcher(nullptr, hub);
  int arrivals = 0, removals = 0;
  watcher.OnUSBArrival2020 = [&](QObject* sender) {
    EXPECT_EQ(sender, &watcher);
    ++arrivals;
  };
  watcher.OnUSBRemove2020 = [&](QObject*) { ++removals; };

  // Notices keep their order, so each wait also covers the device before.
  EmulatedDevice& foreign = add(at(2, "2", 0x08));
  EmulatedDevice& unit = add(at(5, "4"));
  ASSERT_TRUE(processUntil([&] { return arrivals > 0; }));
  unit.unplug();
  ASSERT_TRUE(processUntil([&] { return removals > 0; }));
  EXPECT_EQ(arrivals, 1);
  foreign.unplug();
  add(at(6, "5"));
  ASSERT_TRUE(processUntil([&] { return arrivals > 1; }));
  EXPECT_EQ(arrivals, 2);
  EXPECT_EQ(removals, 1);
}

TEST_F(WindowUmockdev, UnitArrivingConnectsAndLeavingWhilePollingDisconnects) {
  createForm();
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät"));
  EXPECT_EQ(form->USB_angeschlossen->color(), clRed);
  EXPECT_EQ(form->Device_verbunden->caption(), QStringLiteral("Device ?"));
  EXPECT_EQ(form->Ergebnis->text(), QStringLiteral("Ergebnis"));
  EXPECT_FALSE(form->Timer1->isActive());
  for (QWidget* w : deviceControls()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

  auto unit = std::make_shared<sim::SimUnit>();
  unit->positionSteps = 6144;
  EmulatedDevice& device = add(at(5, "4"), unit);
  ASSERT_TRUE(processUntil([&] { return form->USB_angeschlossen->caption() == kConnected; }));
  EXPECT_EQ(form->USB_angeschlossen->color(), clGreen);
  EXPECT_EQ(form->Device_verbunden->caption(),
            QStringLiteral("Velmora 2016: USB Version 2.61 PID F2D6"));
  for (QWidget* w : deviceControls()) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(form->usb.slotPath(0), "usb:1-4");
  // Registers, then the parameter memory, went through libusb.
  EXPECT_EQ(requests(*unit, 2), 1u);
  EXPECT_EQ(requests(*unit, 4), 2u);
  EXPECT_EQ(form->Label_lesen->color(), clGreen);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(form->reg.RegisterShadow[k], unit->registers[k]) << k;
  EXPECT_EQ(form->Seriennummer->caption(), QStringLiteral("Seriennummer : 1 2 3 4 5 6 7 8"));

  ASSERT_TRUE(form->Timer1->isActive());
  const QString position =
      QStringLiteral("6") + QChar::fromLatin1(form->decimalSeparator()) + "1440";
  ASSERT_TRUE(processUntil(
      [&] { return requests(*unit, 6) >= 5 && form->Ergebnis->text() == position; }))
      << form->Ergebnis->text().toStdString();
  EXPECT_EQ(form->meas.FirstFrameSeen[0], 1);

  device.unplug();
  // Ticks that come before the removal notice is handled find the unit gone.
  const size_t polled = requests(*unit, 6);
  for (int i = 0; i < 3; ++i) form->guarded([this] { form->Timer1Timer(form->Timer1); });
  EXPECT_EQ(requests(*unit, 6), polled);
  EXPECT_EQ(form->USB_angeschlossen->caption(), kConnected);
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(form->Ergebnis->text(), position);
  ASSERT_TRUE(processUntil([&] { return form->USB_angeschlossen->caption() == kDisconnected; }));
  EXPECT_EQ(form->USB_angeschlossen->color(), clRed);
  EXPECT_EQ(form->Device_verbunden->caption(), kDisconnected);
  EXPECT_FALSE(form->Timer1->isActive());
  for (QWidget* w : deviceControls()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_EQ(form->USB_Device->count(), 0);
  EXPECT_EQ(form->usb.s.DeviceCount, 0);
  EXPECT_EQ(form->meas.FirstFrameSeen[0], 0);
  // The failed polls judged nothing.
  for (TPanel* p : {form->bereitF, form->CRC_FEHLER, form->AERR, form->Ferr})
    EXPECT_EQ(p->caption(), QStringLiteral("0")) << p->objectName().toStdString();
  EXPECT_EQ(form->Fehler_Label->text(), QString());
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  EXPECT_TRUE(errors.empty()) << errors.front().toStdString();

  // Plugged in again (at another socket): the window connects anew.
  add(at(6, "5"), unit);
  ASSERT_TRUE(processUntil([&] { return form->USB_angeschlossen->caption() == kConnected; }));
  EXPECT_EQ(form->usb.slotPath(0), "usb:1-5");
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(requests(*unit, 2), 2u);
}

TEST_F(WindowUmockdev, ClosingWhileTheWorkerRunsEndsIt) {
  add(at(5, "4"));
  createForm();
  ASSERT_EQ(form->USB_angeschlossen->caption(), kConnected);
  ASSERT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(hotplugWorkers(), 1);
  // A second unit arrives as the window goes: its notice is in flight.
  add(at(6, "5"));
  processUntil([] { return false; }, 20);
  form.reset();
  EXPECT_EQ(hotplugWorkers(), 0);
  backend.reset();
  processUntil([] { return false; }, 100);  // whatever was still queued finds no receiver
  EXPECT_TRUE(errors.empty());
}

// A unit that stops answering, on the real libusb path: the polling backs off,
// a press asks once and gives up, the window goes on working and closes. A
// probe ticking every millisecond measures how long the event loop was held
// up at most, over the whole run and within each press; the figures are
// printed, not judged.
TEST_F(WindowUmockdev, UnitThatStopsAnsweringLeavesTheWindowUsable) {
  auto unit = std::make_shared<sim::SimUnit>();
  add(at(5, "4"), unit);
  createForm();
  ASSERT_EQ(form->USB_angeschlossen->caption(), kConnected);
  ASSERT_TRUE(processUntil([&] { return requests(*unit, 6) >= 3; }));
  {
    std::lock_guard lock(unit->mutex);
    for (uint8_t command : {2, 3, 4, 5, 6, 16}) unit->faults[command].noReply = true;
  }
  const size_t registerRequests = requests(*unit, 2);
  const size_t parameterRequests = requests(*unit, 3) + requests(*unit, 4) + requests(*unit, 5);
  const size_t referenceRequests = requests(*unit, 16);

  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> ticks;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed()); });
  // The longest gap between marks from..to, with the probe's ticks between them.
  const auto longestGapMs = [&](qint64 from, qint64 to) {
    qint64 last = from, longest = 0;
    for (qint64 t : ticks)
      if (t > from && t < to) {
        longest = std::max(longest, t - last);
        last = t;
      }
    return std::max(longest, to - last) / 1'000'000;
  };
  // Presses a button from the event loop, as a click would, and measures the press.
  struct Press {
    const char* name;
    QPushButton* button;
    qint64 begin = 0, end = 0;
  };
  Press presses[] = {{"Lesen", form->Register_Lesen_Button},
                     {"Schreiben", form->Senden},
                     {"Ref anfahren", form->Ref_anfahren}};
  const qint64 runStart = clock.nsecsElapsed();
  probe.start();
  processUntil([] { return false; }, 1500);  // polling the silent unit
  for (Press& p : presses) {
    QTimer::singleShot(0, p.button, [&p, &clock] {
      p.begin = clock.nsecsElapsed();
      p.button->click();
      p.end = clock.nsecsElapsed();
    });
    processUntil([&p] { return p.end != 0; });
    processUntil([] { return false; }, 300);
  }
  probe.stop();
  const qint64 runEnd = clock.nsecsElapsed();

  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(form->Timer1->interval(), kSilentUnitPollingMs);
  // Each press asked once and gave up; its lamps say so.
  EXPECT_EQ(requests(*unit, 2), registerRequests + 2);
  EXPECT_EQ(requests(*unit, 3) + requests(*unit, 4) + requests(*unit, 5), parameterRequests);
  EXPECT_EQ(requests(*unit, 16), referenceRequests + 1);
  EXPECT_EQ(form->Label_lesen->color(), clRed);
  EXPECT_EQ(form->Schreiben->color(), clRed);
  EXPECT_TRUE(form->Senden->isEnabled());
  EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
  for (const Press& p : presses) {
    const qint64 stall = longestGapMs(p.begin, p.end);
    std::printf("longest event-loop stall during %s with a silent unit: %lld ms (the press took %lld ms)\n",
                p.name, static_cast<long long>(stall),
                static_cast<long long>((p.end - p.begin) / 1'000'000));
  }
  const qint64 longest = longestGapMs(runStart, runEnd);
  std::printf("longest event-loop stall with a silent unit, polling included: %lld ms\n",
              static_cast<long long>(longest));
  RecordProperty("longest_stall_ms", static_cast<int>(longest));

  // The unit answers again: the polling returns to its pace.
  {
    std::lock_guard lock(unit->mutex);
    unit->faults.clear();
  }
  ASSERT_TRUE(processUntil([&] { return form->Timer1->interval() == kPollingIntervalMs; }));
  EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  // And the window closes.
  form->close();
  EXPECT_EQ(form->usb.s.DeviceTable[0].InterfaceHandle, kInvalidHandle);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return velmora::testing::runUnderUmockdev(argc, argv);
}

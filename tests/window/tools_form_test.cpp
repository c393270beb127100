// SPDX-License-Identifier: GPL-3.0-or-later
// The menu "Extras": the device information window and the USB trace, driven
// through the real menu as a user drives them.
#include "FormFixture.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/deviceinfo/DeviceInfoWindow.h"

namespace velmora::testing {
namespace {

// Drives the device information window and the USB trace and checks the texts and files they
// produce. Both features start from menu actions, and the results are read back from the form, the
// window's text, the clipboard or the file size. The tests rely on the fixture's shared state:
// start() or startTwoUnits() must run before the form is used, nextFileName holds the trace path,
// and errors collects the messages shown. One menu action both starts and ends a trace, so its
// caption is checked along with usb.trace().
class ToolsTest : public FormFixture {
 protected:
  // A failed expectation here does not end the test, so the result may be null and the caller has
  // to assert it before use.
  DeviceInfoWindow* openDeviceInfo() {
    clickMenu(form->Extras1, form->Geraeteinformationen1);
    DeviceInfoWindow* w = form->deviceInfoWindow();
    EXPECT_TRUE(w && w->isVisible());
    return w;
  }
  // Opens the unit list's drop-down and clicks an entry.
  void chooseUnit(int row) {
    // The popup must be open before the click, because the row's position comes from the laid-out
    // view. visualRect gives viewport coordinates, so the click goes to the viewport and not to
    // the view.
    form->USB_Device->showPopup();
    QAbstractItemView* view = form->USB_Device->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(row, 0)).center());
    pump();
  }
};

TEST_F(ToolsTest, ExtrasHoldsTheToolsBehindHilfeAndEveryEntryHasAName) {
  start();
  const QList<QAction*> bar = form->MainMenu1->actions();
  ASSERT_EQ(bar.size(), 2);
  EXPECT_EQ(bar[0]->text(), QStringLiteral("Hilfe"));
  EXPECT_EQ(bar[1]->menu(), form->Extras1);
  EXPECT_EQ(form->Extras1->title(), QStringLiteral("Extras"));
  QStringList entries;
  for (QAction* a : form->Extras1->actions()) {
    // Separators need an object name too, though they are left out of the compared entries.
    EXPECT_FALSE(a->objectName().isEmpty()) << a->text().toStdString();
    if (!a->isSeparator()) entries << a->text();
  }
  EXPECT_EQ(entries, (QStringList{QStringLiteral("Verlauf…"), QStringLiteral("Geräteinformationen…"),
                                  QStringLiteral("USB-Mitschnitt starten…")}));
  for (QAction* a : bar) EXPECT_FALSE(a->objectName().isEmpty()) << a->text().toStdString();
  EXPECT_FALSE(form->Extras1->objectName().isEmpty());
}

TEST_F(ToolsTest, DeviceInformationFollowsTheChosenUnitAndCopiesAll) {
  startTwoUnits([](sim::SimUnit& second) {
    second.releaseNumber = 0x0209;
    second.parameterMemory[10] = 0x5A;  // a byte of its parameter image to find
  });

  DeviceInfoWindow* w = openDeviceInfo();
  ASSERT_TRUE(w);
  const UsbLocation first = form->usb.slotLocation(0);
  QString text = w->Info->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("USB-Pfad: ") + QString::fromStdString(form->usb.slotPath(0))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Bus: %1\n").arg(first.bus)));
  EXPECT_TRUE(text.contains(QStringLiteral("Port: %1\n").arg(QString::fromStdString(first.ports))));
  EXPECT_TRUE(text.contains(QStringLiteral("Produkt-ID: 0xf2d6 (62166)")));
  // The line breaks on both sides make the whole line match, so extra digits would fail.
  EXPECT_TRUE(text.contains(QStringLiteral("\nSeriennummer: 1 2 3 4 5 6 7 8\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion())));
  EXPECT_TRUE(text.contains(QStringLiteral("libusb: 1.")));
  EXPECT_FALSE(text.contains(QStringLiteral("noch nicht gelesen")));
  // The space before and the space or line break after make this match one whole byte of a dump,
  // not the digits inside 0x5a or a longer number. It must be absent for the first unit, otherwise
  // finding it later would prove nothing about the switch.
  const QRegularExpression marked(QStringLiteral(" 5a[ \n]"));
  EXPECT_FALSE(text.contains(marked));

  // Choosing the second unit in the list brings its numbers.
  chooseUnit(1);
  // The text is fetched again because the earlier string is a copy; the clipboard is later
  // compared with this one.
  text = w->Info->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("USB-Pfad: ") + QString::fromStdString(form->usb.slotPath(1))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Release-Nummer: 0x0209")));
  EXPECT_TRUE(text.contains(QStringLiteral("\n  00: ") )) << "the images as bytes";
  EXPECT_TRUE(text.contains(marked)) << text.toStdString();

  // Emptied first, so that older content cannot pass for the copied text.
  QApplication::clipboard()->clear();
  QTest::mouseClick(w->Kopieren, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), text);

  // Without a unit it says so.
  for (const auto& u : plugged) backend.unplug(u);
  pump(20);
  EXPECT_TRUE(w->Info->toPlainText().startsWith(QStringLiteral("Gerät: kein Gerät\n")))
      << w->Info->toPlainText().toStdString();

  // The key goes to the text field, so Escape has to work while the focus is inside the window's
  // content.
  QTest::keyClick(w->Info, Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible()) << "Escape closes it";
}

TEST_F(ToolsTest, TraceFromTheMenuRecordsUntilEndedThere) {
  start();
  QTemporaryDir dir;
  nextFileName = dir.filePath(QStringLiteral("bench.pcap"));
  bool asksWhereToSave = false;
  // Answers the file dialog without a user and notes whether it was set up for saving.
  form->dialogs.runFileDialog = [&](QFileDialog& d) {
    asksWhereToSave = d.acceptMode() == QFileDialog::AcceptSave;
    return nextFileName;
  };
  clickMenu(form->Extras1, form->Mitschnitt1);
  ASSERT_TRUE(form->usb.trace());
  EXPECT_EQ(form->Mitschnitt1->text(), QStringLiteral("USB-Mitschnitt beenden"));
  EXPECT_TRUE(asksWhereToSave);
  tick(5);
  // Measured while the trace still runs, so the records must already have reached the file.
  const qint64 during = QFileInfo(nextFileName).size();
  // Four events per polling cycle, each a header of 16 + 64 bytes at least.
  EXPECT_GE(during, 24 + 5 * 4 * 80);

  clickMenu(form->Extras1, form->Mitschnitt1);
  EXPECT_FALSE(form->usb.trace());
  EXPECT_EQ(form->Mitschnitt1->text(), QStringLiteral("USB-Mitschnitt starten…"));
  const qint64 ended = QFileInfo(nextFileName).size();
  EXPECT_GE(ended, during);
  // Polling goes on after the end, so a trace still attached would make the file grow.
  tick(5);
  pump(30);
  EXPECT_EQ(QFileInfo(nextFileName).size(), ended) << "nothing recorded after the end";
  EXPECT_TRUE(errors.empty());
}

TEST_F(ToolsTest, ATraceThatFailsWhileItRunsEndsAndSaysWhy) {
  start();
  QTemporaryDir dir;
  nextFileName = dir.filePath(QStringLiteral("bench.pcap"));
  // Where the older half must go stands a folder that is not empty: the
  // first change of files fails.
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bench.pcap.1/kept")));
  // The smallest limit brings the change of files within the rounds below.
  form->traceLimit = kMinimumTraceLimit;
  clickMenu(form->Extras1, form->Mitschnitt1);
  ASSERT_TRUE(form->usb.trace());
  // Stops as soon as the trace is gone; the bound of 400 turns a trace that never ends into a
  // failure instead of a hang.
  for (int i = 0; i < 400 && form->usb.trace(); ++i) {
    tick();
    pump();
  }
  EXPECT_FALSE(form->usb.trace()) << "the trace ended";
  // Exactly one message is expected, and the assertion guards the access to errors[0].
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Der USB-Mitschnitt wurde beendet: ")) &&
              errors[0].contains(nextFileName))
      << errors[0].toStdString();
  EXPECT_EQ(form->Mitschnitt1->text(), QStringLiteral("USB-Mitschnitt starten…"));
}

TEST_F(ToolsTest, ATraceFileThatCannotBeWrittenIsRefusedWithTheReason) {
  start();
  // Opening a file does not create missing folders, so the trace fails at its start and not while
  // running.
  nextFileName = QStringLiteral("/nonexistent-folder/bench.pcap");
  clickMenu(form->Extras1, form->Mitschnitt1);
  EXPECT_FALSE(form->usb.trace());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains(nextFileName)) << errors[0].toStdString();
  EXPECT_EQ(form->Mitschnitt1->text(), QStringLiteral("USB-Mitschnitt starten…"));
}

}  // namespace
}  // namespace velmora::testing

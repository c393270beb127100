// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window beside the main window, and the recording behind it.
#include <qcustomplot.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>

#include "FormFixture.h"
#include "app/trend/TrendLoader.h"
#include "app/trend/TrendRecorder.h"
#include "app/trend/TrendWindow.h"
#include "common/Settings.h"

namespace velmora::testing {
namespace {

// Binary mode keeps the bytes as they are on disk, so a text's size can be compared with the
// recorder's byte count. A file that can't be opened gives an empty string, so callers check the
// content or the number of lines.
std::string readAll(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line break is dropped and a final one adds no empty element, so a header and ten whole rows
// give 11. A last line without its break counts too, which is why the full-disk test looks at the
// last byte separately.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One whole data row: elapsed time, position with four decimals, four error columns of 0 or 1,
// reference, local time with milliseconds and offset, and eight serial numbers. It's used with
// regex_match, so a cut or doubled row doesn't pass.
const std::regex kRow(
    R"(\d+,-?\d+\.\d{4},[01],[01],[01],[01],\d+,\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,(\d+ ){7}\d+)");

// --- the recorder on its own ---

TEST(TrendRecorder, WritesTheHeaderAndOneLinePerSample) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("run.csv").toStdString();
  TrendRecorder rec;
  ASSERT_EQ(rec.start(path), "");
  // The 60 is the offset from UTC in minutes: 07:17:10.123 UTC is written as 08:17:10.123+01:00.
  // It comes with the sample, so the expected text is the same in whatever time zone the test
  // runs.
  rec.append(0, 1.5, 0, 0, 1797319030123, 60, "1 2 3 4 5 6 7 8");
  // 0x0C has bits 2 and 3 set, which are the third and fourth error columns, voltage and speed:
  // 0,0,1,1. The 2 after it is the reference column, and -2.25 is filled up to four decimals.
  rec.append(10, -2.25, 0x0C, 2, 1797319030133, 60, "1 2 3 4 5 6 7 8");
  // The file and the counters are read right after this, so stop() may not return before the last
  // row is written and counted.
  rec.stop();
  const std::string expected =
      "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial\n"
      "0,1.5000,0,0,0,0,0,2026-12-15T08:17:10.123+01:00,1 2 3 4 5 6 7 8\n"
      "10,-2.2500,0,0,1,1,2,2026-12-15T08:17:10.133+01:00,1 2 3 4 5 6 7 8\n";
  EXPECT_EQ(readAll(QString::fromStdString(path)), expected);
  const TrendRecorder::Status st = rec.status();
  EXPECT_FALSE(st.running);
  EXPECT_FALSE(st.failed);
  // The header isn't counted as a row, but its length is part of the bytes.
  EXPECT_EQ(st.rows, 2u);
  EXPECT_EQ(st.bytes, expected.size());
}

TEST(TrendRecorder, AFullDiskStopsWithTheReasonAndKeepsTheWholeLines) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("full.csv").toStdString();
  // The disk takes 200 bytes, then refuses, like a full file system.
  std::size_t room = 200;
  // Replaces the recorder's write. When less room is left than asked for, it writes only a part,
  // reports that in written, and refuses with ENOSPC from the next call on, so the failure can
  // come in the middle of a line.
  TrendRecorder rec([&room](platform::OutputFile& file, const char* data, std::size_t n, std::size_t& written) {
    written = 0;
    if (room == 0) return ENOSPC;
    const int err = file.write(data, std::min(n, room), written);
    room -= written;
    return err;
  });
  ASSERT_EQ(rec.start(path), "");
  // The header takes 76 bytes and the first row 65, together 141. The second row's 66 would end at
  // 207, past the 200 there are, so one whole row can be kept and the begun one has to go.
  for (int i = 0; i < 20; ++i) rec.append(i * 10, i, 0, 0, 1797319030123 + i * 10, 0, "1 2 3 4 5 6 7 8");
  rec.stop();
  const TrendRecorder::Status st = rec.status();
  EXPECT_TRUE(st.failed);
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.error, std::strerror(ENOSPC));  // in the test's own language
  const std::string kept = readAll(QString::fromStdString(path));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), '\n') << "no half line at the end";
  EXPECT_LE(kept.size(), 200u);
  const auto rows = lines(kept);
  EXPECT_EQ(rows.front(), std::string(kRecordHeader));
  // The counters must describe what is left in the file, not what was handed over: rows that were
  // appended but lost, and the bytes of the half line, may not be in them.
  EXPECT_EQ(rows.size() - 1, st.rows);
  EXPECT_EQ(kept.size(), st.bytes);
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(std::regex_match(rows[i], kRow)) << rows[i];
  // Appending after the failure writes nothing more.
  rec.append(999, 0, 0, 0, 0, 0, "x");
  EXPECT_EQ(readAll(QString::fromStdString(path)), kept);
}

TEST(TrendRecorder, TheSystemsReasonForAFullDevice) {
  // Opening /dev/full works, but each write to it fails with ENOSPC, so the real system call gives
  // the error here instead of a replaced write. It's a Linux device, hence the skip elsewhere.
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  TrendRecorder rec;
  // The start succeeds although not even the header can be stored. The failure is seen only in the
  // status, after stop() has let the writing finish.
  ASSERT_EQ(rec.start("/dev/full"), "");
  rec.append(0, 1, 0, 0, 0, 0, "1");
  rec.stop();
  EXPECT_TRUE(rec.status().failed);
  EXPECT_EQ(rec.status().error, std::strerror(ENOSPC));
}

TEST(TrendRecorder, AnUnwritablePlaceIsRefusedAtTheStart) {
  QTemporaryDir dir;
  TrendRecorder rec;
  // A place that can't be opened is told by start() itself, as the system's text: a missing folder
  // here, a folder in place of a file in the next line. The same recorder is used twice, so a
  // refused start must leave it ready for another.
  EXPECT_EQ(rec.start(dir.filePath("no/such/folder/run.csv").toStdString()), std::strerror(ENOENT));
  EXPECT_EQ(rec.start(dir.path().toStdString()), std::strerror(EISDIR));
  EXPECT_FALSE(rec.running());
}

// --- the window ---

class TrendTest : public FormFixture {
 protected:
  // Opens "Extras" in the menu bar and clicks "Verlauf…", as a user does.
  QWidget* clickVerlauf() {
    // The result is null when the window couldn't be made, so callers check it before use.
    clickMenu(form->Extras1, form->Verlauf1);
    return form->trendWindow();
  }
  // The window's code linked into the test, so the tests can look inside it;
  // the tests of the module below load it as the program does.
  TrendWindow* openFromMenu() {
    // The entry must be set before the click, because the click is what makes the loader look for
    // the module. The cast works only for a window made by the code linked here: it compares meta
    // objects, and the module has its own.
    form->trendLoader().entry = &kLinked;
    return qobject_cast<TrendWindow*>(clickVerlauf());
  }
  // The loader is given a pointer to this, so it is static and outlives each test's form.
  static constexpr TrendModuleEntry kLinked{kTrendInterfaceVersion, &createTrendPanel};
  // Column 0 covers the samples in the plot, column 1 those since the last reset. The row has to
  // exist, as item() gives null outside the table.
  QString cell(TrendWindow* w, int row, int column) { return w->statistics->item(row, column)->text(); }
  // Rows are found by their label, so the tests don't depend on the order of the table. An unknown
  // label fails the test but still returns row 0, so that cell() has an item to read.
  int rowOf(TrendWindow* w, const QString& name) {
    for (int r = 0; r < w->statistics->rowCount(); ++r)
      if (w->statistics->verticalHeaderItem(r)->text() == name) return r;
    ADD_FAILURE() << name.toStdString();
    return 0;
  }
  void SetUp() override {
    // Where an earlier test left the window is no place a user chose.
    ASSERT_EQ(saveSetting(settingsFilePath(), "trend", "place", ""), "");
  }
  void TearDown() override {
    // A test may have given up its form already, as the one with the modules that can't be loaded
    // does by reset(), so form can be empty here.
    if (form) form->hide();
    FormFixture::TearDown();
  }
};

TEST_F(TrendTest, ClosedAndNotRecordingTheCycleFeedsNothing) {
  start(1);
  tick(3);
  EXPECT_EQ(form->trendWindow(), nullptr) << "nothing is made before the menu asks for it";
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  // Only the growth from here on is compared. Each cycle adds one sample while the window is open,
  // so tick(3) gives before + 3, and after closing the number has to stand still.
  const std::size_t before = w->hub().ring().size();
  tick(3);
  EXPECT_EQ(w->hub().ring().size(), before + 3);
  w->close();
  tick(5);
  EXPECT_EQ(w->hub().ring().size(), before + 3) << "a closed window follows nothing";
  EXPECT_FALSE(w->hub().following());
}

TEST_F(TrendTest, MainWindowKeepsItsSizeAndHelpItsPlace) {
  start(1);
  // Shown first: a shown window fits itself to the (offscreen) screen.
  form->show();
  pump();
  // Size and menu position are taken after the events have run, when the shown window has settled.
  // Otherwise its own first layout would look like a change made by the trend window.
  const QSize size = form->size();
  const QRect help = form->MainMenu1->actionGeometry(form->Hilfe1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(form->size(), size);
  EXPECT_EQ(form->MainMenu1->actionGeometry(form->Hilfe1), help);
  EXPECT_EQ(form->MainMenu1->actions().first(), form->Hilfe1);
}

TEST_F(TrendTest, OpensOnTheScreenEvenWithoutRoomBesideTheMainWindow) {
  start(1);
  form->show();
  pump();
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  // QRect::right() is the last pixel inside, not the one after it: a screen from 0 with 800 pixels
  // has right() 799. That's why the comparisons below add 1.
  const QRect room = form->screen()->availableGeometry();
  // The offscreen screen has no room beside the main window.
  ASSERT_GT(form->frameGeometry().right() + 8 + w->width(), room.right() + 1);
  EXPECT_TRUE(room.contains(w->pos()));
  // It ends at the screen's edge, or starts at its left one when wider than the screen.
  EXPECT_TRUE(w->x() + w->width() == room.right() + 1 || w->x() == room.left()) << w->x();
}

TEST_F(TrendTest, ErrorEpisodesReferenceAndReplugAreMarked) {
  start(1);
  auto unit = plugged[0];
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  tick(10);
  unit->errorFlags = 0x04;  // voltage
  tick(4);
  // Voltage stays set while timeout joins it, so this has to lengthen the running voltage episode
  // instead of opening a second one: 4 + 2 cycles, one episode. Timeout gets an episode of its own
  // inside it.
  unit->errorFlags = 0x05;  // voltage and timeout
  tick(2);
  unit->errorFlags = 0;
  tick(4);
  unit->errorFlags = 0x08;  // speed, one cycle
  tick(1);
  unit->errorFlags = 0;
  unit->referenceStatus = 1;
  tick(3);
  unit->referenceStatus = 2;
  tick(3);

  const TrendStats& st = w->hub().sinceReset();
  // Episodes are counted, not samples: six cycles with voltage and a single one with speed both
  // give 1. ErrorKind is the index here as well as the number of the bit in the flags.
  EXPECT_EQ(st.episodes[int(ErrorKind::Voltage)], 1u);
  EXPECT_EQ(st.episodes[int(ErrorKind::Timeout)], 1u);
  EXPECT_EQ(st.episodes[int(ErrorKind::Speed)], 1u);
  EXPECT_EQ(st.episodes[int(ErrorKind::Checksum)], 0u);
  // Status 2 lasts three cycles and counts once, since the change to it is what counts. Status 1
  // before it counts as nothing.
  EXPECT_EQ(st.referencesFound, 1u);

  // A re-plug: the unit goes, and comes back with another serial number.
  backend.unplug(unit);
  pump();
  {
    // The unit's values are changed under its mutex, and the block ends the lock before plug() is
    // called, so that nothing started by the plugging in has to wait for it.
    std::lock_guard lock(unit->mutex);
    // The serial number is the eight bytes from 30 on. They become 11 to 18, the "SN 11 12 13 14
    // 15 16 17 18" of the last marker.
    for (int i = 0; i < 8; ++i) unit->parameterMemory[30 + i] = static_cast<uint8_t>(11 + i);
    // Back to 0, so that the unit doesn't come back with its reference already found; the expected
    // list has just one "Ref".
    unit->referenceStatus = 0;
  }
  backend.plug(unit);
  pump();
  ASSERT_TRUE(form->connected());
  tick(5);

  // Plot and table are brought up to date by hand, so the checks don't have to wait for the window
  // to do it in its own time.
  w->redraw();
  w->refreshStatistics();
  const QStringList markers = w->markerTexts();
  // The markers are in order of time. Error episodes are not among them; they show in the lanes
  // instead.
  EXPECT_EQ(markers, (QStringList{"USB_Device 0 · SN 1 2 3 4 5 6 7 8", "Ref",
                                  "getrennt · SN 1 2 3 4 5 6 7 8",
                                  "USB_Device 0 · SN 11 12 13 14 15 16 17 18"}));
  // Each error kind has its lane: voltage one bar, speed one single-cycle bar.
  EXPECT_EQ(w->laneGraph(int(ErrorKind::Voltage))->data()->size(), 3);
  // A bar takes three points however long it is: 3 for the six cycles of voltage as for the one
  // cycle of speed. A kind without an episode has none.
  EXPECT_EQ(w->laneGraph(int(ErrorKind::Speed))->data()->size(), 3);
  EXPECT_EQ(w->laneGraph(int(ErrorKind::Checksum))->data()->size(), 0);
  // The line breaks where the unit was away.
  auto data = w->positionGraph()->data();
  int breaks = 0;
  // A NaN value interrupts the line in the plot. It is a point of the graph but not a sample,
  // which is why the graph has one point more than the ring.
  for (auto it = data->constBegin(); it != data->constEnd(); ++it) breaks += std::isnan(it->value);
  EXPECT_EQ(breaks, 1);
  EXPECT_EQ(data->size(), static_cast<int>(w->hub().ring().size()) + 1);

  EXPECT_EQ(cell(w, rowOf(w, "Spannung (Episoden)"), 0), "1");
  EXPECT_EQ(cell(w, rowOf(w, "Geschwindigkeit (Episoden)"), 1), "1");
  EXPECT_EQ(cell(w, rowOf(w, "Referenz gefunden"), 1), "1");
  // No cycle runs between here and the end of the test, so the same number has to stand in column
  // 0 after the reset too.
  const QString all = QString::number(w->hub().ring().size());
  EXPECT_EQ(cell(w, rowOf(w, "Messwerte"), 1), all);

  // Reset starts the statistics afresh; the plot keeps its samples.
  QTest::mouseClick(w->resetStatistics, Qt::LeftButton);
  EXPECT_EQ(cell(w, rowOf(w, "Messwerte"), 1), "0");
  // Without samples there is no mean, and a dash is shown so that it can't be read as a position
  // of 0 mm.
  EXPECT_EQ(cell(w, rowOf(w, "Mittelwert [mm]"), 1), "–");
  EXPECT_EQ(cell(w, rowOf(w, "Messwerte"), 0), all);
}

TEST_F(TrendTest, NothingStaleIsShownAsLive) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  tick(3);
  w->redraw();
  EXPECT_EQ(w->liveState->text(), "Live");
  backend.unplug(plugged[0]);
  pump(400);  // longer than a unit may stay silent
  // The text is worked out when the window is redrawn, from the time since the last sample, so it
  // must turn even though no new sample arrives.
  w->redraw();
  EXPECT_TRUE(w->liveState->text().startsWith("Keine Messwerte")) << w->liveState->text().toStdString();
}

TEST_F(TrendTest, RecordingGoesOnWhileTheWindowIsClosed) {
  QTemporaryDir dir;
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  // The click on the record button takes its file from nextFileName, so the name is set first.
  nextFileName = dir.filePath("run.csv");
  QTest::mouseClick(w->record, Qt::LeftButton);
  ASSERT_TRUE(w->hub().recording()) << errors.size();
  EXPECT_EQ(w->record->text(), "Aufzeichnung beenden");
  tick(5);
  // Closing ends the following only when nothing records. Here five samples come before it and
  // five after it, and all ten have to be in the file.
  w->close();
  plugged[0]->errorFlags = 0x02;
  tick(5);
  w->showBeside();
  // The same button ends the recording. The file is read directly afterwards, so it has to be
  // complete when the click returns.
  QTest::mouseClick(w->record, Qt::LeftButton);
  EXPECT_FALSE(w->hub().recording());
  const auto rows = lines(readAll(nextFileName));
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0], std::string(kRecordHeader));
  // Rows 1 to 5 have no error. From row 6 on 0x02 is set, bit 1, the second of the four error
  // columns, which gives ",0,1,0,0,0," with the reference at the end.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i], kRow)) << rows[i];
    // Eight single digits and seven spaces are 15 characters, the whole serial number at the end
    // of the row.
    EXPECT_EQ(rows[i].substr(rows[i].size() - 15), "1 2 3 4 5 6 7 8");
    // watch's checksum column: the error came with the sixth sample.
    EXPECT_EQ(rows[i].find(i <= 5 ? ",0,0,0,0,0," : ",0,1,0,0,0,") != std::string::npos, true) << rows[i];
  }
  EXPECT_TRUE(w->recordStatus->text().startsWith("Aufzeichnung beendet: " + nextFileName + " · 10 Zeilen"))
      << w->recordStatus->text().toStdString();
}

TEST_F(TrendTest, AFullDiskStopsTheRecordingAndSaysWhy) {
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  nextFileName = QStringLiteral("/dev/full");
  QTest::mouseClick(w->record, Qt::LeftButton);
  tick(3);
  // The failure is found while the samples are being written, not by the click, so it can reach a
  // window that is already closed. The loop below gives it up to 100 times 20 ms and stops as soon
  // as the window is back.
  w->close();
  // The writer finds out, the window comes back and tells.
  for (int i = 0; i < 100 && !w->isVisible(); ++i) pump(20);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->hub().recording());
  // strerror() gives bytes in the encoding of the locale, so they have to be decoded that way to
  // match the text in the window.
  EXPECT_TRUE(w->recordStatus->text().startsWith(QStringLiteral("Aufzeichnung abgebrochen: ") + QString::fromLocal8Bit(std::strerror(ENOSPC))))
      << w->recordStatus->text().toStdString();
  EXPECT_EQ(w->record->text(), "Aufzeichnen…");
}

TEST_F(TrendTest, AnUnwritableFileIsReportedAndNothingRecords) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  nextFileName = QStringLiteral("/nonexistent-folder/run.csv");
  QTest::mouseClick(w->record, Qt::LeftButton);
  // A recording that can't even start is told as an error message. One that breaks off later shows
  // its reason in the window's status line instead.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], QStringLiteral("Aufzeichnung nicht möglich: /nonexistent-folder/run.csv: ") +
                           QString::fromLocal8Bit(std::strerror(ENOENT)));
  EXPECT_FALSE(w->hub().recording());
}

TEST_F(TrendTest, ExportsThePictureAndTheVisibleSpan) {
  QTemporaryDir dir;
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  tick(4);
  // Pausing freezes what is shown; what comes meanwhile is not in the export.
  QTest::mouseClick(w->pause, Qt::LeftButton);
  EXPECT_EQ(w->pause->text(), "Weiter");
  // Counted after the pause and before the next three cycles. The exported file must have these
  // rows and the header, shown + 1 lines.
  const std::size_t shown = w->hub().ring().size();
  tick(3);
  nextFileName = dir.filePath("span.csv");
  QTest::mouseClick(w->exportSpan, Qt::LeftButton);
  const auto rows = lines(readAll(nextFileName));
  ASSERT_EQ(rows.size(), shown + 1);
  EXPECT_EQ(rows[0], std::string(kRecordHeader));
  // Searching backwards from position 0 finds the text only at the very start, so this is a test
  // of the prefix; "10," would not pass.
  EXPECT_EQ(rows[1].rfind("0,", 0), 0u) << "elapsed from the span's first sample";
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(std::regex_match(rows[i], kRow)) << rows[i];

  nextFileName = dir.filePath("plot.png");
  QTest::mouseClick(w->exportImage, Qt::LeftButton);
  QImage image(nextFileName);
  EXPECT_FALSE(image.isNull());
  // The picture has one pixel for each pixel of the plot on the screen.
  EXPECT_EQ(image.size(), w->plot->size());

  nextFileName = dir.filePath("no/such/plot.png");
  QTest::mouseClick(w->exportImage, Qt::LeftButton);
  // Exactly one error also shows that the two exports before it reported none.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith("Das Bild konnte nicht gespeichert werden: " + nextFileName)) << errors[0].toStdString();
}

TEST_F(TrendTest, SpanChoiceAndManualRange) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  // The real drop-down list, an entry clicked.
  w->span->showPopup();
  pump(20);
  QAbstractItemView* view = w->span->view();
  // Index 3 is the fourth entry. Its rectangle is known only once the list is open and laid out,
  // hence the popup and the pump before it.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(3, 0)).center());
  pump(20);
  EXPECT_EQ(w->span->currentText(), "10 min");
  // The span is kept in nanoseconds and the axis runs in seconds: 10 min are 600 s, or 600 times
  // 10^9 ns, and the axis below has to be 600 wide.
  EXPECT_EQ(w->spanNs(), 600'000'000'000);
  w->redraw();
  EXPECT_NEAR(w->plot->xAxis->range().size(), 600.0, 1e-6);

  // The click turns automatic scaling off, and that is what enables the two fields. Their values
  // then become the limits of the axis unchanged, without any margin.
  QTest::mouseClick(w->autoScale, Qt::LeftButton);
  EXPECT_TRUE(w->rangeMin->isEnabled());
  w->rangeMin->setValue(-2);
  w->rangeMax->setValue(3);
  w->redraw();
  EXPECT_DOUBLE_EQ(w->plot->yAxis->range().lower, -2);
  EXPECT_DOUBLE_EQ(w->plot->yAxis->range().upper, 3);
}

TEST_F(TrendTest, HoverReadsOutTheNearestSample) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  w->span->setCurrentIndex(0);  // 1 s: a pixel is about a millisecond
  plugged[0]->errorFlags = 0x04;
  // The pause after each cycle keeps the samples about 15 ms apart, so at one pixel per
  // millisecond the nearest one to the pointer is clear.
  for (int i = 0; i < 5; ++i) {
    tick();
    pump(15);
  }
  w->redraw();
  // Pixel positions follow from the axis range and the layout, so the plot is drawn before
  // coordToPixel() is asked. The division by 1e9 below turns the sample's nanoseconds into the
  // seconds of the axis.
  w->plot->replot();
  const TrendSample& s = w->hub().ring().back();
  ASSERT_TRUE(hasError(s.flags, int(ErrorKind::Voltage)));
  // The newest sample may sit on the plot's right edge, one pixel past its inside.
  const QPoint at(std::min(int(w->plot->xAxis->coordToPixel(s.tNs / 1e9)), w->plot->axisRect()->rect().right()),
                  w->plot->axisRect()->center().y());
  // The pointer goes to the window the screen finds under it: the main
  // window steps aside.
  form->move(form->screen()->geometry().right() + 100, 0);
  pump();
  QTest::mouseMove(w->plot, at);
  pump(10);
  const QString text = w->readout->text();
  EXPECT_TRUE(text.contains("Fehler: Spannung")) << text.toStdString();
  EXPECT_TRUE(text.contains("SN 1 2 3 4 5 6 7 8")) << text.toStdString();
  EXPECT_TRUE(text.contains(QLocale().toString(s.mm, 'f', 4) + " mm")) << text.toStdString();
}

// --- the module ---

bool mapped(const QString& file) {
  // Linux lists here the files mapped into the process, each with its path at the end of the line.
  // Where this can't be read the answer is false.
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  // The list holds resolved paths, so links and ".." in the name have to be resolved too. For a
  // file that doesn't exist this gives an empty name, which must match nothing; hence the check in
  // the loop.
  const QByteArray name = QFile::encodeName(QFileInfo(file).canonicalFilePath());
  // The space before the name makes sure that the whole path is compared, not just the end of a
  // longer one.
  for (const QByteArray& line : maps.readAll().split('\n'))
    if (!name.isEmpty() && line.endsWith(" " + name)) return true;
  return false;
}

TEST_F(TrendTest, TheMenuLoadsTheModuleFromTheProgramsLibraryFolder) {
  start(1);
  const QString module = form->trendLoader().location;
  EXPECT_EQ(module, QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                    "/../lib/velmora/libvelmora_trend.so"));
  // The loader's entry is left alone here, so the click has to load the library file from its
  // location.
  QWidget* w = clickVerlauf();
  ASSERT_NE(w, nullptr) << (errors.empty() ? "" : errors.front().toStdString());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(mapped(module));
  // Made by the module's code, not by the copy linked into this test.
  EXPECT_NE(w->metaObject(), &TrendWindow::staticMetaObject);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Verlauf");
  EXPECT_EQ(w->parentWidget(), form.get());
  // The window is searched by object names and plain Qt types. The module's own classes have other
  // meta objects than those linked into the test, so a cast to them would give null; the class
  // name can still be compared as text.
  QWidget* plot = w->findChild<QWidget*>(QStringLiteral("plot"));
  ASSERT_NE(plot, nullptr);
  EXPECT_STREQ(plot->metaObject()->className(), "QCustomPlot");
  // The cycle feeds it: the sample count since reset.
  auto* table = w->findChild<QTableWidget*>(QStringLiteral("statistics"));
  ASSERT_NE(table, nullptr);
  tick(4);
  pump(400);  // the polling timer runs too
  bool number = false;
  // At least 4, not exactly: the polling timer may add samples during the pump. Text that isn't a
  // number would give 0 and leave number false.
  EXPECT_GE(table->item(0, 1)->text().toInt(&number), 4);
  EXPECT_TRUE(number);
  // Opened again, it is the same window.
  w->close();
  // Closing only hides the window, so the second click shows the same object again, with its
  // samples.
  EXPECT_EQ(clickVerlauf(), w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(errors.size(), 0u);
}

// One way to make loading fail. point changes the loader before the click and may put files into
// the temporary folder; name only labels the case in a failure's output.
struct Unloadable {
  const char* name;
  std::function<void(TrendLoader&, const QTemporaryDir&)> point;
  const char* reason;  // a part of the message
};

TEST_F(TrendTest, AModuleThatCannotBeLoadedIsExplainedAndTheProgramGoesOn) {
  // Static, because the loader is given a pointer to it. The version is one above the program's, 1
  // + 1, which gives the "2 ... braucht 1" of the message.
  static const TrendModuleEntry kNewer{kTrendInterfaceVersion + 1, &createTrendPanel};
  const Unloadable cases[] = {
      {"missing", [](TrendLoader& l, const QTemporaryDir& d) { l.location = d.filePath("libvelmora_trend.so"); },
       "libvelmora_trend.so fehlt"},
      {"not a library",
       [](TrendLoader& l, const QTemporaryDir& d) {
         l.location = d.filePath("libvelmora_trend.so");
         QFile f(l.location);
         // A failed ASSERT leaves only this lambda, not the test around it.
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("not a library\n");
       },
       "libvelmora_trend.so"},
      {"no entry point",
       [](TrendLoader& l, const QTemporaryDir&) {
         // A real library that loads without trouble but doesn't have the module's entry function,
         // so the message has to name the missing symbol.
         l.location = QLibraryInfo::path(QLibraryInfo::LibrariesPath) + "/libQt6Core.so.6";
       },
       "velmora_trend_module"},
      {"other interface version", [](TrendLoader& l, const QTemporaryDir&) { l.entry = &kNewer; },
       "Schnittstellenversion 2, dieses Programm braucht 1"},
      {"relative path", [](TrendLoader& l, const QTemporaryDir&) { l.location = "libvelmora_trend.so"; },
       "libvelmora_trend.so ist kein absoluter Pfad"},
  };
  // Each case gets a new form and a new empty folder, and reset() at the end clears both form and
  // messages; otherwise the count of exactly one error would be wrong from the second case on.
  for (const Unloadable& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    QTemporaryDir dir;
    c.point(form->trendLoader(), dir);
    EXPECT_EQ(clickVerlauf(), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("Das Verlaufsfenster kann nicht geladen werden: ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.reason))) << errors[0].toStdString();
    // The program goes on: polling shows the position, and asking again says it again.
    form->Ergebnis->setCaption(QString());
    tick(2);
    // The caption was emptied just before, so text in it can only come from the two cycles that
    // ran after the failed load.
    EXPECT_FALSE(form->Ergebnis->caption().isEmpty());
    // A failure is not kept as the final answer: the second click tries again and reports again,
    // which makes two messages.
    EXPECT_EQ(clickVerlauf(), nullptr);
    EXPECT_EQ(errors.size(), 2u);
    reset();
  }
}

TEST_F(TrendTest, ExportsThePlotAsVectorsForReports) {
  QTemporaryDir dir;
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  tick(4);
  w->redraw();
  // The ending of the file name picks the format, in capitals as well as in small letters. The
  // first bytes then show which format was really written.
  const struct {
    const char* file;
    const char* starts;
    const char* holds;  // the axis' title, kept as text
  } cases[] = {
      {"plot.svg", "<?xml", "Position [mm]"},
      {"plot.pdf", "%PDF-", ""},
      {"PLOT.SVG", "<?xml", "<svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    nextFileName = dir.filePath(QString::fromLatin1(c.file));
    QTest::mouseClick(w->exportImage, Qt::LeftButton);
    const std::string bytes = readAll(nextFileName);
    EXPECT_EQ(bytes.rfind(c.starts, 0), 0u) << bytes.substr(0, 40);
    EXPECT_NE(bytes.find(c.holds), std::string::npos);
    // Well above the size of a file with only a header and an empty page description.
    EXPECT_GT(bytes.size(), 1000u);
  }
  EXPECT_TRUE(errors.empty());
}

// --- layout ---

// Where the trend window goes on the screens technicians have, with the main
// window at its usual size (client 1017 x 688 plus menu, in a frame).
TEST_F(TrendTest, OpensBesideOrBelowTheMainWindowWhereTheScreenHasRoomElseWhereTheUserPutIt) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  // What the window frame adds to the client area, 2 wide and 30 high. Placement returns the
  // client size, so this is added again wherever the whole window counts.
  const QSize extra(2, 30);
  // The frame is 1019 wide and 740 high. On 1600x1000 that leaves 581 pixels beside it; on
  // 1280x800 only 261 beside and 60 below.
  const QRect mainAtLeft(QPoint(0, 0), QSize(1017, 688 + 22) + extra);
  // It overlaps the main window, so a case that is given this place and still may not cover the
  // main window proves that free room goes before memory. With its frame it ends at 1202 and 790,
  // so it just fits on 1280x800.
  const QRect remembered(300, 60, 900, 700);
  const struct {
    const char* what;
    QRect room;
    QRect mainFrame;
    std::optional<QRect> remembered;
    bool besideOrAbove;  // else where the user put it (or on the screen)
  } cases[] = {
      {"1600x1000, main window at the left", QRect(0, 0, 1600, 1000), mainAtLeft, remembered, true},
      {"1600x1000, main window at the right", QRect(0, 0, 1600, 1000),
       mainAtLeft.translated(1600 - mainAtLeft.width(), 0), remembered, true},
      {"2560x1440, main window in the middle", QRect(0, 0, 2560, 1440),
       mainAtLeft.translated(700, 300), std::nullopt, true},
      {"1280x800 remembers", QRect(0, 0, 1280, 800), mainAtLeft, remembered, false},
      {"1280x800 for the first time", QRect(0, 0, 1280, 800), mainAtLeft, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Everything the placement depends on is passed in, so screens can be tried that the test
    // machine doesn't have. The smallest and the current size come from the real window and follow
    // its layout.
    TrendPlacement p{c.room, c.mainFrame, extra, w->minimumSizeHint(), w->size(), c.remembered};
    const QRect at = placeTrendWindow(p);
    const QRect frame(at.topLeft(), at.size() + extra);
    EXPECT_TRUE(c.room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
    // Room may be found by making the window smaller, but not below its minimum.
    EXPECT_TRUE(at.width() >= p.minimum.width() && at.height() >= p.minimum.height());
    if (c.besideOrAbove) {
      EXPECT_FALSE(frame.intersects(c.mainFrame)) << "covers the main window";
    } else if (c.remembered) {
      EXPECT_EQ(at, *c.remembered);
    }
  }
}

TEST_F(TrendTest, RemembersWhereTheUserPutIt) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  w->move(40, 30);
  w->resize(700, 650);
  w->close();
  // The place is read back instead of taken as 40, 30, since the window system may put a window
  // elsewhere than asked.
  const QPoint at = w->pos();
  // Closing writes the place, in the form QSettings uses for a rectangle: x, y, width and height.
  EXPECT_EQ(Settings::read(settingsFilePath()).value("trend", "place"),
            "@Rect(" + std::to_string(at.x()) + " " + std::to_string(at.y()) + " 700 650)");
  // Cleared again, so that a later test doesn't find a place and open its window there.
  ASSERT_EQ(saveSetting(settingsFilePath(), "trend", "place", ""), "");
}

TEST_F(TrendTest, StatusTextsNeverWidenTheWindow) {
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  pump(20);
  // Both are measured before any long text appears. A label whose minimum width follows its text
  // would raise the second, and the window would then be pushed wider.
  const int width = w->width();
  const int least = w->minimumSizeHint().width();
  // No sample for a while, and a recording into a file with a long name.
  QTemporaryDir dir;
  nextFileName = dir.filePath(QString(120, u'x') + QStringLiteral(".csv"));
  QTest::mouseClick(w->record, Qt::LeftButton);
  tick(3);
  // With the polling timer stopped no sample comes during the 400 ms below, so the live text
  // changes to its long form.
  form->Timer1->stop();
  pump(400);
  w->redraw();
  form->move(form->screen()->geometry().right() + 100, 0);  // the pointer finds the trend window
  pump();
  QTest::mouseMove(w->plot, w->plot->axisRect()->center());
  pump(50);
  EXPECT_NE(w->readout->text(), QStringLiteral(" ")) << "the read-out follows the pointer";
  EXPECT_TRUE(w->liveState->text().startsWith(QStringLiteral("Keine Messwerte seit")))
      << w->liveState->text().toStdString();
  EXPECT_TRUE(w->recordStatus->text().contains(QString(120, u'x')));
  EXPECT_EQ(w->minimumSizeHint().width(), least);
  EXPECT_EQ(w->width(), width);
  QTest::mouseClick(w->record, Qt::LeftButton);  // ends the recording
}

// The pixel rectangles of the marker labels on show.
std::vector<QRectF> markerLabels(QCustomPlot* plot) {
  // The plot also holds items that aren't text, and text that is hidden; both are left out.
  // normalized() makes width and height positive, which contains() and the comparisons of the
  // edges need.
  std::vector<QRectF> out;
  for (int i = 0; i < plot->itemCount(); ++i)
    if (auto* t = qobject_cast<QCPItemText*>(plot->item(i)); t && t->visible())
      out.push_back(QRectF(t->topLeft->pixelPosition(), t->bottomRight->pixelPosition()).normalized());
  return out;
}

TEST_F(TrendTest, MarkerLabelsHideNoData) {
  start(1);
  auto unit = plugged[0];
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  w->span->setCurrentIndex(1);  // 10 s: the whole run stays in view however slow the machine
  // Low, then a re-plug, then high: the label of the re-plug would sit on the
  // high line at the top right of its marker.
  auto run = [&](int64_t steps, int cycles) {
    // Each cycle gets its own moment, 8 ms or more after the last, so 30 cycles make a visible
    // piece of line of at least 240 ms and not a single point.
    for (int i = 0; i < cycles; ++i) {
      {
        std::lock_guard lock(unit->mutex);
        unit->positionSteps = steps;
      }
      tick();
      pump(8);
    }
  };
  run(0, 30);
  backend.unplug(unit);
  pump();
  backend.plug(unit);
  pump();
  run(40000, 30);
  w->redraw();
  w->plot->replot();

  const std::vector<QRectF> labels = markerLabels(w->plot);
  // Without a label the loop below would check nothing and the test would pass for no reason.
  ASSERT_FALSE(labels.empty());
  auto data = w->positionGraph()->data();
  for (const QRectF& label : labels) {
    // NaN means that there is no sample before this one, at the start and after each break. No
    // line is drawn across a break, so none is checked there.
    QPointF last(qQNaN(), qQNaN());
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
      if (std::isnan(it->value)) {
        last = QPointF(qQNaN(), qQNaN());
        continue;
      }
      // Pixel rows count downwards, so the top of a label is the smaller number. For a label from
      // 20 to 34, a line from 300 up to 10 has 10 < 34 and 300 > 20 and so runs through it.
      const QPointF p(w->plot->xAxis->coordToPixel(it->key), w->plot->yAxis->coordToPixel(it->value));
      EXPECT_FALSE(label.contains(p)) << "a sample under a label";
      // And the line from the sample before.
      if (!std::isnan(last.x()) && p.x() >= label.left() && p.x() <= label.right())
        EXPECT_FALSE(std::min(p.y(), last.y()) < label.bottom() && std::max(p.y(), last.y()) > label.top())
            << "the line under a label";
      last = p;
    }
  }
}

TEST_F(TrendTest, StatisticsWriteNumbersAsTheMainWindowDoes) {
  start(1);
  auto unit = plugged[0];
  {
    std::lock_guard lock(unit->mutex);
    // Negative and with five digits, so that the sign and any thousands separator would both show
    // in the text.
    unit->positionSteps = -40395;
  }
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  tick(5);
  w->refreshStatistics();
  const QString steps = cell(w, rowOf(w, "Minimum [Schritte]"), 1);
  const QString mm = cell(w, rowOf(w, "Minimum [mm]"), 1);
  // The main window's separator, no thousands grouping.
  const QChar separator = QLatin1Char(form->decimalSeparator());
  // Of comma and point only the decimal separator may appear. The other one would be a grouping of
  // thousands, such as "-40.395" where the comma is the decimal separator.
  EXPECT_FALSE(steps.contains(separator == u',' ? u'.' : u',')) << steps.toStdString();
  EXPECT_TRUE(steps.startsWith(u'-')) << steps.toStdString();
  EXPECT_FALSE(mm.contains(separator == u',' ? u'.' : u',')) << mm.toStdString();
  EXPECT_TRUE(mm.contains(separator)) << mm.toStdString();
  // The part after the separator has to be four digits, as in the recorded files.
  EXPECT_EQ(mm.section(separator, 1).size(), 4) << mm.toStdString();
}

TEST_F(TrendTest, CountsOverAThousandAreNotGrouped) {
  // A locale that groups thousands, whatever the machine's is.
  const QLocale before;
  // The default locale counts for each QLocale() made from now on, so it is set before the window
  // exists. German writes 1005 as "1.005" when it groups.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  start(1);
  TrendWindow* w = openFromMenu();
  ASSERT_NE(w, nullptr);
  // Just over a thousand samples, the first size at which grouping could show.
  tick(1005);
  w->refreshStatistics();
  QLocale::setDefault(before);
  const QString count = cell(w, rowOf(w, "Messwerte"), 1);
  bool digitsOnly = false;
  // toLongLong() takes no separators: "1.005" would give 0 and set digitsOnly to false, so a
  // grouped count fails both checks.
  EXPECT_GE(count.toLongLong(&digitsOnly), 1000) << count.toStdString();
  EXPECT_TRUE(digitsOnly) << count.toStdString();
}

}  // namespace
}  // namespace velmora::testing

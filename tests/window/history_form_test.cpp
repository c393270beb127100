// SPDX-License-Identifier: GPL-3.0-or-later
// The window's history: "Schreiben" and "Datei Speichern" keep a record each;
// a store the user named that can take none stops them before the unit or
// the file is touched.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "FormFixture.h"
#include "history/History.h"
#include "history/Recorder.h"

namespace velmora::testing {
namespace {

// Clicks the write and save buttons on a simulated unit, then opens the store separately and
// compares its records with what was typed, sent and saved. The store is chosen through
// historyOption, which must be set before the click that is to be recorded. Its path lies in a
// temporary directory of the test, so it starts out empty and record counts are exact. The last
// test names a store that cannot be written and checks that both buttons stop early.
class HistoryTest : public FormFixture {
 protected:
  std::string store() const { return dir.filePath(QStringLiteral("line.sqlite")).toStdString(); }
  void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
  QTemporaryDir dir;
};

TEST_F(HistoryTest, SchreibenAndDateiSpeichernKeepARecordEach) {
  // Must be in place before the clicks, since both records are expected to carry this name.
  qputenv("VELMORA_OPERATOR", "Anna");
  start(1);
  tick(2);
  form->historyOption = store();
  form->Register_18->setText(QStringLiteral("7"));  // axis number 7
  click(form->Senden);
  ASSERT_EQ(lamp(form->Schreiben), "green");
  const QString file = dir.filePath(QStringLiteral("unit.EEP"));
  nextFileName = file;
  click(form->SgSpeichern);
  ASSERT_TRUE(QFile::exists(file));
  // The environment belongs to the whole process; left set, the name would reach the tests that
  // run after this one.
  qunsetenv("VELMORA_OPERATOR");

  const auto records = history::openStore(store(), "")->query({});
  ASSERT_EQ(records.size(), 2u);
  // The query returns the newest record first, so the save, clicked second, is at index 0.
  const history::Record& save = records[0];
  const history::Record& write = records[1];
  for (const history::Record& r : records) {
    EXPECT_EQ(r.program, "velmora");
    EXPECT_EQ(r.toolVersion, VELMORA_VERSION);
    EXPECT_EQ(r.operatorName, "Anna");
    EXPECT_EQ(r.station, history::stationName());
    EXPECT_EQ(r.usbPath, "sim:0");
    EXPECT_EQ(r.outcome, "good");
  }
  EXPECT_EQ(write.command, "write");
  EXPECT_EQ(write.serialBefore, "1 2 3 4 5 6 7 8");
  // No file was loaded before this write, so the unit's serial number is the same before and
  // after.
  EXPECT_EQ(write.serialAfter, "1 2 3 4 5 6 7 8");
  ASSERT_EQ(write.registerImage.size(), 64u);
  EXPECT_EQ(write.registerImage[0], 2);  // the register write as sent
  ASSERT_EQ(write.parameterImage.size(), 64u);
  EXPECT_EQ(write.parameterImage[0], 3);       // the parameter write as sent
  // Byte 0 of the image is the command, which shifts the memory by one: memory byte 18 is found at
  // index 19.
  EXPECT_EQ(write.parameterImage[1 + 18], 7);  // with the axis number typed in
  // The command line's names, in its order.
  std::vector<std::string> steps;
  // Collecting the names lets one comparison cover their order as well as a missing or additional
  // step.
  for (const auto& [step, good] : write.verdicts) {
    EXPECT_TRUE(good) << step;
    steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"registerWriteEcho", "resetEcho", "parameterAcknowledged",
                                             "readBackRegisters", "readBackParameterMemory", "registersCompared",
                                             "parameterMemoryCompared"}));
  EXPECT_EQ(write.registerHolds, history::kImageSent);
  EXPECT_EQ(save.parameterHolds, history::kImageSaved);
  EXPECT_EQ(write.state, history::kDone);
  EXPECT_FALSE(write.simulated);
  EXPECT_EQ(save.command, "save");
  EXPECT_EQ(save.fileName, file.toStdString());
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The hash is taken over the bytes as they are on disk, so the file is read back here instead of
  // being rebuilt from the fields.
  EXPECT_EQ(save.fileSha256, history::sha256Hex(saved.readAll().toStdString()));
  EXPECT_EQ(save.parameterImage[1 + 18], 7);
  EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryTest, WriteOfALoadedFileNamesTheFile) {
  start(1);
  form->historyOption = store();
  const QString file = dir.filePath(QStringLiteral("unit.EEP"));
  nextFileName = file;
  // This save creates the file to load and also leaves a record of its own, which is why two are
  // expected below.
  click(form->SgSpeichern);
  nextFileName = file;
  click(form->SgLaden);
  click(form->Senden);
  const auto records = history::openStore(store(), "")->query({});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].command, "write");
  EXPECT_EQ(records[0].fileName, file.toStdString());
  // Index 1 is the earlier save. The file did not change between saving and loading, so both
  // records must carry the same hash.
  EXPECT_EQ(records[0].fileSha256, records[1].fileSha256);
}

TEST_F(HistoryTest, ANamedStoreThatCannotTakeARecordStopsSchreibenAndDateiSpeichern) {
  start(1);
  tick(2);
  QDir(dir.path()).mkdir(QStringLiteral("folder.sqlite"));  // a folder where the file should be
  form->historyOption = dir.filePath(QStringLiteral("folder.sqlite")).toStdString();
  // Drops the frames from the start and the two ticks; anything received after this would come
  // from the refused write.
  unit().received.clear();
  click(form->Senden);
  EXPECT_TRUE(unit().received.empty());
  ASSERT_EQ(errors.size(), 1u);
  // Only the opening is compared; the text after the line break is left open.
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Die Historie kann nicht geschrieben werden:\n")))
      << errors[0].toStdString();
  EXPECT_TRUE(form->Senden->isEnabled());
  const QString file = dir.filePath(QStringLiteral("unit.EEP"));
  nextFileName = file;
  click(form->SgSpeichern);
  EXPECT_FALSE(QFile::exists(file));
  // One message from the refused write plus one from the refused save.
  EXPECT_EQ(errors.size(), 2u);
  // Once the store can take records again, the window writes.
  form->historyOption = store();
  click(form->Senden);
  EXPECT_FALSE(unit().received.empty());
  // The refused clicks left no record here; the single one is from the write just made.
  EXPECT_EQ(history::openStore(store(), "")->query({}).size(), 1u);
}

}  // namespace
}  // namespace velmora::testing

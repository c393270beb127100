// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading parameter image files from the window.
#include "FormFixture.h"
#include "GermanLocale.h"
#include "OtherUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "common/QuotedText.h"
#include "core/ParameterFile.h"

namespace velmora::testing {
namespace {

// An unopenable file yields an empty string, so a comparison with expected content fails for a
// missing file too. Opened without text mode, so the CR LF pairs reach the comparison as they are
// on disk.
std::string readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Returns void because ASSERT_TRUE needs that. Its failure ends only this helper: the test is
// marked failed, but the caller goes on.
void writeAll(const QString& path, const std::string& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// The ending follows the last line too: {"a", "b"} gives "a\r\nb\r\n". Content built here
// therefore matches a saved file, which also ends with CR LF.
std::string joined(const std::vector<std::string>& lines, const char* ending = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + ending;
  return out;
}

// The 63 number lines of a file for a three-entry unit (register 0 = 0x47,
// counting direction set) with axis 3 and serial number 11..18.
std::vector<std::string> threeEntryLines() {
  // Index i holds byte i, which is line i + 1 of the file: 71 at index 0 is 0x47, the 3 at index
  // 18 is the axis, and 11..18 stand at indexes 30..37.
  std::vector<std::string> lines = {"71", "0", "48", "33", "64", "8", "0", "127",
                                    "128", "0", "3", "0", "0", "14", "15", "16",
                                    "0", "0", "3", "0", "0", "0", "0", "0",
                                    "0", "232", "3", "0", "0", "0", "11", "12",
                                    "13", "14", "15", "16", "17", "18", "0", "0",
                                    "0"};
  // 41 numbers are listed above, indexes 0..40; this appends the remaining 22 as "0".
  lines.resize(63, "0");
  return lines;
}

// While this lives no file can grow beyond `bytes`: a disk that fills up
// in the middle of a save.
class FileSizeLimit {
 public:
  // The signal must be ignored before the limit is set: SIGXFSZ ends the process by default, and
  // only when it is ignored does the write fail with an error the save can report. The limit holds
  // for the whole process, so keep the scope small.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse: the limit is lifted first, so no moment exists in which the small limit
  // applies while the old signal handler is back.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

// save() and load() put the name in place before the click, because the click itself runs the
// handler. The tests check results right after these calls, so the work has to be finished when
// click() returns.
class FilesTest : public FormFixture {
 protected:
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  void save(const QString& name) {
    nextFileName = name;
    form->SgSpeichern->click();
  }
  void load(const QString& name) {
    nextFileName = name;
    form->SgLaden->click();
  }
  // Removed with its content when the test ends. It outlives start() and reset() within a test, so
  // loops over several cases share one folder and must clear their own leftovers.
  QTemporaryDir dir;
};

TEST_F(FilesTest, SavedFileHoldsTheseBytes) {
  start(1);
  // 0x05 sets bits 0 and 2, so after one tick the first and third counters read 1 and the other
  // two 0, as the labelled lines below expect.
  unit().errorFlags = 0x05;  // counters shown in the labelled lines
  tick();
  save(path("unit.EEP"));
  std::vector<std::string> lines = {
      // Registers 0..15, then parameter bytes 16..40, then 22 zeros.
      "114", "0", "16", "33", "64", "8", "0", "127", "128", "0", "3", "0", "0", "14", "15", "16",
      "0", "0", "1", "0", "0", "0", "0", "0", "0", "232", "3", "1", "0", "1",
      "1", "2", "3", "4", "5", "6", "7", "8", "0", "1", "0"};
  lines.resize(63, "0");
  lines.push_back("Device_verbunden : Velmora 2016: USB Version 2.61 PID F2D6");
  // \xFC is the single Latin-1 byte for ü; the file is not UTF-8. The literal is split because "b"
  // is a hex digit and would otherwise be taken into the escape; the same goes for the "f" in the
  // next line.
  lines.push_back("Zeit\xFC" "berschreitungsfehler : 1");
  lines.push_back("Pr\xFC" "fsummenfehler  :0");
  lines.push_back("Spannungsfehler :1");
  lines.push_back("Geschwindigkeisfehler  :0");
  EXPECT_EQ(readAll(path("unit.EEP")), joined(lines));
  EXPECT_TRUE(errors.empty());
  // Saving sends nothing and the confirmation of a new file was asked.
  EXPECT_EQ(questions.size(), 1u);
}

TEST_F(FilesTest, SaveThenLoadBringsTheSettingsAndCarriedBytesBack) {
  startWith([](sim::SimUnit& u) {
    // Pairs of byte index and value. Each value differs, so a byte that is lost or lands at
    // another index shows up in the comparison with the original.
    const uint8_t carried[][2] = {{16, 0x11}, {17, 0x22}, {19, 0x33}, {23, 0x44},
                                  {28, 0x55}, {38, 0x66}};
    for (const auto& [at, value] : carried) u.parameterMemory[at] = value;
    // Serial number 9..16 at indexes 30..37, which the caption must show again after the load.
    for (int i = 0; i < 8; ++i) u.parameterMemory[30 + i] = static_cast<uint8_t>(9 + i);
  });
  const auto original = unit().parameterMemory;
  save(path("saved.EEP"));

  // The unit now holds something else, and the window shows it.
  for (int i = 16; i <= 40; ++i) unit().parameterMemory[i] = 0;
  unit().parameterMemory[18] = 5;
  unit().registers[0] = 0x47;
  unit().registers[2] = 0x30;
  form->Register_Lesen_Button->click();
  // Proves that the window has really moved away from the saved settings. Without this the checks
  // after the load could pass on values that were there all along.
  ASSERT_EQ(form->seleres_1->count(), 3);
  ASSERT_EQ(form->Register_18->text(), QStringLiteral("5"));

  // The logs must exist before the load, since yellow is only a passing colour in a successful
  // one: Schreiben goes on to its face colour and Label_lesen to green.
  LampLog schreiben(form->Schreiben), lesen(form->Label_lesen);
  load(path("saved.EEP"));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(form->seleres_1->count(), 4);
  EXPECT_EQ(form->seleres_1->currentIndex(), 1);
  EXPECT_FALSE(form->ROT_1->isChecked());
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("1"));
  EXPECT_EQ(form->Seriennummer->caption(),
            QStringLiteral("Seriennummer : 9 10 11 12 13 14 15 16"));
  EXPECT_TRUE(form->Ref_1->isChecked());
  // Runs to 62, the last of the 63 number lines, so the bytes behind the parameters 16..40 are
  // compared as well.
  for (int i = 16; i <= 62; ++i) EXPECT_EQ(form->par.ParameterImage[i], original[i]) << "byte " << i;
  EXPECT_EQ(schreiben.colours.front(), "yellow");
  EXPECT_EQ(lesen.colours.front(), "yellow");
  EXPECT_EQ(lamp(form->Schreiben), "face");
  EXPECT_EQ(lamp(form->Label_lesen), "green");

  // The next write brings the file's parameters into the unit.
  form->Senden->click();
  // Only 16..40 are compared here: these are the parameter bytes changed in the unit above, and
  // the write has to restore each of them.
  for (int i = 16; i <= 40; ++i) EXPECT_EQ(unit().parameterMemory[i], original[i]) << "byte " << i;
}

TEST_F(FilesTest, BadFileChangesNothingButTheLamps) {
  struct Case {
    const char* name;
    std::string content;  // empty: no such file
    std::string error;    // "...": only the beginning
  };
  // n counts from 1 like the lines of the file, so withLine(30, "256") replaces index 29.
  const auto withLine = [](int n, const std::string& text) {
    std::vector<std::string> lines = threeEntryLines();
    lines[n - 1] = text;
    return joined(lines);
  };
  std::vector<std::string> short50 = threeEntryLines();
  short50.resize(50);
  const Case cases[] = {
      {"value above 255 after the register lines", withLine(30, "256"), "Fehler bei Bereichsprüfung"},
      {"trailing blank", withLine(20, "7 "), "''7 '' ist kein gültiger Integer-Wert"},
      {"empty line among the register lines", withLine(3, ""), "'''' ist kein gültiger Integer-Wert"},
      {"fewer than 63 lines", joined(short50), "Listenindex überschreitet das Maximum (50)"},
      {"no such file", "", "Datei " + QDir::toNativeSeparators(dir.filePath("bad.EEP")).toStdString() +
                               " kann nicht geöffnet werden. ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    // The cases share one file name. Without the removal the last case would find the 50-line file
    // of the case before it.
    QFile::remove(path("bad.EEP"));
    if (!c.content.empty()) writeAll(path("bad.EEP"), c.content);
    // Taken after start() and before the load, so that only changes made by the load itself can
    // show.
    const WindowSnapshot before = WindowSnapshot::of(*form);
    const auto registerImage = form->usb.s.RegisterImage;
    const auto replyFrame = form->usb.s.ReplyFrame;
    load(path("bad.EEP"));
    ASSERT_EQ(errors.size(), 1u);
    const std::string shown = errors[0].toStdString();
    // The three dots are cut off and the rest is compared as a beginning, because the system's
    // reason that follows depends on the locale.
    if (c.error.ends_with("..."))
      EXPECT_TRUE(shown.starts_with(c.error.substr(0, c.error.size() - 3))) << shown;
    else
      EXPECT_EQ(shown, c.error);
    EXPECT_TRUE(WindowSnapshot::of(*form) == before);
    EXPECT_EQ(form->usb.s.RegisterImage, registerImage);
    EXPECT_EQ(form->usb.s.ReplyFrame, replyFrame);
    // A refused load leaves both lamps at the yellow it set when it began; a successful one moves
    // them on.
    EXPECT_EQ(lamp(form->Schreiben), "yellow");
    EXPECT_EQ(lamp(form->Label_lesen), "yellow");
    reset();
  }
}

TEST_F(FilesTest, TtlVariantLineSelectsTheThirdEntry) {
  start(1);
  std::vector<std::string> lines = threeEntryLines();
  // 72 is 0x48, whose low four bits are the code 8.
  lines[0] = "72";   // code 8: the three-entry list with "1µm"
  lines[40] = "1";   // line 41: written from "5µm TTL/1µm USB"
  writeAll(path("ttl.EEP"), joined(lines));  // only the 63 number lines
  load(path("ttl.EEP"));
  ASSERT_TRUE(errors.empty());
  EXPECT_EQ(form->seleres_1->count(), 3);
  EXPECT_EQ(form->seleres_1->currentIndex(), 2);
  EXPECT_EQ(form->seleres_1->currentText(), QString::fromUtf8("5µm TTL/1µm USB"));

  // Saved again, the entry is kept; register 0 takes its width bits from the
  // unit's last register read.
  save(path("again.EEP"));
  const std::string saved = readAll(path("again.EEP"));
  std::vector<std::string> savedLines;
  // Splits at each CR LF and steps over both bytes. Text behind the last CR LF would not be
  // counted, so the 68 below means 63 number lines and 5 labelled lines, each properly ended.
  for (size_t start = 0, end; (end = saved.find("\r\n", start)) != std::string::npos; start = end + 2)
    savedLines.push_back(saved.substr(start, end - start));
  ASSERT_EQ(savedLines.size(), 68u);
  // 104 is 0x68: the file's 0x48 keeps its code 8, and the added bit 0x20 is also set in the 114
  // (0x72) that the first test saves after the same start(1).
  EXPECT_EQ(savedLines[0], "104");
  EXPECT_EQ(savedLines[40], "1");
}

TEST_F(FilesTest, DialogsAreMadeWhenFirstUsed) {
  start(1);
  // Start-up makes no file dialog: one would list and watch a folder.
  EXPECT_TRUE(form->findChildren<QFileDialog*>().isEmpty());
  EXPECT_EQ(form->OpenDialog1, nullptr);
  EXPECT_EQ(form->SaveDialog1, nullptr);

  // With an empty name nothing is written, but the dialog has been made by then. That is enough
  // here, so no file is needed.
  save(QString());
  ASSERT_NE(form->SaveDialog1, nullptr);
  EXPECT_EQ(lastDialog, form->SaveDialog1);
  EXPECT_EQ(form->SaveDialog1->objectName(), QStringLiteral("SaveDialog1"));
  EXPECT_EQ(form->OpenDialog1, nullptr);
  QFileDialog* const saveDialog = form->SaveDialog1;
  save(QString());
  EXPECT_EQ(form->SaveDialog1, saveDialog);  // made once, then kept

  load(QString());
  ASSERT_NE(form->OpenDialog1, nullptr);
  EXPECT_EQ(lastDialog, form->OpenDialog1);
  EXPECT_EQ(form->OpenDialog1->objectName(), QStringLiteral("OpenDialog1"));
  // The dialogs are children of the form. Two in total confirms that the second save added none.
  EXPECT_EQ(form->findChildren<QFileDialog*>().size(), 2);
}

TEST_F(FilesTest, DialogOptionsAndCancelling) {
  start(1);
  const QString programDir = QDir(form->ProgramDirectory).absolutePath();
  // Green is neither result of a load for Schreiben: a successful load ends with the face colour,
  // a refused one with yellow. Lamps still green at the end show that cancelling touched neither.
  for (TPanel* p : {form->Schreiben, form->Label_lesen}) p->setColor(clGreen);

  save(QString());
  ASSERT_EQ(lastDialog, form->SaveDialog1);
  EXPECT_EQ(lastDialog->directory().absolutePath(), programDir);
  EXPECT_EQ(lastDialog->nameFilters(), QStringList{QStringLiteral("EEPROM (*.EEP)")});
  EXPECT_EQ(lastDialog->defaultSuffix(), QStringLiteral("EEP"));
  EXPECT_EQ(lastDialog->acceptMode(), QFileDialog::AcceptSave);
  // With this option unset the dialog itself asks before an existing file is overwritten. The
  // window's own question concerns only a file that does not exist yet.
  EXPECT_FALSE(lastDialog->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(questions.empty());

  // Declining to create a new file writes nothing.
  confirmAnswer = false;
  // A name is chosen this time, so the question is asked once and its answer decides.
  save(path("new.EEP"));
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_FALSE(QFile::exists(path("new.EEP")));

  lastDialog = nullptr;
  load(QString());
  ASSERT_EQ(lastDialog, form->OpenDialog1);
  EXPECT_EQ(lastDialog->directory().absolutePath(), programDir);
  EXPECT_EQ(lastDialog->nameFilters(), QStringList{QStringLiteral("EEPROM (*.EEP)")});
  EXPECT_EQ(lastDialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(lastDialog->acceptMode(), QFileDialog::AcceptOpen);

  EXPECT_EQ(lamp(form->Schreiben), "green");
  EXPECT_EQ(lamp(form->Label_lesen), "green");
  EXPECT_TRUE(errors.empty());
}

TEST_F(FilesTest, SaveWithAnAxisNumberThatDoesNotConvertOpensNoDialog) {
  start(1);
  // An empty axis field fails the conversion. The name handed to save() is never used, because the
  // number is converted before a dialog is made.
  form->Register_18->setText(QString());
  save(path("x.EEP"));
  // The message puts two apostrophes on either side of the quoted text; with empty text between
  // them, four remain.
  EXPECT_EQ(errors, (std::vector<QString>{QStringLiteral("'''' ist kein gültiger Integer-Wert")}));
  EXPECT_EQ(lastDialog, nullptr);
  EXPECT_FALSE(QFile::exists(path("x.EEP")));
}

TEST_F(FilesTest, FailedSaveKeepsTheOldFile) {
  start(1);
  const std::string old = "old content\r\n";
  writeAll(path("keep.EEP"), old);
  {
    // The 63 number lines alone need at least 3 bytes each, 189 in all, so the save cannot fit
    // into 64 bytes. The object needs its name: a temporary would lift the limit before the save
    // runs.
    const FileSizeLimit full(64);
    save(path("keep.EEP"));
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Datei %1 kann nicht erstellt werden. ")
                                       .arg(QDir::toNativeSeparators(path("keep.EEP")))))
      << errors[0].toStdString();
  // Read after the scope above has ended, with the limit lifted. The old bytes must still be there
  // in full, neither truncated nor mixed with new ones.
  EXPECT_EQ(readAll(path("keep.EEP")), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.EEP")});

  // A folder that vanished while the dialog was open.
  errors.clear();
  save(path("gone/x.EEP"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Datei %1 kann nicht erstellt werden. ")
                                       .arg(QDir::toNativeSeparators(path("gone/x.EEP")))));
}

TEST_F(FilesTest, SaveRefusesAReadOnlyFileWithTheSystemsReasonInTheUsersLanguage) {
  start(1);
  writeAll(path("golden.EEP"), "golden");
  ASSERT_TRUE(QFile::setPermissions(path("golden.EEP"), QFile::ReadOwner | QFile::ReadGroup |
                                                            QFile::ReadOther));
  const QString refused = QStringLiteral("Datei %1 kann nicht erstellt werden. ")
                              .arg(QDir::toNativeSeparators(path("golden.EEP")));
  save(path("golden.EEP"));  // the tests may run as root, who could write it
  EXPECT_EQ(errors, std::vector<QString>{refused + QString::fromStdString(systemReason(EACCES))});
  EXPECT_EQ(readAll(path("golden.EEP")), "golden");
  // The mask leaves out 0x0700, the bits for the current user, since they depend on who runs the
  // test: root may write the file whatever its mode says.
  EXPECT_EQ(QFile::permissions(path("golden.EEP")) & 0x7077,  // owner, group, other
            QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("golden.EEP")});

  // Created only after the checks above, whose expected text comes from systemReason() in the
  // locale the test started with. From here on the same refusal has to carry the German text.
  const GermanLocale german;
  if (!german.available()) GTEST_SKIP() << "no German locale or libc translations here";
  errors.clear();
  save(path("golden.EEP"));
  EXPECT_EQ(errors, std::vector<QString>{refused + QStringLiteral("Keine Berechtigung")});
  EXPECT_EQ(readAll(path("golden.EEP")), "golden");
}

TEST_F(FilesTest, LoadRefusesAFolderAndAnOversizedFileBeforeReadingThem) {
  const std::string good = joined(threeEntryLines());
  QDir(dir.path()).mkdir(QStringLiteral("folder.EEP"));
  // The 63 number lines are valid and only newlines follow, so the size alone is the reason to
  // refuse this file.
  writeAll(path("trailing.EEP"), good + std::string(100'000, '\n'));
  // One line without any line ending, so a reader that works line by line would have to take in
  // all of it.
  writeAll(path("oneline.EEP"), std::string(1'000'000, '7'));
  struct Case {
    const char* name;
    QString message;
  };
  const Case cases[] = {
      {"folder.EEP", QStringLiteral("Datei %1 kann nicht geöffnet werden. ") + QString::fromStdString(systemReason(EISDIR))},
      {"trailing.EEP", QStringLiteral("Datei %1 ist zu groß für eine Parameterdatei (mehr als 65536 Bytes).")},
      {"oneline.EEP", QStringLiteral("Datei %1 ist zu groß für eine Parameterdatei (mehr als 65536 Bytes).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    const WindowSnapshot before = WindowSnapshot::of(*form);
    load(path(c.name));
    // The %1 in the messages is filled in here, because the path depends on the temporary folder.
    EXPECT_EQ(errors, std::vector<QString>{c.message.arg(QDir::toNativeSeparators(path(c.name)))});
    EXPECT_TRUE(WindowSnapshot::of(*form) == before);
    EXPECT_EQ(lamp(form->Schreiben), "yellow");
    EXPECT_EQ(lamp(form->Label_lesen), "yellow");
    reset();
  }
}

TEST_F(FilesTest, ABadLineIsQuotedShortWithItsControlBytesEscaped) {
  start(1);
  std::vector<std::string> lines = threeEntryLines();
  // The length 3 is needed because the literal contains a NUL, at which the string would otherwise
  // end. With 50,000 digits the file stays below the 65536-byte limit, so it is the line that gets
  // refused and not the size.
  lines[4] = std::string("9\0\x1B", 3) + std::string(50'000, '8');
  writeAll(path("long.EEP"), joined(lines));
  load(path("long.EEP"));
  // 40 characters of the line are quoted, then an ellipsis: the 9, the two control bytes and 37
  // eights. An escape such as \x00 counts as one character although it prints as four.
  EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("''9\\x00\\x1B") + QString(37, u'8') +
                                         QStringLiteral("\u2026'' ist kein gültiger Integer-Wert")});
}

// Only a regular file is loaded; a pipe whose writer sends nothing must not
// hold the window. Should the load wait, the watchdog ends the pipe after a
// while so that the test fails instead of hanging.
TEST_F(FilesTest, LoadRefusesAPipeOrADeviceAtOnce) {
  ASSERT_EQ(::mkfifo(path("silent.EEP").toLocal8Bit().constData(), 0600), 0);
  // Open for reading and writing, the test is itself a writer of the pipe, so a reader sees
  // neither data nor an end of file. O_NONBLOCK keeps this open from waiting.
  std::atomic<int> writer = ::open(path("silent.EEP").toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer.load(), 0);
  std::atomic<bool> done = false;
  // Waits at most 1500 times 10 ms, about 15 seconds. Closing the only writer gives a waiting
  // reader its end of file, and the -1 records that this was necessary. Use no ASSERT between here
  // and the join: returning early would destroy a running std::thread, which terminates the
  // process.
  std::thread watchdog([&] {
    for (int i = 0; i < 1500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) ::close(writer.exchange(-1));
  });
  // The pipe would never deliver a byte and /dev/zero would never stop, so neither can be handled
  // by reading first and checking afterwards.
  for (const QString& name : {path("silent.EEP"), QStringLiteral("/dev/zero")}) {
    SCOPED_TRACE(name.toStdString());
    start(1);
    const WindowSnapshot before = WindowSnapshot::of(*form);
    load(name);
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
                                               .arg(name, QString::fromStdString(notARegularFileReason()))});
    EXPECT_TRUE(WindowSnapshot::of(*form) == before);
    reset();
  }
  // Set before the join, which would otherwise wait out the watchdog's full time.
  done = true;
  watchdog.join();
  EXPECT_GE(writer.load(), 0) << "the load waited for the pipe";
  if (writer >= 0) ::close(writer);
}

// Root may write anywhere, so as root the window acts as "nobody" meanwhile.
TEST_F(FilesTest, SaveReplacesAWritableFileInAFolderThatRefusesNewFiles) {
  std::optional<OtherUser> nobody;
  if (::geteuid() == 0) {
    std::string why;
    nobody = nobodyForRoot(why);
    if (!nobody) GTEST_SKIP() << why;
    // QTemporaryDir creates its folder for the owner alone, so the other user could not even reach
    // the files inside.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);  // nobody may enter
  }
  start(1);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
  const QString file = path("locked/unit.EEP");
  const QByteArray local = QFile::encodeName(file);
  // If the save overwrote the content without cutting the file to its new length, the remaining x
  // would break the check of the last line below.
  writeAll(file, std::string(1000, 'x'));  // longer than what replaces it
  ASSERT_EQ(::chmod(local.constData(), 0666), 0);
  // Mode 0555 forbids creating or renaming entries in the folder, while the file itself is 0666.
  // The save therefore cannot go through a new file put in place of the old one; it has to write
  // into the existing one.
  ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(::stat(local.constData(), &before), 0);
  {
    // Lives only in this block: everything before it is set up, and everything after it checked,
    // with the test's own identity. As a normal user it stays empty and the folder's mode applies
    // directly.
    std::optional<ActingAs> acting;
    if (nobody) {
      acting.emplace(*nobody);
      ASSERT_TRUE(acting->ok());
      // Settings of its own: root's cannot be read, which would stop the save.
      qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    }
    save(file);
    qunsetenv("XDG_CONFIG_HOME");
  }
  ::chmod(QFile::encodeName(path("locked")).constData(), 0755);
  EXPECT_EQ(errors, std::vector<QString>{}) << (errors.empty() ? std::string() : errors.front().toStdString());
  // The first number line and the last labelled line together show that the new content is there
  // from start to end.
  const std::string saved = readAll(file);
  EXPECT_TRUE(saved.starts_with("114\r\n")) << saved.substr(0, 20);
  EXPECT_TRUE(saved.ends_with("Geschwindigkeisfehler  :0\r\n"));
  struct stat after {};
  ASSERT_EQ(::stat(local.constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one
  EXPECT_EQ(QDir(path("locked")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("unit.EEP")});
}

TEST_F(FilesTest, SaveFollowsNoLinkAnotherUserPlantedInASharedStickyFolder) {
  std::string why;
  const auto nobody = nobodyForRoot(why);
  // Giving the link to another user needs root, so the test is skipped when no such user is
  // available.
  if (!nobody) GTEST_SKIP() << why;
  start(1);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("root-only")));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shared")));
  // 01777 is the mode of a shared folder like /tmp: anyone may create entries, but the sticky bit
  // lets only their owners, the folder's owner or root remove them.
  ASSERT_EQ(::chmod(QFile::encodeName(path("shared")).constData(), 01777), 0);
  const QString secret = path("root-only/secret");
  writeAll(secret, "secret");
  const QByteArray link = QFile::encodeName(path("shared/params.EEP"));
  ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), link.constData()), 0);
  // lchown changes the owner of the link itself; chown would follow it and change the target
  // instead.
  ASSERT_EQ(::lchown(link.constData(), nobody->uid, nobody->gid), 0);
  // The test runs as root here, so the target's permission bits would not stop a write through the
  // link. The refusal has to come from how the link is treated.
  save(path("shared/params.EEP"));
  EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Datei %1 kann nicht erstellt werden. %2")
                                             .arg(path("shared/params.EEP"),
                                                  QString::fromStdString(systemReason(EACCES)))});
  EXPECT_EQ(readAll(secret), "secret");
  // The link is still a link: the save has neither written through it nor replaced it with a file
  // of its own.
  EXPECT_TRUE(QFileInfo(path("shared/params.EEP")).isSymLink());
  EXPECT_EQ(QDir(path("shared")).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("params.EEP")});
}

// A name from the file dialog may hold any byte but '/' and NUL; the boxes
// show its control characters escaped, as they show a quoted line.
TEST_F(FilesTest, ControlCharactersInANameAreEscapedInTheBoxes) {
  // name goes into the path as it is; shown is the same text as the box must print it, with two
  // uppercase hex digits for each control character.
  struct Case {
    QString name, shown;
  };
  const Case cases[] = {
      {QStringLiteral("no\x1B[31m"), QStringLiteral("no\\x1B[31m")},
      {QStringLiteral("line\nbreak"), QStringLiteral("line\\x0Abreak")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    start(1);
    // The missing folder brings up both boxes with one click: the file does not exist, so the
    // question comes first, and after the consent creating it fails.
    save(dir.path() + u'/' + c.name + QStringLiteral("/x.EEP"));  // no such folder
    ASSERT_EQ(questions.size(), 1u);
    // The newline behind the name belongs to the box's own text and stays a real one; only the
    // name is escaped.
    EXPECT_TRUE(questions[0].startsWith(dir.path() + u'/' + c.shown + QStringLiteral("/x.EEP\nDiese Datei ist nicht vorhanden.")))
        << questions[0].toStdString();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Datei %1 kann nicht erstellt werden. ")
                                         .arg(dir.path() + u'/' + c.shown + QStringLiteral("/x.EEP"))))
        << errors[0].toStdString();
    errors.clear();
    // Here the control character is in the file name itself instead of a folder's, and the opening
    // error must escape it in the same way.
    load(dir.path() + u'/' + c.name + QStringLiteral(".EEP"));  // no such file
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Datei %1 kann nicht geöffnet werden. ")
                                         .arg(dir.path() + u'/' + c.shown + QStringLiteral(".EEP"))))
        << errors[0].toStdString();
    reset();
  }
}

}  // namespace
}  // namespace velmora::testing

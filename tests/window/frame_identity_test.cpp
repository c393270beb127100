// SPDX-License-Identifier: GPL-3.0-or-later
// The window and velmora-cli run the same unit session: on identical
// simulated units they send identical frames, byte for byte and in the same
// order, and a save stores the same file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sstream>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "cli/CliCommands.h"

namespace velmora::testing {
namespace {

using Frames = std::vector<std::array<uint8_t, 64>>;

// Shapes a unit unlike the default one: three-entry list with the TTL entry,
// a 2 mm period, another axis, error storage off.
void reshape(sim::SimUnit& u) {
  u.registers[0] = 0x48;
  u.registers[2] = 0x30;
  u.parameterMemory[18] = 7;
  u.parameterMemory[25] = 0xD0;
  u.parameterMemory[26] = 0x07;
  u.parameterMemory[27] = 0;
  u.parameterMemory[39] = 0;
  u.parameterMemory[40] = 1;
}

std::string readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

class FrameIdentity : public FormFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  // The frames a fresh velmora-cli run sends to a fresh unit, shaped like the
  // window's.
  Frames cli(const std::vector<std::string>& args, bool shaped) {
    sim::SimBackend cliBackend;
    auto unit = cliBackend.plug(false);
    if (shaped) reshape(*unit);
    std::ostringstream out, err;
    const int status = cli::runCli(args, out, err, &cliBackend);
    EXPECT_EQ(status, 0) << err.str();
    return unit->received;
  }

  // The window started on a fresh unit; what it sent so far is forgotten.
  sim::SimUnit& startWindow(bool shaped) {
    startWith([shaped](sim::SimUnit& u) {
      if (shaped) reshape(u);
    });
    sim::SimUnit& u = *plugged.back();
    u.received.clear();
    return u;
  }

  // What velmora-cli write does, by the window's buttons: read, load the
  // file, write. The frames the unit received.
  Frames readLoadAndWrite(sim::SimUnit& u, const QString& file) {
    form->Register_Lesen_Button->click();
    nextFileName = file;
    form->SgLaden->click();
    form->Senden->click();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front().toStdString());
    return u.received;
  }

  // A parameter image file that differs from both units: saved from a unit
  // shaped otherwise.
  QString otherFile() {
    const QString file = path("other.EEP");
    sim::SimBackend b;
    auto u = b.plug(false);
    u->registers[0] = 0x7C;
    u->parameterMemory[18] = 42;
    u->parameterMemory[25] = 0x88;
    u->parameterMemory[26] = 0x13;
    u->parameterMemory[29] = 0;
    std::ostringstream out, err;
    EXPECT_EQ(cli::runCli({"save", file.toStdString()}, out, err, &b), 0) << err.str();
    return file;
  }

  QTemporaryDir dir;
};

TEST_F(FrameIdentity, ReadSendsTheSameFrames) {
  for (bool shaped : {false, true}) {
    SCOPED_TRACE(shaped ? "shaped unit" : "default unit");
    sim::SimUnit& u = startWindow(shaped);
    form->Register_Lesen_Button->click();
    const Frames window = u.received;
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window, cli({"read"}, shaped));
    reset();
  }
}

TEST_F(FrameIdentity, WriteOfALoadedFileSendsTheSameFrames) {
  const QString file = otherFile();
  for (bool shaped : {false, true}) {
    SCOPED_TRACE(shaped ? "shaped unit" : "default unit");
    const Frames window = readLoadAndWrite(startWindow(shaped), file);
    ASSERT_EQ(window.size(), 7u);  // read, then write, reset, parameter write, read-back
    EXPECT_EQ(window, cli({"write", file.toStdString()}, shaped));
    reset();
  }
}

TEST_F(FrameIdentity, WindowWritesTheFilesSerialNumberAsTheCommandLineDoesOnlyWhenAsked) {
  // The file carries another serial number than the unit (line 38: its last byte).
  const QString file = otherFile();
  QByteArray bytes = QByteArray::fromStdString(readBytes(file));
  QList<QByteArray> lines = bytes.split('\n');
  lines[37] = "99\r";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join('\n'));
  }
  const Frames window = readLoadAndWrite(startWindow(false), file);
  ASSERT_EQ(window.size(), 7u);
  EXPECT_EQ(window[4][38], 99) << "the window writes what the file holds";
  EXPECT_EQ(window, cli({"write", "--serial-from-file", file.toStdString()}, false));
  const Frames kept = cli({"write", file.toStdString()}, false);
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept[4][38], 8) << "velmora-cli keeps the unit's own by default";
}

TEST_F(FrameIdentity, SaveSendsTheSameFramesAndStoresTheSameFile) {
  for (bool shaped : {false, true}) {
    SCOPED_TRACE(shaped ? "shaped unit" : "default unit");
    sim::SimUnit& u = startWindow(shaped);
    form->Register_Lesen_Button->click();
    nextFileName = path("window.EEP");
    form->SgSpeichern->click();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    const Frames window = u.received;
    const QString cliFile = path("cli.EEP");
    EXPECT_EQ(window, cli({"save", cliFile.toStdString()}, shaped));
    const std::string saved = readBytes(nextFileName);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved, readBytes(cliFile));
    reset();
  }
}

TEST_F(FrameIdentity, PollingSendsTheSameFrames) {
  for (bool shaped : {false, true}) {
    SCOPED_TRACE(shaped ? "shaped unit" : "default unit");
    sim::SimUnit& u = startWindow(shaped);
    form->Register_Lesen_Button->click();
    tick(5);
    const Frames window = u.received;
    ASSERT_EQ(window.size(), 7u);
    EXPECT_EQ(window, cli({"watch", "--count", "5"}, shaped));
    reset();
  }
}

}  // namespace
}  // namespace velmora::testing

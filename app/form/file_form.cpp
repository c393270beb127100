// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading parameter image files (*.EEP).
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "app/Desktop.h"
#include "app/form/TForm1.h"
#include "core/HistoryRecord.h"
#include "common/QuotedText.h"
#include "core/ParameterFile.h"
#include "measurement/TrendRules.h"
#include "parameters/ParameterRules.h"
#include "parameters/EepFile.h"

namespace velmora {

namespace {

const QString kFilter = QStringLiteral("EEPROM (*.EEP)");

std::string utf8(const QString& s) { return s.toStdString(); }

// The path as the file system takes it; messages quote it the same way, its
// control characters escaped (shownName).
std::string localPath(const QString& name) {
  return QFile::encodeName(QDir::toNativeSeparators(name)).toStdString();
}

}  // namespace

void TForm1::SgSpeichernClick(QObject*) {
  const Frame64& frame = session.composeFileFrame(settingsShown());
  const EepLabels labels{utf8(Device_verbunden->caption()), utf8(bereitF->caption()),
                         utf8(CRC_FEHLER->caption()), utf8(AERR->caption()),
                         utf8(Ferr->caption())};
  const std::string bytes = writeEepFile(frame, labels);
  history::Record record = records::begin("save", simulatedUnits);
  records::setImages(record, {usb.registerReply().begin(), usb.registerReply().end()}, history::kImageRead,
                     {frame.begin(), frame.end()}, history::kImageSaved);
  record.serialBefore = record.serialAfter = serialDigits(serialBytes(frame));

  QFileDialog& dialog = saveDialog1();
  dialog.setDirectory(dialogFolder());
  dialog.setNameFilter(kFilter);
  dialog.setDefaultSuffix(QStringLiteral("EEP"));
  const QString name = askFileName(dialog);
  if (name.isEmpty()) return;
  rememberDialogFolder(name);
  if (!QFileInfo::exists(name) &&
      !askConfirmation(QStringLiteral("%1\nDiese Datei ist nicht vorhanden.\nSoll sie erstellt werden?")
                           .arg(QString::fromStdString(shownName(localPath(name))))))
    return;
  // A history the user named that can take no record: nothing is saved.
  if (!historyAllows()) return;
  record.fileName = localPath(name);
  record.fileSha256 = history::sha256Hex(bytes);
  // Kept before the file is touched; a record the store does not keep stops the save.
  if (!beginHistory(record)) return;
  // Written beside the target and renamed over it, so a failure midway leaves
  // the old file as it was; a read-only file is refused and left alone.
  try {
    saveParameterFile(localPath(name), bytes);
  } catch (const std::exception& e) {
    record.verdicts = {{records::kSaved, false}};
    records::failed(record, 2, e.what());
    recordHistory(std::move(record));
    throw;
  }
  record.verdicts = {{records::kSaved, true}};
  records::judged(record, 1);
  recordHistory(std::move(record));
}

void TForm1::SgLadenClick(QObject*) {
  QFileDialog& dialog = openDialog1();
  dialog.setDirectory(dialogFolder());
  dialog.setNameFilter(kFilter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  const QString name = askFileName(dialog);
  if (name.isEmpty()) return;
  rememberDialogFolder(name);
  setLamp(Schreiben, clYellow, true);
  setLamp(Label_lesen, clYellow, true);

  // The whole file is checked before any of it is applied: a bad file changes
  // nothing but the lamps.
  const std::string bytes = readParameterFile(localPath(name));
  const EepContent content = readEepFile(bytes);
  loadedFileName_ = localPath(name);
  loadedFileSha256_ = history::sha256Hex(bytes);

  Lesen_Auswerten(session.loadFileRegisters(content));
  showParameterView(session.loadFileParameters(content, settingsShown()));
  setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clGreen);
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
// The history of "Schreiben" and "Datei Speichern".
#include <cstdio>
#include <utility>

#include "app/form/TForm1.h"

namespace velmora {

bool TForm1::historyAllows() {
  try {
    if (!history_) {
      history::Recorder::Identity identity{"velmora", VELMORA_VERSION,
                                           history::operatorName(operatorOption)};
      history_ = std::make_unique<history::Recorder>(
          historyOption, identity,
          [](const std::string& reason) {
            std::fprintf(stderr, "velmora: history not kept: %s\n", reason.c_str());
          },
          [this](const std::string& line) {
            // Records waiting for the line's server, or set aside by it: said
            // once the operation is done, not in its middle.
            std::fprintf(stderr, "velmora: history: %s\n", line.c_str());
            historyNotices_.push_back(QString::fromStdString(line));
          });
    }
    history_->checkWritable();
    return true;
  } catch (const history::StoreError& e) {
    history_.reset();  // opened again at the next operation
    showErrorBox(QStringLiteral("Die Historie kann nicht geschrieben werden:\n%1")
                     .arg(QString::fromStdString(e.what())));
    return false;
  }
}

bool TForm1::beginHistory(history::Record& record) {
  if (!history_) return true;
  record.usbPath = usb.unitCount() > usb.s.SelectedIndex ? usb.slotPath(usb.s.SelectedIndex) : "";
  try {
    history_->begin(record);
    return true;
  } catch (const history::StoreError& e) {
    history_.reset();  // opened again at the next operation
    historyNotices_.clear();
    showErrorBox(QStringLiteral("Die Historie kann nicht geschrieben werden:\n%1")
                     .arg(QString::fromStdString(e.what())));
    return false;
  }
}

void TForm1::recordHistory(history::Record record) {
  if (!history_) return;
  try {
    history_->complete(std::move(record));
    history_->forwardSpool();
  } catch (const history::StoreError& e) {
    // The store failed between the begun record and its outcome.
    showErrorBox(QStringLiteral("Das Ergebnis ist nicht in der Historie; ihr Eintrag bleibt begonnen "
                                "(Ergebnis unbekannt):\n%1")
                     .arg(QString::fromStdString(e.what())));
  }
  const QStringList notices = std::exchange(historyNotices_, {});
  if (!notices.isEmpty())
    showMessageBox(QStringLiteral("Historie:\n%1").arg(notices.join(QLatin1Char('\n'))));
  // A server that could not be reached is tried again at the next operation.
  if (history_ && history_->spooled()) history_.reset();
}

}  // namespace velmora

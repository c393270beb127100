// SPDX-License-Identifier: GPL-3.0-or-later
// The history of "Schreiben" and "Datei Speichern".
#include <cstdio>

#include "app/TForm1.h"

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

void TForm1::recordHistory(history::Record record) {
  if (!history_) return;
  record.usbPath = usb.unitCount() > usb.s.SelectedIndex ? usb.slotPath(usb.s.SelectedIndex) : "";
  try {
    history_->add(std::move(record));
  } catch (const history::StoreError& e) {
    // The store failed between the check and the record.
    showErrorBox(QStringLiteral("Die Historie kann nicht geschrieben werden:\n%1")
                     .arg(QString::fromStdString(e.what())));
  }
}

}  // namespace velmora

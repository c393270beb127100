// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window's files: the recording, the plot as an image, the
// visible span as CSV.
#include <qcustomplot.h>

#include <QBuffer>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QSvgGenerator>
#include <stdexcept>
#include <string>

#include "app/trend/TrendTexts.h"
#include "app/trend/TrendWindow.h"

namespace velmora {

using namespace trend;

namespace {

// Brings the trend window's data out of the program: as a running recording, as an image or as
// CSV. The exports share one path: askFile() gets a name, an empty name ends the handler, the
// whole content is built in memory and saveBytes() writes it or throws. A recording goes to the
// hub instead, and updateRecordStatus() reads the recorder's state back from there, so the
// handlers call it after a change rather than tell it what changed.
QString sizeText(uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 kB").arg(number(bytes / 1024.0, 1));
  return QStringLiteral("%1 MB").arg(number(bytes / 1048576.0, 1));
}

void saveBytes(const QString& path, const QByteArray& bytes, const QString& what) {
  QSaveFile f(path);
  // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed or
  // short write leaves an existing file as it was. The tests run left to right and stop at the
  // first failure, whose reason errorString() then gives.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
    throw std::runtime_error(QStringLiteral("%1 konnte nicht gespeichert werden: %2: %3")
                                 .arg(what, shown(path), f.errorString())
                                 .toStdString());
}

}  // namespace

void TrendWindow::updateRecordStatus() {
  const TrendRecorder::Status st = hub_->recorderStatus();
  QString text;
  // Order matters: a failed recording still has its path, so the failure is tested before the
  // path, which alone means a normal end.
  if (st.running) {
    text = QStringLiteral("Aufzeichnung: %1 · %2 Zeilen · %3")
               .arg(shown(st.path), QString::number(qulonglong(st.rows)),
                    sizeText(st.bytes));
  } else if (st.failed) {
    text = QStringLiteral("Aufzeichnung abgebrochen: %1 · %2 Zeilen in %3 behalten · %4")
               .arg(QString::fromStdString(st.error), QString::number(qulonglong(st.rows)),
                    shown(st.path), sizeText(st.bytes));
  } else if (!st.path.empty()) {
    text = QStringLiteral("Aufzeichnung beendet: %1 · %2 Zeilen · %3")
               .arg(shown(st.path), QString::number(qulonglong(st.rows)),
                    sizeText(st.bytes));
  } else {
    text = QStringLiteral("Keine Aufzeichnung");
  }
  if (recordStatus->text() != text) recordStatus->setText(text);
  const QString caption = st.running ? QStringLiteral("Aufzeichnung beenden") : QStringLiteral("Aufzeichnen…");
  if (record->text() != caption) record->setText(caption);
}

QString TrendWindow::askFile(const QString& title, const QString& filter, const QString& suffix) {
  QFileDialog dialog(this, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(suffix);
  return host_.runFileDialog(dialog);
}

void TrendWindow::onRecord() {
  // Asks the hub instead of a flag here, because a recording can also end by itself.
  if (hub_->recording()) {
    hub_->stopRecording();
    updateRecordStatus();
    return;
  }
  const QString path = askFile(QStringLiteral("Aufzeichnen"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
  if (path.isEmpty()) return;
  const QString err = hub_->startRecording(path);
  if (!err.isEmpty())
    host_.showError(QStringLiteral("Aufzeichnung nicht möglich: %1: %2").arg(shown(path), err));
  lastFailure_.clear();
  updateRecordStatus();
}

void TrendWindow::onRecordingFailed(const QString& reason) {
  lastFailure_ = reason;
  updateRecordStatus();
  // The user learns of it even when the window was closed.
  if (!isVisible()) showBeside();
}

void TrendWindow::onExportImage() {
  const QString path = askFile(QStringLiteral("Bild speichern"),
                               QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"), QStringLiteral("png"));
  if (path.isEmpty()) return;
  // The format follows the file name alone, in lower case, so PLOT.SVG gives an SVG; a suffix
  // other than svg or pdf gives PNG data.
  saveBytes(path, plotImage(QFileInfo(path).suffix().toLower()), QStringLiteral("Das Bild"));
}

QByteArray TrendWindow::plotImage(const QString& format) const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const int w = plot->width(), h = plot->height();
  if (format == QLatin1String("svg")) {
    // Lines and texts stay lines and texts, for reports.
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(w, h));
    svg.setViewBox(QRect(0, 0, w, h));
    svg.setTitle(windowTitle());
    // Declared after its device, so it is destroyed first and finishes the drawing before bytes is
    // returned.
    QCPPainter painter(&svg);
    plot->toPainter(&painter, w, h);
  } else if (format == QLatin1String("pdf")) {
    QPdfWriter pdf(&buffer);
    pdf.setTitle(windowTitle());
    pdf.setCreator(QStringLiteral("velmora"));
    // One page the plot's size, at the screen's 96 dots an inch.
    pdf.setResolution(96);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    // A plot 960 pixels wide makes a page of 720 points, or 10 inches, which at 96 dots an inch is
    // 960 dots again: one pixel of the plot is one unit of the painter.
    pdf.setPageSize(QPageSize(QSizeF(w, h) * 72.0 / 96.0, QPageSize::Point));
    QCPPainter painter(&pdf);
    plot->toPainter(&painter, w, h);
  } else {
    plot->toPixmap().save(&buffer, "PNG");
  }
  return bytes;
}

std::string TrendWindow::visibleSpanCsv() const {
  const TrendRing& r = hub_->ring();
  const int64_t from = viewEndNs_ - spanNs();
  std::string out(kRecordHeader);
  out += '\n';
  std::size_t i = r.lowerBound(from);
  // Row times count from the first sample in view, not from the trend's start. With no sample in
  // the span the result is the header line alone.
  const int64_t t0 = i < r.size() ? r.at(i).tNs : 0;
  uint32_t segment = 0;
  std::string serial;
  for (; i < r.size(); ++i) {
    const TrendSample& s = r.at(i);
    if (s.tNs > viewEndNs_) break;
    // An empty serial forces the lookup for the first row; later rows reuse the text until the
    // segment changes.
    if (s.segment != segment || serial.empty()) {
      segment = s.segment;
      serial = serialDigits(hub_->segment(segment).serial);
    }
    const int offset = QDateTime::fromMSecsSinceEpoch(s.wallMs).offsetFromUtc() / 60;
    appendRecordLine(out, (s.tNs - t0) / 1'000'000, s.mm, s.flags, s.reference, s.wallMs, offset, serial);
  }
  return out;
}

void TrendWindow::onExportSpan() {
  const QString path = askFile(QStringLiteral("Ausschnitt als CSV"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
  if (path.isEmpty()) return;
  // Built after the dialog has closed, so it holds the span as it stands then.
  const std::string csv = visibleSpanCsv();
  saveBytes(path, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())), QStringLiteral("Der Ausschnitt"));
}

}  // namespace velmora

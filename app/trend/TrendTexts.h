// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the trend window's files share: its texts, the rows of its
// statistics and how it writes numbers and file names.
#include <QChar>
#include <QFile>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <limits>
#include <string>

#include "app/trend/TrendHub.h"
#include "common/QuotedText.h"

namespace velmora::trend {

inline constexpr int kRedrawMs = 40;  // 25 redraws a second at most
inline constexpr int kStatisticsEvery = 6;  // redraws between two statistics updates
inline constexpr int kMarkers = 40;
inline constexpr int64_t kStaleNs = 300'000'000;  // no sample for this long: not live any more
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SpanChoice {
  const char* text;
  int64_t ns;
};
inline constexpr SpanChoice kSpans[] = {
    {"1 s", 1'000'000'000}, {"10 s", 10'000'000'000}, {"60 s", 60'000'000'000}, {"10 min", 600'000'000'000}};

inline const char* const kKindNames[kErrorKinds] = {"Zeitüberschreitung", "Prüfsumme", "Spannung",
                                                    "Geschwindigkeit"};
inline const char* const kLaneNames[kErrorKinds] = {"Zeit", "Prüfs.", "Spann.", "Geschw."};

enum StatRow {
  RowCount, RowMinMm, RowMaxMm, RowPpMm, RowMeanMm, RowStdMm, RowMinSt, RowMaxSt, RowPpSt,
  RowMeanSt, RowStdSt, RowEpisodes, RowReference = RowEpisodes + kErrorKinds, RowPeriodMean,
  RowPeriodP99, RowCountAll
};
inline const char* const kRowNames[RowCountAll] = {
    "Messwerte", "Minimum [mm]", "Maximum [mm]", "Spitze-Spitze [mm]", "Mittelwert [mm]",
    "Standardabweichung [mm]", "Minimum [Schritte]", "Maximum [Schritte]",
    "Spitze-Spitze [Schritte]", "Mittelwert [Schritte]", "Standardabweichung [Schritte]",
    "Zeitüberschreitung (Episoden)", "Prüfsumme (Episoden)", "Spannung (Episoden)",
    "Geschwindigkeit (Episoden)", "Referenz gefunden", "Abfrageperiode Mittel [ms]",
    "Abfrageperiode p99 [ms]"};

// Numbers as the main window writes them: the decimal separator of the
// user's locale and no thousands grouping.
inline QString number(double v, int decimals) {
  static const QChar separator = [] {
    const QString dp = QLocale::system().decimalPoint();
    return dp.size() == 1 && dp.at(0) > u' ' ? dp.at(0) : QChar(u'.');
  }();
  QString text = QString::number(v, 'f', decimals);
  if (separator != u'.') text.replace(u'.', separator);
  return text;
}

// A file name as messages show it, its control characters escaped.
inline QString shown(const std::string& localPath) { return QString::fromStdString(shownName(localPath)); }
inline QString shown(const QString& path) { return shown(QFile::encodeName(path).toStdString()); }

}  // namespace velmora::trend

// SPDX-License-Identifier: GPL-3.0-or-later
// How long the help viewer takes to show a page: every page of the built help
// file, and pages made to cost the most that the page bounds let through
// (ChmArchive::PageLimits). Each is shown as the viewer shows it (long words
// broken) and painted once; the time of each and the longest are printed.
//
//   help_page_benchmark [HELP_FILE]
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextBrowser>
#include <cstdio>
#include <functional>

#include "app/help/ChmArchive.h"
#include "app/help/HelpViewer.h"

using namespace velmora;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qint64 longest = 0;

  // The built help through the viewer itself.
  if (argc > 1) {
    HelpViewer viewer;
    if (!viewer.openFile(QString::fromLocal8Bit(argv[1]))) {
      std::fprintf(stderr, "cannot open %s: %s\n", argv[1], qPrintable(viewer.archive().errorString()));
      return 1;
    }
    for (const QString& object : viewer.archive().objects()) {
      if (!object.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive)) continue;
      QElapsedTimer t;
      t.start();
      if (!viewer.followLink(QUrl(QStringLiteral("chm:") + object))) return 1;
      (void)viewer.browser()->grab();
      app.processEvents();
      const qint64 ms = t.elapsed();
      longest = qMax(longest, ms);
      std::printf("%-40s %7lld B %6lld ms\n", qPrintable(object),
                  static_cast<long long>(viewer.archive().read(object)->size()), static_cast<long long>(ms));
    }
  }

  // Pages at the bounds.
  const ChmArchive::PageLimits limits;
  const QByteArray head = "<html><head><meta charset=utf-8><title>T</title></head><body>";
  const auto fill = [&](const QByteArray& start, const QByteArray& piece, int most = 1 << 30) {
    QByteArray page = head + start;
    for (int i = 0; i < most && page.size() + piece.size() <= limits.pageBytes - 32; ++i) page += piece;
    return page;
  };
  struct Case {
    const char* what;
    QByteArray page;
  };
  const Case cases[] = {
      {"one unbroken word", fill("", "A")},
      {"non-breaking spaces", fill("", "\xC2\xA0")},
      {"letters with 8 combining marks", fill("", "a" + QByteArray("\xCC\x81").repeated(8))},
      {"left-to-right and right-to-left", fill("", "a\xD7\x90")},
      {"one paragraph of words", fill("<p>", "Wort wort wort. ")},
      {"elements", fill("", "<i></i>", limits.elements - 5)},
      {"list items", fill("<ul>", "<li>x", limits.listItems)},
      {"table cells in nested tables",
       fill(QByteArray("<table><tr><td>").repeated(limits.tableDepth - 1) + "<table>", "<tr><td>x<td>y", limits.cells / 2 - limits.tableDepth)},
      {"a word in nested tables and elements",
       fill(QByteArray("<table border=1><tr><td>x<td>").repeated(limits.tableDepth) + QByteArray("<b>").repeated(40), "A")},
      {"images of the largest stated size",
       fill("", "<img src=\"x.png\" width=4096 height=4096>", limits.images)},
  };
  QTextBrowser browser;
  browser.resize(660, 600);
  browser.show();
  for (const Case& c : cases) {
    const QString trouble = ChmArchive::pageTrouble(c.page);
    if (!trouble.isEmpty()) {
      std::fprintf(stderr, "%s: refused: %s\n", c.what, qPrintable(trouble));
      return 1;
    }
    QElapsedTimer t;
    t.start();
    browser.setHtml(ChmArchive::breakLongWords(ChmArchive::decodeText(c.page)));
    (void)browser.grab();
    app.processEvents();
    const qint64 ms = t.elapsed();
    longest = qMax(longest, ms);
    std::printf("%-40s %7lld B %6lld ms\n", c.what, static_cast<long long>(c.page.size()),
                static_cast<long long>(ms));
  }
  std::printf("%-40s %16lld ms\n", "longest", static_cast<long long>(longest));
  return 0;
}

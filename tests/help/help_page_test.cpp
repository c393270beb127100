// SPDX-License-Identifier: GPL-3.0-or-later
// What a help page may hold before the viewer refuses it, and what the
// viewer changes in a page before laying it out.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTransform>

#include "HelpTestSupport.h"
#include "app/help/ChmArchive.h"
#include "app/help/HelpViewer.h"

using namespace velmora;

namespace {

// Checks three guards between the content of a help file and the screen: pageTrouble holds a page
// against its bounds, breakLongWords changes its text, and boundedImage decodes its pictures. All
// are called without an open archive. pageTrouble answers with an empty string for a page that may
// be shown and with a reason otherwise. The page helper wraps a body in a complete document whose
// own bytes and elements count too, so the cases subtract them.
QByteArray page(const QByteArray& body) { return "<html><head><title>T</title></head><body>" + body + "</body></html>"; }

// Each bound is met exactly by the first page of a pair and broken by the second.
TEST(HelpPage, IsRefusedBeyondEachBoundAndShownAtIt) {
  // The cases are built from the default limits, so they follow when a bound changes. The table
  // cell pair comes in rows of two and needs an even limits.cells.
  const ChmArchive::PageLimits limits;
  // The head is closed before the body opens, so html and body alone enclose the content. With a
  // depth of 10, for example, the first page has 10 - 3 + 1 = 8 divs, which makes 10 with those
  // two; the second has one more.
  const int framing = 3;  // html, head, body around the content
  struct Case {
    const char* what;
    QByteArray at, beyond;
  };
  // Its size is the bytes of the bare frame; filling up with pageBytes less this size makes a page
  // of exactly pageBytes.
  const QByteArray open = page("");
  // The elements case subtracts 4 for html, head, title and body. Each first page must also keep
  // within all the other bounds: nested tables, for one, add three open elements per table to the
  // depth.
  const Case cases[] = {
      {"bytes", page(QByteArray(limits.pageBytes - open.size(), 'A')),
       page(QByteArray(limits.pageBytes - open.size() + 1, 'A'))},
      {"nested elements", page(QByteArray("<div>").repeated(limits.depth - framing + 1)),
       page(QByteArray("<div>").repeated(limits.depth - framing + 2))},
      {"unclosed inline elements", page(QByteArray("<b>x").repeated(limits.depth - framing + 1)),
       page(QByteArray("<b>x").repeated(limits.depth - framing + 2))},
      {"tables in tables", page(QByteArray("<table><tr><td>").repeated(limits.tableDepth)),
       page(QByteArray("<table><tr><td>").repeated(limits.tableDepth + 1))},
      {"table cells", page("<table>" + QByteArray("<tr><td>x<td>y").repeated(limits.cells / 2) + "</table>"),
       page("<table>" + QByteArray("<tr><td>x<td>y").repeated(limits.cells / 2) + "<tr><td>z</table>")},
      {"list items", page("<ul>" + QByteArray("<li>x").repeated(limits.listItems) + "</ul>"),
       page("<ul>" + QByteArray("<li>x").repeated(limits.listItems + 1) + "</ul>")},
      {"images", page(QByteArray("<img src=\"a.png\">").repeated(limits.images)),
       page(QByteArray("<img src=\"a.png\">").repeated(limits.images + 1))},
      {"elements", page(QByteArray("<i></i>").repeated(limits.elements - 4)), page(QByteArray("<i></i>").repeated(limits.elements - 3))},
      {"stated width", page("<img src=\"a.png\" width=4096 height=\"4096\">"),
       page("<img src=\"a.png\" width=4096 height=\"4097\">")},
      {"stated length in a style", page("<p style=\"margin-left: 256em\">x</p>"),
       page("<p style=\"margin-left: 257em\">x</p>")},
      {"stated length in a stylesheet", page("<style>p { font-size: 4096px }</style>"),
       page("<style>p { font-size: 4097px }</style>")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChmArchive::pageTrouble(c.at), QString()) << c.what;
    // Which reason comes back is not compared, so the second page of a new pair should break no
    // bound but its own.
    EXPECT_NE(ChmArchive::pageTrouble(c.beyond), QString()) << c.what;
  }
}

// Elements a sibling ends, as the parser ends them, do not count as nested.
TEST(HelpPage, ElementsLeftOpenAsHtmlAllowsAreNotNesting) {
  // Were each paragraph counted inside the one before, the first page would be 500 levels deep; as
  // each ends its forerunner, it stays one level below the body. The divs in the last page stand
  // in a comment and open nothing.
  const QByteArray pages[] = {
      page(QByteArray("<p>Absatz").repeated(500)),
      page("<ul>" + QByteArray("<li>Eintrag").repeated(500) + "</ul>"),
      page("<table>" + QByteArray("<tr><td>a<td>b<th>c").repeated(300) + "</table>"),
      page("<dl>" + QByteArray("<dt>Begriff<dd>Erklärung").repeated(400) + "</dl>"),
      page("<!-- <div><div><div> -->" + QByteArray("<p>Absatz</p>").repeated(100)),
  };
  for (const QByteArray& p : pages) EXPECT_EQ(ChmArchive::pageTrouble(p), QString()) << p.left(60).constData();
}

TEST(HelpPage, LongWordsGetInvisibleBreaksAndNothingElseChanges) {
  // The zero-width space, which lets a line break without showing anything.
  const QChar zw(0x200B);
  const int n = ChmArchive::kLongestWord;
  struct Case {
    const char* what;
    QString in, out;
  };
  const QString word(n, u'A');
  // A break goes in before the character that would exceed n, so 2n + 1 letters get two, after n
  // and after 2n. The count runs on through a tag, and the break then falls behind the tag, right
  // before the B. An entity counts as text and is never split. The emoji takes two QChars, so with
  // n - 1 letters and an x before it, the break precedes the pair. Of kMostMarks + 5 accents, the
  // last 5 are dropped.
  const Case cases[] = {
      {"short words", QStringLiteral("<p>Ein kurzer Satz.</p>"), QStringLiteral("<p>Ein kurzer Satz.</p>")},
      {"a word of the longest length", word, word},
      {"a longer word", word + word + u'B', word + zw + word + zw + u'B'},
      {"tags do not end a word", word + QStringLiteral("<b>B</b>"), word + QStringLiteral("<b>") + zw + QStringLiteral("B</b>")},
      {"white space ends a word", word + u' ' + word, word + u' ' + word},
      {"an entity stays whole", QString(n, u'A') + QStringLiteral("&nbsp;"), QString(n, u'A') + zw + QStringLiteral("&nbsp;")},
      {"attributes are not touched", QStringLiteral("<a href=\"%1\">x</a>").arg(word + word),
       QStringLiteral("<a href=\"%1\">x</a>").arg(word + word)},
      {"stylesheets are not touched", QStringLiteral("<style>%1</style>").arg(word + word),
       QStringLiteral("<style>%1</style>").arg(word + word)},
      {"nor scripts", QStringLiteral("<script>%1</script>").arg(word + word),
       QStringLiteral("<script>%1</script>").arg(word + word)},
      {"nor comments", QStringLiteral("<!-- %1 -->").arg(word + word), QStringLiteral("<!-- %1 -->").arg(word + word)},
      {"a character beyond 16 bits stays whole", QString(n - 1, u'A') + QStringLiteral("x\U0001F600y"),
       QString(n - 1, u'A') + u'x' + zw + QStringLiteral("\U0001F600y")},
      {"marks beyond the most on one letter go", u'a' + QString(ChmArchive::kMostMarks + 5, QChar(0x0301)) + u'b',
       u'a' + QString(ChmArchive::kMostMarks, QChar(0x0301)) + u'b'},
  };
  for (const Case& c : cases) EXPECT_EQ(ChmArchive::breakLongWords(c.in), c.out) << c.what;
}

// The buffer writes straight into bytes, so the array is complete once save returns.
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

TEST(HelpPage, ImagesAreDecodedOnlyWithinASizeAndInAPlainFormat) {
  QImage small(40, 30, QImage::Format_RGB32);
  small.fill(Qt::red);
  EXPECT_EQ(ChmBrowser::boundedImage(encoded(small, "png")).size(), QSize(40, 30));
  EXPECT_EQ(ChmBrowser::boundedImage(encoded(small, "bmp")).size(), QSize(40, 30));

  // Wider than any page shows: refused before it is decoded.
  QImage wide(8192, 1, QImage::Format_RGB32);
  wide.fill(Qt::red);
  EXPECT_EQ(ChmBrowser::boundedImage(encoded(wide, "png")).size(), QSize(8192, 1));
  // One pixel beyond the widest accepted image. At a height of 1 it is tiny in memory, so the side
  // length alone gets it refused.
  QImage wider(8193, 1, QImage::Format_RGB32);
  wider.fill(Qt::red);
  EXPECT_TRUE(ChmBrowser::boundedImage(encoded(wider, "png")).isNull());
  // Turned by 90 degrees it is 1 by 8193, which shows that the height has the same bound.
  EXPECT_TRUE(ChmBrowser::boundedImage(encoded(wider.transformed(QTransform().rotate(90)), "png")).isNull());
  // Well within the size bound at 10 by 10, so it is the format that gets it refused.
  const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
  EXPECT_TRUE(ChmBrowser::boundedImage(svg).isNull());
  EXPECT_TRUE(ChmBrowser::boundedImage("no picture").isNull());
}

}  // namespace

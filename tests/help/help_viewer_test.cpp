// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer on the help file as the build compiled it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include "HelpTestSupport.h"
#include "app/help/HelpIntegration.h"
#include "app/help/HelpViewer.h"

using namespace velmora;
using velmora::test::kBuiltHelpFile;

namespace {


// Clicks the first link to href in the shown page, as a user would.
bool clickLink(HelpViewer& viewer, const QString& href) {
  // Qt keeps a link as a character format on a text fragment, not as an object of its own, so
  // finding one means walking the blocks and their fragments. The result is false when no fragment
  // has exactly this href; callers assert on it, since without a click the page stays the same.
  ChmBrowser* browser = viewer.browser();
  QTextDocument* doc = browser->document();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href) continue;
      QTextCursor cursor(doc);
      // The middle of the fragment keeps the click off its edges, where the point could fall on
      // the neighbouring text. A fragment of 10 characters at position 40 puts the cursor at 45.
      cursor.setPosition(fragment.position() + fragment.length() / 2);
      browser->setTextCursor(cursor);
      // Scrolling has to come before cursorRect(): the rectangle is in viewport coordinates, and a
      // click only reaches what the viewport shows.
      browser->ensureCursorVisible();
      const QPoint at = browser->cursorRect(cursor).center();
      QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
      return true;
    }
  }
  return false;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a hidden viewer
// and an empty page history. The ASSERT in SetUp() keeps the test body from running when the help
// file does not open.
class HelpViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(viewer.openFile(kBuiltHelpFile)) << kBuiltHelpFile.toStdString(); }
  HelpViewer viewer;
};

}  // namespace

TEST(HelpFile, IsBuiltBesideTheProgram) {
  const QFileInfo help(kBuiltHelpFile);
  const QFileInfo program(QStringLiteral(VELMORA_PROGRAM));
  EXPECT_EQ(help.fileName(), kHelpFileName);
  // absolutePath() leaves out the file name, so this compares the two folders. The comparison is
  // by text and follows no symbolic links.
  EXPECT_EQ(help.absolutePath(), program.absolutePath());
  EXPECT_TRUE(help.isFile());
}

TEST_F(HelpViewerTest, OpensAtTheTopicWillkommen) {
  // Opening the file in SetUp() must not show the window yet; a topic that was found does.
  EXPECT_FALSE(viewer.isVisible());
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("Willkommen")));
  EXPECT_TRUE(viewer.isVisible());
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Willkommen"));
  EXPECT_EQ(viewer.currentPage(), QStringLiteral("/willkommen.htm"));
  EXPECT_TRUE(viewer.browser()->toPlainText().contains(QStringLiteral("Erste Schritte")));
}

TEST_F(HelpViewerTest, OpensAtTheKeywordsWilkommenAndWillkommen) {
  // The spelling with one l is a keyword the help has to know, not a slip in the test. Correcting
  // it here would drop the case.
  ASSERT_TRUE(viewer.showKeyword(QStringLiteral("Wilkommen")));
  EXPECT_TRUE(viewer.isVisible());
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Willkommen"));
  // Leaves the page in between. Without this step the title would still be right from the keyword
  // before, and the second lookup would prove nothing.
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("Referenzfahrt")));
  ASSERT_TRUE(viewer.showKeyword(QStringLiteral("Willkommen")));
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Willkommen"));
}

TEST_F(HelpViewerTest, MapsContentsNamesPathsAndKeywordsToPages) {
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("Auflösung und Einstellungen")));
  EXPECT_EQ(viewer.currentPage(), QStringLiteral("/einstellungen.htm"));
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Auflösung und Einstellungen"));
  // showTopic() takes a page's file name as well as its name in the contents, here without the
  // leading slash that currentPage() reports.
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("lesen_schreiben.htm")));
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Lesen, Schreiben und Statuslampen"));
  ASSERT_TRUE(viewer.showKeyword(QStringLiteral("uaccess")));
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Fehlerbehebung"));

  // A lookup that finds nothing returns false and leaves the shown page alone, so the title is
  // still the one the last keyword brought up.
  EXPECT_FALSE(viewer.showTopic(QStringLiteral("Gibt es nicht")));
  EXPECT_FALSE(viewer.showKeyword(QStringLiteral("Gibt es nicht")));
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Fehlerbehebung"));
}

TEST_F(HelpViewerTest, FollowsAClickedLinkAndGoesBack) {
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("Willkommen")));
  // The first page shown must not leave an empty page behind it in the history.
  EXPECT_FALSE(viewer.canGoBack());
  ASSERT_TRUE(clickLink(viewer, QStringLiteral("verbindung.htm")));
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Verbindung und Geräteliste"));
  ASSERT_TRUE(viewer.canGoBack());

  auto* backButton = viewer.findChild<QToolButton*>(QStringLiteral("HelpBack"));
  ASSERT_NE(backButton, nullptr);
  EXPECT_TRUE(backButton->isEnabled());
  backButton->click();
  EXPECT_EQ(viewer.currentTitle(), QStringLiteral("Willkommen"));
  // The button has already used up the one step back, so a direct call finds nothing left.
  EXPECT_FALSE(viewer.back());
}

TEST_F(HelpViewerTest, ServesTheStylesheetFromTheFile) {
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("Willkommen")));
  QTextCursor heading(viewer.browser()->document());  // the <h1> opens the page
  // charFormat() looks at the character before the cursor, so one step forward puts the first
  // letter of the heading there.
  heading.movePosition(QTextCursor::NextCharacter);
  // The page would show its text without the stylesheet too, so only the heading's colour tells
  // that the stylesheet was found and applied.
  EXPECT_EQ(heading.charFormat().foreground().color(), QColor(0x00, 0x33, 0x66));
}

TEST_F(HelpViewerTest, EveryContentsAndIndexEntryLeadsToAPageAndEveryLinkResolves) {
  const ChmArchive& archive = viewer.archive();
  // The fixed count keeps the loops below from passing on empty contents. Adding or removing a
  // help topic means changing this number.
  ASSERT_EQ(archive.contents().size(), 11);
  for (const ChmArchive::Entry& e : archive.contents()) {
    EXPECT_TRUE(archive.contains(e.local)) << e.local.toStdString();
    EXPECT_EQ(archive.pageTitle(e.local), e.name) << e.local.toStdString();
  }
  for (const ChmArchive::Entry& e : archive.index())
    EXPECT_TRUE(archive.contains(e.local)) << e.name.toStdString();

  // Captures the link's target up to an anchor: "a.htm#oben" gives "a.htm". A link that is only
  // "#oben" does not match, because at least one character must come before the #.
  static const QRegularExpression href(QStringLiteral(R"(href="([^"#:]+)[^"]*")"));
  for (const ChmArchive::Entry& page : archive.contents()) {
    const QString html = ChmArchive::decodeText(*archive.read(page.local));
    for (auto it = href.globalMatch(html); it.hasNext();) {
      const QString target = it.next().captured(1);
      EXPECT_TRUE(archive.contains(target)) << page.local.toStdString() << " -> " << target.toStdString();
    }
  }
}

TEST_F(HelpViewerTest, QuitClosesTheWindowAndTheFile) {
  ASSERT_TRUE(viewer.showTopic(QStringLiteral("Willkommen")));
  viewer.quit();
  EXPECT_FALSE(viewer.isVisible());
  EXPECT_FALSE(viewer.isFileOpen());
  // With the file closed the topic is no longer found, and the failed call must not bring the
  // window back.
  EXPECT_FALSE(viewer.showTopic(QStringLiteral("Willkommen")));
  EXPECT_FALSE(viewer.isVisible());
}

TEST(HelpViewer, AFileThatIsNotThereShowsNothing) {
  HelpViewer viewer;
  EXPECT_FALSE(viewer.openFile(QStringLiteral("/nonexistent/") + kHelpFileName));
  EXPECT_FALSE(viewer.showTopic(QStringLiteral("Willkommen")));
  EXPECT_FALSE(viewer.showKeyword(QStringLiteral("Wilkommen")));
  EXPECT_FALSE(viewer.isVisible());
}

// Each bound of the reader refuses the built help file once it is set below
// what the file needs, and the file opens again with the defaults.
TEST(HelpArchive, EveryBoundRefusesAFileBeyondIt) {
  struct Case {
    const char* name;
    ChmArchive::Limits limits;
    QString reason;
  };
  const QString tooMany = QStringLiteral("Die Datei enthält zu viele Objekte.");
  const QString tooLarge = QStringLiteral("Die Datei enthält zu große Objekte.");
  // All four start from the defaults and then lower a single bound, so the refusal in each case
  // can only come from that bound.
  ChmArchive::Limits fewObjects, smallObjects, smallTotal, smallFile;
  fewObjects.objects = 10;
  smallObjects.objectBytes = 4096;  // the full-text index is larger
  smallTotal.totalBytes = 20000;
  smallFile.fileBytes = 1000;
  const Case cases[] = {{"objects", fewObjects, tooMany},
                        {"object size", smallObjects, tooLarge},
                        {"total", smallTotal, tooLarge},
                        {"file size", smallFile, QStringLiteral("Die Datei ist zu groß.")}};
  for (const Case& c : cases) {
    ChmArchive archive;
    archive.setLimits(c.limits);
    EXPECT_FALSE(archive.open(kBuiltHelpFile)) << c.name;
    EXPECT_EQ(archive.errorString(), c.reason) << c.name;
    EXPECT_FALSE(archive.isOpen()) << c.name;
    // A refused file must leave no partly filled object list behind.
    EXPECT_TRUE(archive.objects().isEmpty()) << c.name;
  }
  ChmArchive archive;
  EXPECT_TRUE(archive.open(kBuiltHelpFile));
  EXPECT_TRUE(archive.errorString().isEmpty());
}

TEST(HelpArchive, AFileBeyondTheSizeBoundIsNotRead) {
  QTemporaryDir dir;
  QFile big(dir.filePath(kHelpFileName));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // One byte above the default bound is the smallest size to be refused. The content is no help
  // file either, so the message about the size shows that the size is checked first.
  ASSERT_TRUE(big.resize(ChmArchive::Limits{}.fileBytes + 1));  // sparse: costs no disk
  big.close();
  ChmArchive archive;
  EXPECT_FALSE(archive.open(big.fileName()));
  EXPECT_EQ(archive.errorString(), QStringLiteral("Die Datei ist zu groß."));
}

TEST(HelpArchive, ReadsTheObjectsOfAFileInMemory) {
  QFile file(kBuiltHelpFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ChmArchive archive;
  ASSERT_TRUE(archive.openData(file.readAll(), kHelpFileName));
  EXPECT_EQ(archive.defaultTopic(), QStringLiteral("/willkommen.htm"));
  const auto page = archive.read(QStringLiteral("Willkommen.HTM"));  // any case
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->contains("<title>"));
  EXPECT_FALSE(archive.read(QStringLiteral("/nicht-da.htm")).has_value());
}

TEST(HelpArchive, EveryListedObjectIsReadableAnAnchorIsNot) {
  ChmArchive archive;
  ASSERT_TRUE(archive.open(kBuiltHelpFile));
  // Makes sure that the list is not empty and that it holds the compiler's internal objects too,
  // before the loop reads each entry.
  ASSERT_TRUE(archive.objects().contains(QStringLiteral("/_#_README_#_")));  // chmcmd's own
  for (const QString& object : archive.objects())
    EXPECT_TRUE(archive.read(object)) << object.toStdString();
  EXPECT_EQ(archive.read(QStringLiteral("/willkommen.htm#oben")), archive.read(QStringLiteral("/willkommen.htm")));
}

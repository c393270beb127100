// SPDX-License-Identifier: GPL-3.0-or-later
// Where the help file is found: beside the program first, then in the
// installed data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "HelpTestSupport.h"
#include "app/help/HelpIntegration.h"
#include "app/help/HelpViewer.h"

using namespace velmora;
using velmora::test::kBuiltHelpFile;

namespace {

// Checks the two steps that lead to a help file: installedDataDirectory derives the data folder
// from the program's folder, and HelpSystem chooses between the two places. The first test works
// on text alone, where an empty folder gives an empty result. The second builds a prefix with both
// folders for each case, then requests a topic to see that the viewer opened the very copy
// locateHelpFile named.
TEST(HelpLocation, InstalledDataFolderIsFoundFromTheProgramsFolder) {
  EXPECT_EQ(installedDataDirectory(QStringLiteral("/opt/velmora/bin")),
            QStringLiteral("/opt/velmora/share/velmora"));
  EXPECT_EQ(installedDataDirectory(QString()), QString());
}

TEST(HelpLocation, BesideTheProgramFirstThenTheInstalledCopy) {
  struct Case {
    const char* what;
    bool beside, installed;
    const char* expectedFolder;  // "bin", "share/velmora"
    bool message;
  };
  // With no copy at all, the path beside the program is still the answer, and the request ends in
  // one message.
  const Case cases[] = {
      {"beside only", true, false, "bin", false},
      {"both", true, true, "bin", false},
      {"installed only", false, true, "share/velmora", false},
      {"neither", false, false, "bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/velmora")));
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    if (c.beside) ASSERT_TRUE(QFile::copy(kBuiltHelpFile, QDir(bin).filePath(kHelpFileName)));
    if (c.installed)
      ASSERT_TRUE(QFile::copy(kBuiltHelpFile, prefix.filePath(QStringLiteral("share/velmora/") +
                                                               kHelpFileName)));
    HelpSystem help;
    QStringList messages;
    help.setProgramDirectory(bin);
    help.setInstalledDirectory(installedDataDirectory(bin));
    help.setHelpFile(kHelpFileName);
    help.setMessageSink([&messages](const QString& text) { messages << text; });
    help.setWindowHelpEvent([&help](unsigned, qintptr, bool& callHelp) {
      return help.handleHelpEvent(HelpOrigin::Window, kHelpFileName, callHelp);
    });

    const QString expected =
        prefix.filePath(QString::fromLatin1(c.expectedFolder) + u'/' + kHelpFileName);
    // cleanPath evens out spellings such as doubled separators, so only the location is compared.
    EXPECT_EQ(QDir::cleanPath(help.locateHelpFile(kHelpFileName)), expected);
    const bool shown = help.showTopic(QStringLiteral("Willkommen"));
    EXPECT_EQ(shown, !c.message);
    // Counted before quit, which can give a message of its own when the file is missing.
    EXPECT_EQ(messages.size(), c.message ? 1 : 0);
    if (shown) {
      ASSERT_NE(help.viewer(), nullptr);
      EXPECT_EQ(QDir::cleanPath(help.viewer()->filePath()), expected);
    }
    help.quit();
  }
}

}  // namespace

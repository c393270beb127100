// SPDX-License-Identifier: GPL-3.0-or-later
// Help requests: the file check before each request, its two messages, and
// the hand-over to the viewer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "HelpTestSupport.h"
#include "app/help/HelpIntegration.h"
#include "app/help/HelpViewer.h"

using namespace velmora;
using velmora::test::kBuiltHelpFile;

namespace {

// Follows a help request from HelpSystem through the event handlers to the viewer. showTopic and
// showKeyword raise the event of their origin, and the handler passes it to handleHelpEvent, which
// deals with a missing file. A window request that its handler leaves unhandled goes on to the
// application's. The fixture records events and messages in lists, so the tests check their order
// and number as well as their text.
const QString kWindowMessage = QStringLiteral(
    "Die Hilfesatei  Velmora 2016 Hilfe Version 1.chm konnte nicht gefunden werden!");
// Has one blank before the file name where the window's text has two, which is how the tests tell
// who gave the message. Both are compared letter by letter, so their spelling must stay as it is.
const QString kApplicationMessage = QStringLiteral(
    "Die Hilfesatei Velmora 2016 Hilfe Version 1.chm konnte nicht gefunden werden!");

// A program directory with or without the help file, and the two help
// events wired as the window wires them.
class HelpSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(programDir.isValid());
    help.setProgramDirectory(programDir.path());
    help.setHelpFile(kHelpFileName);
    help.setMessageSink([this](const QString& text) { messages << text; });
    help.setWindowHelpEvent([this](unsigned, qintptr, bool& callHelp) {
      events << QStringLiteral("window");
      // With windowHandles false, handleHelpEvent is not called at all: the window gives no
      // message and reports the event as unhandled.
      return windowHandles && help.handleHelpEvent(HelpOrigin::Window, kHelpFileName, callHelp);
    });
    help.setApplicationHelpEvent([this](unsigned, qintptr, bool& callHelp) {
      events << QStringLiteral("application");
      return help.handleHelpEvent(HelpOrigin::Application, kHelpFileName, callHelp);
    });
  }
  QString helpPath() const { return programDir.filePath(kHelpFileName); }
  // QFile::copy does not overwrite, so a test that calls this twice has to remove the first copy
  // in between. A failed ASSERT leaves this helper only, not the test.
  void copyHelpFile() { ASSERT_TRUE(QFile::copy(kBuiltHelpFile, helpPath())); }
  // viewer() can be null, so it is tested before use.
  bool viewerShown() const { return help.viewer() && help.viewer()->isVisible(); }

  // Declared before help and so destroyed after it; the folder outlasts whatever help still holds
  // open in it.
  QTemporaryDir programDir;
  HelpSystem help;
  QStringList messages;
  QStringList events;
  // A test clears this before its request to send the event on to the application.
  bool windowHandles = true;
};

}  // namespace

TEST(HelpMessages, AreWordForWord) {
  // The flag picks the sender: false for the window, true for the application.
  EXPECT_EQ(helpMissingMessage(kHelpFileName, false), kWindowMessage);
  EXPECT_EQ(helpMissingMessage(kHelpFileName, true), kApplicationMessage);
}

TEST(HelpMessages, PathIsDirectorySeparatorAndBareName) {
#ifdef _WIN32
  EXPECT_EQ(helpFilePath(QStringLiteral("C:\\Velmora"), kHelpFileName),
            QStringLiteral("C:\\Velmora\\Velmora 2016 Hilfe Version 1.chm"));
#else
  EXPECT_EQ(helpFilePath(QStringLiteral("/opt/velmora/bin"), kHelpFileName),
            QStringLiteral("/opt/velmora/bin/Velmora 2016 Hilfe Version 1.chm"));
#endif
}

TEST_F(HelpSystemTest, WithTheFileTopicAndKeywordOpenWelcomeWithoutMessage) {
  copyHelpFile();
  ASSERT_TRUE(help.showTopic(QStringLiteral("Willkommen")));
  EXPECT_TRUE(viewerShown());
  EXPECT_EQ(help.viewer()->currentTitle(), QStringLiteral("Willkommen"));
  // Moves to another page first; otherwise the title check after showKeyword would hold even if
  // the keyword did nothing.
  help.viewer()->showTopic(QStringLiteral("Referenzfahrt"));
  ASSERT_TRUE(help.showKeyword(QStringLiteral("Wilkommen")));
  EXPECT_EQ(help.viewer()->currentTitle(), QStringLiteral("Willkommen"));
  EXPECT_TRUE(messages.isEmpty());
  // Two entries for three page changes: calling the viewer directly raises no help event.
  EXPECT_EQ(events, QStringList({"window", "window"}));
}

TEST_F(HelpSystemTest, MissingFileFromTheWindowWarnsWithTwoBlanksAndShowsNothing) {
  EXPECT_FALSE(help.showTopic(QStringLiteral("Willkommen")));
  EXPECT_EQ(messages, QStringList{kWindowMessage});
  EXPECT_EQ(events, QStringList{"window"});
  EXPECT_FALSE(viewerShown());
}

TEST_F(HelpSystemTest, MissingFileFromTheApplicationWarnsWithOneBlank) {
  EXPECT_FALSE(help.showKeyword(QStringLiteral("Wilkommen"), HelpOrigin::Application));
  EXPECT_EQ(messages, QStringList{kApplicationMessage});
  // A request that starts at the application does not pass through the window's handler.
  EXPECT_EQ(events, QStringList{"application"});
}

TEST_F(HelpSystemTest, UnhandledByTheWindowGoesToTheApplication) {
  windowHandles = false;
  copyHelpFile();
  EXPECT_TRUE(help.showTopic(QStringLiteral("Willkommen")));
  EXPECT_EQ(events, QStringList({"window", "application"}));
  // The file is looked for at each request, so the earlier success does not help the next one. The
  // message has one blank, as it comes from the application.
  QFile::remove(helpPath());
  help.showTopic(QStringLiteral("Willkommen"));
  EXPECT_EQ(messages, QStringList{kApplicationMessage});
}

TEST_F(HelpSystemTest, ALinkCountsAsTheFileItPointsTo) {
  ASSERT_TRUE(QFile::link(kBuiltHelpFile, helpPath()));
  EXPECT_TRUE(help.showTopic(QStringLiteral("Willkommen")));
  EXPECT_TRUE(messages.isEmpty());

  // Removes the link itself and not the built help file, which the other tests still need.
  QFile::remove(helpPath());
  // The link exists but its target does not, which has to count as a missing file.
  ASSERT_TRUE(QFile::link(programDir.filePath(QStringLiteral("gone.chm")), helpPath()));
  help.showTopic(QStringLiteral("Willkommen"));
  EXPECT_EQ(messages, QStringList{kWindowMessage});
}

TEST_F(HelpSystemTest, ADamagedFileShowsTheViewersMessageAndNoPage) {
  copyHelpFile();
  QFile file(helpPath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // The file is still there, so the missing-file message stays out and the viewer itself has to
  // find the damage.
  ASSERT_TRUE(file.resize(8192));  // cut off inside the compressed section
  file.close();
  EXPECT_FALSE(help.showTopic(QStringLiteral("Willkommen")));
  EXPECT_EQ(messages, QStringList{QStringLiteral(
                          "Die Hilfedatei Velmora 2016 Hilfe Version 1.chm kann nicht angezeigt "
                          "werden. Die Datei ist beschädigt oder keine Hilfedatei.")});
  EXPECT_FALSE(viewerShown());

  // Mended, the same request shows the page.
  ASSERT_TRUE(QFile::remove(helpPath()));
  copyHelpFile();
  // Drops the message of the failed try, so the check below sees this request alone.
  messages.clear();
  EXPECT_TRUE(help.showTopic(QStringLiteral("Willkommen")));
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_TRUE(viewerShown());
}

TEST_F(HelpSystemTest, QuitWithTheFileGoneWarnsOnceAndStillClosesTheViewer) {
  copyHelpFile();
  ASSERT_TRUE(help.showTopic(QStringLiteral("Willkommen")));
  ASSERT_TRUE(QFile::remove(helpPath()));
  help.quit();
  // Quitting is checked for the file like a request and warns with the window's text, yet the
  // viewer has to close all the same.
  EXPECT_EQ(messages, QStringList{kWindowMessage});
  EXPECT_FALSE(viewerShown());
}

TEST_F(HelpSystemTest, QuitWithTheFilePresentSaysNothing) {
  copyHelpFile();
  ASSERT_TRUE(help.showTopic(QStringLiteral("Willkommen")));
  help.quit();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_FALSE(viewerShown());
}

TEST(HelpSystem, DefaultMessageIsAModalErrorBoxWithOk) {
  QTemporaryDir emptyDir;
  // No message sink is set here, which leaves the built-in message box in place.
  HelpSystem help;
  help.setProgramDirectory(emptyDir.path());
  help.setHelpFile(kHelpFileName);
  help.setApplicationHelpEvent([&help](unsigned, qintptr, bool& callHelp) {
    return help.handleHelpEvent(HelpOrigin::Application, kHelpFileName, callHelp);
  });
  QString text;
  // The starting values differ from the expected ones, so the checks fail if no box was ever seen.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;
  // Queued before the request because showTopic blocks while the modal box is open. The timer
  // fires in the box's own event loop, reads it and clicks Ok; without the click, showTopic would
  // not return. The captured locals are still alive then.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    modal = box->isModal();
    box->button(QMessageBox::Ok)->click();
  });
  help.showTopic(QStringLiteral("Willkommen"), HelpOrigin::Application);
  EXPECT_EQ(text, kApplicationMessage);
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(modal);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Help from the menu, F1 and at close, with the help file present and missing.
#include "FormFixture.h"

#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "app/help/HelpIntegration.h"
#include "app/help/HelpViewer.h"

namespace velmora::testing {
namespace {

// Opens the help from the menu, with F1 and by closing the window, then checks either the title of
// the page shown or the text collected in the error list. Each test starts the window itself.
// Where the file must be absent or damaged, the help is pointed at an empty temporary directory
// after the start and before the first trigger. The message is compared character for character,
// double space included.
const QString kMissingFromWindow = QStringLiteral(
    "Die Hilfesatei  Velmora 2016 Hilfe Version 1.chm konnte nicht gefunden werden!");

class HelpTest : public FormFixture {
 protected:
  void startWithoutHelpFile() {
    start(0);
    form->help()->setProgramDirectory(emptyDir.path());
  }
  QTemporaryDir emptyDir;
};

TEST_F(HelpTest, MenuOpensTheWelcomePage) {
  start(0);
  form->Hilfe1->trigger();
  ASSERT_NE(form->help()->viewer(), nullptr);
  EXPECT_EQ(form->help()->viewer()->currentTitle(), QStringLiteral("Willkommen"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(HelpTest, F1OpensTheKeyword) {
  start(0);
  form->show();
  form->activateWindow();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  // The key goes to an edit field, not to the form, so F1 has to work from inside a control.
  QCoreApplication::sendEvent(form->Register_18, &press);
  ASSERT_NE(form->help()->viewer(), nullptr);
  EXPECT_EQ(form->help()->viewer()->currentTitle(), QStringLiteral("Willkommen"));
  EXPECT_TRUE(errors.empty());
  form->help()->viewer()->quit();
}

TEST_F(HelpTest, MissingFileIsReportedFromTheMenuAndOnceMoreAtClose) {
  startWithoutHelpFile();
  form->Hilfe1->trigger();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], kMissingFromWindow);
  form->close();
  // The error list accumulates: one entry from the menu, the second from closing.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], kMissingFromWindow);
}

TEST_F(HelpTest, DamagedFileShowsTheViewersMessageAndTheWindowGoesOn) {
  start(1);
  form->help()->setProgramDirectory(emptyDir.path());
  // A reproducer that crashed the former reader while it opened the file.
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_HELP_CORPUS "/damaged/chm-open-segv-lzxreset.chm"),
                          emptyDir.filePath(kHelpFileName)));
  form->Hilfe1->trigger();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], helpUnreadableMessage(kHelpFileName,
                                             QStringLiteral("Die Datei ist beschädigt oder keine Hilfedatei.")));
  // Passes both when no viewer was created and when one exists but stays hidden.
  EXPECT_FALSE(form->help()->viewer() && form->help()->viewer()->isVisible());
  // The window still reads its unit.
  form->Register_Lesen_Button->click();
  EXPECT_EQ(lamp(form->Label_lesen), "green");
}

}  // namespace
}  // namespace velmora::testing

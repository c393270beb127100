// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the user's desktop: Qt's dialogs in German, the file dialogs'
// folder, small screens, stand-in fonts, telling units apart, and a position
// that is no longer live.
#include "FormFixture.h"
#include "OtherUser.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTranslator>
#include <unistd.h>

#include "app/Desktop.h"
#include "app/help/HelpViewer.h"
#include "app/help/HelpIntegration.h"
#include "common/Settings.h"

namespace velmora::testing {
namespace {

class DesktopTest : public FormFixture {
 protected:
  void SetUp() override {
    // Every test starts without a remembered folder.
    QFile::remove(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("velmora"),
                            QStringLiteral("velmora"))
                      .fileName());
  }
  // Closes the drop-down if a test left it open.
  void TearDown() override {
    if (form) form->USB_Device->hidePopup();
    QToolTip::hideText();
    FormFixture::TearDown();
  }
};

// --- Qt's own texts ---

TEST_F(DesktopTest, GermanUserGetsQtsDialogsInGerman) {
  // The test program runs under de_DE.UTF-8, as a German user's session does.
  ASSERT_EQ(QLocale::system().language(), QLocale::German);
  std::unique_ptr<QTranslator> translator(installQtTranslations(*qApp, QLocale::system()));
  ASSERT_NE(translator, nullptr);
  createForm();

  QMessageBox question(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                       QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(question.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
  EXPECT_EQ(question.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));

  // The window's own save dialog, as it opens.
  QFileDialog& save = form->saveDialog1();
  save.setOption(QFileDialog::DontUseNativeDialog);
  save.show();
  auto* buttons = save.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
  EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("S&peichern"));
  save.hide();
  QCoreApplication::removeTranslator(translator.get());
}

TEST_F(DesktopTest, OtherLanguagesKeepQtsOwnTexts) {
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                QLocale(QLocale::French, QLocale::France)}) {
    SCOPED_TRACE(locale.name().toStdString());
    std::unique_ptr<QTranslator> translator(installQtTranslations(*qApp, locale));
    EXPECT_EQ(translator, nullptr);
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
  }
}

// The menu bar's overflow arrow is read only when drawn, and is then the
// platform style's own, in either direction.
TEST_F(DesktopTest, TheMenuBarsOverflowArrowIsThePlatformsOwn) {
  auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(proxy, nullptr) << "the program's style is installed";
  start(1);
  auto* arrow = form->MainMenu1->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  ASSERT_NE(arrow, nullptr);
  EXPECT_FALSE(arrow->icon().isNull());
  const QImage shown = arrow->icon().pixmap(16, 16).toImage();
  const QImage own =
      proxy->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16, 16).toImage();
  ASSERT_FALSE(own.isNull());
  EXPECT_EQ(shown, own);

  // Right to left it points the other way, as the platform draws it.
  QStyleOption rtl;
  rtl.direction = Qt::RightToLeft;
  const QImage ownRtl = proxy->baseStyle()
                            ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &rtl)
                            .pixmap(16, 16)
                            .toImage();
  const QImage shownRtl =
      proxy->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &rtl).pixmap(16, 16).toImage();
  EXPECT_NE(ownRtl, own);
  EXPECT_EQ(shownRtl, ownRtl);

  // Too narrow for its menus, the bar shows the arrow.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->MainMenu1->setFixedWidth(60);
  pump(20);
  EXPECT_TRUE(arrow->isVisible());
  const QImage button = arrow->grab().toImage();
  arrow->setIcon(QIcon());
  const QImage bare = arrow->grab().toImage();
  EXPECT_NE(button, bare) << "the arrow is drawn";
}

// --- where the file dialogs start ---

TEST(ProgramIcon, ComesWithTheProgramAtTheSizesADesktopShows) {
  // No icon theme of the test's machine holds the icon: it is not installed.
  const QIcon icon = programIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
  for (const QSize& size : icon.availableSizes()) {
    const QImage picture = icon.pixmap(size).toImage();
    EXPECT_EQ(picture.size(), size);
    // Drawn, not blank: the picture has more than one colour.
    EXPECT_NE(picture.pixel(0, 0), picture.pixel(size.width() / 2, size.height() / 2));
  }
}

TEST_F(DesktopTest, TheIconComesOnceTheWindowHasPaintedItself) {
  QApplication::setWindowIcon(QIcon());
  start(1);
  setProgramIconAfterFirstPaint(form.get());
  pump(20);
  EXPECT_TRUE(form->windowIcon().isNull());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  pump(50);
  EXPECT_EQ(form->windowIcon().availableSizes(), programIcon().availableSizes());
  QApplication::setWindowIcon(QIcon());
}

TEST(DialogFolderRule, ProgramFolderThenLastUsedThenDocumentsThenHome) {
  QTemporaryDir program, last, documents;
  const QString gone = last.path() + QStringLiteral("/gone");
  struct Case {
    const char* what;
    bool programWritable;
    QString lastUsed, documents, expected;
  };
  const Case cases[] = {
      {"writable program folder", true, last.path(), documents.path(), program.path()},
      {"last used", false, last.path(), documents.path(), last.path()},
      {"last used gone", false, gone, documents.path(), documents.path()},
      {"nothing remembered", false, QString(), documents.path(), documents.path()},
      {"no documents folder", false, QString(), gone, QDir::homePath()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dialogStartFolder(program.path(), c.programWritable, c.lastUsed, c.documents),
              c.expected)
        << c.what;
}

TEST(DialogFolderRule, WritableAsTheSystemSaysIt) {
  QTemporaryDir dir;
  EXPECT_TRUE(folderWritable(dir.path()));
  EXPECT_FALSE(folderWritable(dir.path() + QStringLiteral("/gone")));
  EXPECT_FALSE(folderWritable(QString()));
  const QString file = dir.filePath(QStringLiteral("f"));
  QFile(file).open(QIODevice::WriteOnly);
  EXPECT_FALSE(folderWritable(file));  // a file is no folder
  // Root may write anywhere: as root, the window acts as "nobody" meanwhile.
  std::string why;
  const auto nobody = nobodyForRoot(why);
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther);
  {
    std::optional<ActingAs> acting;
    if (nobody) {
      acting.emplace(*nobody);
      ASSERT_TRUE(acting->ok());
    }
    EXPECT_FALSE(folderWritable(dir.path()));
  }
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(DesktopTest, DialogsStartInTheProgramFolderWhenItIsWritable) {
  QTemporaryDir program;
  start(1);
  form->ProgramDirectory = program.path();
  form->SgSpeichernClick(form->SgSpeichern);
  ASSERT_EQ(lastDialog, form->SaveDialog1);
  EXPECT_EQ(lastDialog->directory().absolutePath(), program.path());
  form->SgLadenClick(form->SgLaden);
  ASSERT_EQ(lastDialog, form->OpenDialog1);
  EXPECT_EQ(lastDialog->directory().absolutePath(), program.path());
}

TEST_F(DesktopTest, WithoutAWritableProgramFolderTheLastFolderIsRememberedAcrossRuns) {
  // The test program's home is a fresh folder with a documents folder in it.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_TRUE(QDir().mkpath(documents));
  QTemporaryDir program, chosen;
  const QString unwritable = program.path() + QStringLiteral("/gone");

  start(1);
  form->ProgramDirectory = unwritable;
  nextFileName = chosen.filePath(QStringLiteral("golden.EEP"));
  form->guarded([this] { form->SgSpeichernClick(form->SgSpeichern); });
  ASSERT_EQ(lastDialog, form->SaveDialog1);
  EXPECT_EQ(QFileInfo(lastDialog->directory().absolutePath()), QFileInfo(documents));
  ASSERT_TRUE(QFileInfo::exists(nextFileName)) << errors.size();

  // The next run of the program starts both dialogs where the file went.
  reset();
  start(1);
  form->ProgramDirectory = unwritable;
  form->guarded([this] { form->SgLadenClick(form->SgLaden); });
  ASSERT_EQ(lastDialog, form->OpenDialog1);
  EXPECT_EQ(lastDialog->directory().absolutePath(), chosen.path());
  form->guarded([this] { form->SgSpeichernClick(form->SgSpeichern); });
  EXPECT_EQ(lastDialog->directory().absolutePath(), chosen.path());
}

// The settings file as earlier versions wrote it (through Qt's own settings
// class) is read by the programs' one reader, and stays whole when a folder
// is remembered.
TEST_F(DesktopTest, SettingsWrittenByEarlierVersionsAreStillRead) {
  const QString folder = QStringLiteral("/tmp/M\u00fcnchen, Halle; \"3\" \\ x");
  {
    QSettings old(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("velmora"), QStringLiteral("velmora"));
    old.setValue(QStringLiteral("dialogs/lastFolder"), folder);
    old.setValue(QStringLiteral("trend/place"), QRect(10, 20, 300, 400));
    old.setValue(QStringLiteral("history/store"), QStringLiteral("postgresql:///line?host=/run/x"));
    old.sync();
    ASSERT_EQ(old.status(), QSettings::NoError);
  }
  EXPECT_EQ(lastDialogFolder(), folder);
  Settings read = Settings::read(settingsFilePath());
  EXPECT_EQ(read.value("trend", "place"), "@Rect(10 20 300 400)");
  EXPECT_EQ(read.value("history", "store"), "postgresql:///line?host=/run/x");

  QTemporaryDir chosen;
  rememberDialogFolder(chosen.filePath(QStringLiteral("unit.EEP")));
  EXPECT_EQ(lastDialogFolder(), chosen.path());
  read = Settings::read(settingsFilePath());
  EXPECT_EQ(read.value("trend", "place"), "@Rect(10 20 300 400)");
  EXPECT_EQ(read.value("history", "store"), "postgresql:///line?host=/run/x");
}

// --- small screens ---

TEST_F(DesktopTest, OnASmallScreenEveryControlCanBeScrolledIntoView) {
  // 1024 x 600, and the same screen at scale factor 2.
  for (const QSize screen : {QSize(1024, 600), QSize(512, 300)}) {
    SCOPED_TRACE(screen.width());
    start(1);
    form->show();
    pump();
    form->fitToScreen(QRect(QPoint(0, 0), screen));
    pump();
    EXPECT_LE(form->frameGeometry().width(), screen.width());
    EXPECT_LE(form->frameGeometry().height(), screen.height());
    // The design surface keeps its size and its controls their places.
    EXPECT_EQ(form->client()->size(), QSize(1017, 688));
    EXPECT_EQ(form->Senden->geometry(), QRect(49, 398, 203, 40));
    EXPECT_EQ(form->SgSpeichern->geometry(), QRect(839, 290, 122, 24));
    EXPECT_TRUE(form->clientScroll()->verticalScrollBar()->isVisible());

    QScrollArea* area = form->clientScroll();
    const QRect viewport = area->viewport()->rect();
    int reached = 0;
    for (QWidget* w : form->client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->isHidden()) continue;
      area->ensureWidgetVisible(w, 0, 0);
      pump();
      const QRect shown(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(viewport.contains(shown)) << w->objectName().toStdString();
      ++reached;
    }
    EXPECT_GE(reached, 35);
    reset();
  }
}

TEST_F(DesktopTest, OnALargeScreenTheWindowHasItsDesignSizeAndNoScrollBars) {
  start(1);
  form->show();
  pump();
  form->fitToScreen(QRect(0, 0, 1280, 900));
  pump();
  EXPECT_EQ(form->centralWidget()->size(), QSize(1017, 688));
  EXPECT_FALSE(form->clientScroll()->verticalScrollBar()->isVisible());
  EXPECT_FALSE(form->clientScroll()->horizontalScrollBar()->isVisible());
}

TEST_F(DesktopTest, HelpViewerFitsTheScreen) {
  start(1);
  form->show();
  form->Hilfe1->trigger();
  pump();
  HelpViewer* viewer = form->help()->viewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(viewer->isVisible());
  // The offscreen screen (800 x 800) is narrower than the viewer's usual size.
  const QRect available = viewer->screen()->availableGeometry();
  ASSERT_LT(available.width(), 900);
  EXPECT_TRUE(available.contains(viewer->frameGeometry()))
      << viewer->frameGeometry().x() << "," << viewer->frameGeometry().y() << " "
      << viewer->frameGeometry().width() << "x" << viewer->frameGeometry().height() << " min "
      << viewer->minimumSizeHint().width() << "x" << viewer->minimumSizeHint().height();
  viewer->quit();
}

// --- labels in the font actually used ---

TEST_F(DesktopTest, LabelsGrowToTheirTextInAnotherFontAndKeepTheirAnchor) {
  createForm();
  int wider = 0, movedLeft = 0;
  for (TLabel* l : form->client()->findChildren<TLabel*>()) {
    SCOPED_TRACE(l->objectName().toStdString());
    QFont f = l->font();
    f.setFamily(QStringLiteral("DejaVu Sans"));  // wider than the design's font
    l->setFont(f);
    ASSERT_EQ(QFontInfo(l->font()).family(), QStringLiteral("DejaVu Sans"));
    const QRect design = l->designGeometry();
    const QRect now = l->geometry();
    const int textWidth = QFontMetrics(l->font()).horizontalAdvance(l->text());
    EXPECT_GE(now.width(), textWidth);
    EXPECT_GE(now.height(), QFontMetrics(l->font()).height());
    EXPECT_EQ(now.y(), design.y());
    if (l->alignment() & Qt::AlignRight) {
      EXPECT_EQ(now.right(), design.right());
    } else if (l->rightLimit >= 0 && design.left() + now.width() > l->rightLimit) {
      // No room to grow rightwards: it ends where the room ends.
      EXPECT_EQ(now.right(), l->rightLimit - 1);
      ++movedLeft;
    } else {
      EXPECT_EQ(now.left(), design.left());
    }
    if (now.width() > design.width()) ++wider;
  }
  EXPECT_GE(wider, 10);
  // Wide enough that some counter captions run out of room and move left.
  EXPECT_GE(movedLeft, 1);
  // The check boxes still stand right of their labels, none of them covered.
  for (auto [label, box] : {std::pair{form->Label_Ref_1, form->Ref_1},
                            std::pair{form->Label1, form->ABZ_abschalten},
                            std::pair{form->Label2, form->Fehler_speichern_checkbox}}) {
    EXPECT_GT(box->x(), label->geometry().right()) << box->objectName().toStdString();
    EXPECT_EQ(box->x(), form->Ref_1->x());
  }
  // The counter captions end before their counters.
  for (TLabel* l : {form->Label46, form->Label47, form->Label21, form->Label45})
    EXPECT_LT(l->geometry().right(), form->bereitF->x()) << l->objectName().toStdString();
}

TEST_F(DesktopTest, ErgebnisGrowsToWideValuesAndKeepsItsRightEdge) {
  start(1);
  const int rightEdge = form->Ergebnis->designGeometry().right();
  EXPECT_EQ(rightEdge, 336 + 237 - 1);
  for (const double value : {-123.4567, 1234.5678, -1234.5678, 0.0}) {
    SCOPED_TRACE(value);
    form->showResult(value);
    const QString text = form->Ergebnis->text();
    EXPECT_EQ(text, QLocale(QLocale::German).toString(value, 'f', 4).remove(u'.'));
    const QRect g = form->Ergebnis->geometry();
    EXPECT_EQ(g.right(), rightEdge);
    EXPECT_GE(g.width(), QFontMetrics(form->Ergebnis->font()).horizontalAdvance(text));
    EXPECT_GE(g.width(), 237);
  }
  // Also from the unit's frame.
  plugged[0]->positionSteps = -123456;
  tick();
  EXPECT_EQ(form->Ergebnis->text(), QStringLiteral("-123,4560"));
  EXPECT_GE(form->Ergebnis->width(),
            QFontMetrics(form->Ergebnis->font()).horizontalAdvance(form->Ergebnis->text()));
  EXPECT_EQ(form->Ergebnis->geometry().right(), rightEdge);
}

TEST_F(DesktopTest, ErgebnisTakesTheSamePlaceWhetherJudgedOrLaidOut) {
  start(1);
  TLabel* e = form->Ergebnis;
  const QFont design = e->font();
  QFont narrow = design, wide = design;
  narrow.setPixelSize(design.pixelSize() * 3 / 4);
  wide.setPixelSize(design.pixelSize() * 5 / 4);
  for (const QFont& font : {design, narrow, wide}) {
    e->setFont(font);
    SCOPED_TRACE(font.pixelSize());
    int measuredBefore = e->measurements();
    int laidOut = 0;
    // Positions (in µm) around the design width, where judging and measuring part ways.
    for (const int64_t steps : {0, 1111, -9999, 44444, -77777, 111111, -123456, 888888, 1234567,
                                -1111111, 12345, 1}) {
      SCOPED_TRACE(steps);
      plugged[0]->positionSteps = steps;
      tick();
      ASSERT_EQ(e->text(), QLocale(QLocale::German).toString(steps / 1000.0, 'f', 4).remove(u'.'));
      const QRect g = e->geometry();
      EXPECT_EQ(g.width(), std::max(237, e->sizeHint().width()));
      EXPECT_EQ(g.height(), std::max(64, e->sizeHint().height()));
      EXPECT_EQ(g.right(), e->designGeometry().right());
      laidOut = e->measurements() - measuredBefore;
    }
    // Short values in the design font are judged without a layout.
    if (font == design) EXPECT_LT(laidOut, 12);
  }
  e->setFont(design);
  const int before = e->measurements();
  for (const int64_t steps : {1001, 2002, 3003, 4004}) {
    plugged[0]->positionSteps = steps;
    tick();
  }
  EXPECT_EQ(e->text(), QStringLiteral("4,0040"));
  EXPECT_EQ(e->measurements(), before);
}

// --- telling units apart ---

TEST_F(DesktopTest, TooltipsGiveEachUnitsUsbPathAndOnceReadItsSerialNumber) {
  for (uint8_t first : {uint8_t{11}, uint8_t{21}}) {
    auto unit = std::make_shared<sim::SimUnit>();
    for (int i = 0; i < 8; ++i) unit->parameterMemory[30 + i] = static_cast<uint8_t>(first + i);
    backend.plug(unit, false);
    plugged.push_back(unit);
  }
  createForm();
  form->FormCreate(form.get());
  form->show();
  const QString path0 = QString::fromStdString(form->usb.slotPath(0));
  const QString path1 = QString::fromStdString(form->usb.slotPath(1));
  ASSERT_FALSE(path0.isEmpty());
  ASSERT_NE(path0, path1);
  const QString tip0 = QStringLiteral("USB-Pfad: %1\nSeriennummer : 11 12 13 14 15 16 17 18").arg(path0);

  // Slot 0 was read at start-up; slot 1 only found.
  ASSERT_EQ(form->USB_Device->count(), 3);
  EXPECT_EQ(form->USB_Device->itemText(1), QStringLiteral("USB_Device 1"));
  EXPECT_EQ(form->USB_Device->itemData(0, Qt::ToolTipRole).toString(), tip0);
  EXPECT_EQ(form->USB_Device->itemData(1, Qt::ToolTipRole).toString(),
            QStringLiteral("USB-Pfad: %1").arg(path1));
  EXPECT_EQ(form->USB_Device->itemData(2, Qt::ToolTipRole).toString(), QString());

  // What the user sees when hovering over the entry in the open list...
  form->USB_Device->showPopup();
  pump();
  QAbstractItemView* view = form->USB_Device->view();
  ASSERT_TRUE(view->isVisible());
  const QPoint at = view->visualRect(view->model()->index(1, 0)).center();
  QHelpEvent hover(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(view->viewport(), &hover);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("USB-Pfad: %1").arg(path1));
  form->USB_Device->hidePopup();
  QToolTip::hideText();

  // ...and over the identity label.
  QHelpEvent overLabel(QEvent::ToolTip, QPoint(2, 2), form->Device_verbunden->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(form->Device_verbunden, &overLabel);
  EXPECT_EQ(QToolTip::text(), tip0);

  // Without a unit there is nothing to tell apart.
  for (const auto& unit : plugged) backend.unplug(unit);
  pump();
  EXPECT_EQ(form->Device_verbunden->toolTip(), QString());
}

TEST_F(DesktopTest, TheSerialOfAUnitComesOnlyFromTheUnit) {
  start(1);
  const QString before = form->unitToolTip(0);
  ASSERT_TRUE(before.contains(QStringLiteral("Seriennummer : 1 2 3 4 5 6 7 8")));
  // A file that is loaded shows its own serial number, but it is not the unit's.
  QTemporaryDir dir;
  nextFileName = dir.filePath(QStringLiteral("other.EEP"));
  for (int i = 0; i < 8; ++i) plugged[0]->parameterMemory[30 + i] = 99;
  form->Register_Lesen_ButtonClick(form.get());  // reads the registers and parameters: now 99s
  ASSERT_TRUE(form->unitToolTip(0).contains(QStringLiteral("99 99 99")));
  form->guarded([this] { form->SgSpeichernClick(form->SgSpeichern); });
  for (int i = 0; i < 8; ++i) plugged[0]->parameterMemory[30 + i] = static_cast<uint8_t>(i + 1);
  form->Register_Lesen_ButtonClick(form.get());
  ASSERT_EQ(form->unitToolTip(0), before);
  form->guarded([this] { form->SgLadenClick(form->SgLaden); });
  ASSERT_TRUE(errors.empty());
  EXPECT_TRUE(form->Seriennummer->caption().contains(QStringLiteral("99 99")));
  EXPECT_EQ(form->unitToolTip(0), before);
}

// --- no stale data shown as live ---

TEST_F(DesktopTest, WithoutAUnitTheLastPositionIsGreyUntilTheNextFrame) {
  auto colour = [this] { return form->Ergebnis->palette().color(QPalette::WindowText); };
  start(1);
  plugged[0]->positionSteps = 6144;
  tick();
  ASSERT_EQ(form->Ergebnis->text(), QStringLiteral("6,1440"));
  EXPECT_EQ(colour(), clRed);

  backend.unplug(plugged[0]);
  pump();
  ASSERT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("Kein USB Gerät Verbunden"));
  EXPECT_EQ(form->Ergebnis->text(), QStringLiteral("6,1440"));
  EXPECT_EQ(colour(), clGray);

  // A unit arrives: still grey until a cycle brings its first frame.
  auto again = backend.plug(true);
  again->positionSteps = 2000;
  pump();
  ASSERT_EQ(form->USB_angeschlossen->color(), clGreen);
  EXPECT_EQ(colour(), clGray);
  form->Timer1->start();  // the tick helper runs only a running timer's cycle
  tick();
  EXPECT_EQ(form->Ergebnis->text(), QStringLiteral("2,0000"));
  EXPECT_EQ(colour(), clRed);
}

TEST_F(DesktopTest, ACycleWithoutAFrameLeavesTheGreyPosition) {
  start(1);
  tick();
  backend.unplug(plugged[0]);
  pump();
  ASSERT_TRUE(form->resultStale());
  // Ticks that get no frame (no unit) change nothing.
  form->Timer1->start();
  tick(3);
  EXPECT_TRUE(form->resultStale());
  EXPECT_EQ(form->Ergebnis->palette().color(QPalette::WindowText), clGray);
}

}  // namespace
}  // namespace velmora::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// What screen readers and accessibility-based test tools see of every window,
// F1 from each window to its own help page, and Escape closing the viewers.
#include "FormFixture.h"

#include <QAbstractItemView>
#include <algorithm>
#include <QAccessible>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "app/deviceinfo/DeviceInfoWindow.h"
#include "app/trend/TrendLoader.h"
#include "app/help/HelpIntegration.h"
#include "app/help/HelpViewer.h"
#include "app/trend/TrendWindow.h"
#include "parameters/Fields.h"

namespace velmora::testing {
namespace {

// Walks the tree of QAccessible interfaces behind the main form and its tool windows and checks
// the names, descriptions and roles found there. The recursive search for nameless controls ends
// in unnamedControls(), whose empty list means that a window passes. The other tests query single
// widgets and compare exact German texts. They drive the program by menu, key and mouse through
// the fixture's form, which start() has to set up before a test touches it.
bool interactive(QAccessibleInterface* a) {
  switch (a->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ScrollBar:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::PageTabList:
    case QAccessible::PageTab:
    case QAccessible::MenuBar:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
      return true;
    default:
      break;
  }
  // Whatever takes the keyboard, and the panels that show a lamp or a count.
  const QWidget* w = qobject_cast<const QWidget*>(a->object());
  // An element with no QWidget behind it counts by its role alone. inherits() compares the class
  // name as text, so renaming TPanel or its namespace would drop the panels from the check without
  // a compile error.
  return w && (w->focusPolicy() != Qt::NoFocus || w->inherits("velmora::TPanel"));
}

// Its name, or for a drop-down list (named by its current entry on Linux) the
// label that labels it.
QString nameOf(QAccessibleInterface* a) {
  // The first label found wins. A list without one falls through to its own name below.
  if (a->role() == QAccessible::ComboBox)
    for (const auto& [label, relation] : a->relations(QAccessible::Label))
      if (label) return label->text(QAccessible::Name);
  return a->text(QAccessible::Name);
}

// Interactive controls without a name, as "role objectName" lines.
void collectUnnamed(QAccessibleInterface* a, QStringList& unnamed, int depth = 0) {
  // A hidden element ends the search for its whole subtree, so a window has to be shown before it
  // is checked. The depth limit bounds the recursion.
  if (!a || a->state().invisible || depth > 30) return;
  // A name made of blanks counts as missing, since a screen reader would have nothing to say.
  if (interactive(a) && nameOf(a).trimmed().isEmpty())
    unnamed << QStringLiteral("%1 %2 (%3)")
                   .arg(a->role())
                   .arg(a->object() ? a->object()->objectName() : QString())
                   .arg(a->object() ? QString::fromLatin1(a->object()->metaObject()->className())
                                    : QString());
  // The entries of a list or table are named by their texts.
  const QAccessible::Role r = a->role();
  // This comes after the name check, so the list or table itself still needs a name. Stopping here
  // also leaves out the line edit inside a drop-down list, which
  // ListsNameTheirTextPartsTheirEmptyEntryAndTheirLabel checks instead.
  if (r == QAccessible::List || r == QAccessible::Table || r == QAccessible::Tree ||
      r == QAccessible::ComboBox)
    return;
  for (int i = 0; i < a->childCount(); ++i) collectUnnamed(a->child(i), unnamed, depth + 1);
}

QStringList unnamedControls(QWidget* window) {
  QStringList unnamed;
  collectUnnamed(QAccessible::queryAccessibleInterface(window), unnamed);
  return unnamed;
}

class AccessibilityTest : public FormFixture {
 protected:
  // The loader is handed a pointer to this entry, so it has static storage and outlives the form.
  static constexpr TrendModuleEntry kLinked{kTrendInterfaceVersion, &createTrendPanel};
  // The entry has to be set before the menu click that opens the window. The result is null if no
  // TrendWindow came up, so callers assert on it.
  TrendWindow* openTrend() {
    form->trendLoader().entry = &kLinked;
    clickMenu(form->Extras1, form->Verlauf1);
    return qobject_cast<TrendWindow*>(form->trendWindow());
  }
  DeviceInfoWindow* openDeviceInfo() {
    clickMenu(form->Extras1, form->Geraeteinformationen1);
    return form->deviceInfoWindow();
  }
};

TEST_F(AccessibilityTest, EveryWindowNamesEveryControl) {
  start();
  form->show();
  tick(3);
  // Comparing the joined lines with an empty text makes a failure print the offending controls.
  EXPECT_EQ(unnamedControls(form.get()).join(u'\n').toStdString(), "") << "main window";

  TrendWindow* trend = openTrend();
  ASSERT_TRUE(trend);
  EXPECT_EQ(unnamedControls(trend).join(u'\n').toStdString(), "") << "trend window";

  DeviceInfoWindow* info = openDeviceInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(unnamedControls(info).join(u'\n').toStdString(), "") << "device information";

  form->Hilfe1->trigger();
  HelpViewer* viewer = form->help()->viewer();
  ASSERT_TRUE(viewer && viewer->isVisible());
  EXPECT_EQ(unnamedControls(viewer).join(u'\n').toStdString(), "") << "help viewer";
  viewer->quit();
}

TEST_F(AccessibilityTest, FieldsAndPanelsCarryTheirLabelsCaptionAndWhatTheyShow) {
  start();
  // A counter that has counted, so that its name must carry the number.
  form->CRC_FEHLER->setCaption(QStringLiteral("3"));
  // Expected names are compared through nameOf(), so the drop-down list seleres_1 must answer with
  // its label's text, not with its current entry.
  const struct {
    QWidget* widget;
    const char* name;
  } cases[] = {
      {form->seleres_1, "Auflösung"},
      {form->Register_18, "Achsnummer"},
      {form->Ref_1, "mit Referenzfahrt"},
      {form->CRC_FEHLER, "Prüfsummenfehler: 3"},
      {form->Button1, "CE Prüfsummenfehler"},
      {form->Senden, "Schreiben"},
      {form->USB_angeschlossen, "USB Gerät: USB Gerät Verbunden"},
  };
  for (const auto& c : cases) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(nameOf(a).toStdString(), c.name);
  }
  // Nothing the user sees changed: the captions are the design's.
  EXPECT_EQ(form->Button1->text(), QStringLiteral("CE"));
  // The caption keeps its two blanks before the colon, while the spoken name above,
  // "Prüfsummenfehler: 3", has none.
  EXPECT_EQ(form->Label47->caption(), QStringLiteral("Prüfsummenfehler  :"));
}

TEST_F(AccessibilityTest, EachSettingFieldsCaptionIsTheWindowsTextAndItsControlsName) {
  start();
  const QList<TLabel*> labels = form->findChildren<TLabel*>();
  int controls = 0;
  for (const FieldRow& f : fieldTable()) {
    if (!f.caption) continue;
    SCOPED_TRACE(f.name);
    const QString caption = QString::fromUtf8(f.caption);
    // The value labels carry their value after the caption.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](const TLabel* l) { return l->caption().startsWith(caption); }));
    // A field without a control of its own is checked for its caption in the window and nothing
    // more.
    if (QWidget* control = form->settingControl(f.id)) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
      ASSERT_TRUE(a);
      EXPECT_EQ(nameOf(a), caption);
      ++controls;
    }
  }
  // Guards against a loop that passes because settingControl() returned null throughout. A new
  // captioned setting with a control changes this number.
  EXPECT_EQ(controls, 7);
}

TEST_F(AccessibilityTest, F1InEachWindowOpensItsOwnPageAndEscapeClosesTheViewers) {
  start();
  form->show();
  TrendWindow* trend = openTrend();
  DeviceInfoWindow* info = openDeviceInfo();
  ASSERT_TRUE(trend && info);
  // The key goes to a control inside the window, so the test also covers the way from that control
  // to the window's help page.
  const struct {
    QWidget* target;
    const char* title;
  } cases[] = {
      {form->Register_18, "Willkommen"},
      {trend->span, "Verlauf der Position"},
      {info->Info, "Geräteinformationen"},
  };
  for (const auto& c : cases) {
    QTest::keyClick(c.target, Qt::Key_F1);
    HelpViewer* viewer = form->help()->viewer();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isVisible()) << c.title;
    EXPECT_EQ(viewer->currentTitle(), QString::fromUtf8(c.title));
    // Escape in the viewer's index field closes the viewer.
    QTest::keyClick(viewer->findChild<QLineEdit*>(QStringLiteral("HelpIndexFilter")), Qt::Key_Escape);
    // Closing the viewer here matters for the next round too: its visibility check then proves
    // that F1 opened the viewer again.
    EXPECT_FALSE(viewer->isVisible()) << c.title;
  }
  EXPECT_TRUE(errors.empty());

  // And Escape closes the tool windows.
  QTest::keyClick(trend->rangeMin, Qt::Key_Escape);
  EXPECT_FALSE(trend->isVisible());
  QTest::keyClick(info->Kopieren, Qt::Key_Escape);
  EXPECT_FALSE(info->isVisible());
  // The main window must survive both Escapes.
  EXPECT_TRUE(form->isVisible());
}

TEST_F(AccessibilityTest, LampsSayWhatTheirColourMeans) {
  struct Case {
    const char* name;
    bool wrongEcho;
    const char* schreiben;
  };
  const Case cases[] = {
      {"echo as sent", false, "grün: geschrieben und bestätigt"},
      {"echo differs", true, "rot: Schreiben läuft oder fehlgeschlagen"},
  };
  // Reads the Description, which is separate from the Name that nameOf() returns.
  auto description = [](QWidget* lamp) {
    return QAccessible::queryAccessibleInterface(lamp)->text(QAccessible::Description).toStdString();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Together with reset() at the end, this gives both cases a fresh form, so the lamps start out
    // neutral again.
    start();
    form->show();
    for (QWidget* lamp : {static_cast<QWidget*>(form->Schreiben), static_cast<QWidget*>(form->Reset_P)})
      EXPECT_EQ(description(lamp), "neutral: kein Ergebnis") << lamp->objectName().toStdString();
    EXPECT_EQ(description(form->Label_lesen), "grün: gelesen und geprüft");  // the start-up read
    // Set after the start-up read has been checked and before the write, so the differing echo
    // affects the write under test: with true, the lamp must end up red.
    plugged[0]->wrongEcho = c.wrongEcho;
    QTest::mouseClick(form->Senden, Qt::LeftButton);
    EXPECT_EQ(description(form->Schreiben), c.schreiben);
    // The name stays what the lamp is; the colour's meaning is read besides.
    EXPECT_EQ(nameOf(QAccessible::queryAccessibleInterface(form->Schreiben)).toStdString(),
              "Schreiben Status");
    // A changed setting sets the lamps back, and they say so.
    QTest::keyClick(form->Ref_1, Qt::Key_Space);
    EXPECT_EQ(description(form->Schreiben), "neutral: kein Ergebnis");
    // The tooltip gives the same words to users who see the lamp but can't tell its colours apart.
    EXPECT_EQ(form->Schreiben->toolTip().toStdString(), "neutral: kein Ergebnis");
    reset();
  }
}

TEST_F(AccessibilityTest, ListsNameTheirTextPartsTheirEmptyEntryAndTheirLabel) {
  start();
  form->show();
  for (TComboBox* box : {form->seleres_1, form->USB_Device}) {
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(box->lineEdit());
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(QAccessible::Name), box->accessibleName()) << box->objectName().toStdString();
    // The comparison above would also hold if both names were empty.
    EXPECT_FALSE(edit->text(QAccessible::Name).isEmpty());
  }
  // The user opens the device list: every entry has a name, the empty one too.
  TComboBox* list = form->USB_Device;
  // Six pixels from the right edge at half height hits the arrow. In a list with a line edit, a
  // click on the text would not open the popup.
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() - 6, list->height() / 2));
  pump(20);
  ASSERT_TRUE(list->view()->isVisible());
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list->view());
  ASSERT_TRUE(view);
  QStringList names;
  for (int i = 0; i < view->childCount(); ++i) names << view->child(i)->text(QAccessible::Name);
  // One unit is plugged in, so the list holds its entry and the empty one, which is announced as
  // "kein Gerät".
  EXPECT_EQ(names, QStringList({"USB_Device 0", QStringLiteral("kein Gerät")}));
  // Escape closes the popup without choosing another entry, so the label checked below still names
  // the same unit.
  QTest::keyClick(list->view(), Qt::Key_Escape);
  pump();
  // The label under the list names the unit it chose.
  EXPECT_EQ(nameOf(QAccessible::queryAccessibleInterface(list)).toStdString(),
            "Gerät: Velmora 2016: USB Version 2.61 PID F2D6");
}

TEST_F(AccessibilityTest, ToolWindowsAreWindows) {
  start();
  form->show();
  TrendWindow* trend = openTrend();
  ASSERT_TRUE(trend);
  form->Hilfe1->trigger();
  HelpViewer* viewer = form->help()->viewer();
  ASSERT_TRUE(viewer && viewer->isVisible());
  // The casts give the braced list one element type, without which the loop would not compile.
  for (QWidget* w : {static_cast<QWidget*>(trend), static_cast<QWidget*>(viewer),
                     static_cast<QWidget*>(form.get())}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Window) << w->metaObject()->className();
  }
  viewer->quit();
}

}  // namespace
}  // namespace velmora::testing

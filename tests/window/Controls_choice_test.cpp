// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing from the two drop-down lists as a user does: the real popup, a
// mouse click on an entry, or the keyboard.
#include "FormFixture.h"

#include <QAbstractItemView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <map>

#include <cstdlib>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velmora::testing {
namespace {

class ChoiceTest : public FormFixture {
 protected:
  // Counts the close-ups a list raises.
  void countCloseUps(TComboBox* box) {
    QObject::connect(box, &TComboBox::closeUp, form.get(), [this] { ++closeUps; });
  }

  static QAbstractItemView* openPopup(TComboBox* box) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    EXPECT_TRUE(view->isVisible());
    return view;
  }

  // Opens the drop-down and clicks the entry in it.
  void clickEntry(TComboBox* box, int row) {
    QAbstractItemView* view = openPopup(box);
    const QRect r = view->visualRect(view->model()->index(row, 0));
    ASSERT_TRUE(r.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_FALSE(view->isVisible());
    pump();
  }

  // Opens the drop-down, moves with the arrow keys and ends with `last`
  // (Return or Escape).
  void chooseByKeys(TComboBox* box, int moves, Qt::Key last) {
    QAbstractItemView* view = openPopup(box);
    const Qt::Key arrow = moves > 0 ? Qt::Key_Down : Qt::Key_Up;
    for (int i = 0; i < std::abs(moves); ++i) QTest::keyClick(view, arrow);
    QTest::keyClick(view, last);
    EXPECT_FALSE(view->isVisible());
    pump();
  }

  // Two units, the second with its own release number, and the window.
  void plugTwoUnits() {
    startTwoUnits([](sim::SimUnit& second) { second.releaseNumber = 209; });
  }

  // The write's frames (register-0 reset and parameter write) a unit received.
  size_t writes(const sim::SimUnit& u) const { return received(u, 5).size() + received(u, 3).size(); }

  int closeUps = 0;
};

TEST_F(ChoiceTest, ChoosingAUnitInTheListActsOnThatUnit) {
  plugTwoUnits();
  sim::SimUnit& first = *plugged[0];
  const auto second = plugged[1];
  ASSERT_EQ(items(form->USB_Device),
            QStringList({"USB_Device 0", "USB_Device 1", QString()}));
  form->Timer1->stop();  // polling frames are not what this test counts
  countCloseUps(form->USB_Device);

  // Mouse: the second unit.
  const size_t firstReads = received(first, 2).size();
  clickEntry(form->USB_Device, 1);
  EXPECT_EQ(closeUps, 1);
  EXPECT_EQ(form->usb.s.SelectedIndex, 1);
  EXPECT_EQ(form->USB_Device->currentText(), QStringLiteral("USB_Device 1"));
  EXPECT_EQ(form->Device_verbunden->caption(),
            QStringLiteral("Velmora 2016: USB Version 2.09 PID F2D6"));
  EXPECT_EQ(received(*second, 2).size(), 1u);
  EXPECT_EQ(received(first, 2).size(), firstReads);
  // "Schreiben" goes to the unit the list shows.
  QTest::mouseClick(form->Senden, Qt::LeftButton);
  EXPECT_GT(writes(*second), 0u);
  EXPECT_EQ(writes(first), 0u);

  // Keyboard: up to the first unit, Return.
  chooseByKeys(form->USB_Device, -1, Qt::Key_Return);
  EXPECT_EQ(closeUps, 2);
  EXPECT_EQ(form->usb.s.SelectedIndex, 0);
  EXPECT_EQ(form->Device_verbunden->caption(),
            QStringLiteral("Velmora 2016: USB Version 2.61 PID F2D6"));
  EXPECT_EQ(received(first, 2).size(), firstReads + 1);

  // Escape: the entry that stays is read again, once.
  const size_t secondReads = received(*second, 2).size();
  chooseByKeys(form->USB_Device, 1, Qt::Key_Escape);
  EXPECT_EQ(closeUps, 3);
  EXPECT_EQ(form->usb.s.SelectedIndex, 0);
  EXPECT_EQ(form->USB_Device->currentText(), QStringLiteral("USB_Device 0"));
  EXPECT_EQ(received(first, 2).size(), firstReads + 2);
  EXPECT_EQ(received(*second, 2).size(), secondReads);
  QTest::mouseClick(form->Senden, Qt::LeftButton);
  EXPECT_GT(writes(first), 0u);

  // The empty entry names no unit: the first try says so.
  EXPECT_TRUE(messages.empty());
  clickEntry(form->USB_Device, 2);
  EXPECT_EQ(closeUps, 4);
  EXPECT_EQ(form->usb.s.SelectedIndex, 2);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("Device nicht verbunden"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ChoiceTest, ChoosingAResolutionShowsItsIncrement) {
  start(1);
  form->Timer1->stop();
  ASSERT_EQ(form->seleres_1->currentText(), QStringLiteral("1µm"));
  countCloseUps(form->seleres_1);
  const auto increment = [this] { return form->Inkrementwert->caption(); };
  const auto setAllLamps = [this](const QColor& c) {
    for (TPanel* p : {form->Schreiben, form->Label_lesen, form->Reset_P}) p->setColor(c);
  };

  clickEntry(form->seleres_1, 0);
  EXPECT_EQ(closeUps, 1);
  EXPECT_EQ(form->seleres_1->currentText(), QStringLiteral("0,5µm"));
  EXPECT_EQ(increment(), QStringLiteral("Inkrementwert in mm 0,0005"));
  EXPECT_DOUBLE_EQ(form->par.IncrementMm, 0.0005);
  EXPECT_EQ(form->reg.Resolution.ResolutionCode, 16);

  clickEntry(form->seleres_1, 3);
  EXPECT_EQ(closeUps, 2);
  EXPECT_EQ(increment(), QStringLiteral("Inkrementwert in mm 0,01"));

  chooseByKeys(form->seleres_1, -1, Qt::Key_Return);  // "5µm"
  EXPECT_EQ(closeUps, 3);
  EXPECT_EQ(form->seleres_1->currentText(), QStringLiteral("5µm"));
  EXPECT_EQ(increment(), QStringLiteral("Inkrementwert in mm 0,005"));
  EXPECT_DOUBLE_EQ(form->par.IncrementMm, 0.005);

  // Escape keeps "5µm"; closing still resets the lamps.
  setAllLamps(clGreen);
  chooseByKeys(form->seleres_1, -2, Qt::Key_Escape);
  EXPECT_EQ(closeUps, 4);
  EXPECT_EQ(form->seleres_1->currentText(), QStringLiteral("5µm"));
  EXPECT_EQ(increment(), QStringLiteral("Inkrementwert in mm 0,005"));
  EXPECT_EQ(lamp(form->Schreiben), "face");

  // The same entry again: one close-up, nothing else changes.
  setAllLamps(clGreen);
  clickEntry(form->seleres_1, 2);
  EXPECT_EQ(closeUps, 5);
  EXPECT_EQ(increment(), QStringLiteral("Inkrementwert in mm 0,005"));
  EXPECT_EQ(lamp(form->Label_lesen), "face");
  EXPECT_TRUE(errors.empty());
}

// --- the closed list: keys, typed text and the wheel ---

// Whatever the device list shows is what "Schreiben" reaches: the unit it
// names, or no unit at all.
class ClosedListTest : public ChoiceTest {
 protected:
  void startTwoUnits() {
    plugTwoUnits();
    form->Timer1->stop();
    showActive();
  }

  void showActive() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  // The list gets the keyboard focus, as by Tab.
  static void focus(TComboBox* box) {
    box->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
  }

  // The unit the list's text names, -1 for none.
  int unitShown() const {
    const QString t = form->USB_Device->currentText();
    for (int i = 0; i < static_cast<int>(plugged.size()); ++i)
      if (t == QStringLiteral("USB_Device %1").arg(i)) return i;
    return -1;
  }

  // Clicks "Schreiben" and checks that its frames reach the unit shown and
  // no other one.
  void expectWriteReachesTheUnitShown() {
    std::vector<size_t> before;
    for (const auto& u : plugged) before.push_back(writes(*u));
    const int shown = unitShown();
    QTest::mouseClick(form->Senden, Qt::LeftButton);
    pump();
    for (int i = 0; i < static_cast<int>(plugged.size()); ++i)
      EXPECT_EQ(writes(*plugged[i]) > before[i], i == shown)
          << "unit " << i << ", list shows \"" << form->USB_Device->currentText().toStdString() << '"';
  }

  // A wheel notch over the middle of a control, delivered as the window
  // system delivers it: to the window, which hands it to the widget under the
  // pointer (focus by wheel, passing it on to the parents) (negative: down).
  void wheelOver(QWidget* w, int notches) {
    const QPoint local = w->mapTo(form.get(), w->rect().center());
    QWheelEvent wheel(QPointF(local), QPointF(form->mapToGlobal(local)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(form->windowHandle(), &wheel);  // keeps it spontaneous, as QTest does
    pump();
  }
};

TEST_F(ClosedListTest, KeysAndTypedTextOnTheDeviceListActOnTheUnitItShows) {
  startTwoUnits();
  countCloseUps(form->USB_Device);
  ASSERT_EQ(form->USB_Device->currentText(), QStringLiteral("USB_Device 0"));
  struct Step {
    const char* what;
    std::function<void(TComboBox*)> keys;
    const char* shown;
    int closeUps;  // raised by these keys (before "Schreiben" takes the focus)
  };
  const auto key = [](Qt::Key k) { return [k](TComboBox* b) { QTest::keyClick(b, k); }; };
  // Focused by Tab, the text is selected: typing replaces it, or after End adds to it.
  const auto typed = [](const char* text, bool replace, bool enter) {
    return [=](TComboBox* b) {
      if (!replace) QTest::keyClick(b, Qt::Key_End);
      QTest::keyClicks(b, QString::fromLatin1(text));
      if (enter) QTest::keyClick(b, Qt::Key_Return);
    };
  };
  const Step steps[] = {
      {"Down", key(Qt::Key_Down), "USB_Device 1", 1},
      {"Up", key(Qt::Key_Up), "USB_Device 0", 1},
      {"PgDown", key(Qt::Key_PageDown), "USB_Device 1", 1},
      {"PgUp", key(Qt::Key_PageUp), "USB_Device 0", 1},
      // In the edit part Home and End move the cursor; the entry stays.
      {"End", key(Qt::Key_End), "USB_Device 0", 0},
      {"Home", key(Qt::Key_Home), "USB_Device 0", 0},
      {"Down twice, to the empty entry",
       [](TComboBox* b) {
         QTest::keyClick(b, Qt::Key_Down);
         QTest::keyClick(b, Qt::Key_Down);
       },
       "", 2},
      {"typed name and Return", typed("usb_device 1", true, true), "USB_Device 1", 1},
      {"a digit typed after the name, Return", typed("7", false, true), "USB_Device 17", 1},
      {"typed name, then leaving the list", typed("USB_Device 0", true, false), "USB_Device 0", 0},
      {"a letter typed, then leaving the list", typed("x", false, false), "USB_Device 0x", 0},
  };
  int expectedCloseUps = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    focus(form->USB_Device);
    // Leaving the list takes what was typed into it.
    const bool takenOnLeaving = s.closeUps == 0 && QString::fromLatin1(s.shown) != form->USB_Device->currentText();
    s.keys(form->USB_Device);
    EXPECT_EQ(closeUps, expectedCloseUps + s.closeUps);
    expectedCloseUps += s.closeUps;
    expectWriteReachesTheUnitShown();
    if (takenOnLeaving) ++expectedCloseUps;
    EXPECT_EQ(closeUps, expectedCloseUps);
    EXPECT_EQ(form->USB_Device->currentText(), QString::fromLatin1(s.shown));
  }
  // Text naming no unit acts as the empty entry: no unit, said once.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), QStringLiteral("Device nicht verbunden")), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ClosedListTest, KeysOnTheResolutionListShowTheIncrementThatIsWritten) {
  start(1);
  form->Timer1->stop();
  showActive();
  countCloseUps(form->seleres_1);
  // Shown entry: the increment it gives with the unit's 1 mm spacing, and its code.
  const std::map<QString, std::pair<QString, int>> expect = {
      {QStringLiteral("0,5µm"), {QStringLiteral("Inkrementwert in mm 0,0005"), 16}},
      {QStringLiteral("1µm"), {QStringLiteral("Inkrementwert in mm 0,001"), 18}},
      {QStringLiteral("5µm"), {QStringLiteral("Inkrementwert in mm 0,005"), 28}},
      {QStringLiteral("10µm"), {QStringLiteral("Inkrementwert in mm 0,01"), 29}},
  };
  struct Step {
    const char* what;
    std::vector<Qt::Key> keys;
    const char* typed;
    const char* shown;
    int closeUps;
  };
  const Step steps[] = {
      {"Down", {Qt::Key_Down}, "", "5µm", 1},
      {"Up", {Qt::Key_Up}, "", "1µm", 1},
      {"PgUp", {Qt::Key_PageUp}, "", "0,5µm", 1},
      {"PgDown twice", {Qt::Key_PageDown, Qt::Key_PageDown}, "", "5µm", 2},
      {"Down at the last but one", {Qt::Key_Down}, "", "10µm", 1},
      {"Down at the last", {Qt::Key_Down}, "", "10µm", 0},
      {"End and Home", {Qt::Key_End, Qt::Key_Home}, "", "10µm", 0},
      {"typed digits and Return", {Qt::Key_Return}, "5", "10µm", 0},
  };
  int total = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    focus(form->seleres_1);
    QTest::keyClicks(form->seleres_1, QString::fromLatin1(s.typed));
    for (Qt::Key k : s.keys) QTest::keyClick(form->seleres_1, k);
    total += s.closeUps;
    EXPECT_EQ(closeUps, total);
    const QString shown = form->seleres_1->currentText();
    ASSERT_EQ(shown, QString::fromUtf8(s.shown));
    EXPECT_EQ(form->Inkrementwert->caption(), expect.at(shown).first);
    // "Schreiben" sends the code of the entry shown.
    plugged[0]->received.clear();
    QTest::mouseClick(form->Senden, Qt::LeftButton);
    const auto resets = received(*plugged[0], 5);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0][12] & 0x1F, expect.at(shown).second);
    EXPECT_EQ(form->seleres_1->currentText(), shown);  // read back as written
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(ClosedListTest, TheWheelChangesAListOnlyWithTheFocusAndElseScrollsTheWindow) {
  startTwoUnits();
  // A small screen: the window scrolls.
  form->fitToScreen(QRect(0, 0, 1024, 560));
  pump();
  QScrollBar* bar = form->clientScroll()->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  countCloseUps(form->USB_Device);
  countCloseUps(form->seleres_1);
  const QString increment = form->Inkrementwert->caption();

  for (TComboBox* box : {form->seleres_1, form->USB_Device}) {
    SCOPED_TRACE(box->objectName().toStdString());
    bar->setValue(0);
    form->Register_18->setFocus(Qt::TabFocusReason);
    pump();
    const QString shown = box->currentText();
    wheelOver(box, -1);
    EXPECT_GT(bar->value(), 0);  // the window scrolled
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ(box->currentText(), shown);
    EXPECT_EQ(closeUps, 0);
  }
  EXPECT_EQ(form->Inkrementwert->caption(), increment);
  expectWriteReachesTheUnitShown();
  EXPECT_EQ(unitShown(), 0);

  // With the focus the wheel chooses, and the window acts on it.
  bar->setValue(0);
  pump();
  focus(form->USB_Device);
  const int scrolled = bar->value();
  wheelOver(form->USB_Device, -1);
  EXPECT_EQ(form->USB_Device->currentText(), QStringLiteral("USB_Device 1"));
  EXPECT_EQ(closeUps, 1);
  EXPECT_EQ(bar->value(), scrolled);
  expectWriteReachesTheUnitShown();

  focus(form->seleres_1);
  wheelOver(form->seleres_1, -1);
  EXPECT_EQ(form->seleres_1->currentText(), QStringLiteral("5µm"));
  EXPECT_EQ(closeUps, 2);
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0,005"));
}

}  // namespace
}  // namespace velmora::testing

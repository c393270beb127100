// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing from the two drop-down lists as a user does: the real popup, a
// mouse click on an entry, or the keyboard.
#include "FormFixture.h"

#include <QAbstractItemView>
#include <QTest>

#include <cstdlib>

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

  // The write's frames (register-0 reset and parameter write) a unit received.
  size_t writes(const sim::SimUnit& u) const { return received(u, 5).size() + received(u, 3).size(); }

  int closeUps = 0;
};

TEST_F(ChoiceTest, ChoosingAUnitInTheListActsOnThatUnit) {
  plugged.push_back(backend.plug(false));
  auto second = std::make_shared<sim::SimUnit>();
  second->releaseNumber = 209;
  backend.plug(second, false);
  plugged.push_back(second);
  createForm();
  form->FormCreate(form.get());
  sim::SimUnit& first = *plugged[0];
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

}  // namespace
}  // namespace velmora::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// Units arriving and leaving while the window runs.
#include "FormFixture.h"

#include <QAbstractItemView>

#include "usb/TComponentUSB.h"

namespace velmora::testing {
namespace {

// Plugs and unplugs simulated units under a running window and checks the display, the open
// handles and the requests that follow. Notices are delivered through the event loop, so a test
// plugs or unplugs first, calls pump() and looks at the result after that. Traffic is judged by
// command code: 2 counts register reads, 6 counts polling frames. Read counts are compared with
// one taken before the event, because the start has already read the unit.
class ArrivalTest : public FormFixture {};

TEST_F(ArrivalTest, RemovalOfTheOnlyUnitShowsDisconnected) {
  start(1);
  // Set by hand, so that the zero expected below has to come from the removal, whatever the start
  // left here.
  form->meas.FirstFrameSeen[0] = 1;
  backend.unplug(plugged[0]);
  pump();
  expectDisconnectedDisplay();
  EXPECT_EQ(form->meas.FirstFrameSeen[0], 0);
  EXPECT_EQ(form->usb.s.DeviceCount, 0);
  EXPECT_EQ(backend.openHandles(), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ArrivalTest, RemovalWhileTheDeviceListIsOpenLeavesTheRemovalShown) {
  // The removal disables the list, which closes its drop-down; the close-up
  // that follows is no choice of the user's and must not undo the removal.
  struct Case {
    const char* name;
    int units, removed;
  };
  // The second row removes slot 1 while slot 0 is selected, so the selected unit survives and its
  // label must come out unchanged.
  const Case cases[] = {{"the only unit", 1, 0}, {"one of two", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.units);
    form->show();
    ASSERT_TRUE(form->USB_Device->isEnabled());
    const QString labelBefore = form->Device_verbunden->caption();
    const size_t readsBefore = received(*plugged[0], 2).size();
    // The user opens the list by its arrow.
    TComboBox* list = form->USB_Device;
    // Six pixels inside the right edge at half height: on the 203 by 32 list of the design that is
    // the point (197, 16).
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() - 6, list->height() / 2));
    pump(20);
    QAbstractItemView* view = form->USB_Device->view();
    ASSERT_TRUE(view->isVisible());
    backend.unplug(plugged[c.removed]);
    pump(50);
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].toStdString());
    EXPECT_TRUE(errors.empty());
    if (c.units == 1) {
      expectDisconnectedDisplay();
      EXPECT_EQ(form->usb.s.DeviceCount, 0);
    } else {
      // The unit left is read again once, as after any removal, and shown.
      EXPECT_EQ(received(*plugged[0], 2).size(), readsBefore + 1);
      EXPECT_EQ(form->USB_angeschlossen->color(), clGreen);
      EXPECT_EQ(form->Device_verbunden->caption(), labelBefore);
      EXPECT_EQ(form->USB_Device->currentIndex(), 0);
    }
    EXPECT_FALSE(form->Device_verbunden->caption().contains(QStringLiteral("?")));
    // Without this the next row's units would be appended to plugged, and plugged[0] would still
    // be the unit of the row before.
    reset();
  }
}

TEST_F(ArrivalTest, SecondUnitArrivingRebuildsTheListAndReadsSlotZeroAgain) {
  start(1);
  const size_t readsBefore = received(*plugged[0], 2).size();
  // A QPointer turns null when its object is destroyed. A raw pointer could not prove the
  // replacement, since a new watcher may get the old address.
  const QPointer<TComponentUSB> firstWatcher = form->FUSB;
  auto second = backend.plug(true);
  pump();
  // A rebuild after an arrival lists just the units, two entries for two. The list made at
  // start-up has an empty entry behind the units.
  ASSERT_EQ(form->USB_Device->count(), 2);
  EXPECT_EQ(form->USB_Device->itemText(0), QStringLiteral("USB_Device 0"));
  EXPECT_EQ(form->USB_Device->itemText(1), QStringLiteral("USB_Device 1"));
  EXPECT_EQ(form->USB_Device->currentIndex(), 0);
  EXPECT_EQ(received(*plugged[0], 2).size(), readsBefore + 1);
  // The newcomer is listed but gets no register read, because slot 0 stays selected.
  EXPECT_TRUE(received(*second, 2).empty());
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(form->USB_angeschlossen->color(), clGreen);
  // The watcher that delivered the notice was replaced by a new one.
  EXPECT_TRUE(firstWatcher.isNull());
  EXPECT_FALSE(form->FUSB.isNull());
}

TEST_F(ArrivalTest, NoticesOfOtherKindsChangeNothing) {
  start(1);
  // Polling may tick meanwhile; nothing else may reach the unit.
  auto notPolling = [this] { return plugged[0]->received.size() - received(*plugged[0], 6).size(); };
  // Counts all requests except command 6: with 20 received, 15 of them polls, this is 5 and must
  // stay 5 however often the timer ticks.
  const size_t before = notPolling();
  const QPointer<TComponentUSB> watcher = form->FUSB;
  auto otherGuid = kDeviceInterfaceGuid;
  otherGuid[0] ^= 1;
  // Each notice misses in one field: first the GUID, then the device type, then twice the event
  // code, with the other two fields right.
  backend.sendNotice({kDbtDeviceArrival, kDbtDevtypDeviceInterface, otherGuid});
  backend.sendNotice({kDbtDeviceRemoveComplete, kDbtDevtypVolume, kDeviceInterfaceGuid});
  backend.sendNotice({kDbtDeviceQueryRemove, kDbtDevtypDeviceInterface, kDeviceInterfaceGuid});
  backend.sendNotice({kDbtDeviceRemovePending, kDbtDevtypDeviceInterface, kDeviceInterfaceGuid});
  pump();
  EXPECT_EQ(watcher.data(), form->FUSB.data());
  EXPECT_EQ(notPolling(), before);
  EXPECT_EQ(form->USB_angeschlossen->color(), clGreen);
}

TEST_F(ArrivalTest, ArrivalWithoutARecognisedUnitDoesNotClaimAConnection) {
  start(1);
  backend.openFails = true;  // every unit is held elsewhere now
  // The arrival makes the window look for units again. It can open none now, not even the one it
  // was connected to, so the connection is lost without an unplugging.
  backend.plug(true);
  pump();
  // The whole display as a removal leaves it.
  expectDisconnectedDisplay();
}

TEST_F(ArrivalTest, ArrivalOfAForeignUnitLeavesAnUnconnectedPanelAsItWas) {
  start(0);
  auto foreign = std::make_shared<sim::SimUnit>();
  foreign->productId = 63623;
  backend.plug(foreign, true);
  pump();
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät"));
  EXPECT_EQ(form->Device_verbunden->caption(), QStringLiteral("Device ?"));
  // Without units the name is "Velmora ?", so the foreign unit was looked at, although the
  // captions keep their design text.
  EXPECT_EQ(form->usb.s.ModelName, "Velmora 2012");
}

TEST_F(ArrivalTest, UnitArrivingAfterStartWithoutUnitsConnects) {
  start(0);
  backend.plug(true);
  pump();
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät Verbunden"));
  EXPECT_EQ(form->Device_verbunden->caption(),
            QStringLiteral("Velmora 2016: USB Version 2.61 PID F2D6"));
  EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(ArrivalTest, NotConnectedMessageIsNotShownAgainAfterReopening) {
  start(1);
  backend.unplug(plugged[0]);
  pump();
  // The handler is called directly because the removal disabled the button, and click() does
  // nothing on a disabled button.
  form->guarded([this] { form->Register_Lesen_ButtonClick(form->Register_Lesen_Button); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("Device nicht verbunden"));
  auto again = backend.plug(true);
  pump();
  backend.unplug(again);
  pump();
  form->guarded([this] { form->Register_Lesen_ButtonClick(form->Register_Lesen_Button); });
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ArrivalTest, RemovalHandledInsideAMessageBoxLeavesTheButtonsOff) {
  start(1);
  // The trailing empty entry selects a slot without a unit: the read's exchange
  // shows its message, and the unit leaves while that box is open.
  form->dialogs.showMessage = [this](const QString& t) {
    messages.push_back(t);
    backend.unplug(plugged[0]);
    // Handles the removal before the box returns. The interrupted read then goes on with the unit
    // already gone, and must not switch the buttons back on.
    pump();
  };
  form->USB_Device->setItemIndexSilently(1);
  form->guarded([this] { form->USB_DeviceCloseUp(form->USB_Device); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("Kein USB Gerät Verbunden"));
  EXPECT_FALSE(form->Register_Lesen_Button->isEnabled());
  EXPECT_FALSE(form->Senden->isEnabled());
  EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(ArrivalTest, UnitClosedToTheUserIsShownOncePerArrival) {
  auto refused = std::make_shared<sim::SimUnit>();
  refused->accessDenied = true;
  backend.plug(refused, false);
  plugged.push_back(refused);
  createForm();
  form->guarded([this] { form->FormCreate(form.get()); });
  auto refusals = [this] {
    return std::count_if(messages.begin(), messages.end(),
                         [](const QString& m) { return m.contains(QStringLiteral("udev-Regel")); });
  };
  ASSERT_EQ(refusals(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("sim:0 (1234:f2d6)"))) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains(QStringLiteral("README"))) << messages[0].toStdString();
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät"));

  // Another unit comes: the refused one is not news.
  plugged.push_back(backend.plug());
  pump();
  EXPECT_EQ(refusals(), 1);
  // It leaves and comes back, still refused: shown again.
  backend.unplug(refused);
  pump();
  EXPECT_EQ(refusals(), 1);
  backend.plug(refused);
  pump();
  EXPECT_EQ(refusals(), 2);
  // The number in the name counts pluggings: the refused unit was 0, the other unit 1, and the
  // return of the refused one is 2.
  EXPECT_TRUE(messages.back().contains(QStringLiteral("sim:2 (1234:f2d6)")))
      << messages.back().toStdString();
  EXPECT_TRUE(errors.empty());
}

TEST_F(ArrivalTest, TwoNoticesInARowAreBothHandled) {
  start(1);
  auto second = backend.plug(true);
  // Both notices are waiting before the loop runs. Handling an arrival replaces the watcher, and
  // that must not stop the second one from being handled.
  auto third = backend.plug(true);
  pump();
  EXPECT_EQ(form->USB_Device->count(), 3);
  EXPECT_EQ(form->usb.s.DeviceCount, 3);
}

}  // namespace
}  // namespace velmora::testing

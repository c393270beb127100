// SPDX-License-Identifier: GPL-3.0-or-later
// Operations on a unit that takes its time: a reply within the second an
// operation waits counts as on a quick unit, and while the operation waits
// the window paints, but neither polling nor device notices nor closing the
// window come between its exchanges.
#include "FormFixture.h"

#include <QPointer>
#include <QTest>

namespace velmora::testing {
namespace {

std::vector<int> commands(const sim::SimUnit& u) {
  std::lock_guard lock(u.mutex);
  std::vector<int> out;
  for (const auto& r : u.received) out.push_back(r[0]);
  return out;
}

// Counts the paints a widget gets while its window waits for a unit.
class PaintsWhileWaiting : public QObject {
 public:
  PaintsWhileWaiting(QWidget* widget, const TForm1& form) : form_(form) {
    widget->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && form_.waitingForUnit()) ++count;
    return false;
  }

 private:
  const TForm1& form_;
};

class WaitTest : public FormFixture {
 protected:
  void setLatency(int ms) {
    std::lock_guard lock(unit().mutex);
    unit().replyLatencyMs = ms;
  }
  // Started and shown, polling, the unit's requests so far forgotten.
  void startShown() {
    start(1);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(form->Timer1->isActive());
    std::lock_guard lock(unit().mutex);
    unit().received.clear();
  }
  // While the next operation waits: `during` runs 100 ms into it.
  void whileWaiting(std::function<void()> during) {
    QTimer::singleShot(100, form.get(), [this, during = std::move(during)] {
      ASSERT_TRUE(form->waitingForUnit());
      during();
    });
  }
};

// Longer than the 150 ms the window used to wait, well within the second.
constexpr int kSlowReplyMs = 300;

TEST_F(WaitTest, RepliesAfter300MsCountAndTheWindowPaintsMeanwhile) {
  struct Case {
    const char* name;
    QPushButton* TForm1::*button;
    std::vector<int> sent;  // no polling (6) in between
    std::vector<std::pair<TPanel* TForm1::*, const char*>> lamps;
  };
  const Case cases[] = {
      {"Lesen", &TForm1::Register_Lesen_Button, {2, 4}, {{&TForm1::Label_lesen, "green"}}},
      // The read-back follows the write.
      {"Schreiben", &TForm1::Senden, {2, 5, 3, 2, 4},
       {{&TForm1::Schreiben, "green"}, {&TForm1::Reset_P, "face"}, {&TForm1::Label_lesen, "green"}}},
      {"Ref anfahren", &TForm1::Ref_anfahren, {16}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startShown();
    setLatency(kSlowReplyMs);
    PaintsWhileWaiting paints(form->Ergebnis, *form);
    whileWaiting([this] { form->Ergebnis->update(); });
    QTest::mouseClick(form.get()->*c.button, Qt::LeftButton);
    EXPECT_EQ(commands(unit()), c.sent);
    for (const auto& [panel, colour] : c.lamps)
      EXPECT_EQ(lamp(form.get()->*panel), colour) << (form.get()->*panel)->objectName().toStdString();
    EXPECT_GT(paints.count, 0);
    EXPECT_FALSE(form->waitingForUnit());
    EXPECT_TRUE(errors.empty());
    // The polling goes on afterwards.
    setLatency(0);
    ASSERT_TRUE(form->Timer1->isActive());
    QElapsedTimer waited;
    waited.start();
    while (commands(unit()).size() == c.sent.size() && waited.elapsed() < 5000) pump(5);
    EXPECT_EQ(commands(unit()).back(), 6);
    reset();
  }
}

TEST_F(WaitTest, UnitArrivingDuringTheWaitIsTakenInAfterTheOperation) {
  startShown();
  setLatency(kSlowReplyMs);
  std::shared_ptr<sim::SimUnit> second;
  whileWaiting([&] { second = backend.plug(true); });
  form->Register_Lesen_Button->click();
  // The operation ended on the unit it began with, the table as it was.
  EXPECT_EQ(commands(unit()), (std::vector<int>{2, 4}));
  EXPECT_EQ(lamp(form->Label_lesen), "green");
  EXPECT_EQ(form->usb.unitCount(), 1);
  ASSERT_TRUE(second);
  setLatency(0);
  QElapsedTimer waited;
  waited.start();
  while (form->usb.unitCount() < 2 && waited.elapsed() < 5000) pump(5);
  EXPECT_EQ(form->usb.unitCount(), 2);
  EXPECT_EQ(form->USB_Device->itemText(1), QStringLiteral("USB_Device 1"));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WaitTest, ClosingDuringTheWaitClosesOnceTheOperationEnded) {
  startShown();
  setLatency(kSlowReplyMs);
  bool closedAtOnce = true;
  whileWaiting([&] { closedAtOnce = form->close(); });
  form->Senden->click();
  EXPECT_FALSE(closedAtOnce);
  // The write ran to its end on an open unit.
  EXPECT_EQ(commands(unit()), (std::vector<int>{2, 5, 3, 2, 4}));
  EXPECT_EQ(lamp(form->Schreiben), "green");
  EXPECT_TRUE(form->isVisible());
  pump(50);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(backend.openHandles(), 0);
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace velmora::testing

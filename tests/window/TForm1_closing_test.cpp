// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window while a polling cycle runs or a box is open: nothing
// polls or opens after that, and the program's event loop ends.
#include "FormFixture.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "app/trend/TrendLoader.h"

namespace velmora::testing {
namespace {

// Watches every box and dialog that opens, and whether the window had begun
// closing by then.
class BoxWatch : public QObject {
 public:
  explicit BoxWatch(const bool& closed) : closed_(closed) { qApp->installEventFilter(this); }
  ~BoxWatch() override { qApp->removeEventFilter(this); }
  std::vector<QString> openedBefore, openedAfter;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* box = qobject_cast<QDialog*>(watched)) {
        const auto* mb = qobject_cast<QMessageBox*>(box);
        (closed_ ? openedAfter : openedBefore).push_back(mb ? mb->text() : box->objectName());
      }
    return false;
  }

 private:
  const bool& closed_;
};

class ClosingTest : public FormFixture {
 protected:
  // The window with its own boxes, as the program shows them.
  void startWithRealBoxes(int units) {
    for (int i = 0; i < units; ++i) plugged.push_back(backend.plug(false));
    form = std::make_unique<TForm1>(backend);
    form->guarded([this] { form->FormCreate(form.get()); });
    form->show();
  }

  // Runs the program's event loop, as main does, until the last window has
  // closed. A loop still running after a few seconds counts as hung: every
  // box is then closed from outside so that the test can go on.
  // It keeps watching until the test ends, also over what follows the loop.
  void runProgram() {
    watchdog = std::make_unique<QTimer>();
    watchdog->setInterval(3000);
    QObject::connect(watchdog.get(), &QTimer::timeout, [this] {
      hung = true;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
      if (form) form->Timer1->stop();
      QCoreApplication::exit(1);
    });
    watchdog->start();
    QApplication::exec();
  }

  void TearDown() override {
    FormFixture::TearDown();
    watchdog.reset();
  }

  // Sensor frames a unit received.
  size_t polls(const sim::SimUnit& u) const { return received(u, 6).size(); }

  bool closed = false;
  bool hung = false;
  std::unique_ptr<QTimer> watchdog;
};

TEST_F(ClosingTest, ClosingInTheMiddleOfAPollingCycleEndsPollingAndProgram) {
  start(1);
  form->show();
  sim::SimUnit& unit = *plugged[0];
  BoxWatch boxes(closed);
  size_t pollsAtClose = 0;
  // The third polling cycle closes the window while it waits for its frame.
  int cycles = 0;
  unit.onRequest = [&](const std::array<uint8_t, 64>& r) {
    if (r[0] != 6 || ++cycles != 3) return;
    closed = true;
    pollsAtClose = polls(unit) + 1;  // this one counts once the unit takes it in
    form->close();
  };
  runProgram();
  EXPECT_FALSE(hung);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(form->closing());
  EXPECT_FALSE(form->Timer1->isActive());
  // No cycle after that: neither a tick that was due nor a late one.
  tick();
  pump(50);
  EXPECT_EQ(polls(unit), pollsAtClose);
  EXPECT_TRUE(boxes.openedAfter.empty()) << boxes.openedAfter.front().toStdString();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ClosingTest, ClosingWhileABoxIsOpenClosesItAndTheProgramEnds) {
  struct Case {
    const char* name;
    std::function<void(TForm1&)> openBox;  // makes the window open its box
    const char* boxText;
  };
  const Case cases[] = {
      {"trend window cannot be loaded",
       [](TForm1& f) {
         f.trendLoader().location = QStringLiteral("libvelmora_trend.so");
         f.Verlauf1->trigger();
       },
       "Das Verlaufsfenster kann nicht geladen werden"},
      // A polling cycle for a slot with no unit in it.
      {"polling finds no unit",
       [](TForm1& f) { f.usb.select(1); },
       "Device nicht verbunden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed = hung = false;
    startWithRealBoxes(1);
    BoxWatch boxes(closed);
    // Once the box is up, the window is closed (as at the end of a session).
    QPointer<QDialog> openBox;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) openBox = d;
      if (!openBox || closed) return;
      closed = true;
      form->close();
    });
    closer.start();
    QTimer::singleShot(0, form.get(), [&] { c.openBox(*form); });
    runProgram();
    closer.stop();
    EXPECT_FALSE(hung);
    ASSERT_TRUE(closed);
    ASSERT_FALSE(boxes.openedBefore.empty());
    EXPECT_TRUE(boxes.openedBefore.back().startsWith(QString::fromUtf8(c.boxText)))
        << boxes.openedBefore.back().toStdString();
    EXPECT_TRUE(openBox.isNull() || !openBox->isVisible());
    const size_t pollsAfterClose = polls(*plugged[0]);
    tick();
    pump(50);
    EXPECT_EQ(polls(*plugged[0]), pollsAfterClose);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(boxes.openedAfter.empty()) << boxes.openedAfter.front().toStdString();
    reset();
  }
}

}  // namespace
}  // namespace velmora::testing

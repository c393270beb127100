// SPDX-License-Identifier: GPL-3.0-or-later
// The wait for a slow unit on a real X display: a click the user makes while
// an operation waits goes through the X server into the program's queue and
// runs only once the operation has ended.
//
// Set VELMORA_SCREENSHOTS to a folder to keep a picture of the screen taken
// while the operation waits, after a window that covered the tool went away.
#include "FormFixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "XInput.h"

namespace velmora::testing {
namespace {

class WaitUnderX : public FormFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(x.open());
  }
  // A click of the first mouse button at a widget's centre, made by the X server.
  void clickThroughX(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    x.click(p.x(), p.y());
  }
  // Lets the event loop run as the wait does, user input left queued.
  static void runWithoutInput(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
  }
  XInput x;
};

TEST_F(WaitUnderX, ClickDuringTheWaitRunsAfterTheOperation) {
  start(1);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  pump(100);
  sim::SimUnit& unit = *plugged[0];
  {
    std::lock_guard lock(unit.mutex);
    unit.replyLatencyMs = 300;
  }
  // The CE button of the speed counter: when does its click arrive?
  std::vector<std::string> clicks;
  QObject::connect(form->Button3, &QPushButton::clicked, form.get(), [&] {
    clicks.push_back(form->lamps.WriteInProgress ? "during the write" : "after the write");
  });
  bool clicked = false;
  QTimer::singleShot(100, form.get(), [&] {
    ASSERT_TRUE(form->waitingForUnit());
    const QByteArray folder = qgetenv("VELMORA_SCREENSHOTS");
    if (!folder.isEmpty()) {
      // A window covers the tool and goes away: the tool paints the uncovered part.
      QWidget cover;
      cover.setGeometry(form->frameGeometry());
      cover.show();
      runWithoutInput(100);
      cover.hide();
      runWithoutInput(100);
      form->screen()->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/waiting.png");
    }
    clickThroughX(form->Button3);
    clicked = true;
  });
  form->Senden->click();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(lamp(form->Schreiben), "green");
  EXPECT_TRUE(clicks.empty());
  QElapsedTimer waited;
  waited.start();
  while (clicks.empty() && waited.elapsed() < 5000) pump(5);
  EXPECT_EQ(clicks, std::vector<std::string>{"after the write"});
}

}  // namespace
}  // namespace velmora::testing

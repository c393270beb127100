// SPDX-License-Identifier: GPL-3.0-or-later
// The polling cycle on a simulated unit: position, error monitors and the
// reference run.
#include "FormFixture.h"

#include <QElapsedTimer>
#include <vector>

namespace velmora::testing {
namespace {

class LiveTest : public FormFixture {
 protected:
  QString shown() const { return form->Ergebnis->text(); }
  QString refCaption() const { return form->Ref_anfahren->text(); }
};

TEST_F(LiveTest, TheRunningTimerPollsTheUnit) {
  start(1);
  unit().positionSteps = 6144;
  ASSERT_TRUE(form->Timer1->isActive());
  QElapsedTimer waited;
  waited.start();
  while (received(unit(), 6).size() < 3 && waited.elapsed() < 5000) pump(10);
  EXPECT_GE(received(unit(), 6).size(), 3u);
  EXPECT_EQ(shown(), QStringLiteral("6,1440"));
  EXPECT_TRUE(form->Timer1->isActive());
}

TEST(PollingTimer, RepeatsUntilStoppedAndDeliversEachTickOnce) {
  TTimer timer;
#ifdef __linux__
  EXPECT_TRUE(timer.wakesPrecisely());
#endif
  // A repeating timer its handler does not restart: each period ends in one
  // tick, whether the kernel timer or Qt's own delivered it.
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> ticksNs;
  QObject::connect(&timer, &QTimer::timeout, [&] { ticksNs.push_back(clock.nsecsElapsed()); });
  timer.start(5);
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), 5);
  while (ticksNs.size() < 12 && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_GE(ticksNs.size(), 12u);
  for (std::size_t i = 1; i < ticksNs.size(); ++i)
    EXPECT_GE(ticksNs[i] - ticksNs[i - 1], 2'500'000) << "tick " << i;
  // The kernel timer is set early by at most a quarter of the interval.
  EXPECT_LE(timer.earlyNs(), 5'000'000 / 4);

  timer.stop();
  EXPECT_FALSE(timer.isActive());
  const std::size_t atStop = ticksNs.size();
  const qint64 stoppedAt = clock.elapsed();
  while (clock.elapsed() < stoppedAt + 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ticksNs.size(), atStop);

  // Restarted with another interval, single-shot: one tick, then it is off.
  timer.setSingleShot(true);
  timer.start(1);
  EXPECT_EQ(timer.interval(), 1);
  const qint64 restartedAt = clock.elapsed();
  while (ticksNs.size() == atStop && clock.elapsed() < restartedAt + 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(ticksNs.size(), atStop + 1);
  EXPECT_FALSE(timer.isActive());
  while (clock.elapsed() < restartedAt + 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ticksNs.size(), atStop + 1);
}

TEST_F(LiveTest, PositionFromTheSensorFrame) {
  struct Case {
    uint8_t reg0;  // counter width and code 18 (1000 steps per period)
    int64_t steps;
    uint8_t corr50, corr60;
    const char* shown;
  };
  const Case cases[] = {
      {0x72, 6144, 0, 0, "6,1440"},
      {0x72, -250, 0, 0, "-0,2500"},  // counter -1, fine part 750
      {0x72, 12500, 0, 0, "12,5000"},
      {0x72, 6144, 0, 0xFF, "6,1450"},  // byte 60 = -1 raises by one step
      {0x72, 6144, 0x01, 0, "6,1430"},
      {0x72, 6144, 0x01, 0xFF, "6,1440"},
      {0x52, -250, 0, 0, "-0,2500"},  // 12-bit counter
      {0x32, -2000, 0, 0, "-2,0000"},  // 8-bit counter
      // Code 5, 2048 steps per millimetre: 64 steps lie exactly between two
      // texts and round away from zero.
      {0x65, 64, 0, 0, "0,0313"},
      {0x65, -64, 0, 0, "-0,0313"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    startWith([&c](sim::SimUnit& u) { u.registers[0] = c.reg0; });
    unit().positionSteps = c.steps;
    unit().correction50 = c.corr50;
    unit().correction60 = c.corr60;
    tick();
    EXPECT_EQ(shown(), QString::fromLatin1(c.shown));
    reset();
  }
}

TEST_F(LiveTest, ErrorMonitorsCountEpisodes) {
  start(1);
  struct Step {
    uint8_t flags;
    const char* timeout;  // colour and caption of bereitF, CRC_FEHLER, AERR, Ferr
    const char* checksum;
    const char* voltage;
    const char* speed;
    bool hint;
  };
  const Step steps[] = {
      // Already present in the first frame: counts 1 though the panel never was green.
      {0x05, "red 1", "green 0", "red 1", "green 0", true},
      {0x05, "red 1", "green 0", "red 1", "green 0", true},  // one episode
      {0x00, "green 1", "green 0", "green 1", "green 0", false},
      {0x04, "green 1", "green 0", "red 2", "green 0", true},
      {0xF0, "green 1", "green 0", "green 2", "green 0", false},
      {0x0F, "red 2", "red 1", "red 3", "red 1", true},
  };
  const auto state = [](TPanel* p) { return lamp(p) + " " + p->caption().toStdString(); };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    unit().errorFlags = s.flags;
    tick();
    EXPECT_EQ(state(form->bereitF), s.timeout);
    EXPECT_EQ(state(form->CRC_FEHLER), s.checksum);
    EXPECT_EQ(state(form->AERR), s.voltage);
    EXPECT_EQ(state(form->Ferr), s.speed);
    EXPECT_EQ(form->Fehler_Label->text(),
              s.hint ? QStringLiteral("Fehler löschen: Zähler schreiben!") : QString());
  }
}

TEST_F(LiveTest, SwitchingErrorHintMeasuresEachTextOncePerFont) {
  start(1);
  TLabel* hint = form->Fehler_Label;
  // A label is never narrower than its design width.
  const auto fitted = [hint] {
    return std::max(hint->designGeometry().width(), hint->sizeHint().width());
  };
  unit().errorFlags = 0x01;
  tick();
  const int before = hint->measurements();
  const int withHint = hint->width();
  EXPECT_EQ(withHint, fitted());
  EXPECT_GT(withHint, 100);
  for (int i = 0; i < 20; ++i) {
    unit().errorFlags = i % 2 ? 0x01 : 0x00;
    tick();
    EXPECT_EQ(hint->width(), i % 2 ? withHint : fitted());
  }
  // The empty text was measured at most once, the hint not again.
  EXPECT_LE(hint->measurements(), before + 1);

  // Another font: the sizes are those of the new font.
  QFont larger = hint->font();
  larger.setPixelSize(larger.pixelSize() * 2);
  hint->setFont(larger);
  unit().errorFlags = 0x00;
  tick();
  unit().errorFlags = 0x01;
  tick();
  EXPECT_EQ(hint->width(), fitted());
  EXPECT_GT(hint->width(), withHint * 3 / 2);
  EXPECT_LE(hint->measurements(), before + 3);
}

TEST_F(LiveTest, CeClearsTheCountAndTheNextEpisodeCountsOne) {
  start(1);
  unit().errorFlags = 0x0F;
  tick();
  const std::pair<QPushButton*, TPanel*> pairs[] = {{form->Zeitueberwachung_loeschen, form->bereitF},
                                                    {form->Button1, form->CRC_FEHLER},
                                                    {form->AEER_Button, form->AERR},
                                                    {form->Button3, form->Ferr}};
  for (auto [button, panel] : pairs) {
    SCOPED_TRACE(panel->objectName().toStdString());
    button->click();
    EXPECT_EQ(panel->caption(), QStringLiteral("0"));
    EXPECT_EQ(lamp(panel), "red");  // the colour is not touched
  }
  // Still present: the red panel does not count, but 0 becomes 1.
  tick();
  for (auto [button, panel] : pairs) EXPECT_EQ(panel->caption(), QStringLiteral("1"));
}

TEST_F(LiveTest, TickWithTheTimerOffDoesNothing) {
  start(1);
  unit().positionSteps = 6144;
  tick();
  form->Timer1->stop();
  unit().positionSteps = 1000;
  unit().errorFlags = 0x0F;
  const size_t sent = unit().received.size();
  tick();
  EXPECT_EQ(unit().received.size(), sent);
  EXPECT_EQ(shown(), QStringLiteral("6,1440"));
  EXPECT_EQ(lamp(form->AERR), "green");
  EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(LiveTest, CycleWithoutANewFrameChangesNothingShown) {
  start(1);
  unit().positionSteps = 6144;
  tick();
  form->guarded([this] { form->Ref_anfahrenClick(form->Ref_anfahren); });
  unit().faults[6].noReply = true;
  unit().positionSteps = 1000;
  unit().errorFlags = 0x0F;
  tick(3);
  EXPECT_EQ(shown(), QStringLiteral("6,1440"));  // neither a new position nor a ramp step
  EXPECT_EQ(lamp(form->AERR), "green");
  EXPECT_EQ(form->bereitF->caption(), QStringLiteral("0"));
  EXPECT_EQ(refCaption(), QStringLiteral("Ref ?"));
  EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(LiveTest, UnitThatStopsAnsweringIsPolledOnceASecondUntilItAnswers) {
  start(1);
  unit().positionSteps = 6144;
  tick();
  EXPECT_EQ(form->Timer1->interval(), 10);
  // A poll waits briefly, not as long as a user's action may.
  EXPECT_LE(backend.lastWriteTimeoutMs, kPollTimeoutMs);
  EXPECT_LE(backend.lastReadTimeoutMs, kPollTimeoutMs);
  unit().faults[6].noReply = true;
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), kSilentUnitPollingMs);
  }
  unit().faults.clear();
  unit().positionSteps = 2048;
  tick();
  EXPECT_EQ(form->Timer1->interval(), 10);
  EXPECT_EQ(shown(), QStringLiteral("2,0480"));
  // With the window's own answer checked in between, the buttons never lost
  // their function.
  EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
  EXPECT_TRUE(errors.empty());
}

TEST_F(LiveTest, ReferenceRunFromTheButtonToRefOk) {
  start(1);
  unit().positionSteps = 6144;
  unit().referenceFramesToFind = 3;
  tick();
  EXPECT_EQ(refCaption(), QStringLiteral("Ref ?"));
  const auto before = unit().received.back();
  form->Ref_anfahren->click();
  EXPECT_TRUE(messages.empty());
  // Only the command byte is written; the rest goes out as the last request left it.
  const auto sent = unit().received.back();
  EXPECT_EQ(sent[0], 16);
  EXPECT_TRUE(std::equal(sent.begin() + 1, sent.end(), before.begin() + 1));

  const std::pair<const char*, const char*> expected[] = {
      {"0,0100", "Ref anfahren"},
      {"0,0200", "Ref anfahren"},
      {"0,0200", "Ref OK"},  // found: the ramp holds in the frame that reports it
      {"6,1440", "Ref OK"},  // then the position again
      {"6,1440", "Ref OK"},
  };
  for (const auto& [result, caption] : expected) {
    tick();
    EXPECT_EQ(shown(), QString::fromLatin1(result));
    EXPECT_EQ(refCaption(), QString::fromLatin1(caption));
  }
}

TEST_F(LiveTest, RampRunsUpPausesAndTurns) {
  start(1);
  unit().referenceFramesToFind = 1000;
  form->Ref_anfahren->click();
  tick(99);
  EXPECT_EQ(shown(), QStringLiteral("0,9900"));
  EXPECT_EQ(form->Timer1->interval(), 10);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("1,0000"));
  // The pause at the top: the next cycle starts 500 ms later, without blocking.
  EXPECT_EQ(form->Timer1->interval(), 510);
  EXPECT_TRUE(form->Timer1->isActive());
  tick();
  EXPECT_EQ(shown(), QStringLiteral("0,9900"));
  EXPECT_EQ(refCaption(), QStringLiteral("Ref ?"));  // falling writes 0 into the status
  EXPECT_EQ(form->Timer1->interval(), 10);
  tick(99);
  EXPECT_EQ(shown(), QStringLiteral("0,0000"));  // a hair below zero
  EXPECT_EQ(form->Timer1->interval(), 510);
  tick();
  EXPECT_EQ(shown(), QStringLiteral("0,0100"));
  EXPECT_EQ(refCaption(), QStringLiteral("Ref anfahren"));
}

TEST_F(LiveTest, ButtonWithoutReferenceRunTickedWarnsAndRequestsAnyway) {
  start(1);
  form->Ref_1->setChecked(false);
  const size_t requests = received(unit(), 16).size();
  form->Ref_anfahren->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QStringLiteral("\"mit Referenzfahrt\" nicht ausgewählt!"));
  EXPECT_EQ(received(unit(), 16).size(), requests + 1);
  EXPECT_EQ(form->meas.RefRunActive[0], 1);
}

TEST_F(LiveTest, FirstFrameRule) {
  struct Case {
    uint8_t firstStatus, laterStatus;
    const char* shownAfterLater;
  };
  const Case cases[] = {
      {1, 1, "0,0200"},  // the first frame reports a run: the ramp starts unasked
      {0, 1, "6,1440"},  // a later frame does not
      {3, 3, "6,1440"},  // exactly 1 is needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstStatus);
    start(1);
    unit().positionSteps = 6144;
    unit().referenceStatus = c.firstStatus;
    tick();
    unit().referenceStatus = c.laterStatus;
    tick();
    EXPECT_EQ(shown(), QString::fromLatin1(c.shownAfterLater));
    EXPECT_EQ(refCaption(), QStringLiteral("Ref anfahren"));
    reset();
  }
}

TEST_F(LiveTest, LostConditionEndsTheRampAfterOneStep) {
  start(1);
  unit().positionSteps = 6144;
  unit().condition62 = 0;
  form->Ref_anfahren->click();
  tick();
  EXPECT_EQ(shown(), QStringLiteral("0,0100"));
  tick();
  EXPECT_EQ(shown(), QStringLiteral("6,1440"));
}

}  // namespace
}  // namespace velmora::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// The unit session on a simulated unit: a failed exchange is a verdict, and
// the write sequence of velmora-cli stops at the exchange that failed.
#include <gtest/gtest.h>

#include <vector>

#include "core/SettingsModel.h"
#include "sim/SimBackend.h"

namespace velmora {
namespace {

// Drives a Session and a SettingsModel against a simulated unit. The fixture plugs the unit in and
// enumerates it; tests then silence single commands through faults, run a read, poll or write, and
// look at the result and at the frames the unit received. The first byte of a frame is its
// command, so the list of commands shows what was sent and where a sequence stopped.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : unit(backend.plug(false)), session(backend) {
    session.usb.showMessage = [](const std::string&) {};
    session.usb.USBEnumerate();
  }

  std::vector<int> commands() const {
    std::vector<int> c;
    for (const auto& f : unit->received) c.push_back(f[0]);
    return c;
  }

  // Must stay declared before unit and session: members are built in this order, and both are made
  // from the backend.
  sim::SimBackend backend;
  std::shared_ptr<sim::SimUnit> unit;
  Session session;
  SettingsModel shown;
};

TEST_F(SessionTest, AReadWithoutReplyIsAVerdictNotAnError) {
  // The index is the command that gets no reply: 2 is sent by the register read, 4 by the
  // parameter read.
  unit->faults[2].noReply = true;
  unit->faults[4].noReply = true;
  const RegisterReadResult r = shown.showRegisterRead(session);
  EXPECT_FALSE(r.exchanged);
  EXPECT_FALSE(r.good());
  EXPECT_FALSE(r.decode);
  EXPECT_TRUE(session.reg.VerifyFailed);
  const ParameterReadResult p = shown.showParameterRead(session);
  EXPECT_FALSE(p.exchanged);
  EXPECT_FALSE(p.view);
  EXPECT_EQ(shown.settings.axisText, "") << "nothing stale is shown";
  // A silent unit still records the request. One 2 and one 4 also show that neither read was
  // repeated.
  EXPECT_EQ(commands(), (std::vector<int>{2, 4}));
}

TEST_F(SessionTest, AGoodReadDecodesAndJudges) {
  const RegisterReadResult r = shown.showRegisterRead(session);
  ASSERT_TRUE(r.good());
  ASSERT_TRUE(r.decode);
  EXPECT_EQ(r.decode->selectEntry, 1);  // 1 µm
  const ParameterReadResult p = shown.showParameterRead(session);
  EXPECT_TRUE(p.good());
  EXPECT_TRUE(p.judged);
  EXPECT_EQ(shown.settings.axisText, "1");
  EXPECT_EQ(shown.settings.spacingText, "1");
  // The same 1 µm as entry 1 above, given in millimetres.
  EXPECT_DOUBLE_EQ(session.par.IncrementMm, 0.001);
}

TEST_F(SessionTest, APollWithoutReplyChangesNothing) {
  unit->faults[6].noReply = true;
  // A copy, taken before the poll, so that a change made by it can be seen.
  const ErrorMonitors before = session.meas.Monitors;
  const SensorResult r = session.pollSensor();
  EXPECT_FALSE(r.exchanged);
  EXPECT_EQ(session.meas.Monitors.timeout.colour, before.timeout.colour);
  EXPECT_EQ(session.meas.FirstFrameSeen[0], 0);
}

TEST_F(SessionTest, WriteStopsAtTheExchangeThatFailed) {
  struct Case {
    uint8_t silentCommand;
    const char* step;
    std::vector<int> sent;  // after the read
  };
  // A write starts with a register read (2), then the reset (5), then the parameters (3). With 5
  // silent, 3 must not be sent; with 3 silent, nothing may follow it.
  const Case cases[] = {
      {5, "register-0 reset", {2, 5}},
      {3, "parameter write", {2, 5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // A new unit for each case, so that no fault or changed setting carries over.
    sim::SimBackend b;
    auto u = b.plug(false);
    Session s(b);
    s.usb.USBEnumerate();
    SettingsModel h;
    ASSERT_TRUE(h.showRegisterRead(s).good());
    ASSERT_TRUE(h.showParameterRead(s).good());
    // Drops the frames of the two reads above, so only those of the write are compared. The fault
    // is set after them too, as they must succeed.
    u->received.clear();
    u->faults[c.silentCommand].noReply = true;
    const WriteReport w = h.write(s);
    ASSERT_NE(w.failedStep, nullptr);
    EXPECT_STREQ(w.failedStep, c.step);
    EXPECT_FALSE(w.good());
    std::vector<int> sent;
    for (const auto& f : u->received) sent.push_back(f[0]);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(SessionTest, AGoodWriteReadsBackWhatItWrote) {
  ASSERT_TRUE(shown.showRegisterRead(session).good());
  ASSERT_TRUE(shown.showParameterRead(session).good());
  shown.settings.axisText = "9";
  const WriteReport w = shown.write(session);
  EXPECT_EQ(w.failedStep, nullptr);
  EXPECT_TRUE(w.good());
  // The text "9" is stored as the number 9, not as the character.
  EXPECT_EQ(unit->parameterMemory[18], 9);
  EXPECT_EQ(shown.settings.axisText, "9");
}

}  // namespace
}  // namespace velmora

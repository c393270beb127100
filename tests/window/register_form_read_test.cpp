// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a unit with "Lesen" and at start-up: registers, then parameter
// memory, the read lamp's verdict and what a failed exchange leaves.
#include "ReadFixture.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <functional>

#include "registers/RegisterRules.h"

namespace velmora::testing {
namespace {

// Covers the whole start-up path: registers decoded into list, ROT_1 and step count, then
// parameter memory into the fields, captions and remaining boxes. FirstParameterRead must be false
// afterwards, which shows that the start-up parameter read has been completed.
TEST_F(ReadTest, StartUpShowsTheUnitsSettings) {
  start(1);
  EXPECT_EQ(items(form->seleres_1), (QStringList{"0,5" + kMicro + "m", "1" + kMicro + "m",
                                                 "5" + kMicro + "m", "10" + kMicro + "m"}));
  EXPECT_EQ(form->seleres_1->currentIndex(), 1);
  EXPECT_FALSE(form->ROT_1->isChecked());
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("1"));
  EXPECT_EQ(form->Register_17->text(), QStringLiteral("1"));
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0,001"));
  EXPECT_DOUBLE_EQ(form->par.IncrementMm, 0.001);
  EXPECT_EQ(form->Seriennummer->caption(), QStringLiteral("Seriennummer : 1 2 3 4 5 6 7 8"));
  EXPECT_TRUE(form->MB_Speicher->isHidden());
  EXPECT_TRUE(form->Ref_1->isChecked());
  EXPECT_TRUE(form->Ref_1->isEnabled());
  EXPECT_TRUE(form->par.WithReferenceRun);
  EXPECT_TRUE(form->Fehler_speichern_checkbox->isChecked());
  EXPECT_TRUE(form->ABZ_abschalten->isChecked());
  EXPECT_EQ(form->reg.Resolution.StepsPerPeriod, 1000);
  EXPECT_EQ(form->reg.Resolution.CountBits, 23);
  EXPECT_EQ(form->reg.Resolution.FineBits, 10);
  EXPECT_FALSE(form->reg.VerifyFailed);
  EXPECT_FALSE(form->par.FirstParameterRead);
  EXPECT_EQ(lamp(form->Label_lesen), "green");
  EXPECT_EQ(lamp(form->Schreiben), "face");
  EXPECT_EQ(lamp(form->Reset_P), "face");

  // A second register read during start-up would make the size 2 and fail here. The request
  // carries no arguments, so the bytes after the command are expected to be zero.
  const auto reads = received(unit(), 2);
  ASSERT_EQ(reads.size(), 1u);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(reads[0][i], 0) << "byte " << i;
  // The shadow is the unit's whole reply: registers, status, check values.
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(form->reg.RegisterShadow[k], unit().registers[k]) << "register " << k;
    // The check values follow the status at index 16, so the one for register 0 is at 17 and the
    // one for register 15 at 32.
    EXPECT_EQ(form->reg.RegisterShadow[17 + k], registerCheckValue(unit().registers[k]));
  }
}

// Both rows differ from the start-up state in list, selection or increment, so a read that decoded
// nothing would fail. Code 5 still ends with a green lamp: a resolution without a list entry
// counts as a good read, and the selection goes to -1 instead of keeping the old entry.
TEST_F(ReadTest, LesenShowsWhatTheUnitNowHolds) {
  struct Case {
    uint8_t reg0, reg2;
    QStringList list;
    int selection;
    bool rot1;
    const char* increment;
  };
  const Case cases[] = {
      // Code 7: the three-entry list, "0,5µm", 512 steps.
      {0x47, 0x20,
       {"0,5" + kMicro + "m", "1" + kMicro + "m", "5" + kMicro + "m TTL/1" + kMicro + "m USB"},
       0, true, "Inkrementwert in mm 0,001953125"},
      // Code 5 has no entry: nothing selected; the increment uses the unit's 2048 steps.
      {0x65, 0x10,
       {"0,5" + kMicro + "m", "1" + kMicro + "m", "5" + kMicro + "m", "10" + kMicro + "m"},
       -1, false, "Inkrementwert in mm 0,00048828125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg0);
    start(1);
    unit().registers[0] = c.reg0;
    unit().registers[2] = c.reg2;
    pressLesen();
    EXPECT_EQ(items(form->seleres_1), c.list);
    EXPECT_EQ(form->seleres_1->currentIndex(), c.selection);
    EXPECT_EQ(form->ROT_1->isChecked(), c.rot1);
    EXPECT_EQ(form->Inkrementwert->caption(), QString::fromUtf8(c.increment));
    EXPECT_EQ(lamp(form->Label_lesen), "green");
    EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
    // Gives the next row a fresh window and unit, so that the registers changed here do not carry
    // over.
    reset();
  }
}

// Two verdicts share one lamp. The parameter verdict comes last and covers the register verdict,
// so the rows compare the whole colour sequence: a failed register check is recognised by the
// missing first "green".
TEST_F(ReadTest, RegisterVerdictThenParameterVerdictOnTheReadLamp) {
  struct Case {
    const char* name;
    std::function<void(sim::SimUnit&)> fault;
    std::vector<std::string> lampColours;
    bool decoded;
    bool verifyFailed;
  };
  const Case cases[] = {
      {"good reply", [](sim::SimUnit&) {}, {"face", "red", "green", "face", "green"}, true, false},
      // The register verdict red: the colour it already has while running.
      {"one wrong check value", [](sim::SimUnit& u) { u.wrongCheckValue = true; },
       {"face", "red", "face", "green"}, false, true},
      {"status byte 1", [](sim::SimUnit& u) { u.statusByte = 1; },
       {"face", "red", "face", "green"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    unit().registers[0] = 0x47;  // decoded, this shows the three-entry list
    c.fault(unit());
    LampLog log(form->Label_lesen);
    pressLesen();
    EXPECT_EQ(log.colours, c.lampColours);
    EXPECT_EQ(form->seleres_1->count() == 3, c.decoded);
    // VerifyFailed follows the check values and not the status byte: status 1 reddens the lamp but
    // leaves the flag false.
    EXPECT_EQ(form->reg.VerifyFailed, c.verifyFailed);
    // A rejected reply still becomes the source of the next write.
    EXPECT_EQ(form->reg.RegisterShadow[0], 0x47);
    reset();
  }
}

// Covers four ways for an exchange to fail: silence, a reply cut short, a unit that is gone and a
// closed slot. Each must leave the fields, the list and the user's own change as they were, set
// VerifyFailed and enable the button again for another try.
TEST_F(ReadTest, FailedExchangeTurnsTheLampRedAndDecodesNothing) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    size_t messages;
  };
  const Case cases[] = {
      {"no reply", [this] {
         unit().faults[2].noReply = true;
         unit().faults[4].noReply = true;
       }, 0},
      // A short reply refreshes part of the buffer: judged, its register
      // part would pass the check and the new code would be decoded.
      {"short reply", [this] {
         unit().faults[2].replyLength = 20;
         unit().faults[4].replyLength = 40;
       }, 0},
      {"unit unplugged, notice not yet handled", [this] { backend.unplug(plugged[0], false); }, 0},
      {"slot closed", [this] { form->usb.USBClose(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    tick();  // the reply buffer now holds a sensor frame
    unit().registers[0] = 0x47;
    unit().parameterMemory[18] = 9;
    unit().parameterMemory[30] = 99;
    form->ABZ_abschalten->setChecked(false);  // a change of the user's
    // The user's unchecked box belongs to the expected state. The unit still has it switched on,
    // so a decode would check it again and break the equality.
    const WindowSnapshot before = WindowSnapshot::of(*form);
    c.breakIt();
    LampLog log(form->Label_lesen);
    pressLesen();
    // Start-up left the lamp green, and the check box change has since made it neutral. The press
    // therefore begins with "red" for the running register read.
    EXPECT_EQ(log.colours, (std::vector<std::string>{"red", "face", "red"}));
    EXPECT_TRUE(WindowSnapshot::of(*form) == before);
    EXPECT_EQ(form->Register_18->text(), QStringLiteral("1"));
    EXPECT_TRUE(form->reg.VerifyFailed);
    EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
    EXPECT_EQ(messages.size(), c.messages);
    if (c.messages) EXPECT_EQ(messages[0], QStringLiteral("Device nicht verbunden"));
    EXPECT_TRUE(errors.empty());
    reset();
  }
}

// A silent unit costs a full time-out for each request, so a read gives up after the first
// unanswered one. The third row is the counterpart: with command 2 answered, command 4 goes out
// and the lamp turns green once before it ends red.
TEST_F(ReadTest, ReadWhoseFirstExchangeGetsNoAnswerAsksNothingMore) {
  struct Case {
    const char* name;
    std::function<void()> press;
    std::vector<int> sent;  // what the unit receives
  };
  const Case cases[] = {
      {"Lesen", [this] { pressLesen(); }, {2}},
      {"choosing a unit in the list", [this] {
         form->USB_Device->setItemIndexSilently(0);
         form->guarded([this] { form->USB_DeviceCloseUp(form->USB_Device); });
       }, {2}},
      // The register read answered: the parameter read still goes out.
      {"Lesen, parameter read silent", [this] {
         unit().faults.erase(2);
         pressLesen();
       }, {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    // The timer would otherwise add its own requests to the list that is compared below.
    form->Timer1->stop();
    unit().faults[2].noReply = true;
    unit().faults[4].noReply = true;
    unit().received.clear();
    LampLog log(form->Label_lesen);
    c.press();
    std::vector<int> sent;
    for (const auto& r : unit().received) sent.push_back(r[0]);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(lamp(form->Label_lesen), "red");
    // Green only for a register read that was answered.
    EXPECT_EQ(std::count(log.colours.begin(), log.colours.end(), "green"),
              c.sent.size() > 1 ? 1 : 0);
    // Each exchange gives up after the window's time-out.
    EXPECT_LE(backend.lastWriteTimeoutMs, kRequestTimeoutMs);
    // The lower bound rules out the shorter polling time-out, which would give up on the unit too
    // early.
    EXPECT_GT(backend.lastWriteTimeoutMs, kPollTimeoutMs);
    EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
    EXPECT_TRUE(errors.empty());
    reset();
  }
}

// Silence at start-up is not treated as a lost unit: the lamp turns red, but the connection
// caption, the button and the running timer stay as for a working one.
TEST_F(ReadTest, StartUpWithASilentUnitAsksOnce) {
  startWith([](sim::SimUnit& u) {
    for (uint8_t command : {2, 4, 6}) u.faults[command].noReply = true;
  });
  std::vector<int> sent;
  for (const auto& r : unit().received) sent.push_back(r[0]);
  EXPECT_EQ(sent, (std::vector<int>{2}));
  EXPECT_EQ(lamp(form->Label_lesen), "red");
  // Connected all the same: the user may try again.
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät Verbunden"));
  EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
  EXPECT_TRUE(form->Timer1->isActive());
}

// Each lamp starts in a verdict colour, so "face" can only come from the click. The request count
// is taken right before the click and must not grow: a changed box alone sends nothing to the
// unit.
TEST_F(ReadTest, CheckBoxClicksTurnTheLampsNeutralAndSendNothing) {
  start(1);
  for (QCheckBox* box : {form->Ref_1, form->ABZ_abschalten, form->Fehler_speichern_checkbox}) {
    SCOPED_TRACE(box->objectName().toStdString());
    form->Schreiben->setColor(clGreen);
    form->Label_lesen->setColor(clRed);
    form->Reset_P->setColor(clGreen);
    const size_t sent = unit().received.size();
    box->click();
    EXPECT_EQ(lamp(form->Schreiben), "face");
    EXPECT_EQ(lamp(form->Label_lesen), "face");
    EXPECT_EQ(lamp(form->Reset_P), "face");
    EXPECT_EQ(unit().received.size(), sent);
  }
}

TEST_F(ReadTest, TypingIntoTheResolutionListDoesNothing) {
  start(1);
  const QString text = form->seleres_1->currentText();
  // Key events can arrive at the combo box or at the line edit inside it, so both are tried.
  // Backspace is included because deleting would alter the shown text just as typing would.
  for (QWidget* target : {static_cast<QWidget*>(form->seleres_1),
                          static_cast<QWidget*>(form->seleres_1->lineEdit())}) {
    typeInto(target, Qt::Key_5, QStringLiteral("5"));
    typeInto(target, Qt::Key_Backspace, QStringLiteral("\b"));
  }
  EXPECT_EQ(form->seleres_1->currentText(), text);
  EXPECT_EQ(form->seleres_1->currentIndex(), 1);
}

}  // namespace
}  // namespace velmora::testing

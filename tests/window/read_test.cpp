// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a unit: registers, parameter memory, the lamps and the fields they
// fill, and the settings' change reactions.
#include "FormFixture.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <functional>

#include "parameters/Fields.h"
#include "registers/RegisterRules.h"

namespace velmora::testing {
namespace {

// Built from the code point U+00B5 because the list texts are compared exactly. The Greek letter
// mu, U+03BC, looks the same on screen but would make the comparisons fail.
const QString kMicro = QString(QChar(0x00B5));

// Adds shortcuts for pressing "Lesen", typing and colouring the lamps. The usual pattern is to
// start the window with simulated units, change the unit or a control, trigger a read, then
// compare controls, lamps and sent requests with what the unit holds.
class ReadTest : public FormFixture {
 protected:
  // Looked up afresh on each call, so a loop that resets and starts again reaches the current
  // unit. A unit has to be plugged in before the first call.
  sim::SimUnit& unit() { return *plugged[0]; }
  // click() does nothing on a disabled button. A read that left the button disabled would turn the
  // next press into a silent no-op, which the isEnabled() checks after a read would catch.
  void pressLesen() { form->Register_Lesen_Button->click(); }
  // Key and text are separate arguments, so a test can pair Delete with 0x7F or let one press
  // carry several characters. sendEvent() delivers before it returns: the field can be checked on
  // the next line and the event may live on the stack.
  void typeInto(QWidget* w, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
  }
  // Puts the lamps into a known colour first, so that a later "face" proves a reset and an
  // unchanged colour proves that no reaction ran.
  void setAllLamps(const QColor& c) {
    for (TPanel* p : {form->Schreiben, form->Label_lesen, form->Reset_P}) p->setColor(c);
  }
};

// The expected numbers hang together: a spacing of 1 mm divided by 1000 steps per period gives the
// increment 0.001 mm, shown with a decimal comma. The read lamp is green because start-up itself
// reads the unit; the other two lamps have had nothing to judge.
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

  // Start-up may send the register read once. The ASSERT stops the test before reads[0] is touched
  // when nothing arrived. Byte 0 is the command; the eleven bytes after it must be zero.
  const auto reads = received(unit(), 2);
  ASSERT_EQ(reads.size(), 1u);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(reads[0][i], 0) << "byte " << i;
  // The shadow is the unit's whole reply: registers, status, check values.
  for (int k = 0; k < 16; ++k) {
    // Register k sits at index k and its check value at 17 + k, so register 3 is at 3 and its
    // check value at 20. Index 16, between the two groups, is the status and is not compared here.
    EXPECT_EQ(form->reg.RegisterShadow[k], unit().registers[k]) << "register " << k;
    EXPECT_EQ(form->reg.RegisterShadow[17 + k], registerCheckValue(unit().registers[k]));
  }
}

// The registers change inside the simulated unit after start-up, so new values can reach the
// window only through the read. With the spacing still at 1 mm the increments are 1 / 512 =
// 0.001953125 and 1 / 2048 = 0.00048828125. ROT_1 follows bit 0x20 of register 2, so 0x20 checks
// it and 0x10 does not.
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
    reset();
  }
}

// A good read takes the lamp through neutral, red while the registers are read, green as their
// verdict, neutral again, and green for the parameter memory. A red register verdict does not stop
// the parameter read, so the lamp ends green in each row. The register result is therefore visible
// in the colour log, not in the final colour.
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
    // Attached after start(1), which left the lamp green, so the log begins with the change to
    // "face" made by the press.
    LampLog log(form->Label_lesen);
    pressLesen();
    EXPECT_EQ(log.colours, c.lampColours);
    // Code 7 brings a list of three entries against four at start-up, so the count tells whether
    // the registers were decoded. A wrong check value blocks the decode and sets VerifyFailed;
    // status byte 1 reddens the lamp but lets the decode go on.
    EXPECT_EQ(form->seleres_1->count() == 3, c.decoded);
    EXPECT_EQ(form->reg.VerifyFailed, c.verifyFailed);
    // A rejected reply still becomes the source of the next write.
    EXPECT_EQ(form->reg.RegisterShadow[0], 0x47);
    reset();
  }
}

// Register 0, axis byte 18 and serial byte 30 get values that differ from those on display. If a
// stale or partly refreshed buffer were decoded, they would appear in the window.
TEST_F(ReadTest, FailedExchangeTurnsTheLampRedAndDecodesNothing) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    size_t messages;
  };
  const Case cases[] = {
      {"no reply", [this] {
         // Command 2 is the register read and command 4 the parameter read. Both have to fail, or
         // the parameter half could still succeed and fill the fields.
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
    // Taken after the check box was changed, so equality also proves that a failed read does not
    // put the user's change back to the unit's value.
    const WindowSnapshot before = WindowSnapshot::of(*form);
    c.breakIt();
    LampLog log(form->Label_lesen);
    pressLesen();
    // The log starts with "red" and not with "face", because unchecking ABZ_abschalten had already
    // turned the lamp neutral. The "face" and "red" that follow belong to the parameter half,
    // which marks its own failure.
    EXPECT_EQ(log.colours, (std::vector<std::string>{"red", "face", "red"}));
    EXPECT_TRUE(WindowSnapshot::of(*form) == before);
    EXPECT_EQ(form->Register_18->text(), QStringLiteral("1"));
    EXPECT_TRUE(form->reg.VerifyFailed);
    EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
    // Both halves of the read fail on a closed slot, yet the user sees one message, not two. The
    // other failures show up on the lamp alone.
    EXPECT_EQ(messages.size(), c.messages);
    if (c.messages) EXPECT_EQ(messages[0], QStringLiteral("Device nicht verbunden"));
    EXPECT_TRUE(errors.empty());
    reset();
  }
}

// Both commands start out silent; the third row lifts the fault on command 2. Comparing the rows
// shows that the answer to the register read decides whether the parameter read is sent at all.
TEST_F(ReadTest, ReadWhoseFirstExchangeGetsNoAnswerAsksNothingMore) {
  struct Case {
    const char* name;
    std::function<void()> press;
    std::vector<int> sent;  // what the unit receives
  };
  const Case cases[] = {
      {"Lesen", [this] { pressLesen(); }, {2}},
      {"choosing a unit in the list", [this] {
         // The silent selection runs no reaction, so the list's close-up handler is called
         // directly, as if the user had just picked the entry.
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
    // Stopping the timer keeps its periodic requests out of the unit's list, and clearing the list
    // below drops the start-up reads. What remains was sent by c.press().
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
    // Together with the upper bound this shows that the request ran under the window's own
    // time-out and not under the shorter one for polling.
    EXPECT_GT(backend.lastWriteTimeoutMs, kPollTimeoutMs);
    EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
    EXPECT_TRUE(errors.empty());
    reset();
  }
}

// The faults must be in place before the window's first read, hence startWith() and not a change
// after start(1). Commands 4 and 6 are silenced too, but the list {2} shows that they are not even
// tried once the first request stays unanswered.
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

// Start-up sees the unit's defaults; c.set() then changes the unit, and the press brings the
// change into the window. A bad marker differs from a bad register check value: it turns the lamp
// red, but the parameter fields are still filled.
TEST_F(ReadTest, ParameterDecodeCases) {
  struct Case {
    const char* name;
    std::function<void(sim::SimUnit&)> set;
    std::function<void(const TForm1&)> check;
  };
  const Case cases[] = {
      {"marker '+' turns the lamp red, every field still shown",
       [](sim::SimUnit& u) { u.markerOverride = '+'; u.parameterMemory[18] = 42; },
       [](const TForm1& f) {
         EXPECT_EQ(lamp(f.Label_lesen), "red");
         EXPECT_EQ(f.Register_18->text(), QStringLiteral("42"));
       }},
      {"marker 0", [](sim::SimUnit& u) { u.markerOverride = 0; },
       [](const TForm1& f) { EXPECT_EQ(lamp(f.Label_lesen), "red"); }},
      {"2 MB memory disables the reference run",
       [](sim::SimUnit& u) { u.parameterMemory[24] = 1; },
       [](const TForm1& f) {
         EXPECT_FALSE(f.MB_Speicher->isHidden());
         EXPECT_FALSE(f.Ref_1->isEnabled());
         EXPECT_FALSE(f.Label_Ref_1->isEnabled());
       }},
      {"bits 1..7 of the flag bytes do not count",
       [](sim::SimUnit& u) { u.parameterMemory[27] = 254; u.parameterMemory[29] = 3; },
       [](const TForm1& f) {
         // 254 is 11111110 in binary: bit 0 is clear, so the box is unchecked although the byte is
         // not zero. 3 is 00000011: bit 0 is set, so the box is checked.
         EXPECT_FALSE(f.Fehler_speichern_checkbox->isChecked());
         EXPECT_TRUE(f.ABZ_abschalten->isChecked());
       }},
      {"byte 39 = 2 is no reference run",
       [](sim::SimUnit& u) { u.parameterMemory[39] = 2; },
       [](const TForm1& f) {
         EXPECT_FALSE(f.Ref_1->isChecked());
         EXPECT_FALSE(f.par.WithReferenceRun);
       }},
      {"serial number of 255s",
       [](sim::SimUnit& u) { for (int i = 30; i < 38; ++i) u.parameterMemory[i] = 255; },
       [](const TForm1& f) {
         // Bytes 30 to 37 are printed as unsigned decimals. Read as signed, they would show -1.
         EXPECT_EQ(f.Seriennummer->caption(),
                   QStringLiteral("Seriennummer : 255 255 255 255 255 255 255 255"));
       }},
      {"spacing 200 um at 8192 steps",
       [](sim::SimUnit& u) {
         u.registers[0] = 0x63;  // code 3
         // The spacing is spread over bytes 25 and 26. The 1000 um of start-up need both, so byte
         // 26 must be cleared to get 200 um, shown as 0,2 mm. 0.2 / 8192 = 0.0000244140625, which
         // the caption writes with an exponent.
         u.parameterMemory[25] = 200;
         u.parameterMemory[26] = 0;
       },
       [](const TForm1& f) {
         EXPECT_EQ(f.Register_17->text(), QStringLiteral("0,2"));
         EXPECT_EQ(f.Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 2,44140625E-5"));
       }},
      {"byte 40 moves entry 1 to entry 2",
       [](sim::SimUnit& u) { u.registers[0] = 0x48; u.parameterMemory[40] = 1; },
       [](const TForm1& f) {
         // Register value 0x48 alone would select entry 1 of the three-entry list; byte 40 shifts
         // that to the combined TTL/USB entry.
         EXPECT_EQ(f.seleres_1->currentIndex(), 2);
         EXPECT_EQ(f.seleres_1->currentText(), "5" + kMicro + "m TTL/1" + kMicro + "m USB");
         // The move runs no reaction: the code stays as the start-up left it.
         EXPECT_EQ(f.reg.Resolution.ResolutionCode, 18);
       }},
      {"byte 40 leaves entry 0 alone",
       [](sim::SimUnit& u) { u.registers[0] = 0x47; u.parameterMemory[40] = 1; },
       [](const TForm1& f) { EXPECT_EQ(f.seleres_1->currentIndex(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    c.set(unit());
    pressLesen();
    c.check(*form);
    EXPECT_TRUE(errors.empty());
    reset();
  }
}

// Byte 24 has three outcomes: 1 shows MB_Speicher and disables the reference box, 0 enables the
// box again, and 2 hides MB_Speicher without touching the box. The value 1 must come first, since
// with the box still enabled the effect of 2 could not be told from that of 0.
TEST_F(ReadTest, Byte24OfTwoLeavesTheReferenceBoxAsItWas) {
  start(1);
  unit().parameterMemory[24] = 1;
  pressLesen();
  ASSERT_FALSE(form->Ref_1->isEnabled());
  unit().parameterMemory[24] = 2;
  pressLesen();
  EXPECT_TRUE(form->MB_Speicher->isHidden());
  EXPECT_FALSE(form->Ref_1->isEnabled());
  unit().parameterMemory[24] = 0;
  pressLesen();
  EXPECT_TRUE(form->Ref_1->isEnabled());
  EXPECT_TRUE(form->Label_Ref_1->isEnabled());
}

TEST_F(ReadTest, FirstParameterReadOfAStartUpLeavesReferenceRunAndLampAlone) {
  start(1);
  ASSERT_TRUE(form->Ref_1->isChecked());
  unit().parameterMemory[39] = 0;
  unit().parameterMemory[18] = 5;
  // Yellow is neither a verdict nor the neutral colour, so whatever replaces it shows what ran:
  // "face" a change reaction, green or red a verdict.
  form->Label_lesen->setColor(clYellow);
  form->par.FirstParameterRead = true;
  form->E_Eprom_lesenClick(form.get());
  EXPECT_TRUE(form->Ref_1->isChecked());
  EXPECT_TRUE(form->par.WithReferenceRun);
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("5"));  // the rest is applied
  // The axis field's change reaction turned the lamp neutral; the read did not judge.
  EXPECT_EQ(lamp(form->Label_lesen), "face");
  EXPECT_FALSE(form->par.FirstParameterRead);

  // The first read cleared the flag, so the same unit content now counts in full: byte 39 = 0
  // unchecks the reference run and the lamp gets its verdict.
  form->E_Eprom_lesenClick(form.get());
  EXPECT_FALSE(form->Ref_1->isChecked());
  EXPECT_FALSE(form->par.WithReferenceRun);
  EXPECT_EQ(lamp(form->Label_lesen), "green");
}

// Decodes the reply still held from start-up, without a new exchange. Qt's check boxes and line
// edits signal a change only when the value really differs, so the first decode triggers the
// reactions and the second, which finds equal values, leaves the yellow lamps alone.
TEST_F(ReadTest, DecodeReactsOnlyToWhatItChanges) {
  start(1);
  // The user changed two settings; decoding the unit's reply sets them back,
  // and their reactions turn the lamps neutral.
  form->ABZ_abschalten->setChecked(false);
  form->Register_18->setText(QStringLiteral("7"));
  setAllLamps(clYellow);
  form->Lesen_Auswerten_EEPROM();
  EXPECT_TRUE(form->ABZ_abschalten->isChecked());
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("1"));
  EXPECT_EQ(lamp(form->Schreiben), "face");
  EXPECT_EQ(lamp(form->Label_lesen), "face");
  EXPECT_EQ(lamp(form->Reset_P), "face");

  // The same reply again raises no reaction.
  setAllLamps(clYellow);
  form->Lesen_Auswerten_EEPROM();
  EXPECT_EQ(lamp(form->Schreiben), "yellow");
  EXPECT_EQ(lamp(form->Label_lesen), "yellow");
  EXPECT_EQ(lamp(form->Reset_P), "yellow");
}

TEST_F(ReadTest, CheckBoxClicksTurnTheLampsNeutralAndSendNothing) {
  start(1);
  for (QCheckBox* box : {form->Ref_1, form->ABZ_abschalten, form->Fehler_speichern_checkbox}) {
    SCOPED_TRACE(box->objectName().toStdString());
    // Coloured anew for each box, because the click on the previous one has already turned the
    // lamps neutral.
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

// The display functions copy the settings model into the controls, and the
// user's changes reach the model: both always show the same.
TEST_F(ReadTest, TheSettingControlsShowWhatTheSettingsModelHolds) {
  auto expectShown = [this](const char* when) {
    SCOPED_TRACE(when);
    const CompositionInputs& s = form->settingsModel().settings;
    // Each table row points to its member of the settings. Rows without a check box give a null
    // pointer and are skipped; the two text fields and the list are compared separately below.
    for (const FieldRow& f : fieldTable())
      if (QCheckBox* box = form->switchBox(f.id)) EXPECT_EQ(box->isChecked(), s.*f.setting) << f.name;
    EXPECT_EQ(form->Register_17->text().toStdString(), s.spacingText);
    EXPECT_EQ(form->Register_18->text().toStdString(), s.axisText);
    EXPECT_EQ(form->seleres_1->currentIndex(), s.selectedEntry);
  };
  // Every switch the other way from the simulated unit's defaults.
  startWith([](sim::SimUnit& u) {
    // The OR sets the ROT_1 bit and keeps the other bits of register 2 as the unit had them.
    u.registers[2] |= 0x20;
    u.parameterMemory[18] = 42;
    u.parameterMemory[27] = 0;
    u.parameterMemory[29] = 0;
    u.parameterMemory[39] = 0;
  });
  expectShown("start-up");
  EXPECT_TRUE(form->ROT_1->isChecked());
  EXPECT_FALSE(form->ABZ_abschalten->isChecked());
  EXPECT_FALSE(form->Fehler_speichern_checkbox->isChecked());
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("42"));

  // Real key events take the same path as the user. Space checks the box that byte 29 = 0 had left
  // unchecked. Backspace turns "42" into "4", because setting a line edit's text leaves the cursor
  // at its end.
  form->ABZ_abschalten->setFocus();
  QTest::keyClick(form->ABZ_abschalten, Qt::Key_Space);
  form->Register_18->setFocus();
  QTest::keyClick(form->Register_18, Qt::Key_Backspace);
  EXPECT_TRUE(form->settingsModel().settings.abz);
  EXPECT_EQ(form->settingsModel().settings.axisText, "4");
  expectShown("after the user's changes");

  // Nothing was written to the unit, so it still holds 42 and a cleared byte 29, and the read
  // replaces the user's changes in controls and model alike.
  pressLesen();
  EXPECT_FALSE(form->ABZ_abschalten->isChecked());
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("42"));
  expectShown("after a read");
}

// The order matters: the lamps are reset before the text is converted, otherwise the conversion
// error would leave them green. The increment keeps its last valid value, while the model takes
// over the raw "x" so that it still matches the field.
TEST_F(ReadTest, ASpacingThatIsNoNumberResetsTheLampsAndThenSaysWhy) {
  start(1);
  setAllLamps(clGreen);
  const QString increment = form->Inkrementwert->caption();
  form->Register_17->setText(QStringLiteral("x"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].toStdString(), "''x'' ist kein gültiger Gleitkommawert");
  EXPECT_EQ(lamp(form->Schreiben), "face");
  EXPECT_EQ(lamp(form->Label_lesen), "face");
  EXPECT_EQ(lamp(form->Reset_P), "face");
  EXPECT_EQ(form->Inkrementwert->caption(), increment);
  EXPECT_EQ(form->settingsShown().spacingText, "x");
}

// The selected entry supplies the divisor: with a spacing of 1 mm, 1 / 2000 = 0.0005.
TEST_F(ReadTest, ClosingTheResolutionListRecomputesTheIncrementFromTheSelection) {
  start(1);
  setAllLamps(clGreen);
  form->seleres_1->setItemIndexSilently(0);  // "0,5µm": 2000 steps
  form->seleres_1CloseUp(form->seleres_1);
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0,0005"));
  EXPECT_DOUBLE_EQ(form->par.IncrementMm, 0.0005);
  EXPECT_EQ(form->reg.Resolution.ResolutionCode, 16);
  EXPECT_EQ(lamp(form->Schreiben), "face");
  EXPECT_EQ(lamp(form->Label_lesen), "face");

  // Code 5 selects no entry: the decode divides by the unit's 2048 steps,
  // closing the list by the selection's divisor, which is none since start.
  reset();
  startWith([](sim::SimUnit& u) { u.registers[0] = 0x65; });
  ASSERT_EQ(form->seleres_1->currentIndex(), -1);
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0,00048828125"));
  // Without a selection there is no divisor, and the increment becomes 0 instead of the result of
  // a division by zero.
  form->seleres_1CloseUp(form->seleres_1);
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0"));
  EXPECT_EQ(form->par.IncrementMm, 0.0);
}

TEST_F(ReadTest, AxisFieldTakesDigitsAndBackspaceOnly) {
  start(1);
  TEdit* axis = form->Register_18;
  // At the end of the text the typed 7 gives "17"; at the start it would give "71".
  axis->setCursorPosition(axis->text().size());
  form->Schreiben->setColor(clGreen);
  typeInto(axis, Qt::Key_7, QStringLiteral("7"));
  EXPECT_EQ(axis->text(), QStringLiteral("17"));
  // A keystroke that changes the field resets the lamps.
  EXPECT_EQ(lamp(form->Schreiben), "face");

  form->Schreiben->setColor(clGreen);
  const struct { int key; const char* text; } refused[] = {
      {Qt::Key_A, "a"}, {Qt::Key_Minus, "-"}, {Qt::Key_Space, " "}, {Qt::Key_Comma, ","},
      {Qt::Key_Tab, "\t"}};
  // A change to the field would turn the lamp neutral. That it stays green shows that the refused
  // keys cause no change at all, not even one that is undone afterwards.
  for (const auto& k : refused) typeInto(axis, k.key, QString::fromLatin1(k.text));
  EXPECT_EQ(axis->text(), QStringLiteral("17"));
  EXPECT_EQ(lamp(form->Schreiben), "green");

  typeInto(axis, Qt::Key_Backspace, QStringLiteral("\b"));
  EXPECT_EQ(axis->text(), QStringLiteral("1"));
  // Delete is an editing key, not a typed character, even where it carries 0x7F.
  axis->setCursorPosition(0);
  typeInto(axis, Qt::Key_Delete, QString(QChar(0x7F)));
  EXPECT_EQ(axis->text(), QString());
  EXPECT_TRUE(errors.empty());  // an empty field is only refused when written
}

// Dead keys, compose and input methods such as IBus commit their text in an
// input-method event instead of a key press; it meets the same filters.
TEST_F(ReadTest, TextFromAnInputMethodIsFilteredLikeTypedKeys) {
  start(1);
  const auto commit = [](QWidget* w, const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QCoreApplication::sendEvent(w, &e);
  };
  TEdit* axis = form->Register_18;
  ASSERT_EQ(axis->text(), QStringLiteral("1"));
  axis->setCursorPosition(1);
  // The superscript one resembles a digit but is not one of 0 to 9. The emoji takes two UTF-16
  // units, and neither half may slip through.
  for (const char* refused : {"¹", "é", "a", " ", "😀"}) commit(axis, QString::fromUtf8(refused));
  EXPECT_EQ(axis->text(), QStringLiteral("1"));
  // Mixed text is filtered character by character, not refused as a whole: of "2é3" the 2 and the
  // 3 are kept and land behind the 1.
  commit(axis, QString::fromUtf8("2é3"));
  EXPECT_EQ(axis->text(), QStringLiteral("123"));
  // A key that types several characters at once is filtered the same way.
  typeInto(axis, Qt::Key_unknown, QString::fromUtf8("😀"));
  typeInto(axis, Qt::Key_4, QString::fromUtf8("4²"));
  EXPECT_EQ(axis->text(), QStringLiteral("1234"));

  const QString text = form->seleres_1->currentText();
  // The combo box and its inner line edit are separate widgets and either can receive the event,
  // so both must refuse text, even a digit that the axis field would take.
  for (QWidget* target : {static_cast<QWidget*>(form->seleres_1),
                          static_cast<QWidget*>(form->seleres_1->lineEdit())}) {
    commit(target, QString::fromUtf8("é"));
    commit(target, QStringLiteral("5"));
    typeInto(target, Qt::Key_unknown, QString::fromUtf8("µm"));
  }
  EXPECT_EQ(form->seleres_1->currentText(), text);
  EXPECT_EQ(form->seleres_1->currentIndex(), 1);
}

// The list has a line edit, which would accept typing and deleting if the keys were not refused.
// Text and index are both checked, since edited text could leave the index unchanged.
TEST_F(ReadTest, TypingIntoTheResolutionListDoesNothing) {
  start(1);
  const QString text = form->seleres_1->currentText();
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

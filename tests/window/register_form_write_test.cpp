// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the settings: register write, register-0 reset, parameter write and
// the read-back, on a simulated unit.
#include "FormFixture.h"
#include "parameters/ParameterRules.h"

#include <algorithm>
#include <utility>

namespace velmora::testing {
namespace {

// A frame from runs of bytes at their offsets; every other byte is 0.
Frame64 frameOf(std::initializer_list<std::pair<int, std::vector<uint8_t>>> runs) {
  Frame64 f{};
  for (const auto& [offset, bytes] : runs)
    for (size_t i = 0; i < bytes.size(); ++i) f[offset + i] = bytes[i];
  return f;
}

std::vector<int> commands(const sim::SimUnit& u) {
  std::vector<int> out;
  for (const auto& r : u.received) out.push_back(r[0]);
  return out;
}

class WriteTest : public FormFixture {
 protected:
  void pressSchreiben() { form->Senden->click(); }
  void expectGivenBack() {
    EXPECT_TRUE(form->Senden->isEnabled());
    EXPECT_EQ(form->lamps.WriteInProgress, 0);
    EXPECT_TRUE(form->Register_Lesen_Button->isEnabled());
  }
};

TEST_F(WriteTest, WholeWriteSendsTheseFramesAndReadsBack) {
  start(1);
  tick(2);
  // The user picks "5µm" (code 28), axis 7 and switches the ABZ outputs off.
  form->seleres_1->setItemIndexSilently(2);
  form->seleres_1CloseUp(form->seleres_1);
  form->Register_18->setText(QStringLiteral("7"));
  form->ABZ_abschalten->setChecked(false);
  unit().received.clear();
  LampLog schreiben(form->Schreiben), resetLamp(form->Reset_P);
  pressSchreiben();

  // Registers 3..12 of the unit as read, then the constants 14, 15, 16.
  const std::vector<uint8_t> regs3to15 = {0x21, 0x40, 0x08, 0x00, 0x7F, 0x80, 0x00,
                                          0x03, 0x00, 0x00, 0x0E, 0x0F, 0x10};
  std::vector<uint8_t> regs1to15 = {0x00, 0x10};
  regs1to15.insert(regs1to15.end(), regs3to15.begin(), regs3to15.end());
  std::vector<uint8_t> params = {0x7C};  // register 0: width bits as read, code 28
  params.insert(params.end(), regs1to15.begin(), regs1to15.end());
  const std::vector<uint8_t> params16to40 = {0, 0, 7, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 1, 0, 0,
                                             1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0};
  params.insert(params.end(), params16to40.begin(), params16to40.end());

  const Frame64 registerWrite = frameOf({{0, {2}}, {10, {1, 1}}, {12, regs1to15}});
  const Frame64 resetFrame = frameOf({{0, {5}}, {11, {1, 0x7C}}, {13, {regs1to15.begin() + 1, regs1to15.end()}}});
  const Frame64 parameterWrite = frameOf({{0, {3}}, {1, params}});
  Frame64 registerRead = parameterWrite;
  registerRead[0] = 2;
  for (int i = 1; i <= 11; ++i) registerRead[i] = 0;
  Frame64 parameterRead = registerRead;
  parameterRead[0] = 4;
  parameterRead[11] = 1;

  ASSERT_EQ(unit().received.size(), 5u);
  EXPECT_EQ(unit().received[0], registerWrite);
  EXPECT_EQ(unit().received[1], resetFrame);
  EXPECT_EQ(unit().received[2], parameterWrite);
  EXPECT_EQ(unit().received[3], registerRead);
  EXPECT_EQ(unit().received[4], parameterRead);

  EXPECT_EQ(unit().registers[0], 0x7C);
  EXPECT_EQ(unit().parameterMemory[18], 7);
  EXPECT_EQ(unit().parameterMemory[29], 0);

  // Read back into the window.
  EXPECT_EQ(form->seleres_1->currentIndex(), 2);
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("7"));
  EXPECT_FALSE(form->ABZ_abschalten->isChecked());
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0,005"));
  EXPECT_EQ(form->reg.Resolution.StepsPerPeriod, 200);

  EXPECT_EQ(schreiben.colours, (std::vector<std::string>{"red", "green"}));
  EXPECT_EQ(resetLamp.colours, (std::vector<std::string>{"red", "green", "face"}));
  EXPECT_EQ(lamp(form->Label_lesen), "green");
  EXPECT_EQ(form->meas.RefRunActive[0], 1);
  expectGivenBack();
  EXPECT_TRUE(errors.empty());
}

TEST_F(WriteTest, WhileTheUnitIsAskedTheWindowShowsTheRunningOperation) {
  start(1);
  // At each request: command, Senden enabled, WriteInProgress, Lesen enabled,
  // and the lamps Schreiben, Reset_P, Label_lesen.
  std::vector<std::string> seen;
  unit().onRequest = [this, &seen](const std::array<uint8_t, 64>& r) {
    seen.push_back(std::to_string(r[0]) + (form->Senden->isEnabled() ? " senden" : " -") +
                   (form->lamps.WriteInProgress ? " busy" : " -") +
                   (form->Register_Lesen_Button->isEnabled() ? " lesen " : " - ") +
                   lamp(form->Schreiben) + "/" + lamp(form->Reset_P) + "/" + lamp(form->Label_lesen));
  };
  pressSchreiben();
  unit().onRequest = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2 - busy lesen red/face/face",      // register write
                      "5 - busy lesen green/red/face",     // reset
                      "3 - busy lesen green/green/face",   // parameter write
                      "2 - busy - green/face/red",         // read-back of the registers
                      "4 - busy - green/face/face",        // and of the parameters
                  }));
  expectGivenBack();
}

TEST_F(WriteTest, EchoAndStatusDecideTheLamps) {
  struct Case {
    const char* name;
    bool wrongEcho;
    uint8_t status;
    std::vector<std::string> schreiben, reset;
  };
  const Case cases[] = {
      {"echo as sent", false, 0, {"red", "green"}, {"red", "green", "face"}},
      {"one echo byte differs", true, 0, {"red"}, {"red", "face"}},
      {"status byte 1", false, 1, {"red"}, {"red", "face"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    unit().wrongEcho = c.wrongEcho;
    unit().statusByte = c.status;
    LampLog schreiben(form->Schreiben), resetLamp(form->Reset_P);
    pressSchreiben();
    EXPECT_EQ(schreiben.colours, c.schreiben);
    EXPECT_EQ(resetLamp.colours, c.reset);
    // The closing parameter read decides the read lamp.
    EXPECT_EQ(lamp(form->Label_lesen), "green");
    EXPECT_FALSE(form->reg.VerifyFailed);
    expectGivenBack();
    reset();
  }
}

TEST_F(WriteTest, ResetLampFollowsItsEcho) {
  struct Case {
    const char* name;
    bool wrongEcho;
    uint8_t status;
    bool noReply;
    const char* lamp;
  };
  const Case cases[] = {
      {"echo as sent", false, 0, false, "green"},
      {"echo differs", true, 0, false, "red"},
      {"status byte 1", false, 1, false, "red"},
      {"no reply", false, 0, true, "red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    unit().wrongEcho = c.wrongEcho;
    unit().statusByte = c.status;
    unit().faults[5].noReply = c.noReply;
    form->reg.Resolution.ResolutionCode = 16;
    form->Reset_NQ->click();
    EXPECT_EQ(unit().received.back()[12], 0x70);  // width bits as read, code 16
    EXPECT_EQ(lamp(form->Reset_P), c.lamp);
    EXPECT_EQ(lamp(form->Label_lesen), "face");
    EXPECT_FALSE(form->reg.VerifyFailed);
    reset();
  }
}

TEST_F(WriteTest, RejectedReadMakesTheNextWriteRed) {
  start(1);
  unit().wrongCheckValue = true;
  form->Register_Lesen_Button->click();
  ASSERT_TRUE(form->reg.VerifyFailed);
  unit().wrongCheckValue = false;
  pressSchreiben();
  EXPECT_EQ(lamp(form->Schreiben), "red");
  // The write cleared the flag and its read-back passed: the next one is green.
  pressSchreiben();
  EXPECT_EQ(lamp(form->Schreiben), "green");
}

TEST_F(WriteTest, FieldThatDoesNotConvertStopsTheWriteBeforeAnythingIsSent) {
  struct Case {
    const char* axis;
    const char* spacing;  // nullptr: as the unit's parameter memory gave it
    const char* message;
  };
  const Case cases[] = {
      // The field's text stands between the doubled quotes: here none.
      {"", nullptr, "'''' ist kein gültiger Integer-Wert"},
      {"abc", nullptr, "''abc'' ist kein gültiger Integer-Wert"},
      {"256", nullptr, "Fehler bei Bereichsprüfung"},
      {"999", nullptr, "Fehler bei Bereichsprüfung"},
      {"7", "1,5x", "''1,5x'' ist kein gültiger Gleitkommawert"},
      {"7", "", "'''' ist kein gültiger Gleitkommawert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.axis) + " / " + (c.spacing ? c.spacing : "-"));
    start(1);
    form->Timer1->stop();
    const auto memoryBefore = unit().parameterMemory;
    const auto registersBefore = unit().registers;
    // A new resolution as well: it must not reach the unit either.
    form->seleres_1->setItemIndexSilently(3);
    form->seleres_1CloseUp(form->seleres_1);
    form->Register_18->setText(QString::fromLatin1(c.axis));
    // The hidden spacing field holds only what a read put there; set by hand,
    // its change reaction may already object.
    if (c.spacing) form->Register_17->setText(QString::fromUtf8(c.spacing));
    errors.clear();
    unit().received.clear();
    pressSchreiben();
    EXPECT_TRUE(unit().received.empty()) << commands(unit()).size() << " frames sent";
    EXPECT_EQ(errors, (std::vector<QString>{QString::fromUtf8(c.message)}));
    EXPECT_EQ(unit().parameterMemory, memoryBefore);
    EXPECT_EQ(unit().registers, registersBefore);
    EXPECT_EQ(lamp(form->Schreiben), "red");
    EXPECT_EQ(lamp(form->Reset_P), "face");
    expectGivenBack();
    // Once the fields are right the same write goes through whole.
    form->Register_18->setText(QStringLiteral("7"));
    form->Register_17->setText(QStringLiteral("1"));
    errors.clear();
    pressSchreiben();
    EXPECT_EQ(commands(unit()), (std::vector<int>{2, 5, 3, 2, 4}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(lamp(form->Schreiben), "green");
    reset();
  }
}

TEST_F(WriteTest, WriteToAUnitThatIsGoneShowsNoVerdict) {
  start(1);
  tick();
  form->ABZ_abschalten->setChecked(false);
  backend.unplug(plugged[0], false);  // the removal notice has not arrived yet
  LampLog schreiben(form->Schreiben), resetLamp(form->Reset_P), read(form->Label_lesen);
  pressSchreiben();
  // The buffers still hold the last replies; judged again, the reset's and the
  // read's would pass.
  EXPECT_EQ(schreiben.colours, (std::vector<std::string>{"red"}));
  EXPECT_EQ(resetLamp.colours, (std::vector<std::string>{"red", "face"}));
  EXPECT_EQ(lamp(form->Label_lesen), "red");
  EXPECT_EQ(std::count(read.colours.begin(), read.colours.end(), "green"), 0);
  EXPECT_FALSE(form->ABZ_abschalten->isChecked());  // nothing stale decoded
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(messages.empty());
  expectGivenBack();
}

TEST_F(WriteTest, WriteThatFailsAfterAGoodEchoEndsRed) {
  struct Case {
    const char* name;
    int command;   // the request during which it happens
    int skip;      // that many earlier requests of the same command pass
    bool unplug;   // unplugged (else: the unit does not answer that request)
    std::vector<int> sent;
  };
  const Case cases[] = {
      // Once a request gets no answer, the rest of the write is not sent.
      {"unplugged during the reset", 5, 0, true, {2, 5}},
      {"unplugged during the parameter write", 3, 0, true, {2, 5, 3}},
      {"unplugged during the read-back", 2, 1, true, {2, 5, 3, 2}},
      {"no answer to the reset", 5, 0, false, {2, 5}},
      {"no answer to the parameter write", 3, 0, false, {2, 5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    form->Timer1->stop();
    unit().received.clear();
    int seen = 0;  // requests of c.command so far
    auto self = plugged[0];
    if (c.unplug) {
      unit().onRequest = [&, self](const std::array<uint8_t, 64>& r) {
        if (r[0] == c.command && seen++ == c.skip) backend.unplug(self, false);
      };
    } else {
      unit().faults[static_cast<uint8_t>(c.command)].noReply = true;
    }
    LampLog schreiben(form->Schreiben);
    pressSchreiben();
    unit().onRequest = nullptr;
    EXPECT_EQ(commands(unit()), c.sent);
    // The register write's echo was good; the write as a whole was not.
    EXPECT_EQ(std::count(schreiben.colours.begin(), schreiben.colours.end(), "green"), 1);
    EXPECT_EQ(lamp(form->Schreiben), "red");
    EXPECT_TRUE(errors.empty());
    expectGivenBack();
    reset();
  }
}

TEST_F(WriteTest, WriteRestartsTheReferenceDisplayWhereTheRampStood) {
  start(1);
  unit().positionSteps = 6144;
  form->meas.Ramp.value = 0.37;
  ASSERT_EQ(form->meas.RefRunActive[0], 0);
  pressSchreiben();
  EXPECT_EQ(form->meas.RefRunActive[0], 1);
  tick();
  EXPECT_EQ(form->Ergebnis->text(), QStringLiteral("0,3800"));
}

TEST_F(WriteTest, AfterAWriteTheUnitFindsItsReferenceAndTheRampEndsInRefOk) {
  using Shown = std::pair<std::string, std::string>;  // Ergebnis, Ref_anfahren
  struct Case {
    const char* name;
    bool refOkBefore;  // a reference run was followed to "Ref OK" before the write
    std::vector<Shown> afterWrite;
    bool referenceRun = true;  // "mit Referenzfahrt" ticked for the write
  };
  const Case cases[] = {
      {"first run",
       false,
       {{"0,0100", "Ref anfahren"}, {"0,0200", "Ref anfahren"}, {"0,0200", "Ref OK"},
        {"6,1440", "Ref OK"}, {"6,1440", "Ref OK"}}},
      // The ramp goes on from where it stood; the unit's new search clears the latch.
      {"after an earlier Ref OK",
       true,
       {{"0,0300", "Ref anfahren"}, {"0,0400", "Ref anfahren"}, {"0,0400", "Ref OK"},
        {"6,1440", "Ref OK"}, {"6,1440", "Ref OK"}}},
      // A unit told to run no reference searches none and has no reference
      // condition: one ramp step, then its position again for good.
      {"without reference run",
       false,
       {{"0,0100", "Ref ?"}, {"6,1440", "Ref ?"}, {"6,1440", "Ref ?"}, {"6,1440", "Ref ?"},
        {"6,1440", "Ref ?"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    unit().positionSteps = 6144;
    unit().referenceFramesToFind = 3;
    tick();
    if (!c.referenceRun) {
      ASSERT_TRUE(form->Ref_1->isChecked());
      form->Ref_1->setFocus();
      QTest::keyClick(form->Ref_1, Qt::Key_Space);
      ASSERT_FALSE(form->Ref_1->isChecked());
    }
    if (c.refOkBefore) {
      form->Ref_anfahren->click();
      tick(5);
      ASSERT_EQ(form->Ref_anfahren->text(), QStringLiteral("Ref OK"));
      ASSERT_EQ(form->Ergebnis->text(), QStringLiteral("6,1440"));
    }
    pressSchreiben();
    ASSERT_EQ(lamp(form->Schreiben), "green");
    std::vector<Shown> seen;
    for (size_t i = 0; i < c.afterWrite.size(); ++i) {
      tick();
      seen.emplace_back(form->Ergebnis->text().toStdString(), form->Ref_anfahren->text().toStdString());
    }
    EXPECT_EQ(seen, c.afterWrite);
    EXPECT_EQ(unit().parameterMemory[kParamReferenceRun], c.referenceRun ? 1 : 0);
    EXPECT_EQ(unit().referenceStatus, c.referenceRun ? 2 : 0);
    reset();
  }
}

}  // namespace
}  // namespace velmora::testing

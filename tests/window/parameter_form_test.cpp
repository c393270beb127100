// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter memory as the window decodes it, and the settings' fields:
// their change reactions and what they take from the keyboard.
#include "ReadFixture.h"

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
         EXPECT_EQ(f.Seriennummer->caption(),
                   QStringLiteral("Seriennummer : 255 255 255 255 255 255 255 255"));
       }},
      {"spacing 200 um at 8192 steps",
       [](sim::SimUnit& u) {
         u.registers[0] = 0x63;  // code 3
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
  form->Label_lesen->setColor(clYellow);
  form->par.FirstParameterRead = true;
  form->E_Eprom_lesenClick(form.get());
  EXPECT_TRUE(form->Ref_1->isChecked());
  EXPECT_TRUE(form->par.WithReferenceRun);
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("5"));  // the rest is applied
  // The axis field's change reaction turned the lamp neutral; the read did not judge.
  EXPECT_EQ(lamp(form->Label_lesen), "face");
  EXPECT_FALSE(form->par.FirstParameterRead);

  form->E_Eprom_lesenClick(form.get());
  EXPECT_FALSE(form->Ref_1->isChecked());
  EXPECT_FALSE(form->par.WithReferenceRun);
  EXPECT_EQ(lamp(form->Label_lesen), "green");
}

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

// The display functions copy the settings model into the controls, and the
// user's changes reach the model: both always show the same.
TEST_F(ReadTest, TheSettingControlsShowWhatTheSettingsModelHolds) {
  auto expectShown = [this](const char* when) {
    SCOPED_TRACE(when);
    const CompositionInputs& s = form->settingsModel().settings;
    for (const FieldRow& f : fieldTable())
      if (QCheckBox* box = form->switchBox(f.id)) EXPECT_EQ(box->isChecked(), s.*f.setting) << f.name;
    EXPECT_EQ(form->Register_17->text().toStdString(), s.spacingText);
    EXPECT_EQ(form->Register_18->text().toStdString(), s.axisText);
    EXPECT_EQ(form->seleres_1->currentIndex(), s.selectedEntry);
  };
  // Every switch the other way from the simulated unit's defaults.
  startWith([](sim::SimUnit& u) {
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

  form->ABZ_abschalten->setFocus();
  QTest::keyClick(form->ABZ_abschalten, Qt::Key_Space);
  form->Register_18->setFocus();
  QTest::keyClick(form->Register_18, Qt::Key_Backspace);
  EXPECT_TRUE(form->settingsModel().settings.abz);
  EXPECT_EQ(form->settingsModel().settings.axisText, "4");
  expectShown("after the user's changes");

  pressLesen();
  EXPECT_FALSE(form->ABZ_abschalten->isChecked());
  EXPECT_EQ(form->Register_18->text(), QStringLiteral("42"));
  expectShown("after a read");
}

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
  form->seleres_1CloseUp(form->seleres_1);
  EXPECT_EQ(form->Inkrementwert->caption(), QStringLiteral("Inkrementwert in mm 0"));
  EXPECT_EQ(form->par.IncrementMm, 0.0);
}

TEST_F(ReadTest, AxisFieldTakesDigitsAndBackspaceOnly) {
  start(1);
  TEdit* axis = form->Register_18;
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
  for (const char* refused : {"¹", "é", "a", " ", "😀"}) commit(axis, QString::fromUtf8(refused));
  EXPECT_EQ(axis->text(), QStringLiteral("1"));
  commit(axis, QString::fromUtf8("2é3"));
  EXPECT_EQ(axis->text(), QStringLiteral("123"));
  // A key that types several characters at once is filtered the same way.
  typeInto(axis, Qt::Key_unknown, QString::fromUtf8("😀"));
  typeInto(axis, Qt::Key_4, QString::fromUtf8("4²"));
  EXPECT_EQ(axis->text(), QStringLiteral("1234"));

  const QString text = form->seleres_1->currentText();
  for (QWidget* target : {static_cast<QWidget*>(form->seleres_1),
                          static_cast<QWidget*>(form->seleres_1->lineEdit())}) {
    commit(target, QString::fromUtf8("é"));
    commit(target, QStringLiteral("5"));
    typeInto(target, Qt::Key_unknown, QString::fromUtf8("µm"));
  }
  EXPECT_EQ(form->seleres_1->currentText(), text);
  EXPECT_EQ(form->seleres_1->currentIndex(), 1);
}

}  // namespace
}  // namespace velmora::testing

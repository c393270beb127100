// SPDX-License-Identifier: GPL-3.0-or-later
// The settings model's reactions, which the window and velmora-cli share:
// which change resets the lamps, when the increment is computed anew, and a
// text that is no number.
#include "core/SettingsModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/RuntimeError.h"
#include "sim/SimBackend.h"

namespace velmora {
namespace {

// Checks how the settings model answers a change: which lamps to reset, whether a new increment
// was computed, and whether a text failed to convert. The first test runs a table of single
// changes, each on a freshly read unit; the second shows three parameter reads in a row to follow
// the state after start-up. In these cases the lamps are reset all together, which kAll stands
// for, or not at all.
constexpr unsigned kAll = kLampWrite | kLampRead | kLampReset;

TEST(SettingsModel, EachChangeReactsOnceAndOnlyWhenItChangesSomething) {
  struct Case {
    const char* name;
    std::function<SettingsReaction(SettingsModel&, Session&)> change;
    unsigned lamps;
    // The increment is the spacing divided by the steps of the chosen entry: spacing 4 with 1000
    // steps gives 0.004, and a changed axis number computes 1 / 1000 = 0.001 again. An empty value
    // differs from 0: it says that nothing was computed.
    std::optional<double> increment;  // nullopt: none computed
    bool fails;
  };
  // After a read of the simulated unit: entry 1 (1000 steps), spacing "1",
  // axis "1", every switch on but the reference run (not set at start-up).
  const Case cases[] = {
      {"the same switch", [](SettingsModel& m, Session&) { return m.setSwitch(FieldId::AbzOutputs, true); }, 0,
       std::nullopt, false},
      {"another switch", [](SettingsModel& m, Session&) { return m.setSwitch(FieldId::AbzOutputs, false); },
       kAll, std::nullopt, false},
      {"the direction", [](SettingsModel& m, Session&) { return m.setSwitch(FieldId::CountingDirection, true); },
       kAll, std::nullopt, false},
      {"the same text", [](SettingsModel& m, Session& s) { return m.setText(s, FieldId::PeriodSpacing, "1"); }, 0,
       std::nullopt, false},
      {"another spacing", [](SettingsModel& m, Session& s) { return m.setText(s, FieldId::PeriodSpacing, "4"); },
       kAll, 0.004, false},
      {"another axis", [](SettingsModel& m, Session& s) { return m.setText(s, FieldId::AxisNumber, "9"); }, kAll,
       0.001, false},
      {"a spacing that is no number",
       [](SettingsModel& m, Session& s) { return m.setText(s, FieldId::PeriodSpacing, "x"); }, kAll,
       std::nullopt, true},
      {"the list closed on its entry", [](SettingsModel& m, Session& s) { return m.chooseResolution(s, 1); },
       kAll, 0.001, false},
      {"another entry", [](SettingsModel& m, Session& s) { return m.chooseResolution(s, 0); }, kAll, 0.0005,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is built anew for each case, since a change alters both the model and the
    // session.
    sim::SimBackend backend;
    backend.plug(false);
    Session session(backend);
    session.usb.USBEnumerate();
    // Called before the reads, as it makes the first parameter read leave the reference run box
    // alone; ref1 is therefore still false below.
    session.beginStartUp();
    SettingsModel model;
    ASSERT_TRUE(model.showRegisterRead(session).good());
    ASSERT_TRUE(model.showParameterRead(session).good());
    // The cases called "the same" rely on these start values. With another entry or switch they
    // would be real changes and expect the wrong reaction.
    ASSERT_EQ(model.settings.selectedEntry, 1);
    ASSERT_TRUE(model.settings.abz);
    ASSERT_FALSE(model.settings.ref1);

    const SettingsReaction r = c.change(model, session);
    EXPECT_EQ(r.lampsToReset, c.lamps);
    EXPECT_EQ(r.increment.has_value(), c.increment.has_value());
    // Both are checked before they are read, so a missing increment fails the line above and is
    // not dereferenced here.
    if (c.increment && r.increment) {
      EXPECT_DOUBLE_EQ(*r.increment, *c.increment);
      EXPECT_DOUBLE_EQ(session.par.IncrementMm, *c.increment);
    }
    // A failed conversion is kept in the reaction and not thrown at once, so the lamps to reset
    // are still reported with it. rethrowFailure throws it when the caller asks.
    EXPECT_EQ(static_cast<bool>(r.failure), c.fails);
    if (c.fails) {
      EXPECT_THROW(r.rethrowFailure(), EConvertError);
      EXPECT_EQ(model.settings.spacingText, "x") << "the text is taken, as the field shows it";
    }
  }
}

TEST(SettingsModel, TheFirstReadOfAStartUpLeavesTheReferenceRunAndALaterOneShowsIt) {
  sim::SimBackend backend;
  backend.plug(false);
  Session session(backend);
  session.usb.USBEnumerate();
  session.beginStartUp();
  SettingsModel model;
  ASSERT_TRUE(model.showRegisterRead(session).good());
  // Reading and showing are called separately here to get at the reaction of showParameterView.
  const ParameterReadResult first = session.parameterRead(model.settings);
  ASSERT_TRUE(first.view);
  const SettingsReaction r1 = model.showParameterView(session, *first.view);
  EXPECT_FALSE(model.settings.ref1);
  EXPECT_EQ(r1.lampsToReset, kAll) << "texts and switches changed";
  const ParameterReadResult second = session.parameterRead(model.settings);
  ASSERT_TRUE(second.view);
  // Only the reference run box differs from the first view, and this one change is enough to reset
  // all lamps.
  const SettingsReaction r2 = model.showParameterView(session, *second.view);
  EXPECT_TRUE(model.settings.ref1);
  EXPECT_EQ(r2.lampsToReset, kAll) << "the reference run box changed";
  const ParameterReadResult third = session.parameterRead(model.settings);
  ASSERT_TRUE(third.view);
  // Nothing differs any more, so no lamp is reset, but the increment is still given. Setting an
  // unchanged text, in contrast, gives none.
  const SettingsReaction r3 = model.showParameterView(session, *third.view);
  EXPECT_EQ(r3.lampsToReset, 0u) << "nothing changed";
  ASSERT_TRUE(r3.increment) << "the image's increment is shown again";
  EXPECT_DOUBLE_EQ(*r3.increment, 0.001);
}

}  // namespace
}  // namespace velmora

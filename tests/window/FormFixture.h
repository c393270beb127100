// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh window on simulated units per test, with every dialog answered by
// the test instead of a user.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form/TForm1.h"
#include "sim/SimBackend.h"

namespace velmora::testing {

// A lamp's or panel's colour by name, so that failures read well.
inline std::string colourName(const QColor& c) {
  if (c == clRed) return "red";
  if (c == clGreen) return "green";
  if (c == clYellow) return "yellow";
  if (c == clBtnFace()) return "face";
  return c.name().toStdString();
}
inline std::string lamp(const TPanel* panel) { return colourName(panel->color()); }

// Records every colour a panel takes, in order: also the ones an operation
// shows only while it runs. Setting the colour it already has is no change.
class LampLog : public QObject {
 public:
  explicit LampLog(TPanel* panel) {
    connect(panel, &TPanel::colorChanged, this,
            [this](const QColor& c) { colours.push_back(colourName(c)); });
  }
  std::vector<std::string> colours;
};

inline QStringList items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// What a read or a file load can change in the window and the state behind
// it (not the reply buffers), to show that one changed nothing.
struct WindowSnapshot {
  QStringList list;
  int selection;
  bool rot1, ref1, fehler, abz;
  QString axis, spacing, increment, serial;
  double incrementMm;
  int32_t stepsPerPeriod;
  uint8_t countBits, fineBits;
  bool fineVariant;
  Frame64 parameterImage;

  static WindowSnapshot of(const TForm1& f) {
    return {items(f.seleres_1),
            f.seleres_1->currentIndex(),
            f.ROT_1->isChecked(),
            f.Ref_1->isChecked(),
            f.Fehler_speichern_checkbox->isChecked(),
            f.ABZ_abschalten->isChecked(),
            f.Register_18->text(),
            f.Register_17->text(),
            f.Inkrementwert->caption(),
            f.Seriennummer->caption(),
            f.par.IncrementMm,
            f.reg.Resolution.StepsPerPeriod,
            f.reg.Resolution.CountBits,
            f.reg.Resolution.FineBits,
            f.reg.Resolution.FineVariant,
            f.par.ParameterImage};
  }
  bool operator==(const WindowSnapshot&) const = default;
};

class FormFixture : public ::testing::Test {
 protected:
  // Creates the window without running the start-up sequence.
  void createForm() {
    form = std::make_unique<TForm1>(backend);
    form->dialogs.showMessage = [this](const QString& t) { messages.push_back(t); };
    form->dialogs.showError = [this](const QString& t) { errors.push_back(t); };
    form->dialogs.confirm = [this](const QString& t) {
      questions.push_back(t);
      return confirmAnswer;
    };
    form->dialogs.runFileDialog = [this](QFileDialog& d) {
      lastDialog = &d;
      return nextFileName;
    };
  }

  // Plugs in units (without notices), creates the window and starts it.
  void start(int units = 1) {
    for (int i = 0; i < units; ++i) plugged.push_back(backend.plug(false));
    createForm();
    form->guarded([this] { form->FormCreate(form.get()); });
  }

  // Plugs in one unit, set up before the window starts, and starts the window.
  void startWith(const std::function<void(sim::SimUnit&)>& setup) {
    auto unit = std::make_shared<sim::SimUnit>();
    setup(*unit);
    backend.plug(unit, false);
    plugged.push_back(unit);
    createForm();
    form->guarded([this] { form->FormCreate(form.get()); });
  }

  // Two units, the second set up by the test before it is plugged in (a
  // release number or parameter bytes of its own, to tell it apart), and the
  // window started on them.
  void startTwoUnits(const std::function<void(sim::SimUnit&)>& setupSecond) {
    plugged.push_back(backend.plug(false));
    auto second = std::make_shared<sim::SimUnit>();
    setupSecond(*second);
    backend.plug(second, false);
    plugged.push_back(second);
    createForm();
    form->guarded([this] { form->FormCreate(form.get()); });
  }

  // The first unit plugged in.
  sim::SimUnit& unit() { return *plugged[0]; }

  // The controls that act on a unit.
  QList<QWidget*> deviceControls() const {
    return {form->Senden, form->SgLaden, form->SgSpeichern, form->Register_Lesen_Button,
            form->Ref_anfahren, form->USB_Device};
  }

  // The window as it shows that no unit is connected: the lamp red and
  // saying so, no control that needs a unit, the list empty and blank, no
  // polling.
  void expectDisconnectedDisplay() {
    EXPECT_EQ(form->USB_angeschlossen->color(), clRed);
    EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("Kein USB Gerät Verbunden"));
    EXPECT_EQ(form->Device_verbunden->caption(), QStringLiteral("Kein USB Gerät Verbunden"));
    for (QWidget* w : deviceControls()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(form->USB_Device->count(), 0);
    EXPECT_EQ(form->USB_Device->currentText(), QString());
    EXPECT_FALSE(form->Timer1->isActive());
  }

  // Ends the window and unplugs every unit: a fresh start for the next row
  // of a table.
  void reset() {
    TearDown();
    for (const auto& unit : plugged) backend.unplug(unit, false);
    plugged.clear();
    messages.clear();
    errors.clear();
    questions.clear();
    confirmAnswer = true;
    nextFileName.clear();
    lastDialog = nullptr;
  }

  // Lets queued events (notices, ticks) run.
  static void pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
  }

  // Opens a menu of the menu bar and clicks one of its entries, as a user does.
  void clickMenu(QMenu* menu, QAction* entry) {
    QMenuBar* bar = form->MainMenu1;
    form->show();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    pump(50);
    EXPECT_TRUE(menu->isVisible()) << "the menu opens";
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    pump(50);
  }

  // Runs polling ticks as the timer would.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) form->guarded([this] { form->Timer1Timer(form->Timer1); });
  }

  // Requests of one command code the unit received.
  std::vector<std::array<uint8_t, 64>> received(const sim::SimUnit& u, int command) const {
    std::vector<std::array<uint8_t, 64>> out;
    for (const auto& r : u.received)
      if (r[0] == command) out.push_back(r);
    return out;
  }

  void TearDown() override {
    if (form) form->Timer1->stop();
    form.reset();
  }

  sim::SimBackend backend;
  std::vector<std::shared_ptr<sim::SimUnit>> plugged;
  std::unique_ptr<TForm1> form;
  std::vector<QString> messages, errors, questions;
  bool confirmAnswer = true;
  QString nextFileName;
  QFileDialog* lastDialog = nullptr;
};

}  // namespace velmora::testing

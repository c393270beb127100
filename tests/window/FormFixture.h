#pragma once
// A fresh window on simulated units per test, with every dialog answered by
// the test instead of a user.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "sim/SimBackend.h"

namespace velmora::testing {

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

  // Lets queued events (notices, ticks) run.
  static void pump(int ms = 0) {
    QElapsedTimer t;
    t.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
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

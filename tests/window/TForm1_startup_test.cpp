// SPDX-License-Identifier: GPL-3.0-or-later
// Design state of the window and the start-up sequence.
#include "FormFixture.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>

#include <functional>

namespace velmora::testing {
namespace {

// Checks the window in two stages: as its constructor leaves it, through createForm() alone, and
// after FormCreate has looked for units, through start() or startTwoUnits(). The first stage
// compares names, places, captions and colours with tables and a rendered picture. The second
// begins with no, one or two units and follows the requests, the choice in the device list and the
// closing. Units are plugged in before the window starts, since they send no notice here.
class StartupTest : public FormFixture {};

TEST_F(StartupTest, DesignStateNamesPlacesAndCaptions) {
  createForm();
  struct Expect { const char* name; QRect place; const char* text; bool enabled; bool hidden; };
  const Expect table[] = {
      {"Senden", {49, 398, 203, 40}, "Schreiben", false, false},
      {"Register_Lesen_Button", {49, 450, 203, 42}, "Lesen", false, false},
      {"Ref_anfahren", {342, 398, 203, 40}, "Ref ?", false, false},
      {"SgLaden", {839, 243, 122, 24}, "Datei Öffnen", false, false},
      {"SgSpeichern", {839, 290, 122, 24}, "Datei Speichern", false, false},
      {"Zeitueberwachung_loeschen", {897, 20, 64, 40}, "CE", true, false},
      {"Reset_NQ", {632, 320, 203, 40}, "Reset", true, true},
  };
  for (const Expect& e : table) {
    auto* b = form->findChild<QPushButton*>(e.name);
    // Stops the test at a missing name, because the lines below dereference the pointer.
    ASSERT_NE(b, nullptr) << e.name;
    EXPECT_EQ(b->geometry(), e.place) << e.name;
    EXPECT_EQ(b->text(), QString::fromUtf8(e.text)) << e.name;
    EXPECT_EQ(b->isEnabled(), e.enabled) << e.name;
    // isHidden() tells whether the control itself was hidden. isVisible() would be false for every
    // row, as the window is not shown in this test.
    EXPECT_EQ(b->isHidden(), e.hidden) << e.name;
  }
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Sivora 2016 einstellen V40U"));
  EXPECT_EQ(form->client()->size(), QSize(1017, 688));
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät"));
  EXPECT_EQ(form->USB_angeschlossen->color(), clRed);
  EXPECT_EQ(form->Device_verbunden->caption(), QStringLiteral("Device ?"));
  EXPECT_EQ(form->Seriennummer->caption(), QStringLiteral("Seriennummer  "));
  EXPECT_EQ(form->seleres_1->count(), 4);
  // The four entries are there but none is chosen: -1 is the index of no selection.
  EXPECT_EQ(form->seleres_1->currentIndex(), -1);
  // The single entry is a placeholder. A start with a unit replaces it by the slot names.
  EXPECT_EQ(form->USB_Device->count(), 1);
  EXPECT_EQ(form->USB_Device->currentText(), QStringLiteral("USB Device"));
  EXPECT_FALSE(form->USB_Device->isEnabled());
  EXPECT_TRUE(form->ROT_1->isHidden());
  EXPECT_FALSE(form->ROT_1->isEnabled());
  EXPECT_TRUE(form->Register_17->isHidden());
  EXPECT_EQ(form->Timer1->interval(), 10);
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_EQ(form->Ergebnis->font().pixelSize(), 55);
  EXPECT_EQ(form->Ergebnis->text(), QStringLiteral("Ergebnis"));
  for (TPanel* p : {form->bereitF, form->CRC_FEHLER, form->AERR, form->Ferr})
    EXPECT_EQ(p->caption(), QStringLiteral("0"));
  // "Hilfe" first, a plain item of the bar; new capabilities only behind it.
  ASSERT_GE(form->MainMenu1->actions().size(), 1);
  EXPECT_EQ(form->MainMenu1->actions().first()->text(), QStringLiteral("Hilfe"));
  EXPECT_EQ(form->MainMenu1->actions().first()->menu(), nullptr);
  EXPECT_EQ(form->MainMenu1->actions().last()->text(), QStringLiteral("Extras"));
}

TEST_F(StartupTest, AtTheDesignFontsEveryControlStandsAtItsDesignPlace) {
  createForm();
  struct Place { const char* name; QRect rect; };
  // Rectangles are x, y, width and height within the client area. A control added to or taken from
  // the window needs its row changed here too, because the number of rows must equal the number of
  // direct children.
  const Place design[] = {
      {"Label7", {24, 24, 104, 24}},         {"seleres_1", {154, 21, 247, 32}},
      {"Label_Ref_1", {24, 65, 174, 24}},    {"Ref_1", {228, 63, 31, 33}},
      {"Label52", {24, 106, 136, 24}},       {"Register_18", {218, 100, 61, 32}},
      {"Label1", {24, 145, 164, 24}},        {"ABZ_abschalten", {228, 143, 31, 33}},
      {"Label2", {24, 180, 169, 24}},        {"Fehler_speichern_checkbox", {228, 177, 31, 33}},
      {"Inkrementwert", {24, 215, 230, 24}}, {"Seriennummer", {24, 252, 160, 24}},
      {"MB_Speicher", {24, 288, 139, 24}},   {"ROT2", {478, 241, 132, 24}},
      {"ROT_1", {649, 242, 24, 26}},         {"Register_17_", {478, 280, 248, 24}},
      {"Register_17", {757, 274, 61, 32}},   {"Reset_NQ", {632, 320, 203, 40}},
      {"Reset_P", {848, 320, 39, 40}},       {"Senden", {49, 398, 203, 40}},
      {"Schreiben", {267, 397, 40, 40}},     {"Register_Lesen_Button", {49, 450, 203, 42}},
      {"Label_lesen", {267, 450, 40, 41}},   {"Ref_anfahren", {342, 398, 203, 40}},
      {"USB_Device", {342, 454, 203, 32}},   {"Device_verbunden", {49, 514, 80, 22}},
      {"USB_angeschlossen", {49, 554, 166, 32}}, {"Fehler_Label", {248, 567, 63, 24}},
      {"Label38", {150, 342, 83, 19}},       {"Ergebnis", {336, 320, 237, 64}},
      {"Label46", {518, 28, 272, 24}},       {"bereitF", {839, 20, 40, 40}},
      {"Zeitueberwachung_loeschen", {897, 20, 64, 40}},
      {"Label47", {584, 82, 206, 24}},       {"CRC_FEHLER", {839, 74, 40, 40}},
      {"Button1", {897, 74, 64, 40}},        {"Label21", {604, 137, 186, 24}},
      {"AERR", {839, 129, 40, 40}},          {"AEER_Button", {897, 129, 64, 40}},
      {"Label45", {544, 188, 246, 24}},      {"Ferr", {839, 181, 40, 40}},
      {"Button3", {897, 181, 64, 40}},       {"SgLaden", {839, 243, 122, 24}},
      {"SgSpeichern", {839, 290, 122, 24}},
  };
  // Every control of the design surface is in the table.
  EXPECT_EQ(form->client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(),
            static_cast<qsizetype>(std::size(design)));
  for (const Place& p : design) {
    SCOPED_TRACE(p.name);
    auto* w = form->client()->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr);
    const QRect g = w->geometry();
    EXPECT_EQ(g.x(), p.rect.x());
    EXPECT_EQ(g.y(), p.rect.y());
    // For a label designed 104 by 24, a size of 110 by 24 passes and 100 by 24 fails, while its
    // corner must match to the pixel like that of the other controls.
    if (qobject_cast<TLabel*>(w)) {
      // A label sizes itself to its text: at least its design size.
      EXPECT_GE(g.width(), p.rect.width());
      EXPECT_GE(g.height(), p.rect.height());
    } else {
      EXPECT_EQ(g.width(), p.rect.width());
      EXPECT_EQ(g.height(), p.rect.height());
    }
  }
}

TEST_F(StartupTest, WindowAndNeutralLampsShareTheButtonFace) {
  // A theme whose windows and buttons differ.
  const QPalette saved = QApplication::palette();
  QPalette theme = saved;
  theme.setColor(QPalette::Window, QColor(0xD0, 0xE0, 0xFF));
  theme.setColor(QPalette::Button, QColor(0xEF, 0xE0, 0xC0));
  // Set before the window is built, so that its controls are created under the theme.
  QApplication::setPalette(theme);
  createForm();
  const QImage shot = form->grab().toImage();
  // The palette belongs to the whole application. It is put back before the first check, so that
  // later tests start with the usual colours whatever the result here.
  QApplication::setPalette(saved);

  QWidget* client = form->centralWidget();
  // The point (6, 6) lies on bare client area, as no control of the design starts left of 24 or
  // above 20. The picture covers the whole form, so client points are mapped to form coordinates
  // first.
  const QString window = shot.pixelColor(client->mapTo(form.get(), QPoint(6, 6))).name();
  const QString lampFace =
      shot.pixelColor(client->mapTo(form.get(), form->Schreiben->geometry().center())).name();
  // The three button bytes EF, E0, C0 give this name. A window painted in the theme's window
  // colour would give "#d0e0ff".
  EXPECT_EQ(window.toStdString(), "#efe0c0");  // the button face
  EXPECT_EQ(lampFace.toStdString(), window.toStdString());
  // The saved palette is in force again by now, so the lamp is expected to keep the colour it had
  // under the theme.
  EXPECT_EQ(form->Schreiben->color().name().toStdString(), window.toStdString());
}

TEST_F(StartupTest, NoUnitKeepsDesignState) {
  start(0);
  // The caption "Kein USB Gerät Verbunden" is for a connection that was lost. A start that finds
  // no unit leaves the design text and shows no message.
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät"));
  EXPECT_EQ(form->USB_angeschlossen->color(), clRed);
  EXPECT_EQ(form->Device_verbunden->caption(), QStringLiteral("Device ?"));
  for (QWidget* w : {static_cast<QWidget*>(form->Senden), static_cast<QWidget*>(form->SgLaden),
                     static_cast<QWidget*>(form->SgSpeichern),
                     static_cast<QWidget*>(form->Register_Lesen_Button),
                     static_cast<QWidget*>(form->Ref_anfahren),
                     static_cast<QWidget*>(form->USB_Device)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_EQ(form->usb.s.ModelName, "Velmora ?");
  EXPECT_TRUE(messages.empty());
}

TEST_F(StartupTest, OneUnitConnectsReadsAndPolls) {
  start(1);
  EXPECT_EQ(form->USB_angeschlossen->caption(), QStringLiteral("USB Gerät Verbunden"));
  EXPECT_EQ(form->USB_angeschlossen->color(), clGreen);
  EXPECT_EQ(form->Device_verbunden->caption(),
            QStringLiteral("Velmora 2016: USB Version 2.61 PID F2D6"));
  for (QWidget* w : {static_cast<QWidget*>(form->Senden), static_cast<QWidget*>(form->SgLaden),
                     static_cast<QWidget*>(form->SgSpeichern),
                     static_cast<QWidget*>(form->Register_Lesen_Button),
                     static_cast<QWidget*>(form->Ref_anfahren),
                     static_cast<QWidget*>(form->USB_Device)})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  // One unit gives two entries: slot 0 and an empty one behind it, which selects no unit.
  ASSERT_EQ(form->USB_Device->count(), 2);
  EXPECT_EQ(form->USB_Device->itemText(0), QStringLiteral("USB_Device 0"));
  EXPECT_EQ(form->USB_Device->itemText(1), QString());
  EXPECT_EQ(form->USB_Device->currentIndex(), 0);
  EXPECT_TRUE(form->Timer1->isActive());
  // One register read, then two parameter reads.
  EXPECT_EQ(received(*plugged[0], 2).size(), 1u);
  EXPECT_EQ(received(*plugged[0], 4).size(), 2u);
  EXPECT_EQ(form->Label_lesen->color(), clGreen);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(StartupTest, ChoosingNoEntryInTheDeviceListChoosesNoUnit) {
  // As the empty entry does: what follows reaches no unit, rather than the
  // unit chosen before while the list shows something else.
  const auto cases = {
      std::function<void(TComboBox*)>([](TComboBox* b) { b->setItemIndexSilently(-1); }),
      // Text typed into the list that matches no entry.
      std::function<void(TComboBox*)>([](TComboBox* b) {
        // Index 0 is a valid slot, so the text set next has to overrule it: "USB_Device 7" matches
        // no entry and must count as no choice.
        b->setItemIndexSilently(0);
        b->lineEdit()->setText(QStringLiteral("USB_Device 7"));
      }),
  };
  for (const auto& choose : cases) {
    start(1);
    // All requests are counted below, so a polling tick in between would spoil the comparison. It
    // could also raise the message before the steps under test do.
    form->Timer1->stop();
    const size_t before = plugged[0]->received.size();
    choose(form->USB_Device);
    form->guarded([this] { form->USB_DeviceCloseUp(form->USB_Device); });
    form->Senden->click();
    EXPECT_TRUE(errors.empty());
    // Exactly one message is expected for the close-up and the press together.
    EXPECT_EQ(messages, (std::vector<QString>{QStringLiteral("Device nicht verbunden")}));
    EXPECT_EQ(plugged[0]->received.size(), before);
    EXPECT_EQ(lamp(form->Schreiben), "red");
    // The message is shown once per window, so the next row needs a new window as well as an empty
    // message list.
    reset();
  }
}

TEST_F(StartupTest, ChoosingTheSecondUnitReadsItAndLabelsIt) {
  // Release number 209 is shown as 2.09, while a unit left at its defaults shows 2.61. The label
  // therefore proves which of the two is selected.
  startTwoUnits([](sim::SimUnit& second) { second.releaseNumber = 209; });
  ASSERT_EQ(form->USB_Device->count(), 3);
  const sim::SimUnit& second = *plugged[1];
  const size_t before = received(second, 2).size();
  // The index is set before the handler is called, because the handler takes the choice from the
  // list.
  form->USB_Device->setItemIndexSilently(1);
  form->guarded([this] { form->USB_DeviceCloseUp(form->USB_Device); });
  EXPECT_EQ(form->usb.s.SelectedIndex, 1);
  EXPECT_EQ(received(second, 2).size(), before + 1);
  EXPECT_EQ(form->Device_verbunden->caption(),
            QStringLiteral("Velmora 2016: USB Version 2.09 PID F2D6"));
}

TEST_F(StartupTest, CloseClosesEveryUnit) {
  start(2);
  // Two units hold four handles, two for each.
  EXPECT_EQ(backend.openHandles(), 4);
  form->close();
  // The form object still exists here and is destroyed in TearDown(), so the handles must have
  // been released by close() and not by the destructor.
  EXPECT_EQ(backend.openHandles(), 0);
}

}  // namespace
}  // namespace velmora::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's design: every control in its place, font and caption,
// the menu and the scrolling client area.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <type_traits>
#include <variant>

#include "app/form/TForm1.h"

namespace velmora {

namespace {

constexpr QSize kClientSize(1017, 688);
// The least room between a counter caption and its counter.
constexpr int kCaptionGap = 6;
constexpr int kCounterX = 839;

// The window's fonts.
enum class Face { Inherit, Default, Label, Button, Caption, Result, Files };

QFont fontOf(Face face) {
  struct Font { const char* family; int px; bool bold; };
  static constexpr Font fonts[] = {{"MS Sans Serif", 11, false}, {"MS Sans Serif", 11, false},
                                   {"Arial", 21, true},          {"Arial", 19, true},
                                   {"Arial", 16, true},          {"Arial", 55, true},
                                   {"Tahoma", 15, false}};
  const Font& f = fonts[static_cast<int>(face)];
  QFont font(QString::fromLatin1(f.family));
  font.setPixelSize(f.px);
  if (f.bold) font.setBold(true);
  return font;
}

// The colour of a control's text.
enum class Ink { Keep, Black, Text, Red };

void setInk(QWidget* w, Ink ink) {
  if (ink == Ink::Keep) return;
  const QColor c = ink == Ink::Black ? QColor(Qt::black)
                   : ink == Ink::Red ? clRed
                                     : QApplication::palette().color(QPalette::WindowText);
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::ButtonText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

enum : unsigned {
  kOff = 1,           // disabled
  kHidden = 2,        // a carrier the program reads and writes, never shown
  kRightAligned = 4,  // a label that grows to the left
};

using ControlSlot = std::variant<TLabel* TForm1::*, QCheckBox* TForm1::*, TEdit* TForm1::*,
                                 TComboBox* TForm1::*, QPushButton* TForm1::*, TPanel* TForm1::*>;

// One control of the design: where it stands, its font, caption and state.
// The order is the design's, which is also the keyboard's.
struct ControlRow {
  ControlSlot slot;
  const char* name;
  QRect place;
  Face face;
  const char* caption = nullptr;
  Ink ink = Ink::Keep;
  unsigned flags = 0;
  // A label's rightmost room: a caption wider than its room in another font
  // moves left rather than under the control to its right.
  int rightLimit = -1;
};

using F = TForm1;
const ControlRow kControls[] = {
    // Settings column.
    {&F::Label7, "Label7", {24, 24, 104, 24}, Face::Label, "Auflösung", Ink::Black},
    {&F::seleres_1, "seleres_1", {154, 21, 247, 32}, Face::Label},
    {&F::Label_Ref_1, "Label_Ref_1", {24, 65, 174, 24}, Face::Label, "mit Referenzfahrt", Ink::Black},
    {&F::Ref_1, "Ref_1", {228, 63, 31, 33}, Face::Label},
    {&F::Label52, "Label52", {24, 106, 136, 24}, Face::Label, "Achsnummer", Ink::Black},
    {&F::Register_18, "Register_18", {218, 100, 61, 32}, Face::Label},
    {&F::Label1, "Label1", {24, 145, 164, 24}, Face::Label, "ABZ einschalten", Ink::Black},
    {&F::ABZ_abschalten, "ABZ_abschalten", {228, 143, 31, 33}, Face::Label},
    {&F::Label2, "Label2", {24, 180, 169, 24}, Face::Label, "Fehler speichern", Ink::Black},
    {&F::Fehler_speichern_checkbox, "Fehler_speichern_checkbox", {228, 177, 31, 33}, Face::Label},
    {&F::Inkrementwert, "Inkrementwert", {24, 215, 230, 24}, Face::Label, "Inkrementwert in mm ?", Ink::Black},
    {&F::Seriennummer, "Seriennummer", {24, 252, 160, 24}, Face::Label, "Seriennummer  ", Ink::Text},
    {&F::MB_Speicher, "MB_Speicher", {24, 288, 139, 24}, Face::Label, "2MB Speicher", Ink::Text},
    // Hidden carriers.
    {&F::ROT2, "ROT2", {478, 241, 132, 24}, Face::Label, "Drehrichtung", Ink::Black, kOff | kHidden},
    {&F::ROT_1, "ROT_1", {649, 242, 24, 26}, Face::Label, nullptr, Ink::Keep, kOff | kHidden},
    {&F::Register_17_, "Register_17_", {478, 280, 248, 24}, Face::Label, "Perioden Abstand in mm", Ink::Black,
     kOff | kHidden},
    {&F::Register_17, "Register_17", {757, 274, 61, 32}, Face::Label, nullptr, Ink::Keep, kOff | kHidden},
    {&F::Reset_NQ, "Reset_NQ", {632, 320, 203, 40}, Face::Button, "Reset", Ink::Keep, kHidden},
    {&F::Reset_P, "Reset_P", {848, 320, 39, 40}, Face::Default, nullptr, Ink::Keep, kHidden},
    // Operations, connection and device.
    {&F::Senden, "Senden", {49, 398, 203, 40}, Face::Button, "Schreiben", Ink::Keep, kOff},
    {&F::Schreiben, "Schreiben", {267, 397, 40, 40}, Face::Inherit},
    {&F::Register_Lesen_Button, "Register_Lesen_Button", {49, 450, 203, 42}, Face::Button, "Lesen", Ink::Keep, kOff},
    {&F::Label_lesen, "Label_lesen", {267, 450, 40, 41}, Face::Inherit},
    {&F::Ref_anfahren, "Ref_anfahren", {342, 398, 203, 40}, Face::Button, "Ref ?", Ink::Keep, kOff},
    {&F::USB_Device, "USB_Device", {342, 454, 203, 32}, Face::Label, nullptr, Ink::Keep, kOff},
    {&F::Device_verbunden, "Device_verbunden", {49, 514, 80, 22}, Face::Button, "Device ?", Ink::Red},
    {&F::USB_angeschlossen, "USB_angeschlossen", {49, 554, 166, 32}, Face::Default, "USB Gerät"},
    {&F::Fehler_Label, "Fehler_Label", {248, 567, 63, 24}, Face::Label, "Fehler", Ink::Red},
    // Measurement display; the result grows to the left, so its digits stay
    // where they are.
    {&F::Label38, "Label38", {150, 342, 83, 19}, Face::Caption, "Ergebnis : ", Ink::Black},
    {&F::Ergebnis, "Ergebnis", {336, 320, 237, 64}, Face::Result, "Ergebnis", Ink::Red, kRightAligned},
    // Error counters: caption, counter, clear button.
    {&F::Label46, "Label46", {518, 28, 272, 24}, Face::Label, "Zeitüberschreitungsfehler :", Ink::Black, 0,
     kCounterX - kCaptionGap},
    {&F::bereitF, "bereitF", {kCounterX, 20, 40, 40}, Face::Label, "0"},
    {&F::Zeitueberwachung_loeschen, "Zeitueberwachung_loeschen", {897, 20, 64, 40}, Face::Button, "CE"},
    {&F::Label47, "Label47", {584, 82, 206, 24}, Face::Label, "Prüfsummenfehler  :", Ink::Black, 0,
     kCounterX - kCaptionGap},
    {&F::CRC_FEHLER, "CRC_FEHLER", {kCounterX, 74, 40, 40}, Face::Label, "0"},
    {&F::Button1, "Button1", {897, 74, 64, 40}, Face::Button, "CE"},
    {&F::Label21, "Label21", {604, 137, 186, 24}, Face::Label, "Spannungsfehler :", Ink::Black, 0,
     kCounterX - kCaptionGap},
    {&F::AERR, "AERR", {kCounterX, 129, 40, 40}, Face::Label, "0"},
    {&F::AEER_Button, "AEER_Button", {897, 129, 64, 40}, Face::Button, "CE"},
    {&F::Label45, "Label45", {544, 188, 246, 24}, Face::Label, "Geschwindigkeisfehler  :", Ink::Black, 0,
     kCounterX - kCaptionGap},
    {&F::Ferr, "Ferr", {kCounterX, 181, 40, 40}, Face::Label, "0"},
    {&F::Button3, "Button3", {897, 181, 64, 40}, Face::Button, "CE"},
    // Files.
    {&F::SgLaden, "SgLaden", {kCounterX, 243, 122, 24}, Face::Files, "Datei Öffnen", Ink::Keep, kOff},
    {&F::SgSpeichern, "SgSpeichern", {kCounterX, 290, 122, 24}, Face::Files, "Datei Speichern", Ink::Keep, kOff},
};

QString captionOf(const ControlRow& row) {
  return row.caption ? QString::fromUtf8(row.caption) : QString();
}

// Makes one control of the table, in its place, font and state.
template <class W>
W* makeControl(const ControlRow& row, QWidget* client) {
  W* w;
  if constexpr (std::is_same_v<W, QPushButton>)
    w = new QPushButton(captionOf(row), client);
  else
    w = new W(client);
  w->setObjectName(QString::fromLatin1(row.name));
  if constexpr (std::is_same_v<W, TLabel>) {
    w->setDesignGeometry(row.place);
    if (row.flags & kRightAligned) w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    w->rightLimit = row.rightLimit;
  } else {
    w->setGeometry(row.place);
  }
  if constexpr (std::is_same_v<W, TPanel>) {
    // A fixed size: a new caption then asks for no new layout.
    w->setFixedSize(row.place.size());
    w->setColor(clBtnFace());
  }
  if (row.face != Face::Inherit) w->setFont(fontOf(row.face));
  setInk(w, row.ink);
  if constexpr (std::is_same_v<W, TLabel> || std::is_same_v<W, TPanel>)
    if (row.caption) w->setCaption(captionOf(row));
  if constexpr (std::is_same_v<W, QPushButton>) w->setFocusPolicy(Qt::StrongFocus);
  if (row.flags & kOff) w->setEnabled(false);
  if (row.flags & kHidden) w->hide();
  return w;
}

}  // namespace

void TForm1::createControls() {
  setWindowTitle(QStringLiteral("Sivora 2016 einstellen V40U"));
  QWidget* client = createClient();
  createMenu();
  Timer1 = new TTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(pollingInterval_);
  Timer1->setTimerType(Qt::PreciseTimer);

  for (const ControlRow& row : kControls)
    std::visit(
        [&](auto member) {
          using W = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
          this->*member = makeControl<W>(row, client);
        },
        row.slot);
  // The resolution is chosen, never typed.
  seleres_1->keepsUnmatchedText = false;
  seleres_1->setItemsSilently({"0,5", "1", "5", "10"});
  seleres_1->setTextSilently(QString());
  USB_Device->setItemsSilently({QString()});
  USB_Device->setTextSilently(QStringLiteral("USB Device"));
  USB_angeschlossen->setColor(clRed);
  SgLaden->setToolTip(QStringLiteral("eeprom schreiben / eeprom Lesen"));
  // The check boxes stand right of their labels, also when a wider font
  // makes the labels grow.
  for (TLabel* l : {Label_Ref_1, Label1, Label2})
    connect(l, &TLabel::sized, this, &TForm1::placeCheckColumn);
  placeCheckColumn();

  // Client area plus the menu bar; never larger, smaller where the screen is.
  designSize_ = QSize(kClientSize.width(), kClientSize.height() + MainMenu1->sizeHint().height());
  setMaximumSize(designSize_);
  setMinimumSize(160, 120);
  resize(designSize_);
}

QWidget* TForm1::createClient() {
  auto* client = new QWidget;
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(kClientSize);
  client->setFont(fontOf(Face::Default));
  // On a screen smaller than the design the client area scrolls; the
  // controls keep their design places.
  clientScroll_ = new QScrollArea(this);
  clientScroll_->setObjectName(QStringLiteral("clientScroll"));
  clientScroll_->setFrameShape(QFrame::NoFrame);
  clientScroll_->setWidgetResizable(false);
  clientScroll_->setWidget(client);
  setCentralWidget(clientScroll_);
  // The window is button face, the colour of a neutral lamp, so that a lamp
  // at rest does not stand out as a patch where a theme gives windows another.
  QPalette face = palette();
  face.setColor(QPalette::Window, clBtnFace());
  setPalette(face);
  return client;
}

void TForm1::createMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  MainMenu1->setNativeMenuBar(false);
  // "Hilfe" sits directly in the menu bar.
  Hilfe1 = MainMenu1->addAction(QStringLiteral("Hilfe"));
  Hilfe1->setObjectName(QStringLiteral("Hilfe1"));
  // Added capabilities go behind "Hilfe", which keeps its place.
  Extras1 = MainMenu1->addMenu(QStringLiteral("Extras"));
  Extras1->setObjectName(QStringLiteral("Extras1"));
  Extras1->menuAction()->setObjectName(QStringLiteral("Extras1Menu"));
  Verlauf1 = Extras1->addAction(QStringLiteral("Verlauf…"));
  Verlauf1->setObjectName(QStringLiteral("Verlauf1"));
  Geraeteinformationen1 = Extras1->addAction(QStringLiteral("Geräteinformationen…"));
  Geraeteinformationen1->setObjectName(QStringLiteral("Geraeteinformationen1"));
  Extras1->addSeparator()->setObjectName(QStringLiteral("ExtrasTrenner1"));
  Mitschnitt1 = Extras1->addAction(QString());
  Mitschnitt1->setObjectName(QStringLiteral("Mitschnitt1"));
  showTraceState();
}

}  // namespace velmora

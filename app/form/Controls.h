// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small widgets with the event semantics the window's operations rely on.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <functional>

namespace velmora {

// Turns a key event into the character a key-press handler sees (0: none).
inline QChar typedChar(const QKeyEvent* e) {
  if (e->key() == Qt::Key_Backspace) return QChar(8);
  // Delete edits the text but is no typed character (some platforms give it 0x7F).
  if (e->key() == Qt::Key_Delete) return QChar(0);
  const QString t = e->text();
  return t.size() == 1 ? t.at(0) : QChar(0);
}

// Two reusable text buffers for a caption that changes on every polling
// cycle: the control keeps one while the next text is written into the other,
// so a new caption costs no heap allocation.
class CaptionBuffer {
 public:
  CaptionBuffer() {
    for (QString& b : buffers_) b.reserve(32);
  }
  const QString& next(const char* text, int length) {
    which_ ^= 1;
    QString& b = buffers_[which_];
    b.resize(length);
    QChar* out = b.data();
    for (int i = 0; i < length; ++i) out[i] = QLatin1Char(text[i]);
    return b;
  }

 private:
  QString buffers_[2];
  int which_ = 0;
};

// A label that grows to its text, in the font it is actually drawn with (a
// stand-in font can be wider than the design's). It keeps its design left
// edge and grows rightwards; a right-aligned label keeps its right edge.
class TLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  bool autoSize = true;
  // Where the control to its right begins (-1: none). The label grows
  // rightwards up to there; only a text too wide for that room moves its
  // left edge leftwards, so that it never covers that control.
  int rightLimit = -1;
  // The design place: where it stands, and its least size.
  void setDesignGeometry(const QRect& place);
  QRect designGeometry() const { return design_; }
  void setCaption(const QString& text);
  QString caption() const { return text(); }
  // Fits the label to its text now (done by setCaption and on font changes).
  void fitToText();
  // How many times a text's size was measured (laid out).
  int measurements() const { return measurements_; }

 signals:
  // The label took another place or size.
  void sized();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  QRect design_;
  // The sizes of the last few texts in the current font: a caption that
  // switches between two texts every polling cycle (the error hint) is
  // measured once per text, not laid out again on every switch.
  struct FittedSize {
    QString text;
    QSize size;
  };
  QSize fittedSize(const QString& text);
  // Whether one line of text certainly fits room, judged from the advances of
  // its characters: a position that changes every cycle is then not laid out.
  bool surelyFits(const QString& text, const QSize& room);
  std::array<FittedSize, 2> fitted_;
  int nextFitted_ = 0;
  int measurements_ = 0;
  // Per Latin-1 character in the current font: its advance in pixels,
  // kUnknownAdvance before it is asked for, kNoAdvance where the fast
  // judgement does not apply (not in the font itself, or a control character).
  static constexpr uint16_t kUnknownAdvance = 0xFFFF, kNoAdvance = 0xFFFE;
  static constexpr std::array<uint16_t, 256> unknownAdvances() {
    std::array<uint16_t, 256> a{};
    a.fill(kUnknownAdvance);
    return a;
  }
  std::array<uint16_t, 256> advances_ = unknownAdvances();
  int lineHeight_ = -1;  // of a measured single line in the current font
  void forgetMeasurements();
};

// A panel that paints its own colour; the colour can be read back.
class TPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TPanel(QWidget* parent = nullptr);
  void setColor(const QColor& c);
  QColor color() const { return color_; }
  void setCaption(const QString& text) { setText(text); }
  QString caption() const { return text(); }

 signals:
  void colorChanged(const QColor& c);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor color_;
};

// Editable combo box whose close-up follows every change of the chosen entry
// by the user, so that the program acts on what the list shows: it is raised
// once each time the drop-down closes (after the entry chosen in it is
// applied), once for each change by the arrow and paging keys or the wheel on
// the closed list, and once when typed text is taken (Return, or leaving the
// list). The wheel changes the entry only while the list has the keyboard
// focus; otherwise it scrolls what the list stands in. Typed characters (keys
// and input-method text) pass through an optional filter first.
class TComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TComboBox(QWidget* parent = nullptr);
  // Gets the typed character; setting it to 0 discards the key.
  std::function<void(QChar&)> onKeyPress;
  // Typed text that matches no entry: kept with no entry chosen (true), or
  // replaced by the chosen entry's text, for a list that takes no text.
  bool keepsUnmatchedText = true;
  void showPopup() override;
  void hidePopup() override;
  // What a screen reader says for an entry with no text.
  void setEmptyEntryName(const QString& name);
  void setItemsSilently(const QStringList& items);
  void setItemIndexSilently(int index);
  void setTextSilently(const QString& text);
  // The selected entry, or -1 when the text in the edit part is not that
  // entry's (the user typed something else).
  int itemIndex() const;

 signals:
  void closeUp();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void nameEmptyEntries();
  QString emptyEntryName_;
  // Raises the close-up now, unless the drop-down's is already on its way.
  void raiseCloseUp();
  // The typed text chooses the entry it names, or none, and is acted on.
  void takeTypedText();
  void chooseTypedText();
  bool closeUpPending_ = false;
  // Disabled or emptied since the drop-down opened: its close-up would act on
  // a list that no longer holds what the user saw.
  bool closeUpVoid_ = false;
  bool textTyped_ = false;  // the user changed the text since it was last taken
};

// Edit field whose typed characters (keys and input-method text) pass
// through an optional filter.
class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
  std::function<void(QChar&)> onKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
};

}  // namespace velmora

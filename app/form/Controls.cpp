// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/Controls.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <algorithm>

#include <optional>

namespace velmora {

void TLabel::setDesignGeometry(const QRect& place) {
  design_ = place;
  setGeometry(place);
}

void TLabel::setCaption(const QString& text) {
  setText(text);
  fitToText();
}

QSize TLabel::fittedSize(const QString& text) {
  for (const FittedSize& f : fitted_)
    if (f.size.isValid() && f.text == text) return f.size;
  ++measurements_;
  FittedSize& f = fitted_[static_cast<size_t>(nextFitted_)];
  nextFitted_ = (nextFitted_ + 1) % static_cast<int>(fitted_.size());
  f.text = text;
  f.size = sizeHint();
  if (!wordWrap() && !text.contains(QLatin1Char('\n'))) lineHeight_ = f.size.height();
  return f.size;
}

bool TLabel::surelyFits(const QString& text, const QSize& room) {
  if (lineHeight_ < 0 || lineHeight_ > room.height() || wordWrap() || textFormat() == Qt::RichText ||
      margin() != 0 || frameWidth() != 0 || indent() > 0)
    return false;
  const QFontMetrics fm = fontMetrics();
  int width = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Rich text and anything beyond Latin-1 take the full measurement.
    if (u >= advances_.size() || u == u'<' || u == u'&') return false;
    uint16_t& a = advances_[u];
    if (a == kUnknownAdvance) {
      const int adv = fm.horizontalAdvance(c);
      a = (u < 0x20 || !fm.inFont(c) || adv < 0 || adv >= kNoAdvance) ? kNoAdvance
                                                                      : static_cast<uint16_t>(adv);
    }
    if (a == kNoAdvance) return false;
    width += a;
  }
  // Room for what the sum of advances leaves out: kerning, and the last glyph
  // reaching past its advance.
  const int slack = 2 + fm.height() / 6;
  return width + slack <= room.width();
}

void TLabel::fitToText() {
  if (!autoSize) return;
  const QRect place = design_.isValid() ? design_ : geometry();
  const QString t = text();
  QSize hint;
  if (surelyFits(t, place.size()))
    hint = QSize(0, lineHeight_);
  else
    hint = fittedSize(t);
  // The design size is the least size: at the design's fonts the label keeps
  // its design place, and a label paints no background, so the extra room
  // shows nothing.
  const int w = std::max(place.width(), hint.width());
  const int h = std::max(place.height(), hint.height());
  int x = place.x();
  if (alignment() & Qt::AlignRight)
    x = place.x() + place.width() - w;
  else if (rightLimit >= 0 && x + w > rightLimit)
    x = rightLimit - w;
  const QRect fitted(x, place.y(), w, h);
  if (fitted == geometry()) return;
  setGeometry(fitted);
  emit sized();
}

void TLabel::forgetMeasurements() {
  for (FittedSize& f : fitted_) f = FittedSize{};
  advances_.fill(kUnknownAdvance);
  lineHeight_ = -1;
}

void TLabel::changeEvent(QEvent* e) {
  // Another font or style measures every text anew.
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) forgetMeasurements();
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange) fitToText();
}

TPanel::TPanel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

void TPanel::setColor(const QColor& c) {
  // Painted by the panel itself: a colour change on the polling path costs
  // no palette copy.
  if (c == color_) return;
  color_ = c;
  update();
  emit colorChanged(c);
}

void TPanel::paintEvent(QPaintEvent* e) {
  {
    QPainter p(this);
    p.fillRect(rect(), color_);
  }
  QLabel::paintEvent(e);
}

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // No focus by the wheel: a wheel turned over the list on the way through
  // the window scrolls the window and leaves the entry alone.
  setFocusPolicy(Qt::StrongFocus);
  lineEdit()->installEventFilter(this);
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { textTyped_ = true; });
  // A list filled anew has nothing typed into it.
  connect(model(), &QAbstractItemModel::modelReset, this, [this] { textTyped_ = false; });
  auto emptied = [this] {
    if (count() == 0) closeUpVoid_ = true;
  };
  connect(model(), &QAbstractItemModel::modelReset, this, emptied);
  connect(model(), &QAbstractItemModel::rowsRemoved, this, emptied);
  connect(model(), &QAbstractItemModel::rowsInserted, this, &TComboBox::nameEmptyEntries);
  connect(model(), &QAbstractItemModel::dataChanged, this, &TComboBox::nameEmptyEntries);
}

void TComboBox::setEmptyEntryName(const QString& name) {
  emptyEntryName_ = name;
  nameEmptyEntries();
}

void TComboBox::nameEmptyEntries() {
  if (emptyEntryName_.isEmpty()) return;
  for (int i = 0; i < count(); ++i)
    if (itemText(i).isEmpty() && itemData(i, Qt::AccessibleTextRole).toString() != emptyEntryName_)
      setItemData(i, emptyEntryName_, Qt::AccessibleTextRole);
}

void TComboBox::showPopup() {
  closeUpVoid_ = false;
  QComboBox::showPopup();
}

void TComboBox::changeEvent(QEvent* e) {
  // Disabling closes the drop-down: that close-up is no choice of the user's.
  if (e->type() == QEvent::EnabledChange && !isEnabled()) closeUpVoid_ = true;
  QComboBox::changeEvent(e);
}

void TComboBox::hidePopup() {
  const bool wasShown = view() && view()->isVisible();
  QComboBox::hidePopup();
  // The list applies a clicked or Return-chosen entry only after the popup is
  // hidden: the close-up comes once that is done, so it sees the new entry.
  if (!wasShown || closeUpPending_) return;
  closeUpPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        closeUpPending_ = false;
        if (closeUpVoid_) {
          textTyped_ = false;
          return;
        }
        // Typed and then closed with Escape: the text decides, as on Return.
        if (textTyped_) chooseTypedText();
        emit closeUp();
      },
      Qt::QueuedConnection);
}

void TComboBox::raiseCloseUp() {
  textTyped_ = false;
  if (!closeUpPending_) emit closeUp();
}

void TComboBox::chooseTypedText() {
  textTyped_ = false;
  const QString text = currentText();
  // Matched as Return matches it, whatever the case.
  const int match = findText(text, Qt::MatchFixedString);
  const QSignalBlocker block(this);
  if (match >= 0) {
    setCurrentIndex(match);
    setEditText(itemText(match));
  } else if (keepsUnmatchedText) {
    setCurrentIndex(-1);
    setEditText(text);
  } else {
    setEditText(itemText(currentIndex()));
  }
}

void TComboBox::takeTypedText() {
  chooseTypedText();
  raiseCloseUp();
}

void TComboBox::wheelEvent(QWheelEvent* e) {
  if (!hasFocus()) {
    // Passed on to the parents: the scroll area around the list scrolls.
    e->ignore();
    return;
  }
  const int before = currentIndex();
  QComboBox::wheelEvent(e);
  if (currentIndex() != before) raiseCloseUp();
}

void TComboBox::focusOutEvent(QFocusEvent* e) {
  QComboBox::focusOutEvent(e);
  // Leaving the list for another control takes what was typed; its own
  // drop-down, a menu or another window taking the focus does not.
  if (textTyped_ && e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason)
    takeTypedText();
}

void TComboBox::setItemsSilently(const QStringList& items) {
  const QSignalBlocker block(this);
  clear();
  addItems(items);
  setCurrentIndex(-1);
  textTyped_ = false;
}

void TComboBox::setItemIndexSilently(int index) {
  const QSignalBlocker block(this);
  setCurrentIndex(index);
  textTyped_ = false;
}

void TComboBox::setTextSilently(const QString& text) {
  const QSignalBlocker block(this);
  setEditText(text);
  textTyped_ = false;
}

int TComboBox::itemIndex() const {
  const int i = currentIndex();
  return i >= 0 && itemText(i) == currentText() ? i : -1;
}

namespace {

using CharFilter = std::function<void(QChar&)>;

// Runs every character of a text through the filter and keeps those it lets
// pass; a surrogate pair stays only when both halves pass.
QString filterText(const CharFilter& filter, const QString& text) {
  QString kept;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype n =
        text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    QString part = text.mid(i, n);
    bool pass = true;
    for (QChar& c : part) {
      filter(c);
      pass = pass && !c.isNull();
    }
    if (pass) kept += part;
    i += n;
  }
  return kept;
}

// A key's typed characters through the filter. Returns nothing when the key
// may go on as it is; otherwise the key is taken here and the returned text
// (what passed of a key that types several characters) goes in instead.
std::optional<QString> filterKey(const CharFilter& filter, QKeyEvent* e) {
  if (!filter) return std::nullopt;
  if (e->text().size() > 1 && e->key() != Qt::Key_Backspace && e->key() != Qt::Key_Delete) {
    QString kept = filterText(filter, e->text());
    if (kept == e->text()) return std::nullopt;
    return kept;
  }
  QChar c = typedChar(e);
  if (c.isNull()) return std::nullopt;  // not a character: arrows, Delete and the like
  filter(c);
  if (!c.isNull()) return std::nullopt;
  return QString();
}

// Text an input method commits (dead keys, compose, IBus) is typed text too.
void filterCommit(const CharFilter& filter, QInputMethodEvent* e) {
  if (!filter || e->commitString().isEmpty()) return;
  const QString kept = filterText(filter, e->commitString());
  if (kept != e->commitString())
    e->setCommitString(kept, e->replacementStart(), e->replacementLength());
}

}  // namespace

void TComboBox::keyPressEvent(QKeyEvent* e) {
  if (const auto kept = filterKey(onKeyPress, e)) {
    if (!kept->isEmpty()) {
      lineEdit()->insert(*kept);
      textTyped_ = true;
    }
    return;
  }
  const int before = currentIndex();
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  QComboBox::keyPressEvent(e);
  // A key that opened the drop-down: its close-up follows when it closes.
  if (view() && view()->isVisible()) return;
  if (currentIndex() != before)
    raiseCloseUp();  // arrow and paging keys, or Return on text naming another entry
  else if (enter && textTyped_)
    takeTypedText();
}

void TComboBox::inputMethodEvent(QInputMethodEvent* e) {
  filterCommit(onKeyPress, e);
  QComboBox::inputMethodEvent(e);
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit()) {
    if (event->type() == QEvent::KeyPress) {
      if (const auto kept = filterKey(onKeyPress, static_cast<QKeyEvent*>(event))) {
        if (!kept->isEmpty()) lineEdit()->insert(*kept);
        return true;
      }
    } else if (event->type() == QEvent::InputMethod) {
      filterCommit(onKeyPress, static_cast<QInputMethodEvent*>(event));
    }
  }
  return QComboBox::eventFilter(watched, event);
}

void TEdit::keyPressEvent(QKeyEvent* e) {
  if (const auto kept = filterKey(onKeyPress, e)) {
    if (!kept->isEmpty()) insert(*kept);
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TEdit::inputMethodEvent(QInputMethodEvent* e) {
  filterCommit(onKeyPress, e);
  QLineEdit::inputMethodEvent(e);
}

}  // namespace velmora

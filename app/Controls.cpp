#include "app/Controls.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <algorithm>

namespace velmora {

void TLabel::setDesignGeometry(const QRect& place) {
  design_ = place;
  setGeometry(place);
}

void TLabel::setCaption(const QString& text) {
  setText(text);
  fitToText();
}

void TLabel::fitToText() {
  if (!autoSize) return;
  const QRect place = design_.isValid() ? design_ : geometry();
  const QSize hint = sizeHint();
  // The design size is the least size: at the design's fonts the label keeps
  // its design place, and a label paints no background, so the extra room
  // shows nothing.
  const int w = std::max(place.width(), hint.width());
  const int h = std::max(place.height(), hint.height());
  const bool right = anchorRight || (alignment() & Qt::AlignRight);
  const int x = right ? place.x() + place.width() - w : place.x();
  const QRect fitted(x, place.y(), w, h);
  if (fitted == geometry()) return;
  setGeometry(fitted);
  emit sized();
}

void TLabel::changeEvent(QEvent* e) {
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
  lineEdit()->installEventFilter(this);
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
        emit closeUp();
      },
      Qt::QueuedConnection);
}

void TComboBox::setItemsSilently(const QStringList& items) {
  const QSignalBlocker block(this);
  clear();
  addItems(items);
  setCurrentIndex(-1);
}

void TComboBox::setItemIndexSilently(int index) {
  const QSignalBlocker block(this);
  setCurrentIndex(index);
}

void TComboBox::setTextSilently(const QString& text) {
  const QSignalBlocker block(this);
  setEditText(text);
}

int TComboBox::itemIndex() const {
  const int i = currentIndex();
  return i >= 0 && itemText(i) == currentText() ? i : -1;
}

static bool filterKey(const std::function<void(QChar&)>& filter, QKeyEvent* e) {
  if (!filter) return false;
  QChar c = typedChar(e);
  if (c.isNull()) return false;  // not a character: arrows, Delete and the like
  filter(c);
  return c.isNull();
}

void TComboBox::keyPressEvent(QKeyEvent* e) {
  if (filterKey(onKeyPress, e)) return;
  QComboBox::keyPressEvent(e);
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::KeyPress &&
      filterKey(onKeyPress, static_cast<QKeyEvent*>(event)))
    return true;
  return QComboBox::eventFilter(watched, event);
}

void TEdit::keyPressEvent(QKeyEvent* e) {
  if (filterKey(onKeyPress, e)) return;
  QLineEdit::keyPressEvent(e);
}

}  // namespace velmora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Desktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "common/QuotedText.h"
#include "common/Settings.h"
#include "platform/Files.h"

namespace velmora {

namespace {

}  // namespace

// The path and the declared size come from the same number: 32 gives ":/icons/velmora-32.png" at
// 32 x 32, so a picture added for another size must carry that size in its name.
QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64})
    icon.addFile(QStringLiteral(":/icons/velmora-%1.png").arg(size), QSize(size, size));
  return icon;
}

namespace {

// A one-shot event filter. It is a child of the window it watches, so a window that never paints
// takes it along when it is destroyed.
class IconAfterFirstPaint : public QObject {
 public:
  explicit IconAfterFirstPaint(QWidget* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      // Taken off at once: deletion waits for the event loop, and a second paint before then would
      // queue the icon a second time.
      watched->removeEventFilter(this);
      // After this paint has been delivered, back in the event loop.
      QMetaObject::invokeMethod(
          qApp, [] { QApplication::setWindowIcon(programIcon()); }, Qt::QueuedConnection);
      // Not a plain delete, as this object's own eventFilter is still running. The queued call is
      // bound to qApp and so outlives the filter.
      deleteLater();
    }
    return false;
  }
};

}  // namespace

void setProgramIconAfterFirstPaint(QWidget* window) { new IconAfterFirstPaint(window); }

namespace {

// A style icon that is asked of the style the first time it is drawn.
class DeferredStyleIcon : public QIconEngine {
 public:
  // Keeps only what the later request needs. Painting and the pixmap and size queries go through
  // icon(), and the first of them makes the style read the picture.
  DeferredStyleIcon(QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction)
      : style_(style), which_(which), direction_(direction) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  // Asked when the icon is set: answering must not read the picture.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("velmora-deferred-style-icon"); }
  // The copy takes made_ and icon_ along: cloned before the first drawing, it asks the style for
  // itself; cloned later, it has the picture already.
  QIconEngine* clone() const override { return new DeferredStyleIcon(*this); }

 private:
  const QIcon& icon() {
    // Set before the style is asked, so an empty answer, or a style already gone, is kept as a
    // null icon and not asked for again at each drawing.
    if (!made_) {
      made_ = true;
      if (style_) {
        QStyleOption option;
        option.direction = direction_;
        icon_ = style_->standardIcon(which_, &option);
      }
    }
    return icon_;
  }
  // An icon can outlive the style it came from; the pointer then turns null instead of dangling.
  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  Qt::LayoutDirection direction_;
  bool made_ = false;
  QIcon icon_;
};

class ProgramStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (which != SP_ToolBarHorizontalExtensionButton && which != SP_ToolBarVerticalExtensionButton)
      return QProxyStyle::standardIcon(which, option, widget);
    // Settled now, because option and widget may be gone by the time the icon is drawn. The
    // option's direction wins over the widget's, and the application's is the last resort.
    const Qt::LayoutDirection direction =
        option ? option->direction : widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
    // The base style is handed over, not this one: asked later, this style would answer with
    // another deferred icon, and drawing would never reach a picture.
    return QIcon(new DeferredStyleIcon(baseStyle(), which, direction));
  }
};

}  // namespace

void installProgramStyle() { QApplication::setStyle(new ProgramStyle); }

QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale) {
  // The first of the user's languages decides: a German user with English as
  // a fallback gets German dialogs, anybody else keeps Qt's own texts.
  const QStringList languages = locale.uiLanguages();
  // Only the language counts, not the region: "de-AT" in first place loads the German texts too.
  if (languages.isEmpty() || QLocale(languages.first()).language() != QLocale::German)
    return nullptr;
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_de"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

bool folderWritable(const QString& folder) {
  return !folder.isEmpty() && platform::folderWritable(folder.toStdString());
}

QString dialogStartFolder(const QString& programDirectory, bool programDirectoryWritable,
                          const QString& lastUsed, const QString& documents) {
  if (programDirectoryWritable) return programDirectory;
  // A folder since removed, or a path that now names a plain file, falls through to the next
  // choice.
  if (!lastUsed.isEmpty() && QFileInfo(lastUsed).isDir()) return lastUsed;
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

QString lastDialogFolder() {
  const auto folder = Settings::read(settingsFilePath()).value("dialogs", "lastFolder");
  // Undoes the encodeName in rememberDialogFolder; the two must change together, or folder names
  // beyond ASCII may not survive the round trip.
  return folder ? QFile::decodeName(QByteArray::fromStdString(*folder)) : QString();
}

void rememberDialogFolder(const QString& chosenFile) {
  // An empty name, as a cancelled file dialog returns, leaves the folder stored earlier in place.
  if (chosenFile.isEmpty()) return;
  // Where the dialog starts is no cause to stop the user's work.
  const std::string error = saveSetting(settingsFilePath(), "dialogs", "lastFolder",
                                        QFile::encodeName(QFileInfo(chosenFile).absolutePath()).toStdString());
  if (!error.empty()) std::fprintf(stderr, "velmora: settings not saved: %s\n", shownName(error).c_str());
}

}  // namespace velmora

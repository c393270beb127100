// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/TrendLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "app/form/TForm1.h"

#ifndef VELMORA_TREND_MODULE
#error "VELMORA_TREND_MODULE: the module's path relative to the program's folder"
#endif

namespace velmora {

// Opens the trend window's module when panel() is first called and passes the window's requests on
// to the form. load() checks path, entry point, version and factory in that order and throws at
// the first that fails; an entry set beforehand skips the library but not the last two checks.
// form_ must outlive this object, since the window's calls end there.
TrendLoader::TrendLoader(TForm1& form) : form_(form) {}

// The window goes first, while form_ and library_ can still be used by its destructor.
TrendLoader::~TrendLoader() { delete panel_; }

QString TrendLoader::defaultLocation() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                         QStringLiteral(VELMORA_TREND_MODULE));
}

const TrendModuleEntry& TrendLoader::load() {
  auto refuse = [](const QString& why) {
    return std::runtime_error(
        QStringLiteral("Das Verlaufsfenster kann nicht geladen werden: %1").arg(why).toStdString());
  };
  const TrendModuleEntry* e = entry;
  if (!e) {
    // Only this absolute path: a relative one would be searched for.
    if (!QFileInfo(location).isAbsolute()) throw refuse(QStringLiteral("%1 ist kein absoluter Pfad").arg(location));
    if (!QFileInfo::exists(location)) throw refuse(QStringLiteral("%1 fehlt").arg(location));
    library_.setFileName(location);
    if (!library_.load()) throw refuse(library_.errorString());
    auto fn = reinterpret_cast<const TrendModuleEntry* (*)()>(library_.resolve(VELMORA_TREND_ENTRY));
    if (!fn)
      throw refuse(QStringLiteral("%1 hat keinen Einstiegspunkt %2").arg(location, QLatin1String(VELMORA_TREND_ENTRY)));
    e = fn();
  }
  // The version is compared before create is read, because another version may lay out the rest
  // differently. A null entry is reported as version 0.
  if (!e || e->version != kTrendInterfaceVersion)
    throw refuse(QStringLiteral("%1 hat die Schnittstellenversion %2, dieses Programm braucht %3")
                     .arg(entry ? QStringLiteral("Das Modul") : location)
                     .arg(e ? e->version : 0)
                     .arg(kTrendInterfaceVersion));
  if (!e->create) throw refuse(QStringLiteral("%1 enthält kein Verlaufsfenster").arg(location));
  return *e;
}

TrendPanel& TrendLoader::panel() {
  // If load() or create throws, panel_ stays null and the next call tries again.
  if (!panel_) panel_ = load().create(*this);
  return *panel_;
}

QWidget* TrendLoader::mainWindow() { return &form_; }

void TrendLoader::setTrendFeed(TrendFeed* feed) { form_.setTrendFeed(feed); }

QString TrendLoader::runFileDialog(QFileDialog& dialog) {
  return form_.askFileName(dialog);
}

void TrendLoader::showError(const QString& text) { form_.showErrorBox(text); }

void TrendLoader::guarded(const std::function<void()>& handler) { form_.guarded(handler); }

}  // namespace velmora

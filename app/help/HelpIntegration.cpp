// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/help/HelpIntegration.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "app/help/HelpViewer.h"

namespace velmora {

// Decides which help events see a request, whether it reaches the viewer and which message
// appears. A request passes callHelp through the events and, if it is still set, goes on to
// runViewer, which opens the file when needed and shows the page. handleHelpEvent, called from
// those events, reports a missing file before that point. Both find the file through
// locateHelpFile and speak through messageSink_, so the directories and file name must be set
// before the first request.
QString helpMissingMessage(const QString& helpFile, bool fromApplication) {
  const QString prefix = fromApplication ? QStringLiteral("Die Hilfesatei ")
                                         : QStringLiteral("Die Hilfesatei  ");
  return prefix + helpFile + QStringLiteral(" konnte nicht gefunden werden!");
}

QString helpUnreadableMessage(const QString& helpFile, const QString& reason) {
  return QStringLiteral("Die Hilfedatei %1 kann nicht angezeigt werden. %2").arg(helpFile, reason);
}

QString helpFilePath(const QString& programDirectory, const QString& helpFile) {
  return programDirectory + QDir::separator() + helpFile;
}

QString installedDataDirectory(const QString& programDirectory) {
  // Without this an empty folder would give a path starting at the root directory.
  if (programDirectory.isEmpty()) return {};
  return QDir::cleanPath(programDirectory + u'/' + QStringLiteral(VELMORA_DATA_FROM_BINDIR));
}

bool helpFileExists(const QString& path) {
  return QFileInfo(path).isFile();  // follows links; a dangling link is no file
}

HelpSystem::HelpSystem(QObject* parent) : QObject(parent) {
  setMessageSink({});
}

// Defined here because unique_ptr needs the complete HelpViewer to delete it; the header only
// declares that class.
HelpSystem::~HelpSystem() = default;

void HelpSystem::setMessageSink(MessageSink sink) {
  if (sink) {
    messageSink_ = std::move(sink);
    return;
  }
  // Reads messageParent_ when a message is shown, so a parent set later counts, and one already
  // destroyed reads as null.
  messageSink_ = [this](const QString& text) {
    QMessageBox::critical(messageParent_, QApplication::applicationDisplayName(), text,
                          QMessageBox::Ok);
  };
}

QString HelpSystem::locateHelpFile(const QString& helpFile) const {
  const QString beside = helpFilePath(programDirectory_, helpFile);
  if (helpFileExists(beside) || installedDirectory_.isEmpty()) return beside;
  const QString installed = helpFilePath(installedDirectory_, helpFile);
  return helpFileExists(installed) ? installed : beside;
}

bool HelpSystem::handleHelpEvent(HelpOrigin origin, const QString& helpFile, bool& callHelp) {
  if (!helpFileExists(locateHelpFile(helpFile)))
    messageSink_(helpMissingMessage(helpFile, origin == HelpOrigin::Application));
  // Set even when the file is missing: runViewer then fails without a second message. Returning
  // true keeps a request handled by the window from reaching the application's event too.
  callHelp = true;
  return true;
}

bool HelpSystem::request(unsigned command, const QString& data, HelpOrigin origin) {
  // The address is that of the caller's string, so an event must not keep it beyond the call.
  const qintptr eventData = command == HelpQuit ? 0 : reinterpret_cast<qintptr>(&data);
  bool callHelp = true;
  bool handled = false;
  if (origin == HelpOrigin::Window && windowEvent_)
    handled = windowEvent_(command, eventData, callHelp);
  // The result is ignored here; only callHelp decides what follows.
  if (!handled && applicationEvent_) applicationEvent_(command, eventData, callHelp);
  return callHelp && runViewer(command, data);
}

bool HelpSystem::runViewer(unsigned command, const QString& data) {
  if (command == HelpQuit) {
    if (viewer_) viewer_->quit();
    return true;
  }
  if (command != HelpTopic && command != HelpKeyword) return false;
  // The viewer gets the bare name, which it finds beside the program or in
  // the installed data folder.
  const QString path = locateHelpFile(helpFile_);
  if (!viewer_) {
    viewer_ = std::make_unique<HelpViewer>();
    connect(viewer_.get(), &HelpViewer::pageRefused, this,
            [this](const QString& reason) { messageSink_(helpUnreadableMessage(helpFile_, reason)); });
  }
  // An open file is kept between requests, and opened again once the path differs or the file has
  // gone.
  if (!viewer_->isFileOpen() || viewer_->filePath() != path || !helpFileExists(path)) {
    if (!viewer_->openFile(path)) {
      // Copied before quit(), so the message does not depend on what closing does to the archive.
      const QString reason = viewer_->archive().errorString();
      viewer_->quit();
      // A missing file has had its message already.
      if (helpFileExists(path)) messageSink_(helpUnreadableMessage(helpFile_, reason));
      return false;
    }
  }
  return command == HelpTopic ? viewer_->showTopic(data) : viewer_->showKeyword(data);
}

HelpOrigin HelpSystem::originFor(const QWidget* mainWindow) {
  const QWidget* active = QApplication::activeWindow();
  return !active || active == mainWindow ? HelpOrigin::Window : HelpOrigin::Application;
}

}  // namespace velmora

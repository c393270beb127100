// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's help: the help file beside the program, the check before
// each help request, and the dispatch of requests to the help viewer.
//
// How the window uses it (TForm1, with `help_` its HelpSystem):
//   constructor: help_ = new HelpSystem(this);
//                help_->setMessageParent(this);
//                help_->setWindowHelpEvent([this](unsigned c, qintptr d, bool& ch) {
//                  return FormHelp(c, d, ch); });
//   FormCreate:  help_->setProgramDirectory(ProgramDirectory);
//                help_->setHelpFile(HelpFile);
//                help_->setApplicationHelpEvent([this](unsigned c, qintptr d, bool& ch) {
//                  return ApplicationHelp(c, d, ch); });
//   FormHelp / ApplicationHelp (app/form/help_form.cpp):
//                return help_->handleHelpEvent(HelpOrigin::Window / ::Application, HelpFile, CallHelp);
//   Hilfe1Click: help_->showTopic("Willkommen");
//   F1:          help_->showKeyword(HelpKeyword, HelpSystem::originFor(this));
//   FormClose:   help_->quit();  (HELP_QUIT with data 0, passes FormHelp first)
//
// The HelpSystem must be destroyed before the QApplication (it owns a window).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/UnitIdentity.h"

namespace velmora {

class HelpViewer;

inline const QString kHelpFileName = QString::fromUtf8(kHelpFile);

// The text shown when the help file is missing. The window's help event
// says "Die Hilfesatei  " (two blanks), the application's "Die Hilfesatei ".
QString helpMissingMessage(const QString& helpFile, bool fromApplication);

// The viewer's own message for a help file that is there but cannot be
// shown (damaged, no help file, beyond the reader's bounds).
QString helpUnreadableMessage(const QString& helpFile, const QString& reason);

// programDirectory + the platform's separator + helpFile, nothing resolved.
QString helpFilePath(const QString& programDirectory, const QString& helpFile);

// The folder an installation keeps the program's data in, found from the
// program's own folder (<prefix>/bin -> <prefix>/share/velmora).
QString installedDataDirectory(const QString& programDirectory);

// True when a regular file is at path; a symbolic link counts as its target.
bool helpFileExists(const QString& path);

// Command codes of a help request. Quit has the value of the classic HELP_QUIT.
enum HelpCommand : unsigned {
  HelpTopic = 1,         // data: the topic name (or page path) to jump to
  HelpQuit = 2,          // data: 0; closes the viewer
  HelpKeyword = 0x0101,  // data: the keyword to look up in the index
};

// Whose help event sees a request first.
enum class HelpOrigin {
  Window,       // the main window (or one of its controls) is active
  Application,  // another window is active, e.g. a message box
};

class HelpSystem : public QObject {
  Q_OBJECT
 public:
  // A help event: (command, data, callHelp) → handled. data is 0 for
  // HelpQuit, otherwise the address of the request's QString. Setting
  // callHelp lets the request go on to the viewer.
  using HelpEvent = std::function<bool(unsigned command, qintptr data, bool& callHelp)>;
  // Shows the missing-file message and the viewer's message; by default a modal QMessageBox::critical
  // with a single OK button. Tests replace it.
  using MessageSink = std::function<void(const QString& text)>;

  explicit HelpSystem(QObject* parent = nullptr);
  ~HelpSystem() override;

  void setProgramDirectory(const QString& directory) { programDirectory_ = directory; }
  QString programDirectory() const { return programDirectory_; }
  // Where an installed copy keeps the help file (<prefix>/share/velmora);
  // looked at when the file is not beside the program.
  void setInstalledDirectory(const QString& directory) { installedDirectory_ = directory; }
  // The help file beside the program if it is there, else the installed one
  // if that is there, else the path beside the program.
  QString locateHelpFile(const QString& helpFile) const;
  // The application's help file, a bare file name looked for in the program directory.
  void setHelpFile(const QString& helpFile) { helpFile_ = helpFile; }
  QString helpFile() const { return helpFile_; }

  void setWindowHelpEvent(HelpEvent event) { windowEvent_ = std::move(event); }
  void setApplicationHelpEvent(HelpEvent event) { applicationEvent_ = std::move(event); }
  void setMessageSink(MessageSink sink);
  void setMessageParent(QWidget* parent) { messageParent_ = parent; }

  // The body of FormHelp and ApplicationHelp: if helpFile is missing from the
  // program directory, shows helpMissingMessage with the origin's prefix.
  // Then sets callHelp and reports the request as handled (returns true).
  bool handleHelpEvent(HelpOrigin origin, const QString& helpFile, bool& callHelp);

  // One help request, dispatched as the toolkit does: the window's help event
  // (only for HelpOrigin::Window), then, if that did not handle it, the
  // application's. callHelp starts set; when it is still set afterwards the
  // viewer opens the help file (program directory + bare name) and carries
  // out the command. Returns true when the viewer showed a page or, for
  // HelpQuit, closed. A missing file shows nothing more; a file that is
  // there but cannot be read shows helpUnreadableMessage.
  bool request(unsigned command, const QString& data = {}, HelpOrigin origin = HelpOrigin::Window);
  bool showTopic(const QString& topic, HelpOrigin origin = HelpOrigin::Window) {
    return request(HelpTopic, topic, origin);
  }
  bool showKeyword(const QString& keyword, HelpOrigin origin = HelpOrigin::Window) {
    return request(HelpKeyword, keyword, origin);
  }
  bool quit() { return request(HelpQuit); }

  // Window when mainWindow (or nothing else) is the active window, else Application.
  static HelpOrigin originFor(const QWidget* mainWindow);

  // The viewer, or nullptr before the first request that reached it.
  HelpViewer* viewer() const { return viewer_.get(); }

 private:
  bool runViewer(unsigned command, const QString& data);

  QString programDirectory_;
  QString installedDirectory_;
  QString helpFile_;
  HelpEvent windowEvent_;
  HelpEvent applicationEvent_;
  MessageSink messageSink_;
  QPointer<QWidget> messageParent_;
  std::unique_ptr<HelpViewer> viewer_;
};

}  // namespace velmora

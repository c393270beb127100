// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the program fits into the user's desktop: Qt's own dialog texts in the
// user's language, and the folder the file dialogs start in.
#include <QString>

class QCoreApplication;
class QIcon;
class QWidget;
class QLocale;
class QTranslator;

namespace velmora {

// Loads Qt's German texts for its standard dialogs and buttons when the
// user's language is German (the window itself is German either way).
// Returns the translator (owned by app), or nullptr when none was loaded.
QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale);

// The window icon, built into the program: looking it up in the icon themes
// would cost the start a good part of its time.
QIcon programIcon();
// Makes programIcon() the icon of every window once `window` has painted
// itself for the first time: decoding the pictures is no part of the start.
void setProgramIconAfterFirstPaint(QWidget* window);

// Makes the platform's style the application's, with one change: the menu
// bar's overflow arrow is read from its picture when it is first drawn, not
// when the menu bar is made. Reading a picture at start would load every
// image-format plugin the system has, to ask each whether it claims it.
// Call before the first window is made.
void installProgramStyle();

// True when the user may create files in the folder.
bool folderWritable(const QString& folder);

// The folder a file dialog starts in: the program's folder when the user may
// write there; otherwise the folder last used, if it still exists; otherwise
// the documents folder, or the home folder when there is none.
QString dialogStartFolder(const QString& programDirectory, bool programDirectoryWritable,
                          const QString& lastUsed, const QString& documents);

// The folder of the last file chosen in a file dialog, kept across runs in the
// user's settings ("" when none).
QString lastDialogFolder();
void rememberDialogFolder(const QString& chosenFile);

}  // namespace velmora

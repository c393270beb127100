// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry for window tests: one QApplication on the offscreen platform.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/Desktop.h"

int main(int argc, char** argv) {
  // A real display only when asked for (screenshots under Xvfb).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Numbers are shown with the user's decimal separator; the tests expect a
  // German locale.
  qputenv("LC_ALL", "de_DE.UTF-8");
  qputenv("LANG", "de_DE.UTF-8");
  qunsetenv("LANGUAGE");
  // A home of its own: what the program remembers in the user's settings
  // stays out of the real one.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", QFile::encodeName(home.path()));
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) qunsetenv(var);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Trelvik DLL"));
  // The program's style, as the program installs it.
  velmora::installProgramStyle();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

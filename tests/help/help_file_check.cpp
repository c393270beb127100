// SPDX-License-Identifier: GPL-3.0-or-later
// Opens one help file the way the window does ("Hilfe", then F1) and checks
// the outcome: `good` files show the topic and the keyword without a
// message; `damaged` files show the viewer's message for each request, and
// no page. A crash or a hang fails the CTest entry that runs this.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>

#include "app/help/HelpIntegration.h"
#include "app/help/HelpViewer.h"

using namespace velmora;

namespace {

int fail(const QString& what) {
  std::fprintf(stderr, "%s\n", qPrintable(what));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3 || (args[2] != QLatin1String("good") && args[2] != QLatin1String("damaged")))
    return fail(QStringLiteral("usage: help_file_check FILE good|damaged"));
  const bool good = args[2] == QLatin1String("good");

  QTemporaryDir programDir;
  if (!programDir.isValid() || !QFile::copy(args[1], programDir.filePath(kHelpFileName)))
    return fail(QStringLiteral("cannot copy ") + args[1]);

  QStringList messages;
  HelpSystem help;
  help.setProgramDirectory(programDir.path());
  help.setHelpFile(kHelpFileName);
  help.setMessageSink([&messages](const QString& text) { messages << text; });
  help.setWindowHelpEvent([&help](unsigned, qintptr, bool& callHelp) {
    return help.handleHelpEvent(HelpOrigin::Window, kHelpFileName, callHelp);
  });
  const bool topic = help.showTopic(QStringLiteral("Willkommen"));
  const bool keyword = help.showKeyword(QStringLiteral("Wilkommen"));
  const bool shown = help.viewer() && help.viewer()->isVisible();
  help.quit();

  for (const QString& m : messages) std::printf("message: %s\n", qPrintable(m));
  if (good) {
    if (!topic || !keyword || !shown) return fail(QStringLiteral("the help did not show its pages"));
    if (!messages.isEmpty()) return fail(QStringLiteral("a good file gave a message"));
    return 0;
  }
  if (topic || keyword || shown) return fail(QStringLiteral("a damaged file showed a page"));
  if (messages.size() != 2) return fail(QStringLiteral("expected one message per request"));
  const QString prefix = helpUnreadableMessage(kHelpFileName, QString());
  for (const QString& m : messages)
    if (!m.startsWith(prefix) || m.size() == prefix.size())
      return fail(QStringLiteral("not the viewer's message with a reason: ") + m);
  return 0;
}

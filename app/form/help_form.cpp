// SPDX-License-Identifier: GPL-3.0-or-later
// The window's help handlers. The window creates its HelpSystem (help_) and
// wires it: the window help event to FormHelp, FormCreate installs the
// program directory, the help file and ApplicationHelp, FormClose sends the
// quit command, F1 asks for HelpKeyword.
#include "app/form/TForm1.h"
#include "app/help/HelpIntegration.h"

namespace velmora {

bool TForm1::FormHelp(unsigned, qintptr, bool& CallHelp) {
  return help_->handleHelpEvent(HelpOrigin::Window, HelpFile, CallHelp);
}

bool TForm1::ApplicationHelp(unsigned, qintptr, bool& CallHelp) {
  return help_->handleHelpEvent(HelpOrigin::Application, HelpFile, CallHelp);
}

void TForm1::Hilfe1Click(QObject*) { help_->showTopic(QStringLiteral("Willkommen")); }

}  // namespace velmora

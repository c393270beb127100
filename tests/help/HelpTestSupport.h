// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the help tests: the built help file and readable QString output.
#include <QString>
#include <ostream>

// Found by GoogleTest through argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace velmora::test {
// The help file where the build put it, beside the program.
inline const QString kBuiltHelpFile = QStringLiteral(VELMORA_HELP_FILE);
}  // namespace velmora::test

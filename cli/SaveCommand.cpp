// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli save: the unit's parameter image file, as the window saves it.
#include <ostream>

#include "cli/Command.h"
#include "common/QuotedText.h"
#include "core/ParameterFile.h"

namespace velmora::cli {

int runSave(Context& c, Session& session) {
  if (!c.readBefore(session, c.say("save: nothing saved", "save: nichts gespeichert"))) return kExitVerdict;
  const Frame64& frame = session.composeFileFrame(c.shown.settings);
  // Right after a read the counters of the window still show 0.
  const EepLabels labels{c.label, "0", "0", "0", "0"};
  const std::string bytes = writeEepFile(frame, labels);
  if (c.o.file == kStandardStream) {
    c.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    c.out.flush();
    return c.out ? kExitGood : c.fail(kExitUsage, c.say("save: standard output cannot be written",
                                                     "save: Standardausgabe kann nicht geschrieben werden"));
  }
  saveParameterFile(c.o.file, bytes);
  c.out << "saved " << shownName(c.o.file) << '\n';
  return kExitGood;
}

}  // namespace velmora::cli

// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli verify: the unit against the file, field by field, writing
// nothing.
#include <ostream>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "parameters/Fields.h"

namespace velmora::cli {

namespace {

// The value the window shows for a setting that lives in the registers:
// the entry of the resolution list, the counting direction as read shows it.
std::string shownValue(const FieldRow& f, const SettingsModel& h) {
  if (f.kind == FieldKind::ListEntry) {
    const char* entry = entryText(h);
    return entry ? entry : "no list entry";
  }
  return h.settings.*f.setting ? "1" : "0";
}

bool hasShownValue(const FieldRow& f) { return f.kind == FieldKind::ListEntry || f.kind == FieldKind::Digit; }

// The parameter frame (index 1..63 = file line = memory byte + 1) field by
// field: a named field over all its bytes, any other byte on its own.
std::vector<Difference> differences(const Frame64& unitFrame, const Frame64& fileFrame,
                                    const SettingsModel& unitShown, const SettingsModel& fileShown) {
  std::vector<Difference> out;
  auto bytes = [](const Frame64& f, int first, int count) {
    std::vector<int> v;
    for (int k = first; k < first + count; ++k) v.push_back(f[k + 1]);
    return v;
  };
  auto shown = [](const std::vector<int>& v, bool spacing) {
    if (spacing) return std::to_string(v[0] + 256 * v[1]) + " \xC2\xB5m";
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
    return s;
  };
  for (int k = 0; k < 63;) {
    const FieldRow* f = fieldAtFrameByte(k);
    const bool named = f && f->home == FieldHome::ParameterMemory;
    const int count = named ? f->count : 1;
    const std::string field = named ? f->label
                              : k < kRegisterCount ? "register " + std::to_string(k)
                                                   : "parameter byte " + std::to_string(k);
    const auto u = bytes(unitFrame, k, count);
    const auto fl = bytes(fileFrame, k, count);
    if (u != fl) {
      const bool spacing = named && f->kind == FieldKind::Spacing;
      const std::string line = field + ": unit " + shown(u, spacing) + ", file " + shown(fl, spacing);
      // A register that carries a setting of the window is named by its
      // label, with the values the window shows, and then the bytes.
      const bool setting = f && !named && hasShownValue(*f);
      const std::string unitValue = setting ? shownValue(*f, unitShown) : "";
      const std::string fileValue = setting ? shownValue(*f, fileShown) : "";
      if (setting && unitValue != fileValue)
        out.push_back({field, u, fl, f->label,
                       std::string(f->label) + ": unit " + unitValue + ", file " + fileValue + " (" + line + ")"});
      else
        out.push_back({field, u, fl, field, line});
    }
    k += count;
  }
  return out;
}

}  // namespace

// What the window would save from the unit against what a write of the
// file would send it: the same composition on both sides, so a unit that
// was just written with the file shows no difference.
void verifyUnit(Context& c, Session& session, const EepContent& content, bool detailed, Outcome& r) {
  if (!c.waited([&] { return readFirst(c, session, r, "verify: nothing compared", "verify: nichts verglichen"); }))
    return;
  r.serialAfter = r.serialBefore;
  r.imagesHold = history::kImageRead;
  const RegisterImage33& registers = session.usb.registerReply();
  r.registerImage.assign(registers.begin(), registers.end());
  r.parameterImage.assign(session.par.ParameterImage.begin(), session.par.ParameterImage.end());
  const Frame64 unitFrame = session.composeFileFrame(c.shown.settings);
  const SettingsModel unitShown = c.shown;
  c.shown.showFile(session, forUnit(c, content, r));
  const Frame64 fileFrame = session.composeFileFrame(c.shown.settings);
  r.differences = differences(unitFrame, fileFrame, unitShown, c.shown);
  r.verdicts["same"] = r.differences.empty();
  if (detailed) {
    for (const Difference& d : r.differences) c.out << d.text << '\n';
    if (r.differences.empty())
      c.out << "unit " << c.o.unit << " matches "
            << (c.o.file == kStandardStream ? std::string("standard input") : c.o.file) << '\n';
  }
  if (r.differences.empty()) return;
  std::string names;
  for (const Difference& d : r.differences) names += (names.empty() ? "" : ", ") + d.name;
  const size_t n = r.differences.size();
  const std::string count = std::to_string(n);
  r.failed(kExitVerdict, "differs: " + names,
           "verify: " + count + (n == 1 ? " field differs" : " fields differ"),
           "verify: " + count + (n == 1 ? " Feld weicht ab" : " Felder weichen ab"));
}

extern const Command verifyCommand{
    .name = "verify",
    .help = "read the unit and compare it with the file field by field, writing nothing; "
            "one line per field that differs",
    .file = FileUse::Read,
    .history = HistoryUse::Records,
    .unit = UnitUse::One,
    .options =
        [](CommandOptions& add) {
          add.file("the .EEP file to compare with, or - for standard input");
          add.unit();
          add.all();
          add.command.add_flag("--serial-from-file", add.o.serialFromFile,
                               "compare the serial number too (by default it is not compared, as write "
                               "keeps it)");
          add.json("one JSON object per unit, its record with the differences, instead of the lines; "
                   "with --all a summary object last");
        },
    .run = judgeUnits,
    .onEachUnit = verifyUnit,
};

}  // namespace velmora::cli

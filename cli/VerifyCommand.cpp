// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli verify: the unit against the file, field by field, writing
// nothing.
#include <ostream>

#include "cli/Command.h"
#include "cli/CommandOptions.h"

namespace velmora::cli {

namespace {

// The fields of the parameter frame (index 1..63 = file line = memory byte + 1).
struct Field {
  const char* name;
  int first;  // memory byte
  int count;
};

constexpr Field kNamedFields[] = {
    {"axis number", kParamAxisNumber, 1},
    {"memory size", kParamMemory2Mb, 1},
    {"period spacing", kParamSpacingLow, 2},
    {"error storage", kParamErrorStorage, 1},
    {"ABZ outputs", kParamAbzOutput, 1},
    {"serial number", kParamSerialFirst, kParamSerialCount},
    {"reference run", kParamReferenceRun, 1},
    {"TTL variant", kParamTtlVariant, 1},
};

// The values the window shows for the settings that live in the registers.
struct Shown {
  std::string resolution;  // the entry of the resolution list
  std::string direction;   // the counting direction, as read shows it
};

Shown shownOf(const HeadlessSettings& h) {
  const char* entry = entryText(h);
  return {entry ? entry : "no list entry", h.settings.rot1 ? "1" : "0"};
}

std::vector<Difference> differences(const Frame64& unitFrame, const Frame64& fileFrame,
                                    const Shown& unitShown, const Shown& fileShown) {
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
    Field f{nullptr, k, 1};
    for (const Field& named : kNamedFields)
      if (named.first == k) f = named;
    const std::string field = f.name ? f.name
                              : k < 16 ? "register " + std::to_string(k)
                                       : "parameter byte " + std::to_string(k);
    const auto u = bytes(unitFrame, f.first, f.count);
    const auto fl = bytes(fileFrame, f.first, f.count);
    if (u != fl) {
      const bool spacing = f.first == kParamSpacingLow;
      const std::string line = field + ": unit " + shown(u, spacing) + ", file " + shown(fl, spacing);
      // A register that carries a setting of the window is named by its
      // caption, with the values it shows, and then the bytes.
      const char* caption = nullptr;
      std::string unitValue, fileValue;
      if (k == 0) {
        caption = "resolution";
        unitValue = unitShown.resolution;
        fileValue = fileShown.resolution;
      } else if (k == 2) {
        caption = "counting direction";
        unitValue = unitShown.direction;
        fileValue = fileShown.direction;
      }
      if (caption && unitValue != fileValue)
        out.push_back({field, u, fl, caption,
                       std::string(caption) + ": unit " + unitValue + ", file " + fileValue + " (" + line + ")"});
      else
        out.push_back({field, u, fl, field, line});
    }
    k += f.count;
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
  const Shown unitShown = shownOf(c.shown);
  c.shown.showFile(session, forUnit(c, content, r));
  const Frame64 fileFrame = session.composeFileFrame(c.shown.settings);
  r.differences = differences(unitFrame, fileFrame, unitShown, shownOf(c.shown));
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

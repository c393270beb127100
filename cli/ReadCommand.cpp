// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli read: the unit's registers and parameter memory, decoded as
// text or as one JSON object.
#include <ostream>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "parameters/Fields.h"
#include "parameters/NumberText.h"
#include "registers/RegisterRules.h"

namespace velmora::cli {

namespace {

// Nested values on one line with ", " and ": ", as read --json has always
// shown them.
std::string jsonText(const Json& v) {
  // Built by hand because dump on one line puts no space after its separators:
  // {"code":5,"entry":null} has to come out as {"code": 5, "entry": null}. Each member's value
  // recurses, so deeper levels get the same spacing.
  if (v.is_object()) {
    std::string s = "{";
    for (auto it = v.begin(); it != v.end(); ++it)
      s += (it == v.begin() ? "" : ", ") + Json(it.key()).dump() + ": " + jsonText(it.value());
    return s + "}";
  }
  if (v.is_array()) {
    std::string s = "[";
    for (auto it = v.begin(); it != v.end(); ++it) s += (it == v.begin() ? "" : ", ") + jsonText(*it);
    return s + "]";
  }
  // Strings, numbers, booleans and null end the recursion. They go through jsonLine so that a
  // label with broken UTF-8 is still printed.
  return jsonLine(v);
}

// One member per line.
std::string jsonDocument(const Json& v) {
  // Only the outermost members get lines of their own; a nested object or array stays on its
  // member's line through jsonText.
  std::string s = "{\n";
  for (auto it = v.begin(); it != v.end(); ++it)
    s += (it == v.begin() ? "  " : ",\n  ") + Json(it.key()).dump() + ": " + jsonText(it.value());
  return s + "\n}\n";
}

// The bytes of a field from the parameter image, or its register.
std::vector<uint8_t> fieldBytes(const FieldRow& f, const Frame64& image, const RegisterImage33& regs) {
  // A register field is a single byte, whatever f.count says.
  if (f.home == FieldHome::Register) return {regs[f.byte]};
  // The end is exclusive: byte 10 with count 2 gives bytes 10 and 11. The field table has to keep
  // byte + count within the image.
  return {image.begin() + f.byte, image.begin() + f.byte + f.count};
}

// Each field as read prints it, after its label.
std::string fieldText(const FieldRow& f, const Session& s, const SettingsModel& h) {
  // Raw bytes come from the session and decoded settings from h, so both must stem from the same
  // read.
  const std::vector<uint8_t> bytes = fieldBytes(f, s.par.ParameterImage, s.usb.registerReply());
  std::string t;
  switch (f.kind) {
    case FieldKind::ListEntry: {
      // The mask drops bits of the byte that do not belong to the code.
      const int code = bytes[0] & f.mask;
      t = "code " + std::to_string(code);
      // A code the lookup does not know leaves the step count out; the JSON form gives null for
      // it.
      if (const auto e = lookupResolution(code)) t += ", " + std::to_string(e->steps) + " steps per period";
      if (const char* text = entryText(h))
        t += ", entry " + std::to_string(h.settings.selectedEntry) + " \"" + text + '"';
      else
        t += ", no list entry";
      return t;
    }
    case FieldKind::Width: {
      // The stored count is one less than the width shown, so 12 prints as "13 bits"; 0 means no
      // width is set.
      const int bits = s.reg.Resolution.CountBits;
      return bits != 0 ? std::to_string(bits + 1) + " bits" : "not set";
    }
    // The row carries a pointer to a member of the settings, so one case serves every field of
    // this kind.
    case FieldKind::Digit: return h.settings.*f.setting ? "1" : "0";
    case FieldKind::Switch: return onOff(h.settings.*f.setting);
    case FieldKind::Number: return std::to_string(bytes[0]);
    case FieldKind::Spacing: return h.settings.spacingText + " mm";
    case FieldKind::Step: return formatGeneral(s.par.IncrementMm, '.') + " mm";
    case FieldKind::Bytes:
      // Decimal values with single spaces between them: 1 and 44 give "1 44".
      for (size_t i = 0; i < bytes.size(); ++i) t += (i ? " " : "") + std::to_string(bytes[i]);
      return t;
    case FieldKind::Size: return decodeSwitch(f, bytes[0]) ? "2 MB" : "standard";
    case FieldKind::Hidden: break;
  }
  return t;
}

// Each field as read --json gives it under its key.
Json fieldJson(const FieldRow& f, const Session& s, const SettingsModel& h) {
  const std::vector<uint8_t> bytes = fieldBytes(f, s.par.ParameterImage, s.usb.registerReply());
  switch (f.kind) {
    case FieldKind::ListEntry: {
      const int code = bytes[0] & f.mask;
      const auto e = lookupResolution(code);
      const char* text = entryText(h);
      Json r;
      r["code"] = code;
      r["stepsPerPeriod"] = e ? Json(e->steps) : Json(nullptr);
      // The entry index is given only together with its text. An index outside the list in use
      // makes both null.
      r["entry"] = text ? Json(h.settings.selectedEntry) : Json(nullptr);
      r["entryText"] = text ? Json(text) : Json(nullptr);
      return r;
    }
    case FieldKind::Width: {
      const int bits = s.reg.Resolution.CountBits;
      return bits ? Json(bits + 1) : Json(nullptr);
    }
    case FieldKind::Digit: return h.settings.*f.setting ? 1 : 0;
    case FieldKind::Switch: return h.settings.*f.setting;
    case FieldKind::Number: return int(bytes[0]);
    // Low byte first: the bytes 44 and 1 give 44 + 256 = 300. This is the raw number, while the
    // text form prints spacingText.
    case FieldKind::Spacing: return bytes[0] + 256u * bytes[1];
    // Goes through the same formatted text as the plain output, so both forms show the same
    // digits.
    case FieldKind::Step: return jsonNumber(formatGeneral(s.par.IncrementMm, '.'));
    case FieldKind::Bytes: return jsonBytes(bytes);
    case FieldKind::Size: return decodeSwitch(f, bytes[0]);
    case FieldKind::Hidden: break;
  }
  return nullptr;
}

// The two verdicts come first and are printed even when the read was bad, so the decoded values
// below them can be judged. The fields follow in the order of the field table.
void printReadText(std::ostream& out, const Session& s, const SettingsModel& h, const ReadVerdicts& v) {
  out << "registers: " << registerVerdictText(v.registers) << '\n';
  out << "parameter memory: " << markerVerdictText(v.markerGood, s.usb.reply()[kParamReplyMarker]) << '\n';
  for (const FieldRow& f : fieldTable()) {
    // A row without a key appears in neither output form; readJson skips it too, which keeps a
    // null key from being used as a member name.
    if (!f.jsonKey) continue;
    // Registers that were not accepted are not decoded: one line says so.
    if (f.home == FieldHome::Register && !v.registers.accepted) {
      if (f.kind == FieldKind::ListEntry) out << f.label << ": not decoded\n";
      continue;
    }
    out << f.label << ": " << fieldText(f, s, h) << '\n';
  }
}

// The JSON type keeps insertion order, so the order of these assignments is the order of the
// members in the output.
Json readJson(const Session& s, const SettingsModel& h, const ReadVerdicts& v, int slot,
              const std::string& label) {
  const RegisterImage33& regs = s.usb.registerReply();
  Json j;
  j["unit"] = slot;
  j["label"] = label;
  j["path"] = s.usb.slotPath(slot);
  j["good"] = v.good();
  j["registersAccepted"] = v.registers.accepted;
  j["registerStatus"] = int(regs[kRegisterStatusByte]);
  j["parameterMarker"] = int(s.usb.reply()[kParamReplyMarker]);
  for (const FieldRow& f : fieldTable()) {
    if (!f.jsonKey) continue;
    // Rejected registers give null instead of leaving the key out, so a reader of the JSON finds
    // the same keys after a good and a bad read.
    j[f.jsonKey] = f.home == FieldHome::Register && !v.registers.accepted ? Json(nullptr) : fieldJson(f, s, h);
    if (f.jsonKeyShown) j[f.jsonKeyShown] = jsonNumber(h.settings.spacingText);
  }
  // The raw bytes are given even when the registers were not accepted and their fields above are
  // null.
  j["registerBytes"] = jsonBytes(regs);
  j["parameterBytes"] = jsonBytes(s.par.ParameterImage);
  return j;
}

}  // namespace

// A failed exchange throws out of readUnit before anything is printed. A read that came back but
// failed its checks is still printed in full, and only then reported with its causes and
// kExitVerdict.
int runRead(Context& c, Session& session) {
  const ReadVerdicts v = c.waited([&] { return readUnit(session, c.shown); });
  if (c.o.json) {
    c.out << jsonDocument(readJson(session, c.shown, v, c.o.unit, c.label));
  } else {
    c.out << "unit " << c.o.unit << ": " << c.label << " at " << c.unit.path(c.o.unit) << '\n';
    printReadText(c.out, session, c.shown, v);
  }
  return v.good() ? kExitGood : c.fail(kExitVerdict, "read: " + v.causes(c.language));
}

extern const Command readCommand{
    .name = "read",
    .help = "read registers and parameter memory and show them decoded",
    .unit = UnitUse::One,
    .options =
        [](CommandOptions& add) {
          add.unit();
          add.json("as one JSON object, with the raw bytes");
        },
    .run = [](Context& c) { return runRead(c, c.unit.session()); },
};

}  // namespace velmora::cli

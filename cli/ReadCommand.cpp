// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli read: the unit's registers and parameter memory, decoded as
// text or as one JSON object.
#include <ostream>

#include "cli/Command.h"
#include "cli/CommandOptions.h"
#include "measurement/TrendRules.h"
#include "parameters/NumberText.h"
#include "registers/RegisterRules.h"

namespace velmora::cli {

namespace {

// Nested values on one line with ", " and ": ", as read --json has always
// shown them.
std::string jsonText(const Json& v) {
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
  return jsonLine(v);
}

// One member per line.
std::string jsonDocument(const Json& v) {
  std::string s = "{\n";
  for (auto it = v.begin(); it != v.end(); ++it)
    s += (it == v.begin() ? "  " : ",\n  ") + Json(it.key()).dump() + ": " + jsonText(it.value());
  return s + "\n}\n";
}

void printReadText(std::ostream& out, const Session& s, const HeadlessSettings& h,
                   const ReadVerdicts& v) {
  const Frame64& image = s.par.ParameterImage;
  const RegisterImage33& regs = s.usb.registerReply();
  out << "registers: " << registerVerdictText(v.registers) << '\n';
  out << "parameter memory: " << markerVerdictText(v.markerGood, s.usb.reply()[kParamReplyMarker]) << '\n';
  if (v.registers.accepted) {
    const int code = regs[0] & 0x1F;
    out << "resolution: code " << code;
    if (const auto e = lookupResolution(code)) out << ", " << e->steps << " steps per period";
    if (const char* text = entryText(h))
      out << ", entry " << h.settings.selectedEntry << " \"" << text << '"';
    else
      out << ", no list entry";
    out << '\n';
    if (s.reg.Resolution.CountBits != 0)
      out << "counter width: " << s.reg.Resolution.CountBits + 1 << " bits\n";
    else
      out << "counter width: not set\n";
    out << "counting direction: " << (h.settings.rot1 ? 1 : 0) << '\n';
  } else {
    out << "resolution: not decoded\n";
  }
  out << "axis number: " << int(image[kParamAxisNumber]) << '\n';
  out << "period spacing: " << h.settings.spacingText << " mm\n";
  out << "increment: " << formatGeneral(s.par.IncrementMm, '.') << " mm\n";
  out << "error storage: " << onOff(h.settings.fehlerSpeichern) << '\n';
  out << "ABZ outputs: " << onOff(h.settings.abz) << '\n';
  out << "reference run: " << onOff(h.settings.ref1) << '\n';
  out << "serial number: " << serialDigits(serialOf(image)) << '\n';
  out << "memory size: " << (image[kParamMemory2Mb] == 1 ? "2 MB" : "standard") << '\n';
}

Json readJson(const Session& s, const HeadlessSettings& h, const ReadVerdicts& v, int slot,
              const std::string& label) {
  const Frame64& image = s.par.ParameterImage;
  const RegisterImage33& regs = s.usb.registerReply();
  Json j;
  j["unit"] = slot;
  j["label"] = label;
  j["path"] = s.usb.slotPath(slot);
  j["good"] = v.good();
  j["registersAccepted"] = v.registers.accepted;
  j["registerStatus"] = int(regs[kRegisterStatusByte]);
  j["parameterMarker"] = int(s.usb.reply()[kParamReplyMarker]);
  if (v.registers.accepted) {
    const int code = regs[0] & 0x1F;
    const auto e = lookupResolution(code);
    const char* text = entryText(h);
    Json r;
    r["code"] = code;
    r["stepsPerPeriod"] = e ? Json(e->steps) : Json(nullptr);
    r["entry"] = text ? Json(h.settings.selectedEntry) : Json(nullptr);
    r["entryText"] = text ? Json(text) : Json(nullptr);
    j["resolution"] = r;
    const int bits = s.reg.Resolution.CountBits;
    j["counterBits"] = bits ? Json(bits + 1) : Json(nullptr);
    j["countingDirection"] = h.settings.rot1 ? 1 : 0;
  } else {
    j["resolution"] = nullptr;
    j["counterBits"] = nullptr;
    j["countingDirection"] = nullptr;
  }
  j["axisNumber"] = int(image[kParamAxisNumber]);
  j["periodSpacingUm"] = periodSpacingUm(image);
  j["periodSpacingMm"] = jsonNumber(h.settings.spacingText);
  j["incrementMm"] = jsonNumber(formatGeneral(s.par.IncrementMm, '.'));
  j["errorStorage"] = h.settings.fehlerSpeichern;
  j["abzOutputs"] = h.settings.abz;
  j["referenceRun"] = h.settings.ref1;
  j["serialNumber"] = jsonBytes(serialOf(image));
  j["memory2Mb"] = image[kParamMemory2Mb] == 1;
  j["registerBytes"] = jsonBytes(regs);
  j["parameterBytes"] = jsonBytes(image);
  return j;
}

}  // namespace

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

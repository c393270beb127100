// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Output.h"

#include "platform/System.h"
#include "registers/RegisterRules.h"

namespace velmora::cli {

// Turns values that several commands share into the text or JSON they print. The functions keep no
// state, so they can be called in any order.
Language messageLanguage() {
  return platform::germanMessages() ? Language::German : Language::English;
}

std::string onOff(bool b) { return b ? "on" : "off"; }

std::string jsonLine(const Json& v) {
  // A device label is not ours to trust: bytes that are not UTF-8 become U+FFFD.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json jsonNumber(const std::string& text) {
  // With exceptions switched off, bad text gives a discarded value instead of a throw.
  Json v = Json::parse(text, nullptr, false);
  // "nan" does not parse and "true" is no number, so both end as null.
  return !v.is_discarded() && v.is_number() ? v : Json(nullptr);
}

Serial serialOf(const Frame64& image) {
  Serial s{};
  for (int k = 0; k < kParamSerialCount; ++k) s[k] = image[kParamSerialFirst + k];
  return s;
}

const char* entryText(const SettingsModel& h) {
  const int e = h.settings.selectedEntry;
  // The fine list has three entries, so index 3 has a text only in the four-entry list.
  if (h.fineVariantList) return e >= 0 && e < 3 ? kThreeEntryList[e] : nullptr;
  return e >= 0 && e < 4 ? kFourEntryList[e] : nullptr;
}

std::string registerVerdictText(const RegisterReadVerdict& v) {
  if (v.good()) return "good (check values right, status 0)";
  std::string s = "FAILED (";
  s += v.accepted ? "check values right" : "check values wrong";
  s += v.statusError ? ", status 1)" : ", status 0)";
  return s;
}

std::string markerVerdictText(bool good, uint8_t marker) {
  return good ? "good (marker ',')" : "FAILED (marker " + std::to_string(marker) + ", not ',')";
}

}  // namespace velmora::cli

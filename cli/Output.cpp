// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Output.h"

#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/ParameterFile.h"
#include "registers/RegisterRules.h"

namespace velmora::cli {

namespace {

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool isGerman(const std::string& name) {
  return name.rfind("de", 0) == 0 &&
         (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

}  // namespace

Language messageLanguage() {
  // The locale of the messages, as the C library finds it.
  std::string locale = environment("LC_ALL");
  if (locale.empty()) locale = environment("LC_MESSAGES");
  if (locale.empty()) locale = environment("LANG");
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
    return Language::English;
  // LANGUAGE, where set, orders the translations of any locale but C.
  const std::string languages = environment("LANGUAGE");
  const std::string first = languages.empty() ? locale : languages.substr(0, languages.find(':'));
  if (!isGerman(first)) return Language::English;
  // Without the locale or the system's German texts the reasons stay English.
  locale_t c = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(nullptr));
  if (!c) return Language::English;
  const std::string english = strerror_l(ENOENT, c);
  freelocale(c);
  return systemReason(ENOENT) != english ? Language::German : Language::English;
}

std::string onOff(bool b) { return b ? "on" : "off"; }

std::string jsonLine(const Json& v) {
  // A device label is not ours to trust: bytes that are not UTF-8 become U+FFFD.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json jsonNumber(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  return !v.is_discarded() && v.is_number() ? v : Json(nullptr);
}

Serial serialOf(const Frame64& image) {
  Serial s{};
  for (int k = 0; k < kParamSerialCount; ++k) s[k] = image[kParamSerialFirst + k];
  return s;
}

const char* entryText(const HeadlessSettings& h) {
  const int e = h.settings.selectedEntry;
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
